// The hub's own side effects of setting changes, on a serving hub: the users hear of the change,
// the lists, the reserved nicks and the listeners follow it. (Which change calls which side
// effect, and when none runs, is shown on a recording fake with the settings store's tests.)
#include <gtest/gtest.h>

#include <string>

#include "foundation/Resnickmanager.h"
#include "foundation/Settingmanager.h"
#include "foundation/Utility.h"
#include "server/Colusers.h"
#include "tests/server/Freeport.h"
#include "tests/support/Servinghub.h"

using namespace hubtest;

namespace {

class SetManHooksTest : public HubTest {
protected:
    void Configure() override {
        SettingManager->SetBool(SETBOOL_RegBot, true);
        SettingManager->SetBool(SETBOOL_RegOpChat, true);
    }
    bool Reserved(const std::string &sNick) {
        return ResNickManager->CheckReserved(sNick.c_str(), NickHash(sNick.c_str(), sNick.size()));
    }
    std::string NickList() { return std::string(colUsers->nickList, colUsers->ui32NickListLen); }
    // A login with that nick is refused (the hub closes the connection).
    bool Refused(const std::string &sNick) {
        Client &c = NewClient();
        LoginInfo info;
        info.bWaitOwnInfo = false;
        c.LogIn(sNick, info);
        return WaitClosed(c) && Find(sNick) == nullptr;
    }
};

TEST_F(SetManHooksTest, SettingChangesReachTheServingHub) {
    Client &op = OnlineAs("op", 0);
    Client &user = Online("user");
    const std::string sOldBot = SettingManager->sTexts[SETTXT_BotNick];
    ASSERT_TRUE(Reserved(sOldBot));

    // The hub name goes to everyone.
    SettingManager->SetText(SETTXT_HubName, "Renamed hub");
    EXPECT_TRUE(RunUntil([&] { return Has(op, "$HubName Renamed hub|") && Has(user, "$HubName Renamed hub|"); }));
    Settle();
    EXPECT_EQ(Count(op.in, "$HubName "), 1u) << op.in;
    EXPECT_EQ(Count(user.in, "$HubName "), 1u) << user.in;

    // A new bot nick: the old one quits and is released, the new one is reserved, listed and
    // announced.
    SettingManager->SetText(SETTXT_BotNick, "HubBot");
    EXPECT_TRUE(RunUntil([&] {
        return Has(user, "$Quit " + sOldBot + "|") && Has(user, "$Hello HubBot|") && Has(user, "$MyINFO $ALL HubBot ");
    })) << user.in;
    EXPECT_TRUE(Reserved("HubBot"));
    // The old nick is one cfg/ReservedNicks.xml lists: it stays reserved.
    EXPECT_TRUE(Reserved(sOldBot));
    EXPECT_NE(NickList().find("HubBot$$"), std::string::npos) << NickList();
    EXPECT_EQ(NickList().find(sOldBot + "$$"), std::string::npos) << NickList();

    // The op-chat bot's new description reaches only the users with the op-chat right.
    const std::string sOpChat = SettingManager->sTexts[SETTXT_OpChatNick];
    Clear({&op, &user});
    SettingManager->SetText(SETTXT_OpChatDescription, "Operators only");
    EXPECT_TRUE(WaitFor(op, "$MyINFO $ALL " + sOpChat + " Operators only$"));
    Settle();
    EXPECT_FALSE(Has(user, "Operators only")) << user.in;
    EXPECT_FALSE(Has(op, "$Hello " + sOpChat + "|") || Has(op, "$OpList " + sOpChat)) << op.in;

    // The listeners follow the port list, the UDP receiver its port.
    const uint16_t ui16More = testports::FreePort();
    SettingManager->SetText(SETTXT_TCPPorts, (std::to_string(port) + ";" + std::to_string(ui16More)).c_str());
    EXPECT_TRUE(RunUntil([&] { return testports::CanConnect(ui16More); }, 50));
    const uint16_t ui16Udp = testports::FreePort();
    SettingManager->SetText(SETTXT_UDPPort, std::to_string(ui16Udp).c_str());
    EXPECT_FALSE(testports::CanBind(SOCK_DGRAM, ui16Udp));
    SettingManager->SetText(SETTXT_UDPPort, "0");
    EXPECT_TRUE(testports::CanBind(SOCK_DGRAM, ui16Udp));
    EXPECT_FALSE(op.closed || user.closed);
}

TEST_F(SetManHooksTest, RenamedBotsReachTheirOwnUsersAndReleaseOnlyTheHubsReservation) {
    Client &op = OnlineAs("op", 0);
    Client &user = Online("user");
    ASSERT_EQ(std::string(SettingManager->sTexts[SETTXT_BotNick]), "Quivan");
    ASSERT_EQ(std::string(SettingManager->sTexts[SETTXT_OpChatNick]), "OpChat");

    SettingManager->SetText(SETTXT_BotNick, "HubBot");
    for (Client *c : {&op, &user}) {
        EXPECT_TRUE(RunUntil([&] {
            return Has(*c, "$Quit Quivan|") && Has(*c, "$Hello HubBot|") && Has(*c, "$MyINFO $ALL HubBot ") &&
                   Has(*c, "HubBot$$");
        })) << c->in;
        EXPECT_NE(c->in.find("$OpList "), std::string::npos) << c->in;
    }
    // The old default nick is still listed by the file: refused. A nick only the hub had
    // reserved for its bot is free once the bot is renamed again.
    EXPECT_TRUE(Refused("Quivan"));
    SettingManager->SetText(SETTXT_BotNick, "HubBot2");
    EXPECT_FALSE(Reserved("HubBot"));
    EXPECT_TRUE(Reserved("HubBot2"));
    Online("HubBot");

    // The operator chat renamed: only its users hear of it.
    Clear({&op, &user});
    SettingManager->SetText(SETTXT_OpChatNick, "Ops");
    EXPECT_TRUE(RunUntil([&] {
        return Has(op, "$Quit OpChat|") && Has(op, "$Hello Ops|") && Has(op, "$MyINFO $ALL Ops ") &&
               Has(op, "$OpList Ops$$|");
    })) << op.in;
    Settle();
    EXPECT_FALSE(Has(user, "OpChat") || Has(user, "Ops")) << user.in;
    EXPECT_TRUE(Refused("OpChat"));
    EXPECT_TRUE(Reserved("Ops"));
}

TEST_F(SetManHooksTest, BotsSwitchedOffAndOnWithTheirOwnNicks) {
    Client &op = OnlineAs("op", 0);
    Client &user = Online("user");

    SettingManager->SetBool(SETBOOL_RegOpChat, false);
    EXPECT_TRUE(WaitFor(op, "$Quit OpChat|"));
    Settle();
    EXPECT_FALSE(Has(user, "OpChat")) << user.in;
    Clear({&op, &user});
    SettingManager->SetBool(SETBOOL_RegOpChat, true);
    EXPECT_TRUE(RunUntil([&] { return Has(op, "$Hello OpChat|") && Has(op, "$OpList OpChat$$|"); })) << op.in;
    Settle();
    EXPECT_FALSE(Has(user, "OpChat")) << user.in;

    Clear({&op, &user});
    SettingManager->SetBool(SETBOOL_RegBot, false);
    EXPECT_TRUE(RunUntil([&] { return Has(op, "$Quit Quivan|") && Has(user, "$Quit Quivan|"); }));
    EXPECT_EQ(NickList().find("Quivan$$"), std::string::npos) << NickList();
    Clear({&op, &user});
    SettingManager->SetBool(SETBOOL_RegBot, true);
    EXPECT_TRUE(RunUntil([&] { return Has(op, "$Hello Quivan|") && Has(user, "$Hello Quivan|"); }));
    EXPECT_NE(NickList().find("Quivan$$"), std::string::npos) << NickList();
}

// Both bots under one nick.
class SharedBotNickTest : public SetManHooksTest {
protected:
    void Configure() override {
        SetManHooksTest::Configure();
        SettingManager->SetText(SETTXT_OpChatNick, "quivan");
    }
    std::string OpList() { return std::string(colUsers->opList, colUsers->ui32OpListLen); }
};

TEST_F(SharedBotNickTest, TheBotThatStaysKeepsTheNickForItsUsers) {
    ASSERT_TRUE(SettingManager->bBotsSameNick);
    Client &op = OnlineAs("op", 0);
    Client &user = Online("user");

    // The operator chat leaves: the hub bot keeps the nick for everybody.
    SettingManager->SetBool(SETBOOL_RegOpChat, false);
    Settle();
    EXPECT_FALSE(Has(op, "$Quit") || Has(user, "$Quit")) << op.in << user.in;
    EXPECT_NE(NickList().find("Quivan$$"), std::string::npos) << NickList();
    EXPECT_NE(OpList().find("Quivan$$"), std::string::npos) << OpList();
    Client &late = Online("late");
    SettingManager->SetBool(SETBOOL_RegOpChat, true);
    ASSERT_TRUE(SettingManager->bBotsSameNick);
    Settle();
    EXPECT_FALSE(Has(late, "$Hello quivan|") || Has(late, "$Quit")) << late.in;

    // The hub bot leaves: only the users without the operator chat lose the nick; an operator
    // who logs in later gets the operator chat, a plain user does not get the nick at all.
    Clear({&op, &user, &late});
    SettingManager->SetBool(SETBOOL_RegBot, false);
    EXPECT_TRUE(WaitFor(user, "$Quit Quivan|"));
    EXPECT_TRUE(WaitFor(late, "$Quit Quivan|"));
    EXPECT_TRUE(WaitFor(op, "$MyINFO $ALL quivan "));  // the operator chat's own MyINFO
    EXPECT_FALSE(Has(op, "$Quit")) << op.in;
    EXPECT_EQ(NickList().find("Quivan$$"), std::string::npos) << NickList();
    EXPECT_EQ(OpList().find("Quivan$$"), std::string::npos) << OpList();
    Register("op2", "secret", 0);
    Client &op2 = NewClient();
    LoginInfo info;
    info.sPass = "secret";
    ASSERT_TRUE(op2.LogIn("op2", info));
    EXPECT_TRUE(WaitFor(op2, "$MyINFO $ALL quivan ")) << op2.in;
    EXPECT_TRUE(Has(op2, "quivan$$|")) << op2.in;

    // Back on: the bot's nick is new to the plain users and in the lists again.
    Clear({&op, &user});
    SettingManager->SetBool(SETBOOL_RegBot, true);
    ASSERT_TRUE(SettingManager->bBotsSameNick);
    EXPECT_TRUE(RunUntil([&] { return Has(user, "$Hello Quivan|") && Has(user, "$MyINFO $ALL Quivan "); }))
        << user.in;
    EXPECT_NE(NickList().find("Quivan$$"), std::string::npos) << NickList();
    EXPECT_NE(OpList().find("Quivan$$"), std::string::npos) << OpList();
}

}  // namespace
