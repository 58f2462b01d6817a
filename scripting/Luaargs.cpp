#include "scripting/Luaargs.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/Hashregmanager.h"
#include "foundation/Ip2country.h"
#include "foundation/Logs.h"
#include "scripting/Luascriptmanager.h"
#include "server/Hashusrmanager.h"
#include "server/Udpdebug.h"
#include "server/User.h"

void LuaRaiseCaught(lua_State *L, const char *sWhat) {
    luaL_error(L, "%s", sWhat);
    __builtin_unreachable();  // luaL_error does not return
}

// --- the collector during walks --------------------------------------------------------------

// The collector as the holds of one state see it: a userdata in the state's registry.
struct GcWatch {
    bool bStoppedByScript = false;  // its collectgarbage("stop"), until "restart", "collect" or "step"
    uint32_t ui32Holds = 0;
};

namespace {

char kGcWatchKey;  // the registry key (its address)

GcWatch *FindGcWatch(lua_State *L) {
    lua_pushlightuserdata(L, &kGcWatchKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    GcWatch *pWatch = static_cast<GcWatch *>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return pWatch;
}

// The base library's collectgarbage, the same options, results and errors; it also notes the
// script's stop. A "collect" or a "step" leaves the collector running, as "restart" does.
int WatchedCollectGarbage(lua_State *L) {
    static const char *const sOptions[] = {"stop", "restart", "collect", "count", "step", "setpause", "setstepmul",
                                           nullptr};
    static const int iWhat[] = {LUA_GCSTOP, LUA_GCRESTART, LUA_GCCOLLECT, LUA_GCCOUNT, LUA_GCSTEP, LUA_GCSETPAUSE,
                                LUA_GCSETSTEPMUL};
    const int iOption = luaL_checkoption(L, 1, "collect", sOptions);
    const int iData = luaL_optint(L, 2, 0);
    const int iResult = lua_gc(L, iWhat[iOption], iData);
    GcWatch *pWatch = static_cast<GcWatch *>(lua_touserdata(L, lua_upvalueindex(1)));
    switch (iWhat[iOption]) {
        case LUA_GCSTOP: pWatch->bStoppedByScript = true; break;
        case LUA_GCRESTART:
        case LUA_GCCOLLECT: pWatch->bStoppedByScript = false; break;
        case LUA_GCCOUNT:
            lua_pushnumber(L, iResult + lua_Number(lua_gc(L, LUA_GCCOUNTB, 0)) / 1024);
            return 1;
        case LUA_GCSTEP:
            pWatch->bStoppedByScript = false;
            lua_pushboolean(L, iResult);
            return 1;
        default: break;
    }
    lua_pushnumber(L, iResult);
    return 1;
}

}  // namespace

void LuaWatchCollector(lua_State *L) {
    lua_pushlightuserdata(L, &kGcWatchKey);
    GcWatch *pWatch = new (lua_newuserdata(L, sizeof(GcWatch))) GcWatch;  // trivial: Lua frees it
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, pWatch);
    lua_pushcclosure(L, WatchedCollectGarbage, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, "collectgarbage");
}

LuaGcHold::LuaGcHold(lua_State *L) : L_(L), pWatch_(FindGcWatch(L)) {
    if (pWatch_ == nullptr) {
        lua_gc(L_, LUA_GCSTOP, 0);
    } else if (pWatch_->ui32Holds++ == 0 && !pWatch_->bStoppedByScript) {
        lua_gc(L_, LUA_GCSTOP, 0);
    }
}

// No stack use here: this may run while a Lua error unwinds.
LuaGcHold::~LuaGcHold() {
    if (pWatch_ == nullptr) {
        lua_gc(L_, LUA_GCRESTART, 0);
    } else if (--pWatch_->ui32Holds == 0 && !pWatch_->bStoppedByScript) {
        lua_gc(L_, LUA_GCRESTART, 0);
    }
}

// --- argument checks --------------------------------------------------------------------------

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

bool LuaGoodBotNick(const char *sNick, const size_t szLen) { return CheckRegNick(sNick, szLen) == RegValue::Ok; }

bool LuaGoodBotField(const char *sText, const size_t szLen) {
    return szLen <= 64 && memchr(sText, '$', szLen) == nullptr && memchr(sText, '|', szLen) == nullptr;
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

int LuaTrue(lua_State *L) {
    lua_settop(L, 0);
    lua_pushboolean(L, 1);
    return 1;
}

namespace {

size_t LuaVFormat(const char *sTag, const char *sFormat, va_list args) {
    const int iLen = vsnprintf(ScriptManager->sTextBuffer, ScriptMan::TEXT_BUFFER_SIZE, sFormat, args);
    return CheckFormatResult(iLen, ScriptMan::TEXT_BUFFER_SIZE, sTag) ? size_t(iLen) : 0;
}

}  // namespace

size_t LuaFormat(const char *sTag, const char *sFormat, ...) {
    va_list args;
    va_start(args, sFormat);
    const size_t szLen = LuaVFormat(sTag, sFormat, args);
    va_end(args);
    return szLen;
}

void LuaDebugf(const char *sTag, const char *sFormat, ...) {
    va_list args;
    va_start(args, sFormat);
    const size_t szLen = LuaVFormat(sTag, sFormat, args);
    va_end(args);
    if (szLen != 0 && UdpDebug != nullptr) UdpDebug->Broadcast(ScriptManager->sTextBuffer, szLen);
}

namespace {

void SetText(lua_State *L, int iTable, const char *sKey, const char *sText, size_t szLen) {
    if (sText == nullptr) return;  // nil: the key stays absent
    lua_pushstring(L, sKey);
    lua_pushlstring(L, sText, szLen);
    lua_rawset(L, iTable);
}

void SetNumber(lua_State *L, int iTable, const char *sKey, lua_Number dValue) {
    lua_pushstring(L, sKey);
    lua_pushnumber(L, dValue);
    lua_rawset(L, iTable);
}

void SetBoolean(lua_State *L, int iTable, const char *sKey, bool bValue) {
    lua_pushstring(L, sKey);
    lua_pushboolean(L, bValue ? 1 : 0);
    lua_rawset(L, iTable);
}

}  // namespace

namespace {

char kTagsKey;  // the registry key (its address) of the state's connection tags

// The metatable that tags every user table made for u's connection: {[1] = u's serial}, one per
// connection and state, kept while a table holds it (a weak-valued table of them by serial in the
// registry). It carries no metamethod; the serial stays out of the user table's keys, which are
// the ones listed and which a script may walk.
void PushTag(lua_State *L, const User *u) {
    lua_pushlightuserdata(L, &kTagsKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_type(L, -1) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_createtable(L, 0, 1);
        lua_pushliteral(L, "__mode");
        lua_pushliteral(L, "v");
        lua_rawset(L, -3);
        lua_setmetatable(L, -2);
        lua_pushlightuserdata(L, &kTagsKey);
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    const lua_Number dSerial = lua_Number(u->ui64Serial);
    lua_pushnumber(L, dSerial);
    lua_rawget(L, -2);
    if (lua_type(L, -1) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_createtable(L, 1, 0);
        lua_pushnumber(L, dSerial);
        lua_rawseti(L, -2, 1);
        lua_pushnumber(L, dSerial);
        lua_pushvalue(L, -2);
        lua_rawset(L, -4);
    }
    lua_remove(L, -2);
}

// Argument 1 names u as far as its tag tells: true for a table without a tag (a script built it,
// or gave it a metatable of its own), and for a table tagged with u's own serial.
bool TaggedFor(lua_State *L, const User *u) {
    if (lua_getmetatable(L, 1) == 0) return true;
    lua_rawgeti(L, -1, 1);
    const bool bOther = lua_type(L, -1) == LUA_TNUMBER && lua_tonumber(L, -1) != lua_Number(u->ui64Serial);
    lua_pop(L, 2);
    return !bOther;
}

}  // namespace

void PushUserTable(lua_State *L, User *u, bool bFull) {
    lua_checkstack(L, 5);
    lua_createtable(L, 0, bFull ? 30 : 4);
    const int iTable = lua_gettop(L);
    PushTag(L, u);
    lua_setmetatable(L, iTable);
    SetText(L, iTable, "sNick", u->Nick, u->ui32NickLen);
    lua_pushliteral(L, "uptr");
    lua_pushlightuserdata(L, u);
    lua_rawset(L, iTable);
    SetText(L, iTable, "sIP", u->sIP, u->ui8IpLen);
    SetNumber(L, iTable, "iProfile", u->iProfile);
    if (bFull) PushUserFullData(L, u, iTable);
}

void PushUserFullData(lua_State *L, User *u, int iTable) {
    if (iTable < 0) iTable = lua_gettop(L) + iTable + 1;
    lua_checkstack(L, 3);
    const char cMode = u->sMode;
    SetText(L, iTable, "sMode", cMode != 0 ? &cMode : nullptr, 1);
    SetText(L, iTable, "sMyInfoString", u->MyInfoTag, u->ui32MyInfoTagLen);
    SetText(L, iTable, "sDescription", u->sDescription, u->ui16DescriptionLen);
    SetText(L, iTable, "sTag", u->sTag, u->ui16TagLen);
    SetText(L, iTable, "sConnection", u->sConnection, u->ui16ConnectionLen);
    SetText(L, iTable, "sEmail", u->sEmail, u->ui16EmailLen);
    SetText(L, iTable, "sClient", u->sClient, u->ui16ClientLen);
    SetText(L, iTable, "sClientVersion", u->sClientVersion, u->ui16ClientVersionLen);
    SetText(L, iTable, "sVersion", u->Version, u->Version != nullptr ? strlen(u->Version) : 0);
    if (IP2Country != nullptr && IP2Country->ui32Count != 0) {
        SetText(L, iTable, "sCountryCode", IP2CC::GetCountry(u->ui8Country, false), 2);
    }
    SetBoolean(L, iTable, "bConnected", u->ui8LoginState == STATE_ONLINE);
    SetBoolean(L, iTable, "bActive", (u->ui32UserFlags & UF_ACTIVE_MODE) != 0);
    SetBoolean(L, iTable, "bOperator", (u->ui32UserFlags & UF_OPERATOR) != 0);
    SetBoolean(L, iTable, "bUserCommand", (u->ui32UserFlags & UF_USERCOMMAND) != 0);
    SetBoolean(L, iTable, "bQuickList", (u->ui32UserFlags & UF_QUICKLIST) != 0);
    SetBoolean(L, iTable, "bSuspiciousTag", (u->ui32UserFlags & UF_TAG_TO_REPORT) != 0);
    SetNumber(L, iTable, "iShareSize", lua_Number(u->iShareSize));
    SetNumber(L, iTable, "iHubs", u->iHubs);
    if ((u->ui32UserFlags & UF_SINGLE_HUB_COUNT) == 0) {
        SetNumber(L, iTable, "iNormalHubs", u->iNormalHubs);
        SetNumber(L, iTable, "iRegHubs", u->iRegHubs);
        SetNumber(L, iTable, "iOpHubs", u->iOpHubs);
    }
    SetNumber(L, iTable, "iSlots", u->iSlots);
    SetNumber(L, iTable, "iLlimit", u->iLlimit);
    SetNumber(L, iTable, "iDefloodWarns", u->iDefloodWarns);
    SetNumber(L, iTable, "iMagicByte", static_cast<int8_t>(u->iMagicByte));
    SetNumber(L, iTable, "iLoginTime", lua_Number(u->iLoginTime));
}

User *CheckUserTable(lua_State *L, int iArgs, const char *sName) {
    lua_settop(L, iArgs);
    lua_getfield(L, 1, "uptr");
    if (lua_type(L, iArgs + 1) != LUA_TLIGHTUSERDATA) {
        luaL_error(L, "bad argument #1 to '%s' (it's not user table)", sName);
    }
    User *u = static_cast<User *>(lua_touserdata(L, iArgs + 1));
    if (u == nullptr) return nullptr;
    if (ScriptManager != nullptr && u == ScriptManager->ActualUser) return TaggedFor(L, u) ? u : nullptr;

    lua_getfield(L, 1, "sNick");
    if (lua_type(L, iArgs + 2) != LUA_TSTRING) {
        luaL_error(L, "bad argument #1 to '%s' (it's not user table)", sName);
    }
    size_t szLen = 0;
    const char *sNick = lua_tolstring(L, iArgs + 2, &szLen);
    // Only the online user of that nick, and only when it is the very object the table names;
    // the address is compared, never followed, before the nick table confirms it.
    User *pOnline = FindOnline(sNick, szLen);
    return pOnline == u && TaggedFor(L, pOnline) ? pOnline : nullptr;
}
