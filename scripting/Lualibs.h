// The nine hub libraries every script state receives, registered in this order: Core, SetMan,
// RegMan, BanMan, ProfMan, TmrMan, UDPDbg, ScriptMan, IP2Country.
//
// Each library's unit (Luacorelib.cpp, Luasetmanlib.cpp, ...) defines its descriptor: the global
// table's name and its functions as a table of rows, each row wrapped by LuaFn<> (Luaargs.h), in
// the order its description gives, plus an optional step run right after the registration with
// the new table on the stack top (Core sets its Version field there).
#pragma once

#include <lua.hpp>

struct LuaLibrary {
    const char *sName;
    const luaL_Reg *pFunctions;            // ends with {nullptr, nullptr}
    void (*pAfterRegister)(lua_State *L);  // may be null
};

extern const LuaLibrary CoreLibrary, SetManLibrary, RegManLibrary, BanManLibrary, ProfManLibrary,
    TmrManLibrary, UDPDbgLibrary, ScriptManLibrary, IP2CountryLibrary;

// Registers the nine tables in order, after LuaWatchCollector (Luaargs.h); may raise (memory):
// runs inside the start's protected call.
void RegisterHubLibraries(lua_State *L);
