/*
 * Checks the caption, text and hint helpers by reading their results back from strings and
 * widgets. The language table is a pointer shared by the whole process, so the test that swaps it
 * puts the old one back.
 */
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QToolTip>

#include "foundation/Languagemanager.h"
#include "gui/Guitexts.h"

TEST(Guitexts, GroupCaptionGetsOneBlankPerStartedEightCharacters) {
    struct Case {
        const char *text;
        int blanks;
    };
    // The blanks are the length divided by eight, rounded up: 8 characters give 1, 9 give 2, 17
    // give 3.
    const Case cases[] = {{"", 0}, {"a", 1}, {"12345678", 1}, {"123456789", 2}, {"1234567890123456", 2},
                          {"12345678901234567", 3}};
    for (const Case &c : cases) {
        const QString s = PaddedCaption(QString::fromLatin1(c.text));
        EXPECT_EQ(s, QString::fromLatin1(c.text) + QString(c.blanks, ' ')) << c.text;
    }
}

TEST(Guitexts, TextsFollowTheTableAndFallBackToEnglish) {
    LangMan *pOld = LanguageManager;
    LanguageManager = nullptr;
    EXPECT_EQ(Lan(LAN_Ready), QString("Ready"));
    LangMan table;
    LanguageManager = &table;
    EXPECT_EQ(Lan(LAN_AreYouSure), QString("Are you sure"));
    QGroupBox box;
    SetGroupCaption(&box, LAN_Ready);
    EXPECT_EQ(box.title(), QString("Ready "));
    // Put back before `table` is destroyed, or later texts would be looked up through a dangling
    // pointer.
    LanguageManager = pOld;
}

TEST(Guitexts, HintsStayTwentySecondsOnTheLightGreen) {
    QLabel l;
    SetHint(&l, "tip");
    EXPECT_EQ(l.toolTip(), QString("tip"));
    EXPECT_EQ(l.toolTipDuration(), 20000);
    EXPECT_EQ(HintColour(), QColor(218, 240, 212));
    InstallHintLook();
    EXPECT_EQ(QToolTip::palette().color(QPalette::ToolTipBase), QColor(218, 240, 212));
}
