// Nick validation and passwords of the command processor.
//
// ValidateUserNick runs the login checks of a nick in a fixed order and either refuses (answer,
// "[SYS] " line, close), asks for the password of a registered nick ($GetPass) or accepts the
// nick ($Hello). MyPass checks the password, closes an older connection holding the same nick
// and counts wrong passwords per IP, banning the IP at the third.
//
// A registered nick's profile is applied to the user only once its password has been proven;
// until then the registration's profile only decides whether the login checks let it wait for
// its password. No line sent anywhere carries a password that a user typed.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/socket.h>

#include "foundation/Hashbanmanager.h"
#include "foundation/Hashregmanager.h"
#include "foundation/Ip2country.h"
#include "foundation/Languagemanager.h"
#include "foundation/Logs.h"
#include "foundation/Profilemanager.h"
#include "foundation/Resnickmanager.h"
#include "foundation/Settingmanager.h"
#include "foundation/Utility.h"
#include "platform/Clock.h"
#include "platform/Heap.h"
#include "protocol/Dccommands.h"
#include "scripting/Luascriptmanager.h"
#include "server/Colusers.h"
#include "server/Globalqueue.h"
#include "server/Hashusrmanager.h"
#include "server/Servermanager.h"
#include "server/Udpdebug.h"
#include "server/User.h"
#include "server/Userlogin.h"

namespace {

// Text of a deferred reply that carries none.
char sNoText[1] = "";

// Longest wait after wrong passwords: 2^30 minutes, the longest period the ban store takes in minutes.
constexpr unsigned BAD_PASS_WAIT_MAX_SHIFT = 30;

inline bool IsClosed(const User *u) { return u->ui8LoginState >= STATE_CLOSING; }

inline bool IsPinger(const User *u) { return (u->ui32UserFlags & UF_PINGER) != 0; }

// A right of the user, or, for a nick whose registration is still to be proven by its password,
// of the registration's profile.
inline bool HasLoginRight(const User *u, const RegUser *reg, const int32_t iRight) {
    if (ProfileMan == nullptr) {
        return false;
    }
    if (reg != nullptr) {
        return ProfileMan->ProfileHasPermission(reg->ui16Profile, iRight);
    }
    return ProfileMan->HasPermission(u, iRight);
}

// Appends the redirect of a full hub (or too many connections) when the settings ask for it.
size_t AppendFullRedirect(char *sBuf, const size_t szSize, size_t szLen) {
    const char *sRedir = SettingManager->sPreTexts[SETPRETXT_RedirectAddress];
    const size_t szRedir = SettingManager->ui16PreTextsLens[SETPRETXT_RedirectAddress];
    if (!SettingManager->bBools[SETBOOL_RedirectWhenHubFull] || sRedir == nullptr || szRedir == 0) {
        return szLen;
    }
    if (szLen + szRedir >= szSize) {
        return szLen;
    }
    memcpy(sBuf + szLen, sRedir, szRedir);
    szLen += szRedir;
    sBuf[szLen] = '\0';
    return szLen;
}

void DeleteUserBan(User *u) {
    if (u->uLogInOut != nullptr && u->uLogInOut->uBan != nullptr) {
        delete u->uLogInOut->uBan;
        u->uLogInOut->uBan = nullptr;
    }
}

// Frees the awaited password; the user waits for none afterwards.
void FreeAwaitedPassword(User *u) {
    if (u->uLogInOut == nullptr || u->uLogInOut->Password == nullptr) {
        return;
    }
    if (!platform::hHubHeap.Free(u->uLogInOut->Password)) {
        ReportFreeFailure("curUser->uLogInOut->Password", "cDcCommands::MyPass", errno, HubHeapValidation());
    }
    u->uLogInOut->Password = nullptr;
}

}  // namespace

bool cDcCommands::ValidateUserNick(User *u, char *Nick, const uint32_t &iLen, const bool &bFromValidateNick) {
    // 1. Characters that would break the protocol texts the nick is written into.
    static const char sIllegal[] = " \"$*/:<>?\\|";
    for (uint32_t i = 0; i < iLen; i++) {
        if (Nick[i] != '\0' && strchr(sIllegal, Nick[i]) != nullptr) {
            int iRet =
                snprintf(msg, sizeof(msg), "<%s> %s '%c' ! %s.|", HubSec(), Lang(LAN_YourNickContainsIllegalCharacter),
                         Nick[i], Lang(LAN_PleaseCorrectItAndGetBackAgain));
            if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::ValidateUserNick1")) {
                UserSendNow(u, msg, (size_t)iRet);
            }
            UserClose(u);
            return false;
        }
    }

    // 2. From here on the report lines name the new nick. A connection validated before (a
    // QuickList pinger names its nick in every MyINFO) leaves the tables under its old nick
    // first: they are keyed by the nick, and a record linked under a nick it no longer has
    // would stay linked there after it is freed.
    if ((u->ui32UserFlags & UF_IN_NICK_TABLE) != 0) {
        if (hashManager != nullptr) {
            hashManager->Remove(u);
        }
        u->ui32UserFlags &= ~UF_IN_NICK_TABLE;
    }
    UserSetNick(u, Nick, iLen);

    // 3. Reserved nicks.
    if (ResNickManager != nullptr && ResNickManager->CheckReserved(u->Nick, u->ui32NickHash)) {
        int iRet = snprintf(msg, sizeof(msg), "<%s> %s. %s.|", HubSec(), Lang(LAN_TheNickIsReservedForSomeoneOther),
                            Lang(LAN_ChangeYourNickAndGetBackAgain));
        if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::ValidateUserNick2")) {
            UserSendNow(u, msg, (size_t)iRet);
        }
        UserClose(u);
        return false;
    }

    UserBan *pAcceptBan = u->uLogInOut != nullptr ? u->uLogInOut->uBan : nullptr;

    // 4. The ban found at accept names this very nick.
    if (pAcceptBan != nullptr && pAcceptBan->ui32NickHash != 0 && pAcceptBan->ui32NickHash == u->ui32NickHash) {
        if (pAcceptBan->iLen != 0) {
            UserSendNow(u, pAcceptBan->sMessage, pAcceptBan->iLen);
        }
        SysLine("cDcCommands::ValidateUserNick3", "[SYS] Banned user %s (%s) - user closed.", u->Nick, u->sIP);
        UserClose(u);
        return false;
    }

    const int64_t i64Now = platform::CalendarNow();

    // 5. Nick bans.
    if (hashBanManager != nullptr) {
        BanItem *pBan = hashBanManager->FindNick(u);
        if (pBan != nullptr) {
            size_t szLen = 0;
            const char *sBanMsg = GenerateBanMessage(pBan, szLen, i64Now);
            if (szLen != 0) {
                UserSendNow(u, sBanMsg, szLen);
            }
            SysLine("cDcCommands::ValidateUserNick4", "[SYS] Banned user %s (%s) - user closed.", u->Nick, u->sIP);
            UserClose(u);
            return false;
        }
    }

    // 6. Registered nicks: the wait after wrong passwords, then the password to await.
    RegUser *reg = hashRegManager != nullptr ? hashRegManager->Find(u) : nullptr;
    if (reg != nullptr) {
        if (SettingManager->bBools[SETBOOL_AdvancedPassProtection] && reg->ui8BadPassCount != 0) {
            unsigned uShift = (unsigned)reg->ui8BadPassCount - 1;
            if (uShift > BAD_PASS_WAIT_MAX_SHIFT) {
                uShift = BAD_PASS_WAIT_MAX_SHIFT;
            }
            const int64_t i64Allowed = (int64_t)reg->tLastBadPass + ((int64_t)60 << uShift);
            if (i64Now < i64Allowed) {
                const int64_t i64Left = i64Allowed - i64Now;
                int iRet =
                    snprintf(msg, sizeof(msg), "<%s> %s %s %s!|", HubSec(), Lang(LAN_LastPassWasWrongYouNeedWait),
                             formatSecTime((uint64_t)i64Left), Lang(LAN_BeforeYouTryAgain));
                if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::ValidateUserNick5")) {
                    UserSendNow(u, msg, (size_t)iRet);
                }
                SysLine("cDcCommands::ValidateUserNick6",
                        "[SYS] User %s (%s) not allowed to send password (%" PRId64 ") - user closed.", u->Nick, u->sIP,
                        i64Left);
                UserClose(u);
                return false;
            }
        }

        UserSetPasswd(u, reg->sPass);
        if (u->uLogInOut == nullptr || u->uLogInOut->Password == nullptr) {
            // Without the awaited password the nick could never be proven (already reported).
            UserClose(u);
            return false;
        }
    }

    // 7. An IP or range ban found at accept, unless the profile may enter anyway. For a registered
    // nick the ban stays with the user until its password is proven.
    if (pAcceptBan != nullptr) {
        if (!HasLoginRight(u, reg, ProfileManager::bEnterIfIPBan)) {
            if (pAcceptBan->iLen != 0) {
                UserSendNow(u, pAcceptBan->sMessage, pAcceptBan->iLen);
            }
            SysLine("cDcCommands::ValidateUserNick7", "[SYS] uBanned user %s (%s) - user closed.", u->Nick, u->sIP);
            UserClose(u);
            return false;
        }
        if (reg == nullptr) {
            DeleteUserBan(u);
        }
    }

    // 8. Hub full: the connections held now, this one included.
    if (!HasLoginRight(u, reg, ProfileManager::bEnterFullHub) && !IsPinger(u)) {
        const int16_t i16MaxUsers = SettingManager->iShorts[SETSHORT_MaxUsers];
        const uint32_t ui32Held = ui32Accepted - ui32Closed;
        if (ui32Held > (uint32_t)(i16MaxUsers > 0 ? i16MaxUsers : 0)) {
            int iRet = snprintf(msg, sizeof(msg), "$HubIsFull|<%s> %s. %" PRId32 " %s.|", HubSec(),
                                Lang(LAN_ThisHubIsFull), (int32_t)ui32Online.load(), Lang(LAN_UsersOnlineLwr));
            if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::ValidateUserNick8")) {
                const size_t szLen = AppendFullRedirect(msg, sizeof(msg), (size_t)iRet);
                UserSendNow(u, msg, szLen);
            }
            UserClose(u);
            return false;
        }
    }

    // 9. Connections from the same IP that hold an accepted nick.
    if (!HasLoginRight(u, reg, ProfileManager::bNoMaxUsersSameIP) && hashManager != nullptr) {
        const uint32_t ui32Count = hashManager->GetUserIPCount(u);
        const int16_t i16Max = SettingManager->iShorts[SETSHORT_MaxConnSameIP];
        if (ui32Count >= (uint32_t)(i16Max > 0 ? i16Max : 0)) {
            int iRet = snprintf(msg, sizeof(msg), "<%s> %s.|", HubSec(), Lang(LAN_SorryAlreadyMaxIPConns));
            if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::ValidateUserNick9")) {
                const size_t szLen = AppendFullRedirect(msg, sizeof(msg), (size_t)iRet);
                UserSendNow(u, msg, szLen);
            }
            if (UdpDebug != nullptr && UdpDebug->llist != nullptr) {
                iRet = snprintf(msg, sizeof(msg),
                                "[SYS] Max connections from same IP (%" PRId32 ") for %s (%s) - user closed. ",
                                (int32_t)ui32Count, u->Nick, u->sIP);
                if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::ValidateUserNick10")) {
                    size_t szLen = (size_t)iRet;
                    for (User *cur = hashManager->FindUserByIP(u->ui32IP); cur != nullptr; cur = cur->hashiptablenext) {
                        // Nicks that no longer fit are left out.
                        if (szLen + 1 + cur->ui32NickLen >= sizeof(msg)) {
                            break;
                        }
                        msg[szLen++] = ' ';
                        memcpy(msg + szLen, cur->Nick, cur->ui32NickLen);
                        szLen += cur->ui32NickLen;
                    }
                    msg[szLen] = '\0';
                    UdpDebug->Broadcast(msg, szLen);
                }
            }
            UserClose(u);
            return false;
        }
    }

    // 10. Reconnecting too soon (the user list has told the user how long to wait).
    if (!HasLoginRight(u, reg, ProfileManager::bNoReConnTime) && colUsers != nullptr && colUsers->CheckRecTime(u)) {
        SysLine("cDcCommands::ValidateUserNick11", "[SYS] Fast reconnect from %s (%s) - user closed.", u->Nick, u->sIP);
        UserClose(u);
        return false;
    }

    // 11. Country of the IP.
    u->ui8Country = IP2Country != nullptr ? IP2Country->FindIndex(u->ui32IP) : IP2CC::UNKNOWN;

    // 12. The nick already online.
    User *pOther = hashManager != nullptr ? hashManager->FindUser(u) : nullptr;
    if (pOther != nullptr && !IsClosed(pOther)) {
        char sPeek[16];
        const ssize_t iPeek = recv(pOther->Socket, sPeek, sizeof(sPeek), MSG_PEEK | MSG_DONTWAIT);
        if (iPeek == 0 || (iPeek < 0 && errno != EWOULDBLOCK && errno != EAGAIN)) {
            // A ghost: the old connection is gone. The new one goes on with the remaining checks.
            pOther->ui32UserFlags |= UF_SOCKET_FAILED;
            SysLine("cDcCommands::ValidateUserNick12", "[SYS] Ghost in validate nick %s (%s) - user closed.",
                    pOther->Nick, pOther->sIP);
            UserClose(pOther);
        } else if (reg != nullptr) {
            // Alive and registered: the password decides, and MyPass closes the old connection.
            u->ui8LoginState = STATE_NICK_ACCEPTED;
            UserAddPrcsdCmd(u, PRCSD_GETPASS, sNoText, 0, nullptr);
            return true;
        } else {
            int iRet = snprintf(msg, sizeof(msg), "$ValidateDenide %s|", Nick);
            if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::ValidateUserNick13")) {
                UserSendNow(u, msg, (size_t)iRet);
            }
            SysLine("cDcCommands::ValidateUserNick14", "[SYS] Nick taken [%s (%s)] %s (%s) - user closed.",
                    pOther->Nick, pOther->sIP, u->Nick, u->sIP);
            UserClose(u);
            return false;
        }
    }

    // 13. A registered nick waits for its password.
    if (reg != nullptr) {
        if (hashManager != nullptr) {
            hashManager->Add(u);
            u->ui32UserFlags |= UF_IN_NICK_TABLE;
        }
        u->ui8LoginState = STATE_NICK_ACCEPTED;
        UserAddPrcsdCmd(u, PRCSD_GETPASS, sNoText, 0, nullptr);
        return true;
    }

    // 14. Nick length, for unregistered nicks only.
    const int16_t i16MinLen = SettingManager->iShorts[SETSHORT_MinNickLen];
    const int16_t i16MaxLen = SettingManager->iShorts[SETSHORT_MaxNickLen];
    if ((i16MinLen > 0 && iLen < (uint32_t)i16MinLen) || (i16MaxLen > 0 && iLen > (uint32_t)i16MaxLen)) {
        const char *sLimit = SettingManager->sPreTexts[SETPRETXT_NickLimitMessage];
        if (sLimit != nullptr && SettingManager->ui16PreTextsLens[SETPRETXT_NickLimitMessage] != 0) {
            UserSendNow(u, sLimit, SettingManager->ui16PreTextsLens[SETPRETXT_NickLimitMessage]);
        }
        SysLine("cDcCommands::ValidateUserNick15", "[SYS] Bad nick length (%s) from %s (%s) - user closed.", Nick,
                u->Nick, u->sIP);
        UserClose(u);
        return false;
    }

    // 15. Registered users only.
    if (SettingManager->bBools[SETBOOL_RegOnly] && !IsPinger(u)) {
        const char *sRegOnly = SettingManager->sPreTexts[SETPRETXT_RegOnlyMessage];
        if (sRegOnly != nullptr && SettingManager->ui16PreTextsLens[SETPRETXT_RegOnlyMessage] != 0) {
            UserSendNow(u, sRegOnly, SettingManager->ui16PreTextsLens[SETPRETXT_RegOnlyMessage]);
        }
        UserClose(u);
        return false;
    }

    // 16. Accepted.
    if (hashManager != nullptr) {
        hashManager->Add(u);
        u->ui32UserFlags |= UF_IN_NICK_TABLE;
    }
    if (bFromValidateNick) {
        u->ui8LoginState = STATE_NICK_ACCEPTED;
        UserAddPrcsdCmd(u, PRCSD_HELLO, sNoText, 0, nullptr);
    }
    return true;
}

void cDcCommands::MyPass(User *u, char *sData, const uint32_t &iLen) {
    if (u->uLogInOut == nullptr || u->uLogInOut->Password == nullptr) {
        SysLine("cDcCommands::MyPass1", "[SYS] $MyPass without request from %s (%s) - user closed.", u->Nick, u->sIP);
        UserClose(u);
        return;
    }

    // "$MyPass " and a password of 1 to 64 characters, then '|'. The text itself is never logged.
    if (iLen < 10 || iLen > 73) {
        SysLine("cDcCommands::MyPass2", "[SYS] Bad $MyPass from %s (%s) - user closed.", u->Nick, u->sIP);
        UserClose(u);
        return;
    }

    RegUser *reg = hashRegManager != nullptr ? hashRegManager->Find(u) : nullptr;

    sData[iLen - 1] = '\0';
    const char *sPass = sData + 8;
    const size_t szPassLen = iLen - 9;
    if (reg == nullptr) {
        // The registration went away while its password was awaited: nothing to prove it against,
        // and nothing the IP is to blame for.
        sData[iLen - 1] = '|';
        int iRet = snprintf(msg, sizeof(msg), "$BadPass|<%s> %s!|", HubSec(), Lang(LAN_IncorrectPassword));
        if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::MyPass14")) {
            UserSendNow(u, msg, (size_t)iRet);
        }
        SysLine("cDcCommands::MyPass7", "[SYS] Bad password from %s (%s) - user closed.", u->Nick, u->sIP);
        UserClose(u);
        return;
    }

    if (hashRegMan::CheckPassword(reg, sPass, szPassLen)) {
        reg->ui8BadPassCount = 0;
        PassBf *pBf = LookupPassBf(u->ui32IP);
        if (pBf != nullptr) {
            DropPassBf(pBf);
        }
        FreeAwaitedPassword(u);

        // The registration's profile applies from now on.
        u->iProfile = (int32_t)reg->ui16Profile;

        sData[iLen - 1] = '|';

        // An IP or range ban found at accept was kept until the profile that may enter is proven.
        UserBan *pAcceptBan = u->uLogInOut != nullptr ? u->uLogInOut->uBan : nullptr;
        if (pAcceptBan != nullptr) {
            if (ProfileMan == nullptr || !ProfileMan->HasPermission(u, ProfileManager::bEnterIfIPBan)) {
                if (pAcceptBan->iLen != 0) {
                    UserSendNow(u, pAcceptBan->sMessage, pAcceptBan->iLen);
                }
                SysLine("cDcCommands::MyPass3", "[SYS] uBanned user %s (%s) - user closed.", u->Nick, u->sIP);
                UserClose(u);
                return;
            }
            DeleteUserBan(u);
        }

        if (ScriptManager != nullptr) {
            ScriptManager->DispatchArrival(u, sData, PASSWORD_ARRIVAL, iLen);
        }
        if (IsClosed(u)) {
            return;
        }

        if (ProfileMan != nullptr && ProfileMan->HasPermission(u, ProfileManager::bIsOP)) {
            u->ui32UserFlags |= UF_OPERATOR;
        } else {
            u->ui32UserFlags &= ~UF_OPERATOR;
        }

        if ((u->ui32UserFlags & UF_IN_NICK_TABLE) == 0 && hashManager != nullptr) {
            // The nick was in use at validation: the older connection gives way.
            User *pOld = hashManager->FindUser(u);
            if (pOld != nullptr) {
                SysLine("cDcCommands::MyPass4", "[SYS] Ghost %s (%s) closed.", pOld->Nick, pOld->sIP);
                UserClose(pOld, (u->ui32UserFlags & UF_QUICKLIST) != 0);
            }
            hashManager->Add(u);
            u->ui32UserFlags |= UF_IN_NICK_TABLE;
        }

        if ((u->ui32UserFlags & UF_QUICKLIST) != 0) {
            if (!IsPinger(u)) {
                u->ui8LoginState = STATE_LOGIN_COMPLETE;
            }
            return;
        }

        int iRet;
        if ((u->ui32UserFlags & UF_OPERATOR) != 0) {
            iRet = snprintf(msg, sizeof(msg), "$Hello %s|$LogedIn %s|", u->Nick, u->Nick);
        } else {
            iRet = snprintf(msg, sizeof(msg), "$Hello %s|", u->Nick);
        }
        if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::MyPass5")) {
            UserQueueData(u, msg, (size_t)iRet);
        }
        return;
    }

    // Wrong password.
    sData[iLen - 1] = '|';

    if (SettingManager->bBools[SETBOOL_AdvancedPassProtection]) {
        reg->tLastBadPass = (time_t)platform::CalendarNow();
        if (reg->ui8BadPassCount < 255) {
            reg->ui8BadPassCount++;
        }
    }

    if (SettingManager->iShorts[SETSHORT_BruteForcePassProtectBanType] != 0) {
        PassBf *pBf = LookupPassBf(u->ui32IP);
        if (pBf == nullptr) {
            pBf = new (std::nothrow) PassBf(u->ui32IP);
            if (pBf == nullptr) {
                AppendDebugLog(string("[BUF] Cannot allocate new PassBfItem in cDcCommands::MyPass! ") +
                               string((int32_t)HubHeapValidation()) + MemoryUsageText());
                // No further tries on this connection while the count cannot be kept.
                UserClose(u);
                return;
            }
            pBf->next = PassBfListS;
            if (PassBfListS != nullptr) {
                PassBfListS->prev = pBf;
            }
            PassBfListS = pBf;
        } else if (pBf->iCount < 2) {
            pBf->iCount++;
        } else {
            // The third wrong password from this IP: a full IP ban as BruteForcePassProtectBanType
            // says, unless a full ban of the IP is in force already.
            BanItem *pBan =
                hashBanManager != nullptr ? hashBanManager->FindFull(u->ui32IP, platform::CalendarNow()) : nullptr;
            if (pBan != nullptr && (pBan->ui8Bits & hashBanMan::FULL) != 0) {
                int iRet = snprintf(msg, sizeof(msg), "<%s> %s!|", HubSec(), Lang(LAN_Your_ASS_is_banned));
                if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::MyPass8")) {
                    UserSendNow(u, msg, (size_t)iRet);
                }
            } else {
                char sReason[256];
                int iRet = snprintf(sReason, sizeof(sReason), "3x bad password for nick %s", u->Nick);
                if (!CheckFormatResult(iRet, sizeof(sReason), "cDcCommands::MyPass9")) {
                    sReason[0] = '\0';
                }
                if (hashBanManager != nullptr) {
                    if (SettingManager->iShorts[SETSHORT_BruteForcePassProtectBanType] == 1) {
                        hashBanManager->BanIp(u, nullptr, sReason[0] != '\0' ? sReason : nullptr, nullptr, true);
                    } else {
                        const int32_t i32Hours = SettingManager->iShorts[SETSHORT_BruteForcePassProtectTempBanTime];
                        hashBanManager->TempBanIp(u, nullptr, sReason[0] != '\0' ? sReason : nullptr, nullptr,
                                                  i32Hours * 60, 0, true);
                    }
                }
                DropPassBf(pBf);

                iRet = snprintf(msg, sizeof(msg), "<%s> %s.|", HubSec(), Lang(LAN_YourIPBannedBruteForceAttack));
                if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::MyPass10")) {
                    UserSendNow(u, msg, (size_t)iRet);
                }
            }

            if (SettingManager->bBools[SETBOOL_Report3xBadPass] && globalQ != nullptr) {
                if (SettingManager->bBools[SETBOOL_SendStatusMessagesAsPm]) {
                    int iRet = snprintf(msg, sizeof(msg), "%s $<%s> *** %s %s %s %s|", HubSec(), HubSec(), Lang(LAN_IP),
                                        u->sIP, Lang(LAN_BannedBecause3xBadPassForNick), u->Nick);
                    if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::MyPass11")) {
                        QueueDataItem *pItem =
                            globalQ->CreateQueueDataItem(msg, (uint32_t)iRet, queue::PM2OPS, 0, nullptr);
                        if (pItem != nullptr) {
                            globalQ->AppendSingleItem(pItem);
                        }
                    }
                } else {
                    int iRet = snprintf(msg, sizeof(msg), "<%s> *** %s %s %s %s|", HubSec(), Lang(LAN_IP), u->sIP,
                                        Lang(LAN_BannedBecause3xBadPassForNick), u->Nick);
                    if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::MyPass12")) {
                        globalQ->OPStore(msg, (size_t)iRet);
                    }
                }
            }

            SysLine("cDcCommands::MyPass13", "[SYS] Bad 3x password from %s (%s) - user banned.", u->Nick, u->sIP);
            UserClose(u);
            return;
        }
    }

    int iRet = snprintf(msg, sizeof(msg), "$BadPass|<%s> %s!|", HubSec(), Lang(LAN_IncorrectPassword));
    if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::MyPass6")) {
        UserSendNow(u, msg, (size_t)iRet);
    }
    SysLine("cDcCommands::MyPass7", "[SYS] Bad password from %s (%s) - user closed.", u->Nick, u->sIP);
    UserClose(u);
}
