// The main window's hub-wide actions, over raw clients on loopback.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>

#include <cstdio>
#include <string>

#include "foundation/Hashbanmanager.h"
#include "foundation/Hashregmanager.h"
#include "foundation/Settingmanager.h"
#include "gui/Frmhub.h"
#include "server/Servermanager.h"
#include "tests/gui/support/Hubformfixture.h"

namespace {

using guitest::HubFormTest;

std::string BotNick() { return SettingManager->sTexts[SETTXT_BotNick]; }

}  // namespace

// The prompter answers each input box from the inputs queue, so a text has to be queued before the
// click that uses it. An empty queue counts as Cancel.
TEST_F(HubFormTest, MassMessageGoesAsTypedToEveryUser) {
    form->MassMsgClick();  // stopped: no box at all
    EXPECT_TRUE(prompt.asked.empty());

    ASSERT_TRUE(Serve());
    hubtest::Client &alice = LogIn("alice");
    hubtest::Client &bob = LogIn("bob");
    const std::string sBot = BotNick();

    prompt.inputs.push_back("hello | $Kick bob");
    form->MassMsgClick();
    ASSERT_EQ(prompt.Kinds(), (std::vector<std::string>{"input"}));
    EXPECT_EQ(prompt.asked[0].caption.toStdString(), "Mass message");
    EXPECT_EQ(prompt.asked[0].text.toStdString(), "Mass message:");
    EXPECT_TRUE(prompt.asked[0].initial.isEmpty());
    // The part common to both users; only the "$To:" nick in front differs, and the closing bar
    // ends the command.
    const std::string sPm = " From: " + sBot + " $<" + sBot + "> hello | $Kick bob|";
    EXPECT_TRUE(WaitFor(alice, "$To: alice" + sPm));
    EXPECT_TRUE(WaitFor(bob, "$To: bob" + sPm));

    // 768 characters and more take a buffer of their own.
    const std::string sLong(768, 'x');
    prompt.inputs.push_back(QString::fromStdString(sLong));
    form->MassMsgClick();
    EXPECT_TRUE(WaitFor(bob, "$To: bob From: " + sBot + " $<" + sBot + "> " + sLong + "|"));

    // With the hub bot off the admin nick speaks; an empty text or Cancel sends nothing.
    SettingManager->SetBool(SETBOOL_RegBot, false);
    const std::string sAdmin = SettingManager->sTexts[SETTXT_AdminNick];
    // A queued empty string is a confirmed box with no text, unlike the Cancel two lines below.
    prompt.inputs.push_back("");
    form->MassMsgClick();
    form->MassMsgClick();  // nothing queued: Cancel
    prompt.inputs.push_back("from the admin");
    form->MassMsgClick();
    EXPECT_TRUE(WaitFor(alice, "$To: alice From: " + sAdmin + " $<" + sAdmin + "> from the admin|"));
    EXPECT_EQ(alice.in.find("$<" + sBot + "> |"), std::string::npos);
}

// Follows the hub's debug messages on a UDP listener, because a cancelled redirect leaves nothing
// to see on the client's own connection.
TEST_F(HubFormTest, RedirectAllIsAnnouncedAlsoWhenCancelledAndSendsOneCommand) {
    form->RedirectAllUsersButtonClick();  // stopped: nothing
    EXPECT_TRUE(prompt.asked.empty());

    ASSERT_TRUE(Serve());
    hubtest::UdpListener udp;
    // Registered before the first click while serving, so that its announcement is not missed.
    ASSERT_TRUE(UdpDebug->New("127.0.0.1", udp.port, "test", true));
    SettingManager->SetText(SETTXT_RedirectAddress, "main.example.invalid");
    hubtest::Client &alice = LogIn("alice");

    form->RedirectAllUsersButtonClick();  // cancelled
    ASSERT_TRUE(Until([&] { return udp.Saw("[SYS] Redirect All."); }));
    ASSERT_EQ(prompt.Kinds(), (std::vector<std::string>{"input"}));
    EXPECT_EQ(prompt.asked[0].caption.toStdString(), "Redirect all users");
    EXPECT_EQ(prompt.asked[0].text.toStdString(), "Redirect address:");
    EXPECT_EQ(prompt.asked[0].initial.toStdString(), "main.example.invalid");
    // That nothing happens cannot be waited for, so allow 300 ms in which a wrongly sent redirect
    // would close the client.
    guitest::RunEventsFor(300);
    EXPECT_FALSE(alice.closed);

    // A "|" in the address cannot start a second command.
    prompt.inputs.push_back("other.invalid|$Kick x");
    form->RedirectAllUsersButtonClick();
    // The bar inside the address is dropped and the rest kept: "other.invalid|$Kick x" arrives as
    // "other.invalid$Kick x", with the one bar that ends the command.
    EXPECT_TRUE(WaitFor(alice, "$ForceMove other.invalid$Kick x|"));
    EXPECT_TRUE(Until([&] { return alice.closed; }));
}

// An empty address that is confirmed still redirects, unlike a cancelled box.
TEST_F(HubFormTest, RedirectWithAnEmptyAddressClosesEveryoneWithoutQuit) {
    ASSERT_TRUE(Serve());
    hubtest::Client &alice = LogIn("alice");
    hubtest::Client &bob = LogIn("bob");
    // Not logged in, yet it must be redirected and closed like the two users.
    hubtest::Client &early = Connect();  // only its lock so far
    ASSERT_TRUE(WaitFor(early, "Pk=Quivan|"));
    prompt.inputs.push_back("");
    form->RedirectAllUsersButtonClick();
    for (hubtest::Client *c : {&alice, &bob, &early}) {
        EXPECT_TRUE(Until([&] { return c->closed; }));
        // What a client received stays in its buffer after the connection closes, so it can still
        // be searched here.
        EXPECT_NE(c->in.find("$ForceMove |"), std::string::npos);
        EXPECT_EQ(c->in.find("$Quit "), std::string::npos) << c->in;
    }
}

TEST_F(HubFormTest, SaveWritesListsScriptsAndSettingsButNotTheProfiles) {
    // The files are deleted first, so that finding one afterwards proves this save wrote it, and a
    // missing Profiles.xml proves the save left the profiles alone.
    remove(dir.File("cfg/Profiles.xml").c_str());
    remove(dir.File("cfg/Settings.xml").c_str());
    remove(dir.File("cfg/BanList.xml").c_str());
    remove(dir.File("cfg/RegisteredUsers.xml").c_str());
    SettingManager->SetText(SETTXT_HubName, "Saved hub");
    form->OnSaveSettingsClick();
    EXPECT_NE(dir.Read("cfg/Settings.xml").find("Saved hub"), std::string::npos);
    EXPECT_TRUE(dir.Exists("cfg/BanList.xml"));
    EXPECT_TRUE(dir.Exists("cfg/RegisteredUsers.xml"));
    EXPECT_TRUE(dir.Exists("cfg/Scripts.xml"));
    EXPECT_TRUE(dir.Exists("cfg/Motd.txt"));
    EXPECT_FALSE(dir.Exists("cfg/Profiles.xml"));
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].caption.toStdString(), "Quivan");
    EXPECT_EQ(prompt.asked[0].text.toStdString(), "Settings saved.");
    EXPECT_EQ(prompt.asked[0].icon, Prompter::Icon::Information);

    form->OnReloadTxt();
    // The list still holds the box of the save, so the second entry belongs to the reload.
    ASSERT_EQ(prompt.asked.size(), 2u);
    EXPECT_EQ(prompt.asked[1].text.toStdString(), "Text files reloaded.");
}

// The same close is tried twice, refused and then accepted. With no answer queued the question
// counts as No.
TEST_F(HubFormTest, CloseAsksFirstAndWhileServingStopsThenEndsTheLoop) {
    ASSERT_TRUE(Serve());
    hubtest::Client &alice = LogIn("alice");
    form->close();  // No: everything goes on
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].kind, "yesno");
    EXPECT_EQ(prompt.asked[0].caption.toStdString(), "Quivan");
    EXPECT_EQ(prompt.asked[0].text.toStdString(), "Are you sure ?");
    guitest::RunEventsFor(300);
    EXPECT_TRUE(bServing);
    EXPECT_FALSE(alice.closed);

    // Removed so that the closing itself has to write them again.
    remove(dir.File("cfg/Settings.xml").c_str());
    remove(dir.File("cfg/Profiles.xml").c_str());
    prompt.answers.push_back(true);
    // Closing while serving has to wait for the stop, which needs the event loop. So the close is
    // started from inside loop.Run(), which returns once the hub has ended.
    QTimer::singleShot(0, [this] { form->close(); });
    // A stop that never completes would hang the test; after 10 seconds the loop ends with 9
    // instead, which the next check refuses.
    loop.AddTimer(10000, false, [this] { loop.Quit(9); });  // guard
    EXPECT_EQ(loop.Run(), 0);  // the stop completed and the hub closed
    EXPECT_FALSE(bServing);
    // The settings store is gone by now, which is why the calls further down must not touch it.
    EXPECT_EQ(SettingManager, nullptr);
    for (const char *s : {"cfg/Settings.xml", "cfg/Profiles.xml", "cfg/BanList.xml", "cfg/RegisteredUsers.xml",
                          "cfg/Scripts.xml", "cfg/Motd.txt"}) {
        EXPECT_TRUE(dir.Exists(s)) << s;
    }
    // The loop has ended, so read whatever is still waiting on the connection, up to its close.
    alice.Drain();
    EXPECT_TRUE(alice.closed);

    // Until the program ends the window reads no store: its buttons do nothing.
    prompt.asked.clear();
    // A Yes stands ready, so that an action which wrongly asked would also be carried out and be
    // noticed.
    prompt.answers.push_back(true);
    form->ButtonStartClick();
    form->MassMsgClick();
    form->RedirectAllUsersButtonClick();
    form->OnSaveSettingsClick();
    form->OnReloadTxt();
    form->close();
    form->QueryEndSession();
    EXPECT_TRUE(prompt.asked.empty());
    EXPECT_FALSE(bServing);
    EXPECT_EQ(endCode, 0);
}

// Unlike a close, the log-out must finish within the one call: no question, no waiting for a stop
// and no event loop run in between.
TEST_F(HubFormTest, TheDesktopsLogOutSavesEverythingAndEndsAtOnceWithoutAStop) {
    ASSERT_TRUE(Serve());
    hubtest::Client &alice = LogIn("alice");
    SettingManager->SetBool(SETBOOL_EnableTrayIcon, true);
    form->UpdateTrayIcon();
    ASSERT_TRUE(tray->visible);
    // All six are removed, the profiles included, so that each one found below was written by the
    // log-out.
    for (const char *s : {"cfg/Settings.xml", "cfg/Profiles.xml", "cfg/BanList.xml", "cfg/RegisteredUsers.xml",
                          "cfg/Scripts.xml", "cfg/Motd.txt"}) {
        remove(dir.File(s).c_str());
    }
    form->QueryEndSession();
    EXPECT_EQ(endCode, 0);
    EXPECT_FALSE(tray->visible);
    EXPECT_TRUE(bServing);  // no stop: the users are not told
    for (const char *s : {"cfg/Settings.xml", "cfg/Profiles.xml", "cfg/BanList.xml", "cfg/RegisteredUsers.xml",
                          "cfg/Scripts.xml", "cfg/Motd.txt"}) {
        EXPECT_TRUE(dir.Exists(s)) << s;
    }
    EXPECT_NE(dir.Read("logs/system.log").find("Serving stopped (Windows shutdown)"), std::string::npos);
    // Once shutting down, a close asks nothing.
    form->close();
    // Nothing was asked earlier in this test either, so this covers the log-out as well as the
    // close.
    EXPECT_TRUE(prompt.asked.empty());
    // Take in what is still waiting first, so that a "$Quit" already sent would be found.
    alice.Drain();
    EXPECT_EQ(alice.in.find("$Quit"), std::string::npos);
}
