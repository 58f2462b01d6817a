// The registered-user editor's and window's rules on the real stores of a
// serving hub, and what they do to online users over loopback.
#include "gui/Tnewuserformlogic.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "foundation/Hashregmanager.h"
#include "foundation/Languagemanager.h"
#include "foundation/Utility.h"
#include "foundation/Profilemanager.h"
#include "server/Colusers.h"
#include "server/Hashusrmanager.h"
#include "server/User.h"
#include "server/Regonline.h"
#include "tests/protocol/Hubfixture.h"

namespace {

using hubtest::Client;

TEST(RegEditorChecks, InOrder) {
    LangMan lang;
    LanguageManager = &lang;
    struct Case {
        const char *nick, *pass, *text;
    };
    const std::vector<Case> cases = {
        {"", "", "Nick must be specified!"},
        {"", "pw", "Nick must be specified!"},
        {"alice", "", "Password must be specified!"},
        {"alice ", "pw", "No $<>:?*\"/\\ pipe and <space> in nickname!"},
        {"a$b", "pw", "No $<>:?*\"/\\ pipe and <space> in nickname!"},
        {"a\\b", "p|w", "No $<>:?*\"/\\ pipe and <space> in nickname!"},
        {"alice", "p|w", "No pipe in Password!"},
        {"alice", "p$w", ""},
        {"[ÄÖ]alice", "pw", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.nick) + " / " + c.pass);
        EXPECT_EQ(RegEditorLogic::Check(c.nick, c.pass), c.text);
    }
    LanguageManager = nullptr;
}

class RegEditorHub : public hubtest::HubTest {
protected:
    std::string RegFile() const { return dir.File("cfg/RegisteredUsers.xml"); }
    // Removes the file so that a test can see whether it is written again.
    void ForgetFile() const { unlink(RegFile().c_str()); }
    bool FileWritten() const {
        struct stat st;
        return stat(RegFile().c_str(), &st) == 0;
    }
    std::vector<std::string> ListOrder() const {
        std::vector<std::string> v;
        for (RegUser *r = hashRegManager->RegListS; r != nullptr; r = r->next) v.push_back(r->sNick);
        return v;
    }
    User *Online(const char *sNick) { return hashManager->FindUser(sNick, strlen(sNick)); }
    // Logs a user in completely (it is in the user list and got the lists).
    Client &Online(const std::string &sNick, Client *&pOut) {
        Client &c = LogIn(sNick);
        EXPECT_TRUE(WaitFor(c, "$MyINFO $ALL " + sNick + " "));
        pOut = &c;
        return c;
    }
};

TEST_F(RegEditorHub, ModifyRenamesAndKeepsItsPlace) {
    ASSERT_TRUE(hashRegManager->AddNewReg("alice", "pw1", 3));
    ASSERT_TRUE(hashRegManager->AddNewReg("bob", "pw2", 3));
    ASSERT_TRUE(hashRegManager->AddNewReg("carol", "pw3", 3));
    RegUser *bob = hashRegManager->Find("bob", 3);
    char *sOldPass = bob->sPass;

    // A case-only rename: the editor's own registration is no other holder.
    ForgetFile();
    RegEditorOutcome o = RegEditorLogic::Modify("bob", "BoB", "pw2", 2);
    ASSERT_EQ(o.eKind, RegEditorOutcome::ACCEPTED);
    EXPECT_EQ(o.pReg, bob);
    EXPECT_EQ(ListOrder(), (std::vector<std::string>{"alice", "BoB", "carol"}));
    EXPECT_EQ(hashRegManager->Find("bob", 3), bob);
    EXPECT_EQ(hashRegManager->Find("BOB", 3), bob);
    EXPECT_EQ(bob->ui16Profile, 2);
    EXPECT_EQ(bob->sPass, sOldPass);  // unchanged password: not replaced
    EXPECT_TRUE(FileWritten());

    // A rename into another bucket: found under the new nick only.
    o = RegEditorLogic::Modify("BoB", "robert", "new", 2);
    ASSERT_EQ(o.eKind, RegEditorOutcome::ACCEPTED);
    EXPECT_EQ(hashRegManager->Find("bob", 3), nullptr);
    EXPECT_EQ(hashRegManager->Find("ROBERT", 6), bob);
    EXPECT_STREQ(bob->sPass, "new");
    EXPECT_EQ(ListOrder(), (std::vector<std::string>{"alice", "robert", "carol"}));
    EXPECT_EQ(bob->ui32Hash, NickHash("robert", 6));

    // Another registration's nick: a note, and nothing changes.
    ForgetFile();
    o = RegEditorLogic::Modify("robert", "CAROL", "x", 0);
    EXPECT_EQ(o.eKind, RegEditorOutcome::NOTE);
    EXPECT_EQ(o.sText, "User with same nick already exist!");
    EXPECT_STREQ(bob->sNick, "robert");
    EXPECT_STREQ(bob->sPass, "new");
    EXPECT_EQ(bob->ui16Profile, 2);
    EXPECT_FALSE(FileWritten());

    // Removed meanwhile: the nick and "is not in regs".
    hashRegManager->DelReg(bob);
    o = RegEditorLogic::Modify("robert", "robert", "new", 2);
    EXPECT_EQ(o.eKind, RegEditorOutcome::NOTE);
    EXPECT_EQ(o.sText, std::string("robert ") + LanguageManager->sTexts[LAN_IsNotInRegs]);

    // A profile removed while the dialog was open.
    o = RegEditorLogic::Modify("alice", "alice", "pw1", ProfileMan->iProfileCount);
    EXPECT_EQ(o.eKind, RegEditorOutcome::PROFILE_GONE);
    o = RegEditorLogic::Add("dave", "pw", -1);
    EXPECT_EQ(o.eKind, RegEditorOutcome::PROFILE_GONE);
    EXPECT_EQ(hashRegManager->Find("dave", 4), nullptr);
}

TEST_F(RegEditorHub, AddWhileStoppedTouchesNoUserAndWritesTheFile) {
    ASSERT_TRUE(hashRegManager->AddNewReg("alice", "pw", 3));
    RegEditorOutcome o = RegEditorLogic::Add("ALICE", "pw", 3);
    EXPECT_EQ(o.eKind, RegEditorOutcome::NOTE);
    EXPECT_EQ(o.sText, "User is already registered!");

    ServerMan::StopServer();
    for (int i = 0; i < 50 && bServing; i++) loop.Advance(100);
    ASSERT_FALSE(bServing);
    ForgetFile();
    o = RegEditorLogic::Add("bob", "p$w", 1);
    ASSERT_EQ(o.eKind, RegEditorOutcome::ACCEPTED);
    EXPECT_EQ(o.pReg, hashRegManager->Find("bob", 3));
    EXPECT_TRUE(FileWritten());

    ForgetFile();
    RegsWindowLogic::Remove(o.pReg);
    EXPECT_EQ(hashRegManager->Find("bob", 3), nullptr);
    EXPECT_TRUE(FileWritten());
}

// The operator chat is shown apart by default (its bot has a nick of its own).
TEST_F(RegEditorHub, OnlineUserFollowsItsRegistration) {
    ASSERT_TRUE(OpChatShownApart());
    Client *pAlice, *pBob;
    Online("alice", pAlice);
    Online("bob", pBob);
    Client &alice = *pAlice, &bob = *pBob;
    alice.in.clear();
    bob.in.clear();

    // Registered under Operator: everyone learns the new operator; alice sees the bot.
    RegEditorOutcome o = RegEditorLogic::Add("alice", "pw", 1);
    ASSERT_EQ(o.eKind, RegEditorOutcome::ACCEPTED);
    User *u = Online("alice");
    EXPECT_EQ(u->iProfile, 1);
    EXPECT_NE(u->ui32UserFlags & UF_OPERATOR, 0u);
    EXPECT_TRUE(WaitFor(bob, "$OpList alice$$|"));
    EXPECT_TRUE(WaitFor(alice, "$OpList OpChat$$|"));
    EXPECT_NE(alice.in.find("$Hello OpChat|"), std::string::npos);
    EXPECT_NE(alice.in.find("$MyINFO $ALL OpChat "), std::string::npos);
    EXPECT_NE(std::string(colUsers->opList, colUsers->ui32OpListLen).find("alice$$"), std::string::npos);

    // Changed to a profile without operator rights: alice loses the bot.
    alice.in.clear();
    o = RegEditorLogic::Modify("alice", "alice", "pw", 3);
    ASSERT_EQ(o.eKind, RegEditorOutcome::ACCEPTED);
    EXPECT_TRUE(WaitFor(alice, "$Quit OpChat|"));
    EXPECT_EQ(u->iProfile, 3);
    EXPECT_EQ(u->ui32UserFlags & UF_OPERATOR, 0u);
    EXPECT_EQ(std::string(colUsers->opList, colUsers->ui32OpListLen).find("alice$$"), std::string::npos);

    // An unchanged profile sends nothing.
    alice.in.clear();
    RegEditorLogic::Modify("alice", "alice", "pw2", 3);
    Phase(4);
    alice.Drain();
    EXPECT_EQ(alice.in, "");

    // Removed as an operator: off the list, unregistered, "$Quit" of the bot.
    RegEditorLogic::Modify("alice", "alice", "pw", 0);
    ASSERT_TRUE(WaitFor(alice, "$OpList OpChat$$|"));
    alice.in.clear();
    RegsWindowLogic::Remove(hashRegManager->Find("alice", 5));
    EXPECT_EQ(u->iProfile, -1);
    EXPECT_EQ(u->ui32UserFlags & UF_OPERATOR, 0u);
    EXPECT_EQ(std::string(colUsers->opList, colUsers->ui32OpListLen).find("alice$$"), std::string::npos);
    EXPECT_TRUE(WaitFor(alice, "$Quit OpChat|"));
}

class RegEditorHubSharedBot : public RegEditorHub {
protected:
    void Configure() override { SettingManager->SetText(SETTXT_OpChatNick, "Quivan"); }
};

// With one bot for both, removing an operator sends no "$Quit".
TEST_F(RegEditorHubSharedBot, RemoveSendsNoQuit) {
    ASSERT_FALSE(OpChatShownApart());
    Client *pAlice;
    Online("alice", pAlice);
    ASSERT_EQ(RegEditorLogic::Add("alice", "pw", 0).eKind, RegEditorOutcome::ACCEPTED);
    User *u = Online("alice");
    ASSERT_NE(u->ui32UserFlags & UF_OPERATOR, 0u);
    Phase(4);
    pAlice->Drain();
    pAlice->in.clear();
    RegsWindowLogic::Remove(hashRegManager->Find("alice", 5));
    EXPECT_EQ(u->iProfile, -1);
    EXPECT_EQ(u->ui32UserFlags & UF_OPERATOR, 0u);
    Phase(4);
    pAlice->Drain();
    EXPECT_EQ(pAlice->in.find("$Quit"), std::string::npos);
}

}  // namespace
