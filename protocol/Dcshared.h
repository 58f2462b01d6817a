// Small helpers shared by the command processor's and the chat commands' sources: the closing
// state, a user's right, the hub-security nick, the script arrival hook, the report of a buffer
// it cannot allocate, and the one way every command tells the operators what it did (status
// messages) and decides whether the issuer still gets its own confirmation.
#pragma once

#include <cstdarg>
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

// The hub-security nick (the settings' one getter).
using ::HubSec;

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

// A text formatted into sBuf (szSize bytes) behind iAt bytes already there; the total length, or
// 0 when it does not fit (reported under sTag).
int FormatAt(char *sBuf, const size_t &szSize, const int iAt, const char *sTag, const char *sFmt, ...)
    __attribute__((format(printf, 5, 6)));
int VFormatAt(char *sBuf, const size_t &szSize, const int iAt, const char *sTag, const char *sFmt, va_list ap);

// Where status messages go: nowhere with SendStatusMessages off, else as a private message from
// the hub-security nick to every operator (SendStatusMessagesAsPm), or to their main chat.
enum class StatusForm { None, Pm, MainChat };
StatusForm StatusMessages();

// The private-message form's "<hub-security nick> $" in front of the status text; its length,
// 0 for the main-chat form, -1 when it did not fit.
int StatusPrefix(char *sBuf, const size_t &szSize, const StatusForm &form, const char *sTag);

// A finished status text of iLen bytes (nothing when iLen is 0 or less): one single item of
// kind "private message to operators" or one line in the operators' main chat.
void SendStatus(const char *sText, const int &iLen, const StatusForm &form);

// Formats "<hub-security nick> *** ..." (sFmt begins with it) into sBuf behind the form's prefix
// and sends it to the operators. True when a status message went out; false when status
// messages are off or the text did not fit (reported under sTag).
bool SendStatusf(char *sBuf, const size_t &szSize, const char *sTag, const char *sFmt, ...)
    __attribute__((format(printf, 4, 5)));
bool VSendStatusf(char *sBuf, const size_t &szSize, const char *sTag, const char *sFmt, va_list ap);

// The time of a timed ban: a decimal count of digits and one unit letter of AddBanPeriod (m, h,
// d, w, M, Y), szLen bytes at sTime. Gives the current time and the end; false for any other
// text, a count of 0 and an end that cannot be represented (then no ban is to be made).
bool ParseBanTime(const char *sTime, const size_t &szLen, int64_t &i64Now, int64_t &i64End);

// How much of a received command a trace may show: a chat command that carries a password
// (typed in main chat or sent to the hub bot) and "$MyPass" show up to their keyword, followed
// by " ...|"; the length to show then, or szLen for a command shown whole.
size_t TraceCut(const User *u, const char *sData, const size_t &szLen);

// The issuer's own confirmation: only when no status message went out to it as an operator.
inline bool WantsConfirmation(const User *u, const StatusForm &form) {
    return form == StatusForm::None || (u->ui32UserFlags & UF_OPERATOR) == 0;
}

// The profile rule: a registered target of a higher rank (lower number) is protected.
inline bool Protected(const User *pIssuer, const User *pTarget) {
    return pTarget->iProfile != -1 && pTarget->iProfile < pIssuer->iProfile;
}

}  // namespace dcshared
