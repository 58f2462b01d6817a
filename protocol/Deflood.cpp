/*
 * Decides whether a user's commands come too often, repeat too much or carry too much data, and
 * answers with a notice, a warning, a disconnect or a ban. The check functions work on counters
 * and window starts owned by the caller and return true when the command is over its limit.
 * Reaching a limit leads to DeFloodDoAction; warnings add up in the user's iDefloodWarns until
 * DeFloodCheckForWarn escalates them. All texts share the one buffer msg, so a notice must be
 * handed over before DeFloodReport formats its own text.
 */
#include "protocol/Deflood.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "foundation/Hashbanmanager.h"
#include "foundation/Languagemanager.h"
#include "foundation/Logs.h"
#include "foundation/Settingmanager.h"
#include "foundation/Utility.h"
#include "server/Globalqueue.h"
#include "server/Servermanager.h"
#include "server/Udpdebug.h"
#include "server/User.h"

namespace {

// One buffer for every text of the unit; each function formats its whole text before sending.
char msg[1024];

struct KindTexts {
    LanguageIds warning, reason, report;
};

// Indexed by the flood kind, so the order of the rows is fixed and the bound in DeFloodTextFor
// must follow the table size. The last three rows serve waiting times and use one text for all
// three columns.
const KindTexts kKindTexts[17] = {
    {LAN_PleaseDontFloodWithGetNickList, LAN_GetNickListFlooding, LAN_GetNickListFlooder},
    {LAN_PleaseDontFloodWithMyINFO, LAN_MyINFOFlooding, LAN_MyINFOFlooder},
    {LAN_PleaseDontFloodWithSearches, LAN_SearchFlooding, LAN_SearchFlooder},
    {LAN_PleaseDontFloodChat, LAN_ChatFlooding, LAN_ChatFlooder},
    {LAN_PleaseDontFloodWithPM, LAN_PMFlooding, LAN_PMFlooder},
    {LAN_PleaseDontFloodWithSameSearches, LAN_SameSearchFlooding, LAN_SameSearchFlooder},
    {LAN_PleaseDontFloodWithSamePM, LAN_SamePMFlooding, LAN_SamePMFlooder},
    {LAN_PleaseDontFloodSameChat, LAN_SameChatFlooding, LAN_SameChatFlooder},
    {LAN_PleaseDontFloodSameMultiPM, LAN_SameMultiPMFlooding, LAN_SameMultiPMFlooder},
    {LAN_PleaseDontFloodSameMultiChat, LAN_SameMultiChatFlooding, LAN_SameMultiChatFlooder},
    {LAN_PleaseDontFloodWithCTM, LAN_CTMFlooding, LAN_CTMFlooder},
    {LAN_PleaseDontFloodWithRCTM, LAN_RCTMFlooding, LAN_RCTMFlooder},
    {LAN_PleaseDontFloodWithSR, LAN_SRFlooding, LAN_SRFlooder},
    {LAN_PleaseDontFloodWithData, LAN_DataFlooding, LAN_DataFlooder},
    {LAN_SecBeforeNextChatMsg, LAN_SecBeforeNextChatMsg, LAN_SecBeforeNextChatMsg},
    {LAN_SecBeforeNextPM, LAN_SecBeforeNextPM, LAN_SecBeforeNextPM},
    {LAN_SecBeforeNextSearch, LAN_SecBeforeNextSearch, LAN_SecBeforeNextSearch},
};


uint64_t Now() { return ui64UptimeTick; }

bool WindowOpen(const uint64_t& ui64Start, const uint32_t& ui32Window) {
    // The sum is made in 64 bits, so it does not wrap at the 32-bit limit. The end is exclusive: a
    // window of 10 started at 100 is open at 109 and closed at 110.
    return ui64Start + uint64_t(ui32Window) > Now();
}

// Counters stop at their largest value instead of wrapping to 0.
void Raise(uint16_t& c) {
    if (c != UINT16_MAX) ++c;
}

// The event that opens a window counts as its first, hence 1 and not 0. The constant false lets a
// check return this call directly as "not flooding".
bool Restart(uint16_t& c, uint64_t& ui64Start) {
    ui64Start = Now();
    c = 1;
    return false;
}

// Writes the private-message prefix into msg; returns its length, or -1 when it does not fit.
int PmPrefix(User* u, const char* sPmTarget, const char* sTag) {
    // Without a target the text goes out in main-chat form, starting at offset 0; -1 stays
    // reserved for a prefix that does not fit.
    if (sPmTarget == nullptr) return 0;
    int n = std::snprintf(msg, sizeof msg, "$To: %s From: %s $", u->Nick, sPmTarget);
    return CheckFormatResult(n, sizeof msg, sTag) ? n : -1;
}

// Appends one formatted line behind `iPrefix` bytes of msg; returns the total length or 0.
template <typename... Args>
int AppendLine(int iPrefix, const char* sTag, const char* sFormat, Args... args) {
    // iPrefix must be a length already accepted for msg, or the remaining room would wrap.
    int n = std::snprintf(msg + iPrefix, sizeof msg - size_t(iPrefix), sFormat, args...);
    if (!CheckFormatResultAt(n, iPrefix + n, sizeof msg, sTag)) return 0;
    return iPrefix + n;
}

// Used for the last notice on paths that end in UserClose; users who stay connected get theirs
// through UserQueueData. A length of 0, from a text that did not fit, sends nothing but does not
// stop the punishment.
void SendNow(User* u, int iLen) {
    if (iLen > 0) UserSendNow(u, msg, size_t(iLen));
}

// The ban, notice and report of the Kick, TempBan and PermBan actions and escalations; the
// format tags continue from iTagFirst (Kick iTagFirst + 1, TempBan + 2, PermBan + 3).
enum class Punish { Kick, TempBan, PermBan };

// Sets the ban first, then tells the user, then the operators, and leaves UserClose to the caller.
// With iTagFirst 3 the tags end in 4, 5 and 6, which keeps them apart from the numbers the callers
// use themselves.
void Punishment(User* u, const uint8_t& ui8Kind, Punish p, int iPrefix, const char* sTagBase, int iTagFirst) {
    const char* sReason = DeFloodTextFor(ui8Kind, 1);
    char sTag[40];
    int len = 0;
    const char* sReport = nullptr;
    switch (p) {
        case Punish::Kick:
            // A kick is entered as a temporary ban with a time of 0, where the real one below
            // passes the configured time.
            hashBanManager->TempBan(u, sReason, nullptr, 0, 0, false);
            std::snprintf(sTag, sizeof sTag, "%s%d", sTagBase, iTagFirst + 1);
            len = AppendLine(iPrefix, sTag, "<%s> %s: %s!|", HubSec(), Lang(LAN_YouBeingKickedBecause), sReason);
            sReport = Lang(LAN_WasKicked);
            break;
        case Punish::TempBan:
            hashBanManager->TempBan(u, sReason, nullptr, SettingManager->iShorts[SETSHORT_DefloodTempBanTime], 0,
                                    false);
            std::snprintf(sTag, sizeof sTag, "%s%d", sTagBase, iTagFirst + 2);
            len = AppendLine(iPrefix, sTag, "<%s> %s: %s %s: %s!|", HubSec(), Lang(LAN_YouBeenTempBannedTo),
                             formatTime(uint64_t(SettingManager->iShorts[SETSHORT_DefloodTempBanTime])),
                             Lang(LAN_BecauseLwr), sReason);
            sReport = Lang(LAN_WasTemporaryBanned);
            break;
        case Punish::PermBan:
            hashBanManager->Ban(u, sReason, nullptr, false);
            std::snprintf(sTag, sizeof sTag, "%s%d", sTagBase, iTagFirst + 3);
            len = AppendLine(iPrefix, sTag, "<%s> %s: %s!|", HubSec(), Lang(LAN_YouAreBeingBannedBecause), sReason);
            sReport = Lang(LAN_WasBanned);
            break;
    }
    // This has to come before the report, which overwrites the notice in msg.
    SendNow(u, len);
    if (sReport) DeFloodReport(u, ui8Kind, sReport);
}

// Step 3 of the rate check, shared by the repeat check: beyond the limit in an open window.
bool OverLimit(User* u, const uint8_t& ui8Kind, const int16_t& i16Action, uint16_t& c, const int16_t& i16Limit,
               const char* sPmTarget) {
    // Only the warn action speaks up again while the flood goes on; for the other actions the
    // command is just counted and refused. With a limit of 5 the next warning comes when the
    // counter stands at 10.
    if (i16Action == DEFLOOD_ACTION_WARN && uint32_t(c) == 2u * uint32_t(i16Limit)) {
        ++u->iDefloodWarns;
        // True means the warning escalated and the user was closed, so the counter no longer
        // matters.
        if (DeFloodCheckForWarn(u, ui8Kind, sPmTarget)) return true;
        // Steps back by one limit so that warnings recur: from 10 with a limit of 5 it falls to 5,
        // is raised to 6 below, and reaches 10 again after four more events.
        c = uint16_t(c - uint16_t(i16Limit));
    }
    Raise(c);
    return true;
}

}  // namespace

const char* DeFloodTextFor(const uint8_t ui8Kind, const uint8_t ui8Which) {
    if (ui8Kind > 16) return "";
    const KindTexts& t = kKindTexts[ui8Kind];
    return Lang(ui8Which == 0 ? t.warning : ui8Which == 1 ? t.reason : t.report);
}

// Counts events in a window that starts with the first one and is not extended by later ones. With
// a limit of 3, the first three events pass and leave the counter at 3; the fourth finds it equal
// to the limit and triggers the action. Later ones in the same window go to OverLimit.
bool DeFloodCheckRate(User* u, const uint8_t& ui8Kind, const int16_t& i16Action, uint16_t& c, uint64_t& ui64Start,
                      const int16_t& i16Limit, const uint32_t& ui32Window, const char* sPmTarget) {
    // A negative limit is treated as 0, since the counter is unsigned.
    uint16_t L = uint16_t(i16Limit < 0 ? 0 : i16Limit);
    if (c == 0) return Restart(c, ui64Start);
    if (!WindowOpen(ui64Start, ui32Window)) return Restart(c, ui64Start);
    if (c == L) {
        // The action gets the counter itself: ignore and warn raise it past the limit, so the next
        // event takes the OverLimit path and the notice is not repeated for each command.
        DeFloodDoAction(u, ui8Kind, i16Action, c, sPmTarget);
        return true;
    }
    if (c > L) return OverLimit(u, ui8Kind, i16Action, c, i16Limit, sPmTarget);
    Raise(c);
    return false;
}

bool DeFloodCheckRepeat(User* u, const uint8_t& ui8Kind, const int16_t& i16Action, uint16_t& c, uint64_t& ui64Start,
                        const int16_t& i16Limit, const uint32_t& ui32Window, const char* sNewData,
                        const uint32_t& ui32NewLen, const char* sLastData, const uint16_t& ui16LastLen,
                        bool& bNotRepeated, const char* sPmTarget) {
    // Equal lengths and a stored text are established before memcmp, which therefore reads no more
    // than either text holds. The comparison comes last because it is the costly part.
    bool bRepeat = ui32NewLen == ui16LastLen && sLastData != nullptr && ui64Start <= Now() &&
                   WindowOpen(ui64Start, ui32Window) && memcmp(sNewData, sLastData, ui32NewLen) == 0;
    if (!bRepeat) {
        // Set only here and never cleared, so the caller must pass it in as false. Counter and
        // window start stay as they are for a new text.
        bNotRepeated = true;
        return false;
    }
    uint16_t L = uint16_t(i16Limit < 0 ? 0 : i16Limit);
    // Unlike the rate check this one does not restart the window or the counter; both are the
    // caller's to reset. Starting from 0 with a limit of 3, three repeats pass and the fourth
    // triggers the action.
    if (c < L) {
        Raise(c);
        return false;
    }
    if (c == L) {
        DeFloodDoAction(u, ui8Kind, i16Action, c, sPmTarget);
        if (u->ui8LoginState < STATE_CLOSING) Raise(c);
        return true;
    }
    return OverLimit(u, ui8Kind, i16Action, c, i16Limit, sPmTarget);
}

bool DeFloodCheckReceived(User* u, const uint8_t& ui8Kind, const int16_t& i16Action, uint32_t& ui32Bytes,
                          uint64_t& ui64Start, const int16_t& i16LimitKb, const uint32_t& ui32Window) {
    // Whole kilobytes, rounded down: 2047 bytes count as 1 and 2048 as 2, so a limit of 2 is
    // reached exactly at 2048.
    uint16_t kb = uint16_t(ui32Bytes >> 10);
    bool bOpen = WindowOpen(ui64Start, ui32Window);
    if (!bOpen || int32_t(kb) < int32_t(i16LimitKb)) {
        if (bOpen) return false;
        // A new window forgets the earlier hit together with the byte count; otherwise a user who
        // once reached the limit would be refused at the next hit without any action.
        u->ui32UserFlags &= ~uint32_t(UF_RECV_LIMIT_HIT);
        ui64Start = Now();
        ui32Bytes = 0;
        return false;
    }
    // The flag limits the action to one per window, while further data is still reported as over
    // the limit.
    if (u->ui32UserFlags & UF_RECV_LIMIT_HIT) return true;
    u->ui32UserFlags |= UF_RECV_LIMIT_HIT;
    // DeFloodDoAction may raise the counter it is given. The copy keeps that away from the byte
    // count, which is not a count of events.
    uint16_t ui16Copy = uint16_t(ui32Bytes & 0xFFFF);
    DeFloodDoAction(u, ui8Kind, i16Action, ui16Copy, nullptr);
    return true;
}

bool DeFloodCheckInterval(User* u, const uint8_t& ui8Kind, uint16_t& c, uint64_t& ui64Start, const int16_t& i16Limit,
                          const uint32_t& ui32Window, const char* sPmTarget) {
    if (c == 0) return Restart(c, ui64Start);
    if (!WindowOpen(ui64Start, ui32Window)) return Restart(c, ui64Start);
    // With a limit of 1, the event that opens the window is the only one allowed until it ends.
    if (int32_t(c) < int32_t(i16Limit)) {
        Raise(c);
        return false;
    }
    Raise(c);
    int iPrefix = PmPrefix(u, sPmTarget, "DeFloodCheckInterval1");
    // The command is refused even if the notice cannot be built.
    if (iPrefix < 0) return true;
    // The window is known to be open, so at least 1 is left. Started at 100 with a window of 10, a
    // command at 104 is told to wait 6.
    int64_t i64Left = int64_t(ui64Start + uint64_t(ui32Window) - Now());
    int len = AppendLine(iPrefix, "DeFloodCheckInterval2", "<%s> %s %" PRId64 " %s.|", HubSec(), Lang(LAN_PleaseWait),
                         i64Left, DeFloodTextFor(ui8Kind, 0));
    if (len > 0) UserQueueData(u, msg, size_t(len));
    return true;
}

void DeFloodDoAction(User* u, const uint8_t& ui8Kind, const int16_t& i16Action, uint16_t& c, const char* sPmTarget) {
    // The range tests here and below rely on the numeric order of the action constants: disabled
    // lowest, ignore before warn, the closing actions after it.
    if (i16Action <= DEFLOOD_ACTION_DISABLED || i16Action > DEFLOOD_ACTION_PERMBAN) return;
    int iPrefix = PmPrefix(u, sPmTarget, "DeFloodDoAction1");
    if (iPrefix < 0) {
        // A target nick too long for the prefix must not let a flood go unpunished: the closing
        // actions still happen, with their notice in main-chat form, and a warn event still
        // counts towards the escalation (its warning never carries the prefix).
        if (i16Action < DEFLOOD_ACTION_WARN) return;
        iPrefix = 0;
    }
    switch (i16Action) {
        case DEFLOOD_ACTION_IGNORE: {
            int len = AppendLine(iPrefix, "DeFloodDoAction2", "<%s> %s!|", HubSec(), DeFloodTextFor(ui8Kind, 0));
            if (len > 0) UserQueueData(u, msg, size_t(len));
            // Moves the counter off the limit so that this notice is sent once. The received-data
            // kind is left out, as it uses a flag for that purpose.
            if (ui8Kind != DEFLOOD_MAX_DOWN) Raise(c);
            return;
        }
        case DEFLOOD_ACTION_WARN:
            // Must be raised before the call, which compares the total including this warning.
            ++u->iDefloodWarns;
            if (!DeFloodCheckForWarn(u, ui8Kind, sPmTarget) && ui8Kind != DEFLOOD_MAX_DOWN) Raise(c);
            return;
        case DEFLOOD_ACTION_DISCONNECT: {
            int len = AppendLine(iPrefix, "DeFloodDoAction3", "<%s> %s!|", HubSec(), DeFloodTextFor(ui8Kind, 0));
            // Sent before the report because both texts are built in msg.
            SendNow(u, len);
            DeFloodReport(u, ui8Kind, Lang(LAN_WasDisconnected));
            break;
        }
        case DEFLOOD_ACTION_KICK:
            Punishment(u, ui8Kind, Punish::Kick, iPrefix, "DeFloodDoAction", 3);
            break;
        case DEFLOOD_ACTION_TEMPBAN:
            Punishment(u, ui8Kind, Punish::TempBan, iPrefix, "DeFloodDoAction", 3);
            break;
        case DEFLOOD_ACTION_PERMBAN:
            Punishment(u, ui8Kind, Punish::PermBan, iPrefix, "DeFloodDoAction", 3);
            break;
    }
    // Reached only by the actions that end the connection; ignore and warn have returned above.
    UserClose(u);
}

// Returns false after a mere warning and true after closing the user, so callers must stop
// handling the command's counter on true.
bool DeFloodCheckForWarn(User* u, const uint8_t& ui8Kind, const char* sPmTarget) {
    // The caller has already counted the present warning. With a configured count of 3, the first
    // two only warn and the third escalates.
    if (uint32_t(SettingManager->iShorts[SETSHORT_DefloodWarningCount]) > u->iDefloodWarns) {
        int len = AppendLine(0, "DeFloodCheckForWarn1", "<%s> %s!|", HubSec(), DeFloodTextFor(ui8Kind, 0));
        if (len > 0) UserQueueData(u, msg, size_t(len));
        return false;
    }
    int iPrefix = PmPrefix(u, sPmTarget, "DeFloodCheckForWarn2");
    if (iPrefix < 0) iPrefix = 0;  // escalate all the same, notice in main-chat form
    switch (SettingManager->iShorts[SETSHORT_DefloodWarningAction]) {
        case 0: {
            int len = AppendLine(iPrefix, "DeFloodCheckForWarn3", "<%s> %s: %s!|", HubSec(),
                                 Lang(LAN_YouAreBeingDisconnectedBecause), DeFloodTextFor(ui8Kind, 1));
            SendNow(u, len);
            DeFloodReport(u, ui8Kind, Lang(LAN_WasDisconnected));
            break;
        }
        case 1:
            Punishment(u, ui8Kind, Punish::Kick, iPrefix, "DeFloodCheckForWarn", 3);
            break;
        case 2:
            Punishment(u, ui8Kind, Punish::TempBan, iPrefix, "DeFloodCheckForWarn", 3);
            break;
        case 3:
            Punishment(u, ui8Kind, Punish::PermBan, iPrefix, "DeFloodCheckForWarn", 3);
            break;
        // An unknown setting value gives no notice, ban or report, but the user is still closed
        // below.
        default:
            break;
    }
    UserClose(u);
    return true;
}

// Overwrites msg, so callers send their own text first. It reads the user's nick and address, and
// is called before UserClose.
void DeFloodReport(User* u, const uint8_t ui8Kind, const char* sAction) {
    if (SettingManager->bBools[SETBOOL_DefloodReport]) {
        if (SettingManager->bBools[SETBOOL_SendStatusMessagesAsPm]) {
            // The private-message form puts the sender's nick and " $" in front of the same line
            // that the main-chat form sends alone.
            int n = std::snprintf(msg, sizeof msg, "%s $<%s> *** %s %s %s %s %s.|", HubSec(), HubSec(),
                                  DeFloodTextFor(ui8Kind, 2), u->Nick, Lang(LAN_WithIP), u->sIP, sAction);
            if (CheckFormatResult(n, sizeof msg, "DeFloodReport1")) {
                QueueDataItem* item = globalQ->CreateQueueDataItem(msg, uint32_t(n), 1, -1, nullptr);
                if (item) globalQ->AppendSingleItem(item);
            }
        } else {
            int n = std::snprintf(msg, sizeof msg, "<%s> *** %s %s %s %s %s.|", HubSec(), DeFloodTextFor(ui8Kind, 2),
                                  u->Nick, Lang(LAN_WithIP), u->sIP, sAction);
            if (CheckFormatResult(n, sizeof msg, "DeFloodReport2")) globalQ->OPStore(msg, size_t(n));
        }
    }
    // Stands outside the setting test: the debug line is sent even with operator reports switched
    // off, provided UdpDebug exists.
    int n = std::snprintf(msg, sizeof msg, "[SYS] Flood type %d from %s (%s) - user closed.", int(ui8Kind), u->Nick,
                          u->sIP);
    if (CheckFormatResult(n, sizeof msg, "DeFloodReport3") && UdpDebug) UdpDebug->Broadcast(msg, size_t(n));
}
