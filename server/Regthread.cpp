/*
 * Announces the hub to hub-list servers from one worker thread that polls non-blocking sockets.
 * Setup and AddSock build a linked list of sockets before Start; from then until the join, the
 * list, msg and the byte counters belong to the worker. Execute first starts the connects, then
 * makes passes in which Receive looks for the $Lock, AnswerLock queues the reply and Send writes
 * it out. A false result from Receive or Send means the socket is finished, well or badly, and
 * Execute removes it.
 */
#include "server/Regthread.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/Logs.h"
#include "foundation/Settingmanager.h"
#include "foundation/Utility.h"
#include "platform/Heap.h"
#include "platform/Sockerr.h"
#include "server/Eventqueue.h"
#include "server/Servermanager.h"

RegThread *RegisterThread = nullptr;

namespace {

constexpr uint16_t DEFAULT_PORT = 2501;
constexpr int EXCHANGE_PASSES = 4000;
constexpr int PASS_SLEEP_MS = 75;
// Limit for sRecvBuf with its closing NUL; a server that sends about 2 KB without a '|' is
// dropped.
constexpr uint32_t MAX_RECV_BUF = 2048;

int SocketError(int err) { return platform::WsaErrorFromErrno(err); }

}  // namespace

// Also used on a half-built socket when a step in AddSock fails: free accepts null, and sock is
// still -1 when socket() failed.
RegThread::RegSocket::~RegSocket() {
    free(sAddress);
    free(sRecvBuf);
    free(sSendBuf);
    if (sock != -1) {
        shutdown(sock, SHUT_WR);
        close(sock);
    }
}

RegThread::RegThread()
    : ui32RecvBytes(0), ui32SentBytes(0), RegSockListS(nullptr), RegSockListE(nullptr), bTerminated(false) {
    msg[0] = '\0';
}

// The worker is joined first, because it writes the counters and unlinks sockets. Sockets are
// still listed here when the thread did not start or ended by an exception.
RegThread::~RegThread() {
    if (hThread.joinable()) {
        bTerminated = true;
        hThread.join();
    }
    ui64RxBytes += ui32RecvBytes;
    ui64TxBytes += ui32SentBytes;
    while (RegSockListS != nullptr) Remove(RegSockListS);
}

// Hands AddSock pieces by start and length. In "a:1;b" (5 bytes) the ';' at index 3 ends a piece
// of 3 bytes, szStart becomes 4, and the last byte is added after the loop. After a final ';'
// szStart equals szLen and nothing is left to add.
void RegThread::Setup(const char *sAddresses, const size_t &szLen) {
    char *sCopy = static_cast<char *>(malloc(szLen + 1));
    if (sCopy == nullptr) {
        string sWhat = string(uint64_t(szLen + 1)) + " bytes of memory for sAddresses in RegThread::Setup";
        ReportAllocFailure(sWhat.c_str(), platform::ValidateProcessHeap());
        return;
    }
    memcpy(sCopy, sAddresses, szLen);
    sCopy[szLen] = '\0';

    size_t szStart = 0;
    for (size_t i = 0; i < szLen; i++) {
        if (sCopy[i] == ';') {
            AddSock(sCopy + szStart, i - szStart);
            szStart = i + 1;
        }
    }
    if (szStart < szLen) AddSock(sCopy + szStart, szLen - szStart);
    free(sCopy);
}

// Links the socket in as the last step, so the worker meets just sockets that are non-blocking and
// have an address and a receive buffer. A failure drops this one address, and Setup goes on with
// the next.
void RegThread::AddSock(const char *sAddress, const size_t &szLen) {
    RegSocket *pNew = new (std::nothrow) RegSocket;
    if (pNew == nullptr) {
        ReportAllocFailure("newsock in RegThread::AddSock", platform::ValidateProcessHeap());
        return;
    }

    const std::string sAddr(sAddress, szLen);
    auto Fail = [&](const char *sFormat, const char *sTag) {
        // Fetched first, since formatting and logging may change the error code.
        const int iErr = platform::LastSocketError();
        int n = snprintf(msg, sizeof msg, sFormat, WsaErrorName(iErr), iErr, sAddr.c_str());
        if (CheckFormatResult(n, sizeof msg, sTag)) AppendDebugLog(msg);
        delete pNew;
    };

    pNew->sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (pNew->sock == -1) return Fail("[REG] RegSock create error %s (%d). (%s)", "RegThread::AddSock1");
    int iRecv = 1024, iSend = 2048;
    if (setsockopt(pNew->sock, SOL_SOCKET, SO_RCVBUF, &iRecv, sizeof iRecv) != 0) {
        return Fail("[REG] RegSock recv buff error %s (%d). (%s)", "RegThread::AddSock2");
    }
    if (setsockopt(pNew->sock, SOL_SOCKET, SO_SNDBUF, &iSend, sizeof iSend) != 0) {
        return Fail("[REG] RegSock send buff error %s (%d). (%s)", "RegThread::AddSock3");
    }
    int iFlags = fcntl(pNew->sock, F_GETFL, 0);
    // O_NONBLOCK is added to the flags already set. Without it one slow server would hold up
    // connect or recv, and with them the other servers.
    if (iFlags == -1 || fcntl(pNew->sock, F_SETFL, iFlags | O_NONBLOCK) != 0) {
        return Fail("[REG] RegSock non-block error %s (%d). (%s)", "RegThread::AddSock4");
    }

    pNew->sAddress = static_cast<char *>(malloc(szLen + 1));
    if (pNew->sAddress == nullptr) {
        string sWhat = string(uint64_t(szLen + 1)) + " bytes of memory for sAddress in RegThread::AddSock";
        ReportAllocFailure(sWhat.c_str(), platform::ValidateProcessHeap());
        delete pNew;
        return;
    }
    memcpy(pNew->sAddress, sAddress, szLen);
    pNew->sAddress[szLen] = '\0';
    pNew->ui32AddrLen = uint32_t(szLen);

    pNew->sRecvBuf = static_cast<char *>(malloc(256));
    if (pNew->sRecvBuf == nullptr) {
        ReportAllocFailure("256 bytes of memory for sRecvBuf in RegThread::AddSock", platform::ValidateProcessHeap());
        delete pNew;
        return;
    }
    pNew->sRecvBuf[0] = '\0';
    // One less than the 256 bytes allocated: ui32RecvSize counts the usable bytes and leaves room
    // for the NUL that Receive writes after the data.
    pNew->ui32RecvSize = 255;

    pNew->prev = RegSockListE;
    if (RegSockListE == nullptr) RegSockListS = pNew; else RegSockListE->next = pNew;
    RegSockListE = pNew;
}

void RegThread::Start() {
    try {
        // std::thread throws when no thread can be made; hThread then stays non-joinable, and
        // WaitFor and the destructor skip the join.
        hThread = std::thread(&RegThread::Execute, this);
    } catch (const std::exception &) {
        AppendDebugLog("[ERR] Failed to create new RegisterThread!");
    }
}

// The worker looks at the flag between sockets while connecting and between passes after that, so
// WaitFor may still have to sit out a resolver call or a sleep.
void RegThread::Close() { bTerminated = true; }

void RegThread::WaitFor() {
    if (hThread.joinable()) hThread.join();
}

// An end of the list has no neighbour, so RegSockListS or RegSockListE takes the change instead.
// The socket is freed here, so a loop must fetch next beforehand.
void RegThread::Remove(RegSocket *pSock) {
    if (pSock->prev == nullptr) RegSockListS = pSock->next; else pSock->prev->next = pSock->next;
    if (pSock->next == nullptr) RegSockListE = pSock->prev; else pSock->next->prev = pSock->prev;
    delete pSock;
}

void RegThread::Report(const char *sTag, const char *sFormat, ...) {
    va_list ap;
    va_start(ap, sFormat);
    int n = vsnprintf(msg, sizeof msg, sFormat, ap);
    va_end(ap);
    if (CheckFormatResult(n, sizeof msg, sTag) && eventqueue != nullptr) {
        eventqueue->AddThread(eventq::EV_REG_THREAD_TEXT, msg);
    }
}

void RegThread::Execute() {
    try {
        // Connect phase.
        RegSocket *cur = RegSockListS;
        while (cur != nullptr && !bTerminated) {
            RegSocket *nxt = cur->next;

            uint16_t ui16Port = DEFAULT_PORT;
            // The address is cut at the colon in place, so that the resolver sees the host alone.
            // The colon is put back afterwards, because later reports show the configured text.
            char *sColon = strchr(cur->sAddress, ':');
            if (sColon != nullptr) {
                long lPort = strtol(sColon + 1, nullptr, 10);
                // A number outside this range leaves the default: "host:4111" goes to 4111,
                // "host:70000" to 2501.
                if (lPort >= 0 && lPort <= 65535) ui16Port = uint16_t(lPort);
                *sColon = '\0';
            }

            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(ui16Port);
            bool bResolved = true;
            const size_t szHostLen = strlen(cur->sAddress);
            if (IsValidIPv4(cur->sAddress, szHostLen)) {
                inet_pton(AF_INET, cur->sAddress, &to.sin_addr);
            } else {
                addrinfo hints{};
                hints.ai_family = AF_INET;
                hints.ai_socktype = SOCK_STREAM;
                addrinfo *res = nullptr;
                int iRet = getaddrinfo(cur->sAddress, nullptr, &hints, &res);
                if (iRet != 0 || res == nullptr) {
                    const int iErr = platform::WsaErrorFromResolver(iRet);
                    Report("RegThread::Execute1", "[REG] RegSock resolve error %s (%d). (%s)", WsaErrorName(iErr), iErr,
                           cur->sAddress);
                    bResolved = false;
                } else {
                    to.sin_addr = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr;
                    freeaddrinfo(res);
                }
            }
            if (sColon != nullptr) *sColon = ':';

            // A non-blocking connect normally answers EINPROGRESS, which counts as started here.
            // Whether it succeeded is learned later, from SO_ERROR in Receive.
            if (!bResolved) {
                Remove(cur);
            } else if (connect(cur->sock, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 && errno != EINPROGRESS &&
                       errno != EWOULDBLOCK) {
                const int iErr = SocketError(errno);
                Report("RegThread::Execute2", "[REG] RegSock connect error %s (%d). (%s)", WsaErrorName(iErr), iErr,
                       cur->sAddress);
                Remove(cur);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            cur = nxt;
        }

        // Exchange phase.
        for (int iPass = 0; iPass < EXCHANGE_PASSES && RegSockListS != nullptr && !bTerminated; iPass++) {
            cur = RegSockListS;
            while (cur != nullptr) {
                RegSocket *nxt = cur->next;
                // Receive goes first, so an answer it queues is sent in the same pass. Until then
                // ui32SendLen is 0, which keeps Send away from a null buffer.
                if (!Receive(cur) || (cur->ui32SendLen != 0 && !Send(cur))) Remove(cur);
                cur = nxt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(PASS_SLEEP_MS));
        }

        // Sockets left here ran out of passes or met a stop; the timeout is reported just in the
        // first case.
        while (RegSockListS != nullptr) {
            if (!bTerminated) Report("RegThread::Execute3", "[REG] RegSock timeout. (%s)", RegSockListS->sAddress);
            Remove(RegSockListS);
        }
    } catch (const std::exception &e) {
        // An exception leaving a thread's function would call std::terminate and end the hub, so
        // it is logged instead.
        AppendDebugLog(string("[ERR] Exception in hublist reg thread: ") + e.what());
    } catch (...) {
        AppendDebugLog("[ERR] Exception in hublist reg thread: ");
    }
}

// Reads once per pass and looks for a complete $Lock command. True keeps the socket for the next
// pass. A null sRecvBuf means the lock was already answered and just sending remains.
bool RegThread::Receive(RegSocket *pSock) {
    if (pSock->sRecvBuf == nullptr) return true;

    // A connection that failed shows as the socket's pending error.
    int iSockErr = 0;
    socklen_t len = sizeof iSockErr;
    if (getsockopt(pSock->sock, SOL_SOCKET, SO_ERROR, &iSockErr, &len) != 0) {
        const int iErr = SocketError(errno);
        Report("RegThread::Receive1", "[REG] RegSock getsockopt error %s (%d). (%s)", WsaErrorName(iErr), iErr, pSock->sAddress);
        return false;
    }
    if (iSockErr != 0) {
        const int iErr = SocketError(iSockErr);
        Report("RegThread::Receive2", "[REG] RegSock connect error %s (%d). (%s)", WsaErrorName(iErr), iErr, pSock->sAddress);
        return false;
    }

    int iAvail = 0;
    if (ioctl(pSock->sock, FIONREAD, &iAvail) != 0) {
        const int iErr = SocketError(errno);
        Report("RegThread::Receive0", "[REG] RegSock ioctlsocket(FIONREAD) error %s (%d). (%s)", WsaErrorName(iErr), iErr,
               pSock->sAddress);
        return false;
    }
    // With nothing waiting, 16 is asked for and not 0: a recv of length 0 would return 0 and look
    // like a closed connection, while this one gives EAGAIN or the real end.
    uint32_t ui32Want = iAvail <= 0 ? 16 : (iAvail > 1024 ? 1024 : uint32_t(iAvail));

    if (pSock->ui32RecvLen + ui32Want > pSock->ui32RecvSize) {
        const uint32_t ui32Need = pSock->ui32RecvLen + ui32Want;
        // Grows to a multiple of 512 with room for the NUL. With 200 bytes held and 100 wanted,
        // 301 is rounded down to 0 and 512 added, which leaves 511 usable. A need of 1024 gives
        // 1536; one of 2047 gives 2560 and is refused.
        const uint32_t ui32NewSize = ((ui32Need + 1) & ~uint32_t(511)) + 512;
        if (ui32NewSize > MAX_RECV_BUF) {
            Report("RegThread::Receive5", "[REG] RegSock receive buffer overflow. (%s)", pSock->sAddress);
            return false;
        }
        char *pNew = static_cast<char *>(realloc(pSock->sRecvBuf, ui32NewSize));
        if (pNew == nullptr) {
            string sWhat = string("[BUF] Cannot reallocate ") + string(ui32Want) + "/" + string(pSock->ui32RecvLen) + "/" +
                           string(ui32NewSize) + " bytes of memory for sRecvBuf in RegThread::Receive! " +
                           string(int32_t(platform::ValidateProcessHeap())) + MemoryUsageText();
            if (eventqueue != nullptr) eventqueue->AddThread(eventq::EV_REG_THREAD_TEXT, sWhat.c_str());
            return false;
        }
        pSock->sRecvBuf = pNew;
        pSock->ui32RecvSize = ui32NewSize - 1;
    }

    ssize_t n = recv(pSock->sock, pSock->sRecvBuf + pSock->ui32RecvLen, pSock->ui32RecvSize - pSock->ui32RecvLen, 0);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
        const int iErr = SocketError(errno);
        Report("RegThread::Receive3", "[REG] RegSock recv error %s (%d). (%s)", WsaErrorName(iErr), iErr, pSock->sAddress);
        return false;
    }
    if (n == 0) {
        Report("RegThread::Receive4", "[REG] RegSock closed connection by server. (%s)", pSock->sAddress);
        return false;
    }

    ui32RecvBytes += uint32_t(n);
    pSock->ui32RecvLen += uint32_t(n);
    pSock->sRecvBuf[pSock->ui32RecvLen] = '\0';

    char *sStart = pSock->sRecvBuf;
    char *sEnd = pSock->sRecvBuf + pSock->ui32RecvLen;
    // Walks the commands that end in '|' and skips those other than $Lock. In "$Lock ABC Pk=x|"
    // the lock is ABC, 3 bytes, ending at the blank or, without one, at the '|'. AnswerLock may
    // free the buffer these pointers lead into, so its result is returned at once.
    for (char *pBar; (pBar = static_cast<char *>(memchr(sStart, '|', size_t(sEnd - sStart)))) != nullptr; sStart = pBar + 1) {
        if (pBar - sStart >= 6 && memcmp(sStart, "$Lock ", 6) == 0) {
            const char *sLock = sStart + 6;
            const char *sBlank = static_cast<const char *>(memchr(sLock, ' ', size_t(pBar - sLock)));
            const size_t szLockLen = size_t((sBlank != nullptr ? sBlank : pBar) - sLock);
            return AnswerLock(pSock, sLock, szLockLen);
        }
    }
    // Keep the unfinished command for the next read.
    pSock->ui32RecvLen = uint32_t(sEnd - sStart);
    memmove(pSock->sRecvBuf, sStart, pSock->ui32RecvLen);
    pSock->sRecvBuf[pSock->ui32RecvLen] = '\0';
    return true;
}

bool RegThread::AnswerLock(RegSocket *pSock, const char *sLock, size_t szLockLen) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (getsockname(pSock->sock, reinterpret_cast<sockaddr *>(&local), &len) != 0) {
        const int iErr = SocketError(errno);
        Report("RegThread::Receive6", "[REG] RegSock local port error %s (%d). (%s)", WsaErrorName(iErr), iErr, pSock->sAddress);
        return false;
    }
    const uint16_t ui16Local = ntohs(local.sin_port);
    // The two bytes of the local port added modulo 256: port 50000 is 0xC350, so 195 + 80 = 275
    // gives 19.
    const uint8_t ui8Magic = uint8_t(((ui16Local >> 8) + (ui16Local & 0xFF)) & 0xFF);

    // An escaped key byte such as /%DCN124%/ takes ten characters, hence ten per lock byte. The
    // resize then cuts the text to the length LockToKey returned.
    std::string sKey(10 * szLockLen + 1, '\0');
    sKey.resize(LockToKey(reinterpret_cast<const uint8_t *>(sLock), szLockLen, ui8Magic, sKey.data()));

    pSock->ui32Users = ui32Online;
    pSock->ui64Share = ui64HubShare;

    char sName[260] = "", sAddr[260] = "", sDescr[260] = "";
    SettingManager->AppendText(sName, sizeof sName, SETTXT_HubName);
    SettingManager->AppendText(sAddr, sizeof sAddr, SETTXT_HubAddress);
    SettingManager->AppendText(sDescr, sizeof sDescr, SETTXT_HubDescription);
    char sPort[8] = "";
    const uint16_t ui16First = SettingManager->GetFirstPort();
    // 411 is the usual port of the protocol and is left out. Port 4111 adds ":4111"; the longest
    // text, ":65535", fits the 8 bytes.
    if (ui16First != 411) snprintf(sPort, sizeof sPort, ":%" PRIu16, ui16First);
    const char cMoGlo = SettingManager->GetBool(SETBOOL_AntiMoGlo) ? char(0xA0) : ' ';

    int n = snprintf(msg, sizeof msg, "$Key %s|%s|%s%s|%s.qv.%c|%" PRIu32 "|%" PRIu64 "|", sKey.c_str(), sName, sAddr, sPort,
                     sDescr, cMoGlo, pSock->ui32Users, pSock->ui64Share);
    if (!CheckFormatResult(n, sizeof msg, "RegThread::Receive7")) return false;
    // Copied out of msg, because the next Report overwrites it.
    Add2SendBuf(pSock, msg, size_t(n));

    // Has to follow the making of the key, as sLock points into this buffer. The null pointer then
    // tells Receive that the lock is done.
    free(pSock->sRecvBuf);
    pSock->sRecvBuf = nullptr;
    pSock->ui32RecvLen = pSock->ui32RecvSize = 0;
    return true;
}

void RegThread::Add2SendBuf(RegSocket *pSock, const char *sData, size_t szLen) {
    pSock->sSendBuf = static_cast<char *>(malloc(szLen + 1));
    if (pSock->sSendBuf == nullptr) {
        string sWhat = string("[BUF] Cannot allocate ") + string(uint64_t(szLen + 1)) +
                       " bytes of memory for sSendBuf in RegThread::Add2SendBuf! " +
                       string(int32_t(platform::ValidateProcessHeap())) + MemoryUsageText();
        if (eventqueue != nullptr) eventqueue->AddThread(eventq::EV_REG_THREAD_TEXT, sWhat.c_str());
        return;
    }
    memcpy(pSock->sSendBuf, sData, szLen);
    pSock->sSendBuf[szLen] = '\0';
    pSock->pSendPos = pSock->sSendBuf;
    pSock->ui32SendLen = uint32_t(szLen);
}

// What is left is the full length less what pSendPos has passed: of 300 bytes with 120 sent, 180
// remain. Once the rest goes out, the success is reported and false returned, so that Execute
// closes the connection.
bool RegThread::Send(RegSocket *pSock) {
    const size_t szLeft = pSock->ui32SendLen - size_t(pSock->pSendPos - pSock->sSendBuf);
    // MSG_NOSIGNAL turns a write to a broken connection into an error return instead of a SIGPIPE.
    ssize_t n = send(pSock->sock, pSock->pSendPos, szLeft, MSG_NOSIGNAL);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
        const int iErr = SocketError(errno);
        Report("RegThread::Send1", "[REG] RegSock send error %s (%d). (%s)", WsaErrorName(iErr), iErr, pSock->sAddress);
        return false;
    }
    ui32SentBytes += uint32_t(n);
    if (size_t(n) < szLeft) {
        pSock->pSendPos += n;
        return true;
    }
    Report("RegThread::Send2", "[REG] Hub is registered on %s hublist (Users: %" PRId32 ", Share: %" PRId64 ")", pSock->sAddress,
           int32_t(ui32Online.load()), int64_t(ui64HubShare.load()));
    return false;
}
