/*
 * Stores commands in the global queue, runs a send phase and compares the bytes each connected
 * peer receives with what its flags, profile, share and login state entitle it to. A store call
 * appends to the buffers of the user classes it is meant for, and the send phase gives each user
 * the buffer of its class. Queue and users are shared through the fixture, so a user's flags have
 * to be set before the phase that should respect them. Some tests read the class buffers directly
 * or run the steps of a phase one by one.
 */
#include "Listsfixture.h"

namespace {

using liststest::ListsTest;
using liststest::Peer;
using liststest::Unzip;

class GlobalQueueTest : public ListsTest {
protected:
    // Reads the side that is being filled, so it shows stored data only until a send phase
    // switches sides.
    std::string Class(uint32_t i) const {
        const zqueue &zq = globalQ->ClassBuffer(globalQ->StoringSideA(), i);
        return std::string(zq.buffer, zq.len);
    }
};

TEST_F(GlobalQueueTest, EachStoreReachesExactlyItsClasses) {
    globalQ->OPStore("O|", 2);
    globalQ->PStore("P|", 2);
    globalQ->HStore("H|", 2);
    // Each row pairs a class with what the three stores must leave in it. Class 4 takes operator
    // and passive items and holds "O|P|" in store order; class 30 takes none of them.
    struct Case {
        uint32_t ui32Class;
        const char *sExpected;
    } cases[] = {
        {0, ""}, {1, "P|"}, {2, ""}, {3, "O|"}, {4, "O|P|"}, {6, "H|"}, {12, "O|H|"},
        {29, "O|H|"}, {30, ""}, {48, "O|"}, {49, "O|P|"}, {53, "O|"},
    };
    for (const Case &c : cases) EXPECT_EQ(Class(c.ui32Class), c.sExpected) << "class " << c.ui32Class;

    // Counting every class that took each store gives the set sizes.
    size_t szOp = 0, szP = 0, szH = 0;
    // Each find adds 0 or 1 per class, so a class missing from the table above that wrongly took
    // or missed an item still changes a total.
    for (uint32_t i = 0; i < queue::CLASS_COUNT; i++) {
        const std::string s = Class(i);
        szOp += s.find("O|") != std::string::npos;
        szP += s.find("P|") != std::string::npos;
        szH += s.find("H|") != std::string::npos;
    }
    EXPECT_EQ(szOp, 27u);
    EXPECT_EQ(szP, 18u);
    EXPECT_EQ(szH, 24u);
}

TEST_F(GlobalQueueTest, ClassBuffersGrowInKilobyteSteps) {
    const std::string s300(299, 'a');
    globalQ->Store((s300 + "|").c_str(), 300);
    // The first 300 bytes get one step, 1024 - 1. The argument true names side A, where a fresh
    // queue starts storing.
    EXPECT_EQ(globalQ->ClassBuffer(true, 0).size, 1023u);
    const std::string s700(699, 'b');
    globalQ->Store((s700 + "|").c_str(), 700);
    EXPECT_EQ(globalQ->ClassBuffer(true, 0).size, 1023u);  // 1000 bytes fit
    const std::string s100(99, 'c');
    globalQ->Store((s100 + "|").c_str(), 100);
    // 300 + 700 + 100 = 1100 bytes no longer fit in 1023, so the buffer grows to 2048 - 1. Another
    // class is checked here because Store fills all of them alike.
    EXPECT_EQ(globalQ->ClassBuffer(true, 53).size, 2047u);
    EXPECT_EQ(globalQ->ClassBuffer(true, 53).len, 1100u);
}

// The users differ in flags, profile and share so that they fall into different classes, yet items
// stored for everyone must come out identical and in order.
TEST_F(GlobalQueueTest, ACycleOfOnlyEveryoneItemsGivesEveryUserTheSameBytes) {
    Peer &plain = NewUser("plain");
    Peer &op = NewUser("op");
    op.u->ui32UserFlags |= UF_OPERATOR;
    op.u->iProfile = 0;
    Peer &nohello = NewUser("nohello");
    nohello.u->ui32UserFlags |= UF_NOHELLO | UF_USERIP2;
    nohello.u->iShareSize = 100;
    Peer &z = NewUser("zpipe");
    z.u->ui32UserFlags |= UF_ZPIPE;
    Peer &waiting = NewUser("waiting", "10.0.0.9", STATE_AWAIT_SLOT);

    std::string sAll;
    for (int i = 0; i < 20; i++) {
        const std::string s = "<someone> main chat line number " + std::to_string(i) + "|";
        globalQ->Store(s.c_str(), s.size());
        sAll += s;
    }
    SendPhase();
    EXPECT_EQ(plain.Take(), sAll);
    EXPECT_EQ(op.Take(), sAll);
    EXPECT_EQ(nohello.Take(), sAll);
    const std::string sZ = z.Take();
    // The compressed block follows a plain "$ZOn|" of five bytes, which tells the client to start
    // inflating.
    EXPECT_EQ(sZ.compare(0, 5, "$ZOn|"), 0);
    EXPECT_EQ(Unzip(sZ), sAll);
    EXPECT_EQ(waiting.Take(), "");  // not logged in yet

    // The class buffer was compressed once, for class 30 (NoHello: no $Hello stored).
    const zqueue &zq = globalQ->ClassBuffer(!globalQ->StoringSideA(), 30);
    EXPECT_EQ(zq.len, 0u);  // cleared after the phase, allocation kept
    EXPECT_GE(zq.zsize, 31u);
}

TEST_F(GlobalQueueTest, OperatorTrafficReachesOnlyOperatorsInStoredOrder) {
    Peer &user = NewUser("user");
    Peer &op = NewUser("op");
    op.u->ui32UserFlags |= UF_OPERATOR;
    globalQ->Store("<a> 1|", 6);
    // Stored between two items for everyone: operators must see it in that place, not gathered
    // before or after the common traffic.
    globalQ->OPStore("<hub> op only|", 14);
    globalQ->Store("<a> 2|", 6);
    globalQ->InfoStore("$Quit x|", 8);
    SendPhase();
    EXPECT_EQ(user.Take(), "<a> 1|<a> 2|$Quit x|");
    EXPECT_EQ(op.Take(), "<a> 1|<hub> op only|<a> 2|$Quit x|");
}

TEST_F(GlobalQueueTest, OpListAndUserIpAccumulatorsGiveOneCommandPerCycle) {
    Peer &plain = NewUser("plain");
    Peer &ipuser = NewUser("ipuser");
    ipuser.u->ui32UserFlags |= UF_USERIP2;
    ipuser.u->iProfile = 0;  // bSendAllUserIP
    // Asks for addresses with the same flag as ipuser but is given no profile with the right, so
    // the flag alone must not bring $UserIP.
    Peer &noright = NewUser("noright");
    noright.u->ui32UserFlags |= UF_USERIP2;

    Peer &a = NewUser("a", "1.2.3.4", STATE_LISTS_PENDING);
    globalQ->OpListStore("a");
    globalQ->UserIPStore(a.u);
    SendPhase();
    EXPECT_EQ(plain.Take(), "$OpList a$$|");
    EXPECT_EQ(noright.Take(), "$OpList a$$|");
    // A single address ends without "$$"; in the second cycle, with three, every pair is followed
    // by it.
    EXPECT_EQ(ipuser.Take(), "$OpList a$$|$UserIP a 1.2.3.4|");

    Peer &b = NewUser("b", "5.6.7.8", STATE_LISTS_PENDING);
    Peer &c = NewUser("c", "9.9.9.9", STATE_LISTS_PENDING);
    // Three separate calls have to be merged into one $OpList, and likewise the three addresses
    // into one $UserIP.
    globalQ->OpListStore("a");
    globalQ->OpListStore("b");
    globalQ->OpListStore("c");
    globalQ->UserIPStore(a.u);
    globalQ->UserIPStore(b.u);
    globalQ->UserIPStore(c.u);
    SendPhase();
    EXPECT_EQ(plain.Take(), "$OpList a$$b$$c$$|");
    EXPECT_EQ(ipuser.Take(), "$OpList a$$b$$c$$|$UserIP a 1.2.3.4$$b 5.6.7.8$$c 9.9.9.9$$|");

    // The accumulators are empty again: the next cycle sends nothing.
    SendPhase();
    EXPECT_EQ(ipuser.Take(), "");
}

TEST_F(GlobalQueueTest, SearchesGoByModeAndShare) {
    Peer &active = NewUser("active");
    active.u->iShareSize = 1;
    Peer &passive = NewUser("passive");
    passive.u->iShareSize = 1;
    // With the active flag cleared this user counts as passive.
    passive.u->ui32UserFlags &= ~UF_ACTIVE_MODE;
    // Shares nothing, so no search is worth sending to it.
    Peer &noshare = NewUser("noshare");

    globalQ->AStore("$Search 1.2.3.4:5 F?T?0?1?x|", 28);
    SendPhase();
    EXPECT_EQ(active.Take(), "$Search 1.2.3.4:5 F?T?0?1?x|");
    EXPECT_EQ(passive.Take(), "$Search 1.2.3.4:5 F?T?0?1?x|");
    EXPECT_EQ(noshare.Take(), "");

    globalQ->AStore("$Search 1.2.3.4:5 F?T?0?1?y|", 28);
    // A passive searcher cannot be connected to, so only active users can answer; the passive user
    // must not get this one.
    globalQ->PStore("$Search Hub:p F?T?0?1?z|", 24);
    SendPhase();
    EXPECT_EQ(active.Take(), "$Search 1.2.3.4:5 F?T?0?1?y|$Search Hub:p F?T?0?1?z|");
    EXPECT_EQ(passive.Take(), "$Search 1.2.3.4:5 F?T?0?1?y|");
    EXPECT_EQ(noshare.Take(), "");
}

TEST_F(GlobalQueueTest, FullMyinfosGoOnlyToUsersWithTheRightWhenStored) {
    Peer &full = NewUser("full");
    full.u->iProfile = 0;  // bSendFullMyinfos
    Peer &plain = NewUser("plain");
    const std::string sFull = "$MyINFO $ALL x full$ $\x01$$1$|", sStrp = "$MyINFO $ALL x$ $\x01$$1$|";
    // Both forms of the same user's info are stored, and each receiver must get exactly one of
    // them.
    globalQ->FullInfoStore(sFull.c_str(), sFull.size());
    globalQ->StrpInfoStore(sStrp.c_str(), sStrp.size());
    SendPhase();
    EXPECT_EQ(full.Take(), sFull);
    EXPECT_EQ(plain.Take(), sStrp);
}

TEST_F(GlobalQueueTest, UserAskingForTheListsGetsThemOnceAndNoListTraffic) {
    colUsers->Add2NickList("a", 1, false);
    Peer &asker = NewUser("asker");
    // The flag makes the send phase deliver the whole nick list in place of this cycle's $Hello,
    // while chat still arrives.
    asker.u->ui32UserFlags |= UF_LISTS_REQUESTED;
    Peer &other = NewUser("other");
    globalQ->HStore("$Hello b|", 9);
    globalQ->Store("<a> hi|", 7);
    SendPhase();
    EXPECT_EQ(asker.Take(), "$NickList a$$|<a> hi|");
    EXPECT_EQ(other.Take(), "$Hello b|<a> hi|");
    // The request is cleared once served; left set, it would bring the lists again in the next
    // cycle.
    EXPECT_EQ(asker.u->ui32UserFlags & UF_LISTS_REQUESTED, 0u);
}

TEST_F(GlobalQueueTest, SingleItemsReachTheirRecipientsWithTheirOwnPrefix) {
    Peer &op1 = NewUser("op1");
    op1.u->ui32UserFlags |= UF_OPERATOR;
    op1.u->iProfile = 1;
    Peer &op2 = NewUser("op2");
    op2.u->ui32UserFlags |= UF_OPERATOR;
    op2.u->iProfile = 1;
    Peer &vip = NewUser("vip");
    vip.u->iProfile = 2;
    Peer &user = NewUser("user");

    // ASSERT_NE returns from the lambda only, so a failed creation skips the append but not the
    // rest of the test.
    auto add = [](const std::string &s, uint32_t kind, int32_t profile, User *except) {
        QueueDataItem *item = globalQ->CreateQueueDataItem(s.c_str(), static_cast<uint32_t>(s.size()), kind, profile, except);
        ASSERT_NE(item, nullptr);
        globalQ->AppendSingleItem(item);
    };
    add("Hub $<Hub> to ops|", queue::PM2OPS, 0, nullptr);
    // The last argument leaves out the sender: op2 gets op1's line, op1 does not get it back.
    add("op1 $<op1> op chat|", queue::OPCHAT, 0, op1.u);
    // Goes to users whose iProfile is 2 and is sent as it stands, whereas the private kinds get
    // "$To: <nick> From: " in front for each recipient.
    add("<Hub> vips only|", queue::PROFILE_ONLY, 2, nullptr);
    add("Hub $<Hub> everyone|", queue::PM2ALL, 0, nullptr);

    SendPhase();  // no store used: no class buffers, single items still go out
    EXPECT_EQ(op1.Take(), "$To: op1 From: Hub $<Hub> to ops|$To: op1 From: Hub $<Hub> everyone|");
    EXPECT_EQ(op2.Take(), "$To: op2 From: Hub $<Hub> to ops|$To: op2 From: op1 $<op1> op chat|"
                          "$To: op2 From: Hub $<Hub> everyone|");
    EXPECT_EQ(vip.Take(), "<Hub> vips only|$To: vip From: Hub $<Hub> everyone|");
    EXPECT_EQ(user.Take(), "$To: user From: Hub $<Hub> everyone|");

    // Single items last for one cycle, so a second phase must not repeat them.
    SendPhase();
    EXPECT_EQ(op2.Take(), "");
}

TEST_F(GlobalQueueTest, WhatIsStoredDuringDeliveryGoesOutNextCycle) {
    Peer &a = NewUser("a");
    Peer &b = NewUser("b");
    globalQ->Store("<x> 1|", 6);
    // From here on new stores go to the other side, which keeps the data being delivered
    // unchanged.
    globalQ->FinalizeQueues();
    globalQ->DeliverToUser(a.u);
    globalQ->Store("<x> 2|", 6);  // e.g. a $Quit caused during delivery
    // b is served after the second store but must get the same bytes as a, who was served before
    // it.
    globalQ->DeliverToUser(b.u);
    // Must empty only the delivered side; "<x> 2|" has to survive for the next phase.
    globalQ->ClearQueues();
    EXPECT_EQ(a.Take(), "<x> 1|");
    EXPECT_EQ(b.Take(), "<x> 1|");
    SendPhase();
    EXPECT_EQ(a.Take(), "<x> 2|");
    EXPECT_EQ(b.Take(), "<x> 2|");
}

TEST_F(GlobalQueueTest, FlushToAllSendsWhatWasStoredForEveryoneToLoggedInUsers) {
    Peer &online = NewUser("online");
    Peer &joining = NewUser("joining", "10.0.0.8", STATE_AWAIT_SLOT);
    globalQ->Store("<x> bye|", 8);
    globalQ->OPStore("<x> ops|", 8);
    // Sends without a send phase. The operator item must not leak to the ordinary user, and the
    // one still waiting for a slot gets nothing.
    globalQ->FlushToAll();
    EXPECT_EQ(online.Take(), "<x> bye|");
    EXPECT_EQ(joining.Take(), "");
}

}  // namespace
