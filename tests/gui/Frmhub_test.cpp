// The main window on real stores in a temporary hub folder, over a hub serving on loopback.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QCoreApplication>
#include <QDialog>
#include <QApplication>

#include <functional>
#include <string>

#include "foundation/Hashbanmanager.h"
#include "foundation/Languagemanager.h"
#include "gui/Frmhub.h"
#include "gui/Taboutform.h"
#include "gui/Tbansform.h"
#include "gui/Trangebansform.h"
#include "gui/Tregsform.h"
#include "server/Servermanager.h"
#include "tests/gui/support/Hubformfixture.h"

namespace {

using guitest::HubFormTest;

std::string Text(QLabel *l) { return l->text().toStdString(); }
std::string Text(QPushButton *b) { return b->text().toStdString(); }

// Asks isVisibleTo(&f) rather than isVisible(), so the answer holds even while the main window
// itself has never been shown. It is true only when all three widgets are on, so an EXPECT_FALSE
// on it passes as soon as one of them is hidden.
bool StatisticsVisible(HubForm &f) {
    return f.AcceptsNumber->isVisibleTo(&f) && f.RxValue->isVisibleTo(&f) && f.Peak->isVisibleTo(&f);
}

}  // namespace

// Walks one window through ready, serving, stopping, stopped and a start that fails. The order
// matters: each block relies on the state the one before it left behind.
TEST_F(HubFormTest, StartStopAndFailedStartFollowTheStateTable) {
    // After construction.
    EXPECT_EQ(Text(form->ButtonStart), "Start hub");
    EXPECT_TRUE(form->ButtonStart->isEnabled());
    EXPECT_EQ(Text(form->StatusValue), "ready.");
    EXPECT_FALSE(StatisticsVisible(*form));
    EXPECT_EQ(form->windowTitle().toStdString(), "Quivan DC Hub 0.4.1.1 | Test hub");
    EXPECT_EQ(form->size(), QSize(562, 426));
    form->UpdateLanguage();  // a language change writes the capitalised text
    EXPECT_EQ(Text(form->StatusValue), "Ready.");

    ASSERT_TRUE(Serve());
    EXPECT_EQ(Text(form->StatusValue), "Running...");
    EXPECT_EQ(Text(form->ButtonStart), "Stop hub");
    EXPECT_TRUE(StatisticsVisible(*form));
    // Filled at once, before the first second of serving.
    EXPECT_EQ(Text(form->AcceptsNumber), "0");
    EXPECT_EQ(Text(form->LoggedInNumber), "0");
    EXPECT_EQ(Text(form->RxValue), "0 B (0 B/s)");
    hubtest::Client &c = LogIn("alice");
    // The label follows the login only as events run, so wait for it before comparing the other
    // counters directly.
    ASSERT_TRUE(Until([&] { return Text(form->LoggedInNumber) == "1"; }));
    EXPECT_EQ(Text(form->AcceptsNumber), "1");
    EXPECT_EQ(Text(form->TotalNumber), "1");
    EXPECT_EQ(Text(form->PeakValue), "1");
    // Only the form of the text is checked, since the number of bytes received depends on the
    // login traffic.
    EXPECT_NE(Text(form->RxValue).find(" B ("), std::string::npos);
    guitest::SaveScreenshot(form.get(), "hubForm-serving");

    // A language change while serving.
    form->UpdateLanguage();
    EXPECT_EQ(Text(form->StatusValue), "Running...");

    // The click only begins the stop. The button stays disabled while events finish it, and
    // bServing turns false at the end, so the final texts are read after the wait.
    form->ButtonStartClick();
    EXPECT_FALSE(form->ButtonStart->isEnabled());  // stop under way
    ASSERT_TRUE(Until([] { return !bServing; }));
    EXPECT_EQ(Text(form->StatusValue), "Stopped.");
    EXPECT_EQ(Text(form->ButtonStart), "Start hub");
    EXPECT_TRUE(form->ButtonStart->isEnabled());
    EXPECT_FALSE(StatisticsVisible(*form));
    // Frozen while stopped, whatever the counters do.
    const std::string sRx = Text(form->RxValue), sOnline = Text(form->LoggedInNumber);
    // Changes the counter behind the window's back and then runs events for more than a second, so
    // that a refresh still active after the stop would alter the labels and fail the test.
    ui64RxBytes = 99999;
    guitest::RunEventsFor(1200);
    EXPECT_EQ(Text(form->RxValue), sRx);
    EXPECT_EQ(Text(form->LoggedInNumber), sOnline);
    c.Close();

    // A start that fails: the port is taken. Its error box does not wait.
    hubtest::Client blocker;
    // Port 0 lets the system choose a free port, and getsockname below reads back which one it
    // was. Listening on it for all addresses keeps it taken, and that same number then becomes the
    // hub's port setting.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = 0;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(fd, (sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    socklen_t l = sizeof a;
    getsockname(fd, (sockaddr *)&a, &l);
    SettingManager->SetText(SETTXT_TCPPorts, std::to_string(ntohs(a.sin_port)).c_str());
    // Forget earlier boxes, so that the loop at the end judges only those of this start.
    prompt.asked.clear();
    form->ButtonStartClick();
    // The port is released only after the click, because the start has to meet it while it is
    // taken.
    close(fd);
    EXPECT_FALSE(bServing);
    EXPECT_EQ(Text(form->StatusValue), "Ready.");
    EXPECT_TRUE(form->ButtonStart->isEnabled());
    // The listener's error and the start's own: boxes that do not wait.
    ASSERT_FALSE(prompt.asked.empty());
    // Works together with the check above: without that one, an empty list would pass this loop
    // having tested nothing.
    for (const guitest::Asked &a : prompt.asked) EXPECT_EQ(a.kind, "nowait") << a.text.toStdString();
}

// Needs a real serving hub, since the tip appears only once the uptime has moved on from 0. The
// second half then checks how a long hub name is shortened to fit.
TEST_F(HubFormTest, TrayTipOnlyFromTheFirstServingSecond) {
    SettingManager->SetBool(SETBOOL_EnableTrayIcon, true);
    form->UpdateTrayIcon();
    EXPECT_TRUE(tray->visible);
    form->GuiTimerProc();  // not serving: the uptime is 0 and no tip exists
    EXPECT_TRUE(tray->tip.isEmpty());
    ASSERT_TRUE(Serve());
    ASSERT_TRUE(Until([&] { return !tray->tip.isEmpty(); }, 3000));
    EXPECT_EQ(tray->tip.toStdString(), "Quivan - Test hub (Users: 0)");
    // A 120-character name with 12 users: cut to 127 characters.
    SettingManager->SetText(SETTXT_HubName, std::string(120, 'n').c_str());
    // Set by hand, as no client is logged in; the two digits make the tail of the tip one
    // character longer.
    ui32Online = 12;
    const uint64_t ui64Tick = ui64UptimeTick;
    // Waiting for a later uptime tick as well as for the length makes sure the tip was built after
    // the new name and user count were set.
    ASSERT_TRUE(Until([&] { return ui64UptimeTick > ui64Tick && tray->tip.size() == 127; }, 3000));
    // The name gives way, not the user count: 9 characters of "Quivan - ", 103 of the name, 3 dots
    // and 12 of " (Users: 12)" make 127. With the whole name it would be 9 + 120 + 12 = 141.
    EXPECT_EQ(tray->tip.toStdString(), "Quivan - " + std::string(103, 'n') + "... (Users: 12)");
    // Undo the invented count, as no user stands behind it.
    ui32Online = 0;
}

// Runs the same minimise twice, first where the desktop offers no tray and then where it does.
// Hiding the window without an icon would leave the user no way to bring it back.
TEST_F(HubFormTest, MinimisingHidesOnlyWithATrayIconShown) {
    SettingManager->SetBool(SETBOOL_CheckNewReleases, false);  // the first show asks no update server
    form->show();
    // No tray icon: minimised, still reachable from the taskbar.
    tray->available = false;
    SettingManager->SetBool(SETBOOL_EnableTrayIcon, true);
    form->UpdateTrayIcon();
    EXPECT_FALSE(tray->visible);
    form->MinimizeApp();
    guitest::RunEventsFor(50);
    // Qt still counts a minimised window as visible, so this tells minimised from hidden.
    EXPECT_TRUE(form->isVisible());
    // Back to a normal window, so that the second minimise starts from the same state as the
    // first.
    form->showNormal();
    guitest::RunEventsFor(20);

    // With the tray icon: hidden, and the double click brings it back.
    tray->available = true;
    form->UpdateTrayIcon();
    ASSERT_TRUE(tray->visible);
    form->MinimizeApp();
    ASSERT_TRUE(Until([&] { return !form->isVisible(); }, 1000));
    tray->onDoubleClick();
    guitest::RunEventsFor(20);
    EXPECT_TRUE(form->isVisible());
    // Checked besides isVisible(), which would also be true for a window that came back still
    // minimised.
    EXPECT_FALSE(form->isMinimized());

    // "/notray": never an icon.
    bNoTraySwitch = true;
    SettingManager->SetBool(SETBOOL_EnableTrayIcon, false);
    SettingManager->SetBool(SETBOOL_EnableTrayIcon, true);
    // Cleared by hand, so that the check below shows whether UpdateTrayIcon turned the icon on
    // again.
    tray->visible = false;
    form->UpdateTrayIcon();
    EXPECT_FALSE(tray->visible);
    // The switch is a global and would otherwise carry over into later tests of the same process.
    bNoTraySwitch = false;
}

TEST_F(HubFormTest, AboutShowsTheTitleHidesHelpAndEveryPictureReachesTheOpener) {
    TAboutForm about(form.get());
    EXPECT_EQ(about.QuivanVerLabel->text().toStdString(), "Quivan DC Hub 0.4.1.1");
    EXPECT_EQ(about.LuaVerLabel->text().toStdString(), "Lua 5.1.5");
    EXPECT_EQ(about.windowTitle().toStdString(), "About Quivan");
    EXPECT_EQ(about.size(), QSize(612, 426));
    about.show();
    guitest::RunEventsFor(20);
    // Checked after show(), because before it every child widget would count as not visible.
    EXPECT_FALSE(about.HelpButton->isVisible());
    EXPECT_FALSE(about.HelpButton->isEnabled());
    EXPECT_TRUE(about.RichAbout->isReadOnly());
    EXPECT_NE(about.RichAbout->toPlainText().indexOf("Quivan is a server-software for the Direct Connect P2P Network."), -1);
    guitest::SaveScreenshot(&about, "AboutForm");
    // The order of this list fixes the order of urls.opened, which the checks below read by index.
    // The click lands in the middle of each picture.
    for (ClickablePicture *p : {about.QuivanIcon, about.DonateIcon, about.LuaIcon}) {
        QTest::mouseClick(p, Qt::LeftButton, {}, QPoint(p->width() / 2, p->height() / 2));
    }
    // Must stop the test on a mismatch, since the lines below index the first three entries.
    ASSERT_EQ(urls.opened.size(), 3u);
    EXPECT_EQ(urls.opened[0].toString().toStdString(), QUIVAN_HOMEPAGE);
    // The credits name the address the picture opens.
    EXPECT_NE(about.RichAbout->toPlainText().indexOf(QUIVAN_HOMEPAGE), -1);
    EXPECT_EQ(urls.opened[1].toString().toStdString(), TAboutForm::DONATE_URL);
    EXPECT_EQ(urls.opened[2].toString().toStdString(), TAboutForm::LUA_URL);
    // The top-level domain "invalid" is reserved and never resolves, so these two addresses lead
    // to no real host. The Lua address is left out of this check.
    for (const QUrl &u : {urls.opened[0], urls.opened[1]}) EXPECT_TRUE(u.host().endsWith(".invalid"));
}

// AboutButtonClick returns only when the box is closed, so everything to be seen while it is open
// happens in a timer callback. The results are kept in locals and checked after the return.
TEST_F(HubFormTest, TheAboutBoxIsModalDeletedAfterwardsAndKeepsTheHubRunning) {
    ASSERT_TRUE(Serve());
    const uint64_t ui64Before = ui64UptimeTick;
    bool bLockWhileOpen = false;
    uint64_t ui64Ticks = 0;
    // Queued before the click, with no delay, so that it fires as soon as the box runs its own
    // event loop.
    QTimer::singleShot(0, [&] {
        // Inside the About box's own loop: a new client still gets its lock.
        hubtest::Client &c = Connect();
        bLockWhileOpen = WaitFor(c, "Pk=Quivan|");
        // Longer than one second, so that the uptime counter must step at least once if the hub's
        // timers go on under the modal box.
        guitest::RunEventsFor(1500);
        ui64Ticks = ui64UptimeTick - ui64Before;
        ASSERT_NE(AboutForm, nullptr);
        EXPECT_TRUE(AboutForm->isModal());
        // Ends the box's loop; without it the click below would not return.
        AboutForm->accept();
    });
    form->AboutButtonClick();
    EXPECT_EQ(AboutForm, nullptr);
    EXPECT_TRUE(bLockWhileOpen);
    EXPECT_GE(ui64Ticks, 1u);
}

TEST_F(HubFormTest, EveryWindowButtonIsEnabled) {
    for (QPushButton *b : {form->SettingsButton, form->ButtonRegs, form->ButtonProfileMan, form->ButtonBans,
                           form->ButtonRangeBans, form->ButtonScripts, form->ButtonScriptMem, form->ButtonUsersChat,
                           form->ButtonUpdateCheck, form->ButtonAbout}) {
        EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
    }
    EXPECT_EQ(Text(form->ButtonAbout), "About");
    EXPECT_EQ(Text(form->MassMsg), "Mass message");
    EXPECT_EQ(Text(form->Accepts), "Accepted connections:");
}

TEST_F(HubFormTest, BanAndRegistrationWindowsOpenOnceFromTheirButtons) {
    form->ButtonBans->click();
    ASSERT_NE(BansForm, nullptr);
    // Kept to compare identity: a second click must leave the same object in the global, not a new
    // window.
    TLanguageForm *pFirst = BansForm;
    form->ButtonBans->click();  // an open window is only brought to the front
    EXPECT_EQ(BansForm, pFirst);
    form->ButtonRangeBans->click();
    EXPECT_NE(RangeBansForm, nullptr);
    form->ButtonRegs->click();
    ASSERT_NE(RegsForm, nullptr);

    // Modal: the window exists only while it runs.
    bool bOpenWhileRunning = false;
    // The profile manager blocks inside click() as the About box does, so its pointer is sampled
    // and the dialog dismissed from a queued callback.
    QTimer::singleShot(0, [&] {
        bOpenWhileRunning = ProfileManForm != nullptr;
        if (QDialog *d = dynamic_cast<QDialog *>(ProfileManForm)) d->reject();
    });
    form->ButtonProfileMan->click();
    EXPECT_TRUE(bOpenWhileRunning);
    EXPECT_EQ(ProfileManForm, nullptr);

    // A closed modeless window frees itself and clears its pointer.
    dynamic_cast<QWidget *>(BansForm)->close();
    // The closed window is deleted through a posted DeferredDelete event. Sending those events
    // here carries out the deletion at once, so the pointer can be checked on the next line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(BansForm, nullptr);
}

// The three lists open centred on the main window, and inside the screen beside a main window
// at its corner.
TEST_F(HubFormTest, ListWindowsOpenCentredOnTheMainWindow) {
    form->show();
    const QRect area = form->screen()->availableGeometry();
    struct Case {
        QPoint at;
        bool bCentred;
    };
    // The second position puts the frame flush into the lower right corner. bottomRight() is the
    // last pixel inside the area, hence the width and height less one: with a last column of 1919
    // and a frame 562 wide, the left edge is 1919 - 561 = 1358 and the frame covers 1358 to 1919.
    for (const Case &c : {Case{area.topLeft() + QPoint(100, 80), true},
                          Case{area.bottomRight() - QPoint(form->frameSize().width() - 1, form->frameSize().height() - 1),
                               false}}) {
        form->move(c.at);
        form->ButtonBans->click();
        form->ButtonRangeBans->click();
        form->ButtonRegs->click();
        for (QWidget *w : {dynamic_cast<QWidget *>(BansForm), dynamic_cast<QWidget *>(RangeBansForm),
                           dynamic_cast<QWidget *>(RegsForm)}) {
            ASSERT_NE(w, nullptr);
            const QRect r = w->frameGeometry();
            EXPECT_TRUE(area.contains(r)) << w->windowTitle().toStdString() << " at " << r.x() << "," << r.y();
            // At the corner a window has to give up the centre to stay on the screen, so there
            // only the containment check above applies.
            if (c.bCentred) {
                EXPECT_EQ(r.center(), form->frameGeometry().center()) << w->windowTitle().toStdString();
            }
            w->close();
        }
        // Carries out the deletions now. A window still alive in the next round would only be
        // brought to the front, and its position would not be chosen afresh.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_EQ(BansForm, nullptr);
    }
}

// Every modal window opens centred on the window it was opened from: the main window's own
// ones and the editors of the three lists.
TEST_F(HubFormTest, ModalWindowsOpenCentredOnTheirOwners) {
    form->show();
    // Away from the screen's corner, so that there is room to centre without being pushed back
    // inside.
    form->move(form->screen()->availableGeometry().topLeft() + QPoint(200, 150));
    form->ButtonBans->click();
    form->ButtonRangeBans->click();
    form->ButtonRegs->click();
    QWidget *pBans = dynamic_cast<QWidget *>(BansForm);
    QWidget *pRangeBans = dynamic_cast<QWidget *>(RangeBansForm);
    QWidget *pRegs = dynamic_cast<QWidget *>(RegsForm);
    ASSERT_NE(pBans, nullptr);
    ASSERT_NE(pRangeBans, nullptr);
    ASSERT_NE(pRegs, nullptr);
    // Pairs each modal window with the window it must be centred on and the click that opens it;
    // the name only labels a failure.
    struct Case {
        const char *sName;
        QWidget *pOwner;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"Settings", form.get(), [&] { form->SettingsButton->click(); }},
        {"About", form.get(), [&] { form->ButtonAbout->click(); }},
        {"Profile manager", form.get(), [&] { form->ButtonProfileMan->click(); }},
        {"Ban", pBans, [&] { dynamic_cast<TBansForm *>(BansForm)->ButtonNew->click(); }},
        {"Range ban", pRangeBans, [&] { dynamic_cast<TRangeBansForm *>(RangeBansForm)->ButtonNew->click(); }},
        {"Registered user", pRegs, [&] { dynamic_cast<TRegsWindow *>(RegsForm)->ButtonNew->click(); }},
    };
    for (const Case &c : cases) {
        c.pOwner->raise();
        // Starts as a null rectangle and is filled only if a modal window really appears, which
        // the assertion after the opening relies on.
        QRect shown;
        // Queued first because c.open() blocks until the modal window ends. The frame must be read
        // while the window is up, and reject() then lets the click return.
        QTimer::singleShot(0, [&] {
            if (QWidget *pModal = QApplication::activeModalWidget()) {
                shown = pModal->frameGeometry();
                if (QDialog *d = qobject_cast<QDialog *>(pModal)) d->reject();
            }
        });
        c.open();
        ASSERT_FALSE(shown.isNull()) << c.sName;
        EXPECT_EQ(shown.center(), c.pOwner->frameGeometry().center()) << c.sName;
    }
    for (QWidget *w : {pBans, pRangeBans, pRegs}) w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Covers the end of the program, where the list windows are still open when the stores are already
// gone.
TEST_F(HubFormTest, ModelessWindowsOpenOnceAndGoWithTheMainWindow) {
    form->ButtonBans->click();
    form->ButtonRangeBans->click();
    form->ButtonRegs->click();
    ASSERT_NE(BansForm, nullptr);
    ASSERT_NE(RangeBansForm, nullptr);
    ASSERT_NE(RegsForm, nullptr);
    TLanguageForm *pBans = BansForm;
    form->ButtonBans->click();  // only brought to the front
    EXPECT_EQ(BansForm, pBans);
    EXPECT_TRUE(dynamic_cast<QWidget *>(pBans)->isVisible());
    ServerMan::FinalClose();  // as the program ends: the stores go first,
    // Destroying the main window must destroy its list windows directly: no deferred deletions are
    // sent here before the three pointers are checked.
    form.reset();             // then the main window takes the open windows along, reading no store
    EXPECT_EQ(BansForm, nullptr);
    EXPECT_EQ(RangeBansForm, nullptr);
    EXPECT_EQ(RegsForm, nullptr);
}
