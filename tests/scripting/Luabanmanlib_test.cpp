// The BanMan library on a serving hub with a set clock: each row seeds the real ban store, runs
// Lua code in a running script's state and checks the values returned, the store after and, for
// the functions that ban users, what the clients and the debug listener receive.
#include <cstring>

#include "foundation/Hashbanmanager.h"
#include "foundation/Settingmanager.h"
#include "platform/Clock.h"
#include "platform/Heap.h"
#include "tests/scripting/Corefixture.h"
#include "tests/support/Banlayout.h"

using banlayout::Describe;
using banlayout::T0;
using hubtest::Client;
using scripttest::CoreLibTest;
using scripttest::Values;

namespace {

// show(t): a table's keys and values, sorted ("k=v,..."; true, numbers and texts as Lua writes
// them, numbers marked with #); show of a list gives its entries between braces.
const char *const kHelpers = R"(
function show(t)
  if type(t) ~= 'table' then return tostring(t) end
  local keys = {}
  for k in pairs(t) do keys[#keys + 1] = k end
  table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
  local out = {}
  for _, k in ipairs(keys) do
    local v = t[k]
    if type(v) == 'table' then v = '{' .. show(v) .. '}'
    elseif type(v) == 'number' then v = '#' .. string.format('%.14g', v)
    else v = tostring(v) end
    out[#out + 1] = tostring(k) .. '=' .. v
  end
  return table.concat(out, ',')
end
)";

class BanManTest : public CoreLibTest {
protected:
    std::vector<std::pair<std::string, std::string>> Scripts() override { return {{"core.lua", kHelpers}}; }
    void SetUp() override {
        platform::SetCalendarNowForTest(T0);
        CoreLibTest::SetUp();
    }
    void TearDown() override {
        CoreLibTest::TearDown();
        platform::SetAllocFailHookForTest(nullptr);
        platform::ClearCalendarNowForTest();
    }
    static void Reset(const std::string &sLayout) { banlayout::Reseed(*hashBanManager, sLayout); }

    struct Row {
        const char *sBefore;  // the store, as banlayout writes it
        const char *sCode;
        Values result;
        const char *sAfter;
    };
    void RunRows(std::initializer_list<Row> rows) {
        for (const Row &r : rows) {
            Reset(r.sBefore);
            EXPECT_EQ(Lua(r.sCode), r.result) << r.sCode;
            EXPECT_EQ(Describe(*hashBanManager), r.sAfter) << r.sCode;
            banlayout::ExpectTablesConsistent(*hashBanManager);
        }
    }
};

TEST_F(BanManTest, TableHoldsTheThirtySixFunctionsInOrder) {
    EXPECT_EQ(Lua("local n = 0 for k, v in pairs(BanMan) do n = n + 1 if type(v) ~= 'function' then return k end end "
                  "return n"),
              Values{"36"});
    EXPECT_EQ(Lua("return BanMan.Save(1)"), Values{"error: bad argument count to 'Save' (0 expected, got 1)"});
    EXPECT_EQ(Lua("return BanMan.BanIP('1.2.3.4', 'r', 'op')"),
              Values{"error: bad argument count to 'BanIP' (4 expected, got 3)"});
    EXPECT_EQ(Lua("return BanMan.RangeTempBan('1.0.0.1', '1.0.0.9', 5, 'r', 'op')"),
              Values{"error: bad argument count to 'RangeTempBan' (6 expected, got 5)"});
    EXPECT_EQ(Lua("return BanMan.GetBan(5)"), Values{"error: bad argument #1 to 'GetBan' (string expected, got number)"});
    EXPECT_EQ(Lua("return BanMan.TempBanIP('1.2.3.4', '5', 'r', 'op', false)"),
              Values{"error: bad argument #2 to 'TempBanIP' (number expected, got string)"});
    EXPECT_EQ(Lua("return BanMan.Ban({uptr = 'x'}, 'r', 'op', true)"),
              Values{"error: bad argument #1 to 'Ban' (it's not user table)"});
}

TEST_F(BanManTest, QueriesGiveCopiesAndDropEndedBans) {
    RunRows({
        // A nick without a ban; an address without bans: an empty list.
        {"", "return BanMan.GetBan('nobody')", {"nil"}, ""},
        {"", "local t = BanMan.GetBan('1.2.3.4') return type(t), #t", {"'table'", "0"}, ""},
        {"", "return BanMan.GetBan('')", {"nil"}, ""},
        // The address's chain, newest first: the nick-and-IP ban, then the older plain IP ban.
        {"P -I- @1.2.3.4; P NI- bob@1.2.3.4",
         "local t = BanMan.GetBan('1.2.3.4') return #t, t[1].sNick, t[1].bNickBan, t[2].sNick, t[2].bIpBan",
         {"2", "'bob'", "true", "nil", "true"},
         "P -I- @1.2.3.4; P NI- bob@1.2.3.4"},
        {"P NI- bob@1.2.3.4", "return show(BanMan.GetBan('BOB'))", {"'bIpBan=true,bNickBan=true,sIP=1.2.3.4,sNick=bob'"},
         "P NI- bob@1.2.3.4"},
        // Ended one second ago: dropped by the walks that read the clock; the end's second is in force.
        {"T NI- old@5.5.5.5 -1; T -I- @5.5.5.6 +0; P NI- p@6.6.6.6",
         "local t = BanMan.GetBans() return #t, t[1].sIP, t[2].sNick",
         {"2", "'5.5.5.6'", "'p'"},
         "T -I- @5.5.5.6 +0; P NI- p@6.6.6.6"},
        {"T NI- old@5.5.5.5 -1; P NI- p@6.6.6.6", "return #BanMan.GetPermBans()", {"1"},
         "T NI- old@5.5.5.5 -1; P NI- p@6.6.6.6"},
        {"T NI- old@5.5.5.5 -1; T -I- @5.5.5.6 +5; P NI- p@6.6.6.6", "return #BanMan.GetTempBans()", {"1"},
         "T -I- @5.5.5.6 +5; P NI- p@6.6.6.6"},
        // The kin of GetBan: only their kind from the chain; the permanent one deletes nothing.
        {"T -I- @1.2.3.4 -1; T -I- @1.2.3.4 +60; P -I- @1.2.3.4",
         "return #BanMan.GetPermBan('1.2.3.4'), #BanMan.GetBan('1.2.3.4')", {"1", "2"},
         "T -I- @1.2.3.4 +60; P -I- @1.2.3.4"},
        {"T -I- @1.2.3.4 +60; P -I- @1.2.3.4; T NI- bob@9.9.9.9 +5",
         "return #BanMan.GetTempBan('1.2.3.4'), BanMan.GetTempBan('bob').iExpireTime - 1797847200, "
         "BanMan.GetPermBan('bob')",
         {"1", "5", "nil"},
         "T -I- @1.2.3.4 +60; T NI- bob@9.9.9.9 +5; P -I- @1.2.3.4"},
        // Range walks: ended ones dropped, the end's second kept; the look-ups by bounds count that
        // second as ended.
        {"RT- 10.0.0.0-10.0.0.255 +0; RT- 10.0.1.0-10.0.1.255 -1; RP- 10.0.2.0-10.0.2.255",
         "return #BanMan.GetRangeBans(), #BanMan.GetTempRangeBans(), #BanMan.GetPermRangeBans()", {"2", "1", "1"},
         "RT- 10.0.0.0-10.0.0.255 +0; RP- 10.0.2.0-10.0.2.255"},
        {"RT- 10.0.0.0-10.0.0.255 +0; RT- 10.0.0.0-10.0.0.255 +1",
         "return BanMan.GetRangeTempBan('10.0.0.0', '10.0.0.255').iExpireTime - 1797847200", {"1"},
         "RT- 10.0.0.0-10.0.0.255 +1"},
        {"RT- 10.0.0.0-10.0.0.255 +0", "return BanMan.GetRangeBan('10.0.0.0', '10.0.0.255')", {"nil"}, ""},
        {"RTF 10.0.0.0-10.0.0.255 +0; RPF 10.0.0.0-10.0.0.255",
         "return show(BanMan.GetRangePermBan('10.0.0.0', '10.0.0.255'))",
         {"'bFullIpBan=#1,sIPFrom=10.0.0.0,sIPTo=10.0.0.255'"}, "RTF 10.0.0.0-10.0.0.255 +0; RPF 10.0.0.0-10.0.0.255"},
        // Equal, swapped and invalid bounds.
        {"RP- 10.0.0.1-10.0.0.1; RP- 10.0.0.1-10.0.0.9",
         "return BanMan.GetRangeBan('10.0.0.1', '10.0.0.1'), BanMan.GetRangeBan('10.0.0.9', '10.0.0.1'), "
         "BanMan.GetRangeBan('1.2.3', '10.0.0.9'), BanMan.GetRangeBan('', '10.0.0.9')",
         {"nil", "nil", "nil", "nil"}, "RP- 10.0.0.1-10.0.0.1; RP- 10.0.0.1-10.0.0.9"},
    });
}

TEST_F(BanManTest, TableShapes) {
    RunRows({
        {"", "BanMan.BanIP('1.2.3.4', 'why', 'op', true) return show(BanMan.GetPermBans())",
         {"'1={bFullIpBan=true,bIpBan=true,sBy=op,sIP=1.2.3.4,sReason=why}'"}, "P -IF @1.2.3.4"},
        // An empty reason or setter is stored as none.
        {"", "BanMan.BanNick('carl', '', 'op') return show(BanMan.GetBan('carl'))", {"'bNickBan=true,sBy=op,sNick=carl'"},
         "P N-- carl@"},
        {"", "BanMan.TempBanNick('dave', 10, 'x', '') local t = BanMan.GetBan('dave') "
             "return t.iExpireTime - 1797847200, show(t)",
         {"600", "'bNickBan=true,iExpireTime=#1797847800,sNick=dave,sReason=x'"}, "T N-- dave@ +600"},
        {"", "BanMan.RangeTempBan('10.0.0.1', '10.0.0.9', 1, '', 'op', true) return show(BanMan.GetRangeBans())",
         {"'1={bFullIpBan=#1,iExpireTime=#1797847260,sBy=op,sIPFrom=10.0.0.1,sIPTo=10.0.0.9}'"},
         "RTF 10.0.0.1-10.0.0.9 +60"},
        // A copy: changing it changes nothing in the store.
        {"P NI- bob@1.2.3.4", "local t = BanMan.GetBan('bob') t.sNick = 'x' return BanMan.GetBan('bob').sNick",
         {"'bob'"}, "P NI- bob@1.2.3.4"},
        // A '|' in a reason is kept as given.
        {"", "BanMan.BanIP('1.2.3.4', 'a|b', '', false) return BanMan.GetPermBans()[1].sReason", {"'a|b'"},
         "P -I- @1.2.3.4"},
    });
}

TEST_F(BanManTest, SaveWritesAtOnceAndAnArgumentWritesNothing) {
    const char *sFile = "cfg/BanList.xml";
    const std::string sBefore = dir.Read(sFile);
    EXPECT_EQ(Lua("BanMan.BanIP('1.2.3.4', 'saved', 'op', false)"), Values{});
    EXPECT_EQ(Lua("return BanMan.Save(true)"), Values{"error: bad argument count to 'Save' (0 expected, got 1)"});
    EXPECT_EQ(dir.Read(sFile), sBefore);
    EXPECT_EQ(Lua("return BanMan.Save()"), Values{});
    EXPECT_NE(dir.Read(sFile).find("saved"), std::string::npos);
    EXPECT_EQ(hashBanManager->ui32SaveCalled, 0u);
}

TEST_F(BanManTest, BanningAddressesNicksAndRanges) {
    RunRows({
        {"", "return BanMan.BanIP('1.2.3', '', '', false), BanMan.BanIP('', 'r', 'op', true)", {"nil", "nil"}, ""},
        // Over an ordinary permanent ban: refused unless full.
        {"P -I- @7.7.7.7", "return BanMan.BanIP('7.7.7.7', '', '', false)", {"nil"}, "P -I- @7.7.7.7"},
        {"P -I- @7.7.7.7", "return BanMan.BanIP('7.7.7.7', '', '', true)", {"true"}, "P -IF @7.7.7.7"},
        // 0 minutes: DefaultTempBanTime (20); negative minutes store a ban that has ended.
        {"", "return BanMan.TempBanIP('7.7.7.7', 0, '', '', false)", {"true"}, "T -I- @7.7.7.7 +1200"},
        {"", "return BanMan.TempBanIP('7.7.7.7', -5, '', '', false), #BanMan.GetBan('7.7.7.7')", {"true", "0"}, ""},
        {"", "return BanMan.BanNick('<x', 'r', 'op'), BanMan.TempBanNick('<x', 5, 'r', 'op')", {"nil", "nil"}, ""},
        {"P N-- carl@", "return BanMan.BanNick('carl', 'r', 'op'), BanMan.BanNick('', 'r', 'op')", {"nil", "nil"},
         "P N-- carl@"},
        {"T N-- carl@ +600", "return BanMan.TempBanNick('carl', 5, 'r', 'op'), BanMan.TempBanNick('carl', 20, 'r', 'op')",
         {"nil", "true"}, "T N-- carl@ +1200"},
        {"", "return BanMan.RangeBan('10.0.0.1', '10.0.0.1', '', '', false), "
             "BanMan.RangeBan('10.0.0.9', '10.0.0.1', '', '', false), BanMan.RangeBan('10.0.0.1', '10.0.0.9', '', '', false), "
             "BanMan.RangeBan('10.0.0.1', '10.0.0.9', '', '', false)",
         {"nil", "nil", "true", "nil"}, "RP- 10.0.0.1-10.0.0.9"},
    });
    EXPECT_TRUE(RunUntil([&] { return udp.Saw("[SYS] Nick carl nickbanned by script."); }));
}

TEST_F(BanManTest, UnbanningAndClearing) {
    RunRows({
        // The nick's ban only, though the text is also an address with more bans.
        {"P -I- @1.2.3.4; P N-- 1.2.3.4@", "return BanMan.Unban('1.2.3.4')", {"true"}, "P -I- @1.2.3.4"},
        {"P -I- @1.2.3.4; P -I- @1.2.3.4", "return BanMan.Unban('1.2.3.4'), BanMan.Unban('nobody'), BanMan.Unban('')",
         {"true", "nil", "nil"}, "P -I- @1.2.3.4"},
        {"T -I- @1.2.3.4 +60; P -I- @1.2.3.4", "return BanMan.UnbanTemp('1.2.3.4'), BanMan.UnbanTemp('1.2.3.4')",
         {"true", "nil"}, "P -I- @1.2.3.4"},
        {"T -I- @1.2.3.4 +60; P -I- @1.2.3.4", "return BanMan.UnbanPerm('1.2.3.4')", {"true"}, "T -I- @1.2.3.4 +60"},
        // Every ban of the address, nick-and-IP bans and ended ones too; no value.
        {"T -I- @1.2.3.4 -9; P NI- bob@1.2.3.4; P -I- @1.2.3.5", "return BanMan.UnbanAll('1.2.3.4')", {}, "P -I- @1.2.3.5"},
        {"T -I- @1.2.3.4 +9; P NI- bob@1.2.3.4", "return BanMan.UnbanTempAll('1.2.3.4')", {}, "P NI- bob@1.2.3.4"},
        {"T -I- @1.2.3.4 +9; P NI- bob@1.2.3.4", "return BanMan.UnbanPermAll('1.2.3.4')", {}, "T -I- @1.2.3.4 +9"},
        {"P NI- bob@1.2.3.4", "BanMan.UnbanAll('1.2.3') return BanMan.UnbanAll('')", {}, "P NI- bob@1.2.3.4"},
        // An ended temporary range goes too; the limited forms leave the other kind.
        {"RT- 10.0.0.1-10.0.0.9 -5", "return BanMan.RangeUnban('10.0.0.1', '10.0.0.9')", {"true"}, ""},
        {"RT- 10.0.0.1-10.0.0.9 +5", "return BanMan.RangeUnbanPerm('10.0.0.1', '10.0.0.9')", {"nil"},
         "RT- 10.0.0.1-10.0.0.9 +5"},
        {"RT- 10.0.0.1-10.0.0.9 +5; RP- 10.0.0.1-10.0.0.9", "return BanMan.RangeUnbanTemp('10.0.0.1', '10.0.0.9')",
         {"true"}, "RP- 10.0.0.1-10.0.0.9"},
        {"RP- 10.0.0.1-10.0.0.9", "return BanMan.RangeUnban('10.0.0.9', '10.0.0.1')", {"nil"}, "RP- 10.0.0.1-10.0.0.9"},
        // Clearing.
        {"T -I- @1.2.3.4 +9; P NI- bob@1.2.3.4; RP- 10.0.0.1-10.0.0.9", "return BanMan.ClearBans()", {},
         "RP- 10.0.0.1-10.0.0.9"},
        {"T -I- @1.2.3.4 +9; P NI- bob@1.2.3.4", "BanMan.ClearTempBans()", {}, "P NI- bob@1.2.3.4"},
        {"T -I- @1.2.3.4 +9; P NI- bob@1.2.3.4", "BanMan.ClearPermBans()", {}, "T -I- @1.2.3.4 +9"},
        {"RT- 10.0.0.1-10.0.0.9 +5; RP- 10.0.0.1-10.0.0.9", "BanMan.ClearRangeTempBans()", {}, "RP- 10.0.0.1-10.0.0.9"},
        {"RT- 10.0.0.1-10.0.0.9 +5; RP- 10.0.0.1-10.0.0.9", "BanMan.ClearRangePermBans()", {}, "RT- 10.0.0.1-10.0.0.9 +5"},
        {"P NI- bob@1.2.3.4; RT- 10.0.0.1-10.0.0.9 +5", "BanMan.ClearRangeBans()", {}, "P NI- bob@1.2.3.4"},
    });
}

TEST_F(BanManTest, BanningOnlineUsersClosesThem) {
    Client &a = Online("alice");
    Client &b = Online("bob");
    Client &c = Online("carol");
    Client &d = Online("dave");
    Client &f = Online("fay");

    // Negative minutes: a ban that has ended, gone at its first look-up.
    EXPECT_EQ(Lua("return BanMan.TempBan(Core.GetUser('fay'), -5, '', '', false)"), Values{"true"});
    EXPECT_TRUE(WaitClosed(f));
    EXPECT_EQ(Describe(hashBanManager->TempBanListS), "T NI- fay@127.0.0.1 -300");
    EXPECT_EQ(Lua("return BanMan.GetBan('fay')"), Values{"nil"});
    EXPECT_EQ(hashBanManager->TempBanListS, nullptr);
    Client &e = Online("erin");

    // Ban: IP and nick, reported and closed.
    EXPECT_EQ(Lua("return BanMan.Ban(Core.GetUser('alice'), 'go', 'op', false)"), Values{"true"});
    EXPECT_TRUE(WaitClosed(a));
    EXPECT_TRUE(udp.Saw("[SYS] User alice (127.0.0.1) banned by script."));
    EXPECT_EQ(Describe(hashBanManager->FindPermNick("alice", 5)), "P NI- alice@127.0.0.1");

    // TempBan of 0 minutes lasts DefaultTempBanTime.
    SettingManager->SetShort(SETSHORT_DefaultTempBanTime, 3);
    EXPECT_EQ(Lua("return BanMan.TempBan(Core.GetUser('bob'), 0, '', '', false)"), Values{"true"});
    EXPECT_TRUE(WaitClosed(b));
    EXPECT_TRUE(udp.Saw("[SYS] User bob (127.0.0.1) tempbanned by script."));
    EXPECT_EQ(Describe(hashBanManager->FindTempNick("bob", 3)), "T NI- bob@127.0.0.1 +180");

    // BanNick of an online nick that already has a permanent ban: closed all the same, nil.
    banlayout::Seed(*hashBanManager, "P N-- carol@");
    EXPECT_EQ(Lua("return BanMan.BanNick('CAROL', 'r', 'op')"), Values{"nil"});
    EXPECT_TRUE(WaitClosed(c));
    EXPECT_FALSE(udp.Saw("carol (127.0.0.1) nickbanned"));

    // A failed allocation: the user is closed, the result nil, nothing stored.
    platform::SetAllocFailHookForTest([](const platform::Heap &h, size_t sz) { return &h == &platform::hHubHeap && sz == 78; });
    EXPECT_EQ(Lua("return BanMan.Ban(Core.GetUser('dave'), string.rep('r', 77), 'op', true)"), Values{"nil"});
    platform::SetAllocFailHookForTest(nullptr);
    EXPECT_TRUE(WaitClosed(d));
    EXPECT_EQ(hashBanManager->FindPermNick("dave", 4), nullptr);

    // An online user of a nick without a ban.
    EXPECT_EQ(Lua("return BanMan.TempBanNick('erin', 5, 'r', 'op')"), Values{"true"});
    EXPECT_TRUE(WaitClosed(e));
    EXPECT_TRUE(udp.Saw("[SYS] User erin (127.0.0.1) nickbanned by script."));
}

}  // namespace
