// The main-loop rules, against the loop that runs inside Qt's.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "gui/Qtapplication.h"
#include "gui/Qtloop.h"
#include "tests/gui/support/Guitest.h"

namespace {

// Runs the loop until `ms` have passed (a guard in case the test's own quit never comes).
int RunFor(QtLoop &loop, uint32_t ms) {
    loop.AddTimer(ms, false, [&loop] { loop.Quit(0); });
    return loop.Run();
}

}  // namespace

TEST(QtLoop, PeriodicAndOneShotTimersFireInDueOrder) {
    QtLoop loop;
    std::vector<char> fired;
    loop.AddTimer(40, true, [&] { fired.push_back('a'); });
    loop.AddTimer(100, false, [&] { fired.push_back('b'); });
    RunFor(loop, 150);
    // In due order; on a loaded machine the last period may fall after the end.
    ASSERT_GE(fired.size(), 3u);
    EXPECT_EQ(std::vector<char>(fired.begin(), fired.begin() + 3), (std::vector<char>{'a', 'a', 'b'}));
    EXPECT_EQ(std::count(fired.begin(), fired.end(), 'b'), 1);
}

TEST(QtLoop, TimerKilledInItsOwnCallbackAndOneShotRearmedFromItsCallback) {
    QtLoop loop;
    int count = 0;
    platform::TimerId id = 0;
    id = loop.AddTimer(10, true, [&] {
        ++count;
        loop.KillTimer(id);
    });
    std::vector<uint64_t> at;
    const uint64_t t0 = loop.NowMs();
    std::function<void()> tick = [&] {
        at.push_back(loop.NowMs() - t0);
        if (at.size() < 3) loop.AddTimer(50, false, tick);
    };
    loop.AddTimer(50, false, tick);
    RunFor(loop, 200);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(at.size(), 3u);
    EXPECT_GE(at[1], at[0] + 50);
    EXPECT_GE(at[2], at[1] + 50);
    EXPECT_EQ(loop.ActiveTimers(), 0u);
}

TEST(QtLoop, CallbacksNeverNestEvenUnderANestedQtLoop) {
    QtLoop loop;
    int depth = 0, maxDepth = 0, fast = 0, fastDuringBlock = 0;
    loop.AddTimer(10, true, [&] {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        ++fast;
        --depth;
    });
    loop.AddTimer(25, false, [&] {
        ++depth;
        const int before = fast;
        guitest::RunEventsFor(100);  // a message box inside a callback would do the same
        fastDuringBlock = fast - before;
        --depth;
    });
    RunFor(loop, 200);
    EXPECT_EQ(maxDepth, 1);
    EXPECT_EQ(fastDuringBlock, 0);
    EXPECT_GE(fast, 4);
}

TEST(QtLoop, PostsFromThreadsRunInOrderAndWakeTheLoop) {
    QtLoop loop;
    std::vector<int> order;
    std::atomic<int> fromThreads{0};
    loop.Post([&] { order.push_back(1); });
    loop.Post([&] { order.push_back(2); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) loop.Post([&] { ++fromThreads; });
        });
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        loop.Post([&] { loop.Quit(5); });
    });
    for (auto &th : threads) th.join();
    const auto t0 = std::chrono::steady_clock::now();
    loop.AddTimer(5000, false, [&] { loop.Quit(9); });  // guard only
    EXPECT_EQ(loop.Run(), 5);
    late.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(fromThreads.load(), 4000);
}

TEST(QtLoop, ExceptionsAreReportedAndTheLoopGoesOn) {
    QtLoop loop;
    std::vector<std::string> reports;
    platform::SetExceptionReporter([&](const char *what) { reports.emplace_back(what); });
    int after = 0;
    loop.AddTimer(10, false, [] { throw std::runtime_error("boom"); });
    loop.AddTimer(20, false, [&] { ++after; });
    // An exception out of a plain Qt handler goes the same way (QuivanApplication::notify).
    QTimer::singleShot(30, [] { throw std::runtime_error("from Qt"); });
    RunFor(loop, 60);
    platform::SetExceptionReporter(nullptr);
    EXPECT_EQ(reports, (std::vector<std::string>{"boom", "from Qt"}));
    EXPECT_EQ(after, 1);
}

TEST(QtLoop, LateTimerFiresOnceWithoutCatchUp) {
    QtLoop loop;
    int fast = 0;
    loop.AddTimer(10, true, [&] { ++fast; });
    loop.AddTimer(5, false, [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
    RunFor(loop, 130);
    EXPECT_GE(fast, 1);
    EXPECT_LE(fast, 5);
}

TEST(QtLoop, SignalsArriveAsCallbacks) {
    QtLoop loop;
    int got = 0;
    loop.OnSignal([&](int signo) {
        got = signo;
        loop.Quit(7);
    });
    loop.AddTimer(20, false, [] { raise(SIGTERM); });
    loop.AddTimer(3000, false, [&] { loop.Quit(1); });
    EXPECT_EQ(loop.Run(), 7);
    EXPECT_EQ(got, SIGTERM);
    signal(SIGTERM, SIG_DFL);
}

TEST(QtLoop, AModalDialogKeepsTheTimersRunning) {
    QtLoop loop;
    int ticks = 0;
    loop.AddTimer(20, true, [&] { ++ticks; });
    int ticksInDialog = -1;
    // A button handler opens a modal window: a Qt event, not a callback of the hub's loop.
    QTimer::singleShot(0, [&] {
        QDialog dlg;
        QTimer::singleShot(300, &dlg, &QDialog::accept);
        const int before = ticks;
        dlg.exec();
        ticksInDialog = ticks - before;
        loop.Quit(0);
    });
    loop.Run();
    EXPECT_GE(ticksInDialog, 5);  // about 15 on an idle machine
}

TEST(QtLoop, AnErrorBoxRaisedInACallbackDoesNotDelayTheNextTick) {
    QtLoop loop;
    QtOperatorPort port;
    std::vector<uint64_t> at;
    loop.AddTimer(100, true, [&] {
        at.push_back(loop.NowMs());
        if (at.size() == 1) port.ErrorBox("Error", "raised in a hub callback");
        if (at.size() == 3) loop.Quit(0);
    });
    loop.AddTimer(3000, false, [&] { loop.Quit(1); });
    EXPECT_EQ(loop.Run(), 0);
    ASSERT_EQ(at.size(), 3u);
    // A box that waited would hold the loop until someone closed it: here nobody does.
    EXPECT_LT(at[1] - at[0], 400u);
    bool bShown = false;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (box != nullptr && box->isVisible() && box->text() == "raised in a hub callback") {
            bShown = true;
            box->close();
        }
    }
    EXPECT_TRUE(bShown);
}

// A periodic timer whose callback takes twice its interval is due again whenever it returns; Qt
// still gets its events between two firings (a window's timer here), and a SIGTERM, a post and
// a Quit() asked for from one of them end the loop at once.
TEST(QtLoop, AnOverrunningTimerLeavesRoomForQtEventsPostsAndSignals) {
    enum Via { QUIT, POST, SIGNAL };
    for (const Via via : {QUIT, POST, SIGNAL}) {
        SCOPED_TRACE(via == QUIT ? "Quit" : via == POST ? "posted stop" : "SIGTERM");
        QtLoop loop;
        int busy = 0;
        loop.AddTimer(10, true, [&] {
            ++busy;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
        loop.OnSignal([&](int) { loop.Quit(3); });
        bool bQtEvent = false;
        QTimer::singleShot(100, [&] {
            bQtEvent = true;
            if (via == QUIT) loop.Quit(3);
            if (via == POST) loop.Post([&] { loop.Quit(3); });
            if (via == SIGNAL) raise(SIGTERM);
        });
        std::atomic<bool> done{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done) loop.Quit(9);
        });
        const auto t0 = std::chrono::steady_clock::now();
        const int code = loop.Run();
        done = true;
        watchdog.join();
        EXPECT_TRUE(bQtEvent);
        EXPECT_EQ(code, 3);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
        EXPECT_GE(busy, 2);
    }
    signal(SIGTERM, SIG_DFL);
}
