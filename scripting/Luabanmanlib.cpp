// The BanMan library: the ban store as scripts see it (bans and range bans as tables, the lists,
// the look-ups) and its creating, removing and clearing operations, each a thin call of the
// store's own operation, which reconciles, cuts the texts and counts its saves.
//
// The tables are copies: nothing a script does to them reaches the store; every function that
// pushes what it reads from the store holds the collector meanwhile (LuaGcHold). The walks drop the
// temporary bans that ended before now (the current second is still in force) from the store as
// they meet them, without a save; only the two range look-ups by bounds count the end's own
// second as ended.
#include <lua.hpp>

#include <cstdint>
#include <cstring>

#include "foundation/Hashbanmanager.h"
#include "foundation/Utility.h"
#include "platform/Clock.h"
#include "scripting/Luaargs.h"
#include "scripting/Lualibs.h"
#include "scripting/Luascriptmanager.h"
#include "server/Hashusrmanager.h"
#include "server/User.h"

namespace {

using BB = hashBanMan::BanBits;

inline bool Has(const uint8_t ui8Bits, const uint8_t ui8Bit) { return (ui8Bits & ui8Bit) != 0; }

// Both branches clear the stack, so a string pointer taken from an argument must not be used after
// this call. The condition itself is evaluated before that, which lets callers pass a store call
// in place.
int TrueOrNil(lua_State *L, const bool bTrue) { return bTrue ? LuaTrue(L) : LuaNil(L); }

// A reason or setter argument: an empty one is passed as none.
const char *Optional(lua_State *L, const int i) {
    size_t szLen = 0;
    const char *s = lua_tolstring(L, i, &szLen);
    // The text belongs to the Lua string, so it must be used while the argument is still on the
    // stack.
    return szLen != 0 ? s : nullptr;
}

// A dotted IPv4 address argument as its number.
bool Address(lua_State *L, const int i, uint32_t &ui32Ip) {
    size_t szLen = 0;
    const char *s = lua_tolstring(L, i, &szLen);
    // The length test comes first, so an empty argument is refused without being parsed.
    return szLen != 0 && IPv4ToNumber(s, szLen, ui32Ip);
}

// Arguments i and i + 1 as a range: both addresses, the first strictly below the last.
bool Range(lua_State *L, const int i, uint32_t &ui32From, uint32_t &ui32To) {
    return Address(L, i, ui32From) && Address(L, i + 1, ui32To) && ui32From < ui32To;
}

// --- tables -----------------------------------------------------------------------------------

void SetString(lua_State *L, const char *sKey, const char *sValue) {
    // The target table must be on the stack top at entry; the key and the value push it down to
    // -3, and lua_rawset pops both, which leaves the table on top again for the next field.
    lua_pushstring(L, sKey);
    lua_pushstring(L, sValue);
    lua_rawset(L, -3);
}

void SetTrue(lua_State *L, const char *sKey) {
    lua_pushstring(L, sKey);
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
}

void SetNumber(lua_State *L, const char *sKey, const lua_Number dValue) {
    lua_pushstring(L, sKey);
    lua_pushnumber(L, dValue);
    lua_rawset(L, -3);
}

// Narrows the end time to a signed 32-bit number before Lua gets it; values up to 2147483647 come
// through unchanged.
inline lua_Number Expiry(const int64_t i64End) { return lua_Number(int32_t(i64End)); }

// Leaves one new table on the stack top. The three slots asked for are the table, a key and a
// value. What the record lacks is not set and reads as nil in the script, so a ban without
// iExpireTime is one without the TEMP bit.
void PushBan(lua_State *L, const BanItem *pBan) {
    lua_checkstack(L, 3);
    lua_createtable(L, 0, 8);
    // A ban made for a nick alone can have an empty address; the key is then left out rather than
    // set to "".
    if (pBan->sIp[0] != '\0') SetString(L, "sIP", pBan->sIp);
    if (pBan->sNick != nullptr) SetString(L, "sNick", pBan->sNick);
    if (pBan->sReason != nullptr) SetString(L, "sReason", pBan->sReason);
    if (pBan->sBy != nullptr) SetString(L, "sBy", pBan->sBy);
    if (Has(pBan->ui8Bits, BB::TEMP)) SetNumber(L, "iExpireTime", Expiry(pBan->tempbanexpire));
    if (Has(pBan->ui8Bits, BB::IP)) SetTrue(L, "bIpBan");
    if (Has(pBan->ui8Bits, BB::NICK)) SetTrue(L, "bNickBan");
    if (Has(pBan->ui8Bits, BB::FULL)) SetTrue(L, "bFullIpBan");
}

void PushRangeBan(lua_State *L, const RangeBanItem *pBan) {
    lua_checkstack(L, 3);
    // Six is the number of keys a range ban can have at most; both bounds are set in every case,
    // the other four depend on the record.
    lua_createtable(L, 0, 6);
    SetString(L, "sIPFrom", pBan->sIpFrom);
    SetString(L, "sIPTo", pBan->sIpTo);
    if (pBan->sReason != nullptr) SetString(L, "sReason", pBan->sReason);
    if (pBan->sBy != nullptr) SetString(L, "sBy", pBan->sBy);
    if (Has(pBan->ui8Bits, BB::TEMP)) SetNumber(L, "iExpireTime", Expiry(pBan->tempbanexpire));
    // A number here, unlike the ban table's true.
    if (Has(pBan->ui8Bits, BB::FULL)) SetNumber(L, "bFullIpBan", 1);
}

// The list being built on the stack top: appends the table on top of it as its next key.
class List {
public:
    // Empties the stack, so the list always sits at index 1, the index Add writes to. The
    // function's arguments are gone from here on; anything still needed from them must have been
    // read before.
    explicit List(lua_State *L) : L_(L) {
        lua_settop(L, 0);
        lua_newtable(L);
    }
    void Add(const BanItem *pBan) {
        // The counter is raised before use, so keys start at 1 and have no gaps, as Lua's length
        // operator and ipairs expect. lua_rawset then takes the key and the ban's table off,
        // leaving the list alone on the stack.
        lua_pushnumber(L_, ++i_);
        PushBan(L_, pBan);
        lua_rawset(L_, 1);
    }
    void Add(const RangeBanItem *pBan) {
        lua_pushnumber(L_, ++i_);
        PushRangeBan(L_, pBan);
        lua_rawset(L_, 1);
    }
    // The result count for Lua: the list is the one value on the stack.
    int Done() { return 1; }

private:
    lua_State *L_;
    lua_Number i_ = 0;
};

// Strictly less: a ban ending at 100 is still in force when now is 100 and has ended when now is
// 101.
inline bool Ended(const int64_t i64End, const int64_t i64Now) { return i64End < i64Now; }

// Takes the record out of the store before freeing it, so no list still points to it. The caller
// must have read the record's next pointer beforehand.
void Drop(BanItem *pBan) {
    hashBanManager->Rem(pBan);
    delete pBan;
}

void Drop(RangeBanItem *pBan) {
    hashBanManager->RemRange(pBan);
    delete pBan;
}

// The temporary list, oldest first, dropping the ended bans.
void AddTemp(List &list, const int64_t i64Now) {
    for (BanItem *pBan = hashBanManager->TempBanListS, *pNext; pBan != nullptr; pBan = pNext) {
        // Read before the end test, because Drop frees pBan and its next pointer with it.
        pNext = pBan->next;
        if (Ended(pBan->tempbanexpire, i64Now)) {
            Drop(pBan);
        } else {
            list.Add(pBan);
        }
    }
}

// These records carry no end to test, so the walk changes nothing in the store and can read it
// through const pointers.
void AddPerm(List &list) {
    for (const BanItem *pBan = hashBanManager->PermBanListS; pBan != nullptr; pBan = pBan->next) list.Add(pBan);
}

// --- Save and the ban queries -----------------------------------------------------------------

int Save(lua_State *L) {
    LuaArgCount(L, "Save", 0);
    hashBanManager->SaveXmlBanList(true);
    return LuaNone(L);
}

int GetBans(lua_State *L) {
    LuaArgCount(L, "GetBans", 0);
    // Taken before the list's first allocation, so no finalizer can run between two steps of the
    // walk and free the record that pNext points to. It ends with the function, also when a Lua
    // error unwinds it.
    const LuaGcHold hold(L);
    List list(L);
    // Temporary bans come first and the permanent ones continue the same numbering: with two
    // temporary bans in force, the first permanent one gets key 3.
    AddTemp(list, platform::CalendarNow());
    AddPerm(list);
    return list.Done();
}

int GetTempBans(lua_State *L) {
    LuaArgCount(L, "GetTempBans", 0);
    const LuaGcHold hold(L);
    List list(L);
    AddTemp(list, platform::CalendarNow());
    return list.Done();
}

int GetPermBans(lua_State *L) {
    LuaArgCount(L, "GetPermBans", 0);
    const LuaGcHold hold(L);
    List list(L);
    AddPerm(list);
    return list.Done();
}

// Which bans GetBan and its two kin give.
enum class Kind { Any, Perm, Temp };

// No time is passed for a nick, unlike for an address, so the walk's end test is not applied to
// the ban found here.
BanItem *FindNickOf(const Kind kind, const char *s, const size_t szLen) {
    switch (kind) {
        case Kind::Perm: return hashBanManager->FindPermNick(s, szLen);
        case Kind::Temp: return hashBanManager->FindTempNick(s, szLen);
        default: return hashBanManager->FindNick(s, szLen);
    }
}

BanItem *FindIpOf(const Kind kind, const uint32_t ui32Ip, const int64_t i64Now) {
    switch (kind) {
        // A permanent ban has no end, so this search needs no current time.
        case Kind::Perm: return hashBanManager->FindPermIP(ui32Ip);
        case Kind::Temp: return hashBanManager->FindTempIP(ui32Ip, i64Now);
        default: return hashBanManager->FindIP(ui32Ip, i64Now);
    }
}

// A nick gives its ban's table or nil; an address gives a list: the nick's ban first, then the
// address's bans of that kind, newest first.
int GetBanOf(lua_State *L, const char *sName, const Kind kind) {
    LuaArgCount(L, sName, 1);
    // Checks the exact type, so a number is refused here although lua_tolstring would convert it.
    LuaCheckTypes(L, {LUA_TSTRING});
    size_t szLen = 0;
    const char *s = lua_tolstring(L, 1, &szLen);
    if (szLen == 0) return LuaNil(L);

    // Held from the look-ups until the last push: the records found are used as plain pointers,
    // and building a table allocates, which could otherwise run a finalizer that removes them.
    const LuaGcHold hold(L);
    const int64_t i64Now = platform::CalendarNow();
    // Looked up before the text is tried as an address, because the store may hold a ban for a
    // nick that reads like one.
    BanItem *pNickBan = FindNickOf(kind, s, szLen);
    uint32_t ui32Ip = 0;
    if (!IPv4ToNumber(s, szLen, ui32Ip)) {
        if (pNickBan == nullptr) return LuaNil(L);
        // Clears the argument so that the ban's table is the only value; the text s is not needed
        // any more.
        lua_settop(L, 0);
        PushBan(L, pNickBan);
        return 1;
    }

    // From here the answer is a list even when nothing is found: an address without bans gives an
    // empty table, not nil.
    List list(L);
    if (pNickBan != nullptr) list.Add(pNickBan);
    BanItem *pBan = FindIpOf(kind, ui32Ip, i64Now);
    // Without a first match of this kind there is no place in the address's chain to start from,
    // so the list holds the nick's ban at most.
    if (pBan == nullptr) return list.Done();
    list.Add(pBan);
    // Goes on from the first match to the rest of its chain. Addresses are not compared again, so
    // this relies on hashiptablenext linking bans of one address. Kinds are still mixed there,
    // hence the tests below.
    for (pBan = pBan->hashiptablenext; pBan != nullptr;) {
        BanItem *pNext = pBan->hashiptablenext;
        if (Has(pBan->ui8Bits, BB::TEMP)) {
            if (Ended(pBan->tempbanexpire, i64Now)) {
                // A request for permanent bans leaves the temporary ones alone, even ended ones;
                // the other two kinds remove an ended ban on the way.
                if (kind != Kind::Perm) Drop(pBan);
            } else if (kind != Kind::Perm) {
                list.Add(pBan);
            }
        } else if (kind != Kind::Temp) {
            list.Add(pBan);
        }
        pBan = pNext;
    }
    return list.Done();
}

int GetBan(lua_State *L) { return GetBanOf(L, "GetBan", Kind::Any); }
int GetPermBan(lua_State *L) { return GetBanOf(L, "GetPermBan", Kind::Perm); }
int GetTempBan(lua_State *L) { return GetBanOf(L, "GetTempBan", Kind::Temp); }

// --- range-ban queries ------------------------------------------------------------------------

int RangeList(lua_State *L, const char *sName, const Kind kind) {
    LuaArgCount(L, sName, 0);
    // The 0 is never compared: for permanent bans the loop skips each temporary one before the end
    // test.
    const int64_t i64Now = kind == Kind::Perm ? 0 : platform::CalendarNow();
    const LuaGcHold hold(L);
    List list(L);
    for (RangeBanItem *pBan = hashBanManager->RangeBanListS, *pNext; pBan != nullptr; pBan = pNext) {
        pNext = pBan->next;
        if (Has(pBan->ui8Bits, BB::TEMP)) {
            // Comes before the end test, so asking for permanent range bans removes nothing from
            // the store.
            if (kind == Kind::Perm) continue;
            if (Ended(pBan->tempbanexpire, i64Now)) {
                Drop(pBan);
                continue;
            }
        } else if (kind == Kind::Temp) {
            continue;
        }
        list.Add(pBan);
    }
    return list.Done();
}

int GetRangeBans(lua_State *L) { return RangeList(L, "GetRangeBans", Kind::Any); }
int GetTempRangeBans(lua_State *L) { return RangeList(L, "GetTempRangeBans", Kind::Temp); }
int GetPermRangeBans(lua_State *L) { return RangeList(L, "GetPermRangeBans", Kind::Perm); }

// The first range ban of exactly these bounds and that kind; here a temporary one has ended in
// its end's own second already.
int RangeOf(lua_State *L, const char *sName, const Kind kind) {
    LuaArgCount(L, sName, 2);
    LuaCheckTypes(L, {LUA_TSTRING, LUA_TSTRING});
    uint32_t ui32From = 0, ui32To = 0;
    // Anything but two addresses in rising order gives nil before the store is touched.
    if (!Range(L, 1, ui32From, ui32To)) return LuaNil(L);
    const int64_t i64Now = kind == Kind::Perm ? 0 : platform::CalendarNow();
    const LuaGcHold hold(L);
    for (RangeBanItem *pBan = hashBanManager->RangeBanListS, *pNext; pBan != nullptr; pBan = pNext) {
        pNext = pBan->next;
        if (pBan->ui32FromIpHash != ui32From || pBan->ui32ToIpHash != ui32To) continue;
        if (Has(pBan->ui8Bits, BB::TEMP)) {
            if (kind == Kind::Perm) continue;
            // Less or equal, unlike Ended: a ban ending at 100 is dropped here when now is 100,
            // while RangeList would still list it in that second.
            if (pBan->tempbanexpire <= i64Now) {
                Drop(pBan);
                // The search goes on, since a later range ban may have the same bounds and still
                // be in force.
                continue;
            }
        } else if (kind == Kind::Temp) {
            continue;
        }
        // Removes the two bound arguments, which were already turned into numbers, so that the
        // table is the single result.
        lua_settop(L, 0);
        PushRangeBan(L, pBan);
        return 1;
    }
    return LuaNil(L);
}

int GetRangeBan(lua_State *L) { return RangeOf(L, "GetRangeBan", Kind::Any); }
int GetRangePermBan(lua_State *L) { return RangeOf(L, "GetRangePermBan", Kind::Perm); }
int GetRangeTempBan(lua_State *L) { return RangeOf(L, "GetRangeTempBan", Kind::Temp); }

// --- removal and clearing ---------------------------------------------------------------------

int UnbanWith(lua_State *L, const char *sName, bool (hashBanMan::*pUnban)(const char *)) {
    LuaArgCount(L, sName, 1);
    LuaCheckTypes(L, {LUA_TSTRING});
    size_t szLen = 0;
    const char *s = lua_tolstring(L, 1, &szLen);
    if (szLen == 0) return LuaNil(L);
    // The store call finishes before TrueOrNil clears the stack, so s is valid throughout it. A
    // script gets true or nil, never false.
    return TrueOrNil(L, (hashBanManager->*pUnban)(s));
}

int Unban(lua_State *L) { return UnbanWith(L, "Unban", &hashBanMan::Unban); }
int UnbanPerm(lua_State *L) { return UnbanWith(L, "UnbanPerm", &hashBanMan::PermUnban); }
int UnbanTemp(lua_State *L) { return UnbanWith(L, "UnbanTemp", &hashBanMan::TempUnban); }

int UnbanAllWith(lua_State *L, const char *sName, void (hashBanMan::*pRemove)(const uint32_t)) {
    LuaArgCount(L, sName, 1);
    LuaCheckTypes(L, {LUA_TSTRING});
    uint32_t ui32Ip = 0;
    // A text that is no address is passed over without an error. As there is no result either way,
    // the script cannot tell this from a removal.
    if (Address(L, 1, ui32Ip)) (hashBanManager->*pRemove)(ui32Ip);
    return LuaNone(L);
}

int UnbanAll(lua_State *L) { return UnbanAllWith(L, "UnbanAll", &hashBanMan::RemoveAllIP); }
int UnbanPermAll(lua_State *L) { return UnbanAllWith(L, "UnbanPermAll", &hashBanMan::RemovePermAllIP); }
int UnbanTempAll(lua_State *L) { return UnbanAllWith(L, "UnbanTempAll", &hashBanMan::RemoveTempAllIP); }

// ui8Bits 0: a range ban of any kind.
int RangeUnbanWith(lua_State *L, const char *sName, const uint8_t ui8Bits) {
    LuaArgCount(L, sName, 2);
    LuaCheckTypes(L, {LUA_TSTRING, LUA_TSTRING});
    uint32_t ui32From = 0, ui32To = 0;
    if (!Range(L, 1, ui32From, ui32To)) return LuaNil(L);
    // 0 picks the overload without a kind; the callers that want one kind pass its bit, which must
    // therefore not be 0.
    return TrueOrNil(L, ui8Bits == 0 ? hashBanManager->RangeUnban(ui32From, ui32To)
                                     : hashBanManager->RangeUnban(ui32From, ui32To, ui8Bits));
}

int RangeUnban(lua_State *L) { return RangeUnbanWith(L, "RangeUnban", 0); }
int RangeUnbanPerm(lua_State *L) { return RangeUnbanWith(L, "RangeUnbanPerm", BB::PERM); }
int RangeUnbanTemp(lua_State *L) { return RangeUnbanWith(L, "RangeUnbanTemp", BB::TEMP); }

// Shared by the functions that clear with a single store call; ClearBans needs two and is written
// out.
int ClearWith(lua_State *L, const char *sName, void (hashBanMan::*pClear)()) {
    LuaArgCount(L, sName, 0);
    (hashBanManager->*pClear)();
    return LuaNone(L);
}

int ClearBans(lua_State *L) {
    LuaArgCount(L, "ClearBans", 0);
    // Two separate store operations, one per kind; range bans are cleared by functions of their
    // own.
    hashBanManager->ClearTemp();
    hashBanManager->ClearPerm();
    return LuaNone(L);
}
int ClearPermBans(lua_State *L) { return ClearWith(L, "ClearPermBans", &hashBanMan::ClearPerm); }
int ClearTempBans(lua_State *L) { return ClearWith(L, "ClearTempBans", &hashBanMan::ClearTemp); }
int ClearRangeBans(lua_State *L) { return ClearWith(L, "ClearRangeBans", &hashBanMan::ClearRange); }
int ClearRangePermBans(lua_State *L) { return ClearWith(L, "ClearRangePermBans", &hashBanMan::ClearPermRange); }
int ClearRangeTempBans(lua_State *L) { return ClearWith(L, "ClearRangeTempBans", &hashBanMan::ClearTempRange); }

// --- banning ----------------------------------------------------------------------------------

// Ban and TempBan: the user's IP and (unless it begins with '<') nick, reported and closed. The
// user is closed also when the store could not make the record, but then the result is nil.
// Closing runs every script's disconnect callbacks, which may change the store: the texts and
// the record are used before it.
int BanUser(lua_State *L, const bool bTemp) {
    const char *sName = bTemp ? "TempBan" : "Ban";
    // TempBan takes the minutes as argument 2, which moves what follows by one: reason, author and
    // full flag are arguments 3, 4 and 5, against 2, 3 and 4 for Ban. iText below is the index of
    // the reason.
    const int iArgs = bTemp ? 5 : 4;
    LuaArgCount(L, sName, iArgs);
    if (bTemp) {
        // Argument 1 must be known to be a table before CheckUserTable reads fields from it.
        LuaCheckTypes(L, {LUA_TTABLE, LUA_TNUMBER, LUA_TSTRING, LUA_TSTRING, LUA_TBOOLEAN});
    } else {
        LuaCheckTypes(L, {LUA_TTABLE, LUA_TSTRING, LUA_TSTRING, LUA_TBOOLEAN});
    }
    // Its look-ups are left above the arguments, so the indexes used below do not shift.
    User *u = CheckUserTable(L, iArgs, sName);
    if (u == nullptr) return LuaNil(L);
    const int iText = bTemp ? 3 : 2;
    const char *sReason = Optional(L, iText);
    const char *sBy = Optional(L, iText + 1);
    const bool bFull = lua_toboolean(L, iText + 2) != 0;

    // The minutes are cut toward zero, so 10.9 counts as 10, and a NaN or an infinity as 0.
    const bool bStored = bTemp ? hashBanManager->TempBan(u, sReason, sBy, LuaToInt32(L, 2), 0, bFull)
                               : hashBanManager->Ban(u, sReason, sBy, bFull);
    if (bTemp) {
        LuaDebugf("TempBan2", "[SYS] User %s (%s) tempbanned by script.", u->Nick, u->sIP);
    } else {
        LuaDebugf("Ban", "[SYS] User %s (%s) banned by script.", u->Nick, u->sIP);
    }
    // Must follow the store call, as sReason and sBy point into the arguments removed here. From
    // now on only u and bStored are used.
    lua_settop(L, 0);
    UserClose(u);
    // bStored was taken before the close, so a callback that changes the store does not alter the
    // result.
    return TrueOrNil(L, bStored);
}

int Ban(lua_State *L) { return BanUser(L, false); }
int TempBan(lua_State *L) { return BanUser(L, true); }

// BanIP and TempBanIP: the address only; nobody is closed or told.
int BanAddress(lua_State *L, const bool bTemp) {
    const char *sName = bTemp ? "TempBanIP" : "BanIP";
    LuaArgCount(L, sName, bTemp ? 5 : 4);
    // The same shift as in BanUser: with the minutes at 2, the reason moves from argument 2 to 3.
    if (bTemp) {
        LuaCheckTypes(L, {LUA_TSTRING, LUA_TNUMBER, LUA_TSTRING, LUA_TSTRING, LUA_TBOOLEAN});
    } else {
        LuaCheckTypes(L, {LUA_TSTRING, LUA_TSTRING, LUA_TSTRING, LUA_TBOOLEAN});
    }
    size_t szLen = 0;
    const char *sIp = lua_tolstring(L, 1, &szLen);
    // Only the empty text is refused here; any other is handed to the store as written, without
    // the Address check, and the store's result decides.
    if (szLen == 0) return LuaNil(L);
    const int iText = bTemp ? 3 : 2;
    const char *sReason = Optional(L, iText);
    const char *sBy = Optional(L, iText + 1);
    const bool bFull = lua_toboolean(L, iText + 2) != 0;
    // The first argument is null because there is no user object behind the address, even if
    // someone is online from it.
    const int iResult = bTemp ? hashBanManager->TempBanIp(nullptr, sIp, sReason, sBy, LuaToInt32(L, 2), 0, bFull)
                              : hashBanManager->BanIp(nullptr, sIp, sReason, sBy, bFull);
    // These two store calls return a number instead of a bool: 0 is success, any other value
    // becomes nil.
    return TrueOrNil(L, iResult == 0);
}

int BanIP(lua_State *L) { return BanAddress(L, false); }
int TempBanIP(lua_State *L) { return BanAddress(L, true); }

// BanNick and TempBanNick: an online user of the nick is banned by its object, reported and
// closed (closed also when the store refuses, then nil); an offline nick is banned as text.
int BanNickOf(lua_State *L, const bool bTemp) {
    const char *sName = bTemp ? "TempBanNick" : "BanNick";
    // One argument fewer than for a user or an address: a nick ban has no full flag.
    LuaArgCount(L, sName, bTemp ? 4 : 3);
    if (bTemp) {
        LuaCheckTypes(L, {LUA_TSTRING, LUA_TNUMBER, LUA_TSTRING, LUA_TSTRING});
    } else {
        LuaCheckTypes(L, {LUA_TSTRING, LUA_TSTRING, LUA_TSTRING});
    }
    size_t szLen = 0;
    const char *sNick = lua_tolstring(L, 1, &szLen);
    if (szLen == 0) return LuaNil(L);
    const int iText = bTemp ? 3 : 2;
    const char *sReason = Optional(L, iText);
    const char *sBy = Optional(L, iText + 1);
    const int32_t i32Minutes = bTemp ? LuaToInt32(L, 2) : 0;

    // Decides the path: with an online user the store gets the object and the user is closed
    // afterwards; otherwise it gets just the text.
    User *u = FindOnline(sNick, szLen);
    // Exactly one of the first two arguments is non-null: the user when online, else the nick's
    // text.
    const bool bStored = bTemp ? hashBanManager->NickTempBan(u, u == nullptr ? sNick : nullptr, sReason, sBy,
                                                             i32Minutes, 0)
                               : hashBanManager->NickBan(u, u == nullptr ? sNick : nullptr, sReason, sBy);
    if (u != nullptr) {
        if (bStored) {
            LuaDebugf(bTemp ? "NickTempBan2" : "NickBan", "[SYS] User %s (%s) nickbanned by script.", u->Nick, u->sIP);
        }
        // sNick, sReason and sBy end here, after their last use on this path; closing then starts
        // with an empty stack.
        lua_settop(L, 0);
        UserClose(u);
    } else if (bStored) {
        // The arguments are still in place on this path, so sNick can be printed; there is no user
        // and so no address to report.
        LuaDebugf(bTemp ? "NickTempBan3" : "NickBan1", "[SYS] Nick %s nickbanned by script.", sNick);
    }
    return TrueOrNil(L, bStored);
}

int BanNick(lua_State *L) { return BanNickOf(L, false); }
int TempBanNick(lua_State *L) { return BanNickOf(L, true); }

// Bans a range given as two address texts; nobody is closed or reported here, also when users are
// online from inside it.
int RangeBanOf(lua_State *L, const bool bTemp) {
    const char *sName = bTemp ? "RangeTempBan" : "RangeBan";
    LuaArgCount(L, sName, bTemp ? 6 : 5);
    if (bTemp) {
        LuaCheckTypes(L, {LUA_TSTRING, LUA_TSTRING, LUA_TNUMBER, LUA_TSTRING, LUA_TSTRING, LUA_TBOOLEAN});
    } else {
        LuaCheckTypes(L, {LUA_TSTRING, LUA_TSTRING, LUA_TSTRING, LUA_TSTRING, LUA_TBOOLEAN});
    }
    uint32_t ui32From = 0, ui32To = 0;
    if (!Range(L, 1, ui32From, ui32To)) return LuaNil(L);
    // The two bounds come first, so the minutes of RangeTempBan are argument 3 and the reason
    // moves from 3 to 4.
    const int iText = bTemp ? 4 : 3;
    const char *sReason = Optional(L, iText);
    const char *sBy = Optional(L, iText + 1);
    const bool bFull = lua_toboolean(L, iText + 2) != 0;
    // The type check has made sure that both are strings, so the pointers are non-null and nothing
    // is converted. The store gets each bound twice, as the script's text and as the number parsed
    // from it.
    const char *sFrom = lua_tostring(L, 1);
    const char *sTo = lua_tostring(L, 2);
    const bool bStored =
        bTemp ? hashBanManager->RangeTempBan(sFrom, ui32From, sTo, ui32To, sReason, sBy, LuaToInt32(L, 3), 0, bFull)
              : hashBanManager->RangeBan(sFrom, ui32From, sTo, ui32To, sReason, sBy, bFull);
    return TrueOrNil(L, bStored);
}

int RangeBan(lua_State *L) { return RangeBanOf(L, false); }
int RangeTempBan(lua_State *L) { return RangeBanOf(L, true); }

// A function is reachable from scripts only through its row. LuaFn around each one turns a C++
// exception into a Lua error, so a bare function must not be entered here. The null pair marks the
// end of the array and has to stay last.
const luaL_Reg BanManFunctions[] = {
    {"Save", LuaFn<Save>},
    {"GetBans", LuaFn<GetBans>},
    {"GetTempBans", LuaFn<GetTempBans>},
    {"GetPermBans", LuaFn<GetPermBans>},
    {"GetBan", LuaFn<GetBan>},
    {"GetPermBan", LuaFn<GetPermBan>},
    {"GetTempBan", LuaFn<GetTempBan>},
    {"GetRangeBans", LuaFn<GetRangeBans>},
    {"GetTempRangeBans", LuaFn<GetTempRangeBans>},
    {"GetPermRangeBans", LuaFn<GetPermRangeBans>},
    {"GetRangeBan", LuaFn<GetRangeBan>},
    {"GetRangePermBan", LuaFn<GetRangePermBan>},
    {"GetRangeTempBan", LuaFn<GetRangeTempBan>},
    {"Unban", LuaFn<Unban>},
    {"UnbanPerm", LuaFn<UnbanPerm>},
    {"UnbanTemp", LuaFn<UnbanTemp>},
    {"UnbanAll", LuaFn<UnbanAll>},
    {"UnbanPermAll", LuaFn<UnbanPermAll>},
    {"UnbanTempAll", LuaFn<UnbanTempAll>},
    {"RangeUnban", LuaFn<RangeUnban>},
    {"RangeUnbanPerm", LuaFn<RangeUnbanPerm>},
    {"RangeUnbanTemp", LuaFn<RangeUnbanTemp>},
    {"ClearBans", LuaFn<ClearBans>},
    {"ClearPermBans", LuaFn<ClearPermBans>},
    {"ClearTempBans", LuaFn<ClearTempBans>},
    {"ClearRangeBans", LuaFn<ClearRangeBans>},
    {"ClearRangePermBans", LuaFn<ClearRangePermBans>},
    {"ClearRangeTempBans", LuaFn<ClearRangeTempBans>},
    {"Ban", LuaFn<Ban>},
    {"BanIP", LuaFn<BanIP>},
    {"BanNick", LuaFn<BanNick>},
    {"TempBan", LuaFn<TempBan>},
    {"TempBanIP", LuaFn<TempBanIP>},
    {"TempBanNick", LuaFn<TempBanNick>},
    {"RangeBan", LuaFn<RangeBan>},
    {"RangeTempBan", LuaFn<RangeTempBan>},
    {nullptr, nullptr},
};

}  // namespace

// The functions above are local to this file; this record carries them out under the library name
// "BanMan".
const LuaLibrary BanManLibrary = {"BanMan", BanManFunctions, nullptr};
