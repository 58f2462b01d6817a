// The update check's fetch: the reply rules fed as tables, and whole checks over loopback
// against a raw server in the test (bytes sent whole, byte by byte or split), refused and
// silent peers, an unknown name, Close in mid-check and the traffic totals.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Logs.h"
#include "gui/Updatecheckthread.h"
#include "server/Servermanager.h"
#include "tests/gui/support/Loopbackhttp.h"
#include "tests/support/Tempdir.h"

namespace {

using guitest::RawServer;

bool Spin(const std::function<bool()> &done, int ms) { return guitest::SpinUntil(done, ms); }

// The condition never holds, so the wait lasts the full time.
void SpinFor(int ms) { Spin([] { return false; }, ms); }

// ---- The reply rules, without a socket -------------------------------------------------------

// Feeds the chunks as separate receives; returns the outcome of the last one and the document.
struct Fed {
    // Holds the result of the last receive only. It can return to MORE after a document was taken,
    // which is why everDocument is kept separately.
    UpdChckReply::Step step = UpdChckReply::MORE;
    std::string doc;
    bool everDocument = false;
};
// Follows the calling order the reply object needs: Room says how much may be written, the bytes
// are copied to Tail, and Took reports how many arrived. A chunk larger than the room goes in over
// several rounds.
Fed Feed(const std::vector<std::string> &chunks) {
    UpdChckReply r;
    Fed out;
    for (const std::string &c : chunks) {
        size_t at = 0;
        while (at < c.size()) {
            const size_t room = r.Room(c.size() - at);
            EXPECT_NE(room, SIZE_MAX);
            const size_t n = std::min(room, c.size() - at);
            // No room means nothing more is held; the rest of the chunk is only reported through
            // Dropped so that it still counts as read.
            if (n == 0) {
                r.Dropped(c.size() - at);
                at = c.size();
                break;
            }
            std::memcpy(r.Tail(), c.data() + at, n);
            at += n;
            out.step = r.Took(n);
            // The text is copied at the first DOCUMENT, because later chunks go into the same
            // reply object and may change what it holds.
            if (out.step == UpdChckReply::DOCUMENT && !out.everDocument) {
                out.everDocument = true;
                out.doc.assign(r.Held(), r.HeldLen());
            }
            // A failed reply is final, so the remaining chunks are not fed.
            if (out.step == UpdChckReply::FAILED) return out;
        }
    }
    return out;
}

// Gives one chunk per character, which puts a receive boundary at each possible place, including
// between a carriage return and its line feed.
std::vector<std::string> Bytewise(const std::string &s) {
    std::vector<std::string> v;
    for (char c : s) v.emplace_back(1, c);
    return v;
}

// 49 bytes in all: 17 for the status line, 20 for the length line, 2 for the blank line and 10 for
// the body.
const std::string kGood = "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789";

// The rows separate replies that are refused at once (FAILED) from those that merely never
// complete (MORE). For example, 15 body bytes in one read against an announced 10 give MORE, as
// does a length of twenty nines, which does not fit in 64 bits and must not wrap to a small
// number.
TEST(UpdChckReply, RulesOfTheReply) {
    struct Case {
        const char *name;
        std::vector<std::string> chunks;
        UpdChckReply::Step step;  // of the last receive
        const char *doc;          // first document taken, or null for none
    } cases[] = {
        {"whole", {kGood}, UpdChckReply::DOCUMENT, "0123456789"},
        {"byte by byte", Bytewise(kGood), UpdChckReply::DOCUMENT, "0123456789"},
        {"status line split", {"HTTP/1.0 2", "00 OK\r\nContent-Length: 10\r\n\r\n01234", "56789"},
         UpdChckReply::DOCUMENT, "0123456789"},
        {"header and body apart",
         {"HTTP/1.1 200 OK\r\nServer: x\r\n", "Content-Length: 10\r\n\r\n", "0123456789"},
         UpdChckReply::DOCUMENT, "0123456789"},
        {"404", {"HTTP/1.0 404 Not Found\r\nContent-Length: 10\r\n\r\n0123456789"},
         UpdChckReply::FAILED, nullptr},
        {"no length", {"HTTP/1.0 200 OK\r\n\r\n0123456789"}, UpdChckReply::FAILED, nullptr},
        {"length 0", {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"}, UpdChckReply::FAILED, nullptr},
        {"length not in exact case", {"HTTP/1.0 200 OK\r\ncontent-length: 10\r\n\r\n0123456789"},
         UpdChckReply::FAILED, nullptr},
        {"200 outside a status line", {"XTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789"},
         UpdChckReply::FAILED, nullptr},
        {"status without 200", {"HTTP/1.0 301 Moved\r\nLocation: /200\r\nContent-Length: 2\r\n\r\nab"},
         UpdChckReply::FAILED, nullptr},
        {"bare line feeds", {"HTTP/1.0 200 OK\nContent-Length: 10\n\n0123456789"}, UpdChckReply::MORE,
         nullptr},
        {"longer body in one read", {kGood + "abcde"}, UpdChckReply::MORE, nullptr},
        // The document is taken when exactly the announced bytes are held; more bytes after
        // that never make a second one.
        {"longer body later", {kGood, "abcde"}, UpdChckReply::MORE, "0123456789"},
        {"shorter body", {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n01234"}, UpdChckReply::MORE,
         nullptr},
        {"huge length", {"HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n01"},
         UpdChckReply::MORE, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Fed f = Feed(c.chunks);
        EXPECT_EQ(f.step, c.step);
        EXPECT_EQ(f.everDocument, c.doc != nullptr);
        // The guard keeps a null pointer from being compared with a std::string, which is
        // undefined.
        if (c.doc != nullptr) {
            EXPECT_EQ(f.doc, c.doc);
        }
    }
}

TEST(UpdChckReply, PassesTakeAtMostTheGrownBuffer) {
    UpdChckReply r;
    EXPECT_EQ(r.Room(0), 511u);     // 16 bytes asked: one 512-byte block, one byte for the zero
    // The request is cut to 1024, so a large amount waiting does not enlarge the buffer by the
    // same amount. One byte of the 1536 stays reserved for the zero.
    EXPECT_EQ(r.Room(5000), 1535u); // 1024 asked: grown to 1536
    std::memset(r.Tail(), 'x', 1500);
    EXPECT_EQ(r.Took(1500), UpdChckReply::MORE);  // an unfinished header line is held
    EXPECT_EQ(r.HeldLen(), 1500u);
    // 1500 held, 100 asked and 1 for the zero make 1601, which exceeds 1536. The next 512-byte
    // step is 2048, and 2048 - 1500 - 1 leaves 547.
    EXPECT_EQ(r.Room(100), 547u);   // grown to 2048: a read may take more than was waiting
}

TEST(UpdChckReply, AnEndlessReplyIsCountedButNotHeld) {
    UpdChckReply r;
    const std::string line(1024, 'y');  // no line feed ever
    size_t total = 0;
    bool limited = false;
    // Three times the limit makes sure the loop goes on well after the buffer has stopped taking
    // bytes.
    while (total < 3 * UPDATE_CHECK_MAX_REPLY) {
        const size_t room = r.Room(line.size());
        ASSERT_NE(room, SIZE_MAX);
        if (room == 0) {
            limited = true;
            r.Dropped(line.size());
        } else {
            const size_t n = std::min(room, line.size());
            std::memcpy(r.Tail(), line.data(), n);
            EXPECT_EQ(r.Took(n), UpdChckReply::MORE);
            // When the room is smaller than the line, the part that did not fit is reported as
            // dropped; without this the final byte count would fall short of total.
            if (n < line.size()) r.Dropped(line.size() - n);
        }
        total += line.size();
    }
    EXPECT_TRUE(limited);
    EXPECT_LE(r.HeldLen(), UPDATE_CHECK_MAX_REPLY);
    // BytesRead covers both the bytes passed to Took and those passed to Dropped, so it keeps
    // rising after the held length has stopped.
    EXPECT_EQ(r.BytesRead(), total);
}

// A server that always has more than 1024 bytes waiting, read as the thread reads: each pass
// takes the whole room handed out. Returns the last step; `maxHeld` is the most ever held.
UpdChckReply::Step Stream(UpdChckReply &r, const std::string &sHead, char cBody, size_t szBody, size_t &maxHeld) {
    std::string s = sHead;
    s.append(szBody, cBody);
    size_t at = 0;
    UpdChckReply::Step step = UpdChckReply::MORE;
    maxHeld = 0;
    while (at < s.size()) {
        // The same large amount is offered on each pass, even near the end of the data, so the
        // room handed out depends on the reply's own limits and not on the size of the input.
        const size_t room = r.Room(4096);
        EXPECT_NE(room, SIZE_MAX);
        if (room == 0 || room == SIZE_MAX) break;
        const size_t n = std::min(room, s.size() - at);
        std::memcpy(r.Tail(), s.data() + at, n);
        at += n;
        step = r.Took(n);
        // Sampled after each pass because the held length can fall again once header lines have
        // been used up; a check at the end alone could miss the peak.
        maxHeld = std::max<size_t>(maxHeld, r.HeldLen());
        if (step != UpdChckReply::MORE) break;
    }
    return step;
}

// The limit applies to what is held at one time, not to the whole reply: a body of exactly szMax
// is still accepted although its header came on top. With one byte more the announced length can
// never be held, so the step stays MORE.
TEST(UpdChckReply, NoReadHoldsMoreThanTheLimit) {
    const std::string sHead = "HTTP/1.0 200 OK\r\nContent-Length: ";
    const size_t szMax = UPDATE_CHECK_MAX_REPLY;
    struct Case {
        const char *name;
        std::string sHead;
        size_t szBody;
        UpdChckReply::Step step;
    } cases[] = {
        {"endless header line", "", 3 * szMax, UpdChckReply::MORE},
        {"body of the limit", sHead + std::to_string(szMax) + "\r\n\r\n", szMax, UpdChckReply::DOCUMENT},
        {"body one past the limit", sHead + std::to_string(szMax + 1) + "\r\n\r\n", szMax + 1, UpdChckReply::MORE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UpdChckReply r;
        size_t maxHeld = 0;
        EXPECT_EQ(Stream(r, c.sHead, 'z', c.szBody, maxHeld), c.step);
        EXPECT_LE(maxHeld, szMax);
        if (c.step == UpdChckReply::DOCUMENT) {
            EXPECT_EQ(r.HeldLen(), szMax);
        } else {
            EXPECT_EQ(maxHeld, szMax);     // held up to the limit, then
            EXPECT_EQ(r.Room(1024), 0u);  // nothing more
        }
    }
}

// Pins the literal request text. The loopback tests compare against UpdateCheckRequest itself, so
// they would not notice a change in these bytes.
TEST(UpdChckRequest, FixedBytes) {
    EXPECT_EQ(UpdateCheckRequest("update.example.invalid"),
              "GET http://update.example.invalid/version.xml HTTP/1.0\r\n"
              "User-Agent: Quivan 0.4.1.1\r\n"
              "Connection: close\r\n"
              "Cache-Control: no-cache\r\n"
              "Accept: */*\r\n"
              "Accept-Language: en\r\n"
              "\r\n");
}

// ---- Whole checks over loopback ----------------------------------------------------------------

// What the main window would be handed, in order.
class Recorder : public UpdChckReceiver {
public:
    // The prefixes let one list keep texts, data and done in their order of arrival, so a test can
    // compare the whole sequence at once.
    void OnUpdateCheckText(const std::string &s) override { events.push_back("text:" + s); }
    void OnUpdateCheckData(const std::string &s) override { events.push_back("data:" + s); }
    void OnUpdateCheckDone() override {
        events.push_back("done");
        // Called after the event is recorded, because the callback may delete the check that is
        // making this call.
        if (onDone) onDone();
    }
    bool HasDone() const {
        for (const std::string &e : events)
            if (e == "done") return true;
        return false;
    }
    std::vector<std::string> events;
    std::function<void()> onDone;
};

// The pass count bounds the wait for a reply: the default leaves slow replies time to finish,
// while a row that passes 5 reaches the timeout text quickly.
UpdChckThread::Options Loopback(uint16_t port, uint32_t passes = 400, uint32_t passMs = 10) {
    UpdChckThread::Options o;
    o.sHost = "127.0.0.1";
    o.ui16Port = port;
    o.ui32Passes = passes;
    o.ui32PassMs = passMs;
    o.ui32ConnectMs = 5000;
    return o;
}

const std::string kConnecting = "text:Connecting to 127.0.0.1 ...";
const std::string kConnected = "text:Connected to 127.0.0.1, sending request...";
const std::string kSent = "text:Request to 127.0.0.1 sent, receiving data...";

class UpdChckLoopback : public ::testing::Test {
protected:
    // Runs one check to its first done (or `ms`); deletes it as the main window does.
    std::vector<std::string> Run(UpdChckThread::Options o, int ms = 10000) {
        // Declared outside the check's lifetime: the recorder must still exist while the check can
        // call it, and it stays for the wait after the delete.
        Recorder rec;
        auto *t = new UpdChckThread(&rec, std::move(o));
        EXPECT_TRUE(t->Start());
        // A failed expectation does not leave the function, so the check is still closed, waited
        // for and deleted when no done arrives.
        EXPECT_TRUE(Spin([&] { return rec.HasDone(); }, ms)) << "no done";
        t->Close();
        t->WaitFor();
        delete t;
        // An event delivered after the delete would be added to rec and break the caller's
        // comparison.
        SpinFor(20);  // nothing more may arrive
        return rec.events;
    }
    TempHubDir hub;
};

TEST_F(UpdChckLoopback, RepliesAsTheServerSendsThem) {
    struct Case {
        const char *name;
        std::vector<std::string> chunks;
        // Whether the server closes after its last chunk. With false and a good reply, the check
        // has to finish from the announced length alone, as no end of connection will come.
        bool close;
        int gapMs;
        uint32_t passes;
        std::vector<std::string> tail;  // after the three progress texts
    } cases[] = {
        {"whole", {kGood}, false, 0, 400, {"data:0123456789", "done"}},
        {"byte by byte", Bytewise(kGood), false, 1, 400, {"data:0123456789", "done"}},
        {"split in the status line", {"HTTP/1.0 2", "00 OK\r\nContent-Length: 10\r\n\r\n0123", "456789"},
         false, 30, 400, {"data:0123456789", "done"}},
        {"404", {"HTTP/1.0 404 Not Found\r\nContent-Length: 10\r\n\r\n0123456789"}, false, 0, 400,
         {"text:Update check failed.", "done"}},
        {"no length", {"HTTP/1.0 200 OK\r\n\r\n"}, false, 0, 400, {"text:Update check failed.", "done"}},
        {"length 0", {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"}, false, 0, 400,
         {"text:Update check failed.", "done"}},
        {"bare line feeds, closed", {"HTTP/1.0 200 OK\nContent-Length: 10\n\n0123456789"}, true, 0, 400,
         {"text:Update check closed connection by server.", "done"}},
        {"bare line feeds, held", {"HTTP/1.0 200 OK\nContent-Length: 10\n\n0123456789"}, false, 0, 5,
         {"text:Update check timeout.", "done"}},
        {"longer body", {kGood + "abc"}, true, 0, 400,
         {"text:Update check closed connection by server.", "done"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server(c.chunks, c.close, c.gapMs);
        // Each row gets this far in the same way, even those whose reply is refused, so only the
        // tail differs.
        std::vector<std::string> want = {kConnecting, kConnected, kSent};
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(Run(Loopback(server.Port(), c.passes)), want);
        EXPECT_EQ(server.Request(), UpdateCheckRequest("127.0.0.1"));
    }
}

TEST_F(UpdChckLoopback, TrafficReachesTheHubTotals) {
    RawServer server({kGood}, false);
    // The totals are shared by the whole process, so only the growth during this check is
    // compared: 49 bytes received for kGood.
    const uint64_t rx = ui64RxBytes, tx = ui64TxBytes;
    Run(Loopback(server.Port()));
    EXPECT_EQ(ui64RxBytes - rx, kGood.size());
    EXPECT_EQ(ui64TxBytes - tx, UpdateCheckRequest("127.0.0.1").size());
}

TEST_F(UpdChckLoopback, RefusedPortGivesTheConnectError) {
    // A port that was free a moment ago: nobody listens there.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero here, so bind picks a free one and getsockname reads back which it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    EXPECT_EQ(Run(Loopback(ntohs(a.sin_port))),
              (std::vector<std::string>{kConnecting,
                                        "text:Update check connect error WSAECONNREFUSED (10061).", "done"}));
}

TEST_F(UpdChckLoopback, UnknownNameGivesTheResolveError) {
    UpdChckThread::Options o = Loopback(80);
    // Names under .invalid are reserved and never resolve. The resolve step comes before the
    // connecting text, which is why that text is absent below.
    o.sHost = "update.quivan.invalid";
    EXPECT_EQ(Run(o), (std::vector<std::string>{
                          "text:Update check resolve error WSAHOST_NOT_FOUND (11001).", "done"}));
}

TEST_F(UpdChckLoopback, SilentPeerEndsAtTheConnectBound) {
    // A listener whose queue is full and that never accepts drops further connection requests.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 0), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {  // fill the queue
        // Non-blocking, because a connect whose request is dropped would otherwise hold up the
        // test itself.
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a);
        fillers.push_back(c);
    }
    SpinFor(50);
    UpdChckThread::Options o = Loopback(ntohs(a.sin_port));
    // Far below the 5000 that Loopback sets, so the upper time check below shows that this value
    // is the one applied.
    o.ui32ConnectMs = 300;
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(Run(o), (std::vector<std::string>{
                          kConnecting, "text:Update check connect error WSAETIMEDOUT (10060).", "done"}));
    // The lower bound, a little under 300 to allow for timer slack, shows that the check really
    // waited and was not refused at once.
    EXPECT_GE(t.elapsed(), 250);
    EXPECT_LT(t.elapsed(), 3000);
    for (int c : fillers) ::close(c);
    ::close(fd);
}

TEST_F(UpdChckLoopback, CloseStopsEverything) {
    {
        // Closed before the window thread ran: even the queued first text is dropped.
        RawServer server({kGood}, false);
        Recorder rec;
        UpdChckThread t(&rec, Loopback(server.Port()));
        ASSERT_TRUE(t.Start());
        // No events have been processed since Start, so whatever the check has queued for this
        // thread is still undelivered. The wait that follows would deliver it if Close did not
        // discard it.
        t.Close();
        SpinFor(300);
        EXPECT_TRUE(rec.events.empty());
    }
    {
        // Closed while receiving an unfinished reply.
        RawServer server({"HTTP/1.0 200 OK\r\nContent-Le"}, false);
        Recorder rec;
        UpdChckThread t(&rec, Loopback(server.Port()));
        ASSERT_TRUE(t.Start());
        // Three events are the progress texts, so the request has been sent and the check is now
        // waiting for the rest of the header.
        ASSERT_TRUE(Spin([&] { return rec.events.size() == 3; }, 5000));
        SpinFor(50);
        t.Close();
        SpinFor(200);
        // Close ends the check silently: neither an error text nor a done follows, so an owner
        // that closes must not wait for one.
        EXPECT_EQ(rec.events, (std::vector<std::string>{kConnecting, kConnected, kSent}));
    }
}

TEST_F(UpdChckLoopback, ReceiverMayDeleteTheCheckFromItsDone) {
    RawServer server({kGood}, true);
    Recorder rec;
    auto *t = new UpdChckThread(&rec, Loopback(server.Port()));
    // Runs inside the check's own call to its receiver, so the check must not touch its members
    // after reporting done. Setting t to null both tells the wait below to stop and prevents
    // further use.
    rec.onDone = [&] {
        t->Close();
        delete t;
        t = nullptr;
    };
    ASSERT_TRUE(t->Start());
    ASSERT_TRUE(Spin([&] { return t == nullptr; }, 5000));
    SpinFor(100);  // the server's close finds no check any more
    EXPECT_EQ(rec.events, (std::vector<std::string>{kConnecting, kConnected, kSent, "data:0123456789", "done"}));
}

TEST_F(UpdChckLoopback, WindowThreadKeepsItsPaceWhileTheServerHolds) {
    RawServer server({"HTTP/1.0 200 OK\r\n"}, false);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    Recorder rec;
    // Many long passes keep the check running for the whole second measured, so the ticks are
    // counted while it is still waiting for data.
    UpdChckThread t(&rec, Loopback(server.Port(), 4000, 75));
    ASSERT_TRUE(t.Start());
    QElapsedTimer clock;
    clock.start();
    SpinFor(1000);
    // The measured time is used, not the requested 1000 ms, so an overlong wait raises the
    // expected count as well. At 1000 ms the 10 ms timer could tick 100 times, and half of that is
    // enough.
    const qint64 elapsed = clock.elapsed();
    t.Close();
    EXPECT_FALSE(rec.HasDone());
    // A window thread that waited on the network would see almost none.
    EXPECT_GE(ticks, int(elapsed / 10) / 2) << "in " << elapsed << " ms";
}

TEST_F(UpdChckLoopback, SecondStartIsRefusedAndLogged) {
    RawServer server({kGood}, false);
    Recorder rec;
    UpdChckThread t(&rec, Loopback(server.Port()));
    ASSERT_TRUE(t.Start());
    // The refusal must leave the running check alone: the wait below still expects the first one
    // to reach its done.
    EXPECT_FALSE(t.Start());
    EXPECT_NE(hub.Read("logs/debug.log").find("[ERR] Failed to create new UpdateCheckThread!\r\n"),
              std::string::npos);
    ASSERT_TRUE(Spin([&] { return rec.HasDone(); }, 5000));
    t.Close();
}

}  // namespace
