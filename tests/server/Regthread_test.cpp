// Hub-list registration against fake hub-list servers on loopback: the answer to the lock, the
// texts the thread reports, the address list, and a stop in the middle of a registration.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Languagemanager.h"
#include "foundation/Settingmanager.h"
#include "server/Eventqueue.h"
#include "server/Regthread.h"
#include "server/Servermanager.h"
#include "server/Udpdebug.h"
#include "tests/server/Freeport.h"
#include "tests/support/Tempdir.h"

namespace {

using namespace std::chrono_literals;
using testports::FreePort;

// A hub-list server: accepts one connection, sends its script, then reads until the hub closes.
class FakeHubList {
public:
    // The socket is listening before the constructor returns. A hub may therefore connect before
    // the worker reaches accept, and the connection waits in the backlog.
    FakeHubList() : port(FreePort()) {
        ls = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        // Allows the bind even if earlier connections on this port are still in TIME_WAIT.
        setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(ls, 4);
    }
    ~FakeHubList() {
        // The worker uses ls and the members, so it must end before the socket is closed.
        // Destroying a std::thread that is still joinable would also terminate the program. A test
        // that has already joined, or never called Serve, skips this.
        if (worker.joinable()) worker.join();
        close(ls);
    }
    // Each piece is sent separately, 50 ms apart.
    void Serve(std::vector<std::string> pieces, bool bCloseAfter = false) {
        // The pieces are captured by value because the parameter is gone once Serve returns, while
        // the thread goes on reading them.
        worker = std::thread([this, pieces, bCloseAfter] {
            pollfd p = {ls, POLLIN, 0};
            // The time limit lets the join finish even when the hub never connects.
            if (poll(&p, 1, 5000) <= 0) return;
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            int s = accept(ls, reinterpret_cast<sockaddr *>(&peer), &len);
            // The hub's local port goes into the key, so it is kept for ExpectedKey.
            peerPort = ntohs(peer.sin_port);
            for (const std::string &piece : pieces) {
                // If the hub has already closed, MSG_NOSIGNAL turns the SIGPIPE that would kill
                // the test process into an error return.
                send(s, piece.data(), piece.size(), MSG_NOSIGNAL);
                std::this_thread::sleep_for(50ms);
            }
            // With bCloseAfter the connection is dropped right after the script, and received
            // stays empty.
            if (!bCloseAfter) {
                char buf[4096];
                for (;;) {
                    pollfd q = {s, POLLIN, 0};
                    if (poll(&q, 1, 5000) <= 0) break;
                    ssize_t n = recv(s, buf, sizeof buf, 0);
                    if (n <= 0) break;
                    received.append(buf, size_t(n));
                }
            }
            close(s);
        });
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }

    uint16_t port;
    int ls;
    std::thread worker;
    // peerPort and received are written by the worker without a lock, so they may be read only
    // after worker.join().
    uint16_t peerPort = 0;
    std::string received;
};

// The published lock-to-key rule with the hub-list magic byte.
std::string ExpectedKey(const std::string &lock, uint16_t localPort) {
    // The two bytes of the port are added and cut to 8 bits: port 50000 is 0xC350, and 0xC3 + 0x50
    // = 0x113 leaves 0x13.
    const uint8_t m = uint8_t((localPort >> 8) + (localPort & 0xFF));
    std::string key;
    const size_t n = lock.size();
    for (size_t i = 0; i < n; i++) {
        // The first byte is mixed with the last two and the magic byte, the others with their
        // predecessor. A non-empty lock therefore needs at least two characters; for an empty one
        // the loop does not run.
        uint8_t k = i == 0 ? uint8_t(lock[0] ^ lock[n - 1] ^ lock[n - 2] ^ m) : uint8_t(lock[i] ^ lock[i - 1]);
        // Swaps the two halves of the byte: 0x1F becomes 0xF1.
        k = uint8_t((k << 4) | (k >> 4));
        // These six values are spelled out as text, for example 36 as "/%DCN036%/". Sent raw, '$'
        // (36) and '|' (124) would be taken for protocol separators.
        if (k == 0 || k == 5 || k == 36 || k == 96 || k == 124 || k == 126) {
            char buf[16];
            snprintf(buf, sizeof buf, "/%%DCN%03d%%/", k);
            key += buf;
        } else {
            key += char(k);
        }
    }
    return key;
}

class RegThreadTest : public testing::Test {
protected:
    void SetUp() override {
        // The managers are process-wide pointers which the registration code reads. TearDown
        // deletes them in the reverse order and resets them to null.
        SettingManager = new SetMan();
        LanguageManager = new LangMan();
        SettingManager->SetText(SETTXT_HubName, "Test hub");
        SettingManager->SetText(SETTXT_HubAddress, "hub.example.org");
        SettingManager->SetText(SETTXT_HubDescription, "A hub");
        SettingManager->SetText(SETTXT_TCPPorts, "1209;411");
        SettingManager->UpdateAll();
        eventqueue = new eventq();
        UdpDebug = new clsUdpDebug();

        // The reports reach the UDP debug listeners; listen as one.
        listener_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(FreePort());
        bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        // a.sin_port is in network byte order after htons, so it is turned back for the call.
        UdpDebug->New("127.0.0.1", ntohs(a.sin_port), "test", true);
        Texts();  // the subscription notice

        // These figures appear in the answer to the hub list and in the success report, so the
        // tests expect 3 users and a share of 12345.
        ui32Online = 3;
        ui64HubShare = 12345;
        ui64RxBytes = ui64TxBytes = 0;
    }
    void TearDown() override {
        close(listener_);
        delete UdpDebug;
        UdpDebug = nullptr;
        delete eventqueue;
        eventqueue = nullptr;
        delete LanguageManager;
        LanguageManager = nullptr;
        delete SettingManager;
        SettingManager = nullptr;
        ui32Online = 0;
        ui64HubShare = 0;
    }
    // Runs one registration to its end and returns the texts it reported.
    std::vector<std::string> Register(const std::string &servers) {
        RegThread *t = new RegThread();
        t->Setup(servers.data(), servers.size());
        t->Start();
        // The thread has to be finished before its reports are collected, or late ones would be
        // missed.
        t->WaitFor();
        delete t;
        return Texts();
    }
    std::vector<std::string> Texts() {
        // Reports wait in the event queue until it is processed; without this call the listener
        // would receive nothing.
        eventqueue->ProcessEvents();
        std::vector<std::string> texts;
        char buf[4096];
        for (;;) {
            pollfd p = {listener_, POLLIN, 0};
            // The sender marks no end, so 50 ms of silence counts as the end of the reports.
            if (poll(&p, 1, 50) <= 0) break;
            ssize_t n = recv(listener_, buf, sizeof buf, 0);
            if (n < 4) break;
            // The first two bytes hold the length of a name, low byte first, and the text starts
            // after four header bytes and that name. A name of 8 bytes puts the text at offset 12.
            const size_t nameLen = size_t(uint8_t(buf[0])) | size_t(uint8_t(buf[1])) << 8;
            texts.emplace_back(buf + 4 + nameLen, size_t(n) - 4 - nameLen);
        }
        return texts;
    }

    TempHubDir dir_;
    int listener_ = -1;
};

TEST_F(RegThreadTest, AnswersTheLockOnceItHasArrivedWhole) {
    FakeHubList server;
    // The lock comes in two segments and is followed by further words.
    server.Serve({"$Lock EXTENDEDPRO", "TOCOL_abc Pk=hublist|"});
    // An answer computed after the first segment would use "EXTENDEDPRO" as the lock and give a
    // different key.
    auto texts = Register(server.Address());
    server.worker.join();

    const std::string want = "$Key " + ExpectedKey("EXTENDEDPROTOCOL_abc", server.peerPort) +
                             "|Test hub|hub.example.org:1209|A hub.qv.\xA0|3|12345|";
    EXPECT_EQ(server.received, want);
    ASSERT_EQ(texts.size(), 1u) << texts[0];
    EXPECT_EQ(texts[0], "[REG] Hub is registered on " + server.Address() + " hublist (Users: 3, Share: 12345)");
    // The thread's traffic counts in the hub's totals once it is deleted.
    EXPECT_EQ(ui64RxBytes, std::string("$Lock EXTENDEDPROTOCOL_abc Pk=hublist|").size());
    EXPECT_GE(ui64TxBytes, want.size());
}

TEST_F(RegThreadTest, FirstPort411AndAntiMoGloOffChangeTheAnswer) {
    SettingManager->SetText(SETTXT_TCPPorts, "411;1209");
    SettingManager->SetBool(SETBOOL_AntiMoGlo, false);
    FakeHubList server;
    server.Serve({"$Lock Sm4LlL0ck|"});
    Register(server.Address());
    server.worker.join();
    // Port 411 is left out of the address, whereas 1209 in the test above is appended. With the
    // option off a plain space stands where the byte 0xA0 was.
    EXPECT_EQ(server.received, "$Key " + ExpectedKey("Sm4LlL0ck", server.peerPort) + "|Test hub|hub.example.org|A hub.qv. |3|12345|");
}

TEST_F(RegThreadTest, EveryPieceOfTheListIsTriedAndFailsAlone) {
    FakeHubList good, closing;
    good.Serve({"$Lock abcdef|"});
    closing.Serve({"$HubName x|"}, true);  // no lock, then the server closes
    // Split at ';' this gives four pieces to try: the good server, an empty one, the closing
    // server and the address without a numeric port.
    const std::string servers = good.Address() + ";;" + closing.Address() + ";127.0.0.1:abc;";
    auto texts = Register(servers);
    good.worker.join();
    closing.worker.join();

    // Compares beginnings only, because an error report goes on with details that are not fixed
    // here.
    auto Has = [&texts](const std::string &prefix) {
        for (const std::string &t : texts) {
            if (t.rfind(prefix, 0) == 0) return true;
        }
        return false;
    };
    EXPECT_TRUE(Has("[REG] Hub is registered on " + good.Address() + " hublist"));
    EXPECT_TRUE(Has("[REG] RegSock resolve error "));  // the empty piece between ";;"
    EXPECT_TRUE(Has("[REG] RegSock closed connection by server. (" + closing.Address() + ")"));
    // No digits after ':' means port 0, which refuses.
    bool bPortZero = false;
    for (const std::string &t : texts) {
        if (t.find("connect error") != std::string::npos && t.find("(127.0.0.1:abc)") != std::string::npos) bPortZero = true;
    }
    EXPECT_TRUE(bPortZero);
    EXPECT_EQ(texts.size(), 4u);  // the final ';' adds nothing
}

TEST_F(RegThreadTest, StopDuringARegistrationEndsWithinAPassWithoutTimeouts) {
    FakeHubList silent;
    silent.Serve({});  // accepts, never sends a lock
    RegThread *t = new RegThread();
    const std::string servers = silent.Address();
    t->Setup(servers.data(), servers.size());
    t->Start();
    // Gives the thread time to connect and wait for the lock, so that the stop arrives in the
    // middle of a registration.
    std::this_thread::sleep_for(300ms);
    auto start = std::chrono::steady_clock::now();
    t->Close();
    t->WaitFor();
    // The bound covers both the request to stop and the end of the thread, so waiting out a longer
    // network timeout would fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
    delete t;
    auto texts = Texts();
    // A registration that was stopped on request is not reported as a failure.
    EXPECT_TRUE(texts.empty()) << texts[0];
}

}  // namespace
