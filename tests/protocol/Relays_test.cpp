// Relays between logged-in users over loopback: main chat, private messages, connection
// requests, searches and search results, with their spoofing, IP and limit checks.
#include "Hubfixture.h"

using namespace hubtest;

namespace {

class RelaysTest : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        if (HasFatalFailure()) return;
        Subscribe(udp);
        alice = &Online("alice");
        bob = &Online("bob");
        ASSERT_TRUE(WaitFor(*alice, "$MyINFO $ALL bob "));
        alice->in.clear();
        bob->in.clear();
    }
    Client &Online(const std::string &sNick) {
        Client &c = LogIn(sNick);
        EXPECT_TRUE(WaitFor(c, "$MyINFO $ALL " + sNick + " "));
        return c;
    }
    // Phases enough for anything queued to have arrived (user-to-user commands wait two receive
    // phases, searches up to seven).
    void Settle() {
        RunUntil([] { return false; }, 20);
    }

    UdpListener udp;
    Client *alice = nullptr;
    Client *bob = nullptr;
};

TEST_F(RelaysTest, MainChatReachesEveryoneAndSpoofingCloses) {
    alice->Send("<alice> hello all|");
    ASSERT_TRUE(WaitFor(*bob, "<alice> hello all|"));
    EXPECT_NE(alice->in.find("<alice> hello all|"), std::string::npos);
    EXPECT_TRUE(udp.Saw("<alice> hello all|"));

    // A line without text is dropped without closing.
    alice->Send("<alice> |");
    Settle();
    EXPECT_FALSE(alice->closed);
    EXPECT_EQ(bob->in.find("<alice> |"), std::string::npos);

    alice->Send("<bob> not me|");
    EXPECT_TRUE(WaitClosed(*alice));
    EXPECT_TRUE(udp.Saw("[SYS] Nick spoofing in chat (<bob> not me|) from alice (127.0.0.1) - user closed."));
    EXPECT_EQ(bob->in.find("<bob> not me|"), std::string::npos);
}

TEST_F(RelaysTest, ChatIntervalHoldsTheSixthLine) {
    // ChatIntervalMessages 5 per ChatIntervalTime 10 s by default.
    for (int i = 1; i <= 6; i++) alice->Send("<alice> line " + std::to_string(i) + "|");
    ASSERT_TRUE(WaitFor(*alice, "seconds before next chat message.|"));
    Settle();
    EXPECT_NE(bob->in.find("<alice> line 5|"), std::string::npos) << bob->in;
    EXPECT_EQ(bob->in.find("<alice> line 6|"), std::string::npos) << bob->in;
    EXPECT_NE(alice->in.find("<Quivan> Please wait "), std::string::npos) << alice->in;
}

TEST_F(RelaysTest, PrivateMessages) {
    alice->Send("$To: bob From: alice $<alice> psst|");
    ASSERT_TRUE(WaitFor(*bob, "$To: bob From: alice $<alice> psst|"));

    // Too long: answered as if from the target, not delivered.
    const std::string sLong(513, 'x');
    alice->Send("$To: bob From: alice $<alice> " + sLong + "|");
    ASSERT_TRUE(WaitFor(*alice, "$To: alice From: bob $<Quivan> The message was too long!|"));
    Settle();
    EXPECT_EQ(bob->in.find(sLong), std::string::npos);

    // To someone who is not online: dropped without a word.
    alice->Send("$To: nobody From: alice $<alice> hi|");
    Settle();
    EXPECT_FALSE(alice->closed);

    alice->Send("$To: bob From: carol $<carol> hi|");
    EXPECT_TRUE(WaitClosed(*alice));
    EXPECT_TRUE(udp.Saw("[SYS] Nick spoofing in To ($To: bob From: carol $<carol> hi|) from alice (127.0.0.1) - user closed."));
}

TEST_F(RelaysTest, ConnectionRequests) {
    alice->Send("$ConnectToMe bob 127.0.0.1:412|");
    ASSERT_TRUE(WaitFor(*bob, "$ConnectToMe bob 127.0.0.1:412|"));
    alice->Send("$MultiConnectToMe bob 127.0.0.1:413 hub|");
    ASSERT_TRUE(WaitFor(*bob, "$ConnectToMe bob 127.0.0.1:413 hub|"));
    EXPECT_EQ(bob->in.find("$MultiConnectToMe"), std::string::npos);
    bob->Send("$RevConnectToMe bob alice|");
    ASSERT_TRUE(WaitFor(*alice, "$RevConnectToMe bob alice|"));

    // The IP must be the sender's own; 127.0.0.12 is not 127.0.0.1.
    alice->Send("$ConnectToMe bob 127.0.0.12:412|");
    EXPECT_TRUE(WaitClosed(*alice));
    EXPECT_NE(alice->in.find("<Quivan> Your client sent an incorrect IP 127.0.0.12 in a connection request, your real IP is 127.0.0.1.|"),
              std::string::npos)
        << alice->in;
    EXPECT_TRUE(udp.Saw("[SYS] Bad IP in CTM ($ConnectToMe bob 127.0.0.12:412|) from alice (127.0.0.1)."));
}

TEST_F(RelaysTest, SearchesAndResults) {
    alice->Send("$Search 127.0.0.1:412 F?T?0?9?needle|");
    ASSERT_TRUE(WaitFor(*bob, "$Search 127.0.0.1:412 F?T?0?9?needle|"));
    // The sender does not get its own active search back.
    EXPECT_EQ(alice->in.find("F?T?0?9?needle|"), std::string::npos) << alice->in;

    alice->Send("$MultiSearch 127.0.0.1:412 F?T?0?9?multi|");
    ASSERT_TRUE(WaitFor(*bob, "$Search 127.0.0.1:412 F?T?0?9?multi|"));
    EXPECT_EQ(bob->in.find("$MultiSearch"), std::string::npos);

    // SearchMessages 2 per SearchTime 10 s by default: a third search now would be dropped.
    alice->Send("$Search 127.0.0.1:412 F?T?0?9?third|");
    ASSERT_TRUE(WaitFor(*alice, "<Quivan> Please don't flood with searches!|"));
    Phase(110);
    alice->Send("$Search Hub:alice F?T?0?9?passive|");
    ASSERT_TRUE(WaitFor(*bob, "$Search Hub:alice F?T?0?9?passive|"));

    // bob's result reaches alice without its tail.
    bob->Send(std::string("$SR bob dir\\file.txt\x05") + "123 1/3\x05" + "TTH:ABC (127.0.0.1:412)\x05" + "alice|");
    ASSERT_TRUE(WaitFor(*alice, std::string("$SR bob dir\\file.txt\x05") + "123 1/3\x05" + "TTH:ABC (127.0.0.1:412)|"));

    EXPECT_EQ(bob->in.find("F?T?0?9?third|"), std::string::npos);
    Phase(110);
    alice->Send("$Search Hub:bob F?T?0?9?spoof|");
    EXPECT_TRUE(WaitClosed(*alice));
    EXPECT_TRUE(udp.Saw("[SYS] Nick spoofing in search ($Search Hub:bob F?T?0?9?spoof|) from alice (127.0.0.1) - user closed."));
}

}  // namespace
