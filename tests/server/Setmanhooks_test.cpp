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
};

TEST_F(SetManHooksTest, SettingChangesReachTheServingHub) {
    Client &op = OnlineAs("op", 0);
    Client &user = Online("user");
    const std::string sOldBot = SettingManager->sTexts[SETTXT_BotNick];
    ASSERT_TRUE(Reserved(sOldBot));

    // The hub name goes to everyone.
    SettingManager->SetText(SETTXT_HubName, "Renamed hub");
    EXPECT_TRUE(RunUntil([&] { return Has(op, "$HubName Renamed hub|") && Has(user, "$HubName Renamed hub|"); }));

    // A new bot nick: the old one quits and is released, the new one is reserved, listed and
    // announced.
    SettingManager->SetText(SETTXT_BotNick, "HubBot");
    EXPECT_TRUE(RunUntil([&] {
        return Has(user, "$Quit " + sOldBot + "|") && Has(user, "$Hello HubBot|") && Has(user, "$MyINFO $ALL HubBot ");
    })) << user.in;
    EXPECT_TRUE(Reserved("HubBot"));
    EXPECT_FALSE(Reserved(sOldBot));
    EXPECT_NE(NickList().find("HubBot$$"), std::string::npos) << NickList();
    EXPECT_EQ(NickList().find(sOldBot + "$$"), std::string::npos) << NickList();

    // The op-chat bot's new description reaches only the users with the op-chat right.
    const std::string sOpChat = SettingManager->sTexts[SETTXT_OpChatNick];
    Clear({&op, &user});
    SettingManager->SetText(SETTXT_OpChatDescription, "Operators only");
    EXPECT_TRUE(WaitFor(op, "$MyINFO $ALL " + sOpChat + " Operators only$"));
    Settle();
    EXPECT_FALSE(Has(user, "Operators only")) << user.in;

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

}  // namespace
