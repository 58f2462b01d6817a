// Protocol and text helpers shared by the protocol, ban and status code.
//
// Functions that return `const char*` without a caller buffer return a pointer
// into their own static buffer, valid until their next call; those run on the
// window thread only. NickHash, the IPv4 helpers, IsAllDigits, FindNoCase,
// FileNameFromPath, WsaErrorName and formatBytesTo keep no state and may run
// on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct BanItem;
struct RangeBanItem;

// NMDC key of the 46 lock bytes that follow "$Lock " in `sLock` (a NUL-ended
// text as the hub sent it). The input is only read. Bytes 0, 5, 36, 96, 124
// and 126 are written as "/%DCN000%/" etc.; the key never holds NUL, '$' or '|'.
// Returns nullptr (no key) when the text is shorter than 52 bytes.
const char* ComputeKeyFromLock(const char* sLock);
// The same for a lock text of known length (need not be NUL-ended).
const char* ComputeKeyFromLock(const char* sLock, size_t szLen);
// The lock-to-key rule itself, for a lock of any length (szLen >= 1) and a magic byte (5 in a
// client's key; hub lists use one derived from the connection). Writes the NUL-ended key into
// sKey, which must hold 10 x szLen + 1 bytes; returns the key's length.
size_t LockToKey(const uint8_t* pLock, size_t szLen, uint8_t ui8Magic, char* sKey);

// 32-bit nick hash: 5381, then for each byte h = h*33 ^ (signed char)lower(byte)
// (only A-Z fold), plus 1 at the end. Low 16 bits pick the bucket of nick tables.
uint32_t NickHash(const char* sNick, size_t szLen);

// Dotted IPv4 "a.b.c.d" of 7..15 characters, groups of 1..3 digits <= 255
// (leading zeros allowed). ParseIPv4 stores the octets in order on success.
bool ParseIPv4(const char* sIp, size_t szLen, uint8_t& ui8A, uint8_t& ui8B, uint8_t& ui8C, uint8_t& ui8D);
bool IsValidIPv4(const char* sIp, size_t szLen);
// a<<24 | b<<16 | c<<8 | d (host order). False (number untouched) when not an address.
bool IPv4ToNumber(const char* sIp, size_t szLen, uint32_t& ui32Ip);

// Byte counts: below 1024 (negatives too) "%d B", else "%0.2Lf <unit>" after
// dividing by 1024 while the value exceeds 1024 (so 1024 gives "1024.00 B").
// formatBytesTo writes into the caller's buffer and returns the length written,
// or 0 with an empty text when it does not fit (reported to the debug log).
size_t formatBytesTo(char* sBuf, size_t szSize, int64_t i64Bytes);
const char* formatBytes(int64_t i64Bytes);            // static 128-byte buffer
const char* formatBytesPerSecond(int64_t i64Bytes);   // same with "B/s", "kB/s", ...

// Durations in the language's unit words ("1 day 1 min"); 0 gives "".
const char* formatTime(uint64_t ui64Minutes);
const char* formatSecTime(uint64_t ui64Seconds);

// Calendar time as local time in the form "%d-%b-%Y %H:%M:%S" with English month names
// ("05-Jan-2027 18:00:00"), whatever the locale. Writes into the caller's buffer and returns the
// length, or 0 with an empty text when the time has no local form or the buffer is too small.
size_t formatLocalTime(char* sBuf, size_t szSize, int64_t i64Time);

// Name of a Winsock error number ("WSAECONNREFUSED"). Unnamed codes in
// 10000..10065 give their distance from 10000 as text ("1" for 10001); codes
// outside every table give "UNKNOWN_ERROR".
const char* WsaErrorName(int iError);

// First case-insensitive (ASCII) occurrence of sFind in sText, or nullptr.
// An empty sFind matches at the start.
const char* FindNoCase(const char* sText, const char* sFind);
char* FindNoCase(char* sText, const char* sFind);

// True when the first ui16Len characters are decimal digits (0 gives true).
bool IsAllDigits(const char* sText, uint16_t ui16Len);

// The part of a path from its last '/' on (the '/' included), else the whole path.
const char* FileNameFromPath(const char* sPath);

// Temporary-ban end: stores the current calendar time (platform::CalendarNow)
// in i64Now and adds iCount to the local-time field of cUnit: 'm' minutes,
// 'h' hours, 'd' days, 'w' 7 x days, 'M' months, 'Y' years (normalised like
// mktime, so month ends roll over). False for any other unit (i64Now is still
// stored) and for a count whose end cannot be represented.
bool AddBanPeriod(char cUnit, int64_t iCount, int64_t& i64Now, int64_t& i64End);

// Text sent to a user refused by a ban ("<HubSec> ...|" plus optional lines and
// the redirect text as the settings say), its length in szLen; "" and 0 when it
// does not fit. A temporary ban states the time left until its end, never less than 0.
const char* GenerateBanMessage(const BanItem* pBan, size_t& szLen, int64_t i64Now);
const char* GenerateRangeBanMessage(const RangeBanItem* pRangeBan, size_t& szLen, int64_t i64Now);

