// The tests' one serving hub: every test gets the process-wide start-up in a fresh hub folder,
// its own settings (Configure, before serving starts), then serving through
// ServerMan::StartServer on a free loopback port, driven by a virtual event loop that the test
// advances one phase (100 ms) at a time. Clients are the NMDC client of Nmdcclient.h, each of
// whose waits runs phases; registered users of chosen profiles log in with their passwords; a
// UDP listener can subscribe to the hub's debug output.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Hashregmanager.h"
#include "foundation/Languagemanager.h"
#include "foundation/Settingmanager.h"
#include "platform/Eventloop.h"
#include "server/Hashusrmanager.h"
#include "server/Servermanager.h"
#include "server/Udpdebug.h"
#include "server/User.h"
#include "tests/server/Freeport.h"
#include "tests/support/Nmdcclient.h"
#include "tests/support/Tempdir.h"

namespace hubtest {

// The hub's text as a std::string, for building expected lines.
inline std::string Lang(LanguageIds id) { return ::Lang(id); }
inline std::string HubSecNick() { return ::HubSec(); }
inline bool Has(const Client &c, const std::string &s) { return c.in.find(s) != std::string::npos; }
inline size_t Count(const std::string &sIn, const std::string &s) {
    size_t n = 0;
    for (size_t p = sIn.find(s); p != std::string::npos; p = sIn.find(s, p + s.size())) n++;
    return n;
}

// Debug output of the hub, as one all-data listener sees it.
class UdpListener {
public:
    UdpListener() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, (sockaddr *)&a, sizeof a);
        socklen_t l = sizeof a;
        getsockname(fd, (sockaddr *)&a, &l);
        port = ntohs(a.sin_port);
    }
    ~UdpListener() { close(fd); }
    UdpListener(const UdpListener &) = delete;
    UdpListener &operator=(const UdpListener &) = delete;
    // The messages received so far, without the datagram heads.
    const std::vector<std::string> &Lines() {
        char buf[70000];
        for (;;) {
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n < 4) break;
            const size_t szName = (uint8_t)buf[0] | ((uint8_t)buf[1] << 8);
            if ((size_t)n < 4 + szName) continue;
            lines.emplace_back(buf + 4 + szName, (size_t)n - 4 - szName);
        }
        return lines;
    }
    bool Saw(const std::string &sPart) {
        for (const std::string &s : Lines())
            if (s.find(sPart) != std::string::npos) return true;
        return false;
    }

    int fd;
    uint16_t port;
    std::vector<std::string> lines;
};

class HubTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetMainLoop(&loop);
        ServerMan::Initialize();
        SettingManager->SetBool(SETBOOL_AutoRegister, false);
        SettingManager->SetText(SETTXT_HubName, "Test hub");
        SettingManager->SetText(SETTXT_HubAddress, "127.0.0.1");
        // Every client comes from 127.0.0.1.
        SettingManager->SetShort(SETSHORT_NewConnectionsCount, 999);
        SettingManager->SetShort(SETSHORT_NewConnectionsTime, 1);
        Configure();
        // The free port may be taken by another program before the hub listens: try again.
        bool bStarted = false;
        for (int i = 0; i < 20 && !bStarted; i++) {
            port = testports::FreePort();
            SettingManager->SetText(SETTXT_TCPPorts, std::to_string(port).c_str());
            bStarted = ServerMan::StartServer();
        }
        ASSERT_TRUE(bStarted);
    }
    void TearDown() override {
        for (auto &c : clients) c->Close();
        ServerMan::StopServer();
        for (int i = 0; i < 50 && bServing; i++) loop.Advance(100);
        ServerMan::FinalClose();
    }
    // Settings a test needs before serving starts.
    virtual void Configure() {}

    // One phase of the service loop (phases alternate receive, send).
    void Phase(int n = 1) {
        for (int i = 0; i < n; i++) loop.Advance(100);
    }
    // Waits up to iMs of real time for input on any client socket.
    void WaitReadable(int iMs) {
        std::vector<pollfd> fds;
        for (auto &c : clients)
            if (c->fd >= 0 && !c->closed) fds.push_back(pollfd{c->fd, POLLIN, 0});
        if (fds.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(iMs));
            return;
        }
        poll(fds.data(), fds.size(), iMs);
    }
    // Runs phases until pred() holds. The accept threads and the loopback are real, so each
    // round also waits a moment of real time for input.
    template <class Pred>
    bool RunUntil(Pred pred, int iMaxPhases = 200) {
        for (int i = 0; i < iMaxPhases; i++) {
            for (auto &c : clients) c->Drain();
            if (pred()) return true;
            Phase();
            WaitReadable(2);
        }
        for (auto &c : clients) c->Drain();
        return pred();
    }
    bool WaitFor(Client &c, const std::string &sPart, int iMaxPhases = 200) {
        return RunUntil([&] { return c.in.find(sPart) != std::string::npos; }, iMaxPhases);
    }
    bool WaitClosed(Client &c, int iMaxPhases = 200) {
        return RunUntil([&] { return c.closed; }, iMaxPhases);
    }
    // Long enough for the search cycle and the held per-target commands to have gone out.
    void Settle() {
        RunUntil([] { return false; }, 40);
    }

    // A client of this hub (not yet connected): its waits run phases, as RunUntil does (every
    // client is drained, so that input waiting on one does not cut the real-time waits short).
    Client &AddClient() {
        clients.push_back(std::make_unique<Client>());
        Client &c = *clients.back();
        c.round = [this] {
            Phase();
            WaitReadable(2);
            for (auto &other : clients) other->Drain();
        };
        c.limit.rounds = 200;
        c.limit.time = std::chrono::seconds(60);
        return c;
    }
    // A client connected from sFrom (127.0.0.1 when not given), with that receive buffer when
    // rcvBuf > 0.
    Client &NewClient(const char *sFrom = nullptr, int rcvBuf = 0) {
        Client &c = AddClient();
        if (rcvBuf > 0) {
            EXPECT_TRUE(c.ConnectFrom(sFrom == nullptr ? INADDR_LOOPBACK : ntohl(inet_addr(sFrom)), port, rcvBuf));
        } else {
            EXPECT_TRUE(c.Connect(port, sFrom));
        }
        return c;
    }
    // Connects and waits for the hub's $Lock; gives the key that answers it.
    std::string ConnectForKey(Client &c) {
        EXPECT_TRUE(WaitFor(c, "Pk=Quivan|"));
        return KeyFromLockCommand(c.in);
    }
    void Subscribe(UdpListener &l) { ASSERT_TRUE(UdpDebug->New("127.0.0.1", l.port, "test", true)); }

    static std::string MyINFO(const std::string &sNick, const std::string &sShare = "1234") {
        return Client::MyINFO(sNick, sShare);
    }
    // The whole login of a plain client up to its MyINFO (sent, not waited for).
    Client &LogIn(const std::string &sNick) { return LogInWith(sNick, MyINFO(sNick)); }
    Client &LogInWith(const std::string &sNick, const std::string &sMyInfo) {
        Client &c = NewClient();
        LoginInfo info;
        info.sMyInfo = sMyInfo;
        info.bWaitOwnInfo = false;
        EXPECT_TRUE(c.LogIn(sNick, info)) << c.in;
        return c;
    }

    // A registered account (saved with the hub's list) of that profile (0 master, 1 operator,
    // 2 vip, 3 reg in the default profiles).
    void Register(const std::string &sNick, const std::string &sPass, uint16_t ui16Profile) {
        ASSERT_TRUE(hashRegManager->AddNewReg(sNick.c_str(), sPass.c_str(), ui16Profile)) << sNick;
    }
    // A client logged in and online (its own MyINFO came back with the lists), `in` cleared.
    // With sPass, the nick logs in with that password (see Register).
    Client &Online(const std::string &sNick, bool bActive = true, const std::string &sPass = "") {
        LoginInfo info;
        info.sPass = sPass;
        info.sMyInfo = MyINFO(sNick);
        if (!bActive) info.sMyInfo.replace(info.sMyInfo.find("M:A"), 3, "M:P");
        Client &c = NewClient();
        EXPECT_TRUE(c.LogIn(sNick, info)) << sNick << ": " << c.in;
        EXPECT_TRUE(RunUntil([&] {
            User *u = Find(sNick);
            return u != nullptr && u->ui8LoginState == STATE_ONLINE;
        }));
        c.in.clear();
        return c;
    }
    // A registered user of that profile, online.
    Client &OnlineAs(const std::string &sNick, uint16_t ui16Profile, const std::string &sPass = "secret") {
        Register(sNick, sPass, ui16Profile);
        return Online(sNick, true, sPass);
    }
    User *Find(const std::string &sNick) { return hashManager->FindUser(sNick.c_str(), sNick.size()); }
    static void Clear(std::initializer_list<Client *> cs) {
        for (Client *c : cs) c->in.clear();
    }
    // Profile 0 (all rights) and the operator flag, given to an online user.
    void MakeOperator(const std::string &sNick) {
        User *u = Find(sNick);
        ASSERT_NE(u, nullptr);
        u->iProfile = 0;
        u->ui32UserFlags |= UF_OPERATOR;
    }

    TempHubDir dir;
    platform::VirtualLoop loop;
    uint16_t port = 0;
    std::vector<std::unique_ptr<Client>> clients;
};

// A serving hub with a debug listener subscribed from the start.
class RelayFixture : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        if (!HasFatalFailure()) Subscribe(udp);
    }

    UdpListener udp;
};

}  // namespace hubtest
