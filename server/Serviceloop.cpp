/*
 * Runs the hub's service cycle on a main-loop timer that alternates a receive phase with a send
 * phase. Sockets handed to AcceptSocket wait in a locked queue until the next receive phase, where
 * AcceptUser vets them and links a User into colUsers. ReceiveLoop then polls epoll, reads ready
 * users and moves each one through its login state, up to closing and deletion. SendLoop finishes
 * logins, hands out the output gathered in globalQ and flushes send buffers. The phases rely on
 * their strict alternation: CompleteLogin leaves a user in STATE_LISTS_PENDING, and the following
 * send phase turns that into STATE_ONLINE.
 */
#include "server/Serviceloop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/Hashbanmanager.h"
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
#include "scripting/Luaheap.h"
#include "scripting/Luascriptmanager.h"
#include "server/Colusers.h"
#include "server/Eventqueue.h"
#include "server/Globalqueue.h"
#include "server/Hashusrmanager.h"
#include "server/Servermanager.h"
#include "server/Udpdebug.h"
#include "server/User.h"

theLoop *srvLoop = nullptr;

namespace {

// Pause between two phases. Receive and send take turns, so each of them runs about every 200 ms
// plus the time the work takes.
constexpr uint32_t LOOP_INTERVAL_MS = 100;

// Tested before formatting debug texts, so that snprintf is not run when nobody would receive the
// result.
inline bool HasListeners() { return UdpDebug != nullptr && UdpDebug->llist != nullptr; }

// Seconds of uptime since the user's accept.
inline uint64_t LoginSeconds(const User *u) {
    // Without a uLogInOut the count starts at tick 0, so the result is the whole uptime rather
    // than the age of the login.
    const uint64_t ui64Logon = u->uLogInOut != nullptr ? u->uLogInOut->logonClk : 0;
    return ui64UptimeTick - ui64Logon;
}

// Ends the sending side first, so the peer sees end of stream after the bytes already queued, then
// releases the descriptor. The number must not be used afterwards, because the system may give it
// to a new socket.
void CloseSocket(int s) {
    shutdown(s, SHUT_WR);
    close(s);
}

// Takes the pointer by reference and clears it even when Free fails, so the owner can neither use
// nor free the text a second time.
void FreeRemembered(char *&sText, const char *sMember) {
    if (sText == nullptr) {
        return;
    }
    if (!platform::hHubHeap.Free(sText)) {
        ReportFreeFailure(sMember, "theLoop::ReceiveLoop", errno, HubHeapValidation());
    }
    sText = nullptr;
}

// Releases a command that has already been taken off its user's list, together with both of its
// strings. bDelivered changes nothing but the label used in a failure report.
void FreeToUserCmd(QueuedToUserCmd *cur, const bool &bDelivered) {
    if (cur->sCommand != nullptr && !platform::hHubHeap.Free(cur->sCommand)) {
        ReportFreeFailure(bDelivered ? "cur->sCommand1" : "cur->sCommand", "theLoop::ReceiveLoop", errno,
                          HubHeapValidation());
    }
    if (cur->ToNick != nullptr && !platform::hHubHeap.Free(cur->ToNick)) {
        ReportFreeFailure(bDelivered ? "cur->ToNick1" : "cur->ToNick", "theLoop::ReceiveLoop", errno,
                          HubHeapValidation());
    }
    delete cur;
}

}  // namespace

// Creates the epoll set before the first timer, since the first phase to run is a receive phase
// and polls that set. Starting ui64MinuteTick at the current uptime puts the first refresh of the
// uptime figures more than 60 ticks away.
theLoop::theLoop()
    : ui32SendRests(0), ui32SendRestsPeak(0), ui32RecvRests(0), ui32RecvRestsPeak(0),
      ui64MinuteTick(ui64UptimeTick), pAcceptQueueHead(nullptr), pAcceptQueueTail(nullptr), msg{},
      dLoginsDone(0), dLoginAllowance(0), uiLoopTimer(0), ui32LoginPhases(0), bReceivePhase(true), iEpoll(-1),
      ui32Phase(0), ui32InEpoll(0) {
    bStopRequested = false;

    iEpoll = epoll_create1(EPOLL_CLOEXEC);
    if (iEpoll == -1) {
        FatalAllocFailure("epoll set in theLoop::theLoop", platform::ValidateProcessHeap());
    }
    vEvents.resize(64);

    uiLoopTimer = platform::MainLoop().AddTimer(LOOP_INTERVAL_MS, false, [this] { Looper(); });
    if (uiLoopTimer == 0) {
        AppendDebugLog(string("[BUF] Cannot start Looper in theLoop::theLoop! ") +
                       string(static_cast<int32_t>(platform::ValidateProcessHeap())) + MemoryUsageText());
        exit(EXIT_FAILURE);
    }
}

// Stops the timer first, as its callback captures this object. Sockets still queued have no User
// yet, so they are closed here. The queue is walked without csAcceptQueue, so no other thread may
// still be calling AcceptSocket.
theLoop::~theLoop() {
    if (uiLoopTimer != 0) {
        platform::MainLoop().KillTimer(uiLoopTimer);
        uiLoopTimer = 0;
    }

    AcceptedSocket *next = pAcceptQueueHead;
    pAcceptQueueHead = pAcceptQueueTail = nullptr;
    while (next != nullptr) {
        AcceptedSocket *cur = next;
        next = cur->next;
        CloseSocket(cur->s);
        delete cur;
    }

    if (iEpoll != -1) {
        close(iEpoll);
        iEpoll = -1;
    }
}

// Takes ownership of the descriptor: it is either queued for the next receive phase or, when no
// memory is left, closed at once. The lock is the one under which ReceiveLoop detaches the queue,
// and no set-up work is done while holding it.
void theLoop::AcceptSocket(const int &s, const sockaddr_in &addr, const socklen_t &iAddrLen) {
    std::lock_guard<std::mutex> lock(csAcceptQueue);

    AcceptedSocket *newSocket = new (std::nothrow) AcceptedSocket;
    if (newSocket == nullptr) {
        ReportAllocFailure("newSocket in theLoop::AcceptSocket", platform::ValidateProcessHeap());
        close(s);
        return;
    }

    newSocket->s = s;
    newSocket->addr = addr;
    newSocket->iAddrLen = iAddrLen;
    newSocket->next = nullptr;
    // The text form is made once here and is used later for log lines and for the user's stored
    // address. A failed conversion leaves an empty string, which stays printable.
    if (inet_ntop(AF_INET, &addr.sin_addr, newSocket->IP, sizeof(newSocket->IP)) == nullptr) {
        newSocket->IP[0] = '\0';
    }

    // Appending at the tail keeps arrival order. Head and tail are both null when the queue is
    // empty, which is why testing the tail alone is enough.
    if (pAcceptQueueTail == nullptr) {
        pAcceptQueueHead = newSocket;
    } else {
        pAcceptQueueTail->next = newSocket;
    }
    pAcceptQueueTail = newSocket;
}

// Just raises a flag. The user walks test it before each step, and Looper does the actual shutdown
// once the running phase has returned.
void theLoop::Terminate() { bStopRequested = true; }

// One timer step. The timer is removed before the work and added again after it, so a phase that
// runs longer than the interval cannot overlap the next one, and the pause is counted from the end
// of the work.
void theLoop::Looper() {
    platform::MainLoop().KillTimer(uiLoopTimer);
    uiLoopTimer = 0;

    if (bReceivePhase) {
        ReceiveLoop();
    } else {
        SendLoop();
        if (eventqueue != nullptr) {
            eventqueue->ProcessEvents();
        }
    }

    // Checked after the phase, when no walk over the users is in progress. Scripts get their exit
    // call before the queues are flushed to everyone, and the method must return without touching
    // a member once FinalStop has deleted the object.
    if (bStopRequested) {
        if (ScriptManager != nullptr) {
            ScriptManager->RunOnExit();
        }
        if (globalQ != nullptr) {
            globalQ->FlushToAll();
        }
        ServerMan::FinalStop(true);  // deletes this loop
        return;
    }

    bReceivePhase = !bReceivePhase;

    uiLoopTimer = platform::MainLoop().AddTimer(LOOP_INTERVAL_MS, false, [this] { Looper(); });
    if (uiLoopTimer == 0) {
        AppendDebugLog(string("[BUF] Cannot start Looper in LooperProc! ") +
                       string(static_cast<int32_t>(platform::ValidateProcessHeap())) + MemoryUsageText());
        exit(EXIT_FAILURE);
    }
}

// Must run while u->Socket is still open and before the User is deleted: the epoll entry holds a
// raw pointer to it. bInEpoll makes a second call harmless and keeps ui32InEpoll equal to the
// number of registered sockets.
void theLoop::ForgetSocket(User *u) {
    if (!u->bInEpoll) {
        return;
    }
    epoll_ctl(iEpoll, EPOLL_CTL_DEL, u->Socket, nullptr);
    u->bInEpoll = false;
    ui32InEpoll--;
}

// Marks ready users by stamping them with the current phase number. The number moves on even when
// nothing is registered, so stamps from earlier phases stop matching without having to be cleared.
void theLoop::PollReadable() {
    ui32Phase++;
    if (ui32Phase == 0) {
        ui32Phase = 1;  // 0 means "never ready"
    }
    if (ui32InEpoll == 0) {
        return;
    }
    // Room for every registered socket lets a single epoll_wait report them all. The size doubles
    // from its present value: with 64 slots and 200 sockets it goes to 128 and then to 256.
    if (vEvents.size() < ui32InEpoll) {
        size_t szNew = vEvents.size();
        while (szNew < ui32InEpoll) {
            szNew *= 2;
        }
        vEvents.resize(szNew);
    }

    // Level-triggered: a socket with input left is reported again next phase.
    const int iReady = epoll_wait(iEpoll, vEvents.data(), static_cast<int>(vEvents.size()), 0);
    // A failed wait returns -1, so the loop body does not run and no user counts as ready in this
    // phase.
    for (int i = 0; i < iReady; i++) {
        static_cast<User *>(vEvents[static_cast<size_t>(i)].data.ptr)->ui32ReadyPhase = ui32Phase;
    }
}

// Validation results are logged and nothing more; a corrupted heap does not stop the hub. The Lua
// heap exists only while scripting is running, hence the two null tests.
void theLoop::CheckHeaps() {
    if (platform::ValidateProcessHeap() == 0) {
        AppendDebugLog("Process memory heap corrupted!");
    }
    if (platform::hHubHeap.Validate() == 0) {
        AppendDebugLog("Quivan memory heap corrupted!");
    }
    platform::hHubHeap.Compact();  // the process allocator: compacts every heap at once
    if (platform::hRecvHeap.Validate() == 0) {
        AppendDebugLog("Recv memory heap corrupted!");
    }
    if (platform::hSendHeap.Validate() == 0) {
        AppendDebugLog("Send memory heap corrupted!");
    }
    if (ScriptManager != nullptr && ScriptManager->hLuaHeap != nullptr) {
        if (LuaHeapValidate(ScriptManager->hLuaHeap) == 0) {
            AppendDebugLog("Lua memory heap corrupted!");
        }
        LuaHeapCompact(ScriptManager->hLuaHeap);
    }
}

// The order matters: new users are linked before PollReadable, so input that has already arrived
// can be read in the same phase, and compaction waits until the walk is over because it would
// shift the indexes the walk uses.
void theLoop::ReceiveLoop() {
    // Search sub-cycle: parked searches go out when it is 0.
    ui8SearchCycle++;
    // The cycle normally returns to 0 on every seventh receive phase. Heavy search traffic brings
    // that forward: 6 active searches are enough alone, while 4 active and 4 passive make 8 and
    // still wait.
    if (ui8SearchCycle >= 7 ||
        (colUsers != nullptr &&
         (colUsers->ui16ActSearchs + colUsers->ui16PasSearchs > 8 || colUsers->ui16ActSearchs > 5))) {
        ui8SearchCycle = 0;
    }

    // The figures come from calendar time, and a clock set back before the start counts as zero.
    // For example, 93784 seconds give 1 day with 7384 left, then 2 hours with 184 left, then 3
    // minutes. The heap checks run on quarter hours of this uptime, not of the wall clock.
    if (ui64UptimeTick - ui64MinuteTick > 60) {
        const int64_t iElapsed = platform::CalendarNow() - tStartTime;
        const uint64_t e = iElapsed > 0 ? static_cast<uint64_t>(iElapsed) : 0;
        ui64Days = e / 86400;
        const uint64_t ui64Rest = e - ui64Days * 86400;
        ui64Hours = ui64Rest / 3600;
        ui64Mins = (ui64Rest - ui64Hours * 3600) / 60;
        if (ui64Mins == 0 || ui64Mins == 15 || ui64Mins == 30 || ui64Mins == 45) {
            CheckHeaps();
        }
        ui64MinuteTick = ui64UptimeTick;
    }

    // Accepted sockets: detach the queue under the lock, set them up after it.
    AcceptedSocket *pNext;
    {
        // Once head and tail are cleared the detached chain belongs to this phase alone, so the
        // slow set-up in AcceptUser does not block threads that are queueing more sockets.
        std::lock_guard<std::mutex> lock(csAcceptQueue);
        pNext = pAcceptQueueHead;
        pAcceptQueueHead = pAcceptQueueTail = nullptr;
    }
    while (pNext != nullptr) {
        AcceptedSocket *cur = pNext;
        pNext = cur->next;
        AcceptUser(cur);
        delete cur;
    }

    if (colUsers == nullptr) {
        return;
    }

    PollReadable();

    uint32_t ui32Rests = 0;
    // A stop request ends the walk between two users. Slots of unlinked users stay in place as
    // null, so deleting the current user does not move the others.
    for (size_t i = 0; i < colUsers->WalkSize() && !bStopRequested; i++) {
        User *u = colUsers->WalkAt(i);
        if (u == nullptr) {
            continue;  // unlinked since the last compaction
        }

        // Reading comes before the state switch, so a state changed by the received data is acted
        // on in the same pass. Users for whom UserDoRecv returns true are counted as receive
        // rests.
        if (u->ui32ReadyPhase == ui32Phase) {
            if (u->ui8LoginState < STATE_CLOSING && (u->ui32UserFlags & UF_SOCKET_FAILED) == 0) {
                if (UserDoRecv(u)) {
                    ui32Rests++;
                }
            } else {
                // Because polling is level-triggered, unread input on a closing or failed socket
                // would otherwise be reported again in each phase.
                ForgetSocket(u);  // no more input is read from it
            }
        }

        switch (u->ui8LoginState) {
            case STATE_AWAIT_KEY:
                // The wait for the key is the shortest limit, 20 seconds. The states under default
                // get 60, and a user waiting for a login slot gets 300, all counted from the
                // accept and not from the last state change.
                if (LoginSeconds(u) > 20) {
                    if (HasListeners()) {
                        const int iLen =
                            snprintf(msg, sizeof(msg), "[SYS] Login timeout 1 for %s - user disconnected.", u->sIP);
                        if (CheckFormatResult(iLen, sizeof(msg), "theLoop::ReceiveLoop3")) {
                            UdpDebug->Broadcast(msg, static_cast<size_t>(iLen));
                        }
                    }
                    UserClose(u);
                }
                break;
            case STATE_LOGIN_COMPLETE:
                // A pinger with neither of the two list flags stays in this state and gets no
                // welcome text. Everybody else is welcomed and goes on to wait for a login slot.
                if ((u->ui32UserFlags & (UF_LISTS_REQUESTED | UF_QUICKLIST)) != 0 ||
                    (u->ui32UserFlags & UF_PINGER) == 0) {
                    const size_t szLen = GetWlcmMsg(msg);
                    if (szLen != 0) {
                        UserQueueData(u, msg, szLen);
                    }
                    u->ui8LoginState = STATE_AWAIT_SLOT;
                }
                break;
            case STATE_AWAIT_SLOT:
                // Operators are let in whatever the allowance says, yet CompleteLogin counts them
                // too, so they use up room that others would have had. SendLoop raises the
                // allowance and resets both numbers.
                if (dLoginsDone < dLoginAllowance || (u->ui32UserFlags & UF_OPERATOR) != 0) {
                    // When its held output cannot be kept the user waits for the next phase; the
                    // walk goes on with the others' timeouts and deletions.
                    (void)CompleteLogin(u);
                } else if (LoginSeconds(u) > 300) {
                    if (HasListeners()) {
                        const int iLen = snprintf(msg, sizeof(msg), "[SYS] Login timeout (%d) 3 for %s (%s) - user disconnected.",
                                                  static_cast<int>(u->ui8LoginState), u->Nick, u->sIP);
                        if (CheckFormatResult(iLen, sizeof(msg), "theLoop::ReceiveLoop4")) {
                            UdpDebug->Broadcast(msg, static_cast<size_t>(iLen));
                        }
                    }
                    UserClose(u);
                }
                break;
            case STATE_ONLINE:
                if (u->cmdToUserStrt != nullptr) {
                    DeliverToUserCmds(u);
                }
                if (ui8SearchCycle == 0) {
                    ExpireRemembered(u);
                }
                break;
            case STATE_CLOSING: {
                // Every closing user, pingers too, gets a bounded flush.
                const bool bCountdownOver = u->uLogInOut == nullptr || u->uLogInOut->iToCloseLoops == 0;
                // With iToCloseLoops at 3 and output that will not drain, three phases try to
                // send, the fourth sets STATE_DEAD and the fifth deletes the user. An empty buffer
                // or a failed socket skips the remaining tries.
                if ((u->ui32UserFlags & UF_SOCKET_FAILED) != 0 || u->ui32SendBufDataLen == 0 || bCountdownOver) {
                    u->ui8LoginState = STATE_DEAD;
                } else {
                    UserTry2Send(u);
                    u->uLogInOut->iToCloseLoops--;
                }
                break;
            }
            case STATE_DEAD:
                // The order is fixed: leave epoll while the descriptor is open, close it, unlink
                // the user from colUsers, and only then delete. Nothing after the delete may touch
                // u in this pass.
                ForgetSocket(u);
                if (u->Socket != -1) {
                    CloseSocket(u->Socket);
                    u->Socket = -1;
                }
                colUsers->UnlinkUser(u);
                delete u;
                break;
            default:  // STATE_NEW, AWAIT_NICK, NICK_ACCEPTED, VERSION_RECEIVED, LISTS_PENDING
                if (LoginSeconds(u) > 60) {
                    if (HasListeners()) {
                        const int iLen = snprintf(msg, sizeof(msg), "[SYS] Login timeout (%d) 2 for %s (%s) - user disconnected.",
                                                  static_cast<int>(u->ui8LoginState), u->Nick, u->sIP);
                        if (CheckFormatResult(iLen, sizeof(msg), "theLoop::ReceiveLoop7")) {
                            UdpDebug->Broadcast(msg, static_cast<size_t>(iLen));
                        }
                    }
                    UserClose(u);
                }
                break;
        }
    }

    // Cleared after the walk in which the parked searches went out, so the early trigger at the
    // top starts counting afresh.
    if (ui8SearchCycle == 0) {
        colUsers->ui16ActSearchs = 0;
        colUsers->ui16PasSearchs = 0;
    }
    colUsers->CompactWalkOrder();

    ui32RecvRests = ui32Rests;
    if (ui32RecvRestsPeak < ui32Rests) {
        ui32RecvRestsPeak = ui32Rests;
    }
}

// Takes a user from STATE_AWAIT_SLOT to STATE_LISTS_PENDING and announces the nick to the others.
// Returns false only when the scripts' output could not be set aside; the state is then unchanged
// and nothing has been counted or announced through globalQ.
bool theLoop::CompleteLogin(User *u) {
    LoginLogout *lo = u->uLogInOut;
    // The same pointer is used below to hold the scripts' output, so its earlier text has to be
    // freed first or it would leak.
    if (lo != nullptr && lo->sLockUsrConn != nullptr) {
        if (!platform::hHubHeap.Free(lo->sLockUsrConn)) {
            ReportFreeFailure("curUser->uLogInOut->sLockUsrConn", "theLoop::ReceiveLoop", errno, HubHeapValidation());
        }
        lo->sLockUsrConn = nullptr;
        lo->iUserConnectedLen = 0;
    }

    const uint32_t ui32Before = u->ui32SendBufDataLen;
    if (ScriptManager != nullptr) {
        ScriptManager->NotifyConnected(u);
    }

    // A script may have closed the user during the call. Leaving here keeps such a user out of the
    // online count, the share total and the lists.
    if (u->ui8LoginState >= STATE_CLOSING) {
        return true;
    }

    // Output the scripts queued while the user was announced goes after the lists.
    if (u->sendbuf != nullptr && u->ui32SendBufDataLen > ui32Before && u->uLogInOut != nullptr) {
        lo = u->uLogInOut;
        // Everything after the cut is held back. With 1000 bytes before the call, 1300 after it
        // and none sent, the cut is 1000 and 300 bytes are held. If 1100 had been sent meanwhile,
        // the cut moves to 1100 and 200 are held.
        const uint32_t ui32Sent = static_cast<uint32_t>(u->PlayHead - u->sendbuf);
        const uint32_t ui32Cut = ui32Before > ui32Sent ? ui32Before : ui32Sent;  // sent bytes cannot be held
        const uint32_t ui32Held = u->ui32SendBufDataLen - ui32Cut;
        if (ui32Held != 0) {
            lo->sLockUsrConn = static_cast<char *>(platform::hHubHeap.Alloc(ui32Held + 1));
            if (lo->sLockUsrConn == nullptr) {
                ReportAllocFailure((string(static_cast<uint64_t>(ui32Held + 1)) +
                                    " bytes of memory for sLockUsrConn in theLoop::ReceiveLoop").c_str(),
                                   HubHeapValidation());
                return false;
            }
            memcpy(lo->sLockUsrConn, u->sendbuf + ui32Cut, ui32Held);
            lo->sLockUsrConn[ui32Held] = '\0';
            lo->iUserConnectedLen = ui32Held;
            // Compressed blocks go with the bytes they are in; the held part counts as one.
            lo->bHeldZBlocks = false;
            auto &zb = u->zBlocks;
            // Each pair is a start and end offset in sendbuf, and working from the back relies on
            // ascending order. With the cut at 1000, a block 1050 to 1200 is dropped, and one from
            // 900 to 1050 is shortened to end at 1000, which also ends the loop.
            while (!zb.empty() && zb.back().second > ui32Cut) {
                lo->bHeldZBlocks = true;
                if (zb.back().first >= ui32Cut) {
                    zb.pop_back();
                } else {
                    zb.back().second = ui32Cut;
                }
            }
            u->ui32SendBufDataLen = ui32Cut;
            // All that remains before the cut has been sent already, so the buffer can start again
            // from empty instead of keeping bytes that are used up.
            if (ui32Cut == ui32Sent) {
                u->PlayHead = u->sendbuf;
                u->ui32SendBufDataLen = 0;
                zb.clear();
            }
            u->sendbuf[u->ui32SendBufDataLen] = '\0';
        }
    }

    if ((u->ui32UserFlags & UF_TAG_TO_REPORT) != 0) {
        UserHasSuspiciousTag(u);
    }

    UserAddToLists(u);

    // The flag set along with the share records that this user's share is part of ui64HubShare.
    // Both belong to this step, so the total and the flag have to change together.
    ui32Online++;
    dLoginsDone += 1.0;
    u->ui8LoginState = STATE_LISTS_PENDING;
    ui64HubShare += u->iShareSize;
    u->ui32UserFlags |= UF_SHARE_IN_TOTAL;

    if (ui32Online > ui32OnlinePeak) {
        ui32OnlinePeak = ui32Online;
        if (SettingManager->iShorts[SETSHORT_MaxUsersPeak] < static_cast<int16_t>(ui32OnlinePeak)) {
            SettingManager->SetShort(SETSHORT_MaxUsersPeak, static_cast<int16_t>(ui32OnlinePeak));
        }
    }

    if (UsersChatForm != nullptr && UsersChatForm->UsersAutoUpd()) {
        if (u->ui32NickLen <= 1) {
            if (HasListeners()) {
                const int iLen = snprintf(msg, sizeof(msg),
                                          "[SYS] User nick length == 1, user wasn't added to UserList listbox. %s (%s)",
                                          u->Nick, u->sIP);
                if (CheckFormatResult(iLen, sizeof(msg), "theLoop::ReceiveLoop5")) {
                    UdpDebug->Broadcast(msg, static_cast<size_t>(iLen));
                }
            }
        } else {
            UsersChatForm->UserListAdd(u->Nick);
        }
    }

    // Stored now and handed to online users by the next send phase. The new user is still in
    // STATE_LISTS_PENDING at that point and is given the user list there instead of the queue's
    // content.
    if (globalQ != nullptr) {
        const int iLen = snprintf(msg, sizeof(msg), "$Hello %s|", u->Nick);
        if (CheckFormatResult(iLen, sizeof(msg), "theLoop::ReceiveLoop6")) {
            globalQ->HStore(msg, static_cast<size_t>(iLen));
        }

        globalQ->UserIPStore(u);

        // The option selects which of the two info strings is announced: 0 stores MyInfoTag, 2
        // stores MyInfo, and 1 stores both, each in a queue of its own. A string the user does not
        // have is skipped.
        switch (SettingManager->ui8FullMyINFOOption) {
            case 0:
                if (u->MyInfoTag != nullptr) {
                    globalQ->InfoStore(u->MyInfoTag, u->ui32MyInfoTagLen);
                }
                break;
            case 1:
                if (u->MyInfoTag != nullptr) {
                    globalQ->FullInfoStore(u->MyInfoTag, u->ui32MyInfoTagLen);
                }
                if (u->MyInfo != nullptr) {
                    globalQ->StrpInfoStore(u->MyInfo, u->ui32MyInfoLen);
                }
                break;
            case 2:
                if (u->MyInfo != nullptr) {
                    globalQ->InfoStore(u->MyInfo, u->ui32MyInfoLen);
                }
                break;
            default:
                break;
        }

        if ((u->ui32UserFlags & UF_OPERATOR) != 0) {
            globalQ->OpListStore(u->Nick);
        }
    }

    u->ui64LastMyINFOSendTick = ui64UptimeTick;
    return true;
}

// Works through the private commands that this user has sent to others. The list is detached first
// and the commands that must still wait are linked back in their old order, so messages do not
// overtake one another.
void theLoop::DeliverToUserCmds(User *u) {
    QueuedToUserCmd *next = u->cmdToUserStrt;
    u->cmdToUserStrt = u->cmdToUserEnd = nullptr;

    const int16_t i16MaxPm = SettingManager->iShorts[SETSHORT_MaxPmCountToUser];

    while (next != nullptr) {
        QueuedToUserCmd *cur = next;
        next = cur->next;

        // A command is held for two receive phases and handled in the third: iLoops goes from 0 to
        // 1, then to 2, and then the test fails.
        if (cur->iLoops < 2) {
            cur->iLoops++;
            cur->next = nullptr;
            if (u->cmdToUserStrt == nullptr) {
                u->cmdToUserStrt = cur;
            } else {
                u->cmdToUserEnd->next = cur;
            }
            u->cmdToUserEnd = cur;
            continue;
        }

        // cur->To may point to a user who has been deleted, so it is compared but never
        // dereferenced. The lookup by nick supplies the live pointer.
        User *pTarget = hashManager != nullptr ? hashManager->FindUser(cur->ToNick, cur->iToNickLen) : nullptr;
        if (pTarget == nullptr || pTarget != cur->To) {
            FreeToUserCmd(cur, false);  // the target left or another user holds the nick
            continue;
        }

        // A limit of 0 switches the check off, and a command with an iPmCount of 0 neither is
        // limited nor adds to the count.
        if (i16MaxPm == 0 || cur->iPmCount == 0) {
            UserQueueData(pTarget, cur->sCommand, cur->iLen);
        } else {
            const uint64_t ui64Now = ui64UptimeTick;
            bool bDeliver = true;
            // The count is tested before the new messages are added. With a limit of 5, a target
            // at 4 still gets a command worth 3 and ends at 7. Further ones are refused until more
            // than 60 ticks have passed since the window began, when the count restarts from 0.
            if (pTarget->ui32PmReceived == 0) {
                pTarget->ui64PmWindowStart = ui64Now;
            } else if (pTarget->ui32PmReceived < static_cast<uint32_t>(i16MaxPm)) {
                // within the limit
            } else if (pTarget->ui64PmWindowStart + 60 < ui64Now) {
                pTarget->ui64PmWindowStart = ui64Now;
                pTarget->ui32PmReceived = 0;
            } else {
                bDeliver = false;
            }

            if (bDeliver) {
                UserQueueData(pTarget, cur->sCommand, cur->iLen);
                pTarget->ui32PmReceived += cur->iPmCount;
            } else {
                int iLen;
                const char *sTag;
                // The notice goes back to the sender and is written as a private message from the
                // target, so that it shows up in the conversation it concerns. The plural form
                // also names how many messages were lost.
                if (cur->iPmCount == 1) {
                    iLen = snprintf(msg, sizeof(msg), "$To: %s From: %s $<%s> %s %s %s!|", u->Nick, pTarget->Nick,
                                    HubSec(), LanguageManager->sTexts[LAN_SryLastMsgBcs], pTarget->Nick,
                                    LanguageManager->sTexts[LAN_ExcMsgLmt]);
                    sTag = "theLoop::ReceiveLoop1";
                } else {
                    iLen = snprintf(msg, sizeof(msg), "$To: %s From: %s $<%s> %s %" PRIu32 " %s %s %s!|", u->Nick,
                                    pTarget->Nick, HubSec(), LanguageManager->sTexts[LAN_SorryLast], cur->iPmCount,
                                    LanguageManager->sTexts[LAN_MsgsNotSent], pTarget->Nick,
                                    LanguageManager->sTexts[LAN_ExcMsgLmt]);
                    sTag = "theLoop::ReceiveLoop2";
                }
                if (CheckFormatResult(iLen, sizeof(msg), sTag)) {
                    UserQueueData(u, msg, static_cast<size_t>(iLen));
                }
            }
        }

        FreeToUserCmd(cur, true);
    }
}

// Called for online users when the search cycle is 0. Parked searches go to globalQ for the next
// send phase, and without a globalQ they stay parked. After that, the remembered texts used for
// repeat checks are dropped once they are old enough.
void theLoop::ExpireRemembered(User *u) {
    if (globalQ != nullptr) {
        if (u->cmdASearch != nullptr) {
            // Stays with the user until its class buffer is delivered.
            globalQ->AStore(u->cmdASearch->sCommand, u->cmdASearch->iLen);
        }
        if (u->cmdPSearch != nullptr) {
            globalQ->PStore(u->cmdPSearch->sCommand, u->cmdPSearch->iLen);
            FreeRemembered(u->cmdPSearch->sCommand, "curUser->cmdPSearch->sCommand");
            delete u->cmdPSearch;
            u->cmdPSearch = nullptr;
        }
    }

    const uint64_t ui64Now = ui64UptimeTick;
    // Text that has been repeated twice or more is not forgotten here. Otherwise it goes once the
    // time has fully passed: with a setting of 60 and a last tick of 100, it is still kept at 160
    // and may be dropped from 161 on.
    if (u->sLastChat != nullptr && u->ui16SameChatMsgs < 2 &&
        u->ui64SameChatsTick + static_cast<uint64_t>(SettingManager->iShorts[SETSHORT_SameMainChatTime]) < ui64Now) {
        FreeRemembered(u->sLastChat, "curUser->sLastChat");
        u->ui16LastChatLen = 0;
        u->ui16SameChatMsgs = 0;
        u->ui16LastChatLines = 0;
        u->ui16SameMultiChats = 0;
    }
    if (u->sLastPM != nullptr && u->ui16SamePMs < 2 &&
        u->ui64SamePMsTick + static_cast<uint64_t>(SettingManager->iShorts[SETSHORT_SamePmTime]) < ui64Now) {
        FreeRemembered(u->sLastPM, "curUser->sLastPM");
        u->ui16LastPMLen = 0;
        u->ui16SamePMs = 0;
        u->ui16LastPmLines = 0;
        u->ui16SameMultiPms = 0;
    }
    // Unlike chat and private messages, the last search is forgotten by age alone, whatever its
    // repeat count is.
    if (u->sLastSearch != nullptr &&
        u->ui64SameSearchsTick + static_cast<uint64_t>(SettingManager->iShorts[SETSHORT_SameSearchTime]) < ui64Now) {
        FreeRemembered(u->sLastSearch, "curUser->sLastSearch");
        u->ui16LastSearchLen = 0;
        u->ui16SameSearchs = 0;
    }
}

// Owns the descriptor from here on: each path either closes it or leaves it with a linked User.
// The caller deletes the AcceptedSocket itself. Refusals by redirect or full ban come before a
// User is allocated.
void theLoop::AcceptUser(AcceptedSocket *as) {
    const int s = as->s;
    if (colUsers == nullptr) {
        CloseSocket(s);
        return;
    }

    // The socket error is read before CloseSocket, because shutdown and close can overwrite it. A
    // format must take the address, the error name and the error number in that order; a null
    // format closes without a log line.
    auto Refuse = [&](const char *sFormat, const char *sTag) {
        if (sFormat != nullptr && HasListeners()) {
            const int iErr = platform::LastSocketError();
            const int iLen = snprintf(msg, sizeof(msg), sFormat, as->IP, WsaErrorName(iErr), iErr);
            if (CheckFormatResult(iLen, sizeof(msg), sTag)) {
                UdpDebug->Broadcast(msg, static_cast<size_t>(iLen));
            }
        }
        CloseSocket(s);
    };

    int iOpt = 8192;
    if (setsockopt(s, SOL_SOCKET, SO_RCVBUF, &iOpt, sizeof(iOpt)) == -1) {
        Refuse("[SYS] setsockopt failed on attempt to set SO_RCVBUF. IP: %s Err: %s (%d)", "theLoop::AcceptUser1");
        return;
    }
    iOpt = 32768;
    if (setsockopt(s, SOL_SOCKET, SO_SNDBUF, &iOpt, sizeof(iOpt)) == -1) {
        Refuse("[SYS] setsockopt failed on attempt to set SO_SNDBUF. IP: %s Err: %s (%d)", "theLoop::AcceptUser2");
        return;
    }
    iOpt = 1;
    // The result is not checked, since a connection works without keepalive, whereas the buffer
    // sizes and non-blocking mode are treated as required.
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &iOpt, sizeof(iOpt));

    // The loop serves all users on one thread, so a blocking socket could stall everybody. The
    // present flags are read first so that adding O_NONBLOCK keeps the others.
    const int iFlags = fcntl(s, F_GETFL, 0);
    if (iFlags == -1 || fcntl(s, F_SETFL, iFlags | O_NONBLOCK) == -1) {
        Refuse("[SYS] ioctlsocket failed on attempt to set FIONBIO. IP: %s Err: %s (%d)", "theLoop::AcceptUser3");
        return;
    }

    if (SettingManager->bBools[SETBOOL_RedirectAll]) {
        const char *sAddr = SettingManager->sTexts[SETTXT_RedirectAddress];
        const char *sForce = SettingManager->sPreTexts[SETPRETXT_RedirectAddress];
        const int iLen = snprintf(msg, sizeof(msg), "<%s> %s %s|%s", HubSec(), LanguageManager->sTexts[LAN_YouRedirTo],
                                  sAddr != nullptr ? sAddr : "", sForce != nullptr ? sForce : "");
        if (CheckFormatResult(iLen, sizeof(msg), "theLoop::AcceptUser4")) {
            // Written straight to the socket because there is no User with a send buffer yet.
            // MSG_NOSIGNAL turns a write to a connection the peer has closed into an error instead
            // of a SIGPIPE that could end the process.
            send(s, msg, static_cast<size_t>(iLen), MSG_NOSIGNAL);
            ui64TxBytes += static_cast<uint64_t>(iLen);
        }
        Refuse(nullptr, nullptr);
        return;
    }

    const uint32_t ui32IP = ntohl(as->addr.sin_addr.s_addr);
    const int64_t i64Now = platform::CalendarNow();

    BanItem *pBan = nullptr;
    RangeBanItem *pRangeBan = nullptr;
    if (hashBanManager != nullptr) {
        pBan = hashBanManager->FindFull(ui32IP, i64Now);
        // A ban with the FULL bit ends the connection here. One without it is remembered in pBan
        // and attached to the new user further down, so the login can begin with the ban on
        // record.
        if (pBan != nullptr && (pBan->ui8Bits & hashBanMan::FULL) != 0) {
            size_t szLen = 0;
            const char *sBanMsg = GenerateBanMessage(pBan, szLen, i64Now);
            if (szLen != 0) {
                send(s, sBanMsg, szLen, MSG_NOSIGNAL);
            }
            Refuse(nullptr, nullptr);
            return;
        }

        pRangeBan = hashBanManager->FindFullRange(ui32IP, i64Now);
        if (pRangeBan != nullptr && (pRangeBan->ui8Bits & hashBanMan::FULL) != 0) {
            size_t szLen = 0;
            const char *sBanMsg = GenerateRangeBanMessage(pRangeBan, szLen, i64Now);
            if (szLen != 0) {
                send(s, sBanMsg, szLen, MSG_NOSIGNAL);
            }
            Refuse(nullptr, nullptr);
            return;
        }
    }

    ui32Accepted++;

    User *u = new (std::nothrow) User();
    if (u == nullptr) {
        ReportAllocFailure("new user", platform::ValidateProcessHeap());
        Refuse(nullptr, nullptr);
        return;
    }

    u->uLogInOut->logonClk = ui64UptimeTick;
    u->Socket = s;
    u->ui32IP = ui32IP;
    UserStoreIP(u, as->IP);
    u->ui8LoginState = STATE_AWAIT_KEY;
    UserMakeLock(u);

    if (pBan != nullptr || pRangeBan != nullptr) {
        size_t szLen = 0;
        const char *sBanMsg;
        uint32_t ui32Hash = 0;
        // A ban on the single address takes precedence over a range ban. The nick hash is passed
        // on only if the ban has the NICK bit, and stays 0 otherwise.
        if (pBan != nullptr) {
            sBanMsg = GenerateBanMessage(pBan, szLen, i64Now);
            if ((pBan->ui8Bits & hashBanMan::NICK) != 0) {
                ui32Hash = pBan->ui32NickHash;
            }
        } else {
            sBanMsg = GenerateRangeBanMessage(pRangeBan, szLen, i64Now);
        }
        u->uLogInOut->uBan = new (std::nothrow) UserBan(sBanMsg, static_cast<uint32_t>(szLen), ui32Hash);
        if (u->uLogInOut->uBan == nullptr) {
            // Never admit a banned address unbanned.
            ReportAllocFailure("new uBan", platform::ValidateProcessHeap());
            // Socket is set to -1 before the delete, here and in the failures below, so that the
            // descriptor is no longer tied to the User and Refuse remains the one to close it.
            u->Socket = -1;
            delete u;
            Refuse(nullptr, nullptr);
            return;
        }
    }

    epoll_event ev{};
    // EPOLLRDHUP also reports a peer that has shut down its sending side, so the disconnect is
    // noticed as readiness and not just by a timeout.
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.ptr = u;
    if (epoll_ctl(iEpoll, EPOLL_CTL_ADD, s, &ev) == 0) {
        u->bInEpoll = true;
        ui32InEpoll++;
    } else {
        // Without readiness the user could never be read: refuse it.
        u->Socket = -1;
        delete u;
        Refuse(nullptr, nullptr);
        return;
    }

    if (!colUsers->LinkUser(u)) {
        ReportAllocFailure("walk order in theLoop::AcceptUser", platform::ValidateProcessHeap());
        // The socket is already registered at this point. It must leave epoll while u->Socket is
        // valid, or the set would keep a pointer to a deleted User.
        ForgetSocket(u);
        u->Socket = -1;
        delete u;
        Refuse(nullptr, nullptr);
    }
}

// Finishes pending logins, delivers the phase's common output and flushes buffers. The queues are
// finalized before the walk and cleared after it, so the users visited all draw on the same
// content.
void theLoop::SendLoop() {
    if (globalQ != nullptr) {
        globalQ->FinalizeQueues();
    }

    uint32_t ui32Rests = 0;
    for (size_t i = 0; i < (colUsers != nullptr ? colUsers->WalkSize() : size_t{0}) && !bStopRequested; i++) {
        User *u = colUsers->WalkAt(i);
        if (u == nullptr) {
            continue;  // unlinked since the last compaction
        }

        switch (u->ui8LoginState) {
            case STATE_LISTS_PENDING: {
                u->ui8LoginState = STATE_ONLINE;
                UserAddUserList(u);

                if (SettingManager->bBools[SETBOOL_SendUserIP2ToUserOnLogin] &&
                    (u->ui32UserFlags & UF_USERIP2) != 0 &&
                    (ProfileMan == nullptr || !ProfileMan->HasPermission(u, ProfileManager::bSendAllUserIP))) {
                    const int iLen = snprintf(msg, sizeof(msg), "$UserIP %s %s|", u->Nick, u->sIP);
                    if (CheckFormatResult(iLen, sizeof(msg), "theLoop::SendLoop1")) {
                        UserQueueData(u, msg, static_cast<size_t>(iLen));
                    }
                }

                // The list has just been added, and the state is already STATE_ONLINE. Left set,
                // the flag would let the online branch add it a second time in a later phase.
                u->ui32UserFlags &= ~UF_LISTS_REQUESTED;

                const char *sMotd = SettingManager->sPreTexts[SETPRETXT_Motd];
                const size_t szMotdLen = SettingManager->ui16PreTextsLens[SETPRETXT_Motd];
                if (sMotd != nullptr && szMotdLen != 0) {
                    if (SettingManager->bBools[SETBOOL_MOTDAsPm]) {
                        // "$To: %s From: ..." with the user's nick in place of the first %s.
                        const size_t szSize = szMotdLen + 65;
                        // The extra 65 bytes cover the inserted nick and the terminator. Since the
                        // two characters of the mark fall away, a nick of up to 66 bytes fits:
                        // length - 2 + 66 + 1 equals length + 65.
                        char *sPm = static_cast<char *>(platform::hHubHeap.Alloc(szSize));
                        if (sPm == nullptr) {
                            // One user's copy is skipped; serving goes on.
                            ReportAllocFailure((string(static_cast<uint64_t>(szSize)) +
                                                " bytes of memory in theLoop::SendLoop").c_str(),
                                               HubHeapValidation());
                        } else {
                            // Only the first mark is replaced, and by plain copying. The
                            // configured text is never used as a format string, so other percent
                            // signs in it go out unchanged.
                            const char *pMark = static_cast<const char *>(memmem(sMotd, szMotdLen, "%s", 2));
                            size_t szLen;
                            if (pMark == nullptr) {
                                szLen = szMotdLen;
                            } else {
                                szLen = szMotdLen - 2 + u->ui32NickLen;
                            }
                            if (CheckFormatResult(static_cast<int>(szLen), szSize, "theLoop::SendLoop2")) {
                                if (pMark == nullptr) {
                                    memcpy(sPm, sMotd, szMotdLen);
                                } else {
                                    const size_t szHead = static_cast<size_t>(pMark - sMotd);
                                    memcpy(sPm, sMotd, szHead);
                                    memcpy(sPm + szHead, u->Nick, u->ui32NickLen);
                                    memcpy(sPm + szHead + u->ui32NickLen, pMark + 2, szMotdLen - szHead - 2);
                                }
                                sPm[szLen] = '\0';
                                UserQueueData(u, sPm, szLen);
                            }
                            if (!platform::hHubHeap.Free(sPm)) {
                                ReportFreeFailure("memory", "theLoop::SendLoop", errno, HubHeapValidation());
                            }
                        }
                    } else {
                        UserQueueData(u, sMotd, szMotdLen);
                    }
                }

                if ((u->ui32UserFlags & UF_OPERATOR) != 0 && UdpDebug != nullptr) {
                    UdpDebug->CheckUserSubscribed(u, true);
                }

                if (u->uLogInOut != nullptr) {
                    if (u->uLogInOut->sLockUsrConn != nullptr) {
                        if (u->uLogInOut->iUserConnectedLen != 0) {
                            // This is the output CompleteLogin set aside. It is added after the
                            // user list and the message of the day, so the client knows the users
                            // before it sees what scripts sent.
                            if (UserPutInSendBuf(u, u->uLogInOut->sLockUsrConn, u->uLogInOut->iUserConnectedLen) &&
                                u->uLogInOut->bHeldZBlocks) {
                                // Never cut: what it holds of a compressed block cannot be told apart.
                                const uint32_t ui32End = u->ui32SendBufDataLen;
                                const uint32_t ui32At = ui32End - u->uLogInOut->iUserConnectedLen;
                                // The held part is marked as one block covering its whole length:
                                // 300 bytes ending at 1300 give the pair 1000 and 1300. The
                                // comparison avoids a duplicate when that same pair is already the
                                // last entry.
                                if (u->zBlocks.empty() || u->zBlocks.back() != std::make_pair(ui32At, ui32End)) {
                                    u->zBlocks.emplace_back(ui32At, ui32End);
                                }
                            }
                        }
                        if (!platform::hHubHeap.Free(u->uLogInOut->sLockUsrConn)) {
                            ReportFreeFailure("curUser->uLogInOut->sLockUsrConn", "theLoop::SendLoop", errno,
                                              HubHeapValidation());
                        }
                        u->uLogInOut->sLockUsrConn = nullptr;
                    }
                    // The login data is no longer needed once the user is online, so later code
                    // has to expect uLogInOut to be null.
                    delete u->uLogInOut;
                    u->uLogInOut = nullptr;
                }

                if (u->ui32SendBufDataLen != 0) {
                    UserTry2Send(u);
                }
                break;
            }
            case STATE_ONLINE:
                if (globalQ != nullptr && globalQ->bHaveToSend) {
                    globalQ->DeliverToUser(u);
                } else if ((u->ui32UserFlags & UF_LISTS_REQUESTED) != 0) {
                    UserAddUserList(u);
                    u->ui32UserFlags &= ~UF_LISTS_REQUESTED;
                }
                if (globalQ != nullptr && globalQ->SingleItemsQueue != nullptr) {
                    globalQ->ProcessSingleItems(u);
                }
                // Users whose UserTry2Send returns true count as send rests; the flush that ends a
                // login is not included in that figure.
                if (u->ui32SendBufDataLen != 0 && UserTry2Send(u)) {
                    ui32Rests++;
                }
                break;
            case STATE_CLOSING:
            case STATE_DEAD:
                break;
            default:
                // Users still logging in get no common output, but replies already in their own
                // buffer are flushed here.
                if (u->ui32SendBufDataLen != 0) {
                    UserTry2Send(u);
                }
                break;
        }
    }

    if (globalQ != nullptr) {
        globalQ->ClearQueues();
    }
    if (colUsers != nullptr) {
        colUsers->CompactWalkOrder();
    }

    // A period lasts 40 send phases. Starting both numbers from zero drops unused allowance, so a
    // quiet spell cannot build up into a burst of logins.
    if (ui32LoginPhases >= 40) {
        dLoginsDone = 0;
        dLoginAllowance = 0;
        ui32LoginPhases = 0;
    }
    // One fortieth of the setting is added per send phase, so the full number is reached over a
    // period. With 20 it grows by 0.5: at 0.5 one login passes and dLoginsDone becomes 1, at 1.0
    // nobody passes, and at 1.5 the next one does.
    dLoginAllowance += static_cast<double>(SettingManager->iShorts[SETSHORT_MaxSimultaneousLogins]) * 0.025;
    ui32LoginPhases++;

    ui32SendRests = ui32Rests;
    if (ui32SendRestsPeak < ui32Rests) {
        ui32SendRestsPeak = ui32Rests;
    }
}
