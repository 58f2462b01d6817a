// The library `SetMan`: the hub's settings read and changed by scripts. Every change goes through
// the settings store's setters, so a value is checked and takes effect as one made in the
// settings dialog; a refused value is dropped without a word. Where a script sets several values
// at once (share limit and unit, hub/slot ratio, a bot's identity) the store's rebuilds are held
// back until all are stored and then run once.
#include <lua.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "foundation/Settingmanager.h"
#include "scripting/Luaargs.h"
#include "scripting/Lualibs.h"
#include "scripting/Luascriptmanager.h"
#include "server/Eventqueue.h"
#include "server/Hashusrmanager.h"

namespace {

// The largest share limit the store holds: 1024 of its largest unit (TiB).
constexpr double kMaxShareBytes = 1125899906842624.0;  // 2^50

SetMan *Sm() { return SettingManager; }

// An id argument: truncated to 32 bits and compared unsigned, so a negative id is never valid.
uint32_t Id(lua_State *L, const char *sName, const uint32_t ui32Count) {
    const uint32_t ui32Id = LuaToUInt32(L, 1);
    if (ui32Id >= ui32Count) LuaInvalidId(L, 1, sName);
    return ui32Id;
}

// An integer value for the store: truncated to 32 bits, then its low 16 bits as a signed value.
inline int16_t Short(lua_State *L, const int iArg) { return int16_t(LuaToUInt16(L, iArg)); }

// An empty text is nil.
void PushText(lua_State *L, const char *sText, const size_t szLen) {
    if (sText == nullptr || szLen == 0) {
        lua_pushnil(L);
    } else {
        lua_pushlstring(L, sText, szLen);
    }
}

void SetField(lua_State *L, const int iTable, const char *sKey, const size_t szIdx) {
    lua_pushstring(L, sKey);
    PushText(L, Sm()->sTexts[szIdx], Sm()->ui16TextsLens[szIdx]);
    lua_rawset(L, iTable);
}

void SetFlag(lua_State *L, const int iTable, const char *sKey, const bool bOn) {
    if (!bOn) return;  // nil
    lua_pushstring(L, sKey);
    lua_pushnumber(L, 1);
    lua_rawset(L, iTable);
}

// Runs the setters with the store's rebuilds held back; they are let go again however the
// setters end (a C++ exception or a Lua error unwinding through them too).
template <class F>
void Locked(F f) {
    struct Unlock {
        ~Unlock() { Sm()->bUpdateLocked = false; }
    } unlock;
    Sm()->bUpdateLocked = true;
    f();
}

int Save(lua_State *L) {
    LuaArgCount(L, "Save", 0);
    ScriptManager->SaveScriptList();
    Sm()->SaveXML();
    return LuaNone(L);
}

int GetMOTD(lua_State *L) {
    LuaArgCount(L, "GetMOTD", 0);
    lua_settop(L, 0);
    PushText(L, Sm()->sMOTD, Sm()->ui16MOTDLen);
    return 1;
}

int SetMOTD(lua_State *L) {
    LuaArgCount(L, "SetMOTD", 1);
    LuaCheckTypes(L, {LUA_TSTRING});
    size_t szLen;
    const char *sMotd = lua_tolstring(L, 1, &szLen);
    Sm()->SetMOTD(sMotd, szLen);
    Sm()->UpdateMOTD();
    return LuaNone(L);
}

int GetBool(lua_State *L) {
    LuaArgCount(L, "GetBool", 1);
    LuaCheckTypes(L, {LUA_TNUMBER});
    const uint32_t ui32Id = Id(L, "GetBool", SETBOOL_COUNT);
    lua_settop(L, 0);
    if (Sm()->bBools[ui32Id]) {
        lua_pushboolean(L, 1);
    } else {
        lua_pushnil(L);
    }
    return 1;
}

int SetBool(lua_State *L) {
    LuaArgCount(L, "SetBool", 2);
    LuaCheckTypes(L, {LUA_TNUMBER, LUA_TBOOLEAN});
    const uint32_t ui32Id = Id(L, "SetBool", SETBOOL_COUNT);
    const bool bValue = lua_toboolean(L, 2) != 0;
    if (ui32Id == SETBOOL_EnableScripting && !bValue) {
        // Not now: the calling script is running. After the send phase the event switches the
        // setting off and stops every script.
        if (eventqueue != nullptr) {
            eventqueue->AddNormal(eventq::EV_DISABLE_SCRIPTING, nullptr);
        }
    } else {
        Sm()->SetBool(ui32Id, bValue);
    }
    return LuaNone(L);
}

int GetNumber(lua_State *L) {
    LuaArgCount(L, "GetNumber", 1);
    LuaCheckTypes(L, {LUA_TNUMBER});
    // The users peak (the last integer) is the hub's own count, not a setting for scripts.
    const uint32_t ui32Id = Id(L, "GetNumber", SETSHORT_MaxUsersPeak);
    lua_settop(L, 0);
    lua_pushnumber(L, Sm()->iShorts[ui32Id]);
    return 1;
}

int SetNumber(lua_State *L) {
    LuaArgCount(L, "SetNumber", 2);
    LuaCheckTypes(L, {LUA_TNUMBER, LUA_TNUMBER});
    const uint32_t ui32Id = Id(L, "SetNumber", SETSHORT_MaxUsersPeak);
    Sm()->SetShort(ui32Id, Short(L, 2));
    return LuaNone(L);
}

int GetString(lua_State *L) {
    LuaArgCount(L, "GetString", 1);
    LuaCheckTypes(L, {LUA_TNUMBER});
    const uint32_t ui32Id = Id(L, "GetString", SETTXT_COUNT);
    lua_settop(L, 0);
    PushText(L, Sm()->sTexts[ui32Id], Sm()->ui16TextsLens[ui32Id]);
    return 1;
}

int SetString(lua_State *L) {
    LuaArgCount(L, "SetString", 2);
    LuaCheckTypes(L, {LUA_TNUMBER, LUA_TSTRING});
    const uint32_t ui32Id = Id(L, "SetString", SETTXT_COUNT);
    size_t szLen;
    const char *sText = lua_tolstring(L, 2, &szLen);
    // The store refuses what it could not give back after a restart, a NUL among it.
    Sm()->SetText(ui32Id, sText, szLen);
    return LuaNone(L);
}

int GetMinShare(lua_State *L) {
    LuaArgCount(L, "GetMinShare", 0);
    lua_pushnumber(L, lua_Number(Sm()->ui64MinShare));
    return 1;
}

int GetMaxShare(lua_State *L) {
    LuaArgCount(L, "GetMaxShare", 0);
    lua_pushnumber(L, lua_Number(Sm()->ui64MaxShare));
    return 1;
}

// A share limit as limit and unit (0 bytes .. 4 TiB), or as one size in bytes: divided by 1024
// while above 1024, the whole quotient kept (1536 is 1 KiB). The size is the whole Lua number:
// cut to 32 bits, 5 TiB would be no limit at all. A size the store cannot hold (negative, not a
// number, above 1024 TiB) changes nothing; of two values the store refuses one, the other stays.
void SetShare(lua_State *L, const char *sName, const size_t szLimit, const size_t szUnits, void (SetMan::*update)()) {
    int16_t i16Limit, i16Units;
    if (LuaArgCount(L, sName, 1, 2) == 2) {
        LuaCheckTypes(L, {LUA_TNUMBER, LUA_TNUMBER});
        i16Limit = Short(L, 1);
        i16Units = Short(L, 2);
    } else {
        LuaCheckTypes(L, {LUA_TNUMBER});
        double dSize = lua_tonumber(L, 1);
        if (!(dSize >= 0 && dSize <= kMaxShareBytes)) {
            lua_settop(L, 0);
            return;
        }
        int16_t i16Count = 0;
        while (dSize > 1024) {
            dSize /= 1024;
            i16Count++;
        }
        i16Limit = int16_t(std::trunc(dSize));
        i16Units = i16Count;
    }
    Locked([&] {
        Sm()->SetShort(szLimit, i16Limit);
        Sm()->SetShort(szUnits, i16Units);
    });
    (Sm()->*update)();
    Sm()->UpdateShareLimitMessage();
    lua_settop(L, 0);
}

int SetMinShare(lua_State *L) {
    SetShare(L, "SetMinShare", SETSHORT_MinShareLimit, SETSHORT_MinShareUnits, &SetMan::UpdateMinShare);
    return 0;
}

int SetMaxShare(lua_State *L) {
    SetShare(L, "SetMaxShare", SETSHORT_MaxShareLimit, SETSHORT_MaxShareUnits, &SetMan::UpdateMaxShare);
    return 0;
}

int SetHubSlotRatio(lua_State *L) {
    LuaArgCount(L, "SetHubSlotRatio", 2);
    LuaCheckTypes(L, {LUA_TNUMBER, LUA_TNUMBER});
    const int16_t i16Hubs = Short(L, 1), i16Slots = Short(L, 2);
    Locked([&] {
        Sm()->SetShort(SETSHORT_HubSlotRatioHubs, i16Hubs);
        Sm()->SetShort(SETSHORT_HubSlotRatioSlots, i16Slots);
    });
    Sm()->UpdateHubSlotRatioMessage();
    return LuaNone(L);
}

int GetOpChat(lua_State *L) {
    LuaArgCount(L, "GetOpChat", 0);
    lua_checkstack(L, 3);
    lua_newtable(L);
    const int iTable = lua_gettop(L);
    SetField(L, iTable, "sNick", SETTXT_OpChatNick);
    SetField(L, iTable, "sDescription", SETTXT_OpChatDescription);
    SetField(L, iTable, "sEmail", SETTXT_OpChatEmail);
    SetFlag(L, iTable, "bEnabled", Sm()->bBools[SETBOOL_RegOpChat]);
    return 1;
}

int GetHubBot(lua_State *L) {
    LuaArgCount(L, "GetHubBot", 0);
    lua_checkstack(L, 3);
    lua_newtable(L);
    const int iTable = lua_gettop(L);
    SetField(L, iTable, "sNick", SETTXT_BotNick);
    SetField(L, iTable, "sDescription", SETTXT_BotDescription);
    SetField(L, iTable, "sEmail", SETTXT_BotEmail);
    SetFlag(L, iTable, "bEnabled", Sm()->bBools[SETBOOL_RegBot]);
    SetFlag(L, iTable, "bUsedAsHubSecAlias", Sm()->bBools[SETBOOL_UseBotNickAsHubSec]);
    return 1;
}

// A bot's identity from arguments 2..4: the nick as any user's (no online user holding it), the
// description and e-mail at most 64 bytes without '$', '|' or NUL (the store takes no NUL).
struct BotIdentity {
    const char *sNick, *sDescription, *sEmail;
    size_t szNick, szDescription, szEmail;
};

bool ReadBot(lua_State *L, BotIdentity &bot) {
    bot.sNick = lua_tolstring(L, 2, &bot.szNick);
    bot.sDescription = lua_tolstring(L, 3, &bot.szDescription);
    bot.sEmail = lua_tolstring(L, 4, &bot.szEmail);
    return LuaGoodBotNick(bot.sNick, bot.szNick) && LuaGoodBotField(bot.sDescription, bot.szDescription) &&
           LuaGoodBotField(bot.sEmail, bot.szEmail) && memchr(bot.sDescription, '\0', bot.szDescription) == nullptr &&
           memchr(bot.sEmail, '\0', bot.szEmail) == nullptr &&
           (hashManager == nullptr || hashManager->FindUser(bot.sNick, bot.szNick) == nullptr);
}

bool SameText(const size_t szIdx, const char *s, const size_t szLen) {
    const char *sNow = Sm()->sTexts[szIdx];
    return sNow != nullptr && Sm()->ui16TextsLens[szIdx] == szLen && memcmp(sNow, s, szLen) == 0;
}

// Description and e-mail when they differ from the stored ones (an empty one empties it).
void StoreFields(const BotIdentity &bot, const size_t szDescription, const size_t szEmail) {
    if (!SameText(szDescription, bot.sDescription, bot.szDescription)) {
        Sm()->SetText(szDescription, bot.sDescription, bot.szDescription);
    }
    if (!SameText(szEmail, bot.sEmail, bot.szEmail)) {
        Sm()->SetText(szEmail, bot.sEmail, bot.szEmail);
    }
}

int SetOpChat(lua_State *L) {
    LuaArgCount(L, "SetOpChat", 4);
    LuaCheckTypes(L, {LUA_TBOOLEAN, LUA_TSTRING, LUA_TSTRING, LUA_TSTRING});
    const bool bEnable = lua_toboolean(L, 1) != 0;
    BotIdentity bot;
    if (!ReadBot(L, bot)) return LuaNone(L);

    const bool bNewNick = !SameText(SETTXT_OpChatNick, bot.sNick, bot.szNick);
    const bool bWasOn = Sm()->bBools[SETBOOL_RegOpChat];
    // Users are told that the bot leaves when its nick changes or it is switched off; a bot
    // that stays under its nick is only re-announced.
    if (bWasOn) {
        Sm()->DisableOpChat(bNewNick || !bEnable);
    }
    Locked([&] {
        Sm()->SetBool(SETBOOL_RegOpChat, bEnable);
        if (bNewNick) {
            Sm()->SetText(SETTXT_OpChatNick, bot.sNick, bot.szNick);
        }
        StoreFields(bot, SETTXT_OpChatDescription, SETTXT_OpChatEmail);
    });
    Sm()->UpdateBotsSameNick();
    if (Sm()->bBools[SETBOOL_RegOpChat]) {
        // A bot switched on is new to the users even under its old nick.
        Sm()->UpdateOpChat(bNewNick || !bWasOn);
    }
    return LuaNone(L);
}

int SetHubBot(lua_State *L) {
    LuaArgCount(L, "SetHubBot", 5);
    LuaCheckTypes(L, {LUA_TBOOLEAN, LUA_TSTRING, LUA_TSTRING, LUA_TSTRING, LUA_TBOOLEAN});
    const bool bEnable = lua_toboolean(L, 1) != 0;
    const bool bHubSec = lua_toboolean(L, 5) != 0;
    BotIdentity bot;
    if (!ReadBot(L, bot)) return LuaNone(L);

    const bool bNewNick = !SameText(SETTXT_BotNick, bot.sNick, bot.szNick);
    const bool bWasOn = Sm()->bBools[SETBOOL_RegBot];
    if (bWasOn) {
        Sm()->DisableBot(bNewNick || !bEnable);
    }
    Locked([&] {
        Sm()->SetBool(SETBOOL_RegBot, bEnable);
        if (bNewNick) {
            Sm()->SetText(SETTXT_BotNick, bot.sNick, bot.szNick);
        }
        StoreFields(bot, SETTXT_BotDescription, SETTXT_BotEmail);
        Sm()->SetBool(SETBOOL_UseBotNickAsHubSec, bHubSec);
    });
    SetMan *sm = Sm();
    sm->UpdateHubSec();
    sm->UpdateMOTD();
    sm->UpdateHubNameWelcome();
    sm->UpdateRegOnlyMessage();
    sm->UpdateShareLimitMessage();
    sm->UpdateSlotsLimitMessage();
    sm->UpdateHubSlotRatioMessage();
    sm->UpdateMaxHubsLimitMessage();
    sm->UpdateNoTagMessage();
    sm->UpdateNickLimitMessage();
    sm->UpdateBotsSameNick();
    if (sm->bBools[SETBOOL_RegBot]) {
        sm->UpdateBot(bNewNick || !bWasOn);
    }
    return LuaNone(L);
}

const luaL_Reg SetManFunctions[] = {
    {"Save", LuaFn<Save>},
    {"GetMOTD", LuaFn<GetMOTD>},
    {"SetMOTD", LuaFn<SetMOTD>},
    {"GetBool", LuaFn<GetBool>},
    {"SetBool", LuaFn<SetBool>},
    {"GetNumber", LuaFn<GetNumber>},
    {"SetNumber", LuaFn<SetNumber>},
    {"GetString", LuaFn<GetString>},
    {"SetString", LuaFn<SetString>},
    {"GetMinShare", LuaFn<GetMinShare>},
    {"SetMinShare", LuaFn<SetMinShare>},
    {"GetMaxShare", LuaFn<GetMaxShare>},
    {"SetMaxShare", LuaFn<SetMaxShare>},
    {"SetHubSlotRatio", LuaFn<SetHubSlotRatio>},
    {"GetOpChat", LuaFn<GetOpChat>},
    {"SetOpChat", LuaFn<SetOpChat>},
    {"GetHubBot", LuaFn<GetHubBot>},
    {"SetHubBot", LuaFn<SetHubBot>},
    {nullptr, nullptr},
};

}  // namespace

const LuaLibrary SetManLibrary = {"SetMan", SetManFunctions, nullptr};
