/*
 * Holds one hub user's state and moves bytes in both directions. Received bytes collect in
 * recvbuf, are split at '|' into commands handed to DcCommands, and an unfinished command waits at
 * the front for the next read. Outgoing text passes an optional compression step into
 * UserPutInSendBuf, which sizes, compacts or cuts sendbuf, and UserTry2Send writes it out from
 * PlayHead. Both recorded buffer sizes are one less than the allocated block, so a closing NUL
 * fits behind the data. For compressed users zBlocks holds the offsets of compressed stretches,
 * and code that shifts sendbuf has to shift those offsets too.
 */
#include "server/User.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/Languagemanager.h"
#include "foundation/Logs.h"
#include "foundation/Profilemanager.h"
#include "foundation/Qvstring.h"
#include "foundation/Settingmanager.h"
#include "foundation/Utility.h"
#include "gui/Guiport.h"
#include "platform/Clock.h"
#include "platform/Heap.h"
#include "platform/Sockerr.h"
#include "protocol/Dccommands.h"
#include "protocol/Deflood.h"
#include "server/Colusers.h"
#include "server/Globalqueue.h"
#include "server/Listreport.h"
#include "server/Myinfo.h"
#include "server/Servermanager.h"
#include "server/Udpdebug.h"
#include "server/Zlibutility.h"

// One array shared by users without a nick. It is recognised by its address, not its text, so code
// that frees or replaces Nick must first compare the pointer with this array; freeing it would
// hand static storage to the heap.
char sUnknownNick[] = "<unknown>";

namespace {

// The length compared with this limit includes the closing '|', and a finished command is refused
// on reaching it: during login 1023 bytes pass and 1024 close the user.
constexpr uint32_t LOGIN_CMD_LIMIT = 1024;    // below STATE_LOGIN_COMPLETE
constexpr uint32_t ONLINE_CMD_LIMIT = 65536;  // from STATE_LOGIN_COMPLETE
// Caps the room asked for ahead of one read, however much FIONREAD reports. With 50000 bytes
// waiting, room for 16384 is ensured and what the read does not take stays in the socket for a
// later call.
constexpr uint32_t MAX_RECV_ROOM = 16384;
constexpr uint32_t MAX_SEND_CALL = 32768;

// The 27 spaces at offsets 22 to 48 are placeholders that UserMakeLock overwrites in the send
// buffer. Changing the text in front of them moves those offsets, which the length assertion would
// not notice if the total stayed 63.
constexpr char LOCK_TEMPLATE[] = "$Lock EXTENDEDPROTOCOL                           win Pk=Quivan|";
constexpr uint32_t LOCK_LEN = 63;
static_assert(sizeof(LOCK_TEMPLATE) - 1 == LOCK_LEN, "the $Lock is 63 bytes");

// Checked before a report line is put together, so that no strings are built when nobody would
// receive them.
inline bool HasListeners() { return UdpDebug != nullptr && UdpDebug->llist != nullptr; }

// " <heap check><memory figures>" that ends every buffer report.
string HeapTail(const platform::Heap &heap) {
    string s(" ");
    s += string(static_cast<int32_t>(heap.Validate()));
    s += MemoryUsageText();
    return s;
}

// Receive buffers are sized in 512-byte steps, send buffers in 1024-byte steps.
inline uint64_t RecvBlock(uint64_t x) { return ((x + 1) / 512) * 512 + 512; }
// Works as RecvBlock does: 1022 bytes still fit a 1024-byte block, while 1023 bytes take 2048.
inline uint64_t SendBlock(uint64_t x) { return ((x + 1) / 1024) * 1024 + 1024; }

// Takes the pointer by reference and sets it to null even when the heap refuses the block, so a
// second call for the same field does nothing. Null input is accepted, and callers need no check
// of their own.
void FreeHubText(char *&s, const char *sMember, const char *sMethod) {
    if (s == nullptr) {
        return;
    }
    if (!platform::hHubHeap.Free(s)) {
        ReportFreeFailure(sMember, sMethod, errno, HubHeapValidation());
    }
    s = nullptr;
}

// The text argument may be null, and the report then ends without the content; UserSetPasswd
// relies on this. UserReportName reads Nick and ui32NickLen, so both must be valid when this is
// called.
void ReportSetterFailure(User *u, const char *sSetter, const size_t &szSize, const char *sMember,
                         const char *sText) {
    string s("[BUF] ");
    s += UserReportName(u);
    s += sSetter;
    s += string(static_cast<uint64_t>(szSize));
    s += sMember;
    if (sText != nullptr) {
        s += sText;
    }
    s += HeapTail(platform::hHubHeap);
    AppendDebugLog(s);
}

// The search record owns its command text, so the text is freed before the record. The caller's
// pointer becomes null, which the send path reads as "no own search pending".
void FreeSearch(UserSearchCmd *&cmd, const char *sMember, const char *sMethod) {
    if (cmd == nullptr) {
        return;
    }
    FreeHubText(cmd->sCommand, sMember, sMethod);
    delete cmd;
    cmd = nullptr;
}

// Sends "<HubSec> Command too long!|" to a user whose command broke the framing limits.
void QueueCommandTooLong(User *u, const char *sTag) {
    char msg[1024];
    const char *sHubSec = SettingManager->sPreTexts[SETPRETXT_HubSec];
    const int iLen = snprintf(msg, sizeof(msg), "<%s> %s!|", sHubSec != nullptr ? sHubSec : "",
                              LanguageManager->sTexts[LAN_CommandTooLong]);
    if (CheckFormatResult(iLen, sizeof(msg), sTag)) {
        UserQueueData(u, msg, static_cast<size_t>(iLen));
    }
}

void BroadcastUserLine(User *u, const char *sLead, const char *sTail) {
    if (!HasListeners()) {
        return;
    }
    string s(sLead);
    s += UserReportName(u);
    s += sTail;
    UdpDebug->Broadcast(s);
}

// The send buffer lost its first ui32By bytes: the compressed blocks move with the rest.
void ShiftZBlocks(User *u, const uint32_t &ui32By) {
    auto &v = u->zBlocks;
    size_t szKeep = 0;
    for (auto &b : v) {
        if (b.second <= ui32By) {
            continue;
        }
        v[szKeep++] = {b.first > ui32By ? b.first - ui32By : 0, b.second - ui32By};
    }
    v.resize(szKeep);
}

// The compressed block holding the byte at ui64Pos, or the first one after it (end() when none).
std::vector<std::pair<uint32_t, uint32_t>>::const_iterator ZBlockFrom(const User *u, const uint64_t &ui64Pos) {
    auto it = u->zBlocks.begin();
    while (it != u->zBlocks.end() && it->second <= ui64Pos) {
        ++it;
    }
    return it;
}

// The first place at or after ui64Pos where a whole append may start: right after a '|' outside
// the compressed blocks, or at the start or end of a block. ui32Len when there is none.
uint64_t NextCutPoint(const User *u, uint64_t ui64Pos, const uint32_t &ui32Len) {
    auto it = ZBlockFrom(u, ui64Pos);
    if (it != u->zBlocks.end() && it->first < ui64Pos) {
        return it->second;  // inside a block: after its end
    }
    const uint64_t ui64PlainEnd = it == u->zBlocks.end() ? ui32Len : it->first;
    if (ui64Pos >= ui64PlainEnd) {
        return ui64PlainEnd;
    }
    const char *pPipe = static_cast<const char *>(memchr(u->sendbuf + ui64Pos, '|', static_cast<size_t>(ui64PlainEnd - ui64Pos)));
    return pPipe != nullptr ? static_cast<uint64_t>(pPipe - u->sendbuf) + 1 : ui64PlainEnd;
}

// Drops the send buffer after a failed reallocation.
void DropSendBuf(User *u) {
    u->zBlocks.clear();
    platform::hSendHeap.Free(u->sendbuf);
    u->sendbuf = nullptr;
    u->PlayHead = nullptr;
    u->ui32SendBufSize = 0;
    u->ui32SendBufDataLen = 0;
}

// The two figures are the length of the refused text and the block size asked for. The data is
// copied by its explicit length, because compressed text can contain NUL bytes.
void ReportSendBuf(User *u, const char *sWhat, const size_t &szLen, const uint64_t &ui64Size,
                   const char *sSite, const char *sData) {
    string s("[BUF] ");
    s += UserReportName(u);
    s += sWhat;
    s += string(static_cast<uint64_t>(szLen));
    s += "/";
    s += string(ui64Size);
    s += sSite;
    s += string(sData, szLen);
    s += HeapTail(platform::hSendHeap);
    AppendDebugLog(s);
}

// A ZPipe user's buffer cut as CutSlowUserBuffer does, at the boundaries of whole appends only:
// a compressed block is kept whole or dropped whole.
void CutSlowZPipeUserBuffer(User *u, const size_t &szNew, const uint64_t &ui64Limit) {
    const uint32_t ui32Old = u->ui32SendBufDataLen;
    const uint32_t ui32Sent = static_cast<uint32_t>(u->PlayHead - u->sendbuf);

    // The append being sent goes out whole.
    uint64_t ui64FirstEnd;
    auto it = ZBlockFrom(u, ui32Sent);
    // A play position inside a block, or exactly at its start, keeps the data up to the block's
    // end. Stopping at a '|' byte in between would leave the receiver with a broken compressed
    // stream.
    if (it != u->zBlocks.end() && it->first <= ui32Sent) {
        ui64FirstEnd = it->second;
    } else {
        ui64FirstEnd = NextCutPoint(u, ui32Sent, ui32Old);
    }

    // Starting from the old length means an empty tail. It stays that way when the new text alone
    // reaches the limit, or when no more than szNew bytes follow the first part; then everything
    // behind that part is dropped.
    uint64_t ui64TailStart = ui32Old;
    if (szNew < ui64Limit && ui64FirstEnd < ui32Old && ui32Old - ui64FirstEnd > szNew) {
        const uint64_t h = u->ui32SendBufSize / 2;
        // Half the buffer size is the preferred cut, used if it lies within the data and frees
        // more than szNew bytes. Otherwise the cut starts szNew bytes behind the first part.
        // Either way at least szNew bytes are dropped, and NextCutPoint can only move the start
        // further on.
        const uint64_t ui64From = (h < ui32Old && h > szNew + ui64FirstEnd) ? h : ui64FirstEnd + szNew;
        if (ui64From < ui32Old) {
            ui64TailStart = NextCutPoint(u, ui64From, ui32Old);
        }
    }

    // The new list is computed from the old offsets, before any bytes move. In the example above,
    // block [500, 1500) becomes [0, 500), and a block at [70000, 71000) becomes [4899, 5899):
    // minus the tail start 65601, plus the 500 bytes kept in front. Blocks between the two parts
    // match neither branch and vanish.
    std::vector<std::pair<uint32_t, uint32_t>> kept;
    const uint32_t ui32FirstLen = static_cast<uint32_t>(ui64FirstEnd - ui32Sent);
    for (const auto &b : u->zBlocks) {
        if (b.second > ui32Sent && b.first < ui64FirstEnd) {
            kept.emplace_back(b.first > ui32Sent ? b.first - ui32Sent : 0, b.second - ui32Sent);
        } else if (b.first >= ui64TailStart) {
            kept.emplace_back(static_cast<uint32_t>(b.first - ui64TailStart + ui32FirstLen),
                              static_cast<uint32_t>(b.second - ui64TailStart + ui32FirstLen));
        }
    }
    u->zBlocks.swap(kept);

    // The order matters. The first part covers no more than [0, ui32FirstLen), which ends at or
    // before the tail start, so the tail is still intact when the second move copies it. Ranges
    // can overlap, hence memmove.
    memmove(u->sendbuf, u->PlayHead, ui32FirstLen);
    const uint32_t ui32TailLen = static_cast<uint32_t>(ui32Old - ui64TailStart);
    memmove(u->sendbuf + ui32FirstLen, u->sendbuf + ui64TailStart, ui32TailLen);
    u->ui32SendBufDataLen = ui32FirstLen + ui32TailLen;
    u->PlayHead = u->sendbuf;
}

// Keeps a slow user's buffer to the command being sent, then the newest whole
// commands that leave room for szNew more bytes.
void CutSlowUserBuffer(User *u, const size_t &szNew, const uint64_t &ui64Limit) {
    if (!u->zBlocks.empty()) {
        CutSlowZPipeUserBuffer(u, szNew, ui64Limit);
        return;
    }
    const uint32_t ui32Old = u->ui32SendBufDataLen;
    const uint32_t ui32Sent = static_cast<uint32_t>(u->PlayHead - u->sendbuf);
    const uint32_t ui32Unsent = ui32Old - ui32Sent;

    const char *pPipe = static_cast<const char *>(memchr(u->PlayHead, '|', ui32Unsent));
    // No command end remains in the unsent part. The receiver may already hold the beginning of
    // that command, so a single '|' is left to close it; without this the next text would be read
    // as its continuation.
    if (pPipe == nullptr) {
        u->sendbuf[0] = '|';
        u->ui32SendBufDataLen = 1;
        u->PlayHead = u->sendbuf;
        return;
    }

    const uint32_t ui32First = static_cast<uint32_t>(pPipe - u->PlayHead) + 1;
    memmove(u->sendbuf, u->PlayHead, ui32First);
    uint32_t ui32NewLen = ui32First;

    // Position right after that '|' in the old data.
    const uint64_t p = static_cast<uint64_t>(ui32Sent) + ui32First;
    // As in the other routine, the tail is kept only if more than szNew bytes follow the first
    // command, and the chosen start drops at least szNew of them. If no '|' follows that start,
    // only the first command survives.
    if (szNew < ui64Limit && p < ui32Old && ui32Old - p > szNew) {
        const uint64_t h = u->ui32SendBufSize / 2;
        const uint64_t ui64From = (h < ui32Old && h > szNew + p) ? h : p + szNew;
        if (ui64From < ui32Old) {
            const char *pTail = static_cast<const char *>(
                memchr(u->sendbuf + ui64From, '|', static_cast<size_t>(ui32Old - ui64From)));
            if (pTail != nullptr) {
                // The tail begins after a '|', so it starts with a whole command. If that '|' is
                // the last byte, the length is 0 and the move does nothing.
                const uint32_t ui32TailStart = static_cast<uint32_t>(pTail - u->sendbuf) + 1;
                const uint32_t ui32TailLen = ui32Old - ui32TailStart;
                memmove(u->sendbuf + ui32NewLen, u->sendbuf + ui32TailStart, ui32TailLen);
                ui32NewLen += ui32TailLen;
            }
        }
    }

    u->ui32SendBufDataLen = ui32NewLen;
    u->PlayHead = u->sendbuf;
}

}  // namespace

string UserReportName(const User *u) {
    string s(u->Nick, static_cast<size_t>(u->ui32NickLen));
    s += " (";
    s += u->sIP;
    s += ")";
    return s;
}

// ---------------------------------------------------------------------------
// Records

UserBan::UserBan(const char *sMess, const uint32_t &iMessLen, const uint32_t &ui32Hash)
    : iLen(iMessLen), ui32NickHash(ui32Hash), sMessage(nullptr) {
    sMessage = platform::hHubHeap.Copy(sMess, iMessLen);
    if (sMessage == nullptr) {
        AppendDebugLog(string("[BUF] UserBan::UserBann cannot allocate ") + string(static_cast<uint64_t>(iMessLen) + 1) +
                       " bytes of memory for sMessage! " + string(sMess, static_cast<size_t>(iMessLen)) +
                       HeapTail(platform::hHubHeap));
        iLen = 0;
    }
}

UserBan::~UserBan() { FreeHubText(sMessage, "sMessage", "~UserBan"); }

LoginLogout::LoginLogout()
    : logonClk(0), iToCloseLoops(0), iUserConnectedLen(0), bHeldZBlocks(false), sLockUsrConn(nullptr), Password(nullptr),
      sKickMsg(nullptr), uBan(nullptr) {}

// The record owns the ban and the three texts, so deleting it is enough to release them. A pointer
// taken from here for use elsewhere must be set to null in the record first, or it is freed twice.
LoginLogout::~LoginLogout() {
    delete uBan;
    uBan = nullptr;
    FreeHubText(sLockUsrConn, "sLockUsrConn", "~LoginLogout");
    FreeHubText(Password, "Password", "~LoginLogout");
    FreeHubText(sKickMsg, "sKickMsg", "~LoginLogout");
}

// Counts from 1, so 0 is free to mean "no serial". The counter is a plain static without a lock,
// so calls must not overlap between threads.
uint64_t UserNextSerial() {
    static uint64_t ui64Last = 0;
    return ++ui64Last;
}

User::User() {
    // Every member starts at zero / null unless listed below.
    iShareSize = 0;
    ui64GetNickListsTick = ui64MyINFOsTick = ui64MyINFOsTick2 = 0;
    ui64SearchsTick = ui64SearchsTick2 = ui64ChatMsgsTick = ui64ChatMsgsTick2 = 0;
    ui64PMsTick = ui64PMsTick2 = ui64SameSearchsTick = ui64SamePMsTick = ui64SameChatsTick = 0;
    ui64CTMsTick = ui64CTMsTick2 = ui64RCTMsTick = ui64RCTMsTick2 = ui64SRsTick = ui64SRsTick2 = 0;
    ui64RecvsTick = ui64RecvsTick2 = ui64ChatIntMsgsTick = ui64PMsIntTick = ui64SearchsIntTick = 0;
    ui64LastListTick = ui64PmWindowStart = ui64LastMyINFOSendTick = 0;
    ui32DownBytes = ui32DownBytes2 = 0;
    iHubs = iSlots = iOLimit = iLlimit = iDLimit = 0;
    iNormalHubs = iRegHubs = iOpHubs = 0;
    ui32SendCalls = ui32RecvCalls = ui32PmReceived = ui32SRCount = iDefloodWarns = 0;
    Socket = -1;
    iLoginTime = platform::CalendarNow();
    // Nine is the length of "<unknown>", the shared text Nick is pointed at below. UserReportName
    // copies exactly this many bytes, so pointer and length have to be changed together.
    ui32NickLen = 9;
    ui32MyInfoTagLen = ui32MyInfoLen = ui32MyInfoOldLen = 0;
    ui32SendBufSize = ui32RecvBufSize = 0;
    ui32SendBufDataLen = ui32RecvBufDataLen = 0;
    ui32UserFlags = UF_ACTIVE_MODE | UF_SINGLE_HUB_COUNT;
    ui32NickHash = 0;
    ui32IP = 0;
    iProfile = -1;
    sLastChat = sLastPM = nullptr;
    sendbuf = recvbuf = PlayHead = nullptr;
    sLastSearch = nullptr;
    Nick = sUnknownNick;
    Version = MyInfo = MyInfoOld = nullptr;
    sClientVersion = nullptr;
    sMode = 0;
    MyInfoTag = nullptr;
    sClient = sOtherNoTag;
    sTag = sDescription = sConnection = nullptr;
    iMagicByte = 0;
    sEmail = nullptr;
    uLogInOut = nullptr;
    cmdToUserStrt = cmdToUserEnd = nullptr;
    cmdStrt = cmdEnd = nullptr;
    cmdASearch = cmdPSearch = nullptr;
    prev = next = nullptr;
    hashtableprev = hashtablenext = nullptr;
    hashiptableprev = hashiptablenext = nullptr;
    ui16GetNickLists = ui16MyINFOs = ui16MyINFOs2 = ui16Searchs = ui16Searchs2 = 0;
    ui16ChatMsgs = ui16ChatMsgs2 = ui16PMs = ui16PMs2 = ui16CTMs = ui16CTMs2 = 0;
    ui16RCTMs = ui16RCTMs2 = ui16SRs = ui16SRs2 = 0;
    ui16ChatIntMsgs = ui16PMsInt = ui16SearchsInt = 0;
    ui16LastSearchLen = ui16SameSearchs = 0;
    ui16LastPMLen = ui16SamePMs = ui16LastPmLines = ui16SameMultiPms = 0;
    ui16LastChatLen = ui16SameChatMsgs = ui16LastChatLines = ui16SameMultiChats = 0;
    ui8IpLen = 0;
    ui8ConnectionLen = ui8DescriptionLen = ui8EmailLen = ui8TagLen = ui8ClientVersionLen = 0;
    ui8ClientLen = 14;
    ui8Country = 246;
    ui8LoginState = STATE_NEW;
    sIP[0] = '\0';
    bInEpoll = false;
    ui32WalkSlot = UINT32_MAX;
    ui32ReadyPhase = 0;

    // The login record is allocated last, when the other members already hold defined values.
    // Later code does not take its presence for granted: the setters test uLogInOut for null.
    uLogInOut = new (std::nothrow) LoginLogout();
    if (uLogInOut == nullptr) {
        FatalAllocFailure("new uLogInOut", platform::ValidateProcessHeap());
    }
}

// Owned memory goes back to the heap it came from: recvbuf and sendbuf each have their own, the
// texts use the hub heap. The user must no longer be reachable from lists or hash tables at this
// point, as the destructor does not unlink it.
User::~User() {
    if (recvbuf != nullptr && !platform::hRecvHeap.Free(recvbuf)) {
        ReportFreeFailure("recvbuf", "~User", errno, platform::hRecvHeap.Validate());
    }
    recvbuf = nullptr;
    if (sendbuf != nullptr && !platform::hSendHeap.Free(sendbuf)) {
        ReportFreeFailure("sendbuf", "~User", errno, platform::hSendHeap.Validate());
    }
    sendbuf = PlayHead = nullptr;

    FreeHubText(sLastChat, "sLastChat", "~User");
    FreeHubText(sLastPM, "sLastPM", "~User");
    FreeHubText(sLastSearch, "sLastSearch", "~User");
    FreeHubText(MyInfo, "MyInfo", "~User");
    FreeHubText(MyInfoOld, "MyInfoOld", "~User");
    if (MyInfoTag != nullptr) {
        UserClearMyINFOTag(this);
    }
    FreeHubText(Version, "Version", "~User");

    // The test for a nonzero counter keeps the unsigned value from wrapping around to a huge
    // number if it is already 0.
    if ((ui32UserFlags & UF_ZPIPE) != 0 && DcCommands != nullptr && DcCommands->ui32StatZPipe != 0) {
        DcCommands->ui32StatZPipe--;
    }

    ui32Closed++;

    // The trace line prints Nick, so it has to come before the nick is freed a few lines below.
    if (UsersChatForm != nullptr && UsersChatForm->CmdTrace()) {
        string sTrace("x User removed: ");
        sTrace += string(Nick, static_cast<size_t>(ui32NickLen));
        sTrace += " (Socket ";
        sTrace += string(static_cast<int32_t>(Socket));
        sTrace += ")";
        AddToCommandTrace(sTrace);
    }

    if (Nick != sUnknownNick) {
        FreeHubText(Nick, "Nick", "~User");
    }
    Nick = sUnknownNick;

    delete uLogInOut;
    uLogInOut = nullptr;

    FreeSearch(cmdASearch, "cmdASearch->sCommand", "~User");
    FreeSearch(cmdPSearch, "cmdPSearch->sCommand", "~User");

    // The next pointer is read before the node is deleted. Both queues are emptied this way, and
    // their end pointers are cleared so that they do not keep pointing at a deleted node.
    while (cmdStrt != nullptr) {
        QueuedCmd *cur = cmdStrt;
        cmdStrt = cur->next;
        FreeHubText(cur->sCommand, "cur->sCommand", "~User");
        delete cur;
    }
    cmdEnd = nullptr;

    while (cmdToUserStrt != nullptr) {
        QueuedToUserCmd *cur = cmdToUserStrt;
        cmdToUserStrt = cur->next;
        FreeHubText(cur->sCommand, "curto->sCommand", "~User");
        FreeHubText(cur->ToNick, "curto->ToNick", "!User");
        delete cur;
    }
    cmdToUserEnd = nullptr;
}

// ---------------------------------------------------------------------------
// $Lock and setters

void UserMakeLock(User *u) {
    if (u->sendbuf == nullptr) {
        u->sendbuf = static_cast<char *>(platform::hSendHeap.Alloc(1024));
        if (u->sendbuf == nullptr) {
            AppendDebugLog(string("[BUF] ") + UserReportName(u) +
                           " Cannot allocate 63/1024 bytes of memory for new sendbuf in UserPutInSendBuf!" +
                           HeapTail(platform::hSendHeap));
            u->ui32SendBufSize = 0;
            u->ui32SendBufDataLen = 0;
            u->PlayHead = nullptr;
            return;
        }
        u->ui32SendBufSize = 1023;
        u->ui32SendBufDataLen = 0;
        u->PlayHead = u->sendbuf;
        u->sendbuf[0] = '\0';
    }

    if (!UserPutInSendBuf(u, LOCK_TEMPLATE, LOCK_LEN)) {
        return;
    }

    // 27 random characters between '0' and 'y' (never '$' or '|').
    char *sLock = u->sendbuf + u->ui32SendBufDataLen - LOCK_LEN;
    for (uint32_t i = 22; i < 49; i++) {
        const int r = rand() & 0x7FFF;
        // The remainder by 74 lies between 0 and 73, so the result runs from 48 ('0') to 121
        // ('y'). For r = 12345: 12345 % 1000 = 345, 345 % 74 = 49, and 49 + 48 = 97 gives 'a'. The
        // range leaves out '$' (36) and '|' (124), which have a meaning in the protocol.
        sLock[i] = static_cast<char>((r % 1000) % 74 + 48);
    }

    if (u->uLogInOut == nullptr) {
        return;
    }
    FreeHubText(u->uLogInOut->sLockUsrConn, "sLockUsrConn", "UserMakeLock");
    u->uLogInOut->sLockUsrConn = platform::hHubHeap.Copy(sLock, LOCK_LEN);
    if (u->uLogInOut->sLockUsrConn == nullptr) {
        ReportAllocFailure("64 bytes of memory for sLockUsrConn in UserMakeLock", HubHeapValidation());
    }
}

void UserStoreIP(User *u, const char *sNewIP) {
    size_t szLen = strlen(sNewIP);
    // Fifteen characters hold the longest dotted IPv4 address, such as 255.255.255.255. Longer
    // input is cut, so sIP needs 16 bytes with the NUL.
    if (szLen > 15) {
        szLen = 15;
    }
    memcpy(u->sIP, sNewIP, szLen);
    u->sIP[szLen] = '\0';
    u->ui8IpLen = static_cast<uint8_t>(szLen);
}

namespace {

// All received commands were taken: the buffer goes back, so that an idle user holds none; the
// next read takes a block sized for what waits on the socket.
void ReleaseRecvBuf(User *u) {
    if (!platform::hRecvHeap.Free(u->recvbuf)) {
        ReportFreeFailure("u->recvbuf", "UserProcessLines", errno, platform::hRecvHeap.Validate());
    }
    u->recvbuf = nullptr;
    u->ui32RecvBufSize = 0;
    u->ui32RecvBufDataLen = 0;
}

// Replaces one of the user's hub-heap texts (sMember is "u->" and its field
// name) with szLen bytes of sNewData; false (reported) when that fails.
bool ReplaceUserText(User *u, char *&sText, const char *sNewData, const size_t &szLen, const char *sMethod,
                     const char *sMember) {
    FreeHubText(sText, sMember, sMethod);
    sText = platform::hHubHeap.Copy(sNewData, szLen);
    if (sText != nullptr) {
        return true;
    }
    string sSetter(") ");
    sSetter += sMethod;
    sSetter += " cannot allocate ";
    string sFor(" bytes of memory for ");
    // Skips the leading "u->", so that "u->Version" is reported as "Version". A member name passed
    // without this prefix would lose its first three letters.
    sFor += sMember + 3;
    sFor += "! ";
    ReportSetterFailure(u, sSetter.c_str(), szLen + 1, sFor.c_str(), string(sNewData, szLen).c_str());
    return false;
}

}  // namespace

// Frees the old nick unless it is the shared placeholder, so the new text must not point into the
// old nick. The hash is recomputed together with the text, but the user's hash table links are not
// touched; a caller that changes the nick of a listed user has to take care of them.
void UserSetNick(User *u, const char *sNewNick, const uint32_t &iNewNickLen) {
    if (u->Nick != sUnknownNick) {
        FreeHubText(u->Nick, "u->Nick", "UserSetNick");
    }
    u->Nick = platform::hHubHeap.Copy(sNewNick, iNewNickLen);
    if (u->Nick == nullptr) {
        // The report shows the empty nick the user is left with.
        static char sEmptyNick[] = "";
        // UserReportName would otherwise read a null Nick. The empty text serves for the report
        // only; afterwards the field returns to the shared placeholder, which the other code knows
        // not to free.
        u->Nick = sEmptyNick;
        u->ui32NickLen = 0;
        u->ui32NickHash = 0;
        string sNick(sNewNick, static_cast<size_t>(iNewNickLen));
        ReportSetterFailure(u, ") UserSetNick cannot allocate ", static_cast<size_t>(iNewNickLen) + 1,
                            " bytes of memory for Nick! ", sNick.c_str());
        u->Nick = sUnknownNick;
        return;
    }
    u->ui32NickLen = iNewNickLen;
    u->ui32NickHash = NickHash(u->Nick, iNewNickLen);
}

void UserSetVersion(User *u, const char *sNewVer) {
    ReplaceUserText(u, u->Version, sNewVer, strlen(sNewVer), "UserSetVersion", "u->Version");
}

void UserSetPasswd(User *u, const char *sNewPass) {
    if (u->uLogInOut == nullptr) {
        return;
    }
    FreeHubText(u->uLogInOut->Password, "u->uLogInOut->Password", "UserSetPasswd");
    const size_t szLen = strlen(sNewPass);
    u->uLogInOut->Password = platform::hHubHeap.Copy(sNewPass, szLen);
    if (u->uLogInOut->Password == nullptr) {
        // The password itself stays out of the report.
        ReportSetterFailure(u, ") UserSetPasswd cannot allocate ", szLen + 1, " bytes of memory for Password! ", nullptr);
    }
}

// Starts a new run of equal messages: the count is 1 because this text has just been seen once,
// and its time starts the interval. The length is stored in 16 bits, so szLen must not exceed
// 65535; received commands stay below 65536 bytes through ONLINE_CMD_LIMIT.
void UserSetLastChat(User *u, const char *sNewData, const size_t &szLen) {
    if (!ReplaceUserText(u, u->sLastChat, sNewData, szLen, "UserSetLastChat", "u->sLastChat")) {
        return;
    }
    u->ui16SameChatMsgs = 1;
    u->ui64SameChatsTick = ui64UptimeTick;
    u->ui16LastChatLen = static_cast<uint16_t>(szLen);
    u->ui16LastChatLines = 0;
    u->ui16SameMultiChats = 0;
}

// Does for private messages what UserSetLastChat does for chat, with the same 16-bit bound on the
// length. The line and multi-line counters restart too, since they belong to the previous text.
void UserSetLastPM(User *u, const char *sNewData, const size_t &szLen) {
    if (!ReplaceUserText(u, u->sLastPM, sNewData, szLen, "UserSetLastPM", "u->sLastPM")) {
        return;
    }
    u->ui16SamePMs = 1;
    u->ui64SamePMsTick = ui64UptimeTick;
    u->ui16LastPMLen = static_cast<uint16_t>(szLen);
    u->ui16LastPmLines = 0;
    u->ui16SameMultiPms = 0;
}

void UserSetLastSearch(User *u, const char *sNewData, const size_t &szLen) {
    if (!ReplaceUserText(u, u->sLastSearch, sNewData, szLen, "UserSetLastSearch", "u->sLastSearch")) {
        return;
    }
    u->ui16SameSearchs = 1;
    u->ui64SameSearchsTick = ui64UptimeTick;
    u->ui16LastSearchLen = static_cast<uint16_t>(szLen);
}

// A length of 0 means "measure it", so the text must then end with a NUL. The login record is
// created if the user no longer has one, because a kick can also come after login.
void UserSetKickMsg(User *u, const char *sKickMsg, uint32_t iLen) {
    if (iLen == 0) {
        iLen = static_cast<uint32_t>(strlen(sKickMsg));
    }
    if (u->uLogInOut == nullptr) {
        u->uLogInOut = new (std::nothrow) LoginLogout();
        if (u->uLogInOut == nullptr) {
            FatalAllocFailure("new u->uLogInOut", platform::ValidateProcessHeap());
        }
    }
    FreeHubText(u->uLogInOut->sKickMsg, "u->uLogInOut->sKickMsg", "UserSetKickMsg");

    if (iLen > 255) {
        char *s = static_cast<char *>(platform::hHubHeap.Alloc(256));
        if (s == nullptr) {
            ReportSetterFailure(u, ") UserSetKickMsg cannot allocate 256 bytes of memory for sKickMsg1! ", 0, "",
                                string(sKickMsg, static_cast<size_t>(iLen)).c_str());
            return;
        }
        // Long messages are shortened to 255 characters in a 256-byte block: 252 bytes of text,
        // three dots, and the NUL that the 4-byte copy of "..." brings along. A 300-byte message
        // thus loses its last 48 bytes and gains the dots.
        memcpy(s, sKickMsg, 252);
        memcpy(s + 252, "...", 4);
        u->uLogInOut->sKickMsg = s;
        return;
    }

    u->uLogInOut->sKickMsg = platform::hHubHeap.Copy(sKickMsg, iLen);
    if (u->uLogInOut->sKickMsg == nullptr) {
        ReportSetterFailure(u, ") UserSetKickMsg cannot allocate ", static_cast<size_t>(iLen) + 1,
                            " bytes of memory for sKickMsg! ", string(sKickMsg, static_cast<size_t>(iLen)).c_str());
    }
}

// ---------------------------------------------------------------------------
// Receive path

bool UserDoRecv(User *u) {
    if ((u->ui32UserFlags & UF_SOCKET_FAILED) != 0 || u->ui8LoginState >= STATE_CLOSING) {
        return false;
    }

    int iAvail = 0;
    if (ioctl(u->Socket, FIONREAD, &iAvail) == -1) {
        const int iErr = platform::LastSocketError();
        if (HasListeners()) {
            string sLine("[ERR] ");
            sLine += string(u->Nick, static_cast<size_t>(u->ui32NickLen));
            sLine += " (";
            sLine += u->sIP;
            sLine += " ): ioctlsocket(FIONREAD) error ";
            sLine += WsaErrorName(iErr);
            sLine += " (";
            sLine += string(static_cast<int32_t>(iErr));
            sLine += "). User is being closed.";
            UdpDebug->Broadcast(sLine);
        }
        u->ui32UserFlags |= UF_SOCKET_FAILED;
        UserClose(u);
        return false;
    }
    uint32_t ui32Avail = iAvail > 0 ? static_cast<uint32_t>(iAvail) : 0;

    // The waiting bytes are added to the counter before the check, so that a flood is caught
    // before it is read, and taken off again afterwards because the real amount is added after
    // recv. Example: 1000 counted and 500 waiting are checked as 1500, go back to 1000, and become
    // 1300 if 300 are read.
    if (ui32Avail != 0 && (ProfileMan == nullptr || !ProfileMan->HasPermission(u, ProfileManager::bNoDefloodRecv))) {
        const uint8_t ui8DataKind = DEFLOOD_MAX_DOWN;
        if (SettingManager->iShorts[SETSHORT_MaxDownAction] != 0) {
            // A counter at 0 marks the start of a new measuring interval, so its starting time is
            // taken now.
            if (u->ui32DownBytes == 0) {
                u->ui64RecvsTick = ui64UptimeTick;
            }
            u->ui32DownBytes += ui32Avail;
            if (DeFloodCheckReceived(u, ui8DataKind, SettingManager->iShorts[SETSHORT_MaxDownAction],
                                     u->ui32DownBytes, u->ui64RecvsTick, SettingManager->iShorts[SETSHORT_MaxDownKb],
                                     static_cast<uint32_t>(SettingManager->iShorts[SETSHORT_MaxDownTime]))) {
                return false;
            }
            // The counter was raised just above, so finding 0 here means the check has reset it.
            // Subtracting then would wrap the unsigned value and look like a huge download.
            if (u->ui32DownBytes != 0) {
                u->ui32DownBytes -= ui32Avail;
            }
        }
        if (SettingManager->iShorts[SETSHORT_MaxDownAction2] != 0) {
            if (u->ui32DownBytes2 == 0) {
                u->ui64RecvsTick2 = ui64UptimeTick;
            }
            u->ui32DownBytes2 += ui32Avail;
            if (DeFloodCheckReceived(u, ui8DataKind, SettingManager->iShorts[SETSHORT_MaxDownAction2],
                                     u->ui32DownBytes2, u->ui64RecvsTick2, SettingManager->iShorts[SETSHORT_MaxDownKb2],
                                     static_cast<uint32_t>(SettingManager->iShorts[SETSHORT_MaxDownTime2]))) {
                return false;
            }
            if (u->ui32DownBytes2 != 0) {
                u->ui32DownBytes2 -= ui32Avail;
            }
        }
    }

    // With nothing reported as waiting, a small read is still made: a connection closed by the
    // other side also shows 0 bytes, and only recv tells the two cases apart.
    const uint32_t ui32Room = ui32Avail == 0 ? 16 : (ui32Avail > MAX_RECV_ROOM ? MAX_RECV_ROOM : ui32Avail);

    // For 600 waiting bytes RecvBlock gives 1024, recorded as 1023. The missing byte is the place
    // for the NUL written after the read.
    if (u->recvbuf == nullptr) {
        const uint64_t ui64Size = RecvBlock(ui32Room);
        u->recvbuf = static_cast<char *>(platform::hRecvHeap.Alloc(static_cast<size_t>(ui64Size)));
        if (u->recvbuf == nullptr) {
            u->ui32RecvBufSize = 0;
            AppendDebugLog(string("[BUF] ") + UserReportName(u) + " Cannot allocate " + string(ui32Room) + "/" +
                           string(ui64Size) + " bytes of memory for new recvbuf in UserDoRecv!" +
                           HeapTail(platform::hRecvHeap));
            return false;
        }
        u->ui32RecvBufSize = static_cast<uint32_t>(ui64Size - 1);
        u->ui32RecvBufDataLen = 0;
        u->recvbuf[0] = '\0';
    } else if (static_cast<uint64_t>(u->ui32RecvBufDataLen) + ui32Room > u->ui32RecvBufSize) {
        // Grow at least geometrically so a burst does not reallocate on every read.
        uint64_t ui64Size = RecvBlock(static_cast<uint64_t>(u->ui32RecvBufDataLen) + ui32Room);
        // The block is doubled, but doubling stops at RecvBlock(81920) = 82432 unless the data
        // needs more. Example: size 1023, 900 bytes held, 200 to come: the need is 1536, the
        // double 2048, so 2048 is taken. From a size of 65535 the double would be 131072, and
        // 82432 is taken.
        const uint64_t ui64Double = static_cast<uint64_t>(u->ui32RecvBufSize + 1) * 2;
        const uint64_t ui64Cap = RecvBlock(ONLINE_CMD_LIMIT + MAX_RECV_ROOM);
        if (ui64Double > ui64Size) {
            ui64Size = ui64Double < ui64Cap ? ui64Double : (ui64Cap > ui64Size ? ui64Cap : ui64Size);
        }
        char *pNew = static_cast<char *>(platform::hRecvHeap.Realloc(u->recvbuf, static_cast<size_t>(ui64Size)));
        if (pNew == nullptr) {
            AppendDebugLog(string("[BUF] ") + UserReportName(u) + " Cannot reallocate " + string(ui32Room) + "/" +
                           string(u->ui32RecvBufDataLen) + "/" + string(ui64Size) +
                           " bytes of memory for new recvbuf in UserDoRecv1!" + HeapTail(platform::hRecvHeap));
            platform::hRecvHeap.Free(u->recvbuf);
            u->recvbuf = nullptr;
            u->ui32RecvBufSize = 0;
            u->ui32RecvBufDataLen = 0;
            return false;
        }
        u->recvbuf = pNew;
        u->ui32RecvBufSize = static_cast<uint32_t>(ui64Size - 1);
    } else if (u->ui32RecvCalls > 50) {
        // Give memory back only when most of the block has stayed unused.
        const uint64_t ui64Need = static_cast<uint64_t>(u->ui32RecvBufDataLen) + ui32Room;
        const uint64_t ui64Size = RecvBlock(ui64Need * 2);
        // Shrinks only if the need is under a quarter of the block, and keeps twice the need, so
        // the next slightly larger read does not grow it again. Size 16895 with 100 bytes held and
        // 200 to come: 300 * 4 = 1200 is smaller, so the block becomes RecvBlock(600) = 1024. The
        // call counter restarts even when nothing shrinks.
        if (ui64Need * 4 < u->ui32RecvBufSize && ui64Size - 1 < u->ui32RecvBufSize) {
            char *pNew = static_cast<char *>(platform::hRecvHeap.Realloc(u->recvbuf, static_cast<size_t>(ui64Size)));
            if (pNew == nullptr) {
                AppendDebugLog(string("[BUF] ") + UserReportName(u) + " Cannot reallocate " + string(ui32Room) + "/" +
                               string(u->ui32RecvBufDataLen) + "/" + string(ui64Size) +
                               " bytes of memory for new recvbuf in UserDoRecv2!" + HeapTail(platform::hRecvHeap));
                platform::hRecvHeap.Free(u->recvbuf);
                u->recvbuf = nullptr;
                u->ui32RecvBufSize = 0;
                u->ui32RecvBufDataLen = 0;
                return false;
            }
            u->recvbuf = pNew;
            u->ui32RecvBufSize = static_cast<uint32_t>(ui64Size - 1);
        }
        u->ui32RecvCalls = 0;
    }

    // The old data length marks where the new bytes begin. UserProcessLines starts its search
    // there, as the bytes in front were searched after the previous read.
    const uint32_t ui32Start = u->ui32RecvBufDataLen;
    const ssize_t iRecvd = recv(u->Socket, u->recvbuf + ui32Start, u->ui32RecvBufSize - ui32Start, 0);
    u->ui32RecvCalls++;

    if (iRecvd < 0) {
        // These errors only mean that no data could be taken now. The user stays connected, and a
        // partly received command stays in the buffer.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return false;
        }
        const int iErr = platform::LastSocketError();
        if (HasListeners()) {
            string sLine("[ERR] ");
            sLine += UserReportName(u);
            sLine += ": recv() error ";
            sLine += WsaErrorName(iErr);
            sLine += ". User is being closed.";
            UdpDebug->Broadcast(sLine);
        }
        u->ui32UserFlags |= UF_SOCKET_FAILED;
        UserClose(u);
        return false;
    }

    // At least 16 bytes of room were asked for, so a result of 0 cannot come from a full buffer:
    // the other side has closed the connection. The pending socket error, if there is one, is read
    // just for the trace.
    if (iRecvd == 0) {
        int iError = 0;
        socklen_t iLen = sizeof(iError);
        getsockopt(u->Socket, SOL_SOCKET, SO_ERROR, &iError, &iLen);
        if (iError != 0) {
            iError = platform::WsaErrorFromErrno(iError);
            string sTrace("[SYS] recvlen == 0 and iError == ");
            sTrace += string(static_cast<int32_t>(iError));
            AddToCommandTrace(sTrace + "! User: " + UserReportName(u));
            if (HasListeners()) {
                UdpDebug->Broadcast(sTrace + " ! User: " + UserReportName(u) + ".");
            }
        }
        if (UsersChatForm != nullptr && UsersChatForm->CmdTrace()) {
            char msg[1024];
            const int iMsgLen = snprintf(msg, sizeof(msg), "- User has closed the connection: %s (%s)", u->Nick, u->sIP);
            if (CheckFormatResult(iMsgLen, sizeof(msg), "UserDoRecv")) {
                AddToCommandTrace(string(msg, static_cast<size_t>(iMsgLen)));
            }
        }
        // The flag is set before UserClose, and it keeps later calls of UserDoRecv and
        // UserTry2Send away from the dead socket.
        u->ui32UserFlags |= UF_SOCKET_FAILED;
        UserClose(u);
        return false;
    }

    const uint32_t ui32Got = static_cast<uint32_t>(iRecvd);
    // Counts what was really read, also for users whose profile skips the flood check. recv was
    // limited to ui32RecvBufSize minus the old length, so the NUL below still lies inside the
    // block.
    u->ui32DownBytes += ui32Got;
    u->ui32DownBytes2 += ui32Got;
    ui64RxBytes += ui32Got;
    u->ui32RecvBufDataLen += ui32Got;
    u->recvbuf[u->ui32RecvBufDataLen] = '\0';

    return UserProcessLines(u, ui32Start);
}

// Splits the data at '|' and keeps the remainder. "abc|de" hands over "abc|", then moves "de" to
// the front and returns true; if "f|" arrives next, iStrtLen is 2, the '|' is found at 3 and the
// command is "def|". The part before iStrtLen must hold neither '|' nor NUL, which the previous
// call has seen to.
bool UserProcessLines(User *u, const uint32_t &iStrtLen) {
    // Emptiness is decided by the data length: a NUL sent first is data like any other byte.
    if (u->ui32RecvBufDataLen == 0) {
        return false;
    }

    char *const buf = u->recvbuf;
    const uint32_t ui32DataLen = u->ui32RecvBufDataLen;
    uint32_t ui32CmdStart = 0;
    uint32_t i = iStrtLen;

    while (i < ui32DataLen) {
        char *pPipe = static_cast<char *>(memchr(buf + i, '|', ui32DataLen - i));
        const uint32_t ui32End = pPipe != nullptr ? static_cast<uint32_t>(pPipe - buf) : ui32DataLen;

        // A NUL inside a command becomes '0' so that the command is never cut short.
        char *pEnd = buf + ui32End;
        // Runs for the unfinished tail as well, before the loop ends, because the next call begins
        // behind those bytes and would not visit them again.
        for (char *p = buf + i; (p = static_cast<char *>(memchr(p, '\0', static_cast<size_t>(pEnd - p)))) != nullptr;) {
            *p++ = '0';
        }

        if (pPipe == nullptr) {
            break;
        }

        const uint32_t ui32CmdLen = ui32End - ui32CmdStart + 1;
        // Read anew for each command: handling one command can complete the login, and the next
        // one in the same buffer then falls under the larger limit.
        const uint32_t ui32Limit = u->ui8LoginState < STATE_LOGIN_COMPLETE ? LOGIN_CMD_LIMIT : ONLINE_CMD_LIMIT;

        if (ui32CmdLen >= ui32Limit) {
            QueueCommandTooLong(u, "UserProcessLines1");
            UserClose(u);
            BroadcastUserLine(u, "[BUF] ", " Received command too long. User disconnected.");
            return false;
        }

        // A length of 1 is a lone '|', which is skipped without being handed on.
        if (ui32CmdLen != 1) {
            // The command is closed with a NUL in place, without a copy. The byte overwritten is
            // the first of the next command and is put back afterwards; behind the last command it
            // is the spare byte at the end of the block.
            const char cSaved = buf[ui32End + 1];
            buf[ui32End + 1] = '\0';
            if (DcCommands != nullptr) {
                DcCommands->PreProcessData(u, buf + ui32CmdStart, ui32CmdLen, true);
            }
            buf[ui32End + 1] = cSaved;
        }

        ui32CmdStart = ui32End + 1;
        i = ui32CmdStart;

        // The command just handled may have closed the user. The remaining commands are then left
        // unprocessed, and the buffer is not touched again.
        if (u->ui8LoginState >= STATE_CLOSING) {
            return true;
        }
    }

    const uint32_t ui32Rest = ui32DataLen - ui32CmdStart;

    // ProcessCmds runs once per read, after the complete commands have gone through
    // PreProcessData, and before the buffer is given back.
    if (ui32Rest == 0) {
        if (DcCommands != nullptr) {
            DcCommands->ProcessCmds(u);
        }
        ReleaseRecvBuf(u);
        return false;
    }

    const uint32_t ui32Limit = u->ui8LoginState < STATE_LOGIN_COMPLETE ? LOGIN_CMD_LIMIT : ONLINE_CMD_LIMIT;
    if (ui32Rest == 1) {
        if (DcCommands != nullptr) {
            DcCommands->ProcessCmds(u);
        }
        if (buf[ui32CmdStart] == '|') {
            ReleaseRecvBuf(u);
            return false;
        }
        u->recvbuf[0] = buf[ui32CmdStart];
        u->recvbuf[1] = '\0';
        u->ui32RecvBufDataLen = 1;
        return true;
    }

    // Stops a sender that never sends '|' from growing the buffer without end. During login a
    // remainder of 1024 bytes still waits, while 1025 closes the user. As above, the message is
    // queued before UserClose, since it would be dropped afterwards.
    if (ui32Rest > ui32Limit) {
        QueueCommandTooLong(u, "UserProcessLines2");
        UserClose(u);
        BroadcastUserLine(u, "[BUF] ", " RecvBuffer overflow. User disconnected.");
        return false;
    }

    if (DcCommands != nullptr) {
        DcCommands->ProcessCmds(u);
    }
    if (ui32CmdStart != 0) {
        // Source and destination can overlap, so memmove is needed. The shorter data length makes
        // the next recv write directly behind the kept bytes.
        memmove(u->recvbuf, u->recvbuf + ui32CmdStart, ui32Rest);
    }
    u->recvbuf[ui32Rest] = '\0';
    u->ui32RecvBufDataLen = ui32Rest;
    return true;
}

// ---------------------------------------------------------------------------
// Send path

namespace {

// Common path of the queueing functions. Users with UF_ZPIPE get texts of 128 bytes or more
// compressed on their own; a resulting length of 0 means there is no compressed form, and the
// plain text is queued. A 1000-byte text compressed to 400 adds 600 to the saved bytes.
void AppendMessage(User *u, const char *cText, const size_t &szTextLen, const bool &bSendNow) {
    if (u->ui8LoginState >= STATE_CLOSING) {
        return;
    }

    bool bTaken;
    if ((u->ui32UserFlags & UF_ZPIPE) != 0 && szTextLen >= 128 && ZlibUtility != nullptr) {
        uint32_t ui32Len = 0;
        char *sZ = ZlibUtility->CreateZPipe(cText, static_cast<uint32_t>(szTextLen), ui32Len);
        if (ui32Len != 0) {
            ui64ZlibSavedBytes += szTextLen - ui32Len;
            bTaken = UserPutInSendBuf(u, sZ, ui32Len);
        } else {
            bTaken = UserPutInSendBuf(u, cText, szTextLen);
        }
    } else {
        bTaken = UserPutInSendBuf(u, cText, szTextLen);
    }

    // Sending is tried only if the text was taken. A refused text can mean that the user was
    // closed or that the buffer was dropped.
    if (bSendNow && bTaken) {
        UserTry2Send(u);
    }
}

void DiscardActiveSearch(User *u, const char *sMember) {
    FreeSearch(u->cmdASearch, sMember, "UserSendQueue");
}

// The class buffer's compressed copy, made at most once per cycle.
void MakeClassZCopy(zqueue *q) {
    if (!q->bZlined) {
        q->zbuffer = ZlibUtility->CreateZPipe(q->buffer, q->len, q->zbuffer, q->zlen, q->zsize);
        q->bZlined = true;
    }
}

}  // namespace

void UserSendNow(User *u, const char *cText, const size_t &szTextLen) { AppendMessage(u, cText, szTextLen, true); }

void UserQueueData(User *u, const char *cText, const size_t &szTextLen) { AppendMessage(u, cText, szTextLen, false); }

void UserQueueString(User *u, const string &sText) { AppendMessage(u, sText.c_str(), sText.size(), false); }

// Appends a shared class buffer to one user. In search cycle 0 the user's own active search is
// pending: with bChckActSr it is taken out of the user's copy if that is worthwhile, and in each
// case the record is discarded. The shared buffer itself is not altered, since other users receive
// it too.
void UserSendQueue(User *u, zqueue *q, const bool &bChckActSr) {
    const bool bZPipe = (u->ui32UserFlags & UF_ZPIPE) != 0 && ZlibUtility != nullptr;

    if (ui8SearchCycle == 0) {
        if (bChckActSr) {
            if (bZPipe) {
                MakeClassZCopy(q);
            }
            // Compares the compressed size with the plain size without the own search, which
            // cannot be cut out of compressed data. With 5000 plain bytes, an own search of 60 and
            // 1200 compressed, 4940 >= 1200 sends the compressed copy, own search included. With
            // 200, 60 and 150, 140 is smaller and plain text goes out. The signed casts keep a
            // search longer than the buffer from wrapping.
            if (bZPipe && q->zlen != 0 &&
                (u->cmdASearch == nullptr ||
                 static_cast<int64_t>(q->len) - static_cast<int64_t>(u->cmdASearch->iLen) >=
                     static_cast<int64_t>(q->zlen))) {
                UserPutInSendBuf(u, q->zbuffer, q->zlen);
                ui64ZlibSavedBytes += q->len - q->zlen;
                DiscardActiveSearch(u, "u->cmdASearch->sCommand");
                return;
            }

            const uint32_t ui32Before = u->ui32SendBufDataLen;
            UserPutInSendBuf(u, q->buffer, q->len);
            if (u->cmdASearch != nullptr) {
                // If the buffer got longer, the search for the own command starts at the old
                // length, so that an equal text queued earlier is not hit. If it did not, sent
                // bytes were removed or the buffer was cut, the old length no longer marks the new
                // text, and the search starts at 0.
                UserRemoveOwnSearch(u, u->cmdASearch, u->ui32SendBufDataLen > ui32Before ? ui32Before : 0);
                DiscardActiveSearch(u, "u->cmdASearch->sCommand1");
            }
            return;
        }
        DiscardActiveSearch(u, "u->cmdASearch->sCommand2");
    }

    if (bZPipe) {
        MakeClassZCopy(q);
        if (q->zlen != 0) {
            UserPutInSendBuf(u, q->zbuffer, q->zlen);
            ui64ZlibSavedBytes += q->len - q->zlen;
            return;
        }
    }
    UserPutInSendBuf(u, q->buffer, q->len);
}

// Appends the whole text or nothing; false means it was not queued. On the way the buffer may be
// created, compacted, grown, cut or shrunk, so pointers into sendbuf are stale after a call, and
// Text must not point into it.
bool UserPutInSendBuf(User *u, const char *Text, const size_t &szTxtLen) {
    u->ui32SendCalls++;

    if (u->sendbuf == nullptr) {
        const uint64_t ui64Size = SendBlock(szTxtLen);
        u->sendbuf = static_cast<char *>(platform::hSendHeap.Alloc(static_cast<size_t>(ui64Size)));
        if (u->sendbuf == nullptr) {
            u->ui32SendBufDataLen = 0;
            u->ui32SendBufSize = 0;
            u->PlayHead = nullptr;
            ReportSendBuf(u, " Cannot allocate ", szTxtLen, ui64Size,
                          " bytes of memory for new sendbuf in UserPutInSendBuf! ", Text);
            return false;
        }
        u->ui32SendBufSize = static_cast<uint32_t>(ui64Size - 1);
        u->ui32SendBufDataLen = 0;
        u->PlayHead = u->sendbuf;
    } else if (szTxtLen + u->ui32SendBufDataLen > u->ui32SendBufSize) {
        const uint32_t ui32Sent = static_cast<uint32_t>(u->PlayHead - u->sendbuf);

        // Cheaper than growing, and always enough: more bytes are freed than the text needs. Size
        // 1023, 1000 bytes held, 400 sent, 100 new: the 600 unsent bytes move to the front and the
        // append ends at 700. The block offsets move by the same 400.
        if (szTxtLen < ui32Sent) {
            // The sent prefix makes room: move the unsent bytes to the front.
            memmove(u->sendbuf, u->PlayHead, u->ui32SendBufDataLen - ui32Sent);
            u->PlayHead = u->sendbuf;
            u->ui32SendBufDataLen -= ui32Sent;
            if (!u->zBlocks.empty()) {
                ShiftZBlocks(u, ui32Sent);
            }
        } else {
            // The limit follows the larger of the two user list lengths, so that a complete list
            // fits. Lists of 50000 bytes or less than 65536 in general give 131072; a length of
            // 100000 gives 100000, or 200000 while UF_LISTS_IN_SENDBUF is set.
            uint64_t ui64Limit = 0;
            if (colUsers != nullptr) {
                ui64Limit = colUsers->ui32MyInfosLen > colUsers->ui32MyInfosTagLen ? colUsers->ui32MyInfosLen
                                                                                    : colUsers->ui32MyInfosTagLen;
            }
            if (ui64Limit < 65536) {
                ui64Limit = 131072;
            } else if ((u->ui32UserFlags & UF_LISTS_IN_SENDBUF) != 0) {
                ui64Limit *= 2;
            }

            const uint64_t ui64Need = SendBlock(szTxtLen + u->ui32SendBufDataLen);
            if (ui64Need <= ui64Limit) {
                // Geometric growth up to the limit, in whole 1024-byte steps.
                uint64_t ui64Size = static_cast<uint64_t>(u->ui32SendBufSize + 1) * 2;
                // Rounding down keeps the block in 1024-byte steps. For a limit of 100000 it gives
                // 99328: a size of 65535 would double to 131072 and is held at 99328. The need is
                // itself a multiple of 1024 within the limit, so it is never above this value.
                const uint64_t ui64LimitBlock = (ui64Limit / 1024) * 1024;
                if (ui64Size > ui64LimitBlock) {
                    ui64Size = ui64LimitBlock;
                }
                if (ui64Size < ui64Need) {
                    ui64Size = ui64Need;
                }
                char *pNew = static_cast<char *>(platform::hSendHeap.Realloc(u->sendbuf, static_cast<size_t>(ui64Size)));
                if (pNew == nullptr) {
                    ReportSendBuf(u, " Cannot reallocate ", szTxtLen, ui64Size,
                                  " bytes of memory in UserPutInSendBuf! ", Text);
                    DropSendBuf(u);
                    return false;
                }
                // Realloc may move the block, so the play position is carried over as an offset;
                // the old pointer would refer to released memory.
                u->PlayHead = pNew + ui32Sent;
                u->sendbuf = pNew;
                u->ui32SendBufSize = static_cast<uint32_t>(ui64Size - 1);
            } else {
                string sReport("[BUF] ");
                sReport += UserReportName(u);
                sReport += " SendBuffer overflow (AL:";
                sReport += string(ui64Need);
                sReport += "[SL:";
                sReport += string(u->ui32SendBufDataLen);
                sReport += "|NL:";
                sReport += string(static_cast<uint64_t>(szTxtLen));
                sReport += "|FL:";
                sReport += string(ui32Sent);
                sReport += "]/ML:";
                sReport += string(ui64Limit);

                // Without KeepSlowUsers a user who takes data too slowly is closed and the text is
                // refused. With it, the older unsent commands are sacrificed and the new text is
                // still appended below.
                if (!SettingManager->bBools[SETBOOL_KeepSlowUsers]) {
                    UserClose(u);
                    if (HasListeners()) {
                        UdpDebug->Broadcast(sReport + "). User disconnected.");
                    }
                    return false;
                }

                if (HasListeners()) {
                    UdpDebug->Broadcast(sReport + "). Buffer cleared - user stays online.");
                }
                CutSlowUserBuffer(u, szTxtLen, ui64Limit);

                // After the cut the text may still not fit, for example when it is larger than the
                // limit by itself. The block then grows beyond the limit. The cut has moved the
                // unsent data to the front, so PlayHead is simply the start of the block.
                const uint64_t ui64Size = SendBlock(szTxtLen + u->ui32SendBufDataLen);
                if (ui64Size - 1 > u->ui32SendBufSize) {
                    char *pNew =
                        static_cast<char *>(platform::hSendHeap.Realloc(u->sendbuf, static_cast<size_t>(ui64Size)));
                    if (pNew == nullptr) {
                        ReportSendBuf(u, " Cannot reallocate ", szTxtLen, ui64Size,
                                      " bytes of memory in UserPutInSendBuf-keepslow! ", Text);
                        DropSendBuf(u);
                        return false;
                    }
                    u->sendbuf = pNew;
                    u->ui32SendBufSize = static_cast<uint32_t>(ui64Size - 1);
                }
                u->PlayHead = u->sendbuf;
            }
        }
    } else if (u->ui32SendCalls > 100) {
        // Give memory back only when most of the block has stayed unused.
        const uint64_t ui64Need = szTxtLen + u->ui32SendBufDataLen;
        const uint64_t ui64Size = SendBlock(ui64Need * 2);
        // The same idea as for the receive buffer: shrink if the need is under a quarter, keep
        // twice the need. Size 65535 with 900 bytes held and 100 new: 4000 is smaller, so the
        // block becomes SendBlock(2000) = 2048.
        if (ui64Need * 4 < u->ui32SendBufSize && ui64Size - 1 < u->ui32SendBufSize) {
            const uint32_t ui32Sent = static_cast<uint32_t>(u->PlayHead - u->sendbuf);
            char *pNew = static_cast<char *>(platform::hSendHeap.Realloc(u->sendbuf, static_cast<size_t>(ui64Size)));
            if (pNew == nullptr) {
                ReportSendBuf(u, " Cannot reallocate ", szTxtLen, ui64Size,
                              " bytes of memory for new sendbuf in UserPutInSendBuf1! ", Text);
                DropSendBuf(u);
                return false;
            }
            u->sendbuf = pNew;
            u->PlayHead = pNew + ui32Sent;
            u->ui32SendBufSize = static_cast<uint32_t>(ui64Size - 1);
        }
        u->ui32SendCalls = 0;
    }

    if (szTxtLen != 0) {
        memcpy(u->sendbuf + u->ui32SendBufDataLen, Text, szTxtLen);
        // A text starting with "$ZOn|" is recorded as a compressed block, from the data length
        // before the append to the length after it. Appending such a text in several pieces would
        // record a wrong range, so it has to come in one call.
        if ((u->ui32UserFlags & UF_ZPIPE) != 0 && szTxtLen > 5 && memcmp(Text, "$ZOn|", 5) == 0) {
            u->zBlocks.emplace_back(u->ui32SendBufDataLen, u->ui32SendBufDataLen + static_cast<uint32_t>(szTxtLen));
        }
    }
    u->ui32SendBufDataLen += static_cast<uint32_t>(szTxtLen);
    // Behind the data there is always one spare byte, as ui32SendBufSize is one less than the
    // block. Code that adds to the buffer by another route must keep this true.
    u->sendbuf[u->ui32SendBufDataLen] = '\0';
    return true;
}

// Makes one send call. True means that bytes remain and the function should be called again; false
// means there is nothing more to do, because the buffer is empty, everything went out or the
// socket failed.
bool UserTry2Send(User *u) {
    if ((u->ui32UserFlags & UF_SOCKET_FAILED) != 0 || u->ui32SendBufDataLen == 0 || u->sendbuf == nullptr) {
        return false;
    }

    const int64_t i64Sent = u->PlayHead - u->sendbuf;
    const int64_t i64Left = static_cast<int64_t>(u->ui32SendBufDataLen) - i64Sent;
    if (i64Sent < 0 || i64Left < 0) {
        char msg[128];
        const int iLen = snprintf(msg, sizeof(msg), "[ERR] Negative send values!\nSendBuf: %p\nPlayHead: %p\nDataLen: %" PRIu32,
                                  static_cast<void *>(u->sendbuf), static_cast<void *>(u->PlayHead),
                                  u->ui32SendBufDataLen);
        if (CheckFormatResult(iLen, sizeof(msg), "UserTry2Send")) {
            AddToCommandTrace(string(msg, static_cast<size_t>(iLen)));
            AppendDebugLog(string(msg, static_cast<size_t>(iLen)));
        }
        return false;
    }

    // Large buffers go out in slices, so one user does not take a long turn. If the socket accepts
    // every slice, 100000 bytes need four calls: three of 32768 and one of 1696.
    const size_t szToSend = i64Left > MAX_SEND_CALL ? MAX_SEND_CALL : static_cast<size_t>(i64Left);
    // MSG_NOSIGNAL turns a write to a connection closed by the other side into an error return;
    // without it the process would receive SIGPIPE.
    const ssize_t iSent = send(u->Socket, u->PlayHead, szToSend, MSG_NOSIGNAL);

    if (iSent < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return true;
        }
        const int iErr = platform::LastSocketError();
        if (HasListeners()) {
            string sLine("[ERR] ");
            sLine += UserReportName(u);
            sLine += ": send() error ";
            sLine += WsaErrorName(iErr);
            sLine += ". User is being closed.";
            UdpDebug->Broadcast(sLine);
        }
        u->ui32UserFlags |= UF_SOCKET_FAILED;
        UserClose(u);
        return false;
    }

    ui64TxBytes += static_cast<uint64_t>(iSent);
    if (iSent < i64Left) {
        // Only the play position advances and the data stays where it is, so the offsets in
        // zBlocks remain valid after a partial send.
        u->PlayHead += iSent;
        return true;
    }

    // Everything went out: the block is given back (sized for the user lists or grown for a
    // burst, it would otherwise stay with an idle user); the next message takes a block its size.
    u->zBlocks.clear();
    if (!platform::hSendHeap.Free(u->sendbuf)) {
        ReportFreeFailure("u->sendbuf", "UserTry2Send", errno, platform::hSendHeap.Validate());
    }
    u->sendbuf = nullptr;
    u->PlayHead = nullptr;
    u->ui32SendBufSize = 0;
    u->ui32SendBufDataLen = 0;
    // With the buffer empty the user lists have gone out too, so the doubled size limit in
    // UserPutInSendBuf ends here.
    u->ui32UserFlags &= ~UF_LISTS_IN_SENDBUF;
    return false;
}

// Cuts the first match at or after iStart out of the unsent plain text. Nothing happens if the
// command is empty, is not found, or iStart lies at or behind the end of the data.
void UserRemoveOwnSearch(User *u, UserSearchCmd *cmd, const uint32_t &iStart) {
    if (u->sendbuf == nullptr || cmd == nullptr || cmd->sCommand == nullptr || cmd->iLen == 0 ||
        iStart >= u->ui32SendBufDataLen) {
        return;
    }
    char *pFound = static_cast<char *>(
        memmem(u->sendbuf + iStart, u->ui32SendBufDataLen - iStart, cmd->sCommand, cmd->iLen));
    if (pFound == nullptr) {
        return;
    }
    const uint32_t ui32At = static_cast<uint32_t>(pFound - u->sendbuf);
    for (const auto &b : u->zBlocks) {
        // Each block must end at or before the match. For a match at 500, a block [100, 300) is no
        // obstacle. With [450, 700) the match lies inside compressed data, and with [600, 900) the
        // recorded offsets would be wrong after the cut, so the text is left in place.
        if (b.second > ui32At) {
            return;  // never inside or before a compressed block
        }
    }
    char *pEnd = u->sendbuf + u->ui32SendBufDataLen;
    // Moves the bytes behind the match over it. If the match is at the very end the length is 0,
    // and shortening the data with a new NUL is all that happens.
    memmove(pFound, pFound + cmd->iLen, static_cast<size_t>(pEnd - (pFound + cmd->iLen)));
    u->ui32SendBufDataLen -= cmd->iLen;
    u->sendbuf[u->ui32SendBufDataLen] = '\0';
}
