/*
 * Tests the hub's ban store: permanent and temporary bans on nicks and addresses, bans on address
 * ranges, the lookups, and cfg/BanList.xml. The content of a store is written as short text, which
 * Seed turns into bans and Describe reads back, so an operation becomes a table row with the text
 * before and after it. BanStoreTest supplies the clock, the global managers and one store, and
 * BanOperations replaces that store for each row. BanListFile saves or writes a list and loads it
 * into a second store, as a new start of the hub would.
 */
#include "foundation/Hashbanmanager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/Languagemanager.h"
#include "foundation/Settingmanager.h"
#include "foundation/Utility.h"
#include "platform/Clock.h"
#include "platform/Heap.h"
#include "server/Storehooks.h"
#include "server/User.h"
#include "tests/support/Banlayout.h"
#include "tests/support/Tempdir.h"

namespace {

using namespace banlayout;


// Fixture that owns all a store needs. The temporary folder is a member, so it exists before SetUp
// and outlives TearDown. The users made by a test are owned here as well.
class BanStoreTest : public testing::Test {
protected:
    void SetUp() override {
        // Ends of bans are compared with this clock and written relative to it. With the time held
        // at T0, ten minutes is exactly +600, however long the test takes.
        platform::SetCalendarNowForTest(T0);
        SetStoreHooks(HubStoreHooks());  // the stores read the hub's users
        LanguageManager = new LangMan();
        SettingManager = new SetMan();
        // The store is built last, because its operations use what is set up before it, such as
        // DefaultTempBanTime from SettingManager.
        store = std::make_unique<hashBanMan>();
    }

    void TearDown() override {
        // The store goes first, while the users and the managers still exist. The global pointers,
        // the clock and the hooks are then reset, so the next test does not start with leftovers
        // of this one.
        store.reset();
        users.clear();
        delete SettingManager;
        SettingManager = nullptr;
        delete LanguageManager;
        LanguageManager = nullptr;
        platform::ClearCalendarNowForTest();
        SetStoreHooks(nullptr);
    }

    // Sets the nick and both forms of the address, text and number, without a login. The returned
    // pointer stays valid until TearDown: when the vector grows it moves the owning pointers, not
    // the users.
    User* MakeUser(const char* nick, const char* ip) {
        users.push_back(std::make_unique<User>());
        User* u = users.back().get();
        UserSetNick(u, nick, static_cast<uint32_t>(strlen(nick)));
        strcpy(u->sIP, ip);
        u->ui8IpLen = static_cast<uint8_t>(strlen(ip));
        u->ui32IP = Ip(ip);
        return u;
    }

    TempHubDir hub;
    std::unique_ptr<hashBanMan> store;
    std::vector<std::unique_ptr<User>> users;
};

// One operation on a store: before, the call (its result as a number), the
// result and the store after. `saved` says whether a save request followed.
struct OpCase {
    const char* name;
    const char* before;
    std::function<int(hashBanMan&, User*)> call;
    int result;
    const char* after;
    bool saved;
};

// Runs each row on a store of its own from fresh, so rows cannot influence one another. The trace
// names the row in a failure message. The check at the end of each row looks for lists and hash
// tables that no longer agree, which the text alone might not show.
void RunCases(const std::vector<OpCase>& cases, User* user, const std::function<hashBanMan*()>& fresh) {
    for (const OpCase& c : cases) {
        SCOPED_TRACE(c.name);
        hashBanMan* store = fresh();
        Seed(*store, c.before);
        // Read right before the call, so that a difference afterwards comes from the tested
        // operation alone.
        const uint32_t savesBefore = store->ui32SaveCalled;
        EXPECT_EQ(c.call(*store, user), c.result);
        EXPECT_EQ(Describe(*store), c.after);
        EXPECT_EQ(store->ui32SaveCalled != savesBefore, c.saved);
        ExpectTablesConsistent(*store);
    }
}

// Wraps an expression on the store s and the user u. The lambda captures nothing, so a row can use
// only these two and names visible without a capture. The cast turns a bool result into 0 or 1.
#define OP(expr) [](hashBanMan& s, User* u) -> int { (void)u; return static_cast<int>(expr); }
// For operations without a result: the row then expects 0, and what matters is the text after the
// call and the save flag.
#define VOP(expr) [](hashBanMan& s, User* u) -> int { (void)u; expr; return 0; }

}  // namespace

// Adds a Run that hands RunCases a new store for each row. The store replaces the fixture's own,
// so the pointer given out is good until the next row asks for another.
class BanOperations : public BanStoreTest {
protected:
    void Run(const std::vector<OpCase>& cases, User* user) {
        RunCases(cases, user, [this]() {
            store = std::make_unique<hashBanMan>();
            return store.get();
        });
    }
};

TEST_F(BanOperations, Ban) {
    User* bad = MakeUser("Bad", "1.2.3.4");
    Run({
        {"new ban", "", VOP(s.Ban(u, "r", "op", false)), 0, "P NI- Bad@1.2.3.4", true},
        {"same ban again changes nothing", "P NI- Bad@1.2.3.4", VOP(s.Ban(u, nullptr, nullptr, false)), 0,
         "P NI- Bad@1.2.3.4", false},
        {"full replaces the non-full one", "P NI- Bad@1.2.3.4", VOP(s.Ban(u, nullptr, nullptr, true)), 0,
         "P NIF Bad@1.2.3.4", true},
        {"full does not replace full", "P NIF Bad@1.2.3.4", VOP(s.Ban(u, nullptr, nullptr, true)), 0,
         "P NIF Bad@1.2.3.4", false},
        {"permanent nick-only ban is replaced", "P N-- bad@", VOP(s.Ban(u, nullptr, nullptr, false)), 0,
         "P NI- Bad@1.2.3.4", true},
        {"permanent nick ban on another IP: new one is a pure IP ban keeping the nick text",
         "P NI- Bad@9.9.9.9", VOP(s.Ban(u, nullptr, nullptr, false)), 0, "P NI- Bad@9.9.9.9; P -I- Bad@1.2.3.4", true},
        {"temporary full on the same IP loses its nick and stays", "T NIF Bad@1.2.3.4 +600",
         VOP(s.Ban(u, nullptr, nullptr, false)), 0, "T -IF Bad@1.2.3.4 +600; P NI- Bad@1.2.3.4", true},
        {"temporary on another IP loses its nick", "T NI- Bad@9.9.9.9 +600", VOP(s.Ban(u, nullptr, nullptr, false)), 0,
         "T -I- Bad@9.9.9.9 +600; P NI- Bad@1.2.3.4", true},
        {"temporary on the same IP is deleted", "T NI- Bad@1.2.3.4 +600", VOP(s.Ban(u, nullptr, nullptr, false)), 0,
         "P NI- Bad@1.2.3.4", true},
        {"temporary nick-only is deleted", "T N-- Bad@ +600", VOP(s.Ban(u, nullptr, nullptr, false)), 0,
         "P NI- Bad@1.2.3.4", true},
        {"IP bans: nick bans and full ones stay, others go",
         "T -I- @1.2.3.4 +600; P NI- Other@1.2.3.4; P -IF @1.2.3.4; P -I- @1.2.3.4",
         VOP(s.Ban(u, nullptr, nullptr, false)), 0, "P NI- Other@1.2.3.4; P -IF @1.2.3.4; P NI- Bad@1.2.3.4", true},
        {"a full ban removes full IP bans too", "P -IF @1.2.3.4", VOP(s.Ban(u, nullptr, nullptr, true)), 0,
         "P NIF Bad@1.2.3.4", true},
        {"ended ban of the nick is gone", "T NI- Bad@1.2.3.4 +0", VOP(s.Ban(u, nullptr, nullptr, false)), 0,
         "P NI- Bad@1.2.3.4", true},
    }, bad);

    // A nick that begins with '<' is not stored at all: the record has neither the N bit nor the
    // nick text, only the address.
    User* unknown = MakeUser("<Hidden>", "5.6.7.8");
    Run({{"nick beginning with '<' gives an IP ban only", "", VOP(s.Ban(u, nullptr, nullptr, false)), 0,
          "P -I- @5.6.7.8", true}}, unknown);
}

// Result 0 means stored, 1 that there is no valid address, 2 that an existing ban refuses the new
// one. Refusal is decided before anything is deleted: with "T -I-" and "P -I-" on the address, the
// temporary ban would have to give way, but the permanent one refuses the call and both stay,
// without a save request. A full ban is refused only by a full one, and bans that carry a nick are
// never deleted here.
TEST_F(BanOperations, BanIp) {
    Run({
        {"new", "", OP(s.BanIp(nullptr, "1.2.3.4", nullptr, nullptr, false)), 0, "P -I- @1.2.3.4", true},
        {"not an address", "", OP(s.BanIp(nullptr, "1.2.3", nullptr, nullptr, false)), 1, "", false},
        {"no text", "", OP(s.BanIp(nullptr, nullptr, nullptr, nullptr, false)), 1, "", false},
        {"refused by a permanent nick-and-IP ban", "P NI- Bad@1.2.3.4",
         OP(s.BanIp(nullptr, "1.2.3.4", nullptr, nullptr, false)), 2, "P NI- Bad@1.2.3.4", false},
        {"full is added beside it", "P NI- Bad@1.2.3.4", OP(s.BanIp(nullptr, "1.2.3.4", nullptr, nullptr, true)), 0,
         "P NI- Bad@1.2.3.4; P -IF @1.2.3.4", true},
        {"refused: the temporary ban before the permanent one stays", "T -I- @1.2.3.4 +600; P -I- @1.2.3.4",
         OP(s.BanIp(nullptr, "1.2.3.4", nullptr, nullptr, false)), 2, "T -I- @1.2.3.4 +600; P -I- @1.2.3.4", false},
        {"temporary ones: nick and full ones stay", "T -I- @1.2.3.4 +600; T NI- X@1.2.3.4 +600; T -IF @1.2.3.4 +600",
         OP(s.BanIp(nullptr, "1.2.3.4", nullptr, nullptr, false)), 0,
         "T NI- X@1.2.3.4 +600; T -IF @1.2.3.4 +600; P -I- @1.2.3.4", true},
        {"full replaces a non-full permanent one", "P -I- @1.2.3.4",
         OP(s.BanIp(nullptr, "1.2.3.4", nullptr, nullptr, true)), 0, "P -IF @1.2.3.4", true},
        {"full refused by full", "P -IF @1.2.3.4", OP(s.BanIp(nullptr, "1.2.3.4", nullptr, nullptr, true)), 2,
         "P -IF @1.2.3.4", false},
        {"another IP is not touched", "P -I- @1.2.3.5", OP(s.BanIp(nullptr, "1.2.3.4", nullptr, nullptr, false)), 0,
         "P -I- @1.2.3.5; P -I- @1.2.3.4", true},
    }, nullptr);

    // The text "garbage" alone would give result 1, so the 0 shows that the address comes from the
    // user and the text is not looked at.
    User* bad = MakeUser("Bad", "1.2.3.4");
    Run({{"a user's IP wins over the text", "", OP(s.BanIp(u, "garbage", nullptr, nullptr, false)), 0,
          "P -I- @1.2.3.4", true}}, bad);
}

// Here 1 means stored and 0 refused or no usable nick, the reverse of BanIp. Nicks are compared
// without regard to case. An older temporary ban that also covers an address keeps that part and
// its own end; one that covers just the nick has nothing left and is deleted.
TEST_F(BanOperations, NickBan) {
    Run({
        {"new", "", OP(s.NickBan(nullptr, "Bad", nullptr, nullptr)), 1, "P N-- Bad@", true},
        {"no nick", "", OP(s.NickBan(nullptr, nullptr, nullptr, nullptr)), 0, "", false},
        {"empty nick", "", OP(s.NickBan(nullptr, "", nullptr, nullptr)), 0, "", false},
        {"nick beginning with '<'", "", OP(s.NickBan(nullptr, "<Bot>", nullptr, nullptr)), 0, "", false},
        {"refused by a permanent ban, any case", "P NI- bAD@1.2.3.4", OP(s.NickBan(nullptr, "Bad", nullptr, nullptr)),
         0, "P NI- bAD@1.2.3.4", false},
        {"temporary nick-and-IP ban loses its nick", "T NI- Bad@1.2.3.4 +600",
         OP(s.NickBan(nullptr, "Bad", nullptr, nullptr)), 1, "T -I- Bad@1.2.3.4 +600; P N-- Bad@", true},
        {"temporary nick-only ban is replaced", "T N-- Bad@ +600", OP(s.NickBan(nullptr, "Bad", nullptr, nullptr)), 1,
         "P N-- Bad@", true},
    }, nullptr);

    // The address is stored with the record, but the mask is "N--", so the ban applies to the nick
    // alone.
    User* bad = MakeUser("Bad", "1.2.3.4");
    Run({{"a user's IP is kept without the IP bit", "", OP(s.NickBan(u, nullptr, nullptr, nullptr)), 1,
          "P N-- Bad@1.2.3.4", true}}, bad);
}

TEST_F(BanOperations, TempBan) {
    User* bad = MakeUser("Bad", "1.2.3.4");
    Run({
        {"new, 10 minutes", "", VOP(s.TempBan(u, nullptr, nullptr, 10, 0, false)), 0, "T NI- Bad@1.2.3.4 +600", true},
        {"an end above 0 wins over minutes", "", VOP(s.TempBan(u, nullptr, nullptr, 10, T0 + 5000, false)), 0,
         "T NI- Bad@1.2.3.4 +5000", true},
        {"no end and no minutes: DefaultTempBanTime (20)", "", VOP(s.TempBan(u, nullptr, nullptr, 0, 0, false)), 0,
         "T NI- Bad@1.2.3.4 +1200", true},
        {"permanent nick-only ban: new one is an IP ban", "P N-- Bad@",
         VOP(s.TempBan(u, nullptr, nullptr, 10, 0, false)), 0, "T -I- Bad@1.2.3.4 +600; P N-- Bad@", true},
        {"refused by a permanent ban of the same IP", "P NI- Bad@1.2.3.4",
         VOP(s.TempBan(u, nullptr, nullptr, 10, 0, false)), 0, "P NI- Bad@1.2.3.4", false},
        {"full beside a non-full permanent ban of the same IP", "P NI- Bad@1.2.3.4",
         VOP(s.TempBan(u, nullptr, nullptr, 10, 0, true)), 0, "T -IF Bad@1.2.3.4 +600; P NI- Bad@1.2.3.4", true},
        {"permanent ban on another IP: both stay nick bans", "P NI- Bad@9.9.9.9",
         VOP(s.TempBan(u, nullptr, nullptr, 10, 0, false)), 0, "T NI- Bad@1.2.3.4 +600; P NI- Bad@9.9.9.9", true},
        {"earlier-ending nick-only ban is deleted", "T N-- Bad@ +300",
         VOP(s.TempBan(u, nullptr, nullptr, 10, 0, false)), 0, "T NI- Bad@1.2.3.4 +600", true},
        {"earlier-ending ban on another IP loses its nick", "T NI- Bad@9.9.9.9 +300",
         VOP(s.TempBan(u, nullptr, nullptr, 10, 0, false)), 0, "T -I- Bad@9.9.9.9 +300; T NI- Bad@1.2.3.4 +600", true},
        {"earlier-ending full ban on the same IP loses its nick and stays", "T NIF Bad@1.2.3.4 +300",
         VOP(s.TempBan(u, nullptr, nullptr, 10, 0, false)), 0, "T -IF Bad@1.2.3.4 +300; T NI- Bad@1.2.3.4 +600", true},
        {"earlier-ending ban on the same IP is deleted", "T NI- Bad@1.2.3.4 +300",
         VOP(s.TempBan(u, nullptr, nullptr, 10, 0, false)), 0, "T NI- Bad@1.2.3.4 +600", true},
        {"later-ending ban on the same IP refuses it", "T NI- Bad@1.2.3.4 +3600",
         VOP(s.TempBan(u, nullptr, nullptr, 10, 0, false)), 0, "T NI- Bad@1.2.3.4 +3600", false},
        {"equal end on the same IP refuses it", "T NI- Bad@1.2.3.4 +600",
         VOP(s.TempBan(u, nullptr, nullptr, 10, 0, false)), 0, "T NI- Bad@1.2.3.4 +600", false},
        {"later-ending ban, new one full: it becomes an IP ban", "T NI- Bad@1.2.3.4 +3600",
         VOP(s.TempBan(u, nullptr, nullptr, 10, 0, true)), 0, "T NI- Bad@1.2.3.4 +3600; T -IF Bad@1.2.3.4 +600", true},
        {"later-ending ban on another IP: new one is an IP ban", "T NI- Bad@9.9.9.9 +3600",
         VOP(s.TempBan(u, nullptr, nullptr, 10, 0, false)), 0, "T NI- Bad@9.9.9.9 +3600; T -I- Bad@1.2.3.4 +600", true},
        {"IP bans: only earlier-ending plain ones go", "T -I- @1.2.3.4 +300; T -I- @1.2.3.4 +900; P -I- @1.2.3.4",
         VOP(s.TempBan(u, nullptr, nullptr, 10, 0, false)), 0,
         "T -I- @1.2.3.4 +900; T NI- Bad@1.2.3.4 +600; P -I- @1.2.3.4", true},
    }, bad);
}

// 45 minutes are 2700 seconds. The setting is changed before Run and serves the store made for the
// row; SetUp builds a new SettingManager for each test, so the change ends here.
TEST_F(BanOperations, DefaultTempBanTimeSetsTheEnd) {
    SettingManager->SetShort(SETSHORT_DefaultTempBanTime, 45);
    Run({{"45 minutes", "", OP(s.TempBanIp(nullptr, "1.2.3.4", nullptr, nullptr, 0, 0, false)), 0,
          "T -I- @1.2.3.4 +2700", true}}, nullptr);
}

// The results are those of BanIp. A ban of the address with the same end or a later one refuses
// the call, so asking twice for the same ban changes nothing. That differs from TempBan, where a
// plain IP ban ending at +900 does not stand in the way, because the new one also covers a nick.
// In the last row the full ban ends at T0 and is gone, whereas the row before keeps a full ban
// that ends at +300.
TEST_F(BanOperations, TempBanIp) {
    Run({
        {"new", "", OP(s.TempBanIp(nullptr, "1.2.3.4", nullptr, nullptr, 10, 0, false)), 0, "T -I- @1.2.3.4 +600", true},
        {"not an address", "", OP(s.TempBanIp(nullptr, "1.2.3.4.5", nullptr, nullptr, 10, 0, false)), 1, "", false},
        {"refused by a permanent ban", "P -I- @1.2.3.4",
         OP(s.TempBanIp(nullptr, "1.2.3.4", nullptr, nullptr, 10, 0, false)), 2, "P -I- @1.2.3.4", false},
        {"full beside a non-full permanent ban", "P -I- @1.2.3.4",
         OP(s.TempBanIp(nullptr, "1.2.3.4", nullptr, nullptr, 10, 0, true)), 0, "T -IF @1.2.3.4 +600; P -I- @1.2.3.4",
         true},
        {"earlier-ending one is replaced", "T -I- @1.2.3.4 +300",
         OP(s.TempBanIp(nullptr, "1.2.3.4", nullptr, nullptr, 10, 0, false)), 0, "T -I- @1.2.3.4 +600", true},
        {"equal end refuses it", "T -I- @1.2.3.4 +600",
         OP(s.TempBanIp(nullptr, "1.2.3.4", nullptr, nullptr, 10, 0, false)), 2, "T -I- @1.2.3.4 +600", false},
        {"refused: the earlier-ending ban stays too", "T -I- @1.2.3.4 +300; T -I- @1.2.3.4 +900",
         OP(s.TempBanIp(nullptr, "1.2.3.4", nullptr, nullptr, 10, 0, false)), 2,
         "T -I- @1.2.3.4 +300; T -I- @1.2.3.4 +900", false},
        {"earlier-ending nick and full ones stay", "T NI- X@1.2.3.4 +300; T -IF @1.2.3.4 +300",
         OP(s.TempBanIp(nullptr, "1.2.3.4", nullptr, nullptr, 10, 0, false)), 0,
         "T NI- X@1.2.3.4 +300; T -IF @1.2.3.4 +300; T -I- @1.2.3.4 +600", true},
        {"ended ones do not count", "T -IF @1.2.3.4 +0",
         OP(s.TempBanIp(nullptr, "1.2.3.4", nullptr, nullptr, 10, 0, false)), 0, "T -I- @1.2.3.4 +600", true},
    }, nullptr);
}

// Results are as for NickBan. The new ban must end later than the one that holds the nick: 600
// against 600 is refused, 600 against 300 is stored. In the last row the old ban goes on for its
// address until +300, and the new one has the nick until +600.
TEST_F(BanOperations, NickTempBan) {
    Run({
        {"new", "", OP(s.NickTempBan(nullptr, "Bad", nullptr, nullptr, 10, 0)), 1, "T N-- Bad@ +600", true},
        {"nick beginning with '<'", "", OP(s.NickTempBan(nullptr, "<x", nullptr, nullptr, 10, 0)), 0, "", false},
        {"refused by a permanent ban", "P N-- Bad@", OP(s.NickTempBan(nullptr, "Bad", nullptr, nullptr, 10, 0)), 0,
         "P N-- Bad@", false},
        {"refused by a later-ending ban", "T N-- Bad@ +900", OP(s.NickTempBan(nullptr, "Bad", nullptr, nullptr, 10, 0)),
         0, "T N-- Bad@ +900", false},
        {"refused by an equal end", "T N-- Bad@ +600", OP(s.NickTempBan(nullptr, "Bad", nullptr, nullptr, 10, 0)), 0,
         "T N-- Bad@ +600", false},
        {"replaces an earlier-ending nick-only ban", "T N-- Bad@ +300",
         OP(s.NickTempBan(nullptr, "Bad", nullptr, nullptr, 10, 0)), 1, "T N-- Bad@ +600", true},
        {"strips the nick from an earlier-ending nick-and-IP ban", "T NI- Bad@1.2.3.4 +300",
         OP(s.NickTempBan(nullptr, "Bad", nullptr, nullptr, 10, 0)), 1, "T -I- Bad@1.2.3.4 +300; T N-- Bad@ +600",
         true},
    }, nullptr);
}

#define RANGE_A "10.0.0.0", 0x0A000000u, "10.0.0.255", 0x0A0000FFu
// Only a ban with exactly the same two bounds matters; the range ending in .254 overlaps this one
// and is still ignored. Result 1 means stored, 0 refused. A full temporary range refuses a
// non-full permanent one, and the call then deletes nothing, not even the plain temporary range
// that stands before it. Ended ranges are not cleared first: one that ended ten seconds ago is
// still there to be replaced.
TEST_F(BanOperations, RangeBan) {
    Run({
        {"new", "", OP(s.RangeBan(RANGE_A, nullptr, nullptr, false)), 1, "RP- 10.0.0.0-10.0.0.255", true},
        {"refused by the same permanent one", "RP- 10.0.0.0-10.0.0.255", OP(s.RangeBan(RANGE_A, nullptr, nullptr, false)),
         0, "RP- 10.0.0.0-10.0.0.255", false},
        {"full replaces non-full", "RP- 10.0.0.0-10.0.0.255", OP(s.RangeBan(RANGE_A, nullptr, nullptr, true)), 1,
         "RPF 10.0.0.0-10.0.0.255", true},
        {"full refused by full", "RPF 10.0.0.0-10.0.0.255", OP(s.RangeBan(RANGE_A, nullptr, nullptr, true)), 0,
         "RPF 10.0.0.0-10.0.0.255", false},
        {"replaces a temporary one", "RT- 10.0.0.0-10.0.0.255 +600", OP(s.RangeBan(RANGE_A, nullptr, nullptr, false)),
         1, "RP- 10.0.0.0-10.0.0.255", true},
        {"refused by a full temporary one; an earlier one stays",
         "RT- 10.0.0.0-10.0.0.255 +600; RTF 10.0.0.0-10.0.0.255 +900", OP(s.RangeBan(RANGE_A, nullptr, nullptr, false)),
         0, "RT- 10.0.0.0-10.0.0.255 +600; RTF 10.0.0.0-10.0.0.255 +900", false},
        {"ended ones count as stored", "RTF 10.0.0.0-10.0.0.255 -10", OP(s.RangeBan(RANGE_A, nullptr, nullptr, true)),
         1, "RPF 10.0.0.0-10.0.0.255", true},
        {"other bounds are not touched", "RP- 10.0.0.0-10.0.0.254", OP(s.RangeBan(RANGE_A, nullptr, nullptr, false)), 1,
         "RP- 10.0.0.0-10.0.0.254; RP- 10.0.0.0-10.0.0.255", true},
    }, nullptr);
}

// The rules follow TempBanIp, for ranges with equal bounds: an equal or later end refuses, an
// earlier one is replaced. A full range ending at +300 is not replaced by a non-full one ending at
// +600, since that would lift the full ban early, so both are stored.
TEST_F(BanOperations, RangeTempBan) {
    Run({
        {"new", "", OP(s.RangeTempBan(RANGE_A, nullptr, nullptr, 10, 0, false)), 1, "RT- 10.0.0.0-10.0.0.255 +600", true},
        {"earlier-ending one is replaced", "RT- 10.0.0.0-10.0.0.255 +300",
         OP(s.RangeTempBan(RANGE_A, nullptr, nullptr, 10, 0, false)), 1, "RT- 10.0.0.0-10.0.0.255 +600", true},
        {"earlier-ending full one stays", "RTF 10.0.0.0-10.0.0.255 +300",
         OP(s.RangeTempBan(RANGE_A, nullptr, nullptr, 10, 0, false)), 1,
         "RTF 10.0.0.0-10.0.0.255 +300; RT- 10.0.0.0-10.0.0.255 +600", true},
        {"equal end refuses it", "RT- 10.0.0.0-10.0.0.255 +600",
         OP(s.RangeTempBan(RANGE_A, nullptr, nullptr, 10, 0, false)), 0, "RT- 10.0.0.0-10.0.0.255 +600", false},
        {"refused by a permanent one", "RP- 10.0.0.0-10.0.0.255",
         OP(s.RangeTempBan(RANGE_A, nullptr, nullptr, 10, 0, false)), 0, "RP- 10.0.0.0-10.0.0.255", false},
        {"full beside a permanent non-full one", "RP- 10.0.0.0-10.0.0.255",
         OP(s.RangeTempBan(RANGE_A, nullptr, nullptr, 10, 0, true)), 1,
         "RP- 10.0.0.0-10.0.0.255; RTF 10.0.0.0-10.0.0.255 +600", true},
        {"refused: the earlier-ending one stays", "RT- 10.0.0.0-10.0.0.255 +300; RT- 10.0.0.0-10.0.0.255 +900",
         OP(s.RangeTempBan(RANGE_A, nullptr, nullptr, 10, 0, false)), 0,
         "RT- 10.0.0.0-10.0.0.255 +300; RT- 10.0.0.0-10.0.0.255 +900", false},
    }, nullptr);
}

// The result of a range-ban operation tells a refusal from a stored ban.
TEST_F(BanOperations, RangeResults) {
    using R = hashBanMan::RangeResult;
    // Starts with a value that none of the calls below should give, so each comparison shows that
    // the call has set it.
    R r = R::NO_MEMORY;
    EXPECT_TRUE(store->RangeBan(RANGE_A, nullptr, nullptr, false, &r));
    EXPECT_EQ(r, R::STORED);
    EXPECT_FALSE(store->RangeBan(RANGE_A, nullptr, nullptr, false, &r));
    EXPECT_EQ(r, R::REFUSED);
    EXPECT_FALSE(store->RangeTempBan(RANGE_A, nullptr, nullptr, 0, T0 + 60, false, &r));
    EXPECT_EQ(r, R::REFUSED);
    // The permanent range is not full, so a full temporary one may stand beside it. Minutes are 0
    // here and the end is given directly, which makes it T0 + 60 and not the default time.
    EXPECT_TRUE(store->RangeTempBan(RANGE_A, nullptr, nullptr, 0, T0 + 60, true, &r));
    EXPECT_EQ(r, R::STORED);
    // New ranges go to the end of the list: the start still holds the permanent one, the end the
    // temporary one, and each has its own serial.
    EXPECT_EQ(store->RangeBanListE->tempbanexpire, T0 + 60);
    EXPECT_NE(store->RangeBanListS->ui64Serial, store->RangeBanListE->ui64Serial);
}

TEST_F(BanOperations, UnbansAndRemovals) {
    const std::string mixed = "T -I- @1.2.3.4 -5; T -I- @1.2.3.4 +600; P NI- X@1.2.3.4; P -I- @5.6.7.8";
    Run({
        {"unban by nick, any case", "P NI- Bad@1.2.3.4", OP(s.Unban("bad")), 1, "", true},
        {"unban of an unbanned nick that is an IP removes only the newest ban in force",
         "T -I- @1.2.3.4 +600; P -I- @1.2.3.4", OP(s.Unban("1.2.3.4")), 1, "T -I- @1.2.3.4 +600", true},
        {"nothing to unban", "P -I- @1.2.3.4", OP(s.Unban("nobody")), 0, "P -I- @1.2.3.4", false},
        {"permanent unban by IP skips temporary bans", "T -I- @1.2.3.4 +600; P -I- @1.2.3.4; T -I- @1.2.3.4 +900",
         OP(s.PermUnban("1.2.3.4")), 1, "T -I- @1.2.3.4 +600; T -I- @1.2.3.4 +900", true},
        {"permanent unban by nick", "T N-- Bad@ +600; P N-- Bad@", OP(s.PermUnban("Bad")), 1, "T N-- Bad@ +600", true},
        {"temporary unban by nick", "P N-- Bad@; T N-- Bad@ +600", OP(s.TempUnban("Bad")), 1, "P N-- Bad@", true},
        {"temporary unban finds no temporary ban", "P -I- @1.2.3.4", OP(s.TempUnban("1.2.3.4")), 0, "P -I- @1.2.3.4",
         false},
        {"remove every ban of an IP, ended ones too", mixed.c_str(), VOP(s.RemoveAllIP(0x01020304)), 0,
         "P -I- @5.6.7.8", false},
        {"remove the permanent bans of an IP", mixed.c_str(), VOP(s.RemovePermAllIP(0x01020304)), 0,
         "T -I- @1.2.3.4 -5; T -I- @1.2.3.4 +600; P -I- @5.6.7.8", false},
        {"remove the temporary bans of an IP", mixed.c_str(), VOP(s.RemoveTempAllIP(0x01020304)), 0,
         "P NI- X@1.2.3.4; P -I- @5.6.7.8", false},
        {"range unban takes an ended one", "RT- 10.0.0.0-10.0.0.255 -100", OP(s.RangeUnban(0x0A000000, 0x0A0000FF)), 1,
         "", true},
        {"range unban by kind", "RT- 10.0.0.0-10.0.0.255 +100; RP- 10.0.0.0-10.0.0.255",
         OP(s.RangeUnban(0x0A000000, 0x0A0000FF, hashBanMan::PERM)), 1, "RT- 10.0.0.0-10.0.0.255 +100", true},
        {"range unban of the wrong kind", "RP- 10.0.0.0-10.0.0.255",
         OP(s.RangeUnban(0x0A000000, 0x0A0000FF, hashBanMan::TEMP)), 0, "RP- 10.0.0.0-10.0.0.255", false},
        {"range unban needs exact bounds", "RP- 10.0.0.0-10.0.0.255", OP(s.RangeUnban(0x0A000000, 0x0A0000FE)), 0,
         "RP- 10.0.0.0-10.0.0.255", false},
    }, nullptr);
}

TEST_F(BanOperations, Clears) {
    // One store with both kinds of ban and of range, two of them already ended. An ended record
    // stays when a clear is for another kind: clearing the permanent bans leaves the one that
    // ended at -5.
    const char* all = "T -I- @1.2.3.4 -5; T N-- A@ +60; P NI- X@1.2.3.4; RT- 10.0.0.0-10.0.0.255 -1; "
                      "RP- 10.0.1.0-10.0.1.255";
    Run({
        {"temporary", all, VOP(s.ClearTemp()), 0, "P NI- X@1.2.3.4; RT- 10.0.0.0-10.0.0.255 -1; RP- 10.0.1.0-10.0.1.255",
         true},
        {"permanent", all, VOP(s.ClearPerm()), 0,
         "T -I- @1.2.3.4 -5; T N-- A@ +60; RT- 10.0.0.0-10.0.0.255 -1; RP- 10.0.1.0-10.0.1.255", true},
        {"ranges", all, VOP(s.ClearRange()), 0, "T -I- @1.2.3.4 -5; T N-- A@ +60; P NI- X@1.2.3.4", true},
        {"temporary ranges", all, VOP(s.ClearTempRange()), 0,
         "T -I- @1.2.3.4 -5; T N-- A@ +60; P NI- X@1.2.3.4; RP- 10.0.1.0-10.0.1.255", true},
        {"permanent ranges", all, VOP(s.ClearPermRange()), 0,
         "T -I- @1.2.3.4 -5; T N-- A@ +60; P NI- X@1.2.3.4; RT- 10.0.0.0-10.0.0.255 -1", true},
    }, nullptr);
}

// A reason of 255 characters is kept whole. One of 256 becomes its first 252 characters and three
// dots, 255 again. The setter is cut to 63 characters without dots, and one that was not given
// stays null.
TEST_F(BanStoreTest, ReasonAndSetterAreCut) {
    const std::string r255(255, 'a'), r256(256, 'b'), by(100, 'c');
    ASSERT_EQ(store->BanIp(nullptr, "1.1.1.1", r255.c_str(), by.c_str(), false), 0);
    ASSERT_EQ(store->BanIp(nullptr, "1.1.1.2", r256.c_str(), nullptr, false), 0);
    EXPECT_EQ(std::string(store->FindPermIP(0x01010101)->sReason), r255);
    EXPECT_EQ(std::string(store->FindPermIP(0x01010101)->sBy), by.substr(0, 63));
    EXPECT_EQ(std::string(store->FindPermIP(0x01010102)->sReason), std::string(252, 'b') + "...");
    EXPECT_EQ(store->FindPermIP(0x01010102)->sBy, nullptr);
}

// Two different limits apply to the same end. The lookups by nick and address treat a ban as over
// once its end is reached, while FindBan, used for listing, keeps it through that second and drops
// it one second later. An end of +0 is thus found by FindBan and then deleted by FindNick.
TEST_F(BanStoreTest, TempBanEndingNowIsGoneForLookupsButListedForWindows) {
    Seed(*store, "T NI- Bad@1.2.3.4 +0");
    BanItem* ban = store->TempBanListS;
    EXPECT_EQ(store->FindBan(ban), ban);   // ends in this second: still listed
    EXPECT_EQ(store->FindNick("BAD", 3), nullptr);
    EXPECT_EQ(Describe(*store), "");
    ExpectTablesConsistent(*store);

    Seed(*store, "T NI- Bad@1.2.3.4 -1");
    ban = store->TempBanListS;
    EXPECT_EQ(store->FindBan(ban), nullptr);   // ended before now: deleted by the walk
    EXPECT_EQ(Describe(*store), "");

    Seed(*store, "T NI- Bad@1.2.3.4 +1");
    EXPECT_NE(store->FindNick("bad", 3), nullptr);
    EXPECT_NE(store->FindIP(0x01020304, T0), nullptr);
    // The time is passed in, so the clock stays at T0. One second later the ban has reached its
    // end, and this lookup deletes it, which is why the store is empty next.
    EXPECT_EQ(store->FindIP(0x01020304, T0 + 1), nullptr);
    EXPECT_EQ(Describe(*store), "");
}

TEST_F(BanStoreTest, NickLookups) {
    Seed(*store, "P N-- Bad@; T N-- Bad@ +60; T N-- Old@ -1; P -I- Kept@1.2.3.4");
    EXPECT_EQ(Describe(store->FindPermNick("bad", 3)), "P N-- Bad@");
    EXPECT_EQ(Describe(store->FindTempNick("BAD", 3)), "T N-- Bad@ +60");
    // Newest first in the bucket: the temporary ban was added later.
    EXPECT_EQ(Describe(store->FindNick("Bad", 3)), "T N-- Bad@ +60");
    EXPECT_EQ(Describe(store->FindNick(NickHash("bad", 3), T0, "bAd")), "T N-- Bad@ +60");
    // At T0 + 60 the newer temporary ban has ended. The search has to go on past it to the
    // permanent ban of the same nick instead of reporting none.
    EXPECT_EQ(store->FindNick(NickHash("bad", 3), T0 + 60, "bad")->ui8Bits & hashBanMan::PERM, hashBanMan::PERM);
    // FindPermNick deletes nothing; the others delete what ended.
    EXPECT_EQ(store->FindPermNick("Old", 3), nullptr);
    // The ended ban is still stored after FindPermNick; the FindTempNick call below is what
    // removes it.
    EXPECT_NE(Describe(*store).find("Old"), std::string::npos);
    EXPECT_EQ(store->FindTempNick("Old", 3), nullptr);
    EXPECT_EQ(Describe(*store).find("Old"), std::string::npos);
    // A nick text without the nick bit is not a nick ban; a prefix is not the nick.
    EXPECT_EQ(store->FindNick("Kept", 4), nullptr);
    EXPECT_EQ(store->FindNick("Ba", 2), nullptr);
    // The address belongs to no ban, so the match comes from the nick alone, in another case.
    User* u = MakeUser("BAD", "9.9.9.9");
    EXPECT_NE(store->FindNick(u), nullptr);
    ExpectTablesConsistent(*store);
}

TEST_F(BanStoreTest, IpLookupsAndFullBans) {
    // Older full ban, newer non-full one: FindFull gives the full one.
    Seed(*store, "P -IF @1.2.3.4; T -I- @1.2.3.4 +60");
    // A full ban is preferred even when a newer plain one is in force, whereas FindIP simply takes
    // the newest.
    EXPECT_EQ(Describe(store->FindFull(0x01020304, T0)), "P -IF @1.2.3.4");
    EXPECT_EQ(Describe(store->FindIP(0x01020304, T0)), "T -I- @1.2.3.4 +60");
    EXPECT_EQ(Describe(store->FindTempIP(0x01020304, T0)), "T -I- @1.2.3.4 +60");
    EXPECT_EQ(Describe(store->FindPermIP(0x01020304)), "P -IF @1.2.3.4");
    // Empties the store, since Seed adds to what is there.
    store->ClearTemp();
    store->ClearPerm();

    // Two non-full bans: the newer one; ended ones met are deleted.
    Seed(*store, "P -I- @1.2.3.4; T -I- @1.2.3.4 +60; T -IF @1.2.3.4 -1");
    // The newest ban is full but ended one second ago. It must be deleted on the way and not win
    // as a full ban; of the two plain ones left, the newer is returned.
    EXPECT_EQ(Describe(store->FindFull(0x01020304)), "T -I- @1.2.3.4 +60");
    EXPECT_EQ(Describe(*store), "T -I- @1.2.3.4 +60; P -I- @1.2.3.4");
    EXPECT_EQ(store->FindFull(0x01020305, T0), nullptr);
    ExpectTablesConsistent(*store);
}

// The address table is indexed by the last two octets, with a chain of entries, one per address,
// in each bucket. For x.y.1.2 the index is 1 * 256 + 2 = 0x0102. An entry has to go with the last
// ban of its address, and a later ban on that address has to create it again.
TEST_F(BanStoreTest, IpEntriesShareBucketsAndComeAndGo) {
    // 10.0.1.2 and 192.168.1.2 share their last two octets, so their bucket.
    Seed(*store, "P -I- @10.0.1.2; P -I- @192.168.1.2");
    EXPECT_EQ(Describe(store->FindIP(Ip("10.0.1.2"), T0)), "P -I- @10.0.1.2");
    EXPECT_EQ(Describe(store->FindIP(Ip("192.168.1.2"), T0)), "P -I- @192.168.1.2");
    EXPECT_EQ(store->FindIP(Ip("10.0.1.3"), T0), nullptr);
    ASSERT_NE(store->IpTable[0x0102], nullptr);
    EXPECT_NE(store->IpTable[0x0102]->next, nullptr);

    store->RemoveAllIP(Ip("10.0.1.2"));
    store->RemoveAllIP(Ip("192.168.1.2"));
    EXPECT_EQ(store->IpTable[0x0102], nullptr);   // the entries are freed
    EXPECT_EQ(store->BanIp(nullptr, "10.0.1.2", nullptr, nullptr, false), 0);
    ASSERT_NE(store->IpTable[0x0102], nullptr);
    // Only the new entry is in the bucket, so nothing of the two removed addresses is left in the
    // chain.
    EXPECT_EQ(store->IpTable[0x0102]->next, nullptr);
    ExpectTablesConsistent(*store);
}

TEST_F(BanStoreTest, RangeLookups) {
    // The order matters: the ended range is met first, then a plain one over all addresses, then a
    // full one inside it. FindFullRange has to walk past the plain match to the full one, while
    // FindRange stops at the first match.
    Seed(*store, "RT- 128.0.0.0-255.255.255.255 -1; RP- 0.0.0.0-255.255.255.255; RPF 200.0.0.0-200.255.255.255");
    EXPECT_EQ(Describe(store->FindFullRange(Ip("200.1.1.1"), T0)), "RPF 200.0.0.0-200.255.255.255");
    EXPECT_EQ(Describe(*store), "RP- 0.0.0.0-255.255.255.255; RPF 200.0.0.0-200.255.255.255");   // ended one deleted
    EXPECT_EQ(Describe(store->FindRange(Ip("200.1.1.1"), T0)), "RP- 0.0.0.0-255.255.255.255");
    EXPECT_EQ(Describe(store->FindFullRange(Ip("1.1.1.1"), T0)), "RP- 0.0.0.0-255.255.255.255");
    // With two addresses FindRange looks for a ban with exactly these bounds. The wide range
    // contains both ends and still does not count.
    EXPECT_EQ(Describe(store->FindRange(Ip("200.0.0.0"), Ip("200.255.255.255"), T0)), "RPF 200.0.0.0-200.255.255.255");
    EXPECT_EQ(store->FindRange(Ip("200.0.0.0"), Ip("200.255.255.254"), T0), nullptr);
    store->ClearRange();

    // Unsigned bounds: 200.1.1.1 lies in 128.0.0.0-255.255.255.255; both ends are included.
    Seed(*store, "RT- 128.0.0.0-255.255.255.255 +5");
    EXPECT_NE(store->FindRange(Ip("200.1.1.1"), T0), nullptr);
    EXPECT_NE(store->FindRange(Ip("128.0.0.0"), T0), nullptr);
    EXPECT_NE(store->FindRange(Ip("255.255.255.255"), T0), nullptr);
    EXPECT_EQ(store->FindRange(Ip("127.255.255.255"), T0), nullptr);
    RangeBanItem* r = store->RangeBanListS;
    EXPECT_EQ(store->FindRangeBan(r), r);
    // FindRangeBan takes the time from the clock, so the clock is moved. The end is T0 + 5: the
    // range is still listed in that second and deleted in the next.
    platform::SetCalendarNowForTest(T0 + 5);
    EXPECT_EQ(store->FindRangeBan(r), r);   // ends in this second
    platform::SetCalendarNowForTest(T0 + 6);
    EXPECT_EQ(store->FindRangeBan(r), nullptr);
    EXPECT_EQ(store->RangeBanListS, nullptr);
}

TEST_F(BanStoreTest, RemBanRemovesOnlyAStoredRecord) {
    Seed(*store, "P NI- A@1.2.3.4; T NI- B@1.2.3.5 +60");
    BanItem* a = store->PermBanListS;
    store->RemBan(a);
    EXPECT_EQ(Describe(*store), "T NI- B@1.2.3.5 +60");
    // This record is in none of the lists. RemBan has to look for it before it unlinks or frees
    // anything, as the object lives on the stack and its links lead nowhere.
    BanItem stale;   // never stored
    store->RemBan(&stale);
    EXPECT_EQ(Describe(*store), "T NI- B@1.2.3.5 +60");
    ExpectTablesConsistent(*store);
}

// --- cfg/BanList.xml ---------------------------------------------------------

class BanListFile : public BanStoreTest {
protected:
    // Loads the file into a new store and describes that one. The fixture's store is not touched,
    // so its content can be compared with what was saved.
    std::string Reload() {
        auto loaded = std::make_unique<hashBanMan>();
        loaded->LoadXmlBanList();
        ExpectTablesConsistent(*loaded);
        return Describe(*loaded);
    }

    // Writes a complete file around the given elements. The root can be replaced to test how the
    // loader treats the version attribute.
    void WriteBans(const std::string& bans, const std::string& ranges = "", const char* root =
        "<BanList version=\"2.000000\">") {
        hub.Write("cfg/BanList.xml", "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\" ?>\n" +
            std::string(root) + "<Bans>" + bans + "</Bans><RangeBans>" + ranges + "</RangeBans></BanList>\n");
    }
};

TEST_F(BanListFile, RoundTrip) {
    // The nick has a windows-1252 letter above 0x7F and characters that XML must escape, so both
    // the encoding and the escaping have to survive the way to the file and back.
    User* u = MakeUser("Caf\xe9&<x>", "1.2.3.4");
    store->Ban(u, "spam \"&\" <links> \xe9t\xe9", "Op\xe9", false);
    store->TempBanIp(nullptr, "5.6.7.8", nullptr, nullptr, 0, INT64_C(4102444800), true);   // year 2100: needs 64 bits
    store->NickBan(nullptr, "Solo", "r", nullptr);
    Seed(*store, "P -I- Kept@9.9.9.9");   // a nick text without the nick bit
    store->RangeBan("10.0.0.0", 0x0A000000, "10.0.0.255", 0x0A0000FF, "range", "me", true);
    store->RangeTempBan("11.0.0.0", 0x0B000000, "11.0.0.255", 0x0B0000FF, nullptr, nullptr, 5, 0, false);
    store->SaveXmlBanList(true);

    const std::string saved = Describe(*store);
    EXPECT_EQ(Reload(), saved);

    // Describe gives no reason or setter, so a second loaded store is needed to compare these
    // fields directly.
    auto loadedPtr = std::make_unique<hashBanMan>();
    hashBanMan& loaded = *loadedPtr;
    loaded.LoadXmlBanList();
    const BanItem* b = loaded.FindNick("caf\xe9&<X>", 8);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->sReason, "spam \"&\" <links> \xe9t\xe9");
    EXPECT_STREQ(b->sBy, "Op\xe9");
    EXPECT_EQ(loaded.FindTempIP(Ip("5.6.7.8"), T0)->tempbanexpire, INT64_C(4102444800));
    EXPECT_STREQ(loaded.RangeBanListS->sBy, "me");

    const std::string text = hub.Read("cfg/BanList.xml");
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\" ?>", 0), 0u);
    EXPECT_NE(text.find("<BanList version=\"2.000000\">"), std::string::npos);
}

// An empty group is written as a self-closing element, and loading such a file must work and add
// nothing.
TEST_F(BanListFile, EmptyStoreWritesEmptyGroupsAndLoadsNothing) {
    store->SaveXmlBanList(true);
    const std::string text = hub.Read("cfg/BanList.xml");
    EXPECT_NE(text.find("<Bans />"), std::string::npos) << text;
    EXPECT_NE(text.find("<RangeBans />"), std::string::npos) << text;
    EXPECT_EQ(Reload(), "");
}

TEST_F(BanListFile, InvalidAndEndedEntriesAreDropped) {
    // A null argument leaves the element out, while "" writes it empty, so a row can tell a
    // missing field from an empty one.
    auto ban = [](const char* type, const char* ip, const char* nick, const char* nickBan, const char* ipBan,
                  const char* full, const char* expire) {
        std::string s = "<Ban>";
        if (type) s += std::string("<Type>") + type + "</Type>";
        if (ip) s += std::string("<IP>") + ip + "</IP>";
        if (nick) s += std::string("<Nick>") + nick + "</Nick>";
        if (nickBan) s += std::string("<NickBan>") + nickBan + "</NickBan>";
        if (ipBan) s += std::string("<IpBan>") + ipBan + "</IpBan>";
        if (full) s += std::string("<FullIpBan>") + full + "</FullIpBan>";
        if (expire) s += std::string("<Expire>") + expire + "</Expire>";
        return s + "</Ban>";
    };
    auto range = [](const char* type, const char* from, const char* to, const char* expire) {
        std::string s = std::string("<RangeBan><Type>") + type + "</Type><IpFrom>" + from + "</IpFrom><IpTo>" + to +
                        "</IpTo><FullIpBan>0</FullIpBan>";
        if (expire) s += std::string("<Expire>") + expire + "</Expire>";
        return s + "</RangeBan>";
    };
    // The two sides of the limit: an end equal to the current second is still loaded, one second
    // earlier is dropped.
    const std::string now = std::to_string(T0), past = std::to_string(T0 - 1);
    WriteBans(ban("0", "1.2.3.4", "", "0", "1", "0", "0") +          // kept
              ban("0", "", "x", "0", "1", "0", nullptr) +             // IP ban without IP
              ban("0", "1.2.3", "x", "0", "1", "0", nullptr) +        // bad IP
              ban("0", "256.1.1.1", "x", "0", "1", "0", nullptr) +    // bad IP
              ban("0", "1.2.3.4", "", "1", "0", "0", nullptr) +       // nick ban without nick
              ban("0", "1.2.3.4", "n", nullptr, "1", "0", nullptr) +  // NickBan missing
              ban(nullptr, "1.2.3.4", "n", "0", "1", "0", nullptr) +  // Type missing
              ban("1", "2.2.2.2", "", "0", "1", "0", past.c_str()) +  // ended
              ban("1", "3.3.3.3", "", "0", "1", "1", now.c_str()) +   // ends this second: kept
              ban("1", "4.4.4.4", "", "0", "1", "0", nullptr) +       // temporary without end
              ban("0", "", "Solo", "7", "0", "0", nullptr) +          // any non-zero number sets a bit
              ban("0", "", "", "0", "0", "1", nullptr),               // neither: kept, matches nothing
              range("0", "10.0.0.0", "10.0.0.255", nullptr) + range("0", "10.0.0.5", "10.0.0.5", nullptr) +
              range("0", "10.0.0.9", "10.0.0.1", nullptr) + range("0", "10.0.0.0", "10.0.1", nullptr) +
              range("1", "11.0.0.0", "11.0.0.1", past.c_str()) + range("1", "12.0.0.0", "12.0.0.1", now.c_str()) +
              range("1", "13.0.0.0", "13.0.0.1", nullptr));
    EXPECT_EQ(Reload(), "T -IF @3.3.3.3 +0; P -I- @1.2.3.4; P N-- Solo@; P --F @; RP- 10.0.0.0-10.0.0.255; "
                        "RT- 12.0.0.0-12.0.0.1 +0");
}

TEST_F(BanListFile, LongReasonAndSetterAreCutOnLoad) {
    // The file can hold longer texts than the store does. Loading cuts them as BanIp does: 300
    // characters become 252 and three dots, and the setter keeps 63.
    const std::string reason(300, 'r'), by(100, 'b');
    WriteBans("<Ban><Type>0</Type><IP>1.2.3.4</IP><Reason>" + reason + "</Reason><By>" + by +
              "</By><NickBan>0</NickBan><IpBan>1</IpBan><FullIpBan>0</FullIpBan></Ban>");
    auto loadedPtr = std::make_unique<hashBanMan>();
    hashBanMan& loaded = *loadedPtr;
    loaded.LoadXmlBanList();
    ASSERT_NE(loaded.PermBanListS, nullptr);
    EXPECT_EQ(std::string(loaded.PermBanListS->sReason), std::string(252, 'r') + "...");
    EXPECT_EQ(std::string(loaded.PermBanListS->sBy), by.substr(0, 63));
}

TEST_F(BanListFile, RootWithoutVersionOrBrokenFileLoadsNothing) {
    const std::string oneBan = "<Ban><Type>0</Type><IP>1.2.3.4</IP><NickBan>0</NickBan><IpBan>1</IpBan>"
                               "<FullIpBan>0</FullIpBan></Ban>";
    // The version attribute has to be present, but its value is not checked: without it the ban is
    // ignored, and with "whatever" it is loaded.
    WriteBans(oneBan, "", "<BanList>");
    EXPECT_EQ(Reload(), "");
    WriteBans(oneBan, "", "<BanList version=\"whatever\">");
    EXPECT_EQ(Reload(), "P -I- @1.2.3.4");
    hub.Write("cfg/BanList.xml", "<BanList version=\"2\"><Bans>");
    EXPECT_EQ(Reload(), "");
    unlink(hub.File("cfg/BanList.xml").c_str());
    EXPECT_EQ(Reload(), "");
    EXPECT_FALSE(hub.Exists("cfg/BanList.xml"));   // loading writes nothing

    // The next write is a complete file again.
    WriteBans(oneBan, "", "<BanList>");
    // Nothing is loaded from the root without a version, so the store stays empty, and the forced
    // save replaces the file with one that has the attribute.
    store->LoadXmlBanList();
    store->SaveXmlBanList(true);
    EXPECT_NE(hub.Read("cfg/BanList.xml").find("<BanList version=\"2.000000\">"), std::string::npos);
}

TEST_F(BanListFile, EveryHundredAndFirstUnforcedSaveWrites) {
    // The forced save gives a known file of an empty store, against which the unforced calls can
    // be compared.
    store->SaveXmlBanList(true);
    const std::string empty = hub.Read("cfg/BanList.xml");
    Seed(*store, "P -I- @1.2.3.4");
    for (int i = 0; i < 100; i++) store->SaveXmlBanList();
    EXPECT_EQ(store->ui32SaveCalled, 100u);
    EXPECT_EQ(hub.Read("cfg/BanList.xml"), empty);
    // The first hundred calls only raised the counter to 100. This one writes the file and sets it
    // back to 0.
    store->SaveXmlBanList();
    EXPECT_EQ(store->ui32SaveCalled, 0u);
    EXPECT_EQ(Reload(), "P -I- @1.2.3.4");

    // A forced save in between writes and starts the count again.
    for (int i = 0; i < 50; i++) store->SaveXmlBanList();
    Seed(*store, "P -I- @5.6.7.8");
    store->SaveXmlBanList(true);
    EXPECT_EQ(store->ui32SaveCalled, 0u);
    EXPECT_EQ(Reload(), "P -I- @1.2.3.4; P -I- @5.6.7.8");
    Seed(*store, "P -I- @9.9.9.9");
    // Had the count gone on from the 50 calls before the forced save, the 51st of these would have
    // written 9.9.9.9. Since it began again at 0, a hundred calls still write nothing.
    for (int i = 0; i < 100; i++) store->SaveXmlBanList();
    EXPECT_EQ(Reload(), "P -I- @1.2.3.4; P -I- @5.6.7.8");
}

TEST_F(BanListFile, FailedSaveKeepsTheOldFile) {
    Seed(*store, "P -I- @1.2.3.4");
    store->SaveXmlBanList(true);
    const std::string before = hub.Read("cfg/BanList.xml");
    // A directory where the temporary file would go makes the write fail.
    const std::string tmp = hub.File("cfg/BanList.xml") + ".tmp";
    // The name must be the one the save uses for its temporary file. Otherwise the save would
    // succeed and the comparison with the old text would fail.
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    // Changes the store, so that a save that went through would be visible in the file.
    Seed(*store, "P -I- @5.6.7.8");
    store->SaveXmlBanList(true);
    rmdir(tmp.c_str());
    EXPECT_EQ(hub.Read("cfg/BanList.xml"), before);
    EXPECT_NE(hub.Read("logs/debug.log").find("Cannot save"), std::string::npos);
}
