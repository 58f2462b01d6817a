/*
 * Sends debug lines as UDP datagrams to listeners held in two linked lists. The llist holds
 * subscribed users and those scripts that asked for all data, and Broadcast serves it; ScriptList
 * holds scripts that want only their own lines, and Send serves that. Both New methods prepare a
 * complete item, link it and greet it through SendSubscribed. Every datagram is built in one
 * shared buffer, so it must be sent before the next one is built. System-log lines come in through
 * a function pointer that the constructor sets and the destructor takes back.
 */
#include "server/Udpdebug.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/Languagemanager.h"
#include "foundation/Logs.h"
#include "foundation/Qvstring.h"
#include "foundation/Settingmanager.h"
#include "foundation/Utility.h"
#include "platform/Heap.h"
#include "platform/Sockerr.h"
#include "server/Servermanager.h"
#include "server/User.h"

clsUdpDebug *UdpDebug = nullptr;

namespace {

// System-log lines reach the listeners through this hook of the logs.
void LogToUdpDebug(const char *sMsg, size_t szLen) {
    // The constructor installs this hook before the global can point to the new object, so a line
    // logged in between finds null here and is dropped.
    if (UdpDebug != nullptr) {
        UdpDebug->Broadcast(sMsg, szLen);
    }
}

const char *HubName(size_t &szLen) {
    szLen = SettingManager->ui16TextsLens[SETTXT_HubName];
    const char *s = SettingManager->sTexts[SETTXT_HubName];
    // Gives an empty string instead of null, so callers can build a string from the result
    // directly.
    return s != nullptr ? s : "";
}

// "*** [ERR] <text>: <error name> (<number>)" for a failed socket set-up.
string SocketErrorText(const int &iLangId, const int &iErr) {
    string sText("*** [ERR] ");
    sText += LanguageManager->sTexts[iLangId];
    sText += ": ";
    sText += WsaErrorName(iErr);
    sText += " (";
    sText += string(static_cast<int32_t>(iErr));
    sText += ")";
    return sText;
}

// Addresses a new listener and opens its non-blocking socket. -1 when done,
// else the text id of the step that failed, with its error in iErr.
int OpenListener(clsUdpDebug::UdpDbgItem *item, const char *sIP, const uint16_t &port, int &iErr) {
    item->sas_to.sin_family = AF_INET;
    item->sas_to.sin_port = htons(port);
    inet_pton(AF_INET, sIP, &item->sas_to.sin_addr);

    // The socket is never bound here; the system picks its source port at the first send.
    // SOCK_CLOEXEC keeps it from being inherited by programs the hub starts.
    item->s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (item->s == -1) {
        iErr = platform::LastSocketError();
        return LAN_UdpSckCreateErr;
    }

    // The present flags are read first, so that adding O_NONBLOCK keeps the others. Non-blocking
    // mode matters because sendto runs on the window thread, which must not wait for a full socket
    // buffer. On failure the socket stays in the item, and the caller's delete closes it.
    const int iFlags = fcntl(item->s, F_GETFL, 0);
    if (iFlags == -1 || fcntl(item->s, F_SETFL, iFlags | O_NONBLOCK) == -1) {
        iErr = platform::LastSocketError();
        return LAN_UdpNonBlockFail;
    }
    return -1;
}

// The head is passed by reference, so the same code serves both lists. An item has a single pair
// of links and can therefore be in only one list at a time.
void LinkFirst(clsUdpDebug::UdpDbgItem *item, clsUdpDebug::UdpDbgItem *&head) {
    item->prev = nullptr;
    item->next = head;
    if (head != nullptr) {
        head->prev = item;
    }
    head = item;
}

}  // namespace

// The -1 and the null nick mark what has not been acquired yet, so New can delete an item after
// any failed step.
clsUdpDebug::UdpDbgItem::UdpDbgItem()
    : s(-1), sas_to{}, ui32Hash(0), Nick(nullptr), prev(nullptr), next(nullptr), bIsScript(false) {}

// Releases only what the item owns and does not touch its neighbours: take it out with Unlink
// first, or move the head past it as Clear does.
clsUdpDebug::UdpDbgItem::~UdpDbgItem() {
    if (Nick != nullptr && !platform::hHubHeap.Free(Nick)) {
        ReportFreeFailure("Nick", "~UdpDbgItem", errno, HubHeapValidation());
    }
    if (s != -1) {
        close(s);
    }
}

clsUdpDebug::clsUdpDebug() : llist(nullptr), ScriptList(nullptr), pDgram(nullptr), szDgramCap(0) {
    pLogToUdpDebug = LogToUdpDebug;
}

clsUdpDebug::~clsUdpDebug() {
    // The hook is cleared only if it is still ours, and before the lists are freed, so that a line
    // logged during the teardown does not walk a list that is being deleted.
    if (pLogToUdpDebug == LogToUdpDebug) {
        pLogToUdpDebug = nullptr;
    }
    Clear();
    platform::hHubHeap.Free(pDgram);
}

// Puts the 4-byte header, the name and the message into pDgram, replacing the previous datagram. A
// 3-byte name with a 300-byte message gives 307 bytes starting with 03 00 2C 01. Since the
// smallest datagram has 4 bytes, a result of 0 can only mean that memory ran out.
size_t clsUdpDebug::BuildDatagram(const char *name, size_t nameLen, const char *msg, size_t msgLen) {
    const size_t szSize = 4 + nameLen + msgLen;
    if (szSize > szDgramCap) {
        // Geometric growth; the buffer is kept for the next line.
        size_t szNewCap = szDgramCap == 0 ? 1024 : szDgramCap;
        // Doubles until the datagram fits: from an empty buffer, 3000 bytes lead to 1024, 2048 and
        // then 4096.
        while (szNewCap < szSize) {
            szNewCap *= 2;
        }
        char *pNew = static_cast<char *>(platform::hHubHeap.Realloc(pDgram, szNewCap));
        // The buffer and its capacity are changed only after success, so the two fields keep
        // matching each other.
        if (pNew == nullptr) {
            return 0;
        }
        pDgram = pNew;
        szDgramCap = szNewCap;
    }

    const uint16_t ui16NameLen = static_cast<uint16_t>(nameLen);
    const uint16_t ui16MsgLen = static_cast<uint16_t>(msgLen);  // low 16 bits
    // The bytes are written one by one, which gives little-endian order on any processor.
    pDgram[0] = static_cast<char>(ui16NameLen & 0xFF);
    pDgram[1] = static_cast<char>(ui16NameLen >> 8);
    pDgram[2] = static_cast<char>(ui16MsgLen & 0xFF);
    pDgram[3] = static_cast<char>(ui16MsgLen >> 8);
    if (nameLen != 0) {
        memcpy(pDgram + 4, name, nameLen);
    }
    if (msgLen != 0) {
        memcpy(pDgram + 4 + nameLen, msg, msgLen);
    }
    return szSize;
}

void clsUdpDebug::Broadcast(const char *msg, const size_t &szLen) {
    // Tested before anything is built, so a line without listeners costs no copying.
    if (llist == nullptr) {
        return;
    }

    size_t szNameLen = 0;
    const char *sName = HubName(szNameLen);
    const size_t szSize = BuildDatagram(sName, szNameLen, msg, szLen);
    if (szSize == 0) {
        ReportAllocFailure((string(static_cast<uint64_t>(4 + szNameLen + szLen)) +
                            " bytes of memory in clsUdpDebug::Broadcast").c_str(),
                           HubHeapValidation());
        return;
    }

    // All listeners here get the same hub name, so one datagram serves them all. A failed send is
    // not retried; the line is simply lost for that listener.
    for (UdpDbgItem *cur = llist; cur != nullptr; cur = cur->next) {
        sendto(cur->s, pDgram, szSize, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&cur->sas_to),
               sizeof(cur->sas_to));
        ui64TxBytes += szSize;
    }
}

void clsUdpDebug::Broadcast(const char *msg) {
    // Repeats the test so that the text is not even measured when nobody listens.
    if (llist == nullptr) {
        return;
    }
    Broadcast(msg, strlen(msg));
}

void clsUdpDebug::Broadcast(const string &msg) {
    if (llist == nullptr) {
        return;
    }
    Broadcast(msg.c_str(), msg.size());
}

// Builds the item step by step and links it only when its socket is ready, so the list never holds
// a half-made listener. An existing subscription is not looked for here; CheckUserSubscribed tells
// whether there is one.
bool clsUdpDebug::New(User *u, const uint16_t &port) {
    UdpDbgItem *NewDbg = new (std::nothrow) UdpDbgItem();
    if (NewDbg == nullptr) {
        ReportAllocFailure("NewDbg in clsUdpDebug::New", platform::ValidateProcessHeap());
        return false;
    }

    const size_t szNickLen = u->ui32NickLen;
    NewDbg->Nick = static_cast<char *>(platform::hHubHeap.Alloc(szNickLen + 1));
    if (NewDbg->Nick == nullptr) {
        string sWhat(u->Nick, szNickLen);
        sWhat += " (";
        sWhat += u->sIP;
        sWhat += ") Cannot allocate ";
        sWhat += string(static_cast<uint64_t>(szNickLen + 1));
        sWhat += " bytes of memory for Nick in clsUdpDebug::New";
        AppendDebugLog(string("[BUF] ", sWhat) + "! " + string(static_cast<int32_t>(HubHeapValidation())) +
                       MemoryUsageText());
        delete NewDbg;
        return false;
    }
    // The item keeps its own copy of the nick and its hash, so it does not depend on the User
    // object later on.
    memcpy(NewDbg->Nick, u->Nick, szNickLen);
    NewDbg->Nick[szNickLen] = '\0';
    NewDbg->ui32Hash = u->ui32NickHash;

    int iErr = 0;
    const int iFailed = OpenListener(NewDbg, u->sIP, port, iErr);
    if (iFailed != -1) {
        // The user asked for this listener, so the error goes to that user; the closing | ends the
        // message in the client protocol.
        UserQueueString(u, SocketErrorText(iFailed, iErr) + "|");
        delete NewDbg;
        return false;
    }

    NewDbg->bIsScript = false;
    LinkFirst(NewDbg, llist);

    size_t szNameLen = 0;
    const char *sName = HubName(szNameLen);
    return SendSubscribed(NewDbg, sName, szNameLen);
}

// Like the version for users, but errors go to the debug log, as there is no user to tell.
bool clsUdpDebug::New(const char *sIP, const uint16_t &port, const char *sScriptName, const bool &bAllData) {
    UdpDbgItem *NewDbg = new (std::nothrow) UdpDbgItem();
    if (NewDbg == nullptr) {
        ReportAllocFailure("NewDbg in clsUdpDebug::New", platform::ValidateProcessHeap());
        return false;
    }

    const size_t szNameLen = strlen(sScriptName);
    NewDbg->Nick = static_cast<char *>(platform::hHubHeap.Alloc(szNameLen + 1));
    if (NewDbg->Nick == nullptr) {
        AppendDebugLog(string("[BUF] ") + sScriptName + " Cannot allocate " +
                       string(static_cast<uint64_t>(szNameLen + 1)) + " bytes of memory for Nick in clsUdpDebug::New! " +
                       string(static_cast<int32_t>(HubHeapValidation())) + MemoryUsageText());
        delete NewDbg;
        return false;
    }
    memcpy(NewDbg->Nick, sScriptName, szNameLen + 1);
    // The hash is not used for scripts, which are found by name alone.
    NewDbg->ui32Hash = 0;

    int iErr = 0;
    const int iFailed = OpenListener(NewDbg, sIP, port, iErr);
    if (iFailed != -1) {
        AppendDebugLog(SocketErrorText(iFailed, iErr));
        delete NewDbg;
        return false;
    }

    NewDbg->bIsScript = true;
    // bAllData decides which list the item joins, and with it whether Broadcast or Send will serve
    // it. In llist, bIsScript keeps it apart from a user with the same name.
    LinkFirst(NewDbg, bAllData ? llist : ScriptList);

    size_t szHubLen = 0;
    const char *sHub = HubName(szHubLen);
    string sName(sHub, szHubLen);
    // A script-only listener is greeted under the name that Send uses later: hub "Hub" and script
    // "a.lua" give "Hub[a.lua]". An all-data listener sees the plain hub name, as in Broadcast.
    if (!bAllData) {
        sName += "[";
        sName += sScriptName;
        sName += "]";
    }

    return SendSubscribed(NewDbg, sName.c_str(), sName.size());
}

bool clsUdpDebug::SendSubscribed(UdpDbgItem *item, const char *sName, const size_t &szNameLen) {
    char msg[128];
    const int iMsgLen = snprintf(msg, sizeof(msg), "[HUB] Subscribed, users online: %" PRIu32,
                                 static_cast<uint32_t>(ui32Online.load()));
    if (!CheckFormatResult(iMsgLen, sizeof(msg), "clsUdpDebug::New")) {
        // Only the greeting is left out; the listener is already linked and stays subscribed, so
        // this counts as success.
        return true;
    }

    const size_t szSize = BuildDatagram(sName, szNameLen, msg, static_cast<size_t>(iMsgLen));
    if (szSize == 0) {
        ReportAllocFailure((string(static_cast<uint64_t>(4 + szNameLen + iMsgLen)) +
                            " bytes of memory in clsUdpDebug::New1").c_str(),
                           HubHeapValidation());
        return false;
    }
    sendto(item->s, pDgram, szSize, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&item->sas_to),
           sizeof(item->sas_to));
    ui64TxBytes += static_cast<uint64_t>(iMsgLen);
    return true;
}

// The head must belong to the list that holds the item, because removing the first item moves it.
// The item is not freed; that is left to the caller.
void clsUdpDebug::Unlink(UdpDbgItem *item, UdpDbgItem *&head) {
    if (item->prev == nullptr) {
        head = item->next;
    } else {
        item->prev->next = item->next;
    }
    if (item->next != nullptr) {
        item->next->prev = item->prev;
    }
    item->prev = item->next = nullptr;
}

bool clsUdpDebug::RemoveUser(User *u) {
    for (UdpDbgItem *cur = llist; cur != nullptr; cur = cur->next) {
        // The hash rules out nearly all other users cheaply; the comparison without regard to case
        // then confirms the match. Script items are excluded, so a user cannot remove a script of
        // the same name.
        if (!cur->bIsScript && cur->ui32Hash == u->ui32NickHash && strcasecmp(cur->Nick, u->Nick) == 0) {
            Unlink(cur, llist);
            delete cur;
            // Returning at once is required, as the loop step would read the deleted item.
            return true;
        }
    }
    return false;
}

// Removes at most one listener per call: the script-only list is searched first, and the all-data
// list only if nothing matched there.
void clsUdpDebug::RemoveScript(const char *sScriptName) {
    for (UdpDbgItem *cur = ScriptList; cur != nullptr; cur = cur->next) {
        if (strcasecmp(cur->Nick, sScriptName) == 0) {
            Unlink(cur, ScriptList);
            delete cur;
            return;
        }
    }
    for (UdpDbgItem *cur = llist; cur != nullptr; cur = cur->next) {
        if (cur->bIsScript && strcasecmp(cur->Nick, sScriptName) == 0) {
            Unlink(cur, llist);
            delete cur;
            return;
        }
    }
}

// Returns whether the user has a listener. With bSendMsg it also queues a notice naming the port
// and how to unsubscribe; without a listener nothing is sent.
bool clsUdpDebug::CheckUserSubscribed(User *u, const bool &bSendMsg) {
    for (UdpDbgItem *cur = llist; cur != nullptr; cur = cur->next) {
        if (cur->bIsScript || cur->ui32Hash != u->ui32NickHash || strcasecmp(cur->Nick, u->Nick) != 0) {
            continue;
        }
        if (bSendMsg) {
            string sMsg("<");
            if (SettingManager->sPreTexts[SETPRETXT_HubSec] != nullptr) {
                sMsg += SettingManager->sPreTexts[SETPRETXT_HubSec];
            }
            sMsg += "> *** ";
            sMsg += LanguageManager->sTexts[LAN_YouSubscribedUdpDebug];
            sMsg += " ";
            // The port is stored in network byte order for sendto and has to be turned back for
            // display.
            sMsg += string(static_cast<uint32_t>(ntohs(cur->sas_to.sin_port)));
            sMsg += ". ";
            sMsg += LanguageManager->sTexts[LAN_ToUnsubUdpDbg];
            sMsg += ".|";
            UserQueueString(u, sMsg);
        }
        return true;
    }
    return false;
}

// Searches only ScriptList, so a script registered for all data gets nothing through this call.
// The first match ends the search, and nothing is built when there is none.
void clsUdpDebug::Send(const char *sScriptName, const char *msg, const size_t &szLen) {
    for (UdpDbgItem *cur = ScriptList; cur != nullptr; cur = cur->next) {
        if (strcasecmp(cur->Nick, sScriptName) != 0) {
            continue;
        }
        size_t szHubLen = 0;
        const char *sHub = HubName(szHubLen);
        string sName(sHub, szHubLen);
        sName += "[";
        sName += sScriptName;
        sName += "]";

        const size_t szSize = BuildDatagram(sName.c_str(), sName.size(), msg, szLen);
        if (szSize == 0) {
            ReportAllocFailure((string(static_cast<uint64_t>(4 + sName.size() + szLen)) +
                                " bytes of memory in clsUdpDebug::Send").c_str(),
                               HubHeapValidation());
            return;
        }
        sendto(cur->s, pDgram, szSize, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&cur->sas_to),
               sizeof(cur->sas_to));
        ui64TxBytes += szSize;
        return;
    }
}

void clsUdpDebug::Clear() {
    while (llist != nullptr) {
        // The next pointer must be saved before the delete. Afterwards both heads are null, so new
        // listeners can be added again.
        UdpDbgItem *next = llist->next;
        delete llist;
        llist = next;
    }
    while (ScriptList != nullptr) {
        UdpDbgItem *next = ScriptList->next;
        delete ScriptList;
        ScriptList = next;
    }
}
