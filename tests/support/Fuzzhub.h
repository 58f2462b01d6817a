// A hub serving inside a fuzz target's process. fuzzhub::Start (for LLVMFuzzerInitialize)
// makes a fresh hub folder (kept for the whole run) and a VirtualLoop as the main loop,
// initialises the server with auto-registration off, hub address 127.0.0.1 and the TCP ports
// sPorts, lets `setup` change the target's own settings, then starts serving. When that fails,
// sFallbackPorts is tried once (when given); a hub that still does not serve aborts the run.
// Header-only: the fuzz targets link only the temporary-folder helper.
#pragma once

#include <sys/socket.h>

#include <cstdlib>
#include <string>

#include "foundation/Settingmanager.h"
#include "platform/Eventloop.h"
#include "server/Servermanager.h"
#include "tests/support/Tempdir.h"

namespace fuzzhub {

inline platform::VirtualLoop *&Loop() {
    static platform::VirtualLoop *pLoop = nullptr;
    return pLoop;
}

inline void Start(const char *sPorts, const char *sFallbackPorts = nullptr, void (*setup)() = nullptr) {
    static TempHubDir *pHubDir = new TempHubDir();
    (void)pHubDir;
    Loop() = new platform::VirtualLoop();
    platform::SetMainLoop(Loop());
    ServerMan::Initialize();
    SettingManager->SetBool(SETBOOL_AutoRegister, false);
    SettingManager->SetText(SETTXT_TCPPorts, sPorts);
    SettingManager->SetText(SETTXT_HubAddress, "127.0.0.1");
    if (setup != nullptr) setup();
    if (!ServerMan::StartServer()) {
        if (sFallbackPorts == nullptr) abort();
        SettingManager->SetText(SETTXT_TCPPorts, sFallbackPorts);
        if (!ServerMan::StartServer()) abort();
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

}  // namespace fuzzhub
