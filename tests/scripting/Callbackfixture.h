// A hub serving in the test (raw loopback clients, virtual loop) with scripts started from
// scripts/ and a recording Scripts window.
#pragma once

#include <lua.hpp>

#include <string>

#include "foundation/Hashregmanager.h"
#include "scripting/Luascriptmanager.h"
#include "server/Eventqueue.h"
#include "server/Hashusrmanager.h"
#include "server/User.h"
#include "tests/protocol/Hubfixture.h"
#include "tests/scripting/Scriptfixture.h"

namespace scripttest {

class CallbackTest : public hubtest::HubTest {
protected:
    void TearDown() override {
        ScriptsForm = nullptr;
        HubTest::TearDown();
    }

    // Writes the file and starts it (serving: its OnStartup runs).
    Script *Load(const std::string &sName, const std::string &sCode) {
        dir.Write(("scripts/" + sName).c_str(), sCode);
        if (ScriptManager->FindByName(sName.c_str()) == nullptr) {
            EXPECT_TRUE(ScriptManager->AddScript(sName.c_str(), true));
        }
        Script *s = ScriptManager->FindByName(sName.c_str());
        s->bEnabled = true;
        EXPECT_TRUE(ScriptManager->StartOne(s)) << (form.memo.empty() ? "" : form.memo.back());
        return s;
    }
    // Runs code in the script's state from outside any callback; "" or the error.
    static std::string Exec(Script *s, const std::string &sCode) {
        lua_State *L = s->LuaState;
        const int iTop = lua_gettop(L);
        std::string sOut;
        if (luaL_loadstring(L, sCode.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) sOut = lua_tostring(L, -1);
        lua_settop(L, iTop);
        return sOut;
    }
    // tostring(expression) in the script's state.
    static std::string Eval(Script *s, const std::string &sExpr) {
        lua_State *L = s->LuaState;
        const int iTop = lua_gettop(L);
        std::string sOut;
        if (luaL_loadstring(L, ("return tostring(" + sExpr + ")").c_str()) == 0 && lua_pcall(L, 0, 1, 0) == 0) {
            sOut = lua_tostring(L, -1);
        } else {
            sOut = std::string("error: ") + lua_tostring(L, -1);
        }
        lua_settop(L, iTop);
        return sOut;
    }
    static User *Online(const std::string &sNick) { return hashManager->FindUser(sNick.c_str(), sNick.size()); }
    // Logs in and waits until the hub counts the user online.
    hubtest::Client &Online(const std::string &sNick, bool) {
        hubtest::Client &c = LogIn(sNick);
        EXPECT_TRUE(RunUntil([&] { User *u = Online(sNick); return u != nullptr && u->ui8LoginState == STATE_ONLINE; }));
        return c;
    }
    hubtest::Client &LogInRegistered(const std::string &sNick, const std::string &sPass) {
        hubtest::Client &c = NewClient();
        const std::string sKey = ConnectForKey(c);
        c.Send("$Key " + sKey + "|$ValidateNick " + sNick + "|");
        EXPECT_TRUE(WaitFor(c, "$GetPass|"));
        c.Send("$MyPass " + sPass + "|");
        EXPECT_TRUE(WaitFor(c, "$Hello " + sNick + "|"));
        c.Send("$Version 1,0091|$GetNickList|" + MyINFO(sNick));
        EXPECT_TRUE(RunUntil([&] { User *u = Online(sNick); return u != nullptr && u->ui8LoginState == STATE_ONLINE; }));
        return c;
    }

    RecordingScriptsForm form;
};

}  // namespace scripttest
