/*
 * Tests the message boxes and the input box, both those that wait for an answer and those that
 * return at once. Waiting boxes block in a nested event loop, so the answer is arranged beforehand
 * with WhenModal(), whose timer runs inside that loop. Boxes that do not wait are looked up among
 * the top-level windows by their text. The last test swaps in the scripted doubles and checks that
 * the real prompter comes back.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <vector>

#include "gui/Prompter.h"
#include "tests/gui/support/Guitest.h"

namespace {

// Runs `act` on the modal window once it is up (the prompter's nested loop runs meanwhile).
void WhenModal(std::function<void(QWidget *)> act) {
    // On the heap because WhenModal() returns before the timer first fires. The timer releases
    // itself with deleteLater(), since it may not be deleted directly inside its own timeout.
    auto *pPoll = new QTimer;
    QObject::connect(pPoll, &QTimer::timeout, [pPoll, act] {
        QWidget *w = QApplication::activeModalWidget();
        if (w == nullptr) return;
        // Stopped before `act` runs, so that `act` is called once even if it lets further events
        // through.
        pPoll->stop();
        pPoll->deleteLater();
        act(w);
    });
    pPoll->start(10);
}

}  // namespace

TEST(Prompter, YesNoIsCaptionedQuivanAndEnterTakesTheDefaultNo) {
    QString sTitle, sText;
    bool bNoIsDefault = false;
    WhenModal([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        ASSERT_NE(box, nullptr);
        sTitle = box->windowTitle();
        sText = box->text();
        bNoIsDefault = box->defaultButton() == box->button(QMessageBox::No);
        // Return presses the default button, so the false result below also shows that the default
        // is really No.
        QTest::keyClick(box, Qt::Key_Return);
    });
    EXPECT_FALSE(AskYesNo(nullptr, "Are you sure ?"));
    EXPECT_EQ(sTitle, QString("Quivan"));
    EXPECT_EQ(sText, QString("Are you sure ?"));
    EXPECT_TRUE(bNoIsDefault);

    WhenModal([](QWidget *w) { qobject_cast<QMessageBox *>(w)->button(QMessageBox::Yes)->click(); });
    EXPECT_TRUE(AskYesNo(nullptr, "Again ?"));
}

TEST(Prompter, InputBoxGivesTheTextOnOkAndLeavesItOnCancel) {
    QString sText = "start";
    WhenModal([](QWidget *w) {
        auto *dlg = qobject_cast<QInputDialog *>(w);
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->textValue(), QString("start"));
        dlg->setTextValue("typed");
        dlg->accept();
    });
    EXPECT_TRUE(Prompt().InputBox(nullptr, "Caption", "Prompt:", sText));
    EXPECT_EQ(sText, QString("typed"));

    WhenModal([](QWidget *w) { qobject_cast<QInputDialog *>(w)->reject(); });
    EXPECT_FALSE(Prompt().InputBox(nullptr, "Caption", "Prompt:", sText));
    // Still the text of the first round: the cancelled box must not clear the caller's string or
    // write into it.
    EXPECT_EQ(sText, QString("typed"));
}

TEST(Prompter, MessageNoWaitReturnsAtOnceWithTheBoxShown) {
    Prompt().MessageNoWait(Prompter::Icon::Error, "Error", "No valid TCP port");
    QMessageBox *pShown = nullptr;
    // MessageNoWait() hands back no pointer, so the box is found by its text among the windows now
    // open.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (box != nullptr && box->isVisible() && box->text() == "No valid TCP port") pShown = box;
    }
    ASSERT_NE(pShown, nullptr);
    EXPECT_EQ(pShown->icon(), QMessageBox::Critical);
    pShown->close();  // frees itself
}

// A failed start raises two boxes at once (the listener's and the start's own): the second comes
// up when the first is closed, never on top of it.
TEST(Prompter, NoWaitBoxesComeUpOneAtATime) {
    auto shown = [] {
        std::vector<QMessageBox *> v;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (box != nullptr && box->isVisible()) v.push_back(box);
        }
        return v;
    };
    Prompt().MessageNoWait(Prompter::Icon::Error, "Error", "Port 411 is in use");
    Prompt().MessageNoWait(Prompter::Icon::Error, "Error", "No valid TCP port specified!");
    std::vector<QMessageBox *> boxes = shown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->text(), QString("Port 411 is in use"));
    boxes[0]->button(QMessageBox::Ok)->click();
    // No events are run between the click and this look, so the second box must come up as part of
    // closing the first.
    boxes = shown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->text(), QString("No valid TCP port specified!"));
    // Closed through its frame, and freed: nothing waits any more, and the next one shows at once.
    boxes[0]->close();
    // Delivers the delete posted by close(), so that the box is really gone before the next one is
    // asked for.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(shown().empty());
    Prompt().MessageNoWait(Prompter::Icon::Warning, "Note", "again");
    boxes = shown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->text(), QString("again"));
    boxes[0]->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A window manager elides a caption wider than its window: the box is wider than its caption.
TEST(Prompter, InputBoxIsWiderThanItsCaption) {
    const QString sCaption = "Redirect all users to another hub address";
    int iWidth = 0, iCaption = 0;
    // The sizes are taken in here because the dialog no longer exists once InputBox() has
    // returned. The caption is measured in bold, so that a bold title bar is allowed for.
    WhenModal([&](QWidget *w) {
        QFont bold = w->font();
        bold.setBold(true);
        iCaption = QFontMetrics(bold).horizontalAdvance(sCaption);
        iWidth = w->width();
        guitest::SaveScreenshot(w, "input-box");
        qobject_cast<QInputDialog *>(w)->reject();
    });
    QString sText;
    EXPECT_FALSE(Prompt().InputBox(nullptr, sCaption, "Address:", sText));
    EXPECT_GT(iWidth, iCaption + 100);
}

TEST(Prompter, TestDoublesReplaceAndRestore) {
    {
        // Both doubles install themselves on construction and step back on destruction, hence the
        // inner block: after it, the cast at the end must find another prompter in place.
        guitest::ScriptedPrompter prompt;
        guitest::RecordingUrls urls;
        prompt.inputs.push_back("hello");
        QString s;
        EXPECT_TRUE(Prompt().InputBox(nullptr, "c", "p", s));
        EXPECT_EQ(s, QString("hello"));
        EXPECT_FALSE(Prompt().InputBox(nullptr, "c", "p", s));  // nothing queued: Cancel
        EXPECT_FALSE(AskYesNo(nullptr, "q"));                    // nothing queued: No
        OpenUrl("https://www.lua.org/");
        // A question is recorded even when nothing was queued for it, so two inputs and one yes/no
        // appear.
        EXPECT_EQ(prompt.Kinds(), (std::vector<std::string>{"input", "input", "yesno"}));
        ASSERT_EQ(urls.opened.size(), 1u);
        EXPECT_EQ(urls.opened[0].toString(), QString("https://www.lua.org/"));
    }
    EXPECT_EQ(dynamic_cast<guitest::ScriptedPrompter *>(&Prompt()), nullptr);
}
