// No script runs yet: the table stays empty and every callback answers "not handled".
#include "scripting/Luascriptmanager.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

ScriptMan *ScriptManager = nullptr;

const char *const ScriptArrivalNames[ARRIVAL_COUNT] = {
    "ChatArrival",          "KeyArrival",         "ValidateNickArrival",     "PasswordArrival",
    "VersionArrival",       "GetNickListArrival", "MyINFOArrival",           "GetINFOArrival",
    "SearchArrival",        "ToArrival",          "ConnectToMeArrival",      "MultiConnectToMeArrival",
    "RevConnectToMeArrival", "SRArrival",         "UDPSRArrival",            "KickArrival",
    "OpForceMoveArrival",   "SupportsArrival",    "BotINFOArrival",          "CloseArrival",
    "UnknownArrival",
};

Script::Script(const char *sFileName, bool bIsEnabled)
    : sName(strdup(sFileName != nullptr ? sFileName : "")), bEnabled(bIsEnabled ? 1 : 0), LUA(nullptr),
      prev(nullptr), next(nullptr) {}

Script::~Script() { free(sName); }

int32_t Script::GetMemUsage() const { return 0; }

ScriptMan::ScriptMan()
    : hLuaHeap(nullptr), ScriptTable(nullptr), ui8ScriptCount(0), RunningScriptS(nullptr), RunningScriptE(nullptr) {}

ScriptMan::~ScriptMan() {
    for (uint8_t i = 0; i < ui8ScriptCount; i++) delete ScriptTable[i];
    free(ScriptTable);
}

void ScriptMan::SaveScriptList() {}
void ScriptMan::StartAll() {}
void ScriptMan::StopAll() {}
void ScriptMan::RunOnStartup() {}
void ScriptMan::RunOnExit(bool) {}
void ScriptMan::RestartScripting() {}

Script *ScriptMan::FindByName(const char *sName) const {
    for (uint8_t i = 0; i < ui8ScriptCount; i++) {
        if (strcasecmp(ScriptTable[i]->sName, sName) == 0) return ScriptTable[i];
    }
    return nullptr;
}

bool ScriptMan::AddScript(const char *, bool) { return false; }
bool ScriptMan::StartOne(Script *) { return false; }
void ScriptMan::StopOne(Script *) {}

bool ScriptMan::DispatchArrival(User *, char *, uint8_t, size_t) { return false; }
void ScriptMan::NotifyConnected(User *) {}
void ScriptMan::NotifyDisconnected(User *) {}
