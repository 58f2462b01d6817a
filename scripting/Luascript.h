// One script of the script list: its file in the scripts folder, its enabled flag and, while it
// runs, its own Lua 5.1 state with the standard libraries and the nine hub libraries, plus the
// bots and timers it owns. Window thread only.
//
// Every call into a state runs protected: the start (libraries, load and main chunk) inside one
// lua_cpcall, every callback through the state's call trampoline (scripting/Luascriptmanager.h).
// A script whose calls are in progress (it is up the C stack) is never closed: stops and
// restarts of it are queued on the event queue instead.
#pragma once

#include <cstddef>
#include <cstdint>

struct lua_State;
class Script;

// A bot user owned by a script; its MyINFO is built once, at creation.
class ScriptBot {
public:
    // Counts itself in the manager's ui8BotsCount. On an allocation failure (reported) sNick or
    // sMyINFO stays null: the caller then deletes the record and refuses the bot.
    ScriptBot(const char *sNickText, size_t szNickLen, bool bOp, const char *sMail, size_t szMailLen,
              const char *sDescr, size_t szDescrLen);
    ~ScriptBot();
    ScriptBot(const ScriptBot &) = delete;
    ScriptBot &operator=(const ScriptBot &) = delete;

    char *sNick;    // hub heap
    char *sMyINFO;  // hub heap: "$MyINFO $ALL <nick> <descr>$ $\x0B$<mail>$$|"
    ScriptBot *prev, *next;
    bool bIsOP;
};

// A repeating timer of a script; the system timer is one of ScriptTimers() (Timerservice.h).
class ScriptTimer {
public:
    // Puts itself at the head of the script's timer list. A name that cannot be copied is
    // reported and leaves sFunctionName null with bNameFailed set: the caller deletes it.
    ScriptTimer(uint32_t ui32Id, const char *sName, size_t szNameLen, Script *pOwner);
    ~ScriptTimer();
    ScriptTimer(const ScriptTimer &) = delete;
    ScriptTimer &operator=(const ScriptTimer &) = delete;

    uint32_t uiTimerId;    // 0 once killed by a stop
    char *sFunctionName;   // hub heap; null: the timer calls OnTimer
    ScriptTimer *prev, *next;
    bool bNameFailed;
};

class Script {
public:
    // The name is kept from after its last '/' or '\\' on: every script file lies in the scripts
    // folder itself. sName stays null when it cannot be copied (reported); the caller drops it.
    Script(const char *sFileName, bool bIsEnabled);
    ~Script();
    Script(const Script &) = delete;
    Script &operator=(const Script &) = delete;

    // Kilobytes in use by the script's Lua state; 0 when it does not run.
    int32_t GetMemUsage() const;
    // Writes row k of the memory window (when open): the name and GetMemUsage.
    void UpdateMemoryRow(int iRow) const;

    // The start and exit callbacks (OnStartup, OnExit); a failure is reported.
    void CallOnStartup();
    void CallOnExit();
    // OnError with the error text; false when OnError itself failed (then reported here).
    bool CallOnError(const char *sError, size_t szLen);
    // The report of a failed call: ReportScriptError, then OnError; EV_STOP_SCRIPT is queued
    // with StopScriptOnError or a failed OnError.
    void ReportError(const char *sError, size_t szLen);

    uint32_t ui32DataArrivals;  // bit n: the arrival callback n may exist
    char *sName;                // hub heap: the file name within the scripts folder
    lua_State *LuaState;        // null when the script does not run
    Script *prev, *next;        // the running list: only ScriptMan links and unlinks
    ScriptBot *BotListS;        // newest first
    ScriptTimer *TimerListS;    // newest first
    uint32_t ui32Calls;         // calls into the state in progress (main chunk, callbacks)
    int iTrampolineRef;         // registry slot of the state's call trampoline
    uint16_t ui16Functions;     // ScriptCallbackFlags still looked for
    bool bEnabled;
    bool bRegUDP;               // holds a UDP debug listener
};

// A call into the script's state in progress for its scope (ui32Calls), also when an exception
// ends it: a script up the C stack is never closed under itself.
class ScriptCallScope {
public:
    explicit ScriptCallScope(Script &s) : script(s) { script.ui32Calls++; }
    ~ScriptCallScope() { script.ui32Calls--; }
    ScriptCallScope(const ScriptCallScope &) = delete;
    ScriptCallScope &operator=(const ScriptCallScope &) = delete;

private:
    Script &script;
};

// The base name kept for a script file name (see Script::Script): the part after the last '/'
// or '\\'. Empty for a name that ends in a separator.
const char *ScriptBaseName(const char *sFileName);

// Starts a script: new state on the Lua heap, libraries, file loaded and its main chunk run.
// A failure is reported (Scripts window, UDP debug, script.log), leaves nothing of the state and
// clears bEnabled.
bool ScriptStart(Script *pScript);
// Kills the system timer of each of the script's timers (ids set to 0); the records stay.
void KillTimers(Script *pScript);
// Removes the UDP listener, kills and deletes the timers, closes the state, removes the bots
// (reserved nicks released; while serving their "$Quit" goes to everyone). No callback.
void ScriptStop(Script *pScript);

// The report of a failed start or call, steps shared by both: the Scripts window (popped up when
// asked), "[LUA] " + text to the UDP debug listeners, script.log when LogScriptErrors is on.
void ReportScriptError(const char *sError, size_t szLen);
// The text of the error value at the top of the state's stack, without touching the state (no
// allocation, so it cannot raise): a string as it is, a number as Lua writes it, anything else
// "(error object is a <type> value)". Writes into sBuf (size szSize), returns the text and its
// length; a string is returned in place.
const char *LuaErrorText(lua_State *L, char *sBuf, size_t szSize, size_t &szLen);

// The protected entry of every call into a running state (its registry slot iTrampolineRef);
// its one argument is the call's request (scripting/Luascriptmanager.cpp).
int LuaCallTrampoline(lua_State *L);

// The at-panic function of every script state: "[LUA] At panic -> <text>" to debug.log and the
// UDP debug listeners. Lua then ends the process.
int LuaPanicHandler(lua_State *L);
