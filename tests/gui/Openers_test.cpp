/*
 * Tests how windows are opened, modal and modeless, and how one is placed over its owner. Two
 * small forms count themselves and report through pointers and counters at file level, which the
 * openers and the checks both work on. Since the tests share that state, the modeless test closes
 * its last form and runs the deferred deletes before it ends.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "gui/Openers.h"
#include "tests/support/Tempdir.h"

namespace {

class ModalForm;
ModalForm *pModal = nullptr;
int iModalAlive = 0;
bool bPointerSetWhileShown = false;

class ModalForm : public QDialog {
public:
    ModalForm() {
        ++iModalAlive;
        // The zero timer needs a running event loop, so it fires while the dialog is being run,
        // after the constructor has returned. It notes whether the pointer was set by then and
        // closes the dialog, as no user is there to do it.
        QTimer::singleShot(0, this, [this] {
            bPointerSetWhileShown = pModal == this;
            accept();
        });
    }
    ~ModalForm() override { --iModalAlive; }
};

// A modeless window keeps its own instance pointer.
class LoneForm;
LoneForm *pLone = nullptr;
int iLoneCreated = 0;

class LoneForm : public QWidget {
public:
    LoneForm() {
        pLone = this;
        ++iLoneCreated;
    }
    ~LoneForm() override { pLone = nullptr; }
};

// A window that frees itself on closing is deleted by a posted event. No event loop runs in these
// tests, so the event is delivered by hand.
void RunDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

}  // namespace

TEST(Openers, ModalIsCreatedRunDeletedAndItsPointerCleared) {
    OpenModal(pModal, "AboutForm", [] { return new ModalForm; });
    EXPECT_TRUE(bPointerSetWhileShown);
    EXPECT_EQ(pModal, nullptr);
    EXPECT_EQ(iModalAlive, 0);
}

TEST(Openers, ModelessExistsOnceAndFreesItselfWhenClosed) {
    OpenModeless(pLone, "BansForm", [] { return new LoneForm; });
    ASSERT_NE(pLone, nullptr);
    LoneForm *pFirst = pLone;
    EXPECT_TRUE(pFirst->isVisible());
    pFirst->hide();
    OpenModeless(pLone, "BansForm", [] { return new LoneForm; });  // the open one comes back
    EXPECT_EQ(iLoneCreated, 1);
    EXPECT_EQ(pLone, pFirst);
    EXPECT_TRUE(pFirst->isVisible());
    pFirst->close();
    RunDeferredDeletes();
    EXPECT_EQ(pLone, nullptr);
    OpenModeless(pLone, "BansForm", [] { return new LoneForm; });
    EXPECT_EQ(iLoneCreated, 2);
    pLone->close();
    RunDeferredDeletes();
}

// Centred on the owner; at the screen's edges, moved as far as keeps it on the screen.
TEST(Openers, CentredOnTheOwnerInsideItsScreen) {
    QWidget owner;
    owner.resize(562, 426);
    const QRect area = owner.screen()->availableGeometry();
    struct Case {
        QPoint ownerAt;
        QSize size;
        bool bCentred;
    };
    // First case: the owner stands at the left edge and is 562 wide. A centred window of 612 would
    // start 25 pixels outside the screen, so it has to be moved right.
    for (const Case &c : {Case{area.topLeft(), {612, 426}, false},                      // wider than the owner
                          Case{area.bottomRight() - QPoint(100, 100), {300, 200}, false},  // owner off the corner
                          Case{area.topLeft() + QPoint(100, 100), {300, 200}, true}}) {
        owner.move(c.ownerAt);
        QWidget w;
        w.resize(c.size);
        CenterOnOwner(&w, &owner);
        const QRect r(w.pos(), w.frameSize());
        EXPECT_TRUE(area.contains(r)) << r.x() << "," << r.y();
        if (c.bCentred) {
            EXPECT_EQ(r.center(), owner.frameGeometry().center());
        }
    }
}

TEST(OpenersDeathTest, AWindowThatCannotBeCreatedEndsTheProgram) {
    TempHubDir dir;
    // The statement runs in a child process, so the exit does not end the test program; the log it
    // leaves in the folder is read here afterwards.
    EXPECT_EXIT(OpenModal(pModal, "SettingForm", []() -> ModalForm * { return nullptr; }),
                testing::ExitedWithCode(1), "");
    EXPECT_NE(dir.Read("logs/debug.log").find("[BUF] Cannot allocate SettingForm! "), std::string::npos);
    EXPECT_EXIT(OpenModeless(pLone, "RegsForm", []() -> LoneForm * { throw std::bad_alloc(); }),
                testing::ExitedWithCode(1), "");
    EXPECT_NE(dir.Read("logs/debug.log").find("[BUF] Cannot allocate RegsForm! "), std::string::npos);
}
