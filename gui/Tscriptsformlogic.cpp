/*
 * Turns actions on the script list into changes of table entries, trial runs of Lua code and memo
 * lines. A caller maps its row to an entry with EntryOfRow and hands that entry to Tick, which
 * starts or stops the script while scripting is enabled and the hub serves; otherwise a tick leads
 * to CheckScript. CheckScript runs the code in a Lua state of its own, watched by a hook whose
 * deadline sits in a file-wide variable. The remaining functions read and write files or build
 * texts from the current language.
 */
#include "gui/Tscriptsformlogic.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include <lua.hpp>

#include "foundation/Atomicfile.h"
#include "foundation/Languagemanager.h"
#include "foundation/Logs.h"
#include "foundation/Settingmanager.h"
#include "scripting/Luaheap.h"
#include "scripting/Luascriptmanager.h"
#include "server/Servermanager.h"
#include "server/Udpdebug.h"

namespace {

std::string Text(LanguageIds id) { return Lang(id); }

// The end of the running check's time; the check never nests (window thread).
std::chrono::steady_clock::time_point tCheckDeadline;

// Every few thousand instructions of a checked chunk; past its time it gets an error, and from
// then on at every instruction, so that a pcall in the chunk cannot swallow it: the error comes
// back at the first instruction after each pcall until it leaves the chunk.
void CheckTimeHook(lua_State *L, lua_Debug *) {
    if (std::chrono::steady_clock::now() >= tCheckDeadline) {
        // The hook is set again before luaL_error, because luaL_error does not return: it jumps to
        // the nearest protected call.
        lua_sethook(L, CheckTimeHook, LUA_MASKCOUNT, 1);
        luaL_error(L, "the check stopped the script: it ran longer than %d ms",
                   ScriptsWindowLogic::CHECK_TIME_LIMIT_MS);
    }
}

constexpr int CHECK_HOOK_COUNT = 10000;

}  // namespace

std::string ScriptsWindowLogic::MemoStamp() {
    char sBuf[1024];
    const time_t t = time(nullptr);
    struct tm tmNow {};
    localtime_r(&t, &tmNow);
    const int iLen = snprintf(sBuf, sizeof sBuf, "[%02d:%02d] ", tmNow.tm_hour, tmNow.tm_min);
    // At five past nine the text is "[09:05] ", 8 characters.
    if (!CheckFormatResult(iLen, sizeof sBuf, "TScriptsForm::LuaErrMemo")) return std::string();
    return std::string(sBuf, size_t(iLen));
}

MoveButtons ScriptsWindowLogic::UpdateMoveButtons(const int iSelected, const int iCount) {
    // The same rule as the profile list's.
    return ProfileManLogic::UpdateMoveButtons(iSelected, iCount);
}

Script *ScriptsWindowLogic::EntryOfRow(const int iRow, const std::string &sRowName) {
    if (ScriptManager == nullptr || iRow < 0 || iRow >= int(ScriptManager->ui8ScriptCount)) return nullptr;
    Script *pScript = ScriptManager->ScriptTable[iRow];
    // With rows a, b on screen and b, a in the table, row 0 finds b, the names differ and the
    // result is null.
    return sRowName == pScript->sName ? pScript : nullptr;
}

bool ScriptsWindowLogic::IsPlainScriptName(const std::string &sName) {
    if (sName.empty() || sName == "." || sName == "..") return false;
    // A separator could lead out of the folder the name is joined to, and a zero byte would cut
    // the path short once it is used as a C string.
    return sName.find_first_of("/\\") == std::string::npos && sName.find('\0') == std::string::npos;
}

bool ScriptsWindowLogic::Tick(Script *pScript, const bool bTicked, MemoLines &memo) {
    const bool bLive = SettingManager->bBools[SETBOOL_EnableScripting] && bServing;
    if (bTicked) {
        // Set before StartOne or the check runs and taken back when either fails, so the flag ends
        // up equal to the returned tick.
        pScript->bEnabled = true;
        if (bLive) {
            if (pScript->LuaState != nullptr) return true;  // runs already: never a second state
            if (!ScriptManager->StartOne(pScript)) {
                pScript->bEnabled = false;
                return false;
            }
            memo.push_back(Text(LAN_ScriptStarted) + ".");
            return true;
        }
        // Nothing may be started now, so the script's file gets a trial run instead; the empty
        // text is unused because pScript is given.
        if (!CheckScript(pScript, std::string(), memo)) {
            pScript->bEnabled = false;
            return false;
        }
        return true;
    }
    pScript->bEnabled = false;
    // Only a running script is stopped: the running list holds nothing else.
    if (bLive && pScript->LuaState != nullptr) {
        ScriptManager->StopOne(pScript);
        memo.push_back(Text(LAN_ScriptStopped) + ".");
    }
    return false;
}

// The chunk is executed, not merely parsed, so errors raised while its main part runs are reported
// like syntax errors.
bool ScriptsWindowLogic::CheckScript(const Script *pScript, const std::string &sText, MemoLines &memo) {
    lua_State *L = LuaHeapNewState(ScriptManager != nullptr ? ScriptManager->hLuaHeap : nullptr, CHECK_MEMORY_CAP);
    std::string sError;
    if (L == nullptr) {
        sError = "not enough memory";
    } else {
        luaL_openlibs(L);
        // The deadline must be set before the hook, which compares the clock with it.
        tCheckDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CHECK_TIME_LIMIT_MS);
        lua_sethook(L, CheckTimeHook, LUA_MASKCOUNT, CHECK_HOOK_COUNT);
        int iRet;
        if (pScript != nullptr) {
            iRet = luaL_loadfile(L, string(sScriptPath, pScript->sName).c_str());
        } else {
            // The text doubles as the chunk name, so Lua quotes its beginning in error messages.
            iRet = luaL_loadbuffer(L, sText.data(), sText.size(), sText.c_str());
        }
        if (iRet == 0) iRet = lua_pcall(L, 0, LUA_MULTRET, 0);
        if (iRet != 0) {
            char sBuf[64];
            size_t szLen = 0;
            const char *sErr = LuaErrorText(L, sBuf, sizeof sBuf, szLen);
            // Copied before the state is closed, since the message may live in the state's memory.
            sError.assign(sErr, szLen);
        }
        LuaHeapCloseState(L);
        if (iRet == 0) {
            memo.push_back(Text(LAN_NoSynErrInScript));
            return true;
        }
    }
    memo.push_back(Text(LAN_Syntax) + " " + sError);
    if (UdpDebug != nullptr) UdpDebug->Broadcast(string("[LUA] ", string(sError.data(), sError.size())));
    return false;
}

bool ScriptsWindowLogic::ReadFile(const std::string &sPath, std::string &sData) {
    FILE *f = fopen(sPath.c_str(), "rb");
    if (f == nullptr) return false;
    // Cleared after the open succeeded: a file that can't be opened leaves the caller's string as
    // it was, while a read error leaves the part read so far.
    sData.clear();
    char sBuf[65536];
    size_t n;
    while ((n = fread(sBuf, 1, sizeof sBuf, f)) > 0) sData.append(sBuf, n);
    // The error flag belongs to the stream, so it is asked for before fclose.
    const bool bOk = ferror(f) == 0;
    fclose(f);
    return bOk;
}

bool ScriptsWindowLogic::WriteFile(const std::string &sPath, const std::string &sData) {
    return SaveFileAtomically(string(sPath.c_str()), sData.data(), sData.size());
}

std::string ScriptsWindowLogic::LoadedLine(const std::string &sFile) { return sFile + " " + Text(LAN_loaded) + "."; }

std::string ScriptsWindowLogic::NotExistLine(const std::string &sName) {
    return sName + " " + Text(LAN_NotExist) + ".";
}

std::string ScriptsWindowLogic::FileNotExistLine(const std::string &sFile, const char *sEnd) {
    return Text(LAN_File) + " " + sFile + " " + Text(LAN_NotExist) + sEnd;
}

std::string ScriptsWindowLogic::SavingFailedLine(const std::string &sFile) {
    return sFile + " " + Text(LAN_SavingFailed) + ".";
}

std::string ScriptsWindowLogic::SavedLine(const std::string &sFile) { return sFile + " " + Text(LAN_SavedLwr) + "."; }

ScriptsWindowLogic::Popup ScriptsWindowLogic::PopupFor(const bool bSelected, const std::string &sRowName) {
    // Without a selection the captions end in "..." instead of a script name.
    if (!bSelected) return {Text(LAN_LoadScript) + "...", Text(LAN_SaveScript) + "...", false};
    return {Text(LAN_LoadScript) + " " + sRowName, Text(LAN_SaveScript) + " " + sRowName, true};
}
