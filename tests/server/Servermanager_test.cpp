// The hub's life cycle on a virtual clock: command line, start and stop of serving, restart and
// close requests, the statistics rings, the registration timer and the start's failures.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/Logs.h"
#include "foundation/Settingmanager.h"
#include "gui/Guiport.h"
#include "platform/Eventloop.h"
#include "server/Servermanager.h"
#include "server/Serverthread.h"
#include "server/Serviceloop.h"
#include "server/Udpthread.h"
#include "tests/server/Freeport.h"
#include "tests/support/Tempdir.h"
#include "tests/support/Textcount.h"

namespace {

TEST(CommandLine, SwitchesAreWholeTokensIgnoringCase) {
    struct Case {
        const char *sLine;
        bool bAuto, bNoAuto, bNoTray, bNoKey;
    } cases[] = {
        {"", false, false, false, false},
        {"/AUTOSTART", true, false, false, false},
        {"/autostart /noautostart", true, true, false, false},
        {"/NoTray /nokeycheck", false, false, true, true},
        {"/auto /autostartx autostart", false, false, false, false},  // prefixes, longer, no slash
        {"/notray  /autostart", true, false, true, false},            // two spaces: an empty token between
        {"x /noAutoStart", false, true, false, false},
    };
    for (const Case &c : cases) {
        // The switches are process-wide, so a value left by one row would show up in the next.
        bAutoStartSwitch = bNoAutoStartSwitch = bNoTraySwitch = bNoKeyCheckSwitch = false;
        ServerMan::ParseCommandLine(c.sLine);
        EXPECT_EQ(bAutoStartSwitch, c.bAuto) << c.sLine;
        EXPECT_EQ(bNoAutoStartSwitch, c.bNoAuto) << c.sLine;
        EXPECT_EQ(bNoTraySwitch, c.bNoTray) << c.sLine;
        EXPECT_EQ(bNoKeyCheckSwitch, c.bNoKey) << c.sLine;
    }
    // argv tokens are the same tokens.
    bAutoStartSwitch = bNoAutoStartSwitch = bNoTraySwitch = bNoKeyCheckSwitch = false;
    // argv needs writable strings, hence arrays instead of literals. The program name in a0 is no
    // switch, and a2 is one letter too long to match.
    char a0[] = "quivand", a1[] = "/NOAUTOSTART", a2[] = "/notrayy";
    char *argv[] = {a0, a1, a2};
    ServerMan::ParseCommandLine(3, argv);
    EXPECT_TRUE(bNoAutoStartSwitch);
    EXPECT_FALSE(bNoTraySwitch);
    // Cleared again so that later tests in the same process do not see the switch.
    bNoAutoStartSwitch = false;
}

// Stands in for the operator's window. Boxes are kept as "caption|text" and statuses in order of
// arrival, so back() is the state shown last.
class RecordingPort final : public OperatorPort {
public:
    void ErrorBox(const char *sCaption, const char *sText) override { boxes.push_back(std::string(sCaption) + "|" + sText); }
    void Status(const char *sText) override { status.push_back(sText); }
    std::vector<std::string> boxes, status;
};

using testports::CanConnect;
using testports::FreePort;

class LifeCycleTest : public testing::Test {
protected:
    void SetUp() override {
        // The loop and the port must be in place before Initialize, which already arms the
        // one-second timer on the main loop.
        platform::SetMainLoop(&loop_);
        SetOperatorPort(&port_);
        ServerMan::Initialize();
        // The settings can be changed only from here on, because Initialize creates
        // SettingManager.
        port1_ = FreePort();
        SettingManager->SetText(SETTXT_HubAddress, "127.0.0.1");
        SettingManager->SetText(SETTXT_TCPPorts, std::to_string(port1_).c_str());
    }
    void TearDown() override {
        // A test may end while the hub is serving. The stop completes on a tick of the service
        // loop, so the clock has to move before the final close.
        if (bServing) {
            bCloseAfterStop = true;
            ServerMan::StopServer();
            loop_.Advance(500);
        }
        // Also runs after tests in which the program has already closed itself, so FinalClose has
        // to accept being called again.
        ServerMan::FinalClose();
        // The port and the loop are members of the fixture, so the global pointers to them are
        // cleared before they are destroyed.
        SetOperatorPort(nullptr);
        platform::SetMainLoop(nullptr);
    }
    // Starts serving; a failed start names what the operator was shown.
    testing::AssertionResult Start() {
        // Old boxes are dropped so that a failure message shows just those of this start.
        port_.boxes.clear();
        if (ServerMan::StartServer()) return testing::AssertionSuccess();
        testing::AssertionResult r = testing::AssertionFailure();
        for (const std::string &b : port_.boxes) r << b << "\n";
        return r;
    }
    // Lets the service loop's next ticks run (it completes a requested stop).
    void Tick() { loop_.Advance(250); }
    // Reads the file from the hub folder, which works even after the hub's stores have been freed.
    std::string SystemLog() const { return dir_.Read("logs/system.log"); }

    TempHubDir dir_;
    platform::VirtualLoop loop_;
    RecordingPort port_;
    uint16_t port1_ = 0;
};

TEST_F(LifeCycleTest, InitializeCreatesTheFoldersAndStores) {
    for (const char *sDir : {"cfg", "logs", "scripts", "texts"}) EXPECT_TRUE(dir_.Exists(sDir)) << sDir;
    EXPECT_NE(SettingManager, nullptr);
    EXPECT_FALSE(bServing);
    EXPECT_EQ(loop_.ActiveTimers(), 1u);  // the one-second timer
}

TEST_F(LifeCycleTest, StartListensAndStopCompletesOnTheLoopsTick) {
    ASSERT_TRUE(Start());
    EXPECT_TRUE(bServing);
    EXPECT_STREQ(sHubIP, "127.0.0.1");  // a dotted HubAddress is taken without a lookup
    EXPECT_TRUE(CanConnect(port1_));
    EXPECT_EQ(CountOf(SystemLog(), " - Serving started\n"), 1u);
    ASSERT_FALSE(port_.status.empty());
    EXPECT_EQ(port_.status.back(), "Running...");

    // The totals are set by hand so that the line logged at the stop has known figures.
    ui64TxBytes = 1234;
    ui64ZlibSavedBytes = 56;
    ui64RxBytes = 789;
    // A stop has two stages: the listeners go at once, while the service loop is taken down on its
    // next tick. Until then bStopRequested is set.
    ServerMan::StopServer();
    EXPECT_TRUE(bStopRequested);
    EXPECT_FALSE(CanConnect(port1_));  // the listeners are gone at once
    EXPECT_EQ(ServersS, nullptr);
    Tick();
    EXPECT_FALSE(bServing);
    EXPECT_FALSE(bStopRequested);
    EXPECT_EQ(srvLoop, nullptr);
    EXPECT_EQ(CountOf(SystemLog(), " - Serving stopped (UL: 1234 [56], DL: 789)\n"), 1u);
    EXPECT_EQ(port_.status.back(), "Stopped.");
    // The traffic totals keep their values until the next start (the last tick may add to them).
    EXPECT_GE(ui64TxBytes, 1234u);
    EXPECT_EQ(ui32Accepted, 0u);
}

TEST_F(LifeCycleTest, StatisticsRingsStartAfreshAtEachStart) {
    ASSERT_TRUE(Start());
    ui64RxBytes = 500;
    ui64TxBytes = 50;
    // The timer function is called directly, so each call stands for one second with exactly the
    // traffic set before it.
    ServerMan::OnSecondTimer();
    EXPECT_EQ(ui32RxPerSecond, 500u);
    EXPECT_EQ(ui32TxPerSecond, 50u);
    ui64RxBytes = 800;
    ServerMan::OnSecondTimer();
    // The rate is the growth of the total since the last call, 800 - 500 = 300. The sixty-second
    // figure adds up the rates, 500 + 300 = 800.
    EXPECT_EQ(ui32RxPerSecond, 300u);
    EXPECT_EQ(ui32Rx60, 800u);
    EXPECT_EQ(ui32Tx60, 50u);
    EXPECT_EQ(ui64UptimeTick, 2u);

    ServerMan::StopServer();
    Tick();
    // Stopped: the slot keeps moving, the uptime and traffic figures do not.
    const uint8_t ui8Slot = ui8StatsSlot;
    const uint64_t ui64Tick = ui64UptimeTick;
    ServerMan::OnSecondTimer();
    // The ring has 60 slots, so after slot 59 comes slot 0.
    EXPECT_EQ(ui8StatsSlot, (ui8Slot + 1) % 60);
    EXPECT_EQ(ui64UptimeTick, ui64Tick);

    ASSERT_TRUE(Start());
    EXPECT_EQ(ui32Rx60, 0u);
    EXPECT_EQ(ui64UptimeTick, 0u);
    ui64RxBytes = 100;
    ServerMan::OnSecondTimer();
    EXPECT_EQ(ui32RxPerSecond, 100u);  // not 100 - 800 wrapped
    EXPECT_EQ(ui32TxPerSecond, 0u);
    EXPECT_EQ(ui32Rx60, 100u);
    EXPECT_EQ(ui32Tx60, 0u);

    // Sixty seconds later the first second has left the window.
    for (int i = 0; i < 60; i++) ServerMan::OnSecondTimer();
    // The sixty calls bring no new traffic, and the last of them reuses the slot that held the 100
    // bytes.
    EXPECT_EQ(ui32Rx60, 0u);
}

TEST_F(LifeCycleTest, RestartRequestStartsAgainOnTheSamePort) {
    ASSERT_TRUE(Start());
    // The flag must be set before the tick that completes the stop, since that tick decides what
    // follows. It is cleared again, otherwise the next stop would restart as well.
    bRestartAfterStop = true;
    ServerMan::StopServer();
    Tick();
    EXPECT_TRUE(bServing);
    EXPECT_FALSE(bRestartAfterStop);
    EXPECT_TRUE(CanConnect(port1_));
    EXPECT_EQ(CountOf(SystemLog(), "Serving started"), 2u);
    EXPECT_EQ(CountOf(SystemLog(), "Serving stopped"), 1u);
    // An empty list shows that the old listener had released the port before the new start tried
    // to bind it.
    EXPECT_TRUE(port_.boxes.empty());
}

TEST_F(LifeCycleTest, RestartAndCloseTogetherGiveOneStopAndAClose) {
    ASSERT_TRUE(Start());
    bRestartAfterStop = true;
    ServerMan::StopServer();
    // The close is requested while the stop is already under way. It wins over the restart, so the
    // log shows one start and one stop.
    bCloseAfterStop = true;
    ServerMan::StopServer();  // only records the close
    ServerMan::StopServer();
    Tick();
    EXPECT_FALSE(bServing);
    EXPECT_EQ(SettingManager, nullptr);  // closed: every store freed
    EXPECT_EQ(CountOf(SystemLog(), "Serving stopped"), 1u);
    EXPECT_EQ(CountOf(SystemLog(), "Serving started"), 1u);
    // The settings have been written to disk although the store in memory is gone.
    EXPECT_TRUE(dir_.Exists("cfg/Settings.xml"));
}

TEST_F(LifeCycleTest, WindowCloseWhileServingClosesAfterTheStop) {
    ASSERT_TRUE(Start());
    MainWindowClose();
    EXPECT_NE(SettingManager, nullptr);  // the close follows the stop
    // The tick that completes the stop also carries out the close.
    Tick();
    EXPECT_EQ(SettingManager, nullptr);
    EXPECT_EQ(CountOf(SystemLog(), "Serving stopped"), 1u);
}

TEST_F(LifeCycleTest, StartButtonAndWindowCloseWhileStopped) {
    // The top-level domain .invalid is reserved and does not resolve, so the failure does not
    // depend on the network.
    SettingManager->SetText(SETTXT_HubAddress, "no-such-host.invalid");
    StartButtonClick();  // a failed start leaves the status "Ready."
    EXPECT_FALSE(bServing);
    EXPECT_EQ(port_.status.back(), "Ready.");

    // The failed start must leave the hub able to start once the address is corrected.
    SettingManager->SetText(SETTXT_HubAddress, "127.0.0.1");
    StartButtonClick();
    EXPECT_TRUE(bServing);
    StartButtonClick();  // while serving: the stop
    Tick();
    EXPECT_FALSE(bServing);

    MainWindowClose();  // stopped: the program closes at once
    EXPECT_EQ(SettingManager, nullptr);
}

TEST_F(LifeCycleTest, NoPortListensMeansNoStart) {
    // This socket takes the hub's port first. Its address is left at zero, which means all
    // interfaces, so the hub's own bind on that port fails.
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port1_);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(holder, 1), 0);

    EXPECT_FALSE(ServerMan::StartServer());
    EXPECT_FALSE(bServing);
    EXPECT_EQ(srvLoop, nullptr);
    ASSERT_EQ(port_.boxes.size(), 2u);  // the bind error, then the start's failure
    EXPECT_EQ(port_.boxes[1], "Error|No valid TCP port specified!");
    EXPECT_EQ(SystemLog().find("Serving started"), std::string::npos);
    close(holder);

    // A port that binds serves; one that does not is skipped.
    holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    const uint16_t port2 = FreePort();
    // The first port is still held and the second is free, so the start succeeds with one
    // listener.
    SettingManager->SetText(SETTXT_TCPPorts, (std::to_string(port1_) + ";" + std::to_string(port2)).c_str());
    EXPECT_TRUE(ServerMan::StartServer());
    EXPECT_TRUE(CanConnect(port2));
    ASSERT_NE(ServersS, nullptr);
    // Equal head and tail mean that the list holds a single listener and the port that failed left
    // no entry.
    EXPECT_EQ(ServersS, ServersE);
    EXPECT_EQ(ServersS->ui16Port, port2);
    close(holder);
}

TEST_F(LifeCycleTest, UnresolvableHubAddressStaysStopped) {
    SettingManager->SetText(SETTXT_HubAddress, "no-such-host.invalid");
    EXPECT_FALSE(ServerMan::StartServer());
    EXPECT_FALSE(bServing);
    ASSERT_EQ(port_.boxes.size(), 1u);
    const std::string &box = port_.boxes[0];
    // The number in the error code is not fixed, so the text before it and the text after it are
    // checked separately. A result of 0 from rfind with start 0 means that the box begins with the
    // prefix.
    EXPECT_EQ(box.rfind("Error|Resolving of hostname 'no-such-host.invalid' has failed.\nError code: WSA", 0), 0u) << box;
    EXPECT_NE(box.find(")\n\nPlease check the address."), std::string::npos) << box;
    EXPECT_EQ(ServersS, nullptr);
}

TEST_F(LifeCycleTest, ResolveToIpOffLeavesTheAddressEmpty) {
    SettingManager->SetBool(SETBOOL_ResolveToIp, false);
    SettingManager->SetText(SETTXT_HubAddress, "no-such-host.invalid");
    // The name could not be resolved, so a successful start shows that no lookup is required with
    // this setting off.
    EXPECT_TRUE(Start());
    EXPECT_STREQ(sHubIP, "");
}

TEST_F(LifeCycleTest, RegistrationTimerOnlyWhileServing) {
    // The flag is written straight into the array, so nothing but the explicit UpdateAutoRegState
    // call acts on it.
    SettingManager->bBools[SETBOOL_AutoRegister] = true;
    ServerMan::UpdateAutoRegState();  // stopped: no timer
    EXPECT_EQ(loop_.ActiveTimers(), 1u);

    ASSERT_TRUE(Start());
    const size_t szServing = loop_.ActiveTimers();  // second timer, service loop, registration
    ServerMan::UpdateAutoRegState();                // re-arming keeps one registration timer
    EXPECT_EQ(loop_.ActiveTimers(), szServing);
    SettingManager->bBools[SETBOOL_AutoRegister] = false;
    ServerMan::UpdateAutoRegState();
    EXPECT_EQ(loop_.ActiveTimers(), szServing - 1);
    SettingManager->bBools[SETBOOL_AutoRegister] = true;
    ServerMan::UpdateAutoRegState();
    EXPECT_EQ(loop_.ActiveTimers(), szServing);

    ServerMan::StopServer();
    ServerMan::UpdateAutoRegState();  // a stop is requested: nothing
    Tick();
    // Just the one-second timer is left; the call after the stop request has not armed a
    // registration timer that would outlive the service loop.
    EXPECT_EQ(loop_.ActiveTimers(), 1u);
}

TEST_F(LifeCycleTest, RegistrationRunsEvery901SecondsOfServing) {
    const uint16_t hubList = FreePort();
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(hubList);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(ls, 4), 0);
    SettingManager->SetText(SETTXT_RegisterServers, ("127.0.0.1:" + std::to_string(hubList)).c_str());
    SettingManager->bBools[SETBOOL_AutoRegister] = true;
    ASSERT_TRUE(Start());

    // Reports whether the hub connects within ms milliseconds of real time. The connection is
    // accepted and closed at once, so it cannot be counted again by a later call.
    auto Connected = [ls](int ms) {
        pollfd p = {ls, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        close(accept(ls, nullptr, nullptr));
        return true;
    };
    // 900,000 ms is one second short of the period, and the next advance completes the 901
    // seconds.
    loop_.Advance(900000);
    EXPECT_FALSE(Connected(100));
    loop_.Advance(1000);
    // The clock that fires the timer is virtual, but the registration connects over a real socket,
    // so the test has to wait in real time.
    EXPECT_TRUE(Connected(3000));  // the first registration, 901 s after the start
    ServerMan::StopServer();       // the stop ends the registration under way
    Tick();
    EXPECT_FALSE(bServing);
    close(ls);
}

TEST_F(LifeCycleTest, SuspendAndResumeNeedServing) {
    ServerMan::SuspendAccepts(0);  // nothing while stopped
    ASSERT_TRUE(Start());
    loop_.Advance(10);
    ServerMan::SuspendAccepts(0);
    // The effect of a suspend is awaited in real time, since advancing the virtual clock does not
    // make a connection attempt fail sooner. The loop tries up to 100 times with 10 ms pauses,
    // about one second.
    bool bRefused = false;
    for (int i = 0; i < 100 && !bRefused; i++) {
        bRefused = !CanConnect(port1_);
        if (!bRefused) usleep(10000);
    }
    EXPECT_TRUE(bRefused);
    ServerMan::ResumeAccepts();
    bool bBack = false;
    // Resuming is given longer, up to 300 tries or about three seconds.
    for (int i = 0; i < 300 && !bBack; i++) {
        bBack = CanConnect(port1_);
        if (!bBack) usleep(10000);
    }
    EXPECT_TRUE(bBack);
}

TEST_F(LifeCycleTest, UdpReceiverOnlyForAPortOtherThanZero) {
    // Only the low 16 bits count: 65536 is port 0.
    for (const char *sPort : {"0", "65536"}) {
        SettingManager->SetText(SETTXT_UDPPort, sPort);
        ASSERT_TRUE(Start());
        EXPECT_EQ(UDPThread, nullptr) << sPort;
        // Each round ends with a completed stop, so the next one starts from a stopped hub with
        // the new port text.
        ServerMan::StopServer();
        Tick();
    }
    SettingManager->SetText(SETTXT_UDPPort, std::to_string(FreePort()).c_str());
    ASSERT_TRUE(Start());
    EXPECT_NE(UDPThread, nullptr);
    ServerMan::RestartUdpReceiver(0);  // the port changed to 0 while serving
    EXPECT_EQ(UDPThread, nullptr);
    ServerMan::RestartUdpReceiver(FreePort());
    EXPECT_NE(UDPThread, nullptr);
    ServerMan::StopServer();
    ServerMan::RestartUdpReceiver(FreePort());  // a stop is requested: nothing
    Tick();
    // Neither the stop nor the call made after it may leave a receiver behind.
    EXPECT_EQ(UDPThread, nullptr);
}

TEST_F(LifeCycleTest, PortChangeWhileServingMovesTheListener) {
    ASSERT_TRUE(Start());
    const uint16_t port2 = FreePort();
    SettingManager->SetText(SETTXT_TCPPorts, std::to_string(port2).c_str());
    // Order matters: the port list has to reflect the new text before UpdateServers brings the
    // listeners in line with it.
    SettingManager->UpdateTCPPorts();
    ServerMan::UpdateServers();
    EXPECT_FALSE(CanConnect(port1_));
    EXPECT_TRUE(CanConnect(port2)) << port1_ << " " << port2 << " " << (port_.boxes.empty() ? "" : port_.boxes[0]);
    ASSERT_NE(ServersS, nullptr);
    EXPECT_EQ(ServersS->ui16Port, port2);
}

}  // namespace
