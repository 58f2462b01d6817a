#include <gtest/gtest.h>

#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gui/Frmhublogic.h"
#include "gui/Qtapplication.h"
#include "tests/support/Tempdir.h"

TEST(TrayTip, NameCutSoThatTheTipNeverExceeds127) {
    struct Case {
        size_t nameLen;
        const char *users;
        uint32_t online;
        size_t wantLen;
        bool cut;
    };
    const std::string sLongUsers(100, 'U');  // a long translation still leaves room for no name
    const Case cases[] = {
        {8, "Users", 0, 9 + 8 + 11, false},   // "Quivan - Test hub (Users: 0)"
        {120, "Users", 12, 127, true},       // 120 + 12 + 10 > 128: 103 name characters and "..."
        {106, "Users", 12, 127, false},      // 106 + 12 + 10 = 128: the whole name
        {107, "Users", 12, 127, true},
        {0, sLongUsers.c_str(), 7, 9 + 106, false},
    };
    for (const Case &c : cases) {
        const std::string sName(c.nameLen, 'n');
        const std::string sTip = HubFormLogic::TrayTip(sName.data(), sName.size(), c.users, c.online);
        EXPECT_EQ(sTip.size(), c.wantLen) << c.nameLen;
        EXPECT_EQ(sTip.rfind("Quivan - ", 0), 0u);
        EXPECT_EQ(sTip.find("...") != std::string::npos, c.cut) << sTip;
    }
    const std::string sName120(120, 'n');
    EXPECT_EQ(HubFormLogic::TrayTip(sName120.data(), 120, "Users", 12),
              "Quivan - " + std::string(103, 'n') + "... (Users: 12)");
    EXPECT_EQ(HubFormLogic::TrayTip("Test hub", 8, "Users", 0), "Quivan - Test hub (Users: 0)");
}

TEST(TrayTip, AnOverLongSuffixIsCutToo) {
    // A translated "Users" of 150 characters: no room for any name.
    const std::string sUsers(150, 'u');
    const std::string sName = "Test hub";
    const std::string sTip = HubFormLogic::TrayTip(sName.data(), sName.size(), sUsers.c_str(), 3);
    EXPECT_EQ(sTip.size(), 127u);
    EXPECT_EQ(sTip.substr(0, 14), "Quivan - ... (");
}

TEST(TrafficLine, UnitsAndTheirBoundaries) {
    struct Case {
        uint64_t total;
        uint32_t perSecond;
        const char *want;
    };
    const Case cases[] = {
        {1536, 2048, "1.50 kB (2.00 kB/s)"},
        {1023, 0, "1023 B (0 B/s)"},
        {1024, 1025, "1024.00 B (1.00 kB/s)"},
        {uint64_t(5) << 30, 1048577, "5.00 GB (1.00 MB/s)"},
    };
    for (const Case &c : cases) {
        std::string s;
        ASSERT_TRUE(HubFormLogic::TrafficLine(c.total, c.perSecond, "test", s));
        EXPECT_EQ(s, c.want);
    }
}

// The desktop's locale may write "1,50": the window program keeps the point. The locale is
// built here into a folder of the test's own, since the machine may have none installed.
TEST(TrafficLine, KeepsThePointUnderADecimalCommaLocale) {
    TempHubDir dir;
    const std::string sLocales = dir.Path() + "/locales";
    mkdir(sLocales.c_str(), 0755);
    const std::string sCmd = "localedef -i de_DE -f UTF-8 " + sLocales + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (system(sCmd.c_str()) != 0) GTEST_SKIP() << "cannot build the de_DE locale";
    setenv("LOCPATH", sLocales.c_str(), 1);
    if (setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE locale not usable";
    char sProbe[16];
    snprintf(sProbe, sizeof sProbe, "%0.2f", 1.5);
    EXPECT_STREQ(sProbe, "1,50");  // what the hub's formatting would show without the fix

    QuivanApplication::UseHubNumberFormat();
    std::string s;
    ASSERT_TRUE(HubFormLogic::TrafficLine(1536, 2048, "test", s));
    EXPECT_EQ(s, "1.50 kB (2.00 kB/s)");
    setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
}
