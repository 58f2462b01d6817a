// The bans and range-bans windows and their editors on a serving hub's real
// ban store, with a scripted prompter; what their bans do over loopback.
#include "gui/Tbansform.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <string>
#include <vector>

#include "foundation/Hashbanmanager.h"
#include "foundation/Languagemanager.h"
#include "gui/Cp1252.h"
#include "gui/Tbanform.h"
#include "gui/Tbansformlogic.h"
#include "gui/Trangebanform.h"
#include "gui/Trangebansform.h"
#include "platform/Clock.h"
#include "tests/gui/support/Guitest.h"
#include "tests/protocol/Hubfixture.h"
#include "tests/support/Banlayout.h"

namespace {

using banlayout::Describe;
using banlayout::Seed;
using banlayout::T0;

// Runs `act` on the modal dialog `pInstance` once its event loop runs.
template <class Dialog>
void WhenOpen(Dialog *&pInstance, std::function<void(Dialog *)> act) {
    // A zero timer fires only when an event loop next runs, here the loop of the modal dialog, so
    // WhenOpen has to be called before the OnNew or OnModify that blocks. The pointer is captured
    // by reference because it is still null at that moment; a copy would stay null. The dialog
    // outlives the whole callback, even after act has accepted it, since its loop can't return
    // before the callback does.
    QTimer::singleShot(0, [&pInstance, act] {
        ASSERT_NE(pInstance, nullptr);
        act(pInstance);
        if (pInstance->isVisible()) pInstance->reject();  // never leave a test hanging
    });
}

// Fixture that runs the windows against a live hub with the calendar held at T0. It owns at most
// one window of each kind per test. Seed the store before opening a window, because the window
// reads its rows as it opens; later changes to the store show up only through the window's own
// actions or a refresh.
class BanWindows : public hubtest::HubTest {
protected:
    void SetUp() override {
        // RowsAndMarkers expects a literal date and time, which must not depend on the machine's
        // zone. tzset makes the C library take up the changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
        hubtest::HubTest::SetUp();
        // Offsets in the seed strings, such as +60, count seconds from T0, so the hub must take T0
        // as the present for them to be still running or already over.
        platform::SetCalendarNowForTest(T0);
    }
    void TearDown() override {
        // The windows go before the hub whose bans they list. A test that opened only one of them
        // leaves the other pointer null, and deleting null does nothing.
        delete pBans;
        delete pRanges;
        platform::ClearCalendarNowForTest();
        hubtest::HubTest::TearDown();
    }
    TBansForm &OpenBans() {
        pBans = new TBansForm(nullptr);
        return *pBans;
    }
    TRangeBansForm &OpenRanges() {
        pRanges = new TRangeBansForm(nullptr);
        return *pRanges;
    }
    // Flattens each row to one string so that a whole table can be compared at once. Cells are
    // joined by " | ", so an empty cell shows as two spaces between bars: "Bad (Banned) |  |  |
    // ...".
    static std::vector<std::string> Rows(const BanRowsModel *pModel) {
        std::vector<std::string> v;
        for (int r = 0; r < pModel->rowCount(); r++) {
            std::string s;
            for (int c = 0; c < pModel->columnCount(); c++) {
                s += (c ? " | " : "") + ToHubString(pModel->data(pModel->index(r, c), Qt::DisplayRole).toString());
            }
            v.push_back(s);
        }
        return v;
    }
    static void Select(QTreeView *pView, int iRow) {
        pView->setCurrentIndex(pView->model()->index(iRow, 0));
    }

    // Takes the place of real message boxes, which would block the test. Questions pile up in
    // asked, so a test clears it before counting or looks at back(); answers holds the replies to
    // yes/no questions.
    guitest::ScriptedPrompter prompt;
    TBansForm *pBans = nullptr;
    TRangeBansForm *pRanges = nullptr;
};

TEST_F(BanWindows, RowsAndMarkers) {
    Seed(*hashBanManager,
         "T NI- Bad@1.1.1.1 +0; T N-- Old@ -1; P -IF Kept@2.2.2.2; P N-- Nick@; P -I- @3.3.3.3; P N-- Shown@4.4.4.4");
    // PermBanListS is the head of the permanent list, which is Kept, so only the second row gets
    // text in the By and Reason columns.
    hashBanManager->PermBanListS->sReason = banlayout::HeapText("flood");
    hashBanManager->PermBanListS->sBy = banlayout::HeapText("op");

    TBansForm &w = OpenBans();
    // The ended ban is gone from the store; one ending this second is listed.
    EXPECT_EQ(Describe(*hashBanManager),
              "T NI- Bad@1.1.1.1 +0; P -IF Kept@2.2.2.2; P N-- Nick@; P -I- @3.3.3.3; P N-- Shown@4.4.4.4");
    EXPECT_EQ(Rows(w.Model), (std::vector<std::string>{
                                 "1.1.1.1 (Banned) | Bad (Banned) |  |  | " + BanExpireText(T0),
                                 "2.2.2.2 (Full banned) | Kept | op | flood | <Permanent>",
                                 "<Nick ban> | Nick (Banned) |  |  | <Permanent>",
                                 "3.3.3.3 (Banned) | <IP ban> |  |  | <Permanent>",
                                 "4.4.4.4 | Shown (Banned) |  |  | <Permanent>",
                             }));
    // The rows above are compared with BanExpireText's own output, so a wrong format would pass
    // there; this literal pins the format down.
    EXPECT_EQ(BanExpireText(T0), "21-Dec-2026 10:00:00");
    w.show();
    guitest::SaveScreenshot(&w, "bans");
}

// One window goes through all the steps, and each step starts from the rows and bans the one
// before it left behind, so reordering them changes the row numbers used.
TEST_F(BanWindows, ModifyRemoveAndClear) {
    Seed(*hashBanManager, "T N-- Soon@ +60; T N-- Later@ +600; P N-- Perm@");
    TBansForm &w = OpenBans();
    ASSERT_EQ(w.Model->rowCount(), 3);

    // The first one ends after the refresh: Modify says so and drops the row.
    platform::SetCalendarNowForTest(T0 + 120);
    // At T0 + 120 Soon (+60) is over and Later (+600) still runs, so exactly one of the three rows
    // is stale.
    Select(w.Bans, 0);
    w.OnModify();
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].caption, "Error");
    EXPECT_EQ(prompt.asked[0].text, "Ban not found!");
    EXPECT_EQ(prompt.asked[0].icon, Prompter::Icon::Warning);
    EXPECT_EQ(w.Model->rowCount(), 2);
    // Soon has left the store as well, without a refresh of the window.
    EXPECT_EQ(Describe(*hashBanManager), "T N-- Later@ +600; P N-- Perm@");

    // A temporary ban made permanent: the row is rewritten in place.
    Select(w.Bans, 0);
    // With Soon's row gone, row 0 is Later.
    WhenOpen<TBanForm>(BanForm, [](TBanForm *f) {
        EXPECT_TRUE(f->GroupBox1->chkTempBan->isChecked());
        EXPECT_EQ(f->edtNick->text(), "Later");
        f->GroupBox1->chkPermBan->click();
        EXPECT_FALSE(f->GroupBox1->udDay->isEnabled());
        f->btnAccept->click();
    });
    w.OnModify();
    // The global is null again once the editor has closed, so the null check in the next WhenOpen
    // can't be satisfied by an old dialog.
    EXPECT_EQ(BanForm, nullptr);
    // The row stays at index 0 although the record has moved from the temporary list to the end of
    // the permanent one, behind Perm. Only the refresh below puts the rows in store order, which
    // makes Later row 1.
    EXPECT_EQ(Rows(w.Model)[0], "<Nick ban> | Later (Banned) |  |  | <Permanent>");
    EXPECT_EQ(Describe(*hashBanManager), "P N-- Perm@; P N-- Later@");
    w.OnRefreshBans();
    EXPECT_EQ(Rows(w.Model)[1], "<Nick ban> | Later (Banned) |  |  | <Permanent>");

    // A record deleted and a new one made, likely at the same address: the row does not take it.
    Select(w.Bans, 1);
    // PermBanListE is the tail of the permanent list, here Later. Rem only unlinks the record, so
    // the caller deletes it. The memory may then be handed to Newer, and a row matched by address
    // alone would open the wrong ban.
    BanItem *pLater = hashBanManager->PermBanListE;
    hashBanManager->Rem(pLater);
    delete pLater;
    Seed(*hashBanManager, "P N-- Newer@");
    prompt.asked.clear();
    w.OnModify();
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].text, "Ban not found!");
    // Two rows become one: the stale row goes, and Newer is not listed until the next refresh.
    EXPECT_EQ(w.Model->rowCount(), 1);
    EXPECT_EQ(Describe(*hashBanManager), "P N-- Perm@; P N-- Newer@");
    // The same for Remove: only the row goes.
    w.OnRefreshBans();
    Select(w.Bans, 1);
    BanItem *pNewer = hashBanManager->PermBanListE;
    hashBanManager->Rem(pNewer);
    delete pNewer;
    Seed(*hashBanManager, "P N-- Newest@");
    w.OnRemove();
    EXPECT_EQ(w.Model->rowCount(), 1);
    EXPECT_EQ(Describe(*hashBanManager), "P N-- Perm@; P N-- Newest@");

    // Remove of a stored ban; without a selection nothing happens.
    w.OnRefreshBans();
    Select(w.Bans, 0);
    w.OnRemove();
    EXPECT_EQ(Describe(*hashBanManager), "P N-- Newest@");
    // clearSelection leaves the view's current index as it is, so this shows that Remove goes by
    // the selection and not by the current row.
    w.Bans->clearSelection();
    w.OnRemove();
    EXPECT_EQ(w.Model->rowCount(), 1);

    // The clears ask first; No keeps everything.
    prompt.asked.clear();
    // The scripted reply false stands for No, true further down for Yes.
    prompt.answers = {false};
    w.OnClearPermBans();
    ASSERT_EQ(prompt.Kinds(), std::vector<std::string>{"yesno"});
    EXPECT_EQ(prompt.asked[0].caption, "Quivan");
    EXPECT_EQ(prompt.asked[0].text, "Are you sure ?");
    EXPECT_EQ(Describe(*hashBanManager), "P N-- Newest@");
    prompt.answers = {true};
    w.OnClearPermBans();
    EXPECT_EQ(Describe(*hashBanManager), "");
    EXPECT_EQ(w.Model->rowCount(), 0);
}

TEST_F(BanWindows, NewBanThroughTheEditor) {
    // The first Accept has neither a nick nor an IP ban ticked and is turned down. The same
    // callback can then go on to fill in the form, because the dialog is still open, and accept it
    // a second time.
    TBansForm &w = OpenBans();
    // Validation keeps the editor open; the error box is the editor's.
    WhenOpen<TBanForm>(BanForm, [this](TBanForm *f) {
        EXPECT_EQ(f->windowTitle(), "Ban");
        EXPECT_FALSE(f->chkFullBan->isEnabled());
        EXPECT_EQ(f->GroupBox1->udYear->value(), 2026);
        EXPECT_EQ(f->GroupBox1->udYear->maximum(), 2038);
        EXPECT_EQ(f->GroupBox1->cmbMonth->count(), 12);
        EXPECT_FALSE(f->GroupBox1->cmbMonth->isEditable());
        EXPECT_EQ(f->GroupBox1->cmbMonth->itemText(11), "Dec");
        f->btnAccept->click();
        ASSERT_EQ(prompt.asked.size(), 1u);
        EXPECT_EQ(prompt.asked[0].text, "You can't create ban if you don't ban nick or IP!");
        EXPECT_TRUE(f->isVisible());

        // A full ban can be chosen only once the IP ban is ticked, so this click has to come
        // before the one on chkFullBan.
        f->chkIPBan->click();
        EXPECT_TRUE(f->chkFullBan->isEnabled());
        f->chkFullBan->click();
        f->edtIP->setText("10.0.0.7");
        f->edtNick->setText("Spammer");
        f->chkNickBan->click();
        // The bar ends a command in the hub protocol, so the field drops it; the spaces on both
        // sides remain, hence two in a row. The By field is filled with insert, which edits at the
        // cursor as a paste does, to cover that way in too.
        f->edtReason->setText("no | pipes");
        EXPECT_EQ(f->edtReason->text(), "no  pipes");
        f->edtBy->insert("a|b");
        EXPECT_EQ(f->edtBy->text(), "ab");
        // The editor starts at the present time, 10:00:00 at T0, so one hour more gives the +3600
        // expected below. Starting from 10 also keeps the hour clear of the end of the day.
        f->GroupBox1->udHour->setValue(f->GroupBox1->udHour->value() + 1);
        f->show();
        guitest::SaveScreenshot(f, "ban-editor");
        f->btnAccept->click();
    });
    w.OnNew();
    EXPECT_EQ(Describe(*hashBanManager), "T NIF Spammer@10.0.0.7 +3600");
    EXPECT_STREQ(hashBanManager->TempBanListS->sReason, "no  pipes");
    ASSERT_EQ(w.Model->rowCount(), 1);
    EXPECT_EQ(Rows(w.Model)[0], "10.0.0.7 (Full banned) | Spammer (Banned) | ab | no  pipes | " +
                                    BanExpireText(T0 + 3600));

    // Discard stores nothing and adds no row.
    WhenOpen<TBanForm>(BanForm, [](TBanForm *f) { f->btnDiscard->click(); });
    w.OnNew();
    EXPECT_EQ(w.Model->rowCount(), 1);
}

// Headers and title follow UpdateLanguage, but the marker texts inside the rows keep the language
// they were built in until a refresh rebuilds them. <Permanent> stays English throughout, as the
// test's language file has no entry for it.
TEST_F(BanWindows, LanguageChangeRelabelsHeadersOnly) {
    dir.Write("language/Test.xml",
              "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<Language>"
              "<String Name=\"IP\">Adresse</String><String Name=\"Banned\">Gesperrt</String>"
              "<String Name=\"Bans\">Sperren</String><String Name=\"Reason\">Grund der Sperre</String></Language>\n");
    Seed(*hashBanManager, "P NI- Bad@1.1.1.1");
    TBansForm &w = OpenBans();
    LanguageManager->LoadLanguage("Test");
    ASSERT_STREQ(LanguageManager->sTexts[LAN_IP], "Adresse");
    w.UpdateLanguage();
    EXPECT_EQ(w.Model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Adresse");
    EXPECT_EQ(w.windowTitle(), "Sperren");
    // The longer title shows whole.
    EXPECT_GE(w.Bans->columnWidth(3), w.Bans->header()->sectionSizeHint(3));
    EXPECT_EQ(Rows(w.Model)[0], "1.1.1.1 (Banned) | Bad (Banned) |  |  | <Permanent>");
    w.OnRefreshBans();
    EXPECT_EQ(Rows(w.Model)[0], "1.1.1.1 (Gesperrt) | Bad (Gesperrt) |  |  | <Permanent>");
    LanguageManager->LoadLanguage(nullptr);
}

TEST_F(BanWindows, RangeBans) {
    Seed(*hashBanManager, "RPF 10.0.0.0-10.0.0.255; RT- 11.0.0.0-11.0.0.255 -5; RT- 12.0.0.0-12.0.0.255 +60");
    TRangeBansForm &w = OpenRanges();
    EXPECT_EQ(Rows(w.Model), (std::vector<std::string>{
                                 "10.0.0.0-10.0.0.255 (Full) |  |  | <Permanent>",
                                 "12.0.0.0-12.0.0.255 |  |  | " + BanExpireText(T0 + 60),
                             }));
    EXPECT_EQ(Describe(*hashBanManager), "RPF 10.0.0.0-10.0.0.255; RT- 12.0.0.0-12.0.0.255 +60");

    // Permanent made temporary keeps its place and row.
    Select(w.RangeBans, 0);
    WhenOpen<TRangeBanForm>(RangeBanForm, [](TRangeBanForm *f) {
        EXPECT_TRUE(f->chkFullBan->isChecked());
        EXPECT_TRUE(f->GroupBox1->chkPermBan->isChecked());
        EXPECT_EQ(f->edtToIP->text(), "10.0.0.255");
        f->GroupBox1->chkTempBan->click();
        f->GroupBox1->udYear->setValue(2027);
        f->show();
        guitest::SaveScreenshot(f, "range-ban-editor");
        f->btnAccept->click();
    });
    w.OnModify();
    // The first 25 characters run up to and including the plus sign, which leaves out the number
    // of seconds. Finding the range at the start of the text also proves that it kept its place,
    // whereas a nick or IP ban moves to another list when its kind changes.
    EXPECT_EQ(Describe(*hashBanManager).substr(0, 25), "RTF 10.0.0.0-10.0.0.255 +");
    // The 37 characters end after the day, 21, enough to show that a date has replaced
    // <Permanent>.
    EXPECT_EQ(Rows(w.Model)[0].substr(0, 37), "10.0.0.0-10.0.0.255 (Full) |  |  | 21");

    // The second one ends after the refresh.
    platform::SetCalendarNowForTest(T0 + 61);
    Select(w.RangeBans, 1);
    w.OnModify();
    EXPECT_EQ(prompt.asked.back().text, "Ban not found!");
    EXPECT_EQ(w.Model->rowCount(), 1);

    // A refused new one keeps the editor open with the message.
    WhenOpen<TRangeBanForm>(RangeBanForm, [this](TRangeBanForm *f) {
        f->edtFromIP->setText("10.0.0.9");
        f->edtToIP->setText("10.0.0.1");
        f->btnAccept->click();
        EXPECT_EQ(prompt.asked.back().text, "No valid IP range specified!");
        f->btnDiscard->click();
    });
    w.OnNew();
    EXPECT_EQ(w.Model->rowCount(), 1);
    w.show();
    guitest::SaveScreenshot(&w, "range-bans");

    // With a clock in 2031 the editor shows 2031, and a later year is still on offer.
    platform::SetCalendarNowForTest(1925024400);  // 2031-01-01 09:00:00 UTC
    // Only the starting values matter, so the editor is built on the stack and never run. It is
    // destroyed before its parent window, which TearDown deletes later, so it is not deleted
    // twice.
    TRangeBanForm f(&w);
    EXPECT_EQ(f.GroupBox1->udYear->value(), 2031);
    EXPECT_EQ(f.GroupBox1->udYear->maximum(), 2038);
    EXPECT_EQ(f.windowTitle(), "Range ban");
}

// Every cell of a row is at most as wide as its column (no cut text).
std::string CutCells(const QTreeView *pView, int iRow) {
    // Collects the texts of the cut cells instead of a plain yes or no, so a failed comparison
    // with "" names the cells at fault.
    std::string sCut;
    for (int c = 0; c < pView->model()->columnCount(); c++) {
        const QModelIndex idx = pView->model()->index(iRow, c);
        // sizeHintForIndex is the width the cell needs to draw its text in full; if that is 120
        // pixels in a column of 100, the cell is reported.
        if (pView->sizeHintForIndex(idx).width() > pView->columnWidth(c)) {
            sCut += ToHubString(idx.data().toString()) + "; ";
        }
    }
    return sCut;
}

// A row added or rewritten through the editor reads whole at once, without a refresh.
TEST_F(BanWindows, NewAndModifiedRowsReadWhole) {
    TBansForm &w = OpenBans();
    w.show();
    WhenOpen<TBanForm>(BanForm, [](TBanForm *f) {
        f->chkNickBan->click();
        f->chkIPBan->click();
        f->edtNick->setText("marauder");
        f->edtIP->setText("192.168.100.200");
        f->edtReason->setText("flooding the main chat");
        f->edtBy->setText("operator");
        f->GroupBox1->udHour->setValue(f->GroupBox1->udHour->value() + 1);
        f->btnAccept->click();
    });
    w.OnNew();
    ASSERT_EQ(w.Model->rowCount(), 1);
    EXPECT_EQ(CutCells(w.Bans, 0), "");
    Select(w.Bans, 0);
    WhenOpen<TBanForm>(BanForm, [](TBanForm *f) {
        // This reason is much longer than the first, so the column has to grow again on Modify and
        // not just when the row is added.
        f->edtReason->setText("flooding the main chat and every operator in private messages");
        f->GroupBox1->chkPermBan->click();
        f->btnAccept->click();
    });
    w.OnModify();
    EXPECT_EQ(CutCells(w.Bans, 0), "");
    guitest::SaveScreenshot(&w, "bans-after-new-and-modify");

    TRangeBansForm &r = OpenRanges();
    r.show();
    WhenOpen<TRangeBanForm>(RangeBanForm, [](TRangeBanForm *f) {
        f->edtFromIP->setText("192.168.100.0");
        f->edtToIP->setText("192.168.100.255");
        f->edtReason->setText("a whole office of spammers");
        f->GroupBox1->udYear->setValue(2027);
        f->btnAccept->click();
    });
    r.OnNew();
    ASSERT_EQ(r.Model->rowCount(), 1);
    EXPECT_EQ(CutCells(r.RangeBans, 0), "");
    Select(r.RangeBans, 0);
    WhenOpen<TRangeBanForm>(RangeBanForm, [](TRangeBanForm *f) {
        // The full flag adds " (Full)" to the range cell, and By goes from empty to filled, so two
        // columns need more room after this change.
        f->chkFullBan->click();
        f->edtBy->setText("operator on duty");
        f->btnAccept->click();
    });
    r.OnModify();
    EXPECT_EQ(CutCells(r.RangeBans, 0), "");
    guitest::SaveScreenshot(&r, "range-bans-after-new-and-modify");
}

// A ban made in the window leaves online users alone; it acts at the next login.
TEST_F(BanWindows, BansActAtTheNextLogin) {
    hubtest::Client &bad = LogIn("Bad");
    // Waiting for Bad's own $MyINFO makes sure the login is through. The buffer is then emptied,
    // so whatever it holds later came after the ban.
    ASSERT_TRUE(WaitFor(bad, "$MyINFO $ALL Bad "));
    bad.in.clear();

    TBansForm &w = OpenBans();
    WhenOpen<TBanForm>(BanForm, [](TBanForm *f) {
        f->chkNickBan->click();
        f->edtNick->setText("Bad");
        f->edtReason->setText("go away");
        f->GroupBox1->chkPermBan->click();
        f->btnAccept->click();
    });
    w.OnNew();
    ASSERT_EQ(Describe(*hashBanManager), "P N-- Bad@");
    // The hub gets time to run before the check, since an empty buffer right after the ban would
    // prove little.
    Phase(6);
    bad.Drain();
    EXPECT_FALSE(bad.closed);
    EXPECT_EQ(bad.in, "");

    // The first connection gives up the nick, so that the refusal below comes from the ban and not
    // from a nick already in use.
    bad.Close();
    hubtest::Client &again = NewClient();
    const std::string sKey = ConnectForKey(again);
    // Two commands in one send, each ended by a bar. The key belongs to this connection's own
    // handshake, so it can't be reused from another client.
    again.Send("$Key " + sKey + "|$ValidateNick Bad|");
    EXPECT_TRUE(WaitClosed(again));
    // The ban's reason in the reply ties the closed connection to this ban.
    EXPECT_NE(again.in.find("go away"), std::string::npos) << again.in;

    // A full range ban refuses a connection from its range before any login.
    TRangeBansForm &r = OpenRanges();
    WhenOpen<TRangeBanForm>(RangeBanForm, [](TRangeBanForm *f) {
        f->edtFromIP->setText("127.0.0.0");
        f->edtToIP->setText("127.0.0.255");
        f->chkFullBan->click();
        f->GroupBox1->chkPermBan->click();
        f->btnAccept->click();
    });
    r.OnNew();
    ASSERT_EQ(r.Model->rowCount(), 1);
    clients.push_back(std::make_unique<hubtest::Client>());
    hubtest::Client &ranged = *clients.back();
    ASSERT_TRUE(ranged.Connect(port, "127.0.0.2"));
    EXPECT_TRUE(WaitClosed(ranged));
    // $Lock is the hub's opening message of the handshake; its absence shows that the connection
    // was dropped before that point.
    EXPECT_EQ(ranged.in.find("$Lock"), std::string::npos);
}

TEST_F(BanWindows, TenThousandRowsOpenQuickly) {
    for (int i = 0; i < 10000; i++) {
        auto *b = new BanItem();
        // Even numbers become temporary and odd ones permanent, 5,000 of each. The earliest end is
        // T0 + 3600, so none has ended and all 10,000 must be listed.
        b->ui8Bits = (i % 2 == 0 ? hashBanMan::TEMP : hashBanMan::PERM) | hashBanMan::NICK;
        b->tempbanexpire = i % 2 == 0 ? T0 + 3600 + i : 0;
        const std::string sNick = "user" + std::to_string(i);
        b->sNick = banlayout::HeapText(sNick);
        b->ui32NickHash = NickHash(sNick.c_str(), sNick.size());
        b->sReason = banlayout::HeapText("some reason for the ban");
        hashBanManager->Add(b);
        auto *r = new RangeBanItem();
        r->ui8Bits = hashBanMan::PERM;
        snprintf(r->sIpFrom, sizeof r->sIpFrom, "10.%d.%d.0", i / 256, i % 256);
        snprintf(r->sIpTo, sizeof r->sIpTo, "10.%d.%d.255", i / 256, i % 256);
        r->ui32FromIpHash = 0x0A000000u | uint32_t(i) << 8;
        r->ui32ToIpHash = r->ui32FromIpHash | 0xFF;
        hashBanManager->AddRange(r);
    }

    QElapsedTimer t;
    t.start();
    TBansForm &w = OpenBans();
    w.show();
    // grab paints the window into an image at once, so the measured time includes the layout and
    // drawing that show alone would leave to the event loop.
    w.grab();
    const qint64 iOpen = t.elapsed();
    t.restart();
    w.OnRefreshBans();
    w.grab();
    const qint64 iRefresh = t.elapsed();
    t.restart();
    TRangeBansForm &r = OpenRanges();
    r.show();
    r.grab();
    const qint64 iRangeOpen = t.elapsed();
    t.restart();
    r.OnRefreshRangeBans();
    r.grab();
    const qint64 iRangeRefresh = t.elapsed();
    // Without the row counts an empty window would pass as a quick one.
    EXPECT_EQ(w.Model->rowCount(), 10000);
    EXPECT_EQ(r.Model->rowCount(), 10000);
    // The figures are printed in every build, but the limits below apply only with NDEBUG set and
    // without the address sanitizer, as unoptimised or instrumented code runs far slower.
    printf("10,000 bans: open %lld ms, refresh %lld ms; 10,000 range bans: open %lld ms, refresh %lld ms\n",
           (long long)iOpen, (long long)iRefresh, (long long)iRangeOpen, (long long)iRangeRefresh);
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
    // Well under 200 ms alone (see the printed figures); the bound leaves room for a loaded machine.
    EXPECT_LT(iOpen, 1000);
    EXPECT_LT(iRefresh, 1000);
    EXPECT_LT(iRangeOpen, 1000);
    EXPECT_LT(iRangeRefresh, 1000);
#endif
}

}  // namespace
