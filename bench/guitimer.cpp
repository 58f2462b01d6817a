// The cost of one GuiTimerProc: the main window's once-a-second refresh (labels, traffic lines,
// tray tip) over the real stores, offscreen, timed over many calls with the counters moving.
//   guitimer [CALLS]   default 20000; prints one JSON line. The hub folder is $QUIVAN_HOME.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "gui/Frmhub.h"
#include "gui/Qtapplication.h"
#include "platform/Eventloop.h"
#include "server/Processstart.h"
#include "server/Servermanager.h"

namespace {

class NoTray final : public TrayIcon {
public:
    bool IsAvailable() const override { return true; }
    void SetVisible(bool) override {}
    bool IsVisible() const override { return true; }
    void SetToolTip(const QString &) override {}
};

}  // namespace

int main(int argc, char **argv) {
    const int iCalls = argc > 1 ? atoi(argv[1]) : 20000;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QuivanApplication app(argc, argv);
    platform::VirtualLoop loop;
    platform::SetMainLoop(&loop);
    char *sArgv0 = argv[0];
    if (!ServerMan::PrepareProcess(1, &sArgv0)) return 1;
    ServerMan::Initialize();
    auto pForm = std::make_unique<HubForm>(std::make_unique<NoTray>());
    pForm->show();
    ui32Online = 10000;

    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < iCalls; i++) {
        // Each call sees new figures and a new uptime second, as the real one-second timer does.
        ui64UptimeTick++;
        ui32Accepted += 3;
        ui64RxBytes += 123457;
        ui64TxBytes += 9876543;
        ui32RxPerSecond = 123457;
        ui32TxPerSecond = 9876543;
        pForm->GuiTimerProc();
    }
    const double dUs = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();

    // The same with the repaint each refresh causes (offscreen: into the window's backing store).
    const int iPainted = iCalls / 10;
    const auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < iPainted; i++) {
        ui64UptimeTick++;
        ui32Accepted += 3;
        ui64RxBytes += 123457;
        pForm->GuiTimerProc();
        pForm->repaint();
    }
    const double dPaintUs = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t1).count();
    printf("{\"label\":\"GuiTimerProc\",\"calls\":%d,\"us_per_call\":%.2f,\"us_per_call_with_repaint\":%.2f}\n",
           iCalls, dUs / iCalls, dPaintUs / iPainted);

    ui32Online = 0;
    pForm.reset();
    ServerMan::FinalClose();
    platform::SetMainLoop(nullptr);
    return 0;
}
