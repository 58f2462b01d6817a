// What a setting change does outside the settings store, on the hub's own objects: the
// listeners, the cached user lists, the global send queue, the users with the op-chat right,
// the reserved nicks, the scripts, the text files and the windows. ServerMan::Initialize installs
// it right after it made the store.
#pragma once

#include "foundation/Settingmanager.h"

// The one instance, for SetMan::SetHooks.
SetManHooks *HubSetManHooks();
