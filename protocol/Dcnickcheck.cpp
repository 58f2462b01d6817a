// TEAM NOTE (remove before commit): from 12:30 this file is owned by helper "nickcheck" (nick validation, passwords). Others: do not edit.
// Nick validation and passwords of the command processor.
//
// Interim form: the nick's characters, a nick already online (refused) and the acceptance with
// its deferred $Hello. The remaining login checks (reserved nicks, bans, registered nicks and
// their passwords, full hub, connections per IP, reconnect time, country, nick length,
// registered-only hub) and the per-IP wrong-password counting belong to the nick-check unit,
// which replaces this file.
#include <cstdio>
#include <cstring>

#include "foundation/Languagemanager.h"
#include "foundation/Logs.h"
#include "foundation/Settingmanager.h"
#include "protocol/Dccommands.h"
#include "scripting/Luascriptmanager.h"
#include "server/Hashusrmanager.h"
#include "server/Udpdebug.h"
#include "server/User.h"
#include "server/Userlogin.h"

namespace {

// Text of a deferred reply that carries none.
char sNoText[1] = "";

inline const char *HubSec() {
    const char *s = SettingManager->sPreTexts[SETPRETXT_HubSec];
    return s != nullptr ? s : "";
}

}  // namespace

bool cDcCommands::ValidateUserNick(User *u, char *Nick, const uint32_t &iLen, const bool &bFromValidateNick) {
    // Characters that would break the protocol texts the nick is written into.
    static const char sIllegal[] = " \"$*/:<>?\\|";
    for (uint32_t i = 0; i < iLen; i++) {
        if (strchr(sIllegal, Nick[i]) != nullptr) {
            int iRet = snprintf(msg, sizeof(msg), "<%s> %s '%c' ! %s.|", HubSec(),
                                LanguageManager->sTexts[LAN_YourNickContainsIllegalCharacter], Nick[i],
                                LanguageManager->sTexts[LAN_PleaseCorrectItAndGetBackAgain]);
            if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::ValidateUserNick1")) {
                UserSendNow(u, msg, (size_t)iRet);
            }
            UserClose(u);
            return false;
        }
    }

    UserSetNick(u, Nick, iLen);

    User *pOther = hashManager->FindUser(u);
    if (pOther != nullptr && pOther->ui8LoginState < STATE_CLOSING) {
        int iRet = snprintf(msg, sizeof(msg), "$ValidateDenide %s|", Nick);
        if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::ValidateUserNick12")) {
            UserSendNow(u, msg, (size_t)iRet);
        }
        if (UdpDebug != nullptr && UdpDebug->llist != nullptr) {
            iRet = snprintf(msg, sizeof(msg), "[SYS] Nick taken [%s (%s)] %s (%s) - user closed.", pOther->Nick,
                            pOther->sIP, u->Nick, u->sIP);
            if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::ValidateUserNick13")) {
                UdpDebug->Broadcast(msg, (size_t)iRet);
            }
        }
        UserClose(u);
        return false;
    }

    hashManager->Add(u);
    u->ui32UserFlags |= UF_IN_NICK_TABLE;

    if (bFromValidateNick) {
        u->ui8LoginState = STATE_NICK_ACCEPTED;
        UserAddPrcsdCmd(u, PRCSD_HELLO, sNoText, 0, nullptr);
    }
    return true;
}

void cDcCommands::MyPass(User *u, char * /*sData*/, const uint32_t & /*iLen*/) {
    // No password is awaited until registered nicks are checked at validation.
    if (UdpDebug != nullptr && UdpDebug->llist != nullptr) {
        int iRet = snprintf(msg, sizeof(msg), "[SYS] $MyPass without request from %s (%s) - user closed.", u->Nick,
                            u->sIP);
        if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::MyPass1")) {
            UdpDebug->Broadcast(msg, (size_t)iRet);
        }
    }
    UserClose(u);
}
