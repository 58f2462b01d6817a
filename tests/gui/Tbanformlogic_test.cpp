// The ban editors' rules on a real ban store in a temporary hub folder, with a
// set clock and a time zone that has daylight saving.
#include "gui/Tbanformlogic.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/Hashbanmanager.h"
#include "foundation/Languagemanager.h"
#include "foundation/Settingmanager.h"
#include "platform/Clock.h"
#include "tests/support/Banlayout.h"
#include "tests/support/Tempdir.h"

namespace {

using namespace banlayout;

// Gives each test a ban store with the language and setting tables around it, a clock standing at
// T0 and Berlin time. TearDown() undoes this in reverse order, so the ban store goes while both
// tables still exist.
class BanEditorTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "Europe/Berlin", 1);
        // Changing the variable alone is not enough: tzset() makes the C library read TZ again,
        // here and after it is unset.
        tzset();
        // The tests also pass the time to Accept(). Both are kept equal, so that a lookup in the
        // store and the editor agree on which bans have ended.
        platform::SetCalendarNowForTest(T0);
        LanguageManager = new LangMan();
        SettingManager = new SetMan();
        Fresh();
    }
    void TearDown() override {
        store.reset();
        delete SettingManager;
        SettingManager = nullptr;
        delete LanguageManager;
        LanguageManager = nullptr;
        platform::ClearCalendarNowForTest();
        unsetenv("TZ");
        tzset();
    }
    // Replaces the store, which frees the old one: references and ban pointers taken from it
    // before are no longer valid.
    hashBanMan &Fresh() {
        store = std::make_unique<hashBanMan>();
        return *store;
    }

    // Declared before the store, so the folder is there before SetUp() runs and is removed after
    // everything else in the fixture.
    TempHubDir hub;
    std::unique_ptr<hashBanMan> store;
};

// The editor's input written like a stored ban: "T NIF nick@ip +600" (kind,
// Nick ban / IP ban / Full ban ticked, texts, end - T0 for a temporary one).
BanEditorInput Input(const std::string &text) {
    std::istringstream in(text);
    std::string kind, bits, rest, when;
    in >> kind >> bits >> rest >> when;
    BanEditorInput b;
    // The three boxes are read by position, and any other character means unticked: "-IF" is an IP
    // ban that is full, without a nick ban.
    b.bNickBan = bits[0] == 'N';
    b.bIpBan = bits[1] == 'I';
    b.bFullBan = bits[2] == 'F';
    const size_t at = rest.find('@');
    b.sNick = rest.substr(0, at);
    b.sIp = rest.substr(at + 1);
    // The offset is converted only for kind T, where it must be present, as stoll() throws on an
    // empty text. A permanent ban gets T0 as its time and the flag that says it does not end.
    b.expiry = BanExpiry::FromTime(kind == "T" ? T0 + std::stoll(when) : T0, kind == "T");
    return b;
}

// Puts an outcome into one string, so that a table row can hold "accepted" or the expected message
// in the same column. The prefix keeps a ban that has gone apart from a refusal.
std::string Outcome(const EditorOutcome &o) {
    switch (o.eKind) {
        case EditorOutcome::ACCEPTED: return "accepted";
        case EditorOutcome::ERROR: return o.sText;
        case EditorOutcome::NOT_FOUND: return "not found: " + o.sText;
        case EditorOutcome::FAILED: return "failed";
    }
    return "?";
}

// One new ban against a prepared store. `before`, `input` and `after` use the same notation; in
// `after` the temporary bans come before the permanent ones, whatever order they were stored in.
struct NewBanCase {
    const char *name;
    const char *before;
    const char *input;
    const char *result;   // "accepted" or the message
    const char *after;
};

// Runs each row on a store of its own, so rows do not affect one another. The store is passed in
// because it is a protected member that a free function cannot reach through the fixture.
void RunNewBanCases(BanEditorTest &t, const std::vector<NewBanCase> &cases,
                    std::unique_ptr<hashBanMan> &store) {
    for (const NewBanCase &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " | " + c.before + " + " + c.input);
        store = std::make_unique<hashBanMan>();
        Seed(*store, c.before);
        // Counted after seeding, so that only saves made by Accept() show up in the comparison
        // below.
        const uint32_t savesBefore = store->ui32SaveCalled;
        // No ban and serial 0 ask for a new ban. This is the path that compares with the stored
        // bans; a change to an existing ban does not.
        const EditorOutcome o = BanEditorLogic::Accept(*store, Input(c.input), nullptr, 0, T0);
        EXPECT_EQ(Outcome(o), c.result);
        EXPECT_EQ(Describe(*store), c.after);
        ExpectTablesConsistent(*store);
        const bool bAccepted = o.eKind == EditorOutcome::ACCEPTED;
        // A refusal must not save, and an accepted ban must. Together with `after` this shows that
        // a refused ban left the store as it was.
        EXPECT_EQ(store->ui32SaveCalled != savesBefore, bAccepted);
        if (bAccepted) {
            // Looks the returned pointer up in the store: the caller gets the stored record
            // itself, not a copy.
            EXPECT_EQ(store->FindBan(o.pBan), o.pBan);
        }
    }
    (void)t;
}

constexpr const char *OK = "accepted";
constexpr const char *SIMILAR = "Similar ban already exist!";

// Rows with two mistakes fix the order of the checks. "T NI- @10.0.0 +600" lacks the nick and has
// a bad IP, and the nick is reported; "T N-- @ -60" lacks the nick and has ended, and again the
// nick is reported.
TEST_F(BanEditorTest, ValidationInOrder) {
    struct Case {
        const char *name;
        BanEditorInput in;
        const char *text;
    };
    // The end must lie beyond the current minute: +0 is refused and +60 is taken. For a permanent
    // ban the time is not looked at.
    const std::vector<Case> cases = {
        {"nothing ticked but Temporary", Input("T --- Bad@1.2.3.4 +600"),
         "You can't create ban if you don't ban nick or IP!"},
        {"nick ban without a nick, before a bad IP", Input("T NI- @10.0.0 +600"), "For nick ban must be nick specified!"},
        {"IP ban without an IP", Input("P -I- Bad@"), "For IP ban must be IP specified!"},
        {"IP of three groups", Input("P NI- Bad@10.0.0"), "10.0.0 is not valid IP address!"},
        {"a bad IP text without IP ban is not checked", Input("P N-- Bad@10.0.0"), OK},
        {"the nick is not checked without Nick ban", Input("P -I- @1.2.3.4"), OK},
        {"end in the current minute", Input("T NI- Bad@1.2.3.4 +0"),
         "Bad time specified. With that time, the ban would already have expired!"},
        {"end in the past, permanent ticked", Input("P N-- Bad@ -600"), OK},
        {"end one minute later", Input("T N-- Bad@ +60"), OK},
        {"the bad time comes last", Input("T N-- @ -60"), "For nick ban must be nick specified!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hashBanMan &s = Fresh();
        const EditorOutcome o = BanEditorLogic::Accept(s, c.in, nullptr, 0, T0);
        EXPECT_EQ(Outcome(o), c.text);
        if (o.eKind != EditorOutcome::ACCEPTED) {
            // A refused input leaves neither a ban nor a save behind.
            EXPECT_EQ(Describe(s), "");
            EXPECT_EQ(s.ui32SaveCalled, 0u);
        }
    }
}

// Every row of the nick pass: the stored ban E of the nick against the new ban N.
TEST_F(BanEditorTest, NickPass) {
    // In these results a nick is left with a single nick ban. Where E is full and temporary and N
    // is permanent but not full, N takes over the nick, yet E still bans the IP more strictly
    // until it ends. So "T NIF +600" stays as "T -IF +600" beside "P NI-". Where E lasts longer on
    // another IP, it keeps the nick and N is stored as an IP ban only.
    RunNewBanCases(*this, {
        // N with IP ban, permanent; E permanent.
        {"same IP, neither full", "P NI- Bad@1.1.1.1", "P NI- Bad@1.1.1.1", SIMILAR, "P NI- Bad@1.1.1.1"},
        {"same IP, N full, E not", "P NI- Bad@1.1.1.1", "P NIF Bad@1.1.1.1", OK, "P NIF Bad@1.1.1.1"},
        {"same IP, both full", "P NIF Bad@1.1.1.1", "P NIF Bad@1.1.1.1", SIMILAR, "P NIF Bad@1.1.1.1"},
        {"E on another IP: N keeps only its IP", "P NI- Bad@2.2.2.2", "P NI- Bad@1.1.1.1", OK,
         "P NI- Bad@2.2.2.2; P -I- Bad@1.1.1.1"},
        {"E without IP ban", "P N-- Bad@", "P NI- Bad@1.1.1.1", OK, "P NI- Bad@1.1.1.1"},
        // N with IP ban, permanent or ending later; E temporary.
        {"temp E same IP, E full, N not: E keeps its IP ban", "T NIF Bad@1.1.1.1 +600", "P NI- Bad@1.1.1.1", OK,
         "T -IF Bad@1.1.1.1 +600; P NI- Bad@1.1.1.1"},
        {"temp E same IP, not full", "T NI- Bad@1.1.1.1 +600", "T NI- Bad@1.1.1.1 +900", OK,
         "T NI- Bad@1.1.1.1 +900"},
        {"temp E same IP, both full", "T NIF Bad@1.1.1.1 +600", "P NIF Bad@1.1.1.1", OK, "P NIF Bad@1.1.1.1"},
        {"temp E on another IP", "T NI- Bad@2.2.2.2 +600", "P NI- Bad@1.1.1.1", OK,
         "T -I- Bad@2.2.2.2 +600; P NI- Bad@1.1.1.1"},
        {"temp E without IP ban", "T N-- Bad@ +600", "T NI- Bad@1.1.1.1 +900", OK, "T NI- Bad@1.1.1.1 +900"},
        // N with IP ban, temporary; E permanent or not ending before N.
        {"perm E same IP, N not full", "P NI- Bad@1.1.1.1", "T NI- Bad@1.1.1.1 +600", SIMILAR, "P NI- Bad@1.1.1.1"},
        {"perm E same IP, N full, E not", "P NI- Bad@1.1.1.1", "T NIF Bad@1.1.1.1 +600", OK,
         "T -IF Bad@1.1.1.1 +600; P NI- Bad@1.1.1.1"},
        {"equal end, same IP", "T NI- Bad@1.1.1.1 +600", "T NI- Bad@1.1.1.1 +600", SIMILAR,
         "T NI- Bad@1.1.1.1 +600"},
        {"later E on another IP", "T NI- Bad@2.2.2.2 +900", "T NI- Bad@1.1.1.1 +600", OK,
         "T NI- Bad@2.2.2.2 +900; T -I- Bad@1.1.1.1 +600"},
        {"perm E without IP ban", "P N-- Bad@", "T NI- Bad@1.1.1.1 +600", OK, "T -I- Bad@1.1.1.1 +600; P N-- Bad@"},
        // N without IP ban.
        {"perm N, perm E", "P NI- Bad@1.1.1.1", "P N-- Bad@", SIMILAR, "P NI- Bad@1.1.1.1"},
        {"temp N, perm E", "P N-- Bad@", "T N-- Bad@ +600", SIMILAR, "P N-- Bad@"},
        {"temp N, E ending later", "T N-- Bad@ +900", "T N-- Bad@ +600", SIMILAR, "T N-- Bad@ +900"},
        {"perm N, temp E with IP ban", "T NI- Bad@1.1.1.1 +600", "P N-- Bad@", OK,
         "T -I- Bad@1.1.1.1 +600; P N-- Bad@"},
        {"perm N, temp nick-only E", "T N-- Bad@ +600", "P N-- Bad@", OK, "P N-- Bad@"},
        {"temp N, earlier nick-only E", "T N-- Bad@ +600", "T N-- Bad@ +900", OK, "T N-- Bad@ +900"},
        // The nick is compared ignoring case; an ended ban met on the way goes.
        {"other case", "P N-- bAD@", "P N-- Bad@", SIMILAR, "P N-- bAD@"},
        {"ended E", "T N-- Bad@ -10", "P N-- Bad@", OK, "P N-- Bad@"},
    }, store);
}

// Every row of the IP pass: each stored ban B of the IP against the new ban N.
TEST_F(BanEditorTest, IpPass) {
    // A stored ban is dropped when N covers it: B has no nick ban, does not outlast N and is not
    // full unless N is full too. An IP-only N is refused when B already covers it in the same
    // sense. The rows with Nick ban ticked are not refused here, since such a ban adds a nick even
    // where the IP is already banned.
    RunNewBanCases(*this, {
        // Nick ban ticked, permanent.
        {"B with a nick ban stays", "P NI- Other@1.1.1.1", "P NI- Bad@1.1.1.1", OK,
         "P NI- Other@1.1.1.1; P NI- Bad@1.1.1.1"},
        {"B full, N not: stays", "T -IF @1.1.1.1 +600", "P NI- Bad@1.1.1.1", OK,
         "T -IF @1.1.1.1 +600; P NI- Bad@1.1.1.1"},
        {"B IP only: dropped", "P -I- @1.1.1.1", "P NI- Bad@1.1.1.1", OK, "P NI- Bad@1.1.1.1"},
        {"B full, N full: dropped", "P -IF @1.1.1.1", "P NIF Bad@1.1.1.1", OK, "P NIF Bad@1.1.1.1"},
        // Nick ban ticked, temporary.
        {"perm B stays", "P -I- @1.1.1.1", "T NI- Bad@1.1.1.1 +600", OK, "T NI- Bad@1.1.1.1 +600; P -I- @1.1.1.1"},
        {"B ending after N stays", "T -I- @1.1.1.1 +900", "T NI- Bad@1.1.1.1 +600", OK,
         "T -I- @1.1.1.1 +900; T NI- Bad@1.1.1.1 +600"},
        {"B ending with N: dropped", "T -I- @1.1.1.1 +600", "T NI- Bad@1.1.1.1 +600", OK,
         "T NI- Bad@1.1.1.1 +600"},
        {"temp B with a nick ban stays", "T NI- Other@1.1.1.1 +300", "T NI- Bad@1.1.1.1 +600", OK,
         "T NI- Other@1.1.1.1 +300; T NI- Bad@1.1.1.1 +600"},
        {"earlier full B, N not: stays", "T -IF @1.1.1.1 +300", "T NI- Bad@1.1.1.1 +600", OK,
         "T -IF @1.1.1.1 +300; T NI- Bad@1.1.1.1 +600"},
        // Nick ban unticked, permanent, B temporary.
        {"temp B with a nick ban stays", "T NI- Other@1.1.1.1 +600", "P -I- @1.1.1.1", OK,
         "T NI- Other@1.1.1.1 +600; P -I- @1.1.1.1"},
        {"temp B full, N not: stays", "T -IF @1.1.1.1 +600", "P -I- @1.1.1.1", OK,
         "T -IF @1.1.1.1 +600; P -I- @1.1.1.1"},
        {"temp B IP only: dropped", "T -I- @1.1.1.1 +600", "P -I- @1.1.1.1", OK, "P -I- @1.1.1.1"},
        // Nick ban unticked, permanent, B permanent.
        {"neither full: refused", "P -I- @1.1.1.1", "P -I- @1.1.1.1", SIMILAR, "P -I- @1.1.1.1"},
        {"both full: refused", "P -IF @1.1.1.1", "P -IF @1.1.1.1", SIMILAR, "P -IF @1.1.1.1"},
        {"N full, B with a nick ban: stays", "P NI- Other@1.1.1.1", "P -IF @1.1.1.1", OK,
         "P NI- Other@1.1.1.1; P -IF @1.1.1.1"},
        {"N full, B IP only: dropped", "P -I- @1.1.1.1", "P -IF @1.1.1.1", OK, "P -IF @1.1.1.1"},
        // Nick ban unticked, temporary.
        {"earlier B dropped", "T -I- @1.1.1.1 +300", "T -I- @1.1.1.1 +600", OK, "T -I- @1.1.1.1 +600"},
        {"earlier B with a nick ban stays", "T NI- Other@1.1.1.1 +300", "T -I- @1.1.1.1 +600", OK,
         "T NI- Other@1.1.1.1 +300; T -I- @1.1.1.1 +600"},
        {"earlier full B stays", "T -IF @1.1.1.1 +300", "T -I- @1.1.1.1 +600", OK,
         "T -IF @1.1.1.1 +300; T -I- @1.1.1.1 +600"},
        {"perm B, N not full: refused", "P -I- @1.1.1.1", "T -I- @1.1.1.1 +600", SIMILAR, "P -I- @1.1.1.1"},
        {"perm B, N full: both stay", "P -I- @1.1.1.1", "T -IF @1.1.1.1 +600", OK,
         "T -IF @1.1.1.1 +600; P -I- @1.1.1.1"},
        {"later full B: refused", "T -IF @1.1.1.1 +900", "T -IF @1.1.1.1 +600", SIMILAR, "T -IF @1.1.1.1 +900"},
        // Bans of other IPs are not looked at.
        {"other IP", "P -I- @1.1.1.2", "P -I- @1.1.1.1", OK, "P -I- @1.1.1.2; P -I- @1.1.1.1"},
    }, store);
}

// A refusal further down the IP chain changes nothing, not even the bans
// before it that the pass would drop.
TEST_F(BanEditorTest, RefusalAfterADroppableBanKeepsEveryBan) {
    // Seeded oldest first: the IP chain holds the temporary ban before the permanent one.
    RunNewBanCases(*this, {
        {"permanent IP-only", "P -I- @1.1.1.1; T -I- @1.1.1.1 +300", "P -I- @1.1.1.1", SIMILAR,
         "T -I- @1.1.1.1 +300; P -I- @1.1.1.1"},
        {"temporary IP-only", "P -I- @1.1.1.1; T -I- @1.1.1.1 +300", "T -I- @1.1.1.1 +600", SIMILAR,
         "T -I- @1.1.1.1 +300; P -I- @1.1.1.1"},
        {"nick pass drops, IP pass refuses", "P -I- @1.1.1.1; T N-- Bad@ +300", "T NI- Bad@1.1.1.1 +600", OK,
         "T NI- Bad@1.1.1.1 +600; P -I- @1.1.1.1"},
        {"a ban both passes meet is dropped once", "P NI- Bad@1.1.1.1; T NI- Other@1.1.1.1 +300",
         "P NIF Bad@1.1.1.1", OK, "T NI- Other@1.1.1.1 +300; P NIF Bad@1.1.1.1"},
    }, store);
}

// The two texts are cut differently. A reason may have 255 characters and a longer one ends in
// dots, while the name of the one who banned is cut to 63 without any sign.
TEST_F(BanEditorTest, TextCuts) {
    BanEditorInput in = Input("P N-- Bad@");
    in.sReason = std::string(255, 'r');
    in.sBy = std::string(64, 'b');
    EditorOutcome o = BanEditorLogic::Accept(*store, in, nullptr, 0, T0);
    ASSERT_EQ(o.eKind, EditorOutcome::ACCEPTED);
    EXPECT_EQ(std::string(o.pBan->sReason), std::string(255, 'r'));
    EXPECT_EQ(std::string(o.pBan->sBy), std::string(63, 'b'));

    in = Input("P N-- Other@");
    in.sReason = std::string(256, 'r');
    o = BanEditorLogic::Accept(*store, in, nullptr, 0, T0);
    ASSERT_EQ(o.eKind, EditorOutcome::ACCEPTED);
    // 252 characters and three dots make 255 again, the same length as the longest reason kept
    // whole.
    EXPECT_EQ(std::string(o.pBan->sReason), std::string(252, 'r') + "...");
    // Input() left this text empty, and an empty text is stored as a null pointer, so code that
    // reads it must check first.
    EXPECT_EQ(o.pBan->sBy, nullptr);

    // A changed ban takes the same cuts; an equal text is kept, an empty one goes.
    BanItem *pBan = o.pBan;
    char *sOldReason = pBan->sReason;
    in.sReason = sOldReason;
    in.sBy = std::string(70, 'c');
    o = BanEditorLogic::Accept(*store, in, pBan, pBan->ui64Serial, T0);
    ASSERT_EQ(o.eKind, EditorOutcome::ACCEPTED);
    // Compares the pointers, not the texts: an unchanged reason keeps its buffer, and a pointer to
    // it held elsewhere stays good.
    EXPECT_EQ(pBan->sReason, sOldReason);
    EXPECT_EQ(std::string(pBan->sBy), std::string(63, 'c'));
    in.sReason.clear();
    o = BanEditorLogic::Accept(*store, in, pBan, pBan->ui64Serial, T0);
    EXPECT_EQ(pBan->sReason, nullptr);
}

// BanExpiry holds the fields of a local date and time, and ToTime() turns them into seconds since
// 1970. The checks go there and back, as the fields can name a day that does not exist.
TEST_F(BanEditorTest, ExpiryByTheCalendar) {
    // Day 31 of April is the first of May.
    BanExpiry e = BanExpiry::FromTime(T0, true);
    e.iYear = 2027;
    // Months count from 0: 3 is April, and the 4 read back is May. Year and day are the plain
    // calendar numbers.
    e.iMonth = 3;
    e.iDay = 31;
    e.iHour = 12;
    e.iMinute = 5;
    const BanExpiry back = BanExpiry::FromTime(e.ToTime(T0), true);
    EXPECT_EQ(back.iMonth, 4);
    EXPECT_EQ(back.iDay, 1);
    EXPECT_EQ(back.iHour, 12);
    EXPECT_EQ(back.iMinute, 5);

    // Chosen in January (winter time), a July end keeps the chosen hour.
    const int64_t tJanuary = 1799316000;  // 2027-01-07 10:00:00 UTC
    e.iMonth = 6;
    e.iDay = 15;
    e.iHour = 14;
    e.iMinute = 30;
    // Berlin is one hour ahead of UTC on tJanuary and two hours in July. With January's offset,
    // 14:30 would become 13:30 UTC and read back as 15:30; the offset valid at the end itself
    // gives 12:30 UTC.
    const int64_t tEnd = e.ToTime(tJanuary);
    const BanExpiry july = BanExpiry::FromTime(tEnd, true);
    EXPECT_EQ(july.iHour, 14);
    EXPECT_EQ(july.iMinute, 30);
    EXPECT_EQ(tEnd, 1815654600);  // 2027-07-15 12:30:00 UTC, 14:30 summer time

    // 64-bit: an end after January 2038 does not wrap.
    e.iYear = 2040;
    // The limit is the start of 2040 in UTC and lies above 2147483647, the largest time a signed
    // 32-bit number can hold.
    EXPECT_GT(e.ToTime(tJanuary), INT64_C(2208988800));

    // The last year offered is 2038 for T0, but it moves on with the clock: at the start of 2041
    // it is 2042, so a ban can still be set to end in the following year.
    EXPECT_EQ(BanLastYear(T0), 2038);
    EXPECT_EQ(BanLastYear(INT64_C(2240611200)), 2042);  // in 2041
}

// Walks one record through a chain of changes. Each step starts from what the one before left, so
// the steps cannot be reordered or removed singly.
TEST_F(BanEditorTest, ModifyInPlace) {
    Seed(*store, "T NI- A@1.1.1.1 +600; T NI- B@2.2.2.2 +600; P NI- C@3.3.3.3; P N-- D@");
    // The first temporary ban is A. The pointer is used to the end of the test, which holds
    // because a change works on the record in place and does not replace it.
    BanItem *pA = store->TempBanListS;

    // A temporary ban made permanent ends the permanent list; both lists stay whole.
    BanEditorInput in = Input("P NI- A@1.1.1.1");
    EditorOutcome o = BanEditorLogic::Accept(*store, in, pA, pA->ui64Serial, T0);
    ASSERT_EQ(o.eKind, EditorOutcome::ACCEPTED);
    EXPECT_EQ(o.pBan, pA);
    EXPECT_EQ(Describe(*store), "T NI- B@2.2.2.2 +600; P NI- C@3.3.3.3; P N-- D@; P NI- A@1.1.1.1");
    // The tail pointer must follow the move and the moved record must end the list. A stale `next`
    // would lead from the permanent bans back into the temporary ones.
    EXPECT_EQ(store->PermBanListE, pA);
    EXPECT_EQ(pA->next, nullptr);
    ExpectTablesConsistent(*store);

    // And back: the end of the temporary list with the new end.
    in = Input("T NI- A@1.1.1.1 +1200");
    o = BanEditorLogic::Accept(*store, in, pA, pA->ui64Serial, T0);
    // A was first in the temporary list and now comes after B: changing the kind appends to the
    // other list and does not restore the old place.
    EXPECT_EQ(Describe(*store), "T NI- B@2.2.2.2 +600; T NI- A@1.1.1.1 +1200; P NI- C@3.3.3.3; P N-- D@");
    ExpectTablesConsistent(*store);

    // Nick ban unticked, nick kept: the ban leaves the nick table only.
    in = Input("T -I- A@1.1.1.1 +1200");
    o = BanEditorLogic::Accept(*store, in, pA, pA->ui64Serial, T0);
    EXPECT_EQ(Describe(pA), "T -I- A@1.1.1.1 +1200");
    // The record still carries the nick as text, but a lookup by nick must not find it, or the
    // unticked nick ban would still apply.
    EXPECT_EQ(store->FindNick("A", 1), nullptr);
    ExpectTablesConsistent(*store);

    // A new IP and nick move it in both tables; IP ban unticked keeps the IP text only.
    in = Input("T NIF E@4.4.4.4 +1200");
    BanEditorLogic::Accept(*store, in, pA, pA->ui64Serial, T0);
    EXPECT_EQ(store->FindIP(Ip("4.4.4.4"), T0), pA);
    EXPECT_EQ(store->FindIP(Ip("1.1.1.1"), T0), nullptr);
    // Found with a small letter although stored as "E", since the nick table ignores case.
    EXPECT_EQ(store->FindNick("e", 1), pA);
    in = Input("T N-F E@4.4.4.4 +1200");
    BanEditorLogic::Accept(*store, in, pA, pA->ui64Serial, T0);
    // The input had Full ban ticked without IP ban. The full flag is dropped with the IP ban,
    // while the address stays as text.
    EXPECT_EQ(Describe(pA), "T N-- E@4.4.4.4 +1200");
    in = Input("T N-- E@ +1200");
    BanEditorLogic::Accept(*store, in, pA, pA->ui64Serial, T0);
    EXPECT_EQ(Describe(pA), "T N-- E@ +1200");
    ExpectTablesConsistent(*store);

    // Nothing else is looked at: an equal ban beside it is no refusal.
    BanItem *pD = store->PermBanListE;
    in = Input("P NI- C@3.3.3.3");
    // D becomes equal to C and is accepted. The same input for a new ban would be refused as
    // similar, because the passes over stored bans run only for new ones.
    o = BanEditorLogic::Accept(*store, in, pD, pD->ui64Serial, T0);
    EXPECT_EQ(o.eKind, EditorOutcome::ACCEPTED);
    ExpectTablesConsistent(*store);
}

// An editor may stay open while its ban goes away. It therefore keeps the serial next to the
// pointer, and Accept() must check both before it touches the record.
TEST_F(BanEditorTest, ModifyOfAGoneBan) {
    Seed(*store, "T N-- A@ +60; P N-- B@");
    BanItem *pA = store->TempBanListS;
    BanItem *pB = store->PermBanListS;
    const uint64_t ui64A = pA->ui64Serial;

    // Ended meanwhile: deleted by the lookup, nothing accepted.
    platform::SetCalendarNowForTest(T0 + 120);
    EditorOutcome o = BanEditorLogic::Accept(*store, Input("P N-- A@"), pA, ui64A, T0 + 120);
    EXPECT_EQ(Outcome(o), "not found: Ban not found!");
    EXPECT_EQ(Describe(*store), "P N-- B@");

    // A record at the editor's address but not the one it was opened on.
    o = BanEditorLogic::Accept(*store, Input("P N-- X@"), pB, pB->ui64Serial + 1, T0 + 120);
    EXPECT_EQ(o.eKind, EditorOutcome::NOT_FOUND);
    EXPECT_EQ(Describe(*store), "P N-- B@");
    // Neither attempt asked for a save, not even the one in which the ended ban was removed.
    EXPECT_EQ(store->ui32SaveCalled, 0u);
}

// --- range-ban editor --------------------------------------------------------

RangeBanEditorInput RangeInput(const char *from, const char *to, bool bFull, int64_t i64End) {
    RangeBanEditorInput r;
    r.sFromIp = from;
    r.sToIp = to;
    r.bFullBan = bFull;
    // 0 stands for a permanent ban here and any other value is the distance from T0, so a
    // temporary range ban ending exactly at T0 cannot be written this way.
    r.expiry = BanExpiry::FromTime(i64End == 0 ? T0 : T0 + i64End, i64End != 0);
    return r;
}

TEST_F(BanEditorTest, RangeValidation) {
    struct Case {
        RangeBanEditorInput in;
        const char *text;
    };
    // The first address is checked before the second, and the time after both. The last row
    // crosses from 127 to 128, where the top bit becomes set: compared as signed 32-bit numbers,
    // the upper end would be the smaller one and the range would be refused.
    const std::vector<Case> cases = {
        {RangeInput("", "10.0.0.0", false, 0), "No valid IP specified"},
        {RangeInput("10.0.0", "", false, 0), "10.0.0 is not valid IP address!"},
        {RangeInput("10.0.0.1", "", false, 0), "No valid IP specified"},
        {RangeInput("10.0.0.1", "10.0.0.256", false, 0), "10.0.0.256 is not valid IP address!"},
        {RangeInput("10.0.0.5", "10.0.0.5", false, 0), "No valid IP range specified!"},
        {RangeInput("10.0.0.9", "10.0.0.1", false, 600), "No valid IP range specified!"},
        {RangeInput("10.0.0.1", "10.0.0.9", false, -60),
         "Bad time specified. With that time, the ban would already have expired!"},
        {RangeInput("127.255.255.255", "128.0.0.0", false, 0), OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in.sFromIp + "-" + c.in.sToIp);
        hashBanMan &s = Fresh();
        const EditorOutcome o = RangeBanEditorLogic::Accept(s, c.in, nullptr, 0, T0);
        EXPECT_EQ(Outcome(o), c.text);
        // Only the last row is accepted, so its stored form can be written out here; after a
        // refusal the store must be empty.
        EXPECT_EQ(Describe(s), o.eKind == EditorOutcome::ACCEPTED ? "RP- 127.255.255.255-128.0.0.0" : "");
    }
}

// Only a stored ban with the same two ends counts; a range that merely overlaps is left alone, as
// the last row shows.
TEST_F(BanEditorTest, RangeSameRange) {
    struct Case {
        const char *name, *before;
        RangeBanEditorInput in;
        const char *result, *after;
    };
    // A stored full ban to +300 and a new plain one to +600 both stay, since one is stricter and
    // the other longer. Were the new one full as well, it would cover the old one and replace it.
    // A plain permanent ban, however, is refused while a full temporary one exists.
    const std::vector<Case> cases = {
        {"perm against full temp", "RTF 10.0.0.0-10.0.0.255 +600", RangeInput("10.0.0.0", "10.0.0.255", false, 0),
         SIMILAR, "RTF 10.0.0.0-10.0.0.255 +600"},
        {"full perm against full temp", "RTF 10.0.0.0-10.0.0.255 +600", RangeInput("10.0.0.0", "10.0.0.255", true, 0),
         OK, "RPF 10.0.0.0-10.0.0.255"},
        {"full perm replaces a perm", "RP- 10.0.0.0-10.0.0.255", RangeInput("10.0.0.0", "10.0.0.255", true, 0), OK,
         "RPF 10.0.0.0-10.0.0.255"},
        {"perm against perm", "RP- 10.0.0.0-10.0.0.255", RangeInput("10.0.0.0", "10.0.0.255", false, 0), SIMILAR,
         "RP- 10.0.0.0-10.0.0.255"},
        {"temp beside an earlier full temp", "RTF 10.0.0.0-10.0.0.255 +300",
         RangeInput("10.0.0.0", "10.0.0.255", false, 600), OK,
         "RTF 10.0.0.0-10.0.0.255 +300; RT- 10.0.0.0-10.0.0.255 +600"},
        {"full temp replaces an earlier full temp", "RTF 10.0.0.0-10.0.0.255 +300",
         RangeInput("10.0.0.0", "10.0.0.255", true, 600), OK, "RTF 10.0.0.0-10.0.0.255 +600"},
        {"temp against perm", "RP- 10.0.0.0-10.0.0.255", RangeInput("10.0.0.0", "10.0.0.255", false, 600), SIMILAR,
         "RP- 10.0.0.0-10.0.0.255"},
        {"full temp beside a perm", "RP- 10.0.0.0-10.0.0.255", RangeInput("10.0.0.0", "10.0.0.255", true, 600), OK,
         "RP- 10.0.0.0-10.0.0.255; RTF 10.0.0.0-10.0.0.255 +600"},
        {"overlapping ranges are not looked at", "RP- 10.0.0.0-10.0.0.254",
         RangeInput("10.0.0.0", "10.0.0.255", false, 0), OK, "RP- 10.0.0.0-10.0.0.254; RP- 10.0.0.0-10.0.0.255"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hashBanMan &s = Fresh();
        Seed(s, c.before);
        const EditorOutcome o = RangeBanEditorLogic::Accept(s, c.in, nullptr, 0, T0);
        EXPECT_EQ(Outcome(o), c.result);
        EXPECT_EQ(Describe(s), c.after);
        if (o.eKind == EditorOutcome::ACCEPTED) {
            // A new range ban goes to the end of the list. Range bans share one list for both
            // kinds, so the descriptions above follow the order of storing.
            EXPECT_EQ(o.pRangeBan, s.RangeBanListE);
        }
    }
}

// Changes the first range ban twice, then tries the last one after its end. With a single list for
// both kinds, a change from permanent to temporary moves nothing.
TEST_F(BanEditorTest, RangeModify) {
    Seed(*store, "RP- 10.0.0.0-10.0.0.255; RP- 11.0.0.0-11.0.0.255; RT- 12.0.0.0-12.0.0.255 +600");
    RangeBanItem *pFirst = store->RangeBanListS;

    // Permanent to temporary keeps its place; addresses and full follow the input.
    RangeBanEditorInput in = RangeInput("10.0.0.0", "10.0.1.255", true, 900);
    in.sReason = "spam";
    EditorOutcome o = RangeBanEditorLogic::Accept(*store, in, pFirst, pFirst->ui64Serial, T0);
    ASSERT_EQ(o.eKind, EditorOutcome::ACCEPTED);
    EXPECT_EQ(o.pRangeBan, pFirst);
    EXPECT_EQ(Describe(*store),
              "RTF 10.0.0.0-10.0.1.255 +900; RP- 11.0.0.0-11.0.0.255; RT- 12.0.0.0-12.0.0.255 +600");
    EXPECT_STREQ(pFirst->sReason, "spam");
    // The numeric address must change together with the text, or the range would go on being
    // matched by its old end.
    EXPECT_EQ(pFirst->ui32ToIpHash, Ip("10.0.1.255"));

    // Equal to another stored range: nothing is refused when changing.
    in = RangeInput("11.0.0.0", "11.0.0.255", false, 0);
    o = RangeBanEditorLogic::Accept(*store, in, pFirst, pFirst->ui64Serial, T0);
    EXPECT_EQ(Describe(*store), "RP- 11.0.0.0-11.0.0.255; RP- 11.0.0.0-11.0.0.255; RT- 12.0.0.0-12.0.0.255 +600");
    // The new input carries no reason, and that clears the stored "spam": the input replaces the
    // ban's texts as a whole and is not merged with them.
    EXPECT_EQ(pFirst->sReason, nullptr);

    // Ended meanwhile: gone, nothing accepted.
    RangeBanItem *pLast = store->RangeBanListE;
    platform::SetCalendarNowForTest(T0 + 700);
    // The last ban ended at T0 + 600 and the clock now stands at T0 + 700. Trying to make it
    // permanent must not bring it back.
    o = RangeBanEditorLogic::Accept(*store, RangeInput("12.0.0.0", "12.0.0.255", false, 0), pLast,
                                    pLast->ui64Serial, T0 + 700);
    EXPECT_EQ(o.eKind, EditorOutcome::NOT_FOUND);
    // The attempt also removed the ended ban, so only the two permanent ranges are left.
    EXPECT_EQ(Describe(*store), "RP- 11.0.0.0-11.0.0.255; RP- 11.0.0.0-11.0.0.255");
}

TEST_F(BanEditorTest, RangeEndAfter2030) {
    // A clock in 2031: the year field shows 2031 and a temporary range ban ending then is taken.
    const int64_t t2031 = 1925024400;  // 2031-01-01 09:00:00 UTC
    platform::SetCalendarNowForTest(t2031);
    RangeBanEditorInput in = RangeInput("10.0.0.0", "10.0.0.255", false, 0);
    // Set separately because RangeInput() counts from T0, while this end has to count from the
    // clock in 2031.
    in.expiry = BanExpiry::FromTime(t2031 + 3600, true);
    EXPECT_EQ(in.expiry.iYear, 2031);
    EXPECT_GE(BanLastYear(t2031), 2038);
    const EditorOutcome o = RangeBanEditorLogic::Accept(*store, in, nullptr, 0, t2031);
    ASSERT_EQ(o.eKind, EditorOutcome::ACCEPTED);
    // The end comes back to the second: the way through the calendar fields and local time loses
    // nothing for an end on a full minute.
    EXPECT_EQ(o.pRangeBan->tempbanexpire, t2031 + 3600);
}

}  // namespace
