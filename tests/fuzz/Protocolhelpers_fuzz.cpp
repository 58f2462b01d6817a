// Lock-to-key, the IPv4 parsers and the ban-period arithmetic on arbitrary input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/Utility.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    // The key is computed from the exact bytes (no NUL needed) and from a NUL-ended copy.
    if (const char* key = ComputeKeyFromLock(text, size)) {
        for (const char* p = key; *p; ++p)
            if (*p == '$' || *p == '|') abort();
    }
    std::string copy(text, size);
    ComputeKeyFromLock(copy.c_str());

    uint8_t a, b, c, d;
    uint32_t ip = 0;
    bool parsed = ParseIPv4(text, size, a, b, c, d);
    if (parsed != IsValidIPv4(text, size)) abort();
    if (IPv4ToNumber(text, size, ip) != parsed) abort();
    if (parsed && ip != (uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | d)) abort();

    if (size >= 9) {
        int64_t count;
        std::memcpy(&count, data + 1, sizeof count);
        int64_t now = 0, end = 0;
        AddBanPeriod(char(data[0]), count, now, end);
    }
    IsAllDigits(text, uint16_t(size > 65535 ? 65535 : size));
    FindNoCase(copy.c_str(), "Pk=");
    return 0;
}
