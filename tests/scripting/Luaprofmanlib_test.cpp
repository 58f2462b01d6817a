// The ProfMan library on a serving hub: each row runs Lua code in a running script's state and
// checks the values it returned; then the profile store, cfg/ and a recording profile window.
#include <string>
#include <vector>

#include "foundation/Profilemanager.h"
#include "gui/Guiport.h"
#include "tests/scripting/Corefixture.h"

using hubtest::Client;
using scripttest::CoreLibTest;
using scripttest::Values;

namespace {

// Values holds the results as text: strings in single quotes, numbers and booleans plain, a raised
// error as one entry starting with "error: ". So "1" and "'1'" are different results, and {"nil"}
// means one nil was returned. The code is a std::string because some rows build names of 64 or 65
// characters into it.
struct Row {
    std::string sCode;
    Values result;
};

// What the store told the open profile window, one line per call.
class ProfileWindow : public TProfileManForm {
public:
    // The name is copied into the log at the time of the call, so the entry stays valid after the
    // profile is renamed or removed.
    void AddProfileItem(ProfileItem *p) override { calls.push_back(std::string("add ") + p->sName); }
    void RemoveProfileItem(uint16_t i) override { calls.push_back("remove " + std::to_string(i)); }
    // Index, right id and new state, so granting right 24 to profile 3 logs "right 3 24 1".
    void SetPermissionCheck(uint16_t i, uint16_t r, bool b) override {
        calls.push_back("right " + std::to_string(i) + " " + std::to_string(r) + " " + (b ? "1" : "0"));
    }
    void RenameProfile(uint16_t i, const char *s) override { calls.push_back("rename " + std::to_string(i) + " " + s); }
    void MoveProfileItem(uint16_t a, uint16_t b) override {
        calls.push_back("move " + std::to_string(a) + " " + std::to_string(b));
    }
    void UpdateLanguage() override {}

    std::vector<std::string> calls;
};

class ProfManTest : public CoreLibTest {
protected:
    // The window is a member of the fixture while ProfileManForm is a global. It is reset before
    // the base class shuts down, so neither that shutdown nor a later test can reach a window that
    // is going away.
    void TearDown() override {
        ProfileManForm = nullptr;
        CoreLibTest::TearDown();
    }
    // Joins the names in table order with a comma after each one, so a single comparison checks
    // order, count and spelling together.
    std::string Names() {
        std::string s;
        for (uint16_t i = 0; i < ProfileMan->iProfileCount; i++) s += std::string(ProfileMan->ProfilesTable[i]->sName) + ",";
        return s;
    }
    // Not connected by default: a test that wants the calls recorded sets ProfileManForm to it
    // first.
    ProfileWindow window;
};

}  // namespace

TEST_F(ProfManTest, TableAndArgumentErrors) {
    // Two counts are needed: a missing function lowers n, and an extra entry in the table raises
    // total. Both are 10 when the library holds exactly these names.
    EXPECT_EQ(Lua("local names = {'AddProfile', 'RemoveProfile', 'MoveDown', 'MoveUp', 'GetProfile', 'GetProfiles', "
                  "'GetProfilePermission', 'GetProfilePermissions', 'SetProfileName', 'SetProfilePermission'} "
                  "local n = 0 for _, k in ipairs(names) do if type(ProfMan[k]) == 'function' then n = n + 1 end end "
                  "local total = 0 for _ in pairs(ProfMan) do total = total + 1 end return n, total"),
              (Values{"10", "10"}));
    // The argument count is checked before the types, so SetProfilePermission(0, 0) reports the
    // count. Numeric strings such as '1' are refused here although Lua itself would convert them.
    // Right ids run from 0 to 55: 55 is answered and 56 raises an error.
    const Row rows[] = {
        {"return ProfMan.AddProfile()", {"error: bad argument count to 'AddProfile' (1 expected, got 0)"}},
        {"return ProfMan.AddProfile(5)", {"error: bad argument #1 to 'AddProfile' (string expected, got number)"}},
        {"return ProfMan.GetProfiles(1)", {"error: bad argument count to 'GetProfiles' (0 expected, got 1)"}},
        {"return ProfMan.SetProfilePermission(0, 0)",
         {"error: bad argument count to 'SetProfilePermission' (3 expected, got 2)"}},
        {"return ProfMan.SetProfilePermission(0, 0, 1)",
         {"error: bad argument #3 to 'SetProfilePermission' (boolean expected, got number)"}},
        {"return ProfMan.MoveUp('1')", {"error: bad argument #1 to 'MoveUp' (number expected, got string)"}},
        {"return ProfMan.GetProfilePermission('0', 1)",
         {"error: bad argument #1 to 'GetProfilePermission' (number expected, got string)"}},
        {"return ProfMan.GetProfile(true)",
         {"error: bad argument #1 to 'GetProfile' (string or number expected, got boolean)"}},
        {"return ProfMan.GetProfile(nil)",
         {"error: bad argument #1 to 'GetProfile' (string or number expected, got nil)"}},
        // Ids: raised only for a profile that exists.
        {"return ProfMan.GetProfilePermission(4, 99)", {"nil"}},
        {"return ProfMan.GetProfilePermission(0, 56)",
         {"error: bad argument #2 to 'GetProfilePermission' (it's not valid id)"}},
        {"return ProfMan.GetProfilePermission(0, -1)",
         {"error: bad argument #2 to 'GetProfilePermission' (it's not valid id)"}},
        {"return ProfMan.SetProfilePermission(9, 56, true)", {"nil"}},
        {"return ProfMan.SetProfilePermission(0, 56, true)",
         {"error: bad argument #2 to 'SetProfilePermission' (it's not valid id)"}},
        {"return ProfMan.GetProfilePermission(0, 55)", {"true"}},
        {"return ProfMan.GetProfilePermission(3, 0)", {"nil"}},
    };
    // The code itself is printed on a mismatch, since the loop gives each row the same source
    // line.
    for (const Row &r : rows) EXPECT_EQ(Lua(r.sCode), r.result) << r.sCode;
}

TEST_F(ProfManTest, ProfilesByNameAndNumber) {
    // The rows below depend on the four starting profiles, numbered 0 to 3, which makes 4 the
    // first number without a profile.
    ASSERT_EQ(ProfileMan->iProfileCount, 4);
    // A number is cut to an integer and then to 16 bits: 1.9 finds profile 1, and 65536 wraps
    // round to profile 0. Names are compared without regard to case. The array from GetProfiles
    // starts at 1 as usual in Lua, so t[4] holds the profile with number 3.
    const Row rows[] = {
        {"local p = ProfMan.GetProfile(1.9) return p.sProfileName, p.iProfileNumber", {"'Operator'", "1"}},
        {"return ProfMan.GetProfile(-1)", {"nil"}},
        {"return ProfMan.GetProfile(4)", {"nil"}},
        {"return ProfMan.GetProfile(65536).iProfileNumber", {"0"}},
        {"return ProfMan.GetProfile('oPeRaToR').iProfileNumber", {"1"}},
        {"return ProfMan.GetProfile('')", {"nil"}},
        {"return ProfMan.GetProfile('nobody')", {"nil"}},
        {"local t = ProfMan.GetProfiles() return #t, t[1].sProfileName, t[4].sProfileName, t[4].iProfileNumber",
         {"4", "'Master'", "'Reg'", "3"}},
        // The permission table: one field of value 1 per granted right, no other fields.
        {"local n = 0 for k, v in pairs(ProfMan.GetProfilePermissions(0)) do if v == 1 then n = n + 1 end end return n",
         {"50"}},
        {"local t = ProfMan.GetProfile(1).tProfilePermissions return t.bIsOP, t.bRestartHub", {"1", "nil"}},
        {"return ProfMan.GetProfilePermissions(4)", {"nil"}},
    };
    for (const Row &r : rows) EXPECT_EQ(Lua(r.sCode), r.result) << r.sCode;
}

TEST_F(ProfManTest, AddAndRemoveWriteTheProfilesFile) {
    // Connected before the refused calls, so that the empty log further down proves that a refusal
    // does not reach the window.
    ProfileManForm = &window;
    // The longest name accepted is 64 characters; 65 is the first length refused.
    const std::string s64(64, 'a'), s65(65, 'b');
    // 'vip' is refused because VIP exists and case does not count. The doubled backslash leaves \0
    // for Lua to read, so that name has a NUL in its middle.
    const Row rows[] = {
        {"return ProfMan.AddProfile('')", {"nil"}},
        {"return ProfMan.AddProfile('" + s65 + "')", {"nil"}},
        {"return ProfMan.AddProfile('vip')", {"nil"}},
        {"return ProfMan.AddProfile('Two words')", {"nil"}},
        {"return ProfMan.AddProfile('a|b')", {"nil"}},
        {"return ProfMan.AddProfile('a\\0b')", {"nil"}},
    };
    for (const Row &r : rows) EXPECT_EQ(Lua(r.sCode), r.result) << r.sCode;
    EXPECT_EQ(Names(), "Master,Operator,VIP,Reg,");
    EXPECT_TRUE(window.calls.empty());

    // Appended at the end, without rights, in the window and at once in the file.
    EXPECT_EQ(Lua("return ProfMan.AddProfile('" + s64 + "')"), Values{"4"});
    // next() gives nil for an empty table, which shows that the new profile has no granted right.
    // A right that is not granted reads as nil, not false.
    EXPECT_EQ(Lua("local p = ProfMan.GetProfile(4) return p.sProfileName == '" + s64 +
                  "', next(p.tProfilePermissions), ProfMan.GetProfilePermission(4, 0)"),
              (Values{"true", "nil", "nil"}));
    // No save is asked for in between, so the name can be in the file only because AddProfile
    // wrote it.
    EXPECT_NE(dir.Read("cfg/Profiles.xml").find(s64), std::string::npos);
    EXPECT_EQ(window.calls, std::vector<std::string>{"add " + s64});

    // A profile a registration holds stays; one nobody holds goes, in the window and the file.
    ASSERT_TRUE(hashRegManager->AddNewReg("holder", "pw", 4));
    // The registration "holder" has profile number 4, the one being removed, so the call answers
    // nil and the count stays 5.
    EXPECT_EQ(Lua("return ProfMan.RemoveProfile('" + s64 + "')"), Values{"nil"});
    EXPECT_EQ(ProfileMan->iProfileCount, 5);
    // Lua evaluates the calls from left to right. Deleting the registration first frees the
    // profile for the removal below, while an empty and an unknown name give nil.
    EXPECT_EQ(Lua("return RegMan.DelReg('holder'), ProfMan.RemoveProfile(''), ProfMan.RemoveProfile('none')"),
              (Values{"true", "nil", "nil"}));
    // The profile was added as 64 times 'a' and is removed as 64 times 'A': the lookup ignores
    // case here too.
    EXPECT_EQ(Lua("return ProfMan.RemoveProfile('" + std::string(64, 'A') + "')"), Values{"true"});
    EXPECT_EQ(Names(), "Master,Operator,VIP,Reg,");
    EXPECT_EQ(dir.Read("cfg/Profiles.xml").find(s64), std::string::npos);
    // The window is told the index the profile had, 4, and not its name.
    EXPECT_EQ(window.calls.back(), "remove 4");
}

TEST_F(ProfManTest, MovesRenumberUsersAndBothFiles) {
    ProfileManForm = &window;
    // One registration for each of the two profiles that will change places, one offline and one
    // online. Both are made before the files are read, so later differences come from the moves
    // alone.
    Register("master", "pw", 0);
    Client &op = OnlineAs("op", 1);
    (void)op;
    // The first profile cannot go up and the last, number 3, cannot go down; 4 and -1 name no
    // profile.
    const Row rows[] = {
        {"return ProfMan.MoveUp(0)", {"nil"}},
        {"return ProfMan.MoveDown(3)", {"nil"}},
        {"return ProfMan.MoveUp(4)", {"nil"}},
        {"return ProfMan.MoveDown(-1)", {"nil"}},
    };
    for (const Row &r : rows) EXPECT_EQ(Lua(r.sCode), r.result) << r.sCode;
    EXPECT_TRUE(window.calls.empty());
    const std::string sProfiles = dir.Read("cfg/Profiles.xml"), sRegs = dir.Read("cfg/RegisteredUsers.xml");

    // Profiles 0 and 1 change places. Registrations store the number and not the name, so they
    // must be renumbered with the table; otherwise "master" would end up with the rights of
    // Operator.
    EXPECT_EQ(Lua("return ProfMan.MoveDown(0)"), Values{"true"});
    EXPECT_EQ(Names(), "Operator,Master,VIP,Reg,");
    EXPECT_EQ(hashRegManager->Find("master", 6)->ui16Profile, 1);
    EXPECT_EQ(hashRegManager->Find("op", 2)->ui16Profile, 0);
    // An online user carries its own copy of the number, which has to follow as well.
    EXPECT_EQ(Find("op")->iProfile, 0);
    EXPECT_NE(dir.Read("cfg/Profiles.xml"), sProfiles);
    EXPECT_NE(dir.Read("cfg/RegisteredUsers.xml"), sRegs);

    // The opposite move must restore the numbers and also both files, character for character.
    EXPECT_EQ(Lua("return ProfMan.MoveUp(1)"), Values{"true"});
    EXPECT_EQ(Names(), "Master,Operator,VIP,Reg,");
    EXPECT_EQ(hashRegManager->Find("master", 6)->ui16Profile, 0);
    EXPECT_EQ(Find("op")->iProfile, 1);
    EXPECT_EQ(dir.Read("cfg/Profiles.xml"), sProfiles);
    EXPECT_EQ(dir.Read("cfg/RegisteredUsers.xml"), sRegs);
    // Old index first, then the new one; the four refused moves left no entry.
    EXPECT_EQ(window.calls, (std::vector<std::string>{"move 0 1", "move 1 0"}));
}

TEST_F(ProfManTest, NamesAndRightsChangeInMemoryOnly) {
    ProfileManForm = &window;
    const std::string sProfiles = dir.Read("cfg/Profiles.xml");
    // The order of the rows matters, because later ones read what earlier ones set. Within a row
    // the setter runs before the getter, so the second value shows the new state. Right 0 of
    // profile 0 reads nil once it is taken away.
    const Row rows[] = {
        {"return ProfMan.SetProfileName(4, 'x')", {"nil"}},
        {"return ProfMan.SetProfileName(3, '')", {"nil"}},
        {"return ProfMan.SetProfileName(3, '" + std::string(65, 'n') + "')", {"nil"}},
        // A NUL would not come back from the file: refused, the name kept.
        {"return ProfMan.SetProfileName(3, 'a\\0b'), ProfMan.GetProfile(3).sProfileName", {"nil", "'Reg'"}},
        // No other check: a name in use, or with a blank, is taken.
        {"return ProfMan.SetProfileName(3, 'VIP one')", {"true"}},
        {"return ProfMan.GetProfile(3).sProfileName", {"'VIP one'"}},
        {"return ProfMan.SetProfilePermission(0, 0, false), ProfMan.GetProfilePermission(0, 0)", {"true", "nil"}},
        {"return ProfMan.SetProfilePermission(3, 24, true), ProfMan.GetProfilePermission(3, 24)", {"true", "true"}},
    };
    for (const Row &r : rows) EXPECT_EQ(Lua(r.sCode), r.result) << r.sCode;
    // The renamed profile and the changed rights are visible to scripts at this point, yet the
    // file still has its former text.
    EXPECT_EQ(dir.Read("cfg/Profiles.xml"), sProfiles);
    // The three accepted changes are logged in call order; the refused names do not appear.
    EXPECT_EQ(window.calls, (std::vector<std::string>{"rename 3 VIP one", "right 0 0 0", "right 3 24 1"}));
}
