// What the ban, registration and profile stores need from the hub around them: who an
// online user is, the online users' profile numbers when the profiles are renumbered, the
// registered-users and profile windows' reports, and the operator's message boxes. The default answers "no user" and does
// nothing; ServerMan::Initialize installs the hub's own (server/Storehooks.cpp) before it makes
// the stores, and store tests with online users install it themselves. Window thread only.
//
// A connected user's rights (ProfileManager::HasPermission) are read without these hooks:
// that one is defined beside them in server/Storehooks.cpp, where a user's profile is known.
#pragma once

#include <cstddef>
#include <cstdint>

struct User;
struct RegUser;
struct ProfileItem;

// An online user as the stores see it. The texts belong to the user and stay valid while
// it does; neither is null.
struct StoreUser {
    const char * sNick = "";
    size_t szNickLen = 0;
    uint32_t ui32NickHash = 0;
    const char * sIp = "";
    size_t szIpLen = 0;
    uint32_t ui32Ip = 0;          // host order, first octet high
};

class StoreHooks {
public:
    virtual ~StoreHooks() = default;

    // The nick, its hash, the IP text and number of an online user (never null).
    virtual StoreUser UserOf(const User * u) = 0;

    // The online users' profile numbers after profile ui16Removed went (its holders get -1,
    // later ones move up one), and after profiles a and b traded places.
    virtual void OnlineProfileRemoved(const uint16_t ui16Removed) = 0;
    virtual void OnlineProfilesSwapped(const uint16_t a, const uint16_t b) = 0;

    // A message box for the operator (the loaders' notes and errors).
    virtual void ErrorBox(const char * sCaption, const char * sText) = 0;

    // The registered-users window's reports.
    virtual void RegAdded(RegUser * pReg) = 0;
    virtual void RegChanged(RegUser * pReg) = 0;
    virtual void RegRemoved(const char * sNick) = 0;

    // The profile window's reports.
    virtual void ProfileAdded(ProfileItem * pProfile) = 0;
    virtual void ProfileRemoved(const uint16_t ui16Profile) = 0;
    virtual void ProfilesSwapped(const uint16_t ui16From, const uint16_t ui16To) = 0;
    virtual void ProfileRenamed(const uint16_t ui16Profile, const char * sName) = 0;
    virtual void ProfileRightSet(const uint16_t ui16Profile, const uint16_t ui16Right, const bool bValue) = 0;
};

// The hooks in use, never null.
StoreHooks & StoreHooksInUse();
// nullptr restores the default.
void SetStoreHooks(StoreHooks * pHooks);
