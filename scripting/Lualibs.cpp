/*
 * Walks a fixed list of library descriptors, making each a global Lua table.
 */
#include "scripting/Lualibs.h"

#include "scripting/Luaargs.h"

void RegisterHubLibraries(lua_State *L) {
    LuaWatchCollector(L);
    static const LuaLibrary *const Libraries[] = {
        &CoreLibrary,    &SetManLibrary,    &RegManLibrary,    &BanManLibrary,     &ProfManLibrary,
        &TmrManLibrary,  &UDPDbgLibrary,    &ScriptManLibrary, &IP2CountryLibrary,
    };
    for (const LuaLibrary *pLib : Libraries) {
        luaL_register(L, pLib->sName, pLib->pFunctions);
        if (pLib->pAfterRegister != nullptr) pLib->pAfterRegister(L);
        // Clears the whole frame, not just the table luaL_register left, so callers lose anything
        // they had pushed.
        lua_settop(L, 0);
    }
}
