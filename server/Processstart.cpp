/*
 * Prepares the process before the hub runs and turns an exception that escapes the run into a
 * message, a log entry and exit code 1. PrepareProcess fixes the hub folder first, because the
 * settings file is looked for under it.
 */
#include "server/Processstart.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "foundation/Logs.h"
#include "foundation/Settingmanager.h"
#include "platform/Eventloop.h"
#include "platform/Files.h"
#include "server/Servermanager.h"

namespace {

std::string HubFolder() {
    const char *sHome = getenv("QUIVAN_HOME");
    // An unset or empty variable falls back to the program's own folder. Trailing slashes are cut,
    // so "/srv/hub//" becomes "/srv/hub", but a lone "/" stays.
    if (sHome == nullptr || sHome[0] == '\0') return platform::ProgramDir();
    std::string sDir(sHome);
    while (sDir.size() > 1 && sDir.back() == '/') sDir.pop_back();
    return sDir;
}

}  // namespace

namespace ServerMan {

bool PrepareProcess(int argc, char **argv) {
    platform::SetExceptionReporter([](const char *sWhat) { AppendDebugLog(string("[ERR] ") + sWhat); });

    sHubTitle = "Quivan DC Hub 0.4.1.1";

    const std::string sDir = HubFolder();
    if (!platform::MakeDir(sDir)) {
        fprintf(stderr, "Cannot create the hub folder %s\n", sDir.c_str());
        return false;
    }
    // Every path of the hub (and the ones handed to scripts) starts with the absolute folder.
    if (char *sReal = realpath(sDir.c_str(), nullptr)) {
        // realpath resolves only what exists, so the folder is created first. It allocates the
        // result, which is freed once copied.
        sHubPath = sReal;
        free(sReal);
    } else {
        sHubPath = sDir.c_str();
    }

    ParseCommandLine(argc, argv);

    // A hub folder without settings gets a starter file that serves on this machine.
    if (SetMan::WriteStarterSettingsIfMissing()) {
        fprintf(stderr, "No settings found: starter settings written to %s/cfg/Settings.xml\n", sHubPath.c_str());
    }
    return true;
}

int RunReportingExceptions(int (*pRun)(int, char **), int argc, char **argv) {
    try {
        return pRun(argc, argv);
    } catch (const std::exception &e) {
        fprintf(stderr, "%s\n", e.what());
        AppendLog(string("Exception: ") + e.what());
    } catch (...) {
        // An exception of another type carries no text to report.
        fprintf(stderr, "Unknown exception\n");
        AppendLog("Exception: ");
    }
    return 1;
}

}  // namespace ServerMan
