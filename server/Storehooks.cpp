/*
 * Lets the ban, registration and profile stores act on the hub without knowing its user or window
 * types. It copies the identifying fields of a user into a StoreUser, keeps the profile indexes of
 * the users in step when profiles are removed or swapped, and passes store changes on to the open
 * windows. A window that does not exist is skipped.
 */
#include "server/Storehooks.h"

#include <cstring>

#include "foundation/Profilemanager.h"
#include "gui/Guiport.h"
#include "server/Colusers.h"
#include "server/User.h"

namespace {

class HubStoreHooksImpl final : public StoreHooks {
public:
    StoreUser UserOf(const User *u) override {
        StoreUser su;
        su.sNick = u->Nick;
        su.szNickLen = u->ui32NickLen;
        su.ui32NickHash = u->ui32NickHash;
        su.sIp = u->sIP;
        // The scan is bounded by the array, so the length is at most sizeof(sIP) - 1.
        su.szIpLen = strnlen(u->sIP, sizeof(u->sIP) - 1);
        su.ui32Ip = u->ui32IP;
        return su;
    }

    void OnlineProfileRemoved(const uint16_t ui16Removed) override {
        if (colUsers == nullptr) {
            return;
        }
        for (User *u = colUsers->llist; u != nullptr; u = u->next) {
            // Profiles are addressed by position, so a removal shifts those behind it. With
            // profile 2 removed, a user with 2 gets -1 (no profile), one with 3 gets 2, and users
            // with 1 or -1 keep their value.
            if (u->iProfile == int32_t(ui16Removed)) {
                u->iProfile = -1;
            } else if (u->iProfile > int32_t(ui16Removed)) {
                u->iProfile--;
            }
        }
    }
    void OnlineProfilesSwapped(const uint16_t a, const uint16_t b) override {
        if (colUsers == nullptr) {
            return;
        }
        for (User *u = colUsers->llist; u != nullptr; u = u->next) {
            // The else matters: after swapping 1 and 4, a user moved from 1 to 4 must not be
            // matched again and moved back.
            if (u->iProfile == int32_t(a)) {
                u->iProfile = b;
            } else if (u->iProfile == int32_t(b)) {
                u->iProfile = a;
            }
        }
    }

    void ErrorBox(const char *sCaption, const char *sText) override { Operator().ErrorBox(sCaption, sText); }

    void RegAdded(RegUser *pReg) override {
        if (RegsForm != nullptr) RegsForm->RegListAdd(pReg);
    }
    void RegChanged(RegUser *pReg) override {
        if (RegsForm != nullptr) RegsForm->RegListChanged(pReg);
    }
    void RegRemoved(const char *sNick) override {
        if (RegsForm != nullptr) RegsForm->RegListRemove(sNick);
    }

    void ProfileAdded(ProfileItem *pProfile) override {
        if (ProfileManForm != nullptr) ProfileManForm->AddProfileItem(pProfile);
    }
    void ProfileRemoved(const uint16_t ui16Profile) override {
        if (ProfileManForm != nullptr) ProfileManForm->RemoveProfileItem(ui16Profile);
    }
    void ProfilesSwapped(const uint16_t ui16From, const uint16_t ui16To) override {
        if (ProfileManForm != nullptr) ProfileManForm->MoveProfileItem(ui16From, ui16To);
    }
    void ProfileRenamed(const uint16_t ui16Profile, const char *sName) override {
        if (ProfileManForm != nullptr) ProfileManForm->RenameProfile(ui16Profile, sName);
    }
    void ProfileRightSet(const uint16_t ui16Profile, const uint16_t ui16Right, const bool bValue) override {
        if (ProfileManForm != nullptr) ProfileManForm->SetPermissionCheck(ui16Profile, ui16Right, bValue);
    }
};

// Lives as long as the process, so the pointer from HubStoreHooks stays valid and must not be
// deleted.
HubStoreHooksImpl hubHooks;

}  // namespace

StoreHooks *HubStoreHooks() {
    return &hubHooks;
}

// Asked for every command: read straight from the user, no hook in between.
bool ProfileManager::HasPermission(const User *u, const int32_t iOption) const {
    // Reads the user's current index, so a change made by the two profile hooks above counts from
    // the next command on.
    return ProfileHasPermission(u->iProfile, iOption);
}
