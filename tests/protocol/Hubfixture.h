// A hub serving inside the test: the process-wide start-up in a fresh hub folder, serving on a
// free loopback port, driven by a virtual event loop that the test advances one phase (100 ms)
// at a time. Clients are plain blocking TCP sockets read without waiting; a UDP socket can
// subscribe to the hub's debug output.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "../support/Tempdir.h"
#include "foundation/Settingmanager.h"
#include "platform/Eventloop.h"
#include "server/Servermanager.h"
#include "server/Udpdebug.h"
#include "tests/server/Freeport.h"

namespace hubtest {

// The NMDC key of a "$Lock <lock> Pk=...|" text, computed here independently of the hub.
inline std::string KeyFromLockCommand(const std::string &sLockCmd) {
    const size_t szStart = sLockCmd.find("$Lock ");
    if (szStart == std::string::npos) return {};
    const size_t szEnd = sLockCmd.find(' ', szStart + 6);
    if (szEnd == std::string::npos) return {};
    const std::string sLock = sLockCmd.substr(szStart + 6, szEnd - szStart - 6);
    const size_t n = sLock.size();
    if (n < 3) return {};
    std::string sKey;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = i == 0 ? (unsigned char)(sLock[0] ^ sLock[n - 1] ^ sLock[n - 2] ^ 5)
                                 : (unsigned char)(sLock[i] ^ sLock[i - 1]);
        c = (unsigned char)(((c << 4) | (c >> 4)) & 0xFF);
        if (c == 0 || c == 5 || c == 36 || c == 96 || c == 124 || c == 126) {
            char sEsc[16];
            snprintf(sEsc, sizeof sEsc, "/%%DCN%03d%%/", c);
            sKey += sEsc;
        } else {
            sKey += (char)c;
        }
    }
    return sKey;
}

// One client connection; everything received is kept in `in`.
class Client {
public:
    Client() = default;
    ~Client() { Close(); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // sFrom: the loopback address to connect from (127.0.0.1 when not given).
    bool Connect(uint16_t port, const char *sFrom = nullptr) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (sFrom != nullptr) {
            sockaddr_in b{};
            b.sin_family = AF_INET;
            inet_pton(AF_INET, sFrom, &b.sin_addr);
            if (bind(fd, (sockaddr *)&b, sizeof b) != 0) return false;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Small commands go out at once: the phases run faster than delayed acknowledgements.
        const int iOne = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &iOne, sizeof iOne);
        return connect(fd, (sockaddr *)&a, sizeof a) == 0;
    }
    void Send(const std::string &s) const {
        size_t off = 0;
        while (off < s.size()) {
            ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += (size_t)n;
        }
    }
    // Takes what has arrived; false once the hub closed the connection.
    bool Drain() {
        if (fd < 0) return false;
        char buf[65536];
        for (;;) {
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                in.append(buf, (size_t)n);
                // Acknowledge at once, so the hub's next small write is not held back waiting
                // for a delayed acknowledgement (the phases run faster than real time).
                const int iOne = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &iOne, sizeof iOne);
                continue;
            }
            if (n == 0) {
                closed = true;
                return false;
            }
            return !(errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }
    void Close() {
        if (fd >= 0) close(fd);
        fd = -1;
    }

    int fd = -1;
    bool closed = false;
    std::string in;
};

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

// Every test gets a new hub folder and a new serving run on its own port.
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
        for (int i = 0; i < n; i++) {
            loop.Advance(100);
        }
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

    Client &NewClient() {
        clients.push_back(std::make_unique<Client>());
        Client &c = *clients.back();
        EXPECT_TRUE(c.Connect(port));
        return c;
    }
    // Connects and waits for the hub's $Lock; gives the key that answers it.
    std::string ConnectForKey(Client &c) {
        EXPECT_TRUE(WaitFor(c, "Pk=Quivan|"));
        return KeyFromLockCommand(c.in);
    }
    void Subscribe(UdpListener &l) { ASSERT_TRUE(UdpDebug->New("127.0.0.1", l.port, "test", true)); }

    static std::string MyINFO(const std::string &sNick, const std::string &sShare = "1234") {
        return "$MyINFO $ALL " + sNick + " desc<oDC V:5.31,M:A,H:1/0/0,S:3>$ $LAN(T3)\x01$$" + sShare + "$|";
    }
    // The whole login of a plain client up to its MyINFO.
    Client &LogIn(const std::string &sNick) { return LogInWith(sNick, MyINFO(sNick)); }
    Client &LogInWith(const std::string &sNick, const std::string &sMyInfo) {
        Client &c = NewClient();
        const std::string sKey = ConnectForKey(c);
        c.Send("$Supports UserCommand UserIP2 |$Key " + sKey + "|$ValidateNick " + sNick + "|");
        EXPECT_TRUE(WaitFor(c, "$Hello " + sNick + "|"));
        c.Send("$Version 1,0091|$GetNickList|" + sMyInfo);
        return c;
    }

    TempHubDir dir;
    platform::VirtualLoop loop;
    uint16_t port = 0;
    std::vector<std::unique_ptr<Client>> clients;
};

}  // namespace hubtest
