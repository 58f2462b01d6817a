#include "gui/Prompter.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace {

QMessageBox::Icon BoxIcon(Prompter::Icon icon) {
    switch (icon) {
        case Prompter::Icon::Information: return QMessageBox::Information;
        case Prompter::Icon::Warning: return QMessageBox::Warning;
        case Prompter::Icon::Error: return QMessageBox::Critical;
        case Prompter::Icon::Question: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

class QtPrompter final : public Prompter {
public:
    bool InputBox(QWidget *pParent, const QString &sCaption, const QString &sPrompt, QString &sText) override {
        bool bOk = false;
        const QString sEntered = QInputDialog::getText(pParent, sCaption, sPrompt, QLineEdit::Normal, sText, &bOk);
        if (!bOk) return false;
        sText = sEntered;
        return true;
    }

    bool YesNo(QWidget *pParent, const QString &sCaption, const QString &sText) override {
        QMessageBox box(QMessageBox::Question, sCaption, sText, QMessageBox::Yes | QMessageBox::No, pParent);
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }

    void Message(QWidget *pParent, Icon icon, const QString &sCaption, const QString &sText) override {
        QMessageBox box(BoxIcon(icon), sCaption, sText, QMessageBox::Ok, pParent);
        box.exec();
    }

    void MessageNoWait(Icon icon, const QString &sCaption, const QString &sText) override {
        auto *pBox = new QMessageBox(BoxIcon(icon), sCaption, sText, QMessageBox::Ok);
        pBox->setAttribute(Qt::WA_DeleteOnClose);
        pBox->setModal(false);
        pBox->show();
    }

    QString OpenFileName(QWidget *pParent, const QString &sTitle, const QString &sDir, const QString &sFilter) override {
        return QFileDialog::getOpenFileName(pParent, sTitle, sDir, sFilter);
    }

    QString SaveFileName(QWidget *pParent, const QString &sTitle, const QString &sDir, const QString &sFilter,
                         const QString &sDefaultSuffix) override {
        QFileDialog dlg(pParent, sTitle, sDir, sFilter);
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setDefaultSuffix(sDefaultSuffix);
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return QString();
        return dlg.selectedFiles().front();
    }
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
void SetPrompter(Prompter *pNew) { pPrompter = pNew != nullptr ? pNew : &QtPrompt; }

UrlOpener &Urls() { return *pUrlOpener; }
void SetUrlOpener(UrlOpener *pNew) { pUrlOpener = pNew != nullptr ? pNew : &DesktopUrls; }
