// Starting a script (failures and their report), stopping one that owns bots and timers, the
// Lua heap with its cap, and the timer service.
#include <lua.hpp>

#include "foundation/Resnickmanager.h"
#include "foundation/Utility.h"
#include "scripting/Luaheap.h"
#include "scripting/Timerservice.h"
#include "server/Udpdebug.h"
#include "tests/protocol/Hubfixture.h"
#include "tests/scripting/Scriptfixture.h"

using scripttest::ScriptHostTest;

// Every case rewrites bad.lua and starts the same list entry again, so a failed start must also
// leave the entry fit for another try. The failure text is looked for in the window's memo, at the
// UDP debug listener and in logs/script.log.
TEST_F(ScriptHostTest, FailedStartsAreReportedAndLeaveNothing) {
    struct Case {
        const char *sWhat;
        const char *sCode;
        const char *sError;  // part of the reported text
    };
    // The second case fails while running, after a function and a global exist, so there is a
    // filled state to close; its error call is on the third line, hence "bad.lua:3". A table as
    // error object is reported by a fixed phrase naming its type.
    const Case cases[] = {
        {"syntax error", "x = = 1\n", "bad.lua:1: unexpected symbol near '='"},
        {"raises after defining globals", "function ChatArrival() end\ny = 2\nerror(\"chunk failed\")\n",
         "bad.lua:3: chunk failed"},
        {"error with a table", "error({})\n", "(error object is a table value)"},
        {"error with a number", "error(42)\n", "42"},
    };
    hubtest::UdpListener udp;
    ASSERT_TRUE(UdpDebug->New("127.0.0.1", udp.port, "test", true));
    SettingManager->SetBool(SETBOOL_LogScriptErrors, true);
    SettingManager->SetBool(SETBOOL_PopupScriptsWindow, true);
    ScriptsForm = &form;
    ASSERT_TRUE(ScriptManager->AddScript("bad.lua", true));

    for (const Case &c : cases) {
        SCOPED_TRACE(c.sWhat);
        WriteScript("bad.lua", c.sCode);
        form.memo.clear();
        Script *pScript = Get("bad.lua");
        // A failed start clears this flag, so it is set again for each case; otherwise the check
        // for false below would prove nothing.
        pScript->bEnabled = true;
        const int iOpened = op.opened;

        EXPECT_FALSE(ScriptManager->StartOne(pScript));
        EXPECT_EQ(pScript->LuaState, nullptr);
        EXPECT_FALSE(pScript->bEnabled);
        EXPECT_EQ(ScriptManager->RunningScriptS, nullptr);
        EXPECT_EQ(op.opened, iOpened + 1);
        ASSERT_EQ(form.memo.size(), 1u);
        // rfind from position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(form.memo[0].rfind("Syntax ", 0), 0u) << form.memo[0];
        EXPECT_NE(form.memo[0].find(c.sError), std::string::npos) << form.memo[0];
        EXPECT_TRUE(udp.Saw(std::string("[LUA] ")));
        EXPECT_NE(udp.lines.back().find(c.sError), std::string::npos) << udp.lines.back();
        EXPECT_NE(dir.Read("logs/script.log").find(c.sError), std::string::npos);
    }
    EXPECT_EQ(LuaHeapStates(ScriptManager->hLuaHeap), 0u);
    EXPECT_EQ(LuaHeapBytes(ScriptManager->hLuaHeap), 0u);
}

TEST_F(ScriptHostTest, MemoryCapEndsOnlyTheRunawayScript) {
    // Appending i makes every string different, so Lua cannot share one interned copy and memory
    // use grows with each turn. At 65 characters or more apiece, fewer than 17,000 of them pass 1
    // MiB, far short of the 10 million asked for.
    WriteScript("hog.lua", "local t = {}\nfor i = 1, 1e7 do t[i] = string.rep('x', 64) .. i end\n");
    WriteScript("fine.lua", "t = {}\nfor i = 1, 1000 do t[i] = i end\n");
    ASSERT_TRUE(ScriptManager->AddScript("hog.lua", true));
    ASSERT_TRUE(ScriptManager->AddScript("fine.lua", true));
    ScriptsForm = &form;
    // Set before StartAll, so both states are made under it. 1 << 20 is 1,048,576 bytes.
    ScriptManager->szStateMemoryCap = 1 << 20;

    ScriptManager->StartAll();
    EXPECT_EQ(Get("hog.lua")->LuaState, nullptr);
    EXPECT_TRUE(form.MemoHas("Syntax not enough memory"));
    ASSERT_NE(Get("fine.lua")->LuaState, nullptr);
    EXPECT_EQ(ScriptManager->RunningScriptS, Get("fine.lua"));
    EXPECT_GT(Get("fine.lua")->GetMemUsage(), 0);
    EXPECT_EQ(LuaHeapValidate(ScriptManager->hLuaHeap), 1);
    // With the failed state closed, the heap's total must be exactly what the one remaining state
    // accounts for; a block left over from hog.lua would make it larger.
    EXPECT_EQ(LuaHeapBytes(ScriptManager->hLuaHeap), LuaStateBytes(Get("fine.lua")->LuaState));
    uint32_t ui32Committed = 0, ui32Uncommitted = 0;
    LuaHeapUsage(ScriptManager->hLuaHeap, ui32Committed, ui32Uncommitted);
    EXPECT_EQ(ui32Committed, LuaHeapBytes(ScriptManager->hLuaHeap));
    ScriptManager->StopAll();
    EXPECT_EQ(LuaHeapBytes(ScriptManager->hLuaHeap), 0u);
}

TEST_F(ScriptHostTest, StateThatCannotBeMadeOrOpenedIsAFailedStart) {
    WriteScript("tiny.lua", "x = 1\n");
    ASSERT_TRUE(ScriptManager->AddScript("tiny.lua", true));
    ScriptsForm = &form;
    // 64 bytes: no state at all; 8 KiB: a state whose libraries do not fit.
    for (size_t szCap : {size_t(64), size_t(8192)}) {
        SCOPED_TRACE(szCap);
        form.memo.clear();
        ScriptManager->szStateMemoryCap = szCap;
        Script *pScript = Get("tiny.lua");
        pScript->bEnabled = true;
        EXPECT_FALSE(ScriptManager->StartOne(pScript));
        // Comparing the whole memo rather than searching it also rules out a second report of the
        // same failure.
        EXPECT_EQ(form.memo, std::vector<std::string>{"Syntax not enough memory"});
        EXPECT_EQ(pScript->LuaState, nullptr);
        EXPECT_EQ(LuaHeapStates(ScriptManager->hLuaHeap), 0u);
        EXPECT_EQ(LuaHeapBytes(ScriptManager->hLuaHeap), 0u);
    }
}

TEST(LuaHeap, UseReturnsToItsBaselineAfterClose) {
    LuaHeap *pHeap = luaL_createheap();
    ASSERT_NE(pHeap, nullptr);
    lua_State *A = LuaHeapNewState(pHeap);
    ASSERT_NE(A, nullptr);
    // Taken while A is the only state. A stays open until B is closed, so the later comparison
    // shows that closing one state gives back its own memory and leaves its neighbour's alone.
    const size_t szBaseline = LuaHeapBytes(pHeap);
    EXPECT_GT(szBaseline, 0u);

    lua_State *B = LuaHeapNewState(pHeap);
    luaL_openlibs(B);
    ASSERT_EQ(luaL_dostring(B, "t = {} for i = 1, 10000 do t[i] = tostring(i) end"), 0);
    // The table slots alone take more than 10 bytes for each of the 10,000 entries, so growth past
    // 100,000 bytes is certain.
    EXPECT_GT(LuaHeapBytes(pHeap), szBaseline + 100000);
    EXPECT_EQ(LuaHeapBytes(pHeap), LuaStateBytes(A) + LuaStateBytes(B));
    EXPECT_EQ(LuaHeapValidate(pHeap), 1);
    LuaHeapCloseState(B);
    EXPECT_EQ(LuaHeapBytes(pHeap), szBaseline);
    EXPECT_EQ(LuaHeapStates(pHeap), 1u);
    LuaHeapCloseState(A);
    EXPECT_EQ(LuaHeapBytes(pHeap), 0u);
    luaL_destroyheap(pHeap);
}

TEST(TimerServiceTest, FiresPerIntervalClampsAndKills) {
    platform::VirtualLoop loop;
    platform::SetMainLoop(&loop);
    TimerService timers;
    EXPECT_EQ(TimerService::ClampInterval(0), 10u);
    EXPECT_EQ(TimerService::ClampInterval(5), 10u);
    EXPECT_EQ(TimerService::ClampInterval(10), 10u);
    EXPECT_EQ(TimerService::ClampInterval(0xFFFFFFFFu), 0x7FFFFFFFu);

    std::vector<uint32_t> fired;
    const uint32_t a = timers.Start(1000, [&](uint32_t id) { fired.push_back(id); });
    const uint32_t b = timers.Start(0, [&](uint32_t id) { fired.push_back(id); });
    uint32_t c = 0;
    int iSelfKills = 0;
    // This timer kills itself from inside its own callback. At 300 ms it would fire ten times in
    // the 3000 ms that pass, so a count of 1 shows that the kill took hold.
    c = timers.Start(300, [&](uint32_t id) {
        iSelfKills++;
        timers.Kill(id);
    });
    // Clamped to 0x7FFFFFFF ms, nearly 25 days, so it stays alive without firing here.
    const uint32_t d = timers.Start(0xFFFFFFFFu, [&](uint32_t id) { fired.push_back(id); });
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, a);
    EXPECT_NE(c, 0u);
    EXPECT_NE(d, 0u);

    loop.Advance(100);  // b every 10 ms
    EXPECT_EQ(std::count(fired.begin(), fired.end(), b), 10);
    timers.Kill(b);
    // 100 + 2900 makes 3000 ms: a is due at 1000, 2000 and 3000, the last moment included.
    loop.Advance(2900);
    EXPECT_EQ(std::count(fired.begin(), fired.end(), a), 3);
    EXPECT_EQ(std::count(fired.begin(), fired.end(), b), 10);
    EXPECT_EQ(std::count(fired.begin(), fired.end(), d), 0);
    EXPECT_EQ(iSelfKills, 1);
    EXPECT_FALSE(timers.Alive(c));
    EXPECT_TRUE(timers.Alive(a));
    timers.Kill(a);
    timers.Kill(d);
    timers.Kill(12345);  // unknown: ignored
    EXPECT_EQ(timers.Count(), 0u);
    EXPECT_EQ(loop.ActiveTimers(), 0u);
    // The loop is a local, so the global pointer to it is cleared before it goes out of scope.
    platform::SetMainLoop(nullptr);
}

// Stopping a running script while serving: bots made directly, as the Core library makes them.
class ScriptStopWhileServing : public hubtest::HubTest {};

TEST_F(ScriptStopWhileServing, RemovesBotsAndTimers) {
    dir.Write("scripts/bots.lua", "x = 1\n");
    ASSERT_TRUE(ScriptManager->AddScript("bots.lua", true));
    Script *pScript = ScriptManager->FindByName("bots.lua");
    ASSERT_TRUE(ScriptManager->StartOne(pScript));

    hubtest::Client &c = LogIn("watcher");
    ASSERT_TRUE(WaitFor(c, "$MyINFO $ALL watcher "));

    const uint8_t ui8Bots = ScriptManager->ui8BotsCount;
    for (const char *sNick : {"BotOne", "BotTwo"}) {
        // Index 3 is 'O' in BotOne and 'T' in BotTwo, so the flag is true for BotTwo only. 6 and 5
        // are the lengths of the texts before them.
        ScriptBot *pBot = new ScriptBot(sNick, strlen(sNick), sNick[3] == 'T', "mail@x", 6, "a bot", 5);
        // Each bot goes in at the head, and the old head's prev is pointed back at it. The list
        // ends up as BotTwo, BotOne, the order in which the quits are expected at the end.
        pBot->next = pScript->BotListS;
        if (pBot->next != nullptr) pBot->next->prev = pBot;
        pScript->BotListS = pBot;
        ResNickManager->AddReservedNick(sNick, true);
    }
    EXPECT_STREQ(pScript->BotListS->sMyINFO, "$MyINFO $ALL BotTwo a bot$ $\x0B$mail@x$$|");
    EXPECT_EQ(ScriptManager->ui8BotsCount, ui8Bots + 2);
    for (int i = 0; i < 2; i++) {
        const uint32_t ui32Id = ScriptTimers().Start(1000, [](uint32_t) {});
        // The second timer has no name, so both kinds are present when the script stops. The
        // pointer is not kept: StopOne has to find both through the script.
        new ScriptTimer(ui32Id, i == 0 ? "Tick" : nullptr, 4, pScript);
    }
    const size_t szTimers = loop.ActiveTimers();

    ScriptManager->StopOne(pScript);
    EXPECT_EQ(pScript->LuaState, nullptr);
    EXPECT_EQ(pScript->BotListS, nullptr);
    EXPECT_EQ(pScript->TimerListS, nullptr);
    EXPECT_EQ(loop.ActiveTimers(), szTimers - 2);
    EXPECT_EQ(ScriptManager->ui8BotsCount, ui8Bots);
    EXPECT_FALSE(ResNickManager->CheckReserved("BotOne", NickHash("BotOne", 6)));
    EXPECT_FALSE(ResNickManager->CheckReserved("BotTwo", NickHash("BotTwo", 6)));
    // BotOne's quit is the later of the two, so once it has arrived both are in the buffer.
    ASSERT_TRUE(WaitFor(c, "$Quit BotOne|"));
    EXPECT_NE(c.in.find("$Quit BotTwo|$Quit BotOne|"), std::string::npos) << c.in;
}
