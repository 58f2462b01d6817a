#include "scripting/Timerservice.h"

uint32_t TimerService::ClampInterval(uint32_t ui32IntervalMs) {
    if (ui32IntervalMs < 10) return 10;
    if (ui32IntervalMs > 0x7FFFFFFFu) return 0x7FFFFFFFu;
    return ui32IntervalMs;
}

uint32_t TimerService::Start(uint32_t ui32IntervalMs, Callback cb) {
    // The next id that is neither 0 nor live: ids come back only after 2^32 - 1 timers.
    uint32_t ui32Id = ui32LastId_;
    do {
        ui32Id++;
    } while (ui32Id == 0 || timers_.count(ui32Id) != 0);

    const platform::TimerId tid = platform::MainLoop().AddTimer(
        ClampInterval(ui32IntervalMs), true, [this, ui32Id, cb = std::move(cb)] {
            // Killed meanwhile (the loop may already have taken this firing): nothing.
            if (timers_.count(ui32Id) == 0) return;
            cb(ui32Id);
        });
    if (tid == 0) return 0;
    ui32LastId_ = ui32Id;
    timers_.emplace(ui32Id, tid);
    return ui32Id;
}

void TimerService::Kill(uint32_t ui32Id) {
    auto it = timers_.find(ui32Id);
    if (it == timers_.end()) return;
    const platform::TimerId tid = it->second;
    timers_.erase(it);
    platform::MainLoop().KillTimer(tid);
}

TimerService &ScriptTimers() {
    static TimerService service;
    return service;
}
