// The main window over a hub in a fresh hub folder, driven by the real QtLoop (so the service
// loop runs its 100 ms phases in real time), with the tray, the prompter and the URL opener
// replaced. Serve() starts serving on a free loopback port; raw clients log in over TCP.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/Logs.h"
#include "foundation/Settingmanager.h"
#include "gui/Frmhub.h"
#include "gui/Qtapplication.h"
#include "gui/Qtloop.h"
#include "platform/Eventloop.h"
#include "server/Servermanager.h"
#include "tests/gui/support/Guitest.h"
#include "tests/protocol/Hubfixture.h"
#include "tests/server/Freeport.h"
#include "tests/support/Tempdir.h"

namespace guitest {

class FakeTray final : public TrayIcon {
public:
    bool available = true, visible = false;
    QString tip;
    bool IsAvailable() const override { return available; }
    void SetVisible(bool b) override { visible = b; }
    bool IsVisible() const override { return visible; }
    void SetToolTip(const QString &s) override { tip = s; }
};

class HubFormTest : public testing::Test {
protected:
    void SetUp() override {
        sHubTitle = "Quivan DC Hub 0.4.1.1";  // as the program's start-up sets it
        platform::SetMainLoop(&loop);
        SetOperatorPort(&port);
        ServerMan::Initialize();
        SettingManager->SetBool(SETBOOL_AutoRegister, false);
        SettingManager->SetText(SETTXT_HubName, "Test hub");
        SettingManager->SetText(SETTXT_HubAddress, "127.0.0.1");
        SettingManager->SetShort(SETSHORT_NewConnectionsCount, 999);
        SettingManager->SetShort(SETSHORT_NewConnectionsTime, 1);
        auto pTray = std::make_unique<FakeTray>();
        tray = pTray.get();
        form = std::make_unique<HubForm>(std::move(pTray));
        form->EndProcess = [this](int iCode) { endCode = iCode; };
    }
    void TearDown() override {
        clients.clear();
        if (bServing) {
            ServerMan::StopServer();
            Until([] { return !bServing; });
        }
        ServerMan::FinalClose();
        form.reset();  // after the close, as in the program: the window reads no store any more
        SetOperatorPort(nullptr);
        platform::SetMainLoop(nullptr);
    }

    // Starts serving through the start button on a free port (tried again when taken meanwhile).
    bool Serve() {
        for (int i = 0; i < 20 && !bServing; i++) {
            hubPort = testports::FreePort();
            SettingManager->SetText(SETTXT_TCPPorts, std::to_string(hubPort).c_str());
            form->ButtonStartClick();
        }
        return bServing;
    }

    // Runs Qt's loop (and with it the hub's) until pred() holds, at most iMs.
    template <class Pred>
    bool Until(Pred pred, int iMs = 5000) {
        for (int i = 0; i < iMs / 10; i++) {
            for (auto &c : clients) c->Drain();
            if (pred()) return true;
            RunEventsFor(10);
        }
        for (auto &c : clients) c->Drain();
        return pred();
    }
    bool WaitFor(hubtest::Client &c, const std::string &sPart) {
        return Until([&] { return c.in.find(sPart) != std::string::npos; });
    }

    hubtest::Client &Connect() {
        clients.push_back(std::make_unique<hubtest::Client>());
        hubtest::Client &c = *clients.back();
        EXPECT_TRUE(c.Connect(hubPort));
        return c;
    }
    // A plain client through the whole login, until it has its own MyINFO back.
    hubtest::Client &LogIn(const std::string &sNick) {
        hubtest::Client &c = Connect();
        EXPECT_TRUE(WaitFor(c, "Pk=Quivan|"));
        const std::string sKey = hubtest::KeyFromLockCommand(c.in);
        c.Send("$Supports UserCommand UserIP2 |$Key " + sKey + "|$ValidateNick " + sNick + "|");
        EXPECT_TRUE(WaitFor(c, "$Hello " + sNick + "|"));
        c.Send("$Version 1,0091|$GetNickList|$MyINFO $ALL " + sNick +
               " desc<oDC V:5.31,M:A,H:1/0/0,S:3>$ $LAN(T3)\x01$$1234$|");
        EXPECT_TRUE(WaitFor(c, "$MyINFO $ALL " + sNick + " "));
        return c;
    }

    TempHubDir dir;
    QtLoop loop;
    QtOperatorPort port;
    ScriptedPrompter prompt;
    RecordingUrls urls;
    FakeTray *tray = nullptr;
    std::unique_ptr<HubForm> form;
    int endCode = -1;
    uint16_t hubPort = 0;
    std::vector<std::unique_ptr<hubtest::Client>> clients;
};

}  // namespace guitest
