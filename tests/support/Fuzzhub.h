// A hub serving inside a fuzz target's process. fuzzhub::Start (for LLVMFuzzerInitialize)
// makes a fresh hub folder (kept for the whole run) and a VirtualLoop as the main loop,
// initialises the server with auto-registration off, hub address 127.0.0.1 and a TCP port that
// is free at that moment, lets `setup` change the target's own settings, then starts serving
// (on another free port when that one was taken meanwhile); a hub that does not serve aborts
// the run.
// Header-only: the fuzz targets link only the temporary-folder helper.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "foundation/Hashbanmanager.h"
#include "foundation/Hashregmanager.h"
#include "foundation/Settingmanager.h"
#include "platform/Eventloop.h"
#include "server/Servermanager.h"
#include "tests/support/Tempdir.h"

namespace fuzzhub {

inline platform::VirtualLoop *&Loop() {
    static platform::VirtualLoop *pLoop = nullptr;
    return pLoop;
}

// A port nothing listens on now (the system's choice for an unbound socket).
inline std::string FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    socklen_t l = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &l) != 0) {
        abort();
    }
    close(s);
    return std::to_string(ntohs(a.sin_port));
}

inline void Start(void (*setup)() = nullptr) {
    static TempHubDir *pHubDir = new TempHubDir();
    (void)pHubDir;
    Loop() = new platform::VirtualLoop();
    platform::SetMainLoop(Loop());
    ServerMan::Initialize();
    SettingManager->SetBool(SETBOOL_AutoRegister, false);
    SettingManager->SetText(SETTXT_TCPPorts, FreePort().c_str());
    SettingManager->SetText(SETTXT_HubAddress, "127.0.0.1");
    if (setup != nullptr) setup();
    // The free port may be taken by another program before the hub listens: try again.
    for (int i = 0; !ServerMan::StartServer(); i++) {
        if (i == 20) abort();
        SettingManager->SetText(SETTXT_TCPPorts, FreePort().c_str());
    }
}

// n service-loop phases of 100 ms.
inline void Phases(int n) {
    for (int i = 0; i < n; ++i) Loop()->Advance(100);
}

// Everything waiting on fd now, without blocking.
inline std::string Drain(int fd) {
    std::string got;
    char buf[65536];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}

// Sends all of s as a client would; when the hub's side is full, runs two phases and reads what
// waits on fd (thrown away) once, then gives up on what is left.
inline void SendAll(int fd, const std::string &s) {
    const char *p = s.data();
    size_t n = s.size();
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w <= 0) {
            Phases(2);
            Drain(fd);
            w = send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w <= 0) return;
        }
        p += w;
        n -= size_t(w);
    }
}

// Every ban, range ban and registration goes, so that the next input starts alike.
inline void ClearStores() {
    hashBanManager->ClearTemp();
    hashBanManager->ClearPerm();
    hashBanManager->ClearRange();
    while (hashRegManager->RegListS != nullptr) {
        RegUser *pReg = hashRegManager->RegListS;
        hashRegManager->Rem(pReg);
        delete pReg;
    }
}

}  // namespace fuzzhub
