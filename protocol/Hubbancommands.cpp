// The chat commands of the ban store: nick and IP bans and their lifting, the ban lists and
// checks, and the IP-range bans. Each keyword's case checks its command length and runs its
// handler; the issuer's right was checked by the interpreter. Arguments are cut in place.
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/Hashbanmanager.h"
#include "foundation/Hashregmanager.h"
#include "foundation/Logs.h"
#include "foundation/Profilemanager.h"
#include "foundation/Qvstring.h"
#include "foundation/Settingmanager.h"
#include "foundation/Utility.h"
#include "platform/Clock.h"
#include "protocol/Hubcommandcases.h"
#include "protocol/Hubcommands.h"
#include "server/Hashusrmanager.h"
#include "server/Udpdebug.h"
#include "server/User.h"

using namespace hubcmd;
using dcshared::HubSec;
using dcshared::Protected;

namespace {

using PM = ProfileManager;

// "full" directly before "banned" / "temp banned" in the texts of a full ban.
const char *FullWord(const bool bFull) { return bFull ? Lang(LAN_FullLwr) : ""; }

// A missing reason reaches the handlers as nullptr, which must not be passed to a %s. Texts that
// always carry a "because" part take the reason through here; those with a separate form for a
// missing reason test sReason themselves.
const char *ReasonOrNone(const char *sReason) { return sReason != nullptr ? sReason : Lang(LAN_NoReasonSpecified); }

// The arguments cut at blanks into at most n parts, the last taking the rest (blanks and all).
// A part that is missing is "", an empty last part (the reason) is nullptr.
void Split(char *sArgs, char **parts, const size_t n) {
    // With n = 3, "abc 2d too loud" gives "abc", "2d" and "too loud", while "abc" alone gives
    // "abc", "" and nullptr. Two blanks in a row make an empty part: "abc  2d" has the time "" and
    // the reason "2d". The blanks are overwritten in the argument buffer, so the parts point into
    // it and stay valid only as long as it does.
    char *p = sArgs;
    for (size_t i = 0; i < n; i++) {
        parts[i] = p;
        if (i + 1 == n) {
            break;
        }
        // Once the arguments have run out p stays nullptr, and the remaining parts become nullptr
        // too; the test keeps strchr from being called on it.
        char *pBlank = p != nullptr ? strchr(p, ' ') : nullptr;
        if (pBlank == nullptr) {
            p = nullptr;
        } else {
            *pBlank = '\0';
            p = pBlank + 1;
        }
    }
    // One shared empty string stands in for the missing parts, so callers can look at part[0][0]
    // without a null test. It is an array because the parts are char pointers; nothing may be
    // written through such a part, as later commands get the same byte.
    static char sNone[1] = "";
    for (size_t i = 0; i + 1 < n; i++) {
        if (parts[i] == nullptr) {
            parts[i] = sNone;
        }
    }
    // A reason that is absent and one that is empty, as after a trailing blank, end up alike, so
    // the handlers need a single null test. The index n - 1 requires n to be at least 1.
    if (parts[n - 1] != nullptr && parts[n - 1][0] == '\0') {
        parts[n - 1] = nullptr;
    }
}

// A status message that should have gone out but did not fit: the command ends there.
bool StatusFailed(const bool bSent) { return !bSent && dcshared::StatusMessages() != dcshared::StatusForm::None; }

// The attribute makes the compiler check the arguments against the format, which is parameter 2
// with its values from parameter 3 on.
void SysLine(const char *sTag, const char *sFmt, ...) __attribute__((format(printf, 2, 3)));
void SysLine(const char *sTag, const char *sFmt, ...) {
    // Without a debug broadcaster the line is dropped before any formatting is done, so callers
    // need no test of their own.
    if (UdpDebug == nullptr) {
        return;
    }
    // The line has a buffer of its own instead of c.msg, which also lets SysLine be called where
    // no Cmd is at hand.
    char sLine[kReplySize];
    va_list ap;
    va_start(ap, sFmt);
    const int iLen = dcshared::VFormatAt(sLine, sizeof(sLine), 0, sTag, sFmt, ap);
    va_end(ap);
    // A result of 0 or less means there is no usable line, and the cast to size_t must not see a
    // negative length.
    if (iLen > 0) {
        UdpDebug->Broadcast(sLine, (size_t)iLen);
    }
}

// The notice to a user about to be closed, sent at once.
void Notice(Cmd &c, User *pTo, const char *sTag, const char *sFmt, ...) __attribute__((format(printf, 4, 5)));
// The text is built from the start of c.msg, the scratch buffer that ListHead and Piece use as
// well, so anything still needed from there has to be copied out before the call. A text that
// could not be formatted is left out silently and the caller goes on to close the user all the
// same.
void Notice(Cmd &c, User *pTo, const char *sTag, const char *sFmt, ...) {
    va_list ap;
    va_start(ap, sFmt);
    const int iLen = dcshared::VFormatAt(c.msg, kReplySize, 0, sTag, sFmt, ap);
    va_end(ap);
    if (iLen > 0) {
        UserSendNow(pTo, c.msg, (size_t)iLen);
    }
}

// A nick whose owner ranks above the issuer: the online user's profile, or for an offline nick
// that of its registration.
bool NickProtected(const Cmd &c, const User *pOnline, const char *sNick) {
    // For an online user the live record decides and the registration is not looked up.
    // CheckNickBan and the unban commands do not ask this question; the two nick-ban commands do,
    // because they also accept nicks that are offline.
    if (pOnline != nullptr) {
        return Protected(c.u, pOnline);
    }
    // A lower profile number ranks higher: a nick registered with profile 0 is protected from an
    // issuer with profile 2, since 0 < 2, while one with profile 2 is not. An offline nick without
    // a registration is not protected.
    const RegUser *pReg = hashRegManager->Find(sNick, strlen(sNick));
    return pReg != nullptr && (int32_t)pReg->ui16Profile < c.u->iProfile;
}

// Filled by ParseTime and valid only after it returned true. The end is an absolute time, which is
// what the ban store is given; the text is used in the notices and replies.
struct BanTime {
    int64_t i64Now, i64End;
    char sText[256];  // the length in words
};

// The time of a timed ban: a count of digits and one unit letter (m, h, d, w, M, Y). False for
// anything else, a count of 0 and an end that cannot be represented.
bool ParseTime(const char *sTime, BanTime &t) {
    // Start and end come out of the same call, so their difference is the length asked for and
    // does not depend on how long the command takes.
    if (!dcshared::ParseBanTime(sTime, strlen(sTime), t.i64Now, t.i64End)) {
        return false;
    }
    // formatTime is given the difference divided by 60: a ban of 7200 seconds is passed on as 120.
    // snprintf limits the words to the 255 characters that fit in sText and always ends them with
    // a zero byte.
    snprintf(t.sText, sizeof(t.sText), "%s", formatTime((uint64_t)((t.i64End - t.i64Now) / 60)));
    return true;
}

// Every online user of the IP but the issuer and the holders of bEnterIfIPBan is told and
// closed; a user that ranks above the issuer stays and is named to the issuer. The users are
// gathered first: a close runs the disconnect callbacks, which may close (and so unlink from the
// IP's chain) any other of them.
void CloseUsersOfIp(Cmd &c, const char *sIp, const char *sReason, const char *const sTags[3], const char *sSysFmt) {
    uint32_t ui32Ip = 0;
    // The address is parsed again here because the callers hold it as text. One that does not
    // parse closes nobody, and no reply is sent from here; the callers have already had it
    // accepted by the ban store.
    if (hashManager == nullptr || !IPv4ToNumber(sIp, strlen(sIp), ui32Ip)) {
        return;
    }
    std::vector<User *> users;
    // The walk touches no user, so the hashiptablenext links stay intact until the whole chain has
    // been copied into the vector.
    for (User *u = hashManager->FindUserByIP(ui32Ip); u != nullptr; u = u->hashiptablenext) {
        users.push_back(u);
    }
    for (User *pCur : users) {
        // Closed meanwhile by a callback (the record stays until the service loop's next walk).
        if (pCur->ui8LoginState >= STATE_CLOSING) {
            continue;
        }
        // The issuer is skipped, so banning one's own address does not end one's own session. A
        // profile of -1 is tested before HasRight, which is thus asked only about users who have a
        // profile.
        if (pCur == c.u || (pCur->iProfile != -1 && dcshared::HasRight(pCur, PM::bEnterIfIPBan))) {
            continue;
        }
        // The ban of the address stands even when a user on it is spared here. One reply goes out
        // for each such user, under sTags[0]; sTags[1] belongs to the notice and sTags[2] to the
        // debug line.
        if (Protected(c.u, pCur)) {
            Reply(c, sTags[0], "<%s> %s %s %s|", HubSec(), Lang(LAN_YouAreNotAllowedTo), Lang(LAN_BanLwr), pCur->Nick);
            continue;
        }
        Notice(c, pCur, sTags[1], "<%s> %s: %s.|", HubSec(), Lang(LAN_YouHadBeenBannedBecause), ReasonOrNone(sReason));
        // sSysFmt must take exactly three strings, in the order nick, address and nick of the
        // issuer. It is passed in as a variable, so the compiler cannot compare it with these
        // arguments here.
        SysLine(sTags[2], sSysFmt, pCur->Nick, pCur->sIP, c.u->Nick);
        // The close comes last in the round, after the notice has gone out and the debug line has
        // read the nick and address.
        UserClose(pCur);
    }
}

// ---------------------------------------------------------------------------------------------
// Nick and IP bans of online users

// The online user a ban or temp ban names; nullptr (answered under sTags) for the issuer itself,
// a nick that is not online and a user that ranks above the issuer.
User *OnlineTarget(Cmd &c, const char *sNick, const char *const sTags[3], const LanguageIds notAllowed) {
    // The comparison ignores case, so "ABC" typed by the user "abc" is refused as well. It comes
    // before the lookup, and so the issuer gets this text and not the one about ranking.
    if (strcasecmp(sNick, c.u->Nick) == 0) {
        Reply(c, sTags[0], "<%s> %s!|", HubSec(), Lang(LAN_YouCantBanYourself));
        return nullptr;
    }
    User *pTo = hashManager->FindUser(sNick, strlen(sNick));
    if (pTo == nullptr) {
        Reply(c, sTags[1], "<%s> *** %s %s %s.|", HubSec(), Lang(LAN_Error), sNick, Lang(LAN_IsNotOnline));
        return nullptr;
    }
    // The three tags follow the order of the tests: sTags[0] for the issuer's own nick, sTags[1]
    // for a nick that is not online, sTags[2] for a user ranking above the issuer. The caller
    // supplies the refusal text because ban and temp ban word it differently.
    if (Protected(c.u, pTo)) {
        Reply(c, sTags[2], "<%s> %s %s|", HubSec(), Lang(notAllowed), sNick);
        return nullptr;
    }
    return pTo;
}

// Serves "ban" and "fullban", which differ in bFull: it is handed to the store and puts the word
// "full" in the texts. The user must be online, since the ban is made from the user's record; for
// offline nicks there is the nick ban.
void Ban(Cmd &c, const bool bFull) {
    char *parts[2];
    Split(c.sArg, parts, 2);
    const char *sNick = parts[0], *sReason = parts[1];
    if (sNick[0] == '\0') {
        Reply(c, "HubCommands::DoCommand464", "<%s> *** %s %c%sban <%s> <%s>. %s!|", HubSec(), Lang(LAN_SyntaxErrInCmd),
              Prefix(), FullWord(bFull), Lang(LAN_NickLwr), Lang(LAN_ReasonLwr), Lang(LAN_BadParamsGiven));
        return;
    }
    static const char *const sTags[3] = {"HubCommands::DoCommand466", "HubCommands::DoCommand468",
                                         "HubCommands::DoCommand470"};
    // nullptr means that the issuer has already been answered, so the command ends without another
    // reply.
    User *pTo = OnlineTarget(c, sNick, sTags, LAN_YouAreNotAllowedToBan);
    if (pTo == nullptr) {
        return;
    }
    GiveBack(c);
    // The ban is stored before the user is told and closed, so it is already in force when the
    // connection ends. The store is given the record itself and can take both nick and address
    // from it.
    hashBanManager->Ban(pTo, sReason, c.u->Nick, bFull);
    Notice(c, pTo, "HubCommands::DoCommand471", "<%s> %s: %s.|", HubSec(), Lang(LAN_YouHadBeenBannedBecause),
           ReasonOrNone(sReason));
    Status(c, "HubCommands::DoCommand472", "<%s> *** %s %s %s %s %s%s %s %s %s: %s.|", HubSec(), sNick, Lang(LAN_WithIP),
           pTo->sIP, Lang(LAN_HasBeen), FullWord(bFull), Lang(LAN_BannedLwr), Lang(LAN_ByLwr), c.u->Nick,
           Lang(LAN_BecauseLwr), ReasonOrNone(sReason));
    // The status is for the hub's status messages, the confirmation for the issuer; Confirm
    // decides whether the latter is needed.
    if (Confirm(c)) {
        Reply(c, "HubCommands::DoCommand475", "<%s> *** %s %s %s %s %s%s.|", HubSec(), sNick, Lang(LAN_WithIP),
              pTo->sIP, Lang(LAN_HasBeen), FullWord(bFull), Lang(LAN_BannedLwr));
    }
    SysLine("HubCommands::DoCommand476", "[SYS] User %s (%s) %sbanned by %s", pTo->Nick, pTo->sIP, FullWord(bFull),
            c.u->Nick);
    // Closing is the last step because the texts above still read the nick and address from the
    // record, and because a close runs the disconnect callbacks.
    UserClose(pTo);
}

// Like Ban, but with a time between nick and reason. The order of the tests decides the answer:
// missing parts first, then the target, then the time, so an offline nick with a malformed time is
// reported as not online.
void TempBan(Cmd &c, const bool bFull) {
    char *parts[3];
    Split(c.sArg, parts, 3);
    const char *sNick = parts[0], *sTime = parts[1], *sReason = parts[2];
    // Split gives "" for a part that is missing, so one test covers both "no time given" and two
    // blanks after the nick. The reason may be missing.
    if (sNick[0] == '\0' || sTime[0] == '\0') {
        Reply(c, "HubCommands::DoCommand490", "<%s> *** %s %c%stempban <%s> <%s> <%s>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), FullWord(bFull), Lang(LAN_NickLwr), Lang(LAN_TimeLwr),
              Lang(LAN_ReasonLwr), Lang(LAN_BadParamsGiven));
        return;
    }
    static const char *const sTags[3] = {"HubCommands::DoCommand492", "HubCommands::DoCommand494",
                                         "HubCommands::DoCommand496"};
    User *pTo = OnlineTarget(c, sNick, sTags, LAN_YouAreNotAllowedToTempBan);
    if (pTo == nullptr) {
        return;
    }
    BanTime t;
    // Nothing has been stored or sent to the user up to this point, so a time that cannot be used
    // leaves no trace beyond the reply.
    if (!ParseTime(sTime, t)) {
        Reply(c, "HubCommands::DoCommand498", "<%s> *** %s %c%stempban <%s> <%s> <%s>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), FullWord(bFull), Lang(LAN_NickLwr), Lang(LAN_TimeLwr),
              Lang(LAN_ReasonLwr), Lang(LAN_BadTimeSpecified));
        return;
    }
    // The store gets the absolute end of the ban, not its length. The words for the length in
    // t.sText are for the messages alone.
    hashBanManager->TempBan(pTo, sReason, c.u->Nick, 0, t.i64End, bFull);
    GiveBack(c);
    Notice(c, pTo, "HubCommands::DoCommand499", "<%s> %s: %s %s: %s.|", HubSec(), Lang(LAN_YouBeenTempBannedTo),
           t.sText, Lang(LAN_BecauseLwr), ReasonOrNone(sReason));
    Status(c, "HubCommands::DoCommand500", "<%s> *** %s %s %s %s %s%s %s %s %s: %s %s: %s.|", HubSec(), sNick,
           Lang(LAN_WithIP), pTo->sIP, Lang(LAN_HasBeen), FullWord(bFull), Lang(LAN_TempBanned), Lang(LAN_ByLwr),
           c.u->Nick, Lang(LAN_ToLwr), t.sText, Lang(LAN_BecauseLwr), ReasonOrNone(sReason));
    if (Confirm(c)) {
        Reply(c, "HubCommands::DoCommand503", "<%s> %s %s %s %s %s%s %s: %s %s: %s.|", HubSec(), sNick,
              Lang(LAN_WithIP), pTo->sIP, Lang(LAN_HasBeen), FullWord(bFull), Lang(LAN_TempBanned), Lang(LAN_ToLwr),
              t.sText, Lang(LAN_BecauseLwr), ReasonOrNone(sReason));
    }
    SysLine("HubCommands::DoCommand504", "[SYS] User %s (%s) %stemp banned by %s", pTo->Nick, pTo->sIP,
            bFull ? "full " : "", c.u->Nick);
    UserClose(pTo);
}

// Bans an address whether or not anyone is online from it. The text is checked by the ban store,
// not here, and the store's result selects the answer; the users of the address are closed only
// after the ban was accepted.
void BanIp(Cmd &c, const bool bFull) {
    char *parts[2];
    Split(c.sArg, parts, 2);
    const char *sIp = parts[0], *sReason = parts[1];
    if (sIp[0] == '\0') {
        Reply(c, "HubCommands::DoCommand478", "<%s> *** %s %c%sbanip <%s> <%s>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), FullWord(bFull), Lang(LAN_IP), Lang(LAN_ReasonLwr),
              Lang(LAN_BadParamsGiven));
        return;
    }
    // 0 means the ban was stored and 2 that an equal one exists already. Whatever else comes back
    // is answered as an invalid address. The first argument is nullptr because the ban is made
    // from the typed text, not from a user's record.
    switch (hashBanManager->BanIp(nullptr, sIp, sReason, c.u->Nick, bFull)) {
        case 0:
            break;
        case 2:
            Reply(c, "HubCommands::DoCommand488", "<%s> *** %s %s %s %s%s!|", HubSec(), Lang(LAN_IP), sIp,
                  Lang(LAN_IsAlready), FullWord(bFull), Lang(LAN_BannedLwr));
            return;
        default:
            Reply(c, "HubCommands::DoCommand486", "<%s> *** %s %c%sbanip <%s> <%s>. %s!|", HubSec(),
                  Lang(LAN_SyntaxErrInCmd), Prefix(), FullWord(bFull), Lang(LAN_IP), Lang(LAN_ReasonLwr),
                  Lang(LAN_NoValidIpSpecified));
            return;
    }
    GiveBack(c);
    static const char *const sTags[3] = {"HubCommands::BanIp1", "HubCommands::BanIp2", "HubCommands::BanIp3"};
    // Runs once the ban is stored, and before the status and the confirmation, so refusals for
    // higher-ranking users reach the issuer ahead of those.
    CloseUsersOfIp(c, sIp, sReason, sTags, "[SYS] User %s (%s) ipbanned by %s");
    // The two forms exist so that the "because" part disappears when no reason was given; sReason
    // goes into the second one unguarded for that reason.
    const bool bSent =
        sReason == nullptr
            ? Status(c, "HubCommands::DoCommand479", "<%s> *** %s %s %s%s %s %s|", HubSec(), sIp, Lang(LAN_IsLwr),
                     FullWord(bFull), Lang(LAN_BannedLwr), Lang(LAN_ByLwr), c.u->Nick)
            : Status(c, "HubCommands::DoCommand480", "<%s> *** %s %s %s%s %s %s %s: %s|", HubSec(), sIp,
                     Lang(LAN_IsLwr), FullWord(bFull), Lang(LAN_BannedLwr), Lang(LAN_ByLwr), c.u->Nick,
                     Lang(LAN_BecauseLwr), sReason);
    // By now the ban is stored and the users are closed. Returning here skips nothing but the
    // confirmation. With status messages turned off Status may return false too, but StatusFailed
    // does not count that, and the confirmation is still considered.
    if (StatusFailed(bSent)) {
        return;
    }
    if (Confirm(c)) {
        Reply(c, "HubCommands::DoCommand484", "<%s> %s %s %s%s.|", HubSec(), sIp, Lang(LAN_IsLwr), FullWord(bFull),
              Lang(LAN_BannedLwr));
    }
}

// Combines the argument and time checks of TempBan with the store call and the closing of BanIp.
// The time is parsed before the store is asked, so with both a bad time and a bad address the
// issuer hears about the time.
void TempBanIp(Cmd &c, const bool bFull) {
    char *parts[3];
    Split(c.sArg, parts, 3);
    const char *sIp = parts[0], *sTime = parts[1], *sReason = parts[2];
    if (sIp[0] == '\0' || sTime[0] == '\0') {
        Reply(c, "HubCommands::DoCommand506", "<%s> *** %s %c%stempbanip <%s> <%s> <%s>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), FullWord(bFull), Lang(LAN_IP), Lang(LAN_TimeLwr),
              Lang(LAN_ReasonLwr), Lang(LAN_BadParamsGiven));
        return;
    }
    BanTime t;
    if (!ParseTime(sTime, t)) {
        Reply(c, "HubCommands::DoCommand508", "<%s> *** %s %c%stempbanip <%s> <%s> <%s>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), FullWord(bFull), Lang(LAN_IP), Lang(LAN_TimeLwr),
              Lang(LAN_ReasonLwr), Lang(LAN_BadTimeSpecified));
        return;
    }
    // The results are read as in BanIp, except that 2 here means the address is already banned for
    // longer. In that case the existing ban is kept and no user is closed.
    switch (hashBanManager->TempBanIp(nullptr, sIp, sReason, c.u->Nick, 0, t.i64End, bFull)) {
        case 0:
            break;
        case 2:
            Reply(c, "HubCommands::DoCommand512", "<%s> *** %s %s %s %s%s %s!|", HubSec(), Lang(LAN_IP), sIp,
                  Lang(LAN_IsAlready), FullWord(bFull), Lang(LAN_BannedLwr), Lang(LAN_ToLongerTime));
            return;
        default:
            Reply(c, "HubCommands::DoCommand510", "<%s> *** %s %c%stempbanip <%s> <%s> <%s>. %s!|", HubSec(),
                  Lang(LAN_SyntaxErrInCmd), Prefix(), FullWord(bFull), Lang(LAN_IP), Lang(LAN_TimeLwr),
                  Lang(LAN_ReasonLwr), Lang(LAN_NoValidIpSpecified));
            return;
    }
    static const char *const sTags[3] = {"HubCommands::TempBanIp1", "HubCommands::TempBanIp2",
                                         "HubCommands::TempBanIp3"};
    CloseUsersOfIp(c, sIp, sReason, sTags, "[SYS] User %s (%s) tempipbanned by %s");
    GiveBack(c);
    Status(c, "HubCommands::DoCommand513", "<%s> *** %s %s %s%s %s %s %s: %s %s: %s.|", HubSec(), sIp,
           Lang(LAN_HasBeen), FullWord(bFull), Lang(LAN_TempBanned), Lang(LAN_ByLwr), c.u->Nick, Lang(LAN_ToLwr),
           t.sText, Lang(LAN_BecauseLwr), ReasonOrNone(sReason));
    if (Confirm(c)) {
        Reply(c, "HubCommands::DoCommand516", "<%s> %s %s %s%s %s: %s %s: %s.|", HubSec(), sIp, Lang(LAN_HasBeen),
              FullWord(bFull), Lang(LAN_TempBanned), Lang(LAN_ToLwr), t.sText, Lang(LAN_BecauseLwr),
              ReasonOrNone(sReason));
    }
    // This line is about the address as a whole; CloseUsersOfIp has already written one for each
    // user it closed.
    SysLine("HubCommands::DoCommand517", "[SYS] IP %s %stemp banned by %s", sIp, bFull ? "full " : "", c.u->Nick);
}

// ---------------------------------------------------------------------------------------------
// Range bans

// Both ends as numbers; false when either is no IPv4 address.
bool RangeNumbers(const char *sFrom, const char *sTo, uint32_t &ui32From, uint32_t &ui32To) {
    // The tests stop at the first failure, so ui32To may be left untouched and ui32From may be set
    // even when the result is false. Callers start both at 0 and use them only after true.
    return sFrom[0] != '\0' && sTo[0] != '\0' && IPv4ToNumber(sFrom, strlen(sFrom), ui32From) &&
           IPv4ToNumber(sTo, strlen(sTo), ui32To);
}

// A range is valid only when its last address is above its first.
bool ValidRange(Cmd &c, const char *sFrom, const char *sTo, const uint32_t ui32From, const uint32_t ui32To,
                const char *sTag) {
    // Equal ends are refused too: 5 to 6 is a range, 5 to 5 and 6 to 5 are not. A single address
    // is banned with the address commands instead.
    if (ui32To > ui32From) {
        return true;
    }
    Reply(c, sTag, "<%s> *** %s %s %s %s %s!|", HubSec(), Lang(LAN_ErrorFrom), sFrom, Lang(LAN_ToLwr), sTo,
          Lang(LAN_IsNotValidRange));
    return false;
}

// Both ends are passed to the store twice, as typed for display and as numbers for comparing.
// Unlike BanIp, this handler does not call CloseUsersOfIp, so it closes no users itself.
void RangeBan(Cmd &c, const bool bFull) {
    char *parts[3];
    Split(c.sArg, parts, 3);
    const char *sFrom = parts[0], *sTo = parts[1], *sReason = parts[2];
    uint32_t ui32From = 0, ui32To = 0;
    if (!RangeNumbers(sFrom, sTo, ui32From, ui32To)) {
        Reply(c, "HubCommands::DoCommand519", "<%s> %s %c%srangeban <%s> <%s> <%s>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), FullWord(bFull), Lang(LAN_FromIPLwr), Lang(LAN_ToIP),
              Lang(LAN_ReasonLwr), Lang(LAN_BadParamsGiven));
        return;
    }
    if (!ValidRange(c, sFrom, sTo, ui32From, ui32To, "HubCommands::DoCommand521")) {
        return;
    }
    // false is answered as "already banned". Malformed or reversed ranges cannot be the cause, as
    // the two tests above have returned for those.
    if (!hashBanManager->RangeBan(sFrom, ui32From, sTo, ui32To, sReason, c.u->Nick, bFull)) {
        Reply(c, "HubCommands::DoCommand523", "<%s> *** %s %s-%s %s %s%s!|", HubSec(), Lang(LAN_Range), sFrom, sTo,
              Lang(LAN_IsAlready), FullWord(bFull), Lang(LAN_BannedLwr));
        return;
    }
    GiveBack(c);
    const bool bSent =
        sReason == nullptr
            ? Status(c, "HubCommands::DoCommand524", "<%s> *** %s %s-%s %s %s%s %s %s.|", HubSec(), Lang(LAN_Range),
                     sFrom, sTo, Lang(LAN_IsLwr), FullWord(bFull), Lang(LAN_BannedLwr), Lang(LAN_ByLwr), c.u->Nick)
            : Status(c, "HubCommands::DoCommand525", "<%s> *** %s %s-%s %s %s%s %s %s %s: %s.|", HubSec(),
                     Lang(LAN_Range), sFrom, sTo, Lang(LAN_IsLwr), FullWord(bFull), Lang(LAN_BannedLwr),
                     Lang(LAN_ByLwr), c.u->Nick, Lang(LAN_BecauseLwr), sReason);
    // The range ban is already stored; a status that did not fit costs the issuer the confirmation
    // and nothing else.
    if (StatusFailed(bSent)) {
        return;
    }
    if (Confirm(c)) {
        Reply(c, "HubCommands::DoCommand529", "<%s> %s %s-%s %s %s%s.|", HubSec(), Lang(LAN_Range), sFrom, sTo,
              Lang(LAN_IsLwr), FullWord(bFull), Lang(LAN_BannedLwr));
    }
}

// Four parts are cut here, so the reason starts after the third blank: "from to 2d too loud"
// leaves "too loud". Checks run in the order syntax, range, time, and the store is called only
// when all three have passed.
void RangeTempBan(Cmd &c, const bool bFull) {
    char *parts[4];
    Split(c.sArg, parts, 4);
    const char *sFrom = parts[0], *sTo = parts[1], *sTime = parts[2], *sReason = parts[3];
    uint32_t ui32From = 0, ui32To = 0;
    // The time is tested only for presence here. A time that is present but malformed gets its own
    // answer further down, after the range has been found valid.
    if (sTime[0] == '\0' || !RangeNumbers(sFrom, sTo, ui32From, ui32To)) {
        Reply(c, "HubCommands::DoCommand531", "<%s> %s %c%srangetempban <%s> <%s> <%s> <%s>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), FullWord(bFull), Lang(LAN_FromIPLwr), Lang(LAN_ToIP),
              Lang(LAN_TimeLwr), Lang(LAN_ReasonLwr), Lang(LAN_BadParamsGiven));
        return;
    }
    if (!ValidRange(c, sFrom, sTo, ui32From, ui32To, "HubCommands::DoCommand533")) {
        return;
    }
    BanTime t;
    if (!ParseTime(sTime, t)) {
        Reply(c, "HubCommands::DoCommand535", "<%s> *** %s %c%srangetempban <%s> <%s> <%s> <%s>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), FullWord(bFull), Lang(LAN_FromIPLwr), Lang(LAN_ToIP),
              Lang(LAN_TimeLwr), Lang(LAN_ReasonLwr), Lang(LAN_BadTimeSpecified));
        return;
    }
    // false here covers an existing ban that lasts longer; the issuer is told so and the stored
    // ban is not replaced.
    if (!hashBanManager->RangeTempBan(sFrom, ui32From, sTo, ui32To, sReason, c.u->Nick, 0, t.i64End, bFull)) {
        Reply(c, "HubCommands::DoCommand537", "<%s> *** %s %s-%s %s %s%s %s!|", HubSec(), Lang(LAN_Range), sFrom, sTo,
              Lang(LAN_IsAlready), FullWord(bFull), Lang(LAN_BannedLwr), Lang(LAN_ToLongerTime));
        return;
    }
    GiveBack(c);
    const bool bSent =
        sReason == nullptr
            ? Status(c, "HubCommands::DoCommand538", "<%s> *** %s %s-%s %s %s%s %s %s %s: %s|", HubSec(),
                     Lang(LAN_Range), sFrom, sTo, Lang(LAN_IsLwr), FullWord(bFull), Lang(LAN_TempBanned),
                     Lang(LAN_ByLwr), c.u->Nick, Lang(LAN_ToLwr), t.sText)
            : Status(c, "HubCommands::DoCommand539", "<%s> *** %s %s-%s %s %s%s %s %s %s: %s %s: %s|", HubSec(),
                     Lang(LAN_Range), sFrom, sTo, Lang(LAN_IsLwr), FullWord(bFull), Lang(LAN_TempBanned),
                     Lang(LAN_ByLwr), c.u->Nick, Lang(LAN_ToLwr), t.sText, Lang(LAN_BecauseLwr), sReason);
    if (StatusFailed(bSent)) {
        return;
    }
    if (Confirm(c)) {
        Reply(c, "HubCommands::DoCommand543", "<%s> %s %s-%s %s %s%s %s: %s.|", HubSec(), Lang(LAN_Range), sFrom, sTo,
              Lang(LAN_IsLwr), FullWord(bFull), Lang(LAN_TempBanned), Lang(LAN_ToLwr), t.sText);
    }
}

// The arguments cut at their first blank: what follows it, "" when nothing does, nullptr when
// there is no blank.
char *CutAtBlankRest(char *sArgs) {
    // Three results: "a b" leaves "a" and returns "b", "a " returns "", and "a" returns nullptr.
    // Only the first blank is cut, so "a b c" returns "b c", blank included.
    char *pBlank = strchr(sArgs, ' ');
    if (pBlank == nullptr) {
        return nullptr;
    }
    *pBlank = '\0';
    return pBlank + 1;
}

// "from to" of the range unban commands: false (answered) when malformed or no valid range.
bool UnbanRange(Cmd &c, const char *sSyntaxTag, const char *sRangeTag, char *&sFrom, char *&sTo, uint32_t &ui32From,
                uint32_t &ui32To) {
    // sFrom and sTo point into the command's argument buffer, not into copies, and the callers go
    // on to print them in their replies. They are references so that the caller gets them along
    // with the two numbers.
    sFrom = c.sArg;
    sTo = CutAtBlankRest(sFrom);
    // The null test has to come first, because RangeNumbers reads the first character of sTo. An
    // empty second part, as after a trailing blank, is rejected inside RangeNumbers.
    if (sTo == nullptr || !RangeNumbers(sFrom, sTo, ui32From, ui32To)) {
        Reply(c, sSyntaxTag, "<%s> *** %s. %s!|", HubSec(), Lang(LAN_SyntaxErrInCmd), Lang(LAN_BadParamsGiven));
        return false;
    }
    return ValidRange(c, sFrom, sTo, ui32From, ui32To, sRangeTag);
}

// Lifts the range whichever kind it is, since the store is asked without a kind. RangeUnbanCmd
// takes this way only for holders of the full unban right.
void RangeUnban(Cmd &c) {
    char *sFrom, *sTo;
    uint32_t ui32From = 0, ui32To = 0;
    if (!UnbanRange(c, "HubCommands::DoCommand555", "HubCommands::DoCommand557", sFrom, sTo, ui32From, ui32To)) {
        return;
    }
    // The numbers identify the range, so a differently typed text with the same two values finds
    // the same ban. Nothing is announced when no such range is stored.
    if (!hashBanManager->RangeUnban(ui32From, ui32To)) {
        Reply(c, "HubCommands::DoCommand559", "<%s> %s %s-%s %s.|", HubSec(), Lang(LAN_Range), sFrom, sTo,
              Lang(LAN_IsNotInMyRangeBans));
        return;
    }
    GiveBack(c);
    Status(c, "HubCommands::DoCommand560", "<%s> *** %s %s-%s %s %s.|", HubSec(), Lang(LAN_Range), sFrom, sTo,
           Lang(LAN_IsRemovedFromRangeBansBy), c.u->Nick);
    if (Confirm(c)) {
        Reply(c, "HubCommands::DoCommand563", "<%s> %s %s-%s %s.|", HubSec(), Lang(LAN_Range), sFrom, sTo,
              Lang(LAN_IsRemovedFromRangeBans));
    }
}

// ui8Type: 1 permanent, 2 temporary.
void RangeUnbanByType(Cmd &c, const uint8_t ui8Type) {
    char *sFrom, *sTo;
    uint32_t ui32From = 0, ui32To = 0;
    if (!UnbanRange(c, "HubCommands::DoCommand545", "HubCommands::DoCommand547", sFrom, sTo, ui32From, ui32To)) {
        return;
    }
    // Any ui8Type other than 1 is treated as temporary, both for the word in the replies and for
    // the kind passed to the store. The two tests have to agree, or the issuer would be told about
    // the wrong kind.
    const char *sKind = Lang(ui8Type == 1 ? LAN_PermBansLwr : LAN_TempBansLwr);
    // A range that is stored, but as a ban of the other kind, also ends here: the answer then says
    // that it is not among the bans of sKind.
    if (!hashBanManager->RangeUnban(ui32From, ui32To, ui8Type == 1 ? hashBanMan::PERM : hashBanMan::TEMP)) {
        Reply(c, "HubCommands::DoCommand549", "<%s> %s %s-%s %s %s.|", HubSec(), Lang(LAN_Range), sFrom, sTo,
              Lang(LAN_IsNotInMyRange), sKind);
        return;
    }
    GiveBack(c);
    // The two forms of this status differ: the main-chat one has the word "by" of its own.
    if (dcshared::StatusMessages() == dcshared::StatusForm::Pm) {
        Status(c, "HubCommands::DoCommand550", "<%s> *** %s %s-%s %s %s %s %s|", HubSec(), Lang(LAN_Range), sFrom, sTo,
               Lang(LAN_IsRemovedFromRange), sKind, Lang(LAN_ByLwr), c.u->Nick);
    } else {
        Status(c, "HubCommands::DoCommand551", "<%s> *** %s %s-%s %s %s by %s|", HubSec(), Lang(LAN_Range), sFrom, sTo,
               Lang(LAN_IsRemovedFromRange), sKind, c.u->Nick);
    }
    if (Confirm(c)) {
        Reply(c, "HubCommands::DoCommand553", "<%s> %s %s-%s %s %s.|", HubSec(), Lang(LAN_Range), sFrom, sTo,
              Lang(LAN_IsRemovedFromRange), sKind);
    }
}

// ---------------------------------------------------------------------------------------------
// Lists and checks

// The text of a list begins "<hub-security nick> " behind the private-message prefix; false
// (nothing sent) when that does not fit.
bool ListHead(Cmd &c, string &sList) {
    // The prefix is written into c.msg first and its length is the offset at which the head
    // continues, so a list asked for in a private message is answered as one. Without the offset
    // the head would overwrite the prefix.
    const int iPrefix = HubCommands::CheckFromPm(c.msg, c.u, c.bReplyPm);
    if (dcshared::FormatAt(c.msg, kReplySize, iPrefix, "HubCommands::DoCommand300", "<%s> ", HubSec()) <= 0) {
        return false;
    }
    // From here on the list grows in sList, which is not bound to kReplySize, and c.msg is free to
    // be used for further pieces.
    sList = c.msg;
    return true;
}

using Section = uint32_t (*)(string &);

// A ban list: its head, its sections in turn (the second may be none), and the "none found" text
// when they are all empty; sEnd ends a list that has entries.
void SendList(Cmd &c, const Section pFirst, const Section pSecond, const LanguageIds none, const char *sEnd) {
    GiveBack(c);
    string s;
    if (!ListHead(c, s)) {
        return;
    }
    // Sections append straight to the text and return how many entries they wrote. Expired bans
    // are not counted, so a store holding nothing but expired entries is reported as empty.
    uint32_t n = pFirst(s);
    if (pSecond != nullptr) {
        n += pSecond(s);
    }
    // The "none" text is appended directly behind the head, because a section without entries
    // writes no heading either. Both endings bring the "|" that closes a message in the protocol.
    s += n == 0 ? string(Lang(none)) + "...|" : string(sEnd);
    UserQueueString(c.u, s);
}

// A clearing of one kind of bans, its status and the issuer's confirmation.
void ClearWith(Cmd &c, void (hashBanMan::*pClear)(), const char *const sTags[2], const LanguageIds statusText,
               const LanguageIds replyText) {
    // pClear is a member-function pointer, so the four clearing commands share this one body.
    // sTags[0] is used for the status and sTags[1] for the confirmation. The clearing has no
    // result and is announced even when there was nothing to clear.
    GiveBack(c);
    (hashBanManager->*pClear)();
    Status(c, sTags[0], "<%s> *** %s %s.|", HubSec(), c.u->Nick, Lang(statusText));
    if (Confirm(c)) {
        Reply(c, sTags[1], "<%s> %s.|", HubSec(), Lang(replyText));
    }
}

// Appends each text in turn.
template <class... T>
void Cat(string &s, const T *...sParts) {
    ((s += sParts), ...);
}

// The time is formatted into a local buffer and copied onto the text, so the buffer may end with
// the call.
void AppendExpiry(string &s, const int64_t i64Expire) {
    char sTime[64];
    formatLocalTime(sTime, sizeof(sTime), i64Expire);
    s += sTime;
}

// The count is turned into digits by the string class before it is appended; entry 3 starts with
// "[ 3 ]".
void AppendEntryHead(string &s, const uint32_t ui32N) {
    s += "[ ";
    s += string(ui32N);
    s += " ]";
}

// Who banned, why and till when: the end of a list entry, with its line end.
template <class Item>
void AppendEntryEnd(string &s, const Item *pBan, const bool bTemp) {
    // Issuer and reason may be missing in a stored ban. Their labels are left out together with
    // them, because Cat appends each part without a null test.
    if (pBan->sBy != nullptr) {
        Cat(s, " ", Lang(LAN_By), ": ", pBan->sBy);
    }
    if (pBan->sReason != nullptr) {
        Cat(s, " ", Lang(LAN_Reason), ": ", pBan->sReason);
    }
    // The caller says whether the entry is temporary. For a permanent ban the end time is not read
    // at all.
    if (bTemp) {
        Cat(s, " ", Lang(LAN_Expire), ": ");
        AppendExpiry(s, pBan->tempbanexpire);
    }
    s += "\r\n";
}

// "[ n ]" and the parts of one nick or IP ban, ending with its line end.
void AppendBanEntry(string &s, const BanItem *pBan, const uint32_t ui32N, const bool bTemp) {
    // The word "Banned" stands in front of the part that is really banned. A ban with just the
    // NICK bit whose address is also known reads "[ 3 ] IP: ... Banned Nick: ...", so the address
    // is shown for information only.
    AppendEntryHead(s, ui32N);
    if (pBan->sIp[0] != '\0') {
        if ((pBan->ui8Bits & hashBanMan::IP) != 0) {
            Cat(s, " ", Lang(LAN_Banned));
        }
        Cat(s, " ", Lang(LAN_IP), ": ", pBan->sIp);
        // FULL is shown inside the address branch, behind the address, so an entry without an
        // address never carries the mark.
        if ((pBan->ui8Bits & hashBanMan::FULL) != 0) {
            Cat(s, " (", Lang(LAN_Full), ")");
        }
    }
    // A ban made by address alone can have no nick; sNick is then nullptr, unlike sIp, which is an
    // array-like text tested for being empty.
    if (pBan->sNick != nullptr) {
        if ((pBan->ui8Bits & hashBanMan::NICK) != 0) {
            Cat(s, " ", Lang(LAN_Banned));
        }
        Cat(s, " ", Lang(LAN_Nick), ": ", pBan->sNick);
    }
    AppendEntryEnd(s, pBan, bTemp);
}

// A range has no nick and no choice of what is banned, so the two ends and the FULL mark are all
// that differs from one entry to the next before the common end.
void AppendRangeEntry(string &s, const RangeBanItem *pBan, const uint32_t ui32N, const bool bTemp) {
    AppendEntryHead(s, ui32N);
    Cat(s, " ", Lang(LAN_Range), ": ", pBan->sIpFrom, "-", pBan->sIpTo);
    if ((pBan->ui8Bits & hashBanMan::FULL) != 0) {
        Cat(s, " (", Lang(LAN_Full), ")");
    }
    AppendEntryEnd(s, pBan, bTemp);
}

// The temporary nick and IP bans; ended ones are deleted on the way. The count written.
uint32_t TempBansSection(string &s) {
    // The time is read once, so all entries of the list are judged against the same moment.
    const int64_t i64Now = platform::CalendarNow();
    uint32_t n = 0;
    BanItem *pNext = hashBanManager->TempBanListS;
    while (pNext != nullptr) {
        BanItem *pCur = pNext;
        // The next link has to be saved before the entry may be deleted, as it lies inside the
        // entry.
        pNext = pCur->next;
        // With the time at 1000, a ban ending at 999 is removed and one ending at 1000 is still
        // listed. Rem takes the entry out of the store and delete then frees it; in the other
        // order the store would work on freed memory.
        if (pCur->tempbanexpire < i64Now) {
            hashBanManager->Rem(pCur);
            delete pCur;
            continue;
        }
        // The heading waits for the first entry that is still running, so a list with nothing but
        // expired bans writes no heading.
        if (n == 0) {
            Cat(s, Lang(LAN_TemporaryBans), ":\r\n\r\n");
        }
        AppendBanEntry(s, pCur, ++n, true);
    }
    // The blank lines separate this section from the one SendList may append next.
    if (n != 0) {
        s += "\r\n\r\n";
    }
    return n;
}

// Permanent bans do not expire, so nothing is deleted during the walk and the plain loop over next
// is enough. The numbering starts at 1 again, even when the temporary section was written before
// it.
uint32_t PermBansSection(string &s) {
    uint32_t n = 0;
    for (const BanItem *pCur = hashBanManager->PermBanListS; pCur != nullptr; pCur = pCur->next) {
        if (n == 0) {
            Cat(s, Lang(LAN_PermanentBans), ":\r\n\r\n");
        }
        AppendBanEntry(s, pCur, ++n, false);
    }
    return n;
}

// Range bans of both kinds share one list, unlike the nick and IP bans with their two lists, so
// the entries have to be sorted out by their bits. Expired ones are deleted on the way as in
// TempBansSection.
uint32_t TempRangesSection(string &s) {
    const int64_t i64Now = platform::CalendarNow();
    uint32_t n = 0;
    RangeBanItem *pNext = hashBanManager->RangeBanListS;
    while (pNext != nullptr) {
        RangeBanItem *pCur = pNext;
        pNext = pCur->next;
        // This test comes before the one for expiry, so a permanent range is passed over without
        // its end time being looked at and cannot be deleted here.
        if ((pCur->ui8Bits & hashBanMan::TEMP) == 0) {
            continue;
        }
        if (pCur->tempbanexpire < i64Now) {
            hashBanManager->RemRange(pCur);
            delete pCur;
            continue;
        }
        if (n == 0) {
            Cat(s, Lang(LAN_TempRangeBans), ":\r\n\r\n");
        }
        AppendRangeEntry(s, pCur, ++n, true);
    }
    if (n != 0) {
        s += "\r\n\r\n";
    }
    return n;
}

// Walks the same list as TempRangesSection and picks the permanent entries, without changing it.
// When GetRangeBans runs both, the temporary section has already removed what had expired.
uint32_t PermRangesSection(string &s) {
    uint32_t n = 0;
    for (const RangeBanItem *pCur = hashBanManager->RangeBanListS; pCur != nullptr; pCur = pCur->next) {
        if ((pCur->ui8Bits & hashBanMan::PERM) == 0) {
            continue;
        }
        if (n == 0) {
            Cat(s, Lang(LAN_PermRangeBans), ":\r\n\r\n");
        }
        AppendRangeEntry(s, pCur, ++n, false);
    }
    return n;
}

// One piece of a check reply into the reply buffer and onto the text; false when it does not fit.
bool Piece(Cmd &c, string &s, const char *sFmt, ...) __attribute__((format(printf, 3, 4)));
bool Piece(Cmd &c, string &s, const char *sFmt, ...) {
    va_list ap;
    va_start(ap, sFmt);
    const int iLen = dcshared::VFormatAt(c.msg, kReplySize, 0, "HubCommands::DoCommand310", sFmt, ap);
    va_end(ap);
    // An empty piece counts as a failure as well, so optional parts must be left out by the caller
    // and not passed as an empty text.
    if (iLen <= 0) {
        return false;
    }
    s += c.msg;
    return true;
}

// sEnd allows text directly after the time within the same piece. Passing "" is fine, because the
// label keeps the piece from being empty.
bool ExpiryPiece(Cmd &c, string &s, const int64_t i64Expire, const char *sEnd) {
    char sTime[64];
    formatLocalTime(sTime, sizeof(sTime), i64Expire);
    return Piece(c, s, " %s: %s%s", Lang(LAN_Expire), sTime, sEnd);
}

// Why, who banned and till when, and the reply's end, for checknickban and checkrangeban; false
// when a part did not fit.
template <class Item>
bool AddEnd(ReplyParts &r, const Item *pBan) {
    // The time is formatted before it is known to be needed; it goes into the reply only when the
    // TEMP bit is set.
    char sTime[64];
    formatLocalTime(sTime, sizeof(sTime), pBan->tempbanexpire);
    // Each line reads "not there, or added": a missing reason or issuer counts as success, and the
    // first part that does not fit stops the chain. Both forms of the last line bring the closing
    // "|", so nothing may be added after this.
    return (pBan->sReason == nullptr || r.Add(" %s: %s", Lang(LAN_Reason), pBan->sReason)) &&
           (pBan->sBy == nullptr || r.Add(" %s: %s", Lang(LAN_BannedBy), pBan->sBy)) &&
           ((pBan->ui8Bits & hashBanMan::TEMP) != 0 ? r.Add(" %s: %s|", Lang(LAN_Expire), sTime) : r.Add("%s", "|"));
}

// Why, who banned and till when, for checkipban; false when a piece did not fit.
template <class Item>
bool EndPieces(Cmd &c, string &s, const Item *pBan, const bool bTemp) {
    // Same order and same meaning of the chain as in AddEnd, but without the closing "|", because
    // further entries may follow in the reply.
    return (pBan->sReason == nullptr || Piece(c, s, " %s: %s", Lang(LAN_Reason), pBan->sReason)) &&
           (pBan->sBy == nullptr || Piece(c, s, " %s: %s", Lang(LAN_BannedBy), pBan->sBy)) &&
           (!bTemp || ExpiryPiece(c, s, pBan->tempbanexpire, ""));
}

// The range bans that contain the IP, for checkipban; false when a piece did not fit.
bool RangePieces(Cmd &c, string &s, RangeBanItem *pFirst, const uint32_t ui32Ip, uint32_t &n) {
    // pFirst may be nullptr, when no range was found; the loop is then skipped and the result is
    // true. The count n is shared with the caller, so after two address bans the first range is
    // numbered 3.
    const int64_t i64Now = platform::CalendarNow();
    RangeBanItem *pNext = pFirst;
    while (pNext != nullptr) {
        RangeBanItem *pCur = pNext;
        pNext = pCur->next;
        // Both ends belong to the range: for 5 to 9 the values 5 and 9 are inside, 4 and 10 are
        // not. Ranges that do not match are left alone here, even when they have expired.
        if (ui32Ip < pCur->ui32FromIpHash || ui32Ip > pCur->ui32ToIpHash) {
            continue;
        }
        const bool bTemp = (pCur->ui8Bits & hashBanMan::TEMP) != 0;
        // A ban whose end equals the present time is already over here: at 1000, one ending at
        // 1000 is removed. The address test came first, so only matching ranges are deleted.
        if (bTemp && pCur->tempbanexpire <= i64Now) {
            hashBanManager->RemRange(pCur);
            delete pCur;
            continue;
        }
        // Optional parts are written as "applies and did not fit", so a mark that does not apply
        // cannot fail the entry. The first piece that does not fit ends the whole reply; the
        // caller then returns before anything is queued.
        if (!Piece(c, s, "\r\n[%u] %s: %s-%s", ++n, Lang(LAN_Range), pCur->sIpFrom, pCur->sIpTo) ||
            ((pCur->ui8Bits & hashBanMan::FULL) != 0 && !Piece(c, s, " (%s)", Lang(LAN_Full))) ||
            !EndPieces(c, s, pCur, bTemp)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The cases of the keyword table

namespace {

// "ban" and its kin hand their arguments on only when the command is longer than its bound.
bool Longer(Cmd &c, const size_t szBound) { return c.szLen > szBound; }

}  // namespace

// A command of 4 characters gets the syntax answer, one of 5 goes on. Ban still has to test for an
// empty nick, since the length alone does not show whether the extra character is a blank.
void hubcmd::BanCmd(Cmd &c) {
    if (!Longer(c, 4)) {
        Reply(c, "HubCommands::DoCommand400", "<%s> *** %s %cban <%s> <%s>. %s!|", HubSec(), Lang(LAN_SyntaxErrInCmd),
              Prefix(), Lang(LAN_NickLwr), Lang(LAN_ReasonLwr), Lang(LAN_NoParamGiven));
        return;
    }
    Ban(c, false);
}

// Passes true for bFull to the same Ban handler, and so shares all its checks on the target.
void hubcmd::FullBanCmd(Cmd &c) {
    if (!Longer(c, 8)) {
        Reply(c, "HubCommands::DoCommand401", "<%s> *** %s %cfullban <%s> <%s>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), Lang(LAN_NickLwr), Lang(LAN_ReasonLwr), Lang(LAN_NoParamGiven));
        return;
    }
    Ban(c, true);
}

// The length test only sorts out commands that are too short. Whether the argument is an address
// at all is found out in BanIp by the store's result.
void hubcmd::BanIpCmd(Cmd &c) {
    if (!Longer(c, 11)) {
        Reply(c, "HubCommands::DoCommand402", "<%s> %s %cbanip <%s> <%s>. %s!|", HubSec(), Lang(LAN_SyntaxErrInCmd),
              Prefix(), Lang(LAN_IP), Lang(LAN_ReasonLwr), Lang(LAN_NoParamGiven));
        return;
    }
    BanIp(c, false);
}

void hubcmd::FullBanIpCmd(Cmd &c) {
    if (!Longer(c, 15)) {
        Reply(c, "HubCommands::DoCommand403", "<%s> *** %s %cfullbanip <%s> <%s>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), Lang(LAN_IP), Lang(LAN_ReasonLwr), Lang(LAN_NoParamGiven));
        return;
    }
    BanIp(c, true);
}

// Length comes first, then TempBan checks that nick and time are really there; a long nick without
// a time passes here and is refused there.
void hubcmd::TempBanCmd(Cmd &c) {
    if (!Longer(c, 10)) {
        Reply(c, "HubCommands::DoCommand404", "<%s> *** %s %ctempban <%s> <%s>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), Lang(LAN_NickLwr), Lang(LAN_TimeLwr), Lang(LAN_NoParamGiven));
        return;
    }
    TempBan(c, false);
}

void hubcmd::FullTempBanCmd(Cmd &c) {
    if (!Longer(c, 15)) {
        Reply(c, "HubCommands::DoCommand405", "<%s> *** %s %cfulltempban <%s> <%s> <%s>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), Lang(LAN_NickLwr), Lang(LAN_TimeLwr), Lang(LAN_ReasonLwr),
              Lang(LAN_NoParamGiven));
        return;
    }
    TempBan(c, true);
}

// Leads to TempBanIp with bFull false; the full form below shares the handler and differs in its
// length bound and its syntax text.
void hubcmd::TempBanIpCmd(Cmd &c) {
    if (!Longer(c, 13)) {
        Reply(c, "HubCommands::DoCommand406", "<%s> *** %s %ctempbanip <%s> <%s>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), Lang(LAN_IP), Lang(LAN_TimeLwr), Lang(LAN_NoParamGiven));
        return;
    }
    TempBanIp(c, false);
}

void hubcmd::FullTempBanIpCmd(Cmd &c) {
    if (!Longer(c, 23)) {
        Reply(c, "HubCommands::DoCommand407", "<%s> *** %s %cfulltempbanip <%s> <%s> <%s>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), Lang(LAN_IP), Lang(LAN_TimeLwr), Lang(LAN_ReasonLwr),
              Lang(LAN_NoParamGiven));
        return;
    }
    TempBanIp(c, true);
}

// Bans the nick alone, whether its owner is online or not. It therefore does not use OnlineTarget,
// which refuses offline nicks, but NickProtected, which falls back on the registration. An online
// user is closed on both outcomes, with the ban added or found to exist already.
void hubcmd::NickBan(Cmd &c) {
    if (c.szLen <= 8) {
        Reply(c, "HubCommands::DoCommand410", "<%s> *** %s %cnickban <%s> <%s>. %s.|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), Lang(LAN_NickLwr), Lang(LAN_ReasonLwr), Lang(LAN_NoParamGiven));
        return;
    }
    char *parts[2];
    Split(c.sArg, parts, 2);
    const char *sNick = parts[0], *sReason = parts[1];
    if (sNick[0] == '\0') {
        Reply(c, "HubCommands::DoCommand411", "<%s> %s %cnickban <%s> <%s>. %s!|", HubSec(), Lang(LAN_SyntaxErrInCmd),
              Prefix(), Lang(LAN_NickLwr), Lang(LAN_ReasonLwr), Lang(LAN_NoNickSpecified));
        return;
    }
    if (strcasecmp(sNick, c.u->Nick) == 0) {
        Reply(c, "HubCommands::DoCommand412", "<%s> %s!|", HubSec(), Lang(LAN_YouCantBanYourself));
        return;
    }
    GiveBack(c);
    // pTo is nullptr for an offline nick, and it decides everything that follows: the protection
    // test, which form the store is called in and whether there is anyone to notify and close.
    User *pTo = hashManager->FindUser(sNick, strlen(sNick));
    if (NickProtected(c, pTo, sNick)) {
        Reply(c, "HubCommands::DoCommand413", "<%s> %s %s %s|", HubSec(), Lang(LAN_YouAreNotAllowedTo), Lang(LAN_BanLwr),
              pTo != nullptr ? pTo->Nick : sNick);
        return;
    }
    if (pTo != nullptr) {
        // The notice goes out before the store is asked, so a user whose nick was already banned
        // still learns why the connection ends.
        Notice(c, pTo, "HubCommands::DoCommand414", "<%s> %s: %s.|", HubSec(), Lang(LAN_YouHadBeenBannedBecause),
               ReasonOrNone(sReason));
        // Here the store gets the user's record and no nick. false means the nick is banned
        // already: the user is closed all the same, but no status is sent.
        if (!hashBanManager->NickBan(pTo, nullptr, sReason, c.u->Nick)) {
            UserClose(pTo);
            Reply(c, "HubCommands::DoCommand415", "<%s> *** %s %s %s.|", HubSec(), Lang(LAN_Nick), pTo->Nick,
                  Lang(LAN_IsAlredyBannedUserDisconnected));
            return;
        }
        SysLine("HubCommands::DoCommand416", "[SYS] User %s (%s) nickbanned by %s", pTo->Nick, pTo->sIP, c.u->Nick);
        UserClose(pTo);
    } else {
        // With no record at hand the nick goes in as text. When it is banned already there is
        // nobody to close, and the reply is all that happens.
        if (!hashBanManager->NickBan(nullptr, sNick, sReason, c.u->Nick)) {
            Reply(c, "HubCommands::DoCommand417", "<%s> *** %s %s %s!|", HubSec(), Lang(LAN_Nick), sNick,
                  Lang(LAN_IsAlredyBanned));
            return;
        }
        SysLine("HubCommands::DoCommand418", "[SYS] User %s nickbanned by %s", sNick, c.u->Nick);
    }
    // Not the same sentence with and without a reason: the first form puts the banned nick in
    // front, the second the issuer, so the arguments are in a different order.
    if (sReason != nullptr) {
        Status(c, "HubCommands::DoCommand419", "<%s> *** %s %s %s %s: %s|", HubSec(), sNick, Lang(LAN_HasBeenBannedBy),
               c.u->Nick, Lang(LAN_BecauseLwr), sReason);
    } else {
        Status(c, "HubCommands::DoCommand420", "<%s> *** %s %s %s %s.|", HubSec(), c.u->Nick, Lang(LAN_AddedLwr), sNick,
               Lang(LAN_ToBans));
    }
    if (Confirm(c)) {
        Reply(c, "HubCommands::DoCommand421", "<%s> %s %s.|", HubSec(), sNick, Lang(LAN_AddedToBans));
    }
}

// The timed counterpart of NickBan. It differs in order: the store is asked before the user is
// notified, so the notice is sent only for a ban that was really added.
void hubcmd::NickTempBan(Cmd &c) {
    if (c.szLen <= 14) {
        Reply(c, "HubCommands::DoCommand425", "<%s> *** %s %cnicktempban <%s> <%s> <%s>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), Lang(LAN_NickLwr), Lang(LAN_TimeLwr), Lang(LAN_ReasonLwr),
              Lang(LAN_NoParamGiven));
        return;
    }
    char *parts[3];
    Split(c.sArg, parts, 3);
    const char *sNick = parts[0], *sTime = parts[1], *sReason = parts[2];
    if (sNick[0] == '\0' || sTime[0] == '\0') {
        Reply(c, "HubCommands::DoCommand426", "<%s> *** %s %cnicktempban <%s> <%s> <%s>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), Lang(LAN_NickLwr), Lang(LAN_TimeLwr), Lang(LAN_ReasonLwr),
              Lang(LAN_BadParamsGiven));
        return;
    }
    if (strcasecmp(sNick, c.u->Nick) == 0) {
        Reply(c, "HubCommands::DoCommand427", "<%s> %s!|", HubSec(), Lang(LAN_YouCantBanYourself));
        return;
    }
    // The lookup and the rank test come before the time is parsed, so a protected nick is refused
    // as such even when the time is malformed.
    User *pTo = hashManager->FindUser(sNick, strlen(sNick));
    if (NickProtected(c, pTo, sNick)) {
        Reply(c, "HubCommands::DoCommand428", "<%s> %s %s %s|", HubSec(), Lang(LAN_YouAreNotAllowedTo),
              Lang(LAN_TempBanNick), sNick);
        return;
    }
    BanTime t;
    if (!ParseTime(sTime, t)) {
        Reply(c, "HubCommands::DoCommand429", "<%s> *** %s %cnicktempban <%s> <%s> <%s>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), Lang(LAN_NickLwr), Lang(LAN_TimeLwr), Lang(LAN_ReasonLwr),
              Lang(LAN_BadTimeSpecified));
        return;
    }
    // Exactly one of the first two arguments is set: the record for an online user, the typed nick
    // otherwise. false means that the nick is banned for longer already.
    if (!hashBanManager->NickTempBan(pTo, pTo != nullptr ? nullptr : sNick, sReason, c.u->Nick, 0, t.i64End)) {
        if (pTo != nullptr) {
            Reply(c, "HubCommands::DoCommand430", "<%s> *** %s %s %s.|", HubSec(), Lang(LAN_Nick), sNick,
                  Lang(LAN_AlrBndLngrTimeDisconnected));
            SysLine("HubCommands::DoCommand431", "[SYS] Already temp banned user %s (%s) disconnected by %s",
                    pTo->Nick, pTo->sIP, c.u->Nick);
            // The longer ban stays as it is, but its owner should not be online, so the connection
            // is ended without a separate notice. The reply and the debug line read the record
            // before this close.
            UserClose(pTo);
        } else {
            Reply(c, "HubCommands::DoCommand432", "<%s> *** %s %s %s!|", HubSec(), Lang(LAN_Nick), sNick,
                  Lang(LAN_IsAlreadyBannedToLongerTime));
        }
        return;
    }
    GiveBack(c);
    // An offline nick has nobody to notify; the status and the confirmation below are the same in
    // both cases.
    if (pTo != nullptr) {
        Notice(c, pTo, "HubCommands::DoCommand433", "<%s> %s: %s %s: %s.|", HubSec(), Lang(LAN_YouBeenTempBannedTo),
               t.sText, Lang(LAN_BecauseLwr), ReasonOrNone(sReason));
    }
    Status(c, "HubCommands::DoCommand434", "<%s> *** %s %s %s %s: %s %s: %s.|", HubSec(), sNick,
           Lang(LAN_HasBeenTempBannedBy), c.u->Nick, Lang(LAN_ToLwr), t.sText, Lang(LAN_BecauseLwr),
           ReasonOrNone(sReason));
    if (Confirm(c)) {
        Reply(c, "HubCommands::DoCommand435", "<%s> %s %s: %s %s: %s.|", HubSec(), sNick, Lang(LAN_HasBeenTempBannedTo),
              t.sText, Lang(LAN_BecauseLwr), ReasonOrNone(sReason));
    }
    if (pTo != nullptr) {
        // The line is completed while the record is still open and broadcast after the close, and
        // the broadcast itself reads nothing from pTo. CheckFormatResult keeps a line that did not
        // fit from being sent with a wrong length.
        char sLine[kReplySize];
        const int iLen = snprintf(sLine, sizeof(sLine), "[SYS] User %s (%s) tempbanned by %s", pTo->Nick, pTo->sIP,
                                  c.u->Nick);
        UserClose(pTo);
        if (UdpDebug != nullptr && CheckFormatResult(iLen, sizeof(sLine), "HubCommands::DoCommand436")) {
            UdpDebug->Broadcast(sLine, (size_t)iLen);
        }
    } else {
        SysLine("HubCommands::DoCommand437", "[SYS] Nick %s tempbanned by %s", sNick, c.u->Nick);
    }
}

namespace {

// unban, permunban, tempunban.
struct UnbanKind {
    // The longest command length that is still refused as having no argument: with 6, a command of
    // 7 characters goes on.
    size_t szBound;
    const char *sKeyword;
    // Four ids of the same type in a row: swapping two of them in an initializer still compiles
    // and shows up only as a wrong text. In order they are the parameter in the syntax text, the
    // end of the status, the end of the confirmation and the answer when nothing was found.
    LanguageIds syntaxParam, fromText, replyText, notFoundText;
    // Does the actual lifting and returns whether a ban was found; this is where the three
    // commands differ in effect and not just in wording.
    bool (hashBanMan::*pUnban)(const char *);
};

// The three unban commands run through here with their own texts. sTag is the same for all
// messages of one command, so it tells which command failed to format but not which message.
void UnbanWith(Cmd &c, const UnbanKind &k, const char *sTag) {
    // The second test catches a command that is long enough but has nothing in its argument.
    if (c.szLen <= k.szBound || c.sArg[0] == '\0') {
        Reply(c, sTag, "<%s> *** %s %c%s <%s>. %s!|", HubSec(), Lang(LAN_SyntaxErrInCmd), Prefix(), k.sKeyword,
              Lang(k.syntaxParam), Lang(LAN_NoParamGiven));
        return;
    }
    // The argument is handed over whole, without Split, so a blank in it is part of what is looked
    // up. When nothing was lifted there is no status message, just the reply to the issuer.
    if (!(hashBanManager->*k.pUnban)(c.sArg)) {
        Reply(c, sTag, "<%s> *** %s %s %s.|", HubSec(), Lang(LAN_Sorry), c.sArg, Lang(k.notFoundText));
        return;
    }
    GiveBack(c);
    Status(c, sTag, "<%s> *** %s %s %s %s.|", HubSec(), c.u->Nick, Lang(LAN_RemovedLwr), c.sArg, Lang(k.fromText));
    if (Confirm(c)) {
        Reply(c, sTag, "<%s> %s %s.|", HubSec(), c.sArg, Lang(k.replyText));
    }
}

}  // namespace

// The initializer is matched to UnbanKind by position, so a field added there must be added here
// and in the two commands below at the same place.
void hubcmd::Unban(Cmd &c) {
    UnbanWith(c, {6, "unban", LAN_IpOrNick, LAN_FromBans, LAN_RemovedFromBans, LAN_IsNotInMyPermBans, &hashBanMan::Unban},
              "HubCommands::DoCommand440");
}

void hubcmd::PermUnban(Cmd &c) {
    UnbanWith(c,
              {10, "permunban", LAN_IP, LAN_FromBans, LAN_RemovedFromBans, LAN_IsNotInMyPermBans, &hashBanMan::PermUnban},
              "HubCommands::DoCommand441");
}

void hubcmd::TempUnban(Cmd &c) {
    UnbanWith(c,
              {10, "tempunban", LAN_IP, LAN_FromTempBans, LAN_RemovedFromTempBans, LAN_IsNotInMyTempBans,
               &hashBanMan::TempUnban},
              "HubCommands::DoCommand442");
}

// The temporary bans come first; their walk deletes the expired ones, and the counts of both
// sections together decide whether the "none found" text is used.
void hubcmd::GetBans(Cmd &c) { SendList(c, TempBansSection, PermBansSection, LAN_NoBansFound, "|"); }

void hubcmd::GetTempBans(Cmd &c) { SendList(c, TempBansSection, nullptr, LAN_NoTempBansFound, "|"); }

void hubcmd::GetPermBans(Cmd &c) { SendList(c, PermBansSection, nullptr, LAN_NoPermBansFound, "\r\n|"); }

// Looks up one ban by nick and answers in a single ReplyParts message that is sent only when it is
// complete. In contrast to CheckIpBan, the nick is looked up as typed and no list is walked.
void hubcmd::CheckNickBan(Cmd &c) {
    GiveBack(c);
    if (c.szLen < 14 || c.szArgLen == 0) {
        Reply(c, "HubCommands::DoCommand320", "<%s> ***%s %cchecknickban <%s>. %s!|", HubSec(), Lang(LAN_SyntaxErrInCmd),
              Prefix(), Lang(LAN_NickLwr), Lang(LAN_NoParamGiven));
        return;
    }
    const BanItem *pBan = hashBanManager->FindNick(c.sArg, c.szArgLen);
    if (pBan == nullptr) {
        Reply(c, "HubCommands::DoCommand321", "<%s> *** %s.|", HubSec(), Lang(LAN_NoBanFound));
        return;
    }
    ReplyParts r(c, "HubCommands::DoCommand322");
    // Each part is tested for "did not fit", and one such part ends the command without a reply.
    // An address is shown whenever it is known, with "Banned" in front only if the IP bit is set
    // and the FULL mark behind it. AddEnd runs last, as it closes the message.
    if (!r.Add("<%s> %s: %s", HubSec(), Lang(LAN_BannedNick), pBan->sNick != nullptr ? pBan->sNick : "") ||
        (pBan->sIp[0] != '\0' &&
         (((pBan->ui8Bits & hashBanMan::IP) != 0 && !r.Add(" %s", Lang(LAN_Banned))) ||
          !r.Add(" %s: %s", Lang(LAN_IP), pBan->sIp) ||
          ((pBan->ui8Bits & hashBanMan::FULL) != 0 && !r.Add(" (%s)", Lang(LAN_Full))))) ||
        !AddEnd(r, pBan)) {
        return;
    }
    r.Send();
}

// Collects the bans of one address and, for holders of the right to see range bans, the ranges
// around it. The text grows in s and is queued in one go at the end, so a piece that does not fit
// leaves the issuer without a partial reply.
void hubcmd::CheckIpBan(Cmd &c) {
    GiveBack(c);
    if (c.szLen < 18 || c.szArgLen == 0) {
        Reply(c, "HubCommands::DoCommand325", "<%s> *** %s %ccheckipban <%s>. %s!|", HubSec(), Lang(LAN_SyntaxErrInCmd),
              Prefix(), Lang(LAN_IP), Lang(LAN_NoParamGiven));
        return;
    }
    uint32_t ui32Ip = 0;
    if (!IPv4ToNumber(c.sArg, c.szArgLen, ui32Ip)) {
        Reply(c, "HubCommands::DoCommand326", "<%s> *** %s %ccheckipban <%s>. %s!|", HubSec(), Lang(LAN_SyntaxErrInCmd),
              Prefix(), Lang(LAN_IP), Lang(LAN_NoValidIpSpecified));
        return;
    }
    const int64_t i64Now = platform::CalendarNow();
    // Without this right ranges are not even looked up, and an address that is covered by a range
    // alone is answered with "no ban found".
    const bool bRanges = dcshared::HasRight(c.u, PM::bGetRangeBans);
    BanItem *pBan = hashBanManager->FindIP(ui32Ip, i64Now);
    RangeBanItem *pRange = bRanges ? hashBanManager->FindRange(ui32Ip, i64Now) : nullptr;
    if (pBan == nullptr && pRange == nullptr) {
        Reply(c, "HubCommands::DoCommand327", "<%s> *** %s.|", HubSec(), Lang(LAN_NoBanFound));
        return;
    }
    string s;
    if (!ListHead(c, s)) {
        return;
    }
    uint32_t n = 0;
    BanItem *pNext = pBan;
    // The walk goes on from the ban that was found along the hashiptablenext links. The link is
    // read before the entry can be deleted.
    while (pNext != nullptr) {
        BanItem *pCur = pNext;
        pNext = pCur->hashiptablenext;
        const bool bTemp = (pCur->ui8Bits & hashBanMan::TEMP) != 0;
        // Compared with the same i64Now that the lookups were given. Rem comes before delete, so
        // the store has let go of the entry when it is freed.
        if (bTemp && pCur->tempbanexpire <= i64Now) {
            hashBanManager->Rem(pCur);
            delete pCur;
            continue;
        }
        // The line break stands at the front of each entry, which puts the first one on a line
        // below the head. The nick is optional, and "Banned" precedes it only when the NICK bit is
        // set.
        if (!Piece(c, s, "\r\n[%u] %s: %s", ++n, Lang(LAN_BannedIP), pCur->sIp) ||
            ((pCur->ui8Bits & hashBanMan::FULL) != 0 && !Piece(c, s, " (%s)", Lang(LAN_Full))) ||
            (pCur->sNick != nullptr &&
             (((pCur->ui8Bits & hashBanMan::NICK) != 0 && !Piece(c, s, " %s", Lang(LAN_Banned))) ||
              !Piece(c, s, " %s: %s", Lang(LAN_Nick), pCur->sNick))) ||
            !EndPieces(c, s, pCur, bTemp)) {
            return;
        }
    }
    // n carries on from the address bans, so the numbers run through the whole reply.
    if (bRanges && !RangePieces(c, s, pRange, ui32Ip, n)) {
        return;
    }
    s += "\r\n|";
    UserQueueString(c.u, s);
}

// Clears the temporary nick and IP bans; the temporary ranges have a command of their own. The
// tags are static because ClearWith takes them as an array.
void hubcmd::ClrTempBans(Cmd &c) {
    static const char *const sTags[2] = {"HubCommands::DoCommand340", "HubCommands::DoCommand341"};
    ClearWith(c, &hashBanMan::ClearTemp, sTags, LAN_HasClearedTempBans, LAN_TempBansCleared);
}

void hubcmd::ClrPermBans(Cmd &c) {
    static const char *const sTags[2] = {"HubCommands::DoCommand342", "HubCommands::DoCommand343"};
    ClearWith(c, &hashBanMan::ClearPerm, sTags, LAN_HasClearedPermBans, LAN_PermBansCleared);
}

// ---------------------------------------------------------------------------------------------
// Range-ban cases

void hubcmd::RangeBanCmd(Cmd &c) {
    // The bound catches a missing argument; two ends that are there but malformed are answered by
    // RangeBan, with a text of its own.
    if (!Longer(c, 23)) {
        Reply(c, "HubCommands::DoCommand450", "<%s> *** %s %crangeban <%s> <%s> <%s>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), Lang(LAN_FromIPLwr), Lang(LAN_ToIP), Lang(LAN_ReasonLwr),
              Lang(LAN_NoParamGiven));
        return;
    }
    RangeBan(c, false);
}

void hubcmd::FullRangeBanCmd(Cmd &c) {
    if (!Longer(c, 27)) {
        Reply(c, "HubCommands::DoCommand451", "<%s> *** %s %cfullrangeban <%s> <%s> <%s>. %s|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), Lang(LAN_FromIPLwr), Lang(LAN_ToIP), Lang(LAN_ReasonLwr),
              Lang(LAN_NoParamGiven));
        return;
    }
    RangeBan(c, true);
}

void hubcmd::RangeTempBanCmd(Cmd &c) {
    if (!Longer(c, 30)) {
        Reply(c, "HubCommands::DoCommand452", "<%s> *** %s %crangetempban <%s> <%s> <%s> <%s>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), Lang(LAN_FromIPLwr), Lang(LAN_ToIP), Lang(LAN_TimeLwr),
              Lang(LAN_ReasonLwr), Lang(LAN_NoParamGiven));
        return;
    }
    RangeTempBan(c, false);
}

void hubcmd::FullRangeTempBanCmd(Cmd &c) {
    if (!Longer(c, 34)) {
        Reply(c, "HubCommands::DoCommand453", "<%s> *** %s %cfullrangetempban <%s> <%s> <%s> <%s>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), Lang(LAN_FromIPLwr), Lang(LAN_ToIP), Lang(LAN_TimeLwr),
              Lang(LAN_ReasonLwr), Lang(LAN_NoParamGiven));
        return;
    }
    RangeTempBan(c, true);
}

// Two different rights open this command, so they are examined here as well: with the first any
// range ban can be lifted, with the second only temporary ones. Permission is tested before the
// length, so a user with neither right is not shown the syntax.
void hubcmd::RangeUnbanCmd(Cmd &c) {
    const bool bAll = dcshared::HasRight(c.u, PM::bRangeUnban), bTemp = dcshared::HasRight(c.u, PM::bRangeTempUnban);
    if (!bAll && !bTemp) {
        HubCommands::SendNoPermission(c.msg, c.u, c.bReplyPm);
        return;
    }
    if (!Longer(c, 25)) {
        Reply(c, "HubCommands::DoCommand454", "<%s> *** %s %crangeunban <%s> <%s>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), Lang(LAN_FromIPLwr), Lang(LAN_ToIP), Lang(LAN_NoParamGiven));
        return;
    }
    if (bAll) {
        RangeUnban(c);
    } else {
        // Type 2 restricts the search to temporary bans. A permanent ban of the same range is then
        // reported as not found and stays in place.
        RangeUnbanByType(c, 2);
    }
}

// Always limited to temporary ranges, whatever other rights the issuer has, while RangeUnbanCmd
// widens its search for those with the full right.
void hubcmd::RangeTempUnbanCmd(Cmd &c) {
    if (!Longer(c, 29)) {
        Reply(c, "HubCommands::DoCommand455", "<%s> *** %s %crangetempunban <%s> <%s>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), Lang(LAN_FromIPLwr), Lang(LAN_ToIP), Lang(LAN_NoParamGiven));
        return;
    }
    RangeUnbanByType(c, 2);
}

void hubcmd::RangePermUnbanCmd(Cmd &c) {
    if (!Longer(c, 29)) {
        Reply(c, "HubCommands::DoCommand456", "<%s> *** %s %crangepermunban <%s> <%s>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), Lang(LAN_FromIPLwr), Lang(LAN_ToIP), Lang(LAN_NoParamGiven));
        return;
    }
    RangeUnbanByType(c, 1);
}

// Both sections read the one list of ranges, so it is walked twice; each entry is written by the
// section of its kind.
void hubcmd::GetRangeBans(Cmd &c) { SendList(c, TempRangesSection, PermRangesSection, LAN_NoRangeBansFound, "|"); }

void hubcmd::GetRangePermBans(Cmd &c) { SendList(c, PermRangesSection, nullptr, LAN_NoPermRangeBansFound, "|"); }

void hubcmd::GetRangeTempBans(Cmd &c) { SendList(c, TempRangesSection, nullptr, LAN_NoTempRangeBansFound, "|"); }

// Looks for the ban of a given range, not for the ranges around an address, which CheckIpBan
// shows. The reply is built in parts and sent only if all of them fit.
void hubcmd::CheckRangeBan(Cmd &c) {
    GiveBack(c);
    if (c.szLen <= 25) {
        Reply(c, "HubCommands::DoCommand460", "<%s> *** %s %ccheckrangeban <%s> <%s>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), Lang(LAN_FromIPLwr), Lang(LAN_ToIP), Lang(LAN_NoParamGiven));
        return;
    }
    char *sFrom = c.sArg;
    char *sTo = CutAtBlankRest(sFrom);
    // Missing ends are caught before RangeNumbers, which returns false for empty and for malformed
    // ends alike; this way the two cases get different answers.
    if (sTo == nullptr || sFrom[0] == '\0' || sTo[0] == '\0') {
        Reply(c, "HubCommands::DoCommand461", "<%s> *** %s %ccheckrangeban <%s> <%s>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), Lang(LAN_FromIPLwr), Lang(LAN_ToIP), Lang(LAN_BadParamsGiven));
        return;
    }
    uint32_t ui32From = 0, ui32To = 0;
    if (!RangeNumbers(sFrom, sTo, ui32From, ui32To)) {
        Reply(c, "HubCommands::DoCommand462", "<%s> *** %s %ccheckrangeban <%s> <%s>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), Lang(LAN_FromIPLwr), Lang(LAN_ToIP),
              Lang(LAN_NoValidIpRangeSpecified));
        return;
    }
    // The lookup takes the present time along with both ends, the call with a single address being
    // the one CheckIpBan uses.
    const RangeBanItem *pBan = hashBanManager->FindRange(ui32From, ui32To, platform::CalendarNow());
    if (pBan == nullptr) {
        Reply(c, "HubCommands::DoCommand463", "<%s> *** %s.|", HubSec(), Lang(LAN_NoRangeBanFound));
        return;
    }
    ReplyParts r(c, "HubCommands::DoCommand465");
    // Both ends are printed from the stored ban and not from the command, so they appear as they
    // were kept. AddEnd adds the closing "|" and therefore has to be the last condition.
    if (!r.Add("<%s> %s: %s-%s", HubSec(), Lang(LAN_Range), pBan->sIpFrom, pBan->sIpTo) ||
        ((pBan->ui8Bits & hashBanMan::FULL) != 0 && !r.Add(" (%s)", Lang(LAN_Full))) || !AddEnd(r, pBan)) {
        return;
    }
    r.Send();
}

// Clears permanent ranges only; although both kinds share one list, each has its own clearing
// function in the store.
void hubcmd::ClrRangePermBans(Cmd &c) {
    static const char *const sTags[2] = {"HubCommands::DoCommand344", "HubCommands::DoCommand345"};
    ClearWith(c, &hashBanMan::ClearPermRange, sTags, LAN_HasClearedPermRangeBans, LAN_PermRangeBansCleared);
}

void hubcmd::ClrRangeTempBans(Cmd &c) {
    static const char *const sTags[2] = {"HubCommands::DoCommand346", "HubCommands::DoCommand347"};
    ClearWith(c, &hashBanMan::ClearTempRange, sTags, LAN_TempRangeBansCleared, LAN_TempRangeBansCleared);
}
