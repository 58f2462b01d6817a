// User tables: what a script may keep and hand back, and the full form's keys.
#include "foundation/Settingmanager.h"
#include "scripting/Luaargs.h"
#include "tests/scripting/Callbackfixture.h"
#include "tests/support/Textcount.h"

using scripttest::CallbackTest;

TEST_F(CallbackTest, KeptTableIsGoodWhileItsUserIsOnline) {
    Script *s = Load("keeper.lua",
                     "function UserConnected(u) if u.sNick == 'alice' then kept = u end end\n"
                     "function Ping(id) Core.SendToUser(kept, '<Hub> ping|') end\n"
                     "function Forge(id) Core.SendToUser({uptr = kept.uptr, sNick = 'bob'}, '<Hub> forged|') end\n"
                     "function OnStartup() end\n");
    hubtest::Client &alice = Online("alice");
    hubtest::Client &bob = Online("bob");
    ASSERT_EQ(Exec(s, "TmrMan.AddTimer(1000, 'Ping')"), "");  // outside a callback: no calling script
    ASSERT_TRUE(ScriptManager->FindByState(s->LuaState) == s);
    ASSERT_EQ(Exec(s, "Ping() Forge()"), "");
    ASSERT_TRUE(WaitFor(alice, "<Hub> ping|"));
    Phase(4);
    bob.Drain();
    alice.Drain();
    EXPECT_EQ(CountOf(alice.in + bob.in, "forged"), 0u);

    // Gone: the kept table names no one, whatever its address held.
    alice.Close();
    ASSERT_TRUE(RunUntil([&] { return Find("alice") == nullptr; }));
    Phase(6);  // the record is deleted by now
    ASSERT_EQ(Exec(s, "Ping() after = tostring(Core.Disconnect(kept))"), "");
    EXPECT_EQ(Eval(s, "after"), "nil");
}

// A kept table of a user who left never names a later user, not even one whose record took the
// departed record's memory: the kept uptr then equals the later record's address, which the test
// writes into the kept table as the allocator would have made it.
TEST_F(CallbackTest, KeptTableOfAGoneUserNamesNoLaterUser) {
    SettingManager->SetShort(SETSHORT_MinReConnTime, 1);  // alice may come back soon
    Script *s = Load("keeper.lua",
                     "function UserConnected(u) if u.sNick == 'alice' and not kept then kept = u end end\n"
                     "function ChatArrival(u, data) Core.SendToUser(kept, '<Hub> for the first alice|') end\n");
    hubtest::Client &alice = Online("alice");
    // The serial is no key of the table.
    EXPECT_EQ(Eval(s, "(function() local n = 0 for k in pairs(kept) do n = n + 1 end return n end)()"), "4");
    alice.Close();
    ASSERT_TRUE(RunUntil([&] { return Find("alice") == nullptr; }));
    RunUntil([] { return false; }, 30);  // the record is deleted, the reconnect wait over
    const auto Reuse = [s](User *u) {
        lua_State *L = s->LuaState;
        lua_getglobal(L, "kept");
        lua_pushlightuserdata(L, u);
        lua_setfield(L, -2, "uptr");
        lua_pop(L, 1);
    };

    // As the user of the running callback.
    hubtest::Client &bob = Online("bob");
    Reuse(Find("bob"));
    bob.Send("<bob> hello|");
    ASSERT_TRUE(WaitFor(bob, "<bob> hello|"));
    // As the online user of the kept nick, from a timer function.
    hubtest::Client &again = Online("alice");
    Reuse(Find("alice"));
    ASSERT_EQ(Exec(s, "Core.SendToUser(kept, '<Hub> for the first alice|')"), "");
    Phase(4);
    bob.Drain();
    again.Drain();
    EXPECT_EQ(CountOf(bob.in + again.in, "for the first alice"), 0u) << bob.in << again.in;

    // A table made for the later alice names her.
    ASSERT_EQ(Exec(s, "Core.SendToUser(Core.GetUser('alice'), '<Hub> for the second alice|')"), "");
    EXPECT_TRUE(WaitFor(again, "<Hub> for the second alice|"));
}

TEST_F(CallbackTest, ArrivingUsersTableIsAcceptedBeforeItIsOnline) {
    Load("early.lua", "function ValidateNickArrival(u, data) Core.SendToUser(u, '<Hub> early ' .. u.sNick .. '|') end\n");
    hubtest::Client &c = NewClient();
    const std::string sKey = ConnectForKey(c);
    c.Send("$Key " + sKey + "|$ValidateNick newbie|");
    ASSERT_TRUE(WaitFor(c, "$Hello newbie|"));
    EXPECT_NE(c.in.find("<Hub> early newbie|"), std::string::npos) << c.in;
}

namespace {

int PushFull(lua_State *L) {
    PushUserTable(L, static_cast<User *>(lua_touserdata(L, 1)), true);
    lua_setglobal(L, "u");
    return 0;
}

}  // namespace

TEST_F(CallbackTest, FullFormFollowsTheMyInfo) {
    LogInWith("hank", "$MyINFO $ALL hank desc<oDC V:5.31,M:P,H:3,S:4,L:512>$ $LAN(T3)\xFF$me@x$9007199254740993$|");
    ASSERT_TRUE(RunUntil([&] { User *u = Find("hank"); return u != nullptr && u->ui8LoginState == STATE_ONLINE; }));
    User *u = Find("hank");
    lua_State *L = luaL_newstate();
    luaL_openlibs(L);
    ASSERT_EQ(lua_cpcall(L, PushFull, u), 0);
    auto Field = [L](const std::string &sExpr) {
        luaL_loadstring(L, (std::string("return tostring(") + sExpr + ")").c_str());
        lua_pcall(L, 0, 1, 0);
        std::string s = lua_tostring(L, -1);
        lua_pop(L, 1);
        return s;
    };
    EXPECT_EQ(Field("u.sNick"), "hank");
    EXPECT_EQ(Field("u.sIP"), "127.0.0.1");
    EXPECT_EQ(Field("u.iProfile"), "-1");
    EXPECT_EQ(Field("type(u.uptr)"), "userdata");
    EXPECT_EQ(Field("u.sMode"), "P");
    EXPECT_EQ(Field("u.sDescription"), "desc");
    EXPECT_EQ(Field("u.sTag"), "<oDC V:5.31,M:P,H:3,S:4,L:512>");
    EXPECT_EQ(Field("u.sConnection"), "LAN(T3)");
    EXPECT_EQ(Field("u.sEmail"), "me@x");
    EXPECT_EQ(Field("u.sVersion"), "1,0091");
    EXPECT_EQ(Field("u.sCountryCode"), "nil");  // no IP-to-country table
    EXPECT_EQ(Field("u.bConnected"), "true");
    EXPECT_EQ(Field("u.bActive"), "false");
    EXPECT_EQ(Field("u.iHubs"), "3");
    EXPECT_EQ(Field("u.iNormalHubs"), "nil");
    EXPECT_EQ(Field("u.iRegHubs"), "nil");
    EXPECT_EQ(Field("u.iOpHubs"), "nil");
    EXPECT_EQ(Field("u.iSlots"), "4");
    EXPECT_EQ(Field("u.iLlimit"), "512");
    EXPECT_EQ(Field("u.iMagicByte"), "-1");
    EXPECT_EQ(Field("u.iShareSize"), "9.007199254741e+15");
    EXPECT_EQ(Field("u.iLoginTime == " + std::to_string(u->iLoginTime)), "true");
    EXPECT_EQ(Field("u.sMyInfoString:sub(1, 18)"), "$MyINFO $ALL hank ");
    lua_close(L);
}
