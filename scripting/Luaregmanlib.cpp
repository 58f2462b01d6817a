// The library `RegMan`: the registered users (nick, password, profile) listed, added, changed and
// removed by scripts. The store keeps the open registered-users window in step and writes
// cfg/RegisteredUsers.xml after each change; the online user of the nick follows a change at once
// (server/Regonline.h), as with the chat commands and the windows.
#include <lua.hpp>

#include <cstdint>
#include <cstring>

#include "foundation/Hashregmanager.h"
#include "foundation/Profilemanager.h"
#include "scripting/Luaargs.h"
#include "scripting/Lualibs.h"
#include "server/Regonline.h"

namespace {

// {sNick, sPassword, iProfile}.
void PushReg(lua_State *L, const RegUser *reg) {
    lua_checkstack(L, 3);
    lua_createtable(L, 0, 3);
    const int iTable = lua_gettop(L);
    lua_pushliteral(L, "sNick");
    lua_pushstring(L, reg->sNick);
    lua_rawset(L, iTable);
    lua_pushliteral(L, "sPassword");
    lua_pushstring(L, reg->sPass);
    lua_rawset(L, iTable);
    lua_pushliteral(L, "iProfile");
    lua_pushnumber(L, reg->ui16Profile);
    lua_rawset(L, iTable);
}

// A new table of the registrations for which keep(reg) holds, in the store's order; the
// collector waits meanwhile (a finalizer could remove a registration).
template <class Keep>
int PushList(lua_State *L, Keep keep) {
    const LuaGcHold hold(L);
    lua_settop(L, 0);
    lua_checkstack(L, 3);
    lua_newtable(L);
    int i = 0;
    for (const RegUser *reg = hashRegManager->RegListS; reg != nullptr; reg = reg->next) {
        if (!keep(reg)) continue;
        lua_pushnumber(L, ++i);
        PushReg(L, reg);
        lua_rawset(L, 1);
    }
    return 1;
}

// The registration of a nick argument (type checked); null when empty or not registered.
RegUser *FindReg(lua_State *L, const int iArg) {
    size_t szLen;
    const char *sNick = lua_tolstring(L, iArg, &szLen);
    return szLen == 0 ? nullptr : hashRegManager->Find(sNick, szLen);
}

bool GrantsOp(const RegUser *reg) { return ProfileMan->ProfileHasPermission(reg->ui16Profile, ProfileManager::bIsOP); }

int Save(lua_State *L) {
    LuaArgCount(L, "Save", 0);
    hashRegManager->SaveXmlRegList();
    return LuaNone(L);
}

int GetRegsByProfile(lua_State *L) {
    LuaArgCount(L, "GetRegsByProfile", 1);
    LuaCheckTypes(L, {LUA_TNUMBER});
    const uint16_t ui16Profile = LuaToUInt16(L, 1);
    return PushList(L, [ui16Profile](const RegUser *reg) { return reg->ui16Profile == ui16Profile; });
}

int GetNonOps(lua_State *L) {
    LuaArgCount(L, "GetNonOps", 0);
    return PushList(L, [](const RegUser *reg) { return !GrantsOp(reg); });
}

int GetOps(lua_State *L) {
    LuaArgCount(L, "GetOps", 0);
    return PushList(L, [](const RegUser *reg) { return GrantsOp(reg); });
}

int GetReg(lua_State *L) {
    LuaArgCount(L, "GetReg", 1);
    LuaCheckTypes(L, {LUA_TSTRING});
    const LuaGcHold hold(L);
    const RegUser *reg = FindReg(L, 1);
    if (reg == nullptr) return LuaNil(L);
    lua_settop(L, 0);
    PushReg(L, reg);
    return 1;
}

int GetRegs(lua_State *L) {
    LuaArgCount(L, "GetRegs", 0);
    return PushList(L, [](const RegUser *) { return true; });
}

int AddReg(lua_State *L) {
    LuaArgCount(L, "AddReg", 3);
    LuaCheckTypes(L, {LUA_TSTRING, LUA_TSTRING, LUA_TNUMBER});
    size_t szNick, szPass;
    const char *sNick = lua_tolstring(L, 1, &szNick);
    const char *sPass = lua_tolstring(L, 2, &szPass);
    const uint16_t ui16Profile = LuaToUInt16(L, 3);
    // A value against the rules gives no result at all.
    if (CheckRegNick(sNick, szNick) != RegValue::Ok || CheckRegPass(sPass, szPass, true) != RegValue::Ok ||
        ui16Profile >= ProfileMan->iProfileCount) {
        return LuaNone(L);
    }
    // Adds the row of the open window and writes the file; false for a nick registered already.
    if (!hashRegManager->AddNewReg(sNick, sPass, ui16Profile)) return LuaNil(L);
    const RegUser *reg = hashRegManager->Find(sNick, szNick);
    if (reg != nullptr) RegistrationAdded(reg, "AddReg");
    return LuaTrue(L);
}

int DelReg(lua_State *L) {
    LuaArgCount(L, "DelReg", 1);
    LuaCheckTypes(L, {LUA_TSTRING});
    RegUser *reg = FindReg(L, 1);
    if (reg == nullptr) return LuaNil(L);
    // The online user first, while the record (and its nick) still exists.
    RegistrationRemoved(reg->sNick, strlen(reg->sNick), "DelReg");
    // Removes the window's row, unlinks and frees the record, writes the file.
    hashRegManager->DelReg(reg);
    return LuaTrue(L);
}

int ChangeReg(lua_State *L) {
    LuaArgCount(L, "ChangeReg", 3);
    LuaCheckTypes(L, {LUA_TSTRING, LUA_TSTRING, LUA_TNUMBER});
    size_t szNick, szPass;
    const char *sNick = lua_tolstring(L, 1, &szNick);
    const char *sPass = lua_tolstring(L, 2, &szPass);
    const uint16_t ui16Profile = LuaToUInt16(L, 3);
    if (CheckRegNick(sNick, szNick) != RegValue::Ok || CheckRegPass(sPass, szPass, false) != RegValue::Ok ||
        ui16Profile >= ProfileMan->iProfileCount) {
        return LuaNil(L);
    }
    RegUser *reg = hashRegManager->Find(sNick, szNick);
    if (reg == nullptr) return LuaNil(L);
    // A password that cannot be copied changes nothing: record, row, file and online user stay.
    if (!hashRegManager->ChangeReg(reg, sPass, ui16Profile)) return LuaNil(L);
    RegistrationChanged(reg, "ChangeReg1", "ChangeReg2");
    return LuaTrue(L);
}

int ClrRegBadPass(lua_State *L) {
    LuaArgCount(L, "ClrRegBadPass", 1);
    LuaCheckTypes(L, {LUA_TSTRING});
    RegUser *reg = FindReg(L, 1);
    if (reg == nullptr) return LuaNil(L);
    reg->ui8BadPassCount = 0;
    return LuaTrue(L);
}

const luaL_Reg RegManFunctions[] = {
    {"Save", LuaFn<Save>},
    {"GetRegsByProfile", LuaFn<GetRegsByProfile>},
    {"GetNonOps", LuaFn<GetNonOps>},
    {"GetOps", LuaFn<GetOps>},
    {"GetReg", LuaFn<GetReg>},
    {"GetRegs", LuaFn<GetRegs>},
    {"AddReg", LuaFn<AddReg>},
    {"DelReg", LuaFn<DelReg>},
    {"ChangeReg", LuaFn<ChangeReg>},
    {"ClrRegBadPass", LuaFn<ClrRegBadPass>},
    {nullptr, nullptr},
};

}  // namespace

const LuaLibrary RegManLibrary = {"RegMan", RegManFunctions, nullptr};
