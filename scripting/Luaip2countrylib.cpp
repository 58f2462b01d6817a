// The IP2Country library.
#include "scripting/Luaargs.h"
#include "scripting/Lualibs.h"

namespace {

const luaL_Reg IP2CountryFunctions[] = {
    {nullptr, nullptr},
};

}  // namespace

const LuaLibrary IP2CountryLibrary = {"IP2Country", IP2CountryFunctions, nullptr};
