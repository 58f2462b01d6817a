/*
 * Carries out what the users and chat window asks for against the hub's own user list, ban manager
 * and global queue, and hands back plain counts, flags and strings. A refresh walks the users once
 * through CountUsers, which returns the nicks in the order CompareNicks defines. OnlineUser turns
 * a nick into the User that PopupFor looks at and KickOrBan expects, and that pointer is used up
 * to UserClose at the very end. Free text passes WithoutPipes before it goes into a protocol line.
 */
#include "gui/Tuserschatformlogic.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>

#include "foundation/Hashbanmanager.h"
#include "foundation/Languagemanager.h"
#include "foundation/Logs.h"
#include "foundation/Settingmanager.h"
#include "protocol/Dcshared.h"
#include "server/Colusers.h"
#include "server/Globalqueue.h"
#include "server/Hashusrmanager.h"
#include "server/Servermanager.h"
#include "server/Udpdebug.h"
#include "server/User.h"

namespace UsersChatLogic {

// Compares the common length first and lets the shorter nick come first on a tie: "ab" against
// "ABC" ties on two bytes, then 2 < 3 gives -1. Only a result of 0 means the same nick, so "Bob"
// and "bob" are one entry.
int CompareNicks(const std::string &a, const std::string &b) {
    const size_t szCommon = std::min(a.size(), b.size());
    const int iRet = strncasecmp(a.data(), b.data(), szCommon);
    if (iRet != 0) return iRet;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

void SortNicks(std::vector<std::string> &nicks) {
    // std::unique drops only neighbours, so the sort has to come first, and both lambdas must rest
    // on CompareNicks. Which spelling of a duplicate survives is not fixed, as std::sort does not
    // keep equal elements in order.
    std::sort(nicks.begin(), nicks.end(),
              [](const std::string &a, const std::string &b) { return CompareNicks(a, b) < 0; });
    nicks.erase(std::unique(nicks.begin(), nicks.end(),
                            [](const std::string &a, const std::string &b) { return CompareNicks(a, b) == 0; }),
                nicks.end());
}

Counts CountUsers(std::vector<std::string> *pNicks) {
    Counts counts;
    // Without a user list the counts stay 0 and pNicks is left as it was; otherwise nicks are
    // appended to whatever the vector already holds.
    if (colUsers == nullptr) return counts;
    for (User *u = colUsers->llist; u != nullptr; u = u->next) {
        counts.ui32Total++;
        if (u->ui8LoginState == STATE_ONLINE) {
            counts.ui32Logged++;
            if (pNicks != nullptr) pNicks->emplace_back(u->Nick, u->ui32NickLen);
        } else if (u->ui8LoginState == STATE_CLOSING || u->ui8LoginState == STATE_DEAD) {
            counts.ui32Closing++;
        } else {
            counts.ui32Logging++;
        }
    }
    if (pNicks != nullptr) SortNicks(*pNicks);
    return counts;
}

std::string CountsLine(const Counts &c) {
    char sLine[1024];
    const int iLen = snprintf(sLine, sizeof sLine, "%s: %u, %s: %u, %s: %u, %s: %u", Lang(LAN_Total), c.ui32Total,
                              Lang(LAN_Logged), c.ui32Logged, Lang(LAN_Closing), c.ui32Closing, Lang(LAN_Logging),
                              c.ui32Logging);
    if (!CheckFormatResult(iLen, sizeof sLine, "TUsersChatForm::UserListUpdateClick")) return std::string();
    return std::string(sLine, size_t(iLen));
}

User *OnlineUser(const std::string &sNick) {
    if (hashManager == nullptr || sNick.empty()) return nullptr;
    return hashManager->FindUser(sNick.c_str(), sNick.size());
}

PopupItems PopupFor(const std::string *pNick, const PopupItems &previous) {
    if (pNick == nullptr) return PopupItems{};
    const User *u = OnlineUser(*pNick);
    if (u == nullptr) return previous;
    PopupItems items;
    items.bInfo = items.bKick = items.bBan = true;
    items.bOp = (u->ui32UserFlags & UF_OPERATOR) == 0;
    return items;
}

// A "|" ends a command in the hub protocol, so one left inside a reason or chat text would split
// the line into two commands.
std::string WithoutPipes(std::string sText) {
    sText.erase(std::remove(sText.begin(), sText.end(), '|'), sText.end());
    return sText;
}

void KickOrBan(User *u, const std::string &sGivenReason, const bool bBan) {
    using namespace dcshared;
    const std::string sReason = WithoutPipes(sGivenReason);
    // Points into sReason, which therefore has to outlive the ban calls; null stands for no
    // reason.
    const char *sBanReason = sReason.empty() ? nullptr : sReason.c_str();
    if (bBan) {
        hashBanManager->Ban(u, sBanReason, nullptr, false);
    } else {
        hashBanManager->TempBan(u, sBanReason, nullptr, 0, 0, false);
    }

    char msg[1024];
    std::string sStatusReason;
    int iLen;
    if (sReason.empty()) {
        iLen = FormatAt(msg, sizeof msg, 0, bBan ? "ThubForm::Banuser1Click1" : "ThubForm::KickButtonClick1",
                        "<%s> %s...|", HubSec(), Lang(bBan ? LAN_YouAreBeingBanned : LAN_YouAreBeingKicked));
        sStatusReason = std::string(Lang(LAN_NoReasonSpecified)) + "...";
    } else {
        iLen = FormatAt(msg, sizeof msg, 0, bBan ? "ThubForm::Banuser1Click2" : "ThubForm::KickButtonClick2",
                        "<%s> %s: %s|", HubSec(), Lang(bBan ? LAN_YouAreBeingBannedBecause : LAN_YouBeingKickedBecause),
                        sReason.c_str());
        sStatusReason = sReason;
    }
    if (iLen > 0) UserSendNow(u, msg, size_t(iLen));

    const StatusForm form = StatusMessages();
    if (form != StatusForm::None) {
        const char *sTag = form == StatusForm::Pm ? (bBan ? "ThubForm::Banuser1Click3" : "ThubForm::KickButtonClick3")
                                                  : (bBan ? "ThubForm::Banuser1Click4" : "ThubForm::KickButtonClick4");
        const char *sAdmin = SettingManager->sTexts[SETTXT_AdminNick];
        SendStatusf(msg, sizeof msg, sTag, "<%s> *** %s %s %s %s %s %s: %s|", HubSec(),
                    sAdmin != nullptr ? sAdmin : "", Lang(bBan ? LAN_BannedLwr : LAN_IsKicking), u->Nick,
                    Lang(LAN_WithIP), u->sIP, Lang(LAN_BecauseLwr), sStatusReason.c_str());
    }

    if (UdpDebug != nullptr && UdpDebug->llist != nullptr) {
        iLen = snprintf(msg, sizeof msg, bBan ? "[SYS] User %s (%s) banned by admin." : "[SYS] User %s (%s) kicked by admin.",
                        u->Nick, u->sIP);
        if (CheckFormatResult(iLen, sizeof msg, bBan ? "ThubForm::Banuser1Click5" : "ThubForm::KickButtonClick5")) {
            UdpDebug->Broadcast(msg, size_t(iLen));
        }
    }

    // Has to stay last: the status and debug texts above still read u->Nick and u->sIP, and the
    // notice must go out before the connection closes.
    UserClose(u);
}

std::string AdminChat(const std::string &sText) {
    if (!bServing || sText.empty() || globalQ == nullptr) return std::string();
    const char *sAdmin = SettingManager->sTexts[SETTXT_AdminNick];
    std::string sLine;
    sLine.reserve(sText.size() + SettingManager->ui16TextsLens[SETTXT_AdminNick] + 5);
    sLine += '<';
    if (sAdmin != nullptr) sLine += sAdmin;
    sLine += "> ";
    sLine += WithoutPipes(sText);
    sLine += '|';
    globalQ->Store(sLine.data(), sLine.size());
    return sLine;
}

const std::string &TimePrefix::At(const time_t t) {
    // Cuts t down to its minute, so 125 gives 120. tMinute starts at -1, which is no multiple of
    // 60, so the first call formats the text. The returned reference is to the member and shows
    // the new text after a later call in another minute.
    const time_t tNow = t - t % 60;
    if (tNow != tMinute) {
        tMinute = tNow;
        struct tm local {};
        localtime_r(&t, &local);
        char s[32];
        snprintf(s, sizeof s, "[%02d:%02d] ", local.tm_hour, local.tm_min);
        sPrefix = s;
    }
    return sPrefix;
}

}  // namespace UsersChatLogic
