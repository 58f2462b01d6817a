/*
 * Keeps one process-wide pointer to the hooks in use. It starts at a built-in object that does
 * nothing, so the stores can call through it before the hub has installed its own.
 */
#include "foundation/Storehooks.h"

namespace {

// Until the hub installs its own: no online users, no windows, no operator.
class NoStoreHooks final : public StoreHooks {
public:
    StoreUser UserOf(const User *) override { return StoreUser(); }
    void OnlineProfileRemoved(const uint16_t) override {}
    void OnlineProfilesSwapped(const uint16_t, const uint16_t) override {}
    void ErrorBox(const char *, const char *) override {}
    void RegAdded(RegUser *) override {}
    void RegChanged(RegUser *) override {}
    void RegRemoved(const char *) override {}
    void ProfileAdded(ProfileItem *) override {}
    void ProfileRemoved(const uint16_t) override {}
    void ProfilesSwapped(const uint16_t, const uint16_t) override {}
    void ProfileRenamed(const uint16_t, const char *) override {}
    void ProfileRightSet(const uint16_t, const uint16_t, const bool) override {}
};

NoStoreHooks noHooks;
StoreHooks * pInUse = &noHooks;

}  // namespace

StoreHooks & StoreHooksInUse() {
    return *pInUse;
}

// The object stays the caller's. Nothing here deletes it, so it must live until another one or
// nullptr replaces it.
void SetStoreHooks(StoreHooks * pHooks) {
    pInUse = pHooks != nullptr ? pHooks : &noHooks;
}
