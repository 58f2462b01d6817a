/*
 * Holds the user profiles, each a name with a row of permission flags, and keeps them in step with
 * cfg/Profiles.xml. A profile is identified by its position in ProfilesTable, and registrations
 * store that number, so removing or swapping profiles also renumbers the registrations in
 * hashRegManager and saves both files. Connected users and other listeners are told through
 * StoreHooksInUse(). The constructor loads the file, writing the defaults first if it cannot be
 * read, and the destructor saves the table before freeing it.
 */
#include "foundation/Profilemanager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "foundation/Atomicfile.h"
#include "foundation/Hashregmanager.h"
#include "foundation/Languagemanager.h"
#include "foundation/Logs.h"
#include "foundation/Storehooks.h"
#include "foundation/Xmlfile.h"
#include "platform/Heap.h"

ProfileManager *ProfileMan = nullptr;

// The order matters: a key's position is its number, from 0 for bIsOP to 55 for bNoReConnTime.
// Inserting a key in the middle would shift the numbers of those after it.
const char *const ProfileManager::PermissionKeys[PERMISSION_COUNT] = {
    "bIsOP", "bNoDefloodGetNickList", "bNoDefloodNMyINFO", "bNoDefloodSearch",
    "bNoDefloodPM", "bNoDefloodMainChat", "bMassMsg", "bTopic", "bTempBan",
    "bRefreshTxt", "bNoTagCheck", "bTempUnban", "bDelRegUser", "bAddRegUser",
    "bNoChatLimits", "bNoMaxHubCheck", "bNoSlotHubRatio", "bNoSlotCheck",
    "bNoShareLimit", "bClrPermBan", "bClrTempBan", "bGetInfo", "bGetBans",
    "bRestartScripts", "bRestartHub", "bTempOP", "bGag", "bRedirect", "bBan", "bKick",
    "bDrop", "bEnterFullHub", "bEnterIfIPBan", "bAllowedOPChat", "bSendAllUserIP",
    "bRangeBan", "bRangeUnban", "bRangeTempBan", "bRangeTempUnban",
    "bGetRangeBans", "bClearRangePermBans", "bClearRangeTempBans", "bUnban",
    "bNoSearchLimits", "bSendFullMyinfos", "bNoIpCheck", "bClose",
    "bNoDefloodCTM", "bNoDefloodRCTM", "bNoDefloodSR", "bNoDefloodRecv",
    "bNoChatInterval", "bNoPMInterval", "bNoSearchInterval",
    "bNoMaxUsersSameIP", "bNoReConnTime",
};

namespace {

enum class LoadResult { Loaded, NotLoaded, NoRoot };

// Built anew on each call, so it follows sHubPath, which must be set before a ProfileManager is
// created.
string ProfilesPath() { return string(sHubPath, "/cfg/Profiles.xml"); }

// The four built-in profiles: name and granted rights as inclusive ranges.
struct DefaultProfile {
    const char *sName;
    std::vector<std::pair<int, int>> grants;
};

// The table is built on the first call and kept. i must be 0 to 3; it is not checked. Counted in
// PermissionKeys, the range {31, 32} of "Reg" covers bEnterFullHub and bEnterIfIPBan.
const DefaultProfile &Default(int i) {
    static const DefaultProfile defaults[4] = {
        {"Master", {{0, 0}, {3, 44}, {46, 46}, {50, 55}}},
        {"Operator", {{0, 0}, {3, 8}, {10, 18}, {21, 22}, {26, 34}, {42, 44}, {46, 46}, {50, 55}}},
        {"VIP", {{15, 18}, {31, 32}, {53, 55}}},
        {"Reg", {{31, 32}}},
    };
    return defaults[i];
}


// Ends the process after one debug-log line made of sLine, the heap state and the memory figures.
// Unlike FatalAllocFailure() it adds no "Cannot allocate" wording, so callers pass the whole
// sentence.
[[noreturn]] void FatalLine(const char *sLine) {
    string sMsg(sLine);
    sMsg += " ";
    sMsg += string(int32_t(HubHeapValidation()));
    sMsg += MemoryUsageText();
    AppendDebugLog(sMsg);
    std::_Exit(1);
}

// Shows the error and ends the process at once. Lang() falls back to the built-in English texts,
// so this works even before a LanguageManager exists.
[[noreturn]] void LoadingFailed() {
    StoreHooksInUse().ErrorBox(Lang(LAN_Error), Lang(LAN_ProfilesLoadingFailed));
    std::_Exit(1);
}

// Copies a file byte for byte (owner-only); false when it is missing or
// the copy cannot be written.
bool CopyAside(const string &sPath, const string &sCopy) {
    FILE *f = fopen(sPath.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    std::vector<char> data;
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        data.insert(data.end(), buf, buf + n);
    }
    fclose(f);
    // The source is already closed and wholly in memory here, so the copy is written in one piece.
    return SaveFileAtomically(sCopy, data.data(), data.size(), 0600);
}

// An unreadable profiles file is kept before the defaults replace it. The
// registrations name profiles of that file, so they are kept as they are too.
void KeepBadFile() {
    const string sPath = ProfilesPath();
    const string sBad(sPath, ".bad");
    if (CopyAside(sPath, sBad)) {
        AppendLog(string("Profiles.xml could not be loaded; it was copied to ", sBad) +
                  " and replaced by the default profiles.");
    } else {
        AppendLog(string("Profiles.xml could not be loaded and could not be copied to ", sBad) +
                  "; it was replaced by the default profiles.");
    }
    const string sRegs(sHubPath, "/cfg/RegisteredUsers.xml");
    const string sRegsBad(sRegs, ".bad");
    if (IsExistingFile(sRegs.c_str()) && CopyAside(sRegs, sRegsBad)) {
        AppendLog(string("RegisteredUsers.xml refers to the profiles of the unreadable Profiles.xml; it was copied to ",
                         sRegsBad) + ".");
    }
}

void AddProfileElement(TiXmlElement *root, const char *sName, const char *sPermissions) {
    TiXmlElement *profile = new TiXmlElement("Profile");
    XmlAddChildText(profile, "Name", sName);
    XmlAddChildText(profile, "Permissions", sPermissions);
    // TinyXML's LinkEndChild takes ownership of the element, so it is not deleted here; the
    // document frees it.
    root->LinkEndChild(profile);
}

}  // namespace

// All rights start denied, which the loader relies on for short permission strings. The name stays
// null until CreateProfile() sets it.
ProfileItem::ProfileItem() : sName(nullptr) { memset(bPermissions, 0, sizeof(bPermissions)); }

ProfileItem::~ProfileItem() {
    // The name was allocated from the hub heap, so it must go back there and not through delete or
    // free.
    if (!platform::hHubHeap.Free(sName)) {
        ReportFreeFailure("sName", "~ProfileItem", 0, HubHeapValidation());
    }
}

// Entries are numbered in file order, counting only those accepted: if the second of three is
// skipped, the third becomes profile 1. A file that loads but has no Profiles root ends the
// process instead of being replaced by the defaults.
ProfileManager::ProfileManager() : iProfileCount(0), ProfilesTable(nullptr), bDefaultsOverBadFile(false) {
    TiXmlDocument doc;
    if (!LoadXmlFile(doc, ProfilesPath())) {
        // Tells an unreadable file from a missing one: only the former sets the flag and is copied
        // aside. The test must come before the defaults are written, since afterwards the file
        // exists in both cases.
        bDefaultsOverBadFile = IsExistingFile(ProfilesPath().c_str());
        if (bDefaultsOverBadFile) {
            KeepBadFile();
        }
        WriteDefaultProfiles();
        // The defaults are read back from disk, so they pass through the same parsing as any other
        // file. If even this fails, there is nothing to run with.
        if (!LoadXmlFile(doc, ProfilesPath())) {
            LoadingFailed();
        }
    }

    TiXmlElement *root = doc.FirstChildElement("Profiles");
    if (root == nullptr) {
        LoadingFailed();
    }

    for (TiXmlElement *child = root->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
        const char *sName = XmlChildText(child, "Name");
        const char *sPermissions = XmlChildText(child, "Permissions");
        if (sName == nullptr || sPermissions == nullptr) {
            continue;
        }
        const size_t szLen = strlen(sPermissions);
        // Two lengths are accepted: the full FLAG_COUNT and a shorter form of 32. The short form
        // sets flags 0 to 31, and the rest stay denied as ProfileItem() left them.
        if (szLen != FLAG_COUNT && szLen != 32) {
            continue;
        }
        if (iProfileCount == MAX_PROFILES) {
            break;
        }
        ProfileItem *profile = CreateProfile(sName);
        for (size_t i = 0; i < szLen; i++) {
            // Only '1' grants a right; any other character denies it.
            profile->bPermissions[i] = sPermissions[i] == '1' ? 1 : 0;
        }
    }
}

ProfileManager::~ProfileManager() {
    // Must come first, because SaveProfiles() reads the items that are deleted below.
    SaveProfiles();
    for (uint16_t i = 0; i < iProfileCount; i++) {
        delete ProfilesTable[i];
    }
    if (!platform::hHubHeap.Free(ProfilesTable)) {
        ReportFreeFailure("ProfilesTable", "ProfileManager::~ProfileManager", 0, HubHeapValidation());
    }
}

// Any number outside the table, such as -1 for no profile, has no rights, so callers need not
// check the range first.
bool ProfileManager::ProfileHasPermission(const int32_t iProfile, const int32_t iOption) const {
    if (iProfile < 0 || iProfile >= int32_t(iProfileCount) || iOption < 0 || iOption >= FLAG_COUNT) {
        return false;
    }
    return ProfilesTable[iProfile]->bPermissions[iOption] != 0;
}

// Returns the new profile's number, -1 when the name is taken, or -2 when it holds a forbidden
// character or the table is full. The new profile goes to the end with all rights denied, so
// existing numbers do not change.
int32_t ProfileManager::TryAddProfile(const char *name) {
    if (IndexOfProfile(name) != -1) {
        return -1;
    }
    for (const char *p = name; *p != '\0'; p++) {
        // The signed comparison refuses control characters and the space, and also bytes from 0x80
        // up, which are negative here: 0xE9 becomes -23 and is below 0x21.
        if (*p == '|' || static_cast<signed char>(*p) < 0x21) {
            return -2;
        }
    }
    if (iProfileCount == MAX_PROFILES) {
        return -2;
    }
    ProfileItem *profile = CreateProfile(name);
    StoreHooksInUse().ProfileAdded(profile);
    return int32_t(iProfileCount) - 1;
}

// Letter case is ignored, so "vip" finds "VIP". If several names match, the lowest number is
// returned.
int32_t ProfileManager::IndexOfProfile(const char *name) const {
    for (uint16_t i = 0; i < iProfileCount; i++) {
        if (strcasecmp(ProfilesTable[i]->sName, name) == 0) {
            return i;
        }
    }
    return -1;
}

// Appends a profile without checking the name or the limit; the constructor and TryAddProfile()
// test MAX_PROFILES beforehand. Growing may move ProfilesTable, but the items stay where they are,
// so a ProfileItem pointer survives later additions.
ProfileItem *ProfileManager::CreateProfile(const char *name) {
    const uint16_t ui16NewCount = uint16_t(iProfileCount + 1);
    void *p = platform::hHubHeap.Realloc(ProfilesTable, ui16NewCount * sizeof(ProfileItem *));
    if (p == nullptr) {
        FatalLine(ProfilesTable == nullptr
                      ? "[BUF] Cannot allocate ProfilesTable in ProfileManager::CreateProfile!"
                      : "[BUF] Cannot reallocate ProfilesTable in ProfileManager::CreateProfile!");
    }
    ProfilesTable = static_cast<ProfileItem **>(p);

    ProfileItem *profile = new (std::nothrow) ProfileItem();
    if (profile == nullptr) {
        // The item comes from new and not from the hub heap, so here the process heap is the one
        // validated.
        FatalAllocFailure("newProfile in ProfileManager::CreateProfile", platform::ValidateProcessHeap());
    }

    const size_t szLen = strlen(name);
    profile->sName = static_cast<char *>(platform::hHubHeap.Alloc(szLen + 1));
    if (profile->sName == nullptr) {
        FatalAllocFailure((string(uint64_t(szLen + 1)) +
                           " bytes of memory in ProfileManager::CreateProfile for newProfile->sName").c_str(),
                          HubHeapValidation());
    }
    memcpy(profile->sName, name, szLen + 1);

    // The count is raised only once the item is complete and in its slot, so indexes below
    // iProfileCount refer to finished profiles.
    ProfilesTable[iProfileCount] = profile;
    iProfileCount = ui16NewCount;
    return profile;
}

// Returns 0 when no profile has the name, otherwise the result of RemoveProfile().
int32_t ProfileManager::RemoveProfileByName(const char *name) {
    const int32_t iFound = IndexOfProfile(name);
    return iFound == -1 ? 0 : RemoveProfile(uint16_t(iFound));
}

// Returns 1 when removed, 0 for a number outside the table and -1 while a registration still uses
// the profile. The use check runs before anything is changed, so a refusal leaves all as it was.
int32_t ProfileManager::RemoveProfile(const uint16_t ui16Removed) {
    if (ui16Removed >= iProfileCount) {
        return 0;
    }

    if (hashRegManager != nullptr) {
        for (RegUser *reg = hashRegManager->RegListS; reg != nullptr; reg = reg->next) {
            if (reg->ui16Profile == ui16Removed) {
                return -1;
            }
        }
    }

    // Called while the item still exists and the old numbering still holds.
    StoreHooksInUse().ProfileRemoved(ui16Removed);

    delete ProfilesTable[ui16Removed];
    // Closes the gap: removing profile 1 of four moves 2 to 1 and 3 to 2. The bound on i + 1 keeps
    // the loop from reading past the last entry.
    for (uint16_t i = ui16Removed; i + 1 < iProfileCount; i++) {
        ProfilesTable[i] = ProfilesTable[i + 1];
    }
    iProfileCount--;

    // Connected users: a holder of the removed profile (made operator by
    // command, no registration) loses all rights; later profiles move up.
    StoreHooksInUse().OnlineProfileRemoved(ui16Removed);

    // Registrations follow their profiles down, so one with profile 3 gets 2 after profile 1 is
    // removed. None can hold the removed number itself, as that was refused above.
    if (hashRegManager != nullptr) {
        for (RegUser *reg = hashRegManager->RegListS; reg != nullptr; reg = reg->next) {
            if (reg->ui16Profile > ui16Removed) {
                reg->ui16Profile--;
            }
        }
    }

    // The empty table is freed explicitly instead of being resized to zero bytes. The null pointer
    // lets CreateProfile() start a new table.
    if (iProfileCount == 0) {
        platform::hHubHeap.Free(ProfilesTable);
        ProfilesTable = nullptr;
    } else {
        void *p = platform::hHubHeap.Realloc(ProfilesTable, iProfileCount * sizeof(ProfileItem *));
        if (p == nullptr) {
            FatalLine("[BUF] Cannot reallocate ProfilesTable in ProfileManager::RemoveProfile!");
        }
        ProfilesTable = static_cast<ProfileItem **>(p);
    }

    // The numbering changed: both files at once, so they never disagree.
    SaveProfiles();
    if (hashRegManager != nullptr) {
        hashRegManager->SaveXmlRegList();
    }
    return 1;
}

// Exchanges two profiles and the numbers that refer to them, so every registered user keeps the
// same rights. Both indexes must be below iProfileCount; they are not checked here but in
// MoveProfileDown() and MoveProfileUp().
void ProfileManager::Swap(const uint16_t a, const uint16_t b) {
    ProfileItem *tmp = ProfilesTable[a];
    ProfilesTable[a] = ProfilesTable[b];
    ProfilesTable[b] = tmp;

    if (hashRegManager != nullptr) {
        for (RegUser *reg = hashRegManager->RegListS; reg != nullptr; reg = reg->next) {
            if (reg->ui16Profile == a) {
                reg->ui16Profile = b;
            } else if (reg->ui16Profile == b) {
                reg->ui16Profile = a;
            }
        }
    }

    StoreHooksInUse().OnlineProfilesSwapped(a, b);

    SaveProfiles();
    if (hashRegManager != nullptr) {
        hashRegManager->SaveXmlRegList();
    }

    // Comes last, when the table, the registrations and the connected users already carry the new
    // numbers and the files have been handed over for saving.
    StoreHooksInUse().ProfilesSwapped(a, b);
}

void ProfileManager::MoveProfileDown(const uint16_t iProfile) {
    // The last profile has nothing below it to change places with, so the call does nothing. The
    // same test stops numbers outside the table.
    if (uint32_t(iProfile) + 1 < iProfileCount) {
        Swap(iProfile, uint16_t(iProfile + 1));
    }
}

void ProfileManager::MoveProfileUp(const uint16_t iProfile) {
    // Profile 0 is already at the top; without the first test its partner would be index 65535.
    if (iProfile > 0 && iProfile < iProfileCount) {
        Swap(iProfile, uint16_t(iProfile - 1));
    }
}

// Changes only the name; number and rights stay, so registrations are not affected. Returns false,
// with nothing changed, when the name or the number is refused.
bool ProfileManager::ChangeProfileName(const uint16_t iProfile, const char *sName, const size_t szLen) {
    // A name is kept up to its first NUL: one with a NUL inside would come back another name, an
    // empty one not at all (the loader skips it and every later profile moves up one number).
    if (iProfile >= iProfileCount || szLen == 0 || memchr(sName, '\0', szLen) != nullptr) {
        return false;
    }
    char *sNew = static_cast<char *>(platform::hHubHeap.Alloc(szLen + 1));
    if (sNew == nullptr) {
        FatalAllocFailure((string(uint64_t(szLen + 1)) +
                           " bytes of memory in ProfileManager::ChangeProfileName for ProfilesTable[iProfile]->sName").c_str(),
                          HubHeapValidation());
    }
    // Copied before the old name is freed, so sName may point into the current name. szLen sets
    // the length, so sName needs no terminating NUL.
    memcpy(sNew, sName, szLen);
    sNew[szLen] = '\0';

    if (!platform::hHubHeap.Free(ProfilesTable[iProfile]->sName)) {
        ReportFreeFailure("ProfilesTable[iProfile]->sName", "ProfileManager::ChangeProfileName", 0,
                          HubHeapValidation());
    }
    ProfilesTable[iProfile]->sName = sNew;

    StoreHooksInUse().ProfileRenamed(iProfile, sNew);
    return true;
}

// A profile or option outside its range is ignored and no hook is called. The change is made in
// memory here, and SaveProfiles() writes it out, at the latest from the destructor.
void ProfileManager::SetPermission(const uint16_t iProfile, const int32_t iOption, const bool bValue) {
    if (iProfile >= iProfileCount || iOption < 0 || iOption >= FLAG_COUNT) {
        return;
    }
    ProfilesTable[iProfile]->bPermissions[iOption] = bValue ? 1 : 0;
    StoreHooksInUse().ProfileRightSet(iProfile, uint16_t(iOption), bValue);
}

// Writes the profiles in table order, because the position in the file becomes the number at the
// next load. Flags are written in the full FLAG_COUNT form, so a profile read from a 32-character
// string is stored in the long form from then on.
void ProfileManager::SaveProfiles() {
    TiXmlDocument doc;
    NewXmlDocument(doc);
    TiXmlElement *root = new TiXmlElement("Profiles");
    char sPermissions[FLAG_COUNT + 1];
    for (uint16_t i = 0; i < iProfileCount; i++) {
        for (int k = 0; k < FLAG_COUNT; k++) {
            sPermissions[k] = ProfilesTable[i]->bPermissions[k] != 0 ? '1' : '0';
        }
        sPermissions[FLAG_COUNT] = '\0';
        AddProfileElement(root, ProfilesTable[i]->sName, sPermissions);
    }
    doc.LinkEndChild(root);
    SaveXmlFile(doc, ProfilesPath());
}

// Works from Default() alone and leaves ProfilesTable untouched, so the constructor can call it
// while the table is still empty.
void ProfileManager::WriteDefaultProfiles() {
    TiXmlDocument doc;
    NewXmlDocument(doc);
    TiXmlElement *root = new TiXmlElement("Profiles");
    char sPermissions[FLAG_COUNT + 1];
    for (int i = 0; i < 4; i++) {
        // The buffer is shared by the four profiles, so it is reset each time; otherwise the
        // rights of "Master" would carry over to the next.
        memset(sPermissions, '0', FLAG_COUNT);
        sPermissions[FLAG_COUNT] = '\0';
        for (const auto &range : Default(i).grants) {
            // Both ends of a range are included: for "VIP", 15 to 18, 31 to 32 and 53 to 55 give
            // nine '1' characters.
            for (int k = range.first; k <= range.second; k++) {
                sPermissions[k] = '1';
            }
        }
        AddProfileElement(root, Default(i).sName, sPermissions);
    }
    doc.LinkEndChild(root);
    SaveXmlFile(doc, ProfilesPath());
}
