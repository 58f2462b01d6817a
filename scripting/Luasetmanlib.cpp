// The SetMan library.
#include "scripting/Luaargs.h"
#include "scripting/Lualibs.h"

namespace {

const luaL_Reg SetManFunctions[] = {
    {nullptr, nullptr},
};

}  // namespace

const LuaLibrary SetManLibrary = {"SetMan", SetManFunctions, nullptr};
