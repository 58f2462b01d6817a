/*
 * Measures whether the texts in a window show whole, and writes a language file of lengthened
 * English texts. A recursive walk over the shown widgets picks a measuring method by widget class;
 * that method compares the room the style leaves for a text with the size the text needs. Labels,
 * buttons, group titles, combo items and tabs share one check, which also allows for clipping by
 * parents, while header sections and view items are compared on the spot. Findings gather as
 * strings in walk order. Geometry is read as it stands, so the window must be laid out before it
 * is measured.
 */
#include "Textfit.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTextDocument>
#include <QTreeView>
#include <QListView>
#include <QIcon>
#include <QRegularExpression>
#include <QtMath>

#include <tinyxml.h>

#include <cctype>
#include <cstring>

#include "foundation/Languagemanager.h"
#include "foundation/Xmlfile.h"

namespace guitest {

namespace {

// Trailing blanks show nothing (group titles are padded with them): the text without them.
QString Ink(const QString &s) {
    // A text of nothing but blanks comes back empty.
    qsizetype n = s.size();
    while (n > 0 && s.at(n - 1).isSpace()) n--;
    return s.left(n);
}

// The size a text wrapped at iWidth needs: its lines, and at least its longest word (which
// cannot wrap).
QSize Wrapped(const QFontMetrics &fm, const int iWidth, const QString &sText) {
    // The rectangle is 100000 px tall so that its width alone decides where the lines break, and
    // the height that comes back is the full height of the lines.
    QSize need = fm.boundingRect(QRect(0, 0, iWidth, 100000), Qt::TextShowMnemonic | Qt::TextWordWrap | Qt::TextExpandTabs, Ink(sText)).size();
    for (const QString &sWord : sText.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        // The '&' of a mnemonic is not drawn, so it is taken out before the word is measured. With
        // iWidth 50 and a longest word of 80 px the width becomes at least 80, which then fails
        // the comparison with the room.
        need.setWidth(std::max(need.width(), fm.horizontalAdvance(QString(sWord).remove(QLatin1Char('&')))));
    }
    return need;
}

// Gathers the findings of one window. Widget() goes down the tree and hands each widget to the
// method for its class; these work out room and need, and a text that does not fit ends in Cut(),
// which appends to `found`.
class Walk {
public:
    Walk(QWidget *pWindow, const std::string &sWindow) : pWindow(pWindow), sWindow(sWindow) {}

    std::vector<std::string> found;

    void Widget(QWidget *pWidget) {
        // isVisibleTo() asks whether the widget would show if pWindow were shown, so a window that
        // is still hidden can be walked too. A hidden widget ends the descent, so nothing below it
        // is measured either, for example the pages of a tab widget that are not current.
        if (!pWidget->isVisibleTo(pWindow) && pWidget != pWindow) return;
        // A child that is a window of its own, such as a dialog, is not laid out inside pWindow;
        // it needs its own call.
        if (pWidget != pWindow && pWidget->isWindow()) return;
        if (auto *p = qobject_cast<QLabel *>(pWidget)) Label(p);
        else if (auto *p = qobject_cast<QAbstractButton *>(pWidget)) Button(p);
        else if (auto *p = qobject_cast<QComboBox *>(pWidget)) Combo(p);
        else if (auto *p = qobject_cast<QHeaderView *>(pWidget)) Header(p);
        else if (auto *p = qobject_cast<QTabBar *>(pWidget)) Tabs(p);
        if (auto *p = qobject_cast<QGroupBox *>(pWidget)) Group(p);
        // QHeaderView derives from QAbstractItemView and has been measured by Header() above.
        // Without the exclusion its model's items would be measured again with the header taken
        // for their view.
        if (auto *p = qobject_cast<QAbstractItemView *>(pWidget); p != nullptr && qobject_cast<QHeaderView *>(pWidget) == nullptr) Items(p);
        for (QObject *pChild : pWidget->children()) {
            // The children also hold layouts and other objects that are no widgets, which the cast
            // drops. Parts that Qt creates itself, such as a view's headers or a tab widget's bar,
            // are reached here as well.
            if (auto *p = qobject_cast<QWidget *>(pChild)) Widget(p);
        }
    }

private:
    QWidget *pWindow;
    std::string sWindow;

    // objectName, else class; with the named parents up to the window.
    std::string Name(const QWidget *pWidget) const {
        // Built from the inside out. An unnamed QLabel inside a box named "grpA" gives
        // "grpA/QLabel", and an unnamed widget between the two leaves no trace.
        std::string s;
        for (const QWidget *p = pWidget; p != nullptr && p != pWindow; p = p->parentWidget()) {
            const std::string sPart = p->objectName().isEmpty() ? std::string(p->metaObject()->className())
                                                                : p->objectName().toStdString();
            if (p == pWidget) {
                s = sPart;
            } else if (!p->objectName().isEmpty()) {
                s = sPart + "/" + s;
            }
        }
        // Empty when pWidget is the window itself, since the loop then ends before its first turn;
        // the class name is used even if the window has an objectName.
        return s.empty() ? std::string(pWidget->metaObject()->className()) : s;
    }

    // Each finding is one string, for example: wrapped: QLabel "inside" label needs 40x16 px, has
    // 30x16.
    void Cut(const QWidget *pWidget, const QString &sText, const std::string &sWhy) {
        found.push_back(sWindow + ": " + Name(pWidget) + " \"" + sText.toStdString() + "\" " + sWhy);
    }

    // The part of r (in pWidget's coordinates) that its parents let show: a scroll area's
    // viewport clips only in a direction it cannot scroll.
    QRect Visible(const QWidget *pWidget, QRect r) const {
        // Nothing above the window is asked about, so its own rect is not clipped.
        if (pWidget == pWindow) return r;
        const QWidget *pChild = pWidget, *pTop = pWidget;
        for (const QWidget *p = pWidget->parentWidget(); p != nullptr; pChild = p, p = p->parentWidget()) {
            // From here r is in the coordinates of the parent just reached, and it moves one level
            // up with each turn. The shift must come before the clipping, which uses that parent's
            // rect.
            r.translate(pChild->pos());   // now in p's coordinates
            QRect clip = p->rect();
            if (auto *pArea = qobject_cast<const QAbstractScrollArea *>(p->parentWidget()); pArea != nullptr && pArea->viewport() == p) {
                // Scrolled into view: the text moves inside the viewport, as far as it fits.
                if (pArea->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff && (r.left() < clip.left() || r.right() > clip.right())) {
                    // Moved as if the user had scrolled to it, then clipped below. In a viewport
                    // 200 px wide, a 150 px text lying out of view counts whole, while a 300 px
                    // text that sticks out counts as 200 px.
                    r.moveLeft(clip.left());
                }
                if (pArea->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff && (r.top() < clip.top() || r.bottom() > clip.bottom())) {
                    r.moveTop(clip.top());
                }
            }
            r = r.intersected(clip);
            pTop = p;
            if (p == pWindow || p->isWindow()) break;
        }
        // r is now in the coordinates of pTop, the last parent reached, and is shifted back to
        // those of the widget. Where the parents leave nothing, the result has no width or height.
        return r.translated(-pWidget->mapTo(pTop, QPoint(0, 0)));
    }

    // Checks that a text needing `need` inside the room `room` (both in the widget's
    // coordinates, `need` placed within `room`) shows whole.
    void Fits(const QWidget *pWidget, const QString &sText, const QRect &room, const QSize &need, const char *sWhat) {
        if (sText.isEmpty()) return;
        // U+2026 is the ellipsis character. A text that holds it by intention is reported as well;
        // three plain dots are not.
        if (sText.contains(QChar(0x2026))) {
            Cut(pWidget, sText, std::string(sWhat) + " is elided");
            return;
        }
        // The widget's own room comes first, and the return keeps a text to one finding even when
        // its parents clip it too.
        if (need.width() > room.width() || need.height() > room.height()) {
            Cut(pWidget, sText, std::string(sWhat) + " needs " + std::to_string(need.width()) + "x" + std::to_string(need.height()) +
                " px, has " + std::to_string(room.width()) + "x" + std::to_string(room.height()));
            return;
        }
        // What the parents hide matters only when less than the need is left: of a room 200 px
        // wide with 120 px showing, a text of 100 px passes and one of 150 px is reported.
        const QRect shown = Visible(pWidget, room);
        if (shown.width() < need.width() || shown.height() < need.height()) {
            Cut(pWidget, sText, std::string(sWhat) + " is clipped by its parents to " + std::to_string(shown.width()) + "x" +
                std::to_string(shown.height()) + " px of " + std::to_string(need.width()) + "x" + std::to_string(need.height()));
        }
    }

    void Label(QLabel *p) {
        const QString sText = p->text();
        if (sText.isEmpty() || !p->pixmap().isNull()) return;
        QRect room = p->contentsRect();
        const int m = p->margin();
        room.adjust(m, m, -m, -m);
        int iIndent = p->indent();
        // Follows QLabel's own rule: with a negative indent, a label with a frame indents its text
        // by half the width of an "x", and one without a frame not at all.
        if (iIndent < 0 && p->frameWidth() > 0) iIndent = p->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
        if (iIndent > 0) {
            // The indent is taken only from the sides the text is aligned to, so an indent of 10
            // on a left, vertically centred label narrows the room by 10 px and leaves its height.
            // visualAlignment() swaps left and right for right-to-left layouts.
            const Qt::Alignment a = QStyle::visualAlignment(p->layoutDirection(), p->alignment());
            if (a & Qt::AlignLeft) room.setLeft(room.left() + iIndent);
            if (a & Qt::AlignRight) room.setRight(room.right() - iIndent);
            if (a & Qt::AlignTop) room.setTop(room.top() + iIndent);
            if (a & Qt::AlignBottom) room.setBottom(room.bottom() - iIndent);
        }
        // For AutoText the label itself decides with mightBeRichText(), so asking the same
        // function measures the text in the form in which it is drawn.
        const bool bRich = p->textFormat() == Qt::RichText || (p->textFormat() == Qt::AutoText && Qt::mightBeRichText(sText));
        QSize need;
        if (bRich) {
            // Laid out with the label's font and without the document's default margin, so that
            // the size is that of the text alone. The text width has to be set before the size is
            // read, or the lines would not wrap.
            QTextDocument doc;
            doc.setDefaultFont(p->font());
            doc.setDocumentMargin(0);
            doc.setHtml(sText);
            if (p->wordWrap()) {
                doc.setTextWidth(room.width());
            }
            // idealWidth() is the width the lines really use; once a text width is set, size()
            // would give that width back and the text would seem to fill its room. Fractions are
            // rounded up so that no part of a pixel is lost.
            need = QSize(qCeil(doc.idealWidth()), qCeil(doc.size().height()));
        } else {
            // Without word wrap the text breaks only at its own line ends, so the width measured
            // can exceed the room, which is how a cut label is noticed.
            need = p->wordWrap() ? Wrapped(p->fontMetrics(), room.width(), sText)
                : p->fontMetrics().boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextShowMnemonic | Qt::TextExpandTabs, Ink(sText)).size();
        }
        Fits(p, sText, room, need, "label");
    }

    void Button(QAbstractButton *p) {
        const QString sText = p->text();
        if (sText.isEmpty()) return;
        QRect room;
        int iExtra = 0;
        if (auto *pPush = qobject_cast<QPushButton *>(p)) {
            // initStyleOption() is protected in Qt's widgets, so the option is filled by hand,
            // here and in the methods below. Its flags must match the widget's real state, since a
            // style may reserve space for a default frame or a menu arrow, and the rect would
            // otherwise belong to a different button.
            QStyleOptionButton o;
            o.initFrom(pPush);
            o.text = sText;
            o.icon = pPush->icon();
            o.iconSize = pPush->iconSize();
            if (pPush->autoDefault()) o.features |= QStyleOptionButton::AutoDefaultButton;
            if (pPush->isDefault()) o.features |= QStyleOptionButton::DefaultButton;
            if (pPush->isFlat()) o.features |= QStyleOptionButton::Flat;
            if (pPush->menu() != nullptr) o.features |= QStyleOptionButton::HasMenu;
            room = p->style()->subElementRect(QStyle::SE_PushButtonContents, &o, p);
            // An icon shares the contents rect with the text, so its width and 4 px more are added
            // to what the text needs.
            if (!o.icon.isNull()) iExtra = o.iconSize.width() + 4;
            if (pPush->menu() != nullptr) iExtra += p->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &o, p);
        } else if (qobject_cast<QCheckBox *>(p) != nullptr || qobject_cast<QRadioButton *>(p) != nullptr) {
            QStyleOptionButton o;
            o.initFrom(p);
            o.text = sText;
            o.icon = p->icon();
            o.iconSize = p->iconSize();
            const bool bCheck = qobject_cast<QCheckBox *>(p) != nullptr;
            // The contents rect leaves out the box or the round mark, so only the space beside it
            // counts as room.
            room = p->style()->subElementRect(bCheck ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents, &o, p);
            if (!o.icon.isNull()) iExtra = o.iconSize.width() + 4;
        } else {
            // Tool buttons and other buttons: their whole rect.
            room = p->contentsRect();
        }
        QSize need = p->fontMetrics().size(Qt::TextShowMnemonic, Ink(sText));
        if (p->property("wordWrap").toBool()) {
            // A button that wraps its text (it says so in the property "wordWrap"): the lines
            // need the height, the longest word the width.
            need = Wrapped(p->fontMetrics(), room.width() - iExtra, sText);
        }
        // For a wrapped text the icon's share was taken off the width before wrapping and is added
        // back here. With a room of 100 px and a 16 px icon, iExtra is 20 and lines wrap at 80; a
        // word of 85 px then needs 105 and is reported.
        need.rwidth() += iExtra;
        Fits(p, sText, room, need, "button text");
    }

    void Group(QGroupBox *p) {
        const QString sTitle = p->title();
        if (sTitle.isEmpty()) return;
        QStyleOptionGroupBox o;
        o.initFrom(p);
        o.text = sTitle;
        o.lineWidth = 1;
        o.midLineWidth = 0;
        o.textAlignment = p->alignment();
        o.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        // The check box stands beside the title and takes space from it, so the style has to be
        // told of it before it is asked for the label's rect.
        if (p->isCheckable()) o.subControls |= QStyle::SC_GroupBoxCheckBox;
        if (p->isFlat()) o.features |= QStyleOptionFrame::Flat;
        // The need of a title on one line; a box that wraps its title gets its own measure below.
        const QSize need = p->fontMetrics().size(Qt::TextShowMnemonic, Ink(sTitle));
        if (p->property("wordWrap").toBool()) {
            // A box that wraps its title (it says so in the property "wordWrap") draws it above
            // its contents: the lines need that band's height, the longest word its width.
            const QRect band(0, 0, p->width(), p->contentsRect().top());
            const QSize wrapped = Wrapped(p->fontMetrics(), band.width(), sTitle);
            Fits(p, sTitle, band, wrapped, "group title");
            return;
        }
        const QRect label = p->style()->subControlRect(QStyle::CC_GroupBox, &o, QStyle::SC_GroupBoxLabel, p);
        // The title's label rect holds the text, and lies inside the box.
        Fits(p, sTitle, label.intersected(p->rect()), need, "group title");
    }

    void Combo(QComboBox *p) {
        QStyleOptionComboBox o;
        o.initFrom(p);
        o.editable = p->isEditable();
        o.frame = p->hasFrame();
        o.subControls = QStyle::SC_All;
        const QRect room = p->style()->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxEditField, p);
        // Every item is measured, not just the current one, since each can be chosen and must then
        // fit the edit field.
        for (int i = 0; i < p->count(); i++) {
            const QString sItem = p->itemText(i);
            QSize need = p->fontMetrics().size(0, sItem);
            if (!p->itemIcon(i).isNull()) need.rwidth() += p->iconSize().width() + 4;
            const size_t szBefore = found.size();
            // The height is capped at the room's, so the item's own check turns on its width
            // alone.
            Fits(p, sItem, room, QSize(need.width(), std::min(need.height(), room.height())), ("item " + std::to_string(i)).c_str());
            // Fits() returns nothing, so a grown `found` is the sign that this item was reported.
            if (found.size() != szBefore) return;  // one finding per list
        }
    }

    void Header(QHeaderView *p) {
        QAbstractItemModel *pModel = p->model();
        if (pModel == nullptr) return;
        for (int i = 0; i < p->count(); i++) {
            if (p->isSectionHidden(i)) continue;
            const QString sText = pModel->headerData(i, p->orientation(), Qt::DisplayRole).toString();
            if (sText.isEmpty()) continue;
            QStyleOptionHeader o;
            o.initFrom(p);
            o.text = sText;
            o.section = i;
            o.orientation = p->orientation();
            if (p->orientation() == Qt::Horizontal) {
                o.state |= QStyle::State_Horizontal;
                // Placed at 0, 0 because only the size of the label rect is used; where the
                // section lies in the header does not matter.
                o.rect = QRect(0, 0, p->sectionSize(i), p->height());
            } else {
                o.rect = QRect(0, 0, p->width(), p->sectionSize(i));
            }
            // The arrow takes space from the label, so the option asks for it only in the section
            // the view is sorted by.
            if (p->isSortIndicatorShown() && p->sortIndicatorSection() == i) {
                o.sortIndicator = p->sortIndicatorOrder() == Qt::AscendingOrder ? QStyleOptionHeader::SortDown : QStyleOptionHeader::SortUp;
            }
            const QRect room = p->style()->subElementRect(QStyle::SE_HeaderLabel, &o, p);
            const QSize need = p->fontMetrics().size(0, sText);
            // Only widths are compared, and the parents are not asked, so a section scrolled out
            // of view is no finding in itself.
            if (need.width() > room.width()) {
                Cut(p, sText, "header section " + std::to_string(i) + " needs " + std::to_string(need.width()) + " px, has " +
                    std::to_string(room.width()));
            } else if (sText.contains(QChar(0x2026))) {
                Cut(p, sText, "header section is elided");
            }
        }
    }

    void Tabs(QTabBar *p) {
        const int iSpace = p->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, p);
        for (int i = 0; i < p->count(); i++) {
            const QString sText = p->tabText(i);
            QSize need = p->fontMetrics().size(Qt::TextShowMnemonic, sText);
            // The tab's rect includes the style's padding, so the padding is added to the need and
            // not taken from the room.
            need.rwidth() += iSpace;
            if (!p->tabIcon(i).isNull()) need.rwidth() += p->iconSize().width() + 4;
            const QRect tab = p->tabRect(i);
            // Clipping by parents applies here too: a tab that runs past the window's edge is
            // reported when too little of it shows, although its own rect is wide enough.
            Fits(p, sText, tab, QSize(need.width(), std::min(need.height(), tab.height())), ("tab " + std::to_string(i)).c_str());
        }
    }

    void Items(QAbstractItemView *p) {
        QAbstractItemModel *pModel = p->model();
        if (pModel == nullptr) return;
        QWidget *pPort = p->viewport();
        const auto *pArea = static_cast<QAbstractScrollArea *>(p);
        int iChecked = 0;
        // Depth first over the rows, the first 200.
        std::vector<QModelIndex> todo = { QModelIndex() };
        // The limit counts rows that were measured; the invalid root index and hidden rows do not
        // use it up.
        while (!todo.empty() && iChecked < 200) {
            const QModelIndex parent = todo.back();
            todo.pop_back();
            auto *pTree = qobject_cast<QTreeView *>(p);
            // The rows below an item show when it is open (a list's top rows always).
            if (!parent.isValid() || pTree == nullptr || pTree->isExpanded(parent)) {
                // Pushed from the last row to the first because the stack gives back the newest
                // first: rows 0, 1, 2 go in as 2, 1, 0, so row 0 comes out next and its open
                // children come before row 1.
                for (int r = pModel->rowCount(parent) - 1; r >= 0; r--) {
                    todo.push_back(pModel->index(r, 0, parent));
                }
            }
            // The invalid index stands for the model's root, which has rows but no cells of its
            // own.
            if (!parent.isValid()) continue;
            if (pTree != nullptr && pTree->isRowHidden(parent.row(), parent.parent())) continue;
            iChecked++;
            const QModelIndex rowParent = parent.parent();
            int iColumns = 0;
            for (int c = 0; c < pModel->columnCount(rowParent); c++) {
                // Counts the columns that are not hidden. The number decides below whether the
                // view is held to its own width.
                if (p->visualRect(pModel->index(parent.row(), c, rowParent)).isValid()) iColumns++;
            }
            for (int c = 0; c < pModel->columnCount(rowParent); c++) {
                const QModelIndex index = pModel->index(parent.row(), c, rowParent);
                const QString sText = index.data(Qt::DisplayRole).toString();
                if (sText.isEmpty()) continue;
                QRect cell = p->visualRect(index);
                if (!cell.isValid()) continue;  // a hidden column
                QStyleOptionViewItem o;
                o.initFrom(pPort);
                // initFrom() took the font of the viewport; the view's font is put in its place,
                // and a font from the model replaces that one further down.
                o.font = p->font();
                o.fontMetrics = QFontMetrics(p->font());
                // An invalid icon size means that none was set on the view, in which case the
                // style's small icon size applies.
                o.decorationSize = p->iconSize().isValid() ? p->iconSize()
                    : QSize(p->style()->pixelMetric(QStyle::PM_SmallIconSize), p->style()->pixelMetric(QStyle::PM_SmallIconSize));
                o.rect = cell;
                o.showDecorationSelected = p->style()->styleHint(QStyle::SH_ItemView_ShowDecorationSelected, nullptr, p);
                o.textElideMode = p->textElideMode();
                auto *pTreeView = qobject_cast<QTreeView *>(p);
                auto *pListView = qobject_cast<QListView *>(p);
                const bool bWraps = (pTreeView != nullptr && pTreeView->wordWrap()) || (pListView != nullptr && pListView->wordWrap());
                o.features = bWraps ? QStyleOptionViewItem::WrapText : QStyleOptionViewItem::None;
                // What the cell shows, measured by the style as the item delegate draws it
                // (not the size hint a model may give).
                o.features |= QStyleOptionViewItem::HasDisplay;
                o.text = sText;
                o.displayAlignment = Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt());
                // A model that gives no alignment yields 0 here; the text then counts as left and
                // vertically centred.
                if (o.displayAlignment == Qt::Alignment()) o.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
                if (const QVariant font = index.data(Qt::FontRole); font.isValid()) {
                    o.font = font.value<QFont>();
                    o.fontMetrics = QFontMetrics(o.font);
                }
                const QVariant decoration = index.data(Qt::DecorationRole);
                if (decoration.isValid() && !decoration.value<QIcon>().isNull()) {
                    o.features |= QStyleOptionViewItem::HasDecoration;
                    o.icon = decoration.value<QIcon>();
                }
                // Any valid value draws a check box, an unchecked one too, so the space is needed
                // whatever the state.
                if (index.data(Qt::CheckStateRole).isValid()) {
                    o.features |= QStyleOptionViewItem::HasCheckIndicator;
                }
                // Must come after the option is complete: the style adds up text, icon and check
                // box from the features set above, and with WrapText it breaks the lines within
                // o.rect.
                const QSize need = p->style()->sizeFromContents(QStyle::CT_ItemViewItem, &o, QSize(), p);
                // The viewport clips where the view does not scroll that way.
                QRect shown = cell;
                const QRect port = pPort->rect();
                // A list of one column must show its texts in its width; a table may scroll to its columns.
                if (pArea->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff || !pArea->horizontalScrollBar()->isVisible() ||
                    iColumns == 1) {
                    // With a cell 300 px wide in a viewport of 200 px, an item needing 250 px is
                    // reported when no horizontal bar shows or the view has one column. With
                    // several columns and a visible bar the cell keeps its 300 px and passes.
                    shown.setLeft(std::max(shown.left(), port.left()));
                    shown.setRight(std::min(shown.right(), port.right()));
                }
                // Height counts only in a view that wraps, where a row that is too low hides whole
                // lines.
                const bool bTaller = (o.features & QStyleOptionViewItem::WrapText) != 0 && need.height() > cell.height();
                if (need.width() > shown.width() || bTaller) {
                    Cut(p, sText, "item (row " + std::to_string(index.row()) + ", column " + std::to_string(c) + ") needs " +
                        std::to_string(need.width()) + "x" + std::to_string(need.height()) + " px, has " + std::to_string(shown.width()) + "x" + std::to_string(cell.height()));
                } else if (sText.contains(QChar(0x2026))) {
                    Cut(p, sText, "item is elided");
                }
            }
        }
    }
};

// "Accept" -> "Acceptacc": a word of n letters gets about 0.4 n more, taken from its own start.
std::string Longer(const char *sText) {
    std::string s;
    const size_t szLen = strlen(sText);
    for (size_t i = 0; i < szLen;) {
        const char ch = sText[i];
        // A placeholder such as %[name] is copied unchanged up to its bracket, since longer
        // letters inside it would make another name. Without a closing bracket the rest of the
        // text is copied as it is.
        if (ch == '%' && i + 1 < szLen && sText[i + 1] == '[') {
            const char *pEnd = strchr(sText + i, ']');
            const size_t szEnd = pEnd != nullptr ? size_t(pEnd - sText) + 1 : szLen;
            s.append(sText + i, szEnd - i);
            i = szEnd;
            continue;
        }
        // Keeps the character after '%' out of the lengthening, so "%s" stays "%s". A '%' at the
        // very end has no partner and is copied below like any other sign.
        if (ch == '%' && i + 1 < szLen) {
            s.append(sText + i, 2);
            i += 2;
            continue;
        }
        // The cast matters: a char above 127 may be negative, and isalpha() is undefined for such
        // values.
        if (isalpha(static_cast<unsigned char>(ch)) == 0) {
            s += ch;
            i++;
            continue;
        }
        size_t szWord = i;
        std::string sWord;
        // A '&' inside a word belongs to it and does not split it in two; one before the first
        // letter has already been copied as a sign.
        while (szWord < szLen && (isalpha(static_cast<unsigned char>(sText[szWord])) != 0 || sText[szWord] == '&')) {
            sWord += sText[szWord++];
        }
        s += sWord;
        std::string sLetters;
        for (const char c : sWord) {
            // The added letters carry no '&', so the text does not get a second mnemonic.
            if (c != '&') sLetters += static_cast<char>(tolower(static_cast<unsigned char>(c)));
        }
        // Two fifths of the letters, rounded up: "E&xit" has 4 letters, (8 + 4) / 5 gives 2, and
        // the result is "E&xitex". A single letter gets 1 more. The word starts with a letter, so
        // sLetters is not empty and the modulo below does not divide by zero.
        const size_t szMore = (sLetters.size() * 2 + 4) / 5;
        for (size_t j = 0; j < szMore; j++) s += sLetters[j % sLetters.size()];
        i = szWord;
    }
    if (s.size() > LangMan::MAX_TEXT_LEN) {
        s.resize(LangMan::MAX_TEXT_LEN);   // the table's limit
    }
    return s;
}

}  // namespace

// An empty result means that no cut text was found. sWindow serves only as the label in front of
// the findings.
std::vector<std::string> CutTexts(QWidget *pWindow, const std::string &sWindow) {
    Walk walk(pWindow, sWindow);
    walk.Widget(pWindow);
    return walk.found;
}

void WriteLongLanguage(const std::string &sHubPath, const std::string &sName) {
    TiXmlDocument doc;
    NewXmlDocument(doc);
    auto *pRoot = new TiXmlElement("Language");
    // LangTextIds and LangEnglishTexts are read with the same index, so their order must agree, or
    // a text would be written under another one's name.
    for (size_t i = 0; i < LAN_IDS_END; i++) {
        auto *pEntry = new TiXmlElement("String");
        pEntry->SetAttribute("Name", LangTextIds[i]);
        pEntry->LinkEndChild(new TiXmlText(Longer(LangEnglishTexts[i]).c_str()));
        // LinkEndChild() hands the element over to its parent, so everything made with new here is
        // freed together with doc.
        pRoot->LinkEndChild(pEntry);
    }
    doc.LinkEndChild(pRoot);
    SaveXmlFile(doc, string((sHubPath + "/language/" + sName + ".xml").c_str()));
}

}  // namespace guitest
