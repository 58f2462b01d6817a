// The UDPDbg library.
#include "scripting/Luaargs.h"
#include "scripting/Lualibs.h"

namespace {

const luaL_Reg UDPDbgFunctions[] = {
    {nullptr, nullptr},
};

}  // namespace

const LuaLibrary UDPDbgLibrary = {"UDPDbg", UDPDbgFunctions, nullptr};
