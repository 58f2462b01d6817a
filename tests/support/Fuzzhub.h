// A hub serving inside a fuzz target's process, for LLVMFuzzerInitialize: a fresh hub folder
// (kept for the whole run), a VirtualLoop as the main loop, the server initialised with
// auto-registration off, hub address 127.0.0.1 and the TCP ports sPorts, then `setup` for the
// target's own settings, then serving. When the server cannot start, sFallbackPorts is tried
// once (when given); a hub that still does not serve aborts the run. Header-only: the fuzz
// targets link only the temporary-folder helper.
#pragma once

#include <cstdlib>

#include "foundation/Settingmanager.h"
#include "platform/Eventloop.h"
#include "server/Servermanager.h"
#include "tests/support/Tempdir.h"

inline platform::VirtualLoop* StartFuzzHub(const char* sPorts, const char* sFallbackPorts = nullptr,
                                           void (*setup)() = nullptr) {
    static TempHubDir* pHubDir = new TempHubDir();
    (void)pHubDir;
    platform::VirtualLoop* pLoop = new platform::VirtualLoop();
    platform::SetMainLoop(pLoop);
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
    return pLoop;
}
