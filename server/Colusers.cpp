/*
 * Keeps the connected users in a linked list, with an array of slots beside it for walking them,
 * and maintains the protocol texts built from them: nicks, operators, nicks with IPs and MyINFO
 * strings. Entries are appended to or cut out of these texts in place, and each such change zeroes
 * the length kept for the matching sZ buffer, so that nothing made from the old text is taken as
 * current. It also passes main chat through a flood lock and holds back users who reconnect too
 * soon. Several methods format into the shared member msg, so its content does not outlast the
 * next of them.
 */
#include "server/Colusers.h"

#include <chrono>
#include <cstdlib>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "foundation/Languagemanager.h"
#include "foundation/Logs.h"
#include "foundation/Profilemanager.h"
#include "foundation/Qvstring.h"
#include "foundation/Settingmanager.h"
#include "gui/Guiport.h"
#include "platform/Clock.h"
#include "platform/Heap.h"
#include "server/Globalqueue.h"
#include "server/Listreport.h"
#include "server/Servermanager.h"
#include "server/Serviceloop.h"
#include "server/Udpdebug.h"
#include "server/User.h"

classUsers *colUsers = nullptr;

using platform::hHubHeap;

namespace {

// Each step is both the first allocation and the growth increment of its list. The nick list
// starts with room for 65535 characters and grows to 131071, with one more byte for the NUL each
// time.
constexpr uint32_t NICKLIST_STEP = 65536;
constexpr uint32_t OPLIST_STEP = 32768;
constexpr uint32_t USERIPLIST_STEP = 65536;
constexpr uint32_t MYINFOS_STEP = 262144;

// Allocates a list buffer of ui32Alloc bytes holding sInit; capacity = size - 1.
// Serving cannot go on without it: the failure is reported and ends the process.
void CreateList(char *&sList, uint32_t &ui32Len, uint32_t &ui32Size, const uint32_t &ui32Alloc,
                const char *sInit, const char *sFailure) {
    sList = static_cast<char *>(hHubHeap.Alloc(ui32Alloc));
    if (sList == nullptr) {
        AppendDebugLog(string(sFailure) + " " + string(static_cast<int32_t>(HubHeapValidation())) + MemoryUsageText());
        // _Exit ends the process without running destructors or exit handlers.
        std::_Exit(1);
    }
    ui32Size = ui32Alloc - 1;
    ui32Len = static_cast<uint32_t>(strlen(sInit));
    // The copy includes the terminating NUL. There is no size check, so sInit must be shorter than
    // ui32Alloc.
    memcpy(sList, sInit, ui32Len + 1);
}

// First occurrence of the key in the list from position szFrom on.
char *FindIn(char *sList, const uint32_t &ui32Len, const size_t &szFrom, const char *sKey, const size_t &szKeyLen) {
    // Without this test the unsigned difference below would wrap to a huge search length.
    if (szFrom >= ui32Len) {
        return nullptr;
    }
    return static_cast<char *>(memmem(sList + szFrom, ui32Len - szFrom, sKey, szKeyLen));
}

// The uptime tick. The load is relaxed: it gives the value alone and orders no other memory
// access.
uint64_t Now() { return ui64UptimeTick.load(std::memory_order_relaxed); }

// PlayHead points to the first byte in sendbuf not yet sent. With 1000 bytes stored and PlayHead
// 300 bytes in, 700 are unsent; a user without a buffer has none.
size_t UnsentBytes(const User *u) {
    if (u->sendbuf == nullptr || u->PlayHead == nullptr) {
        return 0;
    }
    return u->ui32SendBufDataLen - static_cast<size_t>(u->PlayHead - u->sendbuf);
}

}  // namespace

// Joins the head, the optional data, the result of the heap check and the memory usage into one
// debug log entry. The data is taken by length, so it need not end in a NUL.
void ReportBufFailure(const string &sHead, const char *sData, const size_t szDataLen) {
    string sMsg(sHead);
    if (sData != nullptr && szDataLen != 0) {
        sMsg += string(sData, szDataLen);
    }
    sMsg += " ";
    sMsg += string(static_cast<int32_t>(HubHeapValidation()));
    sMsg += MemoryUsageText();
    AppendDebugLog(sMsg);
}

classUsers::classUsers()
    : llist(nullptr), elist(nullptr), nickList(nullptr), sZNickList(nullptr), ui32NickListLen(0),
      ui32NickListSize(0), ui32ZNickListLen(0), ui32ZNickListSize(0), opList(nullptr), sZOpList(nullptr),
      ui32OpListLen(0), ui32OpListSize(0), ui32ZOpListLen(0), ui32ZOpListSize(0), userIPList(nullptr),
      sZUserIPList(nullptr), ui32UserIPListLen(0), ui32UserIPListSize(0), ui32ZUserIPListLen(0),
      ui32ZUserIPListSize(0), myInfos(nullptr), sZMyInfos(nullptr), ui32MyInfosLen(0), ui32MyInfosSize(0),
      ui32ZMyInfosLen(0), ui32ZMyInfosSize(0), myInfosTag(nullptr), sZMyInfosTag(nullptr), ui32MyInfosTagLen(0),
      ui32MyInfosTagSize(0), ui32ZMyInfosTagLen(0), ui32ZMyInfosTagSize(0), ui16ActSearchs(0), ui16PasSearchs(0),
      ui64ChatMsgsTick(0), ui64ChatLockFromTick(0), ui16ChatMsgs(0), RecTimeList(nullptr), bChatLocked(false),
      msg() {
    // Takes the length that CreateList reports for the sZ buffers; their own length members keep
    // the 0 from the initializer list, meaning nothing is stored yet.
    uint32_t ui32Unused = 0;
    CreateList(nickList, ui32NickListLen, ui32NickListSize, NICKLIST_STEP, "$NickList |", "Cannot create nickList!");
    CreateList(sZNickList, ui32Unused, ui32ZNickListSize, 16384, "", "Cannot create sZNickList!");
    CreateList(opList, ui32OpListLen, ui32OpListSize, OPLIST_STEP, "$OpList |", "Cannot create opList!");
    CreateList(sZOpList, ui32Unused, ui32ZOpListSize, 16384, "", "Cannot create sZOpList!");
    // The option picks the MyINFO lists: 0 creates only myInfosTag, 2 only myInfos, another value
    // both. The pointers of a list left out stay null, and the methods below test for that before
    // they touch it.
    const uint8_t ui8Option = SettingManager != nullptr ? SettingManager->ui8FullMyINFOOption : 1;
    if (ui8Option != 0) {
        CreateList(myInfos, ui32MyInfosLen, ui32MyInfosSize, MYINFOS_STEP, "", "Cannot create myInfos!");
        CreateList(sZMyInfos, ui32Unused, ui32ZMyInfosSize, 131072, "", "Cannot create sZMyInfos!");
    }
    if (ui8Option != 2) {
        CreateList(myInfosTag, ui32MyInfosTagLen, ui32MyInfosTagSize, MYINFOS_STEP, "", "Cannot create myInfosTag!");
        CreateList(sZMyInfosTag, ui32Unused, ui32ZMyInfosTagSize, 131072, "", "Cannot create sZMyInfosTag!");
    }
    CreateList(userIPList, ui32UserIPListLen, ui32UserIPListSize, USERIPLIST_STEP, "$UserIP |",
               "Cannot create userIPList!");
    CreateList(sZUserIPList, ui32Unused, ui32ZUserIPListSize, 16384, "", "Cannot create sZUserIPList!");
}

// Frees the reconnect records and the text buffers only. Users still linked are not deleted here;
// CloseAllUsers does that.
classUsers::~classUsers() {
    while (RecTimeList != nullptr) {
        RecTime *next = RecTimeList->next;
        hHubHeap.Free(RecTimeList->sNick);
        delete RecTimeList;
        RecTimeList = next;
    }
    for (char *sBuf : {nickList, sZNickList, opList, sZOpList, userIPList, sZUserIPList, myInfos, sZMyInfos,
                       myInfosTag, sZMyInfosTag}) {
        hHubHeap.Free(sBuf);
    }
}

// Appends the user at the end of both the linked list and walkOrder. The push comes first because
// it alone can fail: on false neither structure has changed and the user is not linked.
bool classUsers::LinkUser(User *u) {
    try {
        walkOrder.push_back(u);
    } catch (const std::bad_alloc &) {
        return false;
    }
    // The remembered slot lets UnlinkUser find the array entry without a search.
    u->ui32WalkSlot = static_cast<uint32_t>(walkOrder.size() - 1);
    u->next = nullptr;
    u->prev = elist;
    if (elist == nullptr) {
        llist = u;
    } else {
        elist->next = u;
    }
    elist = u;
    return true;
}

// Takes the user out of the list and empties its slot, but does not delete it. The comparisons
// with llist and elist make a call for a user that is not linked harmless: with both links null it
// changes neither end.
void classUsers::UnlinkUser(User *u) {
    if (u->prev == nullptr) {
        if (llist == u) {
            llist = u->next;
        }
    } else {
        u->prev->next = u->next;
    }
    if (u->next == nullptr) {
        if (elist == u) {
            elist = u->prev;
        }
    } else {
        u->next->prev = u->prev;
    }
    u->prev = nullptr;
    u->next = nullptr;

    if (u->ui32WalkSlot < walkOrder.size() && walkOrder[u->ui32WalkSlot] == u) {
        // The slot is emptied, not erased, so the positions of the other users stay put for a walk
        // by index that is under way. CompactWalkOrder removes the holes later.
        walkOrder[u->ui32WalkSlot] = nullptr;
        szWalkHoles++;
    }
    // Marks the user as having no slot; the range test above then fails on a second call.
    u->ui32WalkSlot = UINT32_MAX;
    if (llist == nullptr) {
        walkOrder.clear();
        szWalkHoles = 0;
    }
}

// Closes the holes once they make up at least an eighth of the slots: with 100 slots, 12 holes are
// left alone (96 < 100) and 13 are removed (104). The order of the users is kept. Users move to
// lower positions, so it must not run in the middle of a walk by index.
void classUsers::CompactWalkOrder() {
    if (szWalkHoles == 0 || szWalkHoles * 8 < walkOrder.size()) {
        return;
    }
    size_t szOut = 0;
    for (size_t i = 0; i < walkOrder.size(); i++) {
        User *u = WalkAt(i);
        if (u == nullptr) {
            continue;
        }
        if (szOut != i) {
            walkOrder[szOut] = u;
            // The slot number has to follow the move, or UnlinkUser would miss the entry and leave
            // a pointer to a deleted user in the array.
            u->ui32WalkSlot = static_cast<uint32_t>(szOut);
        }
        szOut++;
    }
    walkOrder.resize(szOut);
    szWalkHoles = 0;
}

// Empties the hub in passes. A user whose socket failed or who has nothing unsent is closed and
// deleted at once, while the others get another attempt to send; one whose buffer drains in this
// pass is closed in the next. Whoever is left after the last pass is closed with data still
// unsent.
void classUsers::CloseAllUsers() {
    auto closeAndDelete = [this](User *u) {
        UnlinkUser(u);
        if (srvLoop != nullptr) {
            // Done while the descriptor is still open, because its number can be given to another
            // socket once it is closed.
            srvLoop->ForgetSocket(u);
        }
        if (u->Socket != -1) {
            // Ends the sending side first, so the peer gets what the system has already queued,
            // followed by the end of the stream.
            shutdown(u->Socket, SHUT_WR);
            close(u->Socket);
            u->Socket = -1;
        }
        delete u;
    };

    // At most 101 passes with a pause of 50 ms after each, so slow receivers delay the shutdown by
    // about five seconds plus the time spent sending.
    for (int iPass = 0; iPass < 101 && llist != nullptr; iPass++) {
        User *next = llist;
        while (next != nullptr) {
            User *u = next;
            // Read before the user may be deleted below.
            next = u->next;
            if ((u->ui32UserFlags & UF_SOCKET_FAILED) != 0 || UnsentBytes(u) == 0) {
                closeAndDelete(u);
            } else {
                UserTry2Send(u);
            }
        }
        if (llist != nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    while (llist != nullptr) {
        closeAndDelete(llist);
    }
    if (UsersChatForm != nullptr) {
        UsersChatForm->UserListClear();
    }
}

// Enlarges the buffer by whole steps until ui32Need fits: from 65535, a need of 65540 gives
// 131071. The pointer and size are replaced only after success, so on failure the old list remains
// valid and complete, and the caller drops its entry. The buffer may move, so pointers into it
// must be taken after this call.
bool classUsers::GrowList(char *&sList, uint32_t &ui32Size, const uint32_t &ui32Need, const uint32_t &ui32Step,
                          const char *sWhat, const char *sMyInfo) {
    uint32_t ui32NewSize = ui32Size;
    while (ui32Need > ui32NewSize) {
        ui32NewSize += ui32Step;
    }
    char *sNew = static_cast<char *>(hHubHeap.Realloc(sList, static_cast<size_t>(ui32NewSize) + 1));
    if (sNew == nullptr) {
        ReportBufFailure(string("[BUF] Cannot reallocate ") + string(ui32Size) + "/" + string(ui32NewSize + 1) + sWhat,
                         sMyInfo, sMyInfo == nullptr ? 0 : strlen(sMyInfo));
        return false;
    }
    sList = sNew;
    ui32Size = ui32NewSize;
    return true;
}

// Adds one nick to a "$$"-separated list. "$NickList |" has 11 characters; adding "Bob" gives
// "$NickList Bob$$|" with 16, that is 11 + 3 + 2, since one '|' is overwritten and three
// characters follow the nick. Duplicates are not looked for: a nick added twice stands there
// twice, and DelEntry takes out one of them.
bool classUsers::AppendEntry(char *&sList, uint32_t &ui32Len, uint32_t &ui32Size, uint32_t &ui32ZLen,
                             const uint32_t &ui32Step, const char *sEntry, const size_t &szEntryLen,
                             const char *sWhat) {
    // The entry goes over the final '|' and is followed by "$$|".
    const uint32_t ui32Need = ui32Len + static_cast<uint32_t>(szEntryLen) + 2;
    if (ui32Need > ui32Size && !GrowList(sList, ui32Size, ui32Need, ui32Step, sWhat, nullptr)) {
        return false;
    }
    char *p = sList + ui32Len - 1;
    memcpy(p, sEntry, szEntryLen);
    // Four bytes: the three characters and the NUL.
    memcpy(p + szEntryLen, "$$|", 4);
    ui32Len = ui32Need;
    // A length of 0 marks the sZ buffer of this list as out of date.
    ui32ZLen = 0;
    return true;
}

// An operator goes into both lists, but into the operator list only if the nick list took the
// nick. A failure of the second append leaves the nick in the first.
void classUsers::Add2NickList(const char *sNick, const size_t &szNickLen, const bool &bIsOp) {
    if (nickList == nullptr ||
        !AppendEntry(nickList, ui32NickListLen, ui32NickListSize, ui32ZNickListLen, NICKLIST_STEP, sNick, szNickLen,
                     " bytes of memory in classUsers::Add2NickList for NickList!")) {
        return;
    }
    if (bIsOp && opList != nullptr) {
        AppendEntry(opList, ui32OpListLen, ui32OpListSize, ui32ZOpListLen, OPLIST_STEP, sNick, szNickLen,
                    " bytes of memory in classUsers::Add2NickList for opList!");
    }
}

void classUsers::Add2OpList(const char *sNick, const size_t &szNickLen) {
    if (opList != nullptr) {
        AppendEntry(opList, ui32OpListLen, ui32OpListSize, ui32ZOpListLen, OPLIST_STEP, sNick, szNickLen,
                    " bytes of memory in classUsers::Add2OpList for opList!");
    }
}

// Cuts one entry out of a list in place. The key is the nick, or nick and IP, between two '$', so
// a nick that is only part of another does not match. For Bob in "$NickList Bob$$|" the key
// "$Bob$" has 5 characters, as many as the entry "Bob$$", so its length is also the number of
// bytes to remove; "$NickList |" remains.
void classUsers::DelEntry(char *sList, uint32_t &ui32Len, uint32_t &ui32ZLen, const size_t &szHeadLen,
                          const char *sFormat, const char *sTag, const char *sNick, const char *sIP) {
    if (sList == nullptr) {
        return;
    }
    const int iKeyLen = sIP == nullptr ? snprintf(msg, sizeof(msg), sFormat, sNick)
                                       : snprintf(msg, sizeof(msg), sFormat, sNick, sIP);
    if (!CheckFormatResult(iKeyLen, sizeof(msg), sTag)) {
        return;
    }
    // The blank after the command word becomes '$' so that the first entry is
    // delimited like the others; the search starts there, after the command
    // word, so a nick equal to the command word finds its own entry.
    sList[szHeadLen] = '$';
    char *p = FindIn(sList, ui32Len, szHeadLen, msg, static_cast<size_t>(iKeyLen));
    // Put back before the result is looked at, so the command word is intact on every way out.
    sList[szHeadLen] = ' ';
    if (p == nullptr) {
        return;
    }
    // The '$' at the start of the match belongs to the command word or the entry before, so the
    // cut begins one character later.
    char *sEntry = p + 1;
    char *sRest = sEntry + iKeyLen;
    // The part moved down includes the terminating NUL, hence the + 1.
    memmove(sEntry, sRest, static_cast<size_t>((sList + ui32Len) - sRest) + 1);
    ui32Len -= static_cast<uint32_t>(iKeyLen);
    ui32ZLen = 0;
}

void classUsers::DelFromNickList(const char *sNick, const bool &bIsOp) {
    // 9 is the index of the blank after "$NickList"; for "$OpList" and "$UserIP" it is 7. It must
    // agree with the text the list was created with.
    DelEntry(nickList, ui32NickListLen, ui32ZNickListLen, 9, "$%s$", "classUsers::DelFromNickList", sNick, nullptr);
    if (bIsOp) {
        DelFromOpList(sNick);
    }
}

void classUsers::DelFromOpList(const char *sNick) {
    DelEntry(opList, ui32OpListLen, ui32ZOpListLen, 7, "$%s$", "classUsers::DelFromOpList", sNick, nullptr);
}

void classUsers::Add2UserIP(User *u) {
    if (userIPList == nullptr) {
        return;
    }
    const int iKeyLen = snprintf(msg, sizeof(msg), "$%s %s$", u->Nick, u->sIP);
    if (!CheckFormatResult(iKeyLen, sizeof(msg), "classUsers::Add2UserIP")) {
        return;
    }
    // "nick ip$" over the final '|', then "$|".
    const uint32_t ui32Need = ui32UserIPListLen + static_cast<uint32_t>(iKeyLen);
    if (ui32Need > ui32UserIPListSize &&
        !GrowList(userIPList, ui32UserIPListSize, ui32Need, USERIPLIST_STEP,
                  " bytes of memory in classUsers::Add2UserIP!", nullptr)) {
        return;
    }
    char *p = userIPList + ui32UserIPListLen - 1;
    // The key's leading '$' is left out; its closing '$' is the first of the two that end the
    // entry.
    memcpy(p, msg + 1, static_cast<size_t>(iKeyLen) - 1);
    memcpy(p + iKeyLen - 1, "$|", 3);
    ui32UserIPListLen = ui32Need;
    ui32ZUserIPListLen = 0;
}

// Nick and IP must still be those that Add2UserIP stored, otherwise no entry matches and the list
// stays as it is.
void classUsers::DelFromUserIP(User *u) {
    DelEntry(userIPList, ui32UserIPListLen, ui32ZUserIPListLen, 7, "$%s %s$", "classUsers::DelFromUserIP", u->Nick,
             u->sIP);
}

// Appends a MyINFO as it stands, with no separator added, and ends the list with a NUL. False
// means that nothing was added: the list is not kept, the MyINFO is empty or the buffer could not
// grow. Duplicates are left to the caller.
bool classUsers::AppendMyInfo(char *&sList, uint32_t &ui32Len, uint32_t &ui32Size, uint32_t &ui32ZLen,
                              const char *sMyInfo, const size_t &szLen, const char *sWhat) {
    if (sList == nullptr || sMyInfo == nullptr || szLen == 0) {
        return false;
    }
    const uint32_t ui32Need = ui32Len + static_cast<uint32_t>(szLen);
    if (ui32Need > ui32Size && !GrowList(sList, ui32Size, ui32Need, MYINFOS_STEP, sWhat, sMyInfo)) {
        return false;
    }
    memcpy(sList + ui32Len, sMyInfo, szLen);
    ui32Len = ui32Need;
    sList[ui32Len] = '\0';
    ui32ZLen = 0;
    return true;
}

// Removes the first entry equal to sMyInfo byte for byte. One of 8 bytes or fewer is ignored, as
// nothing would be left to search for.
void classUsers::RemoveMyInfo(char *sList, uint32_t &ui32Len, uint32_t &ui32ZLen, const char *sMyInfo,
                              const uint32_t &ui32MyInfoLen) {
    if (sList == nullptr || sMyInfo == nullptr || ui32MyInfoLen <= 8) {
        return;
    }
    // Search from the ninth byte of the MyINFO; the entry starts 8 bytes before the match.
    size_t szFrom = 8;
    for (;;) {
        char *p = FindIn(sList, ui32Len, szFrom, sMyInfo + 8, ui32MyInfoLen - 8);
        if (p == nullptr) {
            return;
        }
        char *sEntry = p - 8;
        // The rest matched, but the entry is the right one only if its first 8 bytes match too;
        // otherwise the search goes on one byte after this match.
        if (memcmp(sEntry, sMyInfo, 8) == 0) {
            char *sRest = sEntry + ui32MyInfoLen;
            memmove(sEntry, sRest, static_cast<size_t>((sList + ui32Len) - sRest) + 1);
            ui32Len -= ui32MyInfoLen;
            ui32ZLen = 0;
            return;
        }
        szFrom = static_cast<size_t>(p - sList) + 1;
    }
}

void classUsers::Add2MyInfos(User *u) {
    AppendMyInfo(myInfos, ui32MyInfosLen, ui32MyInfosSize, ui32ZMyInfosLen, u->MyInfo, u->ui32MyInfoLen,
                 " bytes of memory in classUsers::Add2MyInfos! ");
}

// Must run while u->MyInfo still holds the text that was added. If it were replaced first, the old
// entry would not be found and would stay in the list. The same holds for MyInfoTag below.
void classUsers::RemoveFromMyInfos(User *u) {
    RemoveMyInfo(myInfos, ui32MyInfosLen, ui32ZMyInfosLen, u->MyInfo, u->ui32MyInfoLen);
}

void classUsers::Add2MyInfosTag(User *u) {
    AppendMyInfo(myInfosTag, ui32MyInfosTagLen, ui32MyInfosTagSize, ui32ZMyInfosTagLen, u->MyInfoTag,
                 u->ui32MyInfoTagLen, " bytes of memory in classUsers::Add2MyInfosTag! ");
}

void classUsers::RemoveFromMyInfosTag(User *u) {
    RemoveMyInfo(myInfosTag, ui32MyInfosTagLen, ui32ZMyInfosTagLen, u->MyInfoTag, u->ui32MyInfoTagLen);
}

// Puts the same text into both MyINFO lists, skipping a list that is not kept or already contains
// it, so a repeated call adds nothing. If the first list cannot grow, the second is not tried.
void classUsers::AddBot2MyInfos(const char *sMyInfo) {
    const size_t szLen = strlen(sMyInfo);
    if (szLen == 0) {
        return;
    }
    if (myInfosTag != nullptr && memmem(myInfosTag, ui32MyInfosTagLen, sMyInfo, szLen) == nullptr &&
        !AppendMyInfo(myInfosTag, ui32MyInfosTagLen, ui32MyInfosTagSize, ui32ZMyInfosTagLen, sMyInfo, szLen,
                      " bytes of memory for myInfosTag in classUsers::AddBot2MyInfos! ")) {
        return;
    }
    if (myInfos != nullptr && memmem(myInfos, ui32MyInfosLen, sMyInfo, szLen) == nullptr) {
        AppendMyInfo(myInfos, ui32MyInfosLen, ui32MyInfosSize, ui32ZMyInfosLen, sMyInfo, szLen,
                     " bytes of memory for myInfos in classUsers::AddBot2MyInfos! ");
    }
}

// Takes the first occurrence of the text out of each list that is kept. It has to be the exact
// text given to AddBot2MyInfos.
void classUsers::RemoveBotFromMyInfos(const char *sMyInfo) {
    const size_t szLen = strlen(sMyInfo);
    if (szLen == 0) {
        return;
    }
    auto removeFrom = [&](char *sList, uint32_t &ui32Len, uint32_t &ui32ZLen) {
        if (sList == nullptr) {
            return;
        }
        char *p = static_cast<char *>(memmem(sList, ui32Len, sMyInfo, szLen));
        if (p == nullptr) {
            return;
        }
        memmove(p, p + szLen, static_cast<size_t>((sList + ui32Len) - (p + szLen)) + 1);
        ui32Len -= static_cast<uint32_t>(szLen);
        ui32ZLen = 0;
    };
    removeFrom(myInfosTag, ui32MyInfosTagLen, ui32ZMyInfosTagLen);
    removeFrom(myInfos, ui32MyInfosLen, ui32ZMyInfosLen);
}

// Queues a chat line for everyone unless the flood lock holds it. Messages are counted within a
// time window, and the first one over the limit sets the lock. While it holds, action 1 drops a
// line and action 2 passes it to the operators only; action 0 turns the guard off. With a limit of
// 5, the sixth message in a window locks the chat.
void classUsers::SendChat2All(User *cur, const char *sData, const size_t &szChatLen) {
    // Sent before the flood check, so the debug listeners also get lines that are then held back.
    if (UdpDebug != nullptr) {
        UdpDebug->Broadcast(sData, szChatLen);
    }

    const int16_t *iShorts = SettingManager->iShorts;
    // A user with this permission is neither counted nor held back, even during a lock. Text
    // without a user is counted like any other.
    if (!(cur != nullptr && ProfileMan->HasPermission(cur, ProfileManager::bNoDefloodMainChat)) &&
        iShorts[SETSHORT_GlobalMainChatAction] != 0) {
        const uint64_t ui64Now = Now();
        if (ui16ChatMsgs == 0) {
            ui64ChatMsgsTick = ui64Now;
            ui64ChatLockFromTick = ui64Now;
            bChatLocked = false;
        } else if (ui64ChatMsgsTick + static_cast<uint64_t>(iShorts[SETSHORT_GlobalMainChatTime]) < ui64Now) {
            ui64ChatMsgsTick = ui64Now;
            ui16ChatMsgs = 0;
        }

        // Saturates: a wrap to 0 would end the lock in the middle of a flood.
        if (ui16ChatMsgs != UINT16_MAX) {
            ui16ChatMsgs++;
        }

        if (ui16ChatMsgs > iShorts[SETSHORT_GlobalMainChatMessages]) {
            // Renewed by each message over the limit, so the timeout runs from the last of them
            // and not from the start of the flood.
            ui64ChatLockFromTick = ui64Now;
            // The operators are told once, when the lock begins, and not for each further message.
            if (!bChatLocked) {
                if (SettingManager->bBools[SETBOOL_DefloodReport]) {
                    ReportChatFlood();
                }
                bChatLocked = true;
            }
        }

        if (bChatLocked) {
            // Checked only when a message arrives, and that message already goes through. Locked
            // last at tick 103 with a timeout of 20, a line at 122 is still held and one at 123
            // ends the lock.
            if (ui64ChatLockFromTick + static_cast<uint64_t>(iShorts[SETSHORT_GlobalMainChatTimeOut]) <= ui64Now) {
                bChatLocked = false;
            } else if (iShorts[SETSHORT_GlobalMainChatAction] == 1) {
                return;
            } else if (iShorts[SETSHORT_GlobalMainChatAction] == 2) {
                // 17 is room for an IPv4 address of at most 15 characters, the blank and the NUL.
                const size_t szSize = szChatLen + 17;
                char *sMsg = static_cast<char *>(hHubHeap.Alloc(szSize));
                if (sMsg == nullptr) {
                    ReportBufFailure(string("[BUF] Cannot allocate ") + string(static_cast<uint32_t>(szSize)) +
                                         " bytes of memory in classUsers::SendChat2All! ",
                                     sData, szChatLen);
                    return;
                }
                // The precision limits the read to szChatLen, so the text need not end in a NUL.
                const int iLen = snprintf(sMsg, szSize, "%s %.*s", cur != nullptr ? cur->sIP : "",
                                          static_cast<int>(szChatLen), sData);
                if (CheckFormatResult(iLen, szSize, "classUsers::SendChat2All3")) {
                    globalQ->OPStore(sMsg, static_cast<size_t>(iLen));
                }
                hHubHeap.Free(sMsg);
                return;
            }
        }
    }

    globalQ->Store(sData, szChatLen);
}

// Tells the operators of the flood, as a private message or as a chat line depending on the
// setting. Without a hub security nick an empty one is used. A report that does not fit msg or
// gets no queue item is skipped; the lock is set by the caller either way.
void classUsers::ReportChatFlood() {
    const char *sHubSec = SettingManager->sPreTexts[SETPRETXT_HubSec];
    if (sHubSec == nullptr) {
        sHubSec = "";
    }
    const char *sText = LanguageManager->sTexts[LAN_GlobalChatFloodDetected];
    if (SettingManager->bBools[SETBOOL_SendStatusMessagesAsPm]) {
        const int iLen = snprintf(msg, sizeof(msg), "%s $<%s> *** %s.|", sHubSec, sHubSec, sText);
        if (CheckFormatResult(iLen, sizeof(msg), "classUsers::SendChat2All1")) {
            QueueDataItem *item =
                globalQ->CreateQueueDataItem(msg, static_cast<uint32_t>(iLen), queue::PM2OPS, 0, nullptr);
            if (item != nullptr) {
                globalQ->AppendSingleItem(item);
            }
        }
    } else {
        const int iLen = snprintf(msg, sizeof(msg), "<%s> *** %s.|", sHubSec, sText);
        if (CheckFormatResult(iLen, sizeof(msg), "classUsers::SendChat2All2")) {
            globalQ->OPStore(msg, static_cast<size_t>(iLen));
        }
    }
}

// Remembers a user who was online for less than the minimum reconnect time, for CheckRecTime to
// find. Time runs from the login, not from the leaving: with a minimum of 60, a user who leaves at
// tick 1000 after 20 has login tick 980 and may return at 1040. Users with the permission tested
// first are not recorded.
void classUsers::Add2RecTimes(User *u) {
    if (ProfileMan->HasPermission(u, ProfileManager::bNoMaxUsersSameIP)) {
        return;
    }
    const int64_t i64Elapsed = platform::CalendarNow() - u->iLoginTime;
    if (i64Elapsed >= SettingManager->iShorts[SETSHORT_MinReConnTime]) {
        return;
    }
    RecTime *rec = new (std::nothrow) RecTime;
    if (rec == nullptr) {
        FatalAllocFailure("RecTime in classUsers::Add2RecTimes", platform::ValidateProcessHeap());
    }
    rec->sNick = static_cast<char *>(hHubHeap.Alloc(u->ui32NickLen + 1));
    if (rec->sNick == nullptr) {
        const string sWhat(string(u->ui32NickLen + 1) + " bytes of memory in classUsers::Add2RecTimes");
        FatalAllocFailure(sWhat.c_str(), HubHeapValidation());
    }
    memcpy(rec->sNick, u->Nick, u->ui32NickLen);
    rec->sNick[u->ui32NickLen] = '\0';

    const uint64_t ui64Now = Now();
    // The calendar can be set back while the user is online; a negative duration counts as 0.
    const uint64_t ui64Elapsed = i64Elapsed > 0 ? static_cast<uint64_t>(i64Elapsed) : 0;
    // Converts the login time to uptime ticks, which later calendar changes do not affect, and
    // stops at 0 where the subtraction would wrap.
    rec->ui64LoginTick = ui64Now > ui64Elapsed ? ui64Now - ui64Elapsed : 0;
    rec->ui32NickHash = u->ui32NickHash;
    rec->ui32IP = u->ui32IP;
    rec->prev = nullptr;
    // New records go to the front, so of several for the same user CheckRecTime meets the latest
    // first.
    rec->next = RecTimeList;
    if (RecTimeList != nullptr) {
        RecTimeList->prev = rec;
    }
    RecTimeList = rec;
}

// Returns true if the user is back too early, after sending a message with the remaining wait. For
// login tick 980 and a minimum of 60, a try at 1010 is told 30. Expired records met on the way are
// freed, but the walk ends at a match, so those behind it wait for a later call.
bool classUsers::CheckRecTime(User *u) {
    const uint64_t ui64Now = Now();
    const int16_t i16MinReConn = SettingManager->iShorts[SETSHORT_MinReConnTime];
    // Read anew on each call, so a changed setting also applies to existing records; with zero or
    // less they all count as expired.
    const uint64_t ui64MinReConn = i16MinReConn > 0 ? static_cast<uint64_t>(i16MinReConn) : 0;

    RecTime *next = RecTimeList;
    while (next != nullptr) {
        RecTime *cur = next;
        next = cur->next;

        if (cur->ui64LoginTick + ui64MinReConn <= ui64Now) {
            if (cur->prev == nullptr) {
                RecTimeList = cur->next;
            } else {
                cur->prev->next = cur->next;
            }
            if (cur->next != nullptr) {
                cur->next->prev = cur->prev;
            }
            hHubHeap.Free(cur->sNick);
            delete cur;
            continue;
        }

        // The cheap comparisons of hash and IP come first; the nick, compared without regard to
        // case, decides between equal hashes.
        if (cur->ui32NickHash == u->ui32NickHash && cur->ui32IP == u->ui32IP && strcasecmp(cur->sNick, u->Nick) == 0) {
            const char *sHubSec = SettingManager->sPreTexts[SETPRETXT_HubSec];
            const int iLen = snprintf(msg, sizeof(msg), "<%s> %s %" PRIu64 " %s.|", sHubSec == nullptr ? "" : sHubSec,
                                      LanguageManager->sTexts[LAN_PleaseWait],
                                      cur->ui64LoginTick + ui64MinReConn - ui64Now,
                                      LanguageManager->sTexts[LAN_SecBeforeReconn]);
            if (CheckFormatResult(iLen, sizeof(msg), "classUsers::CheckRecTime1")) {
                UserSendNow(u, msg, static_cast<size_t>(iLen));
            }
            // The record stays in the list, so further attempts are refused until it expires, and
            // they do not prolong the wait.
            return true;
        }
    }
    return false;
}
