// The ScriptMan library on a serving hub: scripts read, start, stop, restart and move the script
// list, and the recording Scripts window follows (rows, ticks, selection, move buttons).
#include <unistd.h>

#include "tests/scripting/Callbackfixture.h"

using scripttest::CallbackTest;

namespace {

using Rows = std::vector<std::pair<std::string, bool>>;

class ScriptManLibTest : public CallbackTest {
protected:
    void SetUp() override {
        CallbackTest::SetUp();
        ScriptsForm = &form;
    }
    // The window as the operator opened it: one row per entry.
    void FillForm() {
        form.rows.clear();
        for (uint8_t i = 0; i < ScriptManager->ui8ScriptCount; i++)
            form.rows.emplace_back(ScriptManager->ScriptTable[i]->sName, ScriptManager->ScriptTable[i]->bEnabled);
    }
    void WriteScript(const std::string &sName, const std::string &sCode) { dir.Write(("scripts/" + sName).c_str(), sCode); }
    static Script *Get(const char *sName) { return ScriptManager->FindByName(sName); }
    static std::vector<std::string> Table() {
        std::vector<std::string> v;
        for (uint8_t i = 0; i < ScriptManager->ui8ScriptCount; i++) v.emplace_back(ScriptManager->ScriptTable[i]->sName);
        return v;
    }
};

TEST_F(ScriptManLibTest, ArgumentErrorsAndTheTable) {
    Script *a = Load("a.lua", "");
    const std::pair<const char *, const char *> rows[] = {
        {"ScriptMan.GetScript(1)", "bad argument count to 'GetScript' (0 expected, got 1)"},
        {"ScriptMan.GetScripts(1)", "bad argument count to 'GetScripts' (0 expected, got 1)"},
        {"ScriptMan.MoveUp()", "bad argument count to 'MoveUp' (1 expected, got 0)"},
        {"ScriptMan.MoveDown('a', 'b')", "bad argument count to 'MoveDown' (1 expected, got 2)"},
        {"ScriptMan.StartScript()", "bad argument count to 'StartScript' (1 expected, got 0)"},
        {"ScriptMan.StartScript(1)", "bad argument #1 to 'StartScript' (string expected, got number)"},
        {"ScriptMan.RestartScript()", "bad argument count to 'RestartScript' (1 expected, got 0)"},
        {"ScriptMan.StopScript(true)", "bad argument #1 to 'StopScript' (string expected, got boolean)"},
        {"ScriptMan.Restart(1)", "bad argument count to 'Restart' (0 expected, got 1)"},
        {"ScriptMan.Refresh(nil)", "bad argument count to 'Refresh' (0 expected, got 1)"},
    };
    for (const auto &[sCode, sError] : rows) EXPECT_NE(Exec(a, sCode).find(sError), std::string::npos) << sCode;
    EXPECT_EQ(Eval(a, "(function() local n = 0 for k, v in pairs(ScriptMan) do n = n + 1 end return n end)()"), "9");
    EXPECT_EQ(Eval(a, "ScriptMan.MoveUp('')"), "nil");
    EXPECT_EQ(Eval(a, "ScriptMan.StopScript('')"), "nil");
}

TEST_F(ScriptManLibTest, GetScriptAndGetScripts) {
    // The main chunk runs before the script is in the running list.
    Script *a = Load("a.lua", "main = ScriptMan.GetScript()\n"
                              "function OnStartup() local t = ScriptMan.GetScript() "
                              "started = t.sName .. ' ' .. tostring(t.bEnabled) .. ' ' .. type(t.iMemUsage) end\n");
    EXPECT_EQ(Eval(a, "main"), "nil");
    EXPECT_EQ(Eval(a, "started"), "a.lua true number");
    EXPECT_EQ(Eval(a, "ScriptMan.GetScript().iMemUsage > 0"), "true");

    WriteScript("idle.lua", "");
    ASSERT_TRUE(ScriptManager->AddScript("idle.lua", false));
    EXPECT_EQ(Eval(a, "(function() local t = ScriptMan.GetScripts() "
                      "return #t .. t[1].sName .. tostring(t[1].bEnabled) .. t[2].sName .. tostring(t[2].bEnabled) "
                      ".. tostring(t[2].iMemUsage) end)()"),
              "2a.luatrueidle.luanilnil");
    // A stopped entry whose file is gone is no longer listed.
    unlink(dir.File("scripts/idle.lua").c_str());
    EXPECT_EQ(Eval(a, "#ScriptMan.GetScripts()"), "1");
    EXPECT_EQ(Table(), std::vector<std::string>{"a.lua"});
}

TEST_F(ScriptManLibTest, StartScript) {
    Script *a = Load("a.lua", "");
    FillForm();
    // Running, missing, or a path to a file that is not in the scripts folder itself.
    EXPECT_EQ(Eval(a, "ScriptMan.StartScript('A.LUA')"), "nil");
    EXPECT_EQ(Eval(a, "ScriptMan.StartScript('gone.lua')"), "nil");
    EXPECT_EQ(Table(), std::vector<std::string>{"a.lua"});

    // A new file: added, started (its OnStartup runs at once), a ticked row.
    WriteScript("b.lua", "function OnStartup() up = true end\n");
    EXPECT_EQ(Eval(a, "ScriptMan.StartScript('b.lua')"), "true");
    Script *b = Get("b.lua");
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->LuaState, nullptr);
    EXPECT_TRUE(b->bEnabled);
    EXPECT_EQ(Eval(b, "up"), "true");
    EXPECT_EQ(form.rows, (Rows{{"a.lua", true}, {"b.lua", true}}));

    // A path is the bare file name: a stopped entry is started again, no second entry added.
    ScriptManager->StopOne(b);
    b->bEnabled = false;
    form.rows[1].second = false;
    EXPECT_EQ(Eval(a, "ScriptMan.StartScript('sub/b.lua')"), "true");
    EXPECT_EQ(Table(), (std::vector<std::string>{"a.lua", "b.lua"}));
    EXPECT_TRUE(b->bEnabled);
    EXPECT_EQ(form.rows, (Rows{{"a.lua", true}, {"b.lua", true}}));

    // A syntax error: the entry stays, disabled, with an unticked row; the failure is reported.
    WriteScript("bad.lua", "function (\n");
    EXPECT_EQ(Eval(a, "ScriptMan.StartScript('bad.lua')"), "nil");
    ASSERT_NE(Get("bad.lua"), nullptr);
    EXPECT_FALSE(Get("bad.lua")->bEnabled);
    EXPECT_EQ(Get("bad.lua")->LuaState, nullptr);
    EXPECT_EQ(form.rows.back(), (std::pair<std::string, bool>{"bad.lua", false}));
    EXPECT_TRUE(form.MemoHas("bad.lua"));
}

TEST_F(ScriptManLibTest, StopAndRestart) {
    Script *a = Load("a.lua", "");
    Script *b = Load("b.lua", "n = (n or 0) + 1\nfunction OnExit() Core.SendToAll('<x> b exits') end\n");
    FillForm();

    // Itself: true, and it runs on until the event queue is processed.
    EXPECT_EQ(Eval(a, "ScriptMan.StopScript('a.lua')"), "true");
    EXPECT_NE(a->LuaState, nullptr);
    EXPECT_TRUE(a->bEnabled);
    Phase(2);
    EXPECT_EQ(a->LuaState, nullptr);
    EXPECT_FALSE(a->bEnabled);
    EXPECT_EQ(form.rows, (Rows{{"a.lua", false}, {"b.lua", true}}));
    EXPECT_EQ(Eval(b, "ScriptMan.StopScript('a.lua')"), "nil");  // no longer runs

    // Another script, not up the stack: at once.
    a = Load("a.lua", "");
    form.rows[0].second = true;
    EXPECT_EQ(Eval(a, "ScriptMan.RestartScript('b.lua')"), "true");
    EXPECT_EQ(Eval(b, "n"), "1");  // a new state, its main chunk run once
    EXPECT_EQ(Eval(a, "ScriptMan.StopScript('B.lua')"), "true");
    EXPECT_EQ(b->LuaState, nullptr);
    EXPECT_FALSE(b->bEnabled);
    EXPECT_EQ(form.rows, (Rows{{"a.lua", true}, {"b.lua", false}}));
    EXPECT_EQ(Eval(a, "ScriptMan.RestartScript('b.lua')"), "nil");

    // Itself, restarted through the queue.
    EXPECT_EQ(Exec(a, "mark = 1"), "");
    EXPECT_EQ(Eval(a, "ScriptMan.RestartScript('a.lua')"), "true");
    EXPECT_EQ(Eval(a, "mark"), "1");
    Phase(2);
    ASSERT_NE(a->LuaState, nullptr);
    EXPECT_EQ(Eval(a, "mark"), "nil");
}

TEST_F(ScriptManLibTest, RestartTwiceRestartsOnce) {
    Script *a = Load("a.lua", "starts = (starts or 0) + 1\n");
    const size_t szBefore = eventqueue->NormalCount();
    EXPECT_EQ(Exec(a, "ScriptMan.Restart() ScriptMan.Restart()"), "");
    EXPECT_EQ(eventqueue->NormalCount(), szBefore + 1);
    EXPECT_EQ(Exec(a, "old = true"), "");
    Phase(2);
    ASSERT_NE(a->LuaState, nullptr);
    EXPECT_EQ(Eval(a, "old"), "nil");
    EXPECT_EQ(Eval(a, "starts"), "1");
}

TEST_F(ScriptManLibTest, MovesKeepRowsAndSelection) {
    Script *a = Load("a.lua", "");
    Load("b.lua", "");
    WriteScript("c.lua", "");
    ASSERT_TRUE(ScriptManager->AddScript("c.lua", false));
    FillForm();

    struct Step {
        const char *sCode;
        int iSelectedBefore;
        const char *sResult;
        std::vector<std::string> table;
        int iSelectedAfter;
    };
    const Step steps[] = {
        // The selected row moves with its script; the row it passed takes the old place.
        {"ScriptMan.MoveUp('b.lua')", 1, "true", {"b.lua", "a.lua", "c.lua"}, 0},
        {"ScriptMan.MoveDown('b.lua')", 1, "true", {"a.lua", "b.lua", "c.lua"}, 0},
        {"ScriptMan.MoveDown('b.lua')", 2, "true", {"a.lua", "c.lua", "b.lua"}, 1},
        {"ScriptMan.MoveUp('c.lua')", 0, "true", {"c.lua", "a.lua", "b.lua"}, 1},
        {"ScriptMan.MoveUp('c.lua')", 0, "nil", {"c.lua", "a.lua", "b.lua"}, 0},
        {"ScriptMan.MoveDown('B.LUA')", 2, "nil", {"c.lua", "a.lua", "b.lua"}, 2},
        {"ScriptMan.MoveDown('none.lua')", 2, "nil", {"c.lua", "a.lua", "b.lua"}, 2},
        {"ScriptMan.MoveDown('c.lua')", -1, "true", {"a.lua", "c.lua", "b.lua"}, -1},
    };
    for (const Step &s : steps) {
        form.selected = s.iSelectedBefore;
        EXPECT_EQ(Eval(a, s.sCode), s.sResult) << s.sCode;
        EXPECT_EQ(Table(), s.table) << s.sCode;
        std::vector<std::string> shown;
        for (const auto &r : form.rows) shown.push_back(r.first);
        EXPECT_EQ(shown, s.table) << s.sCode;
        EXPECT_EQ(form.selected, s.iSelectedAfter) << s.sCode;
    }
    // Both running ones swapped places in the running list too.
    Phase(1);
    EXPECT_STREQ(ScriptManager->RunningScriptS->sName, "a.lua");
    EXPECT_STREQ(ScriptManager->RunningScriptE->sName, "b.lua");
}

TEST_F(ScriptManLibTest, RefreshRebuildsTheRowsWithoutStartingAnything) {
    Script *a = Load("a.lua", "");
    form.rows = {{"stale.lua", true}};
    WriteScript("new.lua", "");
    EXPECT_EQ(Exec(a, "ScriptMan.Refresh()"), "");
    EXPECT_EQ(form.rows, (Rows{{"a.lua", true}, {"new.lua", false}}));
    EXPECT_EQ(form.moveButtonUpdates, 1);
    EXPECT_EQ(Get("new.lua")->LuaState, nullptr);
}

// A finalizer that removes files and refreshes the list while GetScripts builds its answer: the
// answer is the list as it was when the call began, and nothing freed is read.
TEST_F(ScriptManLibTest, FinalizerRefreshingTheListDuringGetScripts) {
    Script *a = Load("a.lua",
                     "armed, refreshed = false, 0\n"
                     "function Arm()\n"
                     "  local p = newproxy(true)\n"
                     "  getmetatable(p).__gc = function()\n"
                     "    if not armed then Arm() return end\n"
                     "    armed = false\n"
                     "    for k = 1, 200 do os.remove(dir .. 'x' .. k .. '.lua') end\n"
                     "    ScriptMan.Refresh()\n"
                     "    refreshed = refreshed + 1\n"
                     "  end\n"
                     "end\n"
                     "function Go()\n"
                     "  Arm()\n"
                     "  collectgarbage('setpause', 1)\n"
                     "  collectgarbage('setstepmul', 1000)\n"
                     "  collectgarbage('collect')\n"
                     "  armed = true\n"
                     "  local t = ScriptMan.GetScripts()\n"
                     "  collectgarbage('setpause', 200)\n"
                     "  collectgarbage('setstepmul', 200)\n"
                     "  local names = {}\n"
                     "  for i, s in ipairs(t) do names[#names + 1] = s.sName end\n"
                     "  return table.concat(names, ',')\n"
                     "end\n");
    std::string sWanted = "a.lua";
    for (int k = 1; k <= 200; k++) {
        const std::string sName = "x" + std::to_string(k) + ".lua";
        WriteScript(sName, "");
        ASSERT_TRUE(ScriptManager->AddScript(sName.c_str(), false));
        sWanted += "," + sName;
    }
    ASSERT_EQ(Exec(a, "dir = '" + dir.File("scripts/") + "'"), "");
    EXPECT_EQ(Eval(a, "Go()"), sWanted);
    EXPECT_EQ(Eval(a, "refreshed"), "1");  // the finalizer ran inside the call
    EXPECT_EQ(Table(), std::vector<std::string>{"a.lua"});
}

}  // namespace
