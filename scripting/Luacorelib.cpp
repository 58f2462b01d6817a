// The library `Core`: control of the hub (restart, shutdown, accepting new connections), the
// scripts' bot users, the hub's statistics, the user queries, the actions on users and the
// sending functions; one row per function, in the order scripts see them in the table.
//
// Shape of every function: the count, then the exact types (raising the library's errors),
// then the user table and the values, each refusal giving nil or nothing; only then the hub is
// touched. A user that a function closes (UserClose) runs the disconnect callbacks of every
// script, the calling one included, and those may empty this function's stack: everything taken
// from the arguments is used before the close, and nothing of the stack after it.
#include <lua.hpp>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <exception>
#include <new>

#include "foundation/Hashbanmanager.h"
#include "foundation/Languagemanager.h"
#include "foundation/Logs.h"
#include "foundation/Profilemanager.h"
#include "foundation/Resnickmanager.h"
#include "foundation/Settingmanager.h"
#include "foundation/Utility.h"
#include "platform/Clock.h"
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
#include "server/Udpdebug.h"
#include "server/User.h"

namespace {

// Limits of what a script may hand over.
constexpr size_t kMaxMessage = 128000;   // a message, reason or raw data
constexpr size_t kMaxNick = 64;          // a bot, sender or kicker nick
constexpr size_t kMaxBotField = 64;      // a bot's description or e-mail address
constexpr size_t kMaxAddress = 1024;     // a redirect address
constexpr uint8_t kMaxBots = 64;         // bots of all scripts together
constexpr uint8_t kUserDataIds = 27;     // ids 0..26 of GetUserData and GetUserValue

using dcshared::HubSec;

inline const char *Lang(const LanguageIds id) { return LanguageManager->sTexts[id]; }

inline char *TextBuffer() { return ScriptManager->sTextBuffer; }
constexpr size_t kTextBufferSize = ScriptMan::TEXT_BUFFER_SIZE;

int True(lua_State *L) {
    lua_settop(L, 0);
    lua_pushboolean(L, 1);
    return 1;
}

// A string argument with its length (its type already checked).
inline const char *Str(lua_State *L, const int i, size_t &szLen) { return lua_tolstring(L, i, &szLen); }

inline bool HasPipe(const char *s, const size_t &szLen) { return memchr(s, '|', szLen) != nullptr; }

// A sender or kicker nick: 1..64 bytes and no '|' (no nick holds one, and it fills one field).
inline bool GoodFromNick(const char *s, const size_t &szLen) {
    return szLen != 0 && szLen <= kMaxNick && !HasPipe(s, szLen);
}

inline bool GoodMessage(const size_t &szLen) { return szLen != 0 && szLen <= kMaxMessage; }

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

// Raw data: one or more commands, given as they are when they end in '|', else copied into the
// text buffer with one '|' appended (the data is at most 128000 bytes, so it fits).
const char *RawData(const char *sData, size_t &szLen) {
    if (sData[szLen - 1] == '|') {
        return sData;
    }
    char *sBuf = TextBuffer();
    memcpy(sBuf, sData, szLen);
    sBuf[szLen++] = '|';
    sBuf[szLen] = '\0';
    return sBuf;
}

void QueueItem(const char *sData, const size_t &szLen, const uint32_t &ui32Kind, const int32_t &i32Profile) {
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

User *FindOnline(const char *sNick, const size_t &szLen) {
    return szLen == 0 || hashManager == nullptr ? nullptr : hashManager->FindUser(sNick, szLen);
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

// A bot nick: 1..64 bytes without a byte that no nick may hold. A NUL is refused too: the bot
// would be announced under the shorter nick before it.
bool GoodBotNick(const char *s, const size_t &szLen) {
    if (szLen == 0 || szLen > kMaxNick) {
        return false;
    }
    for (size_t i = 0; i < szLen; i++) {
        switch (s[i]) {
            case ' ': case '$': case '|': case '<': case '>': case ':': case '?': case '*': case '"':
            case '/': case '\\': case '\0':
                return false;
            default:
                break;
        }
    }
    return true;
}

inline bool GoodBotField(const char *s, const size_t &szLen) {
    return szLen <= kMaxBotField && memchr(s, '$', szLen) == nullptr && !HasPipe(s, szLen);
}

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

    if (!GoodBotNick(sNick, szNickLen) || !GoodBotField(sDescr, szDescrLen) || !GoodBotField(sEmail, szEmailLen) ||
        FindOnline(sNick, szNickLen) != nullptr ||
        ResNickManager->CheckReserved(sNick, NickHash(sNick, szNickLen))) {
        return LuaNil(L);
    }

    Script *pScript = ScriptManager->FindByState(L);
    if (pScript == nullptr) {
        return LuaNil(L);
    }
    for (ScriptBot *pBot = pScript->BotListS; pBot != nullptr; pBot = pBot->next) {
        if (strcasecmp(pBot->sNick, sNick) == 0) {
            return LuaNil(L);
        }
    }

    ScriptBot *pBot = new (std::nothrow) ScriptBot(sNick, szNickLen, bIsOP, sEmail, szEmailLen, sDescr, szDescrLen);
    if (pBot == nullptr) {
        AppendDebugLog(string("[BUF] Cannot allocate new ScriptBot! ") + string(HubHeapValidation()) +
                       MemoryUsageText());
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
    return True(L);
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
    if (pScript == nullptr) {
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
    return True(L);
}

int GetBots(lua_State *L) {
    LuaArgCount(L, "GetBots", 0);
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
    lua_settop(L, 0);
    lua_pushlstring(L, sLuaPath.c_str(), sLuaPath.size());
    return 1;
}

// --- sending ----------------------------------------------------------------------------------

int SendToAll(lua_State *L) {
    LuaArgCount(L, "SendToAll", 1);
    LuaCheckTypes(L, {LUA_TSTRING});
    size_t szLen;
    const char *sData = Str(L, 1, szLen);
    if (szLen != 0 && sData[0] != '\0' && szLen <= kMaxMessage) {
        sData = RawData(sData, szLen);
        globalQ->Store(sData, szLen);
    }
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
    if (GoodMessage(szLen)) {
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

int SendPmToAll(lua_State *L) {
    LuaArgCount(L, "SendPmToAll", 2);
    LuaCheckTypes(L, {LUA_TSTRING, LUA_TSTRING});
    const size_t szLen = GroupPm(L, 1, "SendPmToAll");
    if (szLen != 0) {
        QueueItem(TextBuffer(), szLen, queue::PM2ALL, 0);
    }
    return LuaNone(L);
}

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

int SendPmToOps(lua_State *L) {
    LuaArgCount(L, "SendPmToOps", 2);
    LuaCheckTypes(L, {LUA_TSTRING, LUA_TSTRING});
    const size_t szLen = GroupPm(L, 1, "SendPmToOps");
    if (szLen != 0) {
        QueueItem(TextBuffer(), szLen, queue::PM2OPS, 0);
    }
    return LuaNone(L);
}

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
    {"SendToAll", LuaFn<SendToAll>},
    {"SendToNick", LuaFn<SendToNick>},
    {"SendToOpChat", LuaFn<SendToOpChat>},
    {"SendToOps", LuaFn<SendToOps>},
    {"SendToProfile", LuaFn<SendToProfile>},
    {"SendPmToAll", LuaFn<SendPmToAll>},
    {"SendPmToNick", LuaFn<SendPmToNick>},
    {"SendPmToOps", LuaFn<SendPmToOps>},
    {"SendPmToProfile", LuaFn<SendPmToProfile>},
    {nullptr, nullptr},
};

// The library table is on the stack top.
void SetVersion(lua_State *L) {
    lua_pushlstring(L, "0.4.1.1", 7);
    lua_setfield(L, -2, "Version");
}

}  // namespace

const LuaLibrary CoreLibrary = {"Core", CoreFunctions, SetVersion};
