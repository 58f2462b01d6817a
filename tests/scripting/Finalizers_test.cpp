// Finalizers (__gc) that call library functions while another library function walks a hub
// list: any allocation of the walk may run one. A script arms a finalizer that acts at the n-th
// collection from then on, every allocation until then finishing one collection, so that over
// n = 1, 2, ... the act meets the walk at each of its first steps. The walk must give the whole
// list as it was, and the act must still happen, after the walk.
#include <functional>
#include <string>

#include "foundation/Hashbanmanager.h"
#include "foundation/Hashregmanager.h"
#include "foundation/Profilemanager.h"
#include "platform/Clock.h"
#include "scripting/Luaheap.h"
#include "tests/scripting/Callbackfixture.h"
#include "tests/support/Banlayout.h"

namespace {

const char *const kFinalizer = R"(
-- act() runs in a finalizer at the n-th collection from now; until then every allocation
-- finishes a collection.
function ActAt(n, act)
  local function arm()
    local p = newproxy(true)
    getmetatable(p).__gc = function()
      n = n - 1
      if n > 0 then return arm() end
      collectgarbage("setpause", 200)
      collectgarbage("setstepmul", 200)
      acted = (acted or 0) + 1
      act()
    end
  end
  collectgarbage("collect")
  arm()
  collectgarbage("setpause", 0)
  collectgarbage("setstepmul", 1000000)
  collectgarbage("restart")
end

-- Whether the collector runs: 4 MB of garbage made now leaves the count far below that.
function Collecting()
  local before = collectgarbage("count")
  for i = 1, 100000 do local t = {i} end
  return collectgarbage("count") - before < 2000
end
)";

// Enough collections for any armed finalizer to have acted.
const char *const kCollect = "for i = 1, 40 do collectgarbage('collect') end";

class FinalizerTest : public scripttest::CallbackTest {
protected:
    void SetUp() override {
        platform::SetCalendarNowForTest(banlayout::T0);
        CallbackTest::SetUp();
        if (HasFatalFailure()) return;
        s = Load("finalizer.lua", kFinalizer);
    }
    void TearDown() override {
        CallbackTest::TearDown();
        platform::ClearCalendarNowForTest();
    }

    // item(1) .. item(iCount) as banlayout writes a store, "; " between them.
    static std::string Layout(int iCount, const std::function<std::string(int)> &item) {
        std::string s;
        for (int i = 1; i <= iCount; i++) s += (i > 1 ? "; " : "") + item(i);
        return s;
    }
    // "<kind> NI- n<i>@<ip(i)>", with " +600" for a temporary one.
    static std::string Bans(const char *sKind, int iCount, const std::function<std::string(int)> &ip) {
        return Layout(iCount, [&](int i) {
            return std::string(sKind) + " NI- n" + std::to_string(i) + "@" + ip(i) + (sKind[0] == 'T' ? " +600" : "");
        });
    }
    static std::string Ranges(int iCount) {
        return Layout(iCount, [](int i) {
            const std::string sNet = "10." + std::to_string(i) + ".0.";
            return "RT- " + sNet + "0-" + sNet + "255 +600";
        });
    }
    static void SeedBans(const std::string &sLayout) { banlayout::Reseed(*hashBanManager, sLayout); }

    struct Row {
        const char *sName;
        std::function<void()> seed;  // the store before each round
        const char *sAct;            // Lua: what the finalizer does
        const char *sCall;           // Lua: the walking call, its result kept as `result`
        const char *sCheck;          // Lua: an expression of `result`
        const char *sExpect;         // tostring of it
        const char *sActed;          // Lua: true once the act happened
    };
    void RunRows(std::initializer_list<Row> rows, int iRounds) {
        for (const Row &r : rows) {
            for (int n = 1; n <= iRounds; n++) {
                SCOPED_TRACE(std::string(r.sName) + ", act at collection " + std::to_string(n));
                r.seed();
                ASSERT_EQ(Exec(s, "acted = nil ActAt(" + std::to_string(n) + ", function() " + r.sAct +
                                      " end) result = " + r.sCall),
                          "");
                EXPECT_EQ(Eval(s, r.sCheck), r.sExpect);
                ASSERT_EQ(Exec(s, kCollect), "");
                EXPECT_EQ(Eval(s, "acted"), "1");
                EXPECT_EQ(Eval(s, r.sActed), "true");
                EXPECT_EQ(Eval(s, "Collecting()"), "true");
            }
        }
    }

    Script *s = nullptr;
};

auto Ip(int i) { return "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1); }

TEST_F(FinalizerTest, BanWalksGiveTheWholeList) {
    const auto temp = [] { SeedBans(Bans("T", 60, Ip)); };
    const auto both = [] { SeedBans(Bans("T", 30, Ip) + "; " + Bans("P", 30, [](int i) { return Ip(i + 100); })); };
    const auto perm = [] { SeedBans(Bans("P", 60, Ip)); };
    const auto sameIp = [] { SeedBans(Bans("T", 20, [](int) { return std::string("10.9.9.9"); })); };
    const auto ranges = [] { SeedBans(Ranges(60)); };
    RunRows({
                {"GetTempBans", temp, "BanMan.ClearTempBans()", "BanMan.GetTempBans()", "#result", "60",
                 "#BanMan.GetTempBans() == 0"},
                {"GetBans", both, "BanMan.ClearBans()", "BanMan.GetBans()", "#result", "60",
                 "#BanMan.GetBans() == 0"},
                {"GetPermBans", perm, "BanMan.ClearPermBans()", "BanMan.GetPermBans()", "#result", "60",
                 "#BanMan.GetPermBans() == 0"},
                {"GetBan of an address", sameIp, "BanMan.ClearBans()", "BanMan.GetBan('10.9.9.9')", "#result",
                 "20", "#BanMan.GetBan('10.9.9.9') == 0"},
                {"GetTempBan of a nick", temp, "BanMan.ClearTempBans()", "BanMan.GetTempBan('n1')",
                 "result.sNick .. ' ' .. result.sIP", "n1 10.0.0.2", "BanMan.GetTempBan('n1') == nil"},
                {"GetRangeBans", ranges, "BanMan.ClearRangeBans()", "BanMan.GetRangeBans()", "#result", "60",
                 "#BanMan.GetRangeBans() == 0"},
                {"GetTempRangeBans", ranges, "BanMan.ClearRangeBans()", "BanMan.GetTempRangeBans()", "#result",
                 "60", "#BanMan.GetRangeBans() == 0"},
                {"GetRangeBan", ranges, "BanMan.ClearRangeBans()", "BanMan.GetRangeBan('10.1.0.0', '10.1.0.255')",
                 "result.sIPFrom .. '-' .. result.sIPTo", "10.1.0.0-10.1.0.255", "#BanMan.GetRangeBans() == 0"},
            },
            12);
}

// As a script would do it, with the collector as it comes: the list of thousands of bans
// allocates enough for collections to run while it is built.
TEST_F(FinalizerTest, ClearingFinalizerDuringTheListOfThousandsOfBans) {
    SeedBans(Bans("T", 3000, Ip));
    ASSERT_EQ(Exec(s,
                   "local p = newproxy(true)\n"
                   "getmetatable(p).__gc = function() BanMan.ClearTempBans() end\n"
                   "p = nil\n"
                   "count = #BanMan.GetTempBans()\n"),
              "");
    EXPECT_EQ(Eval(s, "count"), "3000");
    ASSERT_EQ(Exec(s, kCollect), "");
    EXPECT_EQ(hashBanManager->TempBanListS, nullptr);
}

TEST_F(FinalizerTest, StoreWalksGiveTheWholeList) {
    const auto regs = [] {
        for (int i = 1; i <= 20; i++) {
            const std::string sNick = "reg" + std::to_string(i);
            if (hashRegManager->Find(sNick.c_str(), sNick.size()) == nullptr) {
                ASSERT_TRUE(hashRegManager->AddNewReg(sNick.c_str(), "secret", 3));
            }
        }
    };
    const uint16_t ui16Profiles = ProfileMan->iProfileCount;
    const auto profiles = [] {
        for (const char *sName : {"extra1", "extra2", "extra3", "extra4"}) {
            if (ProfileMan->IndexOfProfile(sName) < 0) {
                ASSERT_GE(ProfileMan->TryAddProfile(sName), 0);
            }
        }
    };
    const std::string sAllProfiles = std::to_string(ui16Profiles + 4);
    const std::string sLastProfile = std::to_string(ui16Profiles + 3);
    const std::string sGetLast = "ProfMan.GetProfilePermissions(" + std::to_string(ui16Profiles) + ")";
    const char *const sDropRegs = "for i = 1, 20 do RegMan.DelReg('reg' .. i) end";
    const char *const sDropProfiles = "for i = 1, 4 do ProfMan.RemoveProfile('extra' .. i) end";
    RunRows({
                {"RegMan.GetRegs", regs, sDropRegs, "RegMan.GetRegs()", "#result", "20", "RegMan.GetReg('reg9') == nil"},
                {"RegMan.GetRegsByProfile", regs, sDropRegs, "RegMan.GetRegsByProfile(3)", "#result", "20",
                 "#RegMan.GetRegsByProfile(3) == 0"},
                {"RegMan.GetReg", regs, "RegMan.DelReg('reg1')", "RegMan.GetReg('reg1')",
                 "result.sNick .. ' ' .. result.sPassword", "reg1 secret", "RegMan.GetReg('reg1') == nil"},
                {"ProfMan.GetProfiles", profiles, sDropProfiles, "ProfMan.GetProfiles()",
                 "#result .. ' ' .. result[#result].sProfileName .. ' ' .. result[#result].iProfileNumber",
                 (sAllProfiles + " extra4 " + sLastProfile).c_str(), "ProfMan.GetProfile('extra4') == nil"},
                {"ProfMan.GetProfile", profiles, sDropProfiles, "ProfMan.GetProfile('extra4')",
                 "result.sProfileName .. ' ' .. type(result.tProfilePermissions)", "extra4 table",
                 "ProfMan.GetProfile('extra4') == nil"},
                {"ProfMan.GetProfilePermissions", profiles, sDropProfiles, sGetLast.c_str(), "type(result)", "table",
                 "ProfMan.GetProfile('extra1') == nil"},
            },
            12);
}

TEST_F(FinalizerTest, BotListGivesEveryBot) {
    const auto bots = [this] { ASSERT_EQ(Exec(s, "for i = 1, 12 do Core.RegBot('bot' .. i, 'd', 'e', i % 2 == 0) end"), ""); };
    RunRows({{"Core.GetBots", bots, "for i = 1, 12 do Core.UnregBot('bot' .. i) end", "Core.GetBots()",
              "#result .. ' ' .. result[12].sNick .. ' ' .. result[12].sScriptName", "12 bot1 finalizer.lua",
              "#Core.GetBots() == 0"}},
            12);
}

// The users of one address, while the act closes the newest of them (a new nick each round:
// a nick may not come back at once).
TEST_F(FinalizerTest, UsersOfAnAddressAreAllListed) {
    Online("ann");
    Online("cid");
    for (int n = 1; n <= 8; n++) {
        SCOPED_TRACE("act at collection " + std::to_string(n));
        const std::string sNick = "ben" + std::to_string(n);
        hubtest::Client &ben = Online(sNick);
        ASSERT_EQ(Exec(s, "acted = nil ActAt(" + std::to_string(n) + ", function() Core.Disconnect('" + sNick +
                              "') end) result = Core.GetUsers('127.0.0.1', true)"),
                  "");
        EXPECT_EQ(Eval(s, "#result .. ' ' .. result[1].sNick"), "3 " + sNick);
        ASSERT_EQ(Exec(s, kCollect), "");
        EXPECT_EQ(Eval(s, "acted"), "1");
        EXPECT_TRUE(WaitClosed(ben));
    }
}

// A collector the script stopped stays stopped after a walk; one that runs runs on after a walk
// that a memory error ended.
TEST_F(FinalizerTest, WalksLeaveTheCollectorAsTheyFoundIt) {
    SeedBans(Bans("T", 200, Ip));
    EXPECT_EQ(Eval(s, "Collecting()"), "true");
    ASSERT_EQ(Exec(s, "collectgarbage('stop') result = BanMan.GetTempBans()"), "");
    EXPECT_EQ(Eval(s, "Collecting()"), "false");
    ASSERT_EQ(Exec(s, "collectgarbage('restart') result = nil collectgarbage('collect')"), "");

    LuaStateSetCap(s->LuaState, LuaStateBytes(s->LuaState) + 20000);
    EXPECT_NE(Exec(s, "result = BanMan.GetTempBans()").find("not enough memory"), std::string::npos);
    LuaStateSetCap(s->LuaState, 0);
    EXPECT_EQ(Eval(s, "Collecting()"), "true");
    EXPECT_EQ(Eval(s, "#BanMan.GetTempBans()"), "200");
}

}  // namespace
