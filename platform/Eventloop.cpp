/*
 * Drives two event loops over the same kinds of timer set and post queue. The polling loop sleeps
 * in poll() until a timer is due, a Post() or Quit() writes to its eventfd, or a signal byte
 * arrives on a pipe shared by the process; signal callbacks therefore run inside Run(), not in
 * signal context. The virtual loop has a clock that moves only in Advance(), and a flag keeps its
 * tasks and timers from nesting. MainLoop() hands out the loop that was set, or a polling loop
 * built on first need.
 */
#include "platform/Eventloop.h"

#include "platform/Loopparts.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <mutex>

namespace platform {

namespace {

// Not owned: a loop given to SetMainLoop() must stay alive while it is set.
EventLoop* gMainLoop = nullptr;
std::function<void(const char*)> gReporter;

}  // namespace

namespace loopparts {

// Global because a signal handler gets no object to work on. PollLoop's destructor leaves it open
// for later loops.
int gSignalPipe[2] = {-1, -1};

void SignalHandler(int signo) {
    // The interrupted code may be about to read errno, which write() can change. The pipe does not
    // block, so when it is full the byte is dropped rather than the process hanging here.
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(signo);
    if (gSignalPipe[1] >= 0) {
        ssize_t r = write(gSignalPipe[1], &b, 1);
        (void)r;
    }
    errno = saved;
}

bool OpenSignalPipe() {
    // Opened once and then reused; after a failure both ends are -1 and the next call tries again.
    if (gSignalPipe[0] < 0 && pipe2(gSignalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        gSignalPipe[0] = gSignalPipe[1] = -1;
    }
    return gSignalPipe[0] >= 0;
}

int SignalReadFd() { return gSignalPipe[0]; }

void InstallSignalHandlers() {
    struct sigaction sa {};
    sa.sa_handler = SignalHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

uint64_t MonotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 12 s and 345678901 ns give 12345 ms; the fraction is cut, not rounded.
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

}  // namespace loopparts

namespace {

using namespace loopparts;

class PollLoop final : public EventLoop {
public:
    PollLoop() {
        wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        OpenSignalPipe();
    }
    ~PollLoop() override {
        if (wakeFd_ >= 0) close(wakeFd_);
    }

    TimerId AddTimer(uint32_t intervalMs, bool periodic, std::function<void()> cb) override {
        return timers_.Add(NowMs(), intervalMs, periodic, std::move(cb));
    }
    void KillTimer(TimerId id) override { timers_.Kill(id); }
    void Post(std::function<void()> task) override {
        // Queued before the wake-up is written, so a loop woken by it finds the task.
        posts_.Push(std::move(task));
        uint64_t one = 1;
        ssize_t r = write(wakeFd_, &one, sizeof one);
        (void)r;
    }
    void OnSignal(std::function<void(int)> handler) override {
        signalHandler_ = std::move(handler);
        InstallSignalHandlers();
    }
    uint64_t NowMs() const override { return MonotonicMs(); }

    int Run() override {
        // Makes a loop that has quit usable again; it also clears a Quit() made before Run().
        quit_ = false;
        while (!quit_) {
            RunRound(posts_, timers_, quit_);
            if (quit_) break;
            const uint64_t now = NowMs();
            uint64_t next = timers_.NextDue();
            int timeout = -1;
            // A timer 250 ms away gives 250, an overdue one 0, and one two hours away 60000, after
            // which the wait is worked out again. Without timers the wait is endless.
            if (next != UINT64_MAX) timeout = next <= now ? 0 : int(std::min<uint64_t>(next - now, 60000));
            if (!posts_.Empty()) timeout = 0;
            const int sigFd = SignalReadFd();
            pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {sigFd, POLLIN, 0}};
            int n = poll(fds, sigFd >= 0 ? 2 : 1, timeout);
            // Also taken when a signal interrupts poll(), which SA_RESTART does not restart; the
            // byte stays in the pipe for the next poll().
            if (n <= 0) continue;
            if (fds[0].revents & POLLIN) {
                uint64_t v;
                // Resets the counter, so many posts cost one wake-up; left unread it would make
                // every poll() return at once.
                ssize_t r = read(wakeFd_, &v, sizeof v);
                (void)r;
            }
            if (sigFd >= 0 && (fds[1].revents & POLLIN)) {
                unsigned char b;
                // One byte is one signal; the non-blocking read fails when the pipe is empty and
                // ends the loop.
                while (read(sigFd, &b, 1) == 1) {
                    if (signalHandler_) {
                        int signo = b;
                        Guarded([&] { signalHandler_(signo); });
                    }
                }
            }
        }
        return exitCode_;
    }
    void Quit(int code) override {
        // Stored before quit_, so a Run() on another thread that sees the flag also sees this
        // code.
        exitCode_ = code;
        quit_ = true;
        uint64_t one = 1;
        ssize_t r = write(wakeFd_, &one, sizeof one);
        (void)r;
    }

private:
    TimerSet timers_;
    PostQueue posts_;
    std::function<void(int)> signalHandler_;
    int wakeFd_ = -1;
    std::atomic<bool> quit_{false};
    int exitCode_ = 0;
};

}  // namespace

EventLoop& MainLoop() {
    if (gMainLoop == nullptr) {
        // Built once and kept until the program exits; after SetMainLoop(nullptr) the next call
        // returns to it.
        static std::unique_ptr<EventLoop> fallback = NewPollLoop();
        gMainLoop = fallback.get();
    }
    return *gMainLoop;
}

void SetMainLoop(EventLoop* loop) { gMainLoop = loop; }

void SetExceptionReporter(std::function<void(const char*)> reporter) { gReporter = std::move(reporter); }

void ReportCallbackException(const char* what) {
    if (gReporter) {
        gReporter(what);
    } else {
        std::fprintf(stderr, "[ERR] %s\n", what);
    }
}

std::unique_ptr<EventLoop> NewPollLoop() { return std::make_unique<PollLoop>(); }

struct VirtualLoop::Impl {
    TimerSet timers;
    PostQueue posts;
    std::function<void(int)> signalHandler;
    uint64_t now = 0;
    bool inDispatch = false;
};

VirtualLoop::VirtualLoop() : impl_(std::make_unique<Impl>()) {}
VirtualLoop::~VirtualLoop() = default;

TimerId VirtualLoop::AddTimer(uint32_t intervalMs, bool periodic, std::function<void()> cb) {
    return impl_->timers.Add(impl_->now, intervalMs, periodic, std::move(cb));
}
void VirtualLoop::KillTimer(TimerId id) { impl_->timers.Kill(id); }
void VirtualLoop::Post(std::function<void()> task) { impl_->posts.Push(std::move(task)); }
void VirtualLoop::OnSignal(std::function<void(int)> handler) { impl_->signalHandler = std::move(handler); }
uint64_t VirtualLoop::NowMs() const { return impl_->now; }

void VirtualLoop::RunPosted() {
    if (impl_->inDispatch) return;  // callbacks never nest
    impl_->inDispatch = true;
    // Repeated so that tasks posted by running tasks are taken in the same call.
    while (impl_->posts.RunAll()) {
    }
    impl_->inDispatch = false;
}

// Never waits: it runs posted tasks, the timers due at the current virtual time, then what those
// timers posted. Called from a task or timer it returns 0 at once.
int VirtualLoop::Run() {
    RunPosted();
    if (impl_->inDispatch) return 0;
    impl_->inDispatch = true;
    while (impl_->timers.RunOneDue(impl_->now)) {
    }
    impl_->inDispatch = false;
    RunPosted();
    return 0;
}

// Nothing to stop, as Run() returns by itself.
void VirtualLoop::Quit(int) {}

void VirtualLoop::Advance(uint64_t ms) {
    if (impl_->inDispatch) return;
    uint64_t target = impl_->now + ms;
    RunPosted();
    for (;;) {
        uint64_t next = impl_->timers.NextDue();
        if (next > target) break;
        // Steps to each due time, so callbacks see their own time: from 100, Advance(120) runs
        // timers due at 150 and 200 at those times, leaves one due at 230 and ends at 220. An
        // overdue timer does not turn the clock back.
        if (next > impl_->now) impl_->now = next;
        impl_->inDispatch = true;
        impl_->timers.RunOneDue(impl_->now);
        impl_->inDispatch = false;
        RunPosted();
    }
    impl_->now = target;
}

void VirtualLoop::RaiseSignal(int signo) {
    // Calls the handler directly, without the pipe; with no handler set nothing happens.
    if (impl_->signalHandler) Guarded([&] { impl_->signalHandler(signo); });
}

size_t VirtualLoop::ActiveTimers() const { return impl_->timers.Count(); }

}  // namespace platform
