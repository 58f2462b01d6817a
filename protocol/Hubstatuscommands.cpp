// The chat commands that report the hub's state and manage it: stat/stats, memstat/memstats,
// restart, reloadtxt, and the script commands restartscripts, getscripts, startscript,
// stopscript and restartscript. Each is a case of the interpreter's keyword table; the issuer's
// right was checked.
#include "protocol/Hubstatuscommands.h"

#include <malloc.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "foundation/Logs.h"
#include "foundation/Qvstring.h"
#include "foundation/Settingmanager.h"
#include "foundation/Utility.h"
#include "gui/Guiport.h"
#include "platform/Heap.h"
#include "protocol/Dccommands.h"
#include "protocol/Hubcommandcases.h"
#include "protocol/Hubcommands.h"
#include "protocol/Textfilemanager.h"
#include "scripting/Luaheap.h"
#include "scripting/Luascript.h"
#include "scripting/Luascriptmanager.h"
#include "server/Colusers.h"
#include "server/Eventqueue.h"
#include "server/Servermanager.h"
#include "server/Serviceloop.h"
#include "server/User.h"

using namespace hubcmd;
using dcshared::HubSec;

// Answers the commands that show or change the state of the running hub. The long reports start in
// ReportHead, which checks the heading against the reply buffer, then grow in a string without
// that limit and are queued in one piece; short answers go through Reply. The commands that name a
// script refuse in a fixed order: scripting off, no name, no plain name, wrong running state. They
// call GiveBack only after those tests, so a refused line keeps its flood count. Stats takes its
// process figures through a replaceable function pointer, whose default asks the platform layer.
void hubstatus::ReadProcessFigures(ProcessFigures &figures) {
    figures.ui64CpuMicros = platform::ProcessCpuMicros();
    figures.bMemory = platform::ReadMemoryFigures(figures.mem);
}

// Stats calls through this pointer without a null test, so it must hold a function. A replacement
// has to set the CPU time and bMemory, and mem as well when bMemory is true.
void (*hubstatus::pReadProcessFigures)(ProcessFigures &) = hubstatus::ReadProcessFigures;

namespace {

constexpr const char kRule[] = "------------------------------------------------------------\r\n";
// sizeof counts the closing NUL too: 60 + 2 + 1 = 63.
static_assert(sizeof(kRule) == 63, "60 dashes and CR LF");

bool ScriptingOn() { return SettingManager->bBools[SETBOOL_EnableScripting]; }

// The start of a long report: the private-message prefix when replies go so and sFmt with the
// hub-security nick, checked against the reply buffer. False when it did not fit.
bool ReportHead(Cmd &c, string &sOut, const char *sTag, const char *sFmt) {
    // sFmt needs exactly one %s, for the nick. The head is copied out of c.msg, so the caller may
    // go on past kReplySize; on failure sOut is unchanged and the callers send nothing.
    int iLen = HubCommands::CheckFromPm(c.msg, c.u, c.bReplyPm);
    iLen = dcshared::FormatAt(c.msg, kReplySize, iLen, sTag, sFmt, HubSec());
    if (iLen <= 0) {
        return false;
    }
    sOut = string(c.msg, (size_t)iLen);
    return true;
}

// string is the project's own class here, which can be built from a number. A count of 12 gives
// the label, "12 x" and a line end.
void AddCount(string &s, const char *sLabel, const uint32_t &ui32Count) {
    s += sLabel;
    s += string(ui32Count);
    s += " x\r\n";
}

// A script name the commands accept: a plain file name in the scripts folder. Anything that
// could name a file elsewhere (a path separator, "..", an inner NUL) is refused as no script.
bool PlainScriptName(const Cmd &c) {
    const char *sName = c.sArg;
    // szArgLen reaches to the end of the line while strlen stops at the first NUL, so 7 bytes with
    // a NUL at index 5 compare as 5 against 7 and are refused. The ".." test is a plain search, so
    // "a..lua" is refused too. An empty name would pass, which is why the callers test the length
    // first.
    return strlen(sName) == c.szArgLen && strchr(sName, '/') == nullptr && strchr(sName, '\\') == nullptr &&
           strstr(sName, "..") == nullptr;
}

// Joins folder and name unchecked, so it may only be called after PlainScriptName has accepted the
// name.
bool ScriptFileThere(const char *sName) { return IsExistingFile((sScriptPath + sName).c_str()); }

// Both marks are needed, as an entry can be enabled without a Lua state. Null counts as not
// running, so a result of FindByName can be passed in directly.
bool Running(const Script *pScript) { return pScript != nullptr && pScript->bEnabled && pScript->LuaState != nullptr; }

void ScriptsDisabled(Cmd &c, const char *sTag, const bool bBang) {
    // The commands end this sentence differently: restartscripts and restartscript with '!',
    // startscript and stopscript with '.'.
    Reply(c, sTag, bBang ? "<%s> *** %s!|" : "<%s> *** %s.|", HubSec(), Lang(LAN_ErrScriptsDisabled));
}

void NoParam(Cmd &c, const char *sTag, const char *sKeyword) {
    Reply(c, sTag, "<%s> *** %s %c%s <%s>. %s!|", HubSec(), Lang(LAN_SyntaxErrInCmd), Prefix(), sKeyword,
          Lang(LAN_ScriptNameLwr), Lang(LAN_NoParamGiven));
}

void NoSuchScript(Cmd &c, const char *sTag) {
    Reply(c, sTag, "<%s> *** %s.|", HubSec(), Lang(LAN_ErrorScriptNotExist));
}

void ScriptFailed(Cmd &c, const char *sTag, const LanguageIds &what) {
    // Names the script as it was typed, not as the table has it; what supplies the ending, such as
    // LAN_NotRunning or LAN_StartFailed.
    Reply(c, sTag, "<%s> *** %s %s %s.|", HubSec(), Lang(LAN_ErrorScript), c.sArg, Lang(what));
}

// The status message and the issuer's confirmation of a script that was started, stopped or
// restarted.
void ScriptDone(Cmd &c, const char *sStatusTag, const char *sConfirmTag, const LanguageIds &status,
                const LanguageIds &done) {
    // Both messages are built in c.msg, one after the other. c.sArg stays readable in between
    // because it points into the command line, not into that buffer.
    Status(c, sStatusTag, "<%s> *** %s %s: %s|", HubSec(), c.u->Nick, Lang(status), c.sArg);
    if (Confirm(c)) {
        Reply(c, sConfirmTag, "<%s> %s %s %s.|", HubSec(), Lang(LAN_Script), c.sArg, Lang(done));
    }
}

// The 64-bit parameters also take the 32-bit Lua figures and the literal 0, which are widened at
// the call.
void AddHeapLines(string &s, const char *sLabel, const uint64_t &ui64Committed, const uint64_t &ui64Uncommitted) {
    s += sLabel;
    s += " total commited: ";
    s += string(ui64Committed);
    s += "\r\n";
    s += sLabel;
    s += " total uncommited: ";
    s += string(ui64Uncommitted);
    s += "\r\n";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reports

void hubcmd::Stats(Cmd &c) {
    string s;
    if (!ReportHead(c, s, "HubCommands::DoCommand391", "<%s>")) {
        return;
    }
    s += "\r\n";
    s += kRule;
    s += "Current stats:\r\n";
    s += kRule;
    s += string("Uptime: ", string(ui64Days)) + " days, " + string(ui64Hours) + " hours, " + string(ui64Mins) +
         " minutes\r\n";
    s += "Version: Quivan DC Hub 0.4.1.1 built on " __DATE__ " " __TIME__ "\r\n";
    s += string("OS: ", sOsName) + "\r\n";
    s += string("Users (Max/Actual Peak (Max Peak)/Logged): ",
                string((int32_t)SettingManager->iShorts[SETSHORT_MaxUsers])) +
         " / " + string(ui32OnlinePeak) + " (" + string((int32_t)SettingManager->iShorts[SETSHORT_MaxUsersPeak]) +
         ") / " + string((uint32_t)ui32Online) + "\r\n";
    // Copied once, so that the byte count and its rounded form come from the same value.
    const uint64_t ui64Share = ui64HubShare;
    s += string("Users shared size: ", string(ui64Share)) + " Bytes / " + formatBytes((int64_t)ui64Share) + "\r\n";

    const cDcCommands &d = *DcCommands;
    AddCount(s, "Chat messages: ", d.ui32StatChat);
    AddCount(s, "Unknown commands: ", d.ui32StatUnknown);
    AddCount(s, "PM commands: ", d.ui32StatTo);
    AddCount(s, "Key commands: ", d.ui32StatKey);
    AddCount(s, "Supports commands: ", d.ui32StatSupports);
    AddCount(s, "MyINFO commands: ", d.ui32StatMyINFO);
    AddCount(s, "ValidateNick commands: ", d.ui32StatValidate);
    AddCount(s, "GetINFO commands: ", d.ui32StatGetInfo);
    AddCount(s, "Password commands: ", d.ui32StatMyPass);
    AddCount(s, "Version commands: ", d.ui32StatVersion);
    AddCount(s, "GetNickList commands: ", d.ui32StatGetNickList);
    s += string("Search commands: ", string(d.ui32StatSearch)) + " x (" + string(d.ui32StatMultiSearch) + " x)\r\n";
    AddCount(s, "SR commands: ", d.ui32StatSR);
    s += string("CTM commands: ", string(d.ui32StatCTM)) + " x (" + string(d.ui32StatMultiCTM) + " x)\r\n";
    AddCount(s, "RevCTM commands: ", d.ui32StatRevCTM);
    AddCount(s, "BotINFO commands: ", d.ui32StatBotINFO);
    AddCount(s, "Close commands: ", d.ui32StatClose);
    s += kRule;

    // With bProcessTimes off the CPU lines are left out, and the memory figure comes from the
    // allocator instead of the process.
    if (bProcessTimes) {
        hubstatus::ProcessFigures f;
        hubstatus::pReadProcessFigures(f);
        char sCpu[32];
        // dCpuLast60 is treated as CPU seconds used within 60 seconds: 1.5 gives 1.5 * 100 / 60 =
        // 2.50%. If the text does not fit, the command ends without a report.
        int iLen = snprintf(sCpu, sizeof sCpu, "%.2f%%\r\n", dCpuLast60 * 100 / 60);
        if (!CheckFormatResult(iLen, sizeof sCpu, "HubCommands::DoCommand3921")) {
            return;
        }
        s += "CPU usage (60 sec avg): ";
        s += sCpu;
        // Whole seconds; the rest is dropped. 3725000000 microseconds give 3725 seconds, printed
        // as 1:02:05. Hours are not folded into days, so they can go past 24.
        const uint64_t ui64Secs = f.ui64CpuMicros / 1000000;
        char sTime[64];
        iLen = snprintf(sTime, sizeof sTime, "%" PRIu64 ":%02d:%02d", ui64Secs / 3600, (int)((ui64Secs / 60) % 60),
                        (int)(ui64Secs % 60));
        if (!CheckFormatResult(iLen, sizeof sTime, "HubCommands::DoCommand392")) {
            return;
        }
        s += "CPU time: ";
        s += sTime;
        s += "\r\n";
        // Without /proc the two memory lines are left out; the rest of the report stands.
        if (f.bMemory) {
            // formatBytes answers in one static buffer: each figure is appended before the next.
            s += "Mem usage (Peak): ";
            s += formatBytes((int64_t)f.mem.rss);
            s += " (";
            s += formatBytes((int64_t)f.mem.rssPeak);
            s += ")\r\nVM size (Peak): ";
            s += formatBytes((int64_t)f.mem.vm);
            s += " (";
            s += formatBytes((int64_t)f.mem.vmPeak);
            s += ")\r\n";
        }
    } else {
        // uordblks counts what is in use in the malloc arenas and hblkhd the large blocks obtained
        // through mmap; neither contains the other, so they are added. mallinfo2 has size_t
        // fields, which do not wrap at 2 GB as the int fields of mallinfo do.
        const struct mallinfo2 mi = mallinfo2();
        s += string("Mem usage: ", string((uint64_t)((mi.uordblks + mi.hblkhd) / 1024))) + " kB\r\n";
    }
    s += kRule;

    s += string("SendRests (Peak): ", string(srvLoop->ui32SendRests)) + " (" + string(srvLoop->ui32SendRestsPeak) +
         ")\r\n";
    s += string("RecvRests (Peak): ", string(srvLoop->ui32RecvRests)) + " (" + string(srvLoop->ui32RecvRestsPeak) +
         ")\r\n";
    // The formatBytes figures go in one at a time here as well; two calls joined in one expression
    // could show the same figure twice.
    s += "Compression saved: ";
    s += formatBytes((int64_t)ui64ZlibSavedBytes);
    s += string(" (", string(d.ui32StatZPipe)) + ")\r\nData sent: ";
    s += formatBytes((int64_t)ui64TxBytes);
    s += "\r\nData received: ";
    s += formatBytes((int64_t)ui64RxBytes);
    s += "\r\n";
    s += "Tx (60 sec avg): ";
    s += formatBytesPerSecond(ui32TxPerSecond);
    s += " (";
    // The 60-second sum becomes an average per second. The integer division drops the remainder,
    // so 5999 gives 99.
    s += formatBytesPerSecond(ui32Tx60 / 60);
    s += ")\r\nRx (60 sec avg): ";
    s += formatBytesPerSecond(ui32RxPerSecond);
    s += " (";
    s += formatBytesPerSecond(ui32Rx60 / 60);
    // The '|' ends a message in the protocol, so it is added once, after the last line.
    s += ")\r\n|";
    UserQueueString(c.u, s);
}

void hubcmd::MemStats(Cmd &c) {
    string s;
    if (!ReportHead(c, s, "HubCommands::DoCommand memstat1", "<%s>")) {
        return;
    }
    s += "\r\n";
    s += kRule;
    s += "Current memory stats:\r\n";
    s += kRule;
    // The process allocator keeps no reserve per heap: nothing is uncommitted.
    AddHeapLines(s, "QV", platform::hHubHeap.BytesInUse(), 0);
    AddHeapLines(s, "Recv", platform::hRecvHeap.BytesInUse(), 0);
    AddHeapLines(s, "Send", platform::hSendHeap.BytesInUse(), 0);
    // They start at 0 so that the Lua lines are still printed, with zeros, when there is no script
    // manager or no Lua heap.
    uint32_t ui32Committed = 0, ui32Uncommitted = 0;
    if (ScriptManager != nullptr && ScriptManager->hLuaHeap != nullptr) {
        LuaHeapUsage(ScriptManager->hLuaHeap, ui32Committed, ui32Uncommitted);
    }
    AddHeapLines(s, "Lua", ui32Committed, ui32Uncommitted);
    s += "|";
    UserQueueString(c.u, s);
}

// ---------------------------------------------------------------------------------------------
// The hub

void hubcmd::Restart(Cmd &c) {
    GiveBack(c);
    // Main chat, also when the command came by private message.
    const int iLen = snprintf(c.msg, kReplySize, "<%s> %s. %s.|", HubSec(), Lang(LAN_HubWillBeRestarted),
                              Lang(LAN_BackInFewMinutes));
    // An announcement that does not fit is left out; the restart is queued all the same.
    if (CheckFormatResult(iLen, kReplySize, "HubCommands::DoCommand126")) {
        colUsers->SendChat2All(c.u, c.msg, (size_t)iLen);
    }
    // Queued and not carried out here: HubCmds belongs to the serving run that the restart ends,
    // and this command is still executing in it.
    eventqueue->AddNormal(eventq::EV_RESTART_HUB, nullptr);
}

void hubcmd::ReloadTxt(Cmd &c) {
    // With text files switched off nothing is reloaded and the line keeps its flood count, as
    // GiveBack comes only after this test.
    if (!SettingManager->bBools[SETBOOL_EnableTextFiles]) {
        Reply(c, "HubCommands::DoCommand700", "<%s> %s.|", HubSec(), Lang(LAN_TxtFilesSupIsNotEnabled));
        return;
    }
    GiveBack(c);
    // Done before the messages, so both of them report a reload that has already taken place.
    TextFileManager->RefreshTextFiles();
    Status(c, "HubCommands::DoCommand701", "<%s> *** %s %s.|", HubSec(), c.u->Nick, Lang(LAN_ReloadTextFilesLwr));
    if (Confirm(c)) {
        Reply(c, "HubCommands::DoCommand702", "<%s> %s.|", HubSec(), Lang(LAN_TextFilesReloaded));
    }
}

// ---------------------------------------------------------------------------------------------
// Scripts

void hubcmd::RestartScripts(Cmd &c) {
    if (!ScriptingOn()) {
        ScriptsDisabled(c, "HubCommands::DoCommand710", true);
        return;
    }
    GiveBack(c);
    // Both messages go out before the restart, unlike those of the single-script commands, so they
    // tell that it was ordered and not how it ended.
    Status(c, "HubCommands::DoCommand711", "<%s> *** %s %s.|", HubSec(), c.u->Nick, Lang(LAN_RestartedScripts));
    if (Confirm(c)) {
        Reply(c, "HubCommands::DoCommand712", "<%s> %s.|", HubSec(), Lang(LAN_ScriptsRestarted));
    }
    ScriptManager->RestartScripting();
}

// Does not ask whether scripting is on: the table is listed either way, and entries without a Lua
// state show as [ 0 ].
void hubcmd::GetScripts(Cmd &c) {
    GiveBack(c);
    string s;
    if (!ReportHead(c, s, "HubCommands::DoCommand35", "<%s> ")) {
        return;
    }
    s += Lang(LAN_Scripts);
    s += ":\r\n\r\n";
    for (uint8_t i = 0; i < ScriptManager->ui8ScriptCount; i++) {
        const Script *pScript = ScriptManager->ScriptTable[i];
        // An enabled entry that has no state (scripting off) has no figure: it shows as off.
        if (Running(pScript)) {
            s += "[ 1 ] ";
            s += pScript->sName;
            s += string(" (", string(pScript->GetMemUsage())) + " kB)\n";
        } else {
            s += "[ 0 ] ";
            s += pScript->sName;
            s += "\n";
        }
    }
    s += "|";
    UserQueueString(c.u, s);
}

void hubcmd::StopScript(Cmd &c) {
    if (!ScriptingOn()) {
        ScriptsDisabled(c, "HubCommands::DoCommand720", false);
        return;
    }
    // "stopscript" and its blank take 11 bytes, so 12 means a name of at least one character.
    // szLen does not count the prefix character.
    if (c.szLen < 12) {
        NoParam(c, "HubCommands::DoCommand721", "stopscript");
        return;
    }
    if (!PlainScriptName(c)) {
        NoSuchScript(c, "HubCommands::DoCommand722");
        return;
    }
    Script *pScript = ScriptManager->FindByName(c.sArg);
    // An unknown name and a known script that is not running get the same answer, since the null
    // from FindByName fails this test too.
    if (!Running(pScript)) {
        ScriptFailed(c, "HubCommands::DoCommand723", LAN_NotRunning);
        return;
    }
    GiveBack(c);
    // The entry is still used after this call, for its flag and its name, so stopping has to leave
    // it in the table.
    ScriptManager->StopOne(pScript);
    pScript->bEnabled = false;
    TickScriptRow(pScript->sName, false);
    ScriptDone(c, "HubCommands::DoCommand724", "HubCommands::DoCommand725", LAN_StoppedScript, LAN_StoppedLwr);
}

void hubcmd::StartScript(Cmd &c) {
    if (!ScriptingOn()) {
        ScriptsDisabled(c, "HubCommands::DoCommand730", false);
        return;
    }
    // 11 bytes for the keyword, 1 for the blank and at least 1 for the name make 13.
    if (c.szLen < 13) {
        NoParam(c, "HubCommands::DoCommand731", "startscript");
        return;
    }
    // The order matters: the file is looked up only for a name that passed the first test.
    // stopscript and restartscript need no lookup, as they work on a script that is already
    // running.
    if (!PlainScriptName(c) || !ScriptFileThere(c.sArg)) {
        NoSuchScript(c, "HubCommands::DoCommand732");
        return;
    }
    // A known script is started in its existing entry; only a name the table does not hold gets a
    // new one further down, so repeating the command makes no second entry.
    Script *pScript = ScriptManager->FindByName(c.sArg);
    if (pScript != nullptr) {
        if (Running(pScript)) {
            Reply(c, "HubCommands::DoCommand733", "<%s> *** %s.|", HubSec(), Lang(LAN_ErrorScriptAlreadyRunning));
            return;
        }
        // Given back before the attempt, so a start that fails does not count towards the flood
        // limit either.
        GiveBack(c);
        if (!ScriptManager->StartOne(pScript)) {
            ScriptFailed(c, "HubCommands::DoCommand734", LAN_StartFailed);
            return;
        }
        // Set only after success; when the start fails, this command leaves the flag and the
        // window's row as they were.
        pScript->bEnabled = true;
        TickScriptRow(pScript->sName, true);
        ScriptDone(c, "HubCommands::DoCommand735", "HubCommands::DoCommand736", LAN_StartedScript, LAN_StartedLwr);
        return;
    }

    GiveBack(c);
    if (!ScriptManager->AddScript(c.sArg, true)) {
        ScriptFailed(c, "HubCommands::DoCommand734", LAN_StartFailed);
        return;
    }
    // Relies on AddScript putting the new entry last, so nothing may change the table between the
    // two calls.
    pScript = ScriptManager->ScriptTable[ScriptManager->ui8ScriptCount - 1];
    const bool bStarted = ScriptManager->StartOne(pScript);
    // The row is added even when the start failed, with bStarted false, because nothing here takes
    // the entry out of the table again. A later startscript for it then goes through the branch
    // for known scripts.
    if (ScriptsForm != nullptr) {
        ScriptsForm->ScriptFilesAdd(c.sArg, bStarted);
    }
    if (!bStarted) {
        ScriptFailed(c, "HubCommands::DoCommand734", LAN_StartFailed);
        return;
    }
    ScriptDone(c, "HubCommands::DoCommand735", "HubCommands::DoCommand736", LAN_StartedScript, LAN_StartedLwr);
}

void hubcmd::RestartScript(Cmd &c) {
    if (!ScriptingOn()) {
        ScriptsDisabled(c, "HubCommands::DoCommand740", true);
        return;
    }
    // 13 bytes for the keyword, 1 for the blank and at least 1 for the name make 15.
    if (c.szLen < 15) {
        NoParam(c, "HubCommands::DoCommand741", "restartscript");
        return;
    }
    if (!PlainScriptName(c)) {
        NoSuchScript(c, "HubCommands::DoCommand742");
        return;
    }
    Script *pScript = ScriptManager->FindByName(c.sArg);
    // A stopped script is not started by this command; that takes startscript.
    if (!Running(pScript)) {
        ScriptFailed(c, "HubCommands::DoCommand743", LAN_NotRunning);
        return;
    }
    GiveBack(c);
    // bEnabled and the window's row are not changed by this command, whichever way the restart
    // ends.
    if (ScriptManager->RestartOne(pScript)) {
        ScriptDone(c, "HubCommands::DoCommand744", "HubCommands::DoCommand745", LAN_RestartedScript, LAN_RestartedLwr);
        return;
    }
    ScriptFailed(c, "HubCommands::DoCommand746", LAN_RestartFailed);
}
