/*
 * Takes hand-built users through joining the hub's lists and leaving them, and compares the exact
 * text of the shared lists, the global counters and what each peer receives. Ready prepares a user
 * with its MyINFO, Join puts it into the lists and raises the counters, and UserClose has to undo
 * both. Output to other users is queued first, so a test runs SendPhase before it checks a
 * broadcast such as $Quit. Further tests cover the lists sent at login, the deferred commands a
 * user holds, and the setting that selects which MyINFO forms are kept.
 */
#include "Listsfixture.h"
#include "server/Myinfo.h"

namespace {

using liststest::ListsTest;
using liststest::Peer;

class UserLoginTest : public ListsTest {
protected:
    // A user that completed its login data and waits for a login slot.
    Peer &Ready(const std::string &sNick, const char *sIP = "10.0.0.1", bool bOp = false,
                const std::string &sShare = "100") {
        Peer &p = NewUser(sNick, sIP, STATE_AWAIT_SLOT);
        if (bOp) p.u->ui32UserFlags |= UF_OPERATOR;
        // The share size is one of the fields in this text, so the sShare argument ends up in
        // iShareSize, which Join adds to the hub total.
        const std::string s = "$MyINFO $ALL " + sNick + " d<++ V:1,M:A,H:1/0/0,S:3>$ $LAN\x01$$" + sShare + "$|";
        UserSetMyInfoTag(p.u, s.c_str(), static_cast<uint32_t>(s.size()));
        return p;
    }
    // What the service loop does around UserAddToLists.
    void Join(Peer &p) {
        UserAddToLists(p.u);
        // UserAddToLists does not touch these counters, but UserClose lowers them for a listed
        // user. Without these lines a close would leave them out of balance.
        ui32Online++;
        ui64HubShare += p.u->iShareSize;
        // The flag records that this share is part of the total, so closing knows to take it out
        // again, and clears the flag as it does.
        p.u->ui32UserFlags |= UF_SHARE_IN_TOTAL;
        p.u->ui8LoginState = STATE_ONLINE;
    }
    static std::string MyInfos() { return std::string(colUsers->myInfos, colUsers->ui32MyInfosLen); }
    static std::string MyInfosTag() { return std::string(colUsers->myInfosTag, colUsers->ui32MyInfosTagLen); }
};

TEST_F(UserLoginTest, JoiningAndClosingKeepTheListsAndCounters) {
    Peer &a = Ready("alice", "10.0.0.1", false, "100");
    Peer &b = Ready("bob", "10.0.0.2", true, "50");
    Join(a);
    Join(b);
    EXPECT_EQ(NickList(), "$NickList alice$$bob$$|");
    EXPECT_EQ(OpList(), "$OpList bob$$|");
    EXPECT_EQ(UserIPList(), "$UserIP alice 10.0.0.1$$bob 10.0.0.2$$|");
    // The cached texts are the users' own strings joined in the order they came in, with nothing
    // between them.
    EXPECT_EQ(MyInfosTag(), std::string(a.u->MyInfoTag) + b.u->MyInfoTag);
    EXPECT_EQ(MyInfos(), std::string(a.u->MyInfo) + b.u->MyInfo);
    EXPECT_EQ(ui32Online.load(), 2u);
    EXPECT_EQ(ui64HubShare.load(), 150u);

    Peer &watcher = NewUser("watcher");
    // Bob is the operator, so his close has to remove him from each list as well as from the
    // counters: the share falls from 150 to 100 and the operator list becomes empty.
    UserClose(b.u);
    EXPECT_EQ(b.u->ui8LoginState, STATE_DEAD);  // nothing left to send
    EXPECT_EQ(NickList(), "$NickList alice$$|");
    EXPECT_EQ(OpList(), "$OpList |");
    EXPECT_EQ(UserIPList(), "$UserIP alice 10.0.0.1$$|");
    EXPECT_EQ(MyInfosTag(), std::string(a.u->MyInfoTag));
    EXPECT_EQ(MyInfos(), std::string(a.u->MyInfo));
    EXPECT_EQ(ui32Online.load(), 1u);
    EXPECT_EQ(ui64HubShare.load(), 100u);
    EXPECT_EQ(b.u->ui32UserFlags & UF_SHARE_IN_TOTAL, 0u);

    // The $Quit waits until the send phase. It goes to the watcher too, though that user never
    // joined the lists.
    SendPhase();
    EXPECT_EQ(watcher.Take(), "$Quit bob|");
    EXPECT_EQ(a.Take(), "$Quit bob|");

    // A second close does nothing.
    UserClose(b.u);
    // If the second close were not ignored, Alice would be counted out in Bob's place.
    EXPECT_EQ(ui32Online.load(), 1u);
}

TEST_F(UserLoginTest, ShortConnectionLeavesAReconnectRecordUnlessClosedWithoutQuit) {
    Peer &a = Ready("alice");
    Peer &b = Ready("bob", "10.0.0.2");
    Join(a);
    Join(b);
    UserClose(a.u, true);  // redirect-all: no $Quit, no record
    UserClose(b.u);
    EXPECT_EQ(ui32Online.load(), 0u);
    // The same nicks return from the same addresses. CheckRecTime is true only for Bob, whose
    // normal close left a record.
    Peer &a2 = NewUser("alice", "10.0.0.1", STATE_AWAIT_NICK);
    Peer &b2 = NewUser("bob", "10.0.0.2", STATE_AWAIT_NICK);
    EXPECT_FALSE(colUsers->CheckRecTime(a2.u));
    EXPECT_TRUE(colUsers->CheckRecTime(b2.u));
    Peer &w = NewUser("w");
    SendPhase();
    EXPECT_EQ(w.Take(), "$Quit bob|");
}

TEST_F(UserLoginTest, ClosingBeforeTheListsTouchesOnlyTheTables) {
    Peer &p = Ready("early");
    p.u->ui8LoginState = STATE_LOGIN_COMPLETE;
    hashManager->Add(p.u);
    // The flag goes together with the table entry: it tells the close that there is an entry to
    // remove. The user was never listed or counted, so no counter changes and no $Quit is sent.
    p.u->ui32UserFlags |= UF_IN_NICK_TABLE;
    Peer &w = NewUser("w");
    const uint32_t ui32Before = ui32Online.load();
    UserClose(p.u);
    EXPECT_EQ(hashManager->FindUser("early", 5), nullptr);
    EXPECT_EQ(ui32Online.load(), ui32Before);
    EXPECT_EQ(NickList(), "$NickList |");
    SendPhase();
    EXPECT_EQ(w.Take(), "");
}

TEST_F(UserLoginTest, ClosingWithPendingOutputFlushesForAtMostOneHundredPhases) {
    Peer &p = Ready("slow");
    Join(p);
    // With a small socket buffer and a peer that does not read, the 50000 bytes cannot all leave
    // at once. The close therefore finds pending output and stops at STATE_CLOSING instead of
    // going straight to STATE_DEAD.
    const int iSmall = 4096;
    setsockopt(p.u->Socket, SOL_SOCKET, SO_SNDBUF, &iSmall, sizeof iSmall);
    const std::string sBig(50000, 'x');
    UserSendNow(p.u, sBig.c_str(), sBig.size());
    UserClose(p.u);
    EXPECT_EQ(p.u->ui8LoginState, STATE_CLOSING);
    ASSERT_NE(p.u->uLogInOut, nullptr);
    // This is the countdown of phases the user may still use to flush, seen here at its starting
    // value.
    EXPECT_EQ(p.u->uLogInOut->iToCloseLoops, 100u);
    // A closing user gets nothing new.
    const uint32_t ui32Len = p.u->ui32SendBufDataLen;
    UserQueueData(p.u, "more|", 5);
    EXPECT_EQ(p.u->ui32SendBufDataLen, ui32Len);
}

TEST_F(UserLoginTest, ListsWithTheOperatorChatEntryLeaveTheCacheUnchanged) {
    SettingManager->SetBool(SETBOOL_RegBot, false);
    SettingManager->SetBool(SETBOOL_RegOpChat, true);
    SettingManager->SetText(SETTXT_OpChatNick, "OpChat");
    Peer &a = Ready("alice", "10.0.0.1", true);
    Join(a);
    // Copies of the shared lists are taken first. The operator chat entry is meant for certain
    // users only, so it must be gone from the caches once their copy has been made.
    const std::string sNicks = NickList(), sOps = OpList();

    Peer &op = NewUser("op");
    op.u->iProfile = 1;  // bAllowedOPChat
    UserAddUserList(op.u);
    // The flag is set while the lists wait in the user's send buffer, and taking the output clears
    // it.
    EXPECT_NE(op.u->ui32UserFlags & UF_LISTS_IN_SENDBUF, 0u);
    const std::string sOpChatInfo(SettingManager->sPreTexts[SETPRETXT_OpChatMyInfo],
                                  SettingManager->ui16PreTextsLens[SETPRETXT_OpChatMyInfo]);
    EXPECT_EQ(op.Take(), "$NickList alice$$OpChat$$|" + MyInfosTag() + sOpChatInfo + "$OpList alice$$OpChat$$|");
    EXPECT_EQ(op.u->ui32UserFlags & UF_LISTS_IN_SENDBUF, 0u);  // all sent: buffer freed

    Peer &user = NewUser("user");
    UserAddUserList(user.u);
    EXPECT_EQ(user.Take(), sNicks + MyInfos() + sOps);
    EXPECT_EQ(NickList(), sNicks);
    EXPECT_EQ(OpList(), sOps);
    // Adding the entry moves the end of the text, so the terminator has to be back at the restored
    // length.
    EXPECT_EQ(colUsers->nickList[colUsers->ui32NickListLen], '\0');

    // A NoHello user gets no nick list.
    Peer &quick = NewUser("quick");
    quick.u->ui32UserFlags |= UF_NOHELLO;
    UserAddUserList(quick.u);
    EXPECT_EQ(quick.Take(), MyInfos() + sOps);
}

TEST_F(UserLoginTest, DeferredCommandsAreKeptAndJoinedPerTarget) {
    Peer &from = NewUser("from");
    Peer &to = NewUser("to");
    Peer &other = NewUser("other");
    char pm1[] = "$To: to From: from $<from> one|";
    char pm2[] = "$To: to From: from $<from> two|";
    char ctm[] = "$ConnectToMe other 1.2.3.4:5|";
    char hello[] = "$Hello from|";
    // The last argument marks a private message to be counted. Both messages to the same user
    // share one record even though a command for another user came between them, giving a count of
    // 2; the $ConnectToMe record keeps 0.
    UserAddPrcsdCmd(from.u, PRCSD_TO_USER, pm1, strlen(pm1), to.u, true);
    UserAddPrcsdCmd(from.u, PRCSD_TO_USER, ctm, strlen(ctm), other.u);
    UserAddPrcsdCmd(from.u, PRCSD_TO_USER, pm2, strlen(pm2), to.u, true);
    // A command with no target goes into the user's own queue, cmdStrt, apart from the per-target
    // records.
    UserAddPrcsdCmd(from.u, PRCSD_HELLO, hello, strlen(hello), nullptr);

    QueuedToUserCmd *first = from.u->cmdToUserStrt;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->To, to.u);
    EXPECT_EQ(std::string(first->sCommand, first->iLen), std::string(pm1) + pm2);
    EXPECT_EQ(first->iPmCount, 2u);
    EXPECT_EQ(first->iLoops, 0u);
    EXPECT_STREQ(first->ToNick, "to");
    ASSERT_NE(first->next, nullptr);
    EXPECT_EQ(first->next->iPmCount, 0u);
    EXPECT_EQ(first->next, from.u->cmdToUserEnd);
    ASSERT_NE(from.u->cmdStrt, nullptr);
    EXPECT_EQ(from.u->cmdStrt->cType, PRCSD_HELLO);
    EXPECT_STREQ(from.u->cmdStrt->sCommand, hello);

    from.u->ui8LoginState = STATE_NICK_ACCEPTED;
    // Closing drops both queues, so the pointer in first must not be used after this.
    UserClose(from.u);
    EXPECT_EQ(from.u->cmdToUserStrt, nullptr);
    EXPECT_EQ(from.u->cmdStrt, nullptr);
}

class FullMyInfoOptionTest : public UserLoginTest, public ::testing::WithParamInterface<int> {
protected:
    void Configure() override {
        SettingManager->SetShort(SETSHORT_FullMyINFOOption, static_cast<int16_t>(GetParam()));
        SettingManager->SetBool(SETBOOL_RegOpChat, false);
    }
};

TEST_P(FullMyInfoOptionTest, ListsAndMyInfoFormFollowTheOption) {
    const int iOption = GetParam();
    // Option 0 keeps only the tagged list, option 2 only the plain one, and option 1 keeps both.
    EXPECT_EQ(colUsers->myInfos != nullptr, iOption != 0);
    EXPECT_EQ(colUsers->myInfosTag != nullptr, iOption != 2);
    Peer &a = Ready("alice");
    Join(a);
    Peer &full = NewUser("full");
    full.u->iProfile = 0;  // bSendFullMyinfos
    Peer &plain = NewUser("plain");
    UserAddUserList(full.u);
    UserAddUserList(plain.u);
    const std::string sTag = a.u->MyInfoTag;
    // With option 0 the plain form may not exist, so a null pointer is read as an empty string.
    const std::string sHub = a.u->MyInfo == nullptr ? "" : a.u->MyInfo;
    EXPECT_NE(sTag, sHub);
    const std::string sNicks = NickList();
    // The profile that asks for full MyINFOs gets the tagged form unless only the plain one is
    // kept, and the ordinary user the reverse. The two differ only with option 1.
    EXPECT_EQ(full.Take(), sNicks + (iOption == 2 ? sHub : sTag));
    EXPECT_EQ(plain.Take(), sNicks + (iOption == 0 ? sTag : sHub));

    UserClose(a.u);
    // Both lengths are unsigned, so a sum of zero shows that each list is empty.
    EXPECT_EQ(colUsers->ui32MyInfosLen + colUsers->ui32MyInfosTagLen, 0u);
}

INSTANTIATE_TEST_SUITE_P(Options, FullMyInfoOptionTest, ::testing::Values(0, 1, 2));

}  // namespace
