/*
 * Builds the text lines that describe one connected user. It only reads the user, which must not
 * be null, and returns copies, so the lines stay valid after the user has gone.
 */
#include "gui/Tinfoformlogic.h"

#include <cstdint>

#include "foundation/Languagemanager.h"
#include "server/User.h"

namespace {

// Reads the 32 bits as a signed number: 4294967295 is shown as -1.
std::string Signed(const uint32_t ui32Value) { return std::to_string(int32_t(ui32Value)); }

}  // namespace

std::vector<std::string> UserInfoLines(const User *u) {
    std::vector<std::string> lines;
    lines.push_back(std::string(Lang(LAN_Nick)) + ": " + std::string(u->Nick, u->ui32NickLen) + ", " + Lang(LAN_IP) +
                    ": " + u->sIP);

    std::string sClient = std::string(Lang(LAN_Client)) + ": ";
    // The client name and version are taken by their stored lengths. A null pointer adds nothing,
    // so the labels stay with an empty value.
    if (u->sClient != nullptr) sClient.append(u->sClient, u->ui16ClientLen);
    sClient += std::string(" ") + Lang(LAN_Ver) + ".: ";
    if (u->sClientVersion != nullptr) sClient.append(u->sClientVersion, u->ui16ClientVersionLen);
    lines.push_back(std::move(sClient));

    std::string sMode = std::string(Lang(LAN_Mode)) + ": ";
    // A zero character means no mode; adding it would put a null byte into the text.
    if (u->sMode != '\0') sMode += u->sMode;
    lines.push_back(sMode + ", " + Lang(LAN_Slots) + ": " + Signed(u->iSlots) + ", " + Lang(LAN_Hubs) + ": " +
                    Signed(u->iHubs));

    if (u->iOLimit != 0) {
        lines.push_back(std::string(Lang(LAN_AutoOpenSlotWhenUploadUnder)) + " " + Signed(u->iOLimit) + " kB/s");
    }
    if (u->iDLimit != 0) lines.push_back("Limiter D:" + Signed(u->iDLimit) + " kB/s");
    if (u->iLlimit != 0) lines.push_back("Limiter L:" + Signed(u->iLlimit) + " kB/s");

    lines.emplace_back();
    // The size field counts only while the buffer exists, hence the 0 for a null pointer.
    lines.push_back("RecvBuf: " + Signed(u->recvbuf != nullptr ? u->ui32RecvBufSize : 0) + " bytes");
    lines.push_back("SendBuf: " + Signed(u->sendbuf != nullptr ? u->ui32SendBufSize : 0) + " bytes");
    return lines;
}
