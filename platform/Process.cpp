/*
 * Reads memory figures from /proc, processor time from getrusage() and the system's name from
 * uname(); the functions are independent and keep no state.
 */
#include "platform/Process.h"

#include <sys/resource.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstring>

namespace platform {

bool ReadMemoryFigures(MemoryFigures& out) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return false;
    char line[256];
    int found = 0;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long kb = 0;
        // The kernel gives kB, so 2048 becomes 2097152 bytes.
        if (std::sscanf(line, "VmRSS: %llu", &kb) == 1) { out.rss = kb * 1024; ++found; }
        else if (std::sscanf(line, "VmHWM: %llu", &kb) == 1) { out.rssPeak = kb * 1024; ++found; }
        else if (std::sscanf(line, "VmSize: %llu", &kb) == 1) { out.vm = kb * 1024; ++found; }
        else if (std::sscanf(line, "VmPeak: %llu", &kb) == 1) { out.vmPeak = kb * 1024; ++found; }
    }
    std::fclose(f);
    // With fewer than four figures the ones found are already in `out`, so its content counts only
    // after true.
    return found == 4;
}

uint64_t ProcessCpuMicros() {
    rusage ru {};
    if (getrusage(RUSAGE_SELF, &ru) != 0) return 0;
    auto us = [](const timeval& tv) { return uint64_t(tv.tv_sec) * 1000000u + uint64_t(tv.tv_usec); };
    return us(ru.ru_utime) + us(ru.ru_stime);
}

std::string OsName() {
    utsname u {};
    if (uname(&u) != 0) return "Linux (unknown version)";
    return std::string(u.sysname) + " " + u.release;
}

}  // namespace platform
