// The hub status and script chat commands on a hub serving inside the test: the statistics and
// memory reports byte for byte with set figures and once against the real process, restart and
// reloadtxt as the users see them, and the script commands against the real script manager with
// real Lua scripts in scripts/ and a recording Scripts window.
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "Relayfixture.h"
#include "foundation/Logs.h"
#include "foundation/Profilemanager.h"
#include "foundation/Settingmanager.h"
#include "gui/Guiport.h"
#include "platform/Heap.h"
#include "protocol/Dccommands.h"
#include "protocol/Hubcommands.h"
#include "protocol/Hubstatuscommands.h"
#include "scripting/Luaheap.h"
#include "scripting/Luascriptmanager.h"
#include "server/Servermanager.h"
#include "server/Serviceloop.h"
#include "tests/scripting/Scriptfixture.h"

using namespace hubtest;

namespace {

std::string Sec() { return HubSecNick(); }
// Builds the whole private message as the hub's own nick sends it, closing '|' included, so
// waiting for it demands the complete reply and not just its beginning.
std::string Pm(const std::string &sTo, const std::string &sText) {
    return "$To: " + sTo + " From: " + Sec() + " $<" + Sec() + "> " + sText + "|";
}
// Goes unescaped into the regular expressions below as well. That works because a dash outside
// square brackets is an ordinary character there.
const std::string kRule = std::string(60, '-') + "\r\n";

// FakeFigures copies this at each call, so a test that has set the hook changes the next report by
// writing here, without setting the hook again.
hubstatus::ProcessFigures fakeFigures;
void FakeFigures(hubstatus::ProcessFigures &f) { f = fakeFigures; }

// Two ways lead to a command: ToBot sends it through the client's connection like a user would,
// RunNow calls the command handler directly. What a test hooks into globals (window, operator
// port, figure reader) is undone in TearDown.
class StatusCommandsTest : public RelayFixture {
protected:
    // Scripting is on for all tests here; the one about disabled scripting switches it off itself,
    // after its script is in the table.
    void Configure() override {
        SettingManager->SetBool(SETBOOL_SendStatusMessages, false);
        SettingManager->SetBool(SETBOOL_EnableScripting, true);
    }
    // Runs after the test body has returned, when the window that ScriptsForm points to, a local
    // of that body, is already destroyed. The pointer is therefore cleared before the base class
    // does its part. The operator port is a member and still exists, so it can stay set until the
    // base class is done.
    void TearDown() override {
        ScriptsForm = nullptr;
        hubstatus::pReadProcessFigures = hubstatus::ReadProcessFigures;
        RelayFixture::TearDown();
        SetOperatorPort(nullptr);
    }
    // sNick must be the nick c is logged in with, as it appears both as sender and inside the
    // angle brackets. The message goes to the BotNick setting, while the tests expect the replies
    // from Sec().
    static void ToBot(Client &c, const std::string &sNick, const std::string &sText) {
        c.Send("$To: " + std::string(SettingManager->sTexts[SETTXT_BotNick]) + " From: " + sNick + " $<" + sNick +
               "> " + sText + "|");
    }
    // Runs a command by private message to the hub bot at once on this thread, so that nothing
    // changes the figures between the test setting them and the report reading them.
    void RunNow(const std::string &sNick, const std::string &sCmd) {
        // The handler gets a writable copy whose length counts the terminating zero: "!stat" is
        // passed with size 6.
        std::string s = sCmd;
        s.push_back('\0');
        // A failed assertion here leaves only this helper; the calling test goes on to its next
        // statement.
        ASSERT_TRUE(HubCmds->DoCommand(Find(sNick), s.data(), s.size(), true));
    }
    // The message that starts with sHead, up to and with its final '|' (the first after it).
    static std::string MessageFrom(const std::string &sIn, const std::string &sHead) {
        // The end is searched behind the head, so a '|' within sHead could not cut the message
        // short. A missing head and a missing end both give an empty string, which then fails the
        // caller's comparison.
        const size_t p = sIn.find(sHead);
        if (p == std::string::npos) return "";
        const size_t e = sIn.find('|', p + sHead.size());
        return e == std::string::npos ? "" : sIn.substr(p, e + 1 - p);
    }
    void WriteScript(const std::string &sName, const std::string &sBody) {
        // The temporary stream closes at the end of the statement, so the file is fully written
        // before a command can load it. Binary mode keeps the line ends as given.
        std::ofstream(dir.File(("scripts/" + sName).c_str()), std::ios::binary) << sBody;
    }
    // A script that tells everybody when it starts and stops.
    void WriteTellingScript(const std::string &sName) {
        // The file name is part of both messages, "<a.lua> up|" and "<a.lua> down|", so a watcher
        // can tell which script started or stopped.
        WriteScript(sName, "function OnStartup() Core.SendToAll(\"<" + sName + "> up|\") end\n"
                           "function OnExit() Core.SendToAll(\"<" + sName + "> down|\") end\n");
    }

    // A member and not a local of the test, so that it outlives the test body until TearDown has
    // taken the port back.
    scripttest::RecordingOperator op;
};

// ---------------------------------------------------------------------------------------------
// Reports

TEST_F(StatusCommandsTest, StatsShowsEveryLineInOrderWithTheSetFigures) {
    Client &bob = Online("bob");
    const std::string sHead = "$To: bob From: " + Sec() + " $<" + Sec() + ">";

    // Called again before each report: the hub runs while the test waits for a reply, and its live
    // counters may have moved since. A case that wants one figure different must change it after
    // this call, which would overwrite it.
    auto SetFigures = [] {
    ui64Days = 2;
    ui64Hours = 3;
    ui64Mins = 4;
    sOsName = "TestOS 1.2";
    SettingManager->SetShort(SETSHORT_MaxUsers, 500);
    SettingManager->SetShort(SETSHORT_MaxUsersPeak, 77);
    // The peak since start (9), the stored peak (77) and the users online (8) all differ, so a
    // swap in "9 (77) / 8" would show.
    ui32OnlinePeak = 9;
    ui32Online = 8;
    ui64HubShare = 1536;
    cDcCommands &d = *DcCommands;
    uint32_t n = 1;
    // Numbers the counters 1 to 20 in the order the report prints them, so each value identifies
    // its counter. Search and multi search share a line as "12 x (13 x)", and the last one, 20,
    // appears in brackets behind the compression figure.
    for (uint32_t *p : {&d.ui32StatChat, &d.ui32StatUnknown, &d.ui32StatTo, &d.ui32StatKey, &d.ui32StatSupports,
                        &d.ui32StatMyINFO, &d.ui32StatValidate, &d.ui32StatGetInfo, &d.ui32StatMyPass,
                        &d.ui32StatVersion, &d.ui32StatGetNickList, &d.ui32StatSearch, &d.ui32StatMultiSearch,
                        &d.ui32StatSR, &d.ui32StatCTM, &d.ui32StatMultiCTM, &d.ui32StatRevCTM, &d.ui32StatBotINFO,
                        &d.ui32StatClose, &d.ui32StatZPipe})
        *p = n++;
    bProcessTimes = true;
    // 30 seconds of processor time within the last 60 give the expected 50.00%.
    dCpuLast60 = 30;
    // 3725 seconds are 1:02:05. The additional 999999 microseconds must be dropped; rounding up
    // would print 1:02:06.
    fakeFigures.ui64CpuMicros = 3725ull * 1000000 + 999999;
    fakeFigures.bMemory = true;
    // Values around the unit limits: 1048576 bytes still print as 1024.00 kB, and one byte more
    // becomes 1.00 MB. 1025 bytes print as 1.00 kB.
    fakeFigures.mem = {2048, 1048577, 1025, 1048576};
    hubstatus::pReadProcessFigures = FakeFigures;
    srvLoop->ui32SendRests = 3;
    srvLoop->ui32SendRestsPeak = 30;
    srvLoop->ui32RecvRests = 4;
    srvLoop->ui32RecvRestsPeak = 40;
    // Just below the first unit limit, so it stays in bytes: "1023 B".
    ui64ZlibSavedBytes = 1023;
    ui64TxBytes = 2048;
    ui64RxBytes = 0;
    ui32TxPerSecond = 1536;
    // The sum over 60 seconds: divided by 60 it gives 1025 bytes per second, printed as 1.00 kB/s.
    ui32Tx60 = 60 * 1025;
    ui32RxPerSecond = 5;
    ui32Rx60 = 119;  // 1 B/s, rounded down
    };

    // The word VERSION takes the place of the one line that differs from build to build; the same
    // word is put into the received report before comparing. Everything else must match to the
    // byte.
    const std::string sWant =
        sHead + "\r\n" + kRule + "Current stats:\r\n" + kRule + "Uptime: 2 days, 3 hours, 4 minutes\r\n" +
        "VERSION\r\n"
        "OS: TestOS 1.2\r\n"
        "Users (Max/Actual Peak (Max Peak)/Logged): 500 / 9 (77) / 8\r\n"
        "Users shared size: 1536 Bytes / 1.50 kB\r\n"
        "Chat messages: 1 x\r\nUnknown commands: 2 x\r\nPM commands: 3 x\r\nKey commands: 4 x\r\n"
        "Supports commands: 5 x\r\nMyINFO commands: 6 x\r\nValidateNick commands: 7 x\r\nGetINFO commands: 8 x\r\n"
        "Password commands: 9 x\r\nVersion commands: 10 x\r\nGetNickList commands: 11 x\r\n"
        "Search commands: 12 x (13 x)\r\nSR commands: 14 x\r\nCTM commands: 15 x (16 x)\r\n"
        "RevCTM commands: 17 x\r\nBotINFO commands: 18 x\r\nClose commands: 19 x\r\n" +
        kRule + "CPU usage (60 sec avg): 50.00%\r\nCPU time: 1:02:05\r\n" +
        "Mem usage (Peak): 2.00 kB (1.00 MB)\r\nVM size (Peak): 1.00 kB (1024.00 kB)\r\n" + kRule +
        "SendRests (Peak): 3 (30)\r\nRecvRests (Peak): 4 (40)\r\nCompression saved: 1023 B (20)\r\n"
        "Data sent: 2.00 kB\r\nData received: 0 B\r\n"
        "Tx (60 sec avg): 1.50 kB/s (1.00 kB/s)\r\nRx (60 sec avg): 5 B/s (1 B/s)\r\n|";

    // Prefix, letter case and the short or long form of the name vary, and the report must be the
    // same.
    for (const char *sCmd : {"!stat", "+STATS"}) {
        SCOPED_TRACE(sCmd);
        bob.in.clear();
        SetFigures();
        RunNow("bob", sCmd);
        // Waits for the end of the last line. The Tx line also ends in "B/s)" but has no '|'
        // behind it, so this cannot match before the report is complete.
        ASSERT_TRUE(WaitFor(bob, "B/s)\r\n|"));
        std::string sGot = MessageFrom(bob.in, sHead);
        // The build's own date and time, as the compiler of the hub's unit wrote them.
        const std::regex version("Version: Quivan DC Hub 0\\.4\\.1\\.1 built on [A-Z][a-z]{2} [ 0-3][0-9] [0-9]{4} "
                                 "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]");
        // Checked on its own first, so that a wrong version line is reported as such and not only
        // as a difference in the long comparison.
        EXPECT_TRUE(std::regex_search(sGot, version)) << sGot;
        sGot = std::regex_replace(sGot, version, "VERSION");
        EXPECT_EQ(sGot, sWant);
    }

    // Without the memory figures the two memory lines are left out; the rest stands.
    SetFigures();
    fakeFigures.bMemory = false;
    bob.in.clear();
    RunNow("bob", "!stats");
    ASSERT_TRUE(WaitFor(bob, "B/s)\r\n|"));
    // The rule directly behind the CPU time proves that nothing is left where the memory lines
    // stood.
    EXPECT_TRUE(Has(bob, "CPU time: 1:02:05\r\n" + kRule + "SendRests (Peak): 3 (30)\r\n")) << bob.in;

    // Without the processor times one line of the allocator's figure stands for the four.
    SetFigures();
    bProcessTimes = false;
    bob.in.clear();
    RunNow("bob", "!stats");
    ASSERT_TRUE(WaitFor(bob, "B/s)\r\n|"));
    // The allocator's figure is a real one that the test cannot set, so any number is accepted;
    // the lines around it are fixed.
    EXPECT_TRUE(std::regex_search(bob.in, std::regex("Close commands: 19 x\r\n" + kRule + "Mem usage: [0-9]+ kB\r\n" +
                                                     kRule + "SendRests")))
        << bob.in;
    // Covers both processor lines, the usage and the time.
    EXPECT_FALSE(Has(bob, "CPU")) << bob.in;
}

TEST_F(StatusCommandsTest, StatsOfTheRealProcessAndWhatIsNoCommand) {
    Client &bob = Online("bob");
    Client &amy = Online("amy");
    // Processor usage and memory of this process, in main chat for a plain user.
    bob.Send("<bob> !stat|");
    ASSERT_TRUE(WaitFor(bob, "B/s)\r\n|"));
    // In main chat the report starts directly with the hub's nick, without the private message
    // header.
    const std::string sGot = MessageFrom(bob.in, "<" + Sec() + ">\r\n");
    // The hook is not set in this test, so real figures arrive, and only their form can be
    // checked: two decimals for the percentage, two digits each for minutes and seconds, any unit
    // for the sizes.
    EXPECT_TRUE(std::regex_search(sGot, std::regex("\r\nCPU usage \\(60 sec avg\\): [0-9]+\\.[0-9]{2}%\r\n"
                                                   "CPU time: [0-9]+:[0-5][0-9]:[0-5][0-9]\r\n"
                                                   "Mem usage \\(Peak\\): [0-9.]+ [kMGTPE]?B \\([0-9.]+ [kMGTPE]?B\\)\r\n"
                                                   "VM size \\(Peak\\): [0-9.]+ [kMGTPE]?B \\([0-9.]+ [kMGTPE]?B\\)\r\n")))
        << sGot;
    EXPECT_TRUE(Has(bob, "\r\nOS: " + std::string(sOsName.c_str()) + "\r\n"));
    // The answer to a command typed in main chat goes to the asking user alone.
    EXPECT_FALSE(Has(amy, "Current stats")) << amy.in;

    // Any text behind the keyword makes the line chat.
    for (const char *sLine : {"!stat x", "!stats ", "!memstat x", "!memstatsx"}) {
        SCOPED_TRACE(sLine);
        // Emptied each round, so that amy's wait can only be met by the line just sent. Her seeing
        // it shows that the hub passed it on as chat.
        Clear({&bob, &amy});
        bob.Send("<bob> " + std::string(sLine) + "|");
        ASSERT_TRUE(WaitFor(amy, "<bob> " + std::string(sLine) + "|"));
    }
}

TEST_F(StatusCommandsTest, MemStatsListsTheFourHeaps) {
    Client &bob = Online("bob");
    // The strings stay reachable through the global t, 500500 characters in all, so the Lua heap
    // has something to count. The script defines no event functions.
    WriteScript("m.lua", "t = {} for i = 1, 1000 do t[i] = string.rep('x', i) end\n");
    ASSERT_TRUE(ScriptManager->AddScript("m.lua", true));
    // A new script is appended, so the last entry is the one just added.
    ASSERT_TRUE(ScriptManager->StartOne(ScriptManager->ScriptTable[ScriptManager->ui8ScriptCount - 1]));
    for (const char *sCmd : {"!memstat", "!MemStats"}) {
        SCOPED_TRACE(sCmd);
        bob.in.clear();
        RunNow("bob", sCmd);
        ASSERT_TRUE(WaitFor(bob, "Lua total uncommited: 0\r\n|"));
        const std::string sGot = MessageFrom(bob.in, "$To: bob From: ");
        std::smatch m;
        // The whole message has to match, not a part of it. Group 1 is the sender, which the back
        // reference requires again between the angle brackets; group 2 is the QV figure and group
        // 3 the Lua figure.
        ASSERT_TRUE(std::regex_match(sGot, m,
                                     std::regex("\\$To: bob From: (.*) \\$<\\1>\r\n" + kRule +
                                                "Current memory stats:\r\n" + kRule +
                                                "QV total commited: ([0-9]+)\r\nQV total uncommited: 0\r\n"
                                                "Recv total commited: [0-9]+\r\nRecv total uncommited: 0\r\n"
                                                "Send total commited: [0-9]+\r\nSend total uncommited: 0\r\n"
                                                "Lua total commited: ([0-9]+)\r\nLua total uncommited: 0\r\n\\|")))
            << sGot;
        EXPECT_GT(std::stoull(m[2]), 0u);
        // The heap is read only after the reply has arrived, so this equality needs a script that
        // allocates nothing in between.
        EXPECT_EQ(std::stoull(m[3]), LuaHeapBytes(ScriptManager->hLuaHeap));
    }
}

// ---------------------------------------------------------------------------------------------
// The hub

TEST_F(StatusCommandsTest, RestartByPmAnnouncesInMainChatAndServesAgain) {
    Client &op1 = Online("op1");
    MakeOperator("op1");
    Client &bob = Online("bob");
    const std::string sNotice = "<" + Sec() + "> Hub will be restarted. Back in a few minutes.|";

    // Without the right: refused, nothing announced.
    ToBot(bob, "bob", "!restart");
    ASSERT_TRUE(WaitFor(bob, Pm("bob", "You are not allowed to use this command!")));
    // Gives an announcement sent by mistake the time to arrive; without it the check below could
    // pass too early.
    Settle();
    EXPECT_FALSE(Has(op1, sNotice));

    ToBot(op1, "op1", "!restart");
    ASSERT_TRUE(WaitFor(bob, sNotice)) << bob.in;
    EXPECT_TRUE(WaitFor(op1, sNotice)) << op1.in;
    // The operator asked by private message, yet the notice in main chat is the only answer.
    EXPECT_FALSE(Has(op1, "$To: op1 From: " + Sec())) << op1.in;
    // The restart drops both connections, so op1 and bob are of no use afterwards and the check of
    // the restarted hub needs a new client.
    ASSERT_TRUE(WaitClosed(bob));
    ASSERT_TRUE(WaitClosed(op1));
    ASSERT_TRUE(RunUntil([] { return bServing && srvLoop != nullptr; }));
    Client &amy = Online("amy");
    amy.Send("<amy> hello|");
    EXPECT_TRUE(WaitFor(amy, "<amy> hello|"));
}

TEST_F(StatusCommandsTest, ReloadTxtPicksUpANewFileOrSaysTextFilesAreOff) {
    Client &op1 = Online("op1");
    MakeOperator("op1");
    SettingManager->SetBool(SETBOOL_EnableTextFiles, true);
    // Written while the hub is already serving, so the text is unknown to it until the reload.
    std::ofstream(dir.File("texts/rules.txt"), std::ios::binary) << "Be nice.";

    op1.Send("<op1> !rules|");
    ASSERT_TRUE(WaitFor(op1, "<op1> !rules|"));  // no file yet: chat
    op1.Send("<op1> !reloadtxt|");
    ASSERT_TRUE(WaitFor(op1, "<" + Sec() + "> Text files reloaded.|")) << op1.in;
    op1.in.clear();
    op1.Send("<op1> !rules|");
    ASSERT_TRUE(WaitFor(op1, "<" + Sec() + "> Be nice.|")) << op1.in;

    SettingManager->SetBool(SETBOOL_EnableTextFiles, false);
    op1.in.clear();
    // This time by private message, so the refusal must come back the same way, whereas the reload
    // above was confirmed in main chat.
    ToBot(op1, "op1", "!reloadtxt");
    ASSERT_TRUE(WaitFor(op1, Pm("op1", "Text files support is not enabled.")));
    EXPECT_FALSE(Has(op1, "reloaded"));
}

// ---------------------------------------------------------------------------------------------
// Scripts

TEST_F(StatusCommandsTest, ScriptCommandsAgainstTheRealScriptManager) {
    SetOperatorPort(&op);
    // Records the rows of the Scripts window, which the steps compare separately from the script
    // manager's table.
    scripttest::RecordingScriptsForm window;
    ScriptsForm = &window;
    Client &o = Online("oper");
    MakeOperator("oper");
    // A second user, because the scripts report to everybody: what she receives shows that a
    // script really ran or ended.
    Client &watch = Online("watch");
    mkdir(dir.File("scripts/sub").c_str(), 0755);
    // This file and x.lua below really exist, so the steps naming them are refused for the path in
    // the name and not for a missing file.
    std::ofstream(dir.File("scripts/sub/b.lua")) << "\n";
    std::ofstream(dir.File("x.lua")) << "\n";
    // No step starts this one by its plain name. It lies in the folder until "!restartscripts"
    // brings it into the table as a disabled entry.
    WriteTellingScript("c.lua");
    const std::string sAbsolute = dir.File("scripts/c.lua");

    // One command with everything it must change or leave alone: the reply, the scripts' messages,
    // the window and the table. before prepares the files and runs ahead of the command.
    struct Step {
        std::string sCmd;
        std::string sReply;              // the private message to "o" (a part of it with bPart)
        std::vector<std::string> seen;   // what the watcher sees of the scripts
        std::vector<std::pair<std::string, bool>> rows;  // the window after the step
        std::string sTable;              // the table as "name=enabled/running;..."
        bool bPart = false;
        std::function<void()> before = nullptr;
    };
    // Enabled and running are shown separately: "a.lua=1r;bad.lua=0;" is a running script followed
    // by a disabled one without a Lua state.
    auto Table = [] {
        std::string s;
        for (uint8_t i = 0; i < ScriptManager->ui8ScriptCount; i++) {
            const Script *p = ScriptManager->ScriptTable[i];
            s += std::string(p->sName) + "=" + (p->bEnabled ? "1" : "0") + (p->LuaState != nullptr ? "r" : "") + ";";
        }
        return s;
    };
    const std::string sNotExist = "*** Error, script not exist.";
    // The steps build on each other, starting from an empty table, so adding, removing or moving
    // one changes what the later ones must expect. The blank behind the first commands matters: it
    // makes them commands with an empty parameter. In the last step bad.lua disappears because its
    // file was deleted before, and c.lua appears because its file is in the folder.
    const std::vector<Step> steps = {
        {"!getscripts", "Scripts:\r\n\r\n", {}, {}, ""},
        {"!stopscript ", "*** Syntax error in command !stopscript <scriptname>. No parameter given!", {}, {}, ""},
        {"!startscript ", "*** Syntax error in command !startscript <scriptname>. No parameter given!", {}, {}, ""},
        {"!restartscript ", "*** Syntax error in command !restartscript <scriptname>. No parameter given!", {}, {}, ""},
        // Not in the table: appended, enabled, running, a checked row.
        {"!startscript a.lua", "Script a.lua started.", {"<a.lua> up|"}, {{"a.lua", true}}, "a.lua=1r;",
         false, [&] { WriteTellingScript("a.lua"); }},
        {"!startscript a.lua", "*** Error, script already running.", {}, {{"a.lua", true}}, "a.lua=1r;"},
        {"!getscripts", "Scripts:\r\n\r\n[ 1 ] a.lua (", {}, {{"a.lua", true}}, "a.lua=1r;", true},
        // Found ignoring case; the replies quote the name as typed, the row is the entry's.
        {"!stopscript A.LUA", "Script A.LUA stopped.", {"<a.lua> down|"}, {{"a.lua", false}}, "a.lua=0;"},
        // A disabled entry: nothing changes.
        {"!stopscript a.lua", "*** Error, script a.lua not running.", {}, {{"a.lua", false}}, "a.lua=0;"},
        {"!restartscript a.lua", "*** Error, script a.lua not running.", {}, {{"a.lua", false}}, "a.lua=0;"},
        {"!getscripts", "Scripts:\r\n\r\n[ 0 ] a.lua\n", {}, {{"a.lua", false}}, "a.lua=0;"},
        // A disabled entry is started again and its row checked.
        {"!startscript a.lua", "Script a.lua started.", {"<a.lua> up|"}, {{"a.lua", true}}, "a.lua=1r;"},
        {"!restartscript a.lua", "Script a.lua restarted.", {"<a.lua> down|", "<a.lua> up|"}, {{"a.lua", true}},
         "a.lua=1r;"},
        // A file that fails to start: added unchecked, left disabled.
        {"!startscript bad.lua", "*** Error, script bad.lua start failed.", {}, {{"a.lua", true}, {"bad.lua", false}},
         "a.lua=1r;bad.lua=0;", false, [&] { WriteScript("bad.lua", "this is no lua(\n"); }},
        // Names that leave the scripts folder, and a file gone that has an entry.
        {"!startscript ../x.lua", sNotExist, {}, {{"a.lua", true}, {"bad.lua", false}}, "a.lua=1r;bad.lua=0;"},
        {"!startscript sub/b.lua", sNotExist, {}, {{"a.lua", true}, {"bad.lua", false}}, "a.lua=1r;bad.lua=0;"},
        {"!startscript sub\\b.lua", sNotExist, {}, {{"a.lua", true}, {"bad.lua", false}}, "a.lua=1r;bad.lua=0;"},
        {"!startscript " + sAbsolute, sNotExist, {}, {{"a.lua", true}, {"bad.lua", false}}, "a.lua=1r;bad.lua=0;"},
        {"!stopscript ../a.lua", sNotExist, {}, {{"a.lua", true}, {"bad.lua", false}}, "a.lua=1r;bad.lua=0;"},
        {"!startscript bad.lua", sNotExist, {}, {{"a.lua", true}, {"bad.lua", false}}, "a.lua=1r;bad.lua=0;", false,
         [&] { unlink(dir.File("scripts/bad.lua").c_str()); }},
        // Everything stopped and the enabled ones started; the window refilled from the table.
        {"!restartscripts", "Scripts restarted.", {"<a.lua> down|", "<a.lua> up|"},
         {{"a.lua", true}, {"c.lua", false}}, "a.lua=1r;c.lua=0;"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.sCmd);
        if (s.before) s.before();
        Clear({&o, &watch});
        ToBot(o, "oper", s.sCmd);
        // A partial reply has no closing '|', since the text behind it holds a memory figure that
        // is not known in advance.
        const std::string sWant = s.bPart ? "$To: oper From: " + Sec() + " $<" + Sec() + "> " + s.sReply
                                          : Pm("oper", s.sReply);
        // Ends the test on a wrong reply, as the following steps rely on the state this one
        // leaves.
        ASSERT_TRUE(WaitFor(o, sWant)) << o.in;
        for (const std::string &sSeen : s.seen) EXPECT_TRUE(WaitFor(watch, sSeen)) << watch.in;
        // Two messages mean a restart: the old instance must say "down" before the new one says
        // "up".
        if (s.seen.size() == 2) {
            EXPECT_LT(watch.in.find(s.seen[0]), watch.in.find(s.seen[1]));
        }
        if (s.seen.empty()) {
            // Messages of a script started or stopped by mistake get the time to arrive before
            // their absence is checked.
            Settle();
            EXPECT_FALSE(Has(watch, "> up|") || Has(watch, "> down|")) << watch.in;
        }
        // Window and table are kept apart and must agree after each step, including the refused
        // ones, which may change neither.
        EXPECT_EQ(window.rows, s.rows);
        EXPECT_EQ(Table(), s.sTable);
    }

    // The memory figure of a running script and the line of a disabled one.
    ASSERT_TRUE(ScriptManager->AddScript("d.lua", false));
    o.in.clear();
    ToBot(o, "oper", "!getscripts");
    // Each entry ends with a line feed, so a line feed followed by '|' marks the end of the list.
    ASSERT_TRUE(WaitFor(o, "\n|"));
    // d.lua has no file and is listed all the same: the command reads the table, not the folder.
    // Only the running script has a figure in brackets, and it must equal what the script manager
    // itself gives for entry 0.
    EXPECT_TRUE(std::regex_search(o.in, std::regex("Scripts:\r\n\r\n\\[ 1 \\] a\\.lua \\(" +
                                                   std::to_string(ScriptManager->ScriptTable[0]->GetMemUsage()) +
                                                   " kB\\)\n\\[ 0 \\] c\\.lua\n\\[ 0 \\] d\\.lua\n\\|")))
        << o.in;
}

TEST_F(StatusCommandsTest, ScriptCommandsWithScriptingOff) {
    Client &o = Online("oper");
    MakeOperator("oper");
    WriteTellingScript("a.lua");
    ASSERT_TRUE(ScriptManager->AddScript("a.lua", true));
    // Switched off only after the script was added, so that an enabled entry exists which the
    // commands could act on.
    SettingManager->SetBool(SETBOOL_EnableScripting, false);
    // The closing mark is left off because it differs: the two restart commands end with '!',
    // start and stop with '.'. The comparison includes the '|', so a mix-up would fail.
    const std::string sOff = "*** Error, scripting disabled";
    struct Case {
        const char *sCmd;
        std::string sReply;
    } cases[] = {
        {"!restartscripts", sOff + "!"},
        {"!restartscript a.lua", sOff + "!"},
        {"!startscript a.lua", sOff + "."},
        {"!stopscript a.lua", sOff + "."},
        // Listing does not need scripting; an enabled entry without a state shows no figure.
        {"!getscripts", "Scripts:\r\n\r\n[ 0 ] a.lua\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.sCmd);
        o.in.clear();
        ToBot(o, "oper", k.sCmd);
        ASSERT_TRUE(WaitFor(o, Pm("oper", k.sReply))) << o.in;
    }
    // The refused stop must not have disabled the entry, and the refused starts must not have
    // created a Lua state.
    EXPECT_TRUE(ScriptManager->ScriptTable[0]->bEnabled);
    EXPECT_EQ(ScriptManager->ScriptTable[0]->LuaState, nullptr);
}

}  // namespace
