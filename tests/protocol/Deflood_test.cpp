// Flood protection over loopback against a hub serving inside the test: every flood kind through
// the command that feeds it, each action with its texts, bans and reports, the escalation after
// DefloodWarningCount, and the counters' windows moved by the hub's uptime clock.
#include <ctime>

#include "tests/support/Servinghub.h"
#include "foundation/Hashbanmanager.h"
#include "foundation/Utility.h"
#include "protocol/Deflood.h"
#include "server/Servermanager.h"

using namespace hubtest;

namespace {

// The expected texts are built by functions, so the hub's nick and the language strings are read
// when a test asks for them, not when the program starts. This one gives the reason that the kick
// and ban notices, the escalated disconnect and the stored ban share for chat flooding.
std::string Reason() { return Lang(LAN_ChatFlooding); }
std::string Hs() { return "<" + HubSecNick() + "> "; }
// The "!|" belongs to the match: the pipe ends a protocol command, so a hit means the notice
// arrived complete and with nothing after the text.
std::string DisconnectNoticeFor(LanguageIds id) { return Hs() + Lang(id) + "!|"; }
std::string DisconnectNotice() { return DisconnectNoticeFor(LAN_PleaseDontFloodChat); }
// A disconnect after repeated warnings names a reason, whereas a direct disconnect repeats the
// plain warning text. Because the two differ, the action test can count the warnings separately
// from the final notice.
std::string EscalatedDisconnect() { return Hs() + Lang(LAN_YouAreBeingDisconnectedBecause) + ": " + Reason() + "!|"; }
std::string KickNotice() { return Hs() + Lang(LAN_YouBeingKickedBecause) + ": " + Reason() + "!|"; }
// The 240 are minutes and must agree with the DefloodTempBanTime value that the action test uses
// for the end of the ban.
std::string TempBanNotice() {
    return Hs() + Lang(LAN_YouBeenTempBannedTo) + ": " + formatTime(240) + " " + Lang(LAN_BecauseLwr) + ": " +
           Reason() + "!|";
}
std::string PermBanNotice() { return Hs() + Lang(LAN_YouAreBeingBannedBecause) + ": " + Reason() + "!|"; }

// Shared base of the flood tests. The derived fixtures set their limits in Configure, while the
// tests on this class itself change settings with the hub already serving.
class DefloodTest : public RelayFixture {
protected:
    // The uptime clock, which measures every window (it also runs on by itself, one second
    // per ten phases of the test's loop).
    static void ClockAt(uint64_t ui64Tick) { ui64UptimeTick = ui64Tick; }
    static void Set(size_t szIdx, int16_t i16Value) { SettingManager->SetShort(szIdx, i16Value); }
    std::string Notice(LanguageIds id) { return "<" + HubSecNick() + "> " + Lang(id) + "!|"; }
    // The debug line carries the flood kind as a number, so it proves which counter tripped even
    // where two kinds could close the user.
    std::string FloodLine(int iKind, const std::string &sNick) {
        return "[SYS] Flood type " + std::to_string(iKind) + " from " + sNick + " (127.0.0.1) - user closed.";
    }
};

// One case per flood kind: the settings that make it trip at once, the command the flooder sends
// repeatedly, and the text the flooder gets.
struct KindCase {
    int iKind;
    // Applied over the defaults; a setting not named here has its default value during the case.
    std::vector<std::pair<size_t, int16_t>> settings;
    // A "#" becomes the number of the repeat, so the commands differ from each other and don't
    // count as the same text. An empty string means a MyINFO built anew for each repeat.
    std::string sCommand;  // "%N%" stands for the flooder's nick
    int iRepeat;
    LanguageIds warning;
    bool bPm;        // the text comes as a private message from bob
    bool bInterval;  // answered with the seconds to wait, the user stays
};

TEST_F(DefloodTest, EveryKindIsCountedByItsCommand) {
    // The line break is what makes the text a multi-line message, which kinds 8 and 9 count.
    const std::string sTwoLines = "line one\nline two";
    // With a limit of 1 the second command is already one too many; action 3 disconnects. Kind 0
    // has no settings and relies on the defaults, and kind 13 trips with a single command because
    // its 3000 characters exceed the limit of 1. In the $SR text the literal is split after "\x05"
    // because a hex escape takes in every hex digit that follows, such as the 1 or the b of bob.
    const KindCase cases[] = {
        {0, {}, "$GetNickList|", 2, LAN_PleaseDontFloodWithGetNickList, false, false},
        {1, {{SETSHORT_MyINFOMessages, 1}, {SETSHORT_MyINFOAction, 3}}, "", 3, LAN_PleaseDontFloodWithMyINFO, false,
         false},
        {2, {{SETSHORT_SearchMessages, 1}, {SETSHORT_SearchAction, 3}}, "$Search Hub:%N% F?T?0?1?a#|", 2,
         LAN_PleaseDontFloodWithSearches, false, false},
        {3, {{SETSHORT_MainChatMessages, 1}, {SETSHORT_MainChatAction, 3}}, "<%N%> line #|", 2, LAN_PleaseDontFloodChat,
         false, false},
        {4, {{SETSHORT_PmMessages, 1}, {SETSHORT_PmAction, 3}}, "$To: bob From: %N% $<%N%> pm #|", 2,
         LAN_PleaseDontFloodWithPM, true, false},
        {5, {{SETSHORT_SameSearchAction, 3}}, "$Search Hub:%N% F?T?0?1?same|", 2, LAN_PleaseDontFloodWithSameSearches,
         false, false},
        {6, {{SETSHORT_SamePmMessages, 1}, {SETSHORT_SamePmAction, 3}}, "$To: bob From: %N% $<%N%> same|", 2,
         LAN_PleaseDontFloodWithSamePM, true, false},
        {7, {{SETSHORT_SameMainChatMessages, 1}, {SETSHORT_SameMainChatAction, 3}}, "<%N%> same|", 2,
         LAN_PleaseDontFloodSameChat, false, false},
        {8, {{SETSHORT_SamePmAction, 1}}, "$To: bob From: %N% $<%N%> " + sTwoLines + "|", 3,
         LAN_PleaseDontFloodSameMultiPM, true, false},
        {9, {{SETSHORT_SameMainChatAction, 1}}, "<%N%> " + sTwoLines + "|", 3, LAN_PleaseDontFloodSameMultiChat, false,
         false},
        {10, {{SETSHORT_CTMMessages, 1}, {SETSHORT_CTMAction, 3}}, "$ConnectToMe bob 127.0.0.1:41#|", 2,
         LAN_PleaseDontFloodWithCTM, false, false},
        {11, {{SETSHORT_RCTMMessages, 1}, {SETSHORT_RCTMAction, 3}}, "$RevConnectToMe %N% bob|", 2,
         LAN_PleaseDontFloodWithRCTM, false, false},
        {12, {{SETSHORT_SRMessages, 1}, {SETSHORT_SRAction, 3}}, "$SR %N% f#\x05" "1 1/1\x05h (127.0.0.1:411)\x05" "bob|",
         2, LAN_PleaseDontFloodWithSR, false, false},
        {13, {{SETSHORT_MaxDownKb, 1}, {SETSHORT_MaxDownAction, 3}}, "<%N%> " + std::string(3000, 'd') + "|", 1,
         LAN_PleaseDontFloodWithData, false, false},
        {14, {{SETSHORT_ChatIntervalMessages, 1}}, "<%N%> line #|", 2, LAN_SecBeforeNextChatMsg, false, true},
        {15, {{SETSHORT_PMIntervalMessages, 1}}, "$To: bob From: %N% $<%N%> pm #|", 2, LAN_SecBeforeNextPM, true, true},
        {16, {{SETSHORT_SearchIntervalMessages, 1}, {SETSHORT_SearchAction, 0}}, "$Search Hub:%N% F?T?0?1?a#|", 2,
         LAN_SecBeforeNextSearch, false, true},
    };
    // The target of the private messages and connection requests; he stays online through all the
    // cases.
    Online("bob");
    // Every setting that a case changes must be listed here, otherwise its value stays in force
    // for the cases that follow.
    const std::vector<size_t> touched = {
        SETSHORT_MyINFOMessages, SETSHORT_MyINFOAction, SETSHORT_SearchMessages, SETSHORT_SearchAction,
        SETSHORT_MainChatMessages, SETSHORT_MainChatAction, SETSHORT_PmMessages, SETSHORT_PmAction,
        SETSHORT_SameSearchAction, SETSHORT_SamePmMessages, SETSHORT_SamePmAction, SETSHORT_SameMainChatMessages,
        SETSHORT_SameMainChatAction, SETSHORT_CTMMessages, SETSHORT_CTMAction, SETSHORT_RCTMMessages,
        SETSHORT_RCTMAction, SETSHORT_SRMessages, SETSHORT_SRAction, SETSHORT_MaxDownKb, SETSHORT_MaxDownAction,
        SETSHORT_ChatIntervalMessages, SETSHORT_PMIntervalMessages, SETSHORT_SearchIntervalMessages};
    for (const KindCase &tc : cases) {
        SCOPED_TRACE("kind " + std::to_string(tc.iKind));
        // Defaults first, then the case's own values. Without the reset, the limit of one chat
        // line from kind 3 would still hold in kind 7 and could answer before the same-text check
        // does.
        for (size_t szIdx : touched) Set(szIdx, SetMan::DefaultShort(szIdx));
        for (const auto &s : tc.settings) Set(s.first, s.second);
        // A new nick for each case, for example "f3", gives each flooder a user of its own with
        // fresh counters.
        const std::string sNick = "f" + std::to_string(tc.iKind);
        Client &f = Online(sNick);
        for (int i = 0; i < tc.iRepeat; i++) {
            // The second argument changes with each repeat (1000, 1001, 1002), so the MyINFOs are
            // not identical.
            std::string s = tc.sCommand.empty() ? MyINFO(sNick, std::to_string(1000 + i)) : tc.sCommand;
            // The nick replaces each placeholder in turn. The loop ends because a nick such as
            // "f4" doesn't contain the placeholder itself.
            for (size_t p; (p = s.find("%N%")) != std::string::npos;) s.replace(p, 3, sNick);
            // For kind 10 this turns "41#" into the ports 410 and 411.
            for (size_t p; (p = s.find('#')) != std::string::npos;) s.replace(p, 1, std::to_string(i));
            f.Send(s);
            // The condition is never true, so the loop runs to its limit of 3 and the hub gets
            // time to handle this command before the next one is sent.
            RunUntil([] { return false; }, 3);
        }
        // For private messages the answer must look as if it came from bob, so that it appears in
        // the conversation the flooder has open.
        const std::string sPrefix = tc.bPm ? "$To: " + sNick + " From: bob $" : "";
        if (tc.bInterval) {
            // The number of seconds depends on the running clock, so the text before it and the
            // text after it are checked separately.
            const std::string sWait = sPrefix + "<" + HubSecNick() + "> " + Lang(LAN_PleaseWait) + " ";
            ASSERT_TRUE(WaitFor(f, sWait));
            EXPECT_TRUE(Has(f, " " + Lang(tc.warning) + ".|")) << f.in;
            EXPECT_FALSE(f.closed);
            // An interval answer leaves the user online, so the test has to end the connection
            // itself; the wait for the user's removal below would fail otherwise.
            f.Close();
        } else {
            ASSERT_TRUE(WaitClosed(f)) << f.in;
            EXPECT_TRUE(Has(f, sPrefix + Notice(tc.warning))) << f.in;
            EXPECT_TRUE(udp.Saw(FloodLine(tc.iKind, sNick)));
        }
        // The next case starts only when the hub has removed this flooder.
        ASSERT_TRUE(RunUntil([&] { return Find(sNick) == nullptr; }));
    }
}

// The actions, each on a hub of its own (the bans would refuse the next login from 127.0.0.1).
struct ActionCase {
    // Becomes part of the test's name, where only letters, digits and underscores are allowed.
    const char *sName;
    int16_t i16Action;         // MainChatAction
    int16_t i16WarningAction;  // DefloodWarningAction, for Warn
    // A function pointer rather than a string, because the cases are created before any hub is set
    // up and the text can only be read once the test runs.
    std::string (*notice)();   // what the flooder gets last
    LanguageIds report;        // action text of the operators' report
    int iBan;                  // 0 none, 1 temporary for DefaultTempBanTime, 2 for DefloodTempBanTime, 3 permanent
};

class DefloodActionTest : public DefloodTest, public ::testing::WithParamInterface<ActionCase> {
protected:
    // A limit of two chat lines with the action under test. The interval limit of 1000 keeps that
    // other check from answering these few lines first. The warning action matters only to the
    // Warn cases; the others pass 0.
    void Configure() override {
        Set(SETSHORT_MainChatMessages, 2);
        Set(SETSHORT_MainChatAction, GetParam().i16Action);
        Set(SETSHORT_DefloodWarningCount, 3);
        Set(SETSHORT_DefloodWarningAction, GetParam().i16WarningAction);
        Set(SETSHORT_ChatIntervalMessages, 1000);
        SettingManager->SetBool(SETBOOL_DefloodReport, true);
    }
};

TEST_P(DefloodActionTest, ActionTextsBansAndReport) {
    const ActionCase &tc = GetParam();
    Client &o = Online("op");
    MakeOperator("op");
    Client &b = Online("bob");
    Client &f = Online("sam");
    // Drops what arrived during the logins, so that the checks below see only what the flood
    // caused.
    Clear({&o, &b, &f});
    // Taken before the flood, as the lower bound for the end of a temporary ban.
    const int64_t i64Before = (int64_t)time(nullptr);

    // Two lines pass; Warn takes a warn event at the 3rd line and at every 2nd one after it, the
    // third warn event (line 7) escalates; the other actions act at the 3rd line.
    const int iLines = tc.i16Action == DEFLOOD_ACTION_WARN ? 7 : 3;
    for (int i = 1; i <= iLines; i++) {
        f.Send("<sam> line " + std::to_string(i) + "|");
        // Sent one at a time, so each line is counted and answered before the next one arrives.
        RunUntil([] { return false; }, 3);
    }
    ASSERT_TRUE(WaitClosed(f)) << f.in;
    ASSERT_TRUE(WaitFor(b, "<sam> line 2|"));
    EXPECT_FALSE(Has(b, "<sam> line 3|"));
    EXPECT_TRUE(Has(f, tc.notice())) << f.in;
    if (tc.i16Action == DEFLOOD_ACTION_WARN) {
        // Exactly two, since the third warn event sends the notice of the escalation instead of
        // another warning.
        EXPECT_EQ(Count(f.in, DisconnectNotice()), 2u) << f.in;  // the two warnings before
    }
    EXPECT_TRUE(udp.Saw("[SYS] Flood type 3 from sam (127.0.0.1) - user closed."));

    const std::string sReport = Hs() + "*** " + Lang(LAN_ChatFlooder) + " sam " + Lang(LAN_WithIP) + " 127.0.0.1 " +
                                Lang(tc.report) + ".|";
    EXPECT_TRUE(WaitFor(o, sReport)) << o.in;
    // The report is for operators only; a plain user must not see it. Checked after the operator
    // has received it.
    EXPECT_FALSE(Has(b, "*** "));

    BanItem *pBan = hashBanManager->FindNick("sam", 3);
    if (tc.iBan == 0) {
        EXPECT_EQ(pBan, nullptr);
        return;
    }
    ASSERT_NE(pBan, nullptr);
    // Building a std::string from a null pointer is undefined, so this has to stop the test first.
    ASSERT_NE(pBan->sReason, nullptr);
    EXPECT_EQ(std::string(pBan->sReason), Reason());
    if (tc.iBan == 3) {
        // An end time of 0 marks a permanent ban.
        EXPECT_EQ(pBan->tempbanexpire, 0);
    } else {
        const int64_t i64Minutes = tc.iBan == 1 ? 20 : 240;  // DefaultTempBanTime, DefloodTempBanTime
        // The ban was made at some moment between the two clock readings, so its end must lie
        // between each reading plus the ban time: 1200 seconds for 20 minutes, 14400 for 240.
        EXPECT_GE(pBan->tempbanexpire, i64Before + i64Minutes * 60);
        EXPECT_LE(pBan->tempbanexpire, (int64_t)time(nullptr) + i64Minutes * 60);
    }
}

// The warning actions 0 to 3 stand for the same four outcomes as the direct actions 3 to 6, in the
// same order. Each pair shares its report text and ban, and only the disconnect has a different
// notice when it follows warnings.
INSTANTIATE_TEST_SUITE_P(
    Actions, DefloodActionTest,
    ::testing::Values(ActionCase{"disconnect", 3, 0, DisconnectNotice, LAN_WasDisconnected, 0},
                      ActionCase{"kick", 4, 0, KickNotice, LAN_WasKicked, 1},
                      ActionCase{"tempban", 5, 0, TempBanNotice, LAN_WasTemporaryBanned, 2},
                      ActionCase{"permban", 6, 0, PermBanNotice, LAN_WasBanned, 3},
                      ActionCase{"warn_then_disconnect", 2, 0, EscalatedDisconnect, LAN_WasDisconnected, 0},
                      ActionCase{"warn_then_kick", 2, 1, KickNotice, LAN_WasKicked, 1},
                      ActionCase{"warn_then_tempban", 2, 2, TempBanNotice, LAN_WasTemporaryBanned, 2},
                      ActionCase{"warn_then_permban", 2, 3, PermBanNotice, LAN_WasBanned, 3}),
    [](const ::testing::TestParamInfo<ActionCase> &i) { return std::string(i.param.sName); });

// Twenty lines in twenty seconds, and what exceeds that is dropped while the user stays online.
class DefloodIgnoreTest : public DefloodTest {
protected:
    void Configure() override {
        Set(SETSHORT_MainChatMessages, 20);
        Set(SETSHORT_MainChatTime, 20);
        Set(SETSHORT_MainChatAction, DEFLOOD_ACTION_IGNORE);
        Set(SETSHORT_ChatIntervalMessages, 1000);
    }
};

TEST_F(DefloodIgnoreTest, RateWindowPassesLimitDropsTheRestAndRestartsWithTheClock) {
    Client &b = Online("bob");
    Client &f = Online("sam");
    for (int i = 1; i <= 25; i++) f.Send("<sam> n" + std::to_string(i) + ".|");
    ASSERT_TRUE(WaitFor(b, "<sam> n20.|"));
    ASSERT_TRUE(WaitFor(f, DisconnectNotice()));
    // Lets pending traffic arrive, because the checks for something missing would pass too early
    // otherwise.
    Settle();
    EXPECT_FALSE(Has(b, "<sam> n21.|"));
    EXPECT_EQ(Count(f.in, DisconnectNotice()), 1u) << f.in;  // one warning for the whole window
    EXPECT_FALSE(f.closed);

    // Still inside the window: dropped silently. Once it has run out: a new window, count 1.
    const uint64_t ui64Start = Find("sam")->ui64ChatMsgsTick;
    // Two ticks short of the end, since the clock also advances by itself while the test waits.
    ClockAt(ui64Start + 18);
    f.Send("<sam> late|");
    Settle();
    EXPECT_FALSE(Has(b, "<sam> late|"));
    // At a distance of 20 the window has run out, so the line passes and starts a new one.
    ClockAt(ui64Start + 20);
    f.Send("<sam> again|");
    ASSERT_TRUE(WaitFor(b, "<sam> again|"));
    EXPECT_EQ(Find("sam")->ui16ChatMsgs, 1u);
    EXPECT_EQ(Count(f.in, DisconnectNotice()), 1u);
}

// Only the same-text check can act here: the other two chat limits are set far above the number of
// lines sent. The limit of repeats is left at its default.
class DefloodRepeatTest : public DefloodTest {
protected:
    void Configure() override {
        Set(SETSHORT_SameMainChatAction, DEFLOOD_ACTION_IGNORE);
        Set(SETSHORT_MainChatMessages, 100);
        Set(SETSHORT_ChatIntervalMessages, 1000);
    }
};

TEST_F(DefloodRepeatTest, SameLinePassesFiveTimesAndADifferentLineRestarts) {
    Client &b = Online("bob");
    Client &f = Online("sam");
    const std::string sNotice = Hs() + Lang(LAN_PleaseDontFloodSameChat) + "!|";
    for (int i = 0; i < 5; i++) f.Send("<sam> same|");
    // One different line between two runs of five resets the counter, so neither run exceeds the
    // limit and all ten copies pass.
    f.Send("<sam> other|");
    for (int i = 0; i < 5; i++) f.Send("<sam> same|");
    ASSERT_TRUE(WaitFor(b, "<sam> other|"));
    Settle();
    EXPECT_EQ(Count(b.in, "<sam> same|"), 10u);
    EXPECT_FALSE(Has(f, sNotice));

    // The sixth copy in a row is answered with the notice and not relayed, so bob's count stays at
    // 10.
    f.Send("<sam> same|");
    ASSERT_TRUE(WaitFor(f, sNotice));
    Settle();
    EXPECT_EQ(Count(b.in, "<sam> same|"), 10u);
    // The window runs out with the clock: the line counts as new again.
    ClockAt(Find("sam")->ui64SameChatsTick + 60);
    f.Send("<sam> same|");
    EXPECT_TRUE(RunUntil([&] { return Count(b.in, "<sam> same|") == 11u; }));
}

// The rate limit is moved out of the way, and the interval check keeps its defaults, which let
// five lines pass in ten seconds.
class DefloodIntervalTest : public DefloodTest {
protected:
    void Configure() override { Set(SETSHORT_MainChatMessages, 100); }
};

TEST_F(DefloodIntervalTest, SixthLineWaitsForTheSecondsLeft) {
    Client &b = Online("bob");
    Client &f = Online("sam");
    const std::string sWait = Hs() + Lang(LAN_PleaseWait) + " ";
    const std::string sTail = " " + Lang(LAN_SecBeforeNextChatMsg) + ".|";
    // The seconds left that the answer names (-1 when there is none).
    auto secondsLeft = [&]() -> long {
        // Searches from the end, so the newest answer is read when there are several.
        const size_t p = f.in.rfind(sWait);
        if (p == std::string::npos) return -1;
        const size_t q = f.in.find(sTail, p);
        if (q == std::string::npos) return -1;
        return std::stol(f.in.substr(p + sWait.size(), q - p - sWait.size()));
    };
    // One send with six commands, so that the clock can't advance between them.
    f.Send("<sam> i1|<sam> i2|<sam> i3|<sam> i4|<sam> i5|<sam> i6|");
    ASSERT_TRUE(WaitFor(f, sTail)) << f.in;
    EXPECT_EQ(secondsLeft(), 10);  // all six in one read, in the window's first second
    ASSERT_TRUE(WaitFor(b, "<sam> i5|"));

    const uint64_t ui64Start = Find("sam")->ui64ChatIntMsgsTick;
    // Without this the wait below would be satisfied by the answer to the sixth line.
    f.in.clear();
    ClockAt(ui64Start + 4);
    f.Send("<sam> i7|");
    ASSERT_TRUE(WaitFor(f, sTail)) << f.in;
    const long lLeft = secondsLeft();
    // Four of the ten seconds are gone, so at most 6 are left. The clock may have moved on since,
    // hence the lower bound is worked out from its current value.
    EXPECT_LE(lLeft, 6);
    EXPECT_GE(lLeft, (long)(ui64Start + 10 - ui64UptimeTick));
    Settle();
    EXPECT_FALSE(Has(b, "<sam> i6|"));
    EXPECT_FALSE(Has(b, "<sam> i7|"));
    ClockAt(ui64Start + 10);
    f.Send("<sam> i8|");
    EXPECT_TRUE(WaitFor(b, "<sam> i8|"));
}

// Two private messages pass and more are ignored; the interval limit is too high to interfere.
class DefloodPmTest : public DefloodTest {
protected:
    void Configure() override {
        Set(SETSHORT_PmMessages, 2);
        Set(SETSHORT_PmAction, DEFLOOD_ACTION_IGNORE);
        Set(SETSHORT_PMIntervalMessages, 1000);
    }
};

TEST_F(DefloodPmTest, PmFloodIsAnsweredInTheConversationWithTheTarget) {
    Client &b = Online("bob");
    Client &f = Online("sam");
    for (int i = 1; i <= 3; i++) f.Send("$To: bob From: sam $<sam> p" + std::to_string(i) + "|");
    // The answer to sam carries bob as its sender in the protocol header, but the hub's nick in
    // the text itself.
    ASSERT_TRUE(WaitFor(f, "$To: sam From: bob $" + Hs() + Lang(LAN_PleaseDontFloodWithPM) + "!|")) << f.in;
    ASSERT_TRUE(WaitFor(b, "$<sam> p2|"));
    Settle();
    EXPECT_FALSE(Has(b, "$<sam> p3|"));
    EXPECT_FALSE(f.closed);
}

TEST_F(DefloodPmTest, PmFloodToAVeryLongFakeNickIsStillActedUpon) {
    Set(SETSHORT_PmMessages, 1);
    Set(SETSHORT_PmAction, DEFLOOD_ACTION_DISCONNECT);
    // Far longer than an ordinary nick and belonging to nobody online. The action must not depend
    // on whether the answer can be addressed as coming from this nick.
    const std::string sFake(1100, 'n');
    Client &f = Online("sam");
    for (int i = 0; i < 2; i++) f.Send("$To: " + sFake + " From: sam $<sam> p|");
    ASSERT_TRUE(WaitClosed(f));
    // Only the notice itself is looked for, without the private message header. The output on
    // failure is cut to 200 characters because the nick would fill it.
    EXPECT_TRUE(Has(f, DisconnectNoticeFor(LAN_PleaseDontFloodWithPM))) << f.in.substr(0, 200);
    EXPECT_TRUE(udp.Saw("[SYS] Flood type 4 from sam (127.0.0.1) - user closed."));

    // Warn counts its warn events there too and escalates.
    Set(SETSHORT_PmAction, DEFLOOD_ACTION_WARN);
    // With a count of 1 the first warn event escalates at once, and action 0 disconnects.
    Set(SETSHORT_DefloodWarningCount, 1);
    Set(SETSHORT_DefloodWarningAction, 0);
    Client &g = Online("tom");
    for (int i = 0; i < 2; i++) g.Send("$To: " + sFake + " From: tom $<tom> p|");
    ASSERT_TRUE(WaitClosed(g));
    EXPECT_TRUE(Has(g, Hs() + Lang(LAN_YouAreBeingDisconnectedBecause) + ": " + Lang(LAN_PMFlooding) + "!|"));
}

TEST_F(DefloodTest, ExemptUsersAreNeverCheckedAndCountersSaturate) {
    // Both chat checks get a limit of 1, so any of the operator's five lines after the first would
    // trip if he were not exempt.
    Set(SETSHORT_MainChatMessages, 1);
    Set(SETSHORT_MainChatAction, DEFLOOD_ACTION_DISCONNECT);
    Set(SETSHORT_ChatIntervalMessages, 1);
    Client &b = Online("bob");
    Client &o = Online("op");
    MakeOperator("op");  // profile 0 holds bNoDefloodMainChat and bNoChatInterval
    for (int i = 1; i <= 5; i++) o.Send("<op> x" + std::to_string(i) + "|");
    EXPECT_TRUE(WaitFor(b, "<op> x5|"));
    EXPECT_FALSE(o.closed);

    // A counter at its largest value stays there: the window is not restarted by a wrap to 0.
    User *u = Find("bob");
    uint16_t ui16Count = UINT16_MAX;
    uint64_t ui64Start = ui64UptimeTick;
    const int16_t i16Limit = 10;
    // Called twice with the same counter, because a wrap to 0 in the first call would count as a
    // low value in the second. The result is true both times: still over the limit of 10.
    EXPECT_TRUE(DeFloodCheckRate(u, DEFLOOD_CHAT, 1, ui16Count, ui64Start, i16Limit, 60));
    EXPECT_EQ(ui16Count, UINT16_MAX);
    EXPECT_TRUE(DeFloodCheckRate(u, DEFLOOD_CHAT, 1, ui16Count, ui64Start, i16Limit, 60));
    EXPECT_EQ(ui16Count, UINT16_MAX);
    uint16_t ui16Interval = UINT16_MAX;
    // The interval check has its own counting, so it is tested for the same limit.
    EXPECT_TRUE(DeFloodCheckInterval(u, INTERVAL_CHAT, ui16Interval, ui64Start, i16Limit, 60));
    EXPECT_EQ(ui16Interval, UINT16_MAX);
}

TEST_F(DefloodTest, WithoutReportTheOperatorsHearNothingButTheDebugLineGoesOut) {
    Set(SETSHORT_MainChatMessages, 1);
    Set(SETSHORT_MainChatAction, DEFLOOD_ACTION_DISCONNECT);
    Client &o = Online("op");
    MakeOperator("op");
    Client &f = Online("sam");
    // Both lines travel in one send; the second exceeds the limit of 1.
    f.Send("<sam> a|<sam> b|");
    ASSERT_TRUE(WaitClosed(f));
    // The operator gets time to receive a report before its absence is checked.
    Settle();
    EXPECT_TRUE(udp.Saw("[SYS] Flood type 3 from sam (127.0.0.1) - user closed."));
    EXPECT_FALSE(Has(o, "*** ")) << o.in;
}

}  // namespace
