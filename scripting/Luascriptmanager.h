// The script manager: the script list (cfg/Scripts.xml, at most 254 scripts, in list order),
// the running list (exactly the scripts that have a Lua state, in list order), the Lua heap,
// the user of the callback that runs now and the libraries' formatting buffer; and the
// callbacks the hub raises in the running scripts. Lives for the whole process. Window thread.
//
// No record of the table is deleted while the manager walks it (the start of all scripts, every
// dispatch): pruning waits for the end of the outermost walk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scripting/Luascript.h"

struct lua_State;
struct LuaHeap;
struct User;

// The received-command kinds offered to the scripts; each raises the global of the same name.
enum ScriptArrival : uint8_t {
    CHAT_ARRIVAL,               // ChatArrival
    KEY_ARRIVAL,                // KeyArrival
    VALIDATENICK_ARRIVAL,       // ValidateNickArrival
    PASSWORD_ARRIVAL,           // PasswordArrival
    VERSION_ARRIVAL,            // VersionArrival
    GETNICKLIST_ARRIVAL,        // GetNickListArrival
    MYINFO_ARRIVAL,             // MyINFOArrival
    GETINFO_ARRIVAL,            // GetINFOArrival
    SEARCH_ARRIVAL,             // SearchArrival
    TO_ARRIVAL,                 // ToArrival
    CONNECTTOME_ARRIVAL,        // ConnectToMeArrival
    MULTICONNECTTOME_ARRIVAL,   // MultiConnectToMeArrival
    REVCONNECTTOME_ARRIVAL,     // RevConnectToMeArrival
    SR_ARRIVAL,                 // SRArrival
    UDP_SR_ARRIVAL,             // UDPSRArrival
    KICK_ARRIVAL,               // KickArrival
    OPFORCEMOVE_ARRIVAL,        // OpForceMoveArrival
    SUPPORTS_ARRIVAL,           // SupportsArrival
    BOTINFO_ARRIVAL,            // BotINFOArrival
    CLOSE_ARRIVAL,              // CloseArrival
    UNKNOWN_ARRIVAL,            // UnknownArrival
    ARRIVAL_COUNT
};

// The callback names, indexed by ScriptArrival.
extern const char *const ScriptArrivalNames[ARRIVAL_COUNT];

// The bits of Script::ui16Functions, one per global function.
enum ScriptCallbackFlags : uint16_t {
    ONSTARTUP = 0x1,
    ONEXIT = 0x2,
    ONERROR = 0x4,
    USERCONNECTED = 0x8,
    REGCONNECTED = 0x10,
    OPCONNECTED = 0x20,
    USERDISCONNECTED = 0x40,
    REGDISCONNECTED = 0x80,
    OPDISCONNECTED = 0x100,
};

class ScriptMan {
public:
    static constexpr uint8_t MAX_SCRIPTS = 254;
    static constexpr size_t TEXT_BUFFER_SIZE = 131072;

    // Creates the Lua heap and reads cfg/Scripts.xml: entries whose file exists in the scripts
    // folder, each name once (ignoring case), "Enabled" read as atol reads it.
    ScriptMan();
    ~ScriptMan();
    ScriptMan(const ScriptMan &) = delete;
    ScriptMan &operator=(const ScriptMan &) = delete;

    // Appends an entry; false with 254 entries, for an empty name, "." or "..", or when the
    // record cannot be made.
    bool AddScript(const char *sName, bool bEnabled);
    void StartAll();
    void StopAll();                // no exit callbacks: callers run RunOnExit first
    void SaveScriptList();         // entries whose file exists; saved atomically
    void PruneMissing();           // entries without file and state; deferred during a walk
    void ScanScriptFolder();       // *.lua files not in the table yet, added disabled
    void RestartScripting();

    Script *FindByName(const char *sName) const;  // ignoring case
    Script *FindByState(lua_State *L) const;      // running list only
    uint8_t IndexOf(const char *sName) const;     // ui8ScriptCount when absent
    // Neither changes bEnabled. A start links the script at the place its entry holds once its
    // main chunk has run; a stop unlinks it before its OnExit runs.
    bool StartOne(Script *pScript);
    void StopOne(Script *pScript);
    // StopOne, then StartOne; bEnabled stays. A script up the C stack is restarted by the event
    // queue once its call has returned (true). A failed start unticks its Scripts window row.
    bool RestartOne(Script *pScript);
    void MoveScript(uint8_t ui8Pos, bool bUp);
    void RemoveScriptFile(uint8_t ui8Pos);         // stops it, deletes the file and the entry
    // Whether the script is in the running list: the one test of it. Only the manager links
    // and unlinks, and an unlinked script's links are null.
    bool IsLinked(const Script *pScript) const {
        return pScript->prev != nullptr || pScript->next != nullptr || RunningScriptS == pScript;
    }
    void UnlinkRunning(Script *pScript);
    // The running list is exactly the table's entries that have a Lua state, in table order,
    // with sound links and ends, and no other entry is linked. Holds whenever no script code
    // runs and the event queue has been processed (a script closed while up the C stack waits
    // for it). One pass over the table; never follows a link more than the table has entries.
    bool RunningListMatchesTable() const;
    // The memory window's rows: row k for the k-th running script; nothing while scripting is
    // off. Its cost is one lua_gc per running script.
    void RefreshMemoryView();

    // Callbacks.
    void RunOnStartup();
    void RunOnExit(bool bForce = false);
    // True when a script's callback answered true (the hub then drops the command).
    bool DispatchArrival(User *u, char *sCommand, uint8_t ui8Arrival, size_t szLen);
    void NotifyConnected(User *u);
    void NotifyDisconnected(User *u);

    Script *RunningScriptE;     // last running script; null when none runs
    LuaHeap *hLuaHeap;          // the heap of the Lua states
    Script *RunningScriptS;     // first running script
    Script **ScriptTable;       // hub heap, ui8ScriptCount entries
    User *ActualUser;           // the user of the running arrival, connect or disconnect callback
    char sTextBuffer[TEXT_BUFFER_SIZE];
    uint8_t ui8ScriptCount;
    uint8_t ui8BotsCount;       // bots of all scripts (limit 64)

    // Cap of each new state's memory in bytes; 0 (the hub's value) for none. Set by tests.
    size_t szStateMemoryCap;

private:
    // A walk over the table or the running list for its scope, also when an exception ends it:
    // no entry is deleted before the outermost walk has ended.
    class Walk {
    public:
        explicit Walk(ScriptMan &m) : man(m) { man.ui32Walks++; }
        ~Walk() { man.EndWalk(); }
        Walk(const Walk &) = delete;
        Walk &operator=(const Walk &) = delete;

    private:
        ScriptMan &man;
    };
    friend class Walk;

    // Puts a started, unlinked script into the running list between the nearest linked entries
    // above and below its entry. Script code may have run since the start: the place is read now.
    void LinkRunning(Script *pScript);
    uint8_t PositionOf(const Script *pScript) const;  // ui8ScriptCount when absent
    void DeleteEntry(uint8_t ui8Pos);
    void EndWalk();

    uint32_t ui32Walks;         // walks over the table or the running list in progress
    bool bPruneWanted;          // a prune asked for during a walk
};

// Lives for the whole process; null before the process-wide initialisation.
extern ScriptMan *ScriptManager;

// A script timer fired: calls OnTimer (bNamed false) or the timer's function with the id; a
// timer that no running script owns is killed.
void DispatchScriptTimer(uint32_t ui32Id, bool bNamed);
// The timer service's callbacks of unnamed and named script timers.
void OnTimerProc(uint32_t ui32Id);
void OnNamedTimerProc(uint32_t ui32Id);
