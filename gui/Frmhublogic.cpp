/*
 * Formats the texts of the main window and carries out its hub-wide actions on the stores, the
 * user list and the send queue. The functions keep no state of their own and work on the
 * process-wide managers. Every formatted line passes CheckFormatResult before it is used, so one
 * that does not fit is neither shown, queued nor sent. Mass messages go through globalQ, while a
 * redirect writes to each connection directly.
 */
#include "gui/Frmhublogic.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "foundation/Hashbanmanager.h"
#include "foundation/Hashregmanager.h"
#include "foundation/Logs.h"
#include "foundation/Profilemanager.h"
#include "foundation/Settingmanager.h"
#include "foundation/Utility.h"
#include "scripting/Luascriptmanager.h"
#include "server/Colusers.h"
#include "server/Globalqueue.h"
#include "server/Servermanager.h"
#include "server/Udpdebug.h"
#include "server/User.h"

namespace {

constexpr char TRAY_TIP_HEAD[] = "Quivan - ";
constexpr size_t TRAY_TIP_HEAD_LEN = sizeof TRAY_TIP_HEAD - 1;
constexpr size_t TRAY_NAME_AND_SUFFIX_MAX = 115;  // 127 - head - "..."

}  // namespace

std::string HubFormLogic::TrayTip(const char *sHubName, size_t szHubNameLen, const char *sUsersText,
                                  uint32_t ui32Online) {
    char msg[MSG_SIZE];
    const int iLen = snprintf(msg, sizeof msg, " (%s: %" PRIu32 ")", sUsersText, ui32Online);
    if (!CheckFormatResult(iLen, sizeof msg, "ThubForm::TrayIconMsg")) return std::string();
    const size_t n = size_t(iLen);

    std::string sTip(TRAY_TIP_HEAD, TRAY_TIP_HEAD_LEN);
    // The 10 is the 9-byte head plus a final zero, so name and suffix may take 118 bytes together.
    // With a 12-byte suffix a 106-byte name stays whole (9 + 106 + 12 = 127), and a 107-byte one
    // is cut to 103 (9 + 103 + 3 + 12 = 127). The cut never reads past the name, which here is
    // longer than 118 - n.
    if (szHubNameLen + n + 10 > 128) {
        if (n <= TRAY_NAME_AND_SUFFIX_MAX) {
            sTip.append(sHubName, TRAY_NAME_AND_SUFFIX_MAX - n);
            sTip += "...";
            sTip.append(msg, n);
        } else {
            sTip += "...";
            sTip.append(msg, TRAY_NAME_AND_SUFFIX_MAX);
        }
    } else {
        sTip.append(sHubName, szHubNameLen);
        sTip.append(msg, n);
    }
    return sTip;
}

bool HubFormLogic::TrafficLine(uint64_t ui64Bytes, uint32_t ui32PerSecond, const char *sTag, std::string &sLine) {
    char msg[MSG_SIZE];
    // formatBytes and formatBytesPerSecond each own their buffer, so both may stand in one call.
    const int iLen = snprintf(msg, sizeof msg, "%s (%s)", formatBytes(int64_t(ui64Bytes)),
                              formatBytesPerSecond(int64_t(ui32PerSecond)));
    if (!CheckFormatResult(iLen, sizeof msg, sTag)) return false;
    sLine.assign(msg, size_t(iLen));
    return true;
}

bool HubFormLogic::QueueMassMessage(const char *sText, size_t szLen) {
    if (!bServing || szLen == 0 || globalQ == nullptr) return false;
    const bool bBot = SettingManager->bBools[SETBOOL_RegBot];
    const char *sNick = SettingManager->sTexts[bBot ? SETTXT_BotNick : SETTXT_AdminNick];
    if (sNick == nullptr) sNick = "";

    char msg[MSG_SIZE];
    std::vector<char> own;
    char *sOut = msg;
    size_t szMax = sizeof msg;
    const char *sTag = "ThubForm::MassMsgClick1";
    // Below 768 bytes the text leaves at least 257 of the 1024 for the nick twice, six fixed
    // characters and the final zero, so two nicks of 125 bytes still fit; the own buffer adds 256,
    // room for two of 124.
    if (szLen >= MASS_MSG_OWN_BUFFER_FROM) {
        own.resize(szLen + 256);
        sOut = own.data();
        szMax = own.size();
        sTag = "ThubForm::MassMsgClick2";
    }
    // The text may hold NUL-free bytes of any kind; "%.*s" keeps it exactly as typed.
    const int iLen = snprintf(sOut, szMax, "%s $<%s> %.*s|", sNick, sNick, int(szLen), sText);
    if (!CheckFormatResult(iLen, szMax, sTag)) return false;

    QueueDataItem *pItem = globalQ->CreateQueueDataItem(sOut, uint32_t(iLen), queue::PM2ALL, 0, nullptr);
    if (pItem == nullptr) return false;
    globalQ->AppendSingleItem(pItem);
    return true;
}

void HubFormLogic::AnnounceRedirectAll() {
    if (UdpDebug != nullptr) UdpDebug->Broadcast("[SYS] Redirect All.");
}

std::string HubFormLogic::CleanRedirectAddress(const char *sText, size_t szLen) {
    std::string s;
    s.reserve(szLen);
    for (size_t i = 0; i < szLen; i++) {
        // Dropping the separator joins what stood around it: "hub:411|x" becomes "hub:411x".
        if (sText[i] != '|') s.push_back(sText[i]);
    }
    return s;
}

bool HubFormLogic::RedirectAllUsers(const char *sAddress, size_t szLen) {
    if (!bServing || colUsers == nullptr) return false;
    char msg[MSG_SIZE];
    const int iLen = snprintf(msg, sizeof msg, "$ForceMove %.*s|", int(szLen), sAddress);
    // Formatted and checked once before the walk, so a line that does not fit leaves every user
    // connected.
    if (!CheckFormatResult(iLen, sizeof msg, "ThubForm::RedirectAllUsersButtonClick")) return false;

    // Every accepted connection, whatever its login state; closing only marks the user, the
    // record stays linked until the service loop's next walk.
    User *next = colUsers->llist;
    while (next != nullptr) {
        User *cur = next;
        next = cur->next;
        UserSendNow(cur, msg, size_t(iLen));
        UserClose(cur, true);
    }
    return true;
}

void HubFormLogic::SaveEverything() {
    hashBanManager->SaveXmlBanList(true);
    hashRegManager->SaveXmlRegList();
    ScriptManager->SaveScriptList();
    SettingManager->SaveXML();
}

// The managers are used without a null test, so this must run while the stores still exist. The
// log line comes last, after every save has returned.
void HubFormLogic::SaveForShutdown() {
    hashBanManager->SaveXmlBanList(true);
    hashRegManager->SaveXmlRegList();
    ScriptManager->SaveScriptList();
    ProfileMan->SaveProfiles();
    SettingManager->SaveXML();
    AppendLog("Serving stopped (Windows shutdown)");
}
