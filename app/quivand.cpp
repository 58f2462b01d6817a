// quivand: the hub without a window.
//
// The hub's folder is $QUIVAN_HOME when set, else the program's folder. It serves at launch
// unless "/noautostart" is given; a failed start ends the program with exit code 1 (the reason
// is on stderr). SIGTERM and SIGINT close the hub as the window's close would, without asking:
// while serving the close follows the stop, and every store's file is saved.
#include <memory>

#include "gui/Guiport.h"
#include "platform/Eventloop.h"
#include "server/Processstart.h"
#include "server/Servermanager.h"

namespace {

int Run(int argc, char **argv) {
    std::unique_ptr<platform::EventLoop> loop = platform::NewPollLoop();
    platform::SetMainLoop(loop.get());
    // The window's close without confirmation; a second signal during the stop changes nothing.
    // Installed before anything touches a file, so that a signal during the start-up is kept
    // for the loop instead of ending the process half-way.
    bool bClosing = false;
    loop->OnSignal([&bClosing](int) {
        if (bClosing) return;
        bClosing = true;
        MainWindowClose();
    });

    if (!ServerMan::PrepareProcess(argc, argv)) return 1;

    ServerMan::Initialize();

    if (!bNoAutoStartSwitch && !ServerMan::StartServer()) {
        // The reason went to stderr; keep every store's file as a close would.
        ServerMan::FinalClose();
        return 1;
    }

    return loop->Run();
}

}  // namespace

int main(int argc, char **argv) { return ServerMan::RunReportingExceptions(Run, argc, argv); }
