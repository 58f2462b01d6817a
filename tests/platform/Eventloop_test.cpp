#include "platform/Eventloop.h"

#include "platform/Loopparts.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using platform::VirtualLoop;

TEST(VirtualLoop, PeriodicTimerFiresEveryIntervalInOrder) {
    VirtualLoop loop;
    std::vector<std::pair<char, uint64_t>> fired;
    loop.AddTimer(100, true, [&] { fired.push_back({'a', loop.NowMs()}); });
    loop.AddTimer(250, false, [&] { fired.push_back({'b', loop.NowMs()}); });
    loop.Advance(300);
    std::vector<std::pair<char, uint64_t>> want = {{'a', 100}, {'a', 200}, {'b', 250}, {'a', 300}};
    EXPECT_EQ(fired, want);
    EXPECT_EQ(loop.ActiveTimers(), 1u);  // the one-shot is gone
}

TEST(VirtualLoop, TimerKilledInsideItsOwnCallbackNeverFiresAgain) {
    VirtualLoop loop;
    int count = 0;
    platform::TimerId id = 0;
    id = loop.AddTimer(10, true, [&] {
        ++count;
        loop.KillTimer(id);
    });
    loop.Advance(100);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(loop.ActiveTimers(), 0u);
}

TEST(VirtualLoop, CallbacksNeverNest) {
    VirtualLoop loop;
    int depth = 0, maxDepth = 0, count = 0;
    loop.AddTimer(10, true, [&] {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        ++count;
        loop.Advance(50);  // a nested run request is ignored
        --depth;
    });
    loop.Advance(30);
    EXPECT_EQ(maxDepth, 1);
    EXPECT_EQ(count, 3);
}

TEST(VirtualLoop, RearmingOneShotFromCallbackCountsFromFireTime) {
    VirtualLoop loop;
    std::vector<uint64_t> at;
    std::function<void()> tick = [&] {
        at.push_back(loop.NowMs());
        if (at.size() < 3) loop.AddTimer(100, false, tick);
    };
    loop.AddTimer(100, false, tick);
    loop.Advance(1000);
    EXPECT_EQ(at, (std::vector<uint64_t>{100, 200, 300}));
}

TEST(VirtualLoop, PostedTasksRunInOrderAlsoFromOtherThreads) {
    VirtualLoop loop;
    std::vector<int> order;
    std::atomic<int> fromThreads{0};
    loop.Post([&] { order.push_back(1); });
    loop.Post([&] { order.push_back(2); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) loop.Post([&] { ++fromThreads; });
        });
    for (auto& th : threads) th.join();
    loop.RunPosted();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(fromThreads.load(), 4000);
}

TEST(VirtualLoop, ExceptionInCallbackIsReportedAndLoopGoesOn) {
    VirtualLoop loop;
    std::vector<std::string> reports;
    platform::SetExceptionReporter([&](const char* what) { reports.emplace_back(what); });
    int after = 0;
    loop.AddTimer(10, false, [] { throw std::runtime_error("boom"); });
    loop.AddTimer(20, false, [&] { ++after; });
    loop.Advance(30);
    platform::SetExceptionReporter(nullptr);
    EXPECT_EQ(reports, (std::vector<std::string>{"boom"}));
    EXPECT_EQ(after, 1);
}

TEST(PollLoop, LateTimerFiresOnceWithoutCatchUp) {
    auto loop = platform::NewPollLoop();
    int fast = 0;
    bool blocked = false;
    loop->AddTimer(10, true, [&] { ++fast; });
    loop->AddTimer(5, false, [&] {
        blocked = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // ten periods missed
    });
    loop->AddTimer(130, false, [&] { loop->Quit(0); });
    loop->Run();
    EXPECT_TRUE(blocked);
    // Without the block it would be about 13; with catch-up about 13 as well. Without catch-up the
    // missed periods are lost: at most the periods that really had room to run.
    EXPECT_GE(fast, 1);
    EXPECT_LE(fast, 5);
}

TEST(PollLoop, PostFromThreadWakesTheLoopAndSignalsArriveAsCallbacks) {
    auto loop = platform::NewPollLoop();
    int got = 0;
    loop->OnSignal([&](int signo) {
        got = signo;
        loop->Quit(7);
    });
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        loop->Post([&] { raise(SIGTERM); });
    });
    int code = loop->Run();
    t.join();
    EXPECT_EQ(got, SIGTERM);
    EXPECT_EQ(code, 7);
    signal(SIGTERM, SIG_DFL);
}

// A periodic timer whose callback takes twice its interval is due again whenever it returns.
// The loop still gets back to poll between its firings: a stop that a post or a signal asks for
// is taken at once. (Quit() from a watchdog thread ends a loop that never gets there.)
TEST(PollLoop, AnOverrunningTimerLeavesRoomForPostsAndSignals) {
    enum Via { POST, SIGNAL };
    for (const Via via : {POST, SIGNAL}) {
        SCOPED_TRACE(via == POST ? "posted stop" : "SIGTERM");
        auto loop = platform::NewPollLoop();
        int busy = 0;
        loop->AddTimer(10, true, [&] {
            ++busy;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
        loop->OnSignal([&](int) { loop->Quit(3); });
        const auto t0 = std::chrono::steady_clock::now();
        std::atomic<bool> done{false};
        std::thread asker([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (via == POST) {
                loop->Post([&] { loop->Quit(3); });
            } else {
                kill(getpid(), SIGTERM);
            }
            for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done) loop->Quit(9);  // the watchdog
        });
        const int code = loop->Run();
        done = true;
        asker.join();
        EXPECT_EQ(code, 3);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
        EXPECT_GE(busy, 2);
    }
    signal(SIGTERM, SIG_DFL);
}

// A round on a clock that every callback moves 20 ms on: each timer due when the round began
// fires once, in due order, re-armed from the time it fired; a timer of interval 0 armed in the
// round waits for the next one.
TEST(LoopParts, ARoundRunsTheTimersDueOnEntryOnce) {
    platform::loopparts::TimerSet timers;
    uint64_t now = 0;
    std::string order;
    auto Overrun = [&](char c) {
        return [&, c] {
            order += c;
            now += 20;
        };
    };
    timers.Add(now, 10, true, Overrun('a'));
    timers.Add(now, 10, true, Overrun('b'));
    timers.Add(now, 10, false, [&] {
        order += 'c';
        timers.Add(now, 0, false, Overrun('0'));
    });
    now = 10;
    const auto Clock = [&] { return now; };
    const auto Never = [] { return false; };
    timers.RunDueOnEntry(Clock, Never);
    EXPECT_EQ(order, "abc");
    timers.RunDueOnEntry(Clock, Never);
    EXPECT_EQ(order, "abcab0");
    // A stop asked for by a callback ends the round before the next timer.
    order.clear();
    now += 100;
    timers.RunDueOnEntry(Clock, [&] { return !order.empty(); });
    EXPECT_EQ(order, "a");
}
