// The Scripts window on the real script manager in a fresh hub folder: real Lua states running
// .lua files of scripts/, a scripted prompter and URL opener; serving over loopback where a
// case needs it.
#include "gui/Tscriptsform.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/Settingmanager.h"
#include "gui/Cp1252.h"
#include "gui/Tscriptsformlogic.h"
#include "scripting/Luascriptmanager.h"
#include "server/Servermanager.h"
#include "tests/gui/support/Guitest.h"
#include "tests/gui/support/Storesfixture.h"
#include "tests/protocol/Hubfixture.h"

namespace {

// The memo's lines without their "[hh:mm] " stamps.
std::vector<std::string> MemoLinesOf(const TScriptsWindow &w) {
    std::vector<std::string> v;
    // Empty parts are skipped, so an empty memo yields no lines and a test can compare the
    // vector's size with the number of messages written.
    for (const QString &s : w.LUAerr->toPlainText().split('\n', Qt::SkipEmptyParts)) {
        const std::string b = ToHubString(s);
        // The stamp takes 8 bytes, with '[' at 0, ']' at 6 and a blank at 7, so "[12:34] a.lua
        // loaded." becomes "a.lua loaded.". The size test comes first so that a shorter line is
        // kept whole instead of being indexed past its end.
        v.push_back(b.size() >= 8 && b[0] == '[' && b[6] == ']' ? b.substr(8) : b);
    }
    return v;
}

// Matches a part of a line, so "Syntax " finds an error line whatever text follows it.
bool MemoHas(const TScriptsWindow &w, const std::string &sLine) {
    for (const std::string &s : MemoLinesOf(w))
        if (s.find(sLine) != std::string::npos) return true;
    return false;
}

// Reads the rows back from the list widget, not from the manager, as the name plus "+" for a
// ticked box or "-" for an empty one. Comparing it with TableOrder() shows whether window and
// manager still agree.
std::vector<std::string> Rows(const TScriptsWindow &w) {
    std::vector<std::string> v;
    for (int i = 0; i < w.ScriptFiles->count(); i++) v.push_back(w.RowName(i) + (w.RowTicked(i) ? "+" : "-"));
    return v;
}

// The names in the order of the manager's table, which holds scripts whether they run or not.
std::vector<std::string> TableOrder() {
    std::vector<std::string> v;
    for (uint8_t i = 0; i < ScriptManager->ui8ScriptCount; i++) v.emplace_back(ScriptManager->ScriptTable[i]->sName);
    return v;
}

// Follows the linked list of running scripts from RunningScriptS through next. With nothing
// running the head is null and the result is empty.
std::vector<std::string> RunningOrder() {
    std::vector<std::string> v;
    for (Script *s = ScriptManager->RunningScriptS; s != nullptr; s = s->next) v.emplace_back(s->sName);
    return v;
}

// The operator's tick or untick of a row's box.
void Tick(TScriptsWindow &w, int iRow, bool bOn) {
    // Changing the check state makes the list emit its item-changed signal, so the window reacts
    // as it would to the mouse. Setting the state the box already has emits nothing.
    w.ScriptFiles->item(iRow)->setCheckState(bOn ? Qt::Checked : Qt::Unchecked);
}

// Refreshes the move buttons explicitly after the row change, so that a test can check or click
// them at once.
void Select(TScriptsWindow &w, int iRow) {
    w.ScriptFiles->setCurrentRow(iRow);
    w.UpdateMoveButtons();
}

// Uses nothing but plain Lua, so it passes the syntax check even while the hub is not serving.
const char *const PLAIN_SCRIPT = "local n = 1\nfunction OnStartup() end\n";
// Calls Core at the top level, outside any function, so merely running the chunk needs the hub's
// Core table. That makes the check fail while the hub is stopped.
const char *const CORE_SCRIPT = "Core.SendToAll(\"<x> hello|\")\n";
const char *const TALKING_SCRIPT =
    "function OnStartup() Core.SendToAll(\"<Bot> up from %s|\") end\n"
    "function OnExit() Core.SendToAll(\"<Bot> down from %s|\") end\n";

// Puts the name in place of both "%s" marks. The search restarts from the beginning after each
// replacement, so sName must not itself contain "%s" or the loop would not end.
std::string Talking(const std::string &sName) {
    std::string s = TALKING_SCRIPT;
    for (size_t p; (p = s.find("%s")) != std::string::npos;) s.replace(p, 2, sName);
    return s;
}

// --- without serving ---------------------------------------------------------

class StoppedScripts : public guitest::StoresTest {
protected:
    // The window goes before the stores, because it works on the ScriptManager that the base
    // class's fixture provides. Deleting a null pointer is harmless for tests that opened no
    // window or closed it themselves.
    void TearDown() override {
        delete pWindow;
        guitest::StoresTest::TearDown();
    }
    void WriteScript(const std::string &sName, const std::string &sCode) {
        dir.Write(("scripts/" + sName).c_str(), sCode);
    }
    // Call this after the script files are written, since the constructor fills the rows from the
    // folder. The fixture keeps a single pointer for TearDown to delete, so a test opens one
    // window at a time.
    TScriptsWindow &Open() {
        pWindow = new TScriptsWindow(nullptr);
        return *pWindow;
    }
    std::string ScriptPath(const std::string &sName) const { return dir.File(("scripts/" + sName).c_str()); }

    // Stands in for the dialogs: a test queues file names or yes/no answers beforehand and reads
    // the questions back from asked. With nothing queued, a file dialog counts as cancelled.
    guitest::ScriptedPrompter prompt;
    guitest::RecordingUrls urls;
    // Owned by the fixture. A test that deletes the window early must set this to null, or
    // TearDown would delete it a second time.
    TScriptsWindow *pWindow = nullptr;
};

TEST(ScriptsWindowLogic, MoveButtons) {
    struct Case {
        // Up needs a row above the selected one and down needs a row below it, so row 1 of 3 gives
        // both and row 0 of 1 gives neither. An iSelected of -1 means no selection.
        int iSelected, iCount;
        bool bUp, bDown;
    } cases[] = {
        {-1, 0, false, false},  // empty list
        {-1, 3, false, false},  // no selection
        {0, 1, false, false},   // the only row
        {0, 3, false, true},    // first
        {1, 3, true, true},     // middle
        {2, 3, true, false},    // last
    };
    for (const Case &c : cases) {
        const MoveButtons b = ScriptsWindowLogic::UpdateMoveButtons(c.iSelected, c.iCount);
        EXPECT_EQ(b.bUp, c.bUp) << c.iSelected << "/" << c.iCount;
        EXPECT_EQ(b.bDown, c.bDown) << c.iSelected << "/" << c.iCount;
    }
}

TEST(ScriptsWindowLogic, PlainScriptNames) {
    // Two dots inside a name are fine, as in "x..y.lua"; it is the whole name ".." and the path
    // separators that are refused. The backslash counts as a separator too, although Unix allows
    // it in file names.
    for (const char *s : {"a.lua", "my script.lua", "x..y.lua"}) EXPECT_TRUE(ScriptsWindowLogic::IsPlainScriptName(s)) << s;
    for (const char *s : {"", ".", "..", "../x.lua", "sub/x.lua", "/etc/passwd", "a\\b.lua"})
        EXPECT_FALSE(ScriptsWindowLogic::IsPlainScriptName(s)) << s;
}

TEST_F(StoppedScripts, ConstructionFillsFromTheFolderAndTheTexts) {
    WriteScript("b.lua", PLAIN_SCRIPT);
    WriteScript("a.lua", PLAIN_SCRIPT);
    dir.Write("scripts/notes.txt", "x");
    ASSERT_TRUE(ScriptManager->AddScript("gone.lua", true));  // no file: pruned
    TScriptsWindow &w = Open();
    EXPECT_EQ(ScriptsForm, &w);
    // The rows come out sorted although b.lua was written first, and notes.txt is left out because
    // it is not a .lua file.
    EXPECT_EQ(Rows(w), (std::vector<std::string>{"a.lua-", "b.lua-"}));
    // With two rows any selection would enable one of the move buttons, so both being disabled
    // also shows that nothing is selected at the start.
    EXPECT_FALSE(w.LUAup->isEnabled());
    EXPECT_FALSE(w.LUAdown->isEnabled());
    EXPECT_FALSE(w.LUArst->isEnabled());  // not serving
    EXPECT_EQ(w.windowTitle(), "Scripts");
    EXPECT_EQ(w.LUAup->text(), "Move up");
    EXPECT_EQ(w.LUAup->toolTip(), "Move script up");
    EXPECT_EQ(w.LUArst->toolTip(), "Restart all scripts from script directory");
    EXPECT_EQ(w.LUAsave->toolTip(), "Save script into file");
    EXPECT_EQ(w.ButtonScriptCls->text(), "CLS");
    EXPECT_EQ(w.ButtonRefresh->text(), "Refresh scripts");
    EXPECT_EQ(w.MenuScriptExLoad->text(), "Open in external editor...");
    EXPECT_EQ(w.ScriptFilesPopupMenu->defaultAction(), w.MenuScriptExLoad);
    EXPECT_EQ(w.LUAscript->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_FALSE(w.LUAscript->tabChangesFocus());
    EXPECT_TRUE(w.LUAerr->isReadOnly());

    // Refresh picks up new files; rows filled by code never act (no check ran).
    WriteScript("c.lua", CORE_SCRIPT);
    w.ButtonRefresh->click();
    EXPECT_EQ(Rows(w), (std::vector<std::string>{"a.lua-", "b.lua-", "c.lua-"}));
    // c.lua would fail the check because it calls Core, so a check started by this tick would
    // leave a "Syntax " line. The empty memo therefore proves that none ran.
    w.ScriptFilesSetChecked(2, true);
    EXPECT_TRUE(w.LUAerr->toPlainText().isEmpty());

    delete pWindow;
    // Cleared so that TearDown does not delete the window again. The destructor must also reset
    // the global ScriptsForm, which would otherwise dangle.
    pWindow = nullptr;
    EXPECT_EQ(ScriptsForm, nullptr);
}

TEST_F(StoppedScripts, TickWhileStoppedRunsTheCheck) {
    WriteScript("a.lua", CORE_SCRIPT);
    WriteScript("b.lua", PLAIN_SCRIPT);
    TScriptsWindow &w = Open();
    Select(w, 1);

    // The box of row 0 changes while row 1 is selected: row 0 acts and becomes the selected one.
    Tick(w, 0, true);
    EXPECT_EQ(w.Selected(), 0);
    // The failed check takes the tick back, and bEnabled follows the box, so the script is not
    // left enabled with an error in it.
    EXPECT_FALSE(w.RowTicked(0));
    EXPECT_FALSE(ScriptManager->FindByName("a.lua")->bEnabled);
    ASSERT_EQ(MemoLinesOf(w).size(), 1u);
    // rfind with position 0 can match at the start alone, which makes this a test for the prefix.
    EXPECT_EQ(MemoLinesOf(w)[0].rfind("Syntax ", 0), 0u) << MemoLinesOf(w)[0];
    EXPECT_NE(MemoLinesOf(w)[0].find("Core"), std::string::npos);
    // The check leaves no Lua state behind in the script; a non-null LuaState would mean that it
    // had been started.
    EXPECT_EQ(ScriptManager->FindByName("a.lua")->LuaState, nullptr);

    Tick(w, 1, true);
    EXPECT_TRUE(w.RowTicked(1));
    EXPECT_TRUE(ScriptManager->FindByName("b.lua")->bEnabled);
    EXPECT_EQ(MemoLinesOf(w).back(), "No syntax errors in the script.");
    EXPECT_EQ(ScriptManager->RunningScriptS, nullptr);  // nothing starts while not serving

    Tick(w, 1, false);
    EXPECT_FALSE(ScriptManager->FindByName("b.lua")->bEnabled);
    EXPECT_EQ(MemoLinesOf(w).size(), 2u);  // no "stopped" line: nothing ran
}

TEST_F(StoppedScripts, LoadAndSave) {
    // Every byte but NUL, with both line ends and a lone CR in the middle of a line.
    std::string sBytes = "-- caf\xe9\r\nlocal s = \"\xa0\t\x80\x81\x9f\xff\"\r\nlocal t = 1\nx = 'a\rb'\r\n";
    // Runs from 1 because NUL is left out. The run also contains a lone LF (10) and a lone CR
    // (13), separated by bytes 11 and 12, so line ends of different kinds meet in one file.
    for (int c = 1; c < 256; c++) sBytes += char(c);
    sBytes += "\r\n";
    WriteScript("a.lua", sBytes);
    WriteScript("b.lua", PLAIN_SCRIPT);
    TScriptsWindow &w = Open();

    // A double click loads the row's file.
    Select(w, 0);
    w.ScriptFilesDblClick();
    EXPECT_EQ(MemoLinesOf(w).back(), "a.lua loaded.");
    // The bytes survive the way into Unicode text and back, including ones such as 0x81 that have
    // no printable character in Windows-1252.
    EXPECT_EQ(w.EditorBytes(), sBytes);

    // Saved unchanged: the same bytes.
    prompt.files = {QString::fromStdString(ScriptPath("copy.lua"))};
    // The save dialog takes its path from prompt.files, so the copy lands in the scripts folder
    // without a real dialog.
    w.LUAsaveClick();
    EXPECT_EQ(prompt.asked.back().kind, "save");
    EXPECT_EQ(prompt.asked.back().caption, "Save script");
    EXPECT_EQ(dir.Read("scripts/copy.lua"), sBytes);
    EXPECT_EQ(MemoLinesOf(w).size(), 1u);  // a successful save adds no line

    // Edited: the file's line ends are kept for the new lines too.
    w.SetEditorBytes("a = 1\r\nb = 2\r\n");
    w.LUAscript->appendPlainText("c = 3");
    prompt.files = {QString::fromStdString(ScriptPath("edited.lua"))};
    w.LUAsaveClick();
    // The text ended in a line end, so the editor already had an empty last line, and appending
    // starts another. The lines "a = 1", "b = 2", "" and "c = 3" are joined with CR LF, and
    // nothing follows the last one.
    EXPECT_EQ(dir.Read("scripts/edited.lua"), "a = 1\r\nb = 2\r\n\r\nc = 3");

    // A double click on a row whose file was deleted leaves the editor as it is.
    const std::string sBefore = w.EditorBytes();
    // Deleted behind the window's back, so row 1 still says b.lua while its file is gone.
    unlink(ScriptPath("b.lua").c_str());
    Select(w, 1);
    w.ScriptFilesDblClick();
    EXPECT_EQ(MemoLinesOf(w).back(), "b.lua not exist.");
    EXPECT_EQ(w.EditorBytes(), sBefore);

    // The load dialog: an existing file, then a missing one.
    prompt.files = {QString::fromStdString(ScriptPath("copy.lua"))};
    w.LUAloadClick();
    EXPECT_EQ(prompt.asked.back().kind, "open");
    EXPECT_EQ(prompt.asked.back().caption, "Load script");
    // Loading through the dialog reports the full path, while a double click reports the bare row
    // name.
    EXPECT_EQ(MemoLinesOf(w).back(), ScriptPath("copy.lua") + " loaded.");
    EXPECT_EQ(w.EditorBytes(), sBytes);
    prompt.files = {QString::fromStdString(ScriptPath("none.lua"))};
    w.LUAloadClick();
    EXPECT_EQ(MemoLinesOf(w).back(), "File " + ScriptPath("none.lua") + " not exist!");
    EXPECT_EQ(w.EditorBytes(), sBytes);

    // A folder that cannot be written (missing, or read-only when not root).
    const std::string sNoDir = dir.File("nofolder/x.lua");
    // The folder was not created, so opening the file for writing fails whoever runs the test.
    prompt.files = {QString::fromStdString(sNoDir)};
    w.LUAsaveClick();
    EXPECT_EQ(MemoLinesOf(w).back(), sNoDir + " saving failed.");
    // Root ignores the permission bits, so saving into the 0555 folder would succeed there and the
    // expected failure would not come.
    if (geteuid() != 0) {
        mkdir(dir.File("ro").c_str(), 0555);
        prompt.files = {QString::fromStdString(dir.File("ro/x.lua"))};
        w.LUAsaveClick();
        EXPECT_EQ(MemoLinesOf(w).back(), dir.File("ro/x.lua") + " saving failed.");
    }

    // Cancelled dialogs do nothing; the CLS buttons empty their memo.
    const size_t szLines = MemoLinesOf(w).size();
    // The earlier saves and loads have used up the queued file names, so both dialogs return
    // without a path.
    w.LUAloadClick();
    w.LUAsaveClick();
    EXPECT_EQ(MemoLinesOf(w).size(), szLines);
    w.ButtonScriptCls->click();
    EXPECT_TRUE(w.LUAscript->toPlainText().isEmpty());
    w.ButtonLuaErrCls->click();
    EXPECT_TRUE(w.LUAerr->toPlainText().isEmpty());
}

TEST_F(StoppedScripts, PopupMenu) {
    WriteScript("a.lua", PLAIN_SCRIPT);
    WriteScript("b.lua", "x = 2\n");
    TScriptsWindow &w = Open();

    // Row -1 clears the selection, which gives the menu its general captions and disables the
    // entries that need a script.
    w.ScriptFiles->setCurrentRow(-1);
    w.ScriptFilesPopupPopup();
    EXPECT_EQ(w.MenuScriptLoad->text(), "Load script...");
    EXPECT_EQ(w.MenuSaveScript->text(), "Save script...");
    EXPECT_FALSE(w.MenuScriptExLoad->isEnabled());
    EXPECT_FALSE(w.MenuScriptLoad->isEnabled());
    EXPECT_FALSE(w.MenuSaveScript->isEnabled());
    // Delete stays enabled without a selection, so its handler has to deal with that case itself.
    EXPECT_TRUE(w.MenuScriptDelete->isEnabled());
    w.OnMenuDeleteScript();  // nothing without a selection
    EXPECT_TRUE(prompt.asked.empty());
    EXPECT_EQ(ScriptManager->ui8ScriptCount, 2);

    Select(w, 1);
    w.ScriptFilesPopupPopup();
    EXPECT_EQ(w.MenuScriptLoad->text(), "Load script b.lua");
    EXPECT_EQ(w.MenuSaveScript->text(), "Save script b.lua");
    EXPECT_TRUE(w.MenuScriptExLoad->isEnabled());
    EXPECT_TRUE(w.MenuScriptLoad->isEnabled());
    EXPECT_TRUE(w.MenuSaveScript->isEnabled());

    w.MenuScriptLoad->trigger();
    // The menu reports the full path, unlike the double click, which names the row alone.
    EXPECT_EQ(MemoLinesOf(w).back(), ScriptPath("b.lua") + " loaded.");
    EXPECT_EQ(w.EditorBytes(), "x = 2\n");
    w.LUAscript->setPlainText("x = 3\n");
    w.MenuSaveScript->trigger();
    EXPECT_EQ(MemoLinesOf(w).back(), ScriptPath("b.lua") + " saved.");
    EXPECT_EQ(dir.Read("scripts/b.lua"), "x = 3\n");

    w.MenuScriptExLoad->trigger();
    ASSERT_EQ(urls.opened.size(), 1u);
    EXPECT_TRUE(urls.opened[0].isLocalFile());
    // The opener is handed a local file URL with the absolute path; the recorder keeps it instead
    // of starting an editor.
    EXPECT_EQ(urls.opened[0].toLocalFile().toStdString(), ScriptPath("b.lua"));

    // A row whose file went: the " !" lines, nothing opened.
    unlink(ScriptPath("b.lua").c_str());
    w.MenuScriptExLoad->trigger();
    EXPECT_EQ(MemoLinesOf(w).back(), "File " + ScriptPath("b.lua") + " not exist !");
    w.MenuScriptLoad->trigger();
    EXPECT_EQ(MemoLinesOf(w).back(), "File " + ScriptPath("b.lua") + " not exist !");
    EXPECT_EQ(urls.opened.size(), 1u);

    // A row name that is no plain file name of the folder is never used for a path.
    w.ScriptFilesAdd("../escape.lua", false);
    Select(w, 2);
    w.LUAscript->setPlainText("evil");
    w.MenuSaveScript->trigger();
    EXPECT_FALSE(dir.Exists("escape.lua"));
    // A yes is waiting, so a question would let the deletion go on. The empty asked list shows
    // that the name is refused before the operator is asked.
    prompt.answers = {true};
    w.OnMenuDeleteScript();
    EXPECT_TRUE(prompt.asked.empty());

    w.show();
    Select(w, 0);
    guitest::SaveScreenshot(&w, "scripts-window");
}

// --- serving -----------------------------------------------------------------

class ServingScripts : public hubtest::HubTest {
protected:
    // Turns scripting on in the settings, since these cases expect a tick to start a script and
    // not merely to check it.
    void Configure() override { SettingManager->SetBool(SETBOOL_EnableScripting, true); }
    // The window is deleted while the hub still exists, because it works on the manager of the
    // running hub.
    void TearDown() override {
        delete pWindow;
        hubtest::HubTest::TearDown();
    }
    void WriteScript(const std::string &sName, const std::string &sCode) {
        dir.Write(("scripts/" + sName).c_str(), sCode);
    }
    TScriptsWindow &Open() {
        pWindow = new TScriptsWindow(nullptr);
        return *pWindow;
    }

    guitest::ScriptedPrompter prompt;
    TScriptsWindow *pWindow = nullptr;
};

TEST_F(ServingScripts, TickStartsAndUntickStops) {
    WriteScript("talk.lua", Talking("talk"));
    WriteScript("broken.lua", "x = = 1\n");
    TScriptsWindow &w = Open();
    EXPECT_TRUE(w.LUArst->isEnabled());
    hubtest::Client &c = Online("alice");
    ASSERT_EQ(Rows(w), (std::vector<std::string>{"broken.lua-", "talk.lua-"}));

    Tick(w, 1, true);
    // The logged-in client receives what OnStartup sends, which proves that the script really ran
    // and was not just marked as started.
    EXPECT_TRUE(WaitFor(c, "<Bot> up from talk|"));
    EXPECT_EQ(MemoLinesOf(w).back(), "Script started.");
    EXPECT_TRUE(w.RowTicked(1));
    EXPECT_EQ(RunningOrder(), std::vector<std::string>{"talk.lua"});

    // A failed start unticks the row (the start reports the error itself).
    Tick(w, 0, true);
    EXPECT_FALSE(w.RowTicked(0));
    EXPECT_FALSE(ScriptManager->FindByName("broken.lua")->bEnabled);
    // Looks through the whole memo instead of at its last line, so the test does not depend on
    // what else a failed start writes.
    EXPECT_TRUE(MemoHas(w, "Syntax "));
    EXPECT_EQ(RunningOrder(), std::vector<std::string>{"talk.lua"});

    // A running script ticked again (the row set by code, then the logic) keeps its one state.
    Script *pTalk = ScriptManager->FindByName("talk.lua");
    // Kept for comparison: a second start would put another state in the script, so the same
    // pointer afterwards means that it was left running untouched.
    lua_State *L = pTalk->LuaState;
    MemoLines memo;
    // The logic is called directly because ticking a box that is already ticked emits no signal.
    // Its result is the state that the box should show.
    EXPECT_TRUE(ScriptsWindowLogic::Tick(pTalk, true, memo));
    EXPECT_TRUE(memo.empty());
    EXPECT_EQ(pTalk->LuaState, L);

    Tick(w, 1, false);
    // OnExit still gets to send its message, so the script is told about the stop before its state
    // goes.
    EXPECT_TRUE(WaitFor(c, "<Bot> down from talk|"));
    EXPECT_EQ(MemoLinesOf(w).back(), "Script stopped.");
    EXPECT_EQ(ScriptManager->RunningScriptS, nullptr);
    EXPECT_FALSE(pTalk->bEnabled);

    // Unticking a script that does not run stops nothing and adds no line.
    const size_t szLines = MemoLinesOf(w).size();
    // Set by hand to get a script that is enabled but not running, a mix that the untick above
    // does not leave behind.
    pTalk->bEnabled = true;
    EXPECT_FALSE(ScriptsWindowLogic::Tick(pTalk, false, memo));
    EXPECT_EQ(MemoLinesOf(w).size(), szLines);
    EXPECT_TRUE(memo.empty());
}

TEST_F(ServingScripts, MovesChangeTableRunningListAndSavedList) {
    for (const char *s : {"a.lua", "b.lua", "c.lua"}) WriteScript(s, PLAIN_SCRIPT);
    TScriptsWindow &w = Open();
    // Ticked from top to bottom, so the running list starts out in the same order as the table.
    for (int i = 0; i < 3; i++) Tick(w, i, true);
    ASSERT_EQ(RunningOrder(), (std::vector<std::string>{"a.lua", "b.lua", "c.lua"}));

    Select(w, 1);
    EXPECT_TRUE(w.LUAup->isEnabled());
    EXPECT_TRUE(w.LUAdown->isEnabled());
    w.LUAup->click();
    EXPECT_EQ(Rows(w), (std::vector<std::string>{"b.lua+", "a.lua+", "c.lua+"}));
    EXPECT_EQ(TableOrder(), (std::vector<std::string>{"b.lua", "a.lua", "c.lua"}));
    // Moving b.lua up turns a, b, c into b, a, c in the running list as well, without a restart.
    EXPECT_EQ(RunningOrder(), (std::vector<std::string>{"b.lua", "a.lua", "c.lua"}));
    // The selection follows the moved script, so it can be moved again at once; at the top, up is
    // disabled.
    EXPECT_EQ(w.Selected(), 0);
    EXPECT_FALSE(w.LUAup->isEnabled());
    EXPECT_TRUE(w.LUAdown->isEnabled());

    Select(w, 1);
    w.LUAdown->click();
    EXPECT_EQ(TableOrder(), (std::vector<std::string>{"b.lua", "c.lua", "a.lua"}));
    EXPECT_EQ(RunningOrder(), (std::vector<std::string>{"b.lua", "c.lua", "a.lua"}));
    EXPECT_EQ(w.Selected(), 2);
    EXPECT_TRUE(w.LUAup->isEnabled());
    EXPECT_FALSE(w.LUAdown->isEnabled());

    ScriptManager->SaveScriptList();
    const std::string sXml = dir.Read("cfg/Scripts.xml");
    // Positions in the file stand for the saved order. Checking a alone against npos is enough,
    // because b < c < a then means that the other two were found as well.
    const size_t b = sXml.find("b.lua"), c = sXml.find("c.lua"), a = sXml.find("a.lua");
    ASSERT_NE(a, std::string::npos);
    EXPECT_LT(b, c);
    EXPECT_LT(c, a);

    // Restart scripts rebuilds the rows from the table and empties the memo first.
    w.LUArst->click();
    EXPECT_EQ(Rows(w), (std::vector<std::string>{"b.lua+", "c.lua+", "a.lua+"}));
    // After the restart the scripts run in the moved order, so the order of the table decides the
    // order of starting.
    EXPECT_EQ(RunningOrder(), (std::vector<std::string>{"b.lua", "c.lua", "a.lua"}));
}

TEST_F(ServingScripts, DeleteARunningScript) {
    WriteScript("keep.lua", PLAIN_SCRIPT);
    WriteScript("talk.lua", Talking("talk"));
    TScriptsWindow &w = Open();
    hubtest::Client &c = Online("alice");
    Tick(w, 1, true);
    ASSERT_TRUE(WaitFor(c, "<Bot> up from talk|"));

    Select(w, 1);
    // The first round answers no, which must leave file, running script and row as they were.
    prompt.answers = {false};
    w.MenuScriptDelete->trigger();
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].kind, "yesno");
    EXPECT_EQ(prompt.asked[0].caption, "Quivan");
    EXPECT_EQ(prompt.asked[0].text, "Are you sure ?");
    EXPECT_TRUE(dir.Exists("scripts/talk.lua"));
    EXPECT_EQ(RunningOrder(), std::vector<std::string>{"talk.lua"});
    EXPECT_EQ(w.ScriptFiles->count(), 2);

    prompt.answers = {true};
    w.MenuScriptDelete->trigger();
    // A running script is stopped before it goes, so its OnExit message still reaches the client.
    EXPECT_TRUE(WaitFor(c, "<Bot> down from talk|"));
    EXPECT_FALSE(dir.Exists("scripts/talk.lua"));
    EXPECT_EQ(TableOrder(), std::vector<std::string>{"keep.lua"});
    EXPECT_EQ(Rows(w), std::vector<std::string>{"keep.lua-"});
    EXPECT_EQ(ScriptManager->RunningScriptS, nullptr);
}

TEST_F(ServingScripts, CheckScriptReportsAndIsBounded) {
    hubtest::UdpListener udp;
    Subscribe(udp);
    TScriptsWindow &w = Open();

    w.LUAscript->setPlainText("x = = 1");
    w.LUAcheck->click();
    ASSERT_FALSE(MemoLinesOf(w).empty());
    const std::string sLine = MemoLinesOf(w).back();
    // The checked text has no file name, so Lua names the chunk after its source, and ":1:" is the
    // line of the error.
    EXPECT_EQ(sLine.rfind("Syntax [string \"x = = 1\"]:1:", 0), 0u) << sLine;
    EXPECT_TRUE(RunUntil([&] { return udp.Saw("[LUA] [string \"x = = 1\"]:1:"); }, 20));

    // The check runs the code, so a loop that ends by itself must still pass; the bound is meant
    // for the endless ones below.
    w.LUAscript->setPlainText("local t = {}\nfor i = 1, 10 do t[i] = i end\n");
    w.LUAcheck->click();
    EXPECT_EQ(MemoLinesOf(w).back(), "No syntax errors in the script.");

    hubtest::Client &alice = Online("alice");
    hubtest::Client &bob = Online("bob");
    // An endless loop, one that swallows the errors, and a runaway allocation each end with an
    // error line within the bound.
    for (const char *s : {"while true do end",
                          "while true do pcall(function() while true do end end) end",
                          "local t = {} local s = string.rep('x', 1000000) while true do t[#t + 1] = s .. #t end"}) {
        QElapsedTimer t;
        t.start();
        w.LUAscript->setPlainText(s);
        w.LUAcheck->click();
        // The time includes the whole click, since the check runs inside it; until it returns the
        // window and the hub have to wait.
        EXPECT_LT(t.elapsed(), 5000) << s;
        EXPECT_EQ(MemoLinesOf(w).back().rfind("Syntax ", 0), 0u) << s << ": " << MemoLinesOf(w).back();
    }
    // A chat line passing from alice to bob shows that the hub still serves both clients after the
    // three stopped scripts.
    alice.Send("<alice> still here|");
    EXPECT_TRUE(WaitFor(bob, "<alice> still here|"));
}

}  // namespace
