/*
 * Puts the dialogs of Qt Widgets and the desktop's URL opening behind two replaceable pointers,
 * each starting at a built-in object. Callers go through Prompt() and Urls() on each use, so a
 * replacement takes effect with the next call. Waiting dialogs live on the stack and are gone when
 * the call returns. Boxes that do not wait live on the heap and are chained by a queue: the end of
 * one brings up the next.
 */
#include "gui/Prompter.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include <deque>

namespace {

constexpr int TITLE_BAR_BUTTONS = 160;  // icon, minimise, maximise, close and their gaps

// A value outside the enumeration falls through the switch and gives a box without an icon.
QMessageBox::Icon BoxIcon(Prompter::Icon icon) {
    switch (icon) {
        case Prompter::Icon::Information: return QMessageBox::Information;
        case Prompter::Icon::Warning: return QMessageBox::Warning;
        case Prompter::Icon::Error: return QMessageBox::Critical;
        case Prompter::Icon::Question: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// The width a window needs for a window manager to show its caption whole: the caption in a bold
// face beside the title bar's icon and buttons.
int CaptionRoom(const QWidget &window, const QString &sCaption) {
    // Measured in bold because a title bar may draw its caption so; a caption 100 px wide in bold
    // asks for 260 px.
    QFont bold = window.font();
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(sCaption) + TITLE_BAR_BUTTONS;
}

class QtPrompter final : public Prompter {
public:
    // sText is both the proposed text and the result; it is written only after the dialog was
    // accepted.
    bool InputBox(QWidget *pParent, const QString &sCaption, const QString &sPrompt, QString &sText) override {
        QInputDialog dlg(pParent);
        dlg.setWindowTitle(sCaption);
        dlg.setInputMode(QInputDialog::TextInput);
        dlg.setLabelText(sPrompt);
        dlg.setTextValue(sText);
        // The dialog sizes itself to its layout: the line edit carries the width.
        if (QLineEdit *pEdit = dlg.findChild<QLineEdit *>()) pEdit->setMinimumWidth(CaptionRoom(dlg, sCaption));
        if (dlg.exec() != QDialog::Accepted) return false;
        sText = dlg.textValue();
        return true;
    }

    bool YesNo(QWidget *pParent, const QString &sCaption, const QString &sText) override {
        QMessageBox box(QMessageBox::Question, sCaption, sText, QMessageBox::Yes | QMessageBox::No, pParent);
        box.setDefaultButton(QMessageBox::No);
        // Escape and the title bar's close button count as No, so dismissing the question never
        // confirms it.
        box.setEscapeButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }

    void Message(QWidget *pParent, Icon icon, const QString &sCaption, const QString &sText) override {
        QMessageBox box(BoxIcon(icon), sCaption, sText, QMessageBox::Ok, pParent);
        box.exec();
    }

    // One box at a time: boxes raised together (a failed start's reasons) would cover each other.
    void MessageNoWait(Icon icon, const QString &sCaption, const QString &sText) override {
        // Queued first even when nothing is showing, so there is a single path to the screen and
        // the boxes keep the order in which they were raised.
        waiting_.push_back(Waiting{icon, sCaption, sText});
        if (showing_ == nullptr) ShowNextNoWait();
    }

    QString OpenFileName(QWidget *pParent, const QString &sTitle, const QString &sDir, const QString &sFilter) override {
        return QFileDialog::getOpenFileName(pParent, sTitle, sDir, sFilter);
    }

    QString SaveFileName(QWidget *pParent, const QString &sTitle, const QString &sDir, const QString &sFilter,
                         const QString &sDefaultSuffix) override {
        // Built by hand because the static QFileDialog::getSaveFileName takes no default suffix.
        QFileDialog dlg(pParent, sTitle, sDir, sFilter);
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setDefaultSuffix(sDefaultSuffix);
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return QString();
        return dlg.selectedFiles().front();
    }

private:
    struct Waiting {
        Icon icon;
        QString sCaption, sText;
    };

    // Takes the oldest entry off the queue and shows it. Callers make sure that showing_ is null.
    // Nothing is created once the application object is being destroyed, since widgets cannot
    // exist without it.
    void ShowNextNoWait() {
        if (waiting_.empty() || QCoreApplication::closingDown()) return;
        const Waiting next = std::move(waiting_.front());
        waiting_.pop_front();
        auto *pBox = new QMessageBox(BoxIcon(next.icon), next.sCaption, next.sText, QMessageBox::Ok);
        pBox->setAttribute(Qt::WA_DeleteOnClose);
        pBox->setModal(false);
        showing_ = pBox;
        // Answered, closed or deleted: the next one comes up.
        const auto done = [this, pBox] {
            // Both signals below can arrive for the same box, and only the first may advance the
            // queue. With A shown and B waiting, closing A clears showing_ and shows B; when A is
            // destroyed afterwards, showing_ is B and the call ends here. pBox is only compared,
            // never dereferenced, as it may already be half destroyed.
            if (showing_ != pBox) return;
            showing_ = nullptr;
            ShowNextNoWait();
        };
        QObject::connect(pBox, &QDialog::finished, done);
        // Covers a box deleted without having been finished, which would otherwise leave showing_
        // dangling and block the queue.
        QObject::connect(pBox, &QObject::destroyed, done);
        pBox->show();
    }

    std::deque<Waiting> waiting_;
    // The box on screen, or null; not owned, as the box deletes itself on close.
    QMessageBox *showing_ = nullptr;
};

class DesktopOpener final : public UrlOpener {
public:
    void Open(const QUrl &url) override { QDesktopServices::openUrl(url); }
};

QtPrompter QtPrompt;
Prompter *pPrompter = &QtPrompt;
DesktopOpener DesktopUrls;
UrlOpener *pUrlOpener = &DesktopUrls;

}  // namespace

Prompter &Prompt() { return *pPrompter; }
// The pointer is kept without taking ownership: the caller must keep the object alive until
// another one, or null, is set.
void SetPrompter(Prompter *pNew) { pPrompter = pNew != nullptr ? pNew : &QtPrompt; }

UrlOpener &Urls() { return *pUrlOpener; }
void SetUrlOpener(UrlOpener *pNew) { pUrlOpener = pNew != nullptr ? pNew : &DesktopUrls; }
