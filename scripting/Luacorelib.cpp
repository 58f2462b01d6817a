// The Core library.
#include <cstring>

#include "foundation/Logs.h"
#include "scripting/Luaargs.h"
#include "scripting/Lualibs.h"
#include "scripting/Luascriptmanager.h"
#include "server/Globalqueue.h"
#include "server/Hashusrmanager.h"
#include "server/User.h"

namespace {

constexpr size_t MAX_DATA = 128000;

// Raw data as sent: one or more whole commands; a missing closing "|" is added in sTextBuffer.
const char *RawData(const char *sData, size_t &szLen) {
    if (sData[szLen - 1] == '|') return sData;
    char *sBuf = ScriptManager->sTextBuffer;
    memcpy(sBuf, sData, szLen);
    sBuf[szLen++] = '|';
    return sBuf;
}

int GetQuivanPath(lua_State *L) {
    LuaArgCount(L, "GetQuivanPath", 0);
    lua_pushlstring(L, sLuaPath.c_str(), sLuaPath.size());
    return 1;
}

int Disconnect(lua_State *L) {
    LuaArgCount(L, "Disconnect", 1);
    User *u = nullptr;
    const int iType = lua_type(L, 1);
    if (iType == LUA_TTABLE) {
        u = CheckUserTable(L, 1, "Disconnect");
    } else if (iType == LUA_TSTRING) {
        size_t szLen = 0;
        const char *sNick = lua_tolstring(L, 1, &szLen);
        if (szLen == 0) return LuaNone(L);
        u = hashManager != nullptr ? hashManager->FindUser(sNick, szLen) : nullptr;
    } else {
        return luaL_error(L, "bad argument #1 to 'Disconnect' (user table or string expected, got %s)",
                          lua_typename(L, iType));
    }
    if (u == nullptr) return LuaNil(L);
    UserClose(u);
    lua_settop(L, 0);
    lua_pushboolean(L, 1);
    return 1;
}

int SendToAll(lua_State *L) {
    LuaArgCount(L, "SendToAll", 1);
    LuaCheckTypes(L, {LUA_TSTRING});
    size_t szLen = 0;
    const char *sData = lua_tolstring(L, 1, &szLen);
    if (szLen == 0 || sData[0] == '\0' || szLen > MAX_DATA || globalQ == nullptr) return LuaNone(L);
    sData = RawData(sData, szLen);
    globalQ->Store(sData, szLen);
    return LuaNone(L);
}

int SendToUser(lua_State *L) {
    LuaArgCount(L, "SendToUser", 2);
    LuaCheckTypes(L, {LUA_TTABLE, LUA_TSTRING});
    User *u = CheckUserTable(L, 2, "SendToUser");
    if (u == nullptr) return LuaNone(L);
    size_t szLen = 0;
    const char *sData = lua_tolstring(L, 2, &szLen);
    if (szLen == 0 || szLen > MAX_DATA) return LuaNone(L);
    sData = RawData(sData, szLen);
    UserQueueData(u, sData, szLen);
    return LuaNone(L);
}

// The rows in the library's order; the functions not here come with the rest of the library.
const luaL_Reg CoreFunctions[] = {
    {"GetQuivanPath", LuaFn<GetQuivanPath>},
    {"Disconnect", LuaFn<Disconnect>},
    {"SendToAll", LuaFn<SendToAll>},
    {"SendToUser", LuaFn<SendToUser>},
    {nullptr, nullptr},
};

// The library table is on the stack top.
void SetVersion(lua_State *L) {
    lua_pushlstring(L, "0.4.1.1", 7);
    lua_setfield(L, -2, "Version");
}

}  // namespace

const LuaLibrary CoreLibrary = {"Core", CoreFunctions, SetVersion};
