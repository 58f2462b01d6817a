// quivand running tests/app/scripts/keepvalues.lua: the script stores blank, tabbed and every-byte
// texts in the settings, profiles, registrations and bans; the hub is stopped with SIGTERM and
// started again, and the script finds every value as it left it, profile numbers and the rights
// of every registered user included.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/Hubprocess.h"
#include "tests/app/Scriptedhub.h"

using namespace std::chrono_literals;

namespace {

// Waits until the script's report holds sLine.
bool ReportHas(TempHubDir &dir, const std::string &sLine) {
    for (int i = 0; i < 1000; i++) {
        if (dir.Read("scripts/keepvalues.txt").find(sLine) != std::string::npos) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

}  // namespace

TEST(QuivandKeepValues, WhatAScriptStoresComesBackAfterARestart) {
    hubproc::HubProcess hub;
    TempHubDir &dir = hub.Dir();
    ASSERT_TRUE(scriptedhub::Prepare(hub, "keepvalues.lua"));

    ASSERT_TRUE(hub.Start()) << hub.Output();
    ASSERT_TRUE(ReportHas(dir, "set done")) << dir.Read("scripts/keepvalues.txt") << dir.Read("logs/script.log");
    EXPECT_EQ(hub.Stop(), 0) << hub.Output();
    // The blanks are written as TinyXML writes any text.
    EXPECT_NE(dir.Read("cfg/Profiles.xml").find("<Name> </Name>"), std::string::npos);
    EXPECT_NE(dir.Read("cfg/RegisteredUsers.xml").find("<Password> </Password>"), std::string::npos);
    EXPECT_NE(dir.Read("cfg/Settings.xml").find("<String Name=\"HubDescription\"> </String>"), std::string::npos);

    ASSERT_TRUE(hub.Start()) << hub.Output();
    ASSERT_TRUE(ReportHas(dir, "check done")) << dir.Read("scripts/keepvalues.txt") << dir.Read("logs/script.log");
    EXPECT_EQ(hub.Stop(), 0) << hub.Output();

    const std::string sReport = dir.Read("scripts/keepvalues.txt");
    EXPECT_EQ(sReport, "set done, 0 differences\ncheck done, 0 differences\n") << sReport;
    EXPECT_EQ(dir.Read("logs/script.log"), "");
}
