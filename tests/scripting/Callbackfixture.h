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
#include "tests/support/Servinghub.h"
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
    // Logs in (with the password when given) and keeps everything received in `in`.
    hubtest::Client &LogInKeep(const std::string &sNick, const std::string &sPass = "") {
        hubtest::Client &c = NewClient();
        hubtest::LoginInfo info;
        info.sPass = sPass;
        EXPECT_TRUE(c.LogIn(sNick, info)) << c.in;
        EXPECT_TRUE(RunUntil([&] { User *u = Find(sNick); return u != nullptr && u->ui8LoginState == STATE_ONLINE; }));
        return c;
    }

    RecordingScriptsForm form;
};

}  // namespace scripttest
