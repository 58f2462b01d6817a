#include "gui/Tinfoform.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <string>

#include "gui/Cp1252.h"
#include "gui/Guitexts.h"
#include "gui/Tinfoformlogic.h"

TinfoWindow::TinfoWindow(QWidget *pOwner) : QWidget(pOwner, Qt::Tool) {
    infoForm = this;
    setAttribute(Qt::WA_DeleteOnClose);
    info = new QPlainTextEdit(this);
    info->setReadOnly(true);
    info->setLineWrapMode(QPlainTextEdit::NoWrap);
    QVBoxLayout *pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->addWidget(info);
    resize(203, 135);
    UpdateLanguage();
}

TinfoWindow::~TinfoWindow() {
    if (infoForm == this) infoForm = nullptr;
}

void TinfoWindow::UpdateLanguage() { setWindowTitle(Lan(LAN_UserInfo)); }

void TinfoWindow::AlignToOwner() {
    QWidget *pOwner = parentWidget();
    if (pOwner == nullptr || !isVisible()) return;
    const QRect owner = pOwner->frameGeometry();
    // The frame's height is the owner's; the window's own border stays as it is.
    const int iBorder = frameGeometry().height() - geometry().height();
    move(owner.x() + owner.width(), owner.y());
    resize(width(), owner.height() - iBorder);
}

void TinfoWindow::ShowUserInfo(const User *u) {
    QString sText;
    for (const std::string &sLine : UserInfoLines(u)) {
        sText += FromHub(sLine);
        sText += QLatin1Char('\n');
    }
    sText.chop(1);
    info->setPlainText(sText);
}

void TinfoWindow::showEvent(QShowEvent *pEvent) {
    QWidget::showEvent(pEvent);
    AlignToOwner();
}
