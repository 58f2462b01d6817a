// The UDP search-result receiver over loopback: which datagrams reach the main thread, and a
// Close that wakes the thread blocked in its receive.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Settingmanager.h"
#include "server/Eventqueue.h"
#include "server/Servermanager.h"
#include "server/Udpthread.h"
#include "tests/server/Freeport.h"
#include "tests/support/Tempdir.h"

namespace {

using namespace std::chrono_literals;


class UdpThreadTest : public testing::Test {
protected:
    void SetUp() override {
        SettingManager = new SetMan();
        SettingManager->bUpdateLocked = true;
        port_ = testports::FreePort();
        SettingManager->SetText(SETTXT_UDPPort, std::to_string(port_).c_str());
        eventqueue = new eventq();
        sender_ = socket(AF_INET, SOCK_DGRAM, 0);
        ui64RxBytes = 0;
    }
    void TearDown() override {
        close(sender_);
        delete eventqueue;
        eventqueue = nullptr;
        delete SettingManager;
        SettingManager = nullptr;
    }
    void Send(const std::string &s) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(sender_, s.data(), s.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
    // Bytes of the search results that reached the main thread (the event queue counts them).
    uint64_t Delivered() {
        std::this_thread::sleep_for(100ms);
        eventqueue->ProcessEvents();
        uint64_t n = ui64RxBytes;
        ui64RxBytes = 0;
        return n;
    }

    TempHubDir dir_;
    uint16_t port_ = 0;
    int sender_ = -1;
};

TEST_F(UdpThreadTest, OnlySearchResultsReachTheMainThread) {
    UDPRecvThread t;
    ASSERT_TRUE(t.Listen());
    t.Start();

    struct Case {
        std::string dgram;
        uint64_t delivered;
    } cases[] = {
        {"$SR ", 0},                          // exactly four bytes: ignored
        {"$SR x", 5},                         // five: queued (the nick check drops it later)
        {"$SR nick file\x05" "1/2\x05hub (1.2.3.4:411)|", 0},
        {"$Search Hub:x F?F?0?1?a|", 0},
        {"plain text", 0},
        {"$SR " + std::string(5000, 'a'), 4095},  // cut to the receive buffer
    };
    cases[2].delivered = cases[2].dgram.size();
    for (const Case &c : cases) {
        Send(c.dgram);
        EXPECT_EQ(Delivered(), c.delivered) << c.dgram.substr(0, 40);
    }
    t.Close();
    t.WaitFor();
}

TEST_F(UdpThreadTest, CloseWakesTheBlockedReceiveAndFreesThePort) {
    UDPRecvThread *t = new UDPRecvThread();
    ASSERT_TRUE(t->Listen());
    t->Start();
    std::this_thread::sleep_for(20ms);
    auto start = std::chrono::steady_clock::now();
    t->Close();
    t->WaitFor();
    delete t;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);

    UDPRecvThread again;
    EXPECT_TRUE(again.Listen());
}

TEST_F(UdpThreadTest, PortInUseIsLoggedAndRefused) {
    UDPRecvThread first, second;
    ASSERT_TRUE(first.Listen());
    EXPECT_FALSE(second.Listen());
    EXPECT_NE(dir_.Read("logs/system.log").find(" - [ERR] UDP Socket bind error: 10048\n"), std::string::npos);
}

// With one descriptor left the wake-up pipe cannot be made, though the socket could: the receiver
// does not start, since Close could not wake it.
TEST_F(UdpThreadTest, NoWakeUpPipeIsAFailedListen) {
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
    ASSERT_FALSE(fillers.empty());
    close(fillers.back());
    fillers.pop_back();

    bool bListened;
    {
        UDPRecvThread t;
        bListened = t.Listen();
    }
    for (int fd : fillers) close(fd);
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_FALSE(bListened);
    EXPECT_NE(dir_.Read("logs/system.log").find("[ERR] UDP thread wake-up pipe creation error."), std::string::npos);

    UDPRecvThread again;
    EXPECT_TRUE(again.Listen());
}

}  // namespace

