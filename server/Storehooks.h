// What the ban, registration and profile stores need from the hub: its online users and
// its windows. ServerMan::Initialize installs it before it makes the stores.
#pragma once

#include "foundation/Storehooks.h"

// The one instance, for SetStoreHooks.
StoreHooks *HubStoreHooks();
