// Relay commands of the command processor: searches and search results, connection requests,
// $GetINFO, private messages and main chat. What goes to one other user waits on the sender for
// the service loop; searches wait for the search cycle; main chat and operator chat are deferred
// until the whole read has been processed.
//
// The operators' $Kick, $OpForceMove and $Close are taken without effect here: they belong to
// the operator-command unit.
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "foundation/Languagemanager.h"
#include "foundation/Logs.h"
#include "foundation/Profilemanager.h"
#include "foundation/Settingmanager.h"
#include "foundation/Utility.h"
#include "gui/Guiport.h"
#include "platform/Heap.h"
#include "protocol/Dccommands.h"
#include "protocol/Deflood.h"
#include "protocol/Hubcommands.h"
#include "protocol/Textfilemanager.h"
#include "scripting/Luascriptmanager.h"
#include "server/Colusers.h"
#include "server/Globalqueue.h"
#include "server/Hashusrmanager.h"
#include "server/Servermanager.h"
#include "server/User.h"
#include "server/Userlogin.h"

namespace {

inline bool IsClosed(const User *u) { return u->ui8LoginState >= STATE_CLOSING; }

inline bool HasRight(const User *u, const int32_t iRight) {
    return ProfileMan != nullptr && ProfileMan->HasPermission(u, iRight);
}

inline const char *HubSec() {
    const char *s = SettingManager->sPreTexts[SETPRETXT_HubSec];
    return s != nullptr ? s : "";
}

inline const char *Lang(const size_t szId) { return LanguageManager->sTexts[szId]; }

inline bool Arrival(User *u, char *sData, const uint8_t ui8Arrival, const uint32_t &iLen) {
    return ScriptManager != nullptr && ScriptManager->DispatchArrival(u, sData, ui8Arrival, iLen);
}

inline int16_t Short(const size_t szIdx) { return SettingManager->iShorts[szIdx]; }

// The rate check of one kind at its first and second level, each only when its action is set.
bool RateFlood(User *u, const uint8_t ui8Kind, const size_t szAction, const size_t szMessages, const size_t szTime,
               uint16_t &ui16Count, uint64_t &ui64Start, const size_t szAction2, const size_t szMessages2,
               const size_t szTime2, uint16_t &ui16Count2, uint64_t &ui64Start2, const char *sPmTarget = nullptr) {
    if (Short(szAction) != 0 &&
        DeFloodCheckRate(u, ui8Kind, SettingManager->iShorts[szAction], ui16Count, ui64Start, Short(szMessages),
                         (uint32_t)Short(szTime), sPmTarget)) {
        return true;
    }
    if (Short(szAction2) != 0 &&
        DeFloodCheckRate(u, ui8Kind, SettingManager->iShorts[szAction2], ui16Count2, ui64Start2, Short(szMessages2),
                         (uint32_t)Short(szTime2), sPmTarget)) {
        return true;
    }
    return false;
}

// Lines of a message: 1 + its line feeds.
uint16_t CountLines(const char *sText, const uint32_t &ui32Len) {
    uint32_t n = 1;
    for (uint32_t i = 0; i < ui32Len; i++) {
        if (sText[i] == '\n') n++;
    }
    return n > 65535 ? 65535 : (uint16_t)n;
}

// The online user with that nick when it is logged in and not the sender.
User *OnlineTarget(User *u, const char *sNick, const size_t &szLen) {
    User *pTarget = hashManager->FindUser(sNick, szLen);
    if (pTarget == nullptr || pTarget == u || pTarget->ui8LoginState != STATE_ONLINE) {
        return nullptr;
    }
    return pTarget;
}

}  // namespace

// "Your client sent an incorrect IP" with the IP as the client gave it and the real one.
void SendIncorrectIPMsg(cDcCommands *pDc, User *u, const char *sBadIP, const bool &bCTM) {
    int iLen = snprintf(pDc->msg, sizeof(pDc->msg), "<%s> %s ", HubSec(), Lang(LAN_YourClientSendIncorrectIP));
    if (!CheckFormatResult(iLen, sizeof(pDc->msg), "SendIncorrectIPMsg1")) {
        return;
    }
    size_t szIp = 0;
    while (szIp < 15 && (isdigit((unsigned char)sBadIP[szIp]) || sBadIP[szIp] == '.')) {
        szIp++;
    }
    if (szIp == 0) {
        iLen--;  // no address: the blank before it is taken back
    } else {
        memcpy(pDc->msg + iLen, sBadIP, szIp);
        iLen += (int)szIp;
    }
    const int iRet = snprintf(pDc->msg + iLen, sizeof(pDc->msg) - (size_t)iLen, " %s %s.|",
                              Lang(bCTM ? LAN_InCTMReqRealIPIs : LAN_InSearchReqRealIPIs), u->sIP);
    if (CheckFormatResultAt(iRet, iLen + iRet, sizeof(pDc->msg), "SendIncorrectIPMsg2")) {
        UserQueueData(u, pDc->msg, (size_t)(iLen + iRet));
    }
}

// ---------------------------------------------------------------------------------------------
// Searches and search results

bool cDcCommands::CheckSearchFlood(User *u, char *sData, const bool &bMulti, const bool &bCheck,
                                   const uint32_t &iLen) {
    if (!bCheck || HasRight(u, ProfileManager::bNoDefloodSearch)) {
        return true;
    }
    if (RateFlood(u, DEFLOOD_SEARCH, SETSHORT_SearchAction, SETSHORT_SearchMessages, SETSHORT_SearchTime,
                  u->ui16Searchs, u->ui64SearchsTick, SETSHORT_SearchAction2, SETSHORT_SearchMessages2,
                  SETSHORT_SearchTime2, u->ui16Searchs2, u->ui64SearchsTick2)) {
        return false;
    }
    if (Short(SETSHORT_SameSearchAction) == 0) {
        return true;
    }
    const uint32_t ui32Prefix = bMulti ? 13 : 8;
    if (iLen <= ui32Prefix) {
        return true;  // too short to be a search; the search handler refuses it
    }
    bool bNotRepeated = false;
    if (DeFloodCheckRepeat(u, DEFLOOD_SAME_SEARCH, SettingManager->iShorts[SETSHORT_SameSearchAction],
                           u->ui16SameSearchs, u->ui64SameSearchsTick, Short(SETSHORT_SameSearchMessages),
                           (uint32_t)Short(SETSHORT_SameSearchTime), sData + ui32Prefix, iLen - ui32Prefix,
                           u->sLastSearch, u->ui16LastSearchLen, bNotRepeated)) {
        return false;
    }
    if (bNotRepeated) {
        UserSetLastSearch(u, sData + ui32Prefix, iLen - ui32Prefix);
    }
    return true;
}

void cDcCommands::Search(User *u, char *sData, const bool &bMulti, const bool &bCheck, const uint32_t &iLen) {
    const uint32_t ui32Prefix = bMulti ? 13 : 8;
    if (iLen < (bMulti ? 15u : 10u)) {
        SysLine(bMulti ? "cDcCommands::Search1" : "cDcCommands::Search2",
                bMulti ? "[SYS] Bad $MultiSearch (%s) from %s (%s) - user closed."
                       : "[SYS] Bad $Search (%s) from %s (%s) - user closed.",
                sData, u->Nick, u->sIP);
        UserClose(u);
        return;
    }

    if (bCheck && !HasRight(u, ProfileManager::bNoSearchInterval) &&
        DeFloodCheckInterval(u, INTERVAL_SEARCH, u->ui16SearchsInt, u->ui64SearchsIntTick,
                             Short(SETSHORT_SearchIntervalMessages), (uint32_t)Short(SETSHORT_SearchIntervalTime))) {
        return;
    }

    if (Arrival(u, sData, SEARCH_ARRIVAL, iLen) || IsClosed(u)) {
        return;
    }

    char *sText = sData + ui32Prefix;
    const bool bPassive = !bMulti && strncmp(sText, "Hub:", 4) == 0;
    uint32_t ui32PatternFrom;
    int iMarks;
    if (bPassive) {
        u->ui32UserFlags &= ~UF_ACTIVE_MODE;
        if (iLen < ui32Prefix + 5 + u->ui32NickLen || memcmp(sText + 4, u->Nick, u->ui32NickLen) != 0 ||
            sText[4 + u->ui32NickLen] != ' ') {
            if (QuotedLine(u, iLen, "Search", "cDcCommands::Search3",
                           "[SYS] Nick spoofing in search (%s) from %s (%s) - user closed.", sData, u->Nick, u->sIP)) {
                UserClose(u);
            }
            return;
        }
        ui32PatternFrom = ui32Prefix + 4 + u->ui32NickLen + 1 + 4;
        iMarks = 2;
    } else {
        u->ui32UserFlags |= UF_ACTIVE_MODE;
        if (bCheck && SettingManager->bBools[SETBOOL_CheckIpInCommands] && !HasRight(u, ProfileManager::bNoIpCheck)) {
            const size_t szIpLen = strlen(u->sIP);
            if (strncmp(sText, u->sIP, szIpLen) != 0 || sText[szIpLen] != ':') {
                SendIncorrectIPMsg(this, u, sText, false);
                if (QuotedLine(u, iLen, "Search3", "cDcCommands::Search4", "[SYS] Bad IP in Search (%s) from %s (%s).",
                               sData, u->Nick, u->sIP)) {
                    UserClose(u);
                }
                return;
            }
        }
        ui32PatternFrom = ui32Prefix + 11;
        iMarks = 4;
    }

    const int16_t i16Min = Short(SETSHORT_MinSearchLen), i16Max = Short(SETSHORT_MaxSearchLen);
    if (bCheck && !HasRight(u, ProfileManager::bNoSearchLimits) && (i16Min != 0 || i16Max != 0)) {
        // The pattern follows the fourth '?'; without it there is no pattern at all.
        uint32_t ui32Pattern = UINT32_MAX;
        for (uint32_t i = ui32PatternFrom; i < iLen - 1; i++) {
            if (sData[i] == '?' && --iMarks == 0) {
                ui32Pattern = iLen - 2 - i;
                break;
            }
        }
        if (ui32Pattern < (uint32_t)(uint16_t)i16Min || (i16Max != 0 && ui32Pattern > (uint32_t)(uint16_t)i16Max)) {
            const bool bTooShort = ui32Pattern < (uint32_t)(uint16_t)i16Min;
            int iRet = snprintf(msg, sizeof(msg), "<%s> %s %" PRId16 ".|", HubSec(),
                                Lang(bTooShort ? LAN_SorryMinSearchLenIs : LAN_SorryMaxSearchLenIs),
                                bTooShort ? i16Min : i16Max);
            if (CheckFormatResult(iRet, sizeof(msg), bTooShort ? "cDcCommands::Search5" : "cDcCommands::Search6")) {
                UserQueueData(u, msg, (size_t)iRet);
            }
            return;
        }
    }

    if (bPassive) {
        u->ui32SRCount = 0;
    }

    // A $MultiSearch goes out as a $Search: "Multi" is cut from its front.
    const char *sStore = bMulti ? sData + 5 : sData;
    const uint32_t ui32StoreLen = bMulti ? iLen - 5 : iLen;

    UserSearchCmd *&pCmd = bPassive ? u->cmdPSearch : u->cmdASearch;
    if (pCmd == nullptr) {
        pCmd = new (std::nothrow) UserSearchCmd{0, nullptr};
        if (pCmd == nullptr) {
            AppendDebugLog(string(bPassive ? "[BUF] Cannot allocate new curUser->cmdPSearch in cDcCommands::Search!"
                                           : "[BUF] Cannot allocate new curUser->cmdASearch in cDcCommands::Search1!"));
            return;
        }
    }
    char *sNew = (char *)platform::hHubHeap.Realloc(pCmd->sCommand, pCmd->iLen + ui32StoreLen + 1);
    if (sNew == nullptr) {
        AppendDebugLog(string("[BUF] ", string(u->Nick, u->ui32NickLen)) + " (" + u->sIP + ") Cannot allocate " +
                       string((uint32_t)(pCmd->iLen + ui32StoreLen + 1)) + " bytes of memory for DcCommands::" +
                       (bPassive ? "Search2" : "Search5") + "! " + string((int32_t)HubHeapValidation()) +
                       MemoryUsageText());
        if (pCmd->sCommand == nullptr) {
            delete pCmd;
            pCmd = nullptr;
        }
        return;
    }
    memcpy(sNew + pCmd->iLen, sStore, ui32StoreLen);
    if (bMulti) {
        sNew[pCmd->iLen] = '$';
    }
    pCmd->iLen += ui32StoreLen;
    sNew[pCmd->iLen] = '\0';
    pCmd->sCommand = sNew;

    if (bPassive) {
        colUsers->ui16PasSearchs++;
    } else {
        colUsers->ui16ActSearchs++;
    }
}

void cDcCommands::SR(User *u, char *sData, const bool &bCheck, const uint32_t &iLen) {
    if (iLen < u->ui32NickLen + 6) {
        SysLine("cDcCommands::SR1", "[SYS] Bad $SR (%s) from %s (%s) - user closed.", sData, u->Nick, u->sIP);
        UserClose(u);
        return;
    }

    if (bCheck && !HasRight(u, ProfileManager::bNoDefloodSR) &&
        RateFlood(u, DEFLOOD_SR, SETSHORT_SRAction, SETSHORT_SRMessages, SETSHORT_SRTime, u->ui16SRs, u->ui64SRsTick,
                  SETSHORT_SRAction2, SETSHORT_SRMessages2, SETSHORT_SRTime2, u->ui16SRs2, u->ui64SRsTick2)) {
        return;
    }

    if (iLen > (uint32_t)(uint16_t)Short(SETSHORT_MaxSRLen)) {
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

    // The tail: 0x05 and the nick of the passive searcher the result answers.
    char *sTail = (char *)memrchr(sData, 5, iLen - 1);
    if (sTail == nullptr) {
        return;
    }
    const size_t szTargetLen = (size_t)(sData + iLen - 1 - (sTail + 1));
    User *pTarget = OnlineTarget(u, sTail + 1, szTargetLen);
    if (pTarget == nullptr) {
        return;
    }

    const int16_t i16MaxPassive = Short(SETSHORT_MaxPassiveSr);
    if (i16MaxPassive != 0) {
        if (pTarget->ui32SRCount >= (uint32_t)(uint16_t)i16MaxPassive) {
            return;
        }
        pTarget->ui32SRCount++;
    }

    // The result reaches its target without the tail.
    *sTail = '|';
    UserAddPrcsdCmd(u, PRCSD_TO_USER, sData, (size_t)(sTail + 1 - sData), pTarget);
    *sTail = 5;
}

// ---------------------------------------------------------------------------------------------
// Connection requests and $GetINFO

void cDcCommands::ConnectToMe(User *u, char *sData, const uint32_t &iLen, const bool &bCheck, const bool &bMulti) {
    const char *sMulti = bMulti ? "Multi" : "";
    if (iLen < (bMulti ? 30u : 25u)) {
        SysLine("cDcCommands::ConnectToMe1", "[SYS] Bad $%sConnectToMe (%s) from %s (%s) - user closed.", sMulti,
                sData, u->Nick, u->sIP);
        UserClose(u);
        return;
    }

    if (bCheck && !HasRight(u, ProfileManager::bNoDefloodCTM) &&
        RateFlood(u, DEFLOOD_CTM, SETSHORT_CTMAction, SETSHORT_CTMMessages, SETSHORT_CTMTime, u->ui16CTMs,
                  u->ui64CTMsTick, SETSHORT_CTMAction2, SETSHORT_CTMMessages2, SETSHORT_CTMTime2, u->ui16CTMs2,
                  u->ui64CTMsTick2)) {
        return;
    }

    if (iLen > (uint32_t)(uint16_t)Short(SETSHORT_MaxCTMLen)) {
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

    u->ui32UserFlags |= UF_ACTIVE_MODE;
    if (Arrival(u, sData, bMulti ? MULTICONNECTTOME_ARRIVAL : CONNECTTOME_ARRIVAL, iLen) || IsClosed(u)) {
        return;
    }

    char *sNick = sData + (bMulti ? 18 : 13);
    char *sBlank = (char *)memchr(sNick, ' ', (size_t)(sData + iLen - 1 - sNick));
    if (sBlank == nullptr) {
        return;
    }

    if (bCheck && SettingManager->bBools[SETBOOL_CheckIpInCommands] && !HasRight(u, ProfileManager::bNoIpCheck)) {
        const size_t szIpLen = strlen(u->sIP);
        if (strncmp(sBlank + 1, u->sIP, szIpLen) != 0 || sBlank[1 + szIpLen] != ':') {
            SendIncorrectIPMsg(this, u, sBlank + 1, true);
            if (QuotedLine(u, iLen, "CTM", "cDcCommands::ConnectToMe4", "[SYS] Bad IP in %sCTM (%s) from %s (%s).",
                           sMulti, sData, u->Nick, u->sIP)) {
                UserClose(u);
            }
            return;
        }
    }

    User *pTarget = OnlineTarget(u, sNick, (size_t)(sBlank - sNick));
    if (pTarget == nullptr) {
        return;
    }

    if (bMulti) {
        const char cSaved = sData[5];
        sData[5] = '$';
        UserAddPrcsdCmd(u, PRCSD_TO_USER, sData + 5, iLen - 5, pTarget);
        sData[5] = cSaved;
    } else {
        UserAddPrcsdCmd(u, PRCSD_TO_USER, sData, iLen, pTarget);
    }
}

void cDcCommands::RevConnectToMe(User *u, char *sData, const uint32_t &iLen, const bool &bCheck) {
    if (iLen <= 18) {
        SysLine("cDcCommands::RevConnectToMe1", "[SYS] Bad $RevConnectToMe (%s) from %s (%s) - user closed.", sData,
                u->Nick, u->sIP);
        UserClose(u);
        return;
    }

    if (iLen < 17 + u->ui32NickLen || memcmp(sData + 16, u->Nick, u->ui32NickLen) != 0 ||
        sData[16 + u->ui32NickLen] != ' ') {
        if (QuotedLine(u, iLen, "RevConnectToMe", "cDcCommands::RevConnectToMe2",
                       "[SYS] Nick spoofing in RCTM (%s) from %s (%s) - user closed.", sData, u->Nick, u->sIP)) {
            UserClose(u);
        }
        return;
    }

    if (bCheck && !HasRight(u, ProfileManager::bNoDefloodRCTM) &&
        RateFlood(u, DEFLOOD_RCTM, SETSHORT_RCTMAction, SETSHORT_RCTMMessages, SETSHORT_RCTMTime, u->ui16RCTMs,
                  u->ui64RCTMsTick, SETSHORT_RCTMAction2, SETSHORT_RCTMMessages2, SETSHORT_RCTMTime2, u->ui16RCTMs2,
                  u->ui64RCTMsTick2)) {
        return;
    }

    if (iLen > (uint32_t)(uint16_t)Short(SETSHORT_MaxRCTMLen)) {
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

    u->ui32UserFlags &= ~UF_ACTIVE_MODE;
    if (Arrival(u, sData, REVCONNECTTOME_ARRIVAL, iLen) || IsClosed(u)) {
        return;
    }

    const char *sTarget = sData + 17 + u->ui32NickLen;
    User *pTarget = OnlineTarget(u, sTarget, (size_t)(sData + iLen - 1 - sTarget));
    if (pTarget != nullptr) {
        UserAddPrcsdCmd(u, PRCSD_TO_USER, sData, iLen, pTarget);
    }
}

void cDcCommands::GetINFO(User *u, char *sData, const uint32_t &iLen) {
    if ((u->ui32UserFlags & (UF_NOGETINFO | UF_NOHELLO | UF_QUICKLIST)) != 0) {
        SysLine("cDcCommands::GetINFO1", "[SYS] Not allowed user %s (%s) send $GetINFO - user closed.", u->Nick,
                u->sIP);
        UserClose(u);
        return;
    }

    const uint32_t ui32Nick = u->ui32NickLen;
    if (iLen >= ui32Nick + 12 && iLen <= ui32Nick + 75 && sData[iLen - ui32Nick - 2] == ' ' &&
        memcmp(sData + iLen - ui32Nick - 1, u->Nick, ui32Nick) == 0) {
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
    char *sTarget = sData + 5;
    char *sBlank = iLen > 18 ? (char *)memchr(sTarget, ' ', iLen - 6) : nullptr;
    if (sBlank == nullptr) {
        if (QuotedLine(u, iLen, "To", "cDcCommands::To1", "[SYS] Bad To (%s) from %s (%s) - user closed.", sData,
                       u->Nick, u->sIP)) {
            UserClose(u);
        }
        return;
    }
    const size_t szTargetLen = (size_t)(sBlank - sTarget);

    // "From: <own nick> $<<own nick>> " must follow the target.
    const uint32_t ui32Nick = u->ui32NickLen;
    char *sFrom = sBlank + 1;
    const size_t szFromLen = 6 + ui32Nick + 3 + ui32Nick + 2;
    const size_t szAvail = (size_t)(sData + iLen - 1 - sFrom);
    if (szAvail < szFromLen || memcmp(sFrom, "From: ", 6) != 0 || memcmp(sFrom + 6, u->Nick, ui32Nick) != 0 ||
        memcmp(sFrom + 6 + ui32Nick, " $<", 3) != 0 || memcmp(sFrom + 9 + ui32Nick, u->Nick, ui32Nick) != 0 ||
        memcmp(sFrom + 9 + 2 * ui32Nick, "> ", 2) != 0) {
        if (QuotedLine(u, iLen, "To", "cDcCommands::To2", "[SYS] Nick spoofing in To (%s) from %s (%s) - user closed.",
                       sData, u->Nick, u->sIP)) {
            UserClose(u);
        }
        return;
    }
    char *sMessage = sFrom + szFromLen;
    const uint32_t ui32MsgLen = (uint32_t)(sData + iLen - 1 - sMessage);

    // The target nick ends at its blank while the checks name it.
    *sBlank = '\0';
    const bool bGoOn = ToChecks(u, sTarget, sMessage, ui32MsgLen, bCheck);
    *sBlank = ' ';
    if (!bGoOn) {
        return;
    }

    if (Arrival(u, sData, TO_ARRIVAL, iLen) || IsClosed(u)) {
        return;
    }

    if (szTargetLen >= 12 && memcmp(sTarget, "Morvik\\Debug", 12) == 0) {
        return;
    }

    const SetMan *sm = SettingManager;
    const char *sBot = sm->sTexts[SETTXT_BotNick];
    if (sm->bBools[SETBOOL_RegBot] && sBot != nullptr && szTargetLen == sm->ui16TextsLens[SETTXT_BotNick] &&
        memcmp(sTarget, sBot, szTargetLen) == 0) {
        if (ToHubBot(u, sMessage, ui32MsgLen)) {
            return;
        }
        if (!(sm->bBools[SETBOOL_RegOpChat] && sm->bBotsSameNick && HasRight(u, ProfileManager::bAllowedOPChat))) {
            return;
        }
        // The bot is also the operator chat: on to it.
    }

    const char *sOpChat = sm->sTexts[SETTXT_OpChatNick];
    if (sm->bBools[SETBOOL_RegOpChat] && sOpChat != nullptr && szTargetLen == sm->ui16TextsLens[SETTXT_OpChatNick] &&
        memcmp(sTarget, sOpChat, szTargetLen) == 0) {
        if (HasRight(u, ProfileManager::bAllowedOPChat)) {
            // "<op-chat nick> $<sender> message|", written over the bytes in front of the "$<".
            char *sOwn = sFrom + 6 + ui32Nick + 1;
            char *sStart = sOwn - szTargetLen - 1;
            memmove(sStart, sOpChat, szTargetLen);
            sStart[szTargetLen] = ' ';
            UserAddPrcsdCmd(u, PRCSD_TO_OPS, sStart, (size_t)(sData + iLen - sStart), nullptr);
        }
        return;
    }

    User *pTarget = OnlineTarget(u, sTarget, szTargetLen);
    if (pTarget != nullptr) {
        UserAddPrcsdCmd(u, PRCSD_TO_USER, sData, iLen, pTarget, true);
    }
}

// Flood, limit and interval checks of a private message; false when it is dropped.
bool cDcCommands::ToChecks(User *u, const char *sTarget, const char *sMessage, const uint32_t &ui32MsgLen,
                           const bool &bCheck) {
    const bool bNoDeflood = HasRight(u, ProfileManager::bNoDefloodPM);
    if (bCheck && !bNoDeflood) {
        if (RateFlood(u, DEFLOOD_PM, SETSHORT_PmAction, SETSHORT_PmMessages, SETSHORT_PmTime, u->ui16PMs,
                      u->ui64PMsTick, SETSHORT_PmAction2, SETSHORT_PmMessages2, SETSHORT_PmTime2, u->ui16PMs2,
                      u->ui64PMsTick2, sTarget)) {
            return false;
        }
        if (Short(SETSHORT_SamePmAction) != 0) {
            bool bNotRepeated = false;
            if (DeFloodCheckRepeat(u, DEFLOOD_SAME_PM, SettingManager->iShorts[SETSHORT_SamePmAction], u->ui16SamePMs,
                                   u->ui64SamePMsTick, Short(SETSHORT_SamePmMessages),
                                   (uint32_t)Short(SETSHORT_SamePmTime), sMessage, ui32MsgLen, u->sLastPM,
                                   u->ui16LastPMLen, bNotRepeated, sTarget)) {
                return false;
            }
            if (bNotRepeated) {
                UserSetLastPM(u, sMessage, ui32MsgLen);
            }
        }
    }

    if (!HasRight(u, ProfileManager::bNoChatLimits)) {
        const int16_t i16MaxLen = Short(SETSHORT_MaxPmLen), i16MaxLines = Short(SETSHORT_MaxPmLines);
        bool bTooLong = i16MaxLen != 0 && ui32MsgLen > (uint32_t)(uint16_t)i16MaxLen;
        if (!bTooLong && (i16MaxLines != 0 || Short(SETSHORT_SameMultiPmAction) != 0)) {
            uint16_t ui16Lines;
            if (u->ui16SamePMs < 2) {
                ui16Lines = CountLines(sMessage, ui32MsgLen);
                u->ui16LastPmLines = ui16Lines;
            } else {
                ui16Lines = u->ui16LastPmLines;
            }
            if (ui16Lines > 1) {
                u->ui16SameMultiPms++;
            }
            if (!bNoDeflood && Short(SETSHORT_SameMultiPmAction) != 0 &&
                u->ui16SameMultiPms > (uint16_t)Short(SETSHORT_SameMultiPmMessages) &&
                ui16Lines >= (uint16_t)Short(SETSHORT_SameMultiPmLines)) {
                uint16_t ui16Own = 0;
                DeFloodDoAction(u, DEFLOOD_SAME_MULTI_PM, SettingManager->iShorts[SETSHORT_SameMultiPmAction], ui16Own,
                                sTarget);
                return false;
            }
            bTooLong = i16MaxLines != 0 && ui16Lines > (uint16_t)i16MaxLines;
        }
        if (bTooLong) {
            int iRet = snprintf(msg, sizeof(msg), "$To: %s From: %s $<%s> %s!|", u->Nick, sTarget, HubSec(),
                                Lang(LAN_TheMessageWasTooLong));
            if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::To3")) {
                UserQueueData(u, msg, (size_t)iRet);
            }
            return false;
        }
    }

    if (bCheck && !HasRight(u, ProfileManager::bNoPMInterval) &&
        DeFloodCheckInterval(u, INTERVAL_PM, u->ui16PMsInt, u->ui64PMsIntTick, Short(SETSHORT_PMIntervalMessages),
                             (uint32_t)Short(SETSHORT_PMIntervalTime), sTarget)) {
        return false;
    }
    return true;
}

// A private message to the hub bot: text files and chat commands. True when one took it.
bool cDcCommands::ToHubBot(User *u, char *sMessage, const uint32_t &ui32MsgLen) {
    const char *sPrefixes = SettingManager->sTexts[SETTXT_ChatCommandsPrefixes];
    if (ui32MsgLen == 0 || sPrefixes == nullptr || strchr(sPrefixes, sMessage[0]) == nullptr) {
        return false;
    }
    char *sEnd = sMessage + ui32MsgLen;  // the '|'
    *sEnd = '\0';
    bool bTaken = false;
    if (SettingManager->bBools[SETBOOL_EnableTextFiles] && TextFileManager != nullptr &&
        TextFileManager->ProcessTextFilesCmd(u, sMessage + 1, true)) {
        bTaken = true;
    } else if (ui32MsgLen >= 5 && HubCmds != nullptr && HubCmds->DoCommand(u, sMessage, ui32MsgLen, true)) {
        bTaken = true;
    }
    *sEnd = '|';
    return bTaken;
}

// ---------------------------------------------------------------------------------------------
// Main chat

bool cDcCommands::ChatDeflood(User *u, char *sData, const uint32_t &iLen, const bool &bCheck) {
    if (UsersChatForm != nullptr && UsersChatForm->ChatTrace()) {
        UsersChatForm->ChatMemo(sData, iLen);
    }

    const uint32_t ui32Nick = u->ui32NickLen;
    if (iLen < ui32Nick + 4 || memcmp(sData + 1, u->Nick, ui32Nick) != 0 || sData[1 + ui32Nick] != '>' ||
        sData[2 + ui32Nick] != ' ') {
        if (QuotedLine(u, iLen, "ChatDeflood", "cDcCommands::ChatDeflood1",
                       "[SYS] Nick spoofing in chat (%s) from %s (%s) - user closed.", sData, u->Nick, u->sIP)) {
            UserClose(u);
        }
        return false;
    }

    if (bCheck && !HasRight(u, ProfileManager::bNoDefloodMainChat)) {
        if (RateFlood(u, DEFLOOD_CHAT, SETSHORT_MainChatAction, SETSHORT_MainChatMessages, SETSHORT_MainChatTime,
                      u->ui16ChatMsgs, u->ui64ChatMsgsTick, SETSHORT_MainChatAction2, SETSHORT_MainChatMessages2,
                      SETSHORT_MainChatTime2, u->ui16ChatMsgs2, u->ui64ChatMsgsTick2)) {
            return false;
        }
        if (Short(SETSHORT_SameMainChatAction) != 0) {
            const char *sText = sData + ui32Nick + 3;
            const uint32_t ui32TextLen = iLen - ui32Nick - 4;
            bool bNotRepeated = false;
            if (DeFloodCheckRepeat(u, DEFLOOD_SAME_CHAT, SettingManager->iShorts[SETSHORT_SameMainChatAction],
                                   u->ui16SameChatMsgs, u->ui64SameChatsTick, Short(SETSHORT_SameMainChatMessages),
                                   (uint32_t)Short(SETSHORT_SameMainChatTime), sText, ui32TextLen, u->sLastChat,
                                   u->ui16LastChatLen, bNotRepeated)) {
                return false;
            }
            if (bNotRepeated) {
                UserSetLastChat(u, sText, ui32TextLen);
            }
        }
    }

    // A line without text is dropped without a word.
    return iLen >= ui32Nick + 5;
}

void cDcCommands::Chat(User *u, char *sData, const uint32_t &iLen, const bool &bCheck) {
    const uint32_t ui32Nick = u->ui32NickLen;
    const char *sText = sData + ui32Nick + 3;
    const uint32_t ui32TextLen = iLen - ui32Nick - 4;

    if (bCheck && !HasRight(u, ProfileManager::bNoChatLimits)) {
        const int16_t i16MaxLen = Short(SETSHORT_MaxChatLen), i16MaxLines = Short(SETSHORT_MaxChatLines);
        bool bTooLong = i16MaxLen != 0 && ui32TextLen > (uint32_t)(uint16_t)i16MaxLen;
        if (!bTooLong && (i16MaxLines != 0 || Short(SETSHORT_SameMultiMainChatAction) != 0)) {
            uint16_t ui16Lines;
            if (u->ui16SameChatMsgs < 2) {
                ui16Lines = CountLines(sText, ui32TextLen);
                u->ui16LastChatLines = ui16Lines;
            } else {
                ui16Lines = u->ui16LastChatLines;
            }
            if (ui16Lines > 1) {
                u->ui16SameMultiChats++;
            }
            if (!HasRight(u, ProfileManager::bNoDefloodMainChat) && Short(SETSHORT_SameMultiMainChatAction) != 0 &&
                u->ui16SameMultiChats > (uint16_t)Short(SETSHORT_SameMultiMainChatMessages) &&
                ui16Lines >= (uint16_t)Short(SETSHORT_SameMultiMainChatLines)) {
                uint16_t ui16Own = 0;
                DeFloodDoAction(u, DEFLOOD_SAME_MULTI_CHAT, SettingManager->iShorts[SETSHORT_SameMultiMainChatAction],
                                ui16Own, nullptr);
                return;
            }
            bTooLong = i16MaxLines != 0 && ui16Lines > (uint16_t)i16MaxLines;
        }
        if (bTooLong) {
            int iRet = snprintf(msg, sizeof(msg), "<%s> %s !|", HubSec(), Lang(LAN_TheMessageWasTooLong));
            if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::Chat1")) {
                UserQueueData(u, msg, (size_t)iRet);
            }
            return;
        }
    }

    if (bCheck && !HasRight(u, ProfileManager::bNoChatInterval) &&
        DeFloodCheckInterval(u, INTERVAL_CHAT, u->ui16ChatIntMsgs, u->ui64ChatIntMsgsTick,
                             Short(SETSHORT_ChatIntervalMessages), (uint32_t)Short(SETSHORT_ChatIntervalTime))) {
        return;
    }

    if ((u->ui32UserFlags & UF_GAGGED) != 0) {
        return;
    }

    if (Arrival(u, sData, CHAT_ARRIVAL, iLen) || IsClosed(u)) {
        return;
    }

    if (HasRight(u, ProfileManager::bKick) && iLen > ui32Nick + 21 && KickLine(u, sData, iLen)) {
        return;
    }

    UserAddPrcsdCmd(u, PRCSD_CHAT, sData, iLen, nullptr);
}

// "<op> ... is kicking <nick> because: <reason>|": remembers the reason for the $Kick that follows
// and keeps the line out of the main chat when FilterKickMessages says so. True when it was kept out.
bool cDcCommands::KickLine(User *u, char *sData, const uint32_t &iLen) {
    char *sText = sData + u->ui32NickLen + 3;
    char *sLineEnd = (char *)memchr(sText, '\n', (size_t)(sData + iLen - 1 - sText));
    char *sEnd = sLineEnd != nullptr ? sLineEnd : sData + iLen - 1;
    const char cSaved = *sEnd;
    *sEnd = '\0';

    bool bFound = false;
    char *sKicking = FindNoCase(sText, "is kicking ");
    if (sKicking != nullptr) {
        char *sNick = sKicking + 11;
        char *sBecause = FindNoCase(sNick, " because: ");
        if (sBecause != nullptr) {
            bFound = true;
            User *pTarget = hashManager->FindUser(sNick, (size_t)(sBecause - sNick));
            if (pTarget != nullptr) {
                if (u->ui16ChatMsgs != 0) {
                    u->ui16ChatMsgs--;
                    if (u->ui16ChatMsgs2 != 0) {
                        u->ui16ChatMsgs2--;
                    }
                }
                char *sReason = sBecause + 10;
                *sEnd = cSaved;
                const char *sReasonEnd = sData + iLen - 1;
                if (sReason < sReasonEnd) {
                    UserSetKickMsg(pTarget, sReason, (uint32_t)(sReasonEnd - sReason));
                }
            }
        }
    }
    *sEnd = cSaved;

    if (!bFound || !SettingManager->bBools[SETBOOL_FilterKickMessages]) {
        return false;
    }

    if (!SettingManager->bBools[SETBOOL_SendKickMessagesToOps]) {
        UserQueueData(u, sData, iLen);
    } else if (SettingManager->bBools[SETBOOL_SendStatusMessagesAsPm]) {
        int iRet = snprintf(msg, sizeof(msg), "%s $%s", HubSec(), sData);
        if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::Chat2")) {
            QueueDataItem *pItem = globalQ->CreateQueueDataItem(msg, (uint32_t)iRet, queue::PM2OPS, 0, nullptr);
            if (pItem != nullptr) {
                globalQ->AppendSingleItem(pItem);
            }
        }
    } else {
        globalQ->OPStore(sData, iLen);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Operator commands: taken without effect until the operator-command unit handles them.

void cDcCommands::Kick(User *, char *, const uint32_t &) {}

void cDcCommands::OpForceMove(User *, char *, const uint32_t &) {}

void cDcCommands::Close(User *, char *, const uint32_t &) {}
