/*
 * Checks the hub's text, hash, address and time helpers against fixed tables, then the ban and
 * welcome messages built from them. Cases that need nothing but their arguments are plain tests.
 * Those that depend on the global stores, the time zone or a pinned clock run on a fixture, which
 * builds the managers before each test and deletes them after it. The message tests change
 * settings in that live store and generate again, so their steps build on one another and must
 * stay in order.
 */
#include "foundation/Utility.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/Hashbanmanager.h"
#include "foundation/Languagemanager.h"
#include "foundation/Settingmanager.h"
#include "platform/Clock.h"
#include "server/Servermanager.h"
#include "tests/support/Tempdir.h"

namespace {

// The stores the helpers read their texts from, over a fresh hub folder.
class UtilityTest : public testing::Test {
protected:
    // UTC makes the expected ban ends independent of the machine's time zone; tzset() has the C
    // library take up the new TZ value. Both managers are globals the helpers reach by themselves,
    // so they must exist before a test body runs.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        LanguageManager = new LangMan();
        SettingManager = new SetMan();
        SettingManager->UpdateAll();
    }

    // Deletes the stores in the reverse order of their creation and nulls the globals, so no later
    // test meets a dangling pointer. The pinned clock is process-wide too and would otherwise leak
    // into the next test.
    void TearDown() override {
        delete SettingManager;
        SettingManager = nullptr;
        delete LanguageManager;
        LanguageManager = nullptr;
        platform::ClearCalendarNowForTest();
    }

    // Read from the store at each call, so the expected "<name>" prefix follows the current
    // setting instead of a hard-coded name.
    std::string HubSec() const { return SettingManager->sPreTexts[SETPRETXT_HubSec]; }

    // As a member it is constructed before SetUp() and destroyed after TearDown(), so the folder
    // exists for the whole life of both managers.
    TempHubDir hub;
};

// The prefix takes 6 bytes, so a 46-byte lock ends at offset 52, the length the tests pass when
// they give one. The " Pk=" part lies beyond it.
std::string Lock(const std::string& lock) { return "$Lock " + lock + " Pk=test"; }

}  // namespace

// Each key byte is a lock byte XORed with the one before it, with its two halves swapped: 'X' ^
// 'E' is 0x58 ^ 0x45 = 0x1D, written as 0xD1. The first byte has no predecessor and takes the last
// two lock bytes and 5 instead: 0x45 ^ 0x4A ^ 0x49 ^ 5 = 0x43, written as 0x34.
TEST(LockToKey, KnownLockGivesKnownKey) {
    const std::string lock = Lock("EXTENDEDPROTOCOL0123456789abcdefghijABCDEFGHIJ");
    const char* key = ComputeKeyFromLock(lock.c_str());
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(std::string(key),
        "\x34\xd1\xc0\x11\xb0\xa0\x10\x10\x41\x20\xd1\xb1\xb1\xc0\xc0\x30\xc7\x10\x30\x10\x70\x10\x30\x10\xf0"
        "\x10\x85\x30\x10\x70\x10\x30\x10\xf0\x10\x30\xb2\x30\x10\x70\x10\x30\x10\xf0\x10\x30");
    // The input is only read.
    EXPECT_EQ(lock, Lock("EXTENDEDPROTOCOL0123456789abcdefghijABCDEFGHIJ"));
}

TEST(LockToKey, EveryEscapedByteIsWrittenAsItsText) {
    // Bytes 1..6 of this lock make the key bytes 0, 5, 36, 96, 124 and 126.
    const std::string lock = Lock(std::string("AA\x11SU\x92uHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRST"));
    // For example 'S' after 0x11 gives 0x53 ^ 0x11 = 0x42, swapped 0x24 = 36, which is '$' and
    // must go out as "/%DCN036%/".
    const char* key = ComputeKeyFromLock(lock.c_str());
    ASSERT_NE(key, nullptr);
    // One plain byte '4' and six escapes of 10 characters make the 61 compared here.
    EXPECT_EQ(std::string(key).substr(0, 61),
        "4/%DCN000%//%DCN005%//%DCN036%//%DCN096%//%DCN124%//%DCN126%/");
}

TEST(LockToKey, KeyNeverHoldsNulDollarOrPipe) {
    // A fixed seed repeats the same locks on every run with the same C library, so a failure can
    // be reproduced.
    srand(7);
    for (int round = 0; round < 200; round++) {
        char lock[53] = "$Lock ";
        // Values run from 1 to 255: a zero byte inside the lock would end it early for any code
        // that reads it as a C string.
        for (int i = 6; i < 52; i++) lock[i] = static_cast<char>(1 + rand() % 255);
        lock[52] = '\0';
        const char* key = ComputeKeyFromLock(lock, 52);
        ASSERT_NE(key, nullptr);
        const size_t len = strlen(key);
        // The 46 key bytes take one character each when plain and 10 when escaped, hence 46 to
        // 460.
        EXPECT_GE(len, 46u);
        EXPECT_LE(len, 460u);
        EXPECT_EQ(strchr(key, '$'), nullptr);
        EXPECT_EQ(strchr(key, '|'), nullptr);
    }
}

TEST(LockToKey, ShortLockGivesNoKey) {
    EXPECT_EQ(ComputeKeyFromLock("$Lock tooshort"), nullptr);
    EXPECT_EQ(ComputeKeyFromLock(nullptr), nullptr);
    const std::string lock = Lock("EXTENDEDPROTOCOL0123456789abcdefghijABCDEFGHIJ");
    // The given length decides, not the text: the string is longer than 52 bytes, yet 51 is
    // refused and 52 is just enough.
    EXPECT_EQ(ComputeKeyFromLock(lock.c_str(), 51), nullptr);
    EXPECT_NE(ComputeKeyFromLock(lock.c_str(), 52), nullptr);
}

// The values fit a 32-bit hash that starts at 5381, takes hash * 33 XOR the lower-cased byte at
// each step and adds 1 at the end. So the empty nick gives 5382, and "abc" goes 177604, 5860902,
// 193409669 and ends at 193409670.
TEST(NickHashTest, KnownValuesAndFolding) {
    EXPECT_EQ(NickHash("", 0), 5382u);
    EXPECT_EQ(NickHash("abc", 3), 193409670u);
    EXPECT_EQ(NickHash("ABC", 3), NickHash("abc", 3));
    EXPECT_EQ(NickHash("aBc", 3), NickHash("AbC", 3));
    // Bytes from 0x80 up are XORed sign-extended and never case-folded.
    EXPECT_EQ(NickHash("\xe9", 1), 4294789709u);
    // 0xC9 and 0xE9 are the two cases of one letter in windows-1252, yet the hashes differ: 177573
    // ^ 0xFFFFFFC9, plus 1, is 4294789741.
    EXPECT_EQ(NickHash("\xc9", 1), 4294789741u);
    // The literal is split because a hex escape takes every hex digit after it: unsplit, the 'b'
    // would become part of the escape.
    EXPECT_EQ(NickHash("a\xc9" "b", 3), 4101555024u);
    // Only the given length counts.
    EXPECT_EQ(NickHash("abcdef", 3), NickHash("abc", 3));
}

// Accepted is exactly four groups of one to three digits, each at most 255, with nothing before,
// between or after them but the three dots. Leading zeros count towards the three digits, so "001"
// passes and "0001" does not.
TEST(IPv4, ParseTable) {
    struct Case {
        const char* text;
        bool ok;
        uint8_t a, b, c, d;
    } cases[] = {
        {"1.2.3.4", true, 1, 2, 3, 4},
        {"255.255.255.255", true, 255, 255, 255, 255},
        {"0.0.0.0", true, 0, 0, 0, 0},
        {"001.002.003.004", true, 1, 2, 3, 4},
        {"1.2.3", false, 0, 0, 0, 0},
        {"1.2.3.4.5", false, 0, 0, 0, 0},
        {"1..2.3.4", false, 0, 0, 0, 0},
        {"256.1.1.1", false, 0, 0, 0, 0},
        {"1.2.3.04x", false, 0, 0, 0, 0},
        {" 1.2.3.4", false, 0, 0, 0, 0},
        {"1.2.3.4.", false, 0, 0, 0, 0},
        {".1.2.3.4", false, 0, 0, 0, 0},
        {"1.2.3.1000", false, 0, 0, 0, 0},
        {"0001.2.3.4", false, 0, 0, 0, 0},
        {"1.2.3.", false, 0, 0, 0, 0},
        {"1234567890123456", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The 9s stand for "not written": no accepted row expects a 9, so an output the parser
        // forgot would show. The outputs are not compared for refused texts.
        uint8_t a = 9, b = 9, cc = 9, d = 9;
        EXPECT_EQ(ParseIPv4(c.text, strlen(c.text), a, b, cc, d), c.ok) << c.text;
        EXPECT_EQ(IsValidIPv4(c.text, strlen(c.text)), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(a, c.a) << c.text;
            EXPECT_EQ(b, c.b) << c.text;
            EXPECT_EQ(cc, c.c) << c.text;
            EXPECT_EQ(d, c.d) << c.text;
        }
    }
}

TEST(IPv4, Numbers) {
    uint32_t ip = 0;
    EXPECT_TRUE(IPv4ToNumber("10.0.0.1", 8, ip));
    EXPECT_EQ(ip, 167772161u);
    EXPECT_TRUE(IPv4ToNumber("255.255.255.255", 15, ip));
    EXPECT_EQ(ip, 0xFFFFFFFFu);
    EXPECT_TRUE(IPv4ToNumber("192.168.1.2", 11, ip));
    EXPECT_EQ(ip, 0xC0A80102u);
    // A refused text must leave the caller's number as it was, so 42 has to survive the call.
    ip = 42;
    EXPECT_FALSE(IPv4ToNumber("1.2.3", 5, ip));
    EXPECT_EQ(ip, 42u);
    // The length bounds the text: "1.2.3.4" inside a longer buffer.
    EXPECT_TRUE(IPv4ToNumber("1.2.3.4|", 7, ip));
    EXPECT_EQ(ip, 0x01020304u);
}

TEST_F(UtilityTest, FormatBytesTable) {
    struct Case {
        int64_t bytes;
        const char* text;
        const char* perSecond;
    } cases[] = {
        {0, "0 B", "0 B/s"},
        {1023, "1023 B", "1023 B/s"},
        {-5, "-5 B", "-5 B/s"},
        {1024, "1024.00 B", "1024.00 B/s"},
        {1025, "1.00 kB", "1.00 kB/s"},
        {1536, "1.50 kB", "1.50 kB/s"},
        {2048, "2.00 kB", "2.00 kB/s"},
        {1048576, "1024.00 kB", "1024.00 kB/s"},
        {1048577, "1.00 MB", "1.00 MB/s"},
        {INT64_C(5) << 40, "5.00 TB", "5.00 TB/s"},
        {INT64_MAX, "8.00 EB", "8.00 EB/s"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(formatBytes(c.bytes), c.text) << c.bytes;
        EXPECT_STREQ(formatBytesPerSecond(c.bytes), c.perSecond) << c.bytes;
        char buf[32];
        // The returned length leaves out the terminating NUL.
        EXPECT_EQ(formatBytesTo(buf, sizeof(buf), c.bytes), strlen(c.text));
        EXPECT_STREQ(buf, c.text);
    }
}

// A text that does not fit is not cut: the buffer is emptied, 0 is returned and a line goes to the
// debug log. The same buffer then works for "512 B", which needs 6 bytes.
TEST_F(UtilityTest, FormatBytesToRefusesASmallBuffer) {
    char buf[7] = "xxxxxx";
    EXPECT_EQ(formatBytesTo(buf, sizeof(buf), 1536), 0u);   // "1.50 kB" needs 8 bytes
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(formatBytesTo(buf, sizeof(buf), 512), 5u);
    EXPECT_STREQ(buf, "512 B");
    // Both numbers are 7: the text has 7 characters and the buffer 7 bytes, which leaves no room
    // for the NUL.
    EXPECT_NE(hub.Read("logs/debug.log").find("sprintf high value 7/7 in formatBytes2"), std::string::npos);
}

// A month counts as 30 days (43200 minutes) and a year as 365 (525600 minutes), whatever the
// calendar says. Parts that are zero are left out, so 90061 seconds names all four parts, 86400 +
// 3600 + 60 + 1, while a count of 0 gives an empty text. "min" and "sec" take no plural.
TEST_F(UtilityTest, DurationTables) {
    struct Case {
        uint64_t count;
        const char* text;
    } minutes[] = {
        {0, ""},
        {1, "1 min"},
        {59, "59 min"},
        {60, "1 hour"},
        {61, "1 hour 1 min"},
        {1441, "1 day 1 min"},
        {2880, "2 days"},
        {43200, "1 month"},
        {525601, "1 year 1 min"},
        {2 * 525600 + 2 * 43200 + 2 * 1440 + 2 * 60 + 2, "2 years 2 months 2 days 2 hours 2 min"},
    }, seconds[] = {
        {0, ""},
        {1, "1 sec"},
        {60, "1 min"},
        {61, "1 min 1 sec"},
        {3600, "1 hour"},
        {90061, "1 day 1 hour 1 min 1 sec"},
        {2592000, "1 month"},
        {31536000, "1 year"},
        {2 * 31536000 + 3 * 86400 + 5, "2 years 3 days 5 sec"},
    };
    for (const Case& c : minutes) EXPECT_STREQ(formatTime(c.count), c.text) << c.count;
    for (const Case& c : seconds) EXPECT_STREQ(formatSecTime(c.count), c.text) << c.count;
}

TEST_F(UtilityTest, DurationWordsFollowTheLanguage) {
    hub.Write("language/Test.xml",
        "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\" ?>\n"
        "<Language><String Name=\"DayLwr\">den</String><String Name=\"MinLwr\">minuta</String></Language>\n");
    // The file has to be written first, as the load reads it. 1441 minutes is one day and one
    // minute, which uses just the two words the file defines.
    LanguageManager->LoadLanguage("Test");
    EXPECT_STREQ(formatTime(1441), "1 den 1 minuta");
}

// The names lie in three blocks, 10000 to 10065, 10091 to 10093 and 11001 to 11004. The codes just
// outside each block are in the table to catch a lookup that is off by one.
TEST(WsaErrorNameTest, NamesNumbersAndFallback) {
    struct Case {
        int code;
        const char* name;
    } cases[] = {
        {10004, "WSAEINTR"}, {10009, "WSAEBADF"}, {10013, "WSAEACCES"}, {10014, "WSAEFAULT"},
        {10022, "WSAEINVAL"}, {10024, "WSAEMFILE"}, {10035, "WSAEWOULDBLOCK"}, {10036, "WSAEINPROGRESS"},
        {10037, "WSAEALREADY"}, {10038, "WSAENOTSOCK"}, {10039, "WSAEDESTADDRREQ"}, {10040, "WSAEMSGSIZE"},
        {10041, "WSAEPROTOTYPE"}, {10042, "WSAENOPROTOOPT"}, {10043, "WSAEPROTONOSUPPORT"},
        {10044, "WSAESOCKTNOSUPPORT"}, {10045, "WSAEOPNOTSUPP"}, {10046, "WSAEPFNOSUPPORT"},
        {10047, "WSAEAFNOSUPPORT"}, {10048, "WSAEADDRINUSE"}, {10049, "WSAEADDRNOTAVAIL"},
        {10050, "WSAENETDOWN"}, {10051, "WSAENETUNREACH"}, {10052, "WSAENETRESET"},
        {10053, "WSAECONNABORTED"}, {10054, "WSAECONNRESET"}, {10055, "WSAENOBUFS"}, {10056, "WSAEISCONN"},
        {10057, "WSAENOTCONN"}, {10058, "WSAESHUTDOWN"}, {10059, "WSAETOOMANYREFS"}, {10060, "WSAETIMEDOUT"},
        {10061, "WSAECONNREFUSED"}, {10062, "WSAELOOP"}, {10063, "WSAENAMETOOLONG"}, {10064, "WSAEHOSTDOWN"},
        {10065, "WSAEHOSTUNREACH"}, {10091, "WSASYSNOTREADY"}, {10092, "WSAVERNOTSUPPORTED"},
        {10093, "WSANOTINITIALISED"}, {11001, "WSAHOST_NOT_FOUND"}, {11002, "WSATRY_AGAIN"},
        {11003, "WSANO_RECOVERY"}, {11004, "WSANO_DATA"},
        // Unnamed codes of the first block give their distance from 10000.
        {10000, "0"}, {10001, "1"}, {10005, "5"}, {10034, "34"},
        // Everything else gives the fallback, never a neighbour's name.
        {9999, "UNKNOWN_ERROR"}, {10066, "UNKNOWN_ERROR"}, {10090, "UNKNOWN_ERROR"}, {10094, "UNKNOWN_ERROR"},
        {11000, "UNKNOWN_ERROR"}, {11005, "UNKNOWN_ERROR"}, {0, "UNKNOWN_ERROR"}, {-1, "UNKNOWN_ERROR"},
    };
    for (const Case& c : cases) EXPECT_STREQ(WsaErrorName(c.code), c.name) << c.code;
}

// EXPECT_EQ on these pointers compares addresses, so it checks where the match starts: "_ban_"
// begins at offset 8, "flooding" at 16. An empty needle matches at the start.
TEST(TextHelpers, FindNoCase) {
    const char* text = "Kicked: _ban_2h flooding";
    EXPECT_EQ(FindNoCase(text, "_BAN_"), text + 8);
    EXPECT_EQ(FindNoCase(text, "kicked"), text);
    EXPECT_EQ(FindNoCase(text, ""), text);
    EXPECT_EQ(FindNoCase(text, "FLOODING"), text + 16);
    EXPECT_EQ(FindNoCase(text, "floodingx"), nullptr);
    EXPECT_EQ(FindNoCase("", "a"), nullptr);
    // The try at offset 0 fails on its second letter, so the search must begin again at offset 1
    // rather than after the letters already read.
    EXPECT_STREQ(FindNoCase("aab", "AB"), "ab");
    // Bytes above 0x7F match only themselves.
    EXPECT_EQ(FindNoCase("x\xe9y", "\xc9"), nullptr);
    char writable[] = "reason _BAN_1d";
    // A writable text gives a writable pointer into the same buffer, so a caller can cut the text
    // where the match starts.
    char* at = FindNoCase(writable, "_ban_");
    ASSERT_NE(at, nullptr);
    *at = '\0';
    EXPECT_STREQ(writable, "reason ");
}

TEST(TextHelpers, DigitsAndFileNames) {
    EXPECT_TRUE(IsAllDigits("0123456789", 10));
    EXPECT_TRUE(IsAllDigits("12x", 2));
    EXPECT_FALSE(IsAllDigits("12x", 3));
    // Zero length counts as all digits whatever the text holds, so a caller that needs a number
    // has to check for emptiness itself.
    EXPECT_TRUE(IsAllDigits("", 0));
    EXPECT_TRUE(IsAllDigits("abc", 0));
    EXPECT_FALSE(IsAllDigits("-1", 2));

    // The result starts at the last slash and keeps it; a path without a slash comes back whole.
    EXPECT_STREQ(FileNameFromPath("/hub/scripts/bot.lua"), "/bot.lua");
    EXPECT_STREQ(FileNameFromPath("bot.lua"), "bot.lua");
    EXPECT_STREQ(FileNameFromPath("scripts/"), "/");
}

// Minutes to weeks are fixed spans, while 'M' and 'Y' move the calendar date. One month from 21
// December reaches 21 January, 31 days later and in the next year.
TEST_F(UtilityTest, AddBanPeriodUnits) {
    const int64_t base = 1797847200;   // 21.12.2026 10:00:00 UTC
    struct Case {
        char unit;
        int64_t count;
        int64_t end;
    } cases[] = {
        {'m', 90, base + 90 * 60},
        {'h', 25, base + 25 * 3600},
        {'d', 3, base + 3 * 86400},
        {'w', 2, base + 14 * 86400},
        {'M', 1, base + 31 * 86400},        // to 21.1.2027
        {'Y', 1, base + 365 * 86400},
    };
    for (const Case& c : cases) {
        platform::SetCalendarNowForTest(base);
        int64_t now = 0, end = 0;
        EXPECT_TRUE(AddBanPeriod(c.unit, c.count, now, end)) << c.unit;
        EXPECT_EQ(now, base) << c.unit;
        EXPECT_EQ(end, c.end) << c.unit;
    }
}

// A day the target month lacks runs on into the following month. February 2027 has 28 days, so its
// "31st" is 3 March; 29 February 2028 plus a year is 1 March 2029, 366 days later.
TEST_F(UtilityTest, AddBanPeriodRollsOverMonthEnds) {
    int64_t now = 0, end = 0;
    platform::SetCalendarNowForTest(1801396800);   // 31.1.2027 12:00
    EXPECT_TRUE(AddBanPeriod('M', 1, now, end));
    EXPECT_EQ(end, 1804075200);                    // "31.2." is 3.3.2027 12:00
    platform::SetCalendarNowForTest(1835424000);   // 29.2.2028 08:00
    EXPECT_TRUE(AddBanPeriod('Y', 1, now, end));
    EXPECT_EQ(end, 1867046400);                    // 1.3.2029 08:00
}

// On refusal the current time is still filled in but the end stays untouched, so 77 must survive.
// A caller must look at the result before using the end.
TEST_F(UtilityTest, AddBanPeriodRefusesOtherUnitsAndHugeCounts) {
    platform::SetCalendarNowForTest(1797847200);
    int64_t now = 0, end = 77;
    EXPECT_FALSE(AddBanPeriod('x', 2, now, end));
    EXPECT_EQ(now, 1797847200);
    EXPECT_EQ(end, 77);
    EXPECT_FALSE(AddBanPeriod('H', 2, now, end));   // units are case-sensitive
    EXPECT_FALSE(AddBanPeriod('D', 2, now, end));
    // Counts this large would overflow 64-bit seconds once multiplied by their unit; they must be
    // refused, not wrapped into some other date.
    EXPECT_FALSE(AddBanPeriod('Y', INT64_MAX, now, end));
    EXPECT_FALSE(AddBanPeriod('w', INT64_MAX / 2, now, end));
    EXPECT_EQ(end, 77);
}

TEST_F(UtilityTest, BanMessages) {
    BanItem ban;
    ban.ui8Bits = hashBanMan::PERM | hashBanMan::IP | hashBanMan::NICK;
    strcpy(ban.sIp, "1.2.3.4");
    // Local writable arrays, since the ban's fields are set to non-const pointers. The ban points
    // straight at them, and the fields go back to null before the test ends.
    char nick[] = "Bad", reason[] = "spam", by[] = "Op";
    ban.sNick = nick;
    ban.sReason = reason;
    ban.sBy = by;

    // With the four details off, just the sentence and its closing '|' remain, whatever the ban
    // holds.
    for (size_t i : {SETBOOL_BanMessageShowIp, SETBOOL_BanMessageShowNick, SETBOOL_BanMessageShowReason,
                     SETBOOL_BanMessageShowBy}) {
        SettingManager->SetBool(i, false);
    }
    // Starts at a wrong value so that a length left unset shows up. The length covers the closing
    // '|'.
    size_t len = 99;
    std::string msg = GenerateBanMessage(&ban, len, 1000);
    EXPECT_EQ(msg, "<" + HubSec() + "> Sorry you are permanently banned.|");
    EXPECT_EQ(len, msg.size());

    SettingManager->SetBool(SETBOOL_BanMessageShowIp, true);
    SettingManager->SetBool(SETBOOL_BanMessageShowNick, true);
    SettingManager->SetBool(SETBOOL_BanMessageShowReason, true);
    SettingManager->SetBool(SETBOOL_BanMessageShowBy, true);
    SettingManager->SetText(SETTXT_MessageToAddToBanMessage, "Appeal at example.invalid");
    msg = GenerateBanMessage(&ban, len, 1000);
    EXPECT_EQ(msg, "<" + HubSec() + "> Sorry you are permanently banned.\r\nIP: 1.2.3.4\r\nNick: Bad\r\n"
        "Reason: spam\r\nBanned by: Op\r\nAppeal at example.invalid|");
    EXPECT_EQ(len, msg.size());

    // A '|' of a stored reason or setter cannot end the refusal early: it goes out as "&#124;".
    char pipeReason[] = "spam|$ForceMove evil.invalid|", pipeBy[] = "Op|x";
    ban.sReason = pipeReason;
    ban.sBy = pipeBy;
    msg = GenerateBanMessage(&ban, len, 1000);
    EXPECT_EQ(msg, "<" + HubSec() + "> Sorry you are permanently banned.\r\nIP: 1.2.3.4\r\nNick: Bad\r\n"
        "Reason: spam&#124;$ForceMove evil.invalid&#124;\r\nBanned by: Op&#124;x\r\nAppeal at example.invalid|");
    EXPECT_EQ(len, msg.size());
    // The longest stored reason, all '|', still fits.
    std::string longReason(255, '|'), escaped;
    // Each '|' grows to 6 bytes, so 255 of them take 1530 and the message buffer has to hold that
    // plus the other lines.
    for (int i = 0; i < 255; i++) escaped += "&#124;";
    ban.sReason = longReason.data();
    msg = GenerateBanMessage(&ban, len, 1000);
    EXPECT_NE(msg.find("\r\nReason: " + escaped + "\r\n"), std::string::npos);
    // The first '|' found is the last byte, so nothing inside the message ends it early.
    EXPECT_EQ(msg.find('|'), msg.size() - 1);
    ban.sReason = reason;
    ban.sBy = by;

    // A temporary ban states the time left; one already past states 0, never a huge duration.
    ban.ui8Bits = hashBanMan::TEMP | hashBanMan::IP;
    // The generator's third argument is the current time: 4661 - 1000 leaves 3661 seconds, 1 hour
    // 1 min 1 sec. At 5000 the ban is over, and "0 sec" must be supplied specially because
    // formatSecTime(0) gives an empty text.
    ban.tempbanexpire = 1000 + 3661;
    ban.sNick = nullptr;
    ban.sReason = nullptr;
    ban.sBy = nullptr;
    SettingManager->SetText(SETTXT_MessageToAddToBanMessage, "");
    msg = GenerateBanMessage(&ban, len, 1000);
    EXPECT_EQ(msg, "<" + HubSec() + "> Sorry you have temp ban with remaining time: 1 hour 1 min 1 sec\r\nIP: 1.2.3.4|");
    msg = GenerateBanMessage(&ban, len, 5000);
    EXPECT_EQ(msg, "<" + HubSec() + "> Sorry you have temp ban with remaining time: 0 sec\r\nIP: 1.2.3.4|");

    // The redirect of the ban's kind follows the line.
    SettingManager->SetText(SETTXT_TempBanRedirAddress, "other.invalid:411");
    SettingManager->SetBool(SETBOOL_TempBanRedir, true);
    msg = GenerateBanMessage(&ban, len, 1000);
    // Must hold before the next check, as appending a null pointer to a std::string is undefined.
    ASSERT_NE(SettingManager->sPreTexts[SETPRETXT_TempBanRedirAddress], nullptr);
    EXPECT_EQ(msg, "<" + HubSec() + "> Sorry you have temp ban with remaining time: 1 hour 1 min 1 sec\r\nIP: 1.2.3.4|" +
        SettingManager->sPreTexts[SETPRETXT_TempBanRedirAddress]);
    // The length spans both commands, the message and the redirect behind it.
    EXPECT_EQ(len, msg.size());
    ban.sNick = nullptr;
}

// Goes from the bare sentence to one with details, as for single bans, but names the two ends of
// the range.
TEST_F(UtilityTest, RangeBanMessages) {
    RangeBanItem range;
    range.ui8Bits = hashBanMan::PERM;
    strcpy(range.sIpFrom, "10.0.0.0");
    strcpy(range.sIpTo, "10.0.0.255");
    char reason[] = "abuse";
    range.sReason = reason;

    SettingManager->SetBool(SETBOOL_BanMessageShowRange, false);
    SettingManager->SetBool(SETBOOL_BanMessageShowReason, false);
    size_t len = 0;
    std::string msg = GenerateRangeBanMessage(&range, len, 1000);
    EXPECT_EQ(msg, "<" + HubSec() + "> Sorry you are permanently banned.|");

    SettingManager->SetBool(SETBOOL_BanMessageShowRange, true);
    SettingManager->SetBool(SETBOOL_BanMessageShowReason, true);
    SettingManager->SetBool(SETBOOL_BanMessageShowIp, true);   // no IP line for a range
    msg = GenerateRangeBanMessage(&range, len, 1000);
    EXPECT_EQ(msg, "<" + HubSec() + "> Sorry you are permanently banned.\r\nRange: 10.0.0.0-10.0.0.255\r\nReason: abuse|");
    EXPECT_EQ(len, msg.size());
    range.sReason = nullptr;
}

TEST_F(UtilityTest, BanMessageTooLongForItsBufferIsEmpty) {
    BanItem ban;
    ban.ui8Bits = hashBanMan::PERM;
    SettingManager->SetBool(SETBOOL_BanMessageShowReason, true);
    // At 2100 bytes this is beyond what the buffer takes, while the 1530 bytes of escaped text in
    // the test above still fit. Showing the reason must be on, or its length would not count.
    std::string reason(2100, 'r');
    ban.sReason = reason.data();
    size_t len = 5;
    // Too long means no message at all: an empty text and length 0 rather than a cut one that
    // lacks its closing '|'.
    EXPECT_STREQ(GenerateBanMessage(&ban, len, 0), "");
    EXPECT_EQ(len, 0u);
    ban.sReason = nullptr;
}

TEST_F(UtilityTest, WelcomeLine) {
    // These counters are globals outside the fixture, so the test sets them itself and puts them
    // back to 0 at the end for the tests that follow.
    ui64Days = 2;
    ui64Hours = 3;
    ui64Mins = 4;
    ui32Online = 17;
    char buf[1024];
    // The function gets no buffer size, so the caller must provide enough room for the hub's
    // prepared text and the uptime behind it.
    const size_t len = GetWlcmMsg(buf);
    const std::string expected = std::string(SettingManager->sPreTexts[SETPRETXT_HubNameWelcome]) +
        "2 days, 3 hours, 4 minutes / Users: 17)|";
    EXPECT_EQ(std::string(buf), expected);
    EXPECT_EQ(len, expected.size());
    ui64Days = ui64Hours = ui64Mins = 0;
    ui32Online = 0;
}
