#include "platform/Eventloop.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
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
