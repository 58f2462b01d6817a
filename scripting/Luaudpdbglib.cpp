// The UDPDbg library: a script's own UDP debug listener (at most one, under the script's name)
// and its lines to that listener or, without one, to the hub's all-data listeners.
#include <lua.hpp>

#include <cstdint>

#include "foundation/Utility.h"
#include "scripting/Luaargs.h"
#include "scripting/Lualibs.h"
#include "scripting/Luascriptmanager.h"
#include "server/Udpdebug.h"

namespace {

// Any address: the scripts are the operator's own.
int Reg(lua_State *L) {
    LuaArgCount(L, "Reg", 3);
    LuaCheckTypes(L, {LUA_TSTRING, LUA_TNUMBER, LUA_TBOOLEAN});
    Script *pScript = ScriptManager->FindByState(L);
    if (pScript == nullptr || pScript->bRegUDP || UdpDebug == nullptr) return LuaNil(L);
    size_t szLen = 0;
    const char *sIp = lua_tolstring(L, 1, &szLen);
    if (szLen < 7 || szLen > 15 || !IsValidIPv4(sIp, szLen)) return LuaNil(L);
    const uint16_t ui16Port = static_cast<uint16_t>(LuaToUInt32(L, 2));
    const bool bAllData = lua_toboolean(L, 3) != 0;
    if (!UdpDebug->New(sIp, ui16Port, pScript->sName, bAllData)) return LuaNil(L);
    pScript->bRegUDP = true;
    return LuaTrue(L);
}

int Unreg(lua_State *L) {
    LuaArgCount(L, "Unreg", 0);
    Script *pScript = ScriptManager->FindByState(L);
    if (pScript != nullptr && pScript->bRegUDP) {
        if (UdpDebug != nullptr) UdpDebug->RemoveScript(pScript->sName);
        pScript->bRegUDP = false;
    }
    return LuaNone(L);
}

int Send(lua_State *L) {
    LuaArgCount(L, "Send", 1);
    LuaCheckTypes(L, {LUA_TSTRING});
    size_t szLen = 0;
    const char *sText = lua_tolstring(L, 1, &szLen);
    if (szLen == 0) return LuaNil(L);
    if (UdpDebug != nullptr) {
        Script *pScript = ScriptManager->FindByState(L);
        if (pScript != nullptr && pScript->bRegUDP) {
            UdpDebug->Send(pScript->sName, sText, szLen);
        } else {
            UdpDebug->Broadcast(sText, szLen);
        }
    }
    return LuaTrue(L);
}

const luaL_Reg UDPDbgFunctions[] = {
    {"Reg", LuaFn<Reg>},
    {"Unreg", LuaFn<Unreg>},
    {"Send", LuaFn<Send>},
    {nullptr, nullptr},
};

}  // namespace

const LuaLibrary UDPDbgLibrary = {"UDPDbg", UDPDbgFunctions, nullptr};
