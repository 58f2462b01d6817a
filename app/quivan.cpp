// quivan: the hub with its operator window.
//
// The same start-up and command line as quivand (the hub's folder is $QUIVAN_HOME when set, else
// the program's folder); then the main window, the tray icon when EnableTrayIcon is on, serving
// when AutoStart or "/autostart" asks and "/noautostart" does not forbid it (a failed start
// shows "Ready."), the minimise request when StartMinimized and EnableTrayIcon are on, and Qt's
// event loop, inside which the hub's main loop runs. The program ends by the main window's
// close (after the stop when serving), or at once by the desktop's log-out, SIGTERM or SIGINT,
// which save every list and setting first.
#include <memory>

#include <QGuiApplication>
#include <QSessionManager>

#include "foundation/Settingmanager.h"
#include "gui/Frmhub.h"
#include "gui/Guiport.h"
#include "gui/Qtapplication.h"
#include "gui/Qtloop.h"
#include "platform/Eventloop.h"
#include "server/Processstart.h"
#include "server/Servermanager.h"

namespace {

int Run(int argc, char **argv) {
    // Also sets LC_NUMERIC back to "C" after Qt took the user's locale.
    QuivanApplication app(argc, argv);

    QtLoop loop;
    platform::SetMainLoop(&loop);
    QtOperatorPort port;
    SetOperatorPort(&port);

    // The log-out's path, once; a second signal finds the process gone or going.
    bool bEnding = false;
    auto EndSession = [&bEnding] {
        if (bEnding || hubForm == nullptr) return;
        bEnding = true;
        static_cast<HubForm *>(hubForm)->QueryEndSession();
    };
    loop.OnSignal([&EndSession](int) { EndSession(); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, [&EndSession](QSessionManager &) { EndSession(); });

    if (!ServerMan::PrepareProcess(argc, argv)) return 1;
    ServerMan::Initialize();

    auto pForm = std::make_unique<HubForm>();
    pForm->show();
    if (SettingManager->bBools[SETBOOL_EnableTrayIcon]) pForm->UpdateTrayIcon();
    if ((SettingManager->bBools[SETBOOL_AutoStart] || bAutoStartSwitch) && !bNoAutoStartSwitch) {
        StartButtonClick();  // a failed start shows "Ready."
    }
    if (SettingManager->bBools[SETBOOL_StartMinimized] && SettingManager->bBools[SETBOOL_EnableTrayIcon]) {
        loop.Post([] {
            if (hubForm != nullptr) hubForm->MinimizeApp();
        });
    }

    const int iCode = loop.Run();
    // The hub's close has run: the stores are gone, and the window reads none of them.
    pForm.reset();
    SetOperatorPort(nullptr);
    platform::SetMainLoop(nullptr);
    return iCode;
}

}  // namespace

int main(int argc, char **argv) { return ServerMan::RunReportingExceptions(Run, argc, argv); }
