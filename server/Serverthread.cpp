#include "server/Serverthread.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/Languagemanager.h"
#include "foundation/Logs.h"
#include "foundation/Settingmanager.h"
#include "foundation/Utility.h"
#include "gui/Guiport.h"
#include "platform/Heap.h"
#include "platform/Sockerr.h"
#include "server/Eventqueue.h"
#include "server/Servermanager.h"
#include "server/Serviceloop.h"

namespace {

// How long the thread waits after an accept error that will not go away by itself
// (out of descriptors or memory) before it tries again.
constexpr int ACCEPT_BACKOFF_MS = 500;

bool IsResourceError(int err) {
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

void CloseSocket(int s) {
    if (s == -1) return;
    shutdown(s, SHUT_WR);
    close(s);
}

}  // namespace

ServerThread::ServerThread()
    : sock(-1), iSuspendTime(0), RecentIPs(nullptr), bTerminated(false), prev(nullptr), next(nullptr),
      ui16Port(0), bActive(false), bSuspended(false) {
    iWakeFd[0] = iWakeFd[1] = -1;
    if (pipe2(iWakeFd, O_CLOEXEC | O_NONBLOCK) != 0) {
        iWakeFd[0] = iWakeFd[1] = -1;
    }
}

ServerThread::~ServerThread() {
    if (hThread.joinable()) {
        bTerminated = true;
        Close();
        hThread.join();
    }
    CloseListener();
    while (RecentIPs != nullptr) {
        RecentIP *cur = RecentIPs;
        RecentIPs = cur->next;
        delete cur;
    }
    if (iWakeFd[0] != -1) close(iWakeFd[0]);
    if (iWakeFd[1] != -1) close(iWakeFd[1]);
}

void ServerThread::CloseListener() {
    int s = sock.exchange(-1);
    if (s != -1) close(s);
}

void ServerThread::ReportThreadText(const char *sText) {
    if (eventqueue != nullptr) eventqueue->AddThread(eventq::EV_ACCEPT_THREAD_TEXT, sText);
}

bool ServerThread::Listen(const uint16_t &port, bool bSilent) {
    ui16Port = port;
    char msg[1024];

    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s == -1) {
        int iErr = platform::LastSocketError();
        if (bSilent) {
            snprintf(msg, sizeof msg, "[ERR] Unable to create server socket for port %" PRIu16 " ! ErrorCode %d",
                     ui16Port, iErr);
            ReportThreadText(msg);
        } else {
            string sMsg = string(Lang(LAN_UnbCrtSrvSck)) + " " + string(uint32_t(ui16Port)) + " ! " +
                          Lang(LAN_ErrorCode) + " " + string(int32_t(iErr));
            Operator().ErrorBox(Lang(LAN_Error), sMsg.c_str());
        }
        return false;
    }

    // A restart rebinds the port at once, without waiting for old connections to time out.
    int iOn = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof iOn);
    // Users' sockets get an 8192-byte receive buffer when accepted. Set here as well, it is in
    // place during the handshake, so the window the peer is offered fits it from the start;
    // shrinking it only after the handshake stalls a peer that sends in large segments.
    int iRecvBuf = 8192;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &iRecvBuf, sizeof iRecvBuf);

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(ui16Port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    // Also runs on the accept thread (listening again after a suspension): the locked getter.
    if (SettingManager != nullptr && SettingManager->GetBool(SETBOOL_BindOnlySingleIp) && sHubIP[0] != '\0') {
        inet_pton(AF_INET, sHubIP, &addr.sin_addr);
    }

    const char *sStep = nullptr;
    if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        sStep = "bind";
    } else if (listen(s, 512) != 0) {
        sStep = "listen";
    }
    if (sStep != nullptr) {
        int iErr = platform::LastSocketError();
        close(s);
        bool bBind = sStep[0] == 'b';
        if (bSilent) {
            snprintf(msg, sizeof msg, bBind ? "[ERR] Server socket bind error: %s (%d) for port: %" PRIu16
                                            : "[ERR] Server socket listen() error: %s (%d) for port: %" PRIu16,
                     WsaErrorName(iErr), iErr, ui16Port);
            ReportThreadText(msg);
        } else {
            string sMsg = string(Lang(bBind ? LAN_SrvBindErr : LAN_SrvListenErr)) + ": " + WsaErrorName(iErr) +
                          " (" + string(int32_t(iErr)) + ") " + Lang(LAN_ForPortLwr) + ": " +
                          string(uint32_t(ui16Port));
            Operator().ErrorBox(Lang(LAN_Error), sMsg.c_str());
        }
        return false;
    }

    sock = s;
    return true;
}

void ServerThread::Start() {
    // Active from here, so that a Suspend right after the start is not lost.
    bActive = true;
    try {
        hThread = std::thread(&ServerThread::Run, this);
    } catch (const std::exception &) {
        bActive = false;
        AppendDebugLog("[ERR] Failed to create new ServerThread!");
    }
}

void ServerThread::Wake() {
    if (iWakeFd[1] == -1) return;
    char c = 0;
    [[maybe_unused]] ssize_t n = write(iWakeFd[1], &c, 1);
}

void ServerThread::Close() {
    bTerminated = true;
    if (hThread.joinable() && hThread.get_id() != std::this_thread::get_id()) {
        // The accept thread closes its own socket; closing it here could hand its descriptor
        // number to another socket while the thread still uses it.
        Wake();
    } else {
        CloseListener();
    }
}

void ServerThread::WaitFor() {
    if (hThread.joinable()) hThread.join();
    CloseListener();
}

void ServerThread::Suspend(const int32_t &iSeconds) {
    if (!bActive) return;
    {
        std::lock_guard<std::mutex> lock(csServerThread);
        if (iSeconds != 0) {
            // A timed suspension ends an open-ended one: its seconds count from now on.
            iSuspendTime = uint32_t(iSeconds);
            bSuspended = false;
        } else {
            bSuspended = true;
            iSuspendTime = 1;
        }
    }
    // The thread closes its listening socket when it wakes; a second suspension only changes the
    // time, the socket is not closed twice.
    Wake();
}

void ServerThread::Resume() {
    if (!bActive) return;
    {
        std::lock_guard<std::mutex> lock(csServerThread);
        bSuspended = false;
        iSuspendTime = 0;
    }
    Wake();
}

bool ServerThread::WaitReadable(int iMs) {
    pollfd fds[2];
    nfds_t n = 0;
    fds[n++] = {iWakeFd[0], POLLIN, 0};
    int s = sock;
    if (s != -1) fds[n++] = {s, POLLIN, 0};
    int r = poll(fds, n, iMs);
    if (r > 0 && (fds[0].revents & POLLIN) != 0) {
        char buf[64];
        while (read(iWakeFd[0], buf, sizeof buf) > 0) {
        }
    }
    return r > 0 && n == 2 && fds[1].revents != 0;
}

bool ServerThread::Sleep(int iMs) {
    pollfd fd = {iWakeFd[0], POLLIN, 0};
    if (poll(&fd, 1, iMs) <= 0) return false;
    char buf[64];
    while (read(iWakeFd[0], buf, sizeof buf) > 0) {
    }
    return true;
}

void ServerThread::Run() {
    bActive = true;
    char msg[256];
    try {
        while (!bTerminated) {
            if (iSuspendTime != 0) {
                // Suspended: the port stops listening (connections are refused by the system)
                // until the time is over or Resume.
                CloseListener();
                uint32_t i = 0;
                while (!bTerminated) {
                    if (i >= iSuspendTime) {
                        {
                            std::lock_guard<std::mutex> lock(csServerThread);
                            iSuspendTime = 0;
                        }
                        if (Listen(ui16Port, true)) {
                            snprintf(msg, sizeof msg,
                                     "[SYS] Server socket for port %" PRIu16
                                     " sucessfully recovered from suspend state.",
                                     ui16Port);
                            ReportThreadText(msg);
                        } else {
                            Close();
                        }
                        break;
                    }
                    // A wake-up (Resume, Close, a new Suspend) is no second of suspension.
                    if (!Sleep(1000) && !bSuspended) i++;
                }
                continue;
            }

            const bool bReady = WaitReadable(-1);
            if (bTerminated) break;
            if (!bReady || iSuspendTime != 0) continue;

            sockaddr_in addr{};
            socklen_t len = sizeof addr;
            int s = accept4(sock, reinterpret_cast<sockaddr *>(&addr), &len, SOCK_CLOEXEC);
            if (s == -1) {
                int err = errno;
                if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED) continue;
                snprintf(msg, sizeof msg, "[ERR] accept() for port %" PRIu16 " has returned an INVALID_SOCKET.",
                         ui16Port);
                ReportThreadText(msg);
                // The error repeats at once while it lasts; do not spin on it.
                if (IsResourceError(err)) Sleep(ACCEPT_BACKOFF_MS);
                continue;
            }
            if (bTerminated) {
                CloseSocket(s);
                break;
            }
            if (iSuspendTime != 0) {
                // Accepted just as the port was suspended: not served.
                CloseSocket(s);
                continue;
            }
            if (isFlooder(s, addr, len)) CloseSocket(s);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } catch (const std::exception &e) {
        AppendDebugLog(string("[ERR] Exception in accept thread: ") + e.what());
    } catch (...) {
        AppendDebugLog("[ERR] Exception in accept thread: ");
    }
    bActive = false;
}

void (*ServerThread::pAcceptHandler)(int s, const sockaddr_in &addr, uint32_t ui32AddrLen) = nullptr;

bool ServerThread::isFlooder(int s, const sockaddr_in &addr, uint32_t ui32AddrLen) {
    uint64_t ui64Count = 10, ui64Time = 60;
    if (SettingManager != nullptr) {
        ui64Count = uint64_t(SettingManager->GetShort(SETSHORT_NewConnectionsCount));
        ui64Time = uint64_t(SettingManager->GetShort(SETSHORT_NewConnectionsTime));
    }
    const uint64_t ui64Now = ui64UptimeTick;
    const uint32_t ui32IP = addr.sin_addr.s_addr;

    bool bFound = false;
    RecentIP *cur = RecentIPs;
    while (cur != nullptr) {
        RecentIP *nxt = cur->next;
        if (cur->ui64Time + ui64Time < ui64Now) {
            // The window of this record is over, whoever it was for.
            if (cur->prev == nullptr) RecentIPs = nxt; else cur->prev->next = nxt;
            if (nxt != nullptr) nxt->prev = cur->prev;
            delete cur;
        } else if (cur->ui32IP == ui32IP) {
            if (cur->ui16Count != UINT16_MAX) cur->ui16Count++;
            if (cur->ui16Count > ui64Count) return true;
            bFound = true;
            break;
        }
        cur = nxt;
    }

    if (!bFound) {
        RecentIP *pNew = new (std::nothrow) RecentIP;
        if (pNew == nullptr) {
            ReportAllocFailure("newItem in theLoop::isFlooder", platform::ValidateProcessHeap());
            return true;
        }
        pNew->ui64Time = ui64Now;
        pNew->ui32IP = ui32IP;
        pNew->ui16Count = 1;
        pNew->prev = nullptr;
        pNew->next = RecentIPs;
        if (RecentIPs != nullptr) RecentIPs->prev = pNew;
        RecentIPs = pNew;
    }

    if (pAcceptHandler != nullptr) {
        pAcceptHandler(s, addr, ui32AddrLen);
    } else if (srvLoop != nullptr) {
        srvLoop->AcceptSocket(s, addr, socklen_t(ui32AddrLen));
    } else {
        CloseSocket(s);
    }
    return false;
}
