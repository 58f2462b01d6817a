// Accept in the settings dialog while the hub serves, seen by a raw client over loopback: the
// bots leave under their old nicks before the store and come back after it, listeners and the
// UDP receiver follow the ports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Settingmanager.h"
#include "gui/Tsettingformlogic.h"
#include "server/Udpthread.h"
#include "tests/server/Freeport.h"
#include "tests/support/Servinghub.h"

namespace {

using hubtest::Client;

// The hub's own rebuilds, with the calls noted.
class NotingPort : public SettingApplyPort {
public:
    explicit NotingPort(SetMan &s) : hub(s) {}
    std::vector<std::string> calls;
    void DisableBot(bool b) override { hub.DisableBot(b); }
    void DisableOpChat(bool b) override { hub.DisableOpChat(b); }
    void Rebuild(SettingRebuild e, bool b) override {
        calls.push_back(SettingRebuildName(e));
        hub.Rebuild(e, b);
    }

private:
    HubSettingApplyPort hub;
};

class SettingServingTest : public hubtest::HubTest {
protected:
    uint16_t udpPort = 0;
    void Configure() override {
        udpPort = testports::FreePort();
        SettingManager->SetText(SETTXT_UDPPort, std::to_string(udpPort).c_str());
    }
    // Runs phases for a while and gives what the client received meanwhile.
    std::string Received(Client &c) {
        Settle();
        return c.in;
    }
};

TEST_F(SettingServingTest, RenamedBotQuitsUnderItsOldNickAndComesBackUnderTheNew) {
    Client &alice = Online("alice");
    SettingFormLogic f(*SettingManager);
    f.LoadPage(2);
    f.SetText("HubBotNick", "NewBot");
    f.ApplySettings();
    ASSERT_TRUE(WaitFor(alice, "$MyINFO $ALL NewBot ")) << alice.in;
    const std::string &in = alice.in;
    const size_t szQuit = in.find("$Quit Quivan|"), szHello = in.find("$Hello NewBot|");
    ASSERT_NE(szQuit, std::string::npos) << in;
    ASSERT_NE(szHello, std::string::npos) << in;
    EXPECT_LT(szQuit, szHello) << in;
    EXPECT_EQ(SettingManager->sPreTexts[SETPRETXT_HubSec], std::string("NewBot"));
}

TEST_F(SettingServingTest, UntickedBotLeavesAndIsNotAnnouncedAgain) {
    Client &alice = Online("alice");
    SettingFormLogic f(*SettingManager);
    f.LoadPage(2);
    f.SetChecked("RegBotCheck", false);
    f.ApplySettings();
    ASSERT_TRUE(WaitFor(alice, "$Quit Quivan|")) << alice.in;
    alice.in.clear();
    const std::string sLater = Received(alice);
    EXPECT_EQ(sLater.find("Quivan"), std::string::npos) << sLater;
    // A user who logs in now does not see it either.
    Client &bob = NewClient();
    ASSERT_TRUE(bob.LogIn("bob")) << bob.in;
    Settle();
    EXPECT_EQ(bob.in.find("$MyINFO $ALL Quivan "), std::string::npos) << bob.in;
    EXPECT_EQ(bob.in.find("Quivan$$"), std::string::npos) << bob.in;
}

TEST_F(SettingServingTest, DescriptionOnlyResendsTheBotsMyInfo) {
    Client &alice = Online("alice");
    SettingFormLogic f(*SettingManager);
    f.LoadPage(2);
    f.SetText("HubBotDescription", "the hub's bot");
    f.ApplySettings();
    ASSERT_TRUE(WaitFor(alice, "$MyINFO $ALL Quivan the hub's bot$")) << alice.in;
    const std::string sAll = Received(alice);
    EXPECT_EQ(sAll.find("$Quit"), std::string::npos) << sAll;
    EXPECT_EQ(sAll.find("$Hello"), std::string::npos) << sAll;
}

TEST_F(SettingServingTest, ChangedPortsOpenTheNewAndCloseTheDropped) {
    const uint16_t newPort = testports::FreePort();
    SettingFormLogic f(*SettingManager);
    f.SetText("HubPorts", std::to_string(newPort));
    f.ApplySettings();
    Client &c = AddClient();
    ASSERT_TRUE(c.Connect(newPort));
    EXPECT_TRUE(WaitFor(c, "$Lock ")) << c.in;
    EXPECT_FALSE(testports::CanConnect(port));
    EXPECT_EQ(SettingManager->ui16PortNumbers[0], newPort);
}

TEST_F(SettingServingTest, EmptiedUdpPortRestartsTheReceiverOnTheOldPort) {
    ASSERT_NE(UDPThread, nullptr);
    NotingPort noting(*SettingManager);
    SettingFormLogic f(*SettingManager, &noting);
    f.SetText("UdpPort", "");
    f.ApplySettings();
    EXPECT_EQ(noting.calls, std::vector<std::string>{ "UpdateUDPPort" });
    EXPECT_EQ(std::string(SettingManager->sTexts[SETTXT_UDPPort]), std::to_string(udpPort));
    ASSERT_NE(UDPThread, nullptr);
    EXPECT_FALSE(testports::CanBind(SOCK_DGRAM, udpPort));   // the hub holds it again
}

} // namespace
