// The process figures the statistics report reads: processor time and memory of the process.
// The report reads them through one replaceable function, so that a test can set them.
#pragma once

#include <cstdint>

#include "platform/Process.h"

namespace hubstatus {

struct ProcessFigures {
    uint64_t ui64CpuMicros = 0;   // user plus system processor time
    bool bMemory = false;         // the memory figures could be read
    platform::MemoryFigures mem;
};

// The system's figures (getrusage, /proc/self/status).
void ReadProcessFigures(ProcessFigures &figures);

// What "stat" reads; ReadProcessFigures unless a test set another source.
extern void (*pReadProcessFigures)(ProcessFigures &figures);

}  // namespace hubstatus
