// The RegMan library.
#include "scripting/Luaargs.h"
#include "scripting/Lualibs.h"

namespace {

const luaL_Reg RegManFunctions[] = {
    {nullptr, nullptr},
};

}  // namespace

const LuaLibrary RegManLibrary = {"RegMan", RegManFunctions, nullptr};
