// The Core library.
#include "scripting/Luaargs.h"
#include "scripting/Lualibs.h"

namespace {

const luaL_Reg CoreFunctions[] = {
    {nullptr, nullptr},
};

// The library table is on the stack top.
void SetVersion(lua_State *L) {
    lua_pushlstring(L, "0.4.1.1", 7);
    lua_setfield(L, -2, "Version");
}

}  // namespace

const LuaLibrary CoreLibrary = {"Core", CoreFunctions, SetVersion};
