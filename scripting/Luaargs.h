// What every function of every hub library shares: the boundary it runs behind, the argument
// checks and their error texts, integer arguments, refusals, the formatting buffer and the user
// tables.
//
// A library function is written as `int Name(lua_State *L)` and registered as a row
// `{"Name", LuaFn<Name>}`. Its checks come first, in this order: LuaArgCount, the types
// (LuaCheckTypes, i.e. luaL_checktype in argument order), ids, user tables; a failed check raises
// a Lua error, which ends the script's call. Every other refusal returns LuaNil (one nil) or
// LuaNone (no value).
//
// Walks: any Lua allocation can run a script's finalizer (__gc), and a finalizer can call any
// library function, which may change or free the hub list being walked. A function that pushes
// what it reads from a hub list (or one hub record it found) holds the collector with a
// LuaGcHold for as long as it reads.
//
// Errors: a Lua error unwinds these C++ frames (the C++ build of Lua), so destructors run; but a
// C++ exception must never reach Lua, whose protected call would swallow it. LuaFn catches
// std::exception at the boundary and raises a Lua error after the catch. Nothing on that path is
// noexcept or catches (...), which would stop Lua's own error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>

#include <lua.hpp>

struct User;

// Raises the message of a C++ exception caught at a library boundary as a Lua error.
[[noreturn]] void LuaRaiseCaught(lua_State *L, const char *sWhat);

template <int (*F)(lua_State *)>
int LuaFn(lua_State *L) {
    char sWhat[256];
    try {
        return F(L);
    } catch (const std::exception &e) {
        // Copied out: the exception object is gone once the handler ends.
        size_t i = 0;
        for (const char *p = e.what(); *p != '\0' && i + 1 < sizeof(sWhat); p++) sWhat[i++] = *p;
        sWhat[i] = '\0';
    }
    LuaRaiseCaught(L, sWhat);
}

// Holds the collector of L for its scope: no finalizer runs meanwhile. Memory is still allocated;
// what became garbage is collected after the scope. The collector is restarted at the end only if
// it ran at the start (a script may have stopped it; nested holds restart it once). A Lua error
// unwinds the hold like any scope (the C++ build of Lua).
class LuaGcHold {
public:
    explicit LuaGcHold(lua_State *L);
    ~LuaGcHold();
    LuaGcHold(const LuaGcHold &) = delete;
    LuaGcHold &operator=(const LuaGcHold &) = delete;

private:
    lua_State *L_;
    struct GcWatch *pWatch_;  // null in a state without LuaWatchCollector
};

// Replaces the state's collectgarbage by the same function that also notes whether the script
// stopped its collector, which Lua 5.1 cannot be asked; LuaGcHold reads that note. Run once per
// script state, after the base library is open. May raise (memory).
void LuaWatchCollector(lua_State *L);

// The number of arguments when it lies in iMin..iMax; otherwise raises
// "bad argument count to '<name>' (<counts> expected, got <n>)", the counts written "N",
// "N or M" or "N, M or K".
int LuaArgCount(lua_State *L, const char *sName, int iMin, int iMax);
inline int LuaArgCount(lua_State *L, const char *sName, int iCount) { return LuaArgCount(L, sName, iCount, iCount); }

// luaL_checktype for arguments 1, 2, ... in order (LUA_TSTRING, LUA_TNUMBER, ...): the first
// argument of another type raises Lua's standard argument error.
void LuaCheckTypes(lua_State *L, std::initializer_list<int> types);

// "bad argument #<n> to '<name>' (it's not valid id)".
[[noreturn]] void LuaInvalidId(lua_State *L, int iArg, const char *sName);

// A number used as an integer: truncated toward zero to 32 bits; NaN and the infinities give 0,
// everything else wraps modulo 2^32.
int32_t LuaTruncInt32(lua_Number dValue);
inline uint32_t LuaTruncUInt32(lua_Number dValue) { return static_cast<uint32_t>(LuaTruncInt32(dValue)); }
inline int32_t LuaToInt32(lua_State *L, int iArg) { return LuaTruncInt32(lua_tonumber(L, iArg)); }
inline uint32_t LuaToUInt32(lua_State *L, int iArg) { return LuaTruncUInt32(lua_tonumber(L, iArg)); }
// Its low 16 bits unsigned (a profile number: -1 is 65535).
inline uint16_t LuaToUInt16(lua_State *L, int iArg) { return static_cast<uint16_t>(LuaToUInt32(L, iArg)); }

// A bot's identity (Core's bots, SetMan's hub and operator-chat bots): the nick as a registered
// nick may be (CheckRegNick: 1..64 bytes, no blank, NUL or any of $ | < > : ? * " / \); the
// description or e-mail address at most 64 bytes without '$' or '|'.
bool LuaGoodBotNick(const char *sNick, size_t szLen);
bool LuaGoodBotField(const char *sText, size_t szLen);

// Refusals: exactly one nil, or no value at all; LuaTrue, the one true of a success. All clear
// the stack first.
int LuaNil(lua_State *L);
int LuaNone(lua_State *L);
int LuaTrue(lua_State *L);

// Formats into the script manager's sTextBuffer (131072 bytes) and checks the result with
// CheckFormatResult under the call-site tag; the length, or 0 when the text must not be used
// (the check reported it). The buffer is overwritten by the next library call: use the text
// before anything can call a script again.
size_t LuaFormat(const char *sTag, const char *sFormat, ...) __attribute__((format(printf, 2, 3)));
// The same text, when it passed, to the hub's all-data UDP debug listeners.
void LuaDebugf(const char *sTag, const char *sFormat, ...) __attribute__((format(printf, 2, 3)));

// The user table, short form {sNick, uptr, sIP, iProfile} on the stack top; with bFull also the
// full-form keys (PushUserFullData). Its metatable, without metamethods, tags it with the
// serial of the user's connection (CheckUserTable). May raise (memory): only inside a protected
// call.
void PushUserTable(lua_State *L, User *u, bool bFull);
// Sets the full-form keys (sMode ... iLoginTime) in the table at iTable; a text the user has not
// sent yet, and the three hub counts of a tag with one hub number, stay nil.
void PushUserFullData(lua_State *L, User *u, int iTable);
// Argument 1 (a table; the caller checked its type) as a user: the user of the running callback
// (ActualUser), or the online user of its nick whose object its uptr names; null otherwise. A
// table that PushUserTable made names only the connection it was made for (the serial its
// metatable holds): once that user is gone, a later user at the same address is not that user.
// An uptr that is no light userdata, or a needed sNick that is no string, raises
// "bad argument #1 to '<name>' (it's not user table)". Leaves its look-ups on the stack (at
// iArgs + 1 and + 2): the function clears the stack before it returns its results.
User *CheckUserTable(lua_State *L, int iArgs, const char *sName);
