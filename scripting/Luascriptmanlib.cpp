// The ScriptMan library.
#include "scripting/Luaargs.h"
#include "scripting/Lualibs.h"

namespace {

const luaL_Reg ScriptManFunctions[] = {
    {nullptr, nullptr},
};

}  // namespace

const LuaLibrary ScriptManLibrary = {"ScriptMan", ScriptManFunctions, nullptr};
