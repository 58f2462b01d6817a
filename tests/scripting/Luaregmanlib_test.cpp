// The RegMan library on a serving hub: rows of Lua code with the values returned; then the
// registered-users store, cfg/RegisteredUsers.xml, a recording registered-users window and what
// the online user of a changed registration and the others receive.
#include <string>
#include <vector>

#include "foundation/Hashregmanager.h"
#include "foundation/Profilemanager.h"
#include "gui/Guiport.h"
#include "platform/Heap.h"
#include "server/Colusers.h"
#include "tests/scripting/Corefixture.h"

using hubtest::Client;
using hubtest::Count;
using hubtest::Has;
using scripttest::CoreLibTest;
using scripttest::Values;

namespace {

// Passed to RunUntil as its limit. Deliver gives it a condition that is never true, so the run
// ends at this number of phases.
constexpr int kDeliveryPhases = 6;

// An empty result means that the call returned no value at all, which is different from {"nil"}.
// AddReg uses both: nothing for a bad value, nil for a nick already registered.
struct Row {
    std::string sCode;
    Values result;
};

// Stands in for the registered-users window and logs each call as text, so a test can compare the
// whole sequence. Nicks are copied, which keeps the entries valid after a registration is deleted.
class RegsWindow : public TRegsForm {
public:
    void RegListAdd(RegUser *p) override { calls.push_back(std::string("add ") + p->sNick); }
    // The profile number is logged too, as in "changed Ann 2", to show that the window is called
    // after the new profile is set.
    void RegListChanged(RegUser *p) override {
        calls.push_back(std::string("changed ") + p->sNick + " " + std::to_string(p->ui16Profile));
    }
    void RegListRemove(const char *s) override { calls.push_back(std::string("remove ") + s); }
    void UpdateLanguage() override {}

    std::vector<std::string> calls;
};

// Takes the length from ui32OpListLen, so the text compared is the part the hub counts as the
// list.
std::string OpList() { return std::string(colUsers->opList, colUsers->ui32OpListLen); }

class RegManTest : public CoreLibTest {
protected:
    // Both globals are reset before the base class shuts down. The window goes away with the
    // fixture, and a failure hook left in place would also reach allocations of the shutdown and
    // of later tests.
    void TearDown() override {
        RegsForm = nullptr;
        platform::SetAllocFailHookForTest(nullptr);
        CoreLibTest::TearDown();
    }
    // Lets the phases run that deliver what was queued.
    void Deliver() { RunUntil([] { return false; }, kDeliveryPhases); }
    const std::string sOpChat = "OpChat";
    RegsWindow window;
};

}  // namespace

TEST_F(RegManTest, TableAndArgumentErrors) {
    EXPECT_EQ(Lua("local names = {'Save', 'GetRegsByProfile', 'GetNonOps', 'GetOps', 'GetReg', 'GetRegs', 'AddReg', "
                  "'DelReg', 'ChangeReg', 'ClrRegBadPass'} "
                  "local n = 0 for _, k in ipairs(names) do if type(RegMan[k]) == 'function' then n = n + 1 end end "
                  "local total = 0 for _ in pairs(RegMan) do total = total + 1 end return n, total"),
              (Values{"10", "10"}));
    // AddReg does not convert the string '3' to a number. Save returns no value, while lookups
    // with an empty or unknown nick return nil. With no registrations the lists are empty tables,
    // so # works on them.
    const Row rows[] = {
        {"return RegMan.AddReg('a', 'b')", {"error: bad argument count to 'AddReg' (3 expected, got 2)"}},
        {"return RegMan.AddReg('a', 'b', '3')", {"error: bad argument #3 to 'AddReg' (number expected, got string)"}},
        {"return RegMan.ChangeReg(1, 'b', 3)", {"error: bad argument #1 to 'ChangeReg' (string expected, got number)"}},
        {"return RegMan.Save(1)", {"error: bad argument count to 'Save' (0 expected, got 1)"}},
        {"return RegMan.GetRegsByProfile('1')",
         {"error: bad argument #1 to 'GetRegsByProfile' (number expected, got string)"}},
        {"return RegMan.Save()", {}},
        {"return RegMan.GetReg(''), RegMan.DelReg(''), RegMan.ClrRegBadPass('nobody')", {"nil", "nil", "nil"}},
        {"return #RegMan.GetRegs(), #RegMan.GetRegsByProfile(2)", {"0", "0"}},
    };
    for (const Row &r : rows) EXPECT_EQ(Lua(r.sCode), r.result) << r.sCode;
}

TEST_F(RegManTest, AddRegRefusesBadValuesWithoutAResult) {
    RegsWindow &w = window;
    RegsForm = &w;
    const std::string s64(64, 'p'), s65(65, 'p');
    // Each row has one bad value and must return nothing. Profile 4 is the first number past the
    // end. 65540 would be 4 after a cut to 16 bits, so it names no profile either way.
    const Row rows[] = {
        {"return RegMan.AddReg('', 'pw', 3)", {}},
        {"return RegMan.AddReg('" + std::string(65, 'n') + "', 'pw', 3)", {}},
        {"return RegMan.AddReg('a b', 'pw', 3)", {}},
        {"return RegMan.AddReg('a<b', 'pw', 3)", {}},
        {"return RegMan.AddReg('a\\0b', 'pw', 3)", {}},
        {"return RegMan.AddReg('ann', '', 3)", {}},
        {"return RegMan.AddReg('ann', '" + s65 + "', 3)", {}},
        {"return RegMan.AddReg('ann', 'p|w', 3)", {}},
        {"return RegMan.AddReg('ann', 'pw', 4)", {}},
        {"return RegMan.AddReg('ann', 'pw', -1)", {}},
        {"return RegMan.AddReg('ann', 'pw', 65540)", {}},
    };
    for (const Row &r : rows) EXPECT_EQ(Lua(r.sCode), r.result) << r.sCode;
    // RegListS is the head of the store's list, so null means that no refused call left an entry
    // behind.
    EXPECT_EQ(hashRegManager->RegListS, nullptr);
    EXPECT_TRUE(w.calls.empty());

    // "$" is allowed in a new password, refused in a changed one.
    EXPECT_EQ(Lua("return RegMan.AddReg('Ann', 'pa$s', 3.7)"), Values{"true"});
    // The nick is taken already, as case does not count; the answer is nil and the stored entry
    // keeps its password and profile.
    EXPECT_EQ(Lua("return RegMan.AddReg('ANN', 'pw', 2)"), Values{"nil"});
    // The lookup ignores case but returns the nick as it was first written. The profile 3.7 was
    // cut to 3.
    EXPECT_EQ(Lua("local r = RegMan.GetReg('aNN') return r.sNick, r.sPassword, r.iProfile"),
              (Values{"'Ann'", "'pa$s'", "3"}));
    EXPECT_EQ(Lua("return RegMan.AddReg('bob', '" + s64 + "', 0)"), Values{"true"});
    EXPECT_EQ(Lua("return RegMan.ChangeReg('ann', 'new$', 2)"), Values{"nil"});
    // A bad password, an unknown nick and a profile past the end, each refused on its own.
    EXPECT_EQ(Lua("return RegMan.ChangeReg('ann', 'p|w', 2), RegMan.ChangeReg('nobody', 'pw', 2), "
                  "RegMan.ChangeReg('ann', 'pw', 4)"),
              (Values{"nil", "nil", "nil"}));
    // The refused changes asked for profile 2 or 4, so a 3 here shows that none was carried out in
    // part. The second argument of Find is the length of the nick.
    EXPECT_EQ(hashRegManager->Find("ann", 3)->ui16Profile, 3);
    EXPECT_EQ(Lua("return RegMan.ChangeReg('ann', 'fresh', 2), RegMan.GetReg('ann').sPassword"),
              (Values{"true", "'fresh'"}));
    // Read without a call to Save: the accepted change has already written the new password to the
    // file.
    const std::string sFile = dir.Read("cfg/RegisteredUsers.xml");
    EXPECT_NE(sFile.find("fresh"), std::string::npos);
    // Just the three accepted calls show up, although refused ones ran between them.
    EXPECT_EQ(w.calls, (std::vector<std::string>{"add Ann", "add bob", "changed Ann 2"}));

    EXPECT_EQ(Lua("return RegMan.DelReg('ANN')"), Values{"true"});
    EXPECT_EQ(dir.Read("cfg/RegisteredUsers.xml").find("Ann"), std::string::npos);
    // The script passed 'ANN', but the window receives the spelling held in the store.
    EXPECT_EQ(w.calls.back(), "remove Ann");
}

TEST_F(RegManTest, ListsKeepTheStoreOrder) {
    // The order mixes nicks and profiles on purpose: a list sorted by either one would not match
    // the rows below.
    Register("m1", "pw", 0);
    Register("r1", "pw", 3);
    Register("o1", "pw", 1);
    Register("v1", "pw", 2);
    Register("m2", "pw", 0);
    // Put in front of each row's code; it joins the nicks in array order, so one string shows both
    // content and order.
    const char *sNicks = "local function nicks(t) local s = '' for _, r in ipairs(t) do s = s .. r.sNick .. ',' end "
                         "return s end ";
    // Profiles 0 and 1 count as operators, 2 and 3 do not. 65536 is cut to 16 bits and lists
    // profile 0, while 9 gives an empty table and not nil.
    const Row rows[] = {
        {"return nicks(RegMan.GetRegs())", {"'m1,r1,o1,v1,m2,'"}},
        {"return nicks(RegMan.GetOps())", {"'m1,o1,m2,'"}},
        {"return nicks(RegMan.GetNonOps())", {"'r1,v1,'"}},
        {"return nicks(RegMan.GetRegsByProfile(0))", {"'m1,m2,'"}},
        {"return nicks(RegMan.GetRegsByProfile(65536))", {"'m1,m2,'"}},
        {"return #RegMan.GetRegsByProfile(9)", {"0"}},
    };
    for (const Row &r : rows) EXPECT_EQ(Lua(sNicks + r.sCode), r.result) << r.sCode;
}

TEST_F(RegManTest, ChangeRegToTheSameProfileStillWrites) {
    Client &carol = OnlineAs("carol", 3);
    // Overwrites the real file, so finding "carol" afterwards proves that the change wrote it
    // again.
    dir.Write("cfg/RegisteredUsers.xml", "stale");
    EXPECT_EQ(Lua("return RegMan.ChangeReg('carol', 'secret', 3)"), Values{"true"});
    EXPECT_NE(dir.Read("cfg/RegisteredUsers.xml").find("carol"), std::string::npos);
    Deliver();
    EXPECT_EQ(Find("carol")->iProfile, 3);
    // The password changed but the profile did not, so there is nothing to tell the user.
    EXPECT_TRUE(carol.in.empty()) << carol.in;
}

TEST_F(RegManTest, OnlineUserFollowsItsRegistration) {
    Client &carol = Online("carol");
    Client &dave = Online("dave");
    // Lets the login traffic arrive and then drops it, so the checks below see just what the
    // registration causes.
    Deliver();
    Clear({&carol, &dave});

    // Registered as operator: everybody hears of the new operator, it alone sees the op chat.
    EXPECT_EQ(Lua("return RegMan.AddReg('Carol', 'pw', 1)"), Values{"true"});
    // The pointer stays usable through the whole test because carol remains online. The script
    // wrote 'Carol', and the online user was still found.
    User *u = Find("carol");
    EXPECT_EQ(u->iProfile, 1);
    EXPECT_NE(u->ui32UserFlags & UF_OPERATOR, 0u);
    // Profile, flag and operator list are already changed when the Lua call returns; the messages
    // to clients need the phases that follow. Entries in the list end with "$$".
    EXPECT_NE(OpList().find("carol$$"), std::string::npos);
    EXPECT_TRUE(WaitFor(dave, "$OpList "));
    Deliver();
    EXPECT_TRUE(Has(dave, "carol$$")) << dave.in;
    EXPECT_TRUE(Has(carol, "$Hello " + sOpChat + "|")) << carol.in;
    EXPECT_TRUE(Has(carol, "$MyINFO $ALL " + sOpChat + " ")) << carol.in;
    EXPECT_TRUE(Has(carol, "$OpList " + sOpChat + "$$|")) << carol.in;
    // The op chat is announced to operators, and dave is not one.
    EXPECT_FALSE(Has(dave, "$Hello " + sOpChat + "|")) << dave.in;
    Clear({&carol, &dave});

    // Down to a plain registration: off the operators, the op chat goes.
    EXPECT_EQ(Lua("return RegMan.ChangeReg('carol', 'pw', 3)"), Values{"true"});
    EXPECT_EQ(u->ui32UserFlags & UF_OPERATOR, 0u);
    EXPECT_EQ(OpList().find("carol$$"), std::string::npos);
    Deliver();
    EXPECT_TRUE(Has(carol, "$Quit " + sOpChat + "|")) << carol.in;
    Clear({&carol, &dave});

    // Up again, then removed: -1, off the list, only it gets the op chat's quit.
    EXPECT_EQ(Lua("return RegMan.ChangeReg('carol', 'pw', 0)"), Values{"true"});
    EXPECT_NE(u->ui32UserFlags & UF_OPERATOR, 0u);
    Deliver();
    EXPECT_TRUE(Has(carol, "$OpList " + sOpChat + "$$|")) << carol.in;
    Clear({&carol, &dave});
    EXPECT_EQ(Lua("return RegMan.DelReg('carol')"), Values{"true"});
    // -1 marks a user without a registration; carol stays online, and just its rights are gone.
    EXPECT_EQ(u->iProfile, -1);
    EXPECT_EQ(u->ui32UserFlags & UF_OPERATOR, 0u);
    EXPECT_EQ(OpList().find("carol$$"), std::string::npos);
    EXPECT_EQ(hashRegManager->Find("carol", 5), nullptr);
    Deliver();
    // Counted and not merely searched for, because a second quit line would also be wrong.
    EXPECT_EQ(Count(carol.in, "$Quit " + sOpChat + "|"), 1u) << carol.in;
    // Searches for any quit line: carol itself has not left, so dave must not see one for it
    // either.
    EXPECT_FALSE(Has(dave, "$Quit")) << dave.in;
}

class RegManOneBotTest : public RegManTest {
protected:
    // The hub bot and the op chat under one nick: the op chat is not a user of its own.
    void ConfigureMore() override { SettingManager->SetText(SETTXT_OpChatNick, SettingManager->sTexts[SETTXT_BotNick]); }
};

TEST_F(RegManOneBotTest, NoOpChatLinesWhenItIsTheHubBot) {
    // The test means something only if the hub really noticed the equal nicks, so this is checked
    // first.
    ASSERT_TRUE(SettingManager->bBotsSameNick);
    Client &carol = Online("carol");
    Deliver();
    carol.in.clear();
    EXPECT_EQ(Lua("return RegMan.AddReg('carol', 'pw', 1)"), Values{"true"});
    EXPECT_NE(Find("carol")->ui32UserFlags & UF_OPERATOR, 0u);
    EXPECT_EQ(Lua("return RegMan.DelReg('carol')"), Values{"true"});
    Deliver();
    // Checked once after both calls: carol became an operator and lost it again, and neither step
    // announced or removed a separate op chat.
    EXPECT_FALSE(Has(carol, "$Quit")) << carol.in;
    EXPECT_FALSE(Has(carol, "$Hello")) << carol.in;
}

TEST_F(RegManTest, FailedPasswordCopyChangesNothing) {
    Client &carol = OnlineAs("carol", 3, "old");
    RegsForm = &window;
    dir.Write("cfg/RegisteredUsers.xml", "untouched");
    // A password of 50 characters needs 51 bytes with its closing NUL. The hook uses this size,
    // together with the hub heap, to pick out the password copy and let other allocations through.
    const std::string sNew(50, 'q');
    platform::SetAllocFailHookForTest([](const platform::Heap &heap, size_t size) {
        return &heap == &platform::hHubHeap && size == 51;
    });
    EXPECT_EQ(Lua("return RegMan.ChangeReg('carol', '" + sNew + "', 1)"), Values{"nil"});
    // Switched off at once, so the checks below run with normal allocation.
    platform::SetAllocFailHookForTest(nullptr);
    const RegUser *reg = hashRegManager->Find("carol", 5);
    // The call asked for a new password and profile 1 together. Neither may take effect alone, so
    // the old password, profile 3 and the missing operator flag are all checked.
    EXPECT_STREQ(reg->sPass, "old");
    EXPECT_EQ(reg->ui16Profile, 3);
    EXPECT_EQ(Find("carol")->iProfile, 3);
    EXPECT_EQ(Find("carol")->ui32UserFlags & UF_OPERATOR, 0u);
    EXPECT_EQ(dir.Read("cfg/RegisteredUsers.xml"), "untouched");
    EXPECT_TRUE(window.calls.empty());
    Deliver();
    EXPECT_FALSE(Has(carol, "$OpList")) << carol.in;
}

TEST_F(RegManTest, ClrRegBadPassWritesNothing) {
    Register("ann", "pw", 3);
    // Set directly in the store, which gives the script a count to clear without any failed login.
    hashRegManager->Find("ann", 3)->ui8BadPassCount = 2;
    dir.Write("cfg/RegisteredUsers.xml", "untouched");
    EXPECT_EQ(Lua("return RegMan.ClrRegBadPass('ANN')"), Values{"true"});
    EXPECT_EQ(hashRegManager->Find("ann", 3)->ui8BadPassCount, 0);
    // The marker text is still there, so clearing the count did not save the file. The explicit
    // Save below then replaces it with the real list.
    EXPECT_EQ(dir.Read("cfg/RegisteredUsers.xml"), "untouched");
    EXPECT_EQ(Lua("RegMan.Save()"), Values{});
    EXPECT_NE(dir.Read("cfg/RegisteredUsers.xml").find("ann"), std::string::npos);
}
