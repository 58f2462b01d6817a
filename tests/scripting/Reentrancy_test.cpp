// Calls that come back into the hub from inside a callback: closing users, stopping and
// restarting scripts up the stack, reordering during a dispatch, a raising _G.
#include "tests/scripting/Callbackfixture.h"
#include "tests/support/Textcount.h"

using scripttest::CallbackTest;

// Three levels nest here: alice's line runs a.lua's ChatArrival, its Core.Disconnect closes bob,
// and that runs b.lua's UserDisconnected before the call returns. The checks then cover both ends,
// the outer callback going on and nothing left over afterwards.
TEST_F(CallbackTest, DisconnectingAnotherUserInsideACallback) {
    Script *a = Load("a.lua",
                     "function ChatArrival(user, data)\n"
                     "  local before = user.sNick\n"
                     "  gone = tostring(Core.Disconnect('bob'))\n"
                     "  Core.SendToUser(user, '<Hub> ' .. before .. ' after ' .. gone .. '|')\n"
                     "  return true\n"
                     "end\n");
    Script *b = Load("b.lua", "left = ''\nfunction UserDisconnected(u) left = left .. u.sNick .. ';' end\n");
    hubtest::Client &alice = Online("alice");
    hubtest::Client &bob = Online("bob");
    alice.Send("<alice> kick bob|");
    // The reply is sent after the disconnect returned, so its arrival shows that the outer
    // callback kept running and that its user argument still reached alice.
    ASSERT_TRUE(WaitFor(alice, "<Hub> alice after true|"));
    EXPECT_TRUE(WaitClosed(bob));
    // Names are appended, so a second callback for the same close would give "bob;bob;".
    EXPECT_EQ(Eval(b, "left"), "bob;");
    EXPECT_EQ(ScriptManager->ActualUser, nullptr);
    EXPECT_EQ(lua_gettop(a->LuaState), 0);
    EXPECT_EQ(ui32Online.load(), 1u);
}

// UserDisconnected calls Core.Disconnect on the very user being closed. The nested call has to
// answer true without a second $Quit or another round of callbacks.
TEST_F(CallbackTest, UserClosingItselfInItsDisconnectCallbackQuitsOnce) {
    Load("a.lua",
         "function ChatArrival(user, data) if data:find('bye') then Core.Disconnect(user) end end\n"
         "function UserDisconnected(u) again = tostring(Core.Disconnect(u)) end\n");
    hubtest::Client &carol = Online("carol");
    hubtest::Client &bob = Online("bob");
    hubtest::Client &dave = Online("dave");
    carol.in.clear();
    bob.Send("<bob> bye|");
    ASSERT_TRUE(WaitFor(carol, "$Quit bob|"));
    dave.Close();  // a plain close, with the same callback
    ASSERT_TRUE(WaitFor(carol, "$Quit dave|"));
    // WaitFor is satisfied by the first $Quit; the extra phases and the drain let a late duplicate
    // reach carol.in before the count.
    Phase(4);
    carol.Drain();
    EXPECT_EQ(CountOf(carol.in, "$Quit bob|"), 1u) << carol.in;
    EXPECT_EQ(CountOf(carol.in, "$Quit dave|"), 1u) << carol.in;
    EXPECT_EQ(ui32Online.load(), 1u);
    // Each disconnect overwrites the global, so this is the answer from dave's close, the later of
    // the two.
    EXPECT_EQ(Eval(ScriptManager->FindByName("a.lua"), "again"), "true");
}

TEST_F(CallbackTest, StoppingOrRestartingAScriptUpTheStackWaitsForTheQueue) {
    for (const char *sAction : {"StopScript", "RestartScript"}) {
        SCOPED_TRACE(sAction);
        // "Stop" or "Rest", which gives each round its own nicks, such as victimStop and
        // victimRest.
        const std::string sSuffix = std::string(sAction).substr(0, 4);
        Script *a = Load("a.lua",
                         "function ChatArrival(user, data)\n"
                         "  Core.Disconnect('victim" + sSuffix + "')\n"
                         "  survived = true\n"
                         "end\n");
        Script *b = Load("b.lua", std::string("function UserDisconnected(u) answer = tostring(ScriptMan.") + sAction +
                                      "('a.lua')) end\n");
        hubtest::Client &alice = Online("alice" + sSuffix);
        hubtest::Client &victim = Online("victim" + sSuffix);
        alice.Send("<alice" + sSuffix + "> go|");
        ASSERT_TRUE(WaitClosed(victim));
        // True means only that the request was accepted: a.lua's ChatArrival is still waiting in
        // Core.Disconnect when b.lua asks, so closing its state now would pull it from under a
        // running call.
        EXPECT_EQ(Eval(b, "answer"), "true");
        ASSERT_NE(a->LuaState, nullptr);
        EXPECT_EQ(Eval(a, "survived"), "true");
        Phase(2);  // the queued request runs after the send phase
        if (std::string(sAction) == "StopScript") {
            EXPECT_EQ(a->LuaState, nullptr);
            EXPECT_FALSE(a->bEnabled);
        } else {
            ASSERT_NE(a->LuaState, nullptr);
            // The Script object is the same before and after, so the missing global is what tells
            // a restart from a request that did nothing.
            EXPECT_EQ(Eval(a, "survived"), "nil");  // a fresh state
            ScriptManager->StopOne(a);
        }
        ScriptManager->StopOne(b);
        alice.Close();
        // The next round loads the same script names and expects an empty hub.
        ASSERT_TRUE(RunUntil([&] { return ui32Online.load() == 0; }));
    }
}

TEST_F(CallbackTest, ScriptMovingItselfDownIsNotOfferedTheLineAgain) {
    Script *a = Load("a.lua", "n = 0\nfunction ChatArrival(user, data) n = n + 1 ok = ScriptMan.MoveDown('a.lua') end\n");
    Script *b = Load("b.lua", "n = 0\nfunction ChatArrival(user, data) n = n + 1 end\n");
    Script *c = Load("c.lua", "n = 0\nfunction ChatArrival(user, data) n = n + 1 ScriptMan.MoveUp('c.lua') end\n");
    Online("alice");
    char sCmd[] = "<alice> x|";
    // Called directly, so the whole walk is over on return; false because no callback returned
    // true to consume the line.
    EXPECT_FALSE(ScriptManager->DispatchArrival(Find("alice"), sCmd, CHAT_ARRIVAL, sizeof(sCmd) - 1));
    EXPECT_EQ(Eval(a, "ok"), "true");
    // The table goes a, b, c to b, a, c to b, c, a during the walk. Following the live links from
    // a after its move would skip b, and going on from b would reach a twice.
    for (Script *s : {a, b, c}) EXPECT_EQ(Eval(s, "n"), "1") << s->sName;
    // a moved below b, then c above a: b, c, a.
    EXPECT_STREQ(ScriptManager->ScriptTable[0]->sName, "b.lua");
    EXPECT_STREQ(ScriptManager->ScriptTable[1]->sName, "c.lua");
    EXPECT_STREQ(ScriptManager->ScriptTable[2]->sName, "a.lua");
    EXPECT_EQ(ScriptManager->RunningScriptS, b);
    EXPECT_EQ(ScriptManager->RunningScriptE, a);
    EXPECT_EQ(Eval(a, "ScriptMan.MoveDown('a.lua')"), "nil");  // already last
}

TEST_F(CallbackTest, RaisingIndexOnGlobalsIsAScriptError) {
    ScriptsForm = &form;
    // The handler raises for this one name only; other missing globals still read as nil. The
    // error thus comes from the hub's lookup of the callback, before any script function is
    // called.
    Load("strict.lua", "setmetatable(_G, {__index = function(t, k) if k == 'ChatArrival' then error('no global ' .. k) end end})\n");
    Script *after = Load("after.lua", "n = 0\nfunction ChatArrival(user, data) n = n + 1 end\n");
    hubtest::Client &alice = Online("alice");
    alice.Send("<alice> hello|");
    // The count shows that the line went on to the next script after the failed lookup.
    ASSERT_TRUE(RunUntil([&] { return Eval(after, "n") == "1"; }));
    EXPECT_TRUE(form.MemoHas("no global ChatArrival")) << testing::PrintToString(form.memo);
    EXPECT_NE(ScriptManager->FindByName("strict.lua")->LuaState, nullptr);
}

// An IP ban's walk over the users of the address goes on when a disconnect callback closes the
// user it would have taken next (the users of one address come newest first: u3, u2, u1).
TEST_F(CallbackTest, IpBanClosesEveryUserOfTheIpThoughACallbackClosesTheNextOne) {
    Load("chain.lua", "function UserDisconnected(u) if u.sNick == 'u3' then Core.Disconnect('u2') end end\n");
    hubtest::Client &boss = OnlineAs("boss", 0);
    hubtest::Client &u1 = Online("u1");
    hubtest::Client &u2 = Online("u2");
    hubtest::Client &u3 = Online("u3");
    // The walk closes u3, whose callback closes u2 before the walk gets there. A next pointer
    // saved before u3's close would now point to a closed user, and u1 would be missed or the walk
    // would go astray.
    boss.Send("<boss> !banip 127.0.0.1 test|");
    EXPECT_TRUE(WaitClosed(u3));
    EXPECT_TRUE(WaitClosed(u2));
    EXPECT_TRUE(WaitClosed(u1));
    EXPECT_FALSE(boss.closed);
    EXPECT_EQ(ui32Online.load(), 1u);
}
