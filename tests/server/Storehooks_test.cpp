// The ban, registration and profile stores reach the hub's online users and windows only
// through the hooks installed with SetStoreHooks: the hub's own carry every report, the
// default reaches nothing and sees no user.
#include "server/Storehooks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Hashbanmanager.h"
#include "foundation/Hashregmanager.h"
#include "foundation/Languagemanager.h"
#include "foundation/Profilemanager.h"
#include "foundation/Settingmanager.h"
#include "foundation/Utility.h"
#include "gui/Guiport.h"
#include "server/Colusers.h"
#include "server/User.h"
#include "tests/support/Tempdir.h"

namespace {

// Every report the stores gave the two windows, one line per call, in order.
class Windows : public TRegsForm, public TProfileManForm {
public:
    void RegListAdd(RegUser *p) override { calls.push_back(std::string("reg add ") + p->sNick); }
    void RegListChanged(RegUser *p) override {
        calls.push_back(std::string("reg changed ") + p->sNick + " " + std::to_string(p->ui16Profile));
    }
    void RegListRemove(const char *s) override { calls.push_back(std::string("reg remove ") + s); }
    void AddProfileItem(ProfileItem *p) override { calls.push_back(std::string("profile add ") + p->sName); }
    void RemoveProfileItem(uint16_t i) override { calls.push_back("profile remove " + std::to_string(i)); }
    void SetPermissionCheck(uint16_t i, uint16_t r, bool b) override {
        calls.push_back("right " + std::to_string(i) + " " + std::to_string(r) + " " + (b ? "1" : "0"));
    }
    void RenameProfile(uint16_t i, const char *s) override { calls.push_back("rename " + std::to_string(i) + " " + s); }
    void MoveProfileItem(uint16_t a, uint16_t b) override { calls.push_back("move " + std::to_string(a) + " " + std::to_string(b)); }
    void UpdateLanguage() override {}

    std::vector<std::string> calls;
};

class Boxes final : public OperatorPort {
public:
    void ErrorBox(const char *sCaption, const char *sText) override { boxes.push_back(std::string(sCaption) + ": " + sText); }
    void Status(const char *) override {}
    std::vector<std::string> boxes;
};

// The stores made by hand, the windows open and two users online: "Carol" of profile 2
// (VIP) and "Dave" of profile 3 (Reg), both registered.
class StoreHooksTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetOperatorPort(&operatorPort);
        LanguageManager = new LangMan();
        SettingManager = new SetMan();
        ProfileMan = new ProfileManager();
        hashRegManager = new hashRegMan();
        hashBanManager = new hashBanMan();
        colUsers = new classUsers();
        carol = Online("Carol", "10.0.0.2", 2);
        dave = Online("Dave", "10.0.0.3", 3);
        hashRegManager->AddNewReg("carol", "pw", 2);
        hashRegManager->AddNewReg("dave", "pw", 3);
        RegsForm = &windows;
        ProfileManForm = &windows;
    }
    void TearDown() override {
        RegsForm = nullptr;
        ProfileManForm = nullptr;
        for (auto &u : users) colUsers->UnlinkUser(u.get());
        users.clear();
        delete colUsers;
        colUsers = nullptr;
        delete hashBanManager;
        hashBanManager = nullptr;
        delete hashRegManager;
        hashRegManager = nullptr;
        delete ProfileMan;
        ProfileMan = nullptr;
        delete SettingManager;
        SettingManager = nullptr;
        delete LanguageManager;
        LanguageManager = nullptr;
        SetStoreHooks(nullptr);
        SetOperatorPort(nullptr);
    }
    User *Online(const char *sNick, const char *sIp, int32_t iProfile) {
        users.push_back(std::make_unique<User>());
        User *u = users.back().get();
        UserSetNick(u, sNick, uint32_t(strlen(sNick)));
        strcpy(u->sIP, sIp);
        u->ui8IpLen = uint8_t(strlen(sIp));
        IPv4ToNumber(sIp, strlen(sIp), u->ui32IP);
        u->iProfile = iProfile;
        colUsers->LinkUser(u);
        return u;
    }
    // Changes through every store operation that reports or renumbers.
    void ChangeEverything() {
        hashRegManager->AddNewReg("Erin", "pw", 1);
        hashRegManager->ChangeReg(hashRegManager->Find("erin", 4), nullptr, 0);
        hashRegManager->DelReg(hashRegManager->Find("erin", 4));
        ASSERT_EQ(ProfileMan->TryAddProfile("Guest"), 4);
        ProfileMan->ChangeProfileName(4, "Visitor", 7);
        ProfileMan->SetPermission(4, ProfileManager::bTopic, true);
        ProfileMan->MoveProfileUp(2);  // VIP <-> Operator
        ASSERT_EQ(ProfileMan->RemoveProfile(4), 1);
        // Regs cannot hold a removed profile: only Dave's online profile goes.
        hashRegManager->DelReg(hashRegManager->Find("dave", 4));
        ASSERT_EQ(ProfileMan->RemoveProfile(3), 1);
    }

    TempHubDir hub;
    Boxes operatorPort;
    Windows windows;
    std::vector<std::unique_ptr<User>> users;
    User *carol = nullptr;
    User *dave = nullptr;
};

TEST_F(StoreHooksTest, TheHubsHooksCarryEveryReportAndReadTheUsers) {
    SetStoreHooks(HubStoreHooks());
    ChangeEverything();
    const std::vector<std::string> expected = {
        "reg add Erin", "reg changed Erin 0", "reg remove Erin", "profile add Guest", "rename 4 Visitor",
        "right 4 7 1", "move 2 1", "profile remove 4", "reg remove dave", "profile remove 3",
    };
    EXPECT_EQ(windows.calls, expected);
    EXPECT_EQ(carol->iProfile, 1);  // moved up with its profile
    EXPECT_EQ(dave->iProfile, -1);  // its profile went
    EXPECT_TRUE(ProfileMan->HasPermission(carol, ProfileManager::bNoSlotCheck));
    EXPECT_FALSE(ProfileMan->HasPermission(dave, ProfileManager::bNoSlotCheck));

    // An online user is found by its nick and banned by its nick and IP.
    EXPECT_STREQ(hashRegManager->Find(carol)->sNick, "carol");
    ASSERT_TRUE(hashBanManager->Ban(carol, "r", "op", false));
    ASSERT_NE(hashBanManager->FindNick(carol), nullptr);
    EXPECT_STREQ(hashBanManager->FindNick(carol)->sNick, "Carol");
    EXPECT_STREQ(hashBanManager->FindNick(carol)->sIp, "10.0.0.2");
    EXPECT_NE(hashBanManager->FindIP(carol->ui32IP, 0), nullptr);

    // The loaders' notes become the operator's message boxes.
    delete hashRegManager;
    hub.Write("cfg/RegisteredUsers.xml",
              "<RegisteredUsers><RegisteredUser><Nick>x</Nick><Password>p</Password><Profile>9</Profile>"
              "</RegisteredUser></RegisteredUsers>");
    hashRegManager = new hashRegMan();
    hashRegManager->LoadXmlRegList();
    EXPECT_EQ(operatorPort.boxes.size(), 1u);
}

TEST_F(StoreHooksTest, TheDefaultReachesNothingAndSeesNoUser) {
    ChangeEverything();
    EXPECT_TRUE(windows.calls.empty());
    EXPECT_EQ(carol->iProfile, 2);
    EXPECT_EQ(dave->iProfile, 3);
    // A user's rights need no hook.
    EXPECT_TRUE(ProfileMan->HasPermission(carol, ProfileManager::bNoSlotCheck));

    EXPECT_EQ(hashRegManager->Find(carol), nullptr);
    EXPECT_EQ(hashBanManager->FindNick(carol), nullptr);

    delete hashRegManager;
    hub.Write("cfg/RegisteredUsers.xml",
              "<RegisteredUsers><RegisteredUser><Nick>x</Nick><Password>p</Password><Profile>9</Profile>"
              "</RegisteredUser></RegisteredUsers>");
    hashRegManager = new hashRegMan();
    hashRegManager->LoadXmlRegList();
    EXPECT_TRUE(operatorPort.boxes.empty());
}

}  // namespace
