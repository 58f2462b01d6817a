// The command processor over loopback: dispatch by login state, the handshake commands, the
// MyINFO command and its broadcast, $BotINFO and unknown commands. Refusals are observed as
// the "[SYS]" lines a UDP debug listener receives and as the connection being closed.
#include <cctype>

#include "tests/support/Servinghub.h"
#include "protocol/Dccommands.h"
#include "server/Hashusrmanager.h"
#include "server/User.h"

using namespace hubtest;

namespace {

class DcCommandsTest : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        Subscribe(udp);
    }
    // A client past its $Lock, with the key that answers it.
    Client &Fresh(std::string &sKey) {
        Client &c = NewClient();
        sKey = ConnectForKey(c);
        c.in.clear();
        return c;
    }
    // A client logged in and online (it has its own MyINFO back in the lists).
    Client &Online(const std::string &sNick) {
        Client &c = LogIn(sNick);
        EXPECT_TRUE(WaitFor(c, "$MyINFO $ALL " + sNick + " "));
        return c;
    }
    User *Find(const char *sNick) { return hashManager->FindUser(sNick, strlen(sNick)); }

    UdpListener udp;
};

struct RefusalCase {
    const char *sName;
    std::string sSend;  // after the $Lock; "%KEY%" stands for the right key
    std::string sLine;  // the "[SYS]" line expected on the debug output
};

std::string WithKey(std::string s, const std::string &sKey) {
    const size_t p = s.find("%KEY%");
    if (p != std::string::npos) s.replace(p, 5, sKey);
    return s;
}

TEST_F(DcCommandsTest, HandshakeRefusalsCloseWithTheirLine) {
    const RefusalCase cases[] = {
        {"supports of 11 bytes", "$Supports |", "[SYS] Bad $Supports ($Supports |) from <unknown> (127.0.0.1) - user closed."},
        {"supports of 12 bytes", "$Supports a|", "[SYS] Bad $Supports ($Supports a|) from <unknown> (127.0.0.1) - user closed."},
        {"supports with a blank first", "$Supports  NoHello|", "[SYS] Bad $Supports from <unknown> (127.0.0.1) - user closed."},
        {"supports with two blanks", "$Supports NoHello  QuickList|", "[SYS] Bad $Supports from <unknown> (127.0.0.1) - user closed."},
        {"second supports", "$Supports NoHello|$Supports NoHello|", "[SYS] Bad state (2) in $Supports <unknown> (127.0.0.1) - user closed."},
        {"second key without supports", "$Key %KEY%|$Key %KEY%|", "[SYS] $Key flood from <unknown> (127.0.0.1) - user closed."},
        {"empty nick", "$Key %KEY%|$ValidateNick |", "[SYS] Attempt to Validate empty nick ($ValidateNick |) from <unknown> (127.0.0.1) - user closed."},
        {"second validatenick", "$Key %KEY%|$ValidateNick ann|$ValidateNick ann|", "[SYS] Bad state (3) in $ValidateNick ann (127.0.0.1) - user closed."},
        {"version of 10 bytes", "$Key %KEY%|$ValidateNick ann|$Version |", "[SYS] Bad $Version ($Version |) from ann (127.0.0.1) - user closed."},
        {"mypass after version", "$Key %KEY%|$ValidateNick ann|$Version 1,0091|$MyPass x|", "[SYS] Bad state (4) in $MyPass ann (127.0.0.1) - user closed."},
        {"garbage", "abc|", "[SYS] Garbage DATA from <unknown> (127.0.0.1) -> abc|"},
        {"chat before login", "<ann> hi|", "[SYS] Bad state (1) in Chat <unknown> (127.0.0.1) - user closed."},
        {"botinfo of a non-pinger", "$BotINFO x|", "[SYS] Not pinger $BotINFO or $BotINFO flood from <unknown> (127.0.0.1)"},
        {"unknown command", "$Foo bar|", "[SYS] Unknown command ($Foo bar|) from <unknown> (127.0.0.1) - user closed."},
        {"getnicklist before nick", "$Key %KEY%|$GetNickList|", "[SYS] Bad state (2) in $GetNickList <unknown> (127.0.0.1) - user closed."},
        {"myinfo before nick", "$Key %KEY%|" + MyINFO("ann"), "[SYS] Bad state (2) in $MyINFO <unknown> (127.0.0.1) - user closed."},
    };
    for (const RefusalCase &tc : cases) {
        SCOPED_TRACE(tc.sName);
        std::string sKey;
        Client &c = Fresh(sKey);
        c.Send(WithKey(tc.sSend, sKey));
        EXPECT_TRUE(WaitClosed(c));
        EXPECT_TRUE(udp.Saw(tc.sLine));
        RunUntil([] { return hashManager->FindUser("ann", 3) == nullptr; });
    }
}

TEST_F(DcCommandsTest, KeyComparisonIsExact) {
    std::string sKey;
    Client &c = Fresh(sKey);
    // Flip the case of one letter of the right key.
    size_t i = 0;
    while (i < sKey.size() && !isalpha((unsigned char)sKey[i])) i++;
    ASSERT_LT(i, sKey.size());
    sKey[i] = (char)(islower((unsigned char)sKey[i]) ? toupper((unsigned char)sKey[i]) : tolower((unsigned char)sKey[i]));
    c.Send("$Key " + sKey + "|$ValidateNick kim|");
    EXPECT_TRUE(WaitClosed(c));
    EXPECT_TRUE(udp.Saw("[SYS] Bad $Key ($Key " + sKey + ") from <unknown> (127.0.0.1) - user closed."));
}

TEST_F(DcCommandsTest, KeyAfterSupportsIsCountedAndDropped) {
    std::string sKey;
    Client &c = Fresh(sKey);
    const uint32_t ui32Keys = DcCommands->ui32StatKey;
    c.Send("$Supports UserIP2 |$Key not-the-key|$ValidateNick kim|");
    EXPECT_TRUE(WaitFor(c, "$Hello kim|"));
    EXPECT_EQ(DcCommands->ui32StatKey, ui32Keys + 1);
    EXPECT_FALSE(c.closed);
}

TEST_F(DcCommandsTest, SupportsFeaturesAndReply) {
    struct Case {
        const char *sFeatures;
        const char *sReply;
        uint32_t ui32ZPipeUsers;  // added to the statistics counter
        uint32_t ui32Flags;       // flags the user must have
    };
    const Case cases[] = {
        {"ab", "$Supports|", 0, 0},
        {"NoHello QuickList", "$Supports QuickList|", 0, UF_NOHELLO | UF_QUICKLIST},
        {"NoHello", "$Supports NoHello|", 0, UF_NOHELLO},
        {"nohello NOGETINFO", "$Supports|", 0, 0},
        {"NoGetINFO UserCommand", "$Supports NoGetINFO|", 0, UF_NOGETINFO | UF_USERCOMMAND},
        {"ZPipe0 ZPipe", "$Supports|", 1, UF_ZPIPE},
        {"UserIP2 ", "$Supports|", 0, UF_USERIP2},
    };
    int n = 0;
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.sFeatures);
        std::string sKey;
        Client &c = Fresh(sKey);
        const uint32_t ui32ZPipe = DcCommands->ui32StatZPipe;
        const std::string sNick = "f" + std::to_string(n++);
        c.Send(std::string("$Supports ") + tc.sFeatures + "|$Key " + sKey + "|" +
               ((tc.ui32Flags & UF_QUICKLIST) ? "" : "$ValidateNick " + sNick + "|"));
        ASSERT_TRUE(WaitFor(c, tc.sReply));
        EXPECT_EQ(c.in.find("$Supports"), 0u) << c.in;
        EXPECT_EQ(c.in.substr(0, strlen(tc.sReply)), tc.sReply);
        EXPECT_EQ(DcCommands->ui32StatZPipe - ui32ZPipe, tc.ui32ZPipeUsers);
        EXPECT_FALSE(c.closed);
        if ((tc.ui32Flags & UF_QUICKLIST) == 0) {
            ASSERT_TRUE(WaitFor(c, "$Hello " + sNick + "|"));
            User *u = Find(sNick.c_str());
            ASSERT_NE(u, nullptr);
            EXPECT_EQ(u->ui32UserFlags & (UF_NOHELLO | UF_QUICKLIST | UF_NOGETINFO | UF_USERCOMMAND | UF_ZPIPE | UF_USERIP2),
                      tc.ui32Flags);
        }
        c.Close();
    }
}

// A QuickList client names its nick in its first MyINFO and logs in without $Hello.
TEST_F(DcCommandsTest, QuickListLogsInThroughItsMyINFO) {
    std::string sKey;
    Client &q = Fresh(sKey);
    q.Send("$Supports QuickList |$Key " + sKey + "|" + MyINFO("quick") + "$GetNickList|");
    ASSERT_TRUE(WaitFor(q, "$MyINFO $ALL quick "));
    EXPECT_EQ(q.in.find("$Supports QuickList|"), 0u) << q.in;
    EXPECT_EQ(q.in.find("$Hello"), std::string::npos) << q.in;
    EXPECT_EQ(q.in.find("$NickList"), std::string::npos) << q.in;  // QuickList implies NoHello
    EXPECT_FALSE(q.closed);

    std::string sKey2;
    Client &e = Fresh(sKey2);
    // No blank after the nick: nothing to validate.
    e.Send("$Supports QuickList |$Key " + sKey2 + "|$MyINFO $ALL abcdefghijklmnopqrstuvwxyz|");
    EXPECT_TRUE(WaitClosed(e));
    EXPECT_TRUE(udp.Saw("[SYS] Attempt to validate empty nick (QuickList -> $MyINFO $ALL abcdefghijklmnopqrstuvwxyz|) "
                        "from <unknown> (127.0.0.1) - user closed."));
}

TEST_F(DcCommandsTest, NickOfOneCharacterAndVersionText) {
    // A $ValidateNick of 16 bytes hands a nick of one letter to the nick checks.
    SettingManager->SetShort(SETSHORT_MinNickLen, 0);
    std::string sKey;
    Client &c = Fresh(sKey);
    c.Send("$Key " + sKey + "|$ValidateNick x|$Version 1,0091|");
    ASSERT_TRUE(WaitFor(c, "$Hello x|"));
    RunUntil([&] { User *u = Find("x"); return u != nullptr && u->Version != nullptr; });
    User *u = Find("x");
    ASSERT_NE(u, nullptr);
    ASSERT_NE(u->Version, nullptr);
    EXPECT_STREQ(u->Version, "1,0091");
    EXPECT_EQ(u->ui8LoginState, STATE_VERSION_RECEIVED);
}

TEST_F(DcCommandsTest, MyINFOMustNameTheOwnNick) {
    for (const char *sOther : {"nick2", "Nick"}) {
        SCOPED_TRACE(sOther);
        std::string sKey;
        Client &c = Fresh(sKey);
        const std::string sMyInfo = MyINFO(sOther);
        c.Send("$Key " + sKey + "|$ValidateNick nick|$Version 1,0091|" + sMyInfo);
        EXPECT_TRUE(WaitClosed(c));
        EXPECT_TRUE(udp.Saw("[SYS] Nick spoofing in myinfo (" + sMyInfo + ") from nick (127.0.0.1) - user closed."));
        RunUntil([] { return hashManager->FindUser("nick", 4) == nullptr; });
    }
}

TEST_F(DcCommandsTest, MyINFOLengthLimits) {
    const uint32_t ui32Max = (uint32_t)SettingManager->iShorts[SETSHORT_MaxMyINFOLen];
    auto padded = [](const std::string &sNick, size_t szLen) {
        std::string s = MyINFO(sNick);
        s.insert(s.find("desc") + 4, std::string(szLen - s.size(), 'd'));
        return s;
    };
    {
        Client &c = LogInWith("max", padded("max", ui32Max));
        EXPECT_TRUE(WaitFor(c, "$MyINFO $ALL max "));
        EXPECT_FALSE(c.closed);
    }
    {
        const std::string sLong = padded("long", ui32Max + 1);
        Client &c = LogInWith("long", sLong);
        EXPECT_TRUE(WaitClosed(c));
        EXPECT_NE(c.in.find("Your MyINFO is too long!|"), std::string::npos) << c.in;
        EXPECT_TRUE(udp.Saw("[SYS] Bad $MyINFO (" + sLong + ") from long (127.0.0.1) - user closed."));
    }
    {
        // Shorter than the nick length + 22.
        Client &c = LogInWith("short", "$MyINFO $ALL short $$$$|");
        EXPECT_TRUE(WaitClosed(c));
        EXPECT_TRUE(udp.Saw("[SYS] Bad $MyINFO ($MyINFO $ALL short $$$$|) from short (127.0.0.1) - user closed."));
    }
}

// MyINFOMessages 6 per MyINFOTime 60 s under Warn by default: the login MyINFO counts, so the
// sixth change within the minute is dropped with a warning.
TEST_F(DcCommandsTest, MyINFOFloodIsDroppedWithAWarning) {
    Client &c = Online("busy");
    for (int i = 1; i <= 6; i++) c.Send(MyINFO("busy", std::to_string(2000 + i)));
    ASSERT_TRUE(WaitFor(c, "<Quivan> Please don't flood with MyINFO!|"));
    User *u = Find("busy");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->iShareSize, 2005u);
    EXPECT_FALSE(c.closed);
}

TEST_F(DcCommandsTest, OnlineUserCommands) {
    Client &a = Online("alice");
    // Only the exact "$GetNickList|" is that command; anything else goes on to Unknown.
    a.Send("$GetNickList x|");
    EXPECT_TRUE(WaitClosed(a));
    EXPECT_TRUE(udp.Saw("[SYS] Unknown command ($GetNickList x|) from alice (127.0.0.1) - user closed."));

    // A long unknown command is quoted whole (the long-line buffer).
    Client &b = Online("bob");
    const std::string sLong = "$Foo " + std::string(2000, 'x') + "|";
    b.Send(sLong);
    EXPECT_TRUE(WaitClosed(b));
    EXPECT_TRUE(udp.Saw("[SYS] Unknown command (" + sLong + ") from bob (127.0.0.1) - user closed."));
}

// Main-chat lines are completed after the read: a prefix and the name of a text file answers the
// sender alone; a line that no command takes goes to everybody.
class DeferredChatTest : public DcCommandsTest {
protected:
    void Configure() override {
        dir.Write("texts/hi.txt", "Hi there");
        SettingManager->SetBool(SETBOOL_EnableTextFiles, true);
    }
};

TEST_F(DeferredChatTest, TextFileAnswersTheSenderAlone) {
    Client &a = Online("alice");
    Client &b = Online("bob");
    a.Send("<alice> !hi|");
    ASSERT_TRUE(WaitFor(a, "<Quivan> Hi there|"));
    a.Send("<alice> !xy|");
    ASSERT_TRUE(WaitFor(b, "<alice> !xy|"));
    EXPECT_EQ(b.in.find("<alice> !hi|"), std::string::npos) << b.in;
    EXPECT_EQ(b.in.find("Hi there"), std::string::npos) << b.in;
    EXPECT_EQ(a.in.find("<alice> !hi|"), std::string::npos) << a.in;
}

// MyINFO changes reach the others by FullMyINFOOption and MyINFODelay.
struct BroadcastCase {
    const char *sName;
    int16_t i16Option;
    int16_t i16DelayMinutes;
};

class MyINFOBroadcastTest : public DcCommandsTest, public ::testing::WithParamInterface<BroadcastCase> {
protected:
    void Configure() override {
        SettingManager->SetShort(SETSHORT_FullMyINFOOption, GetParam().i16Option);
        SettingManager->SetShort(SETSHORT_MyINFODelay, GetParam().i16DelayMinutes);
    }
    // Runs enough phases for a broadcast to arrive; then what the watcher got.
    std::string Settle(Client &c) {
        Phase(8);
        c.Drain();
        std::string s = c.in;
        c.in.clear();
        return s;
    }
};

TEST_P(MyINFOBroadcastTest, ChangesReachTheOthers) {
    const BroadcastCase &tc = GetParam();
    Client &watcher = Online("watcher");
    // A second watcher whose profile has the right to full MyINFOs (the Master profile).
    Client &full = Online("full");
    hashManager->FindUser("full", 4)->iProfile = 0;
    Client &bob = Online("bob");
    ASSERT_TRUE(WaitFor(watcher, "$MyINFO $ALL bob "));
    ASSERT_TRUE(WaitFor(full, "$MyINFO $ALL bob "));
    if (tc.i16DelayMinutes != 0) {
        // Past the delay that started when bob joined.
        Phase(tc.i16DelayMinutes * 600 + 20);
    }
    Settle(watcher);
    Settle(full);

    // Received form (with its tag) or the hub's copy (StripTag is on by default).
    const std::string sReceived = MyINFO("bob", "5000");
    const std::string sGenerated = "$MyINFO $ALL bob desc$A$LAN(T3)\x01$$5000$|";
    const std::string &sExpected = tc.i16Option == 0 ? sReceived : sGenerated;

    bob.Send(sReceived);
    std::string sGot = Settle(watcher);
    EXPECT_NE(sGot.find(sExpected), std::string::npos) << sGot;
    // With both forms kept, a user with the right gets the received one.
    std::string sFull = Settle(full);
    EXPECT_NE(sFull.find(tc.i16Option == 1 ? sReceived : sExpected), std::string::npos) << sFull;

    // The same MyINFO again changes nothing.
    bob.Send(sReceived);
    sGot = Settle(watcher);
    EXPECT_EQ(sGot.find("$MyINFO $ALL bob"), std::string::npos) << sGot;

    // A second change: within a running delay only the users with full MyINFOs see it (none
    // here), otherwise everybody.
    const std::string sReceived2 = MyINFO("bob", "6000");
    bob.Send(sReceived2);
    sGot = Settle(watcher);
    const bool bSeen = sGot.find("$MyINFO $ALL bob") != std::string::npos;
    EXPECT_EQ(bSeen, tc.i16DelayMinutes == 0) << sGot;
    // Users with full MyINFOs see every change, also while the delay runs.
    sFull = Settle(full);
    EXPECT_NE(sFull.find(tc.i16Option == 2 ? "$MyINFO $ALL bob desc$A$LAN(T3)\x01$$6000$|" : sReceived2.c_str()),
              std::string::npos)
        << sFull;

    if (tc.i16Option != 0 && tc.i16DelayMinutes == 0) {
        // A change of the tag alone leaves the hub's copy as it was: the others see nothing.
        bob.Send("$MyINFO $ALL bob desc<oDC V:5.32,M:A,H:1/0/0,S:3>$ $LAN(T3)\x01$$6000$|");
        sGot = Settle(watcher);
        EXPECT_EQ(sGot.find("$MyINFO $ALL bob"), std::string::npos) << sGot;
    }
    // The hub's lists hold bob's latest MyINFO for newcomers.
    Client &late = Online("late");
    ASSERT_TRUE(WaitFor(late, "$MyINFO $ALL bob "));
    EXPECT_NE(late.in.find("$$6000$|"), std::string::npos) << late.in;
    EXPECT_EQ(late.in.find("$$5000$|"), std::string::npos) << late.in;
}

INSTANTIATE_TEST_SUITE_P(Options, MyINFOBroadcastTest,
                         ::testing::Values(BroadcastCase{"received", 0, 0}, BroadcastCase{"both", 1, 0},
                                           BroadcastCase{"generated", 2, 0}, BroadcastCase{"both_delay", 1, 1},
                                           BroadcastCase{"received_delay", 0, 1}),
                         [](const auto &info) { return std::string(info.param.sName); });

}  // namespace
