// The chat-command interpreter: the keyword table, the dispatch, the help built from the same
// table, and the helpers every command shares (reply, status message, refusal, give-back).
#include "protocol/Hubcommands.h"

#include <strings.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/Logs.h"
#include "foundation/Profilemanager.h"
#include "foundation/Qvstring.h"
#include "foundation/Settingmanager.h"
#include "protocol/Hubcommandcases.h"
#include "server/User.h"

// Turns a prefixed line into at most one call of a command case. DoCommand locates the text behind
// the prefix character in a main-chat or private line, Match finds its row in kRows through a
// per-letter index, Allowed checks the issuer, and the row's case runs with a Cmd holding issuer,
// parameters and reply route. Help reads the same rows in rank order, and static checks stop the
// build when letter groups or ranks do not fit. Replies, help pieces and refusals share one msg
// buffer, so a text must be queued or copied out before the next is written.
HubCommands *HubCmds = nullptr;

using namespace hubcmd;

namespace {

using PM = ProfileManager;

// Who may use a keyword. Refused issuers get the no-permission reply.
enum class Need : uint8_t {
    // No check before the case runs. This says nothing about the help: memstat and stats are open
    // to everyone but hidden there.
    Anyone,
    Operator,      // the issuer's UF_OPERATOR flag, no profile right
    Right,         // the row's right
    RightNotTemp,  // the row's right, and the issuer is not itself a temporary operator
};

// Under which condition the help shows a keyword's line.
enum class Shown : uint8_t {
    Never,
    Registered,   // profile not -1
    Right,        // the issuer's profile has iRight
    EitherRight,  // ... iRight or iRight2
    Everyone,     // the global commands at the end
};

// Notes the help appends after the profile's lines when one line marked with them was shown.
enum : uint8_t { NOTE_REASON = 1, NOTE_TIME = 2 };

// Marks an unused text slot in a HelpLine. HelpCommandLine ends its parameter loop at it, so it is
// not looked up as a text.
constexpr LanguageIds kNoText = LAN_IDS_END;

// How the help shows one row. It is separate from the row's own need and right: it decides
// visibility only, and the permission check does not read it.
struct HelpLine {
    Shown shown;
    // -1 where the Shown value does not use them; IsShown reads iRight2 for EitherRight alone.
    int8_t iRight, iRight2;
    // NOTE_ bits. Help collects them with OR over the lines it has shown and prints each note
    // once, before the global commands.
    uint8_t ui8Notes;
    uint8_t ui8Rank;  // position in the help, 1 first; 0 for keywords the help does not show
    // Filled from the left: the first kNoText ends the list, so a parameter placed after a gap
    // would not be printed.
    LanguageIds params[4];
    LanguageIds description;
};

// One chat command: its keyword, whether parameters follow it (it then matches only with its
// blank), who may use it, what runs it and how the help shows it. A keyword without a case
// is not built here: its line goes on as chat.
struct Row {
    const char *sKeyword;
    // Kept beside the keyword so that Match can test the length or the blank before it compares
    // any characters.
    uint8_t ui8Len;
    bool bParams;
    Need need;
    // Read by Allowed for Right and RightNotTemp only; the rows with Anyone or Operator carry -1.
    int8_t iRight;
    // Null only for "me", which DoCommand hands to Me itself. HelpCommandLine also compares this
    // pointer to recognise the "topic" row.
    void (*pCase)(Cmd &);
    HelpLine help;
};

// Evaluated at compile time for the table, where strlen cannot be relied on. The result is a
// uint8_t, so a keyword must stay below 256 characters; the longest here, such as
// "fullrangetempban", have 16.
constexpr uint8_t Len(const char *s) {
    uint8_t n = 0;
    while (s[n] != '\0') {
        n++;
    }
    return n;
}

// A row that matches only as the whole text: "help" runs the command, while "help me" finds no row
// and stays chat.
constexpr Row Cmd0(const char *sKeyword, Need need, int8_t iRight, void (*pCase)(Cmd &), HelpLine help) {
    return Row{sKeyword, Len(sKeyword), false, need, iRight, pCase, help};
}
// A row that needs its blank: "ban joe" and "ban " both match, the second with an empty parameter
// that the case has to deal with, but "ban" alone stays chat.
constexpr Row CmdP(const char *sKeyword, Need need, int8_t iRight, void (*pCase)(Cmd &), HelpLine help) {
    return Row{sKeyword, Len(sKeyword), true, need, iRight, pCase, help};
}

// Rank 0 keeps the row out of kHelpOrder and out of the count in HelpRanksArePermutation, so Help
// does not reach it.
constexpr HelpLine Hidden() { return HelpLine{Shown::Never, -1, -1, 0, 0, {kNoText, kNoText, kNoText, kNoText}, kNoText}; }
// The general form with one right at most: iRight2 is fixed at -1, so EitherRight lines have to
// come from ForEither.
constexpr HelpLine Line(uint8_t ui8Rank, Shown shown, int8_t iRight, uint8_t ui8Notes, LanguageIds description,
                        LanguageIds p1 = kNoText, LanguageIds p2 = kNoText, LanguageIds p3 = kNoText,
                        LanguageIds p4 = kNoText) {
    return HelpLine{shown, iRight, -1, ui8Notes, ui8Rank, {p1, p2, p3, p4}, description};
}
// The right given here is not tied to the right of the row itself; the two are written separately
// and have to be kept alike by hand.
constexpr HelpLine ForRight(uint8_t ui8Rank, int8_t iRight, uint8_t ui8Notes, LanguageIds description,
                            LanguageIds p1 = kNoText, LanguageIds p2 = kNoText, LanguageIds p3 = kNoText,
                            LanguageIds p4 = kNoText) {
    return Line(ui8Rank, Shown::Right, iRight, ui8Notes, description, p1, p2, p3, p4);
}
// Takes no notes and only two parameters, which is enough for its two users, "rangeunban" and
// "unban".
constexpr HelpLine ForEither(uint8_t ui8Rank, int8_t iRight, int8_t iRight2, LanguageIds description,
                             LanguageIds p1 = kNoText, LanguageIds p2 = kNoText) {
    return HelpLine{Shown::EitherRight, iRight, iRight2, 0, ui8Rank, {p1, p2, kNoText, kNoText}, description};
}

// A is 1 and AB is 1 | 2 = 3, so after "tempban" was shown both notes follow, after "ban" alone
// only the reason note.
constexpr uint8_t A = NOTE_REASON, AB = NOTE_REASON | NOTE_TIME;
constexpr LanguageIds NICK = LAN_NickLwr, REASON = LAN_ReasonLwr, IP = LAN_IP, TIME = LAN_TimeLwr,
                      IPNICK = LAN_IpOrNick, FROM = LAN_FromIPLwr, TO = LAN_ToIP, FILE_ = LAN_FileNameLwr;

// The keywords grouped by their first letter, in the order they are tried; "me" comes last, as
// it is recognised before the dispatch (main chat only). The help shows the lines by rank.
constexpr Row kRows[] = {
    CmdP("addreguser", Need::Right, PM::bAddRegUser, AddRegUser,
         ForRight(47, PM::bAddRegUser, 0, LAN_AddRegUserWithSpecifiedProfile, NICK, LAN_PasswordLwr, LAN_ProfileNameLwr)),

    CmdP("banip", Need::Right, PM::bBan, BanIpCmd, ForRight(3, PM::bBan, A, LAN_PermBanIpAddress, IP, REASON)),
    CmdP("ban", Need::Right, PM::bBan, BanCmd, ForRight(2, PM::bBan, A, LAN_PermBanUserGivenNickDisconnect, NICK, REASON)),

    Cmd0("clrtempbans", Need::Right, PM::bClrTempBan, ClrTempBans, ForRight(19, PM::bClrTempBan, 0, LAN_ClearTempBansLwr)),
    Cmd0("clrpermbans", Need::Right, PM::bClrPermBan, ClrPermBans, ForRight(18, PM::bClrPermBan, 0, LAN_ClearPermBansLwr)),
    Cmd0("clrrangetempbans", Need::Right, PM::bClearRangeTempBans, ClrRangeTempBans,
         ForRight(31, PM::bClearRangeTempBans, 0, LAN_ClearTempRangeBansLwr)),
    Cmd0("clrrangepermbans", Need::Right, PM::bClearRangePermBans, ClrRangePermBans,
         ForRight(30, PM::bClearRangePermBans, 0, LAN_ClearPermRangeBansLwr)),
    CmdP("checknickban", Need::Right, PM::bGetBans, CheckNickBan,
         ForRight(32, PM::bGetBans, 0, LAN_DisplayBanFoundForGivenNick, NICK)),
    CmdP("checkipban", Need::Right, PM::bGetBans, CheckIpBan, ForRight(33, PM::bGetBans, 0, LAN_DisplayBansFoundForGivenIp, IP)),
    CmdP("checkrangeban", Need::Right, PM::bGetRangeBans, CheckRangeBan,
         ForRight(34, PM::bGetRangeBans, 0, LAN_DisplayRangeBanFoundForGivenRange, FROM, TO)),

    CmdP("drop", Need::Right, PM::bDrop, Drop, ForRight(35, PM::bDrop, 0, LAN_DisconnectWithTempban, NICK, REASON)),
    CmdP("delreguser", Need::Right, PM::bDelRegUser, DelRegUser,
         ForRight(48, PM::bDelRegUser, 0, LAN_RemoveRegisteredUser, NICK)),
    CmdP("debug", Need::Operator, -1, Debug, Hidden()),

    CmdP("fullban", Need::Right, PM::bBan, FullBanCmd, ForRight(4, PM::bBan, A, LAN_PermBanUserGivenNickDisconnect, NICK, REASON)),
    CmdP("fullbanip", Need::Right, PM::bBan, FullBanIpCmd, ForRight(5, PM::bBan, A, LAN_PermBanIpAddress, IP, REASON)),
    CmdP("fulltempban", Need::Right, PM::bTempBan, FullTempBanCmd,
         ForRight(9, PM::bTempBan, AB, LAN_TempBanUserGivenNickDisconnect, NICK, TIME, REASON)),
    CmdP("fulltempbanip", Need::Right, PM::bTempBan, FullTempBanIpCmd,
         ForRight(10, PM::bTempBan, AB, LAN_TempBanIpAddress, IP, TIME, REASON)),
    CmdP("fullrangeban", Need::Right, PM::bRangeBan, FullRangeBanCmd,
         ForRight(21, PM::bRangeBan, A, LAN_PermBanGivenIpRange, FROM, TO, REASON)),
    CmdP("fullrangetempban", Need::Right, PM::bRangeTempBan, FullRangeTempBanCmd,
         ForRight(23, PM::bRangeTempBan, AB, LAN_TempBanGivenIpRange, FROM, TO, TIME, REASON)),

    Cmd0("getbans", Need::Right, PM::bGetBans, GetBans, ForRight(15, PM::bGetBans, 0, LAN_DisplayListOfBans)),
    CmdP("gag", Need::Right, PM::bGag, Gag, ForRight(38, PM::bGag, 0, LAN_DisallowUserToPostInMainchat, NICK)),
    CmdP("getinfo", Need::Right, PM::bGetInfo, GetInfo,
         ForRight(36, PM::bGetInfo, 0, LAN_DisplaysInfoOnUserWithGivenNick, NICK)),
    Cmd0("gettempbans", Need::Right, PM::bGetBans, GetTempBans, ForRight(17, PM::bGetBans, 0, LAN_DisplayListOfTempBans)),
    Cmd0("getscripts", Need::Right, PM::bRestartScripts, GetScripts,
         ForRight(45, PM::bRestartScripts, 0, LAN_DisplayListOfScripts)),
    Cmd0("getpermbans", Need::Right, PM::bGetBans, GetPermBans, ForRight(16, PM::bGetBans, 0, LAN_DisplayListOfPermBans)),
    Cmd0("getrangebans", Need::Right, PM::bGetRangeBans, GetRangeBans,
         ForRight(27, PM::bGetRangeBans, A, LAN_DisplayListOfRangeBans)),
    Cmd0("getrangepermbans", Need::Right, PM::bGetRangeBans, GetRangePermBans,
         ForRight(28, PM::bGetRangeBans, A, LAN_DisplayListOfRangePermBans)),
    Cmd0("getrangetempbans", Need::Right, PM::bGetRangeBans, GetRangeTempBans,
         ForRight(29, PM::bGetRangeBans, A, LAN_DisplayListOfRangeTempBans)),

    Cmd0("help", Need::Anyone, -1, Help, Hidden()),

    Cmd0("myip", Need::Anyone, -1, MyIp, Line(53, Shown::Everyone, -1, 0, LAN_ShowYourIp)),
    CmdP("massmsg", Need::Right, PM::bMassMsg, MassMsg,
         ForRight(50, PM::bMassMsg, 0, LAN_SendPrivateMessageToAllUsers, LAN_MessageLwr)),
    Cmd0("memstat", Need::Anyone, -1, MemStats, Hidden()),
    Cmd0("memstats", Need::Anyone, -1, MemStats, Hidden()),

    CmdP("nickban", Need::Right, PM::bBan, NickBan, ForRight(6, PM::bBan, A, LAN_BanUsersNickIfConnThenDisconn, NICK, REASON)),
    CmdP("nicktempban", Need::Right, PM::bTempBan, NickTempBan,
         ForRight(11, PM::bTempBan, AB, LAN_TempBanUsersNickIfConnThenDisconn, NICK, TIME, REASON)),

    CmdP("op", Need::RightNotTemp, PM::bTempOP, Op, ForRight(37, PM::bTempOP, 0, LAN_GiveTempOp, NICK)),
    CmdP("opmassmsg", Need::Right, PM::bMassMsg, OpMassMsg,
         ForRight(51, PM::bMassMsg, 0, LAN_SendPrivateMessageToAllOPs, LAN_MessageLwr)),

    CmdP("passwd", Need::Anyone, -1, Passwd, Line(1, Shown::Registered, -1, 0, LAN_ChangeYourPassword, LAN_NewPassword)),
    CmdP("permunban", Need::Right, PM::bUnban, PermUnban, ForRight(13, PM::bUnban, 0, LAN_UnbanPermBannedIpOrNick, IPNICK)),

    Cmd0("restartscripts", Need::Right, PM::bRestartScripts, RestartScripts,
         ForRight(44, PM::bRestartScripts, 0, LAN_RestartScriptingPartOfTheHub)),
    Cmd0("restart", Need::Right, PM::bRestartHub, Restart, ForRight(40, PM::bRestartHub, 0, LAN_RestartHubLwr)),
    Cmd0("reloadtxt", Need::Right, PM::bRefreshTxt, ReloadTxt, ForRight(46, PM::bRefreshTxt, 0, LAN_ReloadAllTextfiles)),
    CmdP("restartscript", Need::Right, PM::bRestartScripts, RestartScript,
         ForRight(43, PM::bRestartScripts, 0, LAN_ReStartScriptWithGivenFilename, FILE_)),
    CmdP("rangeban", Need::Right, PM::bRangeBan, RangeBanCmd,
         ForRight(20, PM::bRangeBan, A, LAN_PermBanGivenIpRange, FROM, TO, REASON)),
    CmdP("rangetempban", Need::Right, PM::bRangeTempBan, RangeTempBanCmd,
         ForRight(22, PM::bRangeTempBan, AB, LAN_TempBanGivenIpRange, FROM, TO, TIME, REASON)),
    // Either range-unban right opens it; the case decides by right and length.
    CmdP("rangeunban", Need::Anyone, -1, RangeUnbanCmd,
         ForEither(24, PM::bRangeUnban, PM::bRangeTempUnban, LAN_UnbanBannedIpRange, FROM, TO)),
    CmdP("rangetempunban", Need::Right, PM::bRangeTempUnban, RangeTempUnbanCmd,
         ForRight(26, PM::bRangeTempUnban, 0, LAN_UnbanTempBannedIpRange, FROM, TO)),
    CmdP("rangepermunban", Need::Right, PM::bRangeUnban, RangePermUnbanCmd,
         ForRight(25, PM::bRangeUnban, 0, LAN_UnbanPermBannedIpRange, FROM, TO)),

    Cmd0("stat", Need::Anyone, -1, Stats, Hidden()),
    Cmd0("stats", Need::Anyone, -1, Stats, Hidden()),
    CmdP("stopscript", Need::Right, PM::bRestartScripts, StopScript,
         ForRight(42, PM::bRestartScripts, 0, LAN_StopScriptWithGivenFilename, FILE_)),
    CmdP("startscript", Need::Right, PM::bRestartScripts, StartScript,
         ForRight(41, PM::bRestartScripts, 0, LAN_StartScriptWithGivenFilename, FILE_)),

    CmdP("tempban", Need::Right, PM::bTempBan, TempBanCmd,
         ForRight(7, PM::bTempBan, AB, LAN_TempBanUserGivenNickDisconnect, NICK, TIME, REASON)),
    CmdP("tempbanip", Need::Right, PM::bTempBan, TempBanIpCmd, ForRight(8, PM::bTempBan, AB, LAN_TempBanIpAddress, IP, TIME, REASON)),
    CmdP("tempunban", Need::Right, PM::bTempUnban, TempUnban,
         ForRight(14, PM::bTempUnban, 0, LAN_UnbanTempBannedIpOrNick, IPNICK)),
    // The help line of "topic" has a form of its own (see HelpCommandLine).
    CmdP("topic", Need::Right, PM::bTopic, Topic, ForRight(49, PM::bTopic, 0, LAN_SetNewTopicOr, LAN_NewTopic)),

    // "unban" is shown to holders of right 11 alone too, although only right 42 may use it.
    CmdP("unban", Need::Right, PM::bUnban, Unban, ForEither(12, PM::bUnban, PM::bTempUnban, LAN_UnbanIpOrNick, IPNICK)),
    CmdP("ungag", Need::Right, PM::bGag, Ungag, ForRight(39, PM::bGag, 0, LAN_UserCanPostToMainchatAgain, NICK)),

    CmdP("me", Need::Anyone, -1, nullptr, Line(52, Shown::Everyone, -1, 0, LAN_SpeakIn3rdPerson, LAN_MessageLwr)),
};

constexpr size_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);
// Adding or removing a row means changing this number and, for a row with a help line, kHelpLines
// and the ranks too.
static_assert(kRowCount == 59, "the interpreter knows 59 keywords");
// Cuts off the last row by position, so "me" has to stay last. A row added after it would bring
// "me" into the letter index, where it fails the grouping check below.
constexpr size_t kDispatched = kRowCount - 1;  // all but "me"

// First row of each letter 'a'..'u' (and the end), for the dispatch.
constexpr std::array<uint8_t, 22> kLetterStart = [] {
    std::array<uint8_t, 22> a{};
    // One index runs through the whole table and each letter takes the rows that start with it.
    // The rows give a = 0, b = 1, c = 3, d = 10; there is no "e" row, so e and f both get 13 and
    // the range of e is empty.
    size_t i = 0;
    for (size_t l = 0; l < 21; l++) {
        a[l] = (uint8_t)i;
        while (i < kDispatched && kRows[i].sKeyword[0] == (char)('a' + l)) {
            i++;
        }
    }
    // Closes the range of 'u', since Match also reads the entry after the letter's own.
    a[21] = (uint8_t)i;
    return a;
}();
// A row outside its letter's group stops the index there for the letters after it. The last entry
// then stays below 58 and the build fails, instead of leaving keywords that can never match.
static_assert(kLetterStart[21] == kDispatched, "the dispatched rows are grouped by letter in alphabetical order");

// 53 of the 59 rows have a help line; the six made with Hidden are debug, help, memstat, memstats,
// stat and stats.
constexpr size_t kHelpLines = 53;
// Row of each help rank (index rank - 1).
constexpr std::array<uint8_t, kHelpLines> kHelpOrder = [] {
    std::array<uint8_t, kHelpLines> a{};
    for (size_t i = 0; i < kRowCount; i++) {
        // Rank 0 would give index -1, so hidden rows are left out. A rank above 53 would index
        // past the array, which a constant expression may not do, so the build stops.
        if (kRows[i].help.ui8Rank != 0) {
            a[kRows[i].help.ui8Rank - 1] = (uint8_t)i;
        }
    }
    return a;
}();
// A rank that no row claimed keeps entry 0, and row 0 carries some other rank, so the comparison
// fails. Two rows with the same rank leave only the later one in the order; then either another
// rank is missing or the count goes above 53.
constexpr bool HelpRanksArePermutation() {
    for (size_t r = 0; r < kHelpLines; r++) {
        if (kRows[kHelpOrder[r]].help.ui8Rank != r + 1) {
            return false;
        }
    }
    size_t n = 0;
    for (size_t i = 0; i < kRowCount; i++) {
        n += kRows[i].help.ui8Rank != 0 ? 1 : 0;
    }
    return n == kHelpLines;
}
static_assert(HelpRanksArePermutation(), "every shown keyword has its own help rank 1..53");

// Looks only at the rows of the text's first letter and gives null when none fits. sText must be
// readable even when szLen is 0, because the first byte is read before the length test; in both
// kinds of line the closing byte stands there.
const Row *Match(const char *sText, const size_t &szLen) {
    // Setting bit 5 lower-cases A..Z and maps no other byte into a..u.
    const unsigned char c = (unsigned char)sText[0] | 0x20;
    // The range test guards the index, as kLetterStart covers 'a' to 'u' only. In "Ban" the 'B'
    // (0x42) becomes 'b' (0x62), which is index 1.
    if (szLen == 0 || c < 'a' || c > 'u') {
        return nullptr;
    }
    for (size_t i = kLetterStart[c - 'a']; i < kLetterStart[c - 'a' + 1]; i++) {
        const Row &row = kRows[i];
        // The end of the keyword is part of the test, so a keyword that begins another one does no
        // harm: "banip x" fails for "ban" because its fourth byte is 'i'. The length is compared
        // first, so the byte after the keyword is read only when it belongs to the text.
        if (row.bParams ? szLen > row.ui8Len && sText[row.ui8Len] == ' ' && strncasecmp(sText, row.sKeyword, row.ui8Len) == 0
                        : szLen == row.ui8Len && strncasecmp(sText, row.sKeyword, row.ui8Len) == 0) {
            return &row;
        }
    }
    return nullptr;
}

bool Allowed(const Row &row, const User *u) {
    switch (row.need) {
        case Need::Anyone:
            return true;
        case Need::Operator:
            return (u->ui32UserFlags & UF_OPERATOR) != 0;
        case Need::Right:
            return dcshared::HasRight(u, row.iRight);
        case Need::RightNotTemp:
            return dcshared::HasRight(u, row.iRight) && (u->ui32UserFlags & UF_TEMPORARY_OPERATOR) == 0;
    }
    // Reached only by a value outside the enum, and the answer is then a refusal.
    return false;
}

// Asked anew for each line of each help, so the list follows the profile the issuer has at that
// moment.
bool IsShown(const HelpLine &h, const User *u) {
    switch (h.shown) {
        case Shown::Never:
            return false;
        case Shown::Registered:
            return u->iProfile != -1;
        case Shown::Right:
            return dcshared::HasRight(u, h.iRight);
        case Shown::EitherRight:
            return dcshared::HasRight(u, h.iRight) || dcshared::HasRight(u, h.iRight2);
        case Shown::Everyone:
            return true;
    }
    return false;
}

constexpr const char *kHelpTag = "HubCommands::DoCommand331";

// One help line into the reply buffer: TAB, prefix, keyword, " <parameter>" each, " - ",
// description, ".\r\n" (and the message's final '|' after the last line). Its length, 0 when
// it did not fit.
int HelpCommandLine(char *msg, const Row &row, const bool &bLast) {
    const HelpLine &h = row.help;
    // "topic" prints setting and clearing in one line, so the texts in its HelpLine are not read.
    // This branch does not add the final '|', so "topic" must not get the last rank.
    if (row.pCase == Topic) {
        return dcshared::FormatAt(msg, kReplySize, 0, kHelpTag, "\t%ctopic <%s> - %s %ctopic <off> - %s.\r\n", Prefix(),
                                  Lang(LAN_NewTopic), Lang(LAN_SetNewTopicOr), Prefix(), Lang(LAN_ClearTopic));
    }
    // Starts at offset 0, so the line stands alone in msg; each later call gets the length so far
    // and returns the new total. "tempban" becomes TAB, prefix, keyword, three bracketed
    // parameters and the description.
    int iLen = dcshared::FormatAt(msg, kReplySize, 0, kHelpTag, "\t%c%s", Prefix(), row.sKeyword);
    // A length of 0 ends the loop and also skips the description, so a line that ran out of room
    // counts as failed and is not sent cut off.
    for (size_t i = 0; i < 4 && iLen > 0 && h.params[i] != kNoText; i++) {
        iLen = dcshared::FormatAt(msg, kReplySize, iLen, kHelpTag, " <%s>", Lang(h.params[i]));
    }
    if (iLen > 0) {
        iLen = dcshared::FormatAt(msg, kReplySize, iLen, kHelpTag, bLast ? " - %s.\r\n|" : " - %s.\r\n",
                                  Lang(h.description));
    }
    return iLen;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared by the cases

char hubcmd::Prefix() {
    // Only the first configured character is used to print commands: with "+!" the help and the
    // syntax texts show '+'. A missing or empty setting gives '!'.
    const char *s = SettingManager->sTexts[SETTXT_ChatCommandsPrefixes];
    return s != nullptr && s[0] != '\0' ? s[0] : '!';
}

bool hubcmd::Reply(Cmd &c, const char *sTag, const char *sFmt, ...) {
    // The private-message prefix goes in first and its length becomes the offset of the text; 0
    // means a plain main-chat line. No argument of the format may point into c.msg, since that
    // buffer is being overwritten here.
    const int iPrefix = HubCommands::CheckFromPm(c.msg, c.u, c.bReplyPm);
    va_list ap;
    va_start(ap, sFmt);
    const int iLen = dcshared::VFormatAt(c.msg, kReplySize, iPrefix, sTag, sFmt, ap);
    va_end(ap);
    // A text that did not fit is dropped whole: nothing is queued, and false tells the case.
    if (iLen <= 0) {
        return false;
    }
    UserQueueData(c.u, c.msg, (size_t)iLen);
    return true;
}

bool hubcmd::Status(Cmd &c, const char *sTag, const char *sFmt, ...) {
    va_list ap;
    va_start(ap, sFmt);
    // Formats into c.msg as well, so pieces collected there by ReplyParts have to be sent before
    // this is called.
    const bool bSent = dcshared::VSendStatusf(c.msg, kReplySize, sTag, sFmt, ap);
    va_end(ap);
    return bSent;
}

// Asked after a change was announced with Status, to decide whether the issuer also gets a Reply
// of its own.
bool hubcmd::Confirm(const Cmd &c) { return dcshared::WantsConfirmation(c.u, dcshared::StatusMessages()); }

// With ReplyToHubCommandsAsPm on, a main-chat command has bReplyPm true and bFromPm false, so it
// is the chat counters that go down.
void hubcmd::GiveBack(const Cmd &c) { HubCommands::UncountDeflood(c.u, c.bFromPm); }

// Begins a reply made of several pieces by writing the route prefix at once. From here until Send
// c.msg belongs to this object: a Reply or Status in between would overwrite the pieces.
hubcmd::ReplyParts::ReplyParts(Cmd &c, const char *sTag)
    : c_(c), sTag_(sTag), iLen_(HubCommands::CheckFromPm(c.msg, c.u, c.bReplyPm)) {}

bool hubcmd::ReplyParts::Add(const char *sFmt, ...) {
    va_list ap;
    va_start(ap, sFmt);
    // Appends at iLen_, which moves on only after success. A piece that does not fit leaves the
    // length of the earlier ones in place, so Send would still queue just those.
    const int iNew = dcshared::VFormatAt(c_.msg, kReplySize, iLen_, sTag_, sFmt, ap);
    va_end(ap);
    if (iNew <= 0) {
        return false;
    }
    iLen_ = iNew;
    return true;
}

// Queues exactly the bytes added so far and puts nothing behind them, so the closing '|' has to be
// in the last piece.
void hubcmd::ReplyParts::Send() const { UserQueueData(c_.u, c_.msg, (size_t)iLen_); }

// ---------------------------------------------------------------------------------------------
// The help

void hubcmd::Help(Cmd &c) {
    // Only the first piece is formatted behind the private-message prefix. Later ones start at
    // offset 0 of c.msg and are appended to sHelp, so each piece is bound by the buffer size but
    // the whole help is not.
    int iLen = HubCommands::CheckFromPm(c.msg, c.u, c.bReplyPm);
    iLen = dcshared::FormatAt(c.msg, kReplySize, iLen, "HubCommands::DoCommand330", "<%s> ", dcshared::HubSec());
    if (iLen > 0) {
        iLen = dcshared::FormatAt(c.msg, kReplySize, iLen, "HubCommands::DoCommand330", "%s:\r\n",
                                  Lang(LAN_FolowCommandsAvailableToYou));
    }
    // As with the pieces further down, a failure ends the command before anything was queued: the
    // issuer gets the whole help or none of it.
    if (iLen <= 0) {
        return;
    }
    string sHelp(c.msg, (size_t)iLen);

    uint8_t ui8Notes = 0;
    bool bGlobal = false;
    for (size_t r = 0; r < kHelpLines; r++) {
        const Row &row = kRows[kHelpOrder[r]];
        if (!IsShown(row.help, c.u)) {
            continue;
        }
        // "passwd", rank 1, is the only Registered line, so this heading comes once and first. An
        // issuer with profile -1 does not get it.
        if (row.help.shown == Shown::Registered) {
            if ((iLen = dcshared::FormatAt(c.msg, kReplySize, 0, "HubCommands::DoCommand332", "\r\n%s:\r\n",
                                           Lang(LAN_ProfileSpecificCommands))) <= 0) {
                return;
            }
            sHelp += c.msg;
        } else if (row.help.shown == Shown::Everyone && !bGlobal) {
            // The first Everyone line closes the profile part. Ranks 1 to 51 are done by then, so
            // ui8Notes is complete; an Everyone line with a lower rank would print the notes too
            // early.
            bGlobal = true;
            if ((ui8Notes & NOTE_REASON) != 0) {
                if (dcshared::FormatAt(c.msg, kReplySize, 0, "HubCommands::DoCommand333", "*** %s.\r\n*** %s.\r\n",
                                       Lang(LAN_ReasonIsAlwaysOptional),
                                       Lang(LAN_FullBansDisallowAllFromBannedIpToLogin)) <= 0) {
                    return;
                }
                sHelp += c.msg;
            }
            if ((ui8Notes & NOTE_TIME) != 0) {
                if (dcshared::FormatAt(c.msg, kReplySize, 0, "HubCommands::DoCommand334",
                                       "*** %s: m = %s, h = %s, d = %s, w = %s, M = %s, Y = %s.\r\n",
                                       Lang(LAN_TempBanTimeValues), Lang(LAN_MinutesLwr), Lang(LAN_HoursLwr),
                                       Lang(LAN_DaysLwr), Lang(LAN_WeeksLwr), Lang(LAN_MonthsLwr),
                                       Lang(LAN_YearsLwr)) <= 0) {
                    return;
                }
                sHelp += c.msg;
            }
            if (dcshared::FormatAt(c.msg, kReplySize, 0, "HubCommands::DoCommand335", "\r\n%s:\r\n",
                                   Lang(LAN_GlobalCommands)) <= 0) {
                return;
            }
            sHelp += c.msg;
        }
        ui8Notes |= row.help.ui8Notes;
        // Rank 53, "myip", carries the '|' that ends the message. The last rank has to stay with a
        // line shown to everyone, or some issuers would get a help without its end.
        if (HelpCommandLine(c.msg, row, r + 1 == kHelpLines) <= 0) {
            return;
        }
        sHelp += c.msg;
    }
    UserQueueString(c.u, sHelp);
}

// ---------------------------------------------------------------------------------------------
// The interpreter

HubCommands::HubCommands() { msg[0] = '\0'; }

HubCommands::~HubCommands() = default;

// The prefix character is skipped without a look, so the caller must have recognised it. Matching
// writes nothing to sData, so a line that finds no row goes back unchanged.
bool HubCommands::DoCommand(User *u, char *sData, size_t szLen, bool bFromPM) {
    Cmd c{};
    c.msg = msg;
    c.u = u;
    c.bFromPm = bFromPM;
    if (bFromPM) {
        // The prefix character, the text and the NUL that replaced the '|'.
        if (szLen < 2) {
            return false;
        }
        c.sText = sData + 1;
        // "!help" with its NUL has 6 bytes: the text starts at index 1 and is 6 - 2 = 4 long. The
        // smallest accepted length, 2, gives an empty text, which Match turns down.
        c.szLen = szLen - 2;
        c.bReplyPm = true;
    } else {
        // "<nick> ", the prefix character, the text and its final '|'.
        const size_t szStart = u->ui32NickLen + 3;
        // Without this test the unsigned subtraction below would wrap for a line with no room for
        // the prefix character and the '|'.
        if (szLen < szStart + 2) {
            return false;
        }
        char *sText = sData + szStart + 1;
        // "<bob> !ban joe|" has 15 bytes: szStart is 3 + 3 = 6, the text starts at index 7 and is
        // 15 - 6 - 2 = 7 long.
        const size_t szTextLen = szLen - szStart - 2;
        // Me gets the whole line, not the text alone, so this comes before the table. The blank is
        // required, so "me" by itself is no command; for a private message the test is not made,
        // and "me hi" finds no row.
        if (szTextLen >= 3 && strncasecmp(sText, "me ", 3) == 0) {
            return Me(u, sData, szLen);
        }
        c.sText = sText;
        c.szLen = szTextLen;
        c.bReplyPm = SettingManager->bBools[SETBOOL_ReplyToHubCommandsAsPm];
    }

    const Row *row = Match(c.sText, c.szLen);
    if (row == nullptr || row->pCase == nullptr) {
        return false;
    }
    // A refused line is not given back to the flood counters, unlike one whose case calls
    // GiveBack.
    if (!Allowed(*row, u)) {
        SendNoPermission(msg, u, c.bReplyPm);
        return true;
    }
    // Skips the keyword and its blank; a row without parameters gets the end of the text and so a
    // length of 0. In "ban joe spam" the text has 12 bytes, sArg starts at 4 and szArgLen is 8.
    // Match made sure the blank exists, so the subtraction cannot go below 0.
    c.sArg = row->bParams ? c.sText + row->ui8Len + 1 : c.sText + c.szLen;
    c.szArgLen = c.szLen - (size_t)(c.sArg - c.sText);
    row->pCase(c);
    return true;
}

int HubCommands::CheckFromPm(char *sBuf, User *u, bool bReplyPm) {
    if (!bReplyPm) {
        return 0;
    }
    // snprintf returns the length it wanted, so only the check shows that the prefix was cut. With
    // 0 as the result, the caller writes its text over the cut prefix, as a main-chat line. sBuf
    // must have room for kReplySize bytes.
    const int iRet = snprintf(sBuf, kReplySize, "$To: %s From: %s $", u->Nick, dcshared::HubSec());
    return CheckFormatResult(iRet, kReplySize, "HubCommands::CheckFromPm") ? iRet : 0;
}

void HubCommands::SendNoPermission(char *sBuf, User *u, bool bReplyPm) {
    const int iPrefix = CheckFromPm(sBuf, u, bReplyPm);
    const int iLen = dcshared::FormatAt(sBuf, kReplySize, iPrefix, "HubCommands::DoCommand565", "<%s> %s!|",
                                        dcshared::HubSec(), Lang(LAN_YouAreNotAlwdToUseThisCmd));
    if (iLen > 0) {
        UserQueueData(u, sBuf, (size_t)iLen);
    }
}

void HubCommands::UncountDeflood(User *u, bool bFromPM) {
    // These are references, so the user's own counters change; the same flag picks both of the
    // pair.
    uint16_t &ui16First = bFromPM ? u->ui16PMs : u->ui16ChatMsgs;
    uint16_t &ui16Second = bFromPM ? u->ui16PMs2 : u->ui16ChatMsgs2;
    // The counters are unsigned, so lowering a 0 would give 65535. With the first at 0 the second
    // is left alone too; 3 and 0 become 2 and 0.
    if (ui16First == 0) {
        return;
    }
    ui16First--;
    if (ui16Second != 0) {
        ui16Second--;
    }
}

size_t HubCommands::SecretCommandLength(const char *sText, size_t szLen) {
    // Written with the blank, as DoCommand accepts these two only with it. Another command that
    // takes a password has to be added here, or its text gives 0.
    static constexpr const char *sSecret[] = {"passwd ", "addreguser "};
    for (const char *sKeyword : sSecret) {
        const size_t szKeyword = strlen(sKeyword);
        // sText[0] is the prefix character, so szKeyword + 1 bytes are needed, which the >
        // ensures. "!passwd x" gives 7, the length of "!passwd"; "!passwd" alone has just 7 bytes
        // and gives 0.
        if (szLen > szKeyword && strncasecmp(sText + 1, sKeyword, szKeyword) == 0) {
            return szKeyword;  // the prefix character and the keyword, without the blank
        }
    }
    return 0;
}
