#include "scripting/Luaargs.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "foundation/Logs.h"
#include "scripting/Luascriptmanager.h"

void LuaRaiseCaught(lua_State *L, const char *sWhat) {
    luaL_error(L, "%s", sWhat);
    __builtin_unreachable();  // luaL_error does not return
}

int LuaArgCount(lua_State *L, const char *sName, int iMin, int iMax) {
    const int iCount = lua_gettop(L);
    if (iCount >= iMin && iCount <= iMax) return iCount;
    char sCounts[64];
    if (iMin == iMax) {
        snprintf(sCounts, sizeof(sCounts), "%d", iMin);
    } else if (iMax == iMin + 1) {
        snprintf(sCounts, sizeof(sCounts), "%d or %d", iMin, iMax);
    } else {
        int iLen = 0;
        for (int i = iMin; i < iMax - 1 && iLen < 48; i++) {
            iLen += snprintf(sCounts + iLen, sizeof(sCounts) - size_t(iLen), "%d, ", i);
        }
        snprintf(sCounts + iLen, sizeof(sCounts) - size_t(iLen), "%d or %d", iMax - 1, iMax);
    }
    luaL_error(L, "bad argument count to '%s' (%s expected, got %d)", sName, sCounts, iCount);
    return iCount;  // not reached
}

void LuaCheckTypes(lua_State *L, std::initializer_list<int> types) {
    int iArg = 1;
    for (int iType : types) {
        if (lua_type(L, iArg) != iType) luaL_checktype(L, iArg, iType);
        iArg++;
    }
}

void LuaInvalidId(lua_State *L, int iArg, const char *sName) {
    luaL_error(L, "bad argument #%d to '%s' (it's not valid id)", iArg, sName);
    __builtin_unreachable();
}

int32_t LuaTruncInt32(lua_Number dValue) {
    if (!std::isfinite(dValue)) return 0;
    double d = std::fmod(std::trunc(dValue), 4294967296.0);
    if (d < 0) d += 4294967296.0;
    return static_cast<int32_t>(static_cast<uint32_t>(d));
}

int LuaNil(lua_State *L) {
    lua_settop(L, 0);
    lua_pushnil(L);
    return 1;
}

int LuaNone(lua_State *L) {
    lua_settop(L, 0);
    return 0;
}

size_t LuaFormat(const char *sTag, const char *sFormat, ...) {
    va_list args;
    va_start(args, sFormat);
    const int iLen = vsnprintf(ScriptManager->sTextBuffer, ScriptMan::TEXT_BUFFER_SIZE, sFormat, args);
    va_end(args);
    return CheckFormatResult(iLen, ScriptMan::TEXT_BUFFER_SIZE, sTag) ? size_t(iLen) : 0;
}
