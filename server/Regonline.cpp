/*
 * Brings the online user of a nick into line with the registered-user store after the store has
 * changed. Each Registration function looks the user up, writes the new profile number into it and
 * then adjusts the operator flag, the operator list and the operator-chat bot. Where the old
 * profile's rights count, they are read before iProfile is overwritten. The texts are NMDC
 * commands ending in '|', queued for that one user.
 */
#include "server/Regonline.h"

#include <cstdio>
#include <cstring>

#include "foundation/Hashregmanager.h"
#include "foundation/Logs.h"
#include "foundation/Profilemanager.h"
#include "foundation/Settingmanager.h"
#include "server/Colusers.h"
#include "server/Globalqueue.h"
#include "server/Hashusrmanager.h"
#include "server/Servermanager.h"
#include "server/User.h"

namespace {

// StartServer creates hashManager and FinalStop deletes it, so it is tested before the lookup. A
// null result makes the callers return without changing anything.
User *OnlineUser(const char *sNick, const size_t szNickLen) {
    if (!bServing || hashManager == nullptr) {
        return nullptr;
    }
    return hashManager->FindUser(sNick, szNickLen);
}

// An unset nick becomes an empty text, because a null pointer must not reach the %s of snprintf.
const char *OpChatNick() {
    const char *sNick = SettingManager->sTexts[SETTXT_OpChatNick];
    return sNick == nullptr ? "" : sNick;
}

}  // namespace

void ShowOpChatBot(User *u, const char *sTag) {
    SetMan *sm = SettingManager;
    if ((u->ui32UserFlags & UF_NOHELLO) == 0 && sm->sPreTexts[SETPRETXT_OpChatHello] != nullptr) {
        UserQueueData(u, sm->sPreTexts[SETPRETXT_OpChatHello], sm->ui16PreTextsLens[SETPRETXT_OpChatHello]);
    }
    if (sm->sPreTexts[SETPRETXT_OpChatMyInfo] != nullptr) {
        UserQueueData(u, sm->sPreTexts[SETPRETXT_OpChatMyInfo], sm->ui16PreTextsLens[SETPRETXT_OpChatMyInfo]);
    }
    char sMsg[256];
    const int iLen = snprintf(sMsg, sizeof(sMsg), "$OpList %s$$|", OpChatNick());
    if (CheckFormatResult(iLen, sizeof(sMsg), sTag)) {
        UserQueueData(u, sMsg, static_cast<size_t>(iLen));
    }
}

namespace {

void HideOpChat(User *u, const char *sTag) {
    char sMsg[256];
    const int iLen = snprintf(sMsg, sizeof(sMsg), "$Quit %s|", OpChatNick());
    if (CheckFormatResult(iLen, sizeof(sMsg), sTag)) {
        UserQueueData(u, sMsg, static_cast<size_t>(iLen));
    }
}

// Callers make sure the flag is clear beforehand, so a nick is not added to the list twice.
void BecomeOperator(User *u) {
    u->ui32UserFlags |= UF_OPERATOR;
    colUsers->Add2OpList(u->Nick, u->ui32NickLen);
    globalQ->OpListStore(u->Nick);
}

void StopBeingOperator(User *u) {
    colUsers->DelFromOpList(u->Nick);
    u->ui32UserFlags &= ~UF_OPERATOR;
}

bool Grants(const int32_t iProfile, const int32_t iRight) {
    return ProfileMan->ProfileHasPermission(iProfile, iRight);
}

}  // namespace

bool OpChatShownApart() {
    const SetMan *sm = SettingManager;
    return sm->bBools[SETBOOL_RegOpChat] && !(sm->bBools[SETBOOL_RegBot] && sm->bBotsSameNick);
}

void RegistrationAdded(const RegUser *reg, const char *sTag) {
    User *u = OnlineUser(reg->sNick, strlen(reg->sNick));
    if (u == nullptr) {
        return;
    }

    // Taken before iProfile changes; afterwards the old right can no longer be asked for.
    const bool bHadOpChat = Grants(u->iProfile, ProfileManager::bAllowedOPChat);
    u->iProfile = reg->ui16Profile;
    if ((u->ui32UserFlags & UF_OPERATOR) != 0) {
        return;
    }
    if (!Grants(u->iProfile, ProfileManager::bIsOP)) {
        return;  // the flag was clear and stays so
    }

    BecomeOperator(u);
    if (Grants(u->iProfile, ProfileManager::bAllowedOPChat) != bHadOpChat && OpChatShownApart()) {
        ShowOpChatBot(u, sTag);
    }
}

void RegistrationChanged(const RegUser *reg, const char *sGainTag, const char *sLoseTag) {
    User *u = OnlineUser(reg->sNick, strlen(reg->sNick));
    // iProfile is signed, with -1 for an unregistered user, so the stored number is converted to
    // int32_t for the comparison.
    if (u == nullptr || u->iProfile == int32_t(reg->ui16Profile)) {
        return;
    }

    const bool bHadOpChat = Grants(u->iProfile, ProfileManager::bAllowedOPChat);
    u->iProfile = reg->ui16Profile;

    const bool bOp = Grants(u->iProfile, ProfileManager::bIsOP);
    // The new profile is compared with the flag, not with the old profile: a user who already has
    // the right status is left alone.
    if (bOp != ((u->ui32UserFlags & UF_OPERATOR) != 0)) {
        if (bOp) {
            BecomeOperator(u);
        } else {
            StopBeingOperator(u);
        }
    }

    const bool bOpChat = Grants(u->iProfile, ProfileManager::bAllowedOPChat);
    if (bOpChat != bHadOpChat && OpChatShownApart()) {
        if (bOpChat) {
            ShowOpChatBot(u, sGainTag);
        } else {
            HideOpChat(u, sLoseTag);
        }
    }
}

void RegistrationRemoved(const char *sNick, const size_t szNickLen, const char *sTag) {
    User *u = OnlineUser(sNick, szNickLen);
    if (u == nullptr) {
        return;
    }

    u->iProfile = -1;
    // The flag still tells whether the user was an operator, so it is tested before
    // StopBeingOperator clears it.
    if ((u->ui32UserFlags & UF_OPERATOR) != 0) {
        StopBeingOperator(u);
        if (OpChatShownApart()) {
            HideOpChat(u, sTag);
        }
    }
}
