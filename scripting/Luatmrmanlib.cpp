// The TmrMan library: repeating timers of the calling script.
#include <new>

#include "foundation/Logs.h"
#include "platform/Heap.h"
#include "scripting/Luaargs.h"
#include "scripting/Lualibs.h"
#include "scripting/Luascriptmanager.h"
#include "scripting/Timerservice.h"

namespace {

int AddTimer(lua_State *L) {
    // No calling script (its main chunk runs): nil, before any check.
    Script *pScript = ScriptManager->FindByState(L);
    // Tested on its own because the records of timers hang on the script; without an owner there
    // is nothing to link one to.
    if (pScript == nullptr) return LuaNil(L);

    const int iArgs = lua_gettop(L);
    const char *sName = nullptr;
    size_t szNameLen = 0;
    if (iArgs == 2) {
        LuaCheckTypes(L, {LUA_TNUMBER, LUA_TSTRING});
        sName = lua_tolstring(L, 2, &szNameLen);
        // An empty name could not be told from a missing function later, so it is answered with
        // nil like one.
        if (szNameLen == 0) return LuaNil(L);
        lua_getfield(L, LUA_GLOBALSINDEX, sName);
    } else if (iArgs == 1) {
        LuaCheckTypes(L, {LUA_TNUMBER});
        lua_getfield(L, LUA_GLOBALSINDEX, "OnTimer");
    } else {
        LuaArgCount(L, "AddTimer", 1, 2);
    }
    // The handler, named or OnTimer, must exist as a global when the timer is added, otherwise no
    // timer is armed.
    if (lua_type(L, -1) == LUA_TNIL) return LuaNil(L);

    const uint32_t ui32Id =
        ScriptTimers().Start(LuaToUInt32(L, 1), sName != nullptr ? OnNamedTimerProc : OnTimerProc);
    if (ui32Id == 0) return LuaNil(L);

    // The record enters the script's TimerListS as it is constructed, which is why the failure
    // path below has to unlink it.
    ScriptTimer *pTimer = new (std::nothrow) ScriptTimer(ui32Id, sName, szNameLen, pScript);
    if (pTimer == nullptr) {
        // No timer runs without its record.
        ScriptTimers().Kill(ui32Id);
        ReportAllocFailure("new ScriptTimer", platform::ValidateProcessHeap());
        return LuaNil(L);
    }
    if (pTimer->bNameFailed) {
        // The record was just put at the head, so only the list head and the next record's back
        // link need mending.
        pScript->TimerListS = pTimer->next;
        if (pTimer->next != nullptr) pTimer->next->prev = nullptr;
        delete pTimer;
        ScriptTimers().Kill(ui32Id);
        return LuaNil(L);
    }
    lua_settop(L, 0);
    lua_pushnumber(L, ui32Id);
    return 1;
}

int RemoveTimer(lua_State *L) {
    LuaArgCount(L, "RemoveTimer", 1);
    LuaCheckTypes(L, {LUA_TNUMBER});
    Script *pScript = ScriptManager->FindByState(L);
    const uint32_t ui32Id = LuaToUInt32(L, 1);
    if (pScript == nullptr || ui32Id == 0) return LuaNone(L);
    // Only the calling script's own list is searched, so the id of another script's timer has no
    // effect.
    for (ScriptTimer *t = pScript->TimerListS; t != nullptr; t = t->next) {
        if (t->uiTimerId != ui32Id) continue;
        // Killed before its record goes, so the timer cannot fire without one.
        ScriptTimers().Kill(ui32Id);
        if (t->prev != nullptr) t->prev->next = t->next; else pScript->TimerListS = t->next;
        if (t->next != nullptr) t->next->prev = t->prev;
        delete t;
        // The loop must end here, since its step would read t->next from the deleted record.
        break;
    }
    return LuaNone(L);
}

const luaL_Reg TmrManFunctions[] = {
    {"AddTimer", LuaFn<AddTimer>},
    {"RemoveTimer", LuaFn<RemoveTimer>},
    {nullptr, nullptr},
};

}  // namespace

const LuaLibrary TmrManLibrary = {"TmrMan", TmrManFunctions, nullptr};
