// Flood protection: per-user limits on how often each kind of traffic may be sent, and the
// actions taken when a limit is passed (from dropping the command up to a permanent ban).
// Stateless: every counter and window start lives in the User record, every limit, window and
// action is a setting. A check answers true when the command must be dropped (it was acted upon).
// Callers skip a level whose action setting is 0 and users whose profile has the exempting right.
// Times are seconds of the hub's uptime counter. Window thread only.
#pragma once

#include <cstdint>

struct User;

enum DefloodType : uint8_t {
    DEFLOOD_GETNICKLIST = 0,
    DEFLOOD_MYINFO = 1,
    DEFLOOD_SEARCH = 2,
    DEFLOOD_CHAT = 3,
    DEFLOOD_PM = 4,
    DEFLOOD_SAME_SEARCH = 5,
    DEFLOOD_SAME_PM = 6,
    DEFLOOD_SAME_CHAT = 7,
    DEFLOOD_SAME_MULTI_PM = 8,
    DEFLOOD_SAME_MULTI_CHAT = 9,
    DEFLOOD_CTM = 10,
    DEFLOOD_RCTM = 11,
    DEFLOOD_SR = 12,
    DEFLOOD_MAX_DOWN = 13,
    INTERVAL_CHAT = 14,
    INTERVAL_PM = 15,
    INTERVAL_SEARCH = 16,
};

enum DefloodAction : uint8_t {
    DEFLOOD_ACTION_DISABLED = 0,
    DEFLOOD_ACTION_IGNORE = 1,
    DEFLOOD_ACTION_WARN = 2,
    DEFLOOD_ACTION_DISCONNECT = 3,
    DEFLOOD_ACTION_KICK = 4,
    DEFLOOD_ACTION_TEMPBAN = 5,
    DEFLOOD_ACTION_PERMBAN = 6,
};

// `sPmTarget`: the nick a flooding private message was addressed to, or nullptr. When given,
// every text to the flooder is wrapped as a private message from that nick.

// At most `i16Limit` messages per window of `ui32Window` seconds.
bool DeFloodCheckRate(User* u, const uint8_t& ui8Kind, const int16_t& i16Action, uint16_t& ui16Count,
                      uint64_t& ui64Start, const int16_t& i16Limit, const uint32_t& ui32Window,
                      const char* sPmTarget = nullptr);
// The same text at most `i16Limit` times per window. The caller clears bNotRepeated first and,
// when it comes back set, remembers the new text (UserSetLastChat/PM/Search).
bool DeFloodCheckRepeat(User* u, const uint8_t& ui8Kind, const int16_t& i16Action, uint16_t& ui16Count,
                        uint64_t& ui64Start, const int16_t& i16Limit, const uint32_t& ui32Window,
                        const char* sNewData, const uint32_t& ui32NewLen, const char* sLastData,
                        const uint16_t& ui16LastLen, bool& bNotRepeated, const char* sPmTarget = nullptr);
// At most `i16LimitKb` kilobytes received per window; true: leave the socket unread for now.
bool DeFloodCheckReceived(User* u, const uint8_t& ui8Kind, const int16_t& i16Action, uint32_t& ui32Bytes,
                          uint64_t& ui64Start, const int16_t& i16LimitKb, const uint32_t& ui32Window);
// At most `i16Limit` messages per window; a dropped one is answered with the seconds left.
bool DeFloodCheckInterval(User* u, const uint8_t& ui8Kind, uint16_t& ui16Count, uint64_t& ui64Start,
                          const int16_t& i16Limit, const uint32_t& ui32Window, const char* sPmTarget = nullptr);

// Takes the action `i16Action` against the user (Ignore and Warn raise ui16Count, except kind 13).
void DeFloodDoAction(User* u, const uint8_t& ui8Kind, const int16_t& i16Action, uint16_t& ui16Count,
                     const char* sPmTarget);
// After a warn event: warns, or escalates by DefloodWarningAction and closes the user (true).
bool DeFloodCheckForWarn(User* u, const uint8_t& ui8Kind, const char* sPmTarget);
// The kind's warning (0), reason (1) or report name (2) in the current language; "" above kind 16.
const char* DeFloodTextFor(const uint8_t ui8Kind, const uint8_t ui8Which);
// Tells the operators (when DefloodReport is on) and the UDP debug listeners about a closed flooder.
void DeFloodReport(User* u, const uint8_t ui8Kind, const char* sAction);
