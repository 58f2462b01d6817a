/*
 * Checks the profile store, a table of named profiles with 256 yes/no rights each, together with
 * the registrations and online users that refer to a profile by its index. Because those
 * references are plain numbers, removing or moving a profile must renumber all holders and save
 * both files, or users would end up with another profile's rights. Start loads the two stores from
 * the hub folder and Stop closes them, so calling Stop and then Start shows what reached the disk.
 * Tests also cover defaults for a missing or malformed file, the filter on new names and rights
 * queries outside the valid range.
 */
#include "foundation/Profilemanager.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/Hashregmanager.h"
#include "server/Colusers.h"
#include "server/Storehooks.h"
#include "server/User.h"
#include "tests/support/Tempdir.h"

namespace {

// Builds the text of a Permissions element, one character per right, with the right's number as
// its position. Every number in granted must be below len, because the write is unchecked.
std::string Flags(const std::set<int> &granted, size_t len = 256) {
    std::string s(len, '0');
    for (int k : granted) s[size_t(k)] = '1';
    return s;
}

// Names and permission texts go in unescaped, so callers must pass only characters that are valid
// inside XML text.
std::string ProfilesXml(const std::vector<std::pair<std::string, std::string>> &profiles) {
    std::string s = "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\" ?>\n<Profiles>\n";
    for (const auto &p : profiles) {
        s += "<Profile><Name>" + p.first + "</Name><Permissions>" + p.second + "</Permissions></Profile>\n";
    }
    return s + "</Profiles>\n";
}

// Both ends are included: Range(3, 8) holds six numbers.
std::set<int> Range(int a, int b) {
    std::set<int> s;
    for (int i = a; i <= b; i++) s.insert(i);
    return s;
}

std::set<int> Union(std::initializer_list<std::set<int>> parts) {
    std::set<int> s;
    for (const auto &p : parts) s.insert(p.begin(), p.end());
    return s;
}

// The named rights each default profile grants.
const std::vector<std::pair<std::string, std::set<int>>> &Defaults() {
    // The order is the index order: Master 0, Operator 1, VIP 2, Reg 3. Of the 56 named rights
    // Master lacks only 1, 2, 45, 47, 48 and 49. The list is static because callers receive a
    // reference to it.
    static const std::vector<std::pair<std::string, std::set<int>>> d = {
        {"Master", Union({{0}, Range(3, 44), {46}, Range(50, 55)})},
        {"Operator", Union({{0}, Range(3, 8), Range(10, 18), {21, 22}, Range(26, 34), {42, 43, 44, 46}, Range(50, 55)})},
        {"VIP", Union({Range(15, 18), {31, 32, 53, 54, 55}})},
        {"Reg", {31, 32}},
    };
    return d;
}

void ExpectDefaults(const ProfileManager &pm) {
    // On failure this leaves only the helper, and the calling test carries on. The check is still
    // needed, because the loop reads four table entries.
    ASSERT_EQ(pm.iProfileCount, 4);
    for (int i = 0; i < 4; i++) {
        EXPECT_STREQ(pm.ProfilesTable[i]->sName, Defaults()[size_t(i)].first.c_str());
        // Goes through the unnamed flags as well, so a default profile that sets one of them fails
        // here.
        for (int k = 0; k < ProfileManager::FLAG_COUNT; k++) {
            EXPECT_EQ(pm.ProfilesTable[i]->bPermissions[k] != 0, Defaults()[size_t(i)].second.count(k) == 1)
                << "profile " << i << " right " << k;
        }
    }
}

// A hub folder with the profile and registration stores alive, and the
// user list of a serving run for online users.
class ProfileStores : public ::testing::Test {
protected:
    // The hooks are installed before Start and cleared only after Stop, so the stores have them
    // for their whole life.
    void SetUp() override { SetStoreHooks(HubStoreHooks()); }
    // Profiles come first because registrations refer to them by number. Stop takes the two down
    // in reverse order.
    void Start() {
        ProfileMan = new ProfileManager();
        hashRegManager = new hashRegMan();
        hashRegManager->LoadXmlRegList();
    }
    // May run twice, as it does when a test stops the stores and TearDown follows: the pointers
    // are null by then and deleting null does nothing.
    void Stop() {
        delete hashRegManager;
        hashRegManager = nullptr;
        delete ProfileMan;
        ProfileMan = nullptr;
    }
    // Links a user straight into the online list without a login or a registration, creating the
    // list on first use. The users vector keeps the pointer so that TearDown can unlink and delete
    // it; a test must not delete it itself.
    User *Online(int32_t profile) {
        if (colUsers == nullptr) colUsers = new classUsers();
        User *u = new User();
        u->iProfile = profile;
        colUsers->LinkUser(u);
        users.push_back(u);
        return u;
    }
    void TearDown() override {
        // Users leave the list before they are deleted, and the list goes after the last of them.
        // A test that never called Online has no list, but then this loop has nothing to do
        // either.
        for (User *u : users) {
            colUsers->UnlinkUser(u);
            delete u;
        }
        delete colUsers;
        colUsers = nullptr;
        Stop();
        SetStoreHooks(nullptr);
    }

    TempHubDir hub;
    std::vector<User *> users;
};

TEST_F(ProfileStores, MissingFileGivesTheDefaultsAndWritesThem) {
    ASSERT_FALSE(hub.Exists("cfg/Profiles.xml"));
    Start();
    ExpectDefaults(*ProfileMan);
    EXPECT_FALSE(ProfileMan->LoadedDefaultsOverBadFile());
    EXPECT_FALSE(hub.Exists("cfg/Profiles.xml.bad"));
    const std::string written = hub.Read("cfg/Profiles.xml");
    EXPECT_EQ(written.rfind("<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\" ?>", 0), 0u);
    // The file stores all 256 flags, not just the 56 named ones, since Flags uses its default
    // length here.
    EXPECT_NE(written.find("<Permissions>" + Flags(Defaults()[0].second) + "</Permissions>"), std::string::npos);
    Stop();

    // What was written reads back the same.
    Start();
    ExpectDefaults(*ProfileMan);
}

TEST_F(ProfileStores, MalformedFileIsKeptAsideAndReplacedByTheDefaults) {
    const std::string bad = "<Profiles><Profile><Name>Boss</Name>";
    hub.Write("cfg/Profiles.xml", bad);
    Start();
    ExpectDefaults(*ProfileMan);
    // This flag tells a damaged file from a missing one, as both end with the same defaults
    // loaded.
    EXPECT_TRUE(ProfileMan->LoadedDefaultsOverBadFile());
    EXPECT_EQ(hub.Read("cfg/Profiles.xml.bad"), bad);
    // The log names the full path of the kept copy, so an operator can find the old profiles.
    EXPECT_NE(hub.Read("logs/system.log").find(hub.File("cfg/Profiles.xml.bad")), std::string::npos);
    EXPECT_NE(hub.Read("cfg/Profiles.xml"), bad);
}

TEST(ProfileStoresDeathTest, DocumentWithoutProfilesElementEndsTheProcess) {
    TempHubDir hub;
    hub.Write("cfg/Profiles.xml", "<?xml version=\"1.0\" ?>\n<Groups><Profile/></Groups>\n");
    // This document is well formed and only its root is wrong. Unlike malformed XML it does not
    // fall back to the defaults: the constructor itself ends the process.
    EXPECT_EXIT({ ProfileManager pm; }, ::testing::ExitedWithCode(1), "");
}

TEST_F(ProfileStores, PermissionsOf32Or256CharactersLoadOtherLengthsAreSkipped) {
    // A uses the short form of 32 characters, with rights 0, 5 and 31 granted. The L entries miss
    // 32 or 256 by one in each direction and must be dropped.
    std::string p32 = Flags({0, 5, 31}, 32);
    std::string p256 = Flags({1, 55, 56, 200, 255});
    p256[7] = '2';  // anything but "1" refuses
    hub.Write("cfg/Profiles.xml", ProfilesXml({{"A", p32},
                                               {"L31", Flags({0}, 31)},
                                               {"L33", Flags({0}, 33)},
                                               {"L255", Flags({0}, 255)},
                                               {"L257", Flags({0}, 257)},
                                               {"B", p256}}));
    // Entries lacking a part are skipped too.
    std::string xml = hub.Read("cfg/Profiles.xml");
    // NoRights has no Permissions element and is dropped, while C sits in an element called Other
    // and is accepted. Of the eight entries in the file, A, B and C remain and close up to indexes
    // 0, 1 and 2.
    xml.insert(xml.find("</Profiles>"), "<Profile><Name>NoRights</Name></Profile><Other><Name>C</Name><Permissions>" +
                                            Flags({2}) + "</Permissions></Other>\n");
    hub.Write("cfg/Profiles.xml", xml);

    Start();
    ASSERT_EQ(ProfileMan->iProfileCount, 3);
    EXPECT_STREQ(ProfileMan->ProfilesTable[0]->sName, "A");
    EXPECT_STREQ(ProfileMan->ProfilesTable[1]->sName, "B");
    EXPECT_STREQ(ProfileMan->ProfilesTable[2]->sName, "C");  // any element name counts
    for (int k = 0; k < 256; k++) {
        EXPECT_EQ(ProfileMan->ProfilesTable[0]->bPermissions[k] != 0, k == 0 || k == 5 || k == 31) << k;
        EXPECT_EQ(ProfileMan->ProfilesTable[1]->bPermissions[k] != 0, k == 1 || k == 55 || k == 56 || k == 200 || k == 255)
            << k;
    }
    Stop();

    // Unnamed flags 56..255 are kept and saved; the short text is saved whole.
    const std::string saved = hub.Read("cfg/Profiles.xml");
    // The 32-character text of A comes back as 256 characters: Flags pads with zeros, so the
    // rights the short form could not express are saved as refused.
    EXPECT_NE(saved.find("<Permissions>" + Flags({0, 5, 31}) + "</Permissions>"), std::string::npos);
    EXPECT_NE(saved.find("<Permissions>" + Flags({1, 55, 56, 200, 255}) + "</Permissions>"), std::string::npos);
}

TEST_F(ProfileStores, EmptyProfilesElementGivesAnEmptyStore) {
    hub.Write("cfg/Profiles.xml", ProfilesXml({}));
    Start();
    // A file that is valid but empty is respected: the defaults are not put in its place.
    EXPECT_EQ(ProfileMan->iProfileCount, 0);
    EXPECT_FALSE(ProfileMan->ProfileHasPermission(0, 0));
    EXPECT_EQ(ProfileMan->IndexOfProfile("Master"), -1);
}

TEST_F(ProfileStores, TryAddProfileFilter) {
    Start();
    struct Case {
        const char *name;
        int32_t result;
    };
    // -1 means the name exists already, whatever its letter case, and -2 that it holds a refused
    // character: space, tab, pipe or a byte from 0x80 up. 0x7F is allowed. Any other result is the
    // new index, so the order matters: with four defaults present, Guest gets 4 and Helper 5.
    const Case cases[] = {
        {"master", -1},  {"REG", -1},       {"two words", -2}, {"a|b", -2},
        {"tab\there", -2}, {"caf\xE9", -2}, {"\x80", -2},      {"Guest\x7F", 4},
        {"Helper", 5},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ProfileMan->TryAddProfile(c.name), c.result) << c.name;
    }
    ASSERT_EQ(ProfileMan->iProfileCount, 6);
    EXPECT_EQ(ProfileMan->IndexOfProfile("helper"), 5);
    // A new profile starts without any right; each has to be granted afterwards.
    for (int k = 0; k < 256; k++) EXPECT_EQ(ProfileMan->ProfilesTable[5]->bPermissions[k], 0);
}

TEST_F(ProfileStores, RightsOfMinusOneOutOfRangeAndRemovedProfilesAreNone) {
    Start();
    User *unreg = Online(-1);
    User *master = Online(0);
    EXPECT_FALSE(ProfileMan->HasPermission(unreg, ProfileManager::bEnterFullHub));
    EXPECT_TRUE(ProfileMan->HasPermission(master, ProfileManager::bIsOP));
    // 4 is the first index past the defaults, and 65535 is what -1 becomes when squeezed into 16
    // bits. All of these must give a plain no, not a read outside the table.
    for (int32_t profile : {-1, -2, 4, 65535, 1 << 20}) {
        for (int32_t right : {0, 31, 255}) {
            EXPECT_FALSE(ProfileMan->ProfileHasPermission(profile, right)) << profile << "/" << right;
        }
    }
    // Rights run from 0 to 255, so 256 and -1 are the nearest numbers outside.
    EXPECT_FALSE(ProfileMan->ProfileHasPermission(0, 256));
    EXPECT_FALSE(ProfileMan->ProfileHasPermission(0, -1));

    // The last profile removed: its number names nothing any more.
    User *reg = Online(3);
    // An online user alone does not block the removal. No registration holds profile 3 here, so
    // the call returns 1 and the user falls back to -1, which has no rights.
    ASSERT_EQ(ProfileMan->RemoveProfileByName("Reg"), 1);
    EXPECT_EQ(reg->iProfile, -1);
    EXPECT_FALSE(ProfileMan->ProfileHasPermission(3, ProfileManager::bEnterFullHub));
    EXPECT_FALSE(ProfileMan->HasPermission(reg, ProfileManager::bEnterFullHub));
}

TEST_F(ProfileStores, RemovalIsRefusedWhileARegistrationHoldsTheProfile) {
    Start();
    // The third argument is the profile index, here 2 for VIP. This registration is what blocks
    // the removal below.
    ASSERT_TRUE(hashRegManager->AddNewReg("vip", "pw", 2));
    const std::string profilesBefore = hub.Read("cfg/Profiles.xml");
    // 0 means that no profile has this name, and -1 that a registration still uses it. Neither
    // outcome may touch the table or the file.
    EXPECT_EQ(ProfileMan->RemoveProfileByName("nosuch"), 0);
    EXPECT_EQ(ProfileMan->RemoveProfileByName("vip"), -1);
    EXPECT_EQ(ProfileMan->iProfileCount, 4);
    EXPECT_EQ(ProfileMan->IndexOfProfile("VIP"), 2);
    EXPECT_EQ(hub.Read("cfg/Profiles.xml"), profilesBefore);
}

TEST_F(ProfileStores, RemovingProfileOneRenumbersRegisteredAndOnlineUsersAndSavesBoth) {
    Start();
    ASSERT_TRUE(hashRegManager->AddNewReg("boss", "a", 0));
    ASSERT_TRUE(hashRegManager->AddNewReg("vip", "b", 2));
    ASSERT_TRUE(hashRegManager->AddNewReg("reg", "c", 3));
    User *boss = Online(0);
    User *tempOp = Online(1);  // made operator by command, no registration
    User *vip = Online(2);
    User *reg = Online(3);

    // Allowed because only an online user, not a registration, holds profile 1. Holders of higher
    // profiles move down by one, 2 to 1 and 3 to 2, holders of 1 drop to -1, and holders of 0
    // stay.
    ASSERT_EQ(ProfileMan->RemoveProfileByName("operator"), 1);
    ASSERT_EQ(ProfileMan->iProfileCount, 3);
    EXPECT_STREQ(ProfileMan->ProfilesTable[1]->sName, "VIP");
    EXPECT_EQ(hashRegManager->Find("boss", 4)->ui16Profile, 0);
    EXPECT_EQ(hashRegManager->Find("vip", 3)->ui16Profile, 1);
    EXPECT_EQ(hashRegManager->Find("reg", 3)->ui16Profile, 2);
    EXPECT_EQ(boss->iProfile, 0);
    EXPECT_EQ(tempOp->iProfile, -1);
    EXPECT_EQ(vip->iProfile, 1);
    EXPECT_EQ(reg->iProfile, 2);

    // Both files were written at once: an abrupt end now loads the same state.
    const std::string regs = hub.Read("cfg/RegisteredUsers.xml");
    // Matches the saved layout exactly, indentation included, so a change to how the XML is
    // printed fails here even when the data is right.
    EXPECT_NE(regs.find("<Nick>vip</Nick>\n        <Password>b</Password>\n        <Profile>1</Profile>"),
              std::string::npos)
        << regs;
    // Built beside the live store from the file alone, so it shows what a restart at this moment
    // would load.
    ProfileManager reloaded;
    ASSERT_EQ(reloaded.iProfileCount, 3);
    EXPECT_EQ(reloaded.IndexOfProfile("VIP"), 1);
    EXPECT_EQ(reloaded.IndexOfProfile("Operator"), -1);
}

TEST_F(ProfileStores, MovingProfileZeroDownSwapsUsersAndBothFilesAgree) {
    Start();
    ASSERT_TRUE(hashRegManager->AddNewReg("boss", "a", 0));
    ASSERT_TRUE(hashRegManager->AddNewReg("op", "b", 1));
    ASSERT_TRUE(hashRegManager->AddNewReg("vip", "c", 2));
    User *boss = Online(0);
    User *op = Online(1);
    User *vip = Online(2);

    // Swaps entries 0 and 1, so holders of 0 become 1 and the reverse, while profile 2 is
    // unaffected.
    ProfileMan->MoveProfileDown(0);
    EXPECT_STREQ(ProfileMan->ProfilesTable[0]->sName, "Operator");
    EXPECT_STREQ(ProfileMan->ProfilesTable[1]->sName, "Master");
    EXPECT_EQ(boss->iProfile, 1);
    EXPECT_EQ(op->iProfile, 0);
    EXPECT_EQ(vip->iProfile, 2);

    // Read both files back with fresh stores: every registration still
    // names the profile it had before the move.
    ProfileManager *live = ProfileMan;
    hashRegMan *liveRegs = hashRegManager;
    ProfileMan = new ProfileManager();
    hashRegManager = new hashRegMan();
    hashRegManager->LoadXmlRegList();
    // Goes from the registration's number to the profile's name. If only one of the two files had
    // been saved after the move, boss would come out as Operator.
    EXPECT_STREQ(ProfileMan->ProfilesTable[hashRegManager->Find("boss", 4)->ui16Profile]->sName, "Master");
    EXPECT_STREQ(ProfileMan->ProfilesTable[hashRegManager->Find("op", 2)->ui16Profile]->sName, "Operator");
    EXPECT_STREQ(ProfileMan->ProfilesTable[hashRegManager->Find("vip", 3)->ui16Profile]->sName, "VIP");
    Stop();
    ProfileMan = live;
    hashRegManager = liveRegs;

    // Moving back up restores the order; moves past either end do nothing.
    ProfileMan->MoveProfileUp(1);
    EXPECT_STREQ(ProfileMan->ProfilesTable[0]->sName, "Master");
    EXPECT_EQ(boss->iProfile, 0);
    ProfileMan->MoveProfileUp(0);
    // Index 3 is the last profile, so it has no neighbour below to swap with.
    ProfileMan->MoveProfileDown(3);
    EXPECT_STREQ(ProfileMan->ProfilesTable[0]->sName, "Master");
    EXPECT_STREQ(ProfileMan->ProfilesTable[3]->sName, "Reg");
}

TEST_F(ProfileStores, RenameAndRightChangesReachTheFileAtClose) {
    Start();
    // The length decides, not the terminator: 6 of the 7 characters are used, which gives
    // "Member".
    ProfileMan->ChangeProfileName(3, "Member!", 6);
    ProfileMan->SetPermission(3, ProfileManager::bNoReConnTime, true);
    ProfileMan->SetPermission(3, ProfileManager::bEnterFullHub, false);
    ProfileMan->SetPermission(9, 0, true);    // no such profile: nothing
    ProfileMan->SetPermission(3, 256, true);  // no such right: nothing
    ProfileMan->ChangeProfileName(9, "x", 1);
    EXPECT_STREQ(ProfileMan->ProfilesTable[3]->sName, "Member");
    Stop();
    Start();
    // The lookup ignores letter case, although the name is stored as "Member".
    EXPECT_EQ(ProfileMan->IndexOfProfile("member"), 3);
    EXPECT_TRUE(ProfileMan->ProfileHasPermission(3, ProfileManager::bNoReConnTime));
    EXPECT_FALSE(ProfileMan->ProfileHasPermission(3, ProfileManager::bEnterFullHub));
    // This right came with the default Reg profile and was not changed above, so saving must carry
    // it over untouched.
    EXPECT_TRUE(ProfileMan->ProfileHasPermission(3, ProfileManager::bEnterIfIPBan));
}

TEST(ProfilePermissionKeys, NamesMatchTheirNumbers) {
    EXPECT_EQ(ProfileManager::PERMISSION_COUNT, 56);
    EXPECT_STREQ(ProfileManager::PermissionKeys[ProfileManager::bIsOP], "bIsOP");
    EXPECT_STREQ(ProfileManager::PermissionKeys[ProfileManager::bKick], "bKick");
    // The numbers are fixed because profile files store rights by position. Renumbering one would
    // turn a flag in an existing file into a different right.
    EXPECT_EQ(int(ProfileManager::bKick), 29);
    EXPECT_EQ(int(ProfileManager::bAllowedOPChat), 33);
    EXPECT_STREQ(ProfileManager::PermissionKeys[ProfileManager::bNoReConnTime], "bNoReConnTime");
}

}  // namespace
