// Logged-in test clients for the relay and flood tests: a hub serving inside the test (see
// Hubfixture.h), clients brought online by nick, and the hub's own texts to build expectations.
#pragma once

#include "Hubfixture.h"
#include "foundation/Languagemanager.h"
#include "foundation/Settingmanager.h"
#include "server/Hashusrmanager.h"
#include "server/User.h"

namespace hubtest {

inline std::string HubSecNick() { return SettingManager->sPreTexts[SETPRETXT_HubSec]; }
inline std::string Lang(LanguageIds id) { return LanguageManager->sTexts[id]; }
inline bool Has(const Client &c, const std::string &s) { return c.in.find(s) != std::string::npos; }
inline size_t Count(const std::string &sIn, const std::string &s) {
    size_t n = 0;
    for (size_t p = sIn.find(s); p != std::string::npos; p = sIn.find(s, p + s.size())) n++;
    return n;
}

class RelayFixture : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        Subscribe(udp);
    }
    // A client logged in and online (its own MyINFO came back with the lists).
    Client &Online(const std::string &sNick, bool bActive = true) {
        std::string sInfo = MyINFO(sNick);
        if (!bActive) sInfo.replace(sInfo.find("M:A"), 3, "M:P");
        Client &c = LogInWith(sNick, sInfo);
        EXPECT_TRUE(WaitFor(c, "$MyINFO $ALL " + sNick + " "));
        EXPECT_TRUE(RunUntil([&] {
            User *u = Find(sNick);
            return u != nullptr && u->ui8LoginState == STATE_ONLINE;
        }));
        c.in.clear();
        return c;
    }
    User *Find(const std::string &sNick) { return hashManager->FindUser(sNick.c_str(), sNick.size()); }
    // Long enough for the search cycle and the held per-target commands to have gone out.
    void Settle() {
        RunUntil([] { return false; }, 40);
    }
    static void Clear(std::initializer_list<Client *> cs) {
        for (Client *c : cs) c->in.clear();
    }
    // Profile 0 (all rights) and the operator flag.
    void MakeOperator(const std::string &sNick) {
        User *u = Find(sNick);
        ASSERT_NE(u, nullptr);
        u->iProfile = 0;
        u->ui32UserFlags |= UF_OPERATOR;
    }

    UdpListener udp;
};

}  // namespace hubtest
