/*
 * Receives search results over UDP on a thread of its own and hands them to the event queue.
 * Listen prepares the socket and must succeed before Start launches the thread. The thread sleeps
 * in poll on the socket and a wake-up pipe; Close sets the stop flag and writes to the pipe, and
 * WaitFor then joins the thread.
 */
#include "server/Udpthread.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/Logs.h"
#include "foundation/Settingmanager.h"
#include "platform/Sockerr.h"
#include "server/Eventqueue.h"
#include "server/Servermanager.h"

UDPRecvThread *UDPThread = nullptr;

UDPRecvThread::UDPRecvThread() : sock(-1), bTerminated(false) {
    rcvbuf[0] = '\0';
    // On failure both ends are set to -1, which Listen, Close and the destructor test for.
    if (pipe2(iWakeFd, O_CLOEXEC | O_NONBLOCK) != 0) iWakeFd[0] = iWakeFd[1] = -1;
}

UDPRecvThread::~UDPRecvThread() {
    if (hThread.joinable()) {
        // The thread must have ended before the descriptors are closed, because it polls them.
        Close();
        hThread.join();
    }
    if (sock != -1) close(sock);
    if (iWakeFd[0] != -1) close(iWakeFd[0]);
    if (iWakeFd[1] != -1) close(iWakeFd[1]);
}

bool UDPRecvThread::Listen() {
    if (iWakeFd[0] == -1) {
        // Without it Close could not wake the thread, and the stop of serving would wait for a
        // datagram.
        AppendLog("[ERR] UDP thread wake-up pipe creation error.");
        return false;
    }

    const char *sPort = SettingManager->sTexts[SETTXT_UDPPort];
    // Only the low 16 bits are kept, so "65537" becomes 1. A missing or non-numeric text gives 0,
    // for which bind picks a free port.
    const uint16_t ui16Port = sPort != nullptr ? uint16_t(strtoul(sPort, nullptr, 10) & 0xFFFF) : 0;

    sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (sock == -1) {
        AppendLog("[ERR] UDP Socket creation error.");
        return false;
    }

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(ui16Port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (SettingManager->bBools[SETBOOL_BindOnlySingleIp] && sHubIP[0] != '\0') inet_pton(AF_INET, sHubIP, &addr.sin_addr);

    if (bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        // The socket stays open here; the destructor closes it.
        AppendLog(string("[ERR] UDP Socket bind error: ") + string(int32_t(platform::LastSocketError())));
        return false;
    }
    return true;
}

void UDPRecvThread::Start() {
    try {
        hThread = std::thread(&UDPRecvThread::Run, this);
    } catch (const std::exception &) {
        AppendDebugLog("[ERR] Failed to create new UDPThread!");
    }
}

void UDPRecvThread::Close() {
    // The flag is set before the write, so that the woken thread finds it set.
    bTerminated = true;
    // The thread is woken and ends; its socket is closed once it has (WaitFor, destructor).
    if (iWakeFd[1] != -1) {
        char c = 0;
        [[maybe_unused]] ssize_t n = write(iWakeFd[1], &c, 1);
    }
}

void UDPRecvThread::WaitFor() {
    // Does not request the stop itself; without an earlier Close this would wait indefinitely.
    if (hThread.joinable()) hThread.join();
}

void UDPRecvThread::Run() {
    try {
        while (!bTerminated) {
            pollfd fds[2] = {{iWakeFd[0], POLLIN, 0}, {sock, POLLIN, 0}};
            // A failed or interrupted poll just starts another round; on a stop, continue leads
            // back to the loop condition, which ends the thread.
            if (poll(fds, 2, -1) <= 0 || bTerminated) continue;
            if ((fds[1].revents & POLLIN) == 0) continue;

            sockaddr_in from{};
            socklen_t len = sizeof from;
            // One byte is held back for the terminator written below.
            ssize_t n = recvfrom(sock, rcvbuf, sizeof rcvbuf - 1, 0, reinterpret_cast<sockaddr *>(&from), &len);
            // Requires "$SR " and at least one byte after it. Errors are dropped here too, since
            // recvfrom then returns -1.
            if (n < 5 || memcmp(rcvbuf, "$SR ", 4) != 0) continue;
            rcvbuf[n] = '\0';
            if (eventqueue != nullptr) eventqueue->AddThread(eventq::EV_UDP_SEARCH_RESULT, rcvbuf, ntohl(from.sin_addr.s_addr));
        }
    } catch (const std::exception &e) {
        AppendDebugLog(string("[ERR] Exception in udp thread: ") + e.what());
    } catch (...) {
        AppendDebugLog("[ERR] Exception in udp thread: ");
    }
}
