/*
 * Gives the system's calendar time or, while a flag is set, a fixed number in its place; the
 * choice is made anew on every call.
 */
#include "platform/Clock.h"

#include <atomic>
#include <ctime>

namespace platform {

namespace {
std::atomic<bool> gFixed{false};
std::atomic<int64_t> gFixedNow{0};
}  // namespace

int64_t CalendarNow() {
    if (gFixed.load(std::memory_order_relaxed)) return gFixedNow.load(std::memory_order_relaxed);
    return static_cast<int64_t>(std::time(nullptr));
}

void SetCalendarNowForTest(int64_t now) {
    gFixedNow = now;
    gFixed = true;
}

void ClearCalendarNowForTest() { gFixed = false; }

}  // namespace platform
