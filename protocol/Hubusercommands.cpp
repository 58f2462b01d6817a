// The chat commands that act on users, send messages and manage registrations: gag, ungag,
// drop, op, getinfo, me, myip, massmsg, opmassmsg, topic, passwd, addreguser, delreguser and
// debug. Each is a case of the interpreter's keyword table; the issuer's right was checked.
#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/Hashbanmanager.h"
#include "foundation/Hashregmanager.h"
#include "foundation/Ip2country.h"
#include "foundation/Logs.h"
#include "foundation/Profilemanager.h"
#include "foundation/Qvstring.h"
#include "foundation/Settingmanager.h"
#include "foundation/Utility.h"
#include "gui/Guiport.h"
#include "platform/Heap.h"
#include "protocol/Hubcommandcases.h"
#include "protocol/Hubcommands.h"
#include "server/Colusers.h"
#include "server/Globalqueue.h"
#include "server/Hashusrmanager.h"
#include "server/Listreport.h"
#include "server/Regonline.h"
#include "server/Udpdebug.h"
#include "server/User.h"

using namespace hubcmd;
using dcshared::HubSec;
using dcshared::Protected;

namespace {

using PM = ProfileManager;

// The comparison ignores ASCII case, so "BOB" typed by the user Bob counts as his own nick. Gag
// and Drop call it before the online lookup, and for Drop the nick must already be cut off from
// the reason.
bool IsOwnNick(const Cmd &c, const char *sNick) { return strcasecmp(sNick, c.u->Nick) == 0; }

// Splits at the first blank, which becomes a NUL; the part after it, or nullptr when there is
// no blank or nothing follows it (unlike the ban commands' CutAtBlankRest).
char *CutAtBlankNonEmpty(char *sText) {
    // Changes the text in place: "bob spamming" becomes "bob" and the return value points at
    // "spamming". The part behind the first blank is kept whole, further blanks included.
    char *p = strchr(sText, ' ');
    if (p == nullptr) {
        return nullptr;
    }
    *p = '\0';
    // For "bob " the blank is still overwritten, so the caller gets the clean nick "bob" together
    // with nullptr for the missing reason.
    return p[1] != '\0' ? p + 1 : nullptr;
}

// "massmsg" and "opmassmsg": "<hub-security nick> $<issuer> message|" as one single item for
// every user (or operator) but the issuer; true when it was stored.
bool StoreMassMessage(Cmd &c, const uint32_t ui32Kind, const char *sWhat, const char *sTag, const char *sHeapTag) {
    // The reply buffer c.msg serves short commands; sBuf differs from it only when a heap block
    // was allocated below, and the release at the end relies on that.
    const char *sMessage = c.sArg;
    char *sBuf = c.msg;
    size_t szSize = kReplySize;
    if (c.szLen >= 768) {
        // An upper bound: c.szLen counts the keyword as well as the message, and the 32 spare
        // bytes cover the 7 that the format adds, which are " $<", "> ", "|" and the closing NUL.
        szSize = strlen(HubSec()) + c.u->ui32NickLen + c.szLen + 32;
        sBuf = (char *)platform::hHubHeap.Alloc(szSize);
        if (sBuf == nullptr) {
            AppendDebugLog(string("[BUF] ", UserReportName(c.u)) + " Cannot allocate " + string((uint64_t)szSize) +
                           " bytes of memory in HubCommands " + sWhat + (ui32Kind == queue::PM2ALL ? "!" : "! ") + " " +
                           string((int32_t)HubHeapValidation()) + MemoryUsageText());
            // Nothing was queued. Both callers answer false with silence, so the log entry is the
            // one trace of this failure.
            return false;
        }
        // From here on a formatting error is reported under the tag of the heap variant, which
        // tells the two buffer paths apart in the log.
        sTag = sHeapTag;
    }
    // snprintf returns a negative value on error and the untruncated length when the text does not
    // fit. The result is therefore checked before it is cast to an unsigned size for the queue
    // item.
    const int iLen = snprintf(sBuf, szSize, "%s $<%s> %s|", HubSec(), c.u->Nick, sMessage);
    bool bStored = false;
    if (CheckFormatResult(iLen, szSize, sTag)) {
        // The issuer is handed over as the user to leave out, and the kind selects between all
        // users and operators. Without an item nothing is appended and the function reports false,
        // which suppresses the success reply.
        QueueDataItem *pItem = globalQ->CreateQueueDataItem(sBuf, (uint32_t)iLen, ui32Kind, 0, c.u);
        if (pItem != nullptr) {
            globalQ->AppendSingleItem(pItem);
            bStored = true;
        }
    }
    // Runs whether or not the item was stored, so a failed format does not leak the block. The
    // comparison keeps c.msg, which belongs to the command, away from the heap.
    if (sBuf != c.msg && !platform::hHubHeap.Free(sBuf)) {
        ReportFreeFailure("MSG", (string("HubCommands::DoCommand/") + sWhat).c_str(), 0, HubHeapValidation());
    }
    return bStored;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Users

void hubcmd::Gag(Cmd &c) {
    // c.szLen counts keyword, blank and argument: "gag " takes four bytes, so five is the shortest
    // command with a nick. The lower limits of the other commands here are counted the same way,
    // for example 7 for "ungag " and 9 for "getinfo ".
    if (c.szLen < 5) {
        Reply(c, "HubCommands::DoCommand100", "<%s> *** %s %cgag <%s>. %s!|", HubSec(), Lang(LAN_SyntaxErrInCmd),
              Prefix(), Lang(LAN_NickLwr), Lang(LAN_NoParamGiven));
        return;
    }
    const char *sNick = c.sArg;
    if (IsOwnNick(c, sNick)) {
        Reply(c, "HubCommands::DoCommand101", "<%s> %s!|", HubSec(), Lang(LAN_YouCantGagYourself));
        return;
    }
    User *pTo = FindOnline(sNick, c.szArgLen);
    if (pTo == nullptr) {
        Reply(c, "HubCommands::DoCommand102", "<%s> *** %s: %s %s.|", HubSec(), Lang(LAN_Error), sNick,
              Lang(LAN_IsNotInUserlist));
        return;
    }
    // A second gag is refused rather than repeated, so the target is not notified again and no
    // second status message goes out.
    if ((pTo->ui32UserFlags & UF_GAGGED) != 0) {
        Reply(c, "HubCommands::DoCommand103", "<%s> *** %s: %s %s.|", HubSec(), Lang(LAN_Error), sNick,
              Lang(LAN_IsAlredyGagged));
        return;
    }
    // Comes after the lookup because it compares the issuer with the target's user record; pTo is
    // known to be valid here.
    if (Protected(c.u, pTo)) {
        Reply(c, "HubCommands::DoCommand104", "<%s> %s %s|", HubSec(), Lang(LAN_NotAlwToGag), pTo->Nick);
        return;
    }
    // Every refusal has returned by now. The flag is set before the target is told, and it stays
    // set even when the notice cannot be formatted.
    GiveBack(c);
    pTo->ui32UserFlags |= UF_GAGGED;
    const int iLen = snprintf(c.msg, kReplySize, "<%s> %s %s|", HubSec(), Lang(LAN_YouGaggedBy), c.u->Nick);
    if (CheckFormatResult(iLen, kReplySize, "HubCommands::DoCommand105")) {
        UserQueueData(pTo, c.msg, (size_t)iLen);
    }
    Status(c, "HubCommands::DoCommand106", "<%s> *** %s %s %s|", HubSec(), c.u->Nick, Lang(LAN_HasGagged), pTo->Nick);
    // The direct answer to the issuer is separate from the status message above and is sent only
    // when Confirm asks for it.
    if (Confirm(c)) {
        Reply(c, "HubCommands::DoCommand107", "<%s> %s %s.|", HubSec(), pTo->Nick, Lang(LAN_HasGagged));
    }
}

// Reverses Gag by clearing the same UF_GAGGED bit. The state lives in the flags of the online user
// record, so only a user who is online can be ungagged, and one without the bit gets an error.
void hubcmd::Ungag(Cmd &c) {
    if (c.szLen < 7) {
        Reply(c, "HubCommands::DoCommand108", "<%s> *** %s %cungag <%s>. %s!|", HubSec(), Lang(LAN_SyntaxErrInCmd),
              Prefix(), Lang(LAN_NickLwr), Lang(LAN_NoParamGiven));
        return;
    }
    const char *sNick = c.sArg;
    User *pTo = FindOnline(sNick, c.szArgLen);
    if (pTo == nullptr) {
        Reply(c, "HubCommands::DoCommand109", "<%s> *** %s %s %s.|", HubSec(), Lang(LAN_Error), sNick,
              Lang(LAN_IsNotInUserlist));
        return;
    }
    if ((pTo->ui32UserFlags & UF_GAGGED) == 0) {
        Reply(c, "HubCommands::DoCommand110", "<%s> *** %s %s %s.|", HubSec(), Lang(LAN_Error), sNick,
              Lang(LAN_IsNotGagged));
        return;
    }
    GiveBack(c);
    // Clears just this bit; the operator, quick-list and other flags share the same word and must
    // survive.
    pTo->ui32UserFlags &= ~UF_GAGGED;
    const int iLen = snprintf(c.msg, kReplySize, "<%s> %s %s|", HubSec(), Lang(LAN_YouAreUngaggedBy), c.u->Nick);
    if (CheckFormatResult(iLen, kReplySize, "HubCommands::DoCommand111")) {
        UserQueueData(pTo, c.msg, (size_t)iLen);
    }
    Status(c, "HubCommands::DoCommand112", "<%s> *** %s %s %s|", HubSec(), c.u->Nick, Lang(LAN_HasUngagged),
           pTo->Nick);
    if (Confirm(c)) {
        Reply(c, "HubCommands::DoCommand113", "<%s> %s %s.|", HubSec(), pTo->Nick, Lang(LAN_HasUngagged));
    }
}

// Cuts the argument into nick and optional reason, adds a temporary ban and then disconnects the
// target. The ban and both messages read the user record, so closing the connection has to stay
// the last step.
void hubcmd::Drop(Cmd &c) {
    if (c.szLen < 6) {
        Reply(c, "HubCommands::DoCommand120", "<%s> *** %s %cdrop <%s>. %s!|", HubSec(), Lang(LAN_SyntaxErrInCmd),
              Prefix(), Lang(LAN_NickLwr), Lang(LAN_NoParamGiven));
        return;
    }
    char *sNick = c.sArg;
    const char *sReason = CutAtBlankNonEmpty(sNick);
    // The length test above lets an argument such as " spamming" through. Its first blank is cut
    // at position 0, which leaves an empty nick, and that is caught here.
    if (sNick[0] == '\0') {
        Reply(c, "HubCommands::DoCommand121", "<%s> *** %s %cdrop <%s>. %s|", HubSec(), Lang(LAN_SyntaxErrInCmd),
              Prefix(), Lang(LAN_NickLwr), Lang(LAN_NoParamGiven));
        return;
    }
    if (IsOwnNick(c, sNick)) {
        Reply(c, "HubCommands::DoCommand122", "<%s> %s!|", HubSec(), Lang(LAN_YouCantDropYourself));
        return;
    }
    // c.szArgLen still counts the reason, so the nick is measured anew: for "bob spamming" it is
    // 12, while the nick itself has 3 bytes.
    User *pTo = FindOnline(sNick, strlen(sNick));
    if (pTo == nullptr) {
        Reply(c, "HubCommands::DoCommand123", "<%s> *** %s %s.|", HubSec(), sNick, Lang(LAN_IsNotInUserlist));
        return;
    }
    if (Protected(c.u, pTo)) {
        Reply(c, "HubCommands::DoCommand124", "<%s> %s %s %s|", HubSec(), Lang(LAN_YouAreNotAllowedTo),
              Lang(LAN_DropLwr), pTo->Nick);
        return;
    }
    GiveBack(c);
    // TempBan receives the reason as it was given, nullptr when there was none; the substitute
    // text below is used only in the messages.
    hashBanManager->TempBan(pTo, sReason, c.u->Nick, 0, 0, false);
    const char *sShown = sReason != nullptr ? sReason : Lang(LAN_NoReasonSpecified);
    Status(c, "HubCommands::DoCommand125", "<%s> *** %s %s %s %s %s %s: %s|", HubSec(), sNick, Lang(LAN_WithIP),
           pTo->sIP, Lang(LAN_DroppedAddedTempbanBy), c.u->Nick, Lang(LAN_BecauseLwr), sShown);
    if (Confirm(c)) {
        Reply(c, "HubCommands::DoCommand126", "<%s> %s %s %s %s: %s|", HubSec(), sNick, Lang(LAN_WithIP), pTo->sIP,
              Lang(LAN_DroppedAddedTempbanBecause), sShown);
    }
    // Must come last: the status message and the reply above still print pTo->sIP.
    UserClose(pTo);
}

// Gives an online user the "Operator" profile and flag for the current session. The steps depend
// on order: the old chat permission is read first, then profile and nick list change, and only
// then are the client and the operator list informed.
void hubcmd::Op(Cmd &c) {
    if (c.szLen < 4) {
        Reply(c, "HubCommands::DoCommand130", "<%s> *** %s %cop <%s>. %s!|", HubSec(), Lang(LAN_SyntaxErrInCmd),
              Prefix(), Lang(LAN_NickLwr), Lang(LAN_NoParamGiven));
        return;
    }
    const char *sNick = c.sArg;
    User *pTo = FindOnline(sNick, c.szArgLen);
    if (pTo == nullptr) {
        Reply(c, "HubCommands::DoCommand131", "<%s> *** %s %s %s.|", HubSec(), Lang(LAN_Error), sNick,
              Lang(LAN_IsNotInUserlist));
        return;
    }
    if ((pTo->ui32UserFlags & UF_OPERATOR) != 0) {
        Reply(c, "HubCommands::DoCommand132", "<%s> *** %s %s.|", HubSec(), pTo->Nick,
              Lang(LAN_AlredyGotOperatorStatus));
        return;
    }
    GiveBack(c);
    // The profile is looked up by its literal name, so renaming or deleting "Operator" disables
    // this command. The test for -1 has to precede any change to the target, since -1 in iProfile
    // is what Passwd treats as having no profile.
    const int32_t iOpProfile = ProfileMan->IndexOfProfile("Operator");
    if (iOpProfile == -1) {
        Reply(c, "HubCommands::DoCommand133", "<%s> *** %s. %s.|", HubSec(), Lang(LAN_Error),
              Lang(LAN_OperatorProfileMissing));
        return;
    }

    // Until the target disconnects: its registration is not touched.
    pTo->ui32UserFlags |= UF_OPERATOR;
    // Read while iProfile still holds the old value; the comparison further down would otherwise
    // test the new profile against itself and never show the bot.
    const bool bOpChatBefore = ProfileMan->HasPermission(pTo, PM::bAllowedOPChat);
    pTo->iProfile = iOpProfile;
    // Marks the status as temporary, next to the ordinary operator flag, so that it can be told
    // apart from the status of a registered operator.
    pTo->ui32UserFlags |= UF_TEMPORARY_OPERATOR;
    // The nick is taken out under its former non-operator status and added again as an operator.
    // Changing the flag alone would leave the old entry in the nick list.
    colUsers->DelFromNickList(pTo->Nick, false);
    colUsers->Add2NickList(pTo->Nick, pTo->ui32NickLen, true);

    int iLen = 0;
    // Clients with the quick-list flag get no $LogedIn. For them iLen stays 0 and the chat notice
    // starts at the beginning of c.msg; for the others it is written directly behind the $LogedIn
    // command, and both go out in one piece.
    if ((pTo->ui32UserFlags & UF_QUICKLIST) == 0) {
        iLen = snprintf(c.msg, kReplySize, "$LogedIn %s|", pTo->Nick);
        if (!CheckFormatResult(iLen, kReplySize, "HubCommands::DoCommand134")) {
            return;
        }
    }
    iLen = dcshared::FormatAt(c.msg, kReplySize, iLen, "HubCommands::DoCommand135", "<%s> *** %s|", HubSec(),
                              Lang(LAN_YouGotTempOp));
    if (iLen > 0) {
        UserQueueData(pTo, c.msg, (size_t)iLen);
    }
    globalQ->OpListStore(pTo->Nick);
    // The bot is shown only when the new profile changed the permission; a user who could already
    // use the operator chat is not sent it again.
    if (ProfileMan->HasPermission(pTo, PM::bAllowedOPChat) != bOpChatBefore && OpChatShownApart()) {
        ShowOpChatBot(pTo, "HubCommands::DoCommand140");
    }

    Status(c, "HubCommands::DoCommand136", "<%s> *** %s %s %s|", HubSec(), c.u->Nick, Lang(LAN_SetsOperatorModeTo),
           pTo->Nick);
    if (Confirm(c)) {
        Reply(c, "HubCommands::DoCommand137", "<%s> *** %s %s.|", HubSec(), pTo->Nick, Lang(LAN_GotOperatorStatus));
    }
}

void hubcmd::GetInfo(Cmd &c) {
    if (c.szLen < 9) {
        Reply(c, "HubCommands::DoCommand150", "<%s> *** %s %cgetinfo <%s>. %s.|", HubSec(), Lang(LAN_SyntaxErrInCmd),
              Prefix(), Lang(LAN_NickLwr), Lang(LAN_NoParamGiven));
        return;
    }
    const char *sNick = c.sArg;
    User *pTo = FindOnline(sNick, c.szArgLen);
    if (pTo == nullptr) {
        Reply(c, "HubCommands::DoCommand151", "<%s> *** %s: %s %s.|", HubSec(), Lang(LAN_Error), sNick,
              Lang(LAN_IsNotInUserlist));
        return;
    }
    GiveBack(c);

    // Each part behind the previous one, checked on the running length: a part that does not fit
    // ends the command without a reply.
    ReplyParts r(c, "HubCommands::DoCommand152");
    if (!r.Add("<%s> \r\n%s: %s", HubSec(), Lang(LAN_Nick), pTo->Nick)) {
        return;
    }
    // The index is checked against both ends before it is used on ProfilesTable. A user with
    // profile -1 simply gets no profile line.
    if (pTo->iProfile != -1 && pTo->iProfile < ProfileMan->iProfileCount &&
        !r.Add("\r\n%s: %s", Lang(LAN_Profile), ProfileMan->ProfilesTable[pTo->iProfile]->sName)) {
        return;
    }
    char sLogin[256];
    formatLocalTime(sLogin, sizeof(sLogin), pTo->iLoginTime);
    // The divisor is 2 to the power of 30, so a share of 1610612736 bytes is printed as 1.50 GB.
    if (!r.Add("\r\n%s: %s %s", Lang(LAN_Status), Lang(LAN_OnlineFrom), sLogin) ||
        !r.Add("\r\n%s: %s\r\n%s: %0.02f GB", Lang(LAN_IP), pTo->sIP, Lang(LAN_ShareSize),
             (double)pTo->iShareSize / 1073741824.0)) {
        return;
    }
    // The order of the rows is the order of the lines in the reply. Another text field of the user
    // needs only a row here with its label, pointer and length.
    const struct {
        LanguageIds id;
        const char *sPart;
        uint16_t ui16Len;
    } parts[] = {
        {LAN_Description, pTo->sDescription, pTo->ui16DescriptionLen},
        {LAN_Tag, pTo->sTag, pTo->ui16TagLen},
        {LAN_Connection, pTo->sConnection, pTo->ui16ConnectionLen},
        {LAN_Email, pTo->sEmail, pTo->ui16EmailLen},
    };
    for (const auto &part : parts) {
        // A field the user has not supplied is a null pointer and is left out together with its
        // label. The precision limits the read to the stored length, so the text need not end in a
        // NUL.
        if (part.sPart != nullptr && !r.Add("\r\n%s: %.*s", Lang(part.id), (int)part.ui16Len, part.sPart)) {
            return;
        }
    }
    // The country line needs a table that exists and has entries; with an empty table it is left
    // out instead of showing a result without data.
    if (IP2Country != nullptr && IP2Country->ui32Count != 0 &&
        !r.Add("\r\n%s: %s", Lang(LAN_Country), IP2CC::GetCountry(pTo->ui8Country, false))) {
        return;
    }
    // The pipe that ends the message is added last, and nothing is sent unless it fits too, so the
    // client cannot receive an unterminated reply.
    if (r.Add("%s", "|")) {
        r.Send();
    }
}

// ---------------------------------------------------------------------------------------------
// Messages

bool hubcmd::Me(User *u, char *sLine, size_t szLen) {
    // "<nick> " + prefix + "me " + text + "|" becomes "* nick text|", four bytes shorter, written
    // over the line in place: the text stays where it is.
    const size_t szNick = u->ui32NickLen;
    // Three bytes for the angle brackets and the blank, one for the prefix and three for "me ".
    // With nick "bob" the text starts at 10, and "<bob> !me hi|" has 13 bytes.
    const size_t szTextAt = szNick + 7;
    // At least one byte of text must stand before the closing pipe. Otherwise the line is left
    // untouched and false tells the caller that nothing was sent.
    if (szLen <= szTextAt + 1) {
        return false;
    }
    // Starting at byte 4, "* ", the nick and a blank end exactly where the text begins: 4 + 3 + 3
    // = 10 for "bob". The 13-byte line becomes the 9 bytes "* bob hi|". The nick is copied from
    // the user record, so overwriting the one in the line does no harm.
    char *sOut = sLine + 4;
    sOut[0] = '*';
    sOut[1] = ' ';
    memcpy(sOut + 2, u->Nick, szNick);
    sOut[szNick + 2] = ' ';
    sLine[szLen - 1] = '|';
    colUsers->SendChat2All(u, sOut, szLen - 4);
    return true;
}

void hubcmd::MyIp(Cmd &c) { Reply(c, "HubCommands::DoCommand160", "<%s> *** %s: %s|", HubSec(), Lang(LAN_YourIpIs), c.u->sIP); }

// Both mass commands share StoreMassMessage and differ in the queue kind, the names in the log and
// the confirmation text. The issuer, who is left out of the delivery, learns of success only
// through the reply.
void hubcmd::MassMsg(Cmd &c) {
    if (c.szLen < 9) {
        Reply(c, "HubCommands::DoCommand115", "<%s> *** %s %cmassmsg <%s>. %s!|", HubSec(), Lang(LAN_SyntaxErrInCmd),
              Prefix(), Lang(LAN_MessageLwr), Lang(LAN_NoParamGiven));
        return;
    }
    GiveBack(c);
    if (StoreMassMessage(c, queue::PM2ALL, "massmsg", "HubCommands::DoCommand116", "HubCommands::DoCommand117")) {
        Reply(c, "HubCommands::DoCommand118", "<%s> *** %s.|", HubSec(), Lang(LAN_MassMsgToAllSent));
    }
}

void hubcmd::OpMassMsg(Cmd &c) {
    if (c.szLen < 11) {
        Reply(c, "HubCommands::DoCommand192", "<%s> *** %s %copmassmsg <%s>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), Lang(LAN_MessageLwr), Lang(LAN_NoParamGiven));
        return;
    }
    GiveBack(c);
    if (StoreMassMessage(c, queue::PM2OPS, "opmassmsg", "HubCommands::DoCommand193", "HubCommands::DoCommand194")) {
        Reply(c, "HubCommands::DoCommand195", "<%s> *** %s.|", HubSec(), Lang(LAN_MassMessageToOPsSent));
    }
}

// Sets the hub topic, or clears it when the argument is "off" in any letter case; that word can
// therefore not be used as a topic.
void hubcmd::Topic(Cmd &c) {
    if (c.szLen < 7) {
        Reply(c, "HubCommands::DoCommand170", "<%s> *** %s %ctopic <%s>, %ctopic <off>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), Lang(LAN_NewTopic), Prefix(), Lang(LAN_NoParamGiven));
        return;
    }
    GiveBack(c);
    // The settings store sends the new $HubName to everybody when the topic changes.
    if (strcasecmp(c.sArg, "off") == 0) {
        SettingManager->SetText(SETTXT_HubTopic, "", 0);
        Reply(c, "HubCommands::DoCommand171", "<%s> *** %s.|", HubSec(), Lang(LAN_TopicHasBeenCleared));
        return;
    }
    SettingManager->SetText(SETTXT_HubTopic, c.sArg, c.szArgLen);
    // SetText's outcome is judged by reading the setting back. The lengths are compared before the
    // bytes, so memcmp stays within the stored text, and setting the same topic again counts as
    // success.
    const char *sNow = SettingManager->sTexts[SETTXT_HubTopic];
    if (sNow == nullptr || SettingManager->ui16TextsLens[SETTXT_HubTopic] != c.szArgLen ||
        memcmp(sNow, c.sArg, c.szArgLen) != 0) {
        // Refused by the store (too long): the old topic stays.
        Reply(c, "HubCommands::DoCommand173", "<%s> *** %s!|", HubSec(), Lang(LAN_CommandTooLong));
        return;
    }
    Reply(c, "HubCommands::DoCommand172", "<%s> *** %s: %s.|", HubSec(), Lang(LAN_TopicHasBeenSetTo), c.sArg);
}

// ---------------------------------------------------------------------------------------------
// Registration

void hubcmd::Passwd(Cmd &c) {
    // A profile of -1 means there is no registration whose password could be changed, so this
    // answer comes before any syntax help.
    if (c.u->iProfile == -1) {
        Reply(c, "HubCommands::DoCommand180", "<%s> *** %s.|", HubSec(), Lang(LAN_YouAreNotAllowedToChangePassword));
        return;
    }
    if (c.szLen < 8) {
        Reply(c, "HubCommands::DoCommand181", "<%s> *** %s %cpasswd <%s>. %s.|", HubSec(), Lang(LAN_SyntaxErrInCmd),
              Prefix(), Lang(LAN_NewPassword), Lang(LAN_NoParamGiven));
        return;
    }
    // "passwd " takes 7 bytes, which leaves 64 for the password: 71 is still accepted and 72 is
    // refused.
    if (c.szLen > 71) {
        Reply(c, "HubCommands::DoCommand182", "<%s> *** %s!|", HubSec(), Lang(LAN_MaxAlwdPassLen64Chars));
        return;
    }
    // The pipe ends a command in the hub protocol, so a password containing one could not be sent
    // back by a client at login.
    if (memchr(c.sArg, '|', c.szArgLen) != nullptr) {
        Reply(c, "HubCommands::DoCommand183", "<%s> *** %s.|", HubSec(), Lang(LAN_NoPipeInPass));
        return;
    }
    // Having a profile does not prove a registration: Op sets iProfile on the online user without
    // creating one. Such a user gets past the first test and is stopped here.
    RegUser *pReg = hashRegManager->Find(c.u);
    if (pReg == nullptr) {
        Reply(c, "HubCommands::DoCommand184", "<%s> *** %s.|", HubSec(), Lang(LAN_YouAreNotAllowedToChangePassword));
        return;
    }
    // The old password stays when the copy cannot be had. The file gets the new one with the
    // next save of the registrations; the registered-users window shows no password.
    if (!pReg->SetPassword(c.sArg, c.szArgLen)) {
        AppendDebugLog(string("[BUF] ", UserReportName(c.u)) + " Cannot allocate " + string((uint64_t)(c.szArgLen + 1)) +
                       " bytes of memory for Hub-Commands passwd! " + string((int32_t)HubHeapValidation()) +
                       MemoryUsageText());
        return;
    }
    Reply(c, "HubCommands::DoCommand185", "<%s> *** %s.|", HubSec(), Lang(LAN_YourPassUpdateSuccess));
}

// Splits the argument, checks each part and the issuer's rank, and only then adds the
// registration. Because the profile is whatever follows the last blank, a profile whose name
// contains a blank cannot be given here.
void hubcmd::AddRegUser(Cmd &c) {
    if (c.szLen > 255) {
        Reply(c, "HubCommands::DoCommand200", "<%s> *** %s!|", HubSec(), Lang(LAN_CommandTooLong));
        return;
    }
    // Nick up to the first blank, profile name after the last one, the password (blanks and
    // all) between them.
    char *sNick = c.sArg;
    char *pFirst = strchr(sNick, ' ');
    char *pLast = strrchr(sNick, ' ');
    // Refuses, in this order, no blank at all, a single blank, an empty nick, an empty profile
    // name and an empty password (two adjacent blanks). The null test must stay first, as the
    // later ones read through the pointers.
    if (pFirst == nullptr || pLast == pFirst || pFirst == sNick || pLast[1] == '\0' || pLast == pFirst + 1) {
        Reply(c, "HubCommands::DoCommand201", "<%s> *** %s %caddreguser <%s> <%s> <%s>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), Lang(LAN_NickLwr), Lang(LAN_PasswordLwr), Lang(LAN_ProfileNameLwr),
              Lang(LAN_BadParamsGiven));
        return;
    }
    *pFirst = '\0';
    *pLast = '\0';
    // For "bob my pass VIP" the blanks are at 3 and 11: the nick has 3 bytes, the password "my
    // pass" 11 - 3 - 1 = 7, and the profile is "VIP".
    const char *sPass = pFirst + 1, *sProfile = pLast + 1;
    const size_t szNick = (size_t)(pFirst - sNick), szPass = (size_t)(pLast - pFirst - 1);
    switch (CheckRegNick(sNick, szNick)) {
        case RegValue::BadLength:
            Reply(c, "HubCommands::DoCommand202", "<%s> *** %s!|", HubSec(), Lang(LAN_MaxAlwdNickLen64Chars));
            return;
        case RegValue::BadChar:
            Reply(c, "HubCommands::DoCommand203", "<%s> *** %s.|", HubSec(), Lang(LAN_NoBadCharsInNick));
            return;
        case RegValue::Ok:
            break;
    }
    switch (CheckRegPass(sPass, szPass, true)) {
        case RegValue::BadLength:
            Reply(c, "HubCommands::DoCommand204", "<%s> *** %s!|", HubSec(), Lang(LAN_MaxAlwdPassLen64Chars));
            return;
        case RegValue::BadChar:
            Reply(c, "HubCommands::DoCommand205", "<%s> *** %s.|", HubSec(), Lang(LAN_NoPipeInPass));
            return;
        case RegValue::Ok:
            break;
    }
    // The name is turned into its table index, which also serves as the rank. With -1 excluded
    // here, the later cast to 16 bits cannot turn "not found" into a profile number.
    const int32_t iProfile = ProfileMan->IndexOfProfile(sProfile);
    if (iProfile == -1) {
        Reply(c, "HubCommands::DoCommand206", "<%s> *** %s|", HubSec(), Lang(LAN_ErrNoProfileGivenNameExist));
        return;
    }
    // Only the first profile may add a registration that ranks as high as itself or higher.
    if (c.u->iProfile > 0 && c.u->iProfile >= iProfile) {
        // A lower index ranks higher: an issuer with profile 2 may add profile 3, but not 2 or 1,
        // while profile 0 may add any.
        Reply(c, "HubCommands::DoCommand207", "<%s> *** %s!|", HubSec(), Lang(LAN_YouNotAllowedToAddUserThisProfile));
        return;
    }
    if (!hashRegManager->AddNewReg(sNick, sPass, (uint16_t)iProfile)) {
        Reply(c, "HubCommands::DoCommand208", "<%s> *** %s %s %s!|", HubSec(), Lang(LAN_User), sNick,
              Lang(LAN_IsAlreadyRegistered));
        return;
    }
    GiveBack(c);
    Status(c, "HubCommands::DoCommand209", "<%s> *** %s %s %s %s.|", HubSec(), c.u->Nick, Lang(LAN_SuccessfullyAdded),
           sNick, Lang(LAN_ToRegisteredUsers));
    if (Confirm(c)) {
        Reply(c, "HubCommands::DoCommand210", "<%s> %s %s.|", HubSec(), sNick,
              Lang(LAN_SuccessfullyAddedToRegisteredUsers));
    }

    // A user of that nick online takes the new profile at once.
    if (const RegUser *pReg = hashRegManager->Find(sNick, szNick); pReg != nullptr) {
        RegistrationAdded(pReg, "HubCommands::DoCommand140");
    }
}

// Finds the registration by nick, checks the rank and deletes it. The target need not be online;
// if it is, its session is adjusted at the end.
void hubcmd::DelRegUser(Cmd &c) {
    if (c.szLen > 255) {
        Reply(c, "HubCommands::DoCommand220", "<%s> *** %s!|", HubSec(), Lang(LAN_CommandTooLong));
        return;
    }
    // "delreguser " and at least one byte of nick: a registered nick may be a single character.
    if (c.szLen < 12) {
        Reply(c, "HubCommands::DoCommand221", "<%s> *** %s %cdelreguser <%s>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), Lang(LAN_NickLwr), Lang(LAN_NoParamGiven));
        return;
    }
    const char *sNick = c.sArg;
    RegUser *pReg = hashRegManager->Find(sNick, c.szArgLen);
    if (pReg == nullptr) {
        Reply(c, "HubCommands::DoCommand222", "<%s> *** %s %s %s!|", HubSec(), Lang(LAN_Error), sNick,
              Lang(LAN_IsNotInRegs));
        return;
    }
    // The same rank rule as in AddRegUser, applied to the stored profile: an issuer with profile 2
    // can delete a registration with profile 3 but not one with 2.
    if (c.u->iProfile > 0 && c.u->iProfile >= (int32_t)pReg->ui16Profile) {
        Reply(c, "HubCommands::DoCommand223", "<%s> *** %s!|", HubSec(), Lang(LAN_YoureNotAlwdToDelUserWithThisprofile));
        return;
    }
    GiveBack(c);
    // Takes the row off the open registered-users window, deletes the registration and writes
    // the file.
    hashRegManager->DelReg(pReg);
    // pReg is gone after DelReg, so everything from here on works with the nick from the command.
    Status(c, "HubCommands::DoCommand224", "<%s> *** %s %s %s %s.|", HubSec(), c.u->Nick, Lang(LAN_RemovedLwr), sNick,
           Lang(LAN_FromRegisteredUsers));
    if (Confirm(c)) {
        Reply(c, "HubCommands::DoCommand225", "<%s> %s %s.|", HubSec(), sNick, Lang(LAN_RemovedFromRegisteredUsers));
    }

    // A user of that nick online loses its profile at once; the other users are not told.
    RegistrationRemoved(sNick, c.szArgLen, "HubCommands::DoCommand226");
}

// ---------------------------------------------------------------------------------------------
// UDP debug subscription

void hubcmd::Debug(Cmd &c) {
    if (c.szLen < 7) {
        Reply(c, "HubCommands::DoCommand230", "<%s> *** %s %cdebug <%s>, %cdebug <off>. %s!|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), Lang(LAN_PortLwr), Prefix(), Lang(LAN_NoParamGiven));
        return;
    }
    // Handled before the number is parsed, because strtol would read "off" as 0 and report a
    // syntax error.
    if (strcasecmp(c.sArg, "off") == 0) {
        if (!UdpDebug->CheckUserSubscribed(c.u, false)) {
            Reply(c, "HubCommands::DoCommand231", "<%s> *** %s.|", HubSec(), Lang(LAN_NotSubscribUdpDebug));
            return;
        }
        if (!UdpDebug->RemoveUser(c.u)) {
            Reply(c, "HubCommands::DoCommand232", "<%s> *** %s!|", HubSec(), Lang(LAN_UnableFindUdpDebugInterface));
            return;
        }
        GiveBack(c);
        Reply(c, "HubCommands::DoCommand233", "<%s> *** %s.|", HubSec(), Lang(LAN_UnsubFromUdpDebug));
        // Sent after RemoveUser, so the remaining subscribers learn who left. The debug text
        // carries no closing pipe, unlike the chat replies.
        const int iLen =
            snprintf(c.msg, kReplySize, "[SYS] Debug subscription cancelled: %s (%s)", c.u->Nick, c.u->sIP);
        if (CheckFormatResult(iLen, kReplySize, "HubCommands::DoCommand234")) {
            UdpDebug->Broadcast(c.msg, (size_t)iLen);
        }
        return;
    }
    // One subscription per user: to change the port, the user has to send "debug off" first.
    if (UdpDebug->CheckUserSubscribed(c.u, false)) {
        Reply(c, "HubCommands::DoCommand235", "<%s> *** %s %cdebug <off> %s.|", HubSec(),
              Lang(LAN_AlredySubscribUdpDebugToUnsub), Prefix(), Lang(LAN_InMainchat));
        return;
    }
    // The leading digits; a port the settings could not hold either (above 65535) is no port.
    const long lPort = strtol(c.sArg, nullptr, 10);
    // "4111abc" yields 4111, while "abc" yields 0 and is refused. strtol clamps numbers too large
    // for a long, and those fail the upper limit, so the cast to 16 bits below loses nothing.
    if (lPort <= 0 || lPort > 65535) {
        Reply(c, "HubCommands::DoCommand236", "<%s> *** %s %cdebug <%s>, %cdebug <off>.|", HubSec(),
              Lang(LAN_SyntaxErrInCmd), Prefix(), Lang(LAN_PortLwr), Prefix());
        return;
    }
    if (!UdpDebug->New(c.u, (uint16_t)lPort)) {
        Reply(c, "HubCommands::DoCommand237", "<%s> *** %s.|", HubSec(), Lang(LAN_UdpDebugSubscripFailed));
        return;
    }
    GiveBack(c);
    Reply(c, "HubCommands::DoCommand238", "<%s> *** %s %d. %s %cdebug <off> %s.|", HubSec(),
          Lang(LAN_SubscribUdpDebugOnPort), (int)lPort, Lang(LAN_ToUnsubType), Prefix(), Lang(LAN_InMainchat));
    // Announced only after New succeeded. The text overwrites c.msg, so it has to be built after
    // the reply to the issuer.
    const int iLen = snprintf(c.msg, kReplySize, "[SYS] New Debug subscriber: %s (%s)", c.u->Nick, c.u->sIP);
    if (CheckFormatResult(iLen, kReplySize, "HubCommands::DoCommand239")) {
        UdpDebug->Broadcast(c.msg, (size_t)iLen);
    }
}
