// The ordered user profiles and their rights (cfg/Profiles.xml).
//
// A profile is a name and 256 right flags; flags 0..55 are the named rights
// below, 56..255 are loaded, kept and saved untouched. Profile 0 is the
// highest rank; a connected user's iProfile of -1 means unregistered, with
// no rights at all. Every rights lookup is bounds-checked: a profile number
// or right outside the table answers "not granted".
//
// Removing or moving a profile renumbers the registered users and the
// connected users in the same step and saves cfg/Profiles.xml together with
// cfg/RegisteredUsers.xml at once. A connected user whose profile is removed
// (it can hold one without a registration, made operator by command) gets -1.
//
// Window thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct User;

struct ProfileItem {
    ProfileItem();
    ~ProfileItem();
    ProfileItem(const ProfileItem &) = delete;
    ProfileItem &operator=(const ProfileItem &) = delete;

    char *sName;                  // NUL-terminated, never null once created
    uint8_t bPermissions[256];    // 1 granted, 0 not
};

class ProfileManager {
public:
    // The named rights: index into bPermissions and character position in
    // the saved Permissions text.
    enum ProfilePermission {
        bIsOP, bNoDefloodGetNickList, bNoDefloodNMyINFO, bNoDefloodSearch,
        bNoDefloodPM, bNoDefloodMainChat, bMassMsg, bTopic, bTempBan,
        bRefreshTxt, bNoTagCheck, bTempUnban, bDelRegUser, bAddRegUser,
        bNoChatLimits, bNoMaxHubCheck, bNoSlotHubRatio, bNoSlotCheck,
        bNoShareLimit, bClrPermBan, bClrTempBan, bGetInfo, bGetBans,
        bRestartScripts, bRestartHub, bTempOP, bGag, bRedirect, bBan, bKick,
        bDrop, bEnterFullHub, bEnterIfIPBan, bAllowedOPChat, bSendAllUserIP,
        bRangeBan, bRangeUnban, bRangeTempBan, bRangeTempUnban,
        bGetRangeBans, bClearRangePermBans, bClearRangeTempBans, bUnban,
        bNoSearchLimits, bSendFullMyinfos, bNoIpCheck, bClose,
        bNoDefloodCTM, bNoDefloodRCTM, bNoDefloodSR, bNoDefloodRecv,
        bNoChatInterval, bNoPMInterval, bNoSearchInterval,
        bNoMaxUsersSameIP, bNoReConnTime,
        PERMISSION_COUNT   // 56
    };
    static constexpr int FLAG_COUNT = 256;
    static constexpr uint16_t MAX_PROFILES = 65535;  // numbers must fit 16 bits

    // Key of each named right as scripts see it ("bIsOP", ...).
    static const char *const PermissionKeys[PERMISSION_COUNT];

    // Loads cfg/Profiles.xml. A missing file gives the four default profiles,
    // written to it. A malformed one is first copied to cfg/Profiles.xml.bad,
    // and cfg/RegisteredUsers.xml (whose numbers name its profiles) to
    // cfg/RegisteredUsers.xml.bad; both copies are named in logs/system.log.
    // Ends the process (exit 1) when even the defaults cannot be loaded or
    // the document has no Profiles element.
    ProfileManager();
    // Saves cfg/Profiles.xml, then frees every profile.
    ~ProfileManager();
    ProfileManager(const ProfileManager &) = delete;
    ProfileManager &operator=(const ProfileManager &) = delete;

    // False for an unregistered user (-1), a profile or right out of range.
    // Defined with the hub's users, in server/Storehooks.cpp.
    bool HasPermission(const User *u, const int32_t iOption) const;
    bool ProfileHasPermission(const int32_t iProfile, const int32_t iOption) const;

    // -1: a profile of that name exists (any letter case); -2: the name holds
    // "|" or a byte below 0x21 taken as signed (space, control, 0x80..0xFF);
    // also when MAX_PROFILES exist; else the new profile's number. An empty
    // name is accepted.
    int32_t TryAddProfile(const char *name);
    // First profile whose name equals (ignoring ASCII case), else -1.
    int32_t IndexOfProfile(const char *name) const;
    // 0: no such profile; -1: a registration holds it; 1: removed (later
    // profiles move up one number; the open profile window is told).
    int32_t RemoveProfile(const uint16_t iProfile);
    // The same for the first profile of that name (ignoring ASCII case).
    int32_t RemoveProfileByName(const char *name);
    // Appends a profile with all flags off. Allocation failure is fatal.
    ProfileItem *CreateProfile(const char *name);
    // Swap profile i with i+1 (down) or i-1 (up) and renumber users; out of
    // range numbers do nothing.
    void MoveProfileDown(const uint16_t iProfile);
    void MoveProfileUp(const uint16_t iProfile);
    // Stores the text as given, any bytes but NUL. False (nothing changed) for an out of range
    // number, an empty text or one with a NUL, which cfg/Profiles.xml could not give back.
    bool ChangeProfileName(const uint16_t iProfile, const char *sName, const size_t szLen);
    // Stores the flag (0 or 1); out of range numbers or rights do nothing.
    void SetPermission(const uint16_t iProfile, const int32_t iOption, const bool bValue);

    // Write cfg/Profiles.xml whole (atomically).
    void SaveProfiles();
    void WriteDefaultProfiles();

    // True when the loaded profiles are the defaults that replaced an
    // unreadable file: the registrations are then not rewritten at load.
    bool LoadedDefaultsOverBadFile() const { return bDefaultsOverBadFile; }

    uint16_t iProfileCount;
    ProfileItem **ProfilesTable;   // exactly iProfileCount entries

private:
    bool LoadXml();
    void Swap(const uint16_t a, const uint16_t b);

    bool bDefaultsOverBadFile;
};

// Lives from start-up to close; null otherwise.
extern ProfileManager *ProfileMan;
