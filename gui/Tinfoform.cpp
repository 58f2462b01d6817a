/*
 * Shows one user's details as plain text in a tool window that lines up with its owner.
 * ShowUserInfo copies the lines into the text box and keeps no pointer to the user, so the text
 * does not follow later changes.
 */
#include "gui/Tinfoform.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <string>

#include "gui/Cp1252.h"
#include "gui/Guitexts.h"
#include "gui/Openers.h"
#include "gui/Tinfoformlogic.h"

QRect DockedBeside(const QRect &ownerFrame, const QRect &ownerInner, const QMargins &ownFrame, const int iWidth) {
    const int iSide = ownFrame.isNull() ? ownerInner.left() - ownerFrame.left() : ownFrame.left();
    // QRect::right() is the last pixel inside, so 1 is added. An owner frame at 100 with width 800
    // ends at 899; with a side border of 8 the inner area starts at 908.
    return QRect(ownerFrame.right() + 1 + iSide, ownerInner.top(), iWidth, ownerInner.height());
}

TinfoWindow::TinfoWindow(QWidget *pOwner) : QWidget(pOwner, Qt::Tool) {
    infoForm = this;
    setAttribute(Qt::WA_DeleteOnClose);
    info = new QPlainTextEdit(this);
    info->setReadOnly(true);
    info->setLineWrapMode(QPlainTextEdit::WidgetWidth);  // long lines wrap: no sideways scrolling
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
    // Without an owner there is nothing to dock to, and a hidden window is aligned by showEvent
    // when it appears.
    if (pOwner == nullptr || !isVisible()) return;
    setGeometry(DockedBeside(pOwner->frameGeometry(), pOwner->geometry(), FrameMargins(this), width()));
}

void TinfoWindow::ShowUserInfo(const User *u) {
    QString sText;
    for (const std::string &sLine : UserInfoLines(u)) {
        sText += FromHub(sLine);
        sText += QLatin1Char('\n');
    }
    // Removes the newline after the last line, which would show as an extra empty line.
    sText.chop(1);
    info->setPlainText(sText);
}

void TinfoWindow::showEvent(QShowEvent *pEvent) {
    QWidget::showEvent(pEvent);
    AlignToOwner();
}
