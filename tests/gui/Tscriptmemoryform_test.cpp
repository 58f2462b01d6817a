// The script memory window and the Scripts window behind the main window's buttons, over a hub
// served by the real event loop: real Lua states, rows written by the one-second timer.
#include "gui/Tscriptmemoryform.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <string>
#include <vector>

#include "foundation/Languagemanager.h"
#include "gui/Cp1252.h"
#include "gui/Tscriptsform.h"
#include "scripting/Luascriptmanager.h"
#include "tests/gui/support/Hubformfixture.h"

namespace {

class ScriptWindows : public guitest::HubFormTest {
protected:
    void SetUp() override {
        guitest::HubFormTest::SetUp();
        SettingManager->SetBool(SETBOOL_EnableScripting, true);
    }
    void WriteScript(const std::string &sName, const std::string &sCode) {
        dir.Write(("scripts/" + sName).c_str(), sCode);
    }
    // Adds the folder's new files to the table and starts the named one.
    void Start(const char *sName) {
        ScriptManager->ScanScriptFolder();
        Script *p = ScriptManager->FindByName(sName);
        ASSERT_NE(p, nullptr) << sName;
        p->bEnabled = true;
        ASSERT_TRUE(ScriptManager->StartOne(p)) << sName;
    }
    TScriptMemoryWindow *Memory() { return dynamic_cast<TScriptMemoryWindow *>(ScriptMemoryForm); }
    TScriptsWindow *Scripts() { return dynamic_cast<TScriptsWindow *>(ScriptsForm); }
    std::vector<std::string> MemRows() {
        std::vector<std::string> v;
        QTreeWidget *t = Memory()->LuaMem;
        for (int i = 0; i < t->topLevelItemCount(); i++) v.push_back(ToHubString(t->topLevelItem(i)->text(0)));
        return v;
    }
};

TEST_F(ScriptWindows, MemoryRowsFollowTheRunningScripts) {
    ASSERT_TRUE(Serve());
    WriteScript("a.lua", "t = {} for i = 1, 20000 do t[i] = tostring(i) end\n");
    WriteScript("b.lua", "x = 1\n");
    WriteScript("c.lua", "y = 2\n");
    Start("a.lua");
    Start("b.lua");

    form->ButtonScriptMem->click();
    TScriptMemoryWindow *w = Memory();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), "Scripts memory usage");
    EXPECT_EQ(w->BoxScriptsMemory->title(), "Memory used by scripts [kB]    ");
    EXPECT_EQ(w->LuaMem->headerItem()->text(0), "Script file");
    EXPECT_EQ(w->LuaMem->headerItem()->text(1), "Memory usage");
    EXPECT_EQ(w->LuaMem->columnWidth(0), 280);
    EXPECT_EQ(w->LuaMem->header()->sectionResizeMode(1), QHeaderView::ResizeToContents);
    EXPECT_EQ(w->LuaMem->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(MemRows().empty());  // empty until the next tick

    EXPECT_TRUE(Until([&] { return MemRows().size() == 2; }, 1500));
    EXPECT_EQ(MemRows(), (std::vector<std::string>{"a.lua", "b.lua"}));
    QTreeWidgetItem *pA = w->LuaMem->topLevelItem(0);
    EXPECT_EQ(pA->text(1).toInt(), ScriptManager->FindByName("a.lua")->GetMemUsage());
    EXPECT_GT(pA->text(1).toInt(), w->LuaMem->topLevelItem(1)->text(1).toInt());
    EXPECT_TRUE(pA->textAlignment(1) & Qt::AlignRight);

    Start("c.lua");
    EXPECT_TRUE(Until([&] { return MemRows().size() == 3; }, 1500));
    w->show();
    guitest::SaveScreenshot(w, "script-memory-window");

    // Stopping the first removes its row; the next refresh writes the other two into rows 0, 1.
    ScriptManager->StopOne(ScriptManager->FindByName("a.lua"));
    EXPECT_EQ(MemRows(), (std::vector<std::string>{"b.lua", "c.lua"}));
    w->LuaMem->topLevelItem(0)->setText(0, "stale");
    w->LuaMem->topLevelItem(1)->setText(1, "-1");
    ScriptManager->RefreshMemoryView();
    EXPECT_EQ(MemRows(), (std::vector<std::string>{"b.lua", "c.lua"}));
    EXPECT_EQ(w->LuaMem->topLevelItem(1)->text(1).toInt(), ScriptManager->FindByName("c.lua")->GetMemUsage());

    // With scripting off the refresh writes nothing.
    w->LuaMem->topLevelItem(0)->setText(0, "stale");
    SettingManager->bBools[SETBOOL_EnableScripting] = false;
    ScriptManager->RefreshMemoryView();
    EXPECT_EQ(MemRows(), (std::vector<std::string>{"stale", "c.lua"}));
    SettingManager->bBools[SETBOOL_EnableScripting] = true;

    // Scripting switched off stops all scripts: the list empties.
    SettingManager->SetBool(SETBOOL_EnableScripting, false);
    EXPECT_TRUE(MemRows().empty());
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(ScriptMemoryForm, nullptr);
}

TEST_F(ScriptWindows, LanguageChangeReachesTheMemoryWindowOnly) {
    dir.Write("language/Test.xml",
              "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<Language>"
              "<String Name=\"ScriptsMemory\">Speicher der Skripte in kB</String>"
              "<String Name=\"ScriptFile\">Skriptdatei</String>"
              "<String Name=\"Scripts\">Skripte</String></Language>\n");
    form->ButtonScriptMem->click();
    form->ButtonScripts->click();
    ASSERT_NE(Memory(), nullptr);
    ASSERT_NE(Scripts(), nullptr);
    SettingManager->SetText(SETTXT_Language, "Test");
    ASSERT_STREQ(LanguageManager->sTexts[LAN_Scripts], "Skripte");
    EXPECT_EQ(Memory()->BoxScriptsMemory->title(), "Speicher der Skripte in kB    ");
    EXPECT_EQ(Memory()->LuaMem->headerItem()->text(0), "Skriptdatei");
    EXPECT_EQ(Scripts()->windowTitle(), "Scripts");
    SettingManager->SetText(SETTXT_Language, "");
}

// As a new operator would: a script in scripts/, edited, checked, saved, ticked while serving,
// its memory watched; a broken one pops the Scripts window up.
TEST_F(ScriptWindows, FirstScriptWalkthrough) {
    WriteScript("greet.lua",
                "-- greets every user\r\n"
                "function UserConnected(user)\r\n"
                "\tCore.SendToUser(user, \"<Greeter> Welcome, \" .. user.sNick .. \"!|\")\r\n"
                "end\r\n");
    ASSERT_TRUE(Serve());
    form->ButtonScripts->click();
    TScriptsWindow *w = Scripts();
    ASSERT_NE(w, nullptr);
    form->ButtonScripts->click();  // focuses the open one
    EXPECT_EQ(Scripts(), w);
    ASSERT_EQ(w->ScriptFiles->count(), 1);
    EXPECT_EQ(w->ScriptFiles->item(0)->text(), "greet.lua");

    w->ScriptFiles->setCurrentRow(0);
    w->ScriptFilesDblClick();
    EXPECT_TRUE(w->LUAscript->toPlainText().contains("Welcome"));
    // A first edit with a typo, checked; then fixed, checked and saved over the file.
    w->LUAscript->appendPlainText("function OnStartup( Core.SendToAll(\"<Greeter> up|\") end");
    w->LUAcheck->click();
    EXPECT_TRUE(w->LUAerr->toPlainText().contains("Syntax "));
    QString sText = w->LUAscript->toPlainText();
    sText.replace("OnStartup(", "OnStartup()");
    w->LUAscript->setPlainText(sText);
    w->LUAcheck->click();
    EXPECT_TRUE(w->LUAerr->toPlainText().endsWith("No syntax errors in the script."));
    w->ScriptFilesPopupPopup();
    w->MenuSaveScript->trigger();
    EXPECT_TRUE(w->LUAerr->toPlainText().endsWith("greet.lua saved."));
    const std::string sSaved = dir.Read("scripts/greet.lua");
    // The file's line ends go on in the new line too.
    EXPECT_NE(sSaved.find("end\r\n\r\nfunction OnStartup() Core.SendToAll"), std::string::npos) << sSaved;
    EXPECT_EQ(hubtest::Count(sSaved, "\n"), hubtest::Count(sSaved, "\r\n"));

    hubtest::Client &watcher = LogIn("watcher");
    w->ScriptFiles->item(0)->setCheckState(Qt::Checked);
    EXPECT_TRUE(w->LUAerr->toPlainText().endsWith("Script started."));
    EXPECT_TRUE(WaitFor(watcher, "<Greeter> up|"));
    hubtest::Client &newcomer = LogIn("newcomer");
    EXPECT_TRUE(WaitFor(newcomer, "<Greeter> Welcome, newcomer!|"));
    w->show();
    guitest::SaveScreenshot(w, "scripts-window-serving");

    form->ButtonScriptMem->click();
    ASSERT_NE(Memory(), nullptr);
    EXPECT_TRUE(Until([&] { return MemRows() == std::vector<std::string>{"greet.lua"}; }, 1500));

    // Closed, then a broken script started with PopupScriptsWindow on: the window comes back
    // with the error.
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(ScriptsForm, nullptr);
    SettingManager->SetBool(SETBOOL_PopupScriptsWindow, true);
    WriteScript("broken.lua", "x = = 1\n");
    ScriptManager->ScanScriptFolder();
    Script *pBroken = ScriptManager->FindByName("broken.lua");
    ASSERT_NE(pBroken, nullptr);
    pBroken->bEnabled = true;
    EXPECT_FALSE(ScriptManager->StartOne(pBroken));
    ASSERT_NE(Scripts(), nullptr);
    EXPECT_TRUE(Scripts()->LUAerr->toPlainText().contains("Syntax "));
}

}  // namespace
