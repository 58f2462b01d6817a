// Fault tests: the built quivand, run as a child process, facing hostile or broken peers over
// loopback while a crowd of ordinary users chats. Each test asserts that the others keep being
// served and lose nothing, and prints what the hub did ("[fault] ..." lines).
//
// Figures scale with environment variables: QUIVAN_FAULT_STORM (connections of the storm, 3000),
// QUIVAN_FAULT_FLOOD_KB (kilobytes of valid commands of the flooder, 2048), QUIVAN_FAULT_KILL_ROUNDS
// (SIGKILL rounds of the save test, 60). The flooder's figure is bounded by the hub itself: it
// reads at most 16 KiB per user per receive phase (about 80 KB/s), so 2 MB take half a minute and
// 100 MB over twenty minutes (the time limits grow with the figure).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <iterator>
#include <random>
#include <set>
#include <tinyxml.h>

#include "foundation/Xmlfile.h"
#include "tests/app/Hubprocess.h"

namespace {

using namespace hubproc;
using Ints = std::vector<std::pair<std::string, int>>;

// Chat limits raised so that the crowd's own chat never trips the flood protection, and the login
// throttle opened so that a crowd logs in within seconds. The limits under test keep their defaults.
Ints ChatFriendly(Ints extra = {}) {
    Ints v = {{"MaxSimultaneousLogins", 500},   {"MainChatMessages", 29999},      {"MainChatMessages2", 29999},
              {"SameMainChatMessages", 29999},  {"GlobalMainChatMessages", 29999}, {"ChatIntervalMessages", 29999}};
    v.insert(v.end(), extra.begin(), extra.end());
    return v;
}

void Note(const std::string& s) {
    printf("[fault] %s\n", s.c_str());
    fflush(stdout);
}

// The crowd lost nothing and nobody of it was closed.
void ExpectServed(const CrowdReport& r, double maxLatencyMs) {
    EXPECT_EQ(r.closed, 0) << r.Text();
    EXPECT_EQ(r.lost, 0u) << r.Text();
    EXPECT_EQ(r.duplicates, 0u) << r.Text();
    EXPECT_EQ(r.received, r.expected) << r.Text();
    EXPECT_GT(r.sent, 0u);
    EXPECT_LT(r.maxMs, maxLatencyMs) << r.Text();
}

std::string Joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& l : v) s += "\n    " + l;
    return s;
}

// --- Connection storm ----------------------------------------------------------------------

struct StormResult {
    long total = 0, greeted = 0, refused = 0, unanswered = 0;
    double secs = 0;
};

// `total` connections from srcIp in batches: each batch is connected at once, every connection
// is classified by its first answer ($Lock = admitted, end of stream = refused), then reset.
StormResult Storm(uint16_t port, uint32_t srcIp, long total, int batch) {
    StormResult r;
    auto t0 = Clock::now();
    char buf[256];
    while (r.total < total) {
        const int n = int(std::min<long>(batch, total - r.total));
        std::vector<pollfd> pfs;
        for (int i = 0; i < n; i++) {
            int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in src{};
            src.sin_family = AF_INET;
            src.sin_addr.s_addr = htonl(srcIp);
            sockaddr_in dst{};
            dst.sin_family = AF_INET;
            dst.sin_port = htons(port);
            dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
                (connect(s, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0 && errno != EINPROGRESS)) {
                if (s >= 0) close(s);
                r.refused++;
                continue;
            }
            pfs.push_back({s, POLLIN, 0});
        }
        r.total += n;
        size_t open = pfs.size();
        auto end = Clock::now() + 3s;
        while (open > 0 && Clock::now() < end) {
            poll(pfs.data(), nfds_t(pfs.size()), 20);
            for (pollfd& p : pfs) {
                if (p.events == 0 || p.revents == 0) continue;
                ssize_t got = recv(p.fd, buf, sizeof buf, 0);
                if (got < 0 && errno == EAGAIN) continue;
                if (got >= 6 && memcmp(buf, "$Lock ", 6) == 0) r.greeted++;
                else r.refused++;
                p.events = 0;
                open--;
            }
        }
        for (pollfd& p : pfs) {
            if (p.events != 0) r.unanswered++;
            linger l{1, 0};
            setsockopt(p.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            close(p.fd);
        }
    }
    r.secs = SecondsSince(t0);
    return r;
}

// Thousands of connections from one address, far faster than NewConnectionsCount (10 in 60 s)
// allows, while 100 users on other addresses chat: the storm's address gets its 10 connections
// and no more, the chat loses nothing, and other addresses can still log in.
TEST(FaultTest, ConnectionStormFromOneAddressWhileAHundredUsersChat) {
    HubProcess hub;
    hub.WriteSettings(ChatFriendly());
    ASSERT_TRUE(hub.Start()) << hub.Output();

    Crowd crowd(hub.Port(), 100, [](int i) { return Loopback(10 + uint32_t(i)); });
    ASSERT_TRUE(crowd.LoginAll()) << crowd.LoginState() << hub.Output();
    crowd.StartChat(2000ms);  // 50 lines a second in all, each to 100 users
    std::this_thread::sleep_for(2s);
    const double baselineMs = crowd.MaxLatencyMs();
    crowd.ResetMaxLatency();

    const long total = EnvLong("QUIVAN_FAULT_STORM", 3000);
    StormResult st = Storm(hub.Port(), Loopback(2), total, 200);
    const double stormMs = crowd.MaxLatencyMs();

    // After the storm: its address is still refused (the window lasts 60 s), another logs in.
    StormResult after = Storm(hub.Port(), Loopback(2), 1, 1);
    NmdcConn late;
    ASSERT_TRUE(Connect(late, Loopback(3), hub.Port()));
    auto tLate = Clock::now();
    EXPECT_TRUE(Login(late, "latecomer")) << hub.Output();
    const double lateSecs = SecondsSince(tLate);
    std::this_thread::sleep_for(1s);
    CrowdReport rep = crowd.StopChat();

    char s[512];
    snprintf(s, sizeof s,
             "storm: %ld connections from 127.0.0.2 in %.2f s (%.0f/s): %ld greeted with $Lock, %ld refused, %ld "
             "unanswered; crowd max latency %.1f ms before, %.1f ms during; a new user from 127.0.0.3 logged in "
             "in %.2f s; %s",
             st.total, st.secs, double(st.total) / st.secs, st.greeted, st.refused, st.unanswered, baselineMs, stormMs,
             lateSecs, rep.Text().c_str());
    Note(s);
    EXPECT_LE(st.greeted, 10) << s;
    EXPECT_GE(st.greeted, 1) << s;
    EXPECT_EQ(st.greeted + st.refused + st.unanswered, st.total);
    EXPECT_EQ(after.greeted, 0) << "the storm's address was admitted again inside its window";
    ExpectServed(rep, 5000);
    EXPECT_TRUE(hub.Alive());
    EXPECT_EQ(hub.Stop(), 0);
}

// --- Slow and silent peers ------------------------------------------------------------------

// Opens a connection that reads the $Lock and then sends `bytes` one per second (nothing when
// empty); reports when the hub closed it.
struct Trickler {
    NmdcConn conn;
    std::string bytes;
    size_t pos = 0;
    Clock::time_point start, next, closedAt;
    bool closed = false;
    bool echoed = false;  // the bytes came back as one command (a chat line)
    std::vector<std::string> seen;

    bool Open(uint32_t ip, uint16_t port, std::string b) {
        bytes = std::move(b);
        if (!Connect(conn, ip, port)) return false;
        start = Clock::now();
        next = start + 1s;
        return true;
    }
    void Step() {
        if (closed) return;
        if (pos < bytes.size() && Clock::now() >= next) {
            conn.Send(bytes.substr(pos++, 1));
            next += 1s;
        }
        conn.Read([&](const char* p, size_t n) {
            if (seen.size() < 4) seen.emplace_back(p, std::min<size_t>(n, 120));
            if (!bytes.empty() && n + 1 == bytes.size() && memcmp(p, bytes.data(), n) == 0) echoed = true;
        });
        if (conn.Closed()) {
            closed = true;
            closedAt = Clock::now();
        }
    }
    double ClosedAfter() const { return std::chrono::duration<double>(closedAt - start).count(); }
};

// A big broadcast (4 users sending 16 KB lines, 640 KB to everyone) while one logged-in user has
// stopped reading; beside it, a connection that sends nothing, one that sends a byte a second
// before its login, and a logged-in user who types its chat line a byte a second.
void SlowReaderCase(bool bKeepSlowUsers) {
    HubProcess hub;
    // Long lines allowed, and the received-data check out of the broadcasters' way.
    hub.WriteSettings(ChatFriendly({{"MaxChatLen", 29999}, {"MaxDownKb", 29999}, {"MaxDownKb2", 29999}}),
                      {{"KeepSlowUsers", bKeepSlowUsers ? 1 : 0}});
    ASSERT_TRUE(hub.Start()) << hub.Output();

    Crowd crowd(hub.Port(), 20, [](int i) { return Loopback(10 + uint32_t(i)); });
    ASSERT_TRUE(crowd.LoginAll()) << crowd.LoginState();

    // The slow reader: a small receive buffer, logged in, then it reads nothing.
    NmdcConn slow;
    ASSERT_TRUE(Connect(slow, Loopback(6), hub.Port(), 4096));
    ASSERT_TRUE(Login(slow, "sloth"));
    slow.Read([](const char*, size_t) {});

    Trickler idle, trickle, typist;
    const bool bSilent = bKeepSlowUsers;  // the silent peers are timed once, in the first case
    if (bSilent) {
        ASSERT_TRUE(idle.Open(Loopback(3), hub.Port(), ""));
        ASSERT_TRUE(trickle.Open(Loopback(4), hub.Port(), "$Key " + std::string(60, 'k') + "|"));
        ASSERT_TRUE(Connect(typist.conn, Loopback(5), hub.Port()));
        ASSERT_TRUE(Login(typist.conn, "typist"));
        typist.bytes = "<typist> typed slowly|";
        typist.start = Clock::now();
        typist.next = typist.start + 1s;
    }

    // A user gets at most 32 KiB per send phase (about 160 KB/s): the broadcast stays below that,
    // so only the user who does not read falls behind.
    const size_t kPad = 16000;
    crowd.StartChat(1000ms, 4, kPad);  // 4 lines of 16 KB a second, to 22 users
    auto t0 = Clock::now();
    const double broadcastSecs = 10;
    bool bBroadcasting = true;
    uint64_t bigSent = 0;
    while (SecondsSince(t0) < (bSilent ? 26.0 : 12.0)) {
        if (bBroadcasting && SecondsSince(t0) >= broadcastSecs) {
            // The big broadcast ends; light chat goes on.
            CrowdReport big = crowd.StopChat();
            bigSent = big.sent;
            Note("slow readers (KeepSlowUsers " + std::to_string(bKeepSlowUsers) + "): during the broadcast " + big.Text());
            ExpectServed(big, 10000);
            crowd.StartChat(1000ms);
            bBroadcasting = false;
        }
        if (bSilent) {
            idle.Step();
            trickle.Step();
            typist.Step();
            if (idle.closed && trickle.closed && !bBroadcasting && typist.echoed) break;
        }
        std::this_thread::sleep_for(20ms);
    }
    CrowdReport rep = crowd.StopChat();

    // The slow reader reads again: with KeepSlowUsers it is still online and what it gets is
    // whole commands (the newest part of its backlog); without, it was closed.
    uint64_t bigLines = 0, badLines = 0, smallLines = 0;
    std::string firstBad;
    auto tRead = Clock::now();
    bool bQuiet = false;
    while (!bQuiet && SecondsSince(tRead) < 5) {
        uint64_t before = slow.BytesReceived();
        slow.Read([&](const char* p, size_t n) {
            std::string c(p, n);
            if (c.compare(0, 2, "<c") == 0) {
                size_t x = c.find(" x");
                if (x == std::string::npos) smallLines++;
                else if (c.size() - x - 1 == kPad && c.find_first_not_of('x', x + 1) == std::string::npos) bigLines++;
                else if (badLines++ == 0) firstBad = c.substr(0, 80);
            } else if (c.empty() || (c[0] != '$' && c[0] != '<')) {
                if (badLines++ == 0) firstBad = c.substr(0, 80);
            }
        });
        if (slow.Closed()) break;
        std::this_thread::sleep_for(200ms);
        bQuiet = slow.BytesReceived() == before && SecondsSince(tRead) > 1;
    }
    if (!bKeepSlowUsers) WaitClosed(slow, 10000ms);
    char s[600];
    snprintf(s, sizeof s,
             "slow reader (KeepSlowUsers %d): %s; it read %llu bytes in all, after the broadcast %llu whole 16 KB lines (of %llu "
             "sent), %llu short lines, %llu broken commands%s%s",
             int(bKeepSlowUsers), slow.Closed() ? "closed by the hub" : "still online",
             (unsigned long long)slow.BytesReceived(), (unsigned long long)bigLines, (unsigned long long)bigSent, (unsigned long long)smallLines,
             (unsigned long long)badLines, firstBad.empty() ? "" : ", first: ", firstBad.c_str());
    Note(s);
    EXPECT_EQ(badLines, 0u) << s;
    if (bKeepSlowUsers) {
        EXPECT_FALSE(slow.Closed()) << s;
        EXPECT_LT(bigLines, bigSent) << "the slow reader's backlog was never cut: " << s;
        EXPECT_GT(smallLines, 0u) << "the light chat after the broadcast did not reach the slow reader: " << s;
        // And it can still talk.
        slow.Send("<sloth> awake again|");
        EXPECT_TRUE(WaitFor(slow, [](const std::string& c) { return c == "<sloth> awake again"; }, 5000ms));
    } else {
        EXPECT_TRUE(slow.Closed()) << "an overflowing slow reader stayed online with KeepSlowUsers off: " << s;
    }

    if (bSilent) {
        char t[400];
        snprintf(t, sizeof t,
                 "silent peers: the one that sent nothing was %s after %.1f s, the one sending a byte a second %s "
                 "after %.1f s (%zu bytes sent); first lines: %s",
                 idle.closed ? "closed" : "NOT closed", idle.closed ? idle.ClosedAfter() : SecondsSince(idle.start),
                 trickle.closed ? "closed" : "NOT closed",
                 trickle.closed ? trickle.ClosedAfter() : SecondsSince(trickle.start), trickle.pos,
                 Joined(idle.seen).c_str());
        Note(t);
        // Both are still before their key after 20 s: the login timeout closes them.
        EXPECT_TRUE(idle.closed) << t;
        EXPECT_TRUE(trickle.closed) << t;
        if (idle.closed) {
            EXPECT_GE(idle.ClosedAfter(), 19.0) << t;
            EXPECT_LE(idle.ClosedAfter(), 24.0) << t;
        }
        if (trickle.closed) {
            EXPECT_GE(trickle.ClosedAfter(), 19.0) << t;
            EXPECT_LE(trickle.ClosedAfter(), 24.0) << t;
        }
    }
    Note("slow readers (KeepSlowUsers " + std::to_string(bKeepSlowUsers) + "): light chat afterwards " + rep.Text());
    if (bSilent) {
        Note(std::string("typist: ") + (typist.closed ? "closed" : "online") + " after typing " + std::to_string(typist.pos) +
             " bytes a second; its line came back " + (typist.echoed ? "whole" : "NOT AT ALL"));
        EXPECT_FALSE(typist.closed);
        EXPECT_EQ(typist.pos, typist.bytes.size());
        EXPECT_TRUE(typist.echoed);
    }
    ExpectServed(rep, 5000);
    EXPECT_TRUE(hub.Alive());
    EXPECT_EQ(hub.Stop(), 0);
}

TEST(FaultTest, SlowReaderKeptWithWholeCommandsAndSilentPeersTimedOut) { SlowReaderCase(true); }

TEST(FaultTest, SlowReaderClosedWhenSlowUsersAreNotKept) { SlowReaderCase(false); }

// --- Endless and huge input ------------------------------------------------------------------

// Sends `head` and then filler bytes without '|' as fast as the hub takes them, until it closes
// the connection or the limit passes; answers the bytes written and what the hub said.
struct EndlessResult {
    uint64_t written = 0;  // taken by the socket (the kernel buffers hold megabytes on loopback)
    double secs = 0;
    bool closed = false;
    std::vector<std::string> said;
};

EndlessResult SendEndless(NmdcConn& c, const std::string& head, std::chrono::seconds limit) {
    EndlessResult r;
    const std::string chunk(4096, 'a');
    c.Read([](const char*, size_t) {});  // what came before
    auto t0 = Clock::now();
    c.Send(head);
    r.written = head.size();
    while (SecondsSince(t0) < double(limit.count())) {
        if (c.Unsent() < chunk.size()) {
            c.Queue(chunk);
            r.written += chunk.size();
        }
        c.Flush();
        c.Read([&](const char* p, size_t n) {
            // What the hub itself says (the crowd's chat passes by).
            if (r.said.size() < 4 && !(n > 2 && p[0] == '<' && p[1] == 'c')) r.said.emplace_back(p, std::min<size_t>(n, 120));
        });
        if (c.Closed()) break;
        pollfd pf{c.Fd(), short(POLLIN | POLLOUT), 0};
        poll(&pf, 1, 10);
    }
    r.written -= c.Unsent();
    r.closed = c.Closed();
    r.secs = SecondsSince(t0);
    return r;
}

// A command that never ends, once before the login (limit 1024 bytes) and once from a logged-in
// user (limit 65536): each is closed with "Command too long" and nobody else notices.
TEST(FaultTest, EndlessCommandWithoutPipeIsCutOff) {
    HubProcess hub;
    hub.WriteSettings(ChatFriendly());
    ASSERT_TRUE(hub.Start()) << hub.Output();
    Crowd crowd(hub.Port(), 20, [](int i) { return Loopback(10 + uint32_t(i)); });
    ASSERT_TRUE(crowd.LoginAll()) << crowd.LoginState();
    crowd.StartChat(500ms);

    NmdcConn early;
    ASSERT_TRUE(Connect(early, Loopback(3), hub.Port()));
    ASSERT_TRUE(WaitFor(early, [](const std::string& c) { return c.compare(0, 6, "$Lock ") == 0; }, 5000ms));
    EndlessResult a = SendEndless(early, "$Supports ", 20s);

    NmdcConn late;
    ASSERT_TRUE(Connect(late, Loopback(4), hub.Port()));
    ASSERT_TRUE(Login(late, "endless"));
    EndlessResult b = SendEndless(late, "<endless> ", 20s);
    std::this_thread::sleep_for(1s);
    CrowdReport rep = crowd.StopChat();

    char s[700];
    snprintf(s, sizeof s,
             "endless command before login: %s after %.2f s (%llu bytes taken by the socket), it said:%s\nendless chat "
             "line when logged in: %s after %.2f s (%llu bytes taken by the socket), it said:%s\ncrowd: %s",
             a.closed ? "closed" : "NOT closed", a.secs, (unsigned long long)a.written, Joined(a.said).c_str(),
             b.closed ? "closed" : "NOT closed", b.secs, (unsigned long long)b.written, Joined(b.said).c_str(),
             rep.Text().c_str());
    Note(s);
    EXPECT_TRUE(a.closed) << s;
    EXPECT_TRUE(b.closed) << s;
    EXPECT_GE(a.written, 1024u);
    EXPECT_GE(b.written, 65536u);
    auto saidTooLong = [](const EndlessResult& r) {
        for (const std::string& l : r.said)
            if (l.find("Command too long!") != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(saidTooLong(a)) << s;
    EXPECT_TRUE(saidTooLong(b)) << s;
    ExpectServed(rep, 5000);
    EXPECT_EQ(hub.Stop(), 0);
}

// A logged-in user sends valid commands ($ConnectToMe to a crowd user, its own address) as fast
// as it can. With the default received-data check it is kicked once it passed MaxDownKb; with the
// check off the hub reads all of it at its own pace and the flooder is still served at the end.
void FloodCase(bool bCheckOn) {
    HubProcess hub;
    Ints extra;
    if (!bCheckOn) extra = {{"MaxDownAction", 0}, {"MaxDownAction2", 0}};
    hub.WriteSettings(ChatFriendly(extra));
    ASSERT_TRUE(hub.Start()) << hub.Output();
    Crowd crowd(hub.Port(), 20, [](int i) { return Loopback(10 + uint32_t(i)); });
    ASSERT_TRUE(crowd.LoginAll()) << crowd.LoginState();
    crowd.StartChat(500ms);

    NmdcConn f;
    ASSERT_TRUE(Connect(f, Loopback(3), hub.Port()));
    ASSERT_TRUE(Login(f, "flooder"));
    const uint64_t target = uint64_t(EnvLong("QUIVAN_FAULT_FLOOD_KB", 2048)) * 1024u;
    const std::string cmd = "$ConnectToMe c0 127.0.0.3:4000|";
    std::string block;
    while (block.size() < 65536) block += cmd;
    uint64_t written = 0;
    std::vector<std::string> said;
    auto t0 = Clock::now();
    const double limitSecs = 45 + double(target) / (50 * 1024);  // 50 KB/s at the least
    while (written - f.Unsent() < target && !f.Closed() && SecondsSince(t0) < limitSecs) {
        if (f.Unsent() < block.size()) {
            f.Queue(block);
            written += block.size();
        }
        f.Flush();
        f.Read([&](const char* p, size_t n) {
            if (said.size() < 4 && !(n > 1 && p[0] == '<' && p[1] == 'c')) said.emplace_back(p, std::min<size_t>(n, 120));
        });
        pollfd pf{f.Fd(), short(POLLIN | POLLOUT), 0};
        poll(&pf, 1, 10);
    }
    const double writeSecs = SecondsSince(t0);
    written -= f.Unsent();
    // The last line comes back once the hub has worked through everything before it.
    bool bEcho = false;
    if (!f.Closed()) {
        f.Send("<flooder> done|");
        bEcho = WaitFor(f,
            [&](const std::string& c) {
                if (said.size() < 4 && c.compare(0, 2, "<c") != 0 && c != "<flooder> done") said.push_back(c.substr(0, 120));
                return c == "<flooder> done";
            },
            bCheckOn ? 5000ms : std::chrono::milliseconds(int64_t(limitSecs * 1000)));
    }
    if (bCheckOn) WaitClosed(f, 5000ms, [&](const std::string& c) {
        if (said.size() < 4 && c.compare(0, 2, "<c") != 0) said.push_back(c.substr(0, 120));
    });
    const double totalSecs = SecondsSince(t0);
    CrowdReport rep = crowd.StopChat();

    // The first crowd user got the relayed $ConnectToMe only up to CTMMessages; nothing else.
    char s[900];
    snprintf(s, sizeof s,
             "flood of $ConnectToMe (received-data check %s): %llu bytes written in %.1f s (%.0f KB/s), %s; hub "
             "done after %.1f s; it said:%s\ncrowd: %s",
             bCheckOn ? "on (defaults)" : "off", (unsigned long long)written, writeSecs,
             double(written) / 1024.0 / std::max(writeSecs, 0.001),
             f.Closed() ? "the flooder was closed" : (bEcho ? "the flooder is still served" : "no echo"), totalSecs,
             Joined(said).c_str(), rep.Text().c_str());
    Note(s);
    if (bCheckOn) {
        EXPECT_TRUE(f.Closed()) << s;
        EXPECT_LT(written, target) << s;
        // A kick is a temporary ban: the address cannot come back.
        NmdcConn again;
        ASSERT_TRUE(Connect(again, Loopback(3), hub.Port()));
        EXPECT_FALSE(Login(again, "flooder2", 5000ms)) << "a kicked flooder logged in again";
    } else {
        EXPECT_FALSE(f.Closed()) << s;
        EXPECT_TRUE(bEcho) << s;
        EXPECT_GE(written, target) << s;
    }
    ExpectServed(rep, 5000);
    EXPECT_EQ(hub.Stop(), 0);
}

TEST(FaultTest, FloodOfValidCommandsIsKickedByTheReceivedDataCheck) { FloodCase(true); }

TEST(FaultTest, FloodOfValidCommandsIsReadAtTheHubsPace) { FloodCase(false); }

// --- SIGKILL while saving --------------------------------------------------------------------

std::vector<std::string> TempFiles(const std::string& sDir) {
    std::vector<std::string> v;
    DIR* d = opendir(sDir.c_str());
    if (d == nullptr) return v;
    while (dirent* e = readdir(d)) {
        if (strstr(e->d_name, ".tmp") != nullptr) v.push_back(e->d_name);
    }
    closedir(d);
    return v;
}

// The files the hub saves when it closes, as the next run's starting point: each differs from
// what the hub will write (other values, another layout), so old and new can be told apart.
void WriteRound(HubProcess& hub, int round) {
    const std::string r = std::to_string(round);
    std::string set = "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\" ?>\n<Quivan Version=\"0.4.1.1\">"
                      "<Integers><Integer Name=\"MaxUsers\">" + std::to_string(100 + round) +
                      "</Integer></Integers><Strings><String Name=\"HubName\">Kill round " + r +
                      "</String><String Name=\"HubAddress\">127.0.0.1</String><String Name=\"TCPPorts\">" +
                      std::to_string(hub.Port()) + "</String></Strings></Quivan>\n";
    hub.Dir().Write("cfg/Settings.xml", set);
    std::string bans = "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\" ?>\n<BanList version=\"2.000000\"><Bans>";
    for (int i = 0; i <= round; i++)
        bans += "<Ban><Type>0</Type><IP>10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) +
                "</IP><Nick>banned" + std::to_string(i) + "</Nick><Reason>round " + r +
                "</Reason><By>test</By><NickBan>1</NickBan><IpBan>1</IpBan><FullIpBan>0</FullIpBan></Ban>";
    bans += "</Bans><RangeBans><RangeBan><Type>0</Type><IpFrom>10.2.0.0</IpFrom><IpTo>10.2.0." + std::to_string(round % 250 + 1) +
            "</IpTo><Reason>range</Reason><By>test</By><FullIpBan>0</FullIpBan></RangeBan></RangeBans></BanList>\n";
    hub.Dir().Write("cfg/BanList.xml", bans);
    std::string regs = "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\" ?>\n<RegisteredUsers>";
    for (int i = 0; i <= round; i++)
        regs += "<RegisteredUser><Nick>reg" + std::to_string(i) + "</Nick><Password>secret" + r +
                "</Password><Profile>" + std::to_string(i % 4) + "</Profile></RegisteredUser>";
    regs += "</RegisteredUsers>\n";
    hub.Dir().Write("cfg/RegisteredUsers.xml", regs);
    hub.Dir().Write("cfg/Motd.txt", "Message of the day, round " + r);
}

const char* const kSaved[] = {"cfg/Settings.xml", "cfg/BanList.xml", "cfg/RegisteredUsers.xml", "cfg/Profiles.xml",
                              "cfg/Motd.txt"};

// The hub is killed at a random moment of its close, while it saves its cfg files, many times:
// afterwards every file is whole, either as it was or as the hub writes it, and the next run
// starts from it.
TEST(FaultTest, SigkillWhileSavingLeavesEveryCfgFileOldOrNew) {
    HubProcess hub;
    HubProcess ref;  // the same files closed cleanly, for the "new" version
    const int rounds = int(EnvLong("QUIVAN_FAULT_KILL_ROUNDS", 60));
    std::mt19937 gen(std::random_device{}());
    int newCount[5] = {}, oldCount[5] = {}, mixedRounds = 0, tempLeft = 0;
    double closeMax = 0;
    auto t0 = Clock::now();
    for (int round = 0; round < rounds && SecondsSince(t0) < 50; round++) {
        // The reference: the same input, closed without a kill, in a folder of its own.
        double closeSecs = 0, saveFrom = 1e9, saveTo = 0;  // the saves, in seconds after SIGTERM
        std::vector<std::string> newer;
        {
            WriteRound(ref, round);
            ASSERT_TRUE(ref.Start()) << ref.Output();
            timespec term;
            clock_gettime(CLOCK_REALTIME, &term);
            auto t = Clock::now();
            kill(ref.Pid(), SIGTERM);
            ASSERT_EQ(ref.WaitExit(15000ms), 0);
            closeSecs = SecondsSince(t);
            for (const char* f : kSaved) {
                newer.push_back(ref.Dir().Read(f));
                struct stat st;
                if (stat(ref.Dir().File(f).c_str(), &st) != 0) continue;
                double at = double(st.st_mtim.tv_sec - term.tv_sec) + double(st.st_mtim.tv_nsec - term.tv_nsec) / 1e9;
                if (at < 0) continue;  // not rewritten at close
                saveFrom = std::min(saveFrom, at);
                saveTo = std::max(saveTo, at);
            }
        }
        closeMax = std::max(closeMax, closeSecs);
        if (saveTo < saveFrom) saveFrom = 0, saveTo = closeSecs;

        WriteRound(hub, round);
        if (round == 0) {
            // First round: Profiles.xml does not exist yet; one clean run makes it, then it is
            // rewritten in a compact layout so that it differs from what the hub writes.
            ASSERT_TRUE(hub.Start());
            ASSERT_EQ(hub.Stop(), 0);
            WriteRound(hub, round);
        }
        {
            TiXmlDocument doc;
            ASSERT_TRUE(LoadXmlFile(doc, hub.Dir().File("cfg/Profiles.xml").c_str()));
            TiXmlPrinter p;
            p.SetIndent("");
            p.SetLineBreak("");
            doc.Accept(&p);
            hub.Dir().Write("cfg/Profiles.xml", p.Str());
        }
        std::vector<std::string> older;
        for (const char* f : kSaved) older.push_back(hub.Dir().Read(f));

        ASSERT_TRUE(hub.Start()) << hub.Output();
        // Every other round the kill aims at the stretch in which the reference wrote its files.
        std::uniform_real_distribution<double> when = round % 2 == 0
            ? std::uniform_real_distribution<double>(0, closeSecs * 1.3)
            : std::uniform_real_distribution<double>(std::max(0.0, saveFrom - 0.003), saveTo + 0.010);
        const auto delay = std::chrono::duration<double>(when(gen));
        kill(hub.Pid(), SIGTERM);
        auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(delay);
        while (Clock::now() < until) {
        }
        hub.Kill();

        int newer_ = 0, older_ = 0;
        for (size_t i = 0; i < std::size(kSaved); i++) {
            std::string now = hub.Dir().Read(kSaved[i]);
            std::string expectNew = newer[i];
            // The reference's settings name its own port.
            if (i == 0) {
                const std::string a = "\">" + std::to_string(ref.Port()) + "<", b = "\">" + std::to_string(hub.Port()) + "<";
                size_t p = expectNew.find(a);
                if (p != std::string::npos) expectNew.replace(p, a.size(), b);
            }
            const bool bOld = now == older[i], bNew = now == expectNew;
            EXPECT_TRUE(bOld || bNew) << kSaved[i] << " after a kill " << delay.count() * 1000 << " ms into the close of round "
                                      << round << " is neither version:\n---now (" << now.size() << " bytes)\n"
                                      << now << "\n---old\n" << older[i] << "\n---new\n" << expectNew;
            if (bNew && !bOld) {
                newCount[i]++;
                newer_++;
            } else if (bOld && !bNew) {
                oldCount[i]++;
                older_++;
            }
            if (i < 4 && (bOld || bNew)) {
                TiXmlDocument doc;
                EXPECT_TRUE(LoadXmlFile(doc, hub.Dir().File(kSaved[i]).c_str())) << kSaved[i];
            }
        }
        if (newer_ > 0 && older_ > 0) mixedRounds++;
        for (const std::string& t : TempFiles(hub.Dir().File("cfg"))) {
            tempLeft++;
            unlink((hub.Dir().File("cfg") + "/" + t).c_str());
        }
        if (HasFailure()) break;
    }
    // The hub starts from what the last kill left.
    ASSERT_TRUE(hub.Start()) << hub.Output();
    EXPECT_EQ(hub.Stop(), 0);

    std::string s = "SIGKILL during the saves at close, clean close " + std::to_string(int(closeMax * 1000)) +
                    " ms at most: per file new/old:";
    for (size_t i = 0; i < std::size(kSaved); i++)
        s += std::string(" ") + kSaved[i] + " " + std::to_string(newCount[i]) + "/" + std::to_string(oldCount[i]);
    s += "; " + std::to_string(mixedRounds) + " rounds were killed between two files; " + std::to_string(tempLeft) +
         " temporary files were left behind";
    Note(s);
    EXPECT_GT(mixedRounds, 0) << "no kill landed inside the save sequence: " << s;
}

}  // namespace
