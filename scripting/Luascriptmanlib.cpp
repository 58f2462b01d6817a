// The ScriptMan library: the script list as scripts see and change it.
#include <string>
#include <vector>

#include <lua.hpp>

#include "foundation/Logs.h"
#include "foundation/Qvstring.h"
#include "gui/Guiport.h"
#include "scripting/Luaargs.h"
#include "scripting/Lualibs.h"
#include "scripting/Luascriptmanager.h"
#include "server/Eventqueue.h"

namespace {

// The one name argument of the functions below; null for an empty one.
const char *NameArgument(lua_State *L, const char *sFunction) {
    LuaArgCount(L, sFunction, 1);
    LuaCheckTypes(L, {LUA_TSTRING});
    size_t szLen = 0;
    const char *sName = lua_tolstring(L, 1, &szLen);
    return szLen != 0 ? sName : nullptr;
}

// What a script's table shows, read from its entry before anything is pushed: any push may
// run a finalizer, which may change the list.
struct ScriptRow {
    std::string sName;
    bool bEnabled;
    bool bRunning;
    int32_t i32MemUsage;
};

ScriptRow RowOf(const Script *pScript, const bool bCaller = false) {
    return ScriptRow{pScript->sName, bCaller || pScript->bEnabled, pScript->LuaState != nullptr, pScript->GetMemUsage()};
}

// {sName, bEnabled (only when set), iMemUsage (only while it runs)} on the stack top; the
// calling script's own table always has bEnabled.
void PushScriptTable(lua_State *L, const ScriptRow &row) {
    lua_checkstack(L, 3);
    lua_createtable(L, 0, 3);
    lua_pushstring(L, "sName");
    lua_pushlstring(L, row.sName.data(), row.sName.size());
    lua_rawset(L, -3);
    if (row.bEnabled) {
        lua_pushstring(L, "bEnabled");
        lua_pushboolean(L, 1);
        lua_rawset(L, -3);
    }
    if (row.bRunning) {
        lua_pushstring(L, "iMemUsage");
        lua_pushnumber(L, row.i32MemUsage);
        lua_rawset(L, -3);
    }
}

int GetScript(lua_State *L) {
    LuaArgCount(L, "GetScript", 0);
    const Script *pScript = ScriptManager->FindByState(L);
    if (pScript == nullptr) return LuaNil(L);
    const ScriptRow row = RowOf(pScript, true);
    lua_settop(L, 0);
    PushScriptTable(L, row);
    return 1;
}

int GetScripts(lua_State *L) {
    LuaArgCount(L, "GetScripts", 0);
    // Deferred by the manager while a walk of the table is in progress.
    ScriptManager->PruneMissing();
    // Gathered first: the table is never walked across a Lua allocation.
    std::vector<ScriptRow> rows;
    rows.reserve(ScriptManager->ui8ScriptCount);
    for (uint8_t i = 0; i < ScriptManager->ui8ScriptCount; i++) rows.push_back(RowOf(ScriptManager->ScriptTable[i]));
    lua_settop(L, 0);
    lua_createtable(L, int(rows.size()), 0);
    for (size_t i = 0; i < rows.size(); i++) {
        lua_pushnumber(L, lua_Number(i + 1));
        PushScriptTable(L, rows[i]);
        lua_rawset(L, 1);
    }
    return 1;
}

int Move(lua_State *L, bool bUp) {
    const char *sName = NameArgument(L, bUp ? "MoveUp" : "MoveDown");
    if (sName == nullptr) return LuaNil(L);
    const uint8_t ui8Pos = ScriptManager->IndexOf(sName);
    if (ui8Pos == ScriptManager->ui8ScriptCount) return LuaNil(L);
    if (bUp ? ui8Pos == 0 : ui8Pos + 1 == ScriptManager->ui8ScriptCount) return LuaNil(L);
    // A dispatch under way walks the snapshot it took: the new order counts from the next one.
    ScriptManager->MoveScript(ui8Pos, bUp);
    if (ScriptsForm != nullptr && ui8Pos < ScriptsForm->ScriptFilesCount() &&
        (bUp || ui8Pos + 1 < ScriptsForm->ScriptFilesCount())) {
        ScriptsForm->ScriptFilesMove(ui8Pos, bUp);
    }
    return LuaTrue(L);
}

int MoveUp(lua_State *L) { return Move(L, true); }
int MoveDown(lua_State *L) { return Move(L, false); }

// The name is reduced to the bare file name first, as every script file lies in the scripts
// folder itself: "sub/x.lua" is x.lua.
int StartScript(lua_State *L) {
    const char *sArg = NameArgument(L, "StartScript");
    if (sArg == nullptr) return LuaNil(L);
    const char *sName = ScriptBaseName(sArg);
    if (*sName == '\0' || !IsExistingFile(string(sScriptPath, sName).c_str())) return LuaNil(L);

    Script *pScript = ScriptManager->FindByName(sName);
    if (pScript != nullptr) {
        if (pScript->LuaState != nullptr || !ScriptManager->StartOne(pScript)) return LuaNil(L);
        pScript->bEnabled = true;
        TickScriptRow(pScript->sName, true);
        return LuaTrue(L);
    }

    if (ScriptManager->AddScript(sName, true)) {
        Script *pNew = ScriptManager->ScriptTable[ScriptManager->ui8ScriptCount - 1];
        if (ScriptManager->StartOne(pNew)) {
            if (ScriptsForm != nullptr) ScriptsForm->ScriptFilesAdd(pNew->sName, true);
            return LuaTrue(L);
        }
        // Added, but its start failed (reported, and no longer enabled).
        if (ScriptsForm != nullptr) ScriptsForm->ScriptFilesAdd(pNew->sName, false);
    }
    return LuaNil(L);
}

// A running script of that name; null for none or one that does not run.
Script *RunningByName(lua_State *L, const char *sFunction) {
    const char *sName = NameArgument(L, sFunction);
    if (sName == nullptr) return nullptr;
    Script *pScript = ScriptManager->FindByName(sName);
    return pScript != nullptr && pScript->LuaState != nullptr ? pScript : nullptr;
}

// The caller itself, or a script up the C stack (its call is in progress): never closed under
// itself, the request goes through the event queue.
bool MustQueue(lua_State *L, const Script *pScript) {
    return pScript->LuaState == L || pScript->ui32Calls != 0;
}

int StopScript(lua_State *L) {
    Script *pScript = RunningByName(L, "StopScript");
    if (pScript == nullptr) return LuaNil(L);
    if (MustQueue(L, pScript)) {
        if (eventqueue != nullptr) eventqueue->AddNormal(eventq::EV_STOP_SCRIPT, pScript->sName);
        return LuaTrue(L);
    }
    ScriptManager->StopOne(pScript);
    pScript->bEnabled = false;
    TickScriptRow(pScript->sName, false);
    return LuaTrue(L);
}

int RestartScript(lua_State *L) {
    Script *pScript = RunningByName(L, "RestartScript");
    if (pScript == nullptr) return LuaNil(L);
    if (MustQueue(L, pScript)) {
        if (eventqueue != nullptr) eventqueue->AddNormal(eventq::EV_RESTART_SCRIPT, pScript->sName);
        return LuaTrue(L);
    }
    return ScriptManager->RestartOne(pScript) ? LuaTrue(L) : LuaNil(L);
}

// Scripting as a whole, after the next send phase; the queue holds one such request at most.
int Restart(lua_State *L) {
    LuaArgCount(L, "Restart", 0);
    if (eventqueue != nullptr) eventqueue->AddNormal(eventq::EV_RESTART_SCRIPTS, nullptr);
    return LuaNone(L);
}

// The list again from the folder; nothing is started or stopped.
int Refresh(lua_State *L) {
    LuaArgCount(L, "Refresh", 0);
    if (ScriptsForm != nullptr) ScriptsForm->ScriptFilesClear();
    ScriptManager->PruneMissing();
    ScriptManager->ScanScriptFolder();
    if (ScriptsForm != nullptr) {
        for (uint8_t i = 0; i < ScriptManager->ui8ScriptCount; i++) {
            ScriptsForm->ScriptFilesAdd(ScriptManager->ScriptTable[i]->sName, ScriptManager->ScriptTable[i]->bEnabled);
        }
        ScriptsForm->UpdateMoveButtons();
    }
    return LuaNone(L);
}

const luaL_Reg ScriptManFunctions[] = {
    {"GetScript", LuaFn<GetScript>},
    {"GetScripts", LuaFn<GetScripts>},
    {"MoveUp", LuaFn<MoveUp>},
    {"MoveDown", LuaFn<MoveDown>},
    {"StartScript", LuaFn<StartScript>},
    {"RestartScript", LuaFn<RestartScript>},
    {"StopScript", LuaFn<StopScript>},
    {"Restart", LuaFn<Restart>},
    {"Refresh", LuaFn<Refresh>},
    {nullptr, nullptr},
};

}  // namespace

const LuaLibrary ScriptManLibrary = {"ScriptMan", ScriptManFunctions, nullptr};
