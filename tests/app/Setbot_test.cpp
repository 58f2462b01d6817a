// quivand running tests/app/scripts/setbot.lua, a settings bot as hub operators write them, with
// raw clients over loopback: the hub name, the hub bot, the MOTD and the share limit changed
// from main chat, a user registered as operator while online, a profile added, and cfg/ after
// the save and the close.
#include <gtest/gtest.h>


#include "tests/app/Hubprocess.h"
#include "tests/app/Scriptedhub.h"
#include "tests/support/Nmdcclient.h"

using namespace std::chrono_literals;
using hubtest::Client;
using scriptedhub::Gets;

namespace {

// Looks only at what has already been received and does not wait, unlike Gets. It therefore
// belongs after a Gets or a completed login that has brought the data in.
bool Has(const Client &c, const std::string &sPart) { return c.in.find(sPart) != std::string::npos; }

}  // namespace

// The steps build on one another: the bot answers as Quivan until +botnick and as Keeper
// afterwards, and the files read at the end hold the sum of the commands.
TEST(QuivandSetBot, OperatorsChangeSettingsRegistrationsAndProfiles) {
    hubproc::HubProcess hub;
    TempHubDir &dir = hub.Dir();
    ASSERT_TRUE(scriptedhub::Prepare(hub, "setbot.lua"));
    ASSERT_TRUE(hub.Start()) << hub.Output();

    Client boss, alice, bob;
    ASSERT_TRUE(boss.Connect(hub.Port()));
    hubtest::LoginInfo opInfo;
    // This is the password that Prepare stores for boss in cfg/RegisteredUsers.xml, together with
    // profile 1.
    opInfo.sPass = "secret";
    ASSERT_TRUE(boss.LogIn("boss", opInfo)) << boss.in;
    ASSERT_TRUE(alice.Connect(hub.Port()));
    ASSERT_TRUE(alice.LogIn("alice"));
    ASSERT_TRUE(bob.Connect(hub.Port()));
    ASSERT_TRUE(bob.LogIn("bob"));
    // Drops the login traffic, so that a match below comes from the commands and not from the
    // greeting.
    alice.in.clear();
    bob.in.clear();

    // A user's command is ordinary chat.
    alice.Send("<alice> +hubname Mine|");
    EXPECT_TRUE(Gets(bob, "<alice> +hubname Mine|"));

    boss.Send("<boss> +hubname Riverside|");
    EXPECT_TRUE(Gets(alice, "$HubName Riverside|")) << alice.in;
    EXPECT_TRUE(Gets(boss, "$<Quivan> Hub name is now Riverside.|")) << boss.in;
    // Checked once alice has the new hub name, a result of the command, so the command has been
    // handled by then.
    EXPECT_FALSE(Has(alice, "+hubname Riverside"));

    boss.Send("<boss> +botnick Keeper|");
    EXPECT_TRUE(Gets(alice, "$MyINFO $ALL Keeper ")) << alice.in;
    // The $Quit and $Hello are looked up without waiting, so they must have arrived by the time
    // the new bot's $MyINFO is found.
    EXPECT_TRUE(Has(alice, "$Quit Quivan|")) << alice.in;
    EXPECT_TRUE(Has(alice, "$Hello Keeper|")) << alice.in;
    EXPECT_TRUE(Gets(boss, "$<Keeper> The bot is now Keeper.|")) << boss.in;
    // alice is online, so her nick is taken and the bot has to keep the name Keeper.
    boss.Send("<boss> +botnick alice|");
    EXPECT_TRUE(Gets(boss, "Cannot use alice as the bot's nick.|")) << boss.in;

    boss.Send("<boss> +motd Read the rules first|");
    EXPECT_TRUE(Gets(boss, "MOTD changed.|"));
    // 1536 bytes are one and a half kB. The reply says 1024, and the settings read at the end hold
    // MinShareLimit 1 and MinShareUnits 1, so the half is dropped.
    boss.Send("<boss> +minshare 1536|");
    EXPECT_TRUE(Gets(boss, "Minimum share is now 1024 bytes.|")) << boss.in;

    // A new login sees the new MOTD; a share below the limit is refused.
    Client carl;
    ASSERT_TRUE(carl.Connect(hub.Port()));
    ASSERT_TRUE(carl.LogIn("carl"));
    EXPECT_TRUE(Has(carl, "Read the rules first")) << carl.in;
    EXPECT_TRUE(Has(carl, "$HubName Riverside")) << carl.in;
    Client small;
    ASSERT_TRUE(small.Connect(hub.Port()));
    hubtest::LoginInfo smallInfo;
    smallInfo.sMyInfo = Client::MyINFO("small", "100");
    // The result is not checked, because this login is meant to fail: a share of 100 is below the
    // 1024 bytes set above. The wait for the close makes sure the refusal text is in.
    small.LogIn("small", smallInfo);
    small.WaitClosed(hubtest::WaitLimit{INT_MAX, 10000ms});
    EXPECT_TRUE(Has(small, "Min share is 1 kB")) << small.in;

    // Registered as operator while online: everybody sees the new operator, it the op chat.
    alice.in.clear();
    bob.in.clear();
    boss.Send("<boss> +reg alice pw Operator|");
    EXPECT_TRUE(Gets(boss, "alice is registered as Operator.|")) << boss.in;
    EXPECT_TRUE(Gets(bob, "$OpList ")) << bob.in;
    // Other operators may stand in the list before alice, so her entry, a nick ending in $$, is
    // searched for separately.
    EXPECT_TRUE(Gets(bob, "alice$$")) << bob.in;
    EXPECT_TRUE(Gets(alice, "$OpList OpChat$$|")) << alice.in;
    EXPECT_TRUE(Has(alice, "$Hello OpChat|")) << alice.in;
    // carl is registered and removed again, so that the registration file can be checked at the
    // end for the absence of his nick.
    boss.Send("<boss> +reg carl pw Reg|");
    EXPECT_TRUE(Gets(boss, "carl is registered as Reg.|")) << boss.in;
    boss.Send("<boss> +delreg carl|");
    EXPECT_TRUE(Gets(boss, "carl is no longer registered.|")) << boss.in;

    boss.Send("<boss> +addprofile Helpers|");
    EXPECT_TRUE(Gets(boss, "Profile Helpers is number 4.|")) << boss.in;
    // Read while the hub is still running: the new profile has to be on disk by the time of the
    // reply, not just after the close.
    EXPECT_NE(dir.Read("cfg/Profiles.xml").find("Helpers"), std::string::npos);

    boss.Send("<boss> +save|");
    EXPECT_TRUE(Gets(boss, "Settings saved.|"));
    const std::string sSaved = dir.Read("cfg/Settings.xml");
    EXPECT_NE(sSaved.find(">Riverside<"), std::string::npos) << sSaved;
    EXPECT_NE(sSaved.find(">Keeper<"), std::string::npos) << sSaved;

    ASSERT_EQ(hub.Stop(), 0) << hub.Output();
    EXPECT_FALSE(dir.Exists("logs/script.log")) << dir.Read("logs/script.log");
    const std::string sSettings = dir.Read("cfg/Settings.xml");
    EXPECT_NE(sSettings.find("<String Name=\"HubName\">Riverside</String>"), std::string::npos) << sSettings;
    EXPECT_NE(sSettings.find("<String Name=\"BotNick\">Keeper</String>"), std::string::npos) << sSettings;
    EXPECT_NE(sSettings.find("<Integer Name=\"MinShareLimit\">1</Integer>"), std::string::npos) << sSettings;
    EXPECT_NE(sSettings.find("<Integer Name=\"MinShareUnits\">1</Integer>"), std::string::npos) << sSettings;
    // Compares the whole file, so neither the command's closing '|' nor an added newline may end
    // up in it.
    EXPECT_EQ(dir.Read("cfg/Motd.txt"), "Read the rules first");
    const std::string sRegs = dir.Read("cfg/RegisteredUsers.xml");
    EXPECT_NE(sRegs.find("<Nick>alice</Nick>"), std::string::npos) << sRegs;
    EXPECT_EQ(sRegs.find("carl"), std::string::npos) << sRegs;
    EXPECT_NE(dir.Read("cfg/Profiles.xml").find("Helpers"), std::string::npos);
}
