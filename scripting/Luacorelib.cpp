// The library `Core`: control of the hub (restart, shutdown, accepting new connections), the
// scripts' bot users, the hub's statistics, the user queries, the actions on users and the
// sending functions; one row per function, in the order scripts see them in the table.
//
// Shape of every function: the count, then the exact types (raising the library's errors),
// then the user table and the values, each refusal giving nil or nothing; only then the hub is
// touched. A user that a function closes (UserClose) runs the disconnect callbacks of every
// script, the calling one included; they leave this function's stack as it was, but may change
// any user, bot or list of the hub: what the function read from the hub is used before the close.
// The list functions hold the collector while they push (LuaGcHold): a finalizer is script code
// too.
#include <lua.hpp>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <new>

#include "foundation/Hashbanmanager.h"
#include "foundation/Languagemanager.h"
#include "foundation/Logs.h"
#include "foundation/Resnickmanager.h"
#include "foundation/Settingmanager.h"
#include "foundation/Utility.h"
#include "platform/Clock.h"
#include "platform/Heap.h"
#include "protocol/Dcshared.h"
#include "scripting/Luaargs.h"
#include "scripting/Lualibs.h"
#include "scripting/Luascript.h"
#include "scripting/Luascriptmanager.h"
#include "server/Colusers.h"
#include "server/Eventqueue.h"
#include "server/Globalqueue.h"
#include "server/Hashusrmanager.h"
#include "server/Servermanager.h"
#include "server/User.h"

namespace {

// Limits of what a script may hand over.
constexpr size_t kMaxData = 128000;      // a message, reason or raw data
constexpr size_t kMaxNick = 64;          // a bot, sender or kicker nick
constexpr size_t kMaxAddress = 1024;     // a redirect address
constexpr uint8_t kMaxBots = 64;         // bots of all scripts together
constexpr uint8_t kUserDataIds = 27;     // ids 0..26 of GetUserData and GetUserValue

using dcshared::HubSec;


inline char *TextBuffer() { return ScriptManager->sTextBuffer; }
constexpr size_t kTextBufferSize = ScriptMan::TEXT_BUFFER_SIZE;

// A string argument with its length (its type already checked).
inline const char *Str(lua_State *L, const int i, size_t &szLen) { return lua_tolstring(L, i, &szLen); }

inline bool HasPipe(const char *s, const size_t &szLen) { return memchr(s, '|', szLen) != nullptr; }

// A sender or kicker nick: 1..64 bytes and no '|' (no nick holds one, and it fills one field).
inline bool GoodFromNick(const char *s, const size_t &szLen) {
    return szLen != 0 && szLen <= kMaxNick && !HasPipe(s, szLen);
}

inline bool GoodMessage(const size_t &szLen) { return szLen != 0 && szLen <= kMaxData; }

// One command built in the text buffer from pieces. A message or reason that fills a field of it
// has every '|' written as "&#124;", as clients carry it, except the '|' bytes that end it: a
// message ending in "|" still gives "||". What does not fit is counted, not written, so that the
// format check reports the length it would have had and the text is dropped.
class Command {
public:
    explicit Command(const size_t &szStart = 0) : sBuf(TextBuffer()), szLen(szStart) {}

    Command &Put(const char *s, const size_t &szPart) {
        if (szLen + szPart < kTextBufferSize) {
            memcpy(sBuf + szLen, s, szPart);
        }
        szLen += szPart;
        return *this;
    }
    Command &Put(const char *s) { return Put(s, strlen(s)); }

    Command &Field(const char *s, const size_t &szPart) {
        size_t szEnd = szPart;
        while (szEnd != 0 && s[szEnd - 1] == '|') {
            szEnd--;
        }
        size_t szFrom = 0;
        for (const char *p; (p = (const char *)memchr(s + szFrom, '|', szEnd - szFrom)) != nullptr;) {
            Put(s + szFrom, size_t(p - (s + szFrom)));
            Put("&#124;", 6);
            szFrom = size_t(p - s) + 1;
        }
        return Put(s + szFrom, szPart - szFrom);
    }

    // The length when it passed the format check (NUL after it), else 0.
    size_t Done(const char *sTag) {
        const int iLen = szLen > INT_MAX ? INT_MAX : int(szLen);
        if (!CheckFormatResult(iLen, kTextBufferSize, sTag)) {
            return 0;
        }
        sBuf[szLen] = '\0';
        return szLen;
    }

    const char *Text() const { return sBuf; }

private:
    char *sBuf;
    size_t szLen;
};

// Raw data as sent: one or more whole commands; a missing closing "|" is added in sTextBuffer.
const char *RawData(const char *sData, size_t &szLen) {
    if (sData[szLen - 1] == '|') return sData;
    char *sBuf = ScriptManager->sTextBuffer;
    memcpy(sBuf, sData, szLen);
    sBuf[szLen++] = '|';
    return sBuf;
}

void QueueItem(const char *sData, const size_t &szLen, const uint32_t &ui32Kind, const int32_t &i32Profile) {
    if (globalQ == nullptr) {
        return;
    }
    QueueDataItem *pItem = globalQ->CreateQueueDataItem(sData, uint32_t(szLen), ui32Kind, i32Profile, nullptr);
    if (pItem != nullptr) {
        globalQ->AppendSingleItem(pItem);
    }
}

// The private-message text "<from> $<from> <message>|" in the text buffer; 0 when it does not fit.
size_t PmBody(const char *sFrom, const size_t &szFromLen, const char *sMsg, const size_t &szMsgLen,
              const char *sTag) {
    Command cmd;
    cmd.Put(sFrom, szFromLen).Put(" $<", 3).Put(sFrom, szFromLen).Put("> ", 2).Field(sMsg, szMsgLen).Put("|", 1);
    return cmd.Done(sTag);
}

// "$To: <to> From: <from> $<from> <message>|" in the text buffer; 0 when it does not fit.
size_t PmTo(const char *sTo, const size_t &szToLen, const char *sFrom, const size_t &szFromLen, const char *sMsg,
            const size_t &szMsgLen, const char *sTag) {
    Command cmd;
    cmd.Put("$To: ", 5).Put(sTo, szToLen).Put(" From: ", 7);
    cmd.Put(sFrom, szFromLen).Put(" $<", 3).Put(sFrom, szFromLen).Put("> ", 2).Field(sMsg, szMsgLen).Put("|", 1);
    return cmd.Done(sTag);
}

// --- hub control ------------------------------------------------------------------------------

int Restart(lua_State *L) {
    LuaArgCount(L, "Restart", 0);
    if (eventqueue != nullptr) {
        eventqueue->AddNormal(eventq::EV_RESTART_HUB, nullptr);
    }
    return LuaNone(L);
}

int Shutdown(lua_State *L) {
    LuaArgCount(L, "Shutdown", 0);
    if (eventqueue != nullptr) {
        eventqueue->AddNormal(eventq::EV_SHUTDOWN_HUB, nullptr);
    }
    return LuaNone(L);
}

int ResumeAccepts(lua_State *L) {
    LuaArgCount(L, "ResumeAccepts", 0);
    ServerMan::ResumeAccepts();
    return LuaNone(L);
}

int SuspendAccepts(lua_State *L) {
    if (LuaArgCount(L, "SuspendAccepts", 0, 1) == 0) {
        ServerMan::SuspendAccepts(0);
        return LuaNone(L);
    }
    LuaCheckTypes(L, {LUA_TNUMBER});
    const int32_t iSeconds = LuaToInt32(L, 1);
    if (iSeconds != 0) {
        ServerMan::SuspendAccepts(iSeconds);
    }
    return LuaNone(L);
}

// --- bots -------------------------------------------------------------------------------------


int RegBot(lua_State *L) {
    if (ScriptManager->ui8BotsCount >= kMaxBots) {
        return LuaNil(L);
    }
    LuaArgCount(L, "RegBot", 4);
    LuaCheckTypes(L, {LUA_TSTRING, LUA_TSTRING, LUA_TSTRING, LUA_TBOOLEAN});

    size_t szNickLen, szDescrLen, szEmailLen;
    const char *sNick = Str(L, 1, szNickLen);
    const char *sDescr = Str(L, 2, szDescrLen);
    const char *sEmail = Str(L, 3, szEmailLen);
    const bool bIsOP = lua_toboolean(L, 4) != 0;

    if (!LuaGoodBotNick(sNick, szNickLen) || !LuaGoodBotField(sDescr, szDescrLen) || !LuaGoodBotField(sEmail, szEmailLen) ||
        FindOnline(sNick, szNickLen) != nullptr ||
        ResNickManager->CheckReserved(sNick, NickHash(sNick, szNickLen))) {
        return LuaNil(L);
    }

    // Bots live in the lists of a serving hub, and only scripts that run own them.
    Script *pScript = ScriptManager->FindByState(L);
    if (pScript == nullptr || colUsers == nullptr || globalQ == nullptr) {
        return LuaNil(L);
    }
    for (ScriptBot *pBot = pScript->BotListS; pBot != nullptr; pBot = pBot->next) {
        if (strcasecmp(pBot->sNick, sNick) == 0) {
            return LuaNil(L);
        }
    }

    ScriptBot *pBot = new (std::nothrow) ScriptBot(sNick, szNickLen, bIsOP, sEmail, szEmailLen, sDescr, szDescrLen);
    if (pBot == nullptr) {
        ReportAllocFailure("new ScriptBot", platform::ValidateProcessHeap());
        return LuaNil(L);
    }
    if (pBot->sNick == nullptr || pBot->sMyINFO == nullptr) {
        delete pBot;  // the record reported what it could not allocate
        return LuaNil(L);
    }

    pBot->next = pScript->BotListS;
    if (pScript->BotListS != nullptr) {
        pScript->BotListS->prev = pBot;
    }
    pScript->BotListS = pBot;

    ResNickManager->AddReservedNick(pBot->sNick, true);
    colUsers->Add2NickList(pBot->sNick, szNickLen, bIsOP);
    colUsers->AddBot2MyInfos(pBot->sMyINFO);

    const size_t szHello = LuaFormat("RegBot", "$Hello %s|", pBot->sNick);
    if (szHello != 0) {
        globalQ->HStore(TextBuffer(), szHello);
    }
    globalQ->InfoStore(pBot->sMyINFO, strlen(pBot->sMyINFO));
    if (bIsOP) {
        globalQ->OpListStore(pBot->sNick);
    }
    return LuaTrue(L);
}

int UnregBot(lua_State *L) {
    LuaArgCount(L, "UnregBot", 1);
    LuaCheckTypes(L, {LUA_TSTRING});
    size_t szNickLen;
    const char *sNick = Str(L, 1, szNickLen);
    if (szNickLen == 0) {
        return LuaNil(L);
    }
    Script *pScript = ScriptManager->FindByState(L);
    if (pScript == nullptr || colUsers == nullptr || globalQ == nullptr) {
        return LuaNil(L);
    }
    ScriptBot *pBot = pScript->BotListS;
    while (pBot != nullptr && strcasecmp(pBot->sNick, sNick) != 0) {
        pBot = pBot->next;
    }
    if (pBot == nullptr) {
        return LuaNil(L);
    }

    // The bot's own nick from here on: the argument may differ in case.
    ResNickManager->DelReservedNick(pBot->sNick, true);
    colUsers->DelFromNickList(pBot->sNick, pBot->bIsOP);
    colUsers->RemoveBotFromMyInfos(pBot->sMyINFO);
    const size_t szQuit = LuaFormat("UnregBot", "$Quit %s|", pBot->sNick);
    if (szQuit != 0) {
        globalQ->InfoStore(TextBuffer(), szQuit);
    }

    if (pBot->prev != nullptr) {
        pBot->prev->next = pBot->next;
    } else {
        pScript->BotListS = pBot->next;
    }
    if (pBot->next != nullptr) {
        pBot->next->prev = pBot->prev;
    }
    delete pBot;
    return LuaTrue(L);
}

int GetBots(lua_State *L) {
    LuaArgCount(L, "GetBots", 0);
    const LuaGcHold hold(L);
    lua_settop(L, 0);
    lua_newtable(L);
    int i = 0;
    for (Script *pScript = ScriptManager->RunningScriptS; pScript != nullptr; pScript = pScript->next) {
        for (ScriptBot *pBot = pScript->BotListS; pBot != nullptr; pBot = pBot->next) {
            lua_checkstack(L, 3);
            lua_createtable(L, 0, 4);
            lua_pushliteral(L, "sNick");
            lua_pushstring(L, pBot->sNick);
            lua_rawset(L, -3);
            lua_pushliteral(L, "sMyINFO");
            lua_pushstring(L, pBot->sMyINFO);
            lua_rawset(L, -3);
            if (pBot->bIsOP) {
                lua_pushliteral(L, "bIsOP");
                lua_pushboolean(L, 1);
                lua_rawset(L, -3);
            }
            lua_pushliteral(L, "sScriptName");
            lua_pushstring(L, pScript->sName);
            lua_rawset(L, -3);
            lua_rawseti(L, 1, ++i);
        }
    }
    return 1;
}

// --- statistics and identity ------------------------------------------------------------------

// A function of no arguments that gives one number.
template <const char *sName, lua_Number (*Value)()>
int NumberOf(lua_State *L) {
    LuaArgCount(L, sName, 0);
    lua_settop(L, 0);
    lua_pushnumber(L, Value());
    return 1;
}

constexpr char kGetActualUsersPeak[] = "GetActualUsersPeak";
constexpr char kGetMaxUsersPeak[] = "GetMaxUsersPeak";
constexpr char kGetCurrentSharedSize[] = "GetCurrentSharedSize";
constexpr char kGetUsersCount[] = "GetUsersCount";
constexpr char kGetUpTime[] = "GetUpTime";

lua_Number ActualUsersPeak() { return lua_Number(ui32OnlinePeak); }
lua_Number MaxUsersPeak() { return lua_Number(SettingManager->iShorts[SETSHORT_MaxUsersPeak]); }
lua_Number CurrentSharedSize() { return lua_Number(ui64HubShare.load()); }
lua_Number UsersCount() { return lua_Number(ui32Online.load()); }
// From the clock, not from the uptime counter that drives the hub's intervals.
lua_Number UpTime() { return lua_Number(int32_t(platform::CalendarNow() - tStartTime)); }

int GetHubIP(lua_State *L) {
    LuaArgCount(L, "GetHubIP", 0);
    if (sHubIP[0] == '\0') {
        return LuaNil(L);
    }
    lua_settop(L, 0);
    lua_pushstring(L, sHubIP);
    return 1;
}

int GetHubSecAlias(lua_State *L) {
    LuaArgCount(L, "GetHubSecAlias", 0);
    lua_settop(L, 0);
    lua_pushlstring(L, HubSec(), SettingManager->sPreTexts[SETPRETXT_HubSec] != nullptr
                                     ? SettingManager->ui16PreTextsLens[SETPRETXT_HubSec]
                                     : 0);
    return 1;
}

int GetQuivanPath(lua_State *L) {
    LuaArgCount(L, "GetQuivanPath", 0);
    lua_pushlstring(L, sLuaPath.c_str(), sLuaPath.size());
    return 1;
}

// --- user queries -----------------------------------------------------------------------------

// The online users (STATE_ONLINE) that pass the filter, in user-list order, as a list of user
// tables; the stack holds only the list afterwards.
template <class Filter>
int OnlineList(lua_State *L, const bool bFull, Filter pass) {
    const LuaGcHold hold(L);
    lua_settop(L, 0);
    lua_newtable(L);
    int i = 0;
    for (User *u = colUsers != nullptr ? colUsers->llist : nullptr; u != nullptr; u = u->next) {
        if (u->ui8LoginState == STATE_ONLINE && pass(u)) {
            PushUserTable(L, u, bFull);
            lua_rawseti(L, 1, ++i);
        }
    }
    return 1;
}

// [full: boolean] of the GetOnline functions with one optional argument.
bool OptionalFull(lua_State *L, const char *sName) {
    if (LuaArgCount(L, sName, 0, 1) == 0) {
        return false;
    }
    LuaCheckTypes(L, {LUA_TBOOLEAN});
    return lua_toboolean(L, 1) != 0;
}

int GetOnlineNonOps(lua_State *L) {
    const bool bFull = OptionalFull(L, "GetOnlineNonOps");
    return OnlineList(L, bFull, [](const User *u) { return (u->ui32UserFlags & UF_OPERATOR) == 0; });
}

int GetOnlineOps(lua_State *L) {
    const bool bFull = OptionalFull(L, "GetOnlineOps");
    return OnlineList(L, bFull, [](const User *u) { return (u->ui32UserFlags & UF_OPERATOR) != 0; });
}

int GetOnlineRegs(lua_State *L) {
    const bool bFull = OptionalFull(L, "GetOnlineRegs");
    return OnlineList(L, bFull, [](const User *u) { return u->iProfile != -1; });
}

int GetOnlineUsers(lua_State *L) {
    constexpr int32_t kAllProfiles = -2;
    int32_t i32Profile = kAllProfiles;
    bool bFull = false;
    switch (LuaArgCount(L, "GetOnlineUsers", 0, 2)) {
        case 0:
            break;
        case 1:
            if (lua_type(L, 1) == LUA_TNUMBER) {
                i32Profile = LuaToInt32(L, 1);
            } else if (lua_type(L, 1) == LUA_TBOOLEAN) {
                bFull = lua_toboolean(L, 1) != 0;
            } else {
                return luaL_error(L, "bad argument #1 to 'GetOnlineUsers' (number or boolean expected, got %s)",
                                  lua_typename(L, lua_type(L, 1)));
            }
            break;
        default:
            LuaCheckTypes(L, {LUA_TNUMBER, LUA_TBOOLEAN});
            i32Profile = LuaToInt32(L, 1);
            bFull = lua_toboolean(L, 2) != 0;
            break;
    }
    if (i32Profile == kAllProfiles) {
        return OnlineList(L, bFull, [](const User *) { return true; });
    }
    return OnlineList(L, bFull, [i32Profile](const User *u) { return u->iProfile == i32Profile; });
}

// nick or IP: string[, full: boolean] of GetUser and GetUsers.
const char *KeyAndFull(lua_State *L, const char *sName, size_t &szLen, bool &bFull) {
    if (LuaArgCount(L, sName, 1, 2) == 1) {
        LuaCheckTypes(L, {LUA_TSTRING});
        bFull = false;
    } else {
        LuaCheckTypes(L, {LUA_TSTRING, LUA_TBOOLEAN});
        bFull = lua_toboolean(L, 2) != 0;
    }
    return Str(L, 1, szLen);
}

int GetUser(lua_State *L) {
    size_t szLen;
    bool bFull;
    const char *sNick = KeyAndFull(L, "GetUser", szLen, bFull);
    User *u = FindOnline(sNick, szLen);
    if (u == nullptr) {
        return LuaNil(L);
    }
    lua_settop(L, 0);
    PushUserTable(L, u, bFull);
    return 1;
}

int GetUsers(lua_State *L) {
    size_t szLen;
    bool bFull;
    const char *sIP = KeyAndFull(L, "GetUsers", szLen, bFull);
    uint32_t ui32IP = 0;
    if (szLen == 0 || hashManager == nullptr || !IPv4ToNumber(sIP, szLen, ui32IP)) {
        return LuaNil(L);
    }
    const LuaGcHold hold(L);  // a finalizer closing a user would end the walk of the IP's users
    User *u = hashManager->FindUserByIP(ui32IP);
    if (u == nullptr) {
        return LuaNil(L);
    }
    lua_settop(L, 0);
    lua_newtable(L);
    int i = 0;
    for (; u != nullptr; u = u->hashiptablenext) {
        PushUserTable(L, u, bFull);
        lua_rawseti(L, 1, ++i);
    }
    return 1;
}

int GetUserAllData(lua_State *L) {
    LuaArgCount(L, "GetUserAllData", 1);
    LuaCheckTypes(L, {LUA_TTABLE});
    User *u = CheckUserTable(L, 1, "GetUserAllData");
    if (u == nullptr) {
        return LuaNil(L);
    }
    lua_settop(L, 1);
    PushUserFullData(L, u, 1);
    return LuaTrue(L);
}

// The keys of the user-data ids 0..26 in the full user table.
constexpr const char *kUserDataKeys[kUserDataIds] = {
    "sMode",       "sMyInfoString", "sDescription", "sTag",          "sConnection", "sEmail",    "sClient",
    "sClientVersion", "sVersion",   "bConnected",   "bActive",       "bOperator",   "bUserCommand", "bQuickList",
    "bSuspiciousTag", "iProfile",   "iShareSize",   "iHubs",         "iNormalHubs", "iRegHubs",  "iOpHubs",
    "iSlots",      "iLlimit",       "iDefloodWarns", "iMagicByte",   "iLoginTime",  "sCountryCode",
};

// The value of one id, taken from the full user table itself, so that every value comes from
// the one code that builds that table; nil where the table has none.
void PushUserValue(lua_State *L, User *u, const uint8_t &ui8Id) {
    PushUserTable(L, u, true);
    lua_pushstring(L, kUserDataKeys[ui8Id]);
    lua_rawget(L, -2);
    lua_remove(L, -2);
}

// (user: table, id: number) of GetUserData and GetUserValue: the user, or null (nil to give);
// the id in 0..26, the low 8 bits of the number, or the function's invalid-id error.
User *UserAndId(lua_State *L, const char *sName, uint8_t &ui8Id) {
    LuaArgCount(L, sName, 2);
    LuaCheckTypes(L, {LUA_TTABLE, LUA_TNUMBER});
    User *u = CheckUserTable(L, 2, sName);
    if (u == nullptr) {
        return nullptr;
    }
    ui8Id = uint8_t(LuaToUInt32(L, 2) & 0xFF);
    if (ui8Id >= kUserDataIds) {
        LuaInvalidId(L, 2, sName);
    }
    return u;
}

int GetUserData(lua_State *L) {
    uint8_t ui8Id = 0;
    User *u = UserAndId(L, "GetUserData", ui8Id);
    if (u == nullptr) {
        return LuaNil(L);
    }
    lua_settop(L, 1);
    lua_pushstring(L, kUserDataKeys[ui8Id]);
    PushUserValue(L, u, ui8Id);
    lua_rawset(L, 1);
    return LuaTrue(L);
}

int GetUserValue(lua_State *L) {
    uint8_t ui8Id = 0;
    User *u = UserAndId(L, "GetUserValue", ui8Id);
    if (u == nullptr) {
        return LuaNil(L);
    }
    lua_settop(L, 0);
    PushUserValue(L, u, ui8Id);
    return 1;
}

// --- actions on users -------------------------------------------------------------------------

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
        u = FindOnline(sNick, szLen);
    } else {
        return luaL_error(L, "bad argument #1 to 'Disconnect' (user table or string expected, got %s)",
                          lua_typename(L, iType));
    }
    if (u == nullptr) return LuaNil(L);
    UserClose(u);
    return LuaTrue(L);
}

// A temporary ban of the user's nick and IP by the kicker, the reason to the user ahead of the close,
// the operators told as the status-message settings say.
int Kick(lua_State *L) {
    LuaArgCount(L, "Kick", 3);
    LuaCheckTypes(L, {LUA_TTABLE, LUA_TSTRING, LUA_TSTRING});
    User *u = CheckUserTable(L, 3, "Kick");
    size_t szKickerLen, szReasonLen;
    const char *sKicker = Str(L, 2, szKickerLen);
    const char *sReason = Str(L, 3, szReasonLen);
    if (u == nullptr || !GoodFromNick(sKicker, szKickerLen) || !GoodMessage(szReasonLen)) {
        return LuaNil(L);
    }

    hashBanManager->TempBan(u, sReason, sKicker, 0, 0, false);

    Command toUser;
    toUser.Put("<").Put(HubSec()).Put("> ").Put(Lang(LAN_YouBeingKickedBecause)).Put(": ", 2);
    size_t szLen = toUser.Field(sReason, szReasonLen).Put("|", 1).Done("Kick5");
    if (szLen != 0) {
        UserQueueData(u, toUser.Text(), szLen);
    }

    const dcshared::StatusForm form = dcshared::StatusMessages();
    if (form != dcshared::StatusForm::None) {
        const char *sTag = form == dcshared::StatusForm::Pm ? "Kick6" : "Kick7";
        const int iPrefix = dcshared::StatusPrefix(TextBuffer(), kTextBufferSize, form, sTag);
        if (iPrefix >= 0) {
            Command status{size_t(iPrefix)};
            status.Put("<").Put(HubSec()).Put("> *** ").Put(u->Nick, u->ui32NickLen).Put(" ").Put(Lang(LAN_WithLwr));
            status.Put(" IP ").Put(u->sIP).Put(" ").Put(Lang(LAN_WasKickedBy)).Put(" ").Put(sKicker, szKickerLen);
            status.Put(" ").Put(Lang(LAN_BecauseLwr)).Put(": ", 2).Field(sReason, szReasonLen).Put("|", 1);
            szLen = status.Done(sTag);
            if (szLen != 0) {
                dcshared::SendStatus(status.Text(), int(szLen), form);
            }
        }
    }

    LuaDebugf("Kick8", "[SYS] User %s (%s) kicked by script.", u->Nick, u->sIP);

    UserClose(u);
    return LuaTrue(L);
}

int Redirect(lua_State *L) {
    LuaArgCount(L, "Redirect", 3);
    LuaCheckTypes(L, {LUA_TTABLE, LUA_TSTRING, LUA_TSTRING});
    User *u = CheckUserTable(L, 3, "Redirect");
    size_t szAddrLen, szReasonLen;
    const char *sAddress = Str(L, 2, szAddrLen);
    const char *sReason = Str(L, 3, szReasonLen);
    // No address holds a '|', and one would end the $ForceMove early.
    if (u == nullptr || szAddrLen == 0 || szAddrLen > kMaxAddress || HasPipe(sAddress, szAddrLen) ||
        !GoodMessage(szReasonLen)) {
        return LuaNil(L);
    }

    Command cmd;
    cmd.Put("<").Put(HubSec()).Put("> ").Put(Lang(LAN_YouRedirTo)).Put(" ").Put(sAddress, szAddrLen).Put(". ");
    cmd.Put(Lang(LAN_Message)).Put(": ", 2).Field(sReason, szReasonLen);
    cmd.Put("|$ForceMove ").Put(sAddress, szAddrLen).Put("|", 1);
    const size_t szLen = cmd.Done("Redirect2");
    if (szLen != 0) {
        UserSendNow(u, cmd.Text(), szLen);
    }

    UserClose(u);
    return LuaTrue(L);
}

int DefloodWarn(lua_State *L) {
    LuaArgCount(L, "DefloodWarn", 1);
    LuaCheckTypes(L, {LUA_TTABLE});
    User *u = CheckUserTable(L, 1, "DefloodWarn");
    if (u == nullptr) {
        return LuaNil(L);
    }

    u->iDefloodWarns++;
    if (u->iDefloodWarns < uint32_t(uint16_t(SettingManager->iShorts[SETSHORT_DefloodWarningCount]))) {
        return LuaTrue(L);
    }

    switch (SettingManager->iShorts[SETSHORT_DefloodWarningAction]) {
        case 1:
            hashBanManager->TempBan(u, Lang(LAN_Flooding), nullptr, 0, 0, false);
            break;
        case 2:
            hashBanManager->TempBan(u, Lang(LAN_Flooding), nullptr,
                                    SettingManager->iShorts[SETSHORT_DefloodTempBanTime], 0, false);
            break;
        case 3:
            hashBanManager->Ban(u, Lang(LAN_Flooding), nullptr, false);
            break;
        default:
            break;
    }

    // Routed as the flood reports are: by DefloodReport, whatever SendStatusMessages says.
    if (SettingManager->bBools[SETBOOL_DefloodReport]) {
        const dcshared::StatusForm form = SettingManager->bBools[SETBOOL_SendStatusMessagesAsPm]
                                              ? dcshared::StatusForm::Pm
                                              : dcshared::StatusForm::MainChat;
        const char *sTag = form == dcshared::StatusForm::Pm ? "DefloodWarn1" : "DefloodWarn2";
        const int iPrefix = dcshared::StatusPrefix(TextBuffer(), kTextBufferSize, form, sTag);
        if (iPrefix >= 0) {
            dcshared::SendStatus(TextBuffer(),
                                 dcshared::FormatAt(TextBuffer(), kTextBufferSize, iPrefix, sTag,
                                                    "<%s> *** %s %s %s %s %s.|", HubSec(), Lang(LAN_Flooder),
                                                    u->Nick, Lang(LAN_WithIP), u->sIP, Lang(LAN_DisconnByScript)),
                                 form);
        }
    }

    LuaDebugf("DefloodWarn3", "[SYS] Flood from %s (%s) - user closed by script.", u->Nick, u->sIP);

    UserClose(u);
    return LuaTrue(L);
}

// --- sending ----------------------------------------------------------------------------------

int SendToAll(lua_State *L) {
    LuaArgCount(L, "SendToAll", 1);
    LuaCheckTypes(L, {LUA_TSTRING});
    size_t szLen = 0;
    const char *sData = lua_tolstring(L, 1, &szLen);
    if (szLen == 0 || sData[0] == '\0' || szLen > kMaxData || globalQ == nullptr) return LuaNone(L);
    sData = RawData(sData, szLen);
    globalQ->Store(sData, szLen);
    return LuaNone(L);
}

int SendToNick(lua_State *L) {
    LuaArgCount(L, "SendToNick", 2);
    LuaCheckTypes(L, {LUA_TSTRING, LUA_TSTRING});
    size_t szNickLen, szLen;
    const char *sNick = Str(L, 1, szNickLen);
    const char *sData = Str(L, 2, szLen);
    if (szNickLen == 0 || !GoodMessage(szLen)) {
        return LuaNone(L);
    }
    User *u = FindOnline(sNick, szNickLen);
    if (u != nullptr) {
        sData = RawData(sData, szLen);
        UserQueueData(u, sData, szLen);
    }
    return LuaNone(L);
}

int SendToOpChat(lua_State *L) {
    LuaArgCount(L, "SendToOpChat", 1);
    LuaCheckTypes(L, {LUA_TSTRING});
    size_t szLen;
    const char *sMsg = Str(L, 1, szLen);
    if (!GoodMessage(szLen) || !SettingManager->bBools[SETBOOL_RegOpChat]) {
        return LuaNone(L);
    }
    const char *sOpChat = SettingManager->sTexts[SETTXT_OpChatNick];
    const size_t szOpChatLen = sOpChat != nullptr ? SettingManager->ui16TextsLens[SETTXT_OpChatNick] : 0;
    const size_t szText = PmBody(sOpChat != nullptr ? sOpChat : "", szOpChatLen, sMsg, szLen, "SendToOpChat");
    if (szText != 0) {
        QueueItem(TextBuffer(), szText, queue::OPCHAT, 0);
    }
    return LuaNone(L);
}

int SendToOps(lua_State *L) {
    LuaArgCount(L, "SendToOps", 1);
    LuaCheckTypes(L, {LUA_TSTRING});
    size_t szLen;
    const char *sData = Str(L, 1, szLen);
    if (GoodMessage(szLen) && globalQ != nullptr) {
        sData = RawData(sData, szLen);
        globalQ->OPStore(sData, szLen);
    }
    return LuaNone(L);
}

int SendToProfile(lua_State *L) {
    LuaArgCount(L, "SendToProfile", 2);
    LuaCheckTypes(L, {LUA_TNUMBER, LUA_TSTRING});
    const int32_t i32Profile = LuaToInt32(L, 1);
    size_t szLen;
    const char *sData = Str(L, 2, szLen);
    if (GoodMessage(szLen)) {
        sData = RawData(sData, szLen);
        QueueItem(sData, szLen, queue::PROFILE_ONLY, i32Profile);
    }
    return LuaNone(L);
}

int SendToUser(lua_State *L) {
    LuaArgCount(L, "SendToUser", 2);
    LuaCheckTypes(L, {LUA_TTABLE, LUA_TSTRING});
    User *u = CheckUserTable(L, 2, "SendToUser");
    if (u == nullptr) return LuaNone(L);
    size_t szLen = 0;
    const char *sData = lua_tolstring(L, 2, &szLen);
    if (szLen == 0 || szLen > kMaxData) return LuaNone(L);
    sData = RawData(sData, szLen);
    UserQueueData(u, sData, szLen);
    return LuaNone(L);
}

// (from, message) of the PM functions to a group: the text "<from> $<from> <message>|" in the
// buffer, its length, 0 when refused.
size_t GroupPm(lua_State *L, const int iFrom, const char *sTag) {
    size_t szFromLen, szMsgLen;
    const char *sFrom = Str(L, iFrom, szFromLen);
    const char *sMsg = Str(L, iFrom + 1, szMsgLen);
    if (!GoodFromNick(sFrom, szFromLen) || !GoodMessage(szMsgLen)) {
        return 0;
    }
    return PmBody(sFrom, szFromLen, sMsg, szMsgLen, sTag);
}

// SendPmToAll and SendPmToOps: (from, message) queued as ui32Kind.
int PmToGroup(lua_State *L, const char *sName, const uint32_t ui32Kind) {
    LuaArgCount(L, sName, 2);
    LuaCheckTypes(L, {LUA_TSTRING, LUA_TSTRING});
    const size_t szLen = GroupPm(L, 1, sName);
    if (szLen != 0) {
        QueueItem(TextBuffer(), szLen, ui32Kind, 0);
    }
    return LuaNone(L);
}

int SendPmToAll(lua_State *L) { return PmToGroup(L, "SendPmToAll", queue::PM2ALL); }

int SendPmToNick(lua_State *L) {
    LuaArgCount(L, "SendPmToNick", 3);
    LuaCheckTypes(L, {LUA_TSTRING, LUA_TSTRING, LUA_TSTRING});
    size_t szToLen, szFromLen, szMsgLen;
    const char *sTo = Str(L, 1, szToLen);
    const char *sFrom = Str(L, 2, szFromLen);
    const char *sMsg = Str(L, 3, szMsgLen);
    if (szToLen == 0 || !GoodFromNick(sFrom, szFromLen) || !GoodMessage(szMsgLen)) {
        return LuaNone(L);
    }
    User *u = FindOnline(sTo, szToLen);
    if (u != nullptr) {
        // The receiver's nick as the script wrote it.
        const size_t szLen = PmTo(sTo, szToLen, sFrom, szFromLen, sMsg, szMsgLen, "SendPmToNick");
        if (szLen != 0) {
            UserQueueData(u, TextBuffer(), szLen);
        }
    }
    return LuaNone(L);
}

int SendPmToOps(lua_State *L) { return PmToGroup(L, "SendPmToOps", queue::PM2OPS); }

int SendPmToProfile(lua_State *L) {
    LuaArgCount(L, "SendPmToProfile", 3);
    LuaCheckTypes(L, {LUA_TNUMBER, LUA_TSTRING, LUA_TSTRING});
    const int32_t i32Profile = LuaToInt32(L, 1);
    const size_t szLen = GroupPm(L, 2, "SendPmToProfile");
    if (szLen != 0) {
        QueueItem(TextBuffer(), szLen, queue::PM_PROFILE, i32Profile);
    }
    return LuaNone(L);
}

int SendPmToUser(lua_State *L) {
    LuaArgCount(L, "SendPmToUser", 3);
    LuaCheckTypes(L, {LUA_TTABLE, LUA_TSTRING, LUA_TSTRING});
    User *u = CheckUserTable(L, 3, "SendPmToUser");
    size_t szFromLen, szMsgLen;
    const char *sFrom = Str(L, 2, szFromLen);
    const char *sMsg = Str(L, 3, szMsgLen);
    if (u == nullptr || !GoodFromNick(sFrom, szFromLen) || !GoodMessage(szMsgLen)) {
        return LuaNone(L);
    }
    const size_t szLen = PmTo(u->Nick, u->ui32NickLen, sFrom, szFromLen, sMsg, szMsgLen, "SendPmToUser");
    if (szLen != 0) {
        UserQueueData(u, TextBuffer(), szLen);
    }
    return LuaNone(L);
}

// The rows of the table, in the order scripts see them.
const luaL_Reg CoreFunctions[] = {
    {"Restart", LuaFn<Restart>},
    {"Shutdown", LuaFn<Shutdown>},
    {"ResumeAccepts", LuaFn<ResumeAccepts>},
    {"SuspendAccepts", LuaFn<SuspendAccepts>},
    {"RegBot", LuaFn<RegBot>},
    {"UnregBot", LuaFn<UnregBot>},
    {"GetBots", LuaFn<GetBots>},
    {"GetActualUsersPeak", LuaFn<NumberOf<kGetActualUsersPeak, ActualUsersPeak>>},
    {"GetMaxUsersPeak", LuaFn<NumberOf<kGetMaxUsersPeak, MaxUsersPeak>>},
    {"GetCurrentSharedSize", LuaFn<NumberOf<kGetCurrentSharedSize, CurrentSharedSize>>},
    {"GetHubIP", LuaFn<GetHubIP>},
    {"GetHubSecAlias", LuaFn<GetHubSecAlias>},
    {"GetQuivanPath", LuaFn<GetQuivanPath>},
    {"GetUsersCount", LuaFn<NumberOf<kGetUsersCount, UsersCount>>},
    {"GetUpTime", LuaFn<NumberOf<kGetUpTime, UpTime>>},
    {"GetOnlineNonOps", LuaFn<GetOnlineNonOps>},
    {"GetOnlineOps", LuaFn<GetOnlineOps>},
    {"GetOnlineRegs", LuaFn<GetOnlineRegs>},
    {"GetOnlineUsers", LuaFn<GetOnlineUsers>},
    {"GetUser", LuaFn<GetUser>},
    {"GetUsers", LuaFn<GetUsers>},
    {"GetUserAllData", LuaFn<GetUserAllData>},
    {"GetUserData", LuaFn<GetUserData>},
    {"GetUserValue", LuaFn<GetUserValue>},
    {"Disconnect", LuaFn<Disconnect>},
    {"Kick", LuaFn<Kick>},
    {"Redirect", LuaFn<Redirect>},
    {"DefloodWarn", LuaFn<DefloodWarn>},
    {"SendToAll", LuaFn<SendToAll>},
    {"SendToNick", LuaFn<SendToNick>},
    {"SendToOpChat", LuaFn<SendToOpChat>},
    {"SendToOps", LuaFn<SendToOps>},
    {"SendToProfile", LuaFn<SendToProfile>},
    {"SendToUser", LuaFn<SendToUser>},
    {"SendPmToAll", LuaFn<SendPmToAll>},
    {"SendPmToNick", LuaFn<SendPmToNick>},
    {"SendPmToOps", LuaFn<SendPmToOps>},
    {"SendPmToProfile", LuaFn<SendPmToProfile>},
    {"SendPmToUser", LuaFn<SendPmToUser>},
    {nullptr, nullptr},
};
static_assert(sizeof(CoreFunctions) / sizeof(CoreFunctions[0]) == 39 + 1, "Core has 39 functions");

// The library table is on the stack top.
void SetVersion(lua_State *L) {
    lua_pushlstring(L, "0.4.1.1", 7);
    lua_setfield(L, -2, "Version");
}

}  // namespace

const LuaLibrary CoreLibrary = {"Core", CoreFunctions, SetVersion};
