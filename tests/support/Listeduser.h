// Many users for the cost tests: users put straight into the lists of a hub running in the
// test, as a finished login leaves them, without the login itself.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "server/Colusers.h"
#include "server/Hashusrmanager.h"
#include "server/Servermanager.h"
#include "server/User.h"

namespace listedusers {

// Raises the soft descriptor limit to the hard one when it is below szNeeded; true when the
// limit is then at least szNeeded.
inline bool RaiseDescriptorLimit(rlim_t szNeeded) {
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur < szNeeded && rl.rlim_max > rl.rlim_cur) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    return rl.rlim_cur >= szNeeded;
}

// User number n on descriptor fd (made non-blocking): nick "user<n>", IP 10.x.y.z from the low
// 24 bits of n, the flags ui32Flags, and the MyINFO "$MyINFO $ALL user<n> " + sMyInfoRest; it
// is linked, in the nick table and in the lists, counted online and in state online.
inline User *AddListedUser(int n, int fd, uint32_t ui32Flags, const std::string &sMyInfoRest) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    User *u = new User();
    u->Socket = fd;
    char sIP[16];
    snprintf(sIP, sizeof sIP, "10.%d.%d.%d", (n >> 16) & 255, (n >> 8) & 255, n & 255);
    UserStoreIP(u, sIP);
    u->ui32IP = 0x0a000000u | static_cast<uint32_t>(n);
    const std::string sNick = "user" + std::to_string(n);
    UserSetNick(u, sNick.c_str(), static_cast<uint32_t>(sNick.size()));
    u->ui32UserFlags |= ui32Flags;
    u->ui8LoginState = STATE_AWAIT_SLOT;
    const std::string sInfo = "$MyINFO $ALL " + sNick + " " + sMyInfoRest;
    UserSetMyInfoTag(u, sInfo.c_str(), static_cast<uint32_t>(sInfo.size()));
    colUsers->LinkUser(u);
    hashManager->Add(u);
    u->ui32UserFlags |= UF_IN_NICK_TABLE;
    UserAddToLists(u);
    ui32Online++;
    u->ui8LoginState = STATE_ONLINE;
    return u;
}

}  // namespace listedusers
