// The hub's stores in a fresh hub folder, for tables of cases against a window's logic class:
// the process-wide start-up (settings, texts, profiles, registrations, bans, scripts list...)
// on a virtual loop, closed again at the end (which saves the files, as the hub's close does).
// Nothing serves; a test that needs serving starts it with ServerMan::StartServer.
#pragma once

#include <gtest/gtest.h>

#include "platform/Eventloop.h"
#include "server/Servermanager.h"
#include "tests/support/Tempdir.h"

namespace guitest {

class StoresTest : public testing::Test {
protected:
    void SetUp() override {
        platform::SetMainLoop(&loop);
        ServerMan::Initialize();
    }
    void TearDown() override {
        ServerMan::FinalClose();  // does nothing when the test closed already
        platform::SetMainLoop(nullptr);
    }

    TempHubDir dir;  // before the stores, gone after them
    platform::VirtualLoop loop;
};

}  // namespace guitest
