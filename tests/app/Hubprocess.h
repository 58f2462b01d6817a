// Helpers for tests that run the built quivand as a child process and talk to it over loopback:
//  - HubProcess: a fresh hub folder (QUIVAN_HOME) with a cfg/Settings.xml serving 127.0.0.1 on a
//    free port, started, stopped with SIGTERM or killed with SIGKILL;
//  - the login and waits of these tests on the one NMDC client (tests/support/Nmdcclient.h);
//  - Crowd: many logged-in users driven by one thread, chatting in main chat and checking that
//    every line reaches every user, in order, once (with the delivery latency).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/Utility.h"
#include "tests/server/Freeport.h"
#include "tests/support/Nmdcclient.h"
#include "tests/support/Spawn.h"
#include "tests/support/Tempdir.h"

namespace hubproc {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline uint64_t NowUs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count());
}

inline double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A figure that a test may scale with an environment variable (used when set to a number > 0).
inline long EnvLong(const char* sName, long lDefault) {
    const char* s = getenv(sName);
    if (s == nullptr || *s == '\0') return lDefault;
    long l = strtol(s, nullptr, 10);
    return l > 0 ? l : lDefault;
}

// "127.0.0.<d>" in host byte order.
inline uint32_t Loopback(uint32_t d) { return (127u << 24) | d; }

// The key computation keeps a static buffer; clients run on several threads.
inline std::string KeyFor(const std::string& sLock) {
    static std::mutex m;
    std::lock_guard<std::mutex> g(m);
    const char* k = ComputeKeyFromLock(sLock.c_str(), sLock.size());
    return k != nullptr ? k : "";
}

inline bool CanConnect(uint16_t port) { return testports::CanConnect(port); }

// The hub as a child process in a hub folder of its own.
class HubProcess {
public:
    HubProcess() : port_(testports::FreePort()) { signal(SIGPIPE, SIG_IGN); }
    ~HubProcess() { Kill(); }
    HubProcess(const HubProcess&) = delete;
    HubProcess& operator=(const HubProcess&) = delete;

    TempHubDir& Dir() { return dir_; }
    uint16_t Port() const { return port_; }
    pid_t Pid() const { return pid_; }

    // cfg/Settings.xml serving 127.0.0.1 on Port(), with these values off their defaults
    // (pairs of key and value, written as the settings file holds them).
    void WriteSettings(const std::vector<std::pair<std::string, int>>& ints,
                       const std::vector<std::pair<std::string, int>>& bools = {},
                       const std::vector<std::pair<std::string, std::string>>& texts = {}) {
        std::string s = "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\" ?>\n<Quivan Version=\"0.4.1.1\">\n";
        s += "    <Booleans>\n";
        for (const auto& b : bools) s += "        <Bool Name=\"" + b.first + "\">" + std::to_string(b.second) + "</Bool>\n";
        s += "    </Booleans>\n    <Integers>\n";
        for (const auto& i : ints) s += "        <Integer Name=\"" + i.first + "\">" + std::to_string(i.second) + "</Integer>\n";
        s += "    </Integers>\n    <Strings>\n";
        s += "        <String Name=\"HubAddress\">127.0.0.1</String>\n";
        s += "        <String Name=\"TCPPorts\">" + std::to_string(port_) + "</String>\n";
        for (const auto& t : texts) s += "        <String Name=\"" + t.first + "\">" + t.second + "</String>\n";
        s += "    </Strings>\n</Quivan>\n";
        dir_.Write("cfg/Settings.xml", s);
    }

    // Spawns quivand (stdout and stderr to <dir>/stdout.txt, appended) and waits until it accepts.
    bool Start(std::chrono::milliseconds limit = 10000ms) {
        if (!Spawn()) return false;
        auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (CanConnect(port_)) return true;
            if (!Alive()) return false;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    bool Spawn() {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        const std::string sOut = dir_.File("stdout.txt");
        posix_spawn_file_actions_addopen(&fa, 1, sOut.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        int r = testspawn::Spawn(pid_, {testspawn::QuivandPath()}, testspawn::EnvironWith("QUIVAN_HOME", dir_.Path()), &fa);
        posix_spawn_file_actions_destroy(&fa);
        if (r != 0) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    bool Alive() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            exitStatus_ = status;
            return false;
        }
        return true;
    }

    // SIGTERM and wait; the exit code, or -1 when it had to be killed after the limit.
    int Stop(std::chrono::milliseconds limit = 15000ms) {
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        return WaitExit(limit);
    }

    int WaitExit(std::chrono::milliseconds limit) {
        auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (!Alive()) return WIFEXITED(exitStatus_) ? WEXITSTATUS(exitStatus_) : 128 + WTERMSIG(exitStatus_);
            std::this_thread::sleep_for(1ms);
        }
        Kill();
        return -1;
    }

    void Kill() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, &exitStatus_, 0);
        pid_ = -1;
    }

    // Everything the hub printed so far, and its logs (for failure messages).
    std::string Output() { return dir_.Read("stdout.txt"); }

private:
    TempHubDir dir_;
    uint16_t port_;
    pid_t pid_ = -1;
    int exitStatus_ = 0;
};

// The client is the tests' one NMDC client (tests/support/Nmdcclient.h); these are the crowd's
// texts and the login of the process tests, which takes the login's commands off the client's
// input (what comes after is what the test reads).
using NmdcConn = hubtest::Client;

inline std::string KeyReply(const std::string& sLock, const std::string& sNick) {
    return "$Supports NoGetINFO NoHello UserIP2|$Key " + KeyFor(sLock) + "|$ValidateNick " + sNick + "|";
}
inline std::string InfoReply(const std::string& sNick) {
    return "$Version 1,0091|$GetNickList|$MyINFO $ALL " + sNick + " fault test<++ V:0.1,M:P,H:1/0/0,S:3>$ $100\x01$$1000$|";
}

// Connects from srcIp with Ethernet-sized segments (and that receive buffer when > 0).
inline bool Connect(NmdcConn& c, uint32_t srcIp, uint16_t port, int rcvBuf = 0) {
    return c.ConnectFrom(srcIp, port, rcvBuf, true);
}

// The whole login, blocking: true once the hub sent this user's own MyINFO back; the commands up
// to it are taken off the input.
inline bool Login(NmdcConn& c, const std::string& sNick, std::chrono::milliseconds limit = 15000ms) {
    hubtest::LoginInfo info;
    info.sSupports = "NoGetINFO NoHello UserIP2";
    info.sMyInfo = "$MyINFO $ALL " + sNick + " fault test<++ V:0.1,M:P,H:1/0/0,S:3>$ $100\x01$$1000$|";
    c.limit.time = limit;
    if (!c.LogIn(sNick, info)) return false;
    const size_t p = c.in.find('|', c.in.find("$MyINFO $ALL " + sNick + " "));
    c.in.erase(0, p + 1);
    return true;
}

// Takes commands until one answers true; false on close or after the limit.
inline bool WaitFor(NmdcConn& c, const std::function<bool(const std::string&)>& onCmd, std::chrono::milliseconds limit) {
    return c.WaitForCommand(onCmd, hubtest::WaitLimit{INT_MAX, limit});
}

// Waits until the hub closes the connection, handing the commands seen to onCmd when given. False
// when it is still open after the limit.
inline bool WaitClosed(NmdcConn& c, std::chrono::milliseconds limit, const std::function<void(const std::string&)>& onCmd = nullptr) {
    std::string sCmd;
    return c.WaitUntil(
        [&] {
            while (c.NextCommand(sCmd))
                if (onCmd) onCmd(sCmd);
            if (c.closed) c.in.clear();
            return c.closed;
        },
        hubtest::WaitLimit{INT_MAX, limit});
}

// What a crowd saw while it chatted.
struct CrowdReport {
    int users = 0;
    int closed = 0;            // users the hub disconnected
    uint64_t sent = 0;         // chat lines sent
    uint64_t expected = 0;     // deliveries expected (every line to every user still online)
    uint64_t received = 0;     // deliveries seen
    uint64_t lost = 0;         // expected but never seen (a later line of the sender came first, or none)
    uint64_t duplicates = 0;   // seen again after a later line
    double p50Ms = 0, p99Ms = 0, maxMs = 0;  // delivery latency
    std::vector<std::string> hubLines;       // the first few lines from the hub's own nicks

    std::string Text() const {
        char s[256];
        snprintf(s, sizeof s,
                 "%d users, %d closed; %llu lines, %llu/%llu deliveries, %llu lost, %llu duplicated; "
                 "latency p50 %.1f ms, p99 %.1f ms, max %.1f ms",
                 users, closed, (unsigned long long)sent, (unsigned long long)received, (unsigned long long)expected,
                 (unsigned long long)lost, (unsigned long long)duplicates, p50Ms, p99Ms, maxMs);
        return s;
    }
};

// N users named <prefix><index> logged in from the addresses ipOf(index), chatting in main
// chat on a thread of their own. Every line is "<nick> <seq> T<send time, us> [padding]";
// every user expects every line of every user (its own included), once and in order.
class Crowd {
public:
    Crowd(uint16_t port, int n, std::function<uint32_t(int)> ipOf, std::string sPrefix = "c")
        : port_(port), prefix_(std::move(sPrefix)), users_(size_t(n)) {
        for (int i = 0; i < n; i++) {
            User& u = users_[size_t(i)];
            u.nick = prefix_ + std::to_string(i);
            u.ip = ipOf(i);
            u.next.assign(size_t(n), 0);
        }
    }
    ~Crowd() { StopThread(); }

    int Size() const { return int(users_.size()); }
    const std::string& Nick(int i) const { return users_[size_t(i)].nick; }

    // Connects and logs in every user; true when each one has every other user's MyINFO.
    bool LoginAll(std::chrono::milliseconds limit = 30000ms) {
        for (User& u : users_) {
            if (!Connect(u.conn, u.ip, port_)) return false;
        }
        auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            Pump(10);
            int ready = 0;
            for (User& u : users_) ready += (u.infos >= int(users_.size())) ? 1 : 0;
            if (ready == int(users_.size())) return true;
            for (User& u : users_)
                if (u.conn.Closed()) return false;
        }
        return false;
    }

    std::string LoginState() const {
        std::string s;
        int states[4] = {};
        for (const User& u : users_) states[u.stage]++;
        s = "awaiting lock " + std::to_string(states[0]) + ", awaiting hello " + std::to_string(states[1]) +
            ", awaiting lists " + std::to_string(states[2]) + ", in " + std::to_string(states[3]);
        return s;
    }

    // Starts chatting: `senders` users (the first ones) each send a line every interval, with
    // `padding` extra bytes; 0 senders means everybody.
    void StartChat(std::chrono::milliseconds interval, int senders = 0, size_t padding = 0) {
        StopThread();
        interval_ = uint64_t(interval.count()) * 1000u;
        senders_ = senders > 0 ? std::min(senders, Size()) : Size();
        padding_ = std::string(padding, 'x');
        uint64_t now = NowUs();
        for (int i = 0; i < senders_; i++) users_[size_t(i)].due = now + interval_ * uint64_t(i) / uint64_t(senders_);
        chatting_ = true;
        stop_ = false;
        thread_ = std::thread([this] {
            while (!stop_) {
                if (chatting_) SendDue();
                Pump(5);
                if (!chatting_ && Missing() == 0) drained_ = true;
            }
        });
    }

    // Stops sending, waits until every delivery arrived (or the limit passed) and reports.
    CrowdReport StopChat(std::chrono::milliseconds drain = 10000ms) {
        chatting_ = false;
        auto end = Clock::now() + drain;
        drained_ = false;
        while (Clock::now() < end && !drained_) std::this_thread::sleep_for(20ms);
        StopThread();
        return Report();
    }

    // Latency of the deliveries seen so far (ms), for a phase of a test.
    double MaxLatencyMs() const { return double(maxLatUs_.load()) / 1000.0; }
    void ResetMaxLatency() { maxLatUs_ = 0; }

private:
    struct User {
        NmdcConn conn;
        std::string nick;
        uint32_t ip = 0;
        int stage = 0;  // 0 awaiting $Lock, 1 awaiting $Hello, 2 awaiting the lists, 3 in
        int infos = 0;
        std::vector<uint32_t> next;  // next line number expected from each sender
        uint32_t sent = 0;
        uint64_t due = 0;
        bool closedCounted = false;
    };

    void StopThread() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    void SendDue() {
        uint64_t now = NowUs();
        for (int i = 0; i < senders_; i++) {
            User& u = users_[size_t(i)];
            if (u.conn.Closed() || now < u.due) continue;
            u.due += interval_;
            if (u.due < now) u.due = now + interval_;
            std::string s = "<" + u.nick + "> " + std::to_string(u.sent) + " T" + std::to_string(now);
            if (!padding_.empty()) s += " " + padding_;
            s += "|";
            u.sent++;
            sentTotal_++;
            u.conn.Queue(s);
        }
    }

    void Pump(int timeoutMs) {
        std::vector<pollfd> pfs(users_.size());
        for (size_t i = 0; i < users_.size(); i++) {
            User& u = users_[i];
            u.conn.Flush();
            pfs[i] = {u.conn.Closed() ? -1 : u.conn.Fd(), short(POLLIN | (u.conn.WantsWrite() ? POLLOUT : 0)), 0};
        }
        poll(pfs.data(), nfds_t(pfs.size()), timeoutMs);
        for (size_t i = 0; i < users_.size(); i++) {
            if (pfs[i].fd < 0 || pfs[i].revents == 0) continue;
            User& u = users_[i];
            if (pfs[i].revents & POLLOUT) u.conn.Flush();
            u.conn.Read([&](const char* p, size_t n) { OnCommand(u, p, n); });
        }
    }

    void OnCommand(User& u, const char* p, size_t n) {
        if (n > 6 && memcmp(p, "$Lock ", 6) == 0 && u.stage == 0) {
            u.conn.Queue(KeyReply(std::string(p, n), u.nick));
            u.stage = 1;
        } else if (n > 7 && memcmp(p, "$Hello ", 7) == 0 && u.stage == 1 && std::string(p + 7, n - 7) == u.nick) {
            u.conn.Queue(InfoReply(u.nick));
            u.stage = 2;
        } else if (n > 13 && memcmp(p, "$MyINFO $ALL ", 13) == 0) {
            int idx = IndexOf(p + 13, p + n, ' ');
            if (idx >= 0) {
                u.infos++;
                if (&users_[size_t(idx)] == &u) u.stage = 3;
            }
        } else if (n > 1 && p[0] == '<') {
            const char* end = p + n;
            int idx = IndexOf(p + 1, end, '>');
            if (idx < 0) {
                if (hubLines_.size() < 8) hubLines_.emplace_back(p, std::min<size_t>(n, 200));
                return;
            }
            const char* q = static_cast<const char*>(memchr(p, '>', n)) + 1;
            if (q >= end || *q != ' ') return;
            uint32_t seq = 0;
            for (++q; q < end && *q >= '0' && *q <= '9'; ++q) seq = seq * 10 + uint32_t(*q - '0');
            uint64_t t = 0;
            if (q + 2 < end && q[0] == ' ' && q[1] == 'T')
                for (q += 2; q < end && *q >= '0' && *q <= '9'; ++q) t = t * 10 + uint64_t(*q - '0');
            uint32_t& next = u.next[size_t(idx)];
            if (seq >= next) {
                skipped_ += seq - next;  // lines that never came
                next = seq + 1;
                received_++;
            } else {
                duplicates_++;
            }
            uint64_t now = NowUs();
            uint64_t lat = now > t ? now - t : 0;
            {
                std::lock_guard<std::mutex> g(latMutex_);
                lat_.push_back(uint32_t(std::min<uint64_t>(lat, UINT32_MAX)));
            }
            uint64_t m = maxLatUs_.load();
            while (lat > m && !maxLatUs_.compare_exchange_weak(m, lat)) {
            }
        }
    }

    // Index of a crowd nick "<prefix><digits>" ending at `stop`, or -1.
    int IndexOf(const char* p, const char* end, char stop) const {
        if (size_t(end - p) <= prefix_.size() || memcmp(p, prefix_.data(), prefix_.size()) != 0) return -1;
        p += prefix_.size();
        int idx = 0, digits = 0;
        for (; p < end && *p >= '0' && *p <= '9'; ++p, ++digits) idx = idx * 10 + (*p - '0');
        if (digits == 0 || p >= end || *p != stop || idx >= int(users_.size())) return -1;
        return idx;
    }

    uint64_t Missing() const {
        uint64_t missing = 0;
        for (const User& r : users_) {
            if (r.conn.Closed()) continue;
            for (size_t s = 0; s < users_.size(); s++) {
                uint32_t sent = users_[s].sent, got = r.next[s];
                if (got < sent) missing += sent - got;
            }
        }
        return missing;
    }

    CrowdReport Report() {
        CrowdReport rep;
        rep.users = Size();
        rep.sent = sentTotal_;
        for (const User& r : users_) {
            if (r.conn.Closed()) {
                rep.closed++;
                continue;
            }
            for (const User& s : users_) rep.expected += s.sent;
        }
        rep.received = received_;
        rep.lost = Missing() + skipped_;
        rep.duplicates = duplicates_;
        rep.hubLines = hubLines_;
        std::lock_guard<std::mutex> g(latMutex_);
        if (!lat_.empty()) {
            std::sort(lat_.begin(), lat_.end());
            rep.p50Ms = lat_[lat_.size() / 2] / 1000.0;
            rep.p99Ms = lat_[std::min(lat_.size() - 1, lat_.size() * 99 / 100)] / 1000.0;
            rep.maxMs = lat_.back() / 1000.0;
        }
        return rep;
    }

    uint16_t port_;
    std::string prefix_;
    std::vector<User> users_;
    std::thread thread_;
    std::atomic<bool> stop_{false}, chatting_{false}, drained_{false};
    uint64_t interval_ = 1000000;
    int senders_ = 0;
    std::string padding_;
    uint64_t sentTotal_ = 0, received_ = 0, duplicates_ = 0, skipped_ = 0;
    std::vector<std::string> hubLines_;
    std::mutex latMutex_;
    std::vector<uint32_t> lat_;
    std::atomic<uint64_t> maxLatUs_{0};
};

}  // namespace hubproc
