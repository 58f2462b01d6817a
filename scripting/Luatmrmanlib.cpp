// The TmrMan library.
#include "scripting/Luaargs.h"
#include "scripting/Lualibs.h"

namespace {

const luaL_Reg TmrManFunctions[] = {
    {nullptr, nullptr},
};

}  // namespace

const LuaLibrary TmrManLibrary = {"TmrMan", TmrManFunctions, nullptr};
