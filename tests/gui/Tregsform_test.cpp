// The registered users window and its editor on a serving hub's real stores,
// with a scripted prompter.
#include "gui/Tregsform.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTimer>
#include <QTreeView>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/Hashregmanager.h"
#include "foundation/Profilemanager.h"
#include "gui/Cp1252.h"
#include "gui/Tnewuserform.h"
#include "tests/gui/support/Guitest.h"
#include "tests/protocol/Hubfixture.h"

namespace {

// Runs `act` on the open registered-user editor once its event loop runs.
void WhenEditorOpen(std::function<void(TnewUserForm *)> act) {
    QTimer::singleShot(0, [act] {
        TnewUserForm *pForm = dynamic_cast<TnewUserForm *>(newUserForm);
        ASSERT_NE(pForm, nullptr);
        act(pForm);
        if (pForm->isVisible()) pForm->reject();
    });
}

class RegsWindow : public hubtest::HubTest {
protected:
    void TearDown() override {
        delete pWindow;
        hubtest::HubTest::TearDown();
    }
    TRegsWindow &Open() {
        pWindow = new TRegsWindow(nullptr);
        return *pWindow;
    }
    std::vector<std::string> Shown() const {
        std::vector<std::string> v;
        for (RegUser *r : pWindow->Shown()) v.push_back(r->sNick);
        return v;
    }
    // The shown row of a nick.
    int Sorted(const char *sNick) const {
        const std::vector<RegUser *> v = pWindow->Shown();
        for (size_t i = 0; i < v.size(); i++) {
            if (strcmp(v[i]->sNick, sNick) == 0) return int(i);
        }
        return -1;
    }
    std::string Cell(int iRow, int iColumn) const {
        return ToHubString(pWindow->Sorted->index(iRow, iColumn).data().toString());
    }

    guitest::ScriptedPrompter prompt;
    TRegsWindow *pWindow = nullptr;
};

TEST_F(RegsWindow, RowsSortedAndKeptInStep) {
    ASSERT_TRUE(hashRegManager->AddNewReg("carol", "secret", 3));
    ASSERT_TRUE(hashRegManager->AddNewReg("Alice", "secret", 1));
    ASSERT_TRUE(hashRegManager->AddNewReg("bob", "secret", 2));
    TRegsWindow &w = Open();
    EXPECT_EQ(RegsForm, &w);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"Alice", "bob", "carol"}));
    EXPECT_EQ(Cell(0, 1), "********");
    EXPECT_EQ(Cell(0, 2), "Operator");

    // Added from outside (a command, a script): shown at once, in its place.
    ASSERT_TRUE(hashRegManager->AddNewReg("BRIAN", "pw", 3));
    EXPECT_EQ(Shown(), (std::vector<std::string>{"Alice", "bob", "BRIAN", "carol"}));
    // Changed from outside: the Profile column follows; a renamed profile shows its new name.
    hashRegManager->ChangeReg(hashRegManager->Find("bob", 3), nullptr, 1);
    EXPECT_EQ(Cell(1, 2), "Operator");
    ProfileMan->ChangeProfileName(1, "Op", 2);
    EXPECT_EQ(Cell(0, 2), "Op");
    // Removed from outside, in any case.
    hashRegManager->DelReg(hashRegManager->Find("brian", 5));
    EXPECT_EQ(Shown(), (std::vector<std::string>{"Alice", "bob", "carol"}));

    w.show();
    guitest::SaveScreenshot(&w, "registered-users");
    delete pWindow;
    pWindow = nullptr;
    EXPECT_EQ(RegsForm, nullptr);
}

TEST_F(RegsWindow, Remove) {
    ASSERT_TRUE(hashRegManager->AddNewReg("alice", "pw", 3));
    ASSERT_TRUE(hashRegManager->AddNewReg("bob", "pw", 3));
    TRegsWindow &w = Open();

    // Without a selection it still asks, then does nothing.
    prompt.answers = {true};
    w.OnRemove();
    ASSERT_EQ(prompt.Kinds(), std::vector<std::string>{"yesno"});
    EXPECT_EQ(prompt.asked[0].caption, "Quivan");
    EXPECT_EQ(prompt.asked[0].text, "Are you sure ?");
    EXPECT_EQ(Shown().size(), 2u);

    // No keeps it.
    w.Select(hashRegManager->Find("bob", 3));
    prompt.answers = {false};
    w.OnRemove();
    EXPECT_NE(hashRegManager->Find("bob", 3), nullptr);

    unlink(dir.File("cfg/RegisteredUsers.xml").c_str());
    prompt.answers = {true};
    w.OnRemove();
    EXPECT_EQ(hashRegManager->Find("bob", 3), nullptr);
    EXPECT_EQ(Shown(), std::vector<std::string>{"alice"});
    EXPECT_TRUE(dir.Exists("cfg/RegisteredUsers.xml"));
}

TEST_F(RegsWindow, NewAndModifyThroughTheEditor) {
    ASSERT_TRUE(hashRegManager->AddNewReg("zed", "pw", 3));
    TRegsWindow &w = Open();

    WhenEditorOpen([this](TnewUserForm *f) {
        EXPECT_EQ(f->windowTitle(), "Registered user");
        EXPECT_EQ(f->Profile->currentIndex(), 1);
        EXPECT_EQ(f->Pass->echoMode(), QLineEdit::Password);
        f->ButtonAccept->click();
        ASSERT_EQ(prompt.asked.size(), 1u);
        EXPECT_EQ(prompt.asked[0].text, "Nick must be specified!");
        EXPECT_EQ(prompt.asked[0].caption, "Error");
        f->Nick->setText("Ann");
        f->Pass->setText("p$ss");
        f->Profile->setCurrentIndex(2);
        f->show();
        guitest::SaveScreenshot(f, "registered-user-editor");
        f->ButtonAccept->click();
    });
    w.OnNew();
    EXPECT_EQ(newUserForm, nullptr);
    RegUser *ann = hashRegManager->Find("ann", 3);
    ASSERT_NE(ann, nullptr);
    EXPECT_STREQ(ann->sPass, "p$ss");
    EXPECT_EQ(ann->ui16Profile, 2);
    EXPECT_EQ(w.Selected(), ann);  // the new row is selected
    EXPECT_EQ(Shown(), (std::vector<std::string>{"Ann", "zed"}));

    // Modify (a double click does the same): filled in, a case-only rename re-sorts the row.
    w.Select(hashRegManager->Find("zed", 3));
    WhenEditorOpen([](TnewUserForm *f) {
        EXPECT_EQ(f->Nick->text(), "zed");
        EXPECT_EQ(f->Pass->text(), "pw");
        EXPECT_EQ(f->Profile->currentIndex(), 3);
        f->Nick->setText("AAA");
        f->ButtonAccept->click();
    });
    w.OnModify();
    EXPECT_EQ(Shown(), (std::vector<std::string>{"AAA", "Ann"}));

    // Registered already: a note, then the dialog closes without changes.
    WhenEditorOpen([this](TnewUserForm *f) {
        f->Nick->setText("ANN");
        f->Pass->setText("x");
        f->ButtonAccept->click();
        EXPECT_EQ(prompt.asked.back().caption, "Note");
        EXPECT_EQ(prompt.asked.back().text, "User is already registered!");
        EXPECT_FALSE(f->isVisible());
    });
    w.OnNew();
    EXPECT_STREQ(hashRegManager->Find("ann", 3)->sPass, "p$ss");

    // Without a selection Modify does nothing.
    w.RegList->clearSelection();
    w.OnModify();
    EXPECT_EQ(newUserForm, nullptr);
}

TEST_F(RegsWindow, EditorWithOneProfileAndProfilesGoneMeanwhile) {
    // Leave a single profile.
    while (ProfileMan->iProfileCount > 1) ASSERT_EQ(ProfileMan->RemoveProfile(ProfileMan->iProfileCount - 1), 1);
    TRegsWindow &w = Open();
    WhenEditorOpen([](TnewUserForm *f) {
        EXPECT_EQ(f->Profile->count(), 1);
        EXPECT_EQ(f->Profile->currentIndex(), 0);
        EXPECT_TRUE(f->ButtonAccept->isEnabled());
        f->Profile->setCurrentIndex(-1);
        EXPECT_FALSE(f->ButtonAccept->isEnabled());
        f->Profile->setCurrentIndex(0);
        // A script adds a profile and the operator picks it; then it is removed again.
        ASSERT_GE(ProfileMan->TryAddProfile("Temp"), 0);
        f->Profile->addItem("Temp");
        f->Profile->setCurrentIndex(1);
        ASSERT_EQ(ProfileMan->RemoveProfile(1), 1);
        f->Nick->setText("late");
        f->Pass->setText("pw");
        f->ButtonAccept->click();
        EXPECT_TRUE(f->isVisible());  // refilled, still open
        EXPECT_EQ(f->Profile->count(), 1);
        f->ButtonAccept->click();
    });
    w.OnNew();
    ASSERT_NE(hashRegManager->Find("late", 4), nullptr);
    EXPECT_EQ(hashRegManager->Find("late", 4)->ui16Profile, 0);
}

// Rows added or changed from anywhere read whole at once: the Password and Profile columns widen.
TEST_F(RegsWindow, AddedAndChangedRowsReadWhole) {
    ASSERT_TRUE(hashRegManager->AddNewReg("zed", "pw", 3));
    TRegsWindow &w = Open();
    w.show();
    auto profileFits = [&](const char *sNick) {
        const int iRow = Sorted(sNick);
        const QModelIndex idx = w.Sorted->index(iRow, 2);
        return w.RegList->sizeHintForIndex(idx).width() <= w.RegList->columnWidth(2);
    };
    ASSERT_TRUE(hashRegManager->AddNewReg("alice", "pw", 1));  // "Operator", longer than "Reg" and the title
    EXPECT_TRUE(profileFits("alice"));
    ProfileMan->ChangeProfileName(2, "Very important person", 21);
    hashRegManager->ChangeReg(hashRegManager->Find("zed", 3), nullptr, 2);
    EXPECT_TRUE(profileFits("zed"));
    EXPECT_EQ(w.RegList->columnWidth(0), 200);  // the User column keeps its width
    guitest::SaveScreenshot(&w, "registered-users-after-add-and-change");
}

// The editor keeps its fixed size, and each of its controls gets the room it asks for.
TEST_F(RegsWindow, EditorFitsItsFixedSize) {
    TRegsWindow &w = Open();
    WhenEditorOpen([](TnewUserForm *f) {
        f->show();
        EXPECT_EQ(f->size(), QSize(175, 151));
        for (QWidget *c : f->findChildren<QWidget *>()) {
            if (!c->isVisibleTo(f) || c->parentWidget() != f) continue;
            const QSize need = qobject_cast<QLabel *>(c) != nullptr ? c->sizeHint() : c->minimumSizeHint();
            EXPECT_GE(c->width(), need.width()) << c->metaObject()->className() << " " << c->objectName().toStdString();
            EXPECT_GE(c->height(), need.height()) << c->metaObject()->className();
            EXPECT_TRUE(f->rect().contains(c->geometry())) << c->metaObject()->className();
        }
    });
    w.OnNew();
}

// The README's example entry for the first master account, written while the hub is stopped,
// loads as a registration of the Master profile.
TEST_F(RegsWindow, TheReadmesFirstMasterEntryLoads) {
    std::ifstream readme(std::string(getenv("QUIVAN_SOURCE_DIR")) + "/README.md");
    ASSERT_TRUE(readme.good());
    std::string sLine, sEntry;
    bool bIn = false;
    while (std::getline(readme, sLine)) {
        const size_t szAt = sLine.find_first_not_of(' ');
        if (szAt == std::string::npos) continue;
        const std::string sText = sLine.substr(szAt);
        if (sText.rfind("<?xml", 0) == 0) bIn = true;
        if (bIn) sEntry += sText + "\n";
        if (bIn && sText == "</RegisteredUsers>") break;
    }
    ASSERT_NE(sEntry.find("<RegisteredUser>"), std::string::npos) << sEntry;
    dir.Write("cfg/RegisteredUsers.xml", sEntry);
    delete hashRegManager;
    hashRegManager = new hashRegMan();
    hashRegManager->LoadXmlRegList();
    RegUser *pAdmin = hashRegManager->Find("admin", 5);
    ASSERT_NE(pAdmin, nullptr);
    EXPECT_STREQ(pAdmin->sPass, "choose-a-password");
    EXPECT_EQ(pAdmin->ui16Profile, 0);
    Open();
    EXPECT_EQ(Cell(0, 2), "Master");
}

TEST_F(RegsWindow, TenThousandRegistrationsOpenQuickly) {
    for (int i = 0; i < 10000; i++) {
        RegUser *r = new RegUser(("user" + std::to_string((i * 7919) % 10000)).c_str(), "pw", uint16_t(i % 4));
        hashRegManager->Add(r);
    }
    QElapsedTimer t;
    t.start();
    TRegsWindow &w = Open();
    w.show();
    w.grab();
    const qint64 iOpen = t.elapsed();
    EXPECT_EQ(w.Sorted->rowCount(), 10000);
    EXPECT_EQ(Cell(0, 0), "user0");
    printf("10,000 registrations: open %lld ms\n", (long long)iOpen);
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
    // Well under 200 ms alone (see the printed figures); the bound leaves room for a loaded machine.
    EXPECT_LT(iOpen, 1000);
#endif
}

}  // namespace
