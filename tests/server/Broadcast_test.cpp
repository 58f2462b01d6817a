// Main chat, joins and leaves end to end over loopback against a hub serving
// inside the test: what the user list and the send queue deliver on the wire.
#include "tests/support/Servinghub.h"
#include "server/Colusers.h"
#include "server/Hashusrmanager.h"
#include "server/Servermanager.h"

using namespace hubtest;

namespace {

class BroadcastTest : public HubTest {
protected:
    Client &Joined(const std::string &sNick) {
        Client &c = LogIn(sNick);
        EXPECT_TRUE(WaitFor(c, "$MyINFO $ALL " + sNick + " "));
        return c;
    }
};

TEST_F(BroadcastTest, MainChatReachesEveryLoggedInUserOnce) {
    Client &a = Joined("alice");
    Client &b = Joined("bob");
    Client &c = Joined("carol");
    ASSERT_TRUE(WaitFor(a, "$MyINFO $ALL carol "));
    a.in.clear();
    b.in.clear();
    c.in.clear();

    // The line as the command processor hands it to the user list.
    User *alice = hashManager->FindUser("alice", 5);
    ASSERT_NE(alice, nullptr);
    const std::string sLine = "<alice> hello everyone|";
    colUsers->SendChat2All(alice, sLine.c_str(), sLine.size());
    ASSERT_TRUE(WaitFor(c, "<alice> hello everyone|"));
    ASSERT_TRUE(WaitFor(b, "<alice> hello everyone|"));
    ASSERT_TRUE(WaitFor(a, "<alice> hello everyone|"));
    Phase(4);
    for (Client *p : {&a, &b, &c}) {
        p->Drain();
        EXPECT_EQ(p->in.find("<alice> hello everyone|"), p->in.rfind("<alice> hello everyone|")) << p->in;
    }
}

// A user named like the list's command word leaves; the cached list stays a
// whole command and the next user to log in gets it without that nick.
TEST_F(BroadcastTest, LeavingUserNamedNickListKeepsTheCachedListWhole) {
    Client &a = Joined("alice");
    Client &n = Joined("NickList");
    ASSERT_TRUE(WaitFor(a, "$MyINFO $ALL NickList "));
    n.Close();
    ASSERT_TRUE(WaitFor(a, "$Quit NickList|"));

    const std::string sCached(colUsers->nickList, colUsers->ui32NickListLen);
    EXPECT_EQ(sCached.rfind("$NickList ", 0), 0u) << sCached;
    EXPECT_EQ(sCached.find("NickList$$"), std::string::npos) << sCached;
    EXPECT_NE(sCached.find("alice$$"), std::string::npos) << sCached;

    Client &d = Joined("dave");
    const size_t szList = d.in.find("$NickList ");
    ASSERT_NE(szList, std::string::npos) << d.in;
    const std::string sList = d.in.substr(szList, d.in.find('|', szList) + 1 - szList);
    EXPECT_NE(sList.find("alice$$"), std::string::npos) << sList;
    EXPECT_NE(sList.find("dave$$"), std::string::npos) << sList;
    EXPECT_EQ(sList.find("NickList$$"), std::string::npos) << sList;
}

}  // namespace
