// The parts every main-loop implementation shares: the timer set, the queue of posted tasks, the
// exception boundary around a callback, the monotonic clock and the signal pipe. The poll loop,
// the test loop and the window program's loop are built from these, so that they keep the same
// rules (see platform/Eventloop.h). Not for use outside a loop implementation.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/Eventloop.h"

namespace platform::loopparts {

// Runs one callback inside the exception boundary.
template <typename F>
void Guarded(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        ReportCallbackException(e.what());
    } catch (...) {
        ReportCallbackException("unknown exception");
    }
}

// The timers and posted tasks shared by both loops. Time is whatever the owner says it is.
class TimerSet {
public:
    TimerId Add(uint64_t now, uint32_t intervalMs, bool periodic, std::function<void()> cb) {
        auto t = std::make_shared<Timer>();
        t->id = ++lastId_;
        t->interval = intervalMs;
        t->periodic = periodic;
        t->cb = std::move(cb);
        t->due = now + intervalMs;
        byId_[t->id] = t;
        queue_.emplace(Key{t->due, t->id}, t);
        return t->id;
    }

    void Kill(TimerId id) {
        auto it = byId_.find(id);
        if (it == byId_.end()) return;
        it->second->killed = true;
        queue_.erase(Key{it->second->due, id});
        byId_.erase(it);
    }

    // Due time of the earliest timer, or UINT64_MAX.
    uint64_t NextDue() const { return queue_.empty() ? UINT64_MAX : queue_.begin()->first.due; }

    // Runs the earliest timer if it is due at `now`; returns false when none is due.
    // A periodic timer is re-armed one interval after `now`: a late timer fires once.
    bool RunOneDue(uint64_t now) {
        if (queue_.empty() || queue_.begin()->first.due > now) return false;
        Fire(queue_.begin(), now);
        return true;
    }

    // Runs, in due order, each timer that is due at clock() on entry, once. Each fires at a fresh
    // clock() reading and a periodic one is re-armed one interval after it, so a timer that
    // falls due again meanwhile (its callback overran the interval) and a timer armed by a
    // callback wait for the next call. Stops early once stop() answers true.
    template <typename Clock, typename Stop>
    void RunDueOnEntry(Clock clock, Stop stop) {
        const uint64_t limit = clock();
        const TimerId lastArmed = lastId_;
        while (!stop()) {
            auto it = queue_.begin();
            // Only a timer of interval 0 armed in this round can be due at the limit.
            while (it != queue_.end() && it->first.due <= limit && it->first.id > lastArmed) ++it;
            if (it == queue_.end() || it->first.due > limit) return;
            Fire(it, clock());
        }
    }

    size_t Count() const { return byId_.size(); }

private:
    struct Timer {
        TimerId id = 0;
        uint64_t due = 0;
        uint32_t interval = 0;
        bool periodic = false;
        bool killed = false;
        std::function<void()> cb;
    };
    struct Key {
        uint64_t due;
        TimerId id;
        bool operator<(const Key& o) const { return due != o.due ? due < o.due : id < o.id; }
    };
    using Queue = std::map<Key, std::shared_ptr<Timer>>;

    // Takes the timer out of the queue (re-arming a periodic one after `now`) and runs it.
    void Fire(Queue::iterator it, uint64_t now) {
        std::shared_ptr<Timer> t = it->second;
        queue_.erase(it);
        if (t->periodic) {
            t->due = now + (t->interval ? t->interval : 1);
            queue_.emplace(Key{t->due, t->id}, t);
        } else {
            byId_.erase(t->id);
        }
        Guarded([&] { t->cb(); });
    }

    TimerId lastId_ = 0;
    std::map<TimerId, std::shared_ptr<Timer>> byId_;
    Queue queue_;
};

class PostQueue {
public:
    // Returns true when the queue was empty before (the owner may need a wake-up).
    bool Push(std::function<void()> task) {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
        return tasks_.size() == 1;
    }
    // Runs every task queued so far (tasks posted meanwhile wait for the next round).
    bool RunAll() {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            batch.swap(tasks_);
        }
        for (auto& task : batch) Guarded(task);
        return !batch.empty();
    }
    bool Empty() {
        std::lock_guard<std::mutex> lock(mutex_);
        return tasks_.empty();
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

uint64_t MonotonicMs();

// One round of the loop's work on the monotonic clock: the tasks posted so far, then each timer
// that was due when the timers' turn came, once (TimerSet::RunDueOnEntry). Whatever falls due
// meanwhile waits for the next round, so the owner gets back to its descriptors (the poll loop)
// or to Qt's events (the window program's loop) between two rounds however long callbacks take.
// Stops before the next timer once `stop` is set. The one dispatch of both real loops.
inline void RunRound(PostQueue& posts, TimerSet& timers, const std::atomic<bool>& stop) {
    posts.RunAll();
    timers.RunDueOnEntry(MonotonicMs, [&stop] { return stop.load(); });
}

// The process's signal pipe: SIGTERM and SIGINT write their number into it (async-signal-safe);
// the loop reads the numbers from SignalReadFd() and calls its handler. OpenSignalPipe is
// idempotent and returns false when no pipe could be made (signals then stay at their default).
bool OpenSignalPipe();
int SignalReadFd();
void InstallSignalHandlers();

}  // namespace platform::loopparts
