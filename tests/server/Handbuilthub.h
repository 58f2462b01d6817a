// The serving parts built by hand, for the tests of the service loop and the
// user record: the process-wide start-up in a fresh hub folder, the objects of
// a serving run created by hand (no StartServer), a loopback listener
// whose connections the test accepts and hands to the service loop as an
// accept thread would, and a UDP listener registered with the debug output.
// The main loop is a VirtualLoop; uptime seconds advance with its clock.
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
#include <string>
#include <vector>

#include "../support/Tempdir.h"
#include "foundation/Qvstring.h"
#include "foundation/Settingmanager.h"
#include "gui/Guiport.h"
#include "platform/Eventloop.h"
#include "protocol/Dccommands.h"
#include "server/Colusers.h"
#include "server/Eventqueue.h"
#include "server/Globalqueue.h"
#include "server/Hashusrmanager.h"
#include "server/Servermanager.h"
#include "server/Serviceloop.h"
#include "server/Udpdebug.h"
#include "server/User.h"
#include "tests/server/Servingparts.h"

namespace hubtest {

// The users and chat window with the command trace ticked: every command the
// processor receives shows up in `trace`.
class TraceForm : public TUsersChatForm {
public:
    bool CmdTrace() const override { return true; }
    bool ChatTrace() const override { return false; }
    bool UsersAutoUpd() const override { return false; }
    void UserListAdd(const char *) override {}
    void UserListRemove(const char *) override {}
    void UserListClear() override {}
    void Memo(const string &sText) override { trace.emplace_back(sText.c_str(), sText.size()); }
    void ChatMemo(const char *, size_t) override {}
    void UpdateLanguage() override {}

    // The commands traced as received ("nick (ip) > <command>"), command part only.
    std::vector<std::string> Commands() const {
        std::vector<std::string> v;
        for (const std::string &s : trace) {
            const size_t p = s.find(") > ");
            if (p != std::string::npos && s.rfind("UDP > ", 0) != 0) {
                v.push_back(s.substr(p + 4));
            }
        }
        return v;
    }

    std::vector<std::string> trace;
};

inline void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads whatever is waiting (up to iWaitMs for the first byte); "" on nothing.
inline std::string ReadSome(int fd, int iWaitMs = 200) {
    std::string s;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, iWaitMs) <= 0) {
        return s;
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) {
            break;
        }
        s.append(buf, static_cast<size_t>(n));
    }
    return s;
}

// True when the peer has closed the connection (EOF seen within iWaitMs).
inline bool PeerClosed(int fd, int iWaitMs = 200) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, iWaitMs) <= 0) {
        return false;
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            return errno != EAGAIN && errno != EWOULDBLOCK;
        }
    }
}

class HandBuiltHub : public ::testing::Test {
protected:
    void SetUp() override {
        servingparts::Start(loop, [this] { Configure(); });
        DcCommands = new cDcCommands();
        eventqueue = new eventq();
        ASSERT_TRUE(colUsers->IsValid());
        ASSERT_TRUE(globalQ->IsValid());
        bServing = true;
        ui64UptimeTick = 0;
        ui8SearchCycle = 0;
        UsersChatForm = &form;

        listener = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener, 1024), 0);
        socklen_t l = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr *>(&a), &l);
        port = ntohs(a.sin_port);
    }

    void TearDown() override {
        delete srvLoop;
        srvLoop = nullptr;
        UsersChatForm = nullptr;
        while (colUsers->llist != nullptr) {
            User *u = colUsers->llist;
            colUsers->UnlinkUser(u);
            if (u->Socket >= 0) {
                close(u->Socket);
            }
            delete u;
        }
        for (int fd : clients) {
            close(fd);
        }
        close(listener);
        if (udp >= 0) {
            close(udp);
        }
        delete eventqueue;
        eventqueue = nullptr;
        delete DcCommands;
        DcCommands = nullptr;
        servingparts::End();
    }

    // Settings that must be in place before the serving objects exist.
    virtual void Configure() {}

    // Starts the service loop (first tick 100 ms later, a receive phase).
    void StartLoop() { srvLoop = new theLoop(); }

    // One service-loop tick (receive and send phases alternate).
    void Tick(int n = 1) {
        for (int i = 0; i < n; i++) {
            loop.Advance(100);
        }
    }

    // A client socket (with that receive buffer when not 0) connected to the listener.
    int ConnectClient(int iRcvBuf) {
        const int c = socket(AF_INET, SOCK_STREAM, 0);
        if (iRcvBuf != 0) {
            setsockopt(c, SOL_SOCKET, SO_RCVBUF, &iRcvBuf, sizeof iRcvBuf);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        EXPECT_EQ(connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        return c;
    }

    // A client connection; the hub's end goes to the accept queue.
    int Connect(int iRcvBuf = 0) {
        const int c = ConnectClient(iRcvBuf);
        EXPECT_GE(c, 0);
        sockaddr_in peer{};
        socklen_t l = sizeof peer;
        const int s = accept(listener, reinterpret_cast<sockaddr *>(&peer), &l);
        EXPECT_GE(s, 0);
        srvLoop->AcceptSocket(s, peer, l);
        clients.push_back(c);
        return c;
    }

    // A connected pair without the loop: the hub's end as a user in ui8State.
    User *NewUser(int &client, const char *sNick = "me", uint8_t ui8State = STATE_ONLINE, int iRcvBuf = 0) {
        client = ConnectClient(iRcvBuf);
        const int s = accept(listener, nullptr, nullptr);
        SetNonBlocking(s);
        if (iRcvBuf != 0) {
            setsockopt(s, SOL_SOCKET, SO_SNDBUF, &iRcvBuf, sizeof iRcvBuf);
        }
        clients.push_back(client);
        User *u = new User();
        u->Socket = s;
        UserStoreIP(u, "127.0.0.1");
        u->ui32IP = 0x7F000001;
        UserSetNick(u, sNick, static_cast<uint32_t>(strlen(sNick)));
        u->ui8LoginState = ui8State;
        u->uLogInOut->logonClk = ui64UptimeTick;
        colUsers->LinkUser(u);
        return u;
    }

    // A UDP socket registered as an all-data debug listener; its greeting is read.
    void ListenUdp() {
        udp = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        socklen_t l = sizeof a;
        getsockname(udp, reinterpret_cast<sockaddr *>(&a), &l);
        ASSERT_TRUE(UdpDebug->New("127.0.0.1", ntohs(a.sin_port), "test.lua", true));
        ASSERT_FALSE(UdpMessages().empty());  // the greeting
    }

    // Messages of the debug datagrams waiting on the UDP listener.
    std::vector<std::string> UdpMessages(int iWaitMs = 100) {
        std::vector<std::string> v;
        char buf[70000];
        pollfd p{udp, POLLIN, 0};
        while (poll(&p, 1, iWaitMs) > 0) {
            const ssize_t n = recv(udp, buf, sizeof buf, 0);
            if (n < 4) {
                break;
            }
            const size_t nameLen = static_cast<uint8_t>(buf[0]) | (static_cast<uint8_t>(buf[1]) << 8);
            v.emplace_back(buf + 4 + nameLen, static_cast<size_t>(n) - 4 - nameLen);
            iWaitMs = 20;
        }
        return v;
    }

    platform::VirtualLoop loop;
    TempHubDir dir;
    TraceForm form;
    int listener = -1;
    uint16_t port = 0;
    int udp = -1;
    std::vector<int> clients;
};

}  // namespace hubtest
