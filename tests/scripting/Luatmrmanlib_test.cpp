// The TmrMan and UDPDbg libraries on a serving hub driven by the virtual loop: timers fire their
// functions once per interval, and scripts' debug listeners get their datagrams over real UDP.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/Heap.h"
#include "scripting/Timerservice.h"
#include "tests/scripting/Callbackfixture.h"

using scripttest::CallbackTest;

namespace {

class TmrManTest : public CallbackTest {
protected:
    static int Listeners(const char *sScript) {
        int n = 0;
        for (auto *list : {UdpDebug->llist, UdpDebug->ScriptList})
            for (auto *p = list; p != nullptr; p = p->next) n += strcmp(p->Nick, sScript) == 0;
        return n;
    }
};

TEST_F(TmrManTest, AddTimerNeedsItsFunction) {
    Script *a = Load("a.lua", "");
    const std::pair<const char *, const char *> errors[] = {
        {"TmrMan.AddTimer()", "bad argument count to 'AddTimer' (1 or 2 expected, got 0)"},
        {"TmrMan.AddTimer(1, 'f', 3)", "bad argument count to 'AddTimer' (1 or 2 expected, got 3)"},
        {"TmrMan.AddTimer('100')", "bad argument #1 to 'AddTimer' (number expected, got string)"},
        {"TmrMan.AddTimer(100, 5)", "bad argument #2 to 'AddTimer' (string expected, got number)"},
        {"TmrMan.RemoveTimer()", "bad argument count to 'RemoveTimer' (1 expected, got 0)"},
        {"TmrMan.RemoveTimer('1')", "bad argument #1 to 'RemoveTimer' (number expected, got string)"},
    };
    for (const auto &[sCode, sError] : errors) EXPECT_NE(Exec(a, sCode).find(sError), std::string::npos) << sCode;
    // No OnTimer, no Tick, an empty name: nil.
    EXPECT_EQ(Eval(a, "TmrMan.AddTimer(1000)"), "nil");
    EXPECT_EQ(Eval(a, "TmrMan.AddTimer(500, 'Tick')"), "nil");
    EXPECT_EQ(Eval(a, "TmrMan.AddTimer(500, '')"), "nil");
    EXPECT_EQ(ScriptTimers().Count(), 0u);
    // A timer whose record cannot be made (its function's name not copied) is killed at once.
    EXPECT_EQ(Exec(a, "function Tick_with_a_long_name() end"), "");
    platform::SetAllocFailHookForTest([](const platform::Heap &h, size_t sz) { return &h == &platform::hHubHeap && sz == 22; });
    EXPECT_EQ(Eval(a, "TmrMan.AddTimer(10, 'Tick_with_a_long_name')"), "nil");
    platform::SetAllocFailHookForTest(nullptr);
    EXPECT_EQ(ScriptTimers().Count(), 0u);
    EXPECT_EQ(a->TimerListS, nullptr);
    // The main chunk: no calling script yet, nil before any check.
    Script *b = Load("b.lua", "function OnTimer() end\nearly = TmrMan.AddTimer('x', 'y', 'z')\n");
    EXPECT_EQ(Eval(b, "early"), "nil");
}

TEST_F(TmrManTest, TimersFireOncePerIntervalUntilRemovedOrStopped) {
    Script *a = Load("a.lua", "calls = {}\n"
                              "function OnTimer(id) calls[id] = (calls[id] or 0) + 1 end\n"
                              "function Tick(id) ticks = (ticks or 0) + 1 last = id end\n");
    Script *b = Load("b.lua", "");
    EXPECT_EQ(Exec(a, "t1 = TmrMan.AddTimer(1000) t2 = TmrMan.AddTimer(1000) t3 = TmrMan.AddTimer(500, 'Tick')"), "");
    EXPECT_EQ(Eval(a, "type(t1) == 'number' and t1 ~= t2 and t2 ~= t3"), "true");
    Phase(10);  // 1 s
    EXPECT_EQ(Eval(a, "calls[t1] .. ' ' .. calls[t2] .. ' ' .. ticks .. ' ' .. tostring(last == t3)"), "1 1 2 true");

    // Another script's id is left alone; of two timers one removed.
    EXPECT_EQ(Exec(b, "TmrMan.RemoveTimer(" + Eval(a, "t1") + ")"), "");
    EXPECT_EQ(Exec(a, "TmrMan.RemoveTimer(t2) TmrMan.RemoveTimer(123456)"), "");
    Phase(10);
    EXPECT_EQ(Eval(a, "calls[t1] .. ' ' .. calls[t2] .. ' ' .. ticks"), "2 1 4");

    // A stop kills them at once.
    ScriptManager->StopOne(a);
    EXPECT_EQ(ScriptTimers().Count(), 0u);
    Phase(10);
}

TEST_F(TmrManTest, IntervalsAreHeldBetweenTenMsAndTheLongest) {
    Script *a = Load("a.lua", "fast, slow = 0, 0\n"
                              "function Fast() fast = fast + 1 end\nfunction Slow() slow = slow + 1 end\n");
    EXPECT_EQ(Exec(a, "TmrMan.AddTimer(0, 'Fast') TmrMan.AddTimer(-1, 'Slow') TmrMan.AddTimer(2^31, 'Slow')"), "");
    Phase(1);  // 100 ms
    EXPECT_EQ(Eval(a, "fast"), "10");
    Phase(50);
    EXPECT_EQ(Eval(a, "slow"), "0");
}

TEST_F(TmrManTest, UdpListenersOfScripts) {
    Script *a = Load("a.lua", "");
    Script *b = Load("b.lua", "");
    hubtest::UdpListener all, own;
    Subscribe(all);

    EXPECT_NE(Exec(a, "UDPDbg.Reg('127.0.0.1', 1)").find("bad argument count to 'Reg' (3 expected, got 2)"),
              std::string::npos);
    EXPECT_NE(Exec(a, "UDPDbg.Reg('127.0.0.1', '1', true)").find("bad argument #2 to 'Reg' (number expected, got string)"),
              std::string::npos);
    EXPECT_NE(Exec(a, "UDPDbg.Unreg(1)").find("bad argument count to 'Unreg' (0 expected, got 1)"), std::string::npos);
    EXPECT_NE(Exec(a, "UDPDbg.Send()").find("bad argument count to 'Send' (1 expected, got 0)"), std::string::npos);
    EXPECT_EQ(Eval(a, "UDPDbg.Reg('1.2.3', 1000, false)"), "nil");
    EXPECT_EQ(Eval(a, "UDPDbg.Reg('1.2.3.256', 1000, false)"), "nil");
    EXPECT_EQ(Eval(a, "UDPDbg.Send('')"), "nil");

    // Without a listener of its own: to every all-data listener.
    EXPECT_EQ(Eval(b, "UDPDbg.Send('from b')"), "true");
    EXPECT_TRUE(all.Saw("from b"));

    // Its own script-only listener; the port's low 16 bits; a second Reg refused.
    all.lines.clear();
    EXPECT_EQ(Eval(a, "UDPDbg.Reg('127.0.0.1', " + std::to_string(own.port + 65536) + ", false)"), "true");
    EXPECT_TRUE(a->bRegUDP);
    EXPECT_EQ(Eval(a, "UDPDbg.Reg('127.0.0.1', " + std::to_string(own.port) + ", true)"), "nil");
    own.Lines();
    own.lines.clear();
    EXPECT_EQ(Eval(a, "UDPDbg.Send('a|b')"), "true");
    // The exact datagram: name length, text length, "hub[script]", the text.
    char buf[512];
    ssize_t n = -1;
    for (int i = 0; i < 100 && n < 0; i++) {
        n = recv(own.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) usleep(1000);
    }
    const std::string sName = "Test hub[a.lua]";
    std::string sWant = {char(sName.size()), 0, 3, 0};
    sWant += sName + "a|b";
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, size_t(n)), sWant);
    EXPECT_FALSE(all.Saw("a|b"));

    // Unreg: its lines go to the all-data listeners again; a stop drops the listener.
    EXPECT_EQ(Exec(a, "UDPDbg.Unreg() UDPDbg.Unreg()"), "");
    EXPECT_FALSE(a->bRegUDP);
    EXPECT_EQ(Eval(a, "UDPDbg.Send('after')"), "true");
    EXPECT_TRUE(all.Saw("after"));
    EXPECT_EQ(Eval(a, "UDPDbg.Reg('127.0.0.1', " + std::to_string(own.port) + ", true)"), "true");
    EXPECT_EQ(Listeners("a.lua"), 1);
    ScriptManager->StopOne(a);
    EXPECT_EQ(Listeners("a.lua"), 0);
}

}  // namespace
