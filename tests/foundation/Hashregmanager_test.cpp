/*
 * Exercises the registration store against real files in a temporary hub directory, covering
 * lookup, change, removal, repairs made while loading, and password checks. The fixture first
 * installs a recording operator port, the store hooks and a profile table, because loading checks
 * profiles against that table and reports through the port. A test usually writes
 * cfg/RegisteredUsers.xml, calls Load to replace the global store, then compares the list in
 * memory, the recorded boxes and the file's text. A reference returned by one Load dangles after
 * the next one.
 */
#include "foundation/Hashregmanager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "foundation/Languagemanager.h"
#include "foundation/Profilemanager.h"
#include "foundation/Utility.h"
#include "gui/Guiport.h"
#include "server/Storehooks.h"
#include "server/User.h"
#include "tests/support/Tempdir.h"

namespace {

// Joins caption and text with ": " so that a test can compare one string per box. Status texts are
// discarded and never count as reports.
class BoxRecorder : public OperatorPort {
public:
    void ErrorBox(const char *sCaption, const char *sText) override { boxes.push_back(std::string(sCaption) + ": " + sText); }
    void Status(const char *) override {}
    std::vector<std::string> boxes;
};

// Entries go in verbatim, without escaping or checking, which lets tests pass incomplete or oddly
// named elements.
std::string RegsXml(const std::vector<std::string> &entries) {
    std::string s = "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\" ?>\n<RegisteredUsers>\n";
    for (const auto &e : entries) s += e + "\n";
    return s + "</RegisteredUsers>\n";
}

std::string Entry(const std::string &nick, const std::string &pass, const std::string &profile) {
    return "<RegisteredUser><Nick>" + nick + "</Nick><Password>" + pass + "</Password><Profile>" + profile +
           "</Profile></RegisteredUser>";
}

// Registrations in list order as "nick:pass:profile".
std::vector<std::string> List(const hashRegMan &regs) {
    std::vector<std::string> out;
    for (RegUser *r = regs.RegListS; r != nullptr; r = r->next) {
        out.push_back(std::string(r->sNick) + ":" + r->sPass + ":" + std::to_string(r->ui16Profile));
    }
    return out;
}

class RegStore : public ::testing::Test {
protected:
    // The port is set before the ProfileManager is built, so anything reported during construction
    // would reach the recorder.
    void SetUp() override {
        SetOperatorPort(&recorder);
        SetStoreHooks(HubStoreHooks());  // the stores read the hub's users
        ProfileMan = new ProfileManager();  // the four defaults
    }
    // Both managers go before the port and hooks are cleared, so their destructors run with the
    // same surroundings as the test. Nulling hashRegManager matters because the next test's Load
    // deletes whatever it points to.
    void TearDown() override {
        delete hashRegManager;
        hashRegManager = nullptr;
        delete ProfileMan;
        ProfileMan = nullptr;
        SetOperatorPort(nullptr);
        SetStoreHooks(nullptr);
    }
    // Acts as a hub restart: the old store is destroyed and the new one is filled from the file.
    // The first call in a test deletes a null pointer, which is harmless.
    hashRegMan &Load() {
        delete hashRegManager;
        hashRegManager = new hashRegMan();
        hashRegManager->LoadXmlRegList();
        return *hashRegManager;
    }

    // As a member, the directory exists before SetUp and outlives TearDown, so the managers have
    // it for their whole life.
    TempHubDir hub;
    BoxRecorder recorder;
};

TEST_F(RegStore, AddChangeRemoveAndSaveRoundTrip) {
    hashRegMan &regs = Load();
    EXPECT_EQ(regs.RegListS, nullptr);
    EXPECT_FALSE(hub.Exists("cfg/RegisteredUsers.xml"));  // nothing written until a change

    ASSERT_TRUE(regs.AddNewReg("Alice", "secret one", 0));
    ASSERT_TRUE(regs.AddNewReg("bob", "pw|x", 3));
    ASSERT_TRUE(regs.AddNewReg("Carol", "c", 2));
    const std::string afterAdds = hub.Read("cfg/RegisteredUsers.xml");
    // Differs from "Alice" only in letter case, so it counts as a duplicate.
    EXPECT_FALSE(regs.AddNewReg("ALICE", "other", 1));
    EXPECT_EQ(hub.Read("cfg/RegisteredUsers.xml"), afterAdds);  // a refused add writes nothing

    // Lookups ignore letter case; the hash form takes a caller's hash.
    RegUser *alice = regs.Find("aLiCe", 5);
    ASSERT_NE(alice, nullptr);
    EXPECT_STREQ(alice->sNick, "Alice");
    EXPECT_EQ(regs.Find(NickHash("BOB", 3), "BOB"), regs.Find("bob", 3));
    // A prefix of a stored nick must not match, and neither must a longer nick such as "Alice2"
    // below.
    EXPECT_EQ(regs.Find("Ali", 3), nullptr);
    User online;
    UserSetNick(&online, "CAROL", 5);
    EXPECT_STREQ(regs.Find(&online)->sNick, "Carol");
    EXPECT_EQ(regs.Find("Alice2", 6), nullptr);
    EXPECT_EQ(alice->ui8BadPassCount, 0);
    EXPECT_EQ(alice->tLastBadPass, 0);

    regs.ChangeReg(regs.Find("bob", 3), "new pass", 1);
    // A null password keeps the old one, hence "Carol:c:3" in the expected list.
    regs.ChangeReg(regs.Find("carol", 5), nullptr, 3);  // profile only
    regs.DelReg(alice);
    EXPECT_EQ(regs.Find("alice", 5), nullptr);

    const std::vector<std::string> expected = {"bob:new pass:1", "Carol:c:3"};
    EXPECT_EQ(List(regs), expected);
    // Loading again proves that the changes and the removal reached the file. It also destroys the
    // store behind regs, which must not be used from here on.
    EXPECT_EQ(List(Load()), expected);

    // The file holds passwords in the clear: owner only.
    struct stat st {};
    ASSERT_EQ(stat(hub.File("cfg/RegisteredUsers.xml").c_str(), &st), 0);
    // The mask drops the file type bits and leaves only the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RegStore, BucketsAndListStayLinkedThroughRemovals) {
    hashRegMan &regs = Load();
    // Many nicks so that buckets and the list see removals at head, middle and tail.
    for (int i = 0; i < 50; i++) ASSERT_TRUE(regs.AddNewReg(("n" + std::to_string(i)).c_str(), "p", 3));
    // Takes the head, the tail and a middle entry, then 1 and 48, which have by then become the
    // new head and tail.
    for (int i : {0, 49, 25, 1, 48}) {
        RegUser *r = regs.Find(("N" + std::to_string(i)).c_str(), ("N" + std::to_string(i)).size());
        ASSERT_NE(r, nullptr);
        // Rem only unlinks the entry and leaves ownership with the caller, hence the delete that
        // follows.
        regs.Rem(r);
        delete r;
    }
    int count = 0;
    for (RegUser *r = regs.RegListS; r != nullptr; r = r->next, count++) {
        // Each survivor must be reachable through its hash bucket as well as through the list.
        EXPECT_EQ(regs.Find(r->sNick, strlen(r->sNick)), r);
        if (r->next != nullptr) {
            EXPECT_EQ(r->next->prev, r);
        }
    }
    // 50 added less 5 removed. With 0, 1, 48 and 49 gone, the ends are n2 and n47.
    EXPECT_EQ(count, 45);
    EXPECT_STREQ(regs.RegListS->sNick, "n2");
    EXPECT_STREQ(regs.RegListE->sNick, "n47");
    EXPECT_EQ(regs.Find("n25", 3), nullptr);
}

TEST_F(RegStore, OutOfRangeProfilesAreClampedReportedAndSaved) {
    struct Case {
        const char *profile;
        uint16_t loaded;
        bool reported;
    };
    // The table has profiles 0 to 3, and numbers are cut to 16 bits before the range check. 70000
    // becomes 4464, which is out of range and reported, while 65539 becomes 3, which is valid and
    // passes silently. Text that is not a number loads as 0.
    const Case cases[] = {
        {"9", 3, true}, {"-1", 3, true}, {"70000", 3, true}, {"65539", 3, false},
        {"abc", 0, false}, {"2", 2, false},
    };
    std::vector<std::string> entries;
    for (size_t i = 0; i < std::size(cases); i++) entries.push_back(Entry("u" + std::to_string(i), "p", cases[i].profile));
    hub.Write("cfg/RegisteredUsers.xml", RegsXml(entries));

    hashRegMan &regs = Load();
    size_t reports = 0;
    for (size_t i = 0; i < std::size(cases); i++) {
        RegUser *r = regs.Find(("u" + std::to_string(i)).c_str(), 2);
        ASSERT_NE(r, nullptr) << i;
        EXPECT_EQ(r->ui16Profile, cases[i].loaded) << cases[i].profile;
        reports += cases[i].reported ? 1 : 0;
    }
    ASSERT_EQ(recorder.boxes.size(), reports);
    EXPECT_EQ(recorder.boxes[0], "Note: User u0 have none existant profile! Changed profile to Reg.");

    // The correction is permanent.
    const std::string saved = hub.Read("cfg/RegisteredUsers.xml");
    // Entry writes everything on one line, so finding this indented layout shows that the store
    // itself rewrote the file.
    EXPECT_NE(saved.find("<Nick>u0</Nick>\n        <Password>p</Password>\n        <Profile>3</Profile>"),
              std::string::npos)
        << saved;
    EXPECT_EQ(saved.find("<Profile>9</Profile>"), std::string::npos);
}

TEST_F(RegStore, LaterDuplicateNickIsDroppedReportedAndSaved) {
    hub.Write("cfg/RegisteredUsers.xml",
              RegsXml({Entry("Bob", "first", "1"), Entry("bob", "second", "2"), Entry("Eve", "e", "3")}));
    hashRegMan &regs = Load();
    EXPECT_EQ(List(regs), (std::vector<std::string>{"Bob:first:1", "Eve:e:3"}));
    ASSERT_EQ(recorder.boxes.size(), 1u);
    // The message quotes the dropped entry's spelling, "bob", not that of the kept "Bob".
    EXPECT_EQ(recorder.boxes[0], std::string("Note: User bob ") + LangEnglishTexts[LAN_IsAlreadyInRegs] + "! " +
                                     LangEnglishTexts[LAN_UserDeleted] + ".");
    const std::string saved = hub.Read("cfg/RegisteredUsers.xml");
    EXPECT_EQ(saved.find("second"), std::string::npos);
    EXPECT_NE(saved.find("first"), std::string::npos);
}

TEST_F(RegStore, IncompleteEntriesAreSkippedSilentlyAndTheFileIsKept) {
    // An empty password counts as missing, just like an absent profile. The third entry loads
    // despite its element name, so only the children decide.
    const std::string xml = RegsXml({"<RegisteredUser><Nick>nopass</Nick><Password></Password><Profile>1</Profile></RegisteredUser>",
                                     "<RegisteredUser><Nick>noprofile</Nick><Password>x</Password></RegisteredUser>",
                                     "<Anything><Nick>ok</Nick><Password>y</Password><Profile>1</Profile></Anything>"});
    hub.Write("cfg/RegisteredUsers.xml", xml);
    EXPECT_EQ(List(Load()), std::vector<std::string>{"ok:y:1"});
    EXPECT_TRUE(recorder.boxes.empty());
    EXPECT_EQ(hub.Read("cfg/RegisteredUsers.xml"), xml);
}

TEST_F(RegStore, UnreadableOrRootlessFileGivesAnEmptyStoreAndIsNotWritten) {
    // The first content is cut off and cannot be parsed; the second is well formed but has the
    // wrong root.
    for (const std::string &content : {std::string("<RegisteredUsers><Regi"), std::string("<Other/>")}) {
        hub.Write("cfg/RegisteredUsers.xml", content);
        EXPECT_EQ(Load().RegListS, nullptr);
        EXPECT_EQ(hub.Read("cfg/RegisteredUsers.xml"), content);
    }
}

TEST_F(RegStore, RegistrationsAreNotRewrittenAgainstReplacementDefaults) {
    // A profiles file that cannot be read gives way to the four defaults; a
    // registration of profile 5 must not be rewritten against them, and a
    // copy of the registrations is kept beside the copy of the bad file.
    delete ProfileMan;
    // Both files must be on disk before the ProfileManager is built, since its constructor reads
    // the profiles and makes the .bad copies, as the checks before Load show.
    const std::string xml = RegsXml({Entry("keeper", "k", "5")});
    hub.Write("cfg/RegisteredUsers.xml", xml);
    hub.Write("cfg/Profiles.xml", "<Profiles><Profile>");
    ProfileMan = new ProfileManager();
    ASSERT_TRUE(ProfileMan->LoadedDefaultsOverBadFile());
    EXPECT_EQ(hub.Read("cfg/RegisteredUsers.xml.bad"), xml);
    EXPECT_NE(hub.Read("logs/system.log").find(hub.File("cfg/RegisteredUsers.xml.bad")), std::string::npos);

    hashRegMan &regs = Load();
    EXPECT_EQ(regs.Find("keeper", 6)->ui16Profile, 3);  // in memory, within the table
    // Unlike an ordinary clamp, this one is not saved, so the file still says 5 while memory says
    // 3.
    EXPECT_EQ(hub.Read("cfg/RegisteredUsers.xml"), xml);
    regs.SaveXmlRegList();  // a later save (a change, the close) leaves the copy alone
    EXPECT_EQ(hub.Read("cfg/RegisteredUsers.xml.bad"), xml);
}

TEST_F(RegStore, PasswordCheckAndNoPasswordInLogs) {
    // Profile 7 and the duplicate nick send loading down both reporting paths, so there are
    // messages in which a password could show up.
    hub.Write("cfg/RegisteredUsers.xml", RegsXml({Entry("Bob", "Hunter2pw", "7"), Entry("bob", "OtherSecret", "1")}));
    hashRegMan &regs = Load();
    RegUser *bob = regs.Find("bob", 3);
    ASSERT_NE(bob, nullptr);
    struct Case {
        const char *pass;
        bool ok;
    };
    // Besides the exact password, tries a different case, one character short, one too many, none,
    // and the same length with a wrong last character.
    for (const Case &c : {Case{"Hunter2pw", true}, Case{"hunter2pw", false}, Case{"Hunter2p", false},
                          Case{"Hunter2pwX", false}, Case{"", false}, Case{"Hunter2pX", false}}) {
        EXPECT_EQ(hashRegMan::CheckPassword(bob, c.pass, strlen(c.pass)), c.ok) << c.pass;
    }
    const std::string logs = hub.Read("logs/system.log") + hub.Read("logs/debug.log");
    for (const auto &box : recorder.boxes) EXPECT_EQ(box.find("Secret"), std::string::npos);
    EXPECT_EQ(logs.find("Hunter2pw"), std::string::npos);
    EXPECT_EQ(logs.find("OtherSecret"), std::string::npos);
}

}  // namespace
