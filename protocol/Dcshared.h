// Small helpers shared by the command processor's sources: the closing state, a user's right,
// the hub-security nick, the script arrival hook and the report of a buffer it cannot allocate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/Logs.h"
#include "foundation/Profilemanager.h"
#include "foundation/Qvstring.h"
#include "foundation/Settingmanager.h"
#include "scripting/Luascriptmanager.h"
#include "server/Listreport.h"
#include "server/User.h"

namespace dcshared {

inline bool IsClosed(const User *u) { return u->ui8LoginState >= STATE_CLOSING; }

inline bool HasRight(const User *u, const int32_t iRight) {
    return ProfileMan != nullptr && ProfileMan->HasPermission(u, iRight);
}

// The hub-security nick; "" when none is set.
inline const char *HubSec() {
    const char *s = SettingManager->sPreTexts[SETPRETXT_HubSec];
    return s != nullptr ? s : "";
}

// True when a script took the command (it goes no further).
inline bool Arrival(User *u, char *sData, const uint8_t ui8Arrival, const uint32_t &iLen) {
    return ScriptManager != nullptr && ScriptManager->DispatchArrival(u, sData, ui8Arrival, iLen);
}

// "[BUF] <nick> (<ip>) Cannot allocate <n> bytes of memory for DcCommands::<site>! ..." to the
// debug log.
inline void ReportAllocFor(const User *u, const size_t &szSize, const char *sSite) {
    AppendDebugLog(string("[BUF] ", UserReportName(u)) + " Cannot allocate " + string((uint64_t)szSize) +
                   " bytes of memory for DcCommands::" + sSite + "! " + string((int32_t)HubHeapValidation()) +
                   MemoryUsageText());
}

}  // namespace dcshared
