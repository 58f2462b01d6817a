// The IP2Country library: the country of an address, as its two-letter code or English name, and
// the country a user was given at login.
#include <lua.hpp>

#include <cstdint>

#include "foundation/Ip2country.h"
#include "foundation/Utility.h"
#include "scripting/Luaargs.h"
#include "scripting/Lualibs.h"
#include "server/User.h"

namespace {

// The code or name of the first range holding the address; unknown while no table exists.
const char *CountryOf(const uint32_t ui32Ip, const bool bName) {
    return IP2Country != nullptr ? IP2Country->Find(ui32Ip, bName) : IP2CC::GetCountry(IP2CC::UNKNOWN, bName);
}

// Argument 1, a string: its country, or nil for an empty or invalid address.
int ByAddress(lua_State *L, const bool bName) {
    size_t szLen = 0;
    const char *sIp = lua_tolstring(L, 1, &szLen);
    uint32_t ui32Ip = 0;
    if (szLen == 0 || !IPv4ToNumber(sIp, szLen, ui32Ip)) return LuaNil(L);
    const char *sCountry = CountryOf(ui32Ip, bName);
    lua_settop(L, 0);
    if (bName) {
        lua_pushstring(L, sCountry);
    } else {
        lua_pushlstring(L, sCountry, 2);
    }
    return 1;
}

int GetCountryCode(lua_State *L) {
    LuaArgCount(L, "GetCountryCode", 1);
    if (lua_type(L, 1) != LUA_TSTRING) {
        return luaL_error(L, "bad argument to 'GetCountryCode' (string expected, got %s)", luaL_typename(L, 1));
    }
    return ByAddress(L, false);
}

int GetCountryName(lua_State *L) {
    LuaArgCount(L, "GetCountryName", 1);
    const int iType = lua_type(L, 1);
    if (iType == LUA_TSTRING) return ByAddress(L, true);
    if (iType != LUA_TTABLE) {
        return luaL_error(L, "bad argument to 'GetCountryName' (string or table expected, got %s)",
                          lua_typename(L, iType));
    }
    User *u = CheckUserTable(L, 1, "GetCountryName");
    if (u == nullptr) return LuaNil(L);
    // The country found at login, not a new look-up.
    lua_settop(L, 0);
    lua_pushstring(L, IP2CC::GetCountry(u->ui8Country, true));
    return 1;
}

const luaL_Reg IP2CountryFunctions[] = {
    {"GetCountryCode", LuaFn<GetCountryCode>},
    {"GetCountryName", LuaFn<GetCountryName>},
    {nullptr, nullptr},
};

}  // namespace

const LuaLibrary IP2CountryLibrary = {"IP2Country", IP2CountryFunctions, nullptr};
