// Tests of the script libraries on a serving hub: real clients over loopback (Relayfixture.h)
// and scripts running in their own Lua states, into which a test runs Lua code and reads back
// every value returned.
#pragma once

#include <lua.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/Settingmanager.h"
#include "scripting/Luascriptmanager.h"
#include "tests/support/Servinghub.h"

namespace scripttest {

// The values a chunk returned, each written as Lua would show it ("nil", "true", "3", "'text'",
// "table"), or the one error it raised as "error: <message>".
using Values = std::vector<std::string>;

class CoreLibTest : public hubtest::RelayFixture {
protected:
    // Scripts that run from the start of serving: name and code.
    virtual std::vector<std::pair<std::string, std::string>> Scripts() { return {{"core.lua", ""}}; }

    void Configure() override {
        SettingManager->SetBool(SETBOOL_EnableScripting, true);
        for (const auto &[sName, sCode] : Scripts()) {
            dir.Write(("scripts/" + sName).c_str(), sCode);
            ASSERT_TRUE(ScriptManager->AddScript(sName.c_str(), true));
        }
        ConfigureMore();
    }
    virtual void ConfigureMore() {}

    // Runs the chunk in the state of a running script, as a timer function would (no user of a
    // callback is set).
    Values Lua(const std::string &sCode, const char *sScript = "core.lua") {
        Script *pScript = ScriptManager->FindByName(sScript);
        if (pScript == nullptr || pScript->LuaState == nullptr) return {"error: " + std::string(sScript) + " not running"};
        lua_State *L = pScript->LuaState;
        lua_settop(L, 0);
        if (luaL_loadstring(L, sCode.c_str()) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
            std::string sError = lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "?";
            // Without the place in the chunk that Lua puts in front ("[string \"...\"]:1: ").
            if (sError.rfind("[string ", 0) == 0) {
                const size_t szAt = sError.find("]:");
                const size_t szEnd = szAt == std::string::npos ? szAt : sError.find(": ", szAt + 2);
                if (szEnd != std::string::npos) sError.erase(0, szEnd + 2);
            }
            Values v{"error: " + sError};
            lua_settop(L, 0);
            return v;
        }
        Values v;
        for (int i = 1; i <= lua_gettop(L); i++) v.push_back(Show(L, i));
        lua_settop(L, 0);
        return v;
    }

    static std::string Show(lua_State *L, int i) {
        switch (lua_type(L, i)) {
            case LUA_TNIL: return "nil";
            case LUA_TBOOLEAN: return lua_toboolean(L, i) ? "true" : "false";
            case LUA_TNUMBER: {
                char s[64];
                snprintf(s, sizeof s, "%.14g", lua_tonumber(L, i));
                return s;
            }
            case LUA_TSTRING: {
                size_t szLen;
                const char *s = lua_tolstring(L, i, &szLen);
                return "'" + std::string(s, szLen) + "'";
            }
            default: return lua_typename(L, lua_type(L, i));
        }
    }
};

}  // namespace scripttest
