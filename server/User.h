// One connected client, from accept until its socket is closed: the socket,
// the receive and send buffers, the login progress and the identity the
// client announced, plus the per-user counters of flood protection.
//
// Window thread only. Every heap text is owned by the record and freed by
// ~User(); views into MyInfoTag (sTag, sDescription, ...) are not owned and
// not NUL-terminated. sClient is never owned (static text, client-tag name
// or a view).
//
// Who implements what (one header, several units):
//   User.cpp     construction, $Lock, setters, receive/framing, send/zlib
//   Myinfo.cpp    MyINFO parsing and the hub's MyINFO copies
//   Userlogin.cpp joining the user lists, the per-user command queues and closing a user
#ifndef QUIVAN_SERVER_USER_H
#define QUIVAN_SERVER_USER_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class string;
struct zqueue;  // one class buffer of the global send queue (server/Globalqueue.h)

// Login states; the service loop applies the timeouts.
enum UserState : uint8_t {
    STATE_NEW = 0,               // > 60 s
    STATE_AWAIT_KEY = 1,         // > 20 s
    STATE_AWAIT_NICK = 2,        // > 60 s
    STATE_NICK_ACCEPTED = 3,     // > 60 s
    STATE_VERSION_RECEIVED = 4,  // > 60 s
    STATE_LOGIN_COMPLETE = 5,    // none
    STATE_AWAIT_SLOT = 6,        // > 300 s
    STATE_LISTS_PENDING = 7,     // > 60 s
    STATE_ONLINE = 8,            // none
    STATE_CLOSING = 9,           // flush countdown
    STATE_DEAD = 10,
};

enum UserFlag : uint32_t {
    UF_IN_NICK_TABLE = 0x1,
    UF_SOCKET_FAILED = 0x2,
    UF_OPERATOR = 0x4,
    UF_GAGGED = 0x8,
    UF_LISTS_REQUESTED = 0x10,
    UF_ACTIVE_MODE = 0x20,
    UF_SINGLE_HUB_COUNT = 0x40,
    UF_TEMPORARY_OPERATOR = 0x80,
    UF_PINGER = 0x100,
    UF_LISTS_IN_SENDBUF = 0x200,
    UF_GOT_SUPPORTS = 0x400,
    UF_GOT_VALIDATENICK = 0x800,
    UF_GOT_VERSION = 0x1000,
    UF_TAG_TO_REPORT = 0x2000,
    UF_GOT_GETNICKLIST = 0x4000,
    UF_GOT_BOTINFO = 0x8000,
    UF_GOT_KEY = 0x10000,
    UF_SHARE_IN_TOTAL = 0x20000,
    UF_NOGETINFO = 0x40000,
    UF_USERCOMMAND = 0x80000,
    UF_NOHELLO = 0x100000,
    UF_QUICKLIST = 0x200000,
    UF_USERIP2 = 0x400000,
    UF_ZPIPE = 0x800000,
    UF_MYINFO_CHANGED = 0x1000000,
    UF_RECV_LIMIT_HIT = 0x2000000,
};

// Ban found for the connection's IP at accept; decided at nick validation.
struct UserBan {
    UserBan(const char *sMess, const uint32_t &iMessLen, const uint32_t &ui32Hash);
    ~UserBan();
    UserBan(const UserBan &) = delete;
    UserBan &operator=(const UserBan &) = delete;

    uint32_t iLen;        // length of sMessage (0 when the copy failed)
    uint32_t ui32NickHash;  // banned nick's hash, 0 for IP-only / range bans
    char *sMessage;       // complete refusal text (hub heap)
};

// Login and close record; present during login and while closing.
struct LoginLogout {
    LoginLogout();
    ~LoginLogout();
    LoginLogout(const LoginLogout &) = delete;
    LoginLogout &operator=(const LoginLogout &) = delete;

    uint64_t logonClk;        // ui64UptimeTick at accept
    uint32_t iToCloseLoops;   // receive phases left to flush after UserClose
    uint32_t iUserConnectedLen;  // length of sLockUsrConn when it holds held output
    bool bHeldZBlocks;        // the held output holds (part of) a compressed block
    char *sLockUsrConn;       // the 63-byte $Lock sent, later held output (hub heap)
    char *Password;           // registered password of the nick (hub heap)
    char *sKickMsg;           // kick reason, at most 255 characters (hub heap)
    UserBan *uBan;            // owned
};

// A deferred command of the user itself (replies run after the whole read).
struct QueuedCmd {
    uint32_t iLen;
    char *sCommand;   // hub heap, NUL-terminated
    QueuedCmd *next;
    uint8_t cType;    // 1 $Supports reply, 2 $Hello, 3 $GetPass, 4 main chat, 5 op-chat PM
};

// Commands for one other user, delivered by the service loop after two holds.
struct QueuedToUserCmd {
    uint32_t iLen;
    uint32_t iPmCount;   // private messages among the joined commands
    uint32_t iLoops;     // hold count
    uint32_t iToNickLen;
    char *sCommand;      // hub heap
    char *ToNick;        // hub heap
    QueuedToUserCmd *next;
    struct User *To;
};

// A parked search waiting for the search cycle. Records (and the queued
// command records above) are made with new and freed with delete; their
// texts live on the hub heap (platform::hHubHeap).
struct UserSearchCmd {
    uint32_t iLen;
    char *sCommand;   // hub heap
};

// 1, 2, 3, ...: the serial of the next user record.
uint64_t UserNextSerial();

struct User {
    User();
    ~User();
    User(const User &) = delete;
    User &operator=(const User &) = delete;

    // What the service loop reads of every user in every phase, idle ones included, kept
    // together at the start so that a walk over thousands of users touches one cache line each.
    User *next;                       // user list
    QueuedToUserCmd *cmdToUserStrt;   // commands waiting for this user
    uint32_t ui32ReadyPhase;          // receive phase in which epoll last reported input
    uint32_t ui32SendBufDataLen;      // from sendbuf start, sent prefix included
    uint32_t ui32UserFlags;
    uint8_t ui8LoginState;
    // Read every few phases (expiry of parked searches and remembered texts).
    UserSearchCmd *cmdASearch, *cmdPSearch;  // owned
    char *sLastChat, *sLastPM;               // hub heap

    uint64_t iShareSize;

    // Flood-protection window starts (uptime seconds); see Deflood.
    uint64_t ui64GetNickListsTick;
    uint64_t ui64MyINFOsTick, ui64MyINFOsTick2;
    uint64_t ui64SearchsTick, ui64SearchsTick2;
    uint64_t ui64ChatMsgsTick, ui64ChatMsgsTick2;
    uint64_t ui64PMsTick, ui64PMsTick2;
    uint64_t ui64SameSearchsTick, ui64SamePMsTick, ui64SameChatsTick;
    uint64_t ui64CTMsTick, ui64CTMsTick2;
    uint64_t ui64RCTMsTick, ui64RCTMsTick2;
    uint64_t ui64SRsTick, ui64SRsTick2;
    uint64_t ui64RecvsTick, ui64RecvsTick2;      // received-data windows (kind 13)
    uint64_t ui64ChatIntMsgsTick, ui64PMsIntTick, ui64SearchsIntTick;
    uint64_t ui64LastListTick;        // last user-list delivery
    uint64_t ui64PmWindowStart;       // window of private messages received
    uint64_t ui64LastMyINFOSendTick;  // last MyINFO broadcast (MyINFODelay)

    uint32_t ui32DownBytes, ui32DownBytes2;  // received-data levels 1 and 2

    // From the MyINFO tag (filled by Myinfo.cpp).
    uint32_t iHubs, iSlots, iOLimit, iLlimit, iDLimit;
    uint32_t iNormalHubs, iRegHubs, iOpHubs;

    uint32_t ui32SendCalls;   // appends since the last send-buffer shrink check
    uint32_t ui32RecvCalls;   // reads since the last receive-buffer shrink check
    uint32_t ui32PmReceived;  // PMs delivered in the current window
    uint32_t ui32SRCount;     // search results relayed to this user
    uint32_t iDefloodWarns;

    int64_t iLoginTime;       // calendar seconds at creation
    int Socket;               // -1 when none

    uint32_t ui32NickLen;
    uint32_t ui32MyInfoTagLen, ui32MyInfoLen, ui32MyInfoOldLen;
    uint32_t ui32SendBufSize, ui32RecvBufSize;        // usable capacity (block - 1)
    uint32_t ui32RecvBufDataLen;
    uint32_t ui32NickHash;
    uint32_t ui32IP;          // host order, first octet high
    int32_t iProfile;         // -1 unregistered

    char *sendbuf;              // send heap, NUL-terminated
    char *recvbuf;              // receive heap, NUL-terminated
    char *PlayHead;             // first unsent byte of sendbuf
    char *sLastSearch;          // hub heap
    char *Nick;                 // hub heap, or the static "<unknown>"
    char *Version;              // hub heap
    char *MyInfo;               // hub's copy (hub heap)
    char *MyInfoOld;            // previous MyInfo (hub heap)
    char *sClientVersion;       // view into MyInfoTag
    char sMode;                 // tag M: character, 0 none
    char *MyInfoTag;            // MyINFO as received (hub heap)
    const char *sClient;        // never owned
    char *sTag;                 // view: '<' .. '>'
    char *sDescription;         // view
    char *sConnection;          // view (without the magic byte)
    uint8_t iMagicByte;
    char *sEmail;               // view

    LoginLogout *uLogInOut;     // owned

    QueuedToUserCmd *cmdToUserEnd;
    QueuedCmd *cmdStrt, *cmdEnd;

    User *prev;                               // user list (next: at the top)
    User *hashtableprev, *hashtablenext;      // nick-table chain
    User *hashiptableprev, *hashiptablenext;  // same-IP chain

    // Flood-protection counters; see Deflood.
    uint16_t ui16GetNickLists;
    uint16_t ui16MyINFOs, ui16MyINFOs2;
    uint16_t ui16Searchs, ui16Searchs2;
    uint16_t ui16ChatMsgs, ui16ChatMsgs2;
    uint16_t ui16PMs, ui16PMs2;
    uint16_t ui16CTMs, ui16CTMs2;
    uint16_t ui16RCTMs, ui16RCTMs2;
    uint16_t ui16SRs, ui16SRs2;
    uint16_t ui16ChatIntMsgs, ui16PMsInt, ui16SearchsInt;
    uint16_t ui16LastSearchLen, ui16SameSearchs;
    uint16_t ui16LastPMLen, ui16SamePMs, ui16LastPmLines, ui16SameMultiPms;
    uint16_t ui16LastChatLen, ui16SameChatMsgs, ui16LastChatLines, ui16SameMultiChats;

    uint8_t ui8IpLen;
    uint8_t ui8ConnectionLen, ui8DescriptionLen, ui8EmailLen, ui8TagLen, ui8ClientLen, ui8ClientVersionLen;
    uint8_t ui8Country;       // 246 unknown

    char sIP[16];

    // --- MyINFO view lengths (set by the MyINFO parser, Myinfo.cpp) ---
    // True lengths of the views into MyInfoTag; a MyINFO may be 512 bytes, so
    // a part can exceed the 8-bit lengths above, which hold min(length, 255).
    uint16_t ui16ConnectionLen = 0, ui16DescriptionLen = 0, ui16EmailLen = 0, ui16TagLen = 0,
        ui16ClientLen = 14, ui16ClientVersionLen = 0;
    // --- end of MyINFO view lengths ---

    // Readiness bookkeeping of the service loop (not part of the protocol state).
    bool bInEpoll;            // the socket is in the loop's epoll set
    uint32_t ui32WalkSlot;    // index in classUsers::walkOrder while linked

    // The compressed blocks ("$ZOn|" and one zlib stream, which may hold '|' bytes) in the
    // send buffer, as [start, end) offsets from sendbuf in buffer order; only ZPipe users have
    // any. A slow user's buffer is never cut inside one.
    std::vector<std::pair<uint32_t, uint32_t>> zBlocks;
    // UserClose has begun: a close of the same user from inside it (a script's disconnect
    // callback disconnecting that user) returns at once.
    bool bCloseStarted = false;
    // This connection's number, never given to another record of the process: a record that
    // takes the memory of one deleted is still another user (a script's kept user table).
    const uint64_t ui64Serial = UserNextSerial();
};

// Text of a nick not yet set; never freed.
extern char sUnknownNick[];

// --- record and setters (User.cpp) ---
void UserMakeLock(User *u);
void UserStoreIP(User *u, const char *sNewIP);
void UserSetNick(User *u, const char *sNewNick, const uint32_t &iNewNickLen);
void UserSetVersion(User *u, const char *sNewVer);
void UserSetPasswd(User *u, const char *sNewPass);
void UserSetLastChat(User *u, const char *sNewData, const size_t &szLen);
void UserSetLastPM(User *u, const char *sNewData, const size_t &szLen);
void UserSetLastSearch(User *u, const char *sNewData, const size_t &szLen);
void UserSetKickMsg(User *u, const char *sKickMsg, uint32_t iLen = 0);

// --- receive path (User.cpp) ---
// True when an incomplete command stays buffered (or the user got closed
// while its commands ran); false otherwise.
bool UserDoRecv(User *u);
bool UserProcessLines(User *u, const uint32_t &iStrtLen);

// --- send path (User.cpp); the three message functions ignore users in state 9+ ---
void UserSendNow(User *u, const char *cText, const size_t &szTextLen);
void UserQueueData(User *u, const char *cText, const size_t &szTextLen);
void UserQueueString(User *u, const string &sText);
void UserSendQueue(User *u, zqueue *q, const bool &bChckActSr = true);
bool UserPutInSendBuf(User *u, const char *Text, const size_t &szTxtLen);
bool UserTry2Send(User *u);
void UserRemoveOwnSearch(User *u, UserSearchCmd *cmd, const uint32_t &iStart);

// --- MyINFO parsing and the hub's copies (Myinfo.cpp) ---
void UserSetMyInfoTag(User *u, const char *sNewInfo, const uint32_t &iLen);
bool UserParseMyInfo(User *u);
void SetBadTag(User *u, char *Descr, const uint16_t &ui16DescrLen);
void UserClearMyINFOTag(User *u);
bool UserCheckLimits(User *u);
void UserHasSuspiciousTag(User *u);
bool UserGenerateMyINFO(User *u);
void UserSetMyInfo(User *u, const char *sNewInfo, const uint32_t &iLen);

// --- joining the lists, command queues and closing (Userlogin.cpp) ---
void UserAddToLists(User *u);
void UserAddUserList(User *u);
void UserAddPrcsdCmd(User *u, const uint8_t &cType, char *sCommand, const size_t &szCommandLen, User *to,
                     const bool &bIsPm = false);
void UserClose(User *u, bool bNoQuit = false);

#endif
