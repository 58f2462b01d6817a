// quivand running tests/app/scripts/banbot.lua, a ban bot as hub operators write them, with raw
// clients from chosen loopback addresses: the country greeting, bans by nick and range with the
// refused returns, the list, the unban, the reminder, the datagrams of the bot's own debug
// listener, and the ban list on disk after the close.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/app/Hubprocess.h"
#include "tests/support/Nmdcclient.h"
#include "tests/support/Servinghub.h"

using namespace std::chrono_literals;
using hubtest::Client;

namespace {

std::string SourceFile(const char *sRel) {
    const char *sDir = getenv("QUIVAN_SOURCE_DIR");
    std::ifstream f(std::string(sDir != nullptr ? sDir : ".") + "/" + sRel, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool Gets(Client &c, const std::string &sPart) { return c.WaitFor(sPart, hubtest::WaitLimit{INT_MAX, 10000ms}); }

bool Closed(Client &c) { return c.WaitClosed(hubtest::WaitLimit{INT_MAX, 10000ms}); }

bool Saw(hubtest::UdpListener &l, const std::string &sPart) {
    for (int i = 0; i < 1000; i++) {
        if (l.Saw(sPart)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// A plain user from 127.0.<c>.<d>.
bool LogInFrom(Client &c, uint16_t port, uint32_t ui32Low, const std::string &sNick) {
    return hubproc::Connect(c, hubproc::Loopback(ui32Low), port) && c.LogIn(sNick);
}

}  // namespace

TEST(QuivandBanBot, OperatorsBanUnbanAndListThroughTheBot) {
    hubproc::HubProcess hub;
    TempHubDir &dir = hub.Dir();
    hub.WriteSettings({{"NewConnectionsCount", 999}}, {{"LogScriptErrors", 1}});
    hubtest::UdpListener botLog;
    std::string sScript = SourceFile("tests/app/scripts/banbot.lua");
    const size_t szPort = sScript.find("port = 29999");
    ASSERT_NE(szPort, std::string::npos);
    sScript.replace(szPort, 12, "port = " + std::to_string(botLog.port));
    dir.Write("scripts/banbot.lua", sScript);
    dir.Write("cfg/Scripts.xml",
              "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\" ?>\n<Scripts>\n"
              "<Script><Name>banbot.lua</Name><Enabled>1</Enabled></Script>\n</Scripts>\n");
    dir.Write("cfg/RegisteredUsers.xml",
              "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\" ?>\n<RegisteredUsers>\n"
              "<RegisteredUser><Nick>boss</Nick><Password>secret</Password><Profile>1</Profile></RegisteredUser>\n"
              "</RegisteredUsers>\n");
    // 127.0.0.x is Germany here, 127.0.1.x Sweden.
    dir.Write("cfg/ip-to-country.csv", "\"2130706432\",\"2130706687\",\"DE\",\"DEU\",\"GERMANY\"\n"
                                       "\"2130706688\",\"2130706943\",\"SE\",\"SWE\",\"SWEDEN\"\n");
    ASSERT_TRUE(hub.Start()) << hub.Output();

    Client boss, alice, carol;
    ASSERT_TRUE(boss.Connect(hub.Port()));
    hubtest::LoginInfo opInfo;
    opInfo.sPass = "secret";
    ASSERT_TRUE(boss.LogIn("boss", opInfo)) << boss.in << dir.Read("logs/script.log");
    ASSERT_TRUE(LogInFrom(alice, hub.Port(), 10, "alice"));
    EXPECT_TRUE(Gets(alice, "<BanBot> Welcome, alice from Germany!|")) << alice.in;
    ASSERT_TRUE(LogInFrom(carol, hub.Port(), 256 + 5, "carol"));
    EXPECT_TRUE(Gets(carol, "<BanBot> Welcome, carol from Sweden!|")) << carol.in;
    // The bot's own listener is greeted when the bot registers it.
    EXPECT_TRUE(Saw(botLog, "[HUB] Subscribed"));

    // The reminder reaches the operators.
    EXPECT_TRUE(Gets(boss, "<BanBot> Type +bans to see who is banned.|"));
    alice.Drain();
    EXPECT_EQ(alice.in.find("Type +bans"), std::string::npos);

    // A ban: the user leaves, the bot answers and logs it; the return is refused with the reason.
    boss.Send("<boss> +ban alice spamming links|");
    EXPECT_TRUE(Closed(alice));
    EXPECT_TRUE(Gets(boss, "$To: boss From: BanBot $<BanBot> alice is banned.|")) << boss.in;
    EXPECT_TRUE(Saw(botLog, "boss banned alice (127.0.0.10): spamming links"));
    Client again;
    EXPECT_FALSE(LogInFrom(again, hub.Port(), 10, "alice2"));
    Closed(again);
    EXPECT_NE(again.in.find("<Quivan> Sorry you are permanently banned"), std::string::npos) << again.in;
    EXPECT_NE(again.in.find("Reason: spamming links"), std::string::npos) << again.in;

    // A range: a client inside it is refused.
    boss.Send("<boss> +rangeban 127.0.2.0 127.0.2.255 range test|");
    EXPECT_TRUE(Gets(boss, "$To: boss From: BanBot $<BanBot> 127.0.2.0-127.0.2.255 is banned.|")) << boss.in;
    EXPECT_TRUE(Saw(botLog, "boss banned the range 127.0.2.0-127.0.2.255"));
    Client ranged;
    EXPECT_FALSE(LogInFrom(ranged, hub.Port(), 512 + 7, "dave"));
    EXPECT_TRUE(Closed(ranged));
    EXPECT_NE(ranged.in.find("banned"), std::string::npos) << ranged.in;

    // A temporary ban, the list, an unban, the list again.
    boss.Send("<boss> +tempban carol 10 flooding|");
    EXPECT_TRUE(Closed(carol));
    EXPECT_TRUE(Gets(boss, "$<BanBot> carol is banned for 10 minutes.|"));
    boss.Send("<boss> +bans|");
    EXPECT_TRUE(Gets(boss, "$<BanBot> 3 bans: carol@127.0.1.5 (temporary), alice@127.0.0.10, "
                           "127.0.2.0-127.0.2.255|"))
        << boss.in;
    boss.Send("<boss> +unban carol|");
    EXPECT_TRUE(Gets(boss, "$<BanBot> carol is unbanned.|"));
    boss.Send("<boss> +bans|");
    EXPECT_TRUE(Gets(boss, "$<BanBot> 2 bans: alice@127.0.0.10, 127.0.2.0-127.0.2.255|")) << boss.in;

    ASSERT_EQ(hub.Stop(), 0) << hub.Output();
    EXPECT_FALSE(dir.Exists("logs/script.log")) << dir.Read("logs/script.log");
    const std::string sBans = dir.Read("cfg/BanList.xml");
    EXPECT_NE(sBans.find("spamming links"), std::string::npos) << sBans;
    EXPECT_NE(sBans.find("127.0.2.255"), std::string::npos) << sBans;
    EXPECT_EQ(sBans.find("flooding"), std::string::npos) << sBans;
}
