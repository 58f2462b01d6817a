// The script manager: the list of scripts (cfg/Scripts.xml, at most 254), the running scripts
// and the callbacks the hub raises in them.
//
// No script runs yet: every operation keeps the table as it is and every callback answers
// "not handled", so the hub behaves as with scripting off. Window thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct lua_State;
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

class Script {
public:
    Script(const char *sName, bool bEnabled);
    ~Script();
    Script(const Script &) = delete;
    Script &operator=(const Script &) = delete;

    // Kilobytes in use by the script's Lua state.
    int32_t GetMemUsage() const;

    char *sName;       // the file name
    uint8_t bEnabled;
    lua_State *LUA;    // present only while the script runs
    Script *prev, *next;  // the running scripts, in table order
};

class ScriptMan {
public:
    ScriptMan();
    ~ScriptMan();
    ScriptMan(const ScriptMan &) = delete;
    ScriptMan &operator=(const ScriptMan &) = delete;

    void SaveScriptList();
    void StartAll();
    void StopAll();
    void RunOnStartup();
    void RunOnExit(bool bForce = false);
    void RestartScripting();

    Script *FindByName(const char *sName) const;  // ignoring case
    bool AddScript(const char *sName, bool bEnabled);
    bool StartOne(Script *pScript);
    void StopOne(Script *pScript);

    // True when a script's callback answered true (the hub then drops the command).
    bool DispatchArrival(User *u, char *sCommand, uint8_t ui8Arrival, size_t szLen);
    void NotifyConnected(User *u);
    void NotifyDisconnected(User *u);

    // The heap of the Lua states; null when scripting has none (nothing to validate).
    void *hLuaHeap;

    Script **ScriptTable;
    uint8_t ui8ScriptCount;
    Script *RunningScriptS, *RunningScriptE;
};

// Lives for the whole process; null before the process-wide initialisation.
extern ScriptMan *ScriptManager;
