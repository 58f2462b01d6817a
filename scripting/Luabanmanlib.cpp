// The BanMan library.
#include "scripting/Luaargs.h"
#include "scripting/Lualibs.h"

namespace {

const luaL_Reg BanManFunctions[] = {
    {nullptr, nullptr},
};

}  // namespace

const LuaLibrary BanManLibrary = {"BanMan", BanManFunctions, nullptr};
