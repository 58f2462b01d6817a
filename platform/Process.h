// Process figures for statistics and memory reports, read from /proc and getrusage.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

struct MemoryFigures {
    uint64_t rss = 0, rssPeak = 0;  // resident set (VmRSS, VmHWM), bytes
    uint64_t vm = 0, vmPeak = 0;    // virtual size (VmSize, VmPeak), bytes
};
// False when /proc/self/status cannot be read.
bool ReadMemoryFigures(MemoryFigures& out);

// User plus system processor time of the process, in microseconds.
uint64_t ProcessCpuMicros();

// The system's name and release, e.g. "Linux 6.1.0-18-amd64".
std::string OsName();

}  // namespace platform
