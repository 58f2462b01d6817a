// Controls whose captions wrap onto more lines instead of being cut where their room is too
// narrow for the caption on one line, so that a long (or translated) text always shows whole.
//
//  - WrapCheckBox: a check box whose caption wraps beside its indicator; its height follows
//    the width it is given (height for width), its least width is the indicator and the
//    longest word.
//  - WrapGroupBox: a group box whose title wraps: the style draws its last line as the title
//    and the frame below it, the lines before stand above; the room of its contents starts
//    below the frame's top, and its least width is that of its contents and the title's
//    longest word.
//  - WrapLabel: a word-wrapped label that asks for its text's width on one line (a plain
//    word-wrapped label asks for a narrower guess) and wraps only where its line gives less.
//  - WrapItemDelegate: the items of a view that wraps its texts (setWordWrap) measured in the
//    width the view shows them in (its viewport less a tree's indentation), so that their rows
//    are as high as their lines; views measure them in no width, or the whole column's.
// The controls keep the caption where Qt keeps it (text(), title()) and say that they wrap in the
// property "wordWrap" (true). Window thread only.
#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QStyledItemDelegate>
#include <QStringList>
#include <QStyleOptionGroupBox>

class WrapCheckBox final : public QCheckBox {
public:
    explicit WrapCheckBox(QWidget *pParent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int iWidth) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *pEvent) override;
    // A click on the indicator or on any of the caption's lines ticks it.
    bool hitButton(const QPoint &pos) const override;

private:
    QRect TextRoom(const QRect &r) const;
    // Where the indicator and the caption's lines are drawn.
    QRect IndicatorRect() const;
    QRect LinesRect() const;
};

class WrapLabel final : public QLabel {
public:
    explicit WrapLabel(QWidget *pParent = nullptr);
    QSize sizeHint() const override;
};

class WrapGroupBox final : public QGroupBox {
public:
    explicit WrapGroupBox(QWidget *pParent = nullptr);

    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *pEvent) override;
    void paintEvent(QPaintEvent *pEvent) override;

private:
    bool bFixing = false;
    int TitleRoom(int iWidth) const;
    // The title broken into the lines it takes in a box iWidth wide.
    QStringList TitleLines(int iWidth) const;
    QStyleOptionGroupBox Option(const QString &sTitleLine) const;
    void FixMargins();
};

class QAbstractItemView;

class WrapItemDelegate final : public QStyledItemDelegate {
public:
    explicit WrapItemDelegate(QAbstractItemView *pView);
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    QAbstractItemView *pView;
};
