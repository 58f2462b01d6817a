// Relays over loopback against a hub serving inside the test: searches and search results,
// connection requests, $GetINFO, private messages (to users, the operator chat and the hub bot)
// and main chat, with the refusals that close the sender.
#include "Relayfixture.h"
#include "foundation/Profilemanager.h"
#include "protocol/Dccommands.h"
#include "server/Hashusrmanager.h"
#include "server/User.h"

using namespace hubtest;

namespace {

std::string HubSec() { return HubSecNick(); }

class RelayTest : public RelayFixture {
protected:
    // The search flood kinds are the flood tests' business; here every search may pass.
    void Configure() override {
        SettingManager->SetShort(SETSHORT_SearchAction, 0);
        SettingManager->SetShort(SETSHORT_SearchAction2, 0);
        SettingManager->SetShort(SETSHORT_SameSearchAction, 0);
        SettingManager->SetShort(SETSHORT_SearchIntervalMessages, 29999);
    }
};

TEST_F(RelayTest, ActiveAndPassiveSearchesReachTheirClasses) {
    Client &a = Online("alice");
    Client &b = Online("bob");
    Client &p = Online("pat", false);
    Client &q = Online("quinn", false);
    Clear({&a, &b, &p, &q});

    // Active: to everyone with a share, as sent; never back to the searcher.
    const std::string sActive = "$Search 127.0.0.1:412 F?T?0?1?ubuntu|";
    a.Send(sActive);
    ASSERT_TRUE(WaitFor(b, sActive));
    ASSERT_TRUE(WaitFor(p, sActive));
    ASSERT_TRUE(WaitFor(q, sActive));
    Settle();
    EXPECT_FALSE(Has(a, sActive)) << a.in;

    // Passive: only active users can answer it.
    Clear({&a, &b, &p, &q});
    const std::string sPassive = "$Search Hub:pat F?T?0?1?debian|";
    p.Send(sPassive);
    ASSERT_TRUE(WaitFor(a, sPassive));
    ASSERT_TRUE(WaitFor(b, sPassive));
    Settle();
    EXPECT_FALSE(Has(q, "debian")) << q.in;
    EXPECT_EQ(Find("pat")->ui32UserFlags & UF_ACTIVE_MODE, 0u);

    // $MultiSearch goes out as a $Search from an active user, never under its own name.
    Clear({&a, &b, &p, &q});
    p.Send("$MultiSearch 127.0.0.1:4000 F?T?0?9?TTH:ABC|");
    ASSERT_TRUE(WaitFor(b, "$Search 127.0.0.1:4000 F?T?0?9?TTH:ABC|"));
    Settle();
    EXPECT_FALSE(Has(b, "$MultiSearch")) << b.in;
    EXPECT_NE(Find("pat")->ui32UserFlags & UF_ACTIVE_MODE, 0u);
}

TEST_F(RelayTest, SearchResultGoesToThePassiveSearcherOnlyWithTheTailCut) {
    Client &a = Online("alice");
    Client &b = Online("bob");
    Client &p = Online("pat", false);
    p.Send("$Search Hub:pat F?T?0?1?song|");
    ASSERT_TRUE(WaitFor(b, "$Search Hub:pat "));
    Clear({&a, &b, &p});

    const std::string sResult = "$SR bob music\\song.mp3\x05" "12345 1/3\x05" "TTH:XYZ (127.0.0.1:411)";
    b.Send(sResult + "\x05pat|");
    ASSERT_TRUE(WaitFor(p, sResult + "|"));
    Settle();
    EXPECT_FALSE(Has(p, "\x05pat")) << p.in;
    EXPECT_FALSE(Has(a, "$SR")) << a.in;
    EXPECT_FALSE(Has(b, "$SR")) << b.in;

    // Dropped without a word: no tail byte, the sender itself, a nick not online.
    Clear({&a, &b, &p});
    b.Send("$SR bob nothing here pat|$SR bob self\x05" "bob|$SR bob gone\x05nobody|");
    Settle();
    EXPECT_FALSE(Has(p, "$SR")) << p.in;
    EXPECT_FALSE(Has(b, "$SR")) << b.in;
    EXPECT_FALSE(b.closed);
}

TEST_F(RelayTest, SearchResultToAUserStillLoggingInIsDropped) {
    Online("alice");
    Client &b = Online("bob");
    // carol has her nick but no MyINFO yet: not in state 8.
    Client &c = NewClient();
    const std::string sKey = ConnectForKey(c);
    c.Send("$Key " + sKey + "|$ValidateNick carol|");
    ASSERT_TRUE(WaitFor(c, "$Hello carol|"));
    c.in.clear();
    b.Send("$SR bob file\x05" "1 1/1\x05hub (127.0.0.1:411)\x05" "carol|");
    Settle();
    EXPECT_FALSE(Has(c, "$SR")) << c.in;
    EXPECT_FALSE(b.closed);
}

class MaxPassiveSrTest : public RelayTest {
    void Configure() override {
        RelayTest::Configure();
        SettingManager->SetShort(SETSHORT_MaxPassiveSr, 2);
    }
};

TEST_F(MaxPassiveSrTest, ResultsPerPassiveSearchAreLimited) {
    Client &b = Online("bob");
    Client &p = Online("pat", false);
    p.Send("$Search Hub:pat F?T?0?1?x|");
    ASSERT_TRUE(WaitFor(b, "$Search Hub:pat "));
    for (int i = 1; i <= 3; i++) b.Send("$SR bob r" + std::to_string(i) + "\x05" "1 1/1\x05hub (127.0.0.1:411)\x05pat|");
    ASSERT_TRUE(WaitFor(p, "$SR bob r2"));
    Settle();
    EXPECT_TRUE(Has(p, "$SR bob r1"));
    EXPECT_FALSE(Has(p, "$SR bob r3")) << p.in;

    // The next passive search allows as many again.
    p.Send("$Search Hub:pat F?T?0?1?y|");
    ASSERT_TRUE(WaitFor(b, "F?T?0?1?y|"));
    b.Send("$SR bob r4\x05" "1 1/1\x05hub (127.0.0.1:411)\x05pat|");
    EXPECT_TRUE(WaitFor(p, "$SR bob r4"));
}

struct Refusal {
    const char *sName;
    std::string sSend;
    std::string sLine;   // "[SYS]" line on the debug output
    std::string sReply;  // text the sender gets first ("" for none)
};

TEST_F(RelayTest, MalformedSpoofedAndWrongIpCommandsCloseTheSender) {
    const std::string sHub = HubSec();
    const std::string sIncorrect = "<" + sHub + "> " + Lang(LAN_YourClientSendIncorrectIP) + " 127.0.0.12 ";
    const Refusal cases[] = {
        {"short search", "$Search |", "[SYS] Bad $Search ($Search |) from %N% (127.0.0.1) - user closed.", ""},
        {"short multisearch", "$MultiSearch |",
         "[SYS] Bad $MultiSearch ($MultiSearch |) from %N% (127.0.0.1) - user closed.", ""},
        {"passive search naming another nick", "$Search Hub:alice F?T?0?1?a|",
         "[SYS] Nick spoofing in search ($Search Hub:alice F?T?0?1?a|) from %N% (127.0.0.1) - user closed.", ""},
        {"passive search naming a longer nick", "$Search Hub:%N%y F?T?0?1?a|",
         "[SYS] Nick spoofing in search ($Search Hub:%N%y F?T?0?1?a|) from %N% (127.0.0.1) - user closed.", ""},
        {"active search from another IP", "$Search 127.0.0.12:412 F?T?0?1?a|",
         "[SYS] Bad IP in Search ($Search 127.0.0.12:412 F?T?0?1?a|) from %N% (127.0.0.1).",
         sIncorrect + Lang(LAN_InSearchReqRealIPIs) + " 127.0.0.1.|"},
        {"connection request from another IP", "$ConnectToMe alice 127.0.0.12:412|",
         "[SYS] Bad IP in CTM ($ConnectToMe alice 127.0.0.12:412|) from %N% (127.0.0.1).",
         sIncorrect + Lang(LAN_InCTMReqRealIPIs) + " 127.0.0.1.|"},
        {"multi connection request from another IP", "$MultiConnectToMe alice 127.0.0.12:412 h|",
         "[SYS] Bad IP in MultiCTM ($MultiConnectToMe alice 127.0.0.12:412 h|) from %N% (127.0.0.1).", ""},
        {"short connection request", "$ConnectToMe alice 1:1|",
         "[SYS] Bad $ConnectToMe ($ConnectToMe alice 1:1|) from %N% (127.0.0.1) - user closed.", ""},
        {"search result under another nick", "$SR alice f\x05" "1 1/1\x05h\x05pat|",
         "[SYS] Nick spoofing in SR from %N% (127.0.0.1) -> ($SR alice f\x05" "1 1/1\x05h\x05pat|) - user closed.", ""},
        {"short search result", "$SR %N%|", "[SYS] Bad $SR ($SR %N%|) from %N% (127.0.0.1) - user closed.", ""},
        {"long search result", "$SR %N% " + std::string(1100, 'f') + "|", "[SYS] Long $SR ($SR %N% ffff",
         "<" + sHub + "> " + Lang(LAN_SRTooLong) + "!|"},
        {"long connection request", "$ConnectToMe alice 127.0.0.1:" + std::string(120, '4') + "|",
         "[SYS] Long $ConnectToMe ($ConnectToMe alice 127.0.0.1:444",
         "<" + sHub + "> " + Lang(LAN_CTMTooLong) + "!|"},
        {"reverse request under another nick", "$RevConnectToMe alice %N%|",
         "[SYS] Nick spoofing in RCTM ($RevConnectToMe alice %N%|) from %N% (127.0.0.1) - user closed.", ""},
        {"short reverse request", "$RevConnectToMe a|",
         "[SYS] Bad $RevConnectToMe ($RevConnectToMe a|) from %N% (127.0.0.1) - user closed.", ""},
        {"private message from another nick", "$To: alice From: bob $<bob> hi|",
         "[SYS] Nick spoofing in To ($To: alice From: bob $<bob> hi|) from %N% (127.0.0.1) - user closed.", ""},
        {"private message without blank", "$To: alicealicealice|",
         "[SYS] Bad To ($To: alicealicealice|) from %N% (127.0.0.1) - user closed.", ""},
        {"chat under another nick", "<alice> hi|",
         "[SYS] Nick spoofing in chat (<alice> hi|) from %N% (127.0.0.1) - user closed.", ""},
        {"getinfo not ending in the own nick", "$GetINFO alice bob|",
         "[SYS] Bad $GetINFO ($GetINFO alice bob|) from %N% (127.0.0.1) - user closed.", ""},
    };
    Client &a = Online("alice");
    int n = 0;
    for (const Refusal &tc : cases) {
        SCOPED_TRACE(tc.sName);
        const std::string sNick = "x" + std::to_string(n++);
        auto named = [&](std::string s) {
            for (size_t p; (p = s.find("%N%")) != std::string::npos;) s.replace(p, 3, sNick);
            return s;
        };
        Client &x = Online(sNick);
        x.in.clear();
        x.Send(named(tc.sSend));
        EXPECT_TRUE(WaitClosed(x));
        EXPECT_TRUE(udp.Saw(named(tc.sLine))) << named(tc.sLine);
        if (!tc.sReply.empty()) {
            EXPECT_TRUE(Has(x, tc.sReply)) << x.in;
        }
        ASSERT_TRUE(RunUntil([&] { return Find(sNick) == nullptr; }));
    }
    EXPECT_FALSE(a.closed);
}

class SearchLengthTest : public RelayTest {
    void Configure() override {
        RelayTest::Configure();
        SettingManager->SetShort(SETSHORT_MinSearchLen, 3);
    }
};

TEST_F(SearchLengthTest, PatternLimitsAnswerAndDropTheSearch) {
    const std::string sMin = "<" + HubSec() + "> " + Lang(LAN_SorryMinSearchLenIs) + " 3.|";
    const std::string sMax = "<" + HubSec() + "> " + Lang(LAN_SorryMaxSearchLenIs) + " 96.|";
    struct Case {
        const char *sName;
        std::string sSearch;
        std::string sReply;  // "" when relayed
    };
    const Case cases[] = {
        {"two characters, passive", "$Search Hub:pat F?T?0?1?ab|", sMin},
        {"empty pattern of a file type", "$Search Hub:pat F?T?0?7?|", sMin},
        {"three characters", "$Search Hub:pat F?T?0?1?abc|", ""},
        {"active, two characters", "$Search 127.0.0.1:412 F?T?0?1?ab|", sMin},
        {"97 characters", "$Search Hub:pat F?T?0?1?" + std::string(97, 'z') + "|", sMax},
        {"96 characters", "$Search Hub:pat F?T?0?1?" + std::string(96, 'y') + "|", ""},
        {"no pattern at all", "$Search Hub:pat F?T|", sMax},
        {"active without the question marks", "$Search 127.0.0.1:4|", sMax},
        {"active, short address and no pattern", "$Search 127.0.0.1:|", sMax},
    };
    Client &b = Online("bob");
    Client &p = Online("pat", false);
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.sName);
        Clear({&b, &p});
        p.Send(tc.sSearch);
        if (tc.sReply.empty()) {
            EXPECT_TRUE(WaitFor(b, tc.sSearch));
        } else {
            EXPECT_TRUE(WaitFor(p, tc.sReply));
            Settle();
            EXPECT_FALSE(Has(b, "$Search")) << b.in;
        }
        EXPECT_FALSE(p.closed);
    }
}

TEST_F(RelayTest, ConnectionRequestsReachTheirOneTarget) {
    Client &a = Online("alice");
    Client &b = Online("bob");
    Client &c = Online("carol");
    Clear({&a, &b, &c});

    a.Send("$ConnectToMe bob 127.0.0.1:4123|");
    ASSERT_TRUE(WaitFor(b, "$ConnectToMe bob 127.0.0.1:4123|"));
    a.Send("$MultiConnectToMe bob 127.0.0.1:4124 other.hub:411|");
    ASSERT_TRUE(WaitFor(b, "$ConnectToMe bob 127.0.0.1:4124 other.hub:411|"));
    EXPECT_FALSE(Has(b, "$MultiConnectToMe"));

    c.Send("$RevConnectToMe carol alice|");
    ASSERT_TRUE(WaitFor(a, "$RevConnectToMe carol alice|"));
    EXPECT_EQ(Find("carol")->ui32UserFlags & UF_ACTIVE_MODE, 0u);
    c.Send("$ConnectToMe alice 127.0.0.1:5000|");
    ASSERT_TRUE(WaitFor(a, "$ConnectToMe alice 127.0.0.1:5000|"));
    EXPECT_NE(Find("carol")->ui32UserFlags & UF_ACTIVE_MODE, 0u);

    // Not online, the sender itself, no blank after the nick: dropped without a word.
    a.Send("$ConnectToMe nobody 127.0.0.1:4123|$ConnectToMe alice 127.0.0.1:4123|$ConnectToMe bobby127.0.0.1:41|");
    Settle();
    EXPECT_FALSE(Has(c, "ConnectToMe")) << c.in;
    EXPECT_EQ(b.in.find("$ConnectToMe", b.in.find("4124")), std::string::npos) << b.in;
    EXPECT_FALSE(a.closed);
}

TEST_F(RelayTest, GetINFOProducesNothingAndIsRefusedToNoGetInfoClients) {
    Client &a = Online("alice");
    Client &b = Online("bob");
    Clear({&a, &b});
    b.Send("$GetINFO alice bob|");
    Settle();
    EXPECT_FALSE(b.closed);
    EXPECT_FALSE(Has(a, "GetINFO"));
    EXPECT_FALSE(Has(b, "GetINFO"));

    Client &n = NewClient();
    const std::string sKey = ConnectForKey(n);
    n.Send("$Supports NoGetINFO |$Key " + sKey + "|$ValidateNick ned|");
    ASSERT_TRUE(WaitFor(n, "$Hello ned|"));
    n.Send("$Version 1,0091|$GetNickList|" + MyINFO("ned"));
    ASSERT_TRUE(WaitFor(n, "$MyINFO $ALL ned "));
    ASSERT_TRUE(RunUntil([&] { return Find("ned") != nullptr && Find("ned")->ui8LoginState == STATE_ONLINE; }));
    n.Send("$GetINFO alice ned|");
    EXPECT_TRUE(WaitClosed(n));
    EXPECT_TRUE(udp.Saw("[SYS] Not allowed user ned (127.0.0.1) send $GetINFO - user closed."));
}

class PmLimitsTest : public RelayTest {
    void Configure() override {
        RelayTest::Configure();
        // The line limits only: the flood kinds are covered by the flood tests.
        SettingManager->SetShort(SETSHORT_PmAction, 0);
        SettingManager->SetShort(SETSHORT_PmAction2, 0);
        SettingManager->SetShort(SETSHORT_SamePmAction, 0);
        SettingManager->SetShort(SETSHORT_SameMultiPmAction, 0);
        SettingManager->SetShort(SETSHORT_PMIntervalMessages, 100);
    }
};

TEST_F(PmLimitsTest, PrivateMessagesReachTheirTargetWithinTheLimits) {
    Client &a = Online("alice");
    Client &b = Online("bob");
    Client &c = Online("carol");
    Clear({&a, &b, &c});

    const std::string sPm = "$To: alice From: bob $<bob> hello there|";
    b.Send(sPm);
    ASSERT_TRUE(WaitFor(a, sPm));
    const std::string sMax(512, 'm');
    b.Send("$To: alice From: bob $<bob> " + sMax + "|");
    ASSERT_TRUE(WaitFor(a, sMax + "|"));

    const std::string sTooLong = "$To: bob From: alice $<" + HubSec() + "> " + Lang(LAN_TheMessageWasTooLong) + "!|";
    b.Send("$To: alice From: bob $<bob> " + std::string(513, 'n') + "|");
    ASSERT_TRUE(WaitFor(b, sTooLong));
    b.in.clear();
    std::string sLines = "l";
    for (int i = 0; i < 25; i++) sLines += "\nl";  // 26 lines, one more than MaxPmLines
    b.Send("$To: alice From: bob $<bob> " + sLines + "|");
    ASSERT_TRUE(WaitFor(b, sTooLong));
    Settle();
    EXPECT_FALSE(Has(a, "nnnn"));
    EXPECT_FALSE(Has(a, "\nl\nl"));
    EXPECT_FALSE(Has(c, "$To:")) << c.in;
    EXPECT_FALSE(b.closed);
}

TEST_F(RelayTest, OperatorChatAndHubBot) {
    Client &o1 = Online("op1");
    Client &o2 = Online("op2");
    Client &u = Online("user");
    MakeOperator("op1");
    MakeOperator("op2");
    Clear({&o1, &o2, &u});

    o1.Send("$To: OpChat From: op1 $<op1> ops only|");
    ASSERT_TRUE(WaitFor(o2, "$To: op2 From: OpChat $<op1> ops only|"));
    // Not allowed in the operator chat: the message goes nowhere.
    u.Send("$To: OpChat From: user $<user> let me in|");
    // To the hub bot: not a command, and the bot is not the operator chat.
    o1.Send("$To: Quivan From: op1 $<op1> hello bot|");
    Settle();
    EXPECT_FALSE(Has(o1, "ops only")) << o1.in;
    EXPECT_FALSE(Has(u, "ops only")) << u.in;
    EXPECT_FALSE(Has(o2, "let me in")) << o2.in;
    EXPECT_FALSE(Has(o2, "hello bot")) << o2.in;
    EXPECT_FALSE(u.closed);
}

TEST_F(RelayTest, MainChatReachesEveryoneWithinItsLimits) {
    Client &a = Online("alice");
    Client &b = Online("bob");
    Clear({&a, &b});

    a.Send("<alice> hello all|");
    ASSERT_TRUE(WaitFor(b, "<alice> hello all|"));
    ASSERT_TRUE(WaitFor(a, "<alice> hello all|"));

    const std::string sTooLong = "<" + HubSec() + "> " + Lang(LAN_TheMessageWasTooLong) + " !|";
    a.Send("<alice> " + std::string(301, 'x') + "|");
    ASSERT_TRUE(WaitFor(a, sTooLong));
    a.in.clear();
    a.Send("<alice> 1\n2\n3\n4\n5\n6|");
    ASSERT_TRUE(WaitFor(a, sTooLong));
    a.Send("<alice> |");  // nothing after the blank: dropped, not closed
    Settle();
    EXPECT_FALSE(Has(b, "xxxx"));
    EXPECT_FALSE(Has(b, "\n6"));
    EXPECT_FALSE(Has(b, "<alice> |"));
    EXPECT_FALSE(a.closed);

    // A gagged user is not relayed, silently.
    Find("alice")->ui32UserFlags |= UF_GAGGED;
    Clear({&a, &b});
    a.Send("<alice> muted|");
    Settle();
    EXPECT_FALSE(Has(b, "muted"));
    EXPECT_FALSE(Has(a, "muted"));
    EXPECT_FALSE(a.closed);
}

class KickLineTest : public RelayTest {
    void Configure() override {
        RelayTest::Configure();
        SettingManager->SetBool(SETBOOL_SendKickMessagesToOps, false);
    }
};

TEST_F(KickLineTest, OperatorsKickLineIsFilteredAndRemembersTheReason) {
    Client &o = Online("op");
    Client &b = Online("bob");
    Client &c = Online("carol");
    MakeOperator("op");
    Clear({&o, &b, &c});

    const std::string sLine = "<op> op is kicking bob because: spamming the chat|";
    o.Send(sLine);
    ASSERT_TRUE(WaitFor(o, sLine));
    Settle();
    EXPECT_FALSE(Has(b, "is kicking")) << b.in;
    EXPECT_FALSE(Has(c, "is kicking")) << c.in;
    User *pBob = Find("bob");
    ASSERT_NE(pBob, nullptr);
    ASSERT_NE(pBob->uLogInOut, nullptr);
    ASSERT_NE(pBob->uLogInOut->sKickMsg, nullptr);
    EXPECT_STREQ(pBob->uLogInOut->sKickMsg, "spamming the chat");

    // The same words from a user without the kick right are ordinary chat.
    c.Send("<carol> carol IS KICKING bob because: fun|");
    EXPECT_TRUE(WaitFor(b, "<carol> carol IS KICKING bob because: fun|"));
}

}  // namespace
