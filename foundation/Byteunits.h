// Byte counts as the hub writes them: below 1024 (negatives too) "%d B", else "%0.2Lf <unit>"
// after dividing by 1024 while the value exceeds 1024 (so 1024 gives "1024.00 B"); with bRate
// the units are "B/s", "kB/s", ... Writes into the caller's buffer and returns the length the
// text needs, as snprintf does; the buffer holds an empty text when that is not below szSize.
// Keeps no state and reports nothing: the log's own reports use it, and Utility's formatBytes
// family reports what does not fit.
#pragma once

#include <cstddef>
#include <cstdint>

int FormatByteUnits(char* sBuf, size_t szSize, int64_t i64Bytes, bool bRate = false);
