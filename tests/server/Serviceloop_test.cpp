// The service loop against real loopback connections: the $Lock greeting,
// the login timeouts by virtual uptime, the accept queue and the cost of a
// tick over many idle connections.
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>

#include "Handbuilthub.h"
#include "tests/support/Servinghub.h"
#include "foundation/Hashbanmanager.h"
#include "foundation/Utility.h"
#include "platform/Heap.h"
#include "scripting/Luascriptmanager.h"

using namespace hubtest;

namespace {

bool IsLockChar(char c) { return c >= '0' && c <= 'y'; }

}  // namespace

class ServiceLoopTest : public HandBuiltHub {};

TEST_F(ServiceLoopTest, NewConnectionGetsExactlyTheLockAfterOneSendPhase) {
    StartLoop();
    const int c1 = Connect();
    const int c2 = Connect();

    Tick();  // receive phase: the users are created, their locks wait in the send buffers
    EXPECT_EQ(ReadSome(c1, 50), "");
    ASSERT_NE(colUsers->llist, nullptr);
    EXPECT_EQ(colUsers->llist->ui8LoginState, STATE_AWAIT_KEY);

    Tick();  // send phase
    const std::string l1 = ReadSome(c1);
    const std::string l2 = ReadSome(c2);
    for (const std::string &l : {l1, l2}) {
        ASSERT_EQ(l.size(), 63u);
        EXPECT_EQ(l.substr(0, 22), "$Lock EXTENDEDPROTOCOL");
        EXPECT_EQ(l.substr(49), "win Pk=Quivan|");
        for (size_t i = 22; i < 49; i++) {
            EXPECT_TRUE(IsLockChar(l[i])) << "byte " << i;
        }
    }
    EXPECT_NE(l1, l2);
    EXPECT_EQ(ui32Accepted, 2u);

    // The lock kept for the key check is the one that was sent.
    User *u = colUsers->llist;
    ASSERT_NE(u->uLogInOut->sLockUsrConn, nullptr);
    EXPECT_TRUE(std::string(u->uLogInOut->sLockUsrConn) == l1 || std::string(u->uLogInOut->sLockUsrConn) == l2);
}

TEST_F(ServiceLoopTest, SilentConnectionClosedAfterMoreThanTwentySeconds) {
    StartLoop();
    const int c = Connect();
    Tick(2);
    ASSERT_EQ(ReadSome(c).size(), 63u);

    // Run every phase while the uptime is at most 20 s: the user stays.
    while (ui64UptimeTick <= 20) {
        Tick();
        ASSERT_NE(colUsers->llist, nullptr) << "closed at uptime " << ui64UptimeTick;
        ASSERT_EQ(colUsers->llist->ui8LoginState, STATE_AWAIT_KEY) << "uptime " << ui64UptimeTick;
    }
    // The first receive phase at 21 s closes it; the next one releases the socket.
    Tick(4);
    EXPECT_EQ(colUsers->llist, nullptr);
    EXPECT_TRUE(PeerClosed(c));
}

TEST_F(ServiceLoopTest, ConnectionStuckAfterKeyClosedAfterMoreThanSixtySeconds) {
    ListenUdp();
    StartLoop();
    const int c = Connect();
    Tick(2);
    const std::string sLock = ReadSome(c);
    ASSERT_EQ(sLock.size(), 63u);

    const char *sKey = ComputeKeyFromLock(sLock.c_str());
    ASSERT_NE(sKey, nullptr);
    const std::string sCmd = std::string("$Key ") + sKey + "|";
    ASSERT_EQ(send(c, sCmd.data(), sCmd.size(), 0), static_cast<ssize_t>(sCmd.size()));
    Tick(2);
    ASSERT_NE(colUsers->llist, nullptr);
    ASSERT_EQ(colUsers->llist->ui8LoginState, STATE_AWAIT_NICK);

    while (ui64UptimeTick <= 60) {
        Tick();
        ASSERT_NE(colUsers->llist, nullptr) << "closed at uptime " << ui64UptimeTick;
        ASSERT_EQ(colUsers->llist->ui8LoginState, STATE_AWAIT_NICK) << "uptime " << ui64UptimeTick;
    }
    Tick(4);
    EXPECT_EQ(colUsers->llist, nullptr);
    EXPECT_TRUE(PeerClosed(c));

    bool bReported = false;
    for (const std::string &m : UdpMessages()) {
        bReported |= m == "[SYS] Login timeout (2) 2 for <unknown> (127.0.0.1) - user disconnected.";
    }
    EXPECT_TRUE(bReported);
}

TEST_F(ServiceLoopTest, ClosingUserGetsItsOutputThenTheSocketIsClosed) {
    StartLoop();
    const int c = Connect();
    Tick(2);
    ASSERT_EQ(ReadSome(c).size(), 63u);
    User *u = colUsers->llist;
    ASSERT_NE(u, nullptr);

    UserQueueData(u, "$Bye|", 5);
    UserClose(u);
    ASSERT_EQ(u->ui8LoginState, STATE_CLOSING);
    Tick(6);
    EXPECT_EQ(ReadSome(c), "$Bye|");
    EXPECT_EQ(colUsers->llist, nullptr);
    EXPECT_TRUE(PeerClosed(c));
}

TEST_F(ServiceLoopTest, ClosingPingerThatStopsReadingIsReleasedByTheCountdown) {
    StartLoop();
    const int c = Connect(4096);
    Tick(2);
    ASSERT_EQ(ReadSome(c).size(), 63u);
    User *u = colUsers->llist;
    u->ui32UserFlags |= UF_PINGER;

    // The client never reads: fill its socket and keep output pending.
    std::string sBlock(8000, 'x');
    sBlock.back() = '|';
    for (int i = 0; i < 2000 && u->ui32SendBufDataLen < 40000; i++) {
        UserQueueData(u, sBlock.data(), sBlock.size());
        UserTry2Send(u);
    }
    ASSERT_GT(u->ui32SendBufDataLen, 0u);
    UserClose(u);
    ASSERT_EQ(u->ui8LoginState, STATE_CLOSING);

    Tick(2 * 100 + 6);  // 100 receive phases of countdown, then dead and released
    EXPECT_EQ(colUsers->llist, nullptr);
}

TEST_F(ServiceLoopTest, SocketsStillQueuedAtTheStopAreClosedWithoutUsers) {
    StartLoop();
    const int c = Connect();
    delete srvLoop;
    srvLoop = nullptr;
    EXPECT_TRUE(PeerClosed(c));
    EXPECT_EQ(colUsers->llist, nullptr);
    EXPECT_EQ(ui32Accepted, 0u);
}

class ServiceLoopRedirectTest : public HandBuiltHub {
protected:
    void Configure() override {
        SettingManager->SetText(SETTXT_RedirectAddress, "other.hub:411");
        SettingManager->SetBool(SETBOOL_RedirectAll, true);
    }
};

TEST_F(ServiceLoopRedirectTest, RedirectAllSendsTheRedirectOnceAndCloses) {
    StartLoop();
    const int c = Connect();
    Tick(2);
    std::string s = ReadSome(c);
    EXPECT_NE(s.find(" other.hub:411|"), std::string::npos) << s;
    EXPECT_NE(s.find("$ForceMove other.hub:411|"), std::string::npos) << s;
    EXPECT_TRUE(PeerClosed(c));
    EXPECT_EQ(colUsers->llist, nullptr);
    EXPECT_EQ(ui32Accepted, 0u);
}

// The receive phase must not cost a system call per idle user. The client
// ends live in a child process so that the hub side holds one descriptor per
// connection.
TEST_F(ServiceLoopTest, TickOverManyIdleConnectionsStaysCheap) {
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    const size_t szWant = 10000;
    if (rl.rlim_cur < szWant + 200) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
        getrlimit(RLIMIT_NOFILE, &rl);
    }
    if (rl.rlim_cur < szWant + 200) {
        GTEST_SKIP() << "descriptor limit " << rl.rlim_cur << " is too low";
    }

    StartLoop();
    auto MeasureReceivePhase = [&](size_t szCount) {
        int ready[2], done[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(done), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            std::vector<int> fds;
            fds.reserve(szCount);
            for (size_t i = 0; i < szCount; i++) {
                const int c = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(port);
                if (connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
                    _exit(1);
                }
                fds.push_back(c);
            }
            char x = 1;
            (void)!write(ready[1], &x, 1);
            close(done[1]);
            char buf[1];
            (void)!read(done[0], buf, 1);  // EOF when the parent is done
            _exit(0);
        }
        close(ready[1]);
        close(done[0]);
        for (size_t i = 0; i < szCount; i++) {
            sockaddr_in peer{};
            socklen_t l = sizeof peer;
            const int s = accept(listener, reinterpret_cast<sockaddr *>(&peer), &l);
            EXPECT_GE(s, 0);
            srvLoop->AcceptSocket(s, peer, l);
            if (i % 500 == 499) {
                Tick(2);  // accept in batches, as the loop would
            }
        }
        char x;
        EXPECT_EQ(read(ready[0], &x, 1), 1);
        Tick(4);  // all users created and their locks flushed

        // Best of ten receive and ten send phases.
        double dBest = 1e9, dBestSend = 1e9;
        for (int i = 0; i < 10; i++) {
            const auto t0 = std::chrono::steady_clock::now();
            Tick();
            const auto t1 = std::chrono::steady_clock::now();
            Tick();
            const auto t2 = std::chrono::steady_clock::now();
            const double d = std::chrono::duration<double, std::micro>(t1 - t0).count();
            const double dSend = std::chrono::duration<double, std::micro>(t2 - t1).count();
            dBest = d < dBest ? d : dBest;
            dBestSend = dSend < dBestSend ? dSend : dBestSend;
        }
        std::printf("%zu idle connections: receive phase %.1f us, send phase %.1f us\n", szCount, dBest, dBestSend);

        size_t szUsers = 0;
        for (User *u = colUsers->llist; u != nullptr; u = u->next) {
            szUsers++;
        }
        EXPECT_EQ(szUsers, szCount);

        // Release the users and the child.
        while (colUsers->llist != nullptr) {
            User *u = colUsers->llist;
            srvLoop->ForgetSocket(u);
            colUsers->UnlinkUser(u);
            close(u->Socket);
            delete u;
        }
        close(ready[0]);
        close(done[1]);
        int st = 0;
        waitpid(pid, &st, 0);
        return dBest;
    };

    const double dSmall = MeasureReceivePhase(10);
    const double dLarge = MeasureReceivePhase(szWant);
    RecordProperty("tick_us_10", static_cast<int>(dSmall));
    RecordProperty("tick_us_10000", static_cast<int>(dLarge));
    // A walk of 10,000 records without system calls stays far below a millisecond per
    // thousand users even in a debug build.
    EXPECT_LT(dLarge, 20000.0);
}

// Login throttle: MaxSimultaneousLogins x 0.025 logins per send phase, reset every
// 40 send phases; operators are never held back but are counted.
class LoginThrottleTest : public HandBuiltHub {
protected:
    void Configure() override { SettingManager->SetShort(SETSHORT_MaxSimultaneousLogins, 25); }

    User *WaitingUser(const std::string &sNick) {
        int c;
        User *u = NewUser(c, sNick.c_str(), STATE_AWAIT_SLOT);
        const std::string sInfo = "$MyINFO $ALL " + sNick + " d$ $LAN(T3)\x01$$0$|";
        UserSetMyInfoTag(u, sInfo.c_str(), static_cast<uint32_t>(sInfo.size()));
        u->ui8LoginState = STATE_AWAIT_SLOT;
        return u;
    }

    static size_t LoggedIn() {
        size_t n = 0;
        for (User *u = colUsers->llist; u != nullptr; u = u->next) {
            n += u->ui8LoginState >= STATE_LISTS_PENDING && u->ui8LoginState <= STATE_ONLINE;
        }
        return n;
    }
};

TEST_F(LoginThrottleTest, AtMostTheAllowancePerFortySendPhasesAndOperatorsPass) {
    std::vector<User *> users;
    for (int i = 0; i < 60; i++) {
        users.push_back(WaitingUser("user" + std::to_string(i)));
    }
    StartLoop();
    Tick();  // receive phase: no allowance yet
    EXPECT_EQ(LoggedIn(), 0u);

    Tick(2 * 40);  // 40 send phases, each followed by a receive phase
    EXPECT_EQ(LoggedIn(), 25u);

    // The allowance of this period is used up; an operator still gets in.
    User *op = users.back();
    ASSERT_EQ(op->ui8LoginState, STATE_AWAIT_SLOT);
    ASSERT_NE(op, nullptr);
    op->ui32UserFlags |= UF_OPERATOR;
    // Next: the send phase that opens the new period, then a receive phase.
    Tick(2);
    EXPECT_EQ(op->ui8LoginState >= STATE_LISTS_PENDING, true);
    // One ordinary login from the new period's first allowance, one operator.
    EXPECT_EQ(LoggedIn(), 27u);
    EXPECT_EQ(ui32Online, 27u);
    // Each completed login that raises the online count raises the stored peak with it.
    EXPECT_EQ(SettingManager->iShorts[SETSHORT_MaxUsersPeak], 27);
}

// Commands for one other user wait two receive phases; the per-target limit on
// private messages refuses what exceeds MaxPmCountToUser within 60 seconds.
class ToUserTest : public HandBuiltHub {
protected:
    void Configure() override { SettingManager->SetShort(SETSHORT_MaxPmCountToUser, 1); }

    User *Online(const char *sNick, int &c) {
        User *u = NewUser(c, sNick);
        hashManager->Add(u);
        u->ui32UserFlags |= UF_IN_NICK_TABLE;
        delete u->uLogInOut;
        u->uLogInOut = nullptr;
        return u;
    }

    static void Pm(User *from, User *to) {
        std::string s = std::string("$To: ") + to->Nick + " From: " + from->Nick + " $<" + from->Nick + "> hi|";
        UserAddPrcsdCmd(from, 0, s.data(), s.size(), to, true);
    }
};

TEST_F(ToUserTest, DeliveredInTheThirdReceivePhaseThenLimited) {
    int ca, cb;
    User *a = Online("alice", ca);
    User *b = Online("bob", cb);
    StartLoop();

    Pm(a, b);
    Tick(4);  // two receive phases: held
    EXPECT_EQ(ReadSome(cb, 20), "");
    Tick(2);  // third receive phase delivers, the send phase flushes
    EXPECT_EQ(ReadSome(cb), "$To: bob From: alice $<alice> hi|");

    // The second one within the minute is refused and the sender is told.
    Pm(a, b);
    Tick(6);
    EXPECT_EQ(ReadSome(cb, 20), "");
    const std::string sNotice = std::string("$To: alice From: bob $<") + SettingManager->sPreTexts[SETPRETXT_HubSec] +
                                "> Sorry last message not sent, because bob already exceed messages limit per minute!|";
    EXPECT_EQ(ReadSome(ca), sNotice);
}

TEST_F(ToUserTest, CommandForAUserWhoLeftIsDroppedSilently) {
    int ca, cb;
    User *a = Online("alice", ca);
    User *b = Online("bob", cb);
    StartLoop();
    Pm(a, b);
    Tick(2);
    hashManager->Remove(b);
    b->ui32UserFlags &= ~UF_IN_NICK_TABLE;
    Tick(6);
    EXPECT_EQ(a->cmdToUserStrt, nullptr);
    EXPECT_EQ(ReadSome(cb, 20), "");
    EXPECT_EQ(ReadSome(ca, 20), "");
}

class AcceptBanTest : public HandBuiltHub {};

TEST_F(AcceptBanTest, FullIpBanRefusesAtAcceptOtherBansTravelWithTheUser) {
    ASSERT_EQ(hashBanManager->BanIp(nullptr, "127.0.0.1", "go away", "op", true), 0);
    StartLoop();
    const int c = Connect();
    Tick(2);
    const std::string s = ReadSome(c);
    EXPECT_NE(s.find("go away"), std::string::npos) << s;
    EXPECT_TRUE(PeerClosed(c));
    EXPECT_EQ(colUsers->llist, nullptr);
    EXPECT_EQ(ui32Accepted, 0u);

    hashBanManager->Unban("127.0.0.1");
    ASSERT_EQ(hashBanManager->BanIp(nullptr, "127.0.0.1", "later", "op", false), 0);
    const int c2 = Connect();
    Tick(2);
    ASSERT_NE(colUsers->llist, nullptr);
    ASSERT_NE(colUsers->llist->uLogInOut->uBan, nullptr);
    EXPECT_NE(std::string(colUsers->llist->uLogInOut->uBan->sMessage).find("later"), std::string::npos);
    EXPECT_EQ(ReadSome(c2).size(), 63u);  // decided at the nick, not at accept
}

namespace {

// The output a script queues for a user as it logs in is held until the lists are sent; when
// that copy cannot be made the user waits for the next receive phase, and the phase goes on
// with the users after it: they still log in.
class HeldOutputTest : public HubTest {
protected:
    void Configure() override {
        SettingManager->SetBool(SETBOOL_EnableScripting, true);
        dir.Write("scripts/held.lua",
                  "function UserConnected(u)\n"
                  "  if u.sNick == 'held' then Core.SendToUser(u, '<Hub> ' .. string.rep('h', 700) .. '|') end\n"
                  "end\n");
        ASSERT_TRUE(ScriptManager->AddScript("held.lua", true));
    }
    void TearDown() override {
        platform::SetAllocFailHookForTest(nullptr);
        HubTest::TearDown();
    }
};

TEST_F(HeldOutputTest, LoginWhoseHeldOutputCannotBeKeptDoesNotStopTheOthers) {
    // The held line and its NUL cannot be copied.
    platform::SetAllocFailHookForTest(
        [](const platform::Heap &h, size_t szSize) { return &h == &platform::hHubHeap && szSize == 6 + 700 + 1 + 1; });
    Client &held = NewClient();
    LoginInfo info;
    info.bWaitOwnInfo = false;
    ASSERT_TRUE(held.LogIn("held", info));
    ASSERT_TRUE(RunUntil([&] {
        User *u = Find("held");
        return u != nullptr && u->ui8LoginState == STATE_AWAIT_SLOT;
    }));
    Phase(4);
    ASSERT_EQ(Find("held")->ui8LoginState, STATE_AWAIT_SLOT);  // still waiting

    Client &later = NewClient();
    info.bWaitOwnInfo = true;
    EXPECT_TRUE(later.LogIn("later", info)) << later.in;
    EXPECT_EQ(Find("held")->ui8LoginState, STATE_AWAIT_SLOT);

    // Once the copy can be made, the waiting user logs in with its line after the lists.
    platform::SetAllocFailHookForTest(nullptr);
    EXPECT_TRUE(WaitFor(held, "<Hub> hhhh"));
    EXPECT_TRUE(RunUntil([&] { return Find("held")->ui8LoginState == STATE_ONLINE; }));
}

}  // namespace
