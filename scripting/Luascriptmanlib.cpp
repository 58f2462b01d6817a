// The ScriptMan library: the script list as scripts see and change it.
#include "gui/Guiport.h"
#include "scripting/Luaargs.h"
#include "scripting/Lualibs.h"
#include "scripting/Luascriptmanager.h"
#include "server/Eventqueue.h"

namespace {

void UntickRow(const char *sName) {
    if (ScriptsForm == nullptr) return;
    const int iRow = ScriptsForm->ScriptFilesFind(sName);
    if (iRow != -1) ScriptsForm->ScriptFilesSetChecked(iRow, false);
}

int True(lua_State *L) {
    lua_settop(L, 0);
    lua_pushboolean(L, 1);
    return 1;
}

// The one name argument of the functions below; null for an empty one.
const char *NameArgument(lua_State *L, const char *sFunction) {
    LuaArgCount(L, sFunction, 1);
    LuaCheckTypes(L, {LUA_TSTRING});
    size_t szLen = 0;
    const char *sName = lua_tolstring(L, 1, &szLen);
    return szLen != 0 ? sName : nullptr;
}

int Move(lua_State *L, bool bUp) {
    const char *sName = NameArgument(L, bUp ? "MoveUp" : "MoveDown");
    if (sName == nullptr) return LuaNil(L);
    const uint8_t ui8Pos = ScriptManager->IndexOf(sName);
    if (ui8Pos == ScriptManager->ui8ScriptCount) return LuaNil(L);
    if (bUp ? ui8Pos == 0 : ui8Pos + 1 == ScriptManager->ui8ScriptCount) return LuaNil(L);
    ScriptManager->MarkProcessedUpTo(L);
    ScriptManager->MoveScript(ui8Pos, bUp);
    if (ScriptsForm != nullptr && ui8Pos < ScriptsForm->ScriptFilesCount() &&
        (bUp || ui8Pos + 1 < ScriptsForm->ScriptFilesCount())) {
        ScriptsForm->ScriptFilesMove(ui8Pos, bUp);
    }
    return True(L);
}

int MoveUp(lua_State *L) { return Move(L, true); }
int MoveDown(lua_State *L) { return Move(L, false); }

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
        return True(L);
    }
    ScriptManager->StopOne(pScript);
    pScript->bEnabled = false;
    UntickRow(pScript->sName);
    return True(L);
}

int RestartScript(lua_State *L) {
    Script *pScript = RunningByName(L, "RestartScript");
    if (pScript == nullptr) return LuaNil(L);
    if (MustQueue(L, pScript)) {
        if (eventqueue != nullptr) eventqueue->AddNormal(eventq::EV_RESTART_SCRIPT, pScript->sName);
        return True(L);
    }
    ScriptManager->StopOne(pScript);
    if (ScriptManager->StartOne(pScript)) return True(L);
    UntickRow(pScript->sName);
    return LuaNil(L);
}

// The rows in the library's order; the functions not here come with the rest of the library.
const luaL_Reg ScriptManFunctions[] = {
    {"MoveUp", LuaFn<MoveUp>},
    {"MoveDown", LuaFn<MoveDown>},
    {"RestartScript", LuaFn<RestartScript>},
    {"StopScript", LuaFn<StopScript>},
    {nullptr, nullptr},
};

}  // namespace

const LuaLibrary ScriptManLibrary = {"ScriptMan", ScriptManFunctions, nullptr};
