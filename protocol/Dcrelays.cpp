// Relay and operator commands of the command processor: searches and search results,
// connection requests, $GetINFO, private messages, main chat, $Kick, $OpForceMove and $Close.
//
// Every handler checks the command's form, the sender's own nick and IP and the flood limits
// before it offers the command to the scripts; a command for one other user is queued on the
// sender (delivered by the service loop), what goes to many is stored once in the global queue.
// Fields are cut by writing NUL bytes into the command; the bytes are put back before the text
// is passed on.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/Hashbanmanager.h"
#include "foundation/Languagemanager.h"
#include "foundation/Logs.h"
#include "foundation/Profilemanager.h"
#include "foundation/Settingmanager.h"
#include "foundation/Utility.h"
#include "gui/Guiport.h"
#include "platform/Heap.h"
#include "protocol/Dccommands.h"
#include "protocol/Dcshared.h"
#include "protocol/Deflood.h"
#include "protocol/Hubcommands.h"
#include "protocol/Textfilemanager.h"
#include "scripting/Luascriptmanager.h"
#include "server/Colusers.h"
#include "server/Globalqueue.h"
#include "server/Hashusrmanager.h"
#include "server/Servermanager.h"
#include "server/Udpdebug.h"
#include "server/User.h"
#include "server/Userlogin.h"

namespace {

using PM = ProfileManager;

using dcshared::HasRight;
using dcshared::HubSec;
using dcshared::IsClosed;

inline int16_t Short(const size_t szIdx) { return SettingManager->iShorts[szIdx]; }

using dcshared::Arrival;

// The online user named by the szLen bytes at sNick, when it is logged in and not u itself.
User *OnlineTarget(const User *u, const char *sNick, const size_t &szLen) {
    // An empty name, which handlers can pass when a command ends right behind its separator, ends
    // the lookup here, as does a missing user table. Callers treat null as "nobody to deliver to"
    // and drop the command without closing the sender.
    if (szLen == 0 || hashManager == nullptr) {
        return nullptr;
    }
    User *pTo = hashManager->FindUser(sNick, szLen);
    // A user may be in the nick table before its login is complete, since validation adds it
    // there, so the login state is tested as well. The pointer comparison keeps users from sending
    // relayed commands to themselves.
    if (pTo == nullptr || pTo == u || pTo->ui8LoginState != STATE_ONLINE) {
        return nullptr;
    }
    return pTo;
}

// The text at sText begins with the user's IP followed by ':'; sEnd bounds the read.
bool StartsWithOwnIp(const User *u, const char *sText, const char *sEnd) {
    return sEnd - sText > (ptrdiff_t)u->ui8IpLen && memcmp(sText, u->sIP, u->ui8IpLen) == 0 &&
           sText[u->ui8IpLen] == ':';
}

// One rate level: checked only when its action is not 0.
inline bool RateFlood(User *u, const uint8_t ui8Kind, const size_t szAction, uint16_t &ui16Count, uint64_t &ui64Tick,
                      const size_t szMessages, const size_t szTime, const char *sPmTarget = nullptr) {
    // With an action of 0 the && ends before DeFloodCheckRate, so the level's count and tick stay
    // untouched. Handlers join two levels with ||: when the first one reports a flood the second
    // is not evaluated, and its count does not move for that command.
    const int16_t &i16Action = SettingManager->iShorts[szAction];
    return i16Action != 0 && DeFloodCheckRate(u, ui8Kind, i16Action, ui16Count, ui64Tick,
                                              SettingManager->iShorts[szMessages],
                                              (uint32_t)SettingManager->iShorts[szTime], sPmTarget);
}

// The count stops at 65535. Wrapping to 0 would put a persistent flooder back below the limit the
// count is compared with.
inline void Raise(uint16_t &c) {
    if (c != UINT16_MAX) {
        c++;
    }
}

// Lines of a message: one more than its line feeds.
uint16_t CountLines(const char *sText, const size_t &szLen) {
    // An empty text counts as one line, "a\nb" as two, and "a\n" also as two. When the last line
    // feed is the final byte, the pointer reaches the end and the next memchr searches zero bytes
    // and stops the loop. The count is kept in 32 bits and capped at 65535 for the 16-bit fields
    // it goes into.
    uint32_t ui32Lines = 1;
    const char *p = sText, *const pEnd = sText + szLen;
    while ((p = (const char *)memchr(p, '\n', (size_t)(pEnd - p))) != nullptr) {
        ui32Lines++;
        p++;
    }
    return ui32Lines > UINT16_MAX ? UINT16_MAX : (uint16_t)ui32Lines;
}

// The line count of a main-chat or private message for the line limits and the same-multiline
// flood kinds: counted for a new text, kept for a repeated one; every message of more than one
// line raises the multi-line count.
uint16_t MessageLines(const char *sText, const size_t &szLen, const uint16_t &ui16SameCount, uint16_t &ui16KeptLines,
                      uint16_t &ui16MultiCount) {
    // A repeat count of 0 or 1 means the text is new, so its lines are counted again. From 2 on
    // the kept number is reused, which relies on the caller passing the repeat count, kept lines
    // and multi-line count of the same user and the same kind of message.
    if (ui16SameCount < 2) {
        ui16KeptLines = CountLines(sText, szLen);
    }
    if (ui16KeptLines > 1) {
        Raise(ui16MultiCount);
    }
    return ui16KeptLines;
}

// Appends szLen bytes to a parked search record, creating it at the first search. On failure
// the record is as before and the debug-log report names what could not be had.
bool AppendSearch(User *u, const bool bPassive, const char *sData, const size_t &szLen) {
    // A reference to the user's own pointer, so that creating the record and taking it back after
    // a failure both show in the user at once. Active and passive searches are collected in
    // separate records.
    UserSearchCmd *&pCmd = bPassive ? u->cmdPSearch : u->cmdASearch;
    const bool bNew = pCmd == nullptr;
    if (bNew) {
        pCmd = new (std::nothrow) UserSearchCmd;
        if (pCmd == nullptr) {
            AppendDebugLog(string(bPassive ? "[BUF] Cannot allocate new curUser->cmdPSearch in cDcCommands::Search!"
                                           : "[BUF] Cannot allocate new curUser->cmdASearch in cDcCommands::Search1!") +
                           " " + string((int32_t)platform::ValidateProcessHeap()) + MemoryUsageText());
            return false;
        }
        // Length 0 and a null text let the first search take the same reallocation path as later
        // ones: the old size is 0 and there is nothing to keep.
        pCmd->iLen = 0;
        pCmd->sCommand = nullptr;
    }
    // One byte more than the text, for the closing NUL that iLen does not count. With 40 bytes
    // held and 30 new ones, 71 bytes are asked for, the new text goes to offset 40, iLen becomes
    // 70 and the NUL lands at index 70.
    const size_t szSize = pCmd->iLen + szLen + 1;
    // The result goes into a separate pointer first. Writing it straight into the record would
    // lose the searches collected so far when the reallocation fails.
    char *sNew = (char *)platform::hHubHeap.Realloc(pCmd->sCommand, szSize);
    if (sNew == nullptr) {
        dcshared::ReportAllocFor(u, szSize,
                                 bPassive ? (bNew ? "Search1" : "Search2") : (bNew ? "Search4" : "Search5"));
        // A record made in this call holds nothing yet and is removed again, so the next search
        // starts afresh. An older record stays with its earlier searches, as its text and length
        // have not been changed.
        if (bNew) {
            delete pCmd;
            pCmd = nullptr;
        }
        return false;
    }
    pCmd->sCommand = sNew;
    memcpy(sNew + pCmd->iLen, sData, szLen);
    pCmd->iLen += (uint32_t)szLen;
    sNew[pCmd->iLen] = '\0';
    return true;
}

}  // namespace

// Tells a client that the IP it put into a search (bCTM false) or connection request is not its
// own. sIP points at the IP as the client sent it.
static void SendIncorrectIPMsg(cDcCommands *pCmds, User *u, const char *sIP, const bool bCTM) {
    char *msg = pCmds->msg;
    int iLen = snprintf(msg, sizeof(pCmds->msg), "<%s> %s ", HubSec(), Lang(LAN_YourClientSendIncorrectIP));
    if (!CheckFormatResult(iLen, sizeof(pCmds->msg), "SendIncorrectIPMsg1")) {
        return;
    }
    size_t szIp = 0;
    while (szIp < 15 && ((sIP[szIp] >= '0' && sIP[szIp] <= '9') || sIP[szIp] == '.')) {
        szIp++;
    }
    if (szIp == 0) {
        // The first part of the text ends with a blank and the part appended next begins with one.
        // With no address between them, one of the two is taken back.
        iLen--;  // no address: the blank before it goes too
    } else {
        memcpy(msg + iLen, sIP, szIp);
        iLen += (int)szIp;
    }
    const int iRet = snprintf(msg + iLen, sizeof(pCmds->msg) - (size_t)iLen, " %s %s.|",
                              Lang(bCTM ? LAN_InCTMReqRealIPIs : LAN_InSearchReqRealIPIs), u->sIP);
    if (CheckFormatResultAt(iRet, iLen + iRet, sizeof(pCmds->msg), "SendIncorrectIPMsg2")) {
        UserQueueData(u, msg, (size_t)(iLen + iRet));
    }
}

// ---------------------------------------------------------------------------------------------
// Searches and search results

bool cDcCommands::CheckSearchFlood(User *u, char *sData, const bool &bMulti, const bool &bCheck,
                                   const uint32_t &iLen) {
    // True lets the search go on, false drops it. The checks run from the two rate levels to the
    // comparison with the last search, so a search stopped by its rate does not touch the repeat
    // count or the remembered text.
    if (!bCheck || HasRight(u, PM::bNoDefloodSearch)) {
        return true;
    }
    if (RateFlood(u, DEFLOOD_SEARCH, SETSHORT_SearchAction, u->ui16Searchs, u->ui64SearchsTick,
                  SETSHORT_SearchMessages, SETSHORT_SearchTime) ||
        RateFlood(u, DEFLOOD_SEARCH, SETSHORT_SearchAction2, u->ui16Searchs2, u->ui64SearchsTick2,
                  SETSHORT_SearchMessages2, SETSHORT_SearchTime2)) {
        return false;
    }
    const int16_t &i16SameAction = SettingManager->iShorts[SETSHORT_SameSearchAction];
    if (i16SameAction == 0) {
        return true;
    }
    // The lengths of "$MultiSearch " and "$Search ". The comparison covers what follows, up to and
    // including the final '|', so the same search text matches whichever of the two commands
    // carried it.
    const uint32_t ui32Skip = bMulti ? 13 : 8;
    const char *sText = sData + ui32Skip;
    const uint32_t ui32TextLen = iLen - ui32Skip;
    bool bNotRepeated = false;
    if (DeFloodCheckRepeat(u, DEFLOOD_SAME_SEARCH, i16SameAction, u->ui16SameSearchs, u->ui64SameSearchsTick,
                           SettingManager->iShorts[SETSHORT_SameSearchMessages],
                           (uint32_t)Short(SETSHORT_SameSearchTime), sText, ui32TextLen, u->sLastSearch,
                           u->ui16LastSearchLen, bNotRepeated)) {
        return false;
    }
    // The remembered text is replaced only by a different one. A repeated search leaves it as it
    // is, so the next search is compared with the same text again.
    if (bNotRepeated) {
        UserSetLastSearch(u, sText, ui32TextLen);
    }
    return true;
}

void cDcCommands::Search(User *u, char *sData, const bool &bMulti, const bool &bCheck, const uint32_t &iLen) {
    // The shortest accepted forms are the command word with its blank, one character and the '|':
    // 8 + 1 + 1 = 10 for $Search and 13 + 1 + 1 = 15 for $MultiSearch. The reads at the fixed
    // offset below depend on this.
    if (iLen < (bMulti ? 15u : 10u)) {
        if (QuotedLine(u, iLen, "Search", bMulti ? "cDcCommands::Search1" : "cDcCommands::Search2",
                       bMulti ? "[SYS] Bad $MultiSearch (%s) from %s (%s) - user closed."
                              : "[SYS] Bad $Search (%s) from %s (%s) - user closed.",
                       sData, u->Nick, u->sIP)) {
            UserClose(u);
        }
        return;
    }
    const uint32_t ui32Skip = bMulti ? 13 : 8;

    // A search that comes too soon is dropped before the scripts see it. The rate and repeat
    // limits are not applied here; they belong to CheckSearchFlood.
    if (bCheck && !HasRight(u, PM::bNoSearchInterval) &&
        DeFloodCheckInterval(u, INTERVAL_SEARCH, u->ui16SearchsInt, u->ui64SearchsIntTick,
                             SettingManager->iShorts[SETSHORT_SearchIntervalMessages],
                             (uint32_t)Short(SETSHORT_SearchIntervalTime))) {
        return;
    }

    // A true result from Arrival ends the handling here. The state is tested as well because a
    // script can close the user while it runs, and a closed user must not have a search parked or
    // be reported on a second time.
    if (Arrival(u, sData, SEARCH_ARRIVAL, iLen) || IsClosed(u)) {
        return;
    }

    const char *const sEnd = sData + iLen - 1;  // the final '|'
    // Passive means "Hub:" directly behind "$Search ". A $MultiSearch is not tested for it and is
    // handled as active. The length test keeps the four-byte comparison inside the command.
    const bool bPassive = !bMulti && iLen >= ui32Skip + 4 && memcmp(sData + ui32Skip, "Hub:", 4) == 0;
    uint32_t ui32Scan;       // where the search for the pattern's '?' starts
    uint32_t ui32Questions;  // '?' already passed there
    if (bPassive) {
        u->ui32UserFlags &= ~UF_ACTIVE_MODE;
        const uint32_t ui32NickAt = ui32Skip + 4;
        // The length test comes first so that the byte behind the nick can be read. For the nick
        // "Bob" the name starts at 12 and the blank must be at 15, so the command needs at least
        // 16 bytes. The blank matters: without it "Bobby" would pass as "Bob".
        if (iLen <= ui32NickAt + u->ui32NickLen || memcmp(sData + ui32NickAt, u->Nick, u->ui32NickLen) != 0 ||
            sData[ui32NickAt + u->ui32NickLen] != ' ') {
            if (QuotedLine(u, iLen, "Search", "cDcCommands::Search3",
                           "[SYS] Nick spoofing in search (%s) from %s (%s) - user closed.", sData, u->Nick,
                           u->sIP)) {
                UserClose(u);
            }
            return;
        }
        // Skips the blank and the two single-character fields with their '?'. In "$Search Hub:Bob
        // F?T?0?1?abc|" the scan starts at 12 + 3 + 1 + 4 = 20, past the '?' at 17 and 19, which
        // is why two are counted already. Those at 21 and 23 make four, and the pattern starts at
        // 24.
        ui32Scan = ui32NickAt + u->ui32NickLen + 1 + 4;
        ui32Questions = 2;
    } else {
        u->ui32UserFlags |= UF_ACTIVE_MODE;
        if (bCheck && SettingManager->bBools[SETBOOL_CheckIpInCommands] && !HasRight(u, PM::bNoIpCheck) &&
            !StartsWithOwnIp(u, sData + ui32Skip, sEnd)) {
            SendIncorrectIPMsg(this, u, sData + ui32Skip, false);
            if (QuotedLine(u, iLen, "Search3", "cDcCommands::Search5", "[SYS] Bad IP in Search (%s) from %s (%s).",
                           sData, u->Nick, u->sIP)) {
                UserClose(u);
            }
            return;
        }
        ui32Scan = ui32Skip + 11;
        ui32Questions = 0;
    }

    const int16_t i16Min = Short(SETSHORT_MinSearchLen), i16Max = Short(SETSHORT_MaxSearchLen);
    if (bCheck && !HasRight(u, PM::bNoSearchLimits) && (i16Min != 0 || i16Max != 0)) {
        // The pattern follows the fourth '?'; without four of them there is none, which counts
        // as longer than any limit. The scan never passes the final '|'.
        uint32_t ui32Pattern = UINT32_MAX;
        // In a short command the start may lie behind its end. It then becomes the position of the
        // '|', the loop does not run and the pattern length stays at UINT32_MAX.
        for (const char *p = sData + (ui32Scan < iLen ? ui32Scan : iLen - 1); p < sEnd; p++) {
            if (*p == '?' && ++ui32Questions == 4) {
                // The length leaves out the '|'. With the fourth '?' at 23 and the '|' at 27 it is
                // 27 - 23 - 1 = 3, so a minimum of 3 accepts the search and a minimum of 4 refuses
                // it.
                ui32Pattern = (uint32_t)(sEnd - p - 1);
                break;
            }
        }
        // A minimum of 0 needs no test of its own, as no unsigned length is below 0. The maximum
        // does need one, or 0 would refuse every non-empty pattern. A search without four '?'
        // passes the minimum and is refused only when a maximum is set.
        if (ui32Pattern < (uint32_t)i16Min) {
            int iRet = snprintf(msg, sizeof(msg), "<%s> %s %d.|", HubSec(), Lang(LAN_SorryMinSearchLenIs), (int)i16Min);
            if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::Search6")) {
                UserQueueData(u, msg, (size_t)iRet);
            }
            return;
        }
        if (i16Max != 0 && ui32Pattern > (uint32_t)i16Max) {
            int iRet = snprintf(msg, sizeof(msg), "<%s> %s %d.|", HubSec(), Lang(LAN_SorryMaxSearchLenIs), (int)i16Max);
            if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::Search7")) {
                UserQueueData(u, msg, (size_t)iRet);
            }
            return;
        }
    }

    // The count of results delivered for this user's passive search, which SR compares with
    // MaxPassiveSr. A new search starts a new allowance; it is reset after the limits above, so a
    // refused search does not renew it.
    if (bPassive) {
        u->ui32SRCount = 0;
    }

    // A $MultiSearch is kept as the $Search it holds: "Multi" is cut from its front.
    char *sCmd = sData;
    // In "$MultiSearch x|" index 5 holds the 'i' of "Multi". Writing '$' there makes "$Search x|"
    // out of the last iLen - 5 bytes without moving them. The letter is put back once the text has
    // been copied, also when storing it failed.
    uint32_t ui32CmdLen = iLen;
    if (bMulti) {
        sCmd = sData + 5;
        ui32CmdLen = iLen - 5;
        sCmd[0] = '$';
    }
    const bool bStored = AppendSearch(u, bPassive, sCmd, ui32CmdLen);
    if (bMulti) {
        sCmd[0] = 'i';
    }
    // The counters below are raised for stored searches only, so they agree with what the users'
    // search records hold.
    if (!bStored) {
        return;
    }
    if (bPassive) {
        colUsers->ui16PasSearchs++;
    } else {
        colUsers->ui16ActSearchs++;
    }
}

void cDcCommands::SR(User *u, char *sData, const bool &bCheck, const uint32_t &iLen) {
    // Room for "$SR ", the nick, the blank behind it and the '|': 4 + nick + 1 + 1. The nick
    // comparison further down reads up to the byte behind the nick and relies on this test.
    if (iLen < u->ui32NickLen + 6) {
        if (QuotedLine(u, iLen, "SR", "cDcCommands::SR1", "[SYS] Bad $SR (%s) from %s (%s) - user closed.", sData,
                       u->Nick, u->sIP)) {
            UserClose(u);
        }
        return;
    }

    if (bCheck && !HasRight(u, PM::bNoDefloodSR) &&
        (RateFlood(u, DEFLOOD_SR, SETSHORT_SRAction, u->ui16SRs, u->ui64SRsTick, SETSHORT_SRMessages,
                   SETSHORT_SRTime) ||
         RateFlood(u, DEFLOOD_SR, SETSHORT_SRAction2, u->ui16SRs2, u->ui64SRsTick2, SETSHORT_SRMessages2,
                   SETSHORT_SRTime2))) {
        return;
    }

    // The maximum is compared without a test for 0, so 0 does not switch this limit off: every
    // result would then be too long. A result that is too long also closes the sender, unlike one
    // dropped by the count for the searcher.
    if (iLen > (uint32_t)Short(SETSHORT_MaxSRLen)) {
        int iRet = snprintf(msg, sizeof(msg), "<%s> %s!|", HubSec(), Lang(LAN_SRTooLong));
        if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::SR2")) {
            UserQueueData(u, msg, (size_t)iRet);
        }
        if (QuotedLine(u, iLen, "SR", "cDcCommands::SR3", "[SYS] Long $SR (%s) from %s (%s) - user closed.", sData,
                       u->Nick, u->sIP)) {
            UserClose(u);
        }
        return;
    }

    if (memcmp(sData + 4, u->Nick, u->ui32NickLen) != 0 || sData[4 + u->ui32NickLen] != ' ') {
        if (QuotedLine(u, iLen, "SR", "cDcCommands::SR4", "[SYS] Nick spoofing in SR from %s (%s) -> (%s) - user closed.",
                       u->Nick, u->sIP, sData)) {
            UserClose(u);
        }
        return;
    }

    if (Arrival(u, sData, SR_ARRIVAL, iLen) || IsClosed(u)) {
        return;
    }

    // The tail: the last 0x05 byte and the nick of the passive searcher behind it.
    char *pTail = (char *)memrchr(sData, 5, iLen - 1);
    // Without a 0x05 byte the result names no searcher and cannot be delivered. It has been
    // offered to the scripts by then, and the sender stays connected.
    if (pTail == nullptr) {
        return;
    }
    const uint32_t ui32TailAt = (uint32_t)(pTail - sData);
    // The length leaves out the 0x05 byte and the '|'. With the separator at 40 in a command of 46
    // bytes, the nick is the 46 - 1 - 40 - 1 = 4 bytes from 41 to 44. An empty nick gives 0, which
    // OnlineTarget answers with null.
    User *pTo = OnlineTarget(u, pTail + 1, iLen - 1 - ui32TailAt - 1);
    if (pTo == nullptr) {
        return;
    }

    // The count belongs to the receiving user and is set back by that user's next passive search.
    // It is compared before it is raised: with a limit of 2, results arriving at counts 0 and 1
    // pass and the third is dropped. A limit of 0 means none.
    const int16_t i16MaxPassive = Short(SETSHORT_MaxPassiveSr);
    if (i16MaxPassive != 0 && pTo->ui32SRCount >= (uint32_t)(uint16_t)i16MaxPassive) {
        return;
    }
    pTo->ui32SRCount++;

    // The searcher's nick serves for the routing and is not delivered. The '|' over the separator
    // makes the part before it a complete command of ui32TailAt + 1 bytes; the separator then
    // returns, so the caller's text is unchanged.
    pTail[0] = '|';
    UserAddPrcsdCmd(u, PRCSD_TO_USER, sData, ui32TailAt + 1, pTo);
    pTail[0] = 5;
}

// ---------------------------------------------------------------------------------------------
// Connection requests and $GetINFO

void cDcCommands::ConnectToMe(User *u, char *sData, const uint32_t &iLen, const bool &bCheck, const bool &bMulti) {
    const char *sMulti = bMulti ? "Multi" : "";
    // The shortest complete request: 13 characters of "$ConnectToMe ", a nick of one, a blank, an
    // IP of 7, ':', a port digit and the '|' add up to 25. "Multi" adds 5.
    if (iLen < (bMulti ? 30u : 25u)) {
        if (QuotedLine(u, iLen, "ConnectToMe", "cDcCommands::ConnectToMe1",
                       "[SYS] Bad $%sConnectToMe (%s) from %s (%s) - user closed.", sMulti, sData, u->Nick, u->sIP)) {
            UserClose(u);
        }
        return;
    }

    if (bCheck && !HasRight(u, PM::bNoDefloodCTM) &&
        (RateFlood(u, DEFLOOD_CTM, SETSHORT_CTMAction, u->ui16CTMs, u->ui64CTMsTick, SETSHORT_CTMMessages,
                   SETSHORT_CTMTime) ||
         RateFlood(u, DEFLOOD_CTM, SETSHORT_CTMAction2, u->ui16CTMs2, u->ui64CTMsTick2, SETSHORT_CTMMessages2,
                   SETSHORT_CTMTime2))) {
        return;
    }

    if (iLen > (uint32_t)Short(SETSHORT_MaxCTMLen)) {
        int iRet = snprintf(msg, sizeof(msg), "<%s> %s!|", HubSec(), Lang(LAN_CTMTooLong));
        if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::ConnectToMe2")) {
            UserQueueData(u, msg, (size_t)iRet);
        }
        if (QuotedLine(u, iLen, "ConnectToMe", "cDcCommands::ConnectToMe3",
                       "[SYS] Long $ConnectToMe (%s) from %s (%s) - user closed.", sData, u->Nick, u->sIP)) {
            UserClose(u);
        }
        return;
    }

    // Set before the scripts run, so they see the mode this request shows. RevConnectToMe clears
    // the same flag and Search sets or clears it by its form, so the flag follows the latest such
    // command.
    u->ui32UserFlags |= UF_ACTIVE_MODE;
    if (Arrival(u, sData, bMulti ? MULTICONNECTTOME_ARRIVAL : CONNECTTOME_ARRIVAL, iLen) || IsClosed(u)) {
        return;
    }

    const uint32_t ui32NickAt = bMulti ? 18 : 13;
    const char *const sEnd = sData + iLen - 1;
    // The search stops before the '|'. A request without a blank behind the target's nick has no
    // address to check or relay and is dropped, but the sender stays connected.
    const char *pBlank = (const char *)memchr(sData + ui32NickAt, ' ', (size_t)(sEnd - (sData + ui32NickAt)));
    if (pBlank == nullptr) {
        return;
    }

    // The address is checked before the target is looked up, so a wrong one closes the sender
    // whether or not the target is online. The correct IP is queued to the client first.
    if (bCheck && SettingManager->bBools[SETBOOL_CheckIpInCommands] && !HasRight(u, PM::bNoIpCheck) &&
        !StartsWithOwnIp(u, pBlank + 1, sEnd)) {
        SendIncorrectIPMsg(this, u, pBlank + 1, true);
        if (QuotedLine(u, iLen, "CTM", "cDcCommands::ConnectToMe5", "[SYS] Bad IP in %sCTM (%s) from %s (%s).", sMulti,
                       sData, u->Nick, u->sIP)) {
            UserClose(u);
        }
        return;
    }

    User *pTo = OnlineTarget(u, sData + ui32NickAt, (size_t)(pBlank - (sData + ui32NickAt)));
    if (pTo == nullptr) {
        return;
    }

    if (bMulti) {
        // Relayed as the $ConnectToMe it holds: "Multi" is cut from its front.
        sData[5] = '$';
        UserAddPrcsdCmd(u, PRCSD_TO_USER, sData + 5, iLen - 5, pTo);
        sData[5] = 'i';
    } else {
        UserAddPrcsdCmd(u, PRCSD_TO_USER, sData, iLen, pTo);
    }
}

void cDcCommands::RevConnectToMe(User *u, char *sData, const uint32_t &iLen, const bool &bCheck) {
    // The smallest accepted length is 19: "$RevConnectToMe " with 16 characters, a nick of one, a
    // blank and the '|'. The target is empty in that case, and OnlineTarget finds nobody for it.
    if (iLen <= 18) {
        if (QuotedLine(u, iLen, "RevConnectToMe", "cDcCommands::RevConnectToMe1",
                       "[SYS] Bad $RevConnectToMe (%s) from %s (%s) - user closed.", sData, u->Nick, u->sIP)) {
            UserClose(u);
        }
        return;
    }

    // Where the target's nick begins, behind the prefix, the sender's nick and a blank. A command
    // that passes the test below is longer than this offset: at equal length the byte tested for
    // the blank would be the '|'. The target length iLen - 1 - ui32TargetAt therefore cannot go
    // below 0.
    const uint32_t ui32TargetAt = 16 + u->ui32NickLen + 1;
    if (iLen < ui32TargetAt || memcmp(sData + 16, u->Nick, u->ui32NickLen) != 0 ||
        sData[16 + u->ui32NickLen] != ' ') {
        if (QuotedLine(u, iLen, "RevConnectToMe", "cDcCommands::RevConnectToMe2",
                       "[SYS] Nick spoofing in RCTM (%s) from %s (%s) - user closed.", sData, u->Nick, u->sIP)) {
            UserClose(u);
        }
        return;
    }

    // The nick is proven before the flood counters move in this handler; SR and To do it the other
    // way round or with their own order, so the placement has to be checked in each one.
    if (bCheck && !HasRight(u, PM::bNoDefloodRCTM) &&
        (RateFlood(u, DEFLOOD_RCTM, SETSHORT_RCTMAction, u->ui16RCTMs, u->ui64RCTMsTick, SETSHORT_RCTMMessages,
                   SETSHORT_RCTMTime) ||
         RateFlood(u, DEFLOOD_RCTM, SETSHORT_RCTMAction2, u->ui16RCTMs2, u->ui64RCTMsTick2, SETSHORT_RCTMMessages2,
                   SETSHORT_RCTMTime2))) {
        return;
    }

    if (iLen > (uint32_t)Short(SETSHORT_MaxRCTMLen)) {
        int iRet = snprintf(msg, sizeof(msg), "<%s> %s!|", HubSec(), Lang(LAN_RCTMTooLong));
        if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::RevConnectToMe3")) {
            UserQueueData(u, msg, (size_t)iRet);
        }
        if (QuotedLine(u, iLen, "RevConnectToMe", "cDcCommands::RevConnectToMe4",
                       "[SYS] Long $RevConnectToMe (%s) from %s (%s) - user closed.", sData, u->Nick, u->sIP)) {
            UserClose(u);
        }
        return;
    }

    // The sender asks the other side to open the connection, which marks it as passive. As in
    // ConnectToMe, this is set before the scripts run.
    u->ui32UserFlags &= ~UF_ACTIVE_MODE;
    if (Arrival(u, sData, REVCONNECTTOME_ARRIVAL, iLen) || IsClosed(u)) {
        return;
    }

    User *pTo = OnlineTarget(u, sData + ui32TargetAt, iLen - 1 - ui32TargetAt);
    if (pTo != nullptr) {
        UserAddPrcsdCmd(u, PRCSD_TO_USER, sData, iLen, pTo);
    }
}

void cDcCommands::GetINFO(User *u, char *sData, const uint32_t &iLen) {
    // One of these flags is enough to make the request a violation, and it closes the user before
    // the command's form is looked at.
    if ((u->ui32UserFlags & (UF_NOGETINFO | UF_NOHELLO | UF_QUICKLIST)) != 0) {
        SysLine("cDcCommands::GetINFO1", "[SYS] Not allowed user %s (%s) send $GetINFO - user closed.", u->Nick,
                u->sIP);
        UserClose(u);
        return;
    }

    const uint32_t ui32NickLen = u->ui32NickLen;
    // The sender's nick is checked from the end because the target's length is not known. In
    // "$GetINFO Al Bob|" (16 bytes) the blank is at 16 - 3 - 2 = 11 and the nick at 12. The bounds
    // follow from 9 characters of prefix, a target of 1 to 64, the blank and the '|'.
    if (iLen >= ui32NickLen + 12 && iLen <= ui32NickLen + 75 && sData[iLen - ui32NickLen - 2] == ' ' &&
        memcmp(sData + iLen - ui32NickLen - 1, u->Nick, ui32NickLen) == 0) {
        // The result is not needed, as nothing follows: the hub sends no answer of its own here
        // and leaves that to the scripts.
        Arrival(u, sData, GETINFO_ARRIVAL, iLen);
        return;
    }

    if (QuotedLine(u, iLen, "GetINFO", "cDcCommands::GetINFO2", "[SYS] Bad $GetINFO (%s) from %s (%s) - user closed.",
                   sData, u->Nick, u->sIP)) {
        UserClose(u);
    }
}

// ---------------------------------------------------------------------------------------------
// Private messages

void cDcCommands::To(User *u, char *sData, const uint32_t &iLen, const bool &bCheck) {
    char *const sEnd = sData + iLen - 1;  // the final '|'
    // A command that is too short and one without a blank behind the target both give null and
    // share one refusal. The length test comes first, so the search range cannot be negative.
    char *pBlank = iLen > 18 ? (char *)memchr(sData + 5, ' ', (size_t)(sEnd - (sData + 5))) : nullptr;
    if (pBlank == nullptr) {
        if (QuotedLine(u, iLen, "To", "cDcCommands::To1", "[SYS] Bad To (%s) from %s (%s) - user closed.", sData,
                       u->Nick, u->sIP)) {
            UserClose(u);
        }
        return;
    }

    // "From: <own nick> $<<own nick>> " behind the target's nick, then the message.
    const uint32_t ui32NickLen = u->ui32NickLen;
    char *const pFrom = pBlank + 1;
    // 11 is the fixed text around the two nicks: "From: " (6), " $<" (3) and "> " (2). For "Bob"
    // the message starts 11 + 2 * 3 = 17 bytes behind pFrom.
    char *const pMessage = pFrom + 11 + 2 * ui32NickLen;
    // The first test bounds all the comparisons after it, which end at pMessage. Both copies of
    // the nick have to be the sender's own, since the receiver's client shows them as the author.
    // An empty message, with pMessage at the '|', passes.
    if (pMessage > sEnd || memcmp(pFrom, "From: ", 6) != 0 || memcmp(pFrom + 6, u->Nick, ui32NickLen) != 0 ||
        memcmp(pFrom + 6 + ui32NickLen, " $<", 3) != 0 || memcmp(pFrom + 9 + ui32NickLen, u->Nick, ui32NickLen) != 0 ||
        memcmp(pFrom + 9 + 2 * ui32NickLen, "> ", 2) != 0) {
        if (QuotedLine(u, iLen, "To", "cDcCommands::To2", "[SYS] Nick spoofing in To (%s) from %s (%s) - user closed.",
                       sData, u->Nick, u->sIP)) {
            UserClose(u);
        }
        return;
    }
    const uint32_t ui32MsgLen = (uint32_t)(sEnd - pMessage);
    const char *const sTarget = sData + 5;
    const uint32_t ui32TargetLen = (uint32_t)(pBlank - sTarget);

    // The target's nick ends with a NUL while the checks run (it names the PM's conversation
    // in the flood texts); the blank is back before the command goes on.
    pBlank[0] = '\0';
    // Refusals are collected here instead of returning at once, so that every path reaches the
    // line that puts the blank back before the caller or the scripts see the text.
    bool bDrop = false;
    const bool bDeflood = !HasRight(u, PM::bNoDefloodPM);
    if (bCheck && bDeflood) {
        if (RateFlood(u, DEFLOOD_PM, SETSHORT_PmAction, u->ui16PMs, u->ui64PMsTick, SETSHORT_PmMessages,
                      SETSHORT_PmTime, sTarget) ||
            RateFlood(u, DEFLOOD_PM, SETSHORT_PmAction2, u->ui16PMs2, u->ui64PMsTick2, SETSHORT_PmMessages2,
                      SETSHORT_PmTime2, sTarget)) {
            bDrop = true;
        } else if (Short(SETSHORT_SamePmAction) != 0) {
            bool bNotRepeated = false;
            if (DeFloodCheckRepeat(u, DEFLOOD_SAME_PM, SettingManager->iShorts[SETSHORT_SamePmAction], u->ui16SamePMs,
                                   u->ui64SamePMsTick, SettingManager->iShorts[SETSHORT_SamePmMessages],
                                   (uint32_t)Short(SETSHORT_SamePmTime), pMessage, ui32MsgLen, u->sLastPM,
                                   u->ui16LastPMLen, bNotRepeated, sTarget)) {
                bDrop = true;
            } else if (bNotRepeated) {
                UserSetLastPM(u, pMessage, ui32MsgLen);
            }
        }
    }

    // The flood checks before this can close the user, hence the state test. Unlike the checks
    // around it, this one does not depend on bCheck.
    if (!bDrop && !IsClosed(u) && !HasRight(u, PM::bNoChatLimits)) {
        const int16_t i16MaxLen = Short(SETSHORT_MaxPmLen), i16MaxLines = Short(SETSHORT_MaxPmLines);
        const int16_t i16MultiAction = Short(SETSHORT_SameMultiPmAction);
        bool bTooLong = i16MaxLen != 0 && ui32MsgLen > (uint32_t)i16MaxLen;
        // A message that is over the length limit is not counted for lines, so it does not raise
        // the multi-line count. The lines are also left uncounted when neither the line limit nor
        // the multi-line action is set.
        if (!bTooLong && (i16MaxLines != 0 || i16MultiAction != 0)) {
            const uint16_t ui16Lines =
                MessageLines(pMessage, ui32MsgLen, u->ui16SamePMs, u->ui16LastPmLines, u->ui16SameMultiPms);
            // The two comparisons differ: the count has to exceed its setting, while the lines
            // need only reach theirs. With 3 messages and 5 lines set, the action comes at a count
            // of 4 for a message of 5 lines.
            if (bDeflood && i16MultiAction != 0 && u->ui16SameMultiPms > Short(SETSHORT_SameMultiPmMessages) &&
                ui16Lines >= Short(SETSHORT_SameMultiPmLines)) {
                // DeFloodDoAction takes a count by reference. A throwaway one is passed, so the
                // user's multi-line count is not handed over for change.
                uint16_t ui16Count = 0;
                DeFloodDoAction(u, DEFLOOD_SAME_MULTI_PM, SettingManager->iShorts[SETSHORT_SameMultiPmAction],
                                ui16Count, sTarget);
                bDrop = true;
            } else if (i16MaxLines != 0 && ui16Lines > (uint16_t)i16MaxLines) {
                bTooLong = true;
            }
        }
        if (bTooLong) {
            // The refusal is addressed as if it came from the target, so the client shows it in
            // the same conversation. sTarget is read as a string here, which works only while the
            // blank behind it is still a NUL.
            int iRet = snprintf(msg, sizeof(msg), "$To: %s From: %s $<%s> %s!|", u->Nick, sTarget, HubSec(),
                                Lang(LAN_TheMessageWasTooLong));
            if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::To3")) {
                UserQueueData(u, msg, (size_t)iRet);
            }
            bDrop = true;
        }
    }

    // The interval is checked last, so a message already refused for another reason does not count
    // towards it. It too needs the target's nick NUL-ended.
    if (!bDrop && !IsClosed(u) && bCheck && !HasRight(u, PM::bNoPMInterval) &&
        DeFloodCheckInterval(u, INTERVAL_PM, u->ui16PMsInt, u->ui64PMsIntTick,
                             SettingManager->iShorts[SETSHORT_PMIntervalMessages],
                             (uint32_t)Short(SETSHORT_PMIntervalTime), sTarget)) {
        bDrop = true;
    }
    pBlank[0] = ' ';
    if (bDrop || IsClosed(u)) {
        return;
    }

    if (Arrival(u, sData, TO_ARRIVAL, iLen) || IsClosed(u)) {
        return;
    }

    // A target whose name begins with these 12 characters has its message offered to the scripts
    // and to nobody else. Longer names with this beginning are included.
    if (ui32TargetLen >= 12 && memcmp(sTarget, "Morvik\\Debug", 12) == 0) {
        return;
    }

    const SetMan *sm = SettingManager;
    const bool bOpChatAllowed = sm->bBools[SETBOOL_RegOpChat] && HasRight(u, PM::bAllowedOPChat);
    const char *sBotNick = sm->sTexts[SETTXT_BotNick];
    bool bToOpChat = false;
    if (sm->bBools[SETBOOL_RegBot] && sBotNick != nullptr && ui32TargetLen == sm->ui16TextsLens[SETTXT_BotNick] &&
        memcmp(sTarget, sBotNick, ui32TargetLen) == 0) {
        const char *sPrefixes = sm->sTexts[SETTXT_ChatCommandsPrefixes];
        // The length is tested so that the '|' of an empty message is not taken for a prefix. A
        // message to the bot is read as a command when its first character is one of the
        // configured prefixes.
        if (ui32MsgLen != 0 && sPrefixes != nullptr && strchr(sPrefixes, pMessage[0]) != nullptr) {
            // The text is handed on as a string, so the '|' must not be part of it. Text files are
            // tried first, with the prefix skipped, and then the hub commands, which get the
            // prefix too and a length that counts the terminator.
            sEnd[0] = '\0';
            if (sm->bBools[SETBOOL_EnableTextFiles] && TextFileManager != nullptr &&
                TextFileManager->ProcessTextFilesCmd(u, pMessage + 1, true)) {
                sEnd[0] = '|';
                return;
            }
            if (ui32MsgLen >= 5 && HubCmds != nullptr && HubCmds->DoCommand(u, pMessage, ui32MsgLen + 1, true)) {
                return;
            }
            sEnd[0] = '|';
        }
        // The bot has no use for text that was no command, and it ends here. The exception is a
        // bot that shares its nick with the operator chat: for users allowed there, the message
        // goes on as operator chat.
        if (!bOpChatAllowed || !sm->bBotsSameNick) {
            return;
        }
        bToOpChat = true;
    }

    const char *sOpChatNick = sm->sTexts[SETTXT_OpChatNick];
    if (bToOpChat || (bOpChatAllowed && sOpChatNick != nullptr && ui32TargetLen == sm->ui16TextsLens[SETTXT_OpChatNick] &&
                      memcmp(sTarget, sOpChatNick, ui32TargetLen) == 0)) {
        // "<op-chat nick> $<sender> message|": the op-chat nick is written in front of the blank
        // that precedes the sender's "$<" part; each member gets "$To: <member> From: " before it.
        const uint32_t ui32OpLen = sm->ui16TextsLens[SETTXT_OpChatNick];
        // The new text is built in place over the target and "From:" part. For the sender "Bob"
        // and the target "OpChat", pFrom is 12, the "$<" is at 22 and a nick of 6 starts at 22 - 1
        // - 6 = 15, giving "OpChat $<Bob> ...". The scripts have had the command already, so these
        // bytes are not restored.
        char *pOwnPart = pFrom + 7 + ui32NickLen;  // the "$<"
        char *pStart = pOwnPart - 1 - ui32OpLen;
        // A configured nick longer than the space in front of the sender's part would start before
        // the buffer. Such a message is dropped.
        if (sOpChatNick == nullptr || pStart < sData) {
            return;
        }
        memcpy(pStart, sOpChatNick, ui32OpLen);
        UserAddPrcsdCmd(u, PRCSD_TO_OPS, pStart, (size_t)(sEnd + 1 - pStart), nullptr);
        return;
    }

    User *pTo = OnlineTarget(u, sTarget, ui32TargetLen);
    if (pTo != nullptr) {
        UserAddPrcsdCmd(u, PRCSD_TO_USER, sData, iLen, pTo, true);
    }
}

// ---------------------------------------------------------------------------------------------
// Main chat

bool cDcCommands::ChatDeflood(User *u, char *sData, const uint32_t &iLen, const bool &bCheck) {
    if (UsersChatForm != nullptr && UsersChatForm->ChatTrace()) {
        // A chat command that carries a password shows up to its keyword.
        const size_t szShown = dcshared::TraceCut(u, sData, iLen);
        // A shorter result from TraceCut means the rest is to be hidden: the visible part is shown
        // with " ...|" in its place. The trace comes before the checks, so refused lines appear in
        // it as well.
        if (szShown < iLen) {
            const string sShown = string(sData, szShown) + " ...|";
            UsersChatForm->ChatMemo(sShown.c_str(), sShown.size());
        } else {
            UsersChatForm->ChatMemo(sData, iLen);
        }
    }

    const uint32_t ui32NickLen = u->ui32NickLen;
    // The length covers '<', the nick, "> " and the '|', which is nick + 4, so the comparisons
    // stay inside the command. Chat relies on this check when it computes its text length by
    // subtraction.
    if (iLen < ui32NickLen + 4 || memcmp(sData + 1, u->Nick, ui32NickLen) != 0 || sData[ui32NickLen + 1] != '>' ||
        sData[ui32NickLen + 2] != ' ') {
        if (QuotedLine(u, iLen, "ChatDeflood", "cDcCommands::ChatDeflood1",
                       "[SYS] Nick spoofing in chat (%s) from %s (%s) - user closed.", sData, u->Nick, u->sIP)) {
            UserClose(u);
        }
        return false;
    }

    if (bCheck && !HasRight(u, PM::bNoDefloodMainChat)) {
        if (RateFlood(u, DEFLOOD_CHAT, SETSHORT_MainChatAction, u->ui16ChatMsgs, u->ui64ChatMsgsTick,
                      SETSHORT_MainChatMessages, SETSHORT_MainChatTime) ||
            RateFlood(u, DEFLOOD_CHAT, SETSHORT_MainChatAction2, u->ui16ChatMsgs2, u->ui64ChatMsgsTick2,
                      SETSHORT_MainChatMessages2, SETSHORT_MainChatTime2)) {
            return false;
        }
        if (Short(SETSHORT_SameMainChatAction) != 0) {
            // The text starts behind "<nick> " and its length leaves out the '|', so only what the
            // user typed is compared with the last line.
            const char *sText = sData + ui32NickLen + 3;
            const uint32_t ui32TextLen = iLen - ui32NickLen - 4;
            bool bNotRepeated = false;
            if (DeFloodCheckRepeat(u, DEFLOOD_SAME_CHAT, SettingManager->iShorts[SETSHORT_SameMainChatAction],
                                   u->ui16SameChatMsgs, u->ui64SameChatsTick,
                                   SettingManager->iShorts[SETSHORT_SameMainChatMessages],
                                   (uint32_t)Short(SETSHORT_SameMainChatTime), sText, ui32TextLen, u->sLastChat,
                                   u->ui16LastChatLen, bNotRepeated)) {
                return false;
            }
            if (bNotRepeated) {
                UserSetLastChat(u, sText, ui32TextLen);
            }
        }
    }

    // An empty line such as "<Bob> |" has exactly nick + 4 bytes and gives false: it is dropped
    // without a message, though it has counted for the flood limits. True therefore promises at
    // least one character of text.
    return iLen >= ui32NickLen + 5;
}

// An operator's "... is kicking <nick> because: <reason>" line: remembers the reason for the
// $Kick that follows and gives back the line's chat flood count. True when the line was filtered
// out of the main chat.
static bool FilterKickLine(cDcCommands *pCmds, User *u, char *sData, const uint32_t &iLen) {
    char *const msg = pCmds->msg;
    char *const sText = sData + u->ui32NickLen + 3;
    char *const sEnd = sData + iLen - 1;  // the final '|'

    // Only the first line of the text is searched.
    char *pLineEnd = (char *)memchr(sText, '\n', (size_t)(sEnd - sText));
    const char cSaved = pLineEnd != nullptr ? *pLineEnd : '\0';
    if (pLineEnd != nullptr) {
        *pLineEnd = '\0';
    }
    // Both markers have to be in this line, the second one behind the first. The search works on
    // strings, which is why the line feed is a NUL while it runs; a text of one line ends at the
    // NUL behind the command.
    char *pKicking = FindNoCase(sText, "is kicking ");
    char *pBecause = pKicking != nullptr ? FindNoCase(pKicking + 11, " because: ") : nullptr;
    if (pLineEnd != nullptr) {
        *pLineEnd = cSaved;
    }
    if (pBecause == nullptr) {
        return false;
    }

    // "is kicking " has 11 characters and " because: " has 10. The nick is what stands between
    // them, so it may contain anything but the second marker.
    char *pNick = pKicking + 11;
    User *pKicked = hashManager->FindUser(pNick, (size_t)(pBecause - pNick));
    if (pKicked != nullptr) {
        // Announcing a kick should not bring an operator closer to the flood limit. The tests for
        // 0 keep the unsigned counts from wrapping to 65535. Nothing is given back when the named
        // nick is not found.
        if (u->ui16ChatMsgs != 0) {
            u->ui16ChatMsgs--;
        }
        if (u->ui16ChatMsgs2 != 0) {
            u->ui16ChatMsgs2--;
        }
        char *pReason = pBecause + 10;
        // The reason runs to the '|' and so includes further lines, although the markers were
        // searched in the first one only. Kick later looks in it for the "_BAN_" marker. An empty
        // reason leaves the stored one as it was.
        if (pReason < sEnd) {
            UserSetKickMsg(pKicked, pReason, (uint32_t)(sEnd - pReason));
        }
    }

    // Without the filter the line goes on as normal chat, with the reason already stored. With it
    // the line goes to one place: back to the sender alone, to the operators' chat, or to the
    // operators as private messages, depending on the two settings below.
    if (!SettingManager->bBools[SETBOOL_FilterKickMessages]) {
        return false;
    }
    if (!SettingManager->bBools[SETBOOL_SendKickMessagesToOps]) {
        UserQueueData(u, sData, iLen);
        return true;
    }
    if (!SettingManager->bBools[SETBOOL_SendStatusMessagesAsPm]) {
        globalQ->OPStore(sData, iLen);
        return true;
    }

    // "<hub-security nick> $<line>" for each operator behind its own "$To: <op> From: ".
    const size_t szHubSec = strlen(HubSec());
    // The nick, a blank and '$', the line and the closing NUL. With a nick of 6 and a line of 100
    // this is 6 + 2 + 100 + 1 = 109 bytes, which fits in the working buffer; longer ones get a
    // heap buffer.
    const size_t szSize = szHubSec + 2 + iLen + 1;
    char *sBuf = szSize <= sizeof(pCmds->msg) ? msg : (char *)platform::hHubHeap.Alloc(szSize);
    if (sBuf == nullptr) {
        dcshared::ReportAllocFor(u, szSize, "Chat");
        // The line still counts as filtered: a lack of memory must not bring it into the main
        // chat.
        return true;
    }
    memcpy(sBuf, HubSec(), szHubSec);
    sBuf[szHubSec] = ' ';
    sBuf[szHubSec + 1] = '$';
    memcpy(sBuf + szHubSec + 2, sData, iLen);
    sBuf[szSize - 1] = '\0';
    QueueDataItem *pItem = globalQ->CreateQueueDataItem(sBuf, (uint32_t)(szSize - 1), queue::PM2OPS, 0, nullptr);
    if (pItem != nullptr) {
        globalQ->AppendSingleItem(pItem);
    }
    // The working buffer belongs to the processor and must not be freed, so the pointer is
    // compared with it first.
    if (sBuf != msg && !platform::hHubHeap.Free(sBuf)) {
        ReportFreeFailure("sBuf", "cDcCommands::Chat", 0, HubHeapValidation());
    }
    return true;
}

void cDcCommands::Chat(User *u, char *sData, const uint32_t &iLen, const bool &bCheck) {
    const uint32_t ui32NickLen = u->ui32NickLen;
    char *const sText = sData + ui32NickLen + 3;
    const uint32_t ui32TextLen = iLen - ui32NickLen - 4;

    // The order of the limits matters: length first, then lines, then the interval. A line refused
    // by one of them neither reaches the next check nor the scripts.
    if (bCheck && !HasRight(u, PM::bNoChatLimits)) {
        const int16_t i16MaxLen = Short(SETSHORT_MaxChatLen), i16MaxLines = Short(SETSHORT_MaxChatLines);
        const int16_t i16MultiAction = Short(SETSHORT_SameMultiMainChatAction);
        bool bTooLong = i16MaxLen != 0 && ui32TextLen > (uint32_t)i16MaxLen;
        if (!bTooLong && (i16MaxLines != 0 || i16MultiAction != 0)) {
            const uint16_t ui16Lines =
                MessageLines(sText, ui32TextLen, u->ui16SameChatMsgs, u->ui16LastChatLines, u->ui16SameMultiChats);
            if (!HasRight(u, PM::bNoDefloodMainChat) && i16MultiAction != 0 &&
                u->ui16SameMultiChats > Short(SETSHORT_SameMultiMainChatMessages) &&
                ui16Lines >= Short(SETSHORT_SameMultiMainChatLines)) {
                uint16_t ui16Count = 0;
                DeFloodDoAction(u, DEFLOOD_SAME_MULTI_CHAT, SettingManager->iShorts[SETSHORT_SameMultiMainChatAction],
                                ui16Count, nullptr);
                return;
            }
            if (i16MaxLines != 0 && ui16Lines > (uint16_t)i16MaxLines) {
                bTooLong = true;
            }
        }
        if (bTooLong) {
            int iRet = snprintf(msg, sizeof(msg), "<%s> %s !|", HubSec(), Lang(LAN_TheMessageWasTooLong));
            if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::Chat1")) {
                UserQueueData(u, msg, (size_t)iRet);
            }
            return;
        }
    }

    if (bCheck && !HasRight(u, PM::bNoChatInterval) &&
        DeFloodCheckInterval(u, INTERVAL_CHAT, u->ui16ChatIntMsgs, u->ui64ChatIntMsgsTick,
                             SettingManager->iShorts[SETSHORT_ChatIntervalMessages],
                             (uint32_t)Short(SETSHORT_ChatIntervalTime))) {
        return;
    }

    // A gagged user's line ends here without an answer. It has passed through the limits and their
    // counters, but the scripts do not get it.
    if ((u->ui32UserFlags & UF_GAGGED) != 0) {
        return;
    }

    if (Arrival(u, sData, CHAT_ARRIVAL, iLen) || IsClosed(u)) {
        return;
    }

    // The two markers together take 21 characters, so shorter lines are not searched. The call is
    // made for users who may kick, which keeps others from storing a kick reason for somebody.
    if (HasRight(u, PM::bKick) && iLen > ui32NickLen + 21 && FilterKickLine(this, u, sData, iLen)) {
        return;
    }

    // The line is parked and not sent here; ProcessCmds completes it after the other commands of
    // the same read.
    UserAddPrcsdCmd(u, PRCSD_CHAT, sData, iLen, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Operator commands

using dcshared::FormatAt;
using dcshared::Protected;
using dcshared::SendStatus;
using dcshared::StatusForm;
using dcshared::StatusMessages;
using dcshared::StatusPrefix;
using dcshared::WantsConfirmation;

// The opening of the three operator commands: the right, the minimum length and the scripts.
// False when the handler ends here; otherwise the final '|' has become a NUL.
static bool OperatorOpening(cDcCommands *pCmds, User *u, char *sData, const uint32_t &iLen, const int32_t iRight,
                            const uint32_t ui32MinLen, const uint8_t ui8Arrival, const char *sWord,
                            const char *sTag) {
    // A missing right costs the user an answer and nothing more, while a command that is too short
    // closes the connection. The right is tested first, so a user without it is not closed for a
    // short command.
    if (!HasRight(u, iRight)) {
        const int iRet = snprintf(pCmds->msg, sizeof(pCmds->msg), "<%s> %s!|", HubSec(),
                                  Lang(LAN_YouAreNotAlwdToUseThisCmd));
        if (CheckFormatResult(iRet, sizeof(pCmds->msg), sTag)) {
            UserQueueData(u, pCmds->msg, (size_t)iRet);
        }
        return false;
    }
    if (iLen < ui32MinLen) {
        if (UdpDebug != nullptr) {
            const int iRet = snprintf(pCmds->msg, sizeof(pCmds->msg), "[SYS] Bad %s (%s) from %s (%s) - user closed.",
                                      sWord, sData, u->Nick, u->sIP);
            if (CheckFormatResult(iRet, sizeof(pCmds->msg), sTag)) {
                UdpDebug->Broadcast(pCmds->msg, (size_t)iRet);
            }
        }
        UserClose(u);
        return false;
    }
    // The scripts get the command with its '|' still in place. It becomes a NUL afterwards, which
    // lets the handlers use the last field as a string.
    if (Arrival(u, sData, ui8Arrival, iLen) || u->ui8LoginState > STATE_ONLINE) {
        return false;
    }
    sData[iLen - 1] = '\0';
    return true;
}

// Sends the first private message the issuer holds for the target to the target at once, so a
// kicked user reads the reason its operator sent just before the $Kick.
static void ReleaseHeldMessage(User *u, User *pTo) {
    QueuedToUserCmd *prev = nullptr;
    for (QueuedToUserCmd *cur = u->cmdToUserStrt; cur != nullptr; prev = cur, cur = cur->next) {
        if (cur->To != pTo) {
            continue;
        }
        // Sent directly, ahead of the close that Kick ends with. Left in the issuer's queue, the
        // message would find its receiver gone.
        UserSendNow(pTo, cur->sCommand, cur->iLen);
        if (prev == nullptr) {
            u->cmdToUserStrt = cur->next;
        } else {
            prev->next = cur->next;
        }
        // When the removed entry was the last one, the tail has to move back to the one before it,
        // or to null for an emptied list. Otherwise the next append would go through a pointer to
        // a deleted entry.
        if (u->cmdToUserEnd == cur) {
            u->cmdToUserEnd = prev;
        }
        if (!platform::hHubHeap.Free(cur->sCommand)) {
            ReportFreeFailure("cur->sCommand", "cDcCommands::Kick", 0, HubHeapValidation());
        }
        if (!platform::hHubHeap.Free(cur->ToNick)) {
            ReportFreeFailure("cur->ToNick", "cDcCommands::Kick", 0, HubHeapValidation());
        }
        delete cur;
        // Returns after the first match, so later messages to the same target stay queued.
        // Continuing the loop would also read the next pointer of the deleted entry.
        return;
    }
}

void cDcCommands::Kick(User *u, char *sData, const uint32_t &iLen) {
    if (!OperatorOpening(this, u, sData, iLen, PM::bKick, 8, KICK_ARRIVAL, "$Kick", "cDcCommands::Kick1")) {
        return;
    }

    // The nick starts behind "$Kick " and ends before the terminator: "$Kick Bob|" has 10 bytes,
    // which gives 10 - 7 = 3.
    User *pTo = hashManager->FindUser(sData + 6, iLen - 7);
    if (pTo == nullptr) {
        return;
    }
    if (pTo == u) {
        const int iRet = snprintf(msg, sizeof(msg), "<%s> %s!|", HubSec(), Lang(LAN_YouCantKickYourself));
        if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::Kick2")) {
            UserQueueData(u, msg, (size_t)iRet);
        }
        return;
    }
    if (Protected(u, pTo)) {
        const int iRet = snprintf(msg, sizeof(msg), "<%s> %s %s|", HubSec(), Lang(LAN_YouAreNotAllowedToKick), pTo->Nick);
        if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::Kick3")) {
            UserQueueData(u, msg, (size_t)iRet);
        }
        return;
    }

    // Done after the refusals above, so a kick that is not allowed leaves the queue alone.
    ReleaseHeldMessage(u, pTo);

    // "_BAN_" in the kick reason asks for a ban: alone (or before a blank) a permanent one, with
    // a count and a unit letter a timed one. The reason ends before the marker.
    char *sReason = pTo->uLogInOut != nullptr ? pTo->uLogInOut->sKickMsg : nullptr;
    int iBan = 0;  // 0 kick, 1 permanent, 2 timed
    int64_t i64Now = 0, i64End = 0;
    char *pMarker = sReason != nullptr ? FindNoCase(sReason, "_BAN_") : nullptr;
    if (pMarker != nullptr) {
        // The marker is cut off before it is known whether a valid time follows, so it does not
        // show in the stored reason in either case.
        pMarker[0] = '\0';
        char *p = pMarker + 5;
        if (*p == '\0' || *p == ' ') {
            iBan = 1;
        } else if (*p >= '0' && *p <= '9') {
            // The count and the unit letter after it, the same time as the timed ban commands'.
            const char *pDigits = p;
            // Walks to the character behind the count and passes it along as the unit: for
            // "_BAN_30m" the three characters "30m" are parsed. A count without a unit, or one
            // that ParseBanTime refuses, leaves iBan at 0 and the command remains a plain kick.
            while (*p >= '0' && *p <= '9') {
                p++;
            }
            if (*p != '\0' && dcshared::ParseBanTime(pDigits, (size_t)(p + 1 - pDigits), i64Now, i64End)) {
                iBan = 2;
            }
        }
    }
    // A reason that is empty, for example because it began with the marker, is passed as null, the
    // same as having none.
    const char *sBanReason = sReason != nullptr && sReason[0] != '\0' ? sReason : nullptr;

    const StatusForm form = StatusMessages();
    const char *sWithIP = Lang(LAN_WithIP);
    int iPrefix;
    if (iBan == 1) {
        hashBanManager->Ban(pTo, sBanReason, u->Nick, false);
        if ((iPrefix = StatusPrefix(msg, sizeof(msg), form, "cDcCommands::Kick5")) >= 0) {
            SendStatus(msg,
                       FormatAt(msg, sizeof(msg), iPrefix, "cDcCommands::Kick6", "<%s> *** %s %s %s %s %s %s %s.|",
                                HubSec(), pTo->Nick, sWithIP, pTo->sIP, Lang(LAN_HasBeen), Lang(LAN_BannedLwr),
                                Lang(LAN_ByLwr), u->Nick),
                       form);
        }
        if (WantsConfirmation(u, form)) {
            const int iRet = FormatAt(msg, sizeof(msg), 0, "cDcCommands::Kick7", "<%s> *** %s %s %s %s %s.|",
                                      HubSec(), pTo->Nick, sWithIP, pTo->sIP, Lang(LAN_HasBeen), Lang(LAN_BannedLwr));
            if (iRet > 0) {
                UserQueueData(u, msg, (size_t)iRet);
            }
        }
    } else if (iBan == 2) {
        hashBanManager->TempBan(pTo, sBanReason, u->Nick, 0, i64End, false);
        char sLength[256];
        // The text is copied because two messages use it, with other formatting in between. The
        // length is in whole minutes: an end 7200 seconds from now gives 120.
        snprintf(sLength, sizeof(sLength), "%s", formatTime((uint64_t)((i64End - i64Now) / 60)));
        if ((iPrefix = StatusPrefix(msg, sizeof(msg), form, "cDcCommands::Kick9")) >= 0) {
            SendStatus(msg,
                       FormatAt(msg, sizeof(msg), iPrefix, "cDcCommands::Kick10",
                                "<%s> *** %s %s %s %s %s %s %s %s: %s.|", HubSec(), pTo->Nick, sWithIP, pTo->sIP,
                                Lang(LAN_HasBeen), Lang(LAN_TempBanned), Lang(LAN_ByLwr), u->Nick, Lang(LAN_ToLwr),
                                sLength),
                       form);
        }
        if (WantsConfirmation(u, form)) {
            const int iRet = FormatAt(msg, sizeof(msg), 0, "cDcCommands::Kick11", "<%s> *** %s %s %s %s %s %s: %s.|",
                                      HubSec(), pTo->Nick, sWithIP, pTo->sIP, Lang(LAN_HasBeen), Lang(LAN_TempBanned),
                                      Lang(LAN_ToLwr), sLength);
            if (iRet > 0) {
                UserQueueData(u, msg, (size_t)iRet);
            }
        }
    } else {
        // A plain kick also enters a temporary ban, with both time values 0, so its length is not
        // chosen here.
        hashBanManager->TempBan(pTo, sBanReason, u->Nick, 0, 0, false);
        if ((iPrefix = StatusPrefix(msg, sizeof(msg), form, "cDcCommands::Kick13")) >= 0) {
            SendStatus(msg,
                       FormatAt(msg, sizeof(msg), iPrefix, "cDcCommands::Kick14", "<%s> *** %s %s %s %s %s.|",
                                HubSec(), pTo->Nick, sWithIP, pTo->sIP, Lang(LAN_WasKickedBy), u->Nick),
                       form);
        }
        if (WantsConfirmation(u, form)) {
            const int iRet = FormatAt(msg, sizeof(msg), 0, "cDcCommands::Kick15", "<%s> *** %s %s %s %s.|", HubSec(),
                                      pTo->Nick, sWithIP, pTo->sIP, Lang(LAN_WasKicked));
            if (iRet > 0) {
                UserQueueData(u, msg, (size_t)iRet);
            }
        }
    }

    SysLine("cDcCommands::Kick16", "[SYS] User %s (%s) kicked by %s", pTo->Nick, pTo->sIP, u->Nick);
    UserClose(pTo);
}

void cDcCommands::OpForceMove(User *u, char *sData, const uint32_t &iLen) {
    if (!OperatorOpening(this, u, sData, iLen, PM::bRedirect, 31, OPFORCEMOVE_ARRIVAL, "$OpForceMove",
                         "cDcCommands::OpForceMove1")) {
        return;
    }

    // "$OpForceMove $Who:<nick>$Where:<address>$Msg:<message>", the '|' already a NUL.
    char *const sEnd = sData + iLen - 1;
    char *sNick = sData + 18;
    // The fields are separated by '$' and found by position; a missing one ends the command
    // without an answer. A '$' inside the message does no harm, as the search stops at the second
    // one.
    char *pWhere = (char *)memchr(sNick, '$', (size_t)(sEnd - sNick));
    char *pMsg = pWhere != nullptr ? (char *)memchr(pWhere + 1, '$', (size_t)(sEnd - pWhere - 1)) : nullptr;
    if (pMsg == nullptr) {
        return;
    }
    *pWhere++ = '\0';
    *pMsg++ = '\0';
    // Both pointers already stand behind their '$', hence the - 1. "$OpForceMove
    // $Who:Bob$Where:hub$Msg:go|" gives 3 for the nick, 9 for "Where:hub" and 7 for "Msg:go" with
    // its NUL.
    const size_t szNickLen = (size_t)(pWhere - 1 - sNick);
    const size_t szWhereLen = (size_t)(pMsg - 1 - pWhere);
    const size_t szMsgLen = (size_t)(sEnd - pMsg) + 1;
    // "Where:" has 6 characters, so 7 asks for an address of at least one. "Msg:" and the NUL make
    // 5, so an empty message is accepted.
    if (szNickLen == 0 || szWhereLen < 7 || szMsgLen < 5) {
        return;
    }

    User *pTo = hashManager->FindUser(sNick, szNickLen);
    if (pTo == nullptr) {
        return;
    }
    if (Protected(u, pTo)) {
        const int iRet = snprintf(msg, sizeof(msg), "<%s> %s %s|", HubSec(), Lang(LAN_YouAreNotAllowedToRedirect), sNick);
        if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::OpForceMove2")) {
            UserQueueData(u, msg, (size_t)iRet);
        }
        return;
    }

    const char *sAddress = pWhere + 6;
    const char *sMessage = pMsg + 4;

    // Long addresses and messages are formatted in buffers of their own size.
    const bool bLong = szWhereLen + szMsgLen >= 768;
    const size_t szBigSize = szWhereLen + szMsgLen + u->ui32NickLen + 128;
    // Gives the working buffer for short texts, whatever size is asked for, and a heap buffer
    // otherwise. Each buffer goes back through the second lambda, which frees it only when it is
    // not the working buffer.
    auto take = [&](const size_t &szSize, const char *sSite) -> char * {
        if (!bLong) {
            return msg;
        }
        char *sBuf = (char *)platform::hHubHeap.Alloc(szSize);
        if (sBuf == nullptr) {
            dcshared::ReportAllocFor(u, szSize, sSite);
        }
        return sBuf;
    };
    auto give = [&](char *sBuf, const char *sMember) {
        if (sBuf != msg && !platform::hHubHeap.Free(sBuf)) {
            ReportFreeFailure(sMember, "cDcCommands::OpForceMove", 0, HubHeapValidation());
        }
    };
    const size_t szTextSize = bLong ? szBigSize : sizeof(msg);

    char *sBuf = take(szBigSize, "OpForceMove");
    if (sBuf == nullptr) {
        return;
    }
    int iRet = FormatAt(sBuf, szTextSize, 0, "cDcCommands::OpForceMove4", "<%s> %s %s %s %s. %s: %s|", HubSec(),
                        Lang(LAN_YouAreRedirectedTo), sAddress, Lang(LAN_ByLwr), u->Nick, Lang(LAN_Message), sMessage);
    if (iRet > 0) {
        UserQueueData(pTo, sBuf, (size_t)iRet);
    }
    // For short texts this is the working buffer itself, which the next line overwrites. The
    // message has to be queued before that.
    give(sBuf, "MSG");

    iRet = snprintf(msg, sizeof(msg), "$ForceMove %s|", sAddress);
    if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::OpForceMove6")) {
        UserSendNow(pTo, msg, (size_t)iRet);
    }

    // A status or confirmation buffer that cannot be had skips that message only: the target,
    // already sent away, is closed all the same.
    const StatusForm form = StatusMessages();
    // The buffer is taken only when a status message is to be sent. The short-circuit keeps a
    // switched-off status from allocating one for nothing.
    if (form != StatusForm::None &&
        (sBuf = take(szBigSize, form == StatusForm::Pm ? "OpForceMove1" : "OpForceMove2")) != nullptr) {
        const int iPrefix = StatusPrefix(sBuf, szTextSize, form, "cDcCommands::OpForceMove7");
        if (iPrefix >= 0) {
            SendStatus(sBuf,
                       FormatAt(sBuf, szTextSize, iPrefix, "cDcCommands::OpForceMove8", "<%s> *** %s %s %s %s %s. %s: %s|",
                                HubSec(), pTo->Nick, Lang(LAN_IsRedirectedTo), sAddress, Lang(LAN_ByLwr), u->Nick,
                                Lang(LAN_Message), sMessage),
                       form);
        }
        give(sBuf, form == StatusForm::Pm ? "MSG1" : "MSG2");
    }

    if (WantsConfirmation(u, form)) {
        // This text does not name the operator, so its size needs no room for that nick, unlike
        // the two before.
        const size_t szSize = bLong ? szWhereLen + szMsgLen + 128 : sizeof(msg);
        if ((sBuf = take(szSize, "OpForceMove3")) != nullptr) {
            iRet = FormatAt(sBuf, szSize, 0, "cDcCommands::OpForceMove10", "<%s> *** %s %s %s. %s: %s|", HubSec(),
                            pTo->Nick, Lang(LAN_IsRedirectedTo), sAddress, Lang(LAN_Message), sMessage);
            if (iRet > 0) {
                UserQueueData(u, sBuf, (size_t)iRet);
            }
            give(sBuf, "MSG3");
        }
    }

    SysLine("cDcCommands::OpForceMove13", "[SYS] User %s (%s) redirected by %s", pTo->Nick, pTo->sIP, u->Nick);
    UserClose(pTo);
}

void cDcCommands::Close(User *u, char *sData, const uint32_t &iLen) {
    if (!OperatorOpening(this, u, sData, iLen, PM::bClose, 9, CLOSE_ARRIVAL, "$Close", "cDcCommands::Close1")) {
        return;
    }

    // "$Close " has 7 characters, and the terminator is left out as well: "$Close Bob|" has 11
    // bytes, which gives 11 - 8 = 3.
    User *pTo = hashManager->FindUser(sData + 7, iLen - 8);
    if (pTo == nullptr) {
        return;
    }
    if (pTo == u) {
        const int iRet = snprintf(msg, sizeof(msg), "<%s> %s!|", HubSec(), Lang(LAN_YouCantCloseYourself));
        if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::Close2")) {
            UserQueueData(u, msg, (size_t)iRet);
        }
        return;
    }
    if (Protected(u, pTo)) {
        const int iRet = snprintf(msg, sizeof(msg), "<%s> %s %s|", HubSec(), Lang(LAN_YouAreNotAllowedToClose),
                                  pTo->Nick);
        if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::Close3")) {
            UserQueueData(u, msg, (size_t)iRet);
        }
        return;
    }

    SysLine("cDcCommands::Close4", "[SYS] User %s (%s) closed by %s", pTo->Nick, pTo->sIP, u->Nick);
    // The messages after this still read the target's nick and IP. That relies on closing being a
    // change of the user's state, with the record itself staying in place while this handler runs.
    UserClose(pTo);

    const StatusForm form = StatusMessages();
    const int iPrefix = StatusPrefix(msg, sizeof(msg), form, "cDcCommands::Close5");
    if (form != StatusForm::None && iPrefix >= 0) {
        SendStatus(msg,
                   FormatAt(msg, sizeof(msg), iPrefix, "cDcCommands::Close6", "<%s> *** %s %s %s %s %s.|", HubSec(),
                            pTo->Nick, Lang(LAN_WithIP), pTo->sIP, Lang(LAN_WasClosedBy), u->Nick),
                   form);
    }
    if (WantsConfirmation(u, form)) {
        const int iRet = FormatAt(msg, sizeof(msg), 0, "cDcCommands::Close7", "<%s> *** %s %s %s %s.|", HubSec(),
                                  pTo->Nick, Lang(LAN_WithIP), pTo->sIP, Lang(LAN_WasClosed));
        if (iRet > 0) {
            UserQueueData(u, msg, (size_t)iRet);
        }
    }
}
