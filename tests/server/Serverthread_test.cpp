// Listening threads over loopback: the per-IP connection-rate check, suspend and resume,
// the stop that ends every accept thread, a restart that rebinds at once, bind failures.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <sys/resource.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/Languagemanager.h"
#include "foundation/Settingmanager.h"
#include "gui/Guiport.h"
#include "server/Servermanager.h"
#include "server/Serverthread.h"
#include "tests/server/Freeport.h"
#include "tests/support/Tempdir.h"

namespace {

using namespace std::chrono_literals;

// Stands in for the service loop's queue: keeps the admitted sockets.
std::mutex gAcceptedLock;
std::vector<int> gAccepted;

void TakeSocket(int s, const sockaddr_in &, uint32_t) {
    std::lock_guard<std::mutex> lock(gAcceptedLock);
    gAccepted.push_back(s);
}

size_t AcceptedCount() {
    std::lock_guard<std::mutex> lock(gAcceptedLock);
    return gAccepted.size();
}

class RecordingPort final : public OperatorPort {
public:
    void ErrorBox(const char *sCaption, const char *sText) override { boxes.push_back(std::string(sCaption) + "|" + sText); }
    void Status(const char *) override {}
    std::vector<std::string> boxes;
};

using testports::FreePort;

// A client connection from sFrom to 127.0.0.1:port; -1 when refused.
int Connect(uint16_t port, const char *sFrom = "127.0.0.1") {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, sFrom, &from.sin_addr);
    bind(s, reinterpret_cast<sockaddr *>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// True when the hub closed the connection without sending anything.
bool ClosedByPeer(int s) {
    pollfd p = {s, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) return false;
    char c;
    return recv(s, &c, 1, 0) <= 0;
}

template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = 3000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class ServerThreadTest : public testing::Test {
protected:
    void SetUp() override {
        SettingManager = new SetMan();
        LanguageManager = new LangMan();
        SetOperatorPort(&port_);
        ServerThread::pAcceptHandler = TakeSocket;
        ui64UptimeTick = 0;
        sHubIP[0] = '\0';
    }
    void TearDown() override {
        for (ServerThread *t : threads_) {
            t->Close();
            t->WaitFor();
            delete t;
        }
        std::lock_guard<std::mutex> lock(gAcceptedLock);
        for (int s : gAccepted) close(s);
        gAccepted.clear();
        ServerThread::pAcceptHandler = nullptr;
        SetOperatorPort(nullptr);
        delete LanguageManager;
        LanguageManager = nullptr;
        delete SettingManager;
        SettingManager = nullptr;
    }

    ServerThread *Listening(uint16_t port) {
        ServerThread *t = new ServerThread();
        EXPECT_TRUE(t->Listen(port));
        t->Start();
        threads_.push_back(t);
        return t;
    }

    TempHubDir dir_;
    RecordingPort port_;
    std::vector<ServerThread *> threads_;
};

TEST_F(ServerThreadTest, RateCheckTable) {
    // The window of an IP opens with its first connection and lasts NewConnectionsTime seconds of
    // uptime; inside it NewConnectionsCount connections pass. Each port keeps its own records.
    SettingManager->SetShort(SETSHORT_NewConnectionsCount, 10);
    SettingManager->SetShort(SETSHORT_NewConnectionsTime, 60);
    ServerThread a, b;
    auto Addr = [](const char *ip) {
        sockaddr_in s{};
        s.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &s.sin_addr);
        return s;
    };
    struct Step {
        ServerThread *t;
        const char *ip;
        uint64_t tick;
        int times;
        bool refused;
    } steps[] = {
        {&a, "10.0.0.1", 0, 10, false},   // the first ten pass
        {&a, "10.0.0.1", 30, 1, true},    // the 11th inside the window is refused
        {&a, "10.0.0.1", 60, 1, true},    // and so is every later one up to its end
        {&a, "10.0.0.2", 60, 10, false},  // another IP is counted apart
        {&b, "10.0.0.1", 60, 10, false},  // the same IP on another port is counted apart
        {&a, "10.0.0.1", 61, 10, false},  // after the window: a new one with count 1
        {&a, "10.0.0.1", 61, 1, true},
    };
    for (const Step &st : steps) {
        ui64UptimeTick = st.tick;
        sockaddr_in addr = Addr(st.ip);
        for (int i = 0; i < st.times; i++) {
            EXPECT_EQ(st.t->isFlooder(-1, addr, sizeof addr), st.refused) << st.ip << " at " << st.tick << " #" << i;
        }
    }
    // Refused connections never reach the service loop.
    EXPECT_EQ(AcceptedCount(), 40u);
    std::lock_guard<std::mutex> lock(gAcceptedLock);
    gAccepted.clear();
}

TEST_F(ServerThreadTest, EleventhConnectionRefusedOverLoopback) {
    SettingManager->SetShort(SETSHORT_NewConnectionsCount, 10);
    SettingManager->SetShort(SETSHORT_NewConnectionsTime, 60);
    const uint16_t p1 = FreePort(), p2 = FreePort();
    Listening(p1);
    Listening(p2);

    std::vector<int> clients;
    for (int i = 0; i < 10; i++) clients.push_back(Connect(p1));
    ASSERT_TRUE(WaitUntil([] { return AcceptedCount() == 10; }));

    int s11 = Connect(p1);
    ASSERT_NE(s11, -1);
    EXPECT_TRUE(ClosedByPeer(s11));
    close(s11);

    // Another source address and another port still pass.
    clients.push_back(Connect(p1, "127.0.0.2"));
    clients.push_back(Connect(p2));
    EXPECT_TRUE(WaitUntil([] { return AcceptedCount() == 12; }));

    // After the window a new one starts.
    ui64UptimeTick = 61;
    clients.push_back(Connect(p1));
    EXPECT_TRUE(WaitUntil([] { return AcceptedCount() == 13; }));
    for (int s : clients) close(s);
}

TEST_F(ServerThreadTest, SuspendForSecondsThenListensAgain) {
    const uint16_t port = FreePort();
    ServerThread *t = Listening(port);
    ASSERT_TRUE(WaitUntil([t] { return t->bActive.load(); }));

    const auto start = std::chrono::steady_clock::now();
    t->Suspend(2);
    // The port closes at once: connections are refused by the system. (A probe that still got
    // in before the close may have been counted; only what comes after the close matters.)
    EXPECT_TRUE(WaitUntil([port] {
        int s = Connect(port);
        if (s != -1) close(s);
        return s == -1;
    }, 1000ms));
    const auto acceptedWhileClosing = AcceptedCount();
    // About two seconds after the suspension it listens again by itself.
    int s = -1;
    ASSERT_TRUE(WaitUntil([&] { return (s = Connect(port)) != -1; }, 5000ms));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 1500ms);
    EXPECT_TRUE(WaitUntil([&] { return AcceptedCount() == acceptedWhileClosing + 1; }));
    close(s);
}

TEST_F(ServerThreadTest, SuspendUntilResumed) {
    const uint16_t port = FreePort();
    ServerThread *t = Listening(port);
    ASSERT_TRUE(WaitUntil([t] { return t->bActive.load(); }));

    // A resume without a suspension changes nothing.
    t->Resume();
    int s = Connect(port);
    ASSERT_NE(s, -1);
    close(s);

    t->Suspend(0);
    t->Suspend(0);  // a second suspension must not close the closed socket again
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(Connect(port), -1);

    t->Resume();
    ASSERT_TRUE(WaitUntil([&] { return (s = Connect(port)) != -1; }, 3000ms));
    close(s);
}

// A timed suspension replaces an open-ended one: the port listens again when its time is over.
TEST_F(ServerThreadTest, TimedSuspensionEndsAnOpenEndedOne) {
    const uint16_t port = FreePort();
    ServerThread *t = Listening(port);
    ASSERT_TRUE(WaitUntil([t] { return t->bActive.load(); }));

    t->Suspend(0);
    EXPECT_TRUE(WaitUntil([port] {
        int s = Connect(port);
        if (s != -1) close(s);
        return s == -1;
    }, 1000ms));
    const auto start = std::chrono::steady_clock::now();
    t->Suspend(2);
    int s = -1;
    ASSERT_TRUE(WaitUntil([&] { return (s = Connect(port)) != -1; }, 5000ms)) << "still suspended";
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
    close(s);
}

TEST_F(ServerThreadTest, CloseEndsEveryAcceptThreadAtOnce) {
    ServerThread *a = Listening(FreePort());
    ServerThread *b = Listening(FreePort());
    ServerThread *c = Listening(FreePort());
    ASSERT_TRUE(WaitUntil([&] { return a->bActive && b->bActive && c->bActive; }));
    c->Suspend(0);  // a suspended thread ends just as fast
    std::this_thread::sleep_for(50ms);

    auto start = std::chrono::steady_clock::now();
    for (ServerThread *t : threads_) {
        t->Close();
        t->WaitFor();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    for (ServerThread *t : threads_) EXPECT_FALSE(t->bActive);
    for (ServerThread *t : threads_) delete t;
    threads_.clear();
}

TEST_F(ServerThreadTest, RestartRebindsTheSamePortAtOnce) {
    const uint16_t port = FreePort();
    ServerThread *t = Listening(port);
    int s = Connect(port);
    ASSERT_NE(s, -1);
    ASSERT_TRUE(WaitUntil([] { return AcceptedCount() == 1; }));
    {
        // The hub closes its side first, as a stop does, leaving the port in TIME_WAIT.
        std::lock_guard<std::mutex> lock(gAcceptedLock);
        close(gAccepted[0]);
        gAccepted.clear();
    }
    t->Close();
    t->WaitFor();
    delete t;
    threads_.clear();
    close(s);

    ServerThread again;
    EXPECT_TRUE(again.Listen(port));
    again.Close();
    again.WaitFor();
    EXPECT_TRUE(port_.boxes.empty());
}

double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

TEST_F(ServerThreadTest, OutOfDescriptorsDoesNotSpin) {
    const uint16_t port = FreePort();
    ServerThread *t = Listening(port);
    ASSERT_TRUE(WaitUntil([t] { return t->bActive.load(); }));
    int client = socket(AF_INET, SOCK_STREAM, 0);

    // Use up every descriptor the limit leaves, so that accept fails with EMFILE while the
    // connection waits in the backlog.
    rlimit old{};
    getrlimit(RLIMIT_NOFILE, &old);
    int top = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (dirent *e = readdir(d)) top = std::max(top, atoi(e->d_name));
        closedir(d);
    }
    rlimit low = old;
    low.rlim_cur = rlim_t(top + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int fd; (fd = dup(0)) != -1;) fillers.push_back(fd);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);

    const double dBefore = CpuSeconds();
    std::this_thread::sleep_for(400ms);
    const double dUsed = CpuSeconds() - dBefore;
    EXPECT_EQ(AcceptedCount(), 0u);

    for (int fd : fillers) close(fd);
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_LT(dUsed, 0.1);  // a spinning thread would use the whole 0.4 s
    // Once descriptors are free again the waiting connection is taken.
    EXPECT_TRUE(WaitUntil([] { return AcceptedCount() == 1; }));
    close(client);
}

TEST_F(ServerThreadTest, PortHeldElsewhereFailsWithBindErrorBox) {
    const uint16_t port = FreePort();
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(holder, 1), 0);

    ServerThread t;
    EXPECT_FALSE(t.Listen(port));
    ASSERT_EQ(port_.boxes.size(), 1u);
    EXPECT_EQ(port_.boxes[0], "Error|Server socket bind error: WSAEADDRINUSE (10048) for port: " + std::to_string(port));
    close(holder);
}

}  // namespace
