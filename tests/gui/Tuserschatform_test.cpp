// The users and chat window on a serving hub: raw clients online by nick, a UDP debug listener
// and a scripted prompter; the kick and ban from the popup, the admin's chat line, the nick list
// with its popup rules, the bounded trace, and what it all costs.
#include "gui/Tuserschatform.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "foundation/Hashbanmanager.h"
#include "foundation/Hashregmanager.h"
#include "foundation/Qvstring.h"
#include "gui/Cp1252.h"
#include "gui/Tnewuserform.h"
#include "platform/Clock.h"
#include "server/Colusers.h"
#include "tests/gui/support/Guitest.h"
#include "tests/support/Listeduser.h"
#include "tests/support/Servinghub.h"

using namespace hubtest;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Splits at every line break and keeps empty parts, so n breaks give n + 1 parts and an empty text
// gives one empty part. MemoLines therefore treats an empty memo separately.
std::vector<std::string> Split(const std::string &s) {
    std::vector<std::string> v;
    size_t szAt = 0;
    for (size_t p; (p = s.find('\n', szAt)) != std::string::npos; szAt = p + 1) v.push_back(s.substr(szAt, p - szAt));
    v.push_back(s.substr(szAt));
    return v;
}

// "[hh:mm] " as the memo writes it: two digits, a colon, two digits.
bool TimeStamped(const std::string &sLine, const std::string &sText) {
    // The stamp takes 8 characters, so "hello" needs a line of 13. The length is compared first,
    // which guarantees that the positions looked at afterwards exist.
    return sLine.size() == 8 + sText.size() && sLine[0] == '[' && sLine[3] == ':' && sLine[6] == ']' &&
           sLine[7] == ' ' && sLine.compare(8, std::string::npos, sText) == 0;
}

// A hub with raw clients and a debug listener, plus one window that a test opens when it needs it.
// Hub and window run in the test's own thread, so a test drives both: hub phases through the
// waiting helpers, and the memo through FlushTrace.
class UsersChat : public RelayFixture {
protected:
    // The window goes before the hub is taken down, so the hub does not stop with the window still
    // attached. In a test that opened none the pointer is null and the delete does nothing.
    void TearDown() override {
        delete pWindow;
        RelayFixture::TearDown();
    }
    // Meant to be called once in a test: pWindow holds a single window, and TearDown deletes just
    // that one. The window is not shown; tests that need layout or painting show it themselves.
    TUsersChatWindow &Open() {
        pWindow = new TUsersChatWindow(nullptr);
        return *pWindow;
    }
    // Traced lines wait in a queue until a flush moves them to the memo. Flushing here makes the
    // result independent of the window's timer.
    std::vector<std::string> MemoLines() {
        pWindow->FlushTrace();
        const std::string s = ToHubString(pWindow->Memo1->toPlainText());
        return s.empty() ? std::vector<std::string>{} : Split(s);
    }
    std::string LastMemoLine() {
        const std::vector<std::string> v = MemoLines();
        return v.empty() ? std::string() : v.back();
    }
    std::vector<std::string> Listed() const { return pWindow->Model->Nicks(); }
    // The enabled states as the last UserPopupPopup left them, in the order info, kick, ban, op
    // user. Call that first, since selecting a nick alone is not expected to change them.
    UsersChatLogic::PopupItems Items() const {
        return {pWindow->Info->isEnabled(), pWindow->Kick->isEnabled(), pWindow->Banuser->isEnabled(),
                pWindow->Opuser->isEnabled()};
    }
    // Turns on the status messages to operators; bPm chooses between a private message and a line
    // in the main chat.
    void StatusMessages(bool bPm) {
        SettingManager->SetBool(SETBOOL_SendStatusMessages, true);
        SettingManager->SetBool(SETBOOL_SendStatusMessagesAsPm, bPm);
    }
    std::string Sec() const { return HubSecNick(); }

    // Answers the dialogs in place of a person: it hands out the texts in inputs and notes each
    // question in asked. With no input left it acts as a cancel, which is not the same as an empty
    // text.
    guitest::ScriptedPrompter prompt;
    TUsersChatWindow *pWindow = nullptr;
};

TEST_F(UsersChat, KickWithAReasonTellsEveryoneAndBansForTheDefaultTime) {
    StatusMessages(false);
    Client &target = Online("target");
    Client &op = OnlineAs("oper", 1);
    Client &by = Online("bystander");
    TUsersChatWindow &w = Open();
    // The automatic update is not ticked, so the list stays empty until this refresh.
    w.UserListUpdateClick();
    EXPECT_EQ(Listed(), (std::vector<std::string>{"bystander", "oper", "target"}));
    w.Select("target");
    prompt.inputs = {"spam|links"};  // the "|" goes
    // Taken before the kick, as the base for the expiry checked below.
    const int64_t i64Now = platform::CalendarNow();
    w.OnKickUserClick();

    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].kind, "input");
    EXPECT_EQ(prompt.asked[0].caption.toStdString(), "Kick target");
    EXPECT_EQ(prompt.asked[0].text.toStdString(), "Reason:");
    ASSERT_TRUE(WaitClosed(target));
    const std::string sKick = "<" + Sec() + "> You are being kicked because: spamlinks|";
    // Compares the end of what the target received: the reason has to be the last thing sent
    // before the connection closes.
    EXPECT_TRUE(target.in.size() >= sKick.size() && target.in.compare(target.in.size() - sKick.size(), sKick.size(), sKick) == 0)
        << target.in;
    ASSERT_TRUE(WaitFor(by, "$Quit target|"));
    ASSERT_TRUE(WaitFor(op, "<" + Sec() + "> *** Admin is kicking target with IP 127.0.0.1 because: spamlinks|"));
    // Checked after the operator has its line, so the status message has already been sent by then
    // and the bystander was left out of it.
    EXPECT_FALSE(Has(by, "is kicking")) << by.in;
    EXPECT_TRUE(udp.Saw("[SYS] User target (127.0.0.1) kicked by admin."));

    // The temporary ban lasts DefaultTempBanTime minutes, without a setter; the new login is refused.
    BanItem *pBan = hashBanManager->FindTempNick("target", 6);
    ASSERT_NE(pBan, nullptr);
    // The setting is in minutes and the expiry in seconds: a setting of 10 would put it 600
    // seconds after the kick. The tolerance of 2 covers the clock moving on between the two
    // readings.
    EXPECT_NEAR(double(pBan->tempbanexpire - i64Now), SettingManager->iShorts[SETSHORT_DefaultTempBanTime] * 60.0, 2);
    EXPECT_EQ(pBan->sBy, nullptr);
    EXPECT_STREQ(pBan->sReason, "spamlinks");
    Client &again = NewClient();
    const std::string sKey = ConnectForKey(again);
    // A second login under the same nick, with a correct key, so that the ban is the reason for
    // the refusal.
    again.Send("$Key " + sKey + "|$ValidateNick target|");
    ASSERT_TRUE(WaitClosed(again));
    EXPECT_TRUE(Has(again, Lang(LAN_SorryTempBanned))) << again.in;
}

TEST_F(UsersChat, KickStatusAsPrivateMessageAndWithoutAReason) {
    StatusMessages(true);
    Client &target = Online("target");
    Client &op = OnlineAs("oper", 1);
    TUsersChatWindow &w = Open();
    w.UserListUpdateClick();
    w.Select("target");
    // An empty text is an accepted dialog without a reason, so the kick goes ahead. Leaving inputs
    // empty would be a cancel.
    prompt.inputs = {""};
    w.OnKickUserClick();
    ASSERT_TRUE(WaitClosed(target));
    EXPECT_TRUE(Has(target, "<" + Sec() + "> You are being kicked...|")) << target.in;
    ASSERT_TRUE(WaitFor(op, "$To: oper From: " + Sec() + " $<" + Sec() +
                                "> *** Admin is kicking target with IP 127.0.0.1 because: No reason specified...|"))
        << op.in;
    BanItem *pBan = hashBanManager->FindTempNick("target", 6);
    ASSERT_NE(pBan, nullptr);
    // The wording about a missing reason is only for the operators' message; the ban itself stores
    // null, so code that reads sReason has to expect that.
    EXPECT_EQ(pBan->sReason, nullptr);
}

TEST_F(UsersChat, BanIsForGood) {
    StatusMessages(false);
    Client &target = Online("target");
    Client &op = OnlineAs("oper", 1);
    TUsersChatWindow &w = Open();
    w.UserListUpdateClick();
    w.Select("target");
    prompt.inputs = {"cheating"};
    w.OnBanUserClick();
    EXPECT_EQ(prompt.asked.at(0).caption.toStdString(), "Ban target");
    ASSERT_TRUE(WaitClosed(target));
    EXPECT_TRUE(Has(target, "<" + Sec() + "> You are being banned because: cheating|")) << target.in;
    ASSERT_TRUE(WaitFor(op, "<" + Sec() + "> *** Admin banned target with IP 127.0.0.1 because: cheating|"));
    EXPECT_TRUE(udp.Saw("[SYS] User target (127.0.0.1) banned by admin."));
    BanItem *pBan = hashBanManager->FindNick("target", 6);
    ASSERT_NE(pBan, nullptr);
    // A permanent ban has an expiry of 0 and is found by FindNick; the temporary lookup must not
    // return it.
    EXPECT_EQ(pBan->tempbanexpire, 0);
    EXPECT_EQ(hashBanManager->FindTempNick("target", 6), nullptr);
}

TEST_F(UsersChat, ATextTooLongIsNotSentButTheKickHappens) {
    StatusMessages(false);
    Client &target = Online("target");
    Client &op = OnlineAs("oper", 1);
    TUsersChatWindow &w = Open();
    w.UserListUpdateClick();
    w.Select("target");
    // Too long for the messages that would carry it. Those are dropped, while the disconnect, the
    // temporary ban and the debug line, none of which depend on them, still happen.
    prompt.inputs = {QString(1100, QLatin1Char('x'))};
    w.OnKickUserClick();
    ASSERT_TRUE(WaitClosed(target));
    EXPECT_FALSE(Has(target, "You are being kicked")) << target.in.substr(0, 300);
    // Gives a late message the time to arrive, so that its absence means something.
    Settle();
    EXPECT_FALSE(Has(op, "is kicking")) << op.in.substr(0, 300);
    EXPECT_NE(hashBanManager->FindTempNick("target", 6), nullptr);
    EXPECT_TRUE(udp.Saw("[SYS] User target (127.0.0.1) kicked by admin."));
}

TEST_F(UsersChat, KickAndBanNeedAnOnlineSelection) {
    Client &target = Online("target");
    TUsersChatWindow &w = Open();
    // Nothing is selected yet, so both actions have to end with the hint in the memo and without a
    // question.
    for (auto act : {&TUsersChatWindow::OnKickUserClick, &TUsersChatWindow::OnBanUserClick}) {
        (w.*act)();
        EXPECT_TRUE(TimeStamped(LastMemoLine(), "Select user!")) << LastMemoLine();
    }
    // Listed, then gone: nothing is asked, nothing banned.
    w.UserListAdd("ghost");
    w.Select("ghost");
    w.OnKickUserClick();
    w.OnBanUserClick();
    EXPECT_TRUE(prompt.asked.empty());
    // Cancel of the reason: nothing happens.
    w.UserListUpdateClick();
    w.Select("target");
    w.OnKickUserClick();
    // The dialog did come up this time, and having no scripted input it counts as cancelled.
    EXPECT_EQ(prompt.asked.size(), 1u);
    Settle();
    EXPECT_FALSE(target.closed);
    EXPECT_EQ(hashBanManager->FindTempNick("target", 6), nullptr);
}

TEST_F(UsersChat, AdminChatGoesToEveryoneOnceAndNeverHoldsASeparator) {
    Client &by = Online("bystander");
    TUsersChatWindow &w = Open();
    // Typed keys and inserted text reach the field in different ways, and the "|" has to be
    // dropped in both. It ends a command in the protocol, so one inside the text would cut the
    // chat line in two; the window adds the closing one itself.
    QTest::keyClicks(w.Chat, "he|l");
    w.Chat->insert("lo|");  // as a paste does
    EXPECT_EQ(w.Chat->text().toStdString(), "hello");
    QTest::keyClick(w.Chat, Qt::Key_Return);
    EXPECT_TRUE(w.Chat->text().isEmpty());
    EXPECT_TRUE(TimeStamped(LastMemoLine(), "<Admin> hello|")) << LastMemoLine();
    ASSERT_TRUE(WaitFor(by, "<Admin> hello|"));
    // Without the extra phases a second copy of the line could still be on its way when the copies
    // are counted.
    Settle();
    EXPECT_EQ(Count(by.in, "<Admin> hello|"), 1u);
    // The admin's own line shows in the memo but must not go out to the UDP debug listener.
    for (const std::string &s : udp.Lines()) EXPECT_EQ(s.find("hello"), std::string::npos) << s;

    // An empty line sends nothing.
    const size_t szLines = MemoLines().size();
    QTest::keyClick(w.Chat, Qt::Key_Return);
    EXPECT_EQ(MemoLines().size(), szLines);

    // CLS clears the memo.
    w.OnChatClsClick();
    EXPECT_TRUE(MemoLines().empty());
}

TEST_F(UsersChat, AdminChatWhileStoppedSendsNothing) {
    TUsersChatWindow &w = Open();
    ServerMan::StopServer();
    // The stop is carried out over the following phases, so the hub still counts as serving right
    // after the call.
    ASSERT_TRUE(RunUntil([] { return !bServing; }));
    w.Chat->setText("anyone");
    QTest::keyClick(w.Chat, Qt::Key_Return);
    // The unsent text stays in the field, so the admin does not lose it.
    EXPECT_EQ(w.Chat->text().toStdString(), "anyone");
    EXPECT_TRUE(MemoLines().empty());
}

TEST_F(UsersChat, ListFollowsLoginsWithAutoAndRefreshCounts) {
    Online("carol");
    TUsersChatWindow &w = Open();
    w.UsersAutoUpdBox->setChecked(true);  // runs the refresh
    EXPECT_EQ(Listed(), (std::vector<std::string>{"carol"}));
    EXPECT_TRUE(TimeStamped(LastMemoLine(), "Total: 1, Logged: 1, Closing: 0, Logging: 0")) << LastMemoLine();

    Client &b = Online("Bob");
    Online("alice");
    // No refresh was run for this: with the box ticked, each login puts its nick in its sorted
    // place, and case does not matter, so Bob stands between alice and carol.
    EXPECT_EQ(Listed(), (std::vector<std::string>{"alice", "Bob", "carol"}));
    b.Close();
    ASSERT_TRUE(RunUntil([&] { return Listed().size() == 2; }));
    EXPECT_EQ(Listed(), (std::vector<std::string>{"alice", "carol"}));

    // Someone half way through the login counts as logging in.
    Client &half = NewClient();
    // Stops the login after the key exchange, before a nick is given. Such a connection counts in
    // Total and in Logging but has no place in the list: alice, carol and this one make 3, of
    // which 2 are logged in.
    ConnectForKey(half);
    w.UserListUpdateClick();
    EXPECT_TRUE(TimeStamped(LastMemoLine(), "Total: 3, Logged: 2, Closing: 0, Logging: 1")) << LastMemoLine();

    // Unticked: only Refresh changes the list.
    w.UsersAutoUpdBox->setChecked(false);
    Online("dave");
    // dave is online but missing here, and carol and alice stay, because nothing refreshed the
    // list since the box was unticked.
    EXPECT_EQ(Listed(), (std::vector<std::string>{"alice", "carol"}));

    // The stop clears the list; a Refresh while stopped writes zeros and keeps the list.
    w.UsersAutoUpdBox->setChecked(true);
    ServerMan::StopServer();
    ASSERT_TRUE(RunUntil([] { return !bServing; }));
    EXPECT_TRUE(Listed().empty());
    // Put in by hand as a marker: if the refresh on a stopped hub cleared the list, it would be
    // gone.
    w.UserListAdd("kept");
    w.UserListUpdateClick();
    EXPECT_TRUE(TimeStamped(LastMemoLine(), "Total: 0, Logged: 0, Closing: 0, Logging: 0")) << LastMemoLine();
    EXPECT_EQ(Listed(), (std::vector<std::string>{"kept"}));
}

class OneCharNicks : public UsersChat {
    // Lets a nick of one character log in at all, so that the list's own rule is reached.
    void Configure() override { SettingManager->SetShort(SETSHORT_MinNickLen, 1); }
};

TEST_F(OneCharNicks, AreNotListedAndTheDebugLineSaysSo) {
    TUsersChatWindow &w = Open();
    w.UsersAutoUpdBox->setChecked(true);
    Online("x");
    // With two characters this nick is listed, which puts the limit at exactly one.
    Online("yz");
    EXPECT_EQ(Listed(), (std::vector<std::string>{"yz"}));
    EXPECT_TRUE(udp.Saw("[SYS] User nick length == 1, user wasn't added to UserList listbox. x (127.0.0.1)"));
}

TEST_F(UsersChat, NickListSortsIgnoringCaseAndKeepsEachOnce) {
    TUsersChatWindow &w = Open();
    // Six nicks go in and five stay: "ALPHA" equals "Alpha" when case is ignored, and the spelling
    // added first is kept. "Mike2" sorts after "mike" because it is longer.
    for (const char *s : {"mike", "Alpha", "zed", "beta", "ALPHA", "Mike2"}) w.UserListAdd(s);
    EXPECT_EQ(Listed(), (std::vector<std::string>{"Alpha", "beta", "mike", "Mike2", "zed"}));
    // Removal ignores case as well, and a nick that is not listed changes nothing.
    w.UserListRemove("MIKE");
    w.UserListRemove("nobody");
    EXPECT_EQ(Listed(), (std::vector<std::string>{"Alpha", "beta", "Mike2", "zed"}));
    w.UserListClear();
    EXPECT_TRUE(Listed().empty());
}

TEST_F(UsersChat, PopupRules) {
    OnlineAs("oper", 1);
    Client &plain = Online("plain");
    TUsersChatWindow &w = Open();
    w.UserListUpdateClick();
    using P = UsersChatLogic::PopupItems;
    w.UserPopupPopup();
    EXPECT_EQ(Items(), (P{false, false, false, false}));
    w.Select("oper");
    w.UserPopupPopup();
    // The operator is already registered, so the action to register is off, while for plain it is
    // on.
    EXPECT_EQ(Items(), (P{true, true, true, false}));
    w.Select("plain");
    w.UserPopupPopup();
    EXPECT_EQ(Items(), (P{true, true, true, true}));
    // Gone but still listed: the last state stays.
    w.Select("oper");
    // Leaves a state that differs from the one plain had while online. When the gone user then
    // still shows the last action as off, the popup has kept the old state and not worked out a
    // new one.
    w.UserPopupPopup();
    plain.Close();
    ASSERT_TRUE(RunUntil([&] { return Find("plain") == nullptr; }));
    w.Select("plain");
    w.UserPopupPopup();
    EXPECT_EQ(Items(), (P{true, true, true, false}));
    w.userList->clearSelection();
    w.UserPopupPopup();
    EXPECT_EQ(Items(), (P{false, false, false, false}));
    EXPECT_EQ(w.UserPopup->defaultAction(), w.Info);
    EXPECT_EQ(w.Info->text().toStdString(), "User info");
}

TEST_F(UsersChat, OpUserRegistersThroughTheEditor) {
    Register("known", "secret", 3);
    TUsersChatWindow &w = Open();
    // Both nicks are only in the list and not online; unlike kick and ban, registering does not
    // need a connected user.
    w.UserListAdd("known");
    w.UserListAdd("newbie");
    w.Select("known");
    w.OnOPUserClick();
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].caption.toStdString(), "Note");
    EXPECT_EQ(prompt.asked[0].text.toStdString(), "User is already registered!");
    EXPECT_EQ(prompt.asked[0].icon, Prompter::Icon::Warning);

    std::string sNick;
    // Queued before the click, because the editor runs its own event loop and OnOPUserClick
    // returns only when it closes. The function runs inside that loop, reads the nick the editor
    // was filled with and rejects it, which lets the click return.
    QTimer::singleShot(0, [&] {
        TnewUserForm *pForm = dynamic_cast<TnewUserForm *>(newUserForm);
        ASSERT_NE(pForm, nullptr);
        sNick = ToHubString(pForm->Nick->text());
        pForm->reject();
    });
    w.Select("newbie");
    w.OnOPUserClick();
    EXPECT_EQ(sNick, "newbie");
    EXPECT_EQ(newUserForm, nullptr);
    // Still the one note from before: the unregistered nick went straight to the editor.
    EXPECT_EQ(prompt.asked.size(), 1u);
}

TEST_F(UsersChat, TraceIsBoundedAndTimed) {
    TUsersChatWindow &w = Open();
    EXPECT_EQ(UsersChatForm, &w);
    for (int i = 0; i < 25000; i++) {
        const std::string s = "line " + std::to_string(i);
        w.ChatMemo(s.data(), s.size());
        // One flush on the way puts lines into the memo while more are to come, so both the limit
        // of the queue and the limit of the memo are put to use.
        if (i == 12000) w.FlushTrace();
    }
    EXPECT_LE(w.Pending.Size(), UsersChatLogic::TraceQueue::MAX_LINES);
    w.Memo(string("own"));
    const std::vector<std::string> lines = MemoLines();
    EXPECT_EQ(lines.size(), 10000u);
    EXPECT_TRUE(TimeStamped(lines.back(), "own")) << lines.back();
    // The memo keeps the newest 10000 lines. "own" is one of them, which leaves 9999 for the
    // numbered lines: 24999 down to 15001.
    EXPECT_TRUE(TimeStamped(lines.front(), "line 15001")) << lines.front();
    // The window's texts, and the screenshot a person looks at.
    w.UserListAdd("alice");
    w.UserListAdd("bob");
    w.show();
    EXPECT_EQ(w.windowTitle().toStdString(), "Users / Chat");
    EXPECT_EQ(w.size(), QSize(612, 426));
    guitest::SaveScreenshot(&w, "Tuserschatform");
}

// The memo follows new lines, also after the window was enlarged and shrunk back; scrolled up by
// the operator, it stays where it is.
TEST_F(UsersChat, MemoFollowsNewLinesAfterAResize) {
    TUsersChatWindow &w = Open();
    w.show();
    QScrollBar *pBar = w.Memo1->verticalScrollBar();
    // Writes n lines and flushes them, then lets events run so that the scroll bar's range is up
    // to date before it is read.
    auto add = [&](int n) {
        for (int i = 0; i < n; i++) w.Memo(string("line"));
        w.FlushTrace();
        guitest::RunEventsFor(20);
    };
    add(60);
    // Without an overflowing memo, value and maximum would both be 0 and the checks below would
    // prove nothing.
    ASSERT_GT(pBar->maximum(), 0);
    EXPECT_EQ(pBar->value(), pBar->maximum());
    // A taller window shortens the scroll range and pulls the value down with it. Shrinking it
    // again lengthens the range, but a scroll bar does not raise its value by itself, so the next
    // lines must still bring it to the end.
    w.resize(612, 1400);
    guitest::RunEventsFor(20);
    w.resize(612, 426);
    guitest::RunEventsFor(20);
    add(3);
    EXPECT_EQ(pBar->value(), pBar->maximum());
    // Plays the operator reading older lines: being away from the end has to switch the following
    // off.
    pBar->setValue(0);
    add(3);
    EXPECT_EQ(pBar->value(), 0);
}

// --- costs ---------------------------------------------------------------------

class UsersChatCost : public UsersChat {
protected:
    static constexpr int USERS = 10000;
    void SetUp() override {
        // Checked before the hub is set up, so a machine with too few descriptors skips the test
        // early. The 500 on top of one for each user are for the hub and the test itself.
        if (!listedusers::RaiseDescriptorLimit(USERS + 500)) GTEST_SKIP() << "needs " << USERS + 500 << " descriptors";
        UsersChat::SetUp();
    }
};

TEST_F(UsersChatCost, OpenAndRefreshWithTenThousandUsers) {
    for (int i = 0; i < USERS; i += 2) {
        int sv[2];
        // A socket pair gives two descriptors, and each end serves as one user's socket. That is
        // why the loop steps by two: 5000 pairs make the 10000 users, without a single login.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        for (int k = 0; k < 2; k++) {
            listedusers::AddListedUser(i + k, sv[k], 0, "d<++ V:0.868,M:A,H:1/0/0,S:3>$ $LAN(T3)\x01$$1000$|");
        }
    }
    const Clock::time_point t0 = Clock::now();
    TUsersChatWindow &w = Open();
    w.show();
    w.UsersAutoUpdBox->setChecked(true);
    QCoreApplication::processEvents();
    // Grabbing the window forces it to be painted, so the time taken includes the drawing and not
    // just the filling of the list.
    w.grab();
    const Clock::duration dOpen = Clock::now() - t0;
    const Clock::time_point t1 = Clock::now();
    // Measured apart from the first, because this refresh starts with a list that is already full.
    w.UserListUpdateClick();
    QCoreApplication::processEvents();
    w.grab();
    const Clock::duration dRefresh = Clock::now() - t1;
    EXPECT_EQ(Listed().size(), size_t(USERS));
    printf("open + refresh of %d users: %.1f ms; refresh: %.1f ms\n", USERS, Ms(dOpen), Ms(dRefresh));
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
    // Well under 200 ms alone (see the printed figures); the bound leaves room for a loaded machine.
    EXPECT_LT(Ms(dOpen), 1000.0);
    EXPECT_LT(Ms(dRefresh), 1000.0);
#endif
}

// The window with its port calls timed: what the service loop spends in it.
class TimedWindow : public TUsersChatWindow {
public:
    TimedWindow() : TUsersChatWindow(nullptr) {}
    // The time of both trace calls goes into one sum and each call counts as one line, so dividing
    // the two gives the mean cost of a traced line.
    void Memo(const string &s) override {
        const Clock::time_point t = Clock::now();
        TUsersChatWindow::Memo(s);
        dTrace += Clock::now() - t;
        szTraced++;
    }
    void ChatMemo(const char *s, size_t n) override {
        const Clock::time_point t = Clock::now();
        TUsersChatWindow::ChatMemo(s, n);
        dTrace += Clock::now() - t;
        szTraced++;
    }
    // Keeps the slowest flush, not the mean, because a single long update is what holds up the
    // loop. The block count is taken after each flush, so a memo that grew past its limit for a
    // while would be noticed even if it shrank later.
    void FlushTrace() override {
        const Clock::time_point t = Clock::now();
        TUsersChatWindow::FlushTrace();
        const Clock::duration d = Clock::now() - t;
        if (d > dWorstFlush) dWorstFlush = d;
        iMaxBlocks = std::max(iMaxBlocks, Memo1->document()->blockCount());
    }
    Clock::duration dTrace{}, dWorstFlush{};
    size_t szTraced = 0;
    int iMaxBlocks = 0;
};

class ChatFloodCost : public UsersChat {
    void Configure() override {
        // Sets the flood actions to 0, so that one client can send 20000 chat lines without being
        // stopped or closed for it.
        for (int i : {SETSHORT_MainChatAction, SETSHORT_SameMainChatAction, SETSHORT_SameMultiMainChatAction,
                      SETSHORT_GlobalMainChatAction, SETSHORT_MainChatAction2, SETSHORT_MaxDownAction,
                      SETSHORT_MaxDownAction2, SETSHORT_DefloodWarningAction}) {
            SettingManager->SetShort(i, 0);
        }
    }
};

TEST_F(ChatFloodCost, TwentyThousandTracedLines) {
    Client &flooder = Online("flooder");
    TimedWindow *w = new TimedWindow();
    // Hands the window to the fixture: MemoLines reads from it and TearDown deletes it.
    pWindow = w;
    w->show();
    w->ChatTraceBox->setChecked(true);
    // With both boxes ticked each line is traced twice, once as a command and once as chat, so
    // 20000 lines give at least 40000 trace calls.
    w->CmdTraceBox->setChecked(true);
    constexpr int LINES = 20000;
    std::string sAll;
    for (int i = 0; i < LINES; i++) sAll += "<flooder> flood line " + std::to_string(i) + "|";
    flooder.Send(sAll);
    // One flush for every phase, as the 100 ms timer does.
    size_t szSeen = 0;
    // Ends when all the trace calls were seen. The limit of 3000 rounds makes a hub that loses
    // lines fail the checks below instead of looping for ever.
    for (int i = 0; i < 3000 && szSeen < size_t(2 * LINES); i++) {
        flooder.Flush();
        Phase();
        WaitReadable(1);
        w->FlushTrace();
        szSeen = w->szTraced;
    }
    w->FlushTrace();
    EXPECT_FALSE(flooder.closed);
    EXPECT_GE(w->szTraced, size_t(2 * LINES));  // each line traced as a command and as chat
    const double dPerLine = std::chrono::duration<double, std::micro>(w->dTrace).count() / double(w->szTraced);
    printf("traced %zu lines: %.3f us per line; worst memo update %.2f ms; memo at most %d lines\n", w->szTraced,
           dPerLine, Ms(w->dWorstFlush), w->iMaxBlocks);
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
    // Alone well under 2 us a line and 20 ms an update (see the printed figures); the bounds leave
    // room for a loaded machine.
    EXPECT_LT(dPerLine, 2.0);
    EXPECT_LT(Ms(w->dWorstFlush), 60.0);
#endif
    // The first of these looks at the largest memo after any flush, the second at the memo as it
    // is now.
    EXPECT_LE(w->iMaxBlocks, 10000);
    EXPECT_LE(w->Memo1->document()->blockCount(), 10000);
    // The last line traced is the chat line itself, after its command trace.
    EXPECT_TRUE(TimeStamped(LastMemoLine(), "<flooder> flood line 19999|")) << LastMemoLine();
}

}  // namespace
