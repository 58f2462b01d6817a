/*
 * Measures and paints captions over several lines in places where the widget style handles only
 * one. Each size method works from font metrics and the style's own rectangles, so that the room
 * asked of a layout matches what is later drawn. In the group box, TitleLines() decides the line
 * breaks for both sides: FixMargins() reserves room for them whenever size, font or style changes,
 * and paintEvent() breaks the title again at the same width. The item delegate paints nothing
 * itself; it only corrects the width in which the base class measures.
 */
#include "gui/Wraptexts.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QTreeView>
#include <QLayout>
#include <QRegularExpression>
#include <QStyleOption>
#include <QStylePainter>

namespace {

// Shared by measuring, hit testing and painting of the check box; with different flags the lines
// drawn would not fit the height asked for.
constexpr int TEXT_FLAGS = Qt::TextShowMnemonic | Qt::TextWordWrap;

// Width of the longest word of a caption ("&" marks are not shown).
int LongestWord(const QFontMetrics &fm, const QString &sText) {
    // Stays 0 for an empty or blank caption.
    int iWidest = 0;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (const QString &sWord : sText.split(blanks, Qt::SkipEmptyParts)) {
        iWidest = std::max(iWidest, fm.horizontalAdvance(QString(sWord).remove(QLatin1Char('&'))));
    }
    return iWidest;
}

int WrappedHeight(const QFontMetrics &fm, const int iWidth, const QString &sText) {
    // The height of 100000 only leaves the text room to grow downwards. A width of zero or less,
    // possible in a very narrow box, is raised to 1.
    return fm.boundingRect(QRect(0, 0, std::max(iWidth, 1), 100000), TEXT_FLAGS, sText).height();
}

}  // namespace

// ---------------------------------------------------------------------------------------------

WrapCheckBox::WrapCheckBox(QWidget *pParent) : QCheckBox(pParent) {
    setProperty("wordWrap", true);
    // Preferred lets a layout squeeze the box below its one-line hint, down to minimumSizeHint(),
    // and let it grow taller; that is what gives the caption a reason and the room to wrap.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Takes the rectangle as an argument because heightForWidth() asks about widths the box does not
// have yet.
QRect WrapCheckBox::TextRoom(const QRect &r) const {
    QStyleOptionButton o;
    initStyleOption(&o);
    o.rect = r;
    return style()->subElementRect(QStyle::SE_CheckBoxContents, &o, this);
}

// Swaps the one text line inside the one-line height for the wrapped text. With a hint of 20, a
// font height of 16 and wrapped text 48 high, the result is 20 - 16 + 48 = 52. It never falls
// below one line's height.
int WrapCheckBox::heightForWidth(const int iWidth) const {
    const int iLine = QCheckBox::sizeHint().height();
    const QRect room = TextRoom(QRect(0, 0, iWidth, iLine));
    return std::max(iLine, iLine - fontMetrics().height() + WrappedHeight(fontMetrics(), room.width(), text()));
}

// Asks for the whole caption on one line, so wrapping starts only where the layout gives less.
QSize WrapCheckBox::sizeHint() const { return QCheckBox::sizeHint(); }

// The indicator and the longest word, one line high (the height follows the width given).
QSize WrapCheckBox::minimumSizeHint() const {
    const QSize line = QCheckBox::sizeHint();
    // What remains of the hint without its caption is the indicator and the style's spacing: a
    // hint of 120 with a caption of 96 leaves 24, and a longest word of 40 makes the least width
    // 64.
    const int iIndicator = line.width() - fontMetrics().size(Qt::TextShowMnemonic, text()).width();
    return QSize(iIndicator + LongestWord(fontMetrics(), text()), line.height());
}

QRect WrapCheckBox::IndicatorRect() const {
    QStyleOptionButton o;
    initStyleOption(&o);
    // Limited to one line's height, since in the full height of a wrapped box a style that centres
    // the indicator would move it away from the first line.
    o.rect.setHeight(std::min(QCheckBox::sizeHint().height(), height()));
    return style()->subElementRect(QStyle::SE_CheckBoxIndicator, &o, this);
}

// The lines start where one line would stand, beside the indicator.
QRect WrapCheckBox::LinesRect() const {
    QRect lines = TextRoom(rect());
    // Centres the first line in the one-line height: (20 - 16) / 2 puts it 2 lower. In a box only
    // 12 high the difference is negative and the offset stays 0.
    lines.setTop(lines.top() + std::max(0, (std::min(QCheckBox::sizeHint().height(), height()) - fontMetrics().height()) / 2));
    return lines;
}

bool WrapCheckBox::hitButton(const QPoint &pos) const {
    // Uses the rectangle the wrapped text really takes, so a click in the empty room to the right
    // of short lines does not tick the box.
    const QRect lines = fontMetrics().boundingRect(LinesRect(), Qt::AlignLeft | Qt::AlignTop | TEXT_FLAGS, text());
    return IndicatorRect().united(lines).contains(pos);
}

void WrapCheckBox::paintEvent(QPaintEvent *) {
    QStylePainter p(this);
    QStyleOptionButton o;
    initStyleOption(&o);
    // Kept aside before the option's text is cleared; otherwise the style would draw the caption
    // too, on one line.
    const QString sText = o.text;
    // The indicator beside the first line, the lines below one another.
    o.text.clear();
    o.rect.setHeight(std::min(QCheckBox::sizeHint().height(), height()));
    p.drawControl(QStyle::CE_CheckBox, o);
    p.drawItemText(LinesRect(), Qt::AlignLeft | Qt::AlignTop | TEXT_FLAGS, palette(), isEnabled(), sText, QPalette::WindowText);
}

// ---------------------------------------------------------------------------------------------

WrapLabel::WrapLabel(QWidget *pParent) : QLabel(pParent) { setWordWrap(true); }

QSize WrapLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    // Margins count on both sides: text of 100, margin 2 and contents margins of 3 give 100 + 4 +
    // 6 = 110.
    const int iWidth = fontMetrics().size(Qt::TextShowMnemonic, text()).width() + 2 * margin() + m.left() + m.right();
    return QSize(iWidth, heightForWidth(iWidth));
}

// ---------------------------------------------------------------------------------------------

WrapGroupBox::WrapGroupBox(QWidget *pParent) : QGroupBox(pParent) { setProperty("wordWrap", true); }

QStyleOptionGroupBox WrapGroupBox::Option(const QString &sTitleLine) const {
    QStyleOptionGroupBox o;
    initStyleOption(&o);
    o.text = sTitleLine;
    return o;
}

// The title's room in a box iWidth wide: the style's indent on both sides.
int WrapGroupBox::TitleRoom(const int iWidth) const {
    QStyleOptionGroupBox o = Option(title());
    // Only the label's left edge is used below, so the height of 100 does not matter. An indent of
    // 9 in a width of 200 leaves 200 - 18 - 2 = 180.
    o.rect = QRect(0, 0, iWidth, 100);
    const int iIndent = style()->subControlRect(QStyle::CC_GroupBox, &o, QStyle::SC_GroupBoxLabel, this).left();
    return iWidth - 2 * std::max(iIndent, 0) - 2;
}

// Words are kept whole; a line holds as many as the title's room takes.
QStringList WrapGroupBox::TitleLines(const int iWidth) const {
    const QString sTitle = title();
    const int iRoom = TitleRoom(iWidth);
    const QFontMetrics fm = fontMetrics();
    // A title that fits is returned unchanged, with its own blanks; only a wrapped one has them
    // reduced to single spaces.
    if (fm.size(Qt::TextShowMnemonic, sTitle.trimmed()).width() <= iRoom) {
        return { sTitle };
    }
    QStringList lines;
    QString sLine;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (const QString &sWord : sTitle.split(blanks, Qt::SkipEmptyParts)) {
        const QString sLonger = sLine.isEmpty() ? sWord : sLine + QLatin1Char(' ') + sWord;
        // A word wider than the room still gets a line of its own, without an empty line before
        // it. In a room of 100, words of 60, 30 and 50 with spaces of 5 break after the second: 95
        // fits, 150 does not.
        if (!sLine.isEmpty() && fm.size(Qt::TextShowMnemonic, sLonger).width() > iRoom) {
            lines << sLine;
            sLine = sWord;
        } else {
            sLine = sLonger;
        }
    }
    // Added even when empty, so the list has at least one entry; callers rely on that for
    // lines.last().
    lines << sLine;
    return lines;
}

// The margins the style gives a box titled with the last line, the lines before added on top.
void WrapGroupBox::FixMargins() {
    // setContentsMargins() can send ContentsRectChange, which leads back here through event(); the
    // flag ends that recursion.
    if (bFixing) return;
    bFixing = true;
    const QStringList lines = TitleLines(width());
    QStyleOptionGroupBox o = Option(lines.last());
    o.rect = rect();
    const QRect inner = style()->subControlRect(QStyle::CC_GroupBox, &o, QStyle::SC_GroupBoxContents, this);
    // Three lines with a spacing of 16 and a style top of 20 give a top margin of 20 + 2 * 16 =
    // 52.
    setContentsMargins(inner.left(), inner.top() + static_cast<int>(lines.size() - 1) * fontMetrics().lineSpacing(),
                       o.rect.right() - inner.right(), o.rect.bottom() - inner.bottom());
    bFixing = false;
}

bool WrapGroupBox::event(QEvent *pEvent) {
    // The base class goes first because it may set margins for a one-line title; FixMargins() must
    // have the last word.
    const bool bDone = QGroupBox::event(pEvent);
    switch (pEvent->type()) {
        case QEvent::ContentsRectChange:
        case QEvent::Resize:
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::Polish:
            FixMargins();
            break;
        default:
            break;
    }
    return bDone;
}

QSize WrapGroupBox::minimumSizeHint() const {
    QSize size = layout() != nullptr ? layout()->totalMinimumSize() : QSize(0, contentsMargins().top() + contentsMargins().bottom());
    // width() - TitleRoom(width()) is the part of the width the title cannot use; with an indent
    // of 9 it is 20, so a longest word of 70 needs 90.
    size.setWidth(std::max(size.width(), LongestWord(fontMetrics(), title()) + width() - TitleRoom(width())));
    return size;
}

void WrapGroupBox::paintEvent(QPaintEvent *pEvent) {
    const QStringList lines = TitleLines(width());
    if (lines.size() == 1) {
        QGroupBox::paintEvent(pEvent);
        return;
    }
    // The style places the title at the box's top: the box is drawn lower by the lines above.
    QStylePainter p(this);
    const int iAbove = static_cast<int>(lines.size() - 1) * fontMetrics().lineSpacing();
    QStyleOptionGroupBox o = Option(lines.last());
    o.rect = QRect(0, 0, width(), height() - iAbove);
    // Computed before the shift, so its top is where the first line belongs. The last line lands
    // iAbove lower, drawn by the style as the title.
    const QRect label = style()->subControlRect(QStyle::CC_GroupBox, &o, QStyle::SC_GroupBoxLabel, this);
    p.translate(0, iAbove);
    p.drawComplexControl(QStyle::CC_GroupBox, o);
    p.translate(0, -iAbove);
    // Leaves out the last line, which the style has already drawn.
    for (qsizetype i = 0; i + 1 < lines.size(); i++) {
        const QRect line(label.left(), label.top() + static_cast<int>(i) * fontMetrics().lineSpacing(), width() - label.left(), label.height());
        p.drawItemText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, palette(), isEnabled(), lines[i],
                       QPalette::WindowText);
    }
}

// ---------------------------------------------------------------------------------------------

WrapItemDelegate::WrapItemDelegate(QAbstractItemView *pView) : QStyledItemDelegate(pView), pView(pView) {}

QSize WrapItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    int iIndent = 0;
    if (auto *pTree = qobject_cast<QTreeView *>(pView)) {
        // Root decoration takes one indentation step and each ancestor another: an item two levels
        // down in a decorated tree with steps of 20 loses 60.
        int iDepth = pTree->rootIsDecorated() ? 1 : 0;
        for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent()) {
            iDepth++;
        }
        iIndent = iDepth * pTree->indentation();
    }
    // The style wraps only in a valid rect: any height will do.
    QStyleOptionViewItem o(option);
    o.rect.setSize(QSize(pView->viewport()->width() - iIndent, std::max(o.rect.height(), 1)));
    return QStyledItemDelegate::sizeHint(o, index);
}
