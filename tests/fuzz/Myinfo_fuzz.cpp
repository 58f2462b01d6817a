// MyINFO parsing and the hub's MyINFO copies on arbitrary text, under every strip and mode option.
// The first input byte sets the options; the rest is the MyINFO as a client would send it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/Settingmanager.h"
#include "server/Colusers.h"
#include "server/Myinfo.h"
#include "server/User.h"
#include "tests/support/Fuzzhub.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzhub::Start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || colUsers == nullptr) return 0;
    const uint8_t opt = data[0];
    SettingManager->bBools[SETBOOL_ModeToMyINFO] = opt & 1;
    SettingManager->bBools[SETBOOL_ModeToDescription] = (opt >> 1) & 1;
    SettingManager->bBools[SETBOOL_StripDescription] = (opt >> 2) & 1;
    SettingManager->bBools[SETBOOL_StripTag] = (opt >> 3) & 1;
    SettingManager->bBools[SETBOOL_StripConnection] = (opt >> 4) & 1;
    SettingManager->bBools[SETBOOL_StripEmail] = (opt >> 5) & 1;
    SettingManager->ui8FullMyINFOOption = uint8_t((opt >> 6) % 3);

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
    User* u = new User();
    u->Socket = sv[0];
    UserStoreIP(u, "10.1.2.3");
    u->ui32IP = 0x0A010203;
    UserSetNick(u, "fuzzer", 6);
    u->ui8LoginState = STATE_VERSION_RECEIVED;
    colUsers->LinkUser(u);

    // The command as the receive path hands it on: NUL-ended, its '|' included.
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    UserSetMyInfoTag(u, text.c_str(), uint32_t(text.size()));
    if (u->ui8LoginState < STATE_CLOSING) {
        if (UserGenerateMyINFO(u) && u->MyInfo == nullptr) abort();
        // A second MyINFO replaces the first, as a change of share would.
        UserSetMyInfoTag(u, text.c_str(), uint32_t(text.size()));
    }
    colUsers->UnlinkUser(u);
    close(u->Socket);
    u->Socket = -1;
    delete u;
    close(sv[1]);
    return 0;
}
