// quivand running tests/app/scripts/opbot.lua, an operators' helper bot as hub operators write
// them, with raw clients over loopback: the bot in the lists, its answers, a kick with its ban,
// a redirect, and the kicked user's refused return.
#include <gtest/gtest.h>

#include <functional>

#include "tests/app/Hubprocess.h"
#include "tests/app/Scriptedhub.h"
#include "tests/support/Nmdcclient.h"

using namespace std::chrono_literals;
using hubtest::Client;
using scriptedhub::Gets;

namespace {

size_t Count(const std::string &s, const std::string &sPart) {
    size_t n = 0;
    for (size_t p = s.find(sPart); p != std::string::npos; p = s.find(sPart, p + sPart.size())) n++;
    return n;
}

}  // namespace

TEST(QuivandOpBot, OperatorsKickRedirectListAndSpeakThroughTheBot) {
    hubproc::HubProcess hub;
    TempHubDir &dir = hub.Dir();
    ASSERT_TRUE(scriptedhub::Prepare(hub, "opbot.lua"));
    ASSERT_TRUE(hub.Start()) << hub.Output();

    Client boss, alice, bob;
    ASSERT_TRUE(boss.Connect(hub.Port()));
    hubtest::LoginInfo opInfo;
    opInfo.sPass = "secret";
    ASSERT_TRUE(boss.LogIn("boss", opInfo)) << boss.in << dir.Read("logs/script.log");
    // The bot is in the lists a logging-in user gets, as an operator.
    EXPECT_NE(boss.in.find("$MyINFO $ALL OpBot Operators' helper$ $\x0B$$$|"), std::string::npos) << boss.in;
    EXPECT_NE(boss.in.find("$OpList "), std::string::npos);
    EXPECT_NE(boss.in.substr(boss.in.find("$OpList ")).find("OpBot$$"), std::string::npos) << boss.in;
    ASSERT_TRUE(alice.Connect(hub.Port()));
    ASSERT_TRUE(alice.LogIn("alice"));
    ASSERT_TRUE(bob.Connect(hub.Port()));
    ASSERT_TRUE(bob.LogIn("bob"));
    EXPECT_NE(alice.in.find("$NickList "), std::string::npos);
    EXPECT_NE(alice.in.substr(alice.in.find("$NickList ")).find("OpBot$$"), std::string::npos) << alice.in;
    alice.in.clear();
    bob.in.clear();

    // A user's "+users" is ordinary chat; the operator's is answered by PM and seen by nobody else.
    alice.Send("<alice> +users|");
    EXPECT_TRUE(Gets(bob, "<alice> +users|"));
    boss.Send("<boss> +users|");
    EXPECT_TRUE(Gets(boss, "$To: boss From: OpBot $<OpBot> 3 users online: alice, bob, boss|")) << boss.in;
    boss.Send("<boss> +say Welcome to the hub|");
    EXPECT_TRUE(Gets(alice, "<OpBot> Welcome to the hub|"));
    EXPECT_TRUE(Gets(bob, "<OpBot> Welcome to the hub|"));
    EXPECT_EQ(alice.in.find("<boss> +"), std::string::npos) << alice.in;
    EXPECT_EQ(bob.in.find("<boss> +"), std::string::npos) << bob.in;
    alice.in.clear();

    // The client writes the reason's '|' as "&#124;"; the bot hands the script's reason over with
    // a real '|' in it.
    boss.Send("<boss> +kick alice spam&#124;links|");
    EXPECT_TRUE(alice.WaitClosed(hubtest::WaitLimit{INT_MAX, 10000ms})) << alice.in;
    EXPECT_EQ(alice.in, "<Quivan> You are being kicked because: spam&#124;links|");
    EXPECT_TRUE(Gets(bob, "$Quit alice|"));
    EXPECT_TRUE(Gets(boss, "$To: boss From: OpBot $<OpBot> alice was kicked.|"));
    EXPECT_TRUE(Gets(boss, "<Quivan> *** alice with IP 127.0.0.1 was kicked by boss because: spam&#124;links|"))
        << boss.in;

    // Back again: refused at the nick with the ban's message, one command whatever the reason holds.
    Client again;
    ASSERT_TRUE(again.Connect(hub.Port()));
    EXPECT_FALSE(again.LogIn("alice"));
    again.WaitClosed(hubtest::WaitLimit{INT_MAX, 10000ms});
    const size_t szAt = again.in.find("<Quivan> Sorry you have temp ban");
    ASSERT_NE(szAt, std::string::npos) << again.in;
    const std::string sRefusal = again.in.substr(szAt, again.in.find('|', szAt) + 1 - szAt);
    EXPECT_NE(sRefusal.find("\r\nReason: spam&#124;links\r\n"), std::string::npos) << sRefusal;
    EXPECT_NE(sRefusal.find("\r\nBanned by: boss"), std::string::npos) << sRefusal;
    EXPECT_EQ(Count(again.in, "$To:"), 0u);

    boss.Send("<boss> +redirect bob other.invalid:411|");
    EXPECT_TRUE(bob.WaitClosed(hubtest::WaitLimit{INT_MAX, 10000ms}));
    EXPECT_NE(bob.in.find("<Quivan> You are being redirected to other.invalid:411. Message: Please use "
                          "other.invalid:411|$ForceMove other.invalid:411|"),
              std::string::npos)
        << bob.in;
    EXPECT_TRUE(Gets(boss, "$To: boss From: OpBot $<OpBot> bob was redirected to other.invalid:411.|"));
    EXPECT_TRUE(Gets(boss, "$Quit bob|"));

    ASSERT_EQ(hub.Stop(), 0) << hub.Output();
    EXPECT_FALSE(dir.Exists("logs/script.log")) << dir.Read("logs/script.log");
    EXPECT_NE(dir.Read("cfg/BanList.xml").find("spam|links"), std::string::npos);
}
