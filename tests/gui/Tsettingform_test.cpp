// The settings dialog on the hub's stores in a temporary hub folder, offscreen: its shape, the
// pages taken at their first selection, the key filters on typing and pasting, the check of IP
// addresses in commands asked through the prompter, Accept and Discard, and a screenshot of
// every page.
#include "gui/Tsettingform.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QContextMenuEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>

#include <set>
#include <string>

#include "foundation/Languagemanager.h"
#include "foundation/Settingmanager.h"
#include "gui/Cp1252.h"
#include "gui/Guitexts.h"
#include "gui/Tsettingformfilter.h"
#include "tests/gui/support/Guitest.h"
#include "tests/gui/support/Storesfixture.h"

namespace {

std::string Text(size_t i) {
    // A text that was not set is a null pointer and reads as empty. The stored length is used
    // instead of a search for the NUL, so the bytes are compared exactly as stored.
    const SetMan &s = *SettingManager;
    return s.sTexts[i] == nullptr ? std::string() : std::string(s.sTexts[i], s.ui16TextsLens[i]);
}

// One typed character, as the keyboard sends it.
void Type(QWidget *pWidget, const QChar ch) {
    // The key code is 0 and the text alone holds the character, so characters such as é can be
    // sent without a matching key. sendEvent delivers before it returns, which lets the event live
    // on the stack.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(pWidget, &press);
}

class SettingFormTest : public guitest::StoresTest {
protected:
    // Holds the answers for the dialog's questions and records what was asked. With no answer
    // queued, a yes/no question is answered with no.
    guitest::ScriptedPrompter prompter;

    template <class W>
    static W *Get(TSettingForm &f, const char *sName) {
        // The cast gives null for an unknown name as well as for a control of another type. The
        // expectation then names the control, but it does not end the test, so callers must pass a
        // matching name and type.
        W *p = qobject_cast<W *>(f.Control(sName));
        EXPECT_NE(p, nullptr) << sName;
        return p;
    }
};

TEST_F(SettingFormTest, ShapeTreeAndButtons) {
    TSettingForm f(nullptr, *SettingManager);
    EXPECT_EQ(f.windowTitle(), QString("Settings"));
    EXPECT_EQ(f.size(), QSize(612, 426));
    // Equal minimum and maximum sizes mean that the dialog cannot be resized.
    EXPECT_EQ(f.minimumSize(), f.maximumSize());
    EXPECT_EQ(f.SettingTree->topLevelItemCount(), 4);
    int iNodes = 0;
    // The iterator visits nested nodes too, so the 13 counts the four top nodes together with
    // their children.
    for (QTreeWidgetItemIterator it(f.SettingTree); *it != nullptr; ++it) {
        iNodes++;
        EXPECT_TRUE((*it)->childCount() == 0 || (*it)->isExpanded());
        EXPECT_FALSE((*it)->flags() & Qt::ItemIsEditable);
    }
    EXPECT_EQ(iNodes, 13);
    EXPECT_EQ(f.SettingTree->topLevelItem(2)->text(0), QString("Rules"));
    EXPECT_EQ(f.SettingTree->topLevelItem(3)->child(1)->text(0), QString("More more deflood"));
    EXPECT_EQ(f.CurrentPage(), 0u);
    EXPECT_EQ(f.SettingAccept->text(), QString("Accept"));
    EXPECT_EQ(f.SettingDiscard->text(), QString("Discard"));
    // Neither button may be a default one, or Enter in an edit would press it and close the
    // dialog.
    EXPECT_FALSE(f.SettingAccept->isDefault() || f.SettingAccept->autoDefault());
    EXPECT_FALSE(f.SettingDiscard->isDefault() || f.SettingDiscard->autoDefault());
    // Every control carries its row's name; page 0 is localised, the others not yet.
    EXPECT_EQ(Get<QGroupBox>(f, "HubNameBox")->title(), QString("Hub name "));
    // The blanks at the end belong to the expected title and are compared with it.
    EXPECT_EQ(Get<QGroupBox>(f, "HubAddressBox")->title(), QString("Hub address (hostname or IP address)     "));
    EXPECT_EQ(Get<QLineEdit>(f, "UdpPort")->toolTip(), QString("0 = Disabled"));
    // MOTDBox sits on a page that was not selected yet, so its title is still empty.
    EXPECT_EQ(Get<QGroupBox>(f, "MOTDBox")->title(), QString());
    EXPECT_EQ(Get<QLabel>(f, "Label10")->text(), QString("kB /"));
    EXPECT_EQ(f.findChildren<QWidget *>(QString("MaxHubsMessTxt")).size(), 1);
    // Two names lead to one spin box, which serves as both the number edit and its arrows, so a
    // value set under either name shows under both.
    EXPECT_EQ(Get<QSpinBox>(f, "UpDownMaxHubs"), Get<QSpinBox>(f, "MaxHubs"));
}

TEST_F(SettingFormTest, PagesTakeTextsAndValuesAtTheirFirstSelectionOnly) {
    TSettingForm f(nullptr, *SettingManager);
    EXPECT_FALSE(f.Logic().IsLoaded(3));
    f.SelectPage(3);
    EXPECT_TRUE(f.SettingPanels->currentWidget()->isAncestorOf(f.Control("GeneralMoreSettings")));
    EXPECT_EQ(Get<QGroupBox>(f, "LanguageBox")->title(), QString("Language "));
    // The spelling is the one that the list shows and must be matched as it stands.
    EXPECT_EQ(Get<QComboBox>(f, "ListBoxLanguageSelection")->itemText(0), QString("Defaut English"));
    EXPECT_EQ(Get<QSpinBox>(f, "MaxNoClients")->value(), 250);

    // Typed text survives a page switch, and the page is not loaded again.
    QLineEdit *pMail = Get<QLineEdit>(f, "HubOwnerEmail");
    QTest::keyClicks(pMail, "me@hub");
    // The store is changed after the page was taken. Loading the page again would show
    // "elsewhere", so the typed text below proves that it was loaded once.
    SettingManager->SetText(SETTXT_HubOwnerEmail, "elsewhere");
    f.SelectPage(8);
    f.SelectPage(3);
    EXPECT_EQ(pMail->text(), QString("me@hub"));
    // Reselecting the selected node does nothing.
    f.SettingTree->setCurrentItem(f.SettingTree->currentItem());
    EXPECT_EQ(pMail->text(), QString("me@hub"));

    // Flood lists get their seven items once; the share units are fixed.
    f.SelectPage(10);
    // A list filled again on a later selection would hold 14 items instead of 7.
    EXPECT_EQ(Get<QComboBox>(f, "MainChatAction")->count(), 7);
    EXPECT_EQ(Get<QComboBox>(f, "MainChatAction")->itemText(5), QString("Temp Ban"));
    EXPECT_EQ(Get<QComboBox>(f, "GlobalMainChatAction")->itemText(2), QString("Send only to OPs with user IP"));
    EXPECT_EQ(Get<QComboBox>(f, "ShareUnits")->itemText(1), QString("KB"));
    f.SelectPage(11);
    EXPECT_EQ(Get<QComboBox>(f, "WarnAction")->count(), 4);
    EXPECT_EQ(Get<QComboBox>(f, "WarnAction")->currentText(), QString("Temp Ban"));
}

TEST_F(SettingFormTest, NodeTextsFollowTheLanguageTheCaptionDoesNot) {
    dir.Write("language/Deutsch.xml",
        "<Language><T Name=\"GeneralSettings\">Allgemein</T><T Name=\"Accept\">Annehmen</T><T Name=\"HubName\">Hubname</T></Language>");
    // Set before the dialog is built, because the constructor already takes the texts of the tree,
    // the buttons and page 0.
    SettingManager->SetText(SETTXT_Language, "Deutsch");
    TSettingForm f(nullptr, *SettingManager);
    EXPECT_EQ(f.windowTitle(), QString("Settings"));
    EXPECT_EQ(f.SettingTree->topLevelItem(0)->text(0), QString("Allgemein"));
    EXPECT_EQ(f.SettingAccept->text(), QString("Annehmen"));
    // The file says "Hubname"; the blank at the end is added by the dialog.
    EXPECT_EQ(Get<QGroupBox>(f, "HubNameBox")->title(), QString("Hubname "));
    f.SelectPage(3);
    // The list offers the language files of the hub folder and has the stored language selected.
    EXPECT_EQ(Get<QComboBox>(f, "ListBoxLanguageSelection")->currentText(), QString("Deutsch"));
}

// Display: a typed-length limit never cuts what the store holds.
TEST_F(SettingFormTest, LimitsActOnTypingOnlyAndStoredBytesStay) {
    SettingManager->SetShort(SETSHORT_MaxHubsLimit, 1000);
    SettingManager->SetShort(SETSHORT_MinSlotsLimit, 100);
    // The text is 10 bytes long with its CR LF, and the length is passed explicitly.
    SettingManager->SetMOTD("one\r\ntwo \xe9", 10);
    // 0x81 and 0x8d have no printable character in Windows-1252, so they would be lost if the text
    // were converted carelessly on its way through the dialog.
    SettingManager->SetText(SETTXT_HubTopic, "Topic \x81\x8d \xe9");
    TSettingForm f(nullptr, *SettingManager);
    f.SelectPage(9);
    EXPECT_EQ(Get<QSpinBox>(f, "UpDownMaxHubs")->text(), QString("1000"));
    EXPECT_EQ(Get<QSpinBox>(f, "UpDownMinSlots")->text(), QString("100"));
    // Typing into the full 2-character edit does nothing; the arrows still count on.
    QSpinBox *pSlots = Get<QSpinBox>(f, "UpDownMaxSlots");
    // Selecting everything lets "99" replace the old number. End then drops the selection, so the
    // next 9 would be a third character and is refused.
    pSlots->selectAll();
    QTest::keyClicks(pSlots, "99");
    QTest::keyClick(pSlots, Qt::Key_End);
    QTest::keyClicks(pSlots, "9");
    EXPECT_EQ(pSlots->text(), QString("99"));
    QTest::keyClick(pSlots, Qt::Key_Up);
    EXPECT_EQ(pSlots->text(), QString("100"));
    // The arrow step reaches the dialog's logic as well, and Accept stores 100 from there.
    EXPECT_EQ(f.Logic().Value("UpDownMaxSlots").i16Value, 100);

    // A stored number beyond the up-down's range shows as its nearest and stays stored.
    SettingManager->SetShort(SETSHORT_MyINFODelay, 5000);
    f.SelectPage(6);
    EXPECT_EQ(Get<QSpinBox>(f, "UpDownMyinfoDelay")->value(), 999);
    // Selecting page 1 loads the message of the day into its memo, so Accept is tested with that
    // text having passed through the control.
    f.SelectPage(1);
    f.SettingAccept->click();
    // The box shows 999, but nobody edited it, so Accept must write back the stored 5000 and not
    // the displayed number.
    EXPECT_EQ(SettingManager->iShorts[SETSHORT_MyINFODelay], 5000);
    EXPECT_EQ(std::string(SettingManager->sMOTD, SettingManager->ui16MOTDLen), "one\r\ntwo \xe9");
    EXPECT_EQ(Text(SETTXT_HubTopic), "Topic \x81\x8d \xe9");
    EXPECT_EQ(SettingManager->iShorts[SETSHORT_MaxHubsLimit], 1000);
    EXPECT_EQ(SettingManager->iShorts[SETSHORT_MaxSlotsLimit], 100);
}

TEST_F(SettingFormTest, MemoTypedLinesKeepTheStoredLineEnds) {
    SettingManager->SetMOTD("a\r\nb", 4);
    TSettingForm f(nullptr, *SettingManager);
    f.SelectPage(1);
    QPlainTextEdit *pMemo = Get<QPlainTextEdit>(f, "MOTD");
    pMemo->moveCursor(QTextCursor::End);
    QTest::keyClick(pMemo, Qt::Key_Return);
    // The pipe is filtered out while typing, so "c|d" arrives as "cd".
    for (const QChar ch : QString("c|d")) Type(pMemo, ch);
    f.SettingAccept->click();
    // The Return became CR LF like the line end already in the text, although the memo itself
    // works with a bare newline.
    EXPECT_EQ(std::string(SettingManager->sMOTD, SettingManager->ui16MOTDLen), "a\r\nb\r\ncd");
}

struct KeyCase {
    const char *sEdit;
    // Put in by code before the typing starts, so it does not pass the key filter.
    const char *sStart;
    QString sTyped;          // typed one character at a time
    // In the hub's byte encoding, where é is the single byte 0xE9.
    const char *sExpect;
};

TEST_F(SettingFormTest, KeyFiltersOnTyping) {
    TSettingForm f(nullptr, *SettingManager);
    // The pages are selected before any text is put in, since a first selection would overwrite it
    // with the stored values.
    f.SelectPage(2);
    f.SelectPage(5);
    const QString e = QString(QChar(0xE9));
    const KeyCase cases[] = {
        { "HubName", "", "a1;|$ " + e, "a1;$ \xe9" },
        { "Admin", "", "a1;|$ " + e, "a1; \xe9" },
        { "HubBotNick", "", "a1;|$ " + e, "a1;\xe9" },
        { "HubPorts", "", "a1;|$ " + e, "1;" },
        { "UdpPort", "", "a1;|$ " + e, "1" },
        { "RegServer", "", "a1;|$ " + e, "a1;|$ \xe9" },
        { "CmdPrefix", "!+", "!-+#-", "!+-#" },
    };
    // For CmdPrefix, which starts as "!+", typing "!-+#-" adds '-' and '#' and refuses the other
    // three as repeats, giving "!+-#".
    for (const KeyCase &c : cases) {
        QLineEdit *pEdit = Get<QLineEdit>(f, c.sEdit);
        pEdit->setText(c.sStart);
        pEdit->setFocus();
        // Moves the cursor to the end without selecting, so the typed characters are appended and
        // replace nothing.
        pEdit->end(false);
        for (const QChar ch : c.sTyped) {
            Type(pEdit, ch);
        }
        EXPECT_EQ(ToHubString(pEdit->text()), c.sExpect) << c.sEdit;
    }
    // Backspace always passes; a selected character already in CmdPrefix is not typed over.
    QLineEdit *pPrefix = Get<QLineEdit>(f, "CmdPrefix");
    pPrefix->setText("!+-");
    pPrefix->end(false);
    QTest::keyClick(pPrefix, Qt::Key_Backspace);
    EXPECT_EQ(pPrefix->text(), QString("!+"));
    // Selects the '+' alone. Typing '+' over it is refused too, because the filter looks at the
    // whole text, including the part about to be replaced.
    pPrefix->setSelection(1, 1);
    Type(pPrefix, '+');
    EXPECT_EQ(pPrefix->text(), QString("!+"));
    Type(pPrefix, '!');
    EXPECT_EQ(pPrefix->text(), QString("!+"));
    QLineEdit *pUdp = Get<QLineEdit>(f, "UdpPort");
    pUdp->setText("12");
    pUdp->end(false);
    QTest::keyClick(pUdp, Qt::Key_Backspace);
    EXPECT_EQ(pUdp->text(), QString("1"));
    // The limit stops typing: five characters in UdpPort.
    QTest::keyClicks(pUdp, "234567");
    // "1" leaves room for four more characters, so 2 to 5 are taken and 6 and 7 are dropped.
    EXPECT_EQ(pUdp->text(), QString("12345"));
    EXPECT_EQ(f.Logic().Value("UdpPort").sText, "12345");
}

TEST_F(SettingFormTest, PastedTextPassesTheSameFilter) {
    TSettingForm f(nullptr, *SettingManager);
    f.SelectPage(5);
    f.SelectPage(1);
    // Mixes digits, a separator, a repeated 1, a blank and characters that some of the edits
    // refuse, so one paste gives a different result in each edit below.
    QApplication::clipboard()->setText("4;1|1 $x");
    struct {
        const char *sEdit;
        const char *sExpect;
    } cases[] = { { "HubPorts", "4;11" }, { "UdpPort", "411" }, { "HubName", "4;11 $x" }, { "Admin", "4;11 x" }, { "CmdPrefix", "4;1| " } };
    // CmdPrefix shows repeats and limit together: "4;1|" is taken, the second 1 is a repeat, the
    // blank is the fifth character, and '$' and 'x' no longer fit.
    for (const auto &c : cases) {
        QLineEdit *pEdit = Get<QLineEdit>(f, c.sEdit);
        pEdit->clear();
        QTest::keyClick(pEdit, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(pEdit->text(), QString(c.sExpect)) << c.sEdit;
        // The logic must hold the filtered text as well, because it is what Accept works from.
        EXPECT_EQ(f.Logic().Value(c.sEdit).sText, c.sExpect) << c.sEdit;
    }
    // The edit's own menu pastes through the filter too.
    QLineEdit *pPorts = Get<QLineEdit>(f, "HubPorts");
    pPorts->clear();
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(2, 2), pPorts->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(pPorts, &menuEvent);
    // The edit opens its menu as a popup without waiting for it to close, so the test can fetch it
    // from the application and go on.
    auto *pMenu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    ASSERT_NE(pMenu, nullptr);
    QAction *pPaste = nullptr;
    for (QAction *pAction : pMenu->actions()) {
        // Compares the beginning alone, since Qt may add the shortcut after the caption.
        if (pAction->text().startsWith("&Paste")) pPaste = pAction;
    }
    ASSERT_NE(pPaste, nullptr);
    pPaste->trigger();
    pMenu->close();
    EXPECT_EQ(pPorts->text(), QString("4;11"));

    QPlainTextEdit *pMemo = Get<QPlainTextEdit>(f, "MOTD");
    pMemo->clear();
    QApplication::clipboard()->setText("a|b\nc");
    pMemo->paste();
    // The memo drops the pipe but keeps the line break, which a single-line edit would not.
    EXPECT_EQ(pMemo->toPlainText(), QString("ab\nc"));
    QSpinBox *pSpin = Get<QSpinBox>(f, "MaxNoClients");
    f.SelectPage(3);
    pSpin->selectAll();
    QApplication::clipboard()->setText("1x2y3");
    QTest::keyClick(pSpin, Qt::Key_V, Qt::ControlModifier);
    // The letters are dropped before the spin box sees the text; unfiltered, "1x2y3" would not be
    // a valid number.
    EXPECT_EQ(pSpin->value(), 123);
}

TEST(SettingFilters, CharactersAgainstFilters) {
    const QChar e(0xE9), bs(0x08);
    struct Row {
        SetFilter f;
        const char *sPass;   // which of "5 ; | $ blank é backspace" pass, as 1/0
    } rows[] = {
        { SetFilter::None, "1111111" }, { SetFilter::NoPipe, "1101111" }, { SetFilter::NoPipeNoDollar, "1100111" },
        { SetFilter::NoPipeNoDollarNoSpace, "1100011" }, { SetFilter::NumberOnly, "1000001" }, { SetFilter::HubPorts, "1100001" },
        { SetFilter::CmdPrefix, "1111111" },
    };
    const QChar chars[] = { '5', ';', '|', '$', ' ', e, bs };
    // The text already in the edit is "!+", which contains none of the seven characters, so
    // CmdPrefix lets each of them through here.
    for (const Row &r : rows) {
        for (size_t i = 0; i < 7; i++) {
            EXPECT_EQ(SettingFilterPasses(r.f, chars[i], QString("!+")), r.sPass[i] == '1') << int(r.f) << " char " << i;
        }
    }
    EXPECT_FALSE(SettingFilterPasses(SetFilter::CmdPrefix, '+', "!+"));
    // Backspace passes even when the text contains that very character, so the rule against
    // repeats cannot block deleting.
    EXPECT_TRUE(SettingFilterPasses(SetFilter::CmdPrefix, bs, QString(bs)));
    // A paste: each character as if typed, the limit counting the kept text.
    EXPECT_EQ(SettingFilterInsertion(SetFilter::CmdPrefix, 5, "!+", 0, "+#-##*&"), QString("#-*"));
    // One character is selected for replacement, yet '+' still counts as present and nothing is
    // inserted.
    EXPECT_EQ(SettingFilterInsertion(SetFilter::CmdPrefix, 5, "!+", 1, "+"), QString());
    // The text is already longer than the limit of 2 and nothing is selected, so there is no room
    // for a single digit.
    EXPECT_EQ(SettingFilterInsertion(SetFilter::NumberOnly, 2, "1000", 0, "5"), QString());
    // All four characters are selected and will go, so the full limit of 2 is free and "56" is
    // kept.
    EXPECT_EQ(SettingFilterInsertion(SetFilter::NumberOnly, 2, "1000", 4, "56789"), QString("56"));
    // A limit of 0 means no limit. Without the last argument the line end is dropped, while the
    // text after it is still taken.
    EXPECT_EQ(SettingFilterInsertion(SetFilter::NoPipe, 0, "", 0, "a\r\nb|"), QString("ab"));
    EXPECT_EQ(SettingFilterInsertion(SetFilter::NoPipe, 0, "", 0, "a\r\nb|", true), QString("a\r\nb"));
}

TEST_F(SettingFormTest, CheckIpAskedOnTheOperatorsUntickOnly) {
    TSettingForm f(nullptr, *SettingManager);
    f.SelectPage(7);
    EXPECT_TRUE(prompter.asked.empty());
    QCheckBox *pCheck = Get<QCheckBox>(f, "CheckIPCheck");
    ASSERT_TRUE(pCheck->isChecked());
    // click() acts as the operator's own untick, so the question comes up, and the unanswered
    // prompter says no.
    pCheck->click();   // No (the default)
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].kind, "yesno");
    EXPECT_EQ(prompter.asked[0].caption, QString("Quivan"));
    EXPECT_EQ(prompter.asked[0].text, Lan(LAN_AreYouSureDDOS));
    // A no puts the tick back in the box, and the logic must agree, or Accept would store the
    // refused state.
    EXPECT_TRUE(pCheck->isChecked());
    EXPECT_TRUE(f.Logic().Value("CheckIPCheck").bChecked);
    // Code unticking it asks nothing.
    f.Logic().SetChecked("CheckIPCheck", true);
    // setChecked() emits no clicked signal, which is what tells a change made by code from one
    // made by the operator.
    pCheck->setChecked(false);
    EXPECT_EQ(prompter.asked.size(), 1u);
    pCheck->setChecked(true);
    f.SettingAccept->click();
    EXPECT_TRUE(SettingManager->bBools[SETBOOL_CheckIpInCommands]);
    EXPECT_EQ(prompter.asked.size(), 1u);

    // Yes leaves it unticked, and Accept stores it.
    TSettingForm g(nullptr, *SettingManager);
    g.SelectPage(7);
    // The answer has to be queued before the click, because the question is asked while the click
    // is handled.
    prompter.answers.push_back(true);
    Get<QCheckBox>(g, "CheckIPCheck")->click();
    EXPECT_FALSE(Get<QCheckBox>(g, "CheckIPCheck")->isChecked());
    g.SettingAccept->click();
    EXPECT_FALSE(SettingManager->bBools[SETBOOL_CheckIpInCommands]);
}

TEST_F(SettingFormTest, RulesShowOnTheControls) {
    // Action 0 switches this flood rule off, and the controls that depend on it are disabled when
    // the page shows.
    SettingManager->SetShort(SETSHORT_SameMainChatAction, 0);
    TSettingForm f(nullptr, *SettingManager);
    f.SelectPage(10);
    EXPECT_FALSE(Get<QComboBox>(f, "SameMultiMainChatAction")->isEnabled());
    EXPECT_TRUE(Get<QSpinBox>(f, "SameMultiMainChatMess")->isEnabled());
    EXPECT_FALSE(Get<QLabel>(f, "Label66")->isEnabled());
    // Changing the list on the open page has to enable the dependent controls at once, without
    // selecting the page again.
    Get<QComboBox>(f, "SameMainChatAction")->setCurrentIndex(3);
    EXPECT_TRUE(Get<QComboBox>(f, "SameMultiMainChatAction")->isEnabled());
    EXPECT_TRUE(Get<QSpinBox>(f, "UpDownSameMainChatMess")->isEnabled());
    f.SelectPage(2);
    // After this click the bot's nick can be edited, while the e-mail edit and the box around it
    // are disabled together.
    Get<QCheckBox>(f, "RegBotCheck")->click();
    EXPECT_TRUE(Get<QLineEdit>(f, "HubBotNick")->isEnabled());
    EXPECT_FALSE(Get<QLineEdit>(f, "HubBotEmail")->isEnabled());
    EXPECT_FALSE(Get<QGroupBox>(f, "BotEmailBox")->isEnabled());
}

TEST_F(SettingFormTest, DiscardAndTheCloseBoxStoreNothing) {
    // Gives the language list a second entry, so index 1 below is a real change from the first
    // one.
    dir.Write("language/Zz.xml", "<Language/>");
    const std::string sBefore = dir.Read("cfg/Settings.xml");
    // Saved from the unchanged store to serve as the reference, so a later difference in the file
    // comes from the dialog and not from the saving.
    SettingManager->SaveXML();
    const std::string sSaved = dir.Read("cfg/Settings.xml");
    for (int iHow = 0; iHow < 2; iHow++) {
        TSettingForm f(nullptr, *SettingManager);
        // Each page is selected first, so the changes below meet loaded controls and are not
        // overwritten by a later first selection.
        for (size_t p = 0; p < SETTING_PAGES; p++) f.SelectPage(p);
        Get<QLineEdit>(f, "HubName")->setText("typed");
        // setText() on an edit does not emit textEdited, so the logic gets the same text directly
        // and there is surely a change to throw away.
        f.Logic().SetText("HubName", "typed");
        Get<QCheckBox>(f, "RegBotCheck")->click();
        Get<QComboBox>(f, "MainChatAction")->setCurrentIndex(6);
        Get<QComboBox>(f, "ListBoxLanguageSelection")->setCurrentIndex(1);
        Get<QSpinBox>(f, "UpDownMaxHubs")->setValue(7);
        if (iHow == 0) {
            f.SettingDiscard->click();
        } else {
            f.close();
        }
        // Saving again writes whatever the store holds now, so a value that slipped through
        // Discard or the close box would show up in the comparison.
        SettingManager->SaveXML();
        EXPECT_EQ(dir.Read("cfg/Settings.xml"), sSaved) << iHow;
    }
    (void)sBefore;
}

TEST_F(SettingFormTest, EveryControlPlacedAndEveryPageShown) {
    TSettingForm f(nullptr, *SettingManager);
    f.show();
    for (size_t p = 0; p < SETTING_PAGES; p++) {
        f.SelectPage(p);
        QWidget *pPanel = f.SettingPanels->currentWidget();
        for (size_t i = 0; i < SETTING_CONTROLS; i++) {
            // The control table says which page each control belongs to, and its panel must be an
            // ancestor of it; a control put on another page fails with its name.
            if (SettingControls[i].ui8Page == p) {
                EXPECT_TRUE(pPanel->isAncestorOf(f.Control(SettingControls[i].sName))) << SettingControls[i].sName;
            }
        }
        for (size_t i = 0; i < SettingCaptionCount; i++) {
            if (SettingCaptions[i].ui8Page == p) {
                EXPECT_TRUE(pPanel->isAncestorOf(f.Control(SettingCaptions[i].sName))) << SettingCaptions[i].sName;
            }
        }
        // Lets the pending layout and paint events run, so the picture shows the page just
        // selected.
        QApplication::processEvents();
        guitest::SaveScreenshot(&f, ("settings_page" + std::to_string(p)).c_str());
    }
}

} // namespace
