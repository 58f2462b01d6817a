// The update check window: the version document's rules as tables (the version read and
// compared, the Changes walk, what a manual and an automatic window show), then the window
// offscreen with checks against a loopback peer and against Python's own HTTP server.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

#include <climits>
#include <string>
#include <vector>

#include "foundation/Settingmanager.h"
#include "gui/Frmhub.h"
#include "gui/Tupdatecheckform.h"
#include "tests/gui/support/Guitest.h"
#include "tests/gui/support/Hubformfixture.h"
#include "tests/gui/support/Loopbackhttp.h"
#include "tests/gui/support/Storesfixture.h"

namespace {

// Builds a version document around the given version and Changes text. The release date is fixed,
// which is why the expected headlines below repeat 24.12.2026, and the default Changes text reads
// back as the three lines a, b and c. Both arguments go in unescaped, so a caller that wants
// markup in the text has to pass entities.
std::string Doc(const std::string &sVersion, const std::string &sChanges = "a| b| c") {
    return "<?xml version=\"1.0\" encoding=\"windows-1252\" ?>\r\n<Version>" + sVersion +
           "</Version>\r\n<Released>24.12.2026</Released>\r\n<Changes>" + sChanges + "</Changes>\r\n";
}

// Four numbers are needed, so "0.4.2" and "0.4.2." fail. What follows the fourth number is
// ignored, and a number beyond the range of int32_t is clamped to its nearer end instead of
// failing.
TEST(UpdateCheckNews, VersionIsReadAsScanfReadsIt) {
    struct Case {
        const char *text;
        bool ok;
        int32_t v[4];
    } cases[] = {
        {"0.4.1.1", true, {0, 4, 1, 1}},
        {"  0.4.1.10 beta", true, {0, 4, 1, 10}},  // leading blanks and trailing text
        {"0. 4.+1.-2", true, {0, 4, 1, -2}},       // a blank before a number, signs
        {"0.4.2", false, {}},
        {"0.4.2.", false, {}},
        {"0.4 .2.1", false, {}},                    // no blank before a dot
        {"v0.4.2.1", false, {}},
        {"", false, {}},
        {"99999999999999999999.0.0.0", true, {INT32_MAX, 0, 0, 0}},  // saturates
        {"0.-99999999999.0.2147483647", true, {0, INT32_MIN, 0, INT32_MAX}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Seven occurs in no expected row, so a part that ReadVersion left unwritten would fail
        // the comparison. For rows that fail, the contents of v are not checked.
        int32_t v[4] = {7, 7, 7, 7};
        ASSERT_EQ(UpdateCheckNews::ReadVersion(c.text, v), c.ok);
        if (c.ok) {
            for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], c.v[i]) << i;
        }
    }
}

TEST(UpdateCheckNews, VersionComparedWithTheHubsOwn) {
    struct Case {
        std::string doc;
        UpdateCheckNews::Kind kind;
    } cases[] = {
        {Doc("0.4.1.1"), UpdateCheckNews::NO_NEWS},
        {Doc("0.4.1.10"), UpdateCheckNews::NEWER},  // numbers, not texts
        {Doc("0.4.2.0"), UpdateCheckNews::NEWER},
        {Doc("1.0.0.0"), UpdateCheckNews::NEWER},
        {Doc("0.4.0.9"), UpdateCheckNews::NO_NEWS},
        {Doc("0.3.9.9"), UpdateCheckNews::NO_NEWS},
        {Doc("0.4.1.99999999999999"), UpdateCheckNews::NEWER},
        {Doc("0.4.2"), UpdateCheckNews::FAILURE},
        {"<Version>0.4.2.0</Version><Released>x</Released>", UpdateCheckNews::FAILURE},
        {"<Version>0.4.2.0</Version><Released></Released><Changes>c</Changes>", UpdateCheckNews::FAILURE},
        {"<Version>0.4.2.0</Version><Released>x</Released><Changes>c</Chang", UpdateCheckNews::FAILURE},
        {"not xml at all", UpdateCheckNews::FAILURE},
        {"", UpdateCheckNews::FAILURE},
        // The first element of each name counts.
        {"<Version>0.4.2.0</Version><Version>0.1.0.0</Version><Released>x</Released><Changes>c</Changes>",
         UpdateCheckNews::NEWER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.doc);
        // A new Document for each row, so nothing read from an earlier row can fill in an element
        // that this one lacks.
        UpdateCheckNews::Document d;
        EXPECT_EQ(UpdateCheckNews::Read(c.doc.c_str(), d), c.kind);
    }
}

// A "|" ends the line and swallows the character after it, normally a blank: "One|Two" loses its T
// and gives "One" and "wo". In "a| |b" the blank is swallowed, so the second "|" starts a line and
// stays as text. At the very start of the text a "|" does break, so "|" gives two empty lines, and
// in "||" the second one is the swallowed character.
TEST(UpdateCheckNews, ChangesWalk) {
    struct Case {
        const char *text;
        std::vector<std::string> lines;
    } cases[] = {
        {"a| b| c", {"a", "b", "c"}},
        {"One|Two", {"One", "wo"}},
        {"a| b|", {"a", "b", ""}},
        {"a| b|c", {"a", "b", ""}},   // "|" second to last
        {"a| |b", {"a", "|b"}},       // a line's first character is never a break
        {"plain", {"plain"}},
        {"|", {"", ""}},
        {"||", {"", ""}},
        {"", {""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(UpdateCheckNews::ChangesLines(c.text), c.lines);
    }
}

TEST(UpdateCheckNews, WhatTheWindowShows) {
    // One entry with line breaks inside it. The logic hands it over as a single text, and the
    // window tests further down find it in the memo as five lines, the first, third and fifth of
    // them empty.
    const std::string news = "\r\nNew version 0.4.2.0 released on 24.12.2026 is available.\r\n\r\nChanges:\r\n\r\n";
    struct Case {
        const char *name;
        std::string doc;
        bool automatic;
        std::vector<std::string> lines;
        // "close" is expected for an automatic check that brought no news, whether the version was
        // the same or the document was bad. "stays" is expected with news, in both modes. A manual
        // check without news sets neither: its window shows the result and is left to the user.
        bool close, stays;
    } cases[] = {
        {"manual, same version", Doc("0.4.1.1"), false, {"Sorry, no new version available."}, false, false},
        {"automatic, same version", Doc("0.4.1.1"), true, {}, true, false},
        {"manual, failure", Doc("0.4.2"), false, {"Update check failed!"}, false, false},
        {"automatic, failure", Doc("0.4.2"), true, {}, true, false},
        {"manual, news", Doc("0.4.2.0"), false, {news, "a", "b", "c"}, false, true},
        {"automatic, news", Doc("0.4.2.0", "One|Two"), true, {news, "One", "wo"}, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateCheckNews::Outcome o = UpdateCheckNews::Lines(c.doc.c_str(), c.automatic);
        EXPECT_EQ(o.lines, c.lines);
        EXPECT_EQ(o.bClose, c.close);
        EXPECT_EQ(o.bStays, c.stays);
    }
}

// ---- The window -------------------------------------------------------------------------------

std::string Http200(const std::string &sBody) {
    // The length is counted from the body, since by HTTP it tells the receiver where the document
    // ends without the connection having to close.
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(sBody.size()) + "\r\n\r\n" + sBody;
}

// The lines a check against the loopback server writes before its result. Tests put them in front
// of the expected result, or wait for exactly three lines as the sign that the request is out and
// the answer is awaited.
const QStringList kProgress = {"Connecting to 127.0.0.1 ...", "Connected to 127.0.0.1, sending request...",
                               "Request to 127.0.0.1 sent, receiving data..."};

class UpdateCheckWindow : public guitest::StoresTest {
protected:
    // The stores are set up first, then a plain widget is shown that serves as the parent handed
    // to the update check calls.
    void SetUp() override {
        StoresTest::SetUp();
        mainWindow.resize(562, 426);
        mainWindow.show();
    }
    // The check is shut down while the stores and the parent widget still exist. The options are
    // global, so they go back to their defaults here; otherwise the next test would inherit the
    // port of a server that is gone.
    void TearDown() override {
        UpdateCheckShutdown();
        SetUpdateCheckOptions(UpdChckThread::Options());
        StoresTest::TearDown();
    }
    // Has to run before the check is started and after the server is built, because the port is
    // known only then. The connect limit of 5000 ms stays below the 10000 ms that CheckEnded
    // waits, so a connection that hangs can end as a failed check rather than as a timeout of the
    // test.
    static void PointAt(uint16_t port) {
        UpdChckThread::Options o;
        o.sHost = "127.0.0.1";
        o.ui16Port = port;
        o.ui32PassMs = 10;
        o.ui32ConnectMs = 5000;
        SetUpdateCheckOptions(o);
    }
    // The thread pointer going back to null is the sign that a check is over; OnUpdateCheckDone is
    // what clears it.
    static bool CheckEnded() {
        return guitest::SpinUntil([] { return UpdateCheckThread == nullptr; }, 10000);
    }
    // Gives an empty list once the window is gone, so a window closed too early shows as a failed
    // comparison and not as a null access.
    static QStringList Lines() {
        return UpdateCheckForm != nullptr ? UpdateCheckForm->Memo1->toPlainText().split('\n') : QStringList();
    }
    QWidget mainWindow;
};

TEST_F(UpdateCheckWindow, ManualCheckWithoutNewsStays) {
    guitest::RawServer server({Http200(Doc("0.4.1.1"))}, false);
    PointAt(server.Port());
    ButtonUpdateCheckClick(&mainWindow);
    ASSERT_NE(UpdateCheckForm, nullptr);
    EXPECT_EQ(UpdateCheckForm->windowTitle(), "Update check");
    EXPECT_EQ(UpdateCheckForm->ButtonOpenHomePage->text(), "Open Quivan homepage");
    EXPECT_EQ(UpdateCheckForm->minimumSize(), QSize(620, 460));
    EXPECT_TRUE(UpdateCheckForm->Memo1->isReadOnly());
    ASSERT_TRUE(CheckEnded());
    // Some more event time after the end of the check, so that a close queued by mistake would
    // have taken effect before the window is looked at.
    guitest::RunEventsFor(30);
    ASSERT_NE(UpdateCheckForm, nullptr);
    EXPECT_TRUE(UpdateCheckForm->isVisible());
    EXPECT_EQ(Lines(), kProgress + QStringList{"Sorry, no new version available."});
    guitest::SaveScreenshot(UpdateCheckForm, "update_check_no_news");
}

TEST_F(UpdateCheckWindow, AutomaticCheckWithoutNewsOrWithFailureCloses) {
    // The first version is the hub's own and gives no news, the second has only three parts and
    // gives a failure. An automatic window has to close on both.
    for (const char *version : {"0.4.1.1", "0.4.2"}) {
        SCOPED_TRACE(version);
        guitest::RawServer server({Http200(Doc(version))}, false);
        PointAt(server.Port());
        OnAutoUpdateCheck(&mainWindow);
        ASSERT_NE(UpdateCheckForm, nullptr);
        ASSERT_TRUE(CheckEnded());
        // The window may close a little after the check has ended, so this waits for it instead of
        // testing at once.
        EXPECT_TRUE(guitest::SpinUntil([] { return UpdateCheckForm == nullptr; }, 2000));
    }
}

TEST_F(UpdateCheckWindow, ManualFailureSaysSo) {
    guitest::RawServer server({Http200(Doc("0.4.2"))}, false);
    PointAt(server.Port());
    ButtonUpdateCheckClick(&mainWindow);
    ASSERT_TRUE(CheckEnded());
    EXPECT_EQ(Lines(), kProgress + QStringList{"Update check failed!"});
}

TEST_F(UpdateCheckWindow, NewsStaysEvenAfterAnAutomaticCheck) {
    // The Changes text shows as plain text: markup in it is never taken as such.
    guitest::RawServer server(
        {Http200(Doc("0.4.2.0", "Faster logins| Fewer bugs| &lt;b&gt;not bold&lt;/b&gt;"))}, true);
    PointAt(server.Port());
    OnAutoUpdateCheck(&mainWindow);
    ASSERT_TRUE(CheckEnded());
    // The window must survive both the end of the check and the closed connection.
    guitest::RunEventsFor(100);  // the server's close reaches no window
    ASSERT_NE(UpdateCheckForm, nullptr);
    // News turns the automatic window into one that behaves like a manual one.
    EXPECT_FALSE(UpdateCheckForm->bAutomatic);
    // The entities of the document are decoded once, by the reading of it. The memo then shows the
    // resulting tags as characters.
    const QStringList news = {"", "New version 0.4.2.0 released on 24.12.2026 is available.", "",
                              "Changes:", "", "Faster logins", "Fewer bugs", "<b>not bold</b>"};
    EXPECT_EQ(Lines(), kProgress + news);
    guitest::SaveScreenshot(UpdateCheckForm, "update_check_news");
}

TEST_F(UpdateCheckWindow, AnUnknownServerNameIsShownOrClosesTheAutomaticWindow) {
    // The built-in placeholder host: no such name.
    ButtonUpdateCheckClick(&mainWindow);
    ASSERT_TRUE(CheckEnded());
    // The name lookup fails before any connection is tried, so none of the progress lines appear.
    // PointAt is left out on purpose: the default options are what this test needs.
    EXPECT_EQ(Lines(), QStringList{"Update check resolve error WSAHOST_NOT_FOUND (11001)."});
    // The manual window has to go first, since a request made while one is open only brings that
    // one to the front.
    UpdateCheckForm->close();
    OnAutoUpdateCheck(&mainWindow);
    ASSERT_TRUE(CheckEnded());
    EXPECT_TRUE(guitest::SpinUntil([] { return UpdateCheckForm == nullptr; }, 2000));
}

TEST_F(UpdateCheckWindow, SecondRequestOnlyFocusesTheOpenWindow) {
    // The answer stops before the blank line that ends an HTTP header, so the check keeps waiting
    // and the window stays in its receiving state.
    guitest::RawServer server({"HTTP/1.0 200 OK\r\n"}, false);  // holds
    PointAt(server.Port());
    ButtonUpdateCheckClick(&mainWindow);
    TUpdateCheckForm *pForm = UpdateCheckForm;
    UpdChckThread *pCheck = UpdateCheckThread;
    // Waiting for the third progress line gives the memo a settled state, so the comparison at the
    // end can show that the two extra requests added nothing.
    ASSERT_TRUE(guitest::SpinUntil([] { return Lines().size() == 3; }, 5000));
    ButtonUpdateCheckClick(&mainWindow);
    OnAutoUpdateCheck(&mainWindow);
    EXPECT_EQ(UpdateCheckForm, pForm);
    EXPECT_EQ(UpdateCheckThread, pCheck);
    // The automatic request must not take over the manual window, or that window would close by
    // itself when there is no news.
    EXPECT_FALSE(pForm->bAutomatic);
    guitest::RunEventsFor(50);
    EXPECT_EQ(Lines(), kProgress);
}

TEST_F(UpdateCheckWindow, TextsAfterTheWindowClosedAreDropped) {
    guitest::RawServer server({"HTTP/1.0 200 OK\r\n"}, false);  // holds
    PointAt(server.Port());
    ButtonUpdateCheckClick(&mainWindow);
    ASSERT_TRUE(guitest::SpinUntil([] { return Lines().size() == 3; }, 5000));
    UpdateCheckForm->close();
    EXPECT_EQ(UpdateCheckForm, nullptr);
    // The handlers are called by hand, as a check that is still running would do after its window
    // was closed. Both have to cope with UpdateCheckForm being null and must not open a new
    // window.
    OnUpdateCheckText("late");
    OnUpdateCheckData(Doc("0.4.2.0"));
    guitest::RunEventsFor(50);
    EXPECT_NE(UpdateCheckThread, nullptr);  // closing the window does not stop the check
    // Stands in for the end of the check, which the held answer keeps from coming by itself.
    OnUpdateCheckDone();
    EXPECT_EQ(UpdateCheckThread, nullptr);
    OnUpdateCheckDone();  // a second done finds none
}

TEST_F(UpdateCheckWindow, FirstShowQueuesOneAutomaticCheck) {
    guitest::RawServer server({"HTTP/1.0 200 OK\r\n"}, false);  // holds
    PointAt(server.Port());
    // The flag belongs to the caller and is passed by reference; it carries the memory of the
    // first show from one call to the next.
    bool bShown = false;
    UpdateCheckAtShow(&mainWindow, bShown);
    EXPECT_EQ(UpdateCheckForm, nullptr);  // queued, not yet run
    guitest::RunEventsFor(20);
    ASSERT_NE(UpdateCheckForm, nullptr);
    EXPECT_TRUE(UpdateCheckForm->bAutomatic);
    UpdateCheckForm->close();
    UpdateCheckAtShow(&mainWindow, bShown);  // a restore from the tray
    guitest::RunEventsFor(20);
    EXPECT_EQ(UpdateCheckForm, nullptr);

    SettingManager->SetBool(SETBOOL_CheckNewReleases, false);
    // A fresh flag, so that only the switched-off setting can be what holds the check back.
    bool bShownOff = false;
    UpdateCheckAtShow(&mainWindow, bShownOff);
    guitest::RunEventsFor(20);
    EXPECT_EQ(UpdateCheckForm, nullptr);
}

TEST_F(UpdateCheckWindow, HomepageButtonOpensTheHomepage) {
    // Declared before the click, so that the address the button opens lands in its list.
    guitest::RecordingUrls urls;
    guitest::RawServer server({"HTTP/1.0 200 OK\r\n"}, false);
    PointAt(server.Port());
    ButtonUpdateCheckClick(&mainWindow);
    UpdateCheckForm->ButtonOpenHomePage->click();
    ASSERT_EQ(urls.opened.size(), 1u);
    EXPECT_EQ(urls.opened[0].toString(), QUIVAN_HOMEPAGE);
}

// Python's own HTTP server, which knows nothing of this hub: a few lines map the request's
// absolute address to its path, then it serves version.xml from a folder.
TEST_F(UpdateCheckWindow, NewsFromAnIndependentServer) {
    // Looks in /usr/bin first and in the search path after that; without an interpreter the test
    // is skipped, not failed.
    QString python = QStandardPaths::findExecutable("python3", {"/usr/bin"});
    if (python.isEmpty()) python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty()) GTEST_SKIP() << "python3 is not installed";
    QFile doc(QString::fromStdString(dir.File("version.xml")));
    ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
    doc.write(Doc("0.5.0.0", "New window| Old bug gone").c_str());
    // Closing writes the buffered text out before the server can read the file.
    doc.close();
    // Port 0 lets the system pick a free port, and the script prints it flushed so that it comes
    // through the pipe at once. handle_request serves a single request, after which the script
    // ends by itself. Its request log is silenced, which keeps the error output for real errors.
    const char *script =
        "import http.server, os, sys, urllib.parse\n"
        "os.chdir(sys.argv[1])\n"
        "class H(http.server.SimpleHTTPRequestHandler):\n"
        "    def do_GET(self):\n"
        "        if self.path.startswith('http://'):\n"
        "            self.path = urllib.parse.urlsplit(self.path).path\n"
        "        super().do_GET()\n"
        "    def log_message(self, *a):\n"
        "        pass\n"
        "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
        "print(s.server_address[1], flush=True)\n"
        "s.handle_request()\n";
    QProcess py;
    py.start(python, {"-c", script, QString::fromStdString(dir.Path())});
    // The port is printed after the server object is built, and by then the socket is listening.
    // Once this line has arrived, the check cannot connect too early.
    ASSERT_TRUE(py.waitForReadyRead(20000)) << py.readAllStandardError().toStdString();
    // toInt gives 0 for anything that is not a number, which the next assertion catches.
    const int port = py.readLine().trimmed().toInt();
    ASSERT_GT(port, 0);
    PointAt(uint16_t(port));
    ButtonUpdateCheckClick(&mainWindow);
    ASSERT_TRUE(CheckEnded());
    const QStringList news = {"", "New version 0.5.0.0 released on 24.12.2026 is available.", "",
                              "Changes:", "", "New window", "Old bug gone"};
    EXPECT_EQ(Lines(), kProgress + news);
    // The server ends after its one request; it may have ended already, when waitForFinished
    // answers false.
    if (py.state() != QProcess::NotRunning) py.waitForFinished(10000);
    EXPECT_EQ(py.state(), QProcess::NotRunning);
    EXPECT_EQ(py.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
}

// ---- On the main window ---------------------------------------------------------------------------

class UpdateCheckOnHubForm : public guitest::HubFormTest {
protected:
    // These tests set the global options themselves, so the defaults are restored here before the
    // main window's fixture is taken down.
    void TearDown() override {
        SetUpdateCheckOptions(UpdChckThread::Options());
        HubFormTest::TearDown();
    }
};

TEST_F(UpdateCheckOnHubForm, ButtonStartsAManualCheck) {
    guitest::RawServer server({Http200(Doc("0.4.1.1"))}, false);
    UpdChckThread::Options o;
    o.sHost = "127.0.0.1";
    o.ui16Port = server.Port();
    SetUpdateCheckOptions(o);
    ASSERT_TRUE(form->ButtonUpdateCheck->isEnabled());
    form->ButtonUpdateCheck->click();
    ASSERT_NE(UpdateCheckForm, nullptr);
    EXPECT_EQ(UpdateCheckForm->parentWidget(), form.get());
    ASSERT_TRUE(Until([] { return UpdateCheckThread == nullptr; }));
    ASSERT_NE(UpdateCheckForm, nullptr);
    EXPECT_EQ(UpdateCheckForm->Memo1->toPlainText().split('\n').last(), "Sorry, no new version available.");
    // The main window takes the open window and the check with it.
    form->ButtonUpdateCheck->click();
    // Both globals have to be null as soon as the main window is destroyed, with no event loop run
    // in between.
    form.reset();
    EXPECT_EQ(UpdateCheckForm, nullptr);
    EXPECT_EQ(UpdateCheckThread, nullptr);
}

TEST_F(UpdateCheckOnHubForm, FirstShowChecksOnceAndARestoreDoesNot) {
    guitest::RawServer server({"HTTP/1.0 200 OK\r\n"}, false);  // holds
    UpdChckThread::Options o;
    o.sHost = "127.0.0.1";
    o.ui16Port = server.Port();
    SetUpdateCheckOptions(o);
    SettingManager->SetBool(SETBOOL_CheckNewReleases, true);  // the fixture turns it off
    form->show();
    // The show only queues the check, so the window appears once events have run.
    ASSERT_TRUE(Until([] { return UpdateCheckForm != nullptr; }));
    EXPECT_TRUE(UpdateCheckForm->bAutomatic);
    guitest::SaveScreenshot(UpdateCheckForm, "update_check_automatic_running");
    UpdateCheckForm->close();
    form->hide();
    // The second show must leave UpdateCheckForm null; the first window was closed above so that a
    // new one could not be mistaken for it.
    form->show();  // as a restore from the tray does
    guitest::RunEventsFor(50);
    EXPECT_EQ(UpdateCheckForm, nullptr);
}

}  // namespace
