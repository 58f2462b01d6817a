// The main thread's event loop: timers, tasks posted from other threads and process signals.
//
// Everything that touches users, scripts, settings and windows runs inside callbacks of one
// EventLoop on the main thread. Semantics every implementation keeps:
//  - A timer fires every `intervalMs` until killed (or once, for one-shot timers). A timer may be
//    killed from inside its own callback. Callbacks never nest: a timer that falls due while
//    another callback runs waits for it. A timer that is late fires once; missed periods are
//    not caught up, the next period counts from the time it fired.
//  - A timer whose callback takes longer than its interval never holds the loop: the real loops
//    work in rounds (the tasks posted so far, then each timer that was due when the round's
//    timers began, once), and a timer that falls due again meanwhile waits for the next round.
//    Between two rounds the loop takes its posts, signals and (in the window program) Qt's
//    events, so a stop asked for by a signal, a post or Quit() is taken however busy the timers.
//  - post() may be called from any thread; the task runs on the loop's thread, in posting order.
//  - onSignal() delivers SIGTERM/SIGINT as ordinary callbacks on the loop's thread.
//  - An exception escaping a callback is reported ("[ERR] ..." via the reporter) and the loop goes on.
// The headless hub runs PollLoop; tests run VirtualLoop, whose clock only moves when told to;
// the Qt window implements the same interface on Qt's timers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

using TimerId = uint64_t;  // 0 is never a valid timer

class EventLoop {
public:
    virtual ~EventLoop() = default;

    // Arms a timer; returns its id. The callback runs on the loop's thread.
    virtual TimerId AddTimer(uint32_t intervalMs, bool periodic, std::function<void()> cb) = 0;
    // Kills a timer; unknown or already killed ids are ignored. Safe inside the timer's own callback.
    virtual void KillTimer(TimerId id) = 0;
    // Queues a task for the loop's thread. Thread-safe.
    virtual void Post(std::function<void()> task) = 0;
    // Registers the handler for SIGTERM and SIGINT (replaces any earlier one).
    virtual void OnSignal(std::function<void(int signo)> handler) = 0;
    // Milliseconds of the loop's monotonic clock.
    virtual uint64_t NowMs() const = 0;
    // Runs until Quit(); returns the code given to Quit().
    virtual int Run() = 0;
    // Makes Run() return after the current callback. Thread-safe.
    virtual void Quit(int code = 0) = 0;
};

// The loop of the main thread. Set once at start-up (or by a test) before anything arms a timer.
EventLoop& MainLoop();
void SetMainLoop(EventLoop* loop);

// Where exceptions caught at a callback boundary are reported; the default writes to stderr.
// The hub installs one that writes "[ERR] ..." to logs/debug.log.
void SetExceptionReporter(std::function<void(const char* what)> reporter);
void ReportCallbackException(const char* what);

// A real loop on poll(2): timers from CLOCK_MONOTONIC, posts and signals through descriptors.
std::unique_ptr<EventLoop> NewPollLoop();

// A loop for tests: time stands still until Advance(); nothing runs on other threads.
class VirtualLoop final : public EventLoop {
public:
    VirtualLoop();
    ~VirtualLoop() override;
    TimerId AddTimer(uint32_t intervalMs, bool periodic, std::function<void()> cb) override;
    void KillTimer(TimerId id) override;
    void Post(std::function<void()> task) override;
    void OnSignal(std::function<void(int signo)> handler) override;
    uint64_t NowMs() const override;
    int Run() override;  // runs posted tasks and due timers without moving the clock, then returns
    void Quit(int code = 0) override;

    // Moves the clock forward by ms, running posted tasks and every timer that falls due, in
    // order of due time (ties in order of arming).
    void Advance(uint64_t ms);
    // Runs the posted tasks (including those posted by other threads) until none is left.
    void RunPosted();
    // Delivers a signal to the registered handler, as the real loop would.
    void RaiseSignal(int signo);
    size_t ActiveTimers() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
