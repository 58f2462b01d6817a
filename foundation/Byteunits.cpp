/*
 * Turns a byte count into a short text by repeated division by 1024, taking the unit name from one
 * of two tables.
 */
#include "foundation/Byteunits.h"

#include <cstdio>

namespace {

const char* const sByteUnits[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
const char* const sByteRateUnits[] = {"B/s", "kB/s", "MB/s", "GB/s", "TB/s", "PB/s", "EB/s", "ZB/s", "YB/s"};

}  // namespace

int FormatByteUnits(char* sBuf, const size_t szSize, const int64_t i64Bytes, const bool bRate) {
    if (szSize == 0) {
        return 0;
    }
    const char* const* sUnits = bRate ? sByteRateUnits : sByteUnits;
    int iLen;
    if (i64Bytes < 1024) {
        iLen = snprintf(sBuf, szSize, "%d %s", static_cast<int32_t>(i64Bytes), sUnits[0]);
    } else {
        long double ldBytes = static_cast<long double>(i64Bytes);
        size_t szUnit = 0;
        // Index 8 is the last unit in both tables, so the loop stops there. 1536 is divided once
        // and gives "1.50 kB".
        while (ldBytes > 1024 && szUnit < 8) {
            ldBytes /= 1024;
            szUnit++;
        }
        iLen = snprintf(sBuf, szSize, "%0.2Lf %s", ldBytes, sUnits[szUnit]);
    }
    if (iLen <= 0 || static_cast<size_t>(iLen) >= szSize) {
        sBuf[0] = '\0';
    }
    return iLen;
}
