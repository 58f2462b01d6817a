// Script host tests: the process-wide start-up in a fresh hub folder on a virtual loop, a
// recording Scripts window and operator port, real Lua 5.1 states running .lua files written
// into scripts/. Serving is optional (Serve()).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Settingmanager.h"
#include "gui/Guiport.h"
#include "platform/Eventloop.h"
#include "scripting/Luascriptmanager.h"
#include "server/Servermanager.h"
#include "tests/server/Freeport.h"
#include "tests/support/Tempdir.h"

namespace scripttest {

// The Scripts window as the host drives it: its rows and its message memo.
class RecordingScriptsForm final : public TScriptsForm {
public:
    int ScriptFilesFind(const char *sName) const override {
        for (size_t i = 0; i < rows.size(); i++)
            if (rows[i].first == sName) return int(i);
        return -1;
    }
    void ScriptFilesSetChecked(int iRow, bool bChecked) override { rows.at(size_t(iRow)).second = bChecked; }
    void ScriptFilesAdd(const char *sName, bool bChecked) override { rows.emplace_back(sName, bChecked); }
    void ScriptFilesClear() override { rows.clear(); }
    int ScriptFilesCount() const override { return int(rows.size()); }
    // The selection follows the script it was on, as the window's does.
    void ScriptFilesMove(int iRow, bool bUp) override {
        const size_t i = size_t(bUp ? iRow - 1 : iRow);
        std::swap(rows.at(i), rows.at(i + 1));
        if (selected == int(i)) {
            selected = int(i) + 1;
        } else if (selected == int(i) + 1) {
            selected = int(i);
        }
        moves.emplace_back(iRow, bUp);
    }
    void UpdateMoveButtons() override { moveButtonUpdates++; }
    void SetRestartEnabled(bool) override {}
    void LuaErrMemo(const char *sText) override { memo.emplace_back(sText); }
    void LuaErrClear() override { memo.clear(); }

    bool MemoHas(const std::string &sPart) const {
        for (const std::string &s : memo)
            if (s.find(sPart) != std::string::npos) return true;
        return false;
    }

    std::vector<std::pair<std::string, bool>> rows;
    std::vector<std::string> memo;
    int selected = -1;
    std::vector<std::pair<int, bool>> moves;
    int moveButtonUpdates = 0;
};

class RecordingOperator final : public OperatorPort {
public:
    void ErrorBox(const char *, const char *sText) override { boxes.emplace_back(sText); }
    void Status(const char *) override {}
    void OpenScriptsWindow() override { opened++; }
    std::vector<std::string> boxes;
    int opened = 0;
};

class ScriptHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetMainLoop(&loop);
        SetOperatorPort(&op);
        ServerMan::Initialize();
        SettingManager->SetBool(SETBOOL_AutoRegister, false);
        SettingManager->SetText(SETTXT_HubAddress, "127.0.0.1");
    }
    void TearDown() override {
        ScriptsForm = nullptr;
        if (bServing) {
            ServerMan::StopServer();
            for (int i = 0; i < 50 && bServing; i++) loop.Advance(100);
        }
        ServerMan::FinalClose();
        SetOperatorPort(nullptr);
    }

    void WriteScript(const std::string &sName, const std::string &sCode) { dir.Write(("scripts/" + sName).c_str(), sCode); }
    // A new manager reading cfg/Scripts.xml as at start-up.
    void Reload() {
        delete ScriptManager;
        ScriptManager = new ScriptMan();
    }
    bool Serve() {
        for (int i = 0; i < 20; i++) {
            SettingManager->SetText(SETTXT_TCPPorts, std::to_string(testports::FreePort()).c_str());
            if (ServerMan::StartServer()) return true;
        }
        return false;
    }
    // The table as (name, enabled) pairs.
    static std::vector<std::pair<std::string, bool>> Table() {
        std::vector<std::pair<std::string, bool>> v;
        for (uint8_t i = 0; i < ScriptManager->ui8ScriptCount; i++)
            v.emplace_back(ScriptManager->ScriptTable[i]->sName, ScriptManager->ScriptTable[i]->bEnabled);
        return v;
    }
    // The running list from its start, checked against the links backwards.
    static std::vector<std::string> Running() {
        std::vector<std::string> v;
        Script *pLast = nullptr;
        for (Script *s = ScriptManager->RunningScriptS; s != nullptr; s = s->next) {
            EXPECT_EQ(s->prev, pLast) << s->sName;
            v.emplace_back(s->sName);
            pLast = s;
        }
        EXPECT_EQ(ScriptManager->RunningScriptE, pLast);
        return v;
    }
    static Script *Get(const char *sName) { return ScriptManager->FindByName(sName); }

    TempHubDir dir;
    platform::VirtualLoop loop;
    RecordingOperator op;
    RecordingScriptsForm form;
};

}  // namespace scripttest
