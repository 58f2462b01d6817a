// Relays over loopback against a hub serving inside the test: searches and search results,
// connection requests, $GetINFO, private messages (to users, the operator chat and the hub bot)
// and main chat, with the refusals that close the sender.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <ctime>

#include "tests/support/Servinghub.h"
#include "tests/support/Listeduser.h"
#include "foundation/Hashbanmanager.h"
#include "foundation/Utility.h"
#include "platform/Process.h"
#include "server/Colusers.h"
#include "server/Servermanager.h"
#include "server/Userlogin.h"
#include "foundation/Profilemanager.h"
#include "protocol/Dccommands.h"
#include "server/Hashusrmanager.h"
#include "server/User.h"

using namespace hubtest;

namespace {

std::string HubSec() { return HubSecNick(); }

// Test classes below that change further settings call this Configure() first, so the search flood
// actions stay at 0 for them too.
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

// Covers three forms from sender to receivers: an active search naming an address, a passive one
// naming "Hub:" and a nick, and $MultiSearch. The last argument of Online() sets the mode in which
// a user logs in, so pat and quinn start passive.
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
    // The positive waits return as soon as the text has arrived. Checking that something did not
    // arrive needs this extra time first, or a late copy would be missed.
    Settle();
    EXPECT_FALSE(Has(a, sActive)) << a.in;

    // Passive: only active users can answer it.
    Clear({&a, &b, &p, &q});
    const std::string sPassive = "$Search Hub:pat F?T?0?1?debian|";
    p.Send(sPassive);
    ASSERT_TRUE(WaitFor(a, sPassive));
    ASSERT_TRUE(WaitFor(b, sPassive));
    Settle();
    // quinn is passive like pat, so neither could connect to the other. The check looks for
    // "debian" alone and would therefore catch the search in a rewritten form as well.
    EXPECT_FALSE(Has(q, "debian")) << q.in;
    EXPECT_EQ(Find("pat")->ui32UserFlags & UF_ACTIVE_MODE, 0u);

    // $MultiSearch goes out as a $Search from an active user, never under its own name.
    Clear({&a, &b, &p, &q});
    p.Send("$MultiSearch 127.0.0.1:4000 F?T?0?9?TTH:ABC|");
    ASSERT_TRUE(WaitFor(b, "$Search 127.0.0.1:4000 F?T?0?9?TTH:ABC|"));
    Settle();
    EXPECT_FALSE(Has(b, "$MultiSearch")) << b.in;
    // The form of the search decides the mode, not the login: pat logged in passive and lost the
    // flag with "Hub:pat" above, and one search with an address sets UF_ACTIVE_MODE.
    EXPECT_NE(Find("pat")->ui32UserFlags & UF_ACTIVE_MODE, 0u);
}

TEST_F(RelayTest, SearchResultGoesToThePassiveSearcherOnlyWithTheTailCut) {
    Client &a = Online("alice");
    Client &b = Online("bob");
    Client &p = Online("pat", false);
    // Results are counted against a passive search, so pat searches first. Waiting until bob has
    // the search proves that the hub has handled it before the result is sent.
    p.Send("$Search Hub:pat F?T?0?1?song|");
    ASSERT_TRUE(WaitFor(b, "$Search Hub:pat "));
    Clear({&a, &b, &p});

    // The literal is split after \x05 because a hex escape takes in every hex digit that follows:
    // "\x0512345" would be read as one oversized character instead of the byte 5 and the size.
    const std::string sResult = "$SR bob music\\song.mp3\x05" "12345 1/3\x05" "TTH:XYZ (127.0.0.1:411)";
    b.Send(sResult + "\x05pat|");
    ASSERT_TRUE(WaitFor(p, sResult + "|"));
    Settle();
    EXPECT_FALSE(Has(p, "\x05pat")) << p.in;
    EXPECT_FALSE(Has(a, "$SR")) << a.in;
    EXPECT_FALSE(Has(b, "$SR")) << b.in;

    // Dropped without a word: no tail byte, the sender itself, a nick not online.
    Clear({&a, &b, &p});
    // Three commands in one write. The first has no byte 5 before the nick, the second names bob
    // himself, the third a nick nobody uses. The split before "bob" is needed because b is a hex
    // digit.
    b.Send("$SR bob nothing here pat|$SR bob self\x05" "bob|$SR bob gone\x05nobody|");
    Settle();
    EXPECT_FALSE(Has(p, "$SR")) << p.in;
    EXPECT_FALSE(Has(b, "$SR")) << b.in;
    // A result that cannot be delivered is no offence: the searcher may have left in the meantime.
    // Compare the malformed results further down, which do close their sender.
    EXPECT_FALSE(b.closed);
}

TEST_F(RelayTest, SearchResultToAUserStillLoggingInIsDropped) {
    Online("alice");
    Client &b = Online("bob");
    // carol has her nick but no MyINFO yet: not in state 8.
    Client &c = NewClient();
    const std::string sKey = ConnectForKey(c);
    // The login stops halfway on purpose: key and nick are accepted, as $Hello shows, but no
    // MyINFO follows. The result sent below is well formed and names an existing nick, so the
    // login state is what keeps it from carol.
    c.Send("$Key " + sKey + "|$ValidateNick carol|");
    ASSERT_TRUE(WaitFor(c, "$Hello carol|"));
    c.in.clear();
    b.Send("$SR bob file\x05" "1 1/1\x05hub (127.0.0.1:411)\x05" "carol|");
    Settle();
    EXPECT_FALSE(Has(c, "$SR")) << c.in;
    EXPECT_FALSE(b.closed);
}

// Lowers the number of results a passive user may get for one search to 2, so that the third is
// already one too many.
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
    // The three results travel over one connection and are handled in order, so once r2 has
    // reached pat, r1 must be there too and r3 is the only one still in question.
    for (int i = 1; i <= 3; i++) b.Send("$SR bob r" + std::to_string(i) + "\x05" "1 1/1\x05hub (127.0.0.1:411)\x05pat|");
    ASSERT_TRUE(WaitFor(p, "$SR bob r2"));
    Settle();
    EXPECT_TRUE(Has(p, "$SR bob r1"));
    EXPECT_FALSE(Has(p, "$SR bob r3")) << p.in;

    // The next passive search allows as many again.
    p.Send("$Search Hub:pat F?T?0?1?y|");
    ASSERT_TRUE(WaitFor(b, "F?T?0?1?y|"));
    b.Send("$SR bob r4\x05" "1 1/1\x05hub (127.0.0.1:411)\x05pat|");
    // r4 is the fourth result in total but the first since the search for "y", so it passes: the
    // count belongs to the search and starts again with each one.
    EXPECT_TRUE(WaitFor(p, "$SR bob r4"));
}

// One refused command and its traces. "%N%" in sSend and sLine stands for the nick of the user
// made for the case. sReply is compared as it is, so it must not contain the placeholder.
struct Refusal {
    const char *sName;
    std::string sSend;
    // May be only the beginning of the line, as in the two cases with overlong commands, where the
    // logged command is not spelled out in full.
    std::string sLine;   // "[SYS]" line on the debug output
    std::string sReply;  // text the sender gets first ("" for none)
};

// Each case closes its sender, so each needs a user of its own: x0, x1 and so on, in the order of
// the table. A new case can be added anywhere, since no text depends on the number.
TEST_F(RelayTest, MalformedSpoofedAndWrongIpCommandsCloseTheSender) {
    const std::string sHub = HubSec();
    const std::string sIncorrect = "<" + sHub + "> " + Lang(LAN_YourClientSendIncorrectIP) + " 127.0.0.12 ";
    // The longer nick works like the longer address: user x3 searches as "Hub:x3y", which only a
    // comparison including the blank after the nick tells from "Hub:x3". Wrong addresses in
    // $Search and $ConnectToMe are answered before the close, the one in $MultiConnectToMe is not,
    // hence its empty reply.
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
        // Takes the text by value, so the table stays unchanged. The loop replaces all
        // occurrences, as some lines hold the nick twice, and it ends because the nicks put in
        // contain no "%N%".
        auto named = [&](std::string s) {
            for (size_t p; (p = s.find("%N%")) != std::string::npos;) s.replace(p, 3, sNick);
            return s;
        };
        Client &x = Online(sNick);
        x.in.clear();
        x.Send(named(tc.sSend));
        EXPECT_TRUE(WaitClosed(x));
        EXPECT_TRUE(udp.Saw(named(tc.sLine))) << named(tc.sLine);
        // Checked after the close: the reply has to leave the hub before the connection goes down,
        // so by now it must be in the input.
        if (!tc.sReply.empty()) {
            EXPECT_TRUE(Has(x, tc.sReply)) << x.in;
        }
        // The closed socket is seen before the hub has necessarily removed the user. Waiting for
        // the removal keeps the end of one case from running into the next.
        ASSERT_TRUE(RunUntil([&] { return Find(sNick) == nullptr; }));
    }
    // alice is named as target or as forged sender in many of the cases. None of this may cost her
    // the connection.
    EXPECT_FALSE(a.closed);
}

// Sets only the lower limit. The upper limit of 96 expected below comes from the settings as the
// test finds them, so changing that default means changing the test.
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
    // Both limits are tried on either side: 2 characters are refused and 3 pass, 96 pass and 97
    // are refused. An empty pattern after the full "F?T?0?7?" counts as length 0 and gets the
    // minimum text, but a search whose question marks are missing has no pattern to measure and
    // gets the maximum text.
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
        // Several cases expect the same reply, so text left from the previous case would satisfy
        // the next wait at once.
        Clear({&b, &p});
        p.Send(tc.sSearch);
        if (tc.sReply.empty()) {
            EXPECT_TRUE(WaitFor(b, tc.sSearch));
        } else {
            EXPECT_TRUE(WaitFor(p, tc.sReply));
            Settle();
            EXPECT_FALSE(Has(b, "$Search")) << b.in;
        }
        // A pattern of the wrong length costs only the search. The connection stays open, which
        // also lets one user go through the whole table.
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
    // The command is renamed for the receiver while its arguments stay as sent, the hub address at
    // the end included. bob therefore needs to know only $ConnectToMe.
    a.Send("$MultiConnectToMe bob 127.0.0.1:4124 other.hub:411|");
    ASSERT_TRUE(WaitFor(b, "$ConnectToMe bob 127.0.0.1:4124 other.hub:411|"));
    EXPECT_FALSE(Has(b, "$MultiConnectToMe"));

    c.Send("$RevConnectToMe carol alice|");
    ASSERT_TRUE(WaitFor(a, "$RevConnectToMe carol alice|"));
    // Connection requests update the mode as searches do: asking alice to connect marks carol as
    // passive, and offering her own address just below marks her as active again.
    EXPECT_EQ(Find("carol")->ui32UserFlags & UF_ACTIVE_MODE, 0u);
    c.Send("$ConnectToMe alice 127.0.0.1:5000|");
    ASSERT_TRUE(WaitFor(a, "$ConnectToMe alice 127.0.0.1:5000|"));
    EXPECT_NE(Find("carol")->ui32UserFlags & UF_ACTIVE_MODE, 0u);

    // Not online, the sender itself, no blank after the nick: dropped without a word.
    a.Send("$ConnectToMe nobody 127.0.0.1:4123|$ConnectToMe alice 127.0.0.1:4123|$ConnectToMe bobby127.0.0.1:41|");
    Settle();
    // Searched without the dollar sign, so that $MultiConnectToMe and $RevConnectToMe would be
    // found as well.
    EXPECT_FALSE(Has(c, "ConnectToMe")) << c.in;
    // bob's input still holds the two requests he was meant to get. Port 4124 belongs to the
    // second one, so the search starts there and finds only a request that came later.
    EXPECT_EQ(b.in.find("$ConnectToMe", b.in.find("4124")), std::string::npos) << b.in;
    EXPECT_FALSE(a.closed);
}

TEST_F(RelayTest, GetINFOProducesNothingAndIsRefusedToNoGetInfoClients) {
    Client &a = Online("alice");
    Client &b = Online("bob");
    Clear({&a, &b});
    // Well formed, with the sender's own nick last, and yet neither side receives anything. The
    // command is accepted and has no visible effect.
    b.Send("$GetINFO alice bob|");
    Settle();
    EXPECT_FALSE(b.closed);
    EXPECT_FALSE(Has(a, "GetINFO"));
    EXPECT_FALSE(Has(b, "GetINFO"));

    Client &n = NewClient();
    const std::string sKey = ConnectForKey(n);
    // The only difference from bob is the NoGetINFO announced during login. It makes the same
    // command a reason to close the connection.
    n.Send("$Supports NoGetINFO |$Key " + sKey + "|$ValidateNick ned|");
    ASSERT_TRUE(WaitFor(n, "$Hello ned|"));
    n.Send("$Version 1,0091|$GetNickList|" + MyINFO("ned"));
    ASSERT_TRUE(WaitFor(n, "$MyINFO $ALL ned "));
    // The MyINFO echo can arrive before the login has reached its last state, and the command must
    // be judged as that of an online user. Find() is tested first because it returns null for a
    // nick not yet listed.
    ASSERT_TRUE(RunUntil([&] { return Find("ned") != nullptr && Find("ned")->ui8LoginState == STATE_ONLINE; }));
    n.Send("$GetINFO alice ned|");
    EXPECT_TRUE(WaitClosed(n));
    EXPECT_TRUE(udp.Saw("[SYS] Not allowed user ned (127.0.0.1) send $GetINFO - user closed."));
}

// Switches off the actions for private message floods, because the test sends several messages in
// quick succession and only their length and line count may decide.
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
    // The limit applies to the text behind "$<bob> ": exactly 512 characters pass, and 513 are
    // refused below.
    const std::string sMax(512, 'm');
    b.Send("$To: alice From: bob $<bob> " + sMax + "|");
    ASSERT_TRUE(WaitFor(a, sMax + "|"));

    // The refusal comes as a private message from alice, the intended receiver, with the hub's
    // nick in the angle brackets. In bob's client it thus appears in the conversation he was
    // writing in.
    const std::string sTooLong = "$To: bob From: alice $<" + HubSec() + "> " + Lang(LAN_TheMessageWasTooLong) + "!|";
    b.Send("$To: alice From: bob $<bob> " + std::string(513, 'n') + "|");
    ASSERT_TRUE(WaitFor(b, sTooLong));
    // The second refusal has the same text as the first, so the first must go before waiting
    // again.
    b.in.clear();
    std::string sLines = "l";
    // Starts with one "l" and adds 25 line breaks, which makes 26 lines in only 51 characters. The
    // length limit therefore cannot be what refuses the message.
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
    // The hub rewrites the header for each receiver: op2 is put behind $To: and the operator chat
    // behind From:, so an answer goes back to the chat. The writer stays visible in "$<op1>".
    ASSERT_TRUE(WaitFor(o2, "$To: op2 From: OpChat $<op1> ops only|"));
    // Not allowed in the operator chat: the message goes nowhere.
    u.Send("$To: OpChat From: user $<user> let me in|");
    // To the hub bot: not a command, and the bot is not the operator chat.
    o1.Send("$To: Quivan From: op1 $<op1> hello bot|");
    Settle();
    // The writer gets no copy of an operator chat message, unlike main chat, which is echoed to
    // its sender.
    EXPECT_FALSE(Has(o1, "ops only")) << o1.in;
    EXPECT_FALSE(Has(u, "ops only")) << u.in;
    EXPECT_FALSE(Has(o2, "let me in")) << o2.in;
    EXPECT_FALSE(Has(o2, "hello bot")) << o2.in;
    EXPECT_FALSE(u.closed);
}

TEST_F(RelayTest, WrongIpIsRelayedForUsersExemptFromTheCheck) {
    Client &a = Online("alice");
    Client &b = Online("bob");
    // Two steps are needed: the permission is set for profile 0, and bob is then put into that
    // profile directly in his user object, without a new login.
    ProfileMan->SetPermission(0, ProfileManager::bNoIpCheck, true);
    Find("bob")->iProfile = 0;
    b.Send("$ConnectToMe alice 10.9.8.7:4000|");
    ASSERT_TRUE(WaitFor(a, "$ConnectToMe alice 10.9.8.7:4000|"));
    b.Send("$Search 10.9.8.7:4000 F?T?0?1?exempt|");
    ASSERT_TRUE(WaitFor(a, "$Search 10.9.8.7:4000 F?T?0?1?exempt|"));
    EXPECT_FALSE(b.closed);
}

class BotTest : public RelayTest {
protected:
    void Configure() override {
        RelayTest::Configure();
        // The file name without its extension is the command: "!rules" sent to the bot returns the
        // text of rules.txt.
        dir.Write("texts/rules.txt", "Be nice.");
        SettingManager->SetBool(SETBOOL_EnableTextFiles, true);
        // The hub bot is also the operator chat.
        SettingManager->SetText(SETTXT_OpChatNick, SettingManager->sTexts[SETTXT_BotNick]);
    }
};

TEST_F(BotTest, TextFileByPrivateMessageAndBotSharedWithTheOperatorChat) {
    // The flag has to follow from the two equal nicks set in Configure(). If it were false, the
    // bot and the operator chat would be separate and the rest would test something else.
    ASSERT_TRUE(SettingManager->bBotsSameNick);
    const std::string sBot = SettingManager->sTexts[SETTXT_BotNick];
    Client &o1 = Online("op1");
    Client &o2 = Online("op2");
    Client &u = Online("user");
    MakeOperator("op1");
    MakeOperator("op2");
    Clear({&o1, &o2, &u});

    // The user is no operator and still gets the file. Commands are looked at before the text is
    // treated as operator chat, which would drop it.
    u.Send("$To: " + sBot + " From: user $<user> !rules|");
    ASSERT_TRUE(WaitFor(u, "$To: user From: " + HubSec() + " $<" + HubSec() + "> Be nice.|")) << u.in;

    // Not a command: to the operator chat, from an operator; dropped from anyone else.
    o1.Send("$To: " + sBot + " From: op1 $<op1> hello ops|");
    ASSERT_TRUE(WaitFor(o2, "$To: op2 From: " + sBot + " $<op1> hello ops|")) << o2.in;
    u.Send("$To: " + sBot + " From: user $<user> hello bot|");
    Settle();
    EXPECT_FALSE(Has(o1, "hello ops")) << o1.in;
    EXPECT_FALSE(Has(u, "hello ops")) << u.in;
    EXPECT_FALSE(Has(o2, "hello bot")) << o2.in;
    // The answer to a command goes to the one who asked, even though the nick addressed is also
    // that of the operator chat.
    EXPECT_FALSE(Has(o1, "Be nice.")) << o1.in;
}

TEST_F(RelayTest, MainChatReachesEveryoneWithinItsLimits) {
    Client &a = Online("alice");
    Client &b = Online("bob");
    Clear({&a, &b});

    a.Send("<alice> hello all|");
    ASSERT_TRUE(WaitFor(b, "<alice> hello all|"));
    // The sender receives the line too; a client shows its own chat only when it comes back from
    // the hub.
    ASSERT_TRUE(WaitFor(a, "<alice> hello all|"));

    // This text ends in a blank and an exclamation mark, while the refusal for private messages
    // has no blank there. The two are not interchangeable.
    const std::string sTooLong = "<" + HubSec() + "> " + Lang(LAN_TheMessageWasTooLong) + " !|";
    a.Send("<alice> " + std::string(301, 'x') + "|");
    ASSERT_TRUE(WaitFor(a, sTooLong));
    // The message with six lines must bring the same refusal by itself, so the one for the 301
    // characters is removed first.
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
    // Main chat is normally echoed, so a missing echo is the only sign alice could notice. She
    // gets no explanation either.
    EXPECT_FALSE(Has(a, "muted"));
    EXPECT_FALSE(a.closed);
}

// With the setting off, a kick line is not passed on to the operators, and the one who wrote it is
// the only one to see it again.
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
    // The reason is kept with the user to be kicked, not with the operator, and waits there for a
    // later $Kick, which makes it the reason of the ban. The pointers are checked one after the
    // other because each is used to reach the next.
    User *pBob = Find("bob");
    ASSERT_NE(pBob, nullptr);
    ASSERT_NE(pBob->uLogInOut, nullptr);
    ASSERT_NE(pBob->uLogInOut->sKickMsg, nullptr);
    // Only the text behind "because: " is stored, without the closing pipe.
    EXPECT_STREQ(pBob->uLogInOut->sKickMsg, "spamming the chat");

    // The same words from a user without the kick right are ordinary chat.
    c.Send("<carol> carol IS KICKING bob because: fun|");
    // The capitals show that the wording alone decides nothing: without the right to kick, the
    // line goes to everybody unchanged.
    EXPECT_TRUE(WaitFor(b, "<carol> carol IS KICKING bob because: fun|"));
}

// ---------------------------------------------------------------------------------------------
// $Kick, $OpForceMove and $Close

class OperatorCommandTest : public RelayTest {
protected:
    // An operator "op" (profile 0) and two users, all online.
    void Start() {
        // Start() is called by each test and not by the setup, so the three pointers are null
        // until then.
        o = &Online("op");
        b = &Online("bob");
        c = &Online("carol");
        MakeOperator("op");
        // Drops the traffic of the logins and of the change to operator, so the tests see only
        // what their own commands cause.
        Clear({o, b, c});
    }
    std::string Status(const std::string &sText) { return "<" + HubSec() + "> *** " + sText + "|"; }

    Client *o = nullptr, *b = nullptr, *c = nullptr;
};

TEST_F(OperatorCommandTest, KickBansForTheDefaultTimeAndReleasesTheHeldMessage) {
    Start();
    // Taken before the command is sent. The ban begins somewhere between this moment and the
    // check, so its end must lie between this time plus 1200 seconds and the time of the check
    // plus 1200 seconds.
    const int64_t i64Before = (int64_t)time(nullptr);
    // Message and kick go out in one write, in this order. bob must still receive the message
    // although the next command disconnects him.
    o->Send("$To: bob From: op $<op> you are out|$Kick bob|");
    ASSERT_TRUE(WaitClosed(*b));
    EXPECT_TRUE(Has(*b, "$To: bob From: op $<op> you are out|")) << b->in;
    ASSERT_TRUE(WaitFor(*c, "$Quit bob|"));
    ASSERT_TRUE(WaitFor(*o, Status("bob " + Lang(LAN_WithIP) + " 127.0.0.1 " + Lang(LAN_WasKickedBy) + " op.")));
    EXPECT_FALSE(Has(*o, Lang(LAN_WasKicked) + ".|"));  // an operator gets the status, no confirmation
    // Other users learn of the departure through $Quit only; the status line is for operators.
    EXPECT_FALSE(Has(*c, "***"));
    EXPECT_TRUE(udp.Saw("[SYS] User bob (127.0.0.1) kicked by op"));
    BanItem *pBan = hashBanManager->FindNick("bob", 3);
    ASSERT_NE(pBan, nullptr);
    EXPECT_GE(pBan->tempbanexpire, i64Before + 20 * 60);  // DefaultTempBanTime
    EXPECT_LE(pBan->tempbanexpire, (int64_t)time(nullptr) + 20 * 60);
}

TEST_F(OperatorCommandTest, KickRefusals) {
    Start();
    // Without the right: answered, stays connected.
    c->Send("$Kick bob|");
    ASSERT_TRUE(WaitFor(*c, "<" + HubSec() + "> " + Lang(LAN_YouAreNotAlwdToUseThisCmd) + "!|"));
    // Not online: nothing at all. Oneself: answered.
    o->Send("$Kick nobody|$Kick op|");
    // The commands are handled in order, so the answer to the second shows that the first has been
    // processed, and that it produced nothing.
    ASSERT_TRUE(WaitFor(*o, "<" + HubSec() + "> " + Lang(LAN_YouCantKickYourself) + "!|"));
    // A higher profile is protected; the same profile is not.
    Find("op")->iProfile = 1;
    // Profile 0 ranks above profile 1: the smaller number is the higher profile. op now stands
    // below bob and is refused, although the right to kick as such is there.
    Find("bob")->iProfile = 0;
    o->Send("$Kick bob|");
    ASSERT_TRUE(WaitFor(*o, "<" + HubSec() + "> " + Lang(LAN_YouAreNotAllowedToKick) + " bob|"));
    Settle();
    EXPECT_FALSE(b->closed);
    EXPECT_FALSE(c->closed);
    EXPECT_FALSE(Has(*o, "***")) << o->in;
    // A refused kick must leave no ban behind. bob would not notice it until his next login.
    EXPECT_EQ(hashBanManager->FindNick("bob", 3), nullptr);
    // Too short to hold a nick: the issuer is closed.
    o->Send("$Kick |");
    ASSERT_TRUE(WaitClosed(*o));
    EXPECT_TRUE(udp.Saw("[SYS] Bad $Kick ($Kick |) from op (127.0.0.1) - user closed."));
}

// One wording of the reason in a kick line and the ban that the following $Kick makes from it.
struct KickReasonCase {
    const char *sName;
    const char *sReason;     // behind " because: " in the operator's kick line
    const char *sStored;     // the ban's reason
    int iMinutes;            // -1 permanent, else the ban's length
    // Only "temp" is compared in the test. A permanent ban is recognised by the negative iMinutes,
    // and anything else expects the plain kick status.
    const char *sStatusKey;  // "perm", "temp" or "kick"
};

class KickReasonTest : public OperatorCommandTest, public ::testing::WithParamInterface<KickReasonCase> {};

// Two commands work together here: the kick line in main chat stores the reason with bob, and
// $Kick then reads the marker from it to choose the kind and length of the ban.
TEST_P(KickReasonTest, BanMarkerInTheReason) {
    const KickReasonCase &tc = GetParam();
    Start();
    const int64_t i64Before = (int64_t)time(nullptr);
    o->Send(std::string("<op> op is kicking bob because: ") + tc.sReason + "|");
    // The line coming back shows that the reason is stored. Only then may the kick be sent.
    ASSERT_TRUE(WaitFor(*o, "is kicking bob"));
    o->Send("$Kick bob|");
    ASSERT_TRUE(WaitClosed(*b));
    BanItem *pBan = hashBanManager->FindNick("bob", 3);
    ASSERT_NE(pBan, nullptr);
    ASSERT_NE(pBan->sReason, nullptr);
    EXPECT_STREQ(pBan->sReason, tc.sStored);
    const std::string sWho = "bob " + Lang(LAN_WithIP) + " 127.0.0.1 ";
    if (tc.iMinutes < 0) {
        // An expiry of 0 marks a ban without end, so it must not be compared with the current time
        // like the others.
        EXPECT_EQ(pBan->tempbanexpire, 0);
        EXPECT_TRUE(WaitFor(*o, Status(sWho + Lang(LAN_HasBeen) + " " + Lang(LAN_BannedLwr) + " " + Lang(LAN_ByLwr) +
                                       " op.")))
            << o->in;
    } else {
        // For three hours, 10800 seconds, the expiry may lie 7200 to 14400 seconds ahead. A
        // permanent ban still fails here, because its 0 is far below any current time.
        EXPECT_GE(pBan->tempbanexpire, i64Before + tc.iMinutes * 60 - 3600);  // a day may lack an hour (DST)
        EXPECT_LE(pBan->tempbanexpire, (int64_t)time(nullptr) + tc.iMinutes * 60 + 3600);
        if (std::string(tc.sStatusKey) == "temp") {
            EXPECT_TRUE(WaitFor(*o, Status(sWho + Lang(LAN_HasBeen) + " " + Lang(LAN_TempBanned) + " " + Lang(LAN_ByLwr) +
                                           " op " + Lang(LAN_ToLwr) + ": " + formatTime((uint64_t)tc.iMinutes) + ".")))
                << o->in;
        } else {
            EXPECT_TRUE(WaitFor(*o, Status(sWho + Lang(LAN_WasKickedBy) + " op."))) << o->in;
        }
    }
}

// The marker is found in upper or lower case, and the text before it is stored as it stands, a
// trailing blank included. Followed by nothing or a blank it bans for good; a count with d or h
// sets the time, so 2d gives 2880 minutes. Zero, a missing or unknown unit or another letter fall
// back to the default 20 minutes, but the marker is still cut off.
INSTANTIATE_TEST_SUITE_P(
    Reasons, KickReasonTest,
    ::testing::Values(KickReasonCase{"marker_at_the_end", "spam_BAN_", "spam", -1, "perm"},
                      KickReasonCase{"marker_then_blank", "spam _ban_ forever", "spam ", -1, "perm"},
                      KickReasonCase{"two_days", "flood_BAN_2d", "flood", 2 * 24 * 60, "temp"},
                      KickReasonCase{"three_hours_any_case", "ads_bAn_3h", "ads", 3 * 60, "temp"},
                      KickReasonCase{"no_unit_letter", "x_BAN_3q", "x", 20, "kick"},
                      KickReasonCase{"count_zero", "y_BAN_0d", "y", 20, "kick"},
                      KickReasonCase{"digits_without_unit", "w_BAN_12", "w", 20, "kick"},
                      KickReasonCase{"other_letter", "z_BAN_abc", "z", 20, "kick"},
                      KickReasonCase{"no_marker", "just annoying", "just annoying", 20, "kick"}),
    [](const ::testing::TestParamInfo<KickReasonCase> &i) { return std::string(i.param.sName); });

TEST_F(OperatorCommandTest, OpForceMoveRedirectsAndCloses) {
    Start();
    // No address: nothing happens.
    o->Send("$OpForceMove $Who:bob$Where:$Msg:go away|");
    // There is no reply to wait for, so the test gives the hub time and then checks that bob is
    // still connected.
    Settle();
    EXPECT_FALSE(b->closed);
    EXPECT_FALSE(Has(*b, "$ForceMove"));

    o->Send("$OpForceMove $Who:bob$Where:other.hub:411$Msg:go there|");
    ASSERT_TRUE(WaitClosed(*b));
    // The explanation comes first and $ForceMove directly after it, both before the close. A
    // client that follows the redirect at once has then already received the reason.
    EXPECT_TRUE(Has(*b, "<" + HubSec() + "> " + Lang(LAN_YouAreRedirectedTo) + " other.hub:411 " + Lang(LAN_ByLwr) +
                            " op. " + Lang(LAN_Message) + ": go there|$ForceMove other.hub:411|"))
        << b->in;
    EXPECT_TRUE(WaitFor(*o, Status("bob " + Lang(LAN_IsRedirectedTo) + " other.hub:411 " + Lang(LAN_ByLwr) + " op. " +
                                   Lang(LAN_Message) + ": go there")))
        << o->in;
    EXPECT_TRUE(udp.Saw("[SYS] User bob (127.0.0.1) redirected by op"));

    // An empty message is fine; without the right the issuer is answered.
    o->Send("$OpForceMove $Who:carol$Where:third.hub$Msg:|");
    ASSERT_TRUE(WaitClosed(*c));
    EXPECT_TRUE(Has(*c, "$ForceMove third.hub|")) << c->in;
    // A redirect leaves no ban, in contrast to a kick, so bob may come back.
    EXPECT_EQ(hashBanManager->FindNick("bob", 3), nullptr);
}

TEST_F(OperatorCommandTest, CloseDisconnectsWithoutBan) {
    Start();
    c->Send("$Close bob|");
    ASSERT_TRUE(WaitFor(*c, "<" + HubSec() + "> " + Lang(LAN_YouAreNotAlwdToUseThisCmd) + "!|"));
    o->Send("$Close op|");
    ASSERT_TRUE(WaitFor(*o, "<" + HubSec() + "> " + Lang(LAN_YouCantCloseYourself) + "!|"));
    o->Send("$Close bob|");
    ASSERT_TRUE(WaitClosed(*b));
    ASSERT_TRUE(WaitFor(*o, Status("bob " + Lang(LAN_WithIP) + " 127.0.0.1 " + Lang(LAN_WasClosedBy) + " op.")));
    EXPECT_TRUE(udp.Saw("[SYS] User bob (127.0.0.1) closed by op"));
    EXPECT_EQ(hashBanManager->FindNick("bob", 3), nullptr);
    EXPECT_EQ(hashBanManager->FindIP(0x7F000001, (int64_t)time(nullptr)), nullptr);
    // A user without the operator flag who holds the right gets the confirmation as well.
    Find("carol")->iProfile = 0;
    // carol received only the profile and did not go through MakeOperator(), so she has the right
    // to close without being marked as an operator.
    c->in.clear();
    Client &d = Online("dave");
    c->Send("$Close dave|");
    ASSERT_TRUE(WaitClosed(d));
    // The confirmation does not name who closed the connection, whereas the status for operators
    // ends in "by" and the nick.
    EXPECT_TRUE(WaitFor(*c, "<" + HubSec() + "> *** dave " + Lang(LAN_WithIP) + " 127.0.0.1 " + Lang(LAN_WasClosed) + ".|"))
        << c->in;
}

// ---------------------------------------------------------------------------------------------
// What one search broadcast to 10,000 logged-in users costs the hub

class SearchCostTest : public RelayTest {
protected:
    static constexpr int USERS = 10000;

    void SetUp() override {
        // Checked before the hub is set up. GTEST_SKIP returns from here, and the test body does
        // not run. The 500 on top of one descriptor per user leave room for everything else the
        // process has open.
        if (!listedusers::RaiseDescriptorLimit(USERS + 500)) GTEST_SKIP() << "needs " << USERS + 500 << " descriptors";
        RelayTest::SetUp();
    }
    // Users put straight into the lists of the serving hub, in pairs on the two ends of a
    // socketpair: what the hub sends one of them can be read on the other's descriptor. The hub
    // does not read them (they are not in its poll set), it only delivers to them.
    void AddUsers() {
        // Each step makes one pair and two users, so 10,000 users need 5,000 pairs. Both ends
        // belong to users; no descriptor is there just for reading.
        for (int i = 0; i < USERS; i += 2) {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            for (int k = 0; k < 2; k++) {
                // Users whose number is divisible by 3 are passive (M:P), the others active (M:A),
                // which the expected hits of the passive search rely on. The share is never 0,
                // because users without one would get no searches.
                listedusers::AddListedUser(i + k, sv[k], 0,
                                           std::string("d<++ V:0.868,M:") + ((i + k) % 3 == 0 ? "P" : "A") +
                                               ",H:1/0/0,S:3>$ $LAN(T3)\x01$$" + std::to_string(1000000 + i) + "$|");
                fds.push_back(sv[k]);
            }
        }
    }
    // Everything the injected users were sent since the last call, per descriptor's partner.
    size_t DrainAll(const std::string &sCount = "") {
        // Besides counting, this empties the socket buffers. Left unread, they would fill up over
        // the rounds and the hub could no longer deliver directly.
        size_t szHits = 0;
        char buf[65536];
        for (int fd : fds) {
            std::string sIn;
            ssize_t n;
            while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) sIn.append(buf, (size_t)n);
            // Adds 1 only if the text arrived exactly once. A user who got it twice counts as a
            // miss, so duplicates lower the total and cannot make up for a user who got nothing.
            if (!sCount.empty()) szHits += Count(sIn, sCount) == 1;
        }
        return szHits;
    }
    // Hub CPU time of iPhases service-loop phases, in microseconds.
    uint64_t PhasesCpu(int iPhases) {
        // The hub runs inside the test process, so this is the CPU time of both. Calls to
        // DrainAll() stay outside the measured span, because reading 10,000 sockets would
        // otherwise be charged to the hub.
        const uint64_t t0 = platform::ProcessCpuMicros();
        Phase(iPhases);
        return platform::ProcessCpuMicros() - t0;
    }

    std::vector<int> fds;
};

TEST_F(SearchCostTest, OneSearchToTenThousandUsers) {
    Client &a = Online("alice");
    AddUsers();
    // Without this the announcements of 10,000 new users would still be in the queues and be
    // counted in the first measurement.
    Phase(30);  // the joins' traffic
    DrainAll();

    // A search waits at most one search cycle (seven receive phases) and one send phase.
    const int iPhases = 16, iRounds = 10;
    uint64_t ui64Idle = 0, ui64Active = 0, ui64Passive = 0;
    size_t szActiveHits = 0, szPassiveHits = 0;
    for (int r = 0; r < iRounds; r++) {
        // The idle cost is measured anew in each round, right beside the two searches, so a change
        // in the machine's load during the test affects all three sums.
        ui64Idle += PhasesCpu(iPhases);
        DrainAll();

        // The round number makes each search different, so what is counted in one round cannot be
        // left over from another.
        const std::string sActive = "$Search 127.0.0.1:412 F?T?0?1?active" + std::to_string(r) + "|";
        a.Send(sActive);
        // Gives the loopback connection time to hand over the command, so that the hub finds it
        // within the phases that are measured.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ui64Active += PhasesCpu(iPhases);
        szActiveHits += DrainAll(sActive);

        const std::string sPassive = "$Search Hub:alice F?T?0?1?passive" + std::to_string(r) + "|";
        a.Send(sPassive);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ui64Passive += PhasesCpu(iPhases);
        szPassiveHits += DrainAll(sPassive);
    }
    // Every injected user got each active search once, every active one (M:A) each passive search.
    EXPECT_EQ(szActiveHits, (size_t)USERS * iRounds);
    // Of the numbers 0 to 9999, 3334 are divisible by 3: (10000 + 2) / 3 in whole numbers. That
    // leaves 6666 active users and 66,660 hits in ten rounds, against 100,000 for the active
    // searches.
    const size_t szActiveUsers = USERS - (USERS + 2) / 3;
    EXPECT_EQ(szPassiveHits, szActiveUsers * iRounds);

    // Average per round. The idle cost is then subtracted from both searches, so the figures show
    // what a search adds to phases that run anyway.
    const double dIdle = (double)ui64Idle / iRounds;
    const double dActive = ((double)ui64Active / iRounds) - dIdle;
    const double dPassive = ((double)ui64Passive / iRounds) - dIdle;
    printf("[ COST     ] one search to %d logged-in users: active %.0f us hub CPU (%.3f us per user), "
           "passive %.0f us; %d idle phases cost %.0f us\n",
           USERS, dActive, dActive / USERS, dPassive, iPhases, dIdle);
    RecordProperty("search_cpu_us", (int)dActive);
    // The limit is one second of CPU time for one search, far from a tight bound: it catches a
    // change in the order of magnitude, while the printed figures show the smaller ones.
    EXPECT_LT(dActive, 1000000.0);

    for (int fd : fds) close(fd);  // the stop then finds their sockets gone and does not wait
    fds.clear();
}

}  // namespace
