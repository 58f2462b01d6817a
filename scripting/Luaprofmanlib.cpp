// The ProfMan library.
#include "scripting/Luaargs.h"
#include "scripting/Lualibs.h"

namespace {

const luaL_Reg ProfManFunctions[] = {
    {nullptr, nullptr},
};

}  // namespace

const LuaLibrary ProfManLibrary = {"ProfMan", ProfManFunctions, nullptr};
