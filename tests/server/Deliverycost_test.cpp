// What one main-chat line costs the hub with 10,000 logged-in users: the
// store, the class selection and hand-over per user, and the socket writes.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "Listsfixture.h"
#include "tests/support/Listeduser.h"
#include "platform/Process.h"

namespace {

using liststest::ListsTest;

constexpr int USERS = 10000;

class DeliveryCostTest : public ListsTest {
protected:
    void SetUp() override {
        // One descriptor per user.
        if (!listedusers::RaiseDescriptorLimit(USERS + 500)) GTEST_SKIP() << "needs " << USERS + 500 << " descriptors";
        ListsTest::SetUp();
    }
    void TearDown() override {
        if (colUsers == nullptr) return;  // skipped
        for (User *u : users) {
            colUsers->UnlinkUser(u);
            close(u->Socket);
            delete u;
        }
        users.clear();
        ListsTest::TearDown();
    }

    // Both ends of each socketpair are users, so 10,000 users need 10,000 descriptors.
    void LogInUsers(bool bZPipe, double &dFirstMs, double &dLastMs) {
        const int iChunk = 1000;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < USERS; i += 2) {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            for (int k = 0; k < 2; k++) {
                uint32_t ui32Flags = 0;
                if (bZPipe) ui32Flags |= UF_ZPIPE;
                if ((i + k) % 50 == 0) ui32Flags |= UF_OPERATOR;
                users.push_back(listedusers::AddListedUser(
                    i + k, sv[k], ui32Flags,
                    "a description<++ V:0.868,M:A,H:1/0/0,S:3>$ $LAN(T3)\x01$$" + std::to_string(1000000 + i) + "$|"));
            }
            const int n = i + 2;
            if (n == iChunk) {
                dFirstMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            }
            if (n == USERS - iChunk) t0 = std::chrono::steady_clock::now();
        }
        dLastMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }

    // One send phase plus the flush of every user, as the service loop runs them.
    void DeliverAndFlush() {
        SendPhase();
        for (User *u : users) {
            if (u->sendbuf != nullptr && u->ui32SendBufDataLen != 0) UserTry2Send(u);
        }
    }

    void DrainAll() {
        char buf[65536];
        for (User *u : users) {
            while (recv(u->Socket, buf, sizeof buf, MSG_DONTWAIT) > 0) {
            }
        }
    }

    // Hub CPU time (user + system) per line, in microseconds; dQueueUs gets the
    // part before the socket writes (store, class choice, hand-over to the send buffers).
    double MeasureLines(int iLines, double &dQueueUs) {
        User *sender = users[1];
        const std::string sLine = "<user1> a main chat line of ordinary length for everyone to read|";
        uint64_t ui64Cpu = 0, ui64Queue = 0;
        for (int i = 0; i < iLines; i++) {
            DrainAll();
            const uint64_t t0 = platform::ProcessCpuMicros();
            colUsers->SendChat2All(sender, sLine.c_str(), sLine.size());
            SendPhase();
            const uint64_t t1 = platform::ProcessCpuMicros();
            for (User *u : users) {
                if (u->sendbuf != nullptr && u->ui32SendBufDataLen != 0) UserTry2Send(u);
            }
            ui64Cpu += platform::ProcessCpuMicros() - t0;
            ui64Queue += t1 - t0;
        }
        DrainAll();
        dQueueUs = static_cast<double>(ui64Queue) / iLines;
        return static_cast<double>(ui64Cpu) / iLines;
    }

    std::vector<User *> users;
};

TEST_F(DeliveryCostTest, OneMainChatLineToTenThousandUsers) {
    SettingManager->SetShort(SETSHORT_GlobalMainChatAction, 0);
    double dFirst = 0, dLast = 0;
    LogInUsers(false, dFirst, dLast);
    ASSERT_EQ(users.size(), static_cast<size_t>(USERS));
    // The lists grow by appends: the last thousand joins cost about what the first did.
    EXPECT_LT(dLast, dFirst * 4 + 50) << "first 1000 joins " << dFirst << " ms, last 1000 " << dLast << " ms";

    DeliverAndFlush();  // the joins' traffic
    DrainAll();
    double dQueue = 0;
    const double dUs = MeasureLines(20, dQueue);

    // Every user received the line once.
    const std::string sLine = "<user1> once more|";
    colUsers->SendChat2All(users[1], sLine.c_str(), sLine.size());
    DeliverAndFlush();
    char buf[256];
    size_t szGot = 0;
    for (User *u : users) {
        const ssize_t n = recv(u->Socket, buf, sizeof buf, MSG_DONTWAIT);
        szGot += n == static_cast<ssize_t>(sLine.size()) && std::string(buf, static_cast<size_t>(n)) == sLine;
    }
    EXPECT_EQ(szGot, static_cast<size_t>(USERS));

    printf("[ COST     ] one main-chat line to %d logged-in users: %.0f us hub CPU (%.2f us per user), "
           "of which %.0f us before the socket writes; joins: first 1000 %.1f ms, last 1000 %.1f ms\n",
           USERS, dUs, dUs / USERS, dQueue, dFirst, dLast);
    RecordProperty("chat_line_cpu_us", static_cast<int>(dUs));
    EXPECT_LT(dUs, 1000000.0);
}

TEST_F(DeliveryCostTest, OneMainChatLineToTenThousandZPipeUsers) {
    SettingManager->SetShort(SETSHORT_GlobalMainChatAction, 0);
    double dFirst = 0, dLast = 0;
    LogInUsers(true, dFirst, dLast);
    DeliverAndFlush();
    DrainAll();
    const uint64_t ui64Saved = ui64ZlibSavedBytes;
    double dQueue = 0;
    const double dUs = MeasureLines(20, dQueue);
    printf("[ COST     ] one main-chat line to %d ZPipe users: %.0f us hub CPU (%.2f us per user), "
           "of which %.0f us before the socket writes\n", USERS, dUs, dUs / USERS, dQueue);
    // A short line is not worth compressing: nothing was saved, nothing compressed per user.
    EXPECT_EQ(ui64ZlibSavedBytes, ui64Saved);
}

}  // namespace
