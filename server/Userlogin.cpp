/*
 * Moves a user in and out of the hub's shared lists, sends those lists to the user and keeps the
 * queues of held-back commands. UserAddToLists enters the user in the texts of colUsers, and
 * UserClose takes the same entries out, so both follow ui8FullMyINFOOption in the same way.
 * UserAddUserList appends the shared texts to the user's send buffer, compressed where a zlib copy
 * can be used. UserAddPrcsdCmd fills two queues on the user record, and FreeQueued drops whatever
 * is left in them at close. UserClose ends in STATE_DEAD or, with output left to flush, in
 * STATE_CLOSING; it does not delete the record.
 */
#include "server/Userlogin.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/Logs.h"
#include "foundation/Profilemanager.h"
#include "foundation/Qvstring.h"
#include "foundation/Settingmanager.h"
#include "gui/Guiport.h"
#include "platform/Heap.h"
#include "scripting/Luascriptmanager.h"
#include "server/Colusers.h"
#include "server/Globalqueue.h"
#include "server/Hashusrmanager.h"
#include "server/Listreport.h"
#include "server/Regonline.h"
#include "server/Servermanager.h"
#include "server/Zlibutility.h"

using platform::hHubHeap;

namespace {

// One cached list to a user: its zlib copy for a ZPipe user (made once per
// change of the list), else the plain text.
void SendList(User *u, const char *sList, const uint32_t &ui32Len, char *&sZList, uint32_t &ui32ZLen,
              uint32_t &ui32ZSize, const uint32_t &ui32Step) {
    // A user closed by an earlier list's overflow gets nothing more.
    if (sList == nullptr || ui32Len == 0 || u->ui8LoginState >= STATE_CLOSING) {
        return;
    }
    if ((u->ui32UserFlags & UF_ZPIPE) != 0 && ZlibUtility != nullptr) {
        // A zero length means there is no current compressed copy. The three Z parameters refer to
        // the shared fields of colUsers, so a copy made here serves later users too. If the length
        // is still 0 afterwards, the plain text below is sent instead.
        if (ui32ZLen == 0) {
            sZList = ZlibUtility->CreateZPipe(sList, ui32Len, sZList, ui32ZLen, ui32ZSize, ui32Step);
        }
        if (ui32ZLen != 0) {
            // The saving is counted only when the buffer took the block. The return that follows
            // applies to a refusal as well, so the plain list is not tried as a second attempt.
            if (UserPutInSendBuf(u, sZList, ui32ZLen)) {
                ui64ZlibSavedBytes += ui32Len - ui32ZLen;
            }
            return;
        }
    }
    UserQueueData(u, sList, ui32Len);
}

// Queues a cached list with "<extra>$$|" written over its final '|' for this
// one send, then restores the list. False when the list could not grow.
bool SendListWithEntry(User *u, char *&sList, const uint32_t &ui32Len, uint32_t &ui32Size, const uint32_t &ui32Step,
                       const char *sExtra, const char *sTag, const char *sWhat) {
    // The text goes out uncompressed because the cached zlib copy is made from the shared list
    // without this entry.
    char entry[1024];
    const int iLen = snprintf(entry, sizeof(entry), "%s$$|", sExtra);
    if (!CheckFormatResult(iLen, sizeof(entry), sTag)) {
        // True lets the caller go on with its remaining lists; this one is skipped.
        return true;
    }
    // The block holds ui32Size + 1 bytes, the extra one for the NUL. An entry is shorter than 1024
    // bytes and the callers pass steps of 65536 and 32768, so a single step is enough for a list
    // that fitted before.
    if (ui32Len + static_cast<uint32_t>(iLen) > ui32Size) {
        const uint32_t ui32NewSize = ui32Size + ui32Step;
        char *sNew = static_cast<char *>(hHubHeap.Realloc(sList, static_cast<size_t>(ui32NewSize) + 1));
        if (sNew == nullptr) {
            ReportBufFailure(string("[BUF] Cannot reallocate ") + string(static_cast<uint32_t>(iLen)) + "/" +
                             string(ui32Size) + "/" + string(ui32NewSize + 1) + sWhat);
            return false;
        }
        // sList and ui32Size are references, so the shared list itself follows the move; otherwise
        // colUsers would keep a pointer to the freed block.
        sList = sNew;
        ui32Size = ui32NewSize;
    }
    // For a list of 100 bytes and an entry of 8, the entry starts at offset 99 over the final '|',
    // its NUL lands at 107, and 107 bytes are sent.
    memcpy(sList + ui32Len - 1, entry, static_cast<size_t>(iLen) + 1);
    UserQueueData(u, sList, ui32Len - 1 + static_cast<uint32_t>(iLen));
    // Two bytes are enough to restore the list: what remains of the entry lies behind the NUL and
    // beyond ui32Len.
    sList[ui32Len - 1] = '|';
    sList[ui32Len] = '\0';
    return true;
}

// Frees the parked searches and both command queues with their texts, and clears each pointer so
// that a second call finds nothing to free. The To user of a record is merely pointed to and is
// left alone.
void FreeQueued(User *u) {
    if (u->cmdASearch != nullptr) {
        hHubHeap.Free(u->cmdASearch->sCommand);
        delete u->cmdASearch;
        u->cmdASearch = nullptr;
    }
    if (u->cmdPSearch != nullptr) {
        hHubHeap.Free(u->cmdPSearch->sCommand);
        delete u->cmdPSearch;
        u->cmdPSearch = nullptr;
    }
    for (QueuedCmd *cur = u->cmdStrt; cur != nullptr;) {
        QueuedCmd *next = cur->next;
        hHubHeap.Free(cur->sCommand);
        delete cur;
        cur = next;
    }
    u->cmdStrt = u->cmdEnd = nullptr;
    for (QueuedToUserCmd *cur = u->cmdToUserStrt; cur != nullptr;) {
        QueuedToUserCmd *next = cur->next;
        hHubHeap.Free(cur->sCommand);
        hHubHeap.Free(cur->ToNick);
        delete cur;
        cur = next;
    }
    u->cmdToUserStrt = u->cmdToUserEnd = nullptr;
}

}  // namespace

// Adds the user to the nick, IP and MyINFO lists. Option 0 keeps just the MyINFO as received, 2
// just the hub's generated copy, and 1 both; the generated copy is added only when
// UserGenerateMyINFO returns true.
void UserAddToLists(User *u) {
    colUsers->Add2NickList(u->Nick, u->ui32NickLen, (u->ui32UserFlags & UF_OPERATOR) != 0);
    colUsers->Add2UserIP(u);
    switch (SettingManager->ui8FullMyINFOOption) {
        case 0:
            colUsers->Add2MyInfosTag(u);
            break;
        case 1:
            colUsers->Add2MyInfosTag(u);
            if (UserGenerateMyINFO(u)) {
                colUsers->Add2MyInfos(u);
            }
            break;
        case 2:
            if (UserGenerateMyINFO(u)) {
                colUsers->Add2MyInfos(u);
            }
            break;
        default:
            break;
    }
}

// Queues the nick list, MyINFOs, op list and IP list in that order. When the op chat is shown
// apart, users with the permission get its nick spliced into the nick and op lists for their send
// alone. A shared list that cannot grow for this ends the delivery, and the lists after it are not
// sent.
void UserAddUserList(User *u) {
    SetMan *sm = SettingManager;
    classUsers *cu = colUsers;
    const bool bOpChat = ProfileMan->HasPermission(u, ProfileManager::bAllowedOPChat) && OpChatShownApart();
    const char *sOpChatNick = sm->sTexts[SETTXT_OpChatNick] == nullptr ? "" : sm->sTexts[SETTXT_OpChatNick];

    u->ui32UserFlags |= UF_LISTS_IN_SENDBUF;
    u->ui64LastListTick = ui64UptimeTick.load(std::memory_order_relaxed);

    // Clients that announced UF_NOHELLO get no nick list and start with the MyINFOs.
    if ((u->ui32UserFlags & UF_NOHELLO) == 0) {
        if (!bOpChat) {
            SendList(u, cu->nickList, cu->ui32NickListLen, cu->sZNickList, cu->ui32ZNickListLen, cu->ui32ZNickListSize,
                     16384);
        } else if (!SendListWithEntry(u, cu->nickList, cu->ui32NickListLen, cu->ui32NickListSize, 65536, sOpChatNick,
                                      "UserAddUserList", " bytes of memory for nickList in UserAddUserList!")) {
            return;
        }
    }

    switch (sm->ui8FullMyINFOOption) {
        case 0:
            SendList(u, cu->myInfosTag, cu->ui32MyInfosTagLen, cu->sZMyInfosTag, cu->ui32ZMyInfosTagLen,
                     cu->ui32ZMyInfosTagSize, 131072);
            break;
        case 1:
            // Both lists exist under this option, and the profile decides which one the user sees.
            if (ProfileMan->HasPermission(u, ProfileManager::bSendFullMyinfos)) {
                SendList(u, cu->myInfosTag, cu->ui32MyInfosTagLen, cu->sZMyInfosTag, cu->ui32ZMyInfosTagLen,
                         cu->ui32ZMyInfosTagSize, 131072);
            } else {
                SendList(u, cu->myInfos, cu->ui32MyInfosLen, cu->sZMyInfos, cu->ui32ZMyInfosLen, cu->ui32ZMyInfosSize,
                         131072);
            }
            break;
        case 2:
            SendList(u, cu->myInfos, cu->ui32MyInfosLen, cu->sZMyInfos, cu->ui32ZMyInfosLen, cu->ui32ZMyInfosSize,
                     131072);
            break;
        default:
            break;
    }

    if (!bOpChat) {
        // A list of 9 bytes or less is not sent. The op-chat branch has no such test, since its
        // own nick is always an entry to send.
        if (cu->ui32OpListLen > 9) {
            SendList(u, cu->opList, cu->ui32OpListLen, cu->sZOpList, cu->ui32ZOpListLen, cu->ui32ZOpListSize, 16384);
        }
    } else {
        if (sm->sPreTexts[SETPRETXT_OpChatMyInfo] != nullptr) {
            UserQueueData(u, sm->sPreTexts[SETPRETXT_OpChatMyInfo], sm->ui16PreTextsLens[SETPRETXT_OpChatMyInfo]);
        }
        if (!SendListWithEntry(u, cu->opList, cu->ui32OpListLen, cu->ui32OpListSize, 32768, sOpChatNick,
                               "UserAddUserList1", " bytes of memory for opList in UserAddUserList1!")) {
            return;
        }
    }

    if ((u->ui32UserFlags & UF_USERIP2) != 0 && cu->ui32UserIPListLen > 9 &&
        ProfileMan->HasPermission(u, ProfileManager::bSendAllUserIP)) {
        SendList(u, cu->userIPList, cu->ui32UserIPListLen, cu->sZUserIPList, cu->ui32ZUserIPListLen,
                 cu->ui32ZUserIPListSize, 16384);
    }
}

namespace {

// A hub-heap copy of szLen bytes of sText for a queued command of u; nullptr
// (reported with the text) when it cannot be allocated.
char *CopyForQueue(User *u, const char *sText, const size_t &szLen) {
    char *sCopy = hHubHeap.Copy(sText, szLen);
    if (sCopy == nullptr) {
        ReportBufFailure(string("[BUF] ") + UserReportName(u) + " UserAddPrcsdCmd cannot allocate " +
                             string(static_cast<uint32_t>(szLen + 1)) + " bytes of memory! ",
                         sText, szLen);
    }
    return sCopy;
}

// Appends to a singly linked queue kept with its first and last item.
template <typename Cmd>
void AppendToQueue(Cmd *&pFirst, Cmd *&pLast, Cmd *pCmd) {
    // An empty queue is recognised by pLast alone, so code that empties a queue must clear both
    // ends, as FreeQueued does.
    pCmd->next = nullptr;
    if (pLast == nullptr) {
        pFirst = pCmd;
    } else {
        pLast->next = pCmd;
    }
    pLast = pCmd;
}

}  // namespace

// Queues a copy of sCommand on u; the caller keeps its own text. For types other than
// PRCSD_TO_USER, each call adds a record, and to and bIsPm are not read. For PRCSD_TO_USER, u is
// the sender and to the receiver, and commands for the same receiver are joined into one record.
// When memory runs out the new command is reported and dropped, while those already queued stay
// intact.
void UserAddPrcsdCmd(User *u, const uint8_t &cType, char *sCommand, const size_t &szCommandLen, User *to,
                     const bool &bIsPm) {
    if (cType != PRCSD_TO_USER) {
        QueuedCmd *cmd = new (std::nothrow) QueuedCmd;
        if (cmd == nullptr) {
            ReportBufFailure(string("[BUF] UserAddPrcsdCmd cannot allocate new newcmd1!"));
            return;
        }
        cmd->sCommand = CopyForQueue(u, sCommand, szCommandLen);
        if (cmd->sCommand == nullptr) {
            delete cmd;
            return;
        }
        cmd->iLen = static_cast<uint32_t>(szCommandLen);
        cmd->cType = cType;
        AppendToQueue(u->cmdStrt, u->cmdEnd, cmd);
        return;
    }

    for (QueuedToUserCmd *cur = u->cmdToUserStrt; cur != nullptr; cur = cur->next) {
        if (cur->To != to) {
            continue;
        }
        // With 20 bytes queued and 15 new ones, 36 are requested: the new text goes to offset 20,
        // the length becomes 35 and the NUL sits at 35. iLoops is left as it is, so joined text
        // does not restart the hold.
        const size_t szNew = cur->iLen + szCommandLen + 1;
        char *sNew = static_cast<char *>(hHubHeap.Realloc(cur->sCommand, szNew));
        if (sNew == nullptr) {
            ReportBufFailure(string("[BUF] ") + UserReportName(u) + " UserAddPrcsdCmd cannot reallocate " +
                                 string(static_cast<uint32_t>(szCommandLen)) + "/" + string(cur->iLen) + "/" +
                                 string(static_cast<uint32_t>(szNew)) + " bytes of memory! ",
                             sCommand, szCommandLen);
            return;
        }
        cur->sCommand = sNew;
        memcpy(cur->sCommand + cur->iLen, sCommand, szCommandLen);
        cur->iLen += static_cast<uint32_t>(szCommandLen);
        cur->sCommand[cur->iLen] = '\0';
        if (bIsPm) {
            cur->iPmCount++;
        }
        return;
    }

    QueuedToUserCmd *cmd = new (std::nothrow) QueuedToUserCmd;
    if (cmd == nullptr) {
        ReportBufFailure(string("[BUF] UserAddPrcsdCmd cannot allocate new newcmd!"));
        return;
    }
    cmd->sCommand = CopyForQueue(u, sCommand, szCommandLen);
    if (cmd->sCommand == nullptr) {
        delete cmd;
        return;
    }
    cmd->ToNick = CopyForQueue(u, to->Nick, to->ui32NickLen);
    if (cmd->ToNick == nullptr) {
        hHubHeap.Free(cmd->sCommand);
        delete cmd;
        return;
    }
    cmd->iToNickLen = to->ui32NickLen;
    cmd->iLen = static_cast<uint32_t>(szCommandLen);
    cmd->iPmCount = bIsPm ? 1 : 0;
    cmd->iLoops = 0;
    cmd->To = to;
    AppendToQueue(u->cmdToUserStrt, u->cmdToUserEnd, cmd);
}

// Starts closing a user; repeated and nested calls return at once. The order matters: the list
// entries go first, then scripts are told, then the queues are freed. With bNoQuit the others get
// no $Quit and Add2RecTimes is not called.
void UserClose(User *u, bool bNoQuit) {
    if (u->ui8LoginState >= STATE_CLOSING || u->bCloseStarted) {
        return;
    }
    u->bCloseStarted = true;

    if ((u->ui32UserFlags & UF_IN_NICK_TABLE) != 0) {
        if (hashManager != nullptr) {
            hashManager->Remove(u);
        }
        u->ui32UserFlags &= ~UF_IN_NICK_TABLE;
    }

    // Taken before the state changes to STATE_CLOSING, because the MyINFO removal further down
    // still needs the answer.
    const bool bWasInLists = u->ui8LoginState == STATE_LISTS_PENDING || u->ui8LoginState == STATE_ONLINE;
    if (bWasInLists) {
        colUsers->DelFromNickList(u->Nick, (u->ui32UserFlags & UF_OPERATOR) != 0);
        colUsers->DelFromUserIP(u);

        if (!bNoQuit) {
            char msg[1024];
            const int iLen = snprintf(msg, sizeof(msg), "$Quit %s|", u->Nick);
            if (CheckFormatResult(iLen, sizeof(msg), "UserClose")) {
                globalQ->InfoStore(msg, static_cast<size_t>(iLen));
            }
            colUsers->Add2RecTimes(u);
        }

        if (UsersChatForm != nullptr && UsersChatForm->UsersAutoUpd()) {
            UsersChatForm->UserListRemove(u->Nick);
        }

        if (ui32Online != 0) {
            ui32Online--;
        }
        // The flag tells whether this share was added to the total; clearing it keeps the share
        // from being subtracted twice.
        if ((u->ui32UserFlags & UF_SHARE_IN_TOTAL) != 0) {
            ui64HubShare -= u->iShareSize;
            u->ui32UserFlags &= ~UF_SHARE_IN_TOTAL;
        }

        // The callback still sees the old login state and the MyINFO texts, though the user has
        // already left the nick table and the online count.
        if (ScriptManager != nullptr) {
            ScriptManager->NotifyDisconnected(u);
        }
    }

    u->ui8LoginState = STATE_CLOSING;

    // Runs after the script callback, so commands queued from inside it are freed as well.
    FreeQueued(u);

    // Only a user that was in the lists has entries in the MyINFO lists.
    if (bWasInLists) {
        if (u->MyInfoTag != nullptr && SettingManager->ui8FullMyINFOOption != 2) {
            colUsers->RemoveFromMyInfosTag(u);
        }
        if (u->MyInfo != nullptr && SettingManager->ui8FullMyINFOOption != 0) {
            colUsers->RemoveFromMyInfos(u);
        }
    }

    // ui32SendBufDataLen includes the part already sent. With 500 bytes and PlayHead 200 past the
    // start, 300 are still waiting; at 500 past the start nothing is left.
    const bool bNothingToSend =
        u->sendbuf == nullptr || u->PlayHead == nullptr ||
        u->ui32SendBufDataLen == static_cast<uint32_t>(u->PlayHead - u->sendbuf);
    // With nothing to flush, or a socket that can no longer send, the countdown is skipped.
    if (bNothingToSend || (u->ui32UserFlags & UF_SOCKET_FAILED) != 0) {
        u->ui8LoginState = STATE_DEAD;
        return;
    }

    // The login record may be gone once the user is online, but the countdown is stored in it.
    if (u->uLogInOut == nullptr) {
        u->uLogInOut = new (std::nothrow) LoginLogout;
        if (u->uLogInOut == nullptr) {
            FatalAllocFailure("new u->uLogInOut", platform::ValidateProcessHeap());
        }
    }
    u->uLogInOut->iToCloseLoops = 100;
}
