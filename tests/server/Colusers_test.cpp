/*
 * Checks the shared colUsers object: its cached list texts, main-chat flood lock, reconnect
 * records, shutdown flush and walk array. Most tests create peers through the fixture, call
 * colUsers or the User functions directly, then compare either the cached buffers or the bytes a
 * peer received. Chat lines and replies are read with Take(), and chat has to go through
 * SendPhase() first. Time is mostly simulated with Seconds() and a preset calendar, so the flood
 * and reconnect cases depend on the exact order of clock steps. The shutdown test measures real
 * time instead.
 */
#include <chrono>

#include "Listsfixture.h"
#include "foundation/Languagemanager.h"
#include "server/Udpdebug.h"
#include "tests/support/Textcount.h"

namespace {

using liststest::ListsTest;
using liststest::Peer;
using liststest::Unzip;

class ColUsersTest : public ListsTest {};

// Each call passes the nick's length separately, and the bool says whether the nick also belongs
// in the operator list, on removal as well as on adding. "cab" goes in before "ab" on purpose: the
// text "ab$$" then occurs first inside "cab$$", so a plain substring search would cut the wrong
// entry.
TEST_F(ColUsersTest, NickAndOpListsFollowAddsAndRemovesWithCommandWordNicks) {
    colUsers->Add2NickList("a", 1, false);
    colUsers->Add2NickList("NickList", 8, false);
    colUsers->Add2NickList("OpList", 6, true);
    colUsers->Add2NickList("cab", 3, false);
    colUsers->Add2NickList("ab", 2, true);
    EXPECT_EQ(NickList(), "$NickList a$$NickList$$OpList$$cab$$ab$$|");
    EXPECT_EQ(OpList(), "$OpList OpList$$ab$$|");

    // Whole entries only: removing ab leaves cab alone.
    colUsers->DelFromNickList("ab", true);
    EXPECT_EQ(NickList(), "$NickList a$$NickList$$OpList$$cab$$|");
    EXPECT_EQ(OpList(), "$OpList OpList$$|");

    // A nick equal to the list's command word removes its own entry, never the head.
    colUsers->DelFromNickList("NickList", false);
    EXPECT_EQ(NickList(), "$NickList a$$OpList$$cab$$|");
    colUsers->DelFromNickList("OpList", true);
    EXPECT_EQ(NickList(), "$NickList a$$cab$$|");
    // An emptied list keeps its head and closing bar, so what is cached is still a complete
    // command.
    EXPECT_EQ(OpList(), "$OpList |");

    // The first entry is found like the others.
    colUsers->DelFromNickList("a", false);
    colUsers->DelFromNickList("cab", false);
    EXPECT_EQ(NickList(), "$NickList |");
    EXPECT_EQ(colUsers->nickList[colUsers->ui32NickListLen], '\0');
}

// The compressed length is the marker for a cached copy, and 0 means there is none. The value 42
// only has to be nonzero: it must survive removals that find nothing, including "alic", a mere
// prefix of "alice", and drop to 0 once an entry really goes.
TEST_F(ColUsersTest, RemovingAnAbsentNickKeepsTheListAndItsCompressedCopy) {
    colUsers->Add2NickList("alice", 5, false);
    colUsers->ui32ZNickListLen = 42;  // a compressed copy made by the list sender
    colUsers->DelFromNickList("bob", false);
    colUsers->DelFromNickList("alic", false);
    EXPECT_EQ(NickList(), "$NickList alice$$|");
    EXPECT_EQ(colUsers->ui32ZNickListLen, 42u);
    colUsers->DelFromNickList("alice", false);
    EXPECT_EQ(colUsers->ui32ZNickListLen, 0u);
}

TEST_F(ColUsersTest, UserIpListKeepsNickAndAddress) {
    Peer &a = NewUser("a", "1.2.3.4");
    Peer &b = NewUser("b", "5.6.7.8");
    colUsers->Add2UserIP(a.u);
    colUsers->Add2UserIP(b.u);
    EXPECT_EQ(UserIPList(), "$UserIP a 1.2.3.4$$b 5.6.7.8$$|");
    colUsers->DelFromUserIP(a.u);
    EXPECT_EQ(UserIPList(), "$UserIP b 5.6.7.8$$|");
    colUsers->DelFromUserIP(b.u);
    EXPECT_EQ(UserIPList(), "$UserIP |");
}

TEST_F(ColUsersTest, MyInfoListsAppendAndRemoveWholeEntries) {
    Peer &a = NewUser("a");
    Peer &b = NewUser("b");
    const std::string sA = "$MyINFO $ALL a x$ $LAN\x01$$1$|";
    const std::string sB = "$MyINFO $ALL b y$ $LAN\x01$$2$|";
    UserSetMyInfo(a.u, sA.c_str(), static_cast<uint32_t>(sA.size()));
    UserSetMyInfo(b.u, sB.c_str(), static_cast<uint32_t>(sB.size()));
    colUsers->Add2MyInfos(a.u);
    colUsers->Add2MyInfos(b.u);
    const std::string sBot = "$MyINFO $ALL bot hub bot$ $\x01$$0$|";
    // The bot's entry is found by its full text, so adding the same string twice leaves one copy
    // and removing it needs that same string again.
    colUsers->AddBot2MyInfos(sBot.c_str());
    colUsers->AddBot2MyInfos(sBot.c_str());  // already there
    EXPECT_EQ(std::string(colUsers->myInfos, colUsers->ui32MyInfosLen), sA + sB + sBot);

    colUsers->RemoveFromMyInfos(a.u);
    EXPECT_EQ(std::string(colUsers->myInfos, colUsers->ui32MyInfosLen), sB + sBot);
    colUsers->RemoveBotFromMyInfos(sBot.c_str());
    colUsers->RemoveFromMyInfos(b.u);
    // Unlike the nick and operator lists, this buffer has no head or closing bar of its own, so
    // removing the last entry leaves length 0 and an empty string.
    EXPECT_EQ(colUsers->ui32MyInfosLen, 0u);
    EXPECT_EQ(colUsers->myInfos[0], '\0');
}

// A ZPipe user asking for the lists gets them compressed; they inflate to the
// cached texts, and the cached compressed copies are reused by the next user.
TEST_F(ColUsersTest, CompressedListsInflateToTheCachedTexts) {
    for (int i = 0; i < 60; i++) {
        Peer &p = NewUser("user" + std::to_string(i), ("10.0." + std::to_string(i) + ".1").c_str(), STATE_AWAIT_SLOT);
        // Every third user, i = 0, 3 ... 57, is an operator, which puts 20 of the 60 nicks in the
        // operator list as well.
        if (i % 3 == 0) p.u->ui32UserFlags |= UF_OPERATOR;
        const std::string sInfo = "$MyINFO $ALL " + std::string(p.u->Nick) + " some description$ $LAN\x01$$" +
                                  std::to_string(1000 * i) + "$|";
        UserSetMyInfoTag(p.u, sInfo.c_str(), static_cast<uint32_t>(sInfo.size()));
        UserAddToLists(p.u);
        p.u->ui8LoginState = STATE_ONLINE;
    }
    Peer &z = NewUser("zuser");
    z.u->ui32UserFlags |= UF_ZPIPE | UF_USERIP2;
    // The flag alone does not bring the IP list: this user has UF_USERIP2 set, yet the expected
    // stream below ends with the operator list.
    z.u->iProfile = 3;  // Reg: no op chat, no $UserIP
    UserAddUserList(z.u);
    const std::string sWire = z.Take();
    EXPECT_NE(sWire.find("$ZOn|"), std::string::npos);

    // The setting decides which cached MyINFO text users are sent, so the expected text has to be
    // picked the same way.
    const std::string sMyInfos = SettingManager->ui8FullMyINFOOption == 0
                                     ? std::string(colUsers->myInfosTag, colUsers->ui32MyInfosTagLen)
                                     : std::string(colUsers->myInfos, colUsers->ui32MyInfosLen);
    EXPECT_EQ(Unzip(sWire), NickList() + sMyInfos + OpList());
    EXPECT_LT(sWire.size(), Unzip(sWire).size());
    ASSERT_NE(colUsers->ui32ZNickListLen, 0u);
    EXPECT_EQ(Unzip(std::string(colUsers->sZNickList, colUsers->ui32ZNickListLen)), NickList());
    EXPECT_EQ(Unzip(std::string(colUsers->sZOpList, colUsers->ui32ZOpListLen)), OpList());

    // The IP list for a user with the right.
    Peer &ip = NewUser("ipuser");
    ip.u->ui32UserFlags |= UF_ZPIPE | UF_USERIP2;
    ip.u->iProfile = 0;
    // The stream is compared exactly, so the operator chat is switched off to leave just the four
    // lists in it.
    SettingManager->SetBool(SETBOOL_RegOpChat, false);
    UserAddUserList(ip.u);
    EXPECT_EQ(Unzip(ip.Take()), NickList() + std::string(colUsers->myInfosTag, colUsers->ui32MyInfosTagLen) +
                                    OpList() + UserIPList());
    EXPECT_EQ(Unzip(std::string(colUsers->sZUserIPList, colUsers->ui32ZUserIPListLen)), UserIPList());

    // A change drops the compressed copy.
    colUsers->DelFromNickList("user1", false);
    EXPECT_EQ(colUsers->ui32ZNickListLen, 0u);
}

// Sets a limit of 20 chat lines in 10 seconds and a lock of 10 seconds. With action 2, lines
// dropped during the lock still reach operators, prefixed with the sender's IP. Reports are on and
// go to main chat rather than as private messages, so the tests can find them by their "***".
class ChatGuardTest : public ListsTest {
protected:
    void Configure() override {
        SettingManager->SetShort(SETSHORT_GlobalMainChatMessages, 20);
        SettingManager->SetShort(SETSHORT_GlobalMainChatTime, 10);
        SettingManager->SetShort(SETSHORT_GlobalMainChatTimeOut, 10);
        SettingManager->SetShort(SETSHORT_GlobalMainChatAction, 2);
        SettingManager->SetBool(SETBOOL_DefloodReport, true);
        SettingManager->SetBool(SETBOOL_SendStatusMessagesAsPm, false);
    }
    void Chat(Peer &from, const std::string &sText) {
        const std::string sLine = "<" + std::string(from.u->Nick) + "> " + sText + "|";
        colUsers->SendChat2All(from.u, sLine.c_str(), sLine.size());
    }
};

TEST_F(ChatGuardTest, FloodLocksTheChatAndOperatorsSeeTheSenderIp) {
    struct Listener {
        int fd;
        uint16_t port;
    } l{};
    l.fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    // The port stays 0, so bind lets the system choose a free one and getsockname reads it back.
    // The listener is registered before the first chat line, since the count at the end covers all
    // of them.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(l.fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t al = sizeof a;
    getsockname(l.fd, reinterpret_cast<sockaddr *>(&a), &al);
    ASSERT_TRUE(UdpDebug->New("127.0.0.1", ntohs(a.sin_port), "test", true));

    Peer &op = NewUser("op", "10.0.0.2");
    op.u->ui32UserFlags |= UF_OPERATOR;
    op.u->iProfile = 1;  // has bNoDefloodMainChat
    Peer &user = NewUser("user", "10.0.0.3");
    Peer &spam = NewUser("spam", "10.0.0.4");

    const std::string sHubSec = SettingManager->sPreTexts[SETPRETXT_HubSec];
    const std::string sReport = "<" + sHubSec + "> *** " + LanguageManager->sTexts[LAN_GlobalChatFloodDetected] + ".|";

    // t = 1000: twenty lines pass, the 21st locks the chat.
    for (int i = 1; i <= 21; i++) Chat(spam, "line" + std::to_string(i));
    SendPhase();
    const std::string sUser = user.Take();
    const std::string sOp = op.Take();
    EXPECT_EQ(CountOf(sUser, "<spam> line"), 20u);
    EXPECT_EQ(sUser.find("line21"), std::string::npos);
    // The operator's 21 are the 20 passed lines plus line21 with its IP prefix, which the
    // substring count also matches.
    EXPECT_EQ(CountOf(sOp, "<spam> line"), 21u);
    EXPECT_NE(sOp.find("10.0.0.4 <spam> line21|"), std::string::npos);
    EXPECT_EQ(CountOf(sOp, sReport), 1u);
    EXPECT_EQ(CountOf(sUser, "***"), 0u);

    // An operator without main-chat flood limits passes during the lock.
    Chat(op, "ophere");
    // t = 1005: still above the limit, the lock is renewed; no second report.
    Seconds(5);
    // The window opened at 1000 is still running, so this is its 22nd line and over the limit of
    // 20. That moves the start of the lock from 1000 to 1005.
    Chat(spam, "line22");
    SendPhase();
    EXPECT_EQ(user.Take(), "<op> ophere|");
    const std::string sOp2 = op.Take();
    EXPECT_NE(sOp2.find("10.0.0.4 <spam> line22|"), std::string::npos);
    EXPECT_EQ(CountOf(sOp2, "***"), 0u);

    // t = 1011: a new window, but the renewed lock (from 1005) still holds.
    Seconds(6);
    // Eleven seconds after 1000 the count starts afresh, so this line is within the limit and does
    // not renew the lock. It is still dropped, because the lock lasts until 1005 + 10 = 1015.
    Chat(spam, "line23");
    SendPhase();
    EXPECT_EQ(user.Take(), "");
    EXPECT_EQ(op.Take(), "10.0.0.4 <spam> line23|");

    // t = 1015: ten seconds after the last renewal the next line frees the chat.
    Seconds(4);
    Chat(spam, "line24");
    SendPhase();
    EXPECT_EQ(user.Take(), "<spam> line24|");
    EXPECT_EQ(op.Take(), "<spam> line24|");

    // Every line, passed or dropped, reached the UDP debug listener.
    char buf[2048];
    size_t szLines = 0;
    // Reads without blocking until the socket is empty. The operator's "ophere" does not contain
    // "> line", so the total is 21 lines from the first burst plus line22, line23 and line24.
    for (;;) {
        ssize_t n = recv(l.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        if (std::string(buf, static_cast<size_t>(n)).find("> line") != std::string::npos) szLines++;
    }
    EXPECT_EQ(szLines, 24u);
    close(l.fd);
}

TEST_F(ChatGuardTest, LockedChatWithActionOneDropsLines) {
    SettingManager->SetShort(SETSHORT_GlobalMainChatAction, 1);
    Peer &op = NewUser("op", "10.0.0.2");
    op.u->ui32UserFlags |= UF_OPERATOR;
    Peer &spam = NewUser("spam", "10.0.0.4");
    for (int i = 1; i <= 25; i++) Chat(spam, "l" + std::to_string(i));
    SendPhase();
    const std::string sOp = op.Take();
    EXPECT_EQ(CountOf(sOp, "<spam> l"), 20u);
    EXPECT_EQ(CountOf(sOp, "***"), 1u);
}

TEST_F(ColUsersTest, ReconnectingTooSoonIsRefusedUntilTheRecordExpires) {
    platform::SetCalendarNowForTest(2000000);
    Peer &old = NewUser("bob", "10.0.0.5");
    old.u->iLoginTime = 2000000 - 3;  // connected for 3 s (MinReConnTime 10)
    Peer &longer = NewUser("carol", "10.0.0.5");
    // Exactly the minimum of 10 seconds, which is already long enough: carol may come back at
    // once.
    longer.u->iLoginTime = 2000000 - 10;
    colUsers->Add2RecTimes(old.u);
    colUsers->Add2RecTimes(longer.u);

    // The record matches on nick and IP together, ignoring the case of the nick. The wait is what
    // is left of the minimum, 10 - 3 = 7 seconds; the same IP with another nick, or the same nick
    // from another IP, is let in.
    Peer &again = NewUser("BOB", "10.0.0.5", STATE_AWAIT_NICK);
    EXPECT_TRUE(colUsers->CheckRecTime(again.u));
    const std::string sHubSec = SettingManager->sPreTexts[SETPRETXT_HubSec];
    EXPECT_EQ(again.Take(), "<" + sHubSec + "> Please wait 7 seconds before reconnect.|");

    Peer &other = NewUser("dave", "10.0.0.5", STATE_AWAIT_NICK);
    EXPECT_FALSE(colUsers->CheckRecTime(other.u));
    Peer &otherIp = NewUser("bob", "10.0.0.6", STATE_AWAIT_NICK);
    EXPECT_FALSE(colUsers->CheckRecTime(otherIp.u));
    Peer &carol = NewUser("carol", "10.0.0.5", STATE_AWAIT_NICK);
    EXPECT_FALSE(colUsers->CheckRecTime(carol.u));

    Seconds(6);
    EXPECT_TRUE(colUsers->CheckRecTime(again.u));
    EXPECT_NE(again.Take().find("Please wait 1 seconds"), std::string::npos);
    Seconds(1);
    EXPECT_FALSE(colUsers->CheckRecTime(again.u));
}

TEST_F(ColUsersTest, ReconnectRecordKeepsLoginTimesPast2038) {
    // This is past 2147483647, the largest signed 32-bit second count. Cut to 32 bits, the login
    // time would turn negative, the session would look decades long and the reconnect would not be
    // refused.
    platform::SetCalendarNowForTest(int64_t{4102444800});  // year 2100
    Peer &old = NewUser("bob", "10.0.0.5");
    EXPECT_EQ(old.u->iLoginTime, int64_t{4102444800});
    colUsers->Add2RecTimes(old.u);
    Peer &again = NewUser("bob", "10.0.0.5", STATE_AWAIT_NICK);
    EXPECT_TRUE(colUsers->CheckRecTime(again.u));
}

TEST_F(ColUsersTest, CloseAllUsersFlushesThenGivesUpOnAStuckUser) {
    Peer &idle = NewUser("idle");
    Peer &reader = NewUser("reader");
    Peer &stuck = NewUser("stuck");
    const int iSmall = 4096;
    // A small send buffer and a client that does not read keep most of the 100000 bytes queued, so
    // the flush for this user cannot finish. The closing call must wait about five seconds for it
    // and then drop it.
    setsockopt(stuck.u->Socket, SOL_SOCKET, SO_SNDBUF, &iSmall, sizeof iSmall);
    const std::string sBig(100000, 'x');
    UserQueueData(stuck.u, sBig.c_str(), sBig.size());
    UserQueueData(reader.u, "hello|", 6);

    const auto t0 = std::chrono::steady_clock::now();
    colUsers->CloseAllUsers();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // CloseAllUsers deletes the User objects, so the peers must let go of their pointers before
    // anything uses them again.
    idle.u = reader.u = stuck.u = nullptr;  // deleted

    EXPECT_EQ(colUsers->llist, nullptr);
    EXPECT_EQ(colUsers->elist, nullptr);
    EXPECT_GE(ms, 4900);
    EXPECT_LT(ms, 8000);
    reader.Take();
    EXPECT_EQ(reader.in, "hello|");
    // Every hub end is closed: the clients see the end of the stream.
    char c;
    EXPECT_EQ(recv(idle.fd, &c, 1, 0), 0);
}

}  // namespace

namespace {

// The walk array and the linked list agree on who is linked and in which order, through
// unlinks, compaction and later links.
std::vector<User *> ListOrder() {
    std::vector<User *> v;
    for (User *u = colUsers->llist; u != nullptr; u = u->next) v.push_back(u);
    return v;
}

std::vector<User *> WalkedOrder() {
    std::vector<User *> v;
    // Unlinking leaves a null slot in the array until compaction, so anyone walking it has to skip
    // nulls.
    for (User *u : colUsers->WalkOrder()) {
        if (u != nullptr) v.push_back(u);
    }
    return v;
}

TEST_F(ColUsersTest, WalkOrderFollowsTheUserListThroughUnlinksAndCompaction) {
    std::vector<User *> users;
    for (int i = 0; i < 40; i++) {
        // These users are made without the fixture and belong to the test: unlinking does not free
        // them, so they are deleted at the end, once nothing links to them.
        users.push_back(new User());
        ASSERT_TRUE(colUsers->LinkUser(users.back()));
    }
    // Unlink the first, the last and every third one between them.
    for (size_t i = 0; i < users.size(); i++) {
        // Removes 0, 39 and the thirteen indices 1, 4 ... 37, which is 15 of 40 and leaves 25.
        if (i == 0 || i == users.size() - 1 || i % 3 == 1) colUsers->UnlinkUser(users[i]);
    }
    colUsers->UnlinkUser(users[1]);  // a second unlink changes nothing
    EXPECT_EQ(WalkedOrder(), ListOrder());
    EXPECT_EQ(ListOrder().size(), 25u);

    colUsers->CompactWalkOrder();  // 15 holes in 40: compacted
    ASSERT_EQ(colUsers->WalkOrder().size(), 25u);
    for (size_t i = 0; i < colUsers->WalkOrder().size(); i++) {
        // Each user stores its own array index for unlinking, so compaction has to rewrite it for
        // the users it moves.
        EXPECT_EQ(colUsers->WalkOrder()[i]->ui32WalkSlot, i);
    }
    EXPECT_EQ(WalkedOrder(), ListOrder());

    // Users linked later come last in both, and unlinking after a compaction finds its slot.
    User *late = new User();
    ASSERT_TRUE(colUsers->LinkUser(late));
    // The sixth survivor is users[9], which compaction moved from slot 9 to slot 5. A stale index
    // would clear another user's slot.
    colUsers->UnlinkUser(ListOrder()[5]);
    EXPECT_EQ(WalkedOrder(), ListOrder());
    EXPECT_EQ(WalkedOrder().back(), late);

    users.push_back(late);
    // Sixteen of these 41 are already unlinked, so the loop also relies on repeated unlinks being
    // harmless. Once the last user goes, the array is empty without a further compaction.
    for (User *u : users) colUsers->UnlinkUser(u);
    EXPECT_TRUE(colUsers->WalkOrder().empty());
    EXPECT_EQ(colUsers->llist, nullptr);
    for (User *u : users) delete u;
}

}  // namespace
