// The controls whose captions wrap: their heights follow their widths, a click on any line of
// a check box's caption ticks it, a group box keeps its contents below its title's lines.
#include "gui/Wraptexts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "tests/gui/support/Textfit.h"

namespace {

const char *const LONG_CAPTION = "Send kick messages to Operators (when previous option is enabled)";

TEST(WrapCheckBox, GrowsALineForEachWrappedLineAndTicksOnEveryLine) {
    QWidget window;
    auto *pLayout = new QVBoxLayout(&window);
    auto *pCheck = new WrapCheckBox();
    pCheck->setText(LONG_CAPTION);
    pLayout->addWidget(pCheck);
    pLayout->addStretch(1);
    window.resize(150, 200);
    window.show();
    QApplication::processEvents();

    const int iLine = pCheck->heightForWidth(1000);
    EXPECT_GT(pCheck->height(), 2 * iLine - 4);   // three lines or more at this width
    EXPECT_EQ(pCheck->text(), QString(LONG_CAPTION));
    EXPECT_TRUE(guitest::CutTexts(&window, "wrapped").empty());

    // The last line, and beside the caption.
    QTest::mouseClick(pCheck, Qt::LeftButton, {}, QPoint(40, pCheck->height() - 4));
    EXPECT_TRUE(pCheck->isChecked());
    pCheck->setText("Short");
    QApplication::processEvents();
    QTest::mouseClick(pCheck, Qt::LeftButton, {}, QPoint(pCheck->width() - 3, 5));
    EXPECT_TRUE(pCheck->isChecked()) << "a click right of a short caption is no click on it";
}

TEST(WrapGroupBox, KeepsItsContentsBelowTheTitlesLines) {
    QWidget window;
    auto *pOuter = new QVBoxLayout(&window);
    auto *pBox = new WrapGroupBox();
    pBox->setTitle("Main redirect address (is used for all redirects where is no address specified)");
    auto *pInner = new QVBoxLayout(pBox);
    auto *pLabel = new QLabel("inside");
    pInner->addWidget(pLabel);
    pOuter->addWidget(pBox);
    pOuter->addStretch(1);
    window.resize(600, 300);
    window.show();
    QApplication::processEvents();
    const int iOneLine = pBox->contentsRect().top();

    window.resize(160, 300);
    QApplication::processEvents();
    EXPECT_GT(pBox->contentsRect().top(), iOneLine + 2 * pBox->fontMetrics().lineSpacing());
    EXPECT_GE(pLabel->y(), pBox->contentsRect().top());
    EXPECT_TRUE(guitest::CutTexts(&window, "wrapped").empty());
}

}  // namespace
