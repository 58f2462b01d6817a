// Load generator: logs in N simulated NMDC clients over loopback and drives a hub through phases
// (login, main chat, search, private messages, idle), measuring deliveries, latency and the hub's
// processor time and memory from /proc/<pid>.
//
//   loadgen --port P --users N [--hub-pid PID] [--threads T] [--chat-senders S] [--chat-rate R]
//           [--chat-secs T] [--search-secs T] [--pm-secs T] [--idle-secs T] [--per-addr K]
//           [--connect-rate PER_SEC] [--login-until own] [--spin 1] [--burst 1] [--seed S] [--label NAME]
//
// Clients bind to source addresses 127.1.x.y, K clients per address, so that per-address limits
// of the hub do not stand in the way. Every timed message carries its send time (CLOCK_MONOTONIC,
// microseconds), so latency is measured at the receiver. Prints one JSON line and a summary.
//
// Each sender sends its lines evenly spread over its period (1/R seconds), at a phase of its own
// drawn at random (--seed), the way independent users type. With --burst 1 every sender sends in
// the same instant of each period instead, the hardest case for a server's latency and the
// cheapest for its sends: one send to each receiver carries all the period's lines.
//
// The login phase ends when every user holds every other user's MyINFO (with --login-until own,
// for a server that sends no user list, when its own MyINFO comes back): a hub that paces its
// logins and sends the lists later is charged for the lists. Every command the clients receive
// in that phase is counted, for the processor time per delivered command.
//
// With --spin 1 the worker threads poll without sleeping. On loopback the kernel charges the
// wake-up of a sleeping receiver to the sender's send(), so a sleeping generator makes every
// send of the server under test dearer than it would be towards clients on other machines.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Utility.h"

namespace {

uint64_t NowUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

struct Options {
    int port = 1209;
    int users = 100;
    int hubPid = 0;
    int threads = 4;
    int chatSenders = 20;
    double chatRate = 1.0;
    int chatSecs = 20;
    int searchSecs = 10;
    int pmSecs = 10;
    int idleSecs = 10;
    int perAddr = 200;
    int loginTimeout = 300;
    int connectRate = 400;  // connections per second over all threads: a hub's listen backlog is finite
    std::string label = "hub";
    bool untilOwnMyInfo = false;  // --login-until own: done when the own MyINFO comes back
    bool spin = false;            // --spin 1: workers never sleep in epoll_wait
    bool burst = false;           // --burst 1: all senders send in the same instant of each period
    unsigned seed = 1;            // --seed S: the senders' phases
};

enum Phase : int { PH_LOGIN, PH_CHAT, PH_SEARCH, PH_PM, PH_IDLE, PH_COUNT };
const char* kPhaseName[PH_COUNT] = {"login", "chat", "search", "pm", "idle"};

std::atomic<int> gPhase{PH_LOGIN};

struct Client {
    int fd = -1;
    int index = 0;
    uint32_t srcIp = 0;
    std::string nick;
    std::string in, out;
    bool wantOut = false;
    bool helloSeen = false;
    bool loggedIn = false;    // has every other user's MyINFO
    int myinfos = 0;          // distinct generator users' MyINFOs seen (duplicates counted once per index)
    std::vector<bool> seen;
    std::atomic<bool> closed{false};
};

// Per-thread latency samples and counters per phase.
struct Stats {
    uint64_t received[PH_COUNT] = {};
    uint64_t commands[PH_COUNT] = {};  // every command received, timed or not
    uint64_t timedReads[PH_COUNT] = {};  // reads that brought timed messages of the kind
    std::vector<uint32_t> latUs[PH_COUNT];
    uint64_t connectFailures = 0, closedByHub = 0;
};

class Worker {
public:
    Worker(const Options& o, int id) : opt_(o), id_(id) { ep_ = epoll_create1(EPOLL_CLOEXEC); }

    void Add(Client* c) { clients_.push_back(c); }
    Stats& stats() { return stats_; }
    std::vector<Client*>& clients() { return clients_; }

    bool Connect(Client* c) {
        c->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (c->fd < 0) return false;
        int one = 1;
        setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in src {};
        src.sin_family = AF_INET;
        src.sin_addr.s_addr = htonl(c->srcIp);
        if (bind(c->fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) return false;
        sockaddr_in dst {};
        dst.sin_family = AF_INET;
        dst.sin_port = htons(uint16_t(opt_.port));
        dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(c->fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0 && errno != EINPROGRESS) return false;
        epoll_event e {};
        e.events = EPOLLIN;
        e.data.ptr = c;
        epoll_ctl(ep_, EPOLL_CTL_ADD, c->fd, &e);
        return true;
    }

    // Queues bytes (thread-safe against the worker's own loop: called only from the worker).
    void Send(Client* c, const std::string& s) {
        c->out += s;
        Flush(c);
    }

    void Poll(int timeoutMs) {
        epoll_event evs[512];
        int n = epoll_wait(ep_, evs, 512, timeoutMs);
        for (int i = 0; i < n; ++i) {
            Client* c = static_cast<Client*>(evs[i].data.ptr);
            if (evs[i].events & EPOLLOUT) Flush(c);
            if (evs[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) Read(c);
        }
    }

    // Work asked of this worker by the driver, run on the worker's thread.
    void PostSend(int clientIdx, std::string s) {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.emplace_back(clientIdx, std::move(s));
    }
    void RunPending() {
        std::vector<std::pair<int, std::string>> batch;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            batch.swap(pending_);
        }
        for (auto& p : batch) {
            Client* c = clients_[size_t(p.first)];
            if (!c->closed) Send(c, p.second);
        }
    }

private:
    void Flush(Client* c) {
        while (!c->out.empty()) {
            ssize_t n = send(c->fd, c->out.data(), c->out.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            c->out.erase(0, size_t(n));
        }
        bool want = !c->out.empty();
        if (want != c->wantOut) {
            epoll_event e {};
            e.events = want ? uint32_t(EPOLLIN | EPOLLOUT) : uint32_t(EPOLLIN);
            e.data.ptr = c;
            epoll_ctl(ep_, EPOLL_CTL_MOD, c->fd, &e);
            c->wantOut = want;
        }
    }

    void Read(Client* c) {
        char buf[65536];
        for (;;) {
            ssize_t r = recv(c->fd, buf, sizeof buf, 0);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
                if (!c->closed) {
                    c->closed = true;
                    ++stats_.closedByHub;
                    epoll_ctl(ep_, EPOLL_CTL_DEL, c->fd, nullptr);
                }
                return;
            }
            if (r < 0) return;
            c->in.append(buf, size_t(r));
            if (size_t(r) < sizeof buf) break;
        }
        size_t s = 0, p;
        const int ph = gPhase.load(std::memory_order_relaxed);
        uint64_t timed[PH_COUNT];
        std::copy(std::begin(stats_.received), std::end(stats_.received), timed);
        while ((p = c->in.find('|', s)) != std::string::npos) {
            Command(c, c->in.data() + s, p - s);
            ++stats_.commands[ph];
            s = p + 1;
        }
        // Messages per read: what one send of the server carried (a reader keeping up gets
        // each send in a read of its own).
        for (int k = 0; k < PH_COUNT; ++k) stats_.timedReads[k] += stats_.received[k] != timed[k];
        c->in.erase(0, s);
    }

    // Reads the time stamp "T<us>" that ends a timed message's text.
    static bool Stamp(const char* p, size_t n, uint64_t& us) {
        const char* t = static_cast<const char*>(memrchr(p, 'T', n));
        if (!t) return false;
        us = 0;
        const char* e = p + n;
        for (++t; t < e && *t >= '0' && *t <= '9'; ++t) us = us * 10 + uint64_t(*t - '0');
        return us != 0;
    }

    // A timed message counts for the phase of its kind, not the phase it arrives in: the last
    // searches of a spread phase may come back after the next phase began.
    void Timed(int ph, const char* p, size_t n) {
        uint64_t t;
        if (!Stamp(p, n, t)) return;
        uint64_t now = NowUs();
        stats_.received[ph]++;
        stats_.latUs[ph].push_back(uint32_t(std::min<uint64_t>(now > t ? now - t : 0, UINT32_MAX)));
    }

    void Command(Client* c, const char* p, size_t n) {
        if (n >= 6 && memcmp(p, "$Lock ", 6) == 0) {
            std::string lock(p, n);
            const char* key = ComputeKeyFromLock(lock.c_str(), lock.size());
            std::string s = "$Supports NoGetINFO NoHello UserIP2|$Key ";
            s += key ? key : "none";
            s += "|$ValidateNick " + c->nick + "|";
            Send(c, s);
        } else if (n > 7 && memcmp(p, "$Hello ", 7) == 0) {
            if (!c->helloSeen && std::string(p + 7, n - 7) == c->nick) {
                c->helloSeen = true;
                char ip[32];
                uint32_t a = c->srcIp;
                snprintf(ip, sizeof ip, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
                std::string s = "$Version 1,0091|$GetNickList|$MyINFO $ALL " + c->nick +
                                " load client<LG V:1.0,M:A,H:1/0/0,S:3>$ $100\x01$$" +
                                std::to_string(1000000000ull + uint64_t(c->index)) + "$|";
                Send(c, s);
            }
        } else if (n > 12 && memcmp(p, "$MyINFO $ALL ", 13) == 0) {
            // Generator nicks are "u<index>".
            const char* nk = p + 13;
            if (nk < p + n && *nk == 'u') {
                int idx = atoi(nk + 1);
                if (opt_.untilOwnMyInfo && idx == c->index && !c->loggedIn) {
                    c->loggedIn = true;
                    loggedIn_.fetch_add(1);
                }
                if (idx >= 0 && idx < int(c->seen.size()) && idx != c->index && !c->seen[size_t(idx)]) {
                    c->seen[size_t(idx)] = true;
                    ++c->myinfos;
                }
            }
            if (!opt_.untilOwnMyInfo && !c->loggedIn && c->myinfos >= opt_.users - 1) {
                c->loggedIn = true;
                loggedIn_.fetch_add(1);
            }
        } else if (n > 0 && p[0] == '<') {
            // Main chat from another generator user ("<u12> chat T123").
            if (n > 2 && p[1] == 'u' && memcmp(p + 1, c->nick.data(), c->nick.size()) == 0 &&
                p[1 + c->nick.size()] == '>')
                return;  // own echo
            if (n > 7 && memmem(p, n, "> chat T", 8)) Timed(PH_CHAT, p, n);
        } else if (n > 8 && memcmp(p, "$Search ", 8) == 0) {
            if (memmem(p, n, "?bench", 6)) {
                // Own searches coming back are not deliveries.
                char ip[64];
                uint32_t a = c->srcIp;
                int l = snprintf(ip, sizeof ip, "$Search %u.%u.%u.%u:%d ", a >> 24, (a >> 16) & 255, (a >> 8) & 255,
                                 a & 255, 4000 + c->index % 60000);
                if (size_t(l) <= n && memcmp(p, ip, size_t(l)) == 0) return;
                Timed(PH_SEARCH, p, n);
            }
        } else if (n > 5 && memcmp(p, "$To: ", 5) == 0) {
            if (memmem(p, n, " pm T", 5)) Timed(PH_PM, p, n);
        }
    }

public:
    std::atomic<int> loggedIn_{0};

private:
    const Options& opt_;
    int id_;
    int ep_;
    std::vector<Client*> clients_;
    Stats stats_;
    std::mutex mutex_;
    std::vector<std::pair<int, std::string>> pending_;
};

struct HubFigures {
    uint64_t cpuNs = 0;   // on-CPU time from schedstat
    uint64_t rssKb = 0;
};

// The machine's load average over the last minute, for judging a run on a shared machine.
double LoadAverage() {
    double l = -1;
    if (FILE* f = fopen("/proc/loadavg", "r")) {
        if (fscanf(f, "%lf", &l) != 1) l = -1;
        fclose(f);
    }
    return l;
}

bool ReadHub(int pid, HubFigures& f) {
    if (pid <= 0) return false;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/schedstat", pid);
    FILE* s = fopen(path, "r");
    if (!s) return false;
    unsigned long long ns = 0;
    if (fscanf(s, "%llu", &ns) != 1) ns = 0;
    fclose(s);
    f.cpuNs = ns;
    snprintf(path, sizeof path, "/proc/%d/status", pid);
    FILE* st = fopen(path, "r");
    if (st) {
        char line[256];
        while (fgets(line, sizeof line, st)) {
            unsigned long long kb;
            if (sscanf(line, "VmRSS: %llu", &kb) == 1) f.rssKb = kb;
        }
        fclose(st);
    }
    return true;
}

uint32_t Pct(std::vector<uint32_t>& v, double q) {
    if (v.empty()) return 0;
    size_t k = size_t(q * double(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + long(k), v.end());
    return v[k];
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        const char* v = argv[i + 1];
        if (k == "--port") o.port = atoi(v);
        else if (k == "--users") o.users = atoi(v);
        else if (k == "--hub-pid") o.hubPid = atoi(v);
        else if (k == "--threads") o.threads = std::max(1, atoi(v));
        else if (k == "--chat-senders") o.chatSenders = atoi(v);
        else if (k == "--chat-rate") o.chatRate = atof(v);
        else if (k == "--chat-secs") o.chatSecs = atoi(v);
        else if (k == "--search-secs") o.searchSecs = atoi(v);
        else if (k == "--pm-secs") o.pmSecs = atoi(v);
        else if (k == "--idle-secs") o.idleSecs = atoi(v);
        else if (k == "--per-addr") o.perAddr = std::max(1, atoi(v));
        else if (k == "--login-timeout") o.loginTimeout = atoi(v);
        else if (k == "--label") o.label = v;
        else if (k == "--connect-rate") o.connectRate = std::max(1, atoi(v));
        else if (k == "--login-until") o.untilOwnMyInfo = std::string(v) == "own";
        else if (k == "--spin") o.spin = atoi(v) != 0;
        else if (k == "--burst") o.burst = atoi(v) != 0;
        else if (k == "--seed") o.seed = unsigned(strtoul(v, nullptr, 10));
        else {
            fprintf(stderr, "unknown option %s\n", k.c_str());
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);

    std::vector<Client> clients(size_t(o.users));
    std::vector<std::unique_ptr<Worker>> workers;
    for (int t = 0; t < o.threads; ++t) workers.push_back(std::make_unique<Worker>(o, t));
    for (int i = 0; i < o.users; ++i) {
        Client& c = clients[size_t(i)];
        c.index = i;
        c.nick = std::to_string(i);
        c.nick.insert(0, 1, 'u');
        int a = i / o.perAddr;
        c.srcIp = (127u << 24) | (1u << 16) | (uint32_t(a / 250) << 8) | uint32_t(a % 250 + 1);
        c.seen.assign(size_t(o.users), false);
        workers[size_t(i % o.threads)]->Add(&c);
    }

    const double load0 = LoadAverage();
    std::atomic<bool> stop{false};
    HubFigures h0, h1;
    ReadHub(o.hubPid, h0);
    uint64_t tLogin0 = NowUs();
    std::vector<std::thread> threads;
    std::atomic<uint64_t> connectFailures{0};
    for (auto& w : workers) {
        threads.emplace_back([&, wp = w.get()] {
            // Connections are paced: a burst beyond the hub's accept rate overflows its listen
            // backlog, and a dropped handshake of a protocol where the server speaks first is
            // never noticed by the client.
            const uint64_t gap = uint64_t(1e6 * o.threads / o.connectRate);
            uint64_t next = NowUs();
            for (Client* c : wp->clients()) {
                while (NowUs() < next) wp->Poll(o.spin ? 0 : 1);
                next += gap;
                if (!wp->Connect(c)) connectFailures++;
                wp->Poll(0);
            }
            while (!stop.load()) {
                wp->RunPending();
                wp->Poll(o.spin ? 0 : 5);
            }
        });
    }
    auto totalLoggedIn = [&] {
        int s = 0;
        for (auto& w : workers) s += w->loggedIn_.load();
        return s;
    };
    while (totalLoggedIn() < o.users && NowUs() - tLogin0 < uint64_t(o.loginTimeout) * 1000000u) usleep(10000);
    uint64_t tLogin1 = NowUs();
    ReadHub(o.hubPid, h1);
    int logged = totalLoggedIn();
    if (logged < o.users) {
        // Say how far the logins got, for finding where they stall.
        int hello = 0, minSeen = o.users, maxSeen = 0;
        for (const Client& c : clients) {
            hello += c.helloSeen;
            minSeen = std::min(minSeen, c.myinfos);
            maxSeen = std::max(maxSeen, c.myinfos);
        }
        fprintf(stderr, "login incomplete: %d/%d got $Hello; MyINFOs of others seen per user: min %d, max %d\n", hello,
                o.users, minSeen, maxSeen);
    }

    struct PhaseResult {
        uint64_t sent = 0, expected = 0, received = 0, commands = 0, reads = 0, cpuNs = 0;
        uint64_t startUs = 0;  // CLOCK_MONOTONIC, for cutting a profile into phases
        uint32_t p50 = 0, p99 = 0, max = 0;
        double secs = 0;
    } res[PH_COUNT];
    res[PH_LOGIN].cpuNs = h1.cpuNs - h0.cpuNs;
    res[PH_LOGIN].secs = double(tLogin1 - tLogin0) / 1e6;
    res[PH_LOGIN].startUs = tLogin0;
    uint64_t rssBase = 0;
    {
        // The hub's resident memory before any client came is read by the caller (--rss-base is
        // not needed: the first reading of h0 was taken before connecting).
        rssBase = h0.rssKb;
    }
    uint64_t rssAfterLogin = h1.rssKb;
    uint64_t rssAfterChat = 0;

    auto runPhase = [&](Phase ph, int secs, int senders, double rate) {
        gPhase = ph;
        HubFigures a, b;
        ReadHub(o.hubPid, a);
        uint64_t start = NowUs();
        res[ph].startUs = start;
        uint64_t sent = 0, expected = 0;
        int sendersN = std::min(senders, o.users);
        if (secs > 0 && sendersN > 0 && rate > 0) {
            // Each sender's next send time; spread: a phase of its own within the period.
            const uint64_t interval = uint64_t(1e6 / rate);
            const uint64_t end = start + uint64_t(secs) * 1000000u;
            std::vector<uint64_t> due(size_t(sendersN), start);
            if (!o.burst) {
                uint64_t r = 0x9E3779B97F4A7C15ull * (uint64_t(o.seed) + uint64_t(ph) * 7919u);
                for (auto& d : due) {
                    r ^= r << 13, r ^= r >> 7, r ^= r << 17;  // xorshift64
                    d += r % interval;
                }
            }
            unsigned seq = 0;
            for (;;) {
                const uint64_t next = *std::min_element(due.begin(), due.end());
                if (next >= end) break;
                const uint64_t now0 = NowUs();
                if (now0 < next) {
                    usleep(useconds_t(std::min<uint64_t>(next - now0, 1000)));
                    continue;
                }
                for (int s = 0; s < sendersN; ++s) {
                    if (due[size_t(s)] > now0) continue;
                    due[size_t(s)] += interval;
                    int idx = (s * (o.users / sendersN)) % o.users;
                    Client& c = clients[size_t(idx)];
                    if (c.closed) continue;
                    std::string msg;
                    uint64_t t = NowUs();
                    if (ph == PH_CHAT) {
                        msg = "<" + c.nick + "> chat T" + std::to_string(t) + "|";
                        expected += uint64_t(o.users - 1);
                    } else if (ph == PH_SEARCH) {
                        uint32_t ip = c.srcIp;
                        char buf[128];
                        snprintf(buf, sizeof buf, "$Search %u.%u.%u.%u:%d F?T?0?1?bench$T%" PRIu64 "|", ip >> 24,
                                 (ip >> 16) & 255, (ip >> 8) & 255, ip & 255, 4000 + c.index % 60000, t);
                        msg = buf;
                        expected += uint64_t(o.users - 1);
                    } else if (ph == PH_PM) {
                        int to = (idx + 1 + int(seq++ % unsigned(std::max(1, o.users - 1)))) % o.users;
                        if (to == idx) to = (to + 1) % o.users;
                        const std::string& tn = clients[size_t(to)].nick;
                        msg = "$To: " + tn + " From: " + c.nick + " $<" + c.nick + "> pm T" + std::to_string(t) + "|";
                        expected += 1;
                    }
                    workers[size_t(idx % o.threads)]->PostSend(idx / o.threads, msg);
                    ++sent;
                }
            }
        } else if (secs > 0) {
            usleep(useconds_t(secs) * 1000000u);
        }
        // Let the last deliveries arrive (searches also wait for the hub's search cycle).
        if (ph != PH_IDLE) usleep(ph == PH_SEARCH ? 2500000 : 1500000);
        ReadHub(o.hubPid, b);
        if (ph == PH_CHAT) rssAfterChat = b.rssKb;
        res[ph].sent = sent;
        res[ph].expected = expected;
        res[ph].cpuNs = b.cpuNs - a.cpuNs;
        res[ph].secs = double(NowUs() - start) / 1e6;
    };
    if (logged == o.users) {
        runPhase(PH_CHAT, o.chatSecs, o.chatSenders, o.chatRate);
        runPhase(PH_SEARCH, o.searchSecs, o.chatSenders, o.chatRate);
        runPhase(PH_PM, o.pmSecs, o.chatSenders, o.chatRate);
        runPhase(PH_IDLE, o.idleSecs, 0, 0);
    }
    stop = true;
    for (auto& t : threads) t.join();

    uint64_t closedByHub = 0;
    for (int ph = 0; ph < PH_COUNT; ++ph) {
        std::vector<uint32_t> all;
        for (auto& w : workers) {
            res[ph].received += w->stats().received[ph];
            res[ph].commands += w->stats().commands[ph];
            res[ph].reads += w->stats().timedReads[ph];
            all.insert(all.end(), w->stats().latUs[ph].begin(), w->stats().latUs[ph].end());
        }
        res[ph].p50 = Pct(all, 0.50);
        res[ph].p99 = Pct(all, 0.99);
        res[ph].max = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
    }
    for (auto& w : workers) closedByHub += w->stats().closedByHub;

    double idleShare = res[PH_IDLE].secs > 0 ? double(res[PH_IDLE].cpuNs) / 1e9 / res[PH_IDLE].secs * 100.0 : 0;
    auto perDelivery = [&](int ph) {
        return res[ph].received ? double(res[ph].cpuNs) / 1e3 / double(res[ph].received) : 0.0;
    };
    double rssPerUserLogin = o.users ? (double(rssAfterLogin) - double(rssBase)) * 1024.0 / o.users : 0;
    double rssPerUserChat = o.users && rssAfterChat ? (double(rssAfterChat) - double(rssBase)) * 1024.0 / o.users : 0;
    const double load1 = LoadAverage();
    const double nsPerLoginCommand =
        res[PH_LOGIN].commands ? double(res[PH_LOGIN].cpuNs) / double(res[PH_LOGIN].commands) : 0.0;

    printf("{\"label\":\"%s\",\"users\":%d,\"logged_in\":%d,\"connect_failures\":%" PRIu64
           ",\"closed_by_hub\":%" PRIu64 ",\"login_secs\":%.3f,\"logins_per_sec\":%.1f,\"cpu_us_per_login\":%.2f"
           ",\"login_commands\":%" PRIu64 ",\"cpu_ns_per_login_command\":%.1f,\"burst\":%s,\"load_start\":%.2f"
           ",\"load_end\":%.2f",
           o.label.c_str(), o.users, logged, uint64_t(connectFailures.load()), closedByHub, res[PH_LOGIN].secs,
           res[PH_LOGIN].secs > 0 ? logged / res[PH_LOGIN].secs : 0.0,
           logged ? double(res[PH_LOGIN].cpuNs) / 1e3 / logged : 0.0, res[PH_LOGIN].commands, nsPerLoginCommand,
           o.burst ? "true" : "false", load0, load1);
    for (int ph = PH_CHAT; ph <= PH_PM; ++ph)
        printf(",\"%s\":{\"sent\":%" PRIu64 ",\"expected\":%" PRIu64 ",\"received\":%" PRIu64
               ",\"lost\":%" PRId64 ",\"p50_ms\":%.2f,\"p99_ms\":%.2f,\"max_ms\":%.2f,\"cpu_us_per_delivery\":%.4f"
               ",\"per_read\":%.2f}",
               kPhaseName[ph], res[ph].sent, res[ph].expected, res[ph].received,
               int64_t(res[ph].expected) - int64_t(res[ph].received), res[ph].p50 / 1e3, res[ph].p99 / 1e3,
               res[ph].max / 1e3, perDelivery(ph), res[ph].reads ? double(res[ph].received) / double(res[ph].reads) : 0.0);
    printf(",\"phase_start_s\":{");
    for (int ph = 0; ph < PH_COUNT; ++ph)
        printf("%s\"%s\":%.6f", ph ? "," : "", kPhaseName[ph], double(res[ph].startUs) / 1e6);
    printf("}");
    printf(",\"idle_cpu_percent\":%.3f,\"rss_base_kb\":%" PRIu64 ",\"rss_bytes_per_user_after_login\":%.0f"
           ",\"rss_bytes_per_user_after_chat\":%.0f}\n",
           idleShare, rssBase, rssPerUserLogin, rssPerUserChat);
    fprintf(stderr,
            "%s N=%d: logged in %d in %.2fs (%.1f us hub CPU/login); chat %" PRIu64 "/%" PRIu64
            " delivered, p99 %.1f ms, %.3f us/delivery; search %" PRIu64 "/%" PRIu64 " p99 %.1f ms, %.3f us/delivery;"
            " pm %" PRIu64 "/%" PRIu64 "; idle %.2f%% CPU; RSS %.0f B/user after login, %.0f after chat\n",
            o.label.c_str(), o.users, logged, res[PH_LOGIN].secs,
            logged ? double(res[PH_LOGIN].cpuNs) / 1e3 / logged : 0.0, res[PH_CHAT].received, res[PH_CHAT].expected,
            res[PH_CHAT].p99 / 1e3, perDelivery(PH_CHAT), res[PH_SEARCH].received, res[PH_SEARCH].expected,
            res[PH_SEARCH].p99 / 1e3, perDelivery(PH_SEARCH), res[PH_PM].received, res[PH_PM].expected, idleShare,
            rssPerUserLogin, rssPerUserChat);
    return logged == o.users ? 0 : 1;
}
