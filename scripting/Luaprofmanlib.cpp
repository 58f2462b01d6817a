// The library `ProfMan`: the ordered profiles and their named rights, read and edited by scripts.
// Every change goes through the profile store, which keeps the open profile window in step and
// renumbers registrations and online users; only AddProfile and RemoveProfile write
// cfg/Profiles.xml themselves (moving and removing make the store save both files).
#include <lua.hpp>

#include <cstdint>
#include <cstring>

#include "foundation/Profilemanager.h"
#include "scripting/Luaargs.h"
#include "scripting/Lualibs.h"

namespace {

// Counted in bytes, as lua_tolstring reports the length: a name of 64 bytes passes, one of 65
// gives nil. AddProfile and SetProfileName apply it; the look-ups by name do not need it.
constexpr size_t kMaxProfileName = 64;

using PM = ProfileManager;

// Profile numbers are positions from 0 to iProfileCount - 1, so with 3 profiles 2 exists and 3
// does not. ProfilesTable is indexed without a further check, so a number from a script has to
// pass here first.
inline bool Exists(const uint16_t ui16Profile) { return ui16Profile < ProfileMan->iProfileCount; }

// {bIsOP = 1, ...}: one field per granted named right.
void PushPermissions(lua_State *L, const ProfileItem *pProfile) {
    // One slot each for the table, a key and its value, the most that is on the stack at once
    // here.
    lua_checkstack(L, 3);
    lua_newtable(L);
    const int iTable = lua_gettop(L);
    for (int i = 0; i < PM::PERMISSION_COUNT; i++) {
        // A right that is not granted gets no field instead of a 0, because Lua takes 0 as true: a
        // script can then test the field directly.
        if (pProfile->bPermissions[i] != 1) continue;
        lua_pushstring(L, PM::PermissionKeys[i]);
        lua_pushnumber(L, 1);
        lua_rawset(L, iTable);
    }
}

// {sProfileName, iProfileNumber, tProfilePermissions}; under a LuaGcHold (a finalizer could
// remove the profile).
void PushProfile(lua_State *L, const uint16_t ui16Profile) {
    // The caller has checked the number. The pointer stays in use across pushes that allocate,
    // which is why the collector has to wait.
    const ProfileItem *pProfile = ProfileMan->ProfilesTable[ui16Profile];
    lua_checkstack(L, 3);
    lua_newtable(L);
    const int iTable = lua_gettop(L);
    lua_pushliteral(L, "sProfileName");
    lua_pushstring(L, pProfile->sName);
    lua_rawset(L, iTable);
    lua_pushliteral(L, "iProfileNumber");
    lua_pushnumber(L, ui16Profile);
    lua_rawset(L, iTable);
    lua_pushliteral(L, "tProfilePermissions");
    // Leaves its table on top of the key pushed before, just as the lua_rawset below expects the
    // pair.
    PushPermissions(L, pProfile);
    lua_rawset(L, iTable);
}

// A name argument (type checked) usable as a C text: no NUL inside.
const char *Name(lua_State *L, const int iArg, size_t &szLen) {
    // The text belongs to Lua and stays valid only while the argument is on the stack. The length
    // is set even when the name is refused.
    const char *sName = lua_tolstring(L, iArg, &szLen);
    // The store takes a plain C text, so "ab", NUL, "c" would be read as "ab" and could match
    // another profile.
    return memchr(sName, '\0', szLen) == nullptr ? sName : nullptr;
}

// Gives the number of the new profile, or nil when the name is refused here or by the store, which
// answers with a negative number.
int AddProfile(lua_State *L) {
    LuaArgCount(L, "AddProfile", 1);
    LuaCheckTypes(L, {LUA_TSTRING});
    size_t szLen;
    const char *sName = Name(L, 1, szLen);
    // A NUL would be a byte below '!': refused like the others.
    if (sName == nullptr || szLen == 0 || szLen > kMaxProfileName) return LuaNil(L);
    const int32_t iNew = ProfileMan->TryAddProfile(sName);
    if (iNew < 0) return LuaNil(L);
    ProfileMan->SaveProfiles();
    // The argument is dropped only now, as sName points into it until the store has used it.
    lua_settop(L, 0);
    lua_pushnumber(L, iNew);
    return 1;
}

// Only the answer 1 of the store counts as removed. An unusable name and a name that the store
// does not remove both give nil, so a script cannot tell them apart.
int RemoveProfile(lua_State *L) {
    LuaArgCount(L, "RemoveProfile", 1);
    LuaCheckTypes(L, {LUA_TSTRING});
    size_t szLen;
    const char *sName = Name(L, 1, szLen);
    if (sName == nullptr || szLen == 0) return LuaNil(L);
    // Saves cfg/Profiles.xml and cfg/RegisteredUsers.xml itself, as the numbers changed.
    return ProfileMan->RemoveProfileByName(sName) == 1 ? LuaTrue(L) : LuaNil(L);
}

int MoveDown(lua_State *L) {
    LuaArgCount(L, "MoveDown", 1);
    LuaCheckTypes(L, {LUA_TNUMBER});
    const uint16_t ui16Profile = LuaToUInt16(L, 1);
    // The last profile has nothing below it: with 3 profiles, 1 may move (2 < 3) and 2 may not (3
    // >= 3). The sum is made in 32 bits, so 65535 cannot wrap to 0 and pass.
    if (uint32_t(ui16Profile) + 1 >= ProfileMan->iProfileCount) return LuaNil(L);
    ProfileMan->MoveProfileDown(ui16Profile);
    return LuaTrue(L);
}

int MoveUp(lua_State *L) {
    LuaArgCount(L, "MoveUp", 1);
    LuaCheckTypes(L, {LUA_TNUMBER});
    const uint16_t ui16Profile = LuaToUInt16(L, 1);
    // Profile 0 is already at the top.
    if (ui16Profile == 0 || !Exists(ui16Profile)) return LuaNil(L);
    ProfileMan->MoveProfileUp(ui16Profile);
    return LuaTrue(L);
}

int GetProfile(lua_State *L) {
    LuaArgCount(L, "GetProfile", 1);
    int32_t iProfile = -1;
    // The actual type decides, not what could be converted: the string "2" is looked up as a name,
    // the number 2 as a position. Both ways end in iProfile, where -1 means not found.
    switch (lua_type(L, 1)) {
        case LUA_TSTRING: {
            size_t szLen;
            const char *sName = Name(L, 1, szLen);
            if (sName != nullptr && szLen != 0) iProfile = ProfileMan->IndexOfProfile(sName);
            break;
        }
        case LUA_TNUMBER: {
            const uint16_t ui16Profile = LuaToUInt16(L, 1);
            if (Exists(ui16Profile)) iProfile = ui16Profile;
            break;
        }
        default:
            return luaL_error(L, "bad argument #1 to 'GetProfile' (string or number expected, got %s)",
                              lua_typename(L, lua_type(L, 1)));
    }
    if (iProfile < 0) return LuaNil(L);
    // Held until the return, so that the profile found above is still at this number while its
    // table is built.
    const LuaGcHold hold(L);
    lua_settop(L, 0);
    PushProfile(L, uint16_t(iProfile));
    return 1;
}

int GetProfiles(lua_State *L) {
    LuaArgCount(L, "GetProfiles", 0);
    // Taken before the first allocation, so that the count and the positions stay the same for the
    // whole loop.
    const LuaGcHold hold(L);
    lua_checkstack(L, 3);
    lua_createtable(L, ProfileMan->iProfileCount, 0);
    const int iTable = lua_gettop(L);
    for (uint16_t i = 0; i < ProfileMan->iProfileCount; i++) {
        // Lua lists begin at 1 and profile numbers at 0: entry 1 holds the profile with
        // iProfileNumber 0.
        lua_pushnumber(L, i + 1);
        PushProfile(L, i);
        lua_rawset(L, iTable);
    }
    return 1;
}

int GetProfilePermission(lua_State *L) {
    LuaArgCount(L, "GetProfilePermission", 2);
    LuaCheckTypes(L, {LUA_TNUMBER, LUA_TNUMBER});
    const uint16_t ui16Profile = LuaToUInt16(L, 1);
    if (!Exists(ui16Profile)) return LuaNil(L);
    const uint32_t ui32Right = LuaToUInt32(L, 2);
    // An unknown profile is an ordinary nil, but an unknown right is an error of the script. The
    // line below relies on this call not returning.
    if (ui32Right >= uint32_t(PM::PERMISSION_COUNT)) LuaInvalidId(L, 2, "GetProfilePermission");
    return ProfileMan->ProfileHasPermission(ui16Profile, int32_t(ui32Right)) ? LuaTrue(L) : LuaNil(L);
}

int GetProfilePermissions(lua_State *L) {
    LuaArgCount(L, "GetProfilePermissions", 1);
    LuaCheckTypes(L, {LUA_TNUMBER});
    const uint16_t ui16Profile = LuaToUInt16(L, 1);
    if (!Exists(ui16Profile)) return LuaNil(L);
    const LuaGcHold hold(L);
    lua_settop(L, 0);
    // The same table that GetProfile puts into tProfilePermissions, here without name and number
    // around it.
    PushPermissions(L, ProfileMan->ProfilesTable[ui16Profile]);
    return 1;
}

int SetProfileName(lua_State *L) {
    LuaArgCount(L, "SetProfileName", 2);
    LuaCheckTypes(L, {LUA_TNUMBER, LUA_TSTRING});
    const uint16_t ui16Profile = LuaToUInt16(L, 1);
    size_t szLen;
    // Name is not used here: the store gets the length with the text and can find a NUL by itself.
    const char *sName = lua_tolstring(L, 2, &szLen);
    if (!Exists(ui16Profile) || szLen == 0 || szLen > kMaxProfileName) return LuaNil(L);
    // The store refuses a name it could not load back (one holding a NUL).
    if (!ProfileMan->ChangeProfileName(ui16Profile, sName, szLen)) return LuaNil(L);
    return LuaTrue(L);
}

int SetProfilePermission(lua_State *L) {
    LuaArgCount(L, "SetProfilePermission", 3);
    LuaCheckTypes(L, {LUA_TNUMBER, LUA_TNUMBER, LUA_TBOOLEAN});
    const uint16_t ui16Profile = LuaToUInt16(L, 1);
    if (!Exists(ui16Profile)) return LuaNil(L);
    const uint32_t ui32Right = LuaToUInt32(L, 2);
    if (ui32Right >= uint32_t(PM::PERMISSION_COUNT)) LuaInvalidId(L, 2, "SetProfilePermission");
    ProfileMan->SetPermission(ui16Profile, int32_t(ui32Right), lua_toboolean(L, 3) != 0);
    return LuaTrue(L);
}

// The names on the left are what scripts call; the pair of nulls ends the list.
const luaL_Reg ProfManFunctions[] = {
    {"AddProfile", LuaFn<AddProfile>},
    {"RemoveProfile", LuaFn<RemoveProfile>},
    {"MoveDown", LuaFn<MoveDown>},
    {"MoveUp", LuaFn<MoveUp>},
    {"GetProfile", LuaFn<GetProfile>},
    {"GetProfiles", LuaFn<GetProfiles>},
    {"GetProfilePermission", LuaFn<GetProfilePermission>},
    {"GetProfilePermissions", LuaFn<GetProfilePermissions>},
    {"SetProfileName", LuaFn<SetProfileName>},
    {"SetProfilePermission", LuaFn<SetProfilePermission>},
    {nullptr, nullptr},
};

}  // namespace

const LuaLibrary ProfManLibrary = {"ProfMan", ProfManFunctions, nullptr};
