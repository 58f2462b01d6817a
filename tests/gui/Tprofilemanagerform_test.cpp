// The profile manager window on a serving hub's real profile store, with a
// scripted prompter; what a ticked right does to an online user.
#include "gui/Tprofilemanagerform.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>

#include <algorithm>

#include <string>
#include <vector>

#include "foundation/Hashregmanager.h"
#include "foundation/Profilemanager.h"
#include "gui/Cp1252.h"
#include "gui/Tprofilemanagerformlogic.h"
#include "tests/gui/support/Guitest.h"
#include "tests/protocol/Hubfixture.h"

namespace {

TEST(ProfileManRules, MoveButtons) {
    struct Case {
        int iSelected, iCount;
        bool bUp, bDown;
    };
    const std::vector<Case> cases = {
        {-1, 4, false, false}, {0, 1, false, false}, {0, 4, false, true},
        {3, 4, true, false},   {1, 4, true, true},   {-1, 0, false, false},
    };
    for (const Case &c : cases) {
        const MoveButtons b = ProfileManLogic::UpdateMoveButtons(c.iSelected, c.iCount);
        EXPECT_EQ(b.bUp, c.bUp) << c.iSelected << "/" << c.iCount;
        EXPECT_EQ(b.bDown, c.bDown) << c.iSelected << "/" << c.iCount;
    }
    // Every named right has exactly one row.
    std::vector<int> seen(56, 0);
    for (const ProfileRightRow &row : ProfileRightRows) seen[row.ui8Right]++;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 56);
    EXPECT_EQ(ProfileRightRows[50].ui8Right, ProfileManager::bIsOP);
}

class ProfileWindow : public hubtest::HubTest {
protected:
    void TearDown() override {
        ProfileManForm = nullptr;
        delete pWindow;
        hubtest::HubTest::TearDown();
    }
    TProfileManWindow &Open() {
        pWindow = new TProfileManWindow(nullptr);
        ProfileManForm = pWindow;  // as the opener sets it for the modal run
        return *pWindow;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> v;
        for (int i = 0; i < pWindow->ProfList->count(); i++) v.push_back(ToHubString(pWindow->ProfList->item(i)->text()));
        return v;
    }
    std::vector<std::string> StoreNames() const {
        std::vector<std::string> v;
        for (uint16_t i = 0; i < ProfileMan->iProfileCount; i++) v.push_back(ProfileMan->ProfilesTable[i]->sName);
        return v;
    }
    bool Row(int iRow) const { return pWindow->ProfilesCh->item(iRow)->checkState() == Qt::Checked; }
    void Select(int iRow) { pWindow->ProfList->setCurrentRow(iRow); }

    guitest::ScriptedPrompter prompt;
    TProfileManWindow *pWindow = nullptr;
};

TEST_F(ProfileWindow, RowsAndRights) {
    TProfileManWindow &w = Open();
    EXPECT_EQ(w.windowTitle(), "Profile manager");
    EXPECT_EQ(Names(), (std::vector<std::string>{"Master", "Operator", "VIP", "Reg"}));
    EXPECT_EQ(w.ProfList->currentRow(), 0);
    ASSERT_EQ(w.ProfilesCh->count(), 56);
    EXPECT_EQ(w.ProfilesCh->item(50)->text(), "Have key / is Op");
    EXPECT_EQ(w.ProfilesCh->item(0)->text(), "Enter full hub");
    EXPECT_TRUE(Row(50));  // Master is an operator
    EXPECT_FALSE(w.ProfileUp->isEnabled());
    EXPECT_TRUE(w.ProfileDown->isEnabled());

    // Set all and Clear all touch the 56 named rights only.
    Select(3);
    EXPECT_FALSE(Row(50));
    ProfileItem *pReg = ProfileMan->ProfilesTable[3];
    pReg->bPermissions[60] = 1;
    pReg->bPermissions[200] = 0;
    w.ProfileSetAll->click();
    for (int k = 0; k < 56; k++) EXPECT_EQ(pReg->bPermissions[k], 1) << k;
    EXPECT_EQ(pReg->bPermissions[60], 1);
    EXPECT_EQ(pReg->bPermissions[200], 0);
    for (int i = 0; i < 56; i++) EXPECT_TRUE(Row(i));
    w.ProfileClearAll->click();
    for (int k = 0; k < 56; k++) EXPECT_EQ(pReg->bPermissions[k], 0) << k;
    EXPECT_EQ(pReg->bPermissions[60], 1);
    EXPECT_EQ(w.ProfList->currentRow(), 3);

    // A tick writes the right; a right set from outside shows at once for the selected profile.
    w.ProfilesCh->item(50)->setCheckState(Qt::Checked);
    EXPECT_EQ(pReg->bPermissions[ProfileManager::bIsOP], 1);
    ProfileMan->SetPermission(3, ProfileManager::bIsOP, false);
    EXPECT_FALSE(Row(50));
    ProfileMan->SetPermission(2, ProfileManager::bKick, true);  // another profile: shows when selected
    EXPECT_FALSE(Row(4));
    Select(2);
    EXPECT_TRUE(Row(4));

    w.show();
    guitest::SaveScreenshot(&w, "profile-manager");
}

TEST_F(ProfileWindow, AddRenameRemoveMove) {
    TProfileManWindow &w = Open();

    prompt.inputs = {"master", "with space", "", "Guest"};
    w.ProfileAdd->click();
    w.ProfileAdd->click();
    w.ProfileAdd->click();  // empty: nothing at all
    ASSERT_EQ(prompt.Kinds(), (std::vector<std::string>{"input", "message", "input", "message", "input"}));
    EXPECT_EQ(prompt.asked[0].caption, "Name");
    EXPECT_EQ(prompt.asked[0].text, "New profile name:");
    EXPECT_EQ(prompt.asked[1].text, "Profile name already exists in the list!");
    EXPECT_EQ(prompt.asked[3].text, "Profile name contains not allowed characters (|, space, white chars)");
    w.ProfileAdd->click();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Master", "Operator", "VIP", "Reg", "Guest"}));
    EXPECT_EQ(w.ProfList->currentRow(), -1);  // nothing selected after an add

    // Rename to another profile's name is taken; the default is the present name.
    Select(4);
    prompt.asked.clear();
    prompt.inputs = {"VIP"};
    w.btnRename->click();
    EXPECT_EQ(prompt.asked[0].initial, "Guest");
    EXPECT_EQ(Names(), (std::vector<std::string>{"Master", "Operator", "VIP", "Reg", "VIP"}));
    EXPECT_EQ(StoreNames(), Names());

    // Move: the store swaps, the report moves the entry and its selection.
    ASSERT_TRUE(hashRegManager->AddNewReg("vipuser", "pw", 2));
    Select(2);
    w.ProfileDown->click();
    EXPECT_EQ(w.ProfList->currentRow(), 3);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Master", "Operator", "Reg", "VIP", "VIP"}));
    EXPECT_EQ(hashRegManager->Find("vipuser", 7)->ui16Profile, 3);
    EXPECT_EQ(StoreNames(), Names());

    // A profile held by a registration is not removed.
    prompt.asked.clear();
    w.ProfileRemove->click();
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].caption, "Failed!");
    EXPECT_EQ(prompt.asked[0].text, "Failed to delete a profile. Profile is in use.");
    EXPECT_EQ(prompt.asked[0].icon, Prompter::Icon::Warning);
    EXPECT_EQ(Names().size(), 5u);

    // The last: the one before it is selected. The first: none.
    Select(4);
    w.ProfileRemove->click();
    EXPECT_EQ(w.ProfList->currentRow(), 3);
    Select(0);
    w.ProfileRemove->click();
    EXPECT_EQ(w.ProfList->currentRow(), -1);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Operator", "Reg", "VIP"}));
    EXPECT_EQ(StoreNames(), Names());
    EXPECT_EQ(hashRegManager->Find("vipuser", 7)->ui16Profile, 2);  // renumbered

    // One profile: no move either way.
    hashRegManager->DelReg(hashRegManager->Find("vipuser", 7));
    Select(2);
    w.ProfileRemove->click();
    Select(1);
    w.ProfileRemove->click();
    Select(0);
    EXPECT_EQ(Names(), std::vector<std::string>{"Operator"});
    EXPECT_FALSE(w.ProfileUp->isEnabled());
    EXPECT_FALSE(w.ProfileDown->isEnabled());
}

class ProfileWindowChat : public ProfileWindow {
protected:
    void Configure() override { SettingManager->SetShort(SETSHORT_MaxChatLen, 20); }
};

// A right ticked in the window applies to an online user at its next check.
TEST_F(ProfileWindowChat, NoChatLimitsAppliesAtTheNextLine) {
    ASSERT_TRUE(hashRegManager->AddNewReg("member", "pw", 3));
    hubtest::Client &member = NewClient();
    const std::string sKey = ConnectForKey(member);
    member.Send("$Key " + sKey + "|$ValidateNick member|");
    ASSERT_TRUE(WaitFor(member, "$GetPass|"));
    member.Send("$MyPass pw|");
    ASSERT_TRUE(WaitFor(member, "$Hello member|"));
    member.Send("$Version 1,0091|$GetNickList|" + MyINFO("member"));
    hubtest::Client &other = LogIn("other");
    ASSERT_TRUE(WaitFor(other, "$MyINFO $ALL member "));

    const std::string sLong = "<member> " + std::string(40, 'x') + "|";
    member.Send(sLong);
    Phase(6);
    other.Drain();
    EXPECT_EQ(other.in.find(std::string(40, 'x')), std::string::npos);

    TProfileManWindow &w = Open();
    Select(3);
    member.Drain();
    member.in.clear();
    w.ProfilesCh->item(30)->setCheckState(Qt::Checked);  // "No chat limits"
    ASSERT_EQ(w.ProfilesCh->item(30)->text(), "No chat limits");
    Phase(6);
    member.Drain();
    EXPECT_EQ(member.in, "");  // nothing at the tick

    member.Send(sLong);
    EXPECT_TRUE(WaitFor(other, sLong));
}

}  // namespace
