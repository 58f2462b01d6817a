/*
 * Moves bytes between a non-blocking socket and two strings: `out`, sent from szOutPos on, and
 * `in`, which the searches and command readers work on. Drain is the centre: it flushes, then
 * reads, and records a lost connection in `closed`. WaitUntil repeats Drain, a predicate and
 * Round, and the other waits and LogIn are predicates run through it. ConnectFrom comes first,
 * since it resets the buffers. The key and inflate functions keep no state and work on text alone.
 */
#include "Nmdcclient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace hubtest {

using Clock = std::chrono::steady_clock;

std::string KeyFromLockCommand(const std::string &sLockCmd) {
    const size_t szStart = sLockCmd.find("$Lock ");
    if (szStart == std::string::npos) return {};
    const size_t szEnd = sLockCmd.find(' ', szStart + 6);
    if (szEnd == std::string::npos) return {};
    const std::string sLock = sLockCmd.substr(szStart + 6, szEnd - szStart - 6);
    const size_t n = sLock.size();
    // The first key byte mixes in the last two lock bytes, so a shorter lock gives no key.
    if (n < 3) return {};
    std::string sKey;
    for (size_t i = 0; i < n; i++) {
        // For the lock "ABC" the first byte is 0x41 ^ 0x43 ^ 0x42 ^ 5 = 0x45, which becomes 0x54
        // once its halves are swapped below; the second is 0x42 ^ 0x41 = 0x03, which becomes 0x30.
        unsigned char c = i == 0 ? (unsigned char)(sLock[0] ^ sLock[n - 1] ^ sLock[n - 2] ^ 5)
                                 : (unsigned char)(sLock[i] ^ sLock[i - 1]);
        c = (unsigned char)(((c << 4) | (c >> 4)) & 0xFF);
        // These values go out as text, 0 as "/%DCN000%/"; a raw 124 is '|' and would end the $Key
        // command early.
        if (c == 0 || c == 5 || c == 36 || c == 96 || c == 124 || c == 126) {
            char sEsc[16];
            snprintf(sEsc, sizeof sEsc, "/%%DCN%03d%%/", c);
            sKey += sEsc;
        } else {
            sKey += (char)c;
        }
    }
    return sKey;
}

bool InflateBlocks(const std::string &sIn, std::string &sOut, std::string &sError, size_t *pszOpen) {
    static const std::string sZOn = "$ZOn|";
    sOut.clear();
    if (pszOpen != nullptr) *pszOpen = 0;
    size_t szPos = 0;
    while (szPos < sIn.size()) {
        const size_t szBlock = sIn.find(sZOn, szPos);
        if (szBlock == std::string::npos) {
            sOut.append(sIn, szPos, std::string::npos);
            break;
        }
        sOut.append(sIn, szPos, szBlock - szPos);
        // Remembered so that the partial output of an unfinished block can be cut off again.
        const size_t szOutBefore = sOut.size();
        z_stream zs{};
        if (inflateInit(&zs) != Z_OK) {
            sError = "inflateInit failed";
            return false;
        }
        const size_t szData = szBlock + sZOn.size();
        zs.next_in = (Bytef *)(sIn.data() + szData);
        zs.avail_in = (uInt)(sIn.size() - szData);
        char buf[65536];
        int iRet = Z_OK;
        while (iRet == Z_OK) {
            zs.next_out = (Bytef *)buf;
            zs.avail_out = sizeof buf;
            iRet = inflate(&zs, Z_NO_FLUSH);
            sOut.append(buf, sizeof buf - zs.avail_out);
            if (iRet == Z_BUF_ERROR && zs.avail_in == 0) break;  // the block goes on past the end
        }
        // inflate stops right behind the compressed data, so next_in tells where plain text or
        // another block resumes.
        const size_t szUsed = (size_t)(zs.next_in - (const Bytef *)sIn.data());
        inflateEnd(&zs);
        if (iRet == Z_STREAM_END) {
            szPos = szUsed;
            continue;
        }
        // Input ran out without an error, so more bytes may complete the block. With 10 bytes of
        // text, "$ZOn|" and 3 bytes of data, *pszOpen becomes 18 - 10 = 8 and only the 10 bytes
        // stay in sOut.
        if (zs.avail_in == 0 && (iRet == Z_OK || iRet == Z_BUF_ERROR)) {
            if (pszOpen != nullptr) *pszOpen = sIn.size() - szBlock;
            sOut.resize(szOutBefore);
            return true;
        }
        sError = "block at byte " + std::to_string(szBlock) + ": " + (zs.msg != nullptr ? zs.msg : "inflate error " + std::to_string(iRet));
        return false;
    }
    return true;
}

// Inflates all of `in` anew on each call and leaves `in` compressed; after an error the text
// decoded up to that point is still returned.
std::string Client::Text(std::string *pError) const {
    std::string sOut, sError;
    if (!InflateBlocks(in, sOut, sError) && pError != nullptr) *pError = sError;
    return sOut;
}

uint32_t Client::FromText(const char *sFrom) {
    if (sFrom == nullptr) return INADDR_LOOPBACK;
    in_addr a{};
    inet_pton(AF_INET, sFrom, &a);
    return ntohl(a.s_addr);
}

bool Client::ConnectFrom(uint32_t ui32From, uint16_t port, int rcvBuf, bool bEthernetSegments) {
    Close();
    in.clear();
    out.clear();
    szOutPos = 0;
    closed = false;
    srcIp = ui32From;
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // The buffer and segment sizes are set before connect because the handshake announces them to
    // the other side.
    if (rcvBuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvBuf, sizeof rcvBuf);
    if (bEthernetSegments) {
        const int iMss = 1448;
        setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &iMss, sizeof iMss);
    }
    // Small commands go out at once: the phases run faster than delayed acknowledgements.
    const int iOne = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &iOne, sizeof iOne);
    sockaddr_in b{};
    b.sin_family = AF_INET;
    b.sin_addr.s_addr = htonl(ui32From);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if ((ui32From != INADDR_LOOPBACK && bind(fd, (sockaddr *)&b, sizeof b) != 0) ||
        connect(fd, (sockaddr *)&a, sizeof a) != 0) {
        Close();
        return false;
    }
    // Made non-blocking only now, so that connect above waits for its result.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return true;
}

// Leaves `closed` alone: that flag records a connection ended by the hub or by an error, not by
// this call.
void Client::Close() {
    if (fd >= 0) close(fd);
    fd = -1;
}

bool Client::Flush() {
    while (fd >= 0 && szOutPos < out.size() && !closed) {
        const ssize_t n = send(fd, out.data() + szOutPos, out.size() - szOutPos, MSG_NOSIGNAL);
        if (n > 0) {
            szOutPos += (size_t)n;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        closed = true;
    }
    // The sent front of `out` is dropped when everything is out or once it passes 1 MiB, which
    // avoids moving the rest after each partial send.
    if (szOutPos == out.size()) {
        out.clear();
        szOutPos = 0;
    } else if (szOutPos > (1u << 20)) {
        out.erase(0, szOutPos);
        szOutPos = 0;
    }
    return !closed;
}

bool Client::Drain() {
    if (fd < 0) return false;
    Flush();
    // With reading on hold the hub's data stays in the kernel, and only a failed send can reveal a
    // lost connection.
    if (bHold) return !closed;
    char buf[65536];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            in.append(buf, (size_t)n);
            ui64Received += (uint64_t)n;
            // Acknowledge at once, so the hub's next small write is not held back waiting for a
            // delayed acknowledgement (the phases run faster than real time).
            const int iOne = 1;
            // Set again after each read, as Linux does not keep this option on permanently.
            setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &iOne, sizeof iOne);
            continue;
        }
        if (n == 0) {
            closed = true;
            return false;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return !closed;
        closed = true;
        return false;
    }
}

bool Client::NextCommand(std::string &sCmd) {
    const size_t p = in.find('|');
    if (p == std::string::npos) return false;
    sCmd.assign(in, 0, p);
    in.erase(0, p + 1);
    return true;
}

// onCmd gets a pointer into `in`, without a terminating zero, and must not change `in`. From
// "a|bc|d" it is given "a" and "bc", and "d" stays for later. A false result can still come with
// commands delivered.
bool Client::Read(const std::function<void(const char *, size_t)> &onCmd) {
    Drain();
    size_t szStart = 0, p;
    while ((p = in.find('|', szStart)) != std::string::npos) {
        onCmd(in.data() + szStart, p - szStart);
        szStart = p + 1;
    }
    in.erase(0, szStart);
    return !closed;
}

void Client::Round() {
    if (round) {
        round();
        return;
    }
    if (fd < 0 || closed) {
        // Only a pause: without it, waiting on a lost connection would spin.
        poll(nullptr, 0, 10);
        return;
    }
    // POLLOUT is asked for only with unsent data, since a writable socket would end the poll at
    // once.
    pollfd pf{fd, short(POLLIN | (WantsWrite() ? POLLOUT : 0)), 0};
    poll(&pf, 1, 10);
}

bool Client::WaitUntil(const std::function<bool()> &pred, WaitLimit lim) {
    const auto end = Clock::now() + lim.time;
    for (int i = 0;; i++) {
        Drain();
        if (pred()) return true;
        // Checked after pred, so a limit of 2 rounds tests pred three times. A lost connection
        // does not end the loop; a predicate that should stop then has to test `closed`.
        if (i >= lim.rounds || Clock::now() >= end) return false;
        Round();
    }
}

bool Client::WaitFor(const std::string &sPart, WaitLimit lim) {
    return WaitUntil([&] { return Has(sPart); }, lim);
}

// Commands before the accepted one are consumed and later ones stay in `in`. Whole commands that
// arrived just before a close are still offered.
bool Client::WaitForCommand(const std::function<bool(const std::string &)> &onCmd, WaitLimit lim) {
    bool bDone = false;
    std::string sCmd;
    WaitUntil(
        [&] {
            while (!bDone && NextCommand(sCmd)) bDone = onCmd(sCmd);
            return bDone || closed;
        },
        lim);
    return bDone;
}

bool Client::WaitClosed(WaitLimit lim) {
    return WaitUntil([&] { return closed; }, lim);
}

bool Client::LogIn(const std::string &sNick, const LoginInfo &info) {
    if (!WaitUntil([&] {
            const size_t p = in.find("$Lock ");
            return closed || (p != std::string::npos && in.find('|', p) != std::string::npos);
        }) ||
        closed) {
        return false;
    }
    // Key reads the $Lock from `in`, so the text must not be cleared before this.
    Send("$Supports " + info.sSupports + " |$Key " + Key() + "|$ValidateNick " + sNick + "|");
    const std::string sHello = "$Hello " + sNick + "|";
    const auto refused = [&] { return closed || Has("$ValidateDenide") || Has("$BadPass|"); };
    bool bPassSent = false;
    if (!WaitUntil([&] {
            // "$GetPass|" stays in `in` and this predicate runs after each drain; the flag keeps
            // the password from being sent again.
            if (!bPassSent && Has("$GetPass|")) {
                Send("$MyPass " + info.sPass + "|");
                bPassSent = true;
            }
            return Has(sHello) || refused();
        }) ||
        !Has(sHello)) {
        return false;
    }
    Send("$Version 1,0091|$GetNickList|" + (info.sMyInfo.empty() ? MyINFO(sNick) : info.sMyInfo));
    if (!info.bWaitOwnInfo) return !closed;
    const std::string sOwn = "$MyINFO $ALL " + sNick + " ";
    // The inflated text is searched because the hub may send the lists compressed. The second test
    // tells success from a wait ended by the close.
    return WaitUntil([&] { return HasText(sOwn) || closed; }) && HasText(sOwn);
}

}  // namespace hubtest
