/*
 * Collects work for later and carries it out in ProcessEvents, using two separate linked lists.
 * AddNormal fills one without a lock, with control actions such as stopping the hub or restarting
 * a script; AddThread fills the other under csEventQueue, with texts and UDP search results.
 * ProcessEvents detaches each list whole, runs the normal events first and then the thread events,
 * both in arrival order, and frees every record. The two lists also differ in memory: normal texts
 * live in the hub heap, thread texts come from malloc, so each must be released its own way.
 */
#include "server/Eventqueue.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/Logs.h"
#include "foundation/Qvstring.h"
#include "foundation/Settingmanager.h"
#include "gui/Guiport.h"
#include "platform/Heap.h"
#include "protocol/Dccommands.h"
#include "scripting/Luascriptmanager.h"
#include "server/Hashusrmanager.h"
#include "server/Servermanager.h"
#include "server/Udpdebug.h"
#include "server/User.h"

eventq *eventqueue = nullptr;

namespace {

// Accepts an event without text. A failed free is only reported, and the caller still deletes the
// record.
void FreeNormalText(eventq::QueuedEvent *ev, const char *sMethod) {
    if (ev->sMsg != nullptr && !platform::hHubHeap.Free(ev->sMsg)) {
        ReportFreeFailure("cur->sMsg", sMethod, errno, HubHeapValidation());
    }
}

// The script named by the event when it exists, is enabled and runs.
Script *RunningScript(const char *sName) {
    // The event holds a name rather than a pointer, so the script is looked up when the event runs
    // and may have gone or been disabled since it was queued.
    if (sName == nullptr || ScriptManager == nullptr) {
        return nullptr;
    }
    Script *pScript = ScriptManager->FindByName(sName);
    if (pScript == nullptr || pScript->bEnabled == 0 || pScript->LuaState == nullptr) {
        return nullptr;
    }
    return pScript;
}

void UdpSearchResult(eventq::QueuedEvent *ev) {
    const size_t szLen = strlen(ev->sMsg);
    // Counted before any check, so rejected datagrams also add to the received bytes.
    ui64RxBytes += szLen;

    // "$SR <nick> ..."
    if (szLen < 5) {
        return;
    }
    // For "$SR bob file" the nick starts at offset 4, the blank is found at offset 7 and the nick
    // length is 3.
    char *sNick = ev->sMsg + 4;
    char *sBlank = strchr(sNick, ' ');
    if (sBlank == nullptr) {
        return;
    }
    const size_t szNickLen = static_cast<size_t>(sBlank - sNick);
    if (szNickLen == 0 || szNickLen > 64 || hashManager == nullptr) {
        return;
    }

    *sBlank = '\0';
    // The blank is a NUL just for this lookup, so that the nick reads as a string of its own; it
    // is put back at once because the trace and the scripts get the whole line.
    User *u = hashManager->FindUser(sNick, szNickLen);
    *sBlank = ' ';
    // The nick in a datagram is only a claim, so the sender's address must also equal that of the
    // logged-in user.
    if (u == nullptr || u->ui32IP != ev->ui32IP) {
        return;
    }

    if (UsersChatForm != nullptr && UsersChatForm->CmdTrace()) {
        char msg[1024];
        const int iLen = snprintf(msg, sizeof(msg), "UDP > %s (%s) > ", u->Nick, u->sIP);
        if (CheckFormatResult(iLen, sizeof(msg), "ThubForm::UdpSckEvent")) {
            AddToCommandTrace(string(msg, static_cast<size_t>(iLen)) + ev->sMsg);
        }
    }

    if (DcCommands != nullptr) {
        DcCommands->PassUdpSRToScripts(u, ev->sMsg, static_cast<uint32_t>(szLen));
    }
}

}  // namespace

eventq::eventq() : NormalE(nullptr), ThreadE(nullptr), NormalS(nullptr), ThreadS(nullptr) {}

// Events still pending are dropped without being run. The thread list is walked without the lock,
// so no thread may still be calling AddThread.
eventq::~eventq() {
    QueuedEvent *next = NormalS;
    while (next != nullptr) {
        QueuedEvent *cur = next;
        next = cur->next;
        FreeNormalText(cur, "eventq::~eventq");
        delete cur;
    }
    NormalS = NormalE = nullptr;

    next = ThreadS;
    while (next != nullptr) {
        QueuedEvent *cur = next;
        next = cur->next;
        free(cur->sMsg);
        delete cur;
    }
    ThreadS = ThreadE = nullptr;
}

uint32_t eventq::NormalCount() const {
    uint32_t ui32Count = 0;
    for (const QueuedEvent *cur = NormalS; cur != nullptr; cur = cur->next) {
        ui32Count++;
    }
    return ui32Count;
}

void eventq::AddNormal(uint8_t ui8Type, const char *sMsg) {
    // Other types are queued once at most, and a repeat is dropped together with its text. These
    // two carry a script name, so two entries may concern different scripts and both are kept.
    if (ui8Type != EV_RESTART_SCRIPT && ui8Type != EV_STOP_SCRIPT) {
        for (QueuedEvent *cur = NormalS; cur != nullptr; cur = cur->next) {
            if (cur->ui8Type == ui8Type) {
                return;  // already pending
            }
        }
    }

    QueuedEvent *pNewEvent = new (std::nothrow) QueuedEvent;
    if (pNewEvent == nullptr) {
        ReportAllocFailure("new event in eventq::AddNormal", platform::ValidateProcessHeap());
        return;
    }

    if (sMsg != nullptr) {
        const size_t szLen = strlen(sMsg);
        pNewEvent->sMsg = static_cast<char *>(platform::hHubHeap.Alloc(szLen + 1));
        if (pNewEvent->sMsg == nullptr) {
            ReportAllocFailure((string(static_cast<uint64_t>(szLen + 1)) +
                                " bytes of memory for newevent->sMsg in eventq::AddNormal").c_str(),
                               HubHeapValidation());
            // The record is not linked yet, so dropping the event leaves the list as it was.
            delete pNewEvent;
            return;
        }
        memcpy(pNewEvent->sMsg, sMsg, szLen + 1);
    } else {
        pNewEvent->sMsg = nullptr;
    }

    pNewEvent->ui8Type = ui8Type;
    pNewEvent->ui32IP = 0;
    pNewEvent->next = nullptr;
    pNewEvent->prev = NormalE;
    if (NormalS == nullptr) {
        NormalS = pNewEvent;
    } else {
        NormalE->next = pNewEvent;
    }
    NormalE = pNewEvent;
}

void eventq::AddThread(uint8_t ui8Type, const char *sMsg, const uint32_t &ui32IP) {
    QueuedEvent *pNewEvent = new (std::nothrow) QueuedEvent;
    if (pNewEvent == nullptr) {
        ReportAllocFailure("new event in eventq::AddNormal", platform::ValidateProcessHeap());
        return;
    }

    // A null text becomes an empty string, so the handlers of thread events can read sMsg without
    // a null check.
    const size_t szLen = sMsg != nullptr ? strlen(sMsg) : 0;
    pNewEvent->sMsg = static_cast<char *>(malloc(szLen + 1));
    if (pNewEvent->sMsg == nullptr) {
        ReportAllocFailure((string(static_cast<uint64_t>(szLen + 1)) +
                            " bytes of memory for newevent->sMsg in eventq::AddThread").c_str(),
                           platform::ValidateProcessHeap());
        delete pNewEvent;
        return;
    }
    if (szLen != 0) {
        memcpy(pNewEvent->sMsg, sMsg, szLen);
    }
    pNewEvent->sMsg[szLen] = '\0';

    pNewEvent->ui8Type = ui8Type;
    pNewEvent->ui32IP = ui32IP;
    pNewEvent->next = nullptr;

    // Allocation and copying are done by now; the lock covers just the linking.
    std::lock_guard<std::mutex> lock(csEventQueue);
    pNewEvent->prev = ThreadE;
    if (ThreadS == nullptr) {
        ThreadS = pNewEvent;
    } else {
        ThreadE->next = pNewEvent;
    }
    ThreadE = pNewEvent;
}

void eventq::ProcessEvents() {
    // The list is emptied before the first event runs, so an event queued by a handler waits for
    // the next call, and AddNormal's duplicate check does not see the events being run.
    QueuedEvent *next = NormalS;
    NormalS = NormalE = nullptr;

    while (next != nullptr) {
        QueuedEvent *cur = next;
        next = cur->next;

        switch (cur->ui8Type) {
            case EV_RESTART_HUB:
                bRestartAfterStop = true;
                ServerMan::StopServer();
                break;
            case EV_RESTART_SCRIPTS:
                if (ScriptManager != nullptr) {
                    ScriptManager->RestartScripting();
                }
                break;
            case EV_RESTART_SCRIPT: {
                Script *pScript = RunningScript(cur->sMsg);
                if (pScript != nullptr) {
                    ScriptManager->RestartOne(pScript);
                }
                break;
            }
            case EV_STOP_SCRIPT: {
                Script *pScript = RunningScript(cur->sMsg);
                if (pScript != nullptr) {
                    ScriptManager->StopOne(pScript);
                    // With the flag cleared, a second stop or restart event for this script finds
                    // nothing in RunningScript and does nothing.
                    pScript->bEnabled = 0;
                    TickScriptRow(cur->sMsg, false);
                }
                break;
            }
            case EV_DISABLE_SCRIPTING:
                // When scripting is already off, the event has no effect.
                if (SettingManager->bBools[SETBOOL_EnableScripting]) {
                    // Directly, without the setter's side effects.
                    SettingManager->bBools[SETBOOL_EnableScripting] = false;
                    if (ScriptManager != nullptr) {
                        ScriptManager->RunOnExit(true);
                        ScriptManager->StopAll();
                    }
                }
                break;
            case EV_SHUTDOWN_HUB:
                bCloseAfterStop = true;
                ServerMan::StopServer();
                break;
            default:
                break;
        }

        FreeNormalText(cur, "eventq::ProcessEvents");
        delete cur;
    }

    {
        // The lock is held only while the list is detached, so threads adding events do not wait
        // for broadcasts or script calls. What they add meanwhile is handled by the next call.
        std::lock_guard<std::mutex> lock(csEventQueue);
        next = ThreadS;
        ThreadS = ThreadE = nullptr;
    }

    while (next != nullptr) {
        QueuedEvent *cur = next;
        next = cur->next;

        switch (cur->ui8Type) {
            case EV_REG_THREAD_TEXT:
            case EV_ACCEPT_THREAD_TEXT:
                if (UdpDebug != nullptr) {
                    UdpDebug->Broadcast(cur->sMsg);
                }
                break;
            case EV_UDP_SEARCH_RESULT:
                UdpSearchResult(cur);
                break;
            default:
                break;
        }

        free(cur->sMsg);
        delete cur;
    }
}
