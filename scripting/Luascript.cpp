/*
 * Carries one script through its life. ScriptStart makes a Lua state on the manager's heap and
 * runs StartChunk in it under lua_cpcall; ScriptStop takes down the listener, the timers, the
 * state and the bots, in that order, and also cleans up after a failed start. Linking a started
 * script into the running list is left to the caller. The texts of scripts, bots and timers are
 * hub heap copies that may be null after a failed allocation, so constructors report that and
 * destructors accept it.
 */
#include "scripting/Luascript.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <lua.hpp>

#include "foundation/Languagemanager.h"
#include "foundation/Logs.h"
#include "foundation/Qvstring.h"
#include "foundation/Resnickmanager.h"
#include "foundation/Settingmanager.h"
#include "gui/Guiport.h"
#include "platform/Heap.h"
#include "scripting/Luaheap.h"
#include "scripting/Lualibs.h"
#include "scripting/Luascriptmanager.h"
#include "scripting/Timerservice.h"
#include "server/Colusers.h"
#include "server/Globalqueue.h"
#include "server/Servermanager.h"
#include "server/Udpdebug.h"

namespace {

// Takes the pointer by reference and nulls it even when the free fails, so a second call for the
// same member does nothing. ScriptBot needs this when its constructor has already dropped sMyINFO.
void HubFree(char *&s, const char *sMember) {
    if (s != nullptr && !platform::hHubHeap.Free(s)) {
        AppendDebugLog(string("[BUF] Cannot deallocate ") + sMember + "! " + string(int32_t(errno)) + " " +
                       string(int32_t(HubHeapValidation())));
    }
    s = nullptr;
}

// sWhere continues the sentence right after the number, so it has to begin with a space.
void ReportBytes(size_t szBytes, const char *sWhere) {
    AppendDebugLog(string("[BUF] Cannot allocate ") + string(uint64_t(szBytes)) + sWhere + " " +
                   string(int32_t(HubHeapValidation())) + MemoryUsageText());
}

// The start in protected mode: libraries, the call trampoline's registry slot, the file and
// its main chunk. Anything raised here (memory, syntax, the chunk's own errors) is a failed start.
int StartChunk(lua_State *L) {
    // The script arrives as the one argument of lua_cpcall and has to be read before the stack is
    // cleared.
    Script *pScript = static_cast<Script *>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    luaL_openlibs(L);
    lua_settop(L, 0);
    RegisterHubLibraries(L);
    lua_settop(L, 0);
    lua_pushcfunction(L, LuaCallTrampoline);
    // The registry reference keeps the trampoline from being collected and lets CallScript push it
    // by number without allocating. It is made before the file runs, so the slot is there for
    // whatever the chunk sets off.
    pScript->iTrampolineRef = luaL_ref(L, LUA_REGISTRYINDEX);

    const string sPath(sScriptPath, pScript->sName);
    if (luaL_loadfile(L, sPath.c_str()) != 0) {
        // luaL_loadfile only returns a status and leaves its message on the stack; raising it
        // makes a syntax or file error end in ScriptStart like an error of the chunk.
        lua_error(L);
    }
    lua_call(L, 0, LUA_MULTRET);
    return 0;
}

void DeleteTimers(Script *pScript) {
    // The system timers go first, so that none is left running for a record that is deleted below.
    KillTimers(pScript);
    ScriptTimer *next = pScript->TimerListS;
    while (next != nullptr) {
        ScriptTimer *cur = next;
        next = cur->next;
        delete cur;
    }
    // The destructor of a timer does not unlink it, so the head has to be cleared here once all
    // records are gone.
    pScript->TimerListS = nullptr;
}

}  // namespace

void KillTimers(Script *pScript) {
    for (ScriptTimer *t = pScript->TimerListS; t != nullptr; t = t->next) {
        if (t->uiTimerId != 0) {
            ScriptTimers().Kill(t->uiTimerId);
            // Marks the timer as killed. StopOne calls this before OnExit and ScriptStop comes
            // here again through DeleteTimers; the 0 keeps the second pass from killing the same
            // id again.
            t->uiTimerId = 0;
        }
    }
}

// The result points into sFileName and lives no longer than it. "sub/a.lua" gives "a.lua", and a
// name without a separator comes back whole.
const char *ScriptBaseName(const char *sFileName) {
    const char *sBase = sFileName;
    for (const char *p = sFileName; *p != '\0'; p++) {
        if (*p == '/' || *p == '\\') sBase = p + 1;
    }
    return sBase;
}

// --- ScriptBot ---

ScriptBot::ScriptBot(const char *sNickText, size_t szNickLen, bool bOp, const char *sMail, size_t szMailLen,
                     const char *sDescr, size_t szDescrLen)
    : sNick(nullptr), sMyINFO(nullptr), prev(nullptr), next(nullptr), bIsOP(bOp) {
    // Counted before anything can fail, because the destructor takes one off also for a bot whose
    // texts could not be allocated.
    if (ScriptManager != nullptr) ScriptManager->ui8BotsCount++;

    sNick = platform::hHubHeap.Copy(sNickText, szNickLen);
    if (sNick == nullptr) {
        ReportBytes(szNickLen + 1, " bytes of memory for sNick in ScriptBot::ScriptBot!");
        return;
    }

    // The fixed characters of the format are 22 and the end NUL makes 23, so 24 is enough. A nick
    // of 3, a description of 4 and no mail reserve 31 bytes for a text of 29.
    const size_t szSize = szNickLen + szDescrLen + szMailLen + 24;
    sMyINFO = static_cast<char *>(platform::hHubHeap.Alloc(szSize));
    if (sMyINFO == nullptr) {
        ReportBytes(szSize, " bytes of memory for sMyINFO in ScriptBot::ScriptBot!");
        return;
    }
    const int iLen = snprintf(sMyINFO, szSize, "$MyINFO $ALL %s %.*s$ $\x0B$%.*s$$|", sNick, int(szDescrLen),
                              sDescr != nullptr ? sDescr : "", int(szMailLen), sMail != nullptr ? sMail : "");
    if (!CheckFormatResult(iLen, szSize, "ScriptBot::ScriptBot")) {
        // Leaves sMyINFO null, so the caller sees a failed format just like a failed allocation.
        HubFree(sMyINFO, "sMyINFO in ~ScriptBot");
    }
}

ScriptBot::~ScriptBot() {
    HubFree(sNick, "sNick in ~ScriptBot");
    HubFree(sMyINFO, "sMyINFO in ~ScriptBot");
    // The manager may have set the count back to 0 meanwhile; without the check it would wrap
    // around.
    if (ScriptManager != nullptr && ScriptManager->ui8BotsCount != 0) ScriptManager->ui8BotsCount--;
}

// --- ScriptTimer ---

ScriptTimer::ScriptTimer(uint32_t ui32Id, const char *sName, size_t szNameLen, Script *pOwner)
    : uiTimerId(ui32Id), sFunctionName(nullptr), prev(nullptr), next(nullptr), bNameFailed(false) {
    if (sName != nullptr) {
        sFunctionName = platform::hHubHeap.Copy(sName, szNameLen);
        if (sFunctionName == nullptr) {
            ReportBytes(szNameLen + 1, " bytes of memory for sFunctionName in ScriptTimer::ScriptTimer!");
            // A null sFunctionName alone would mean a timer that calls OnTimer, so a failed copy
            // needs its own mark.
            bNameFailed = true;
        }
    }
    // Linked even when the name failed. As the destructor leaves the list alone, whoever deletes a
    // single timer has to take it out first.
    if (pOwner != nullptr) {
        next = pOwner->TimerListS;
        if (next != nullptr) next->prev = this;
        pOwner->TimerListS = this;
    }
}

ScriptTimer::~ScriptTimer() { HubFree(sFunctionName, "sFunctionName in ~ScriptTimer"); }

// --- Script ---

Script::Script(const char *sFileName, bool bIsEnabled)
    : ui32DataArrivals(0xFFFFFFFF), sName(nullptr), LuaState(nullptr), prev(nullptr), next(nullptr),
      BotListS(nullptr), TimerListS(nullptr), ui32Calls(0), iTrampolineRef(LUA_NOREF), ui16Functions(0xFFFF),
      bEnabled(bIsEnabled), bRegUDP(false) {
    const char *sBase = ScriptBaseName(sFileName != nullptr ? sFileName : "");
    const size_t szLen = strlen(sBase);
    sName = platform::hHubHeap.Copy(sBase, szLen);
    if (sName == nullptr) {
        const string sMsg = string("[BUF] Cannot allocate ") + string(uint64_t(szLen + 1)) +
                            " bytes of memory in Script::Script! " + string(int32_t(HubHeapValidation())) +
                            MemoryUsageText();
        AppendDebugLog(sMsg);
        // Unlike the failures sent through ReportBytes, this one also goes to the UDP listeners.
        if (UdpDebug != nullptr) UdpDebug->Broadcast(sMsg);
    }
}

Script::~Script() {
    // The listener is removed by name, so this has to come before sName is freed.
    if (bRegUDP && UdpDebug != nullptr && sName != nullptr) UdpDebug->RemoveScript(sName);
    DeleteTimers(this);
    if (LuaState != nullptr) {
        LuaHeapCloseState(LuaState);
        LuaState = nullptr;
    }
    HubFree(sName, "sName in ~Script");
}

int32_t Script::GetMemUsage() const { return LuaState != nullptr ? lua_gc(LuaState, LUA_GCCOUNT, 0) : 0; }

void Script::UpdateMemoryRow(const int iRow) const {
    if (ScriptMemoryForm != nullptr) ScriptMemoryForm->SetRow(iRow, sName, GetMemUsage());
}

// --- start and stop ---

const char *LuaErrorText(lua_State *L, char *sBuf, size_t szSize, size_t &szLen) {
    const int iType = lua_type(L, -1);
    if (iType == LUA_TSTRING) {
        return lua_tolstring(L, -1, &szLen);
    }
    int n;
    if (iType == LUA_TNUMBER) {
        // lua_tolstring would turn the number into a string inside the state, which allocates and
        // could raise outside a protected call.
        n = snprintf(sBuf, szSize, LUA_NUMBER_FMT, lua_tonumber(L, -1));
    } else {
        n = snprintf(sBuf, szSize, "(error object is a %s value)", lua_typename(L, iType));
    }
    // snprintf returns the length it wanted, not what it wrote: 200 for a buffer of 128 becomes
    // 127, and a negative result becomes 0.
    szLen = n > 0 ? (size_t(n) < szSize ? size_t(n) : szSize - 1) : 0;
    return sBuf;
}

void ReportScriptError(const char *sError, size_t szLen) {
    // Opened before the check below, so that a window popped up for this error can also show it.
    if (SettingManager->bBools[SETBOOL_PopupScriptsWindow]) OpenScriptsWindow();
    if (ScriptsForm != nullptr) {
        ScriptsForm->LuaErrMemo((string(Lang(LAN_Syntax)) + " " + string(sError, szLen)).c_str());
    }
    if (UdpDebug != nullptr) UdpDebug->Broadcast(string("[LUA] ") + string(sError, szLen));
    if (SettingManager->bBools[SETBOOL_LogScriptErrors]) AppendLog(string(sError, szLen), true);
}

bool ScriptStart(Script *pScript) {
    // All bits set means that each callback may exist; a bit is cleared when a call finds its
    // function missing. A restart sets them again, as the file may have changed.
    pScript->ui16Functions = 0xFFFF;
    pScript->ui32DataArrivals = 0xFFFFFFFF;
    pScript->iTrampolineRef = LUA_NOREF;

    lua_State *L = LuaHeapNewState(ScriptManager->hLuaHeap, ScriptManager->szStateMemoryCap);
    if (L == nullptr) {
        static const char sNoMemory[] = "not enough memory";
        ReportScriptError(sNoMemory, sizeof(sNoMemory) - 1);
        pScript->bEnabled = false;
        return false;
    }
    lua_atpanic(L, LuaPanicHandler);
    // Set before the chunk runs, so that StartOne refuses a second state for this script
    // meanwhile. FindByState does not find it yet, since it is linked only after a successful
    // start.
    pScript->LuaState = L;

    int iStatus;
    {
        const ScriptCallScope call(*pScript);
        iStatus = lua_cpcall(L, StartChunk, pScript);
    }

    if (iStatus != 0) {
        char sBuf[128];
        size_t szLen = 0;
        const char *sError = LuaErrorText(L, sBuf, sizeof(sBuf), szLen);
        // Before ScriptStop, because a string error lies inside the state that is closed there.
        ReportScriptError(sError, szLen);
        // Nothing of it stays: its chunk could make no timer or bot, but a failed start is a stop.
        ScriptStop(pScript);
        // StartAll begins its walk again after each start, so a failed script that stayed enabled
        // would be tried without end.
        pScript->bEnabled = false;
        return false;
    }

    lua_settop(L, 0);
    if (ScriptsForm != nullptr) {
        ScriptsForm->LuaErrMemo((string(Lang(LAN_NoSynErrInScriptFile)) + " " + pScript->sName).c_str());
    }
    return true;
}

void ScriptStop(Script *pScript) {
    if (pScript->bRegUDP) {
        if (UdpDebug != nullptr) UdpDebug->RemoveScript(pScript->sName);
        pScript->bRegUDP = false;
    }

    DeleteTimers(pScript);

    if (pScript->LuaState != nullptr) {
        // Its finalizers run in the close: for them the script is up the C stack, so that a
        // stop or restart of it that they ask for waits for the event queue.
        const ScriptCallScope call(*pScript);
        // LuaState is nulled only after the close, so a finalizer that asks for a start of this
        // script is refused instead of getting a second state.
        LuaHeapCloseState(pScript->LuaState);
        pScript->LuaState = nullptr;
    }
    pScript->iTrampolineRef = LUA_NOREF;

    ScriptBot *next = pScript->BotListS;
    // The head is detached first, so that nothing reached from the loop finds records that are
    // being deleted.
    pScript->BotListS = nullptr;
    while (next != nullptr) {
        ScriptBot *bot = next;
        next = bot->next;
        if (bot->sNick != nullptr) {
            if (ResNickManager != nullptr) ResNickManager->DelReservedNick(bot->sNick, true);
            // When not serving, only the reserved nick is released; there is no list to correct
            // for users and no one to tell.
            if (bServing && colUsers != nullptr) {
                colUsers->DelFromNickList(bot->sNick, bot->bIsOP);
                if (bot->sMyINFO != nullptr) colUsers->RemoveBotFromMyInfos(bot->sMyINFO);
                char *sBuf = ScriptManager->sTextBuffer;
                // Uses the manager's shared text buffer, so the result is handed on at once. "Bot"
                // gives "$Quit Bot|", 10 bytes.
                const int iLen = snprintf(sBuf, 128, "$Quit %s|", bot->sNick);
                if (CheckFormatResult(iLen, 128, "ScriptStop") && globalQ != nullptr) {
                    globalQ->InfoStore(sBuf, size_t(iLen));
                }
            }
        }
        // Last, as the steps above still use the nick and the MyINFO text that the destructor
        // frees.
        delete bot;
    }
}

int LuaPanicHandler(lua_State *L) {
    char sBuf[128];
    size_t szLen = 0;
    // An empty stack has no top value to read, so the text is then empty and szLen stays 0.
    const char *sText = lua_gettop(L) > 0 ? LuaErrorText(L, sBuf, sizeof(sBuf), szLen) : "";
    const string sMsg = string("[LUA] At panic -> ") + string(sText, szLen);
    AppendDebugLog(sMsg);
    if (UdpDebug != nullptr) UdpDebug->Broadcast(sMsg);
    return 0;
}
