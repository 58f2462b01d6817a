// The tests' one NMDC client: a loopback TCP connection with a buffered non-blocking sender,
// everything received kept in `in` (a test may search it, clear it, or take it command by
// command), the whole login with or without a password, waits for a text, a command or the
// close, and the inflation of "$ZOn|" blocks.
//
// How a wait waits is the owner's choice: by default a round polls the socket for up to 10 ms
// of real time (a hub in another process or on its own threads); a hub driven by the test's
// virtual loop sets `round` to run one phase of it. A wait ends after `limit.rounds` rounds or
// `limit.time` of real time, whichever comes first.
#pragma once

#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>

namespace hubtest {

// The NMDC key of a "$Lock <lock> Pk=...|" text, computed here independently of the hub.
std::string KeyFromLockCommand(const std::string &sLockCmd);

// The text with every "$ZOn|" block replaced by what it inflates to. False with sError set when a
// block does not inflate; a block still incomplete at the end is left out and counted in
// *pszOpen (when given) as the bytes from its "$ZOn|".
bool InflateBlocks(const std::string &sIn, std::string &sOut, std::string &sError, size_t *pszOpen = nullptr);

struct WaitLimit {
    int rounds = INT_MAX;
    std::chrono::milliseconds time{15000};
};

// What a login sends; the defaults are those of a plain active client.
struct LoginInfo {
    std::string sPass;                                  // answered to "$GetPass|" when asked
    std::string sMyInfo;                                // "" for the default MyINFO of the nick
    std::string sSupports = "UserCommand UserIP2";      // the $Supports features
    bool bWaitOwnInfo = true;                           // wait until the hub sent our MyINFO back
};

class Client {
public:
    Client() = default;
    ~Client() { Close(); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // Connects to 127.0.0.1:port from sFrom (127.0.0.1 when not given).
    bool Connect(uint16_t port, const char *sFrom = nullptr) { return ConnectFrom(FromText(sFrom), port); }
    // Connects from the loopback address srcIp (host order); with rcvBuf > 0 the receive buffer
    // is made that small first. bEthernetSegments: segments of an Ethernet path (loopback's
    // 64 KiB segments are larger than the hub's receive window, and the kernel then stalls a
    // bulk sender for seconds).
    bool ConnectFrom(uint32_t srcIp, uint16_t port, int rcvBuf = 0, bool bEthernetSegments = false);
    void Close();

    int Fd() const { return fd; }
    bool Closed() const { return closed; }
    uint32_t SrcIp() const { return srcIp; }
    bool WantsWrite() const { return szOutPos < out.size(); }
    size_t Unsent() const { return out.size() - szOutPos; }
    uint64_t BytesReceived() const { return ui64Received; }

    // Queues s and writes what the socket takes now (the rest goes with the next Flush or Drain).
    void Send(const std::string &s) {
        Queue(s);
        Flush();
    }
    void Queue(const std::string &s) { out += s; }
    // False once the connection failed.
    bool Flush();
    // Writes what is queued and takes what has arrived into `in`; false once the hub closed.
    bool Drain();
    // Takes the next whole command (without its '|') off the front of `in`.
    bool NextCommand(std::string &sCmd);
    // Drains and hands each whole command to onCmd, taking them off `in`; false once closed.
    bool Read(const std::function<void(const char *, size_t)> &onCmd);

    bool Has(const std::string &sPart) const { return in.find(sPart) != std::string::npos; }
    // What `in` says with its "$ZOn|" blocks inflated (the blocks complete so far); sError is set
    // when one does not inflate.
    std::string Text(std::string *pError = nullptr) const;
    // Has, on the inflated text.
    bool HasText(const std::string &sPart) const { return Has(sPart) || Text().find(sPart) != std::string::npos; }

    // Waits until pred() holds (checked after each drain); false when the limit passed first.
    bool WaitUntil(const std::function<bool()> &pred) { return WaitUntil(pred, limit); }
    bool WaitUntil(const std::function<bool()> &pred, WaitLimit lim);
    // Waits until `in` holds sPart.
    bool WaitFor(const std::string &sPart) { return WaitFor(sPart, limit); }
    bool WaitFor(const std::string &sPart, WaitLimit lim);
    // Takes commands off `in` until onCmd answers true for one; false on close or timeout.
    bool WaitForCommand(const std::function<bool(const std::string &)> &onCmd) { return WaitForCommand(onCmd, limit); }
    bool WaitForCommand(const std::function<bool(const std::string &)> &onCmd, WaitLimit lim);
    // Waits until the hub closes the connection (the text received stays in `in`).
    bool WaitClosed() { return WaitClosed(limit); }
    bool WaitClosed(WaitLimit lim);

    // The login: waits for $Lock, answers with $Supports, $Key and $ValidateNick, the password
    // when the hub asks, and $Version, $GetNickList and the MyINFO after "$Hello <nick>|". True
    // once the hub sent our MyINFO back (or, without bWaitOwnInfo, once the MyINFO went out);
    // false when it refused or closed. `in` keeps everything it received.
    bool LogIn(const std::string &sNick, const LoginInfo &info = {});
    bool LogIn(const std::string &sNick, const std::string &sPass) {
        LoginInfo i;
        i.sPass = sPass;
        return LogIn(sNick, i);
    }
    // The key that answers the $Lock received so far ("" before it came).
    std::string Key() const { return KeyFromLockCommand(in); }

    // The default MyINFO of a nick: an active client sharing sShare bytes.
    static std::string MyINFO(const std::string &sNick, const std::string &sShare = "1234") {
        return "$MyINFO $ALL " + sNick + " desc<oDC V:5.31,M:A,H:1/0/0,S:3>$ $LAN(T3)\x01$$" + sShare + "$|";
    }

    // One round of waiting (see the head of this file).
    std::function<void()> round;
    WaitLimit limit;

    int fd = -1;
    bool closed = false;
    bool bHold = false;  // a client that stopped reading: Drain only writes
    std::string in;

private:
    static uint32_t FromText(const char *sFrom);
    void Round();

    uint32_t srcIp = 0;
    std::string out;
    size_t szOutPos = 0;
    uint64_t ui64Received = 0;
};

}  // namespace hubtest
