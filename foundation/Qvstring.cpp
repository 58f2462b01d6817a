/*
 * Keeps one counted text per value in a malloc buffer, or in the shared sEmpty when the length is
 * 0. The constructors end in stralloc or Concat, which set sData and iDataLen without looking at
 * what was there before. Assignment therefore holds the old pointer aside, builds the new buffer
 * through stralloc and frees the old one afterwards. Appending goes through Append, which grows
 * the buffer with realloc. Each path that may free or resize first compares sData with sEmpty by
 * address, because that buffer never came from malloc.
 */
#include "foundation/Qvstring.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/Logs.h"

namespace {

char sEmpty[1] = {0};

// The report text is built in a stack array, so this step asks for no heap memory after an
// allocation has just failed.
[[noreturn]] void OutOfMemory(uint64_t ui64Size, const char* sSignature) {
    char sWhat[160];
    std::snprintf(sWhat, sizeof sWhat, "%" PRIu64 " bytes of memory for sData in %s", ui64Size, sSignature);
    FatalAllocFailure(sWhat, HubHeapValidation());
}

// The extra byte is for the closing NUL. The buffer comes back unfilled, so the caller must write
// both the text and the NUL.
char* Take(size_t szLen, const char* sSignature) {
    char* p = static_cast<char*>(std::malloc(szLen + 1));
    if (p == nullptr) OutOfMemory(uint64_t(szLen) + 1, sSignature);
    return p;
}

const char* const sAllocSig = "string::stralloc(const char *, const size_t &)";

}  // namespace

// Overwrites sData without freeing it, so a caller that already owns a buffer must keep the old
// pointer and free it itself. With length 0, sTxt is not read.
void string::stralloc(const char* sTxt, const size_t& szLen) {
    iDataLen = uint32_t(szLen);
    if (szLen == 0) {
        sData = sEmpty;
        return;
    }
    sData = Take(szLen, sAllocSig);
    std::memcpy(sData, sTxt, szLen);
    sData[szLen] = 0;
}

string::string() : sData(sEmpty), iDataLen(0) {}
string::string(const char* sTxt) { stralloc(sTxt, std::strlen(sTxt)); }
string::string(const char* sTxt, const size_t& szLen) { stralloc(sTxt, szLen); }
string::string(const string& sStr) { stralloc(sStr.sData, sStr.iDataLen); }

string::string(const uint32_t& ui32Number) {
    char buf[24];
    int n = std::snprintf(buf, sizeof buf, "%" PRIu32, ui32Number);
    stralloc(buf, size_t(n));
}

string::string(const int32_t& i32Number) {
    char buf[24];
    int n = std::snprintf(buf, sizeof buf, "%" PRId32, i32Number);
    stralloc(buf, size_t(n));
}

string::string(const uint64_t& ui64Number) {
    // The largest 64-bit value has 20 digits, so 24 bytes hold it with its NUL.
    char buf[24];
    int n = std::snprintf(buf, sizeof buf, "%" PRIu64, ui64Number);
    stralloc(buf, size_t(n));
}

static void Concat(char*& sData, uint32_t& iDataLen, const char* a, size_t al, const char* b, size_t bl,
                   const char* sSignature) {
    iDataLen = uint32_t(al + bl);
    if (iDataLen == 0) {
        sData = sEmpty;
        return;
    }
    sData = Take(iDataLen, sSignature);
    std::memcpy(sData, a, al);
    std::memcpy(sData + al, b, bl);
    sData[iDataLen] = 0;
}

string::string(const string& s1, const string& s2) {
    Concat(sData, iDataLen, s1.sData, s1.iDataLen, s2.sData, s2.iDataLen,
           "string::string(const string &, const string &)");
}
string::string(const char* sTxt, const string& sStr) {
    Concat(sData, iDataLen, sTxt, std::strlen(sTxt), sStr.sData, sStr.iDataLen,
           "string::string(const char *, const string &)");
}
string::string(const string& sStr, const char* sTxt) {
    Concat(sData, iDataLen, sStr.sData, sStr.iDataLen, sTxt, std::strlen(sTxt),
           "string::string(const string &, const char *)");
}

string::~string() {
    if (sData != sEmpty) std::free(sData);
}

bool string::IsSharedEmpty() const { return sData == sEmpty; }

string string::operator+(const char* sTxt) const { return string(*this, sTxt); }
string string::operator+(const string& sStr) const { return string(*this, sStr); }
string operator+(const char* sTxt, const string& sStr) { return string(sTxt, sStr); }

// Appends in place. The source may lie inside this value's own buffer (s += s, s += s.c_str()),
// so its position is kept as an offset across the reallocation.
void string::Append(const char* sTxt, size_t szLen, const char* sSignature) {
    if (szLen == 0) return;
    // Widened to size_t before adding, so the sum is not made in the 32 bits of iDataLen.
    size_t szNew = size_t(iDataLen) + szLen;
    if (sData == sEmpty) {
        char* p = Take(szNew, sSignature);
        std::memcpy(p, sTxt, szLen);
        p[szNew] = 0;
        sData = p;
        iDataLen = uint32_t(szNew);
        return;
    }
    // For s += s with "abc", the offset is 0 and realloc makes room for 7 bytes, perhaps
    // elsewhere. The source is then found again at p + 0, and three bytes go to p + 3, giving
    // "abcabc". Without the offset, sTxt could point into released memory.
    bool bInside = sTxt >= sData && sTxt <= sData + iDataLen;
    size_t szOffset = bInside ? size_t(sTxt - sData) : 0;
    char* p = static_cast<char*>(std::realloc(sData, szNew + 1));
    if (p == nullptr) OutOfMemory(uint64_t(szNew) + 1, sSignature);
    if (bInside) sTxt = p + szOffset;
    std::memmove(p + iDataLen, sTxt, szLen);
    p[szNew] = 0;
    sData = p;
    iDataLen = uint32_t(szNew);
}

string& string::operator+=(const char* sTxt) {
    Append(sTxt, std::strlen(sTxt), "string::operator+=(const char *)");
    return *this;
}

string& string::operator+=(const string& sStr) {
    if (sStr.sData == sEmpty) return *this;
    Append(sStr.sData, sStr.iDataLen, "string::operator+=(const string &)");
    return *this;
}

// The copy is made before the old buffer is released, so self-assignment keeps the text.
string& string::operator=(const char* sTxt) {
    char* sOld = sData;
    stralloc(sTxt, std::strlen(sTxt));
    if (sOld != sEmpty) std::free(sOld);
    return *this;
}

string& string::operator=(const string& sStr) {
    // Nothing to copy for the same object; the buffer and its address stay as they are.
    if (&sStr == this) return *this;
    char* sOld = sData;
    stralloc(sStr.sData, sStr.iDataLen);
    if (sOld != sEmpty) std::free(sOld);
    return *this;
}
