/*
 * Drives the hub's timers and posted tasks from Qt's event loop. The timer, the wake descriptor
 * and the signal pipe all end in Dispatch, which runs one round and then arms the timer for the
 * next. Adding or killing a timer also re-arms it, while Post relies on the wake descriptor.
 */
#include "gui/Qtloop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>

using namespace platform::loopparts;

QtLoop::QtLoop() {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &QtLoop::Dispatch);

    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ >= 0) {
        wakeNotifier_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
        connect(wakeNotifier_.get(), &QSocketNotifier::activated, this, &QtLoop::ReadWake);
    }
    if (OpenSignalPipe()) {
        signalNotifier_ = std::make_unique<QSocketNotifier>(SignalReadFd(), QSocketNotifier::Read);
        connect(signalNotifier_.get(), &QSocketNotifier::activated, this, &QtLoop::ReadSignals);
    }
}

QtLoop::~QtLoop() {
    // The notifiers go first, so that none still watches a descriptor that is closed.
    wakeNotifier_.reset();
    signalNotifier_.reset();
    if (wakeFd_ >= 0) close(wakeFd_);
}

platform::TimerId QtLoop::AddTimer(uint32_t intervalMs, bool periodic, std::function<void()> cb) {
    const platform::TimerId id = timers_.Add(NowMs(), intervalMs, periodic, std::move(cb));
    Arm();
    return id;
}

void QtLoop::KillTimer(platform::TimerId id) {
    timers_.Kill(id);
    Arm();
}

void QtLoop::Post(std::function<void()> task) {
    // Queued before the wake-up is written, so the woken loop finds the task.
    posts_.Push(std::move(task));
    uint64_t one = 1;
    ssize_t r = write(wakeFd_, &one, sizeof one);
    (void)r;
}

void QtLoop::OnSignal(std::function<void(int)> handler) {
    signalHandler_ = std::move(handler);
    InstallSignalHandlers();
}

uint64_t QtLoop::NowMs() const { return MonotonicMs(); }

int QtLoop::Run() {
    quitRequested_ = false;
    Arm();
    return QCoreApplication::exec();
}

void QtLoop::Quit(int code) {
    exitCode_ = code;
    quitRequested_ = true;
    // QCoreApplication::exit is for the main thread: the wake-up carries it there.
    Post([this] { QCoreApplication::exit(exitCode_); });
}

void QtLoop::ReadWake() {
    uint64_t v;
    // One read resets the eventfd counter, so several posts may share one wake-up; the queue, not
    // the counter, holds the tasks.
    ssize_t r = read(wakeFd_, &v, sizeof v);
    (void)r;
    Dispatch();
}

void QtLoop::ReadSignals() {
    unsigned char b;
    // Queued as tasks, so that a signal arriving under a running callback waits for it.
    while (read(SignalReadFd(), &b, 1) == 1) {
        const int signo = b;
        posts_.Push([this, signo] {
            if (signalHandler_) signalHandler_(signo);
        });
    }
    Dispatch();
}

void QtLoop::Dispatch() {
    // Reached when a callback runs a nested event loop.
    if (inDispatch_) return;  // re-armed when the running callback returns
    inDispatch_ = true;
    RunRound(posts_, timers_, quitRequested_);
    inDispatch_ = false;
    Arm();
}

void QtLoop::Arm() {
    // Dispatch arms once its round is over.
    if (inDispatch_) return;
    // Tasks left in the queue need another round at once, but through Qt, so that window events
    // get their turn.
    if (!posts_.Empty()) {
        timer_.start(0);
        return;
    }
    const uint64_t next = timers_.NextDue();
    if (next == UINT64_MAX) {
        timer_.stop();
        return;
    }
    const uint64_t now = NowMs();
    // Capped at a minute, which also fits the int below: a timer due in 150000 ms is reached by
    // waits of 60000, 60000 and 30000, the early rounds merely re-arming.
    const uint64_t wait = next <= now ? 0 : std::min<uint64_t>(next - now, 60000);
    timer_.start(int(wait));
}
