#include "foundation/Ip2country.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/Tempdir.h"

namespace {

// Packs the first octet highest, matching the decimal numbers in the CSV: Ip(1, 0, 0, 0) is 1 <<
// 24 = 16777216.
uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

TEST(IP2CC, NoFileAnswersUnknown) {
    TempHubDir hub;
    IP2CC t;
    EXPECT_EQ(t.ui32Count, 0u);
    EXPECT_STREQ(t.Find(Ip(1, 0, 0, 84), false), "??");
    EXPECT_STREQ(t.Find(Ip(1, 0, 0, 84), true), "Unknown");
    EXPECT_EQ(t.FindIndex(Ip(1, 0, 0, 84)), IP2CC::UNKNOWN);
}

TEST(IP2CC, RowsQuotingLineEndsAndRangeEnds) {
    TempHubDir hub;
    hub.Write("cfg/ip-to-country.csv",
              "\"16777216\",\"16777471\",\"AU\",\"AUS\",\"AUSTRALIA\"\r\n"  // 1.0.0.0 - 1.0.0.255
              "\"33554432\",\"33554687\",\"XX\",\"XXX\",\"NOWHERE\"\r\n"     // 2.0.0.0/24, unknown code
              "\"33554432\",\"33554687\",\"FR\"\n"                            // never reached
              "\"50331904\",\"50332159\",\"KR\",\"KOR\",\"KOREA, REPUBLIC OF\"\n"       // 3.0.1.0/24
              "# a comment line\n"
              "\n"
              "50331648,50331903,\"GB\"\n"                                    // no leading quote: skipped
              "\"67108864\",\"67108864\",\"CHE\",\"CHE\",\"SWITZERLAND\"\n"   // 4.0.0.0 only; first two letters count
              "\"0\",\"0\",\"US\"\n"                                          // both 0: matches nothing
              "\"83886080\",\"83886335\"\n"                                   // 5.0.0.0/24, line ends before the code
              "\"100663296\"");                                               // last line without end, no range
    IP2CC t;
    // Rows that can never match still take a slot: the eight are AU, XX, FR, KR, CHE, the 0/0 row,
    // the one without a code and the one without a range end.
    EXPECT_EQ(t.ui32Count, 8u);  // every line starting with a quote counts

    struct Case {
        uint32_t ip;
        const char *code;
    };
    const Case cases[] = {
        {Ip(1, 0, 0, 0), "AU"},   {Ip(1, 0, 0, 84), "AU"},  {Ip(1, 0, 0, 255), "AU"}, {Ip(0, 255, 255, 255), "??"},
        {Ip(1, 0, 1, 0), "??"},   {Ip(2, 0, 0, 7), "??"},   {Ip(3, 0, 0, 1), "??"},   {Ip(4, 0, 0, 0), "CH"},
        {Ip(4, 0, 0, 1), "??"},   {Ip(3, 255, 255, 255), "??"}, {0, "??"},            {Ip(5, 0, 0, 9), "??"},
        {Ip(6, 0, 0, 0), "??"},   {Ip(3, 0, 1, 128), "KR"},
    };
    for (const Case &c : cases) EXPECT_STREQ(t.Find(c.ip, false), c.code) << std::hex << c.ip;
    EXPECT_STREQ(t.Find(Ip(1, 0, 0, 255), true), "Australia");
    EXPECT_STREQ(t.Find(Ip(4, 0, 0, 0), true), "Switzerland");
    EXPECT_EQ(t.FindIndex(Ip(4, 0, 0, 0)), 98);
}

TEST(IP2CC, CountryTableByIndex) {
    EXPECT_STREQ(IP2CC::GetCountry(0, false), "AD");
    EXPECT_STREQ(IP2CC::GetCountry(97, false), "HU");
    // CH stands between HU and ID, so the country table is not in code order and must not be
    // searched as if it were sorted.
    EXPECT_STREQ(IP2CC::GetCountry(98, false), "CH");
    EXPECT_STREQ(IP2CC::GetCountry(99, false), "ID");
    EXPECT_STREQ(IP2CC::GetCountry(26, true), "Saint Barth\xE9lemy");  // windows-1252
    EXPECT_STREQ(IP2CC::GetCountry(245, false), "ZW");
    EXPECT_STREQ(IP2CC::GetCountry(246, false), "??");
    EXPECT_STREQ(IP2CC::GetCountry(246, true), "Unknown");
    EXPECT_STREQ(IP2CC::GetCountry(255, false), "??");
}

TEST(IP2CC, TableGrowsPast65536Rows) {
    TempHubDir hub;
    std::string csv;
    // Row i covers the single address 2i + 1, which leaves every even address as a gap between
    // rows.
    for (uint32_t i = 0; i < 65537; i++) csv += "\"" + std::to_string(i * 2 + 1) + "\",\"" + std::to_string(i * 2 + 1) + "\",\"US\"\n";
    csv += "\"4294967295\",\"4294967295\",\"NZ\"\n";
    hub.Write("cfg/ip-to-country.csv", csv);
    IP2CC t;
    EXPECT_EQ(t.ui32Count, 65538u);
    // Capacity runs ahead of the count: 66048 is 129 * 512, the smallest multiple of 512 that
    // holds 65538 rows.
    EXPECT_EQ(t.ui32Size, 66048u);
    EXPECT_STREQ(t.Find(65536 * 2 + 1, false), "US");  // the 65537th row
    EXPECT_STREQ(t.Find(65536 * 2 + 2, false), "??");
    EXPECT_STREQ(t.Find(0xFFFFFFFFu, false), "NZ");
}

TEST(IP2CC, ShippedTableReads) {
    const char *src = std::getenv("QUIVAN_SOURCE_DIR");
    // Must stop the test here, since building a std::string from a null pointer is undefined.
    ASSERT_NE(src, nullptr);
    std::ifstream in(std::string(src) + "/share/cfg/ip-to-country.csv", std::ios::binary);
    ASSERT_TRUE(in.good());
    std::stringstream ss;
    ss << in.rdbuf();
    TempHubDir hub;
    hub.Write("cfg/ip-to-country.csv", ss.str());
    IP2CC t;
    EXPECT_GT(t.ui32Count, 0u);
    EXPECT_STREQ(t.Find(Ip(1, 0, 0, 1), false), "AU");
    EXPECT_STREQ(t.Find(Ip(8, 8, 8, 8), false), "US");
    EXPECT_STREQ(t.Find(Ip(193, 0, 7, 255), false), "NL");
    EXPECT_STREQ(t.Find(Ip(10, 0, 0, 1), false), "??");
    // Holds for every row kept from this file: no reversed range, and no country code that the
    // built-in table lacks.
    for (uint32_t i = 0; i < t.ui32Count; i++) {
        EXPECT_LE(t.ui32RangeFrom[i], t.ui32RangeTo[i]) << i;
        EXPECT_NE(t.ui8RangeCI[i], IP2CC::UNKNOWN) << i;
    }
}

}  // namespace
