/*
 * Turns raw values into the keys, hashes, numbers and texts the hub's protocol and messages need.
 * Both ban messages pass through the same chain of helpers: the opening line, the optional lines,
 * then the ending. A step that fails empties the whole text. Functions that build a text without a
 * buffer from the caller return a static one, which their next call overwrites, so two threads
 * must not use them at once. Durations and ban messages read the language texts, which must exist
 * by then.
 */
#include "foundation/Utility.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "foundation/Byteunits.h"
#include "foundation/Hashbanmanager.h"
#include "foundation/Languagemanager.h"
#include "foundation/Logs.h"
#include "foundation/Settingmanager.h"
#include "platform/Clock.h"

namespace {

constexpr size_t LOCK_PREFIX_LEN = 6;   // "$Lock "
constexpr size_t LOCK_LEN = 46;
// Each of the 46 lock bytes can become a ten-byte escape in LockToKey, so 46 * 10 plus the closing
// NUL gives 461. A longer LOCK_LEN needs a larger buffer.
constexpr size_t KEY_BUF_SIZE = 461;

inline char AsciiLower(const char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

inline char AsciiUpper(const char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

// Appends szLen bytes to sBuf (holding szUsed bytes, capacity szSize including
// the closing NUL). False when they do not fit; sBuf is then unchanged.
bool AppendBounded(char * sBuf, const size_t szSize, size_t & szUsed, const char * sTxt, const size_t szLen) {
    // One byte must stay free for the NUL: with 5 bytes used in a buffer of 8, 2 more fit and 3 do
    // not.
    if(szUsed + szLen >= szSize) {
        return false;
    }

    memcpy(sBuf + szUsed, sTxt, szLen);
    szUsed += szLen;
    sBuf[szUsed] = '\0';
    return true;
}

// The byte-count text, with a text that does not fit reported under the tag of its branch.
size_t FormatByteUnitsReported(char * sBuf, const size_t szSize, const int64_t i64Bytes, const bool bRate,
    const char * sTag1, const char * sTag2) {
    if(szSize == 0) {
        return 0;
    }
    const int iLen = FormatByteUnits(sBuf, szSize, i64Bytes, bRate);
    if(CheckFormatResult(iLen, szSize, i64Bytes < 1024 ? sTag1 : sTag2) == false) {
        sBuf[0] = '\0';
        return 0;
    }
    return static_cast<size_t>(iLen);
}

// One row of a duration table. Rows run from the largest unit to the smallest, and the row with
// size 0 comes last because it takes everything left.
struct DurationPart {
    uint64_t ui64Size;          // units of the input per part; 0 = the rest
    size_t szPlural, szSingular;
};

// Splits ui64Count into the parts (largest first) and writes the non-zero ones.
const char * FormatDuration(char * sResult, const size_t szResultSize, uint64_t ui64Count,
    const DurationPart * pParts, const size_t szParts, const char * const * sTags) {
    sResult[0] = '\0';
    size_t szUsed = 0;

    // With the seconds table, 90061 gives 1 day and leaves 3661, then 1 hour and leaves 61, then 1
    // minute and leaves 1 second. Years and months come out 0 and are skipped. A count of 0 skips
    // each row and leaves the text empty.
    for(size_t szPart = 0; szPart < szParts; szPart++) {
        uint64_t ui64Value;
        if(pParts[szPart].ui64Size != 0) {
            ui64Value = ui64Count / pParts[szPart].ui64Size;
            ui64Count -= ui64Value * pParts[szPart].ui64Size;
        } else {
            ui64Value = ui64Count;
            ui64Count = 0;
        }

        if(ui64Value == 0) {
            continue;
        }

        const char * sUnit = LanguageManager->sTexts[ui64Value == 1 ? pParts[szPart].szSingular : pParts[szPart].szPlural];

        char sPart[128];
        int iLen;
        if(szUsed == 0) {
            iLen = snprintf(sPart, sizeof(sPart), "%" PRIu64 " %s", ui64Value, sUnit);
        } else {
            iLen = snprintf(sPart, sizeof(sPart), "%s%" PRIu64 " %s", " ", ui64Value, sUnit);
        }

        if(CheckFormatResult(iLen, sizeof(sPart), sTags[szPart]) == false ||
            AppendBounded(sResult, szResultSize, szUsed, sPart, static_cast<size_t>(iLen)) == false) {
            // A duration without its smaller parts would read as a different time, so a part that
            // does not fit also clears those already written.
            sResult[0] = '\0';
            return sResult;
        }
    }

    return sResult;
}

// The remaining time of a temporary ban for its message: never below 0.
const char * RemainingBanTime(const int64_t i64Expire, const int64_t i64Now) {
    // An expired ban takes the path below because formatSecTime(0) returns an empty text, which
    // would leave nothing after the message's colon.
    if(i64Expire > i64Now) {
        return formatSecTime(static_cast<uint64_t>(i64Expire - i64Now));
    }

    static char sZero[128];
    int iLen = snprintf(sZero, sizeof(sZero), "0 %s", LanguageManager->sTexts[LAN_SecLwr]);
    if(iLen <= 0 || static_cast<size_t>(iLen) >= sizeof(sZero)) {
        sZero[0] = '\0';
    }
    return sZero;
}

// A stored value of a ban message with every '|' written as "&#124;": a reason or a setter may
// hold one (scripts store them as given), and a '|' would end the refusal there.
const char * BanValueText(const char * sValue, char (&sBuf)[6 * 255 + 1]) {
    if(strchr(sValue, '|') == nullptr) {
        return sValue;
    }
    size_t szOut = 0;
    // Room for a whole escape and the NUL is required before each character, so an escape is never
    // split. A value of 255 '|' becomes 1530 bytes and just fits; a longer result is cut.
    for(const char * p = sValue; *p != '\0' && szOut + 6 < sizeof(sBuf); p++) {
        if(*p == '|') {
            memcpy(sBuf + szOut, "&#124;", 6);
            szOut += 6;
        } else {
            sBuf[szOut++] = *p;
        }
    }
    sBuf[szOut] = '\0';
    return sBuf;
}

// Appends "\r\n<label>: <value>" (checked against 2048 bytes) to the message.
bool AppendBanLine(char * sMsg, const size_t szMsgSize, size_t & szUsed, const char * sLabel, const char * sValue,
    const char * sValue2, const char * sTag) {
    static char sLine[2048];
    static char sEscaped[6 * 255 + 1];
    int iLen;
    if(sValue2 == nullptr) {
        iLen = snprintf(sLine, sizeof(sLine), "\r\n%s: %s", sLabel, BanValueText(sValue, sEscaped));
    } else {
        iLen = snprintf(sLine, sizeof(sLine), "\r\n%s: %s-%s", sLabel, sValue, sValue2);
    }

    if(CheckFormatResult(iLen, sizeof(sLine), sTag) == false) {
        return false;
    }

    return AppendBounded(sMsg, szMsgSize, szUsed, sLine, static_cast<size_t>(iLen));
}

// Steps shared by both ban messages after the optional lines: the added message
// or a lone '|', then the redirect text of the ban's kind.
bool FinishBanMessage(char * sMsg, const size_t szMsgSize, size_t & szUsed, const bool bPerm, const char * sTag) {
    const char * sAdd = SettingManager->sTexts[SETTXT_MessageToAddToBanMessage];
    // Both branches end the chat line with '|'. It has to come before the redirect, which is a
    // protocol text of its own and would otherwise be read as part of the chat.
    if(sAdd != nullptr) {
        static char sLine[512];
        int iLen = snprintf(sLine, sizeof(sLine), "\r\n%s|", sAdd);
        if(CheckFormatResult(iLen, sizeof(sLine), sTag) == false ||
            AppendBounded(sMsg, szMsgSize, szUsed, sLine, static_cast<size_t>(iLen)) == false) {
            return false;
        }
    } else if(AppendBounded(sMsg, szMsgSize, szUsed, "|", 1) == false) {
        return false;
    }

    const size_t szRedirSlot = bPerm ? SETPRETXT_PermBanRedirAddress : SETPRETXT_TempBanRedirAddress;
    const bool bRedir = SettingManager->bBools[bPerm ? SETBOOL_PermBanRedir : SETBOOL_TempBanRedir];
    // The switch can be on while no redirect address is set. The pre-built text is then nullptr,
    // and the message counts as complete without a redirect.
    if(bRedir && SettingManager->sPreTexts[szRedirSlot] != nullptr) {
        return AppendBounded(sMsg, szMsgSize, szUsed, SettingManager->sPreTexts[szRedirSlot],
            SettingManager->ui16PreTextsLens[szRedirSlot]);
    }

    return true;
}

// First line of both ban messages.
bool StartBanMessage(char * sMsg, const size_t szMsgSize, size_t & szUsed, const bool bPerm, const int64_t i64Expire,
    const int64_t i64Now, const char * sTagPerm, const char * sTagTemp) {
    const char * sHubSec = SettingManager->sPreTexts[SETPRETXT_HubSec];
    // The nick is nullptr until it has been built, and passing nullptr to %s is undefined
    // behaviour.
    if(sHubSec == nullptr) {
        sHubSec = "";
    }

    int iLen;
    if(bPerm) {
        iLen = snprintf(sMsg, szMsgSize, "<%s> %s.", sHubSec, LanguageManager->sTexts[LAN_SorryPermBanned]);
        if(CheckFormatResult(iLen, szMsgSize, sTagPerm) == false) {
            return false;
        }
    } else {
        // The remaining time sits in a static buffer; snprintf copies it here before another
        // duration can overwrite it.
        iLen = snprintf(sMsg, szMsgSize, "<%s> %s: %s", sHubSec, LanguageManager->sTexts[LAN_SorryTempBanned],
            RemainingBanTime(i64Expire, i64Now));
        if(CheckFormatResult(iLen, szMsgSize, sTagTemp) == false) {
            return false;
        }
    }

    szUsed = static_cast<size_t>(iLen);
    return true;
}

}  // namespace

const char * ComputeKeyFromLock(const char * sLock) {
    if(sLock == nullptr) {
        return nullptr;
    }

    // The scan stops at 52 bytes because no more are used. A text that ends sooner yields its
    // shorter length and is refused by the overload below.
    return ComputeKeyFromLock(sLock, strnlen(sLock, LOCK_PREFIX_LEN + LOCK_LEN));
}

// Uses bytes 6 to 51 of the line and ignores what follows. The key's length is not returned, but
// strlen finds it because LockToKey escapes each zero byte.
const char * ComputeKeyFromLock(const char * sLock, const size_t szLen) {
    if(sLock == nullptr || szLen < LOCK_PREFIX_LEN + LOCK_LEN) {
        return nullptr;
    }

    static char sKey[KEY_BUF_SIZE];
    LockToKey(reinterpret_cast<const uint8_t *>(sLock + LOCK_PREFIX_LEN), LOCK_LEN, 5, sKey);
    return sKey;
}

// sKey must hold 10 * szLen + 1 bytes, as each lock byte may be escaped. The lock "AB" with magic
// 5 gives "t0": the first byte is 0x41 ^ 0x42 ^ 0x41 ^ 5 = 0x47, swapped to 0x74, and the second
// is 0x42 ^ 0x41 = 0x03, swapped to 0x30. An empty lock gives an empty key.
size_t LockToKey(const uint8_t * pLock, const size_t szLen, const uint8_t ui8Magic, char * sKey) {
    size_t szKeyLen = 0;
    for(size_t szI = 0; szI < szLen; szI++) {
        uint8_t ui8Byte;
        if(szI == 0) {
            // The first byte has no left neighbour, so the last two bytes and the magic take that
            // place. A one-byte lock uses 0 for the missing byte, which avoids reading before the
            // array.
            ui8Byte = static_cast<uint8_t>(pLock[0] ^ pLock[szLen - 1] ^ (szLen >= 2 ? pLock[szLen - 2] : 0) ^ ui8Magic);
        } else {
            ui8Byte = static_cast<uint8_t>(pLock[szI] ^ pLock[szI - 1]);
        }

        ui8Byte = static_cast<uint8_t>((ui8Byte << 4) | (ui8Byte >> 4));

        // These values cannot stand raw in the key: 0 would end the C string, and 36 ('$') and 124
        // ('|') delimit protocol commands. Two equal neighbouring lock bytes give 0 and so
        // "/%DCN000%/"; 36 becomes "/%DCN036%/".
        switch(ui8Byte) {
            case 0:
            case 5:
            case 36:
            case 96:
            case 124:
            case 126: {
                // "/%DCN" + three decimal digits + "%/"
                char * pOut = sKey + szKeyLen;
                memcpy(pOut, "/%DCN", 5);
                pOut[5] = static_cast<char>('0' + ui8Byte / 100);
                pOut[6] = static_cast<char>('0' + (ui8Byte / 10) % 10);
                pOut[7] = static_cast<char>('0' + ui8Byte % 10);
                pOut[8] = '%';
                pOut[9] = '/';
                szKeyLen += 10;
                break;
            }
            default:
                sKey[szKeyLen++] = static_cast<char>(ui8Byte);
                break;
        }
    }

    sKey[szKeyLen] = '\0';
    return szKeyLen;
}

// Nicks that differ only in ASCII case get the same hash: for "a" and "A", 5381 * 33 = 177573, ^
// 97 = 177604, + 1 = 177605. The arithmetic wraps at 32 bits, and equal hashes do not prove equal
// nicks.
uint32_t NickHash(const char * sNick, const size_t szLen) {
    uint32_t ui32Hash = 5381;

    for(size_t szI = 0; szI < szLen; szI++) {
        // Going through int8_t makes bytes above 127 negative whether or not char is signed, so
        // they also flip the upper 24 bits. A different widening would change the hash of such
        // nicks.
        const int8_t i8Char = static_cast<int8_t>(AsciiLower(sNick[szI]));
        ui32Hash = (ui32Hash * 33) ^ static_cast<uint32_t>(static_cast<int32_t>(i8Char));
    }

    return ui32Hash + 1;
}

bool ParseIPv4(const char * sIp, const size_t szLen, uint8_t & ui8A, uint8_t & ui8B, uint8_t & ui8C, uint8_t & ui8D) {
    if(sIp == nullptr || szLen < 7 || szLen > 15) {
        return false;
    }

    uint32_t ui32Groups[4] = { 0, 0, 0, 0 };
    size_t szDots = 0, szDigits = 0;

    for(size_t szI = 0; szI < szLen; szI++) {
        const char c = sIp[szI];
        if(c >= '0' && c <= '9') {
            // Three digits keep a group at 999 or less, so the check against 255 can wait until
            // the end. Leading zeros are read as decimal: "010" is 10.
            if(++szDigits > 3) {
                return false;
            }
            ui32Groups[szDots] = ui32Groups[szDots] * 10 + static_cast<uint32_t>(c - '0');
        } else if(c == '.') {
            // Refuses an empty group, as in "10..2.3", and a fourth dot, which would move szDots
            // past the array.
            if(szDigits == 0 || szDots == 3) {
                return false;
            }
            szDots++;
            szDigits = 0;
        } else {
            return false;
        }
    }

    if(szDigits == 0 || szDots != 3) {
        return false;
    }

    for(const uint32_t ui32Group : ui32Groups) {
        if(ui32Group > 255) {
            return false;
        }
    }

    // The outputs are written only after the checks have passed, so a refused text leaves the
    // caller's values untouched.
    ui8A = static_cast<uint8_t>(ui32Groups[0]);
    ui8B = static_cast<uint8_t>(ui32Groups[1]);
    ui8C = static_cast<uint8_t>(ui32Groups[2]);
    ui8D = static_cast<uint8_t>(ui32Groups[3]);
    return true;
}

bool IsValidIPv4(const char * sIp, const size_t szLen) {
    uint8_t ui8A, ui8B, ui8C, ui8D;
    return ParseIPv4(sIp, szLen, ui8A, ui8B, ui8C, ui8D);
}

bool IPv4ToNumber(const char * sIp, const size_t szLen, uint32_t & ui32Ip) {
    uint8_t ui8A, ui8B, ui8C, ui8D;
    if(ParseIPv4(sIp, szLen, ui8A, ui8B, ui8C, ui8D) == false) {
        return false;
    }

    ui32Ip = (static_cast<uint32_t>(ui8A) << 24) | (static_cast<uint32_t>(ui8B) << 16) |
        (static_cast<uint32_t>(ui8C) << 8) | static_cast<uint32_t>(ui8D);
    return true;
}

size_t formatBytesTo(char * sBuf, const size_t szSize, const int64_t i64Bytes) {
    return FormatByteUnitsReported(sBuf, szSize, i64Bytes, false, "formatBytes1", "formatBytes2");
}

const char * formatBytes(const int64_t i64Bytes) {
    static char sBytes[128];
    formatBytesTo(sBytes, sizeof(sBytes), i64Bytes);
    return sBytes;
}

const char * formatBytesPerSecond(const int64_t i64Bytes) {
    static char sBytes[128];
    FormatByteUnitsReported(sBytes, sizeof(sBytes), i64Bytes, true, "formatBytesPerSecond1", "formatBytesPerSecond2");
    return sBytes;
}

const char * formatTime(const uint64_t ui64Minutes) {
    static char sTime[256];
    // Sizes are in minutes, with a month fixed at 30 days and a year at 365, so 364 days come out
    // as 12 months and 4 days.
    static const DurationPart parts[] = {
        { 525600, LAN_YearsLwr, LAN_YearLwr },
        { 43200, LAN_MonthsLwr, LAN_MonthLwr },
        { 1440, LAN_DaysLwr, LAN_DayLwr },
        { 60, LAN_HoursLwr, LAN_HourLwr },
        { 0, LAN_MinLwr, LAN_MinLwr },
    };
    static const char * const sTags[] = { "formatTime1", "formatTime3", "formatTime5", "formatTime7", "formatTime9" };

    return FormatDuration(sTime, sizeof(sTime), ui64Minutes, parts, 5, sTags);
}

const char * formatSecTime(const uint64_t ui64Seconds) {
    static char sTime[256];
    static const DurationPart parts[] = {
        { 31536000, LAN_YearsLwr, LAN_YearLwr },
        { 2592000, LAN_MonthsLwr, LAN_MonthLwr },
        { 86400, LAN_DaysLwr, LAN_DayLwr },
        { 3600, LAN_HoursLwr, LAN_HourLwr },
        { 60, LAN_MinLwr, LAN_MinLwr },
        { 0, LAN_SecLwr, LAN_SecLwr },
    };
    // FormatDuration picks the tag by row number, so this list, the table above and the count
    // passed below must change together.
    static const char * const sTags[] = { "formatSecTime1", "formatSecTime3", "formatSecTime5", "formatSecTime7",
        "formatSecTime9", "formatSecTime10" };

    return FormatDuration(sTime, sizeof(sTime), ui64Seconds, parts, 6, sTags);
}

const char * WsaErrorName(const int iError) {
    // Codes 10000..10065: the name where Winsock defines one, else the distance from 10000.
    static const char * const sNames[66] = {
        "0", "1", "2", "3", "WSAEINTR", "5", "6", "7", "8", "WSAEBADF",
        "10", "11", "12", "WSAEACCES", "WSAEFAULT", "15", "16", "17", "18", "19",
        "20", "21", "WSAEINVAL", "23", "WSAEMFILE", "25", "26", "27", "28", "29",
        "30", "31", "32", "33", "34", "WSAEWOULDBLOCK", "WSAEINPROGRESS", "WSAEALREADY", "WSAENOTSOCK", "WSAEDESTADDRREQ",
        "WSAEMSGSIZE", "WSAEPROTOTYPE", "WSAENOPROTOOPT", "WSAEPROTONOSUPPORT", "WSAESOCKTNOSUPPORT", "WSAEOPNOTSUPP",
        "WSAEPFNOSUPPORT", "WSAEAFNOSUPPORT", "WSAEADDRINUSE", "WSAEADDRNOTAVAIL",
        "WSAENETDOWN", "WSAENETUNREACH", "WSAENETRESET", "WSAECONNABORTED", "WSAECONNRESET", "WSAENOBUFS",
        "WSAEISCONN", "WSAENOTCONN", "WSAESHUTDOWN", "WSAETOOMANYREFS",
        "WSAETIMEDOUT", "WSAECONNREFUSED", "WSAELOOP", "WSAENAMETOOLONG", "WSAEHOSTDOWN", "WSAEHOSTUNREACH",
    };

    if(iError >= 10000 && iError <= 10065) {
        return sNames[iError - 10000];
    }

    // Codes above 10065 lie too far apart for the table. One that is not listed gets the default
    // text, so the result is never nullptr.
    switch(iError) {
        case 10091: return "WSASYSNOTREADY";
        case 10092: return "WSAVERNOTSUPPORTED";
        case 10093: return "WSANOTINITIALISED";
        case 11001: return "WSAHOST_NOT_FOUND";
        case 11002: return "WSATRY_AGAIN";
        case 11003: return "WSANO_RECOVERY";
        case 11004: return "WSANO_DATA";
        default: return "UNKNOWN_ERROR";
    }
}

// Returns a pointer into sText, not a copy. An empty sFind matches at the start, even of an empty
// text, because no character has to be compared.
const char * FindNoCase(const char * sText, const char * sFind) {
    if(sText == nullptr || sFind == nullptr) {
        return nullptr;
    }

    for(const char * sStart = sText; ; sStart++) {
        size_t szI = 0;
        while(sFind[szI] != '\0') {
            const char c = sStart[szI];
            const char f = sFind[szI];
            // The NUL test stops the comparison at the end of sText, so nothing behind the
            // terminator is read. Trying both cases of f lets either text be in upper or lower
            // case.
            if(c == '\0' || (c != f && c != AsciiLower(f) && c != AsciiUpper(f))) {
                break;
            }
            szI++;
        }

        if(sFind[szI] == '\0') {
            return sStart;
        }

        if(*sStart == '\0') {
            return nullptr;
        }
    }
}

char * FindNoCase(char * sText, const char * sFind) {
    // The cast to const char * picks the overload above; without it this function would call
    // itself without end.
    return const_cast<char *>(FindNoCase(static_cast<const char *>(sText), sFind));
}

// A length of 0 gives true, so a caller that needs a number has to check for an empty text itself.
bool IsAllDigits(const char * sText, const uint16_t ui16Len) {
    for(uint16_t ui16I = 0; ui16I < ui16Len; ui16I++) {
        if(sText[ui16I] < '0' || sText[ui16I] > '9') {
            return false;
        }
    }

    return true;
}

// The result keeps the slash: "logs/a.txt" gives "/a.txt", while "a.txt" comes back unchanged. It
// points into sPath, which must not be null.
const char * FileNameFromPath(const char * sPath) {
    const char * sLast = strrchr(sPath, '/');
    return sLast != nullptr ? sLast : sPath;
}

// Adds calendar units rather than fixed seconds: one 'M' from 31 January makes 31 February, which
// mktime carries to 3 March in a 365-day year. Case matters, as 'm' is minutes and 'M' months.
// i64Now is set even when the result is false, i64End only on success.
bool AddBanPeriod(const char cUnit, const int64_t iCount, int64_t & i64Now, int64_t & i64End) {
    i64Now = platform::CalendarNow();

    int * pField;
    int64_t i64Add = iCount;

    const time_t tNow = static_cast<time_t>(i64Now);
    struct tm tmEnd;
    if(localtime_r(&tNow, &tmEnd) == nullptr) {
        return false;
    }

    switch(cUnit) {
        case 'm': pField = &tmEnd.tm_min; break;
        case 'h': pField = &tmEnd.tm_hour; break;
        case 'd': pField = &tmEnd.tm_mday; break;
        case 'w':
            pField = &tmEnd.tm_mday;
            // Tested before the multiplication, because signed overflow is undefined and could not
            // be detected afterwards.
            if(iCount > INT64_MAX / 7 || iCount < INT64_MIN / 7) {
                return false;
            }
            i64Add = iCount * 7;
            break;
        case 'M': pField = &tmEnd.tm_mon; break;
        case 'Y': pField = &tmEnd.tm_year; break;
        default: return false;
    }

    // A count that leaves the field's range cannot be a calendar time.
    const int64_t i64Field = static_cast<int64_t>(*pField);
    if(i64Add > INT_MAX - i64Field || i64Add < INT_MIN - i64Field) {
        return false;
    }
    *pField = static_cast<int>(i64Field + i64Add);

    const time_t tEnd = mktime(&tmEnd);
    // mktime reports failure as -1, so an end exactly one second before the epoch is refused too.
    if(tEnd == static_cast<time_t>(-1)) {
        return false;
    }

    i64End = static_cast<int64_t>(tEnd);
    return true;
}

const char * GenerateBanMessage(const BanItem * pBan, size_t & szLen, const int64_t i64Now) {
    static char sMsg[4096];
    size_t szUsed = 0;
    const bool bPerm = (pBan->ui8Bits & hashBanMan::PERM) != 0;

    sMsg[0] = '\0';
    // The length stays 0 until the whole message stands, so each failing return gives an empty
    // text with length 0. A partial message would lack its closing '|'.
    szLen = 0;

    if(StartBanMessage(sMsg, sizeof(sMsg), szUsed, bPerm, pBan->tempbanexpire, i64Now, "GenerateBanMessage1",
        "GenerateBanMessage2") == false) {
        sMsg[0] = '\0';
        return sMsg;
    }

    bool bOk = true;
    // An unset IP is an empty text, while an unset nick, reason or setter is nullptr, hence the
    // different tests. Once bOk is false the remaining steps are skipped.
    if(bOk && SettingManager->bBools[SETBOOL_BanMessageShowIp] && pBan->sIp[0] != '\0') {
        bOk = AppendBanLine(sMsg, sizeof(sMsg), szUsed, LanguageManager->sTexts[LAN_IP], pBan->sIp, nullptr, "GenerateBanMessage3");
    }
    if(bOk && SettingManager->bBools[SETBOOL_BanMessageShowNick] && pBan->sNick != nullptr) {
        bOk = AppendBanLine(sMsg, sizeof(sMsg), szUsed, LanguageManager->sTexts[LAN_Nick], pBan->sNick, nullptr, "GenerateBanMessage4");
    }
    if(bOk && SettingManager->bBools[SETBOOL_BanMessageShowReason] && pBan->sReason != nullptr) {
        bOk = AppendBanLine(sMsg, sizeof(sMsg), szUsed, LanguageManager->sTexts[LAN_Reason], pBan->sReason, nullptr, "GenerateBanMessage5");
    }
    if(bOk && SettingManager->bBools[SETBOOL_BanMessageShowBy] && pBan->sBy != nullptr) {
        bOk = AppendBanLine(sMsg, sizeof(sMsg), szUsed, LanguageManager->sTexts[LAN_BannedBy], pBan->sBy, nullptr, "GenerateBanMessage6");
    }
    if(bOk) {
        bOk = FinishBanMessage(sMsg, sizeof(sMsg), szUsed, bPerm, "GenerateBanMessage7");
    }

    if(bOk == false) {
        sMsg[0] = '\0';
        return sMsg;
    }

    szLen = szUsed;
    return sMsg;
}

const char * GenerateRangeBanMessage(const RangeBanItem * pRangeBan, size_t & szLen, const int64_t i64Now) {
    // This buffer is separate from the one in GenerateBanMessage, so a result of each can be held
    // at the same time.
    static char sMsg[4096];
    size_t szUsed = 0;
    const bool bPerm = (pRangeBan->ui8Bits & hashBanMan::PERM) != 0;

    sMsg[0] = '\0';
    szLen = 0;

    if(StartBanMessage(sMsg, sizeof(sMsg), szUsed, bPerm, pRangeBan->tempbanexpire, i64Now, "GenerateRangeBanMessage1",
        "GenerateRangeBanMessage2") == false) {
        sMsg[0] = '\0';
        return sMsg;
    }

    bool bOk = true;
    if(bOk && SettingManager->bBools[SETBOOL_BanMessageShowRange]) {
        bOk = AppendBanLine(sMsg, sizeof(sMsg), szUsed, LanguageManager->sTexts[LAN_Range], pRangeBan->sIpFrom,
            pRangeBan->sIpTo, "GenerateRangeBanMessage3");
    }
    if(bOk && SettingManager->bBools[SETBOOL_BanMessageShowReason] && pRangeBan->sReason != nullptr) {
        bOk = AppendBanLine(sMsg, sizeof(sMsg), szUsed, LanguageManager->sTexts[LAN_Reason], pRangeBan->sReason, nullptr,
            "GenerateRangeBanMessage4");
    }
    if(bOk && SettingManager->bBools[SETBOOL_BanMessageShowBy] && pRangeBan->sBy != nullptr) {
        bOk = AppendBanLine(sMsg, sizeof(sMsg), szUsed, LanguageManager->sTexts[LAN_BannedBy], pRangeBan->sBy, nullptr,
            "GenerateRangeBanMessage5");
    }
    if(bOk) {
        bOk = FinishBanMessage(sMsg, sizeof(sMsg), szUsed, bPerm, "GenerateRangeBanMessage6");
    }

    if(bOk == false) {
        sMsg[0] = '\0';
        return sMsg;
    }

    szLen = szUsed;
    return sMsg;
}

// Writes a text such as "05-Mar-2024 07:08:09", which is 20 characters, so a four-digit year needs
// a buffer of 21 bytes. A smaller one ends up with an empty text and the result 0.
size_t formatLocalTime(char* sBuf, const size_t szSize, const int64_t i64Time) {
    static const char* const sMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (szSize == 0) {
        return 0;
    }
    sBuf[0] = '\0';
    const time_t tTime = static_cast<time_t>(i64Time);
    struct tm tmLocal;
    // The month is checked before it indexes sMonths; the buffer was emptied above, so this return
    // leaves a valid empty text.
    if (localtime_r(&tTime, &tmLocal) == nullptr || tmLocal.tm_mon < 0 || tmLocal.tm_mon > 11) {
        return 0;
    }
    const int iRet = snprintf(sBuf, szSize, "%02d-%s-%d %02d:%02d:%02d", tmLocal.tm_mday, sMonths[tmLocal.tm_mon],
                              tmLocal.tm_year + 1900, tmLocal.tm_hour, tmLocal.tm_min, tmLocal.tm_sec);
    if (iRet <= 0 || static_cast<size_t>(iRet) >= szSize) {
        sBuf[0] = '\0';
        return 0;
    }
    return static_cast<size_t>(iRet);
}
