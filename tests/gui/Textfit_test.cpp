// Every window and every settings page, opened offscreen over a serving hub with rows in its
// lists (bans, range bans, registrations, users, a running script), in English and in
// a language of texts about 40 % longer: no text may be wider (or, wrapped, taller) than the
// room it is given. Each window's picture goes to screenshots/textfit-<language>-<window>.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTreeWidget>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "foundation/Hashbanmanager.h"
#include "foundation/Hashregmanager.h"
#include "foundation/Languagemanager.h"
#include "foundation/Settingmanager.h"
#include "gui/Frmhub.h"
#include "gui/Taboutform.h"
#include "gui/Tbanform.h"
#include "gui/Tbansform.h"
#include "gui/Tinfoform.h"
#include "gui/Tnewuserform.h"
#include "gui/Tprofilemanagerform.h"
#include "gui/Trangebanform.h"
#include "gui/Trangebansform.h"
#include "gui/Tregsform.h"
#include "gui/Tscriptmemoryform.h"
#include "gui/Tscriptsform.h"
#include "gui/Tsettingform.h"
#include "gui/Tupdatecheckform.h"
#include "gui/Tuserschatform.h"
#include "tests/gui/support/Hubformfixture.h"
#include "scripting/Luascriptmanager.h"
#include "tests/gui/support/Textfit.h"
#include "tests/support/Banlayout.h"

namespace {

// Windows whose texts are still known to be cut, as "<language> <window>"; a window leaves
// the list when it is mended (a listed window whose texts all fit fails the test too).
const std::set<std::string> STILL_CUT = {
};

// One row of the table that CheckEveryWindow walks through. The name also builds the STILL_CUT key
// and the picture's file name, so two windows with the same name would share an entry and
// overwrite each other's picture.
struct Window {
    std::string sName;
    std::function<QWidget *(HubForm *)> open;   // the window, shown; deleted after the check
};

// Returns openers, not windows: nothing is constructed until CheckEveryWindow calls open, so a
// window is built after Fill has put rows in the lists, and the one before it is already gone.
std::vector<Window> Windows() {
    std::vector<Window> v;
    // The one opener that creates nothing. It hands back the fixture's own form, which is why the
    // caller must not delete every window it gets.
    v.push_back({"main window", [](HubForm *p) -> QWidget * { return p; }});
    for (size_t i = 0; i < SETTING_PAGES; i++) {
        // The page number is captured by value because the lambda runs long after this loop has
        // ended; a reference to i would dangle.
        v.push_back({"settings page " + std::to_string(i), [i](HubForm *p) -> QWidget * {
                         auto *f = new TSettingForm(p, *SettingManager);
                         f->SelectPage(i);
                         return f;
                     }});
    }
    v.push_back({"bans", [](HubForm *p) -> QWidget * { return new TBansForm(p); }});
    v.push_back({"range bans", [](HubForm *p) -> QWidget * { return new TRangeBansForm(p); }});
    v.push_back({"registered users", [](HubForm *p) -> QWidget * { return new TRegsWindow(p); }});
    v.push_back({"ban editor", [](HubForm *p) -> QWidget * { return new TBanForm(p); }});
    v.push_back({"range ban editor", [](HubForm *p) -> QWidget * { return new TRangeBanForm(p); }});
    v.push_back({"registered user editor", [](HubForm *p) -> QWidget * { return new TnewUserForm(p); }});
    v.push_back({"profile manager", [](HubForm *p) -> QWidget * { return new TProfileManWindow(p); }});
    v.push_back({"scripts", [](HubForm *p) -> QWidget * { return new TScriptsWindow(p); }});
    v.push_back({"script memory", [](HubForm *p) -> QWidget * { return new TScriptMemoryWindow(p); }});
    v.push_back({"users and chat", [](HubForm *p) -> QWidget * {
                     auto *w = new TUsersChatWindow(p);
                     // Asks for the user list before the window is handed over, so the update
                     // comes ahead of the measuring.
                     w->UserListUpdateClick();
                     return w;
                 }});
    v.push_back({"user info", [](HubForm *p) -> QWidget * { return new TinfoWindow(p); }});
    v.push_back({"about", [](HubForm *p) -> QWidget * { return new TAboutForm(p); }});
    v.push_back({"update check", [](HubForm *p) -> QWidget * {
                     auto *f = new TUpdateCheckForm(p);
                     // Gives the form a line of text, so that the check has log content to measure
                     // and not just the fixed labels.
                     f->AddLine("Connecting to update server...");
                     return f;
                 }});
    return v;
}

class TextFit : public guitest::HubFormTest {
protected:
    // Rows in every list: bans, range bans, registrations, users, a running script.
    void Fill() {
        // The two literals join into one text of five entries parted by semicolons: three bans
        // written around an "@" (nick and address, address alone, nick alone) and two address
        // ranges. One call thus supplies both ban windows.
        banlayout::Seed(*hashBanManager, "T NI- Spammer@10.1.2.3 +100000000; P -IF @10.9.9.9; P N-- Flooder@; "
                                         "RTF 10.0.0.0-10.0.0.255 +100000000; RP- 192.168.0.0-192.168.255.255");
        // The ASSERT_ macros leave the function with a plain return, so Fill and CheckEveryWindow
        // have to stay void.
        ASSERT_TRUE(hashRegManager->AddNewReg("alice", "secret", 1));
        // A long nick beside the short one, so the registration list holds rows of quite different
        // widths.
        ASSERT_TRUE(hashRegManager->AddNewReg("an-operator-with-a-longer-nick", "secret", 2));
        LogIn("carol");
        LogIn("dave-on-a-long-nick");
        SettingManager->SetBool(SETBOOL_EnableScripting, true);
        dir.Write("scripts/greeting-of-new-users.lua", "function OnStartup() end\n");
        // The scan comes after the file is written, since FindByName below must find the script by
        // its file name.
        ScriptManager->ScanScriptFolder();
        Script *pScript = ScriptManager->FindByName("greeting-of-new-users.lua");
        ASSERT_NE(pScript, nullptr);
        pScript->bEnabled = true;
        ASSERT_TRUE(ScriptManager->StartOne(pScript));
    }

    // Does not choose the language: sLanguage is just a label for messages, keys and file names,
    // and it switches on the English-only scroll bar check. The caller must have put the language
    // in force before.
    void CheckEveryWindow(const std::string &sLanguage) {
        ASSERT_TRUE(Serve());  // the main window's statistics show while serving
        Fill();
        form->show();
        for (const Window &w : Windows()) {
            // Each window is opened, measured, pictured and deleted before the next one, all over
            // the same filled hub.
            QWidget *pWindow = w.open(form.get());
            pWindow->show();
            // Handling one batch of events can post further ones, such as layout requests after a
            // show or resize. Several rounds let the geometry settle before it is measured.
            for (int i = 0; i < 3; i++) QApplication::processEvents();
            // The label goes in front of each reported text, so a failure reads like "english
            // bans: ..." and names its window.
            const std::vector<std::string> cut = guitest::CutTexts(pWindow, sLanguage + " " + w.sName);
            std::string sFile = "textfit-" + sLanguage + "-" + w.sName;
            // Turns "textfit-english-settings page 3" into "textfit-english-settings-page-3".
            for (char &ch : sFile) {
                if (ch == ' ') ch = '-';
            }
            guitest::SaveScreenshot(pWindow, sFile.c_str());
            std::string sAll;
            for (const std::string &s : cut) sAll += "\n  " + s;
            // The key has the form of the label given to CutTexts, for example "longer range
            // bans". While the list is empty, each window takes the else branch and must have no
            // cut text.
            if (STILL_CUT.count(sLanguage + " " + w.sName) != 0) {
                EXPECT_FALSE(cut.empty()) << sLanguage << " " << w.sName << " shows every text whole now: take it off the list";
                if (!cut.empty()) std::cout << "still cut, listed:" << sAll << "\n";
            } else {
                EXPECT_TRUE(cut.empty()) << "texts cut:" << sAll;
            }
            // The cast yields null for other windows, which skips the block. It is limited to
            // English because longer texts can wrap onto more lines and change which pages need to
            // scroll. The static_cast below is unchecked, so the pages in SettingPanels have to be
            // scroll areas.
            if (auto *pSettings = qobject_cast<TSettingForm *>(pWindow); pSettings != nullptr && sLanguage == "english") {
                // The pages that fit the dialog do not scroll; the flood pages (10 to 12) hold too many rows.
                auto *pPage = static_cast<QScrollArea *>(pSettings->SettingPanels->currentWidget());
                // The comparison has no upper bound: page 9 must show no bar, page 10 must show
                // one, and a page added at the end would be expected to scroll too.
                EXPECT_EQ(pPage->verticalScrollBar()->isVisible(), pSettings->CurrentPage() >= 10) << w.sName;
            }
            // Runs in both languages, unlike the block above, and only takes a picture; it expects
            // nothing.
            if (auto *pSettings = qobject_cast<TSettingForm *>(pWindow)) {
                // A page that scrolls: its end too.
                auto *pPage = static_cast<QScrollArea *>(pSettings->SettingPanels->currentWidget());
                if (pPage->verticalScrollBar()->isVisible()) {
                    pPage->verticalScrollBar()->setValue(pPage->verticalScrollBar()->maximum());
                    // The scrolled position has to be processed before the second picture, named
                    // like "textfit-longer-settings-page-11-end".
                    QApplication::processEvents();
                    guitest::SaveScreenshot(pWindow, (sFile + "-end").c_str());
                }
            }
            // The main window belongs to the fixture's smart pointer and would be destroyed twice
            // if deleted here. The others were made with new by their opener.
            if (pWindow != form.get()) delete pWindow;
        }
    }
};

// The check itself, on widgets placed by hand: what it must find, and what it must let pass.
TEST(CutTexts, FindsEveryTextWiderOrTallerThanItsRoom) {
    // Each case builds its widget inside the given window and returns the one under test. Where
    // there is a container, that is the inner label and not the box or scroll area around it.
    struct Case {
        const char *sWhat;
        std::function<QWidget *(QWidget *)> make;   // one widget on the window, named "w"
        bool bCut;
    } cases[] = {
        {"label in its width", [](QWidget *p) -> QWidget * { auto *l = new QLabel("Accepted connections:", p); l->setGeometry(0, 0, 300, 20); return l; }, false},
        {"label cut", [](QWidget *p) -> QWidget * { auto *l = new QLabel("Accepted connections:", p); l->setGeometry(0, 0, 60, 20); return l; }, true},
        {"right-aligned label cut", [](QWidget *p) -> QWidget * {
             // Right-aligned text that is too wide loses its beginning, not its end, and has to be
             // noticed all the same.
             auto *l = new QLabel("Accepted connections:", p);
             l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
             l->setGeometry(0, 0, 100, 20);
             return l;
         }, true},
        {"wrapped label with its lines' height", [](QWidget *p) -> QWidget * {
             auto *l = new QLabel("Maximal messages to one user per minute", p);
             l->setWordWrap(true);
             l->setGeometry(0, 0, 120, 200);
             return l;
         }, false},
        {"wrapped label too low", [](QWidget *p) -> QWidget * {
             // Text and width are those of the case above; only the height differs, 18 against
             // 200, so this pair shows that wrapped text is judged by height.
             auto *l = new QLabel("Maximal messages to one user per minute", p);
             l->setWordWrap(true);
             l->setGeometry(0, 0, 120, 18);
             return l;
         }, true},
        {"label beyond its parent's edge", [](QWidget *p) -> QWidget * {
             // The label is wide enough for its own text, but it starts at 80 in a box 100 wide,
             // so just 20 of its 100 pixels can be seen.
             auto *pBox = new QWidget(p);
             pBox->setGeometry(0, 0, 100, 40);
             auto *l = new QLabel("seconds", pBox);
             l->setGeometry(80, 0, 100, 20);
             return l;
         }, true},
        {"label below a scroll area's view", [](QWidget *p) -> QWidget * {
             // The label ends at 370 inside an inner widget 400 high, while the view is 100 high.
             // It is out of sight but can be scrolled to, so it does not count as cut.
             auto *pArea = new QScrollArea(p);
             pArea->setGeometry(0, 0, 200, 100);
             auto *pInner = new QWidget();
             pInner->resize(180, 400);
             auto *l = new QLabel("seconds", pInner);
             l->setGeometry(0, 350, 100, 20);
             pArea->setWidget(pInner);
             return l;
         }, false},
        {"check box cut", [](QWidget *p) -> QWidget * { auto *c = new QCheckBox("Send status messages as private messages", p); c->setGeometry(0, 0, 120, 20); return c; }, true},
        {"button cut", [](QWidget *p) -> QWidget * { auto *b = new QPushButton("Refresh userlist", p); b->setGeometry(0, 0, 60, 24); return b; }, true},
        {"button whole", [](QWidget *p) -> QWidget * { auto *b = new QPushButton("Refresh userlist", p); b->setGeometry(0, 0, 160, 24); return b; }, false},
        {"group title cut", [](QWidget *p) -> QWidget * { auto *g = new QGroupBox("Admin nick (used in chat from hub window)", p); g->setGeometry(0, 0, 100, 60); return g; }, true},
        {"drop-down item cut", [](QWidget *p) -> QWidget * {
             // The first item, "Disabled", is the one shown. The longer second item must be
             // reported although it is not selected.
             auto *c = new QComboBox(p);
             c->addItems({"Disabled", "Send only to OPs with user IP"});
             c->setGeometry(0, 0, 100, 24);
             return c;
         }, true},
        {"tree node elided", [](QWidget *p) -> QWidget * {
             // With the horizontal bar switched off, the text cannot be scrolled into view in a
             // tree 80 wide.
             auto *t = new QTreeWidget(p);
             t->setHeaderHidden(true);
             t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
             (new QTreeWidgetItem(t))->setText(0, "MyINFO processing and more");
             t->setGeometry(0, 0, 80, 100);
             return t;
         }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sWhat);
        // A new window for each case, which takes its child widgets with it at the end of the
        // pass. At 400 by 300 it is larger than what the cases place directly on it, so its own
        // edge never causes a cut.
        QWidget window;
        window.resize(400, 300);
        c.make(&window)->setObjectName("w");
        window.show();
        QApplication::processEvents();
        const std::vector<std::string> cut = guitest::CutTexts(&window, "test");
        // The message is guarded because front() on an empty vector is undefined, and an expected
        // cut that was not found leaves the vector empty.
        EXPECT_EQ(!cut.empty(), c.bCut) << (cut.empty() ? std::string() : cut.front());
        // rfind with position 0 can match only at the start, so this tests for the prefix.
        for (const std::string &s : cut) EXPECT_EQ(s.rfind("test: ", 0), 0u) << s;
    }
}

// Sets no language, so the check runs with the one the fixture starts with.
TEST_F(TextFit, EnglishTextsShowWhole) { CheckEveryWindow("english"); }

TEST_F(TextFit, TextsFortyPercentLongerShowWhole) {
    // The language file must exist in the test's directory before the setting below selects it by
    // the same name.
    guitest::WriteLongLanguage(dir.Path(), "Longer");
    SettingManager->SetText(SETTXT_Language, "Longer");
    // Proves that the longer texts are really in use: "Accept" has grown from six letters to nine.
    // Without this, a language that failed to load would let the test pass on the English texts.
    ASSERT_EQ(std::string(Lang(LAN_Accept)), "Acceptacc");
    CheckEveryWindow("longer");
}

}  // namespace
