// The hub's own text value, for log, status and error lines and file paths.
// One owned buffer of exactly length + 1 bytes, NUL-terminated (inner NULs allowed when built
// from a pointer and a count); every empty value shares one static buffer. Not thread-shared.
// A failed allocation is fatal: "[BUF] Cannot allocate ..." goes to the debug log, exit code 1.
// Protocol data does not use this class.
#pragma once

#include <cstddef>
#include <cstdint>

class string {
public:
    string();
    string(const char* sTxt);
    string(const char* sTxt, const size_t& szLen);
    string(const string& sStr);
    explicit string(const uint32_t& ui32Number);
    explicit string(const int32_t& i32Number);
    explicit string(const uint64_t& ui64Number);
    string(const string& sStr1, const string& sStr2);
    string(const char* sTxt, const string& sStr);
    string(const string& sStr, const char* sTxt);
    ~string();

    size_t size() const { return iDataLen; }
    const char* c_str() const { return sData; }

    string operator+(const char* sTxt) const;
    string operator+(const string& sStr) const;
    friend string operator+(const char* sTxt, const string& sStr);

    string& operator+=(const char* sTxt);
    string& operator+=(const string& sStr);
    string& operator=(const char* sTxt);
    string& operator=(const string& sStr);

    bool IsSharedEmpty() const;  // the value holds the shared empty buffer

private:
    char* sData;
    uint32_t iDataLen;

    void stralloc(const char* sTxt, const size_t& szLen);
    void Append(const char* sTxt, size_t szLen, const char* sSignature);
};
