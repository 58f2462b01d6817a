// The script list: cfg/Scripts.xml in and out, the folder scan, the limit, the running list
// under starts, stops and moves, restarts and removal.
#include <sys/stat.h>

#include "foundation/Logs.h"
#include "tests/scripting/Scriptfixture.h"

using scripttest::ScriptHostTest;

namespace {

std::string ScriptsXml(const std::string &sEntries) {
    return "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\" ?>\n<Scripts>\n" + sEntries +
           "</Scripts>\n";
}

// The flag is passed as text, so a case can write values that are no plain 0 or 1.
std::string Entry(const std::string &sName, const std::string &sEnabled) {
    return "<Script><Name>" + sName + "</Name><Enabled>" + sEnabled + "</Enabled></Script>\n";
}

using Rows = std::vector<std::pair<std::string, bool>>;

}  // namespace

// Each case goes round once: write the file, load it, compare the table, save, and compare the
// saved bytes. Entries refused on loading are therefore also gone from the file after the save.
TEST_F(ScriptHostTest, ScriptListFileInputs) {
    struct Case {
        const char *sWhat;
        std::string sXml;  // empty: no file
        Rows expected;
    };
    // The atol case takes the leading number and enables on any value but 0: "2", "1x" (1) and "
    // -3" are on, "x" (0) is off. Of two names that differ only in case the first wins, with its
    // own flag.
    const Case cases[] = {
        {"missing file", "", {}},
        {"no Enabled", ScriptsXml("<Script><Name>a.lua</Name></Script>\n" + Entry("b.lua", "1")), {{"b.lua", true}}},
        {"duplicate in other case", ScriptsXml(Entry("a.lua", "1") + Entry("A.LUA", "0")), {{"a.lua", true}}},
        {"atol texts", ScriptsXml(Entry("a.lua", "2") + Entry("b.lua", "1x") + Entry("c.lua", "x") + Entry("d.lua", " -3")),
         {{"a.lua", true}, {"b.lua", true}, {"c.lua", false}, {"d.lua", true}}},
        {"paths keep the base name", ScriptsXml(Entry("sub/a.lua", "1") + Entry("sub\\b.lua", "0") + Entry("\\c.lua", "1")),
         {{"a.lua", true}, {"b.lua", false}, {"c.lua", true}}},
        {"separator-only names", ScriptsXml(Entry("sub/", "1") + Entry("\\", "1") + Entry("..", "1")), {}},
        {"missing script file", ScriptsXml(Entry("gone.lua", "1") + Entry("d.lua", "0")), {{"d.lua", false}}},
        {"malformed", "<Scripts><Script>", {}},
    };
    // All four files are in the folder in every case, yet the table is expected to hold only names
    // from the XML: loading does not scan the folder.
    for (const char *s : {"a.lua", "b.lua", "c.lua", "d.lua"}) WriteScript(s, "x = 1\n");

    for (const Case &c : cases) {
        SCOPED_TRACE(c.sWhat);
        // The save at the end of the previous pass left a file here; without this, a case with no
        // input file would load that one.
        unlink(dir.File("cfg/Scripts.xml").c_str());
        if (!c.sXml.empty()) dir.Write("cfg/Scripts.xml", c.sXml);
        Reload();
        EXPECT_EQ(Table(), c.expected);

        ScriptManager->SaveScriptList();
        std::string sWant = "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\" ?>\n";
        if (c.expected.empty()) {
            sWant += "<Scripts />\n";
        } else {
            sWant += "<Scripts>\n";
            for (const auto &e : c.expected) {
                sWant += "    <Script>\n        <Name>" + e.first + "</Name>\n        <Enabled>" +
                         (e.second ? "1" : "0") + "</Enabled>\n    </Script>\n";
            }
            sWant += "</Scripts>\n";
        }
        EXPECT_EQ(dir.Read("cfg/Scripts.xml"), sWant);
    }
}

TEST_F(ScriptHostTest, FolderScanAddsNewFilesLastAndDisabled) {
    WriteScript("a.lua", "");
    dir.Write("cfg/Scripts.xml", ScriptsXml(Entry("a.lua", "1")));
    Reload();
    WriteScript("New.LUA", "");
    WriteScript("x.lua", "");
    WriteScript("X.lua", "");  // sorts before x.lua: it enters, x.lua does not
    WriteScript("notes.txt", "");
    // A directory with a matching extension must not be taken for a script.
    mkdir(dir.File("scripts/dir.lua").c_str(), 0755);

    ScriptManager->ScanScriptFolder();
    // The known entry keeps its place and flag; new names follow in byte order, capitals before
    // small letters. The extension counts in any case, so New.LUA enters.
    EXPECT_EQ(Table(), (Rows{{"a.lua", true}, {"New.LUA", false}, {"X.lua", false}}));

    // Gone from the folder: pruned, and left out of the next save.
    unlink(dir.File("scripts/New.LUA").c_str());
    ScriptManager->PruneMissing();
    EXPECT_EQ(Table(), (Rows{{"a.lua", true}, {"X.lua", false}}));
}

TEST_F(ScriptHostTest, FailedSaveKeepsTheOldFile) {
    WriteScript("a.lua", "");
    const std::string sOld = ScriptsXml(Entry("a.lua", "1"));
    dir.Write("cfg/Scripts.xml", sOld);
    Reload();
    ASSERT_TRUE(ScriptManager->AddScript("b.lua", false));
    WriteScript("b.lua", "");
    // A directory under the temporary name blocks the open even for root, whom permission bits
    // would not stop.
    mkdir(dir.File("cfg/Scripts.xml.tmp").c_str(), 0755);  // the temporary file cannot be made

    ScriptManager->SaveScriptList();
    // The list now holds b.lua as well, and the old text lacks the indentation a save writes, so a
    // save that went through would show here.
    EXPECT_EQ(dir.Read("cfg/Scripts.xml"), sOld);
    EXPECT_NE(dir.Read("logs/debug.log").find("[ERR] Cannot save"), std::string::npos);
}

TEST_F(ScriptHostTest, TableHolds254Scripts) {
    // These three leave no usable file name: one is empty, the others end in a directory
    // reference.
    EXPECT_FALSE(ScriptManager->AddScript("", true));
    EXPECT_FALSE(ScriptManager->AddScript(".", true));
    EXPECT_FALSE(ScriptManager->AddScript("sub/..", true));
    // No files are written for these names: adding an entry does not need the script to exist.
    for (int i = 1; i <= 254; i++) ASSERT_TRUE(ScriptManager->AddScript(("s" + std::to_string(i) + ".lua").c_str(), false)) << i;
    EXPECT_FALSE(ScriptManager->AddScript("s255.lua", false));
    EXPECT_EQ(ScriptManager->ui8ScriptCount, 254);
    EXPECT_STREQ(ScriptManager->ScriptTable[253]->sName, "s254.lua");
}

TEST_F(ScriptHostTest, RunningListFollowsStartsStopsAndMoves) {
    for (const char *s : {"a.lua", "b.lua", "c.lua", "d.lua"}) {
        WriteScript(s, "x = 1\n");
        ASSERT_TRUE(ScriptManager->AddScript(s, true));
    }
    // Between two running scripts.
    ASSERT_TRUE(ScriptManager->StartOne(Get("a.lua")));
    ASSERT_TRUE(ScriptManager->StartOne(Get("c.lua")));
    // b.lua starts last but sits between the other two in the table; the running list follows
    // table order, not the order of starts.
    ASSERT_TRUE(ScriptManager->StartOne(Get("b.lua")));
    EXPECT_EQ(Running(), (std::vector<std::string>{"a.lua", "b.lua", "c.lua"}));
    EXPECT_FALSE(ScriptManager->StartOne(Get("b.lua")));  // one state per script

    // Stopping the first and the last moves the ends.
    ScriptManager->StopOne(Get("a.lua"));
    EXPECT_EQ(Running(), (std::vector<std::string>{"b.lua", "c.lua"}));
    ScriptManager->StopOne(Get("c.lua"));
    EXPECT_EQ(Running(), (std::vector<std::string>{"b.lua"}));
    EXPECT_EQ(Get("c.lua")->LuaState, nullptr);

    // At position 0, before the others; the enabled but stopped c.lua is no neighbour.
    ASSERT_TRUE(ScriptManager->StartOne(Get("d.lua")));
    ASSERT_TRUE(ScriptManager->StartOne(Get("a.lua")));
    EXPECT_EQ(Running(), (std::vector<std::string>{"a.lua", "b.lua", "d.lua"}));

    // Moves at the ends change nothing.
    ScriptManager->MoveScript(0, true);
    ScriptManager->MoveScript(3, false);
    EXPECT_EQ(Table(), (Rows{{"a.lua", true}, {"b.lua", true}, {"c.lua", true}, {"d.lua", true}}));
    // Running neighbours change places in both lists.
    ScriptManager->MoveScript(1, true);
    EXPECT_EQ(Table()[0].first, "b.lua");
    EXPECT_EQ(Running(), (std::vector<std::string>{"b.lua", "a.lua", "d.lua"}));
    // A running and a stopped entry: the table only.
    ScriptManager->MoveScript(2, false);
    // The table went from b, a, c, d to b, a, d, c. c.lua is stopped, so the running list has
    // nothing to swap.
    EXPECT_EQ(Table()[2].first, "d.lua");
    EXPECT_EQ(Table()[3].first, "c.lua");
    EXPECT_EQ(Running(), (std::vector<std::string>{"b.lua", "a.lua", "d.lua"}));
    // Now d.lua and a.lua are running neighbours, the last one moving up.
    ScriptManager->MoveScript(2, true);
    // The table is now b, d, a, c. d.lua was the end of the running list, so the swap also hands
    // the end to a.lua.
    EXPECT_EQ(Running(), (std::vector<std::string>{"b.lua", "d.lua", "a.lua"}));

    ScriptManager->StopAll();
    EXPECT_TRUE(Running().empty());
    for (uint8_t i = 0; i < ScriptManager->ui8ScriptCount; i++) EXPECT_EQ(ScriptManager->ScriptTable[i]->LuaState, nullptr);
}

TEST_F(ScriptHostTest, RestartScriptingWithScriptingOffStartsNone) {
    WriteScript("a.lua", "x = 1\n");
    ASSERT_TRUE(ScriptManager->AddScript("a.lua", true));
    ScriptsForm = &form;
    ScriptManager->StartAll();
    ASSERT_EQ(Running(), std::vector<std::string>{"a.lua"});

    // Written straight into the array, so only the flag changes and a.lua is still running when
    // the restart is called.
    SettingManager->bBools[SETBOOL_EnableScripting] = false;
    ScriptManager->RestartScripting();
    EXPECT_TRUE(Running().empty());
    EXPECT_TRUE(form.memo.empty());  // cleared, and nothing started
    // The row keeps its tick although the script is stopped: the entry stays enabled, which is why
    // the second restart starts it again.
    EXPECT_EQ(form.rows, (Rows{{"a.lua", true}}));

    SettingManager->bBools[SETBOOL_EnableScripting] = true;
    ScriptManager->RestartScripting();
    EXPECT_EQ(Running(), std::vector<std::string>{"a.lua"});
    EXPECT_TRUE(form.MemoHas("No syntax errors in script file a.lua"));
}

TEST_F(ScriptHostTest, DeletingARunningScriptStopsItFirst) {
    WriteScript("a.lua", "x = 1\n");
    WriteScript("b.lua", "x = 1\n");
    ASSERT_TRUE(ScriptManager->AddScript("a.lua", true));
    ASSERT_TRUE(ScriptManager->AddScript("b.lua", true));
    ScriptManager->StartAll();
    ASSERT_EQ(Running(), (std::vector<std::string>{"a.lua", "b.lua"}));

    // The script at position 0 is running. Its state, file and entry all go, and b.lua moves up to
    // position 0 without being stopped.
    ScriptManager->RemoveScriptFile(0);
    EXPECT_FALSE(dir.Exists("scripts/a.lua"));
    EXPECT_EQ(Table(), (Rows{{"b.lua", true}}));
    EXPECT_EQ(Running(), std::vector<std::string>{"b.lua"});
    // One entry is left, so 5 is past the end and the call must leave the table alone.
    ScriptManager->RemoveScriptFile(5);  // no such position
    EXPECT_EQ(ScriptManager->ui8ScriptCount, 1);
}
