/*
 * Holds the table that ties each check box row to a right and its label, and the decisions of the
 * profile manager that need no widgets. The window indexes the table by row when it shows or
 * stores a tick, and SetAllPermissions walks the same table, so both cover the same rights. The
 * other methods work from their arguments or from a walk over the registrations and keep no state.
 */
#include "gui/Tprofilemanagerformlogic.h"

#include "foundation/Hashregmanager.h"
#include "foundation/Profilemanager.h"

using PM = ProfileManager;

// An entry's position is its row number, so a right and its label must move together. The window's
// loops count to 56 as well. If the size grew without a new entry, the extra row would be
// zero-filled and stand for right 0 a second time.
const ProfileRightRow ProfileRightRows[56] = {
    {PM::bEnterFullHub, LAN_EntFullHub},
    {PM::bEnterIfIPBan, LAN_AllowLoginBannedIp},
    {PM::bClose, LAN_Close},
    {PM::bDrop, LAN_Drop},
    {PM::bKick, LAN_Kick},
    {PM::bGetInfo, LAN_GetUserInfo},
    {PM::bRedirect, LAN_Redir},
    {PM::bTempBan, LAN_TemporaryBan},
    {PM::bTempUnban, LAN_TemporaryUnban},
    {PM::bBan, LAN_PermanentBan},
    {PM::bUnban, LAN_UnbanPermUnban},
    {PM::bClrTempBan, LAN_ClearTempBans},
    {PM::bClrPermBan, LAN_ClearPermBans},
    {PM::bGetBans, LAN_GetBans},
    {PM::bRangeBan, LAN_RangePermBan},
    {PM::bRangeUnban, LAN_RangeUnbanRangePermUnban},
    {PM::bRangeTempBan, LAN_TempRangeBan},
    {PM::bRangeTempUnban, LAN_TempRangeUnban},
    {PM::bGetRangeBans, LAN_GetRangeBans},
    {PM::bClearRangePermBans, LAN_ClearPermRangeBans},
    {PM::bClearRangeTempBans, LAN_ClearTempRangeBans},
    {PM::bGag, LAN_GagUngag},
    {PM::bTempOP, LAN_TempOP},
    {PM::bRestartScripts, LAN_StartStopRestartScripts},
    {PM::bRestartHub, LAN_RestartHub},
    {PM::bRefreshTxt, LAN_RldTxtFiles},
    {PM::bNoShareLimit, LAN_NoShareLimit},
    {PM::bNoSlotCheck, LAN_NoSlotCheck},
    {PM::bNoSlotHubRatio, LAN_NoRatioCheck},
    {PM::bNoMaxHubCheck, LAN_NoMaxHubsCheck},
    {PM::bNoChatLimits, LAN_NoChatLimits},
    {PM::bNoTagCheck, LAN_NoTagCheck},
    {PM::bNoDefloodMainChat, LAN_NoMainChatDeflood},
    {PM::bNoDefloodPM, LAN_NoPMDeflood},
    {PM::bNoSearchLimits, LAN_NoSearchLimits},
    {PM::bNoDefloodSearch, LAN_NoSearchDeflood},
    {PM::bNoDefloodNMyINFO, LAN_NoMyINFODeflood},
    {PM::bNoDefloodGetNickList, LAN_NoGetNickListDeflood},
    {PM::bNoDefloodCTM, LAN_NoCTMDeflood},
    {PM::bNoDefloodRCTM, LAN_NoRCTMDeflood},
    {PM::bNoDefloodSR, LAN_NoSRDeflood},
    {PM::bNoDefloodRecv, LAN_NoRecvDeflood},
    {PM::bTopic, LAN_Topic},
    {PM::bMassMsg, LAN_MassMsg},
    {PM::bAddRegUser, LAN_AddRegisteredUser},
    {PM::bDelRegUser, LAN_DelRegisteredUser},
    {PM::bAllowedOPChat, LAN_AllowedForOpChat},
    {PM::bSendFullMyinfos, LAN_SendFullMyinfos},
    {PM::bSendAllUserIP, LAN_SendUsersIP},
    {PM::bNoIpCheck, LAN_DontCheckIP},
    {PM::bIsOP, LAN_HaveKeyIsOp},
    {PM::bNoChatInterval, LAN_NoChatInterval},
    {PM::bNoPMInterval, LAN_NoPMInterval},
    {PM::bNoSearchInterval, LAN_NoSearchInterval},
    {PM::bNoMaxUsersSameIP, LAN_NoMaxUsersSameIP},
    {PM::bNoReConnTime, LAN_NoReConnTime},
};

MoveButtons ProfileManLogic::UpdateMoveButtons(const int iSelected, const int iCount) {
    if (iSelected < 0 || iSelected >= iCount) {
        return {false, false};
    }
    // With 3 entries, row 0 gives down alone, row 1 both and row 2 up alone. A single entry gives
    // neither.
    return {iSelected > 0, iSelected < iCount - 1};
}

// Maps -1 and -2 to their texts; any other value counts as no refusal.
std::string ProfileManLogic::AddRefusal(const int32_t iResult) {
    if (iResult == -1) {
        return Lang(LAN_ProfileNameExist);
    }
    if (iResult == -2) {
        return Lang(LAN_CharsNotAllowedInProfile);
    }
    return std::string();
}

// Walks the whole registration list until the first match, so an unused profile costs a full pass.
// An empty list gives false.
bool ProfileManLogic::ProfileInUse(const uint16_t ui16Profile) {
    for (const RegUser *reg = hashRegManager->RegListS; reg != nullptr; reg = reg->next) {
        if (reg->ui16Profile == ui16Profile) {
            return true;
        }
    }
    return false;
}

void ProfileManLogic::SetAllPermissions(const uint16_t ui16Profile, const bool bValue) {
    for (const ProfileRightRow &row : ProfileRightRows) {
        // Goes through SetPermission for each right, including those that already have the wanted
        // value.
        ProfileMan->SetPermission(ui16Profile, row.ui8Right, bValue);
    }
}
