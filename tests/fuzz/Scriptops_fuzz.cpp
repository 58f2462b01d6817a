// Script operations on a hub serving in this process: each input becomes up to four .lua scripts
// (written into the scripts folder, entered in the script list in order) and a sequence of
// actions on the hub: clients of one IP that log in, chat, send private messages and leave, an
// operator's chat commands, starts, stops, moves, removals and refreshes of the scripts, and
// time passing (timers fire, queued events run). The scripts call every function of the nine
// hub libraries with 0 to 6 arguments of every kind, from their main chunks, their callbacks and
// __gc finalizers, start, stop and move each other and raise errors.
//
// After every action, and once more after the input's clean-up, the running list must be the
// scripts of the table that have a Lua state, in table order, with good back links; every user,
// ban, registration, script bot and script timer is walked (AddressSanitizer tells a freed one).
// The clean-up closes every client, removes the scripts (their OnExit runs), and puts the bans,
// registrations, profiles and settings back as they were before the first input. Left out:
// Core.Shutdown (the hub would be gone for the rest of the run), the settings that make the hub
// listen, resolve or register elsewhere, more than one Core.Restart and 64 RestartScript per
// input, more than 8 timers and 512 finalizer proxies per state (see BudgetFile and the
// prelude). With SCRIPTOPS_TRACE set, the scripts, actions and what the clients receive go to
// stderr.
//
// Input format (a byte read past the end is 0), also written by tools/fuzz-script-seeds:
//   head              bits 0-1: scripts - 1; bit 4+k: script k enabled
//   per script k      length (2 bytes, little end first), then that many bytes of statements;
//                     the script is the file s<k>.lua
//   actions           to the end of the input, at most kMaxActions
// A statement is a slot byte (Slot: where the statement goes) and an operation byte (Op) with
// its operands; a value is a kind byte (Value) with an operand byte for some kinds. An action is
// an Action byte with its operands. Every byte is taken modulo the count of its choices.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/Hashbanmanager.h"
#include "foundation/Hashregmanager.h"
#include "foundation/Logs.h"
#include "foundation/Profilemanager.h"
#include "foundation/Settingmanager.h"
#include "foundation/Utility.h"
#include "scripting/Lualibs.h"
#include "scripting/Luascript.h"
#include "scripting/Luascriptmanager.h"
#include "server/Colusers.h"
#include "server/Hashusrmanager.h"
#include "server/Servermanager.h"
#include "server/Serviceloop.h"
#include "server/Udpdebug.h"
#include "server/User.h"
#include "tests/support/Fuzzhub.h"

namespace {

using fuzzhub::Drain;
using fuzzhub::Phases;
using fuzzhub::ClearStores;
using fuzzhub::SendAll;

constexpr int kMaxScripts = 4;
constexpr int kMaxActions = 64;
constexpr int kPeers = 6;  // 0 is "boss", an operator with every right; 1..5 are u1..u5

// Where a statement goes.
enum Slot : uint8_t {
    S_MAIN,          // the main chunk
    S_ONSTARTUP,
    S_ONEXIT,
    S_CHAT,          // ChatArrival(user, data)
    S_CONNECTED,     // UserConnected, RegConnected, OpConnected (user)
    S_DISCONNECTED,  // UserDisconnected, RegDisconnected, OpDisconnected (user)
    S_ONTIMER,       // OnTimer(id)
    S_ONERROR,       // OnError(text)
    S_FINALIZER,     // the __gc of the proxies the script makes
    S_TO,            // ToArrival(user, data)
    SLOT_COUNT
};

enum Op : uint8_t {
    OP_PCALL,     // lib, fn, argc (0..6), values: the library function in a pcall
    OP_CALL,      // the same, unprotected: its error ends the chunk or callback
    OP_LOOP,      // exponent (2^0..2^10 runs, at most 256 outside the main chunk), then as OP_PCALL;
                  // the values may use the loop index i
    OP_ERROR,     // error("fuzz error")
    OP_PROXIES,   // count - 1 (0..15): proxies with the finalizer, dropped at once (not in S_FINALIZER)
    OP_GC,        // 0 collect, 1 step, 2 pause 50, 3 step multiplier 1000
    OP_SAVEUSER,  // the callback's user table into U[1..4] (a global kept after the user left)
    OP_RETURN,    // return true (answers an arrival)
    OP_IFUSER,    // nick, statement: the statement only when the callback's user has that nick
    OP_TIMER,     // interval / 10 - 1, named: TmrMan.AddTimer(ms) or (ms, "OnTimer")
    OP_SCRIPT,    // 0 MoveUp, 1 MoveDown, 2 StartScript, 3 StopScript, 4 RestartScript; name
    OP_WALK,      // one of the library functions that walk a hub list, without arguments
    OP_COUNT
};

enum Value : uint8_t {
    V_NIL, V_TRUE, V_FALSE, V_ZERO, V_MINUS1, V_2P31, V_2P32, V_2P53, V_NAN, V_INF, V_MINF,
    V_EMPTY, V_LONG, V_PIPE, V_DOLLAR, V_NUL,
    V_SMALL,     // operand: the number 0..255
    V_NICK,      // operand: a nick (Nick)
    V_SCRIPT,    // operand: s0.lua .. s3.lua, x.lua (no file), S1.LUA
    V_IP,        // operand: the clients' IP, 127.0.0.1, 127.0.0.2, 0.0.0.0, 255.255.255.255, 1.2.3
    V_TABLE,     // {}
    V_FAKEUSER,  // {sNick = <operand nick>}
    V_FUNCTION,
    V_ONLINE,    // operand: Core.GetUser(<nick>), the table of an online user or nil
    V_USER,      // the callback's first argument
    V_SAVED,     // operand: U[1..4]
    V_INDEX,     // the loop index i
    V_INDEXIP,   // 127.0.x.y of the loop index
    V_INDEXNICK, // "n" .. i
    V_BOT,       // operand: bot0 .. bot2
    V_PROFILE,   // operand: a profile name
    V_DATA,      // the callback's second argument
    VALUE_COUNT
};

enum Action : uint8_t {
    A_LOGIN,     // peer
    A_LEAVE,     // peer
    A_CHAT,      // peer, line, operand: a main-chat line (ChatLine)
    A_PM,        // peer, target (bot0..bot2, the hub bot), line, operand: a private message
    A_START,     // entry: started as the Scripts window starts it
    A_STOP,      // entry
    A_MOVE,      // entry, up (odd) or down
    A_UNLINK,    // script k: its file is deleted behind the manager's back
    A_REFRESH,   // the list again from the folder (pruning)
    A_PHASES,    // count - 1 (0..19) service-loop phases
    A_RESTART,   // scripting restarted as a whole
    A_REMOVE,    // entry: stopped, file and entry deleted
    A_STARTALL,  // the start of all enabled scripts, then OnStartup
    ACTION_COUNT
};

const char* const kWalks[][2] = {
    {"Core", "GetBots"},          {"Core", "GetOnlineUsers"},   {"Core", "GetOnlineOps"},
    {"Core", "GetOnlineRegs"},    {"Core", "GetOnlineNonOps"},  {"BanMan", "GetBans"},
    {"BanMan", "GetTempBans"},    {"BanMan", "GetPermBans"},    {"BanMan", "GetRangeBans"},
    {"BanMan", "GetTempRangeBans"}, {"BanMan", "GetPermRangeBans"}, {"RegMan", "GetRegs"},
    {"RegMan", "GetOps"},         {"RegMan", "GetNonOps"},      {"ScriptMan", "GetScripts"},
    {"ProfMan", "GetProfiles"},
};

const LuaLibrary* const kLibraries[] = {&CoreLibrary,    &SetManLibrary, &RegManLibrary,
                                        &BanManLibrary,  &ProfManLibrary, &TmrManLibrary,
                                        &UDPDbgLibrary,  &ScriptManLibrary, &IP2CountryLibrary};
constexpr size_t kLibraryCount = sizeof(kLibraries) / sizeof(kLibraries[0]);

const char* const kProfileNames[] = {"Master", "Operator", "VIP", "Reg", "x", ""};

bool gTrace = false;             // SCRIPTOPS_TRACE set: the scripts and actions to stderr
uint32_t gNextIp = 0x7F020001;  // 127.2.0.1 onwards: one IP per input, for every client of it
std::string gIp;                // the current input's
std::string gPrelude;
std::string* gHubDir = nullptr;

void Fail(const char* sWhat) {
    fprintf(stderr, "after this input: %s\n", sWhat);
    abort();
}

struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    uint8_t U8() { return p < end ? *p++ : 0; }
    bool More() const { return p < end; }
};

std::string Nick(uint8_t k) {
    switch (k % 8) {
        case 0: return "boss";
        case 6: return "bot1";
        case 7: return "nobody";
        default: return "u" + std::to_string(k % 8);
    }
}

std::string PeerNick(int k) { return k == 0 ? "boss" : "u" + std::to_string(k); }

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::string ScriptName(uint8_t k) {
    switch (k % 6) {
        case 4: return "x.lua";
        case 5: return "S1.LUA";
        default: return "s" + std::to_string(k % 6) + ".lua";
    }
}

std::string IpText(uint8_t k) {
    static const char* const ips[] = {"127.0.0.1", "127.0.0.2", "0.0.0.0", "255.255.255.255", "1.2.3"};
    const uint8_t n = k % 6;
    return n == 0 ? gIp : ips[n - 1];
}

std::string ValueCode(Reader& r) {
    switch (r.U8() % VALUE_COUNT) {
        case V_NIL: return "nil";
        case V_TRUE: return "true";
        case V_FALSE: return "false";
        case V_ZERO: return "0";
        case V_MINUS1: return "-1";
        case V_2P31: return "2^31";
        case V_2P32: return "2^32";
        case V_2P53: return "2^53";
        case V_NAN: return "(0/0)";
        case V_INF: return "(1/0)";
        case V_MINF: return "(-1/0)";
        case V_EMPTY: return "\"\"";
        case V_LONG: return "LONG()";
        case V_PIPE: return "\"a|b\"";
        case V_DOLLAR: return "\"a$b\"";
        case V_NUL: return "\"a\\0b\"";
        case V_SMALL: return std::to_string(r.U8());
        case V_NICK: return Quoted(Nick(r.U8()));
        case V_SCRIPT: return Quoted(ScriptName(r.U8()));
        case V_IP: return Quoted(IpText(r.U8()));
        case V_TABLE: return "{}";
        case V_FAKEUSER: return "{sNick = " + Quoted(Nick(r.U8())) + "}";
        case V_FUNCTION: return "function() end";
        case V_ONLINE: return "Core.GetUser(" + Quoted(Nick(r.U8())) + ")";
        case V_USER: return "user";
        case V_SAVED: return "U[" + std::to_string(r.U8() % 4 + 1) + "]";
        case V_INDEX: return "i";
        case V_INDEXIP: return "IPOF(i)";
        case V_INDEXNICK: return "(\"n\" .. i)";
        case V_BOT: return Quoted("bot" + std::to_string(r.U8() % 3));
        case V_PROFILE: return Quoted(kProfileNames[r.U8() % (sizeof(kProfileNames) / sizeof(kProfileNames[0]))]);
        default: return "data";
    }
}

// "P("Lib", "Fn", args...)" for the lib and fn bytes and the argument list that follow.
std::string CallCode(Reader& r, const char* sHow) {
    const LuaLibrary* lib = kLibraries[r.U8() % kLibraryCount];
    size_t n = 0;
    while (lib->pFunctions[n].name != nullptr) n++;
    const char* sFn = lib->pFunctions[r.U8() % n].name;
    const int argc = r.U8() % 7;
    std::string args;
    for (int a = 0; a < argc; a++) args += ", " + ValueCode(r);
    if (strcmp(lib->sName, "Core") == 0) {
        // The hub's own end would close the hub for the rest of the run; a restart is slow and,
        // from a main chunk, repeats after every start: one per input (see BudgetFile).
        if (strcmp(sFn, "Shutdown") == 0) return "-- Core.Shutdown";
        if (strcmp(sFn, "Restart") == 0) return std::string(sHow) + "(\"RESTART\", \"\"" + args + ")";
    }
    return std::string(sHow) + "(\"" + lib->sName + "\", \"" + sFn + "\"" + args + ")";
}

std::string StatementCode(Reader& r, Slot slot, int depth) {
    switch (r.U8() % OP_COUNT) {
        case OP_PCALL: return CallCode(r, "P");
        case OP_CALL: return CallCode(r, "C");
        case OP_LOOP: {
            uint32_t n = uint32_t(1) << (r.U8() % 11);
            if (slot != S_MAIN && n > 256) n = 256;
            return "for i = 1, " + std::to_string(n) + " do " + CallCode(r, "P") + " end";
        }
        case OP_ERROR: return "error(\"fuzz error\")";
        case OP_PROXIES:
            // Finalizers that make finalizers would never end.
            if (slot == S_FINALIZER) return "-- no proxies in a finalizer " + std::to_string(r.U8());
            return "PROXIES(" + std::to_string(r.U8() % 16 + 1) + ")";
        case OP_GC: {
            static const char* const gc[] = {"collectgarbage(\"collect\")", "collectgarbage(\"step\")",
                                             "collectgarbage(\"setpause\", 50)", "collectgarbage(\"setstepmul\", 1000)"};
            return gc[r.U8() % 4];
        }
        case OP_SAVEUSER: return "if type(user) == \"table\" then U[#U % 4 + 1] = user end";
        case OP_RETURN: return "do return true end";
        case OP_IFUSER: {
            const std::string sNick = Nick(r.U8());
            if (depth >= 3) return "-- nested too deep";
            return "if type(user) == \"table\" and user.sNick == " + Quoted(sNick) + " then " +
                   StatementCode(r, slot, depth + 1) + " end";
        }
        case OP_TIMER: {
            const uint8_t b = r.U8();
            const std::string ms = std::to_string((b % 50 + 1) * 10);
            return (b & 0x80) != 0 ? "P(\"TmrMan\", \"AddTimer\", " + ms + ", \"OnTimer\")"
                                   : "P(\"TmrMan\", \"AddTimer\", " + ms + ")";
        }
        case OP_SCRIPT: {
            static const char* const fns[] = {"MoveUp", "MoveDown", "StartScript", "StopScript", "RestartScript"};
            const char* sFn = fns[r.U8() % 5];
            return std::string("P(\"ScriptMan\", \"") + sFn + "\", " + Quoted(ScriptName(r.U8())) + ")";
        }
        default: {
            const auto& w = kWalks[r.U8() % (sizeof(kWalks) / sizeof(kWalks[0]))];
            return std::string("P(\"") + w[0] + "\", \"" + w[1] + "\")";
        }
    }
}

// Files that hold how many hub restarts (Core.Restart) and script restarts (ScriptMan's
// RestartScript) the scripts have left in this input, shared by all their states: a restart
// from a main chunk would repeat after every start, and an OnStartup that restarts its script
// twice doubles the restarts queued at every send phase.
std::string BudgetFile(const char* sWhat) { return std::string(sScriptPath.c_str()) + sWhat + ".budget"; }
const char* const kBudgets[][2] = {{"hubrestarts", "1"}, {"scriptrestarts", "64"}};

// The helpers every script starts with. C calls a library function by name (the few setting
// changes that would make the hub listen, resolve or register elsewhere are left out, and
// restarts are spent from their budget files); P is C in a pcall; U keeps user
// tables; GC is the finalizers' body (set later when the script has one). A state adds at most
// 8 timers and makes at most 512 proxies: callbacks that add timers or proxies whose callbacks
// add more would otherwise grow without end.
void BuildPrelude() {
    auto n = [](int v) { return std::to_string(v); };
    gPrelude =
        "local LONGS\n"
        "local function LONG() if not LONGS then LONGS = string.rep(\"a\", 140000) end return LONGS end\n"
        "local function IPOF(i) return \"127.0.\" .. math.floor(i / 256) % 256 .. \".\" .. i % 256 end\n"
        "U, TIMERS, PROXYCOUNT = {}, 0, 0\n"
        "local GC = function() end\n"
        "local SKIP = {SetBool = {[" + n(SETBOOL_AutoRegister) + "] = true, [" + n(SETBOOL_BindOnlySingleIp) +
        "] = true, [" + n(SETBOOL_ResolveToIp) + "] = true}, SetString = {[" + n(SETTXT_HubAddress) +
        "] = true, [" + n(SETTXT_TCPPorts) + "] = true, [" + n(SETTXT_UDPPort) + "] = true, [" +
        n(SETTXT_RegisterServers) + "] = true}}\n"
        "local function SPEND(path)\n"
        "  local f = io.open(path) if not f then return false end\n"
        "  local n = tonumber(f:read(\"*a\")) or 0 f:close()\n"
        "  if n <= 0 then return false end\n"
        "  f = io.open(path, \"w\") f:write(n - 1) f:close()\n"
        "  return true\n"
        "end\n"
        "local function C(lib, name, ...)\n"
        "  if lib == \"RESTART\" then\n"
        "    if not SPEND(\"" + BudgetFile("hubrestarts") + "\") then return end\n"
        "    return Core.Restart(...)\n"
        "  end\n"
        "  if lib == \"ScriptMan\" and name == \"RestartScript\" and not SPEND(\"" + BudgetFile("scriptrestarts") +
        "\") then\n"
        "    return\n"
        "  end\n"
        "  if lib == \"TmrMan\" and name == \"AddTimer\" then\n"
        "    TIMERS = TIMERS + 1\n"
        "    if TIMERS > 8 then return end\n"
        "  end\n"
        "  local skip = lib == \"SetMan\" and SKIP[name]\n"
        "  if skip then\n"
        "    local a = ...\n"
        "    if type(a) == \"number\" then\n"
        "      if a ~= a or a == 1/0 or a == -1/0 then a = 0 end\n"
        "      a = (a >= 0 and math.floor(a) or math.ceil(a)) % 4294967296\n"
        "      if skip[a] then return end\n"
        "    end\n"
        "  end\n"
        "  return _G[lib][name](...)\n"
        "end\n"
        "local function P(...) return pcall(C, ...) end\n"
        "local function PROXIES(n)\n"
        "  for _ = 1, n do\n"
        "    PROXYCOUNT = PROXYCOUNT + 1\n"
        "    if PROXYCOUNT > 512 then return end\n"
        "    local p = newproxy(true)\n"
        "    getmetatable(p).__gc = function() GC() end\n"
        "  end\n"
        "end\n";
}

std::string ScriptCode(Reader& r) {
    std::string slots[SLOT_COUNT];
    while (r.More()) {
        const Slot slot = Slot(r.U8() % SLOT_COUNT);
        slots[slot] += "  " + StatementCode(r, slot, 0) + "\n";
    }
    std::string code = gPrelude;
    auto fn = [&](const char* sHead, Slot slot) {
        if (slots[slot].empty()) return false;
        code += std::string(sHead) + "(user, data)\n  local i = 0\n" + slots[slot] + "end\n";
        return true;
    };
    fn("GC = function", S_FINALIZER);
    fn("function OnStartup", S_ONSTARTUP);
    fn("function OnExit", S_ONEXIT);
    fn("function ChatArrival", S_CHAT);
    fn("function ToArrival", S_TO);
    fn("function OnTimer", S_ONTIMER);
    fn("function OnError", S_ONERROR);
    if (fn("function UserConnected", S_CONNECTED)) code += "RegConnected = UserConnected OpConnected = UserConnected\n";
    if (fn("function UserDisconnected", S_DISCONNECTED)) {
        code += "RegDisconnected = UserDisconnected OpDisconnected = UserDisconnected\n";
    }
    code += "local user, data, i = nil, nil, 0\n" + slots[S_MAIN];
    return code;
}

// --- the clients -----------------------------------------------------------------------------

int gFds[kPeers] = {-1, -1, -1, -1, -1, -1};

void DrainAll() {
    for (int k = 0; k < kPeers; k++) {
        if (gFds[k] < 0) continue;
        const std::string got = Drain(gFds[k]);
        if (gTrace && !got.empty()) fprintf(stderr, "%s got: %.400s\n", PeerNick(k).c_str(), got.c_str());
    }
}

User* Online(int k) {
    if (hashManager == nullptr) return nullptr;
    const std::string sNick = PeerNick(k);
    User* u = hashManager->FindUser(sNick.c_str(), sNick.size());
    return u != nullptr && u->ui8LoginState == STATE_ONLINE ? u : nullptr;
}

void Leave(int k) {
    if (gFds[k] < 0) return;
    close(gFds[k]);
    gFds[k] = -1;
}

void LogIn(int k) {
    if (srvLoop == nullptr) return;
    if (gFds[k] >= 0 && Online(k) != nullptr) return;
    Leave(k);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
    gFds[k] = sv[1];
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(gNextIp);
    srvLoop->AcceptSocket(sv[0], addr, sizeof addr);
    Phases(2);
    const std::string lock = Drain(sv[1]);
    const size_t end = lock.find('|');
    const char* key = end == std::string::npos ? nullptr : ComputeKeyFromLock(lock.c_str(), end);
    const std::string sNick = PeerNick(k);
    SendAll(sv[1], std::string("$Supports NoHello UserIP2|$Key ") + (key ? key : "x") + "|$ValidateNick " + sNick +
                       "|$Version 1,0091|$GetNickList|$MyINFO $ALL " + sNick +
                       " desc<++ V:0.1,M:A,H:1/0/0,S:3>$ $100\x01$$1000$|");
    for (int i = 0; i < 12 && Online(k) == nullptr; ++i) {
        Phases(1);
        DrainAll();
    }
    User* u = Online(k);
    if (k == 0 && u != nullptr) {
        u->iProfile = 0;
        u->ui32UserFlags |= UF_OPERATOR;
    }
}

// A chat line (for the main chat or a private message) from its line and operand bytes.
std::string ChatLine(Reader& r) {
    const uint8_t line = r.U8();
    const uint8_t arg = r.U8();
    const std::string sNick = Nick(arg);
    const std::string sScript = ScriptName(arg);
    switch (line % 26) {
        case 0: return "hello " + std::to_string(arg);
        case 1: return "!banip " + gIp + " test";
        case 2: return "!stopscript " + sScript;
        case 3: return "!startscript " + sScript;
        case 4: return "!restartscript " + sScript;
        case 5: return "!restartscripts";
        case 6: return "!getscripts";
        case 7: return "!ban " + sNick + " test";
        case 8: return "!tempban " + sNick + " 10m test";
        case 9: return "!kick " + sNick + " test";
        case 10: return "!drop " + sNick + " test";
        case 11: return "!tempbanip " + gIp + " 5m test";
        case 12: return "!nickban " + sNick + " test";
        case 13: return "!unban " + sNick;
        case 14: return "!clrtempbans";
        case 15: return "!getbans";
        case 16: return "!gettempbans";
        case 17: return "!reloadtxt";
        case 18: return "!topic fuzz " + std::to_string(arg);
        case 19: return "!fullbanip " + gIp + " test";
        case 20: return "!rangeban " + gIp + " " + gIp + " test";
        case 21: return "!op " + sNick;
        case 22: return "!gag " + sNick;
        case 23: return "!massmsg hello";
        case 24: return "!delreguser " + sNick;
        default: return "!getinfo " + sNick;
    }
}

// --- the checks ------------------------------------------------------------------------------

volatile size_t gSink;

void Touch(const char* s) {
    if (s != nullptr) gSink = gSink + strlen(s);
}

// The running list is exactly the table's scripts with a state, in table order; the others have
// no links.
void CheckRunning() {
    ScriptMan* m = ScriptManager;
    if (m == nullptr) return;
    std::vector<Script*> want;
    for (uint8_t i = 0; i < m->ui8ScriptCount; i++) {
        Script* s = m->ScriptTable[i];
        if (s->LuaState != nullptr) {
            want.push_back(s);
        } else if (s->prev != nullptr || s->next != nullptr) {
            Fail("a script without a state keeps running-list links");
        }
    }
    Script* pPrev = nullptr;
    size_t n = 0;
    for (Script* s = m->RunningScriptS; s != nullptr; s = s->next) {
        if (n >= want.size() || s != want[n]) Fail("the running list is not the scripts with a state in table order");
        if (s->prev != pPrev) Fail("a running script's back link is wrong");
        pPrev = s;
        n++;
    }
    if (n != want.size()) Fail("a script with a state is missing from the running list");
    if (m->RunningScriptE != pPrev) Fail("the running list's end is wrong");
    if (!m->RunningListMatchesTable()) Fail("the manager's own check finds the running list wrong");
}

// Every user, ban, registration, script bot and script timer is reachable through its list.
void CheckStores() {
    if (colUsers != nullptr) {
        User* pPrev = nullptr;
        for (User* u = colUsers->llist; u != nullptr; u = u->next) {
            if (u->prev != pPrev) Fail("a user's back link is wrong");
            Touch(u->Nick);
            pPrev = u;
        }
        if (colUsers->elist != pPrev) Fail("the user list's end is wrong");
    }
    if (hashBanManager != nullptr) {
        for (BanItem* const* pList : {&hashBanManager->TempBanListS, &hashBanManager->PermBanListS}) {
            BanItem* pPrev = nullptr;
            for (BanItem* b = *pList; b != nullptr; b = b->next) {
                if (b->prev != pPrev) Fail("a ban's back link is wrong");
                Touch(b->sNick);
                Touch(b->sReason);
                Touch(b->sBy);
                pPrev = b;
            }
            BanItem* pEnd = pList == &hashBanManager->TempBanListS ? hashBanManager->TempBanListE : hashBanManager->PermBanListE;
            if (pEnd != pPrev) Fail("a ban list's end is wrong");
        }
        RangeBanItem* pPrev = nullptr;
        for (RangeBanItem* b = hashBanManager->RangeBanListS; b != nullptr; b = b->next) {
            if (b->prev != pPrev) Fail("a range ban's back link is wrong");
            Touch(b->sReason);
            Touch(b->sBy);
            pPrev = b;
        }
        if (hashBanManager->RangeBanListE != pPrev) Fail("the range ban list's end is wrong");
    }
    if (hashRegManager != nullptr) {
        RegUser* pPrev = nullptr;
        for (RegUser* r = hashRegManager->RegListS; r != nullptr; r = r->next) {
            if (r->prev != pPrev) Fail("a registration's back link is wrong");
            if (hashRegManager->Find(r->sNick, strlen(r->sNick)) != r) Fail("a registration is not in its table");
            Touch(r->sPass);
            pPrev = r;
        }
        if (hashRegManager->RegListE != pPrev) Fail("the registration list's end is wrong");
    }
    if (ScriptManager != nullptr) {
        for (uint8_t i = 0; i < ScriptManager->ui8ScriptCount; i++) {
            const Script* s = ScriptManager->ScriptTable[i];
            Touch(s->sName);
            for (const ScriptBot* b = s->BotListS; b != nullptr; b = b->next) Touch(b->sNick);
            for (const ScriptTimer* t = s->TimerListS; t != nullptr; t = t->next) Touch(t->sFunctionName);
        }
    }
}

void Check() {
    CheckRunning();
    CheckStores();
}

// --- what an input leaves behind -------------------------------------------------------------

struct SavedState {
    bool bBools[SETBOOL_COUNT];
    int16_t iShorts[SETSHORT_COUNT];
    std::string sTexts[SETTXT_COUNT];
    std::string sMotd;
    std::vector<std::string> profileNames;
    std::vector<std::vector<uint8_t>> profileRights;
};
SavedState* gSaved = nullptr;

std::string Text(const char* s, size_t n) { return s == nullptr ? std::string() : std::string(s, n); }

void SaveState() {
    gSaved = new SavedState();
    SetMan* sm = SettingManager;
    memcpy(gSaved->bBools, sm->bBools, sizeof gSaved->bBools);
    memcpy(gSaved->iShorts, sm->iShorts, sizeof gSaved->iShorts);
    for (size_t i = 0; i < SETTXT_COUNT; i++) gSaved->sTexts[i] = Text(sm->sTexts[i], sm->ui16TextsLens[i]);
    gSaved->sMotd = Text(sm->sMOTD, sm->ui16MOTDLen);
    for (uint16_t i = 0; i < ProfileMan->iProfileCount; i++) {
        const ProfileItem* p = ProfileMan->ProfilesTable[i];
        gSaved->profileNames.emplace_back(p->sName);
        gSaved->profileRights.emplace_back(p->bPermissions, p->bPermissions + ProfileManager::FLAG_COUNT);
    }
}

void RestoreSettings() {
    SetMan* sm = SettingManager;
    for (size_t i = 0; i < SETBOOL_COUNT; i++) {
        if (sm->bBools[i] != gSaved->bBools[i]) sm->SetBool(i, gSaved->bBools[i]);
    }
    // The last one is the users peak, the hub's own count.
    for (size_t i = 0; i < SETSHORT_MaxUsersPeak; i++) {
        if (sm->iShorts[i] != gSaved->iShorts[i]) sm->SetShort(i, gSaved->iShorts[i]);
    }
    for (size_t i = 0; i < SETTXT_COUNT; i++) {
        const std::string& s = gSaved->sTexts[i];
        if (Text(sm->sTexts[i], sm->ui16TextsLens[i]) != s) sm->SetText(i, s.c_str(), s.size());
    }
    if (Text(sm->sMOTD, sm->ui16MOTDLen) != gSaved->sMotd) {
        sm->SetMOTD(gSaved->sMotd.c_str(), gSaved->sMotd.size());
        sm->UpdateMOTD();
    }
}

// No registration and no user holds a profile when this runs.
void RestoreProfiles() {
    ProfileManager* pm = ProfileMan;
    const size_t n = gSaved->profileNames.size();
    bool bSame = pm->iProfileCount == n;
    for (size_t i = 0; bSame && i < n; i++) {
        const ProfileItem* p = pm->ProfilesTable[i];
        bSame = gSaved->profileNames[i] == p->sName &&
                memcmp(gSaved->profileRights[i].data(), p->bPermissions, ProfileManager::FLAG_COUNT) == 0;
    }
    if (bSame) return;
    while (pm->iProfileCount > n) {
        if (pm->RemoveProfile(uint16_t(pm->iProfileCount - 1)) != 1) Fail("a profile cannot be removed");
    }
    while (pm->iProfileCount < n) pm->CreateProfile(gSaved->profileNames[pm->iProfileCount].c_str());
    for (size_t i = 0; i < n; i++) {
        const std::string& s = gSaved->profileNames[i];
        pm->ChangeProfileName(uint16_t(i), s.c_str(), s.size());
        memcpy(pm->ProfilesTable[i]->bPermissions, gSaved->profileRights[i].data(), ProfileManager::FLAG_COUNT);
    }
}

bool Serve() {
    for (int i = 0; i < 20; i++) {
        if (ServerMan::StartServer()) return true;
        SettingManager->SetText(SETTXT_TCPPorts, fuzzhub::FreePort().c_str());
        gSaved->sTexts[SETTXT_TCPPorts] = Text(SettingManager->sTexts[SETTXT_TCPPorts], SettingManager->ui16TextsLens[SETTXT_TCPPorts]);
    }
    return false;
}

void CleanUp() {
    for (int k = 0; k < kPeers; k++) Leave(k);
    for (int i = 0; i < 400 && colUsers != nullptr && colUsers->llist != nullptr; ++i) Phases(1);
    if (colUsers != nullptr && (colUsers->llist != nullptr || colUsers->elist != nullptr)) {
        Fail("a user outlived its connection");
    }
    Phases(2);
    Check();
    // Stopping runs OnExit, which may start, stop or move the others: from the end, a few
    // rounds (a removed script has no file and cannot start again).
    for (int round = 0; round < 8 && ScriptManager->ui8ScriptCount != 0; round++) {
        for (int i = int(ScriptManager->ui8ScriptCount) - 1; i >= 0; i--) {
            if (i < int(ScriptManager->ui8ScriptCount)) ScriptManager->RemoveScriptFile(uint8_t(i));
            CheckRunning();
        }
        Phases(2);
    }
    if (ScriptManager->ui8ScriptCount != 0) Fail("a script outlived its removal");
    if (ScriptManager->RunningScriptS != nullptr) Fail("the running list keeps a removed script");
    for (int k = 0; k < kMaxScripts; k++) unlink((std::string(sScriptPath.c_str()) + ScriptName(uint8_t(k))).c_str());
    for (const auto& b : kBudgets) unlink(BudgetFile(b[0]).c_str());
    for (int i = 0; i < 50 && colUsers != nullptr && colUsers->llist != nullptr; ++i) Phases(1);

    ClearStores();
    RestoreSettings();
    if (colUsers == nullptr || colUsers->llist == nullptr) RestoreProfiles();
    UdpDebug->Clear();
    if (bServing) ServerMan::ResumeAccepts();
    if (!bServing && !Serve()) Fail("the hub does not serve again");
}

// The start of all enabled scripts, checked before OnStartup runs: a broken running list makes
// the callbacks that walk it loop for ever.
void StartAll() {
    ScriptManager->StartAll();
    CheckRunning();
    ScriptManager->RunOnStartup();
}

void RunAction(Reader& r) {
    const uint8_t a = r.U8() % ACTION_COUNT;
    const uint8_t b = r.U8();
    if (gTrace) fprintf(stderr, "action %d %d\n", a, b);
    ScriptMan* m = ScriptManager;
    auto entry = [m](uint8_t k) -> Script* { return m->ui8ScriptCount == 0 ? nullptr : m->ScriptTable[k % m->ui8ScriptCount]; };
    switch (a) {
        case A_LOGIN: LogIn(b % kPeers); break;
        case A_LEAVE: Leave(b % kPeers); break;
        case A_CHAT: {
            const int k = b % kPeers;
            const std::string sLine = ChatLine(r);
            if (gFds[k] >= 0) SendAll(gFds[k], "<" + PeerNick(k) + "> " + sLine + "|");
            break;
        }
        case A_PM: {
            const int k = b % kPeers;
            const uint8_t t = r.U8() % 4;
            const char* sBot = SettingManager->sTexts[SETTXT_BotNick];
            const std::string sTo = t < 3 ? "bot" + std::to_string(t) : std::string(sBot != nullptr ? sBot : "bot0");
            const std::string sLine = ChatLine(r);
            const std::string sFrom = PeerNick(k);
            if (gFds[k] >= 0) SendAll(gFds[k], "$To: " + sTo + " From: " + sFrom + " $<" + sFrom + "> " + sLine + "|");
            break;
        }
        case A_START:
            if (Script* s = entry(b); s != nullptr && s->LuaState == nullptr && m->StartOne(s)) s->bEnabled = true;
            break;
        case A_STOP:
            if (Script* s = entry(b); s != nullptr && s->LuaState != nullptr) {
                m->StopOne(s);
                s->bEnabled = false;
            }
            break;
        case A_MOVE:
            if (m->ui8ScriptCount != 0) m->MoveScript(uint8_t(b % m->ui8ScriptCount), (r.U8() & 1) != 0);
            break;
        case A_UNLINK: unlink((std::string(sScriptPath.c_str()) + ScriptName(b % kMaxScripts)).c_str()); break;
        case A_REFRESH:
            m->PruneMissing();
            m->ScanScriptFolder();
            break;
        case A_PHASES: Phases(b % 20 + 1); break;
        case A_RESTART:
            m->RestartScripting();
            break;
        case A_REMOVE:
            if (m->ui8ScriptCount != 0) m->RemoveScriptFile(uint8_t(b % m->ui8ScriptCount));
            break;
        default: StartAll(); break;
    }
    Phases(2);
    DrainAll();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The hub saves its files atomically, with an fsync each: in memory they cost nothing.
    if (getenv("TMPDIR") == nullptr && access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
    fuzzhub::Start([] {
        SettingManager->SetText(SETTXT_HubName, "Fuzz hub");
        SettingManager->SetShort(SETSHORT_MinReConnTime, 1);
        SettingManager->SetShort(SETSHORT_NewConnectionsCount, 999);
        SettingManager->SetShort(SETSHORT_NewConnectionsTime, 1);
        SettingManager->SetShort(SETSHORT_MainChatAction, 0);
        SettingManager->SetShort(SETSHORT_MainChatAction2, 0);
        SettingManager->SetShort(SETSHORT_SameMainChatAction, 0);
        SettingManager->SetShort(SETSHORT_PmAction, 0);
        SettingManager->SetShort(SETSHORT_PmAction2, 0);
        SettingManager->SetShort(SETSHORT_SamePmAction, 0);
        SettingManager->SetBool(SETBOOL_EnableScripting, true);
        SettingManager->SetBool(SETBOOL_LogScriptErrors, false);
    });
    // Each process of a fork-mode run has its own hub folder: it goes when the process ends.
    gHubDir = new std::string(sHubPath.c_str());
    atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(*gHubDir, ec);
    });
    SaveState();
    BuildPrelude();
    gTrace = getenv("SCRIPTOPS_TRACE") != nullptr;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || !bServing || ScriptManager == nullptr) return 0;
    Reader r{data, data + size};
    const uint8_t head = r.U8();
    const int nScripts = (head & 3) + 1;

    in_addr a{};
    a.s_addr = htonl(gNextIp);
    gIp = inet_ntoa(a);

    for (const auto& b : kBudgets) std::ofstream(BudgetFile(b[0])) << b[1];
    for (int k = 0; k < nScripts; k++) {
        size_t szLen = r.U8();
        szLen |= size_t(r.U8()) << 8;
        if (szLen > size_t(r.end - r.p)) szLen = size_t(r.end - r.p);
        Reader body{r.p, r.p + szLen};
        r.p += szLen;
        const std::string sCode = ScriptCode(body);
        if (gTrace) fprintf(stderr, "--- %s\n%s", ScriptName(uint8_t(k)).c_str(), sCode.c_str());
        std::ofstream f(std::string(sScriptPath.c_str()) + ScriptName(uint8_t(k)), std::ios::binary | std::ios::trunc);
        f << sCode;
    }
    for (int k = 0; k < nScripts; k++) ScriptManager->AddScript(ScriptName(uint8_t(k)).c_str(), ((head >> (4 + k)) & 1) != 0);
    StartAll();
    Phases(2);
    Check();

    for (int n = 0; n < kMaxActions && r.More() && bServing; n++) {
        RunAction(r);
        Check();
    }

    CleanUp();
    Check();
    gNextIp++;
    if ((gNextIp & 0xFF) == 0xFF) gNextIp += 2;
    if (gNextIp >= 0x7FFFFF00) gNextIp = 0x7F020001;
    return 0;
}
