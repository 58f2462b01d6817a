// quivand: the hub without a window.
//
// The hub's folder is $QUIVAN_HOME when set, else the program's folder. It serves at launch
// unless "/noautostart" is given; a failed start ends the program with exit code 1 (the reason
// is on stderr). SIGTERM and SIGINT close the hub as the window's close would, without asking:
// while serving the close follows the stop, and every store's file is saved.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "foundation/Logs.h"
#include "foundation/Settingmanager.h"
#include "gui/Guiport.h"
#include "platform/Eventloop.h"
#include "platform/Files.h"
#include "server/Servermanager.h"

namespace {

std::string HubFolder() {
    const char *sHome = getenv("QUIVAN_HOME");
    if (sHome == nullptr || sHome[0] == '\0') return platform::ProgramDir();
    std::string sDir(sHome);
    while (sDir.size() > 1 && sDir.back() == '/') sDir.pop_back();
    return sDir;
}

int Run(int argc, char **argv) {
    std::unique_ptr<platform::EventLoop> loop = platform::NewPollLoop();
    platform::SetMainLoop(loop.get());
    platform::SetExceptionReporter([](const char *sWhat) { AppendDebugLog(string("[ERR] ") + sWhat); });

    // The window's close without confirmation; a second signal during the stop changes nothing.
    // Installed before anything touches a file, so that a signal during the start-up is kept
    // for the loop instead of ending the process half-way.
    bool bClosing = false;
    loop->OnSignal([&bClosing](int) {
        if (bClosing) return;
        bClosing = true;
        MainWindowClose();
    });

    sHubTitle = "Quivan DC Hub 0.4.1.1";

    const std::string sDir = HubFolder();
    if (!platform::MakeDir(sDir)) {
        fprintf(stderr, "Cannot create the hub folder %s\n", sDir.c_str());
        return 1;
    }
    // Every path of the hub (and the ones handed to scripts) starts with the absolute folder.
    if (char *sReal = realpath(sDir.c_str(), nullptr)) {
        sHubPath = sReal;
        free(sReal);
    } else {
        sHubPath = sDir.c_str();
    }

    ServerMan::ParseCommandLine(argc, argv);

    // A hub folder without settings gets a starter file that serves on this machine.
    if (SetMan::WriteStarterSettingsIfMissing()) {
        fprintf(stderr, "No settings found: starter settings written to %s/cfg/Settings.xml\n", sHubPath.c_str());
    }

    ServerMan::Initialize();

    if (!bNoAutoStartSwitch && !ServerMan::StartServer()) {
        // The reason went to stderr; keep every store's file as a close would.
        ServerMan::FinalClose();
        return 1;
    }

    return loop->Run();
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception &e) {
        fprintf(stderr, "%s\n", e.what());
        AppendLog(string("Exception: ") + e.what());
    } catch (...) {
        fprintf(stderr, "Unknown exception\n");
        AppendLog("Exception: ");
    }
    return 1;
}
