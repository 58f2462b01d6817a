// The running list against the script table while scripts start, stop, restart, move and refresh
// the list themselves (from main chunks, callbacks and OnExit), while an operator does the same
// with chat commands and the Scripts window's moves, and while starts fail. After every step the
// list holds exactly the table's scripts that have a Lua state, in table order.
#include <unistd.h>

#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/scripting/Callbackfixture.h"

namespace {

struct ScriptFile {
    const char *sName;
    std::string sCode;
    bool bEnabled;
};

// The operator's hand on the hub: ctl.lua runs "<op> lua N code|" in its chat callback and
// answers "<ctl> done N true|" to every such line (false when the code raised), so that each
// step is known to be processed.
const char *const kControl =
    "function ChatArrival(user, data)\n"
    "  local n, code = data:match('^<[^>]*> lua (%d+) (.*)|$')\n"
    "  if not n then return end\n"
    "  local ok, err = true, ''\n"
    "  if code ~= '' then ok, err = pcall(assert(loadstring(code))) end\n"
    "  Core.SendToUser(user, '<ctl> done ' .. n .. ' ' .. tostring(ok) .. '|')\n"
    "  return true\n"
    "end\n";

const char *const kCounting = "function ChatArrival(user, data) seen = (seen or 0) + 1 end\n";

class RunningListTest : public scripttest::CallbackTest {
protected:
    void Configure() override { SettingManager->SetBool(SETBOOL_EnableScripting, true); }
    void TearDown() override {
        if (!ScriptManager->RunningListMatchesTable()) Forget();
        CallbackTest::TearDown();
    }

    // The file, and its table entry (added or set) with that flag; nothing is started.
    void Put(const ScriptFile &f) {
        dir.Write((std::string("scripts/") + f.sName).c_str(), f.sCode);
        Script *s = ScriptManager->FindByName(f.sName);
        if (s == nullptr) {
            ASSERT_TRUE(ScriptManager->AddScript(f.sName, f.bEnabled));
        } else {
            s->bEnabled = f.bEnabled;
        }
    }
    void Remove(const std::string &sName) { ASSERT_EQ(unlink(dir.File(("scripts/" + sName).c_str()).c_str()), 0); }
    // The operator (all rights) and the control script, first in the table.
    void Operator() {
        Put({"ctl.lua", kControl, true});
        op = &OnlineAs("op", 0);
    }

    // One step as the operator takes it: "!..." a chat command, "lua <code>" code run in ctl's
    // chat callback, "up x.lua" / "down x.lua" a move of the Scripts window, "rm x.lua" a file
    // removed. Then the request is known processed, and so is the event queue.
    bool Step(const std::string &sStep) {
        const std::string sMark = std::to_string(++iMark);
        std::string sCode;
        if (sStep[0] == '!') {
            // Commands run after the receive phase, and every one of these answers the operator.
            const size_t szBefore = op->in.size();
            op->Send("<op> " + sStep + "|");
            if (!RunUntil([&] { return op->in.size() > szBefore; })) return false;
        } else if (sStep.rfind("lua ", 0) == 0) {
            sCode = sStep.substr(4);
        } else if (sStep.rfind("up ", 0) == 0 || sStep.rfind("down ", 0) == 0) {
            const bool bUp = sStep[0] == 'u';
            ScriptManager->MoveScript(ScriptManager->IndexOf(sStep.substr(bUp ? 3 : 5).c_str()), bUp);
        } else if (sStep.rfind("rm ", 0) == 0) {
            Remove(sStep.substr(3));
        }
        op->Send("<op> lua " + sMark + " " + sCode + "|");
        const bool bDone = WaitFor(*op, "<ctl> done " + sMark + " true|");
        Phase(2);
        return bDone;
    }

    // The names of the running list, at most one more than the table holds (a loop shows).
    static std::vector<std::string> Running() {
        std::vector<std::string> v;
        for (Script *s = ScriptManager->RunningScriptS; s != nullptr && v.size() <= ScriptManager->ui8ScriptCount;
             s = s->next) {
            v.emplace_back(s->sName);
        }
        return v;
    }
    // The table's scripts that have a state, in table order.
    static std::vector<std::string> WithState() {
        std::vector<std::string> v;
        for (uint8_t i = 0; i < ScriptManager->ui8ScriptCount; i++) {
            if (ScriptManager->ScriptTable[i]->LuaState != nullptr) v.emplace_back(ScriptManager->ScriptTable[i]->sName);
        }
        return v;
    }
    static std::vector<std::string> Table() {
        std::vector<std::string> v;
        for (uint8_t i = 0; i < ScriptManager->ui8ScriptCount; i++) v.emplace_back(ScriptManager->ScriptTable[i]->sName);
        return v;
    }
    // A broken list is dropped, so that the stop at the end does not follow it; the states close
    // with the table.
    static void Forget() {
        ScriptManager->RunningScriptS = ScriptManager->RunningScriptE = nullptr;
        for (uint8_t i = 0; i < ScriptManager->ui8ScriptCount; i++) {
            ScriptManager->ScriptTable[i]->prev = ScriptManager->ScriptTable[i]->next = nullptr;
        }
    }
    // The times the script's ChatArrival (kCounting) sees one chat line of the operator that
    // bob receives.
    std::string LineSeen(Script *s, hubtest::Client &bob) {
        if (Exec(s, "seen = 0") != "") return "no state";
        op->Send("<op> hello|");
        if (!WaitFor(bob, "<op> hello|")) return "not relayed";
        return Eval(s, "seen");
    }
    static std::string ListText() {
        return "running " + testing::PrintToString(Running()) + ", with a state " + testing::PrintToString(WithState());
    }

    hubtest::Client *op = nullptr;
    int iMark = 0;
};

using Names = std::vector<std::string>;

TEST_F(RunningListTest, MainChunkMovingItselfDownStartsOnceAndTheNextOneStarts) {
    Operator();
    Put({"a.lua",
         "ScriptMan.MoveDown('a.lua')\n"
         "function OnStartup() ups = (ups or 0) + 1 end\n" +
             std::string(kCounting),
         true});
    Put({"b.lua", "function OnStartup() up = true end\n", true});
    hubtest::Client &bob = Online("bob");
    ASSERT_TRUE(Step("!restartscripts"));
    ASSERT_TRUE(ScriptManager->RunningListMatchesTable()) << ListText();
    EXPECT_EQ(Table(), (Names{"ctl.lua", "b.lua", "a.lua"}));
    EXPECT_EQ(Running(), (Names{"ctl.lua", "b.lua", "a.lua"}));
    Script *a = ScriptManager->FindByName("a.lua");
    Script *b = ScriptManager->FindByName("b.lua");
    ASSERT_NE(b->LuaState, nullptr);
    EXPECT_EQ(Eval(b, "up"), "true");
    EXPECT_EQ(Eval(a, "ups"), "1");

    EXPECT_EQ(LineSeen(a, bob), "1");
}

TEST_F(RunningListTest, StartThatFailsAfterStartingAnotherLeavesNoLinkToIt) {
    Operator();
    Put({"1b.lua", kCounting, false});
    Put({"2a.lua", "ScriptMan.StartScript('1b.lua')\nerror('2a gives up')\n", true});
    hubtest::Client &bob = Online("bob");
    ASSERT_TRUE(Step("!restartscripts"));
    ASSERT_TRUE(ScriptManager->RunningListMatchesTable()) << ListText();
    EXPECT_EQ(Running(), (Names{"ctl.lua", "1b.lua"}));
    EXPECT_FALSE(ScriptManager->FindByName("2a.lua")->bEnabled);

    ASSERT_TRUE(Step("rm 2a.lua"));
    ASSERT_TRUE(Step("lua ScriptMan.Refresh()"));
    EXPECT_EQ(Table(), (Names{"ctl.lua", "1b.lua"}));
    ASSERT_TRUE(ScriptManager->RunningListMatchesTable()) << ListText();
    Script *b = ScriptManager->FindByName("1b.lua");
    EXPECT_EQ(LineSeen(b, bob), "1");
}

TEST_F(RunningListTest, OnExitMovingTheStoppedScriptLeavesItOutOfTheList) {
    Operator();
    Put({"a.lua", "", true});
    Put({"b.lua", "function OnExit() ScriptMan.MoveDown('b.lua') end\n", true});
    Put({"c.lua", kCounting, true});
    hubtest::Client &bob = Online("bob");
    ASSERT_TRUE(Step("!restartscripts"));
    Script *c = ScriptManager->FindByName("c.lua");
    ASSERT_TRUE(Step("!stopscript b.lua"));
    ASSERT_TRUE(WaitFor(*op, "stopped"));
    ASSERT_TRUE(ScriptManager->RunningListMatchesTable()) << ListText();
    EXPECT_EQ(Table(), (Names{"ctl.lua", "a.lua", "c.lua", "b.lua"}));
    EXPECT_EQ(Running(), (Names{"ctl.lua", "a.lua", "c.lua"}));

    ASSERT_TRUE(Step("rm b.lua"));
    ASSERT_TRUE(Step("lua ScriptMan.Refresh()"));
    EXPECT_EQ(Table(), (Names{"ctl.lua", "a.lua", "c.lua"}));
    ASSERT_TRUE(ScriptManager->RunningListMatchesTable()) << ListText();
    EXPECT_EQ(LineSeen(c, bob), "1");
}

// Each row: the scripts after ctl.lua (the files and their flags), then the operator's steps;
// the invariant is checked after each step.
struct Sequence {
    const char *sName;
    std::vector<ScriptFile> files;
    std::vector<std::string> steps;
};

const Sequence kSequences[] = {
    {"main chunk moving itself",
     {{"a.lua", "ScriptMan.MoveDown('a.lua')\n", true}, {"b.lua", "", true}, {"c.lua", "", false}},
     {"!restartscripts", "!stopscript a.lua", "!startscript a.lua", "lua ScriptMan.MoveUp('a.lua')",
      "!restartscript a.lua", "down b.lua", "lua ScriptMan.StartScript('c.lua')", "up a.lua", "!restartscripts"}},
    {"failed start after starting another",
     {{"x1.lua", "", false}, {"x2.lua", "ScriptMan.StartScript('x1.lua')\nerror('no')\n", true}, {"x3.lua", "", true}},
     {"!restartscripts", "rm x2.lua", "lua ScriptMan.Refresh()", "lua ScriptMan.StopScript('x1.lua')",
      "!startscript x1.lua", "up x3.lua", "lua ScriptMan.RestartScript('x1.lua')", "!restartscripts"}},
    {"OnExit moving the stopping script",
     {{"a.lua", "", true}, {"b.lua", "function OnExit() ScriptMan.MoveDown('b.lua') end\n", true}, {"c.lua", "", true}},
     {"!restartscripts", "!stopscript b.lua", "!startscript b.lua", "lua ScriptMan.RestartScript('b.lua')",
      "lua ScriptMan.StopScript('b.lua')", "rm b.lua", "lua ScriptMan.Refresh()", "lua ScriptMan.MoveUp('c.lua')"}},
    {"OnExit moving another and starting one",
     {{"a.lua", "function OnExit() ScriptMan.MoveUp('c.lua') ScriptMan.StartScript('d.lua') end\n", true},
      {"b.lua", "", true},
      {"c.lua", "", true},
      {"d.lua", "", false}},
     {"!restartscripts", "!stopscript a.lua", "!startscript a.lua", "!restartscript a.lua",
      "lua ScriptMan.StopScript('a.lua')", "lua ScriptMan.StopScript('d.lua') ScriptMan.StartScript('a.lua')"}},
    {"start callbacks moving themselves",
     {{"a.lua", "function OnStartup() ScriptMan.MoveUp('a.lua') end\n", true},
      {"b.lua", "function OnStartup() ScriptMan.MoveDown('b.lua') end\n", true},
      {"c.lua", "", true}},
     {"!restartscripts", "lua ScriptMan.RestartScript('a.lua')", "lua ScriptMan.RestartScript('b.lua')",
      "lua ScriptMan.Restart()", "lua ScriptMan.StopScript('b.lua') ScriptMan.MoveDown('b.lua')",
      "!startscript b.lua"}},
    {"main chunks stopping, moving and failing",
     {{"s.lua", "ScriptMan.StopScript('t.lua')\nScriptMan.MoveUp('s.lua')\n", true},
      {"t.lua", "", true},
      {"u.lua", "ScriptMan.MoveUp('u.lua')\nerror('u fails')\n", true}},
     {"!restartscripts", "lua ScriptMan.StartScript('t.lua')", "!startscript u.lua",
      "lua ScriptMan.StartScript('u.lua')", "!restartscript s.lua", "!stopscript s.lua", "!startscript s.lua"}},
    {"window moves around a failed start",
     {{"a.lua", "", true}, {"f.lua", "error('f fails')\n", true}, {"b.lua", "", true}},
     {"!restartscripts", "down a.lua", "down a.lua", "up b.lua", "!startscript f.lua", "!stopscript b.lua",
      "up a.lua", "down ctl.lua", "!startscript b.lua", "rm f.lua", "lua ScriptMan.Refresh()"}},
};

void PrintTo(const Sequence &seq, std::ostream *os) { *os << seq.sName; }

class RunningListSequences : public RunningListTest, public testing::WithParamInterface<Sequence> {};

TEST_P(RunningListSequences, ListEqualsTheScriptsWithAStateAfterEveryStep) {
    const Sequence &seq = GetParam();
    Operator();
    for (const ScriptFile &f : seq.files) Put(f);
    for (size_t i = 0; i < seq.steps.size(); i++) {
        ASSERT_TRUE(Step(seq.steps[i])) << "step " << i << ": " << seq.steps[i];
        ASSERT_TRUE(ScriptManager->RunningListMatchesTable())
            << "after step " << i << " (" << seq.steps[i] << "): " << ListText();
        // No enabled script without a state stays behind, and no state without the flag.
        for (uint8_t k = 0; k < ScriptManager->ui8ScriptCount; k++) {
            const Script *s = ScriptManager->ScriptTable[k];
            EXPECT_EQ(s->bEnabled, s->LuaState != nullptr) << s->sName << " after step " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, RunningListSequences, testing::ValuesIn(kSequences),
                         [](const testing::TestParamInfo<Sequence> &info) {
                             std::string s;
                             for (const char *p = info.param.sName; *p != '\0'; p++) s += std::isalnum(*p) ? *p : '_';
                             return s;
                         });

// A Scripts window whose memo throws: the exception leaves the dispatch, and leaves nothing
// behind (the walk count, the state's stack, the user of the callback).
class ThrowingScriptsForm final : public TScriptsForm {
public:
    int ScriptFilesFind(const char *) const override { return -1; }
    void ScriptFilesSetChecked(int, bool) override {}
    void ScriptFilesAdd(const char *, bool) override {}
    void ScriptFilesClear() override {}
    int ScriptFilesCount() const override { return 0; }
    void ScriptFilesMove(int, bool) override {}
    void UpdateMoveButtons() override {}
    void SetRestartEnabled(bool) override {}
    void LuaErrMemo(const char *) override { throw std::runtime_error("memo"); }
    void LuaErrClear() override {}
};

TEST_F(RunningListTest, ExceptionOutOfADispatchLeavesNoWalkOpen) {
    Script *a = Load("a.lua", "function ChatArrival(user, data) error('boom') end\n");
    Put({"gone.lua", "", false});
    Remove("gone.lua");
    Online("bob");
    ThrowingScriptsForm throwing;
    ScriptsForm = &throwing;
    char sCmd[] = "<bob> x|";
    EXPECT_THROW(ScriptManager->DispatchArrival(Find("bob"), sCmd, CHAT_ARRIVAL, sizeof(sCmd) - 1), std::runtime_error);
    ScriptsForm = nullptr;
    EXPECT_EQ(ScriptManager->ActualUser, nullptr);
    EXPECT_EQ(lua_gettop(a->LuaState), 0);
    ScriptManager->PruneMissing();
    EXPECT_EQ(ScriptManager->FindByName("gone.lua"), nullptr);
}

}  // namespace
