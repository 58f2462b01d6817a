// Calendar time (seconds since the epoch, 64-bit): ban expiry, login times, wrong-password times.
// Tests may replace the clock; intervals use the hub's uptime counter instead.
#pragma once
#include <cstdint>

namespace platform {

int64_t CalendarNow();
// Makes CalendarNow() return `now` until cleared with ClearCalendarNowForTest().
void SetCalendarNowForTest(int64_t now);
void ClearCalendarNowForTest();

}  // namespace platform
