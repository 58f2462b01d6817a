// Logins end to end over loopback against a hub serving inside the test.
#include <poll.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>

#include "tests/support/Servinghub.h"
#include "foundation/Settingmanager.h"
#include "platform/Heap.h"
#include "server/Servermanager.h"

using namespace hubtest;

namespace {

// Drives whole logins through real client sockets against a hub that runs in the same process and
// advances in phases. A client connects, derives its key from the $Lock it receives, sends its
// commands and waits for text in its input buffer. That buffer keeps growing, so a test clears it
// when only later traffic should count. Refusals are checked twice, by the closed connection and
// by the report line sent over UDP. The last fixture raises the limits and logs in a thousand
// clients, measuring hub time and memory on the way.
class LoginTest : public HubTest {
protected:
    void Configure() override {
        const char sMotd[] = "Motd of the test hub";
        // The length leaves out the terminating NUL: sizeof gives 21, the text has 20 characters.
        SettingManager->SetMOTD(sMotd, sizeof sMotd - 1);
        SettingManager->UpdateMOTD();
    }
};

TEST_F(LoginTest, HandshakeAnswersSupportsThenHello) {
    Client &c = NewClient();
    const std::string sKey = ConnectForKey(c);
    ASSERT_FALSE(sKey.empty());
    // Drops what came with the $Lock, so that position 0 in the check below is the first byte of
    // the replies.
    c.in.clear();
    c.Send("$Supports UserCommand UserIP2 |$Key " + sKey + "|$ValidateNick alice|");
    ASSERT_TRUE(WaitFor(c, "$Hello alice|"));
    // Both deferred replies of one read, the $Supports answer first.
    EXPECT_EQ(c.in.find("$Supports|$Hello alice|"), 0u) << c.in;
}

TEST_F(LoginTest, JoinGivesListsMotdAndWelcomeAndOthersSeeArrivalAndLeave) {
    Client &a = LogIn("alice");
    // The MOTD acts as the end mark of the login: the checks below search the buffer without
    // waiting, so all they look for must have arrived by now.
    ASSERT_TRUE(WaitFor(a, "Motd of the test hub"));
    // Nick list with the hub bot and the operator chat, operator list, the bots' MyINFOs.
    EXPECT_NE(a.in.find("$NickList "), std::string::npos) << a.in;
    const std::string sNickList = a.in.substr(a.in.find("$NickList "));
    EXPECT_NE(sNickList.find("Quivan$$"), std::string::npos) << sNickList;
    EXPECT_NE(sNickList.find("alice$$"), std::string::npos) << sNickList;
    EXPECT_NE(a.in.find("$OpList "), std::string::npos) << a.in;
    EXPECT_NE(a.in.find("$MyINFO $ALL Quivan "), std::string::npos) << a.in;
    EXPECT_NE(a.in.find("$HubName Test hub|"), std::string::npos) << a.in;
    EXPECT_NE(a.in.find("$MyINFO $ALL alice "), std::string::npos) << a.in;

    // Forgets alice's own login traffic, so what is found in her buffer later came after it.
    a.in.clear();
    Client &b = LogIn("bob");
    ASSERT_TRUE(WaitFor(b, "Motd of the test hub"));
    // bob's list holds alice; alice sees bob arrive.
    EXPECT_NE(b.in.find("alice$$"), std::string::npos) << b.in;
    EXPECT_NE(b.in.find("$MyINFO $ALL alice desc"), std::string::npos) << b.in;
    ASSERT_TRUE(WaitFor(a, "$MyINFO $ALL bob "));
    // Checked without a wait of its own, so $Hello has to be there by the time bob's MyINFO is.
    EXPECT_NE(a.in.find("$Hello bob|"), std::string::npos) << a.in;

    b.Close();
    EXPECT_TRUE(WaitFor(a, "$Quit bob|"));
    EXPECT_EQ(ui32Online.load(), 1u);
}

TEST_F(LoginTest, WrongKeyIsRefused) {
    UdpListener udp;
    Subscribe(udp);
    Client &c = NewClient();
    ASSERT_FALSE(ConnectForKey(c).empty());
    c.Send("$Key wrong|$ValidateNick carol|");
    EXPECT_TRUE(WaitClosed(c));
    // Absence proves something only after the close, when no further reply can arrive.
    EXPECT_EQ(c.in.find("$Hello"), std::string::npos);
    // The nick is still unknown here although $ValidateNick came in the same send: the bad key
    // ends the login first.
    EXPECT_TRUE(udp.Saw("[SYS] Bad $Key ($Key wrong) from <unknown> (127.0.0.1) - user closed."));
}

TEST_F(LoginTest, WrongKeyIsAcceptedWithNoKeyCheck) {
    bNoKeyCheckSwitch = true;
    Client &c = NewClient();
    ASSERT_FALSE(ConnectForKey(c).empty());
    c.Send("$Key wrong|$ValidateNick carol|");
    EXPECT_TRUE(WaitFor(c, "$Hello carol|"));
    EXPECT_FALSE(c.closed);
    // Puts the key check back for whatever runs next in this process; a failed EXPECT above still
    // reaches this line.
    bNoKeyCheckSwitch = false;
}

TEST_F(LoginTest, CommandInWrongStateIsRefusedAndReported) {
    UdpListener udp;
    Subscribe(udp);
    Client &c = NewClient();
    ASSERT_FALSE(ConnectForKey(c).empty());
    // Sent straight after the $Lock, before any $Key, which makes it a command out of order.
    c.Send("$Version 1,0091|");
    EXPECT_TRUE(WaitClosed(c));
    EXPECT_TRUE(udp.Saw("[SYS] Bad state (1) in $Version <unknown> (127.0.0.1) - user closed."));
}

// A hub-list pinger: $HubINFO, and closed once it has both asked for the lists and sent $BotINFO.
TEST_F(LoginTest, PingerGetsHubInfoAndIsClosed) {
    struct Case {
        const char *sName;
        bool bBotInfoFirst;
    };
    for (const Case &tc : {Case{"botinfo-last", false}, Case{"botinfo-first", true}}) {
        SCOPED_TRACE(tc.sName);
        Client &p = NewClient();
        const std::string sKey = ConnectForKey(p);
        // The two rounds use different nicks, pinger1 and pinger2; the $Hello wait below matches
        // either.
        p.Send("$Supports BotINFO |$Key " + sKey + "|$ValidateNick pinger" + (tc.bBotInfoFirst ? "1" : "2") + "|");
        ASSERT_TRUE(WaitFor(p, "$Supports BotINFO HubINFO|"));
        ASSERT_TRUE(WaitFor(p, "$Hello pinger"));
        if (tc.bBotInfoFirst) {
            p.Send("$BotINFO pinger test|");
            ASSERT_TRUE(WaitFor(p, "$HubINFO Test hub$"));
            // Gives the hub time to act on $BotINFO and then reads the socket, since otherwise the
            // connection would look open merely because nothing had been processed.
            Phase(4);
            p.Drain();
            EXPECT_FALSE(p.closed) << "a pinger stays until it asks for the lists";
            p.Send("$GetNickList|");
            EXPECT_TRUE(WaitClosed(p));
            EXPECT_NE(p.in.find("$NickList "), std::string::npos);
        } else {
            p.Send("$GetNickList|");
            ASSERT_TRUE(WaitFor(p, "$NickList "));
            p.Send("$BotINFO pinger test|");
            EXPECT_TRUE(WaitClosed(p));
            // Looked for after the close: the answer to the command that triggers the close must
            // still be delivered.
            EXPECT_NE(p.in.find("$HubINFO Test hub$"), std::string::npos) << p.in;
        }
        EXPECT_NE(p.in.find("$Quivan$"), std::string::npos) << p.in;
    }
}

// Takes the figure for the whole process, test clients included. For "VmRSS: 5120 kB" the label is
// cut off, stoul skips the blanks and stops at the unit, and 5120 * 1024 gives 5242880. Without
// such a line the result is 0.
size_t ResidentBytes() {
    std::ifstream f("/proc/self/status");
    std::string sLine;
    while (std::getline(f, sLine)) {
        if (sLine.rfind("VmRSS:", 0) == 0) return (size_t)std::stoul(sLine.substr(6)) * 1024;
    }
    return 0;
}

size_t HeapBytes() {
    return platform::hHubHeap.BytesInUse() + platform::hRecvHeap.BytesInUse() + platform::hSendHeap.BytesInUse();
}

class ThousandLoginsTest : public HubTest {
protected:
    void Configure() override {
        SettingManager->SetShort(SETSHORT_MaxSimultaneousLogins, 500);
        // Twice the number of clients, so the user limit does not refuse the later logins.
        SettingManager->SetShort(SETSHORT_MaxUsers, 2000);
    }
};

// 1,000 clients log in one after another; at the end every client has seen every other one's
// MyINFO, either in its login lists or as an arrival.
TEST_F(ThousandLoginsTest, AllSeeEachOther) {
    constexpr int N = 1000;
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    // Both ends of each connection live in this process, so 1,000 clients need 2,000 descriptors,
    // plus 100 for everything else. The soft limit can rise only to the hard one; if that is below
    // 2,100, the assertion below stops the test.
    if (rl.rlim_cur < 2 * N + 100) {
        rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 2 * N + 100);
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    ASSERT_GE(rl.rlim_cur, (rlim_t)(2 * N + 100)) << "needs more file descriptors";

    // Each client keeps only what it has seen, not the bytes.
    std::vector<std::vector<bool>> seen(N, std::vector<bool>(N, false));
    std::vector<std::string> rest(N);
    // Entry i belongs to clients[i] and rest[i]; entries are added in that order and none is
    // removed.
    std::vector<pollfd> fds;
    // Reads the sockets with input, waiting up to iWaitUs of real time for some.
    auto drainAll = [&](int iUpTo, int iWaitUs = 0) {
        while ((int)fds.size() < iUpTo) fds.push_back(pollfd{clients[fds.size()]->fd, POLLIN, 0});
        // Microseconds to nanoseconds, 200 becoming 200000. The wait must stay below one second,
        // because tv_nsec may not reach 1000000000.
        const timespec ts{0, iWaitUs * 1000L};
        if (ppoll(fds.data(), (nfds_t)iUpTo, &ts, nullptr) <= 0) return;
        for (int i = 0; i < iUpTo; i++) {
            if (fds[i].revents == 0) continue;
            Client &c = *clients[i];
            c.Drain();
            std::string &s = rest[i];
            s += c.in;
            std::string().swap(c.in);  // keep no capacity: the memory figure is the hub's
            size_t pos = 0;
            for (;;) {
                const size_t p = s.find("$MyINFO $ALL u", pos);
                if (p == std::string::npos) break;
                // The prefix is 14 characters long with the "u" at offset 13. In "$MyINFO $ALL u42
                // desc" the space is found at 16 and atoi reads 42 from offset 14.
                const size_t e = s.find(' ', p + 13);
                // Without the space the number may be cut, "u4" instead of "u42", so it is left
                // for the next read.
                if (e == std::string::npos) break;
                const int j = atoi(s.c_str() + p + 14);
                if (j >= 0 && j < N) seen[i][j] = true;
                pos = e;
            }
            // Keep a tail that may hold the start of a cut MyINFO.
            s.erase(0, std::max(pos, s.size() > 64 ? s.size() - 64 : 0));
            // Erasing keeps the capacity; this asks for it back so the clients' buffers weigh less
            // in the resident figure.
            s.shrink_to_fit();
        }
    };

    // Taken after the seen table is filled, so its million bits do not count as growth.
    const size_t szRssBefore = ResidentBytes();
    const size_t szHeapsBefore = HeapBytes();
    std::chrono::steady_clock::duration dHub{};
    // Times the hub's work alone, leaving out the clients' reading and parsing.
    auto hubPhase = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        Phase();
        dHub += std::chrono::steady_clock::now() - t0;
    };
    const auto tStart = std::chrono::steady_clock::now();
    int iPhases = 0;
    for (int i = 0; i < N; i++) {
        const std::string sNick = "u" + std::to_string(i);
        clients.push_back(std::make_unique<Client>());
        // The reference stays valid while the vector grows, because the vector holds pointers.
        Client &c = *clients.back();
        // Each client from its own loopback address: the hub limits the connections per IP.
        const std::string sFrom = "127.1." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
        ASSERT_TRUE(c.Connect(port, sFrom.c_str())) << i;
        std::string sLock;
        for (int k = 0; k < 400 && sLock.find("Pk=Quivan|") == std::string::npos; k++) {
            hubPhase();
            iPhases++;
            // Reads the earlier clients only. The new one is drained separately, so its $Lock,
            // which may come in pieces, collects in sLock.
            drainAll(i);
            c.Drain();
            sLock += c.in;
            c.in.clear();
            if (sLock.find("Pk=Quivan|") == std::string::npos) {
                pollfd pfd{c.fd, POLLIN, 0};
                poll(&pfd, 1, 2);
            }
        }
        ASSERT_NE(sLock.find("Pk=Quivan|"), std::string::npos) << i;
        c.Send("$Supports UserIP2 |$Key " + KeyFromLockCommand(sLock) + "|$ValidateNick " + sNick + "|$Version 1,0091|$GetNickList|" +
               MyINFO(sNick, std::to_string(1000 + i)));
        // Online once it has its own MyINFO back in its lists.
        for (int k = 0; k < 400 && !seen[i][i]; k++) {
            hubPhase();
            iPhases++;
            // Loopback delivery takes a moment of real time.
            drainAll(i + 1, 200);
        }
        ASSERT_TRUE(seen[i][i]) << "login " << i << " did not complete: " << rest[i];
    }
    // Extra rounds with real time between them let the last arrivals reach all clients before the
    // totals are checked.
    for (int k = 0; k < 20; k++) {
        hubPhase();
        iPhases++;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        drainAll(N);
    }
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    const size_t szRssAfter = ResidentBytes();
    const size_t szHeapsAfter = HeapBytes();

    EXPECT_EQ(ui32Online.load(), (uint32_t)N);
    // Counts the gaps among the 1,000,000 pairs, so a failure reports one number instead of a line
    // per pair.
    int iMissing = 0;
    for (int i = 0; i < N; i++)
        for (int j = 0; j < N; j++)
            if (!seen[i][j]) iMissing++;
    EXPECT_EQ(iMissing, 0);

    // These figures are printed and not checked, so the result does not hang on the machine's
    // speed.
    printf("[ 1000 logins ] %.2f s wall clock, of which %.2f s inside the hub's %d service-loop phases; "
           "resident memory +%zu KiB (%.1f KiB per logged-in user); hub heaps +%zu KiB (%.1f KiB per user)\n",
           dSeconds, std::chrono::duration<double>(dHub).count(), iPhases, (szRssAfter - szRssBefore) / 1024,
           (double)(szRssAfter - szRssBefore) / 1024.0 / N, (szHeapsAfter - szHeapsBefore) / 1024,
           (double)(szHeapsAfter - szHeapsBefore) / 1024.0 / N);
}

}  // namespace
