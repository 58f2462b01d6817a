// How often a part stands in a text, overlapping occurrences counted ("aaa" holds "aa" twice).
#pragma once

#include <cstddef>
#include <string>

inline size_t CountOf(const std::string &sText, const std::string &sPart) {
    size_t n = 0;
    for (size_t pos = sText.find(sPart); pos != std::string::npos; pos = sText.find(sPart, pos + 1)) n++;
    return n;
}
