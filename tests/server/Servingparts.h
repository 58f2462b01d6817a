// The part of a serving run that the server tests make by hand, without listeners or service
// loop: the process-wide start-up on the test's VirtualLoop, the test's settings (`configure`,
// before anything reads them), then the hash tables, the user list and the send queue; and
// their end, down to the process-wide close.
#pragma once

#include "foundation/Settingmanager.h"
#include "platform/Eventloop.h"
#include "server/Colusers.h"
#include "server/Globalqueue.h"
#include "server/Hashusrmanager.h"
#include "server/Servermanager.h"

namespace servingparts {

template <class Configure>
inline void Start(platform::VirtualLoop &loop, Configure configure) {
    platform::SetMainLoop(&loop);
    ServerMan::Initialize();
    configure();
    SettingManager->UpdateAll();
    hashManager = new hashMan();
    colUsers = new classUsers();
    globalQ = new queue();
}

inline void End() {
    delete globalQ;
    globalQ = nullptr;
    delete colUsers;
    colUsers = nullptr;
    delete hashManager;
    hashManager = nullptr;
    bServing = false;
    ServerMan::FinalClose();
}

}  // namespace servingparts
