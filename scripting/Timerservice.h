// Repeating timers for the scripts, on the main loop: what a script timer of the hub needs of
// the system timers without a window. Ids are 32-bit, never 0 and unique among the live
// timers; a killed id never fires again, also when it is killed inside its own callback.
// Intervals are clamped as the system's timers clamp them: below 10 ms to 10, above
// 0x7FFFFFFF to 0x7FFFFFFF. Window thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "platform/Eventloop.h"

class TimerService {
public:
    using Callback = std::function<void(uint32_t ui32Id)>;

    TimerService() = default;
    // Owners kill their timers first: the main loop may be gone when the service goes.
    ~TimerService() = default;
    TimerService(const TimerService &) = delete;
    TimerService &operator=(const TimerService &) = delete;

    // Arms a timer that calls cb with its id every interval; 0 when the loop refuses.
    uint32_t Start(uint32_t ui32IntervalMs, Callback cb);
    // Kills a timer; unknown ids are ignored.
    void Kill(uint32_t ui32Id);
    bool Alive(uint32_t ui32Id) const { return timers_.count(ui32Id) != 0; }
    size_t Count() const { return timers_.size(); }

    static uint32_t ClampInterval(uint32_t ui32IntervalMs);

private:
    std::unordered_map<uint32_t, platform::TimerId> timers_;
    uint32_t ui32LastId_ = 0;
};

// The one service of the script timers.
TimerService &ScriptTimers();
