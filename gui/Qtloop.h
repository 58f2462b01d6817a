// The hub's main loop inside Qt's: the window program's platform::EventLoop.
//
// It keeps every rule of platform/Eventloop.h with the poll loop's own timer set and post queue.
// One single-shot precise QTimer is armed to the next due time; QSocketNotifiers on the wake
// descriptor (written by Post and Quit) and on the signal pipe run the loop's work at once. So the
// hub's timers run in any Qt event loop of the main thread, also in the nested loop of a modal
// dialog or a message box; the service loop polls its own sockets in its tick.
//  - Callbacks never nest: a timer or task that falls due while a callback runs (for example
//    under a message box opened inside it) waits until that callback returns.
//  - Signals (SIGTERM, SIGINT) reach the handler as ordinary callbacks, in arrival order.
//  - Each wake-up runs one round (platform/Loopparts.h, RunRound, as the poll loop does) and
//    hands control back to Qt; a timer still due after it is taken by the next round.
//  - Run() is QApplication::exec(); Quit(code) ends it after the current callback, from any
//    thread. An exception escaping a callback is reported and the loop goes on.
// Create it after the QApplication, on the main thread.
#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

#include "platform/Eventloop.h"
#include "platform/Loopparts.h"

class QSocketNotifier;

class QtLoop final : public QObject, public platform::EventLoop {
    Q_OBJECT
public:
    QtLoop();
    ~QtLoop() override;

    platform::TimerId AddTimer(uint32_t intervalMs, bool periodic, std::function<void()> cb) override;
    void KillTimer(platform::TimerId id) override;
    void Post(std::function<void()> task) override;
    void OnSignal(std::function<void(int signo)> handler) override;
    uint64_t NowMs() const override;
    int Run() override;
    void Quit(int code = 0) override;

    size_t ActiveTimers() const { return timers_.Count(); }

private:
    void Dispatch();
    void Arm();
    void ReadWake();
    void ReadSignals();

    platform::loopparts::TimerSet timers_;
    platform::loopparts::PostQueue posts_;
    std::function<void(int)> signalHandler_;
    QTimer timer_;
    int wakeFd_ = -1;
    std::unique_ptr<QSocketNotifier> wakeNotifier_;
    std::unique_ptr<QSocketNotifier> signalNotifier_;
    bool inDispatch_ = false;
    std::atomic<bool> quitRequested_{false};
    std::atomic<int> exitCode_{0};
};
