#include "gui/Openers.h"

#include <QScreen>

#include <algorithm>

#include "foundation/Logs.h"
#include "platform/Heap.h"

void FatalWindowAllocation(const char *sName) { FatalAllocFailure(sName, platform::ValidateProcessHeap()); }

void FocusWindow(QWidget *pWindow) {
    if (pWindow == nullptr) return;
    if (pWindow->isMinimized()) pWindow->showNormal();
    pWindow->show();
    pWindow->raise();
    pWindow->activateWindow();
    pWindow->setFocus();
}

QMargins FrameMargins(const QWidget *pWindow) {
    // A window without its native one has no frame yet (and Qt's frame geometry is then off by one).
    if (!pWindow->testAttribute(Qt::WA_WState_Created)) return QMargins();
    const QRect frame = pWindow->frameGeometry(), inner = pWindow->geometry();
    return QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                    frame.bottom() - inner.bottom());
}

void CenterOnOwner(QWidget *pWindow, const QWidget *pOwner) {
    if (pWindow == nullptr || pOwner == nullptr) return;
    QMargins frame = FrameMargins(pWindow);
    if (frame.isNull()) frame = FrameMargins(pOwner);
    QRect r(QPoint(0, 0), pWindow->size().grownBy(frame));
    r.moveCenter(pOwner->frameGeometry().center());
    if (const QScreen *pScreen = pOwner->screen()) {
        const QRect area = pScreen->availableGeometry();
        r.moveLeft(std::max(area.left(), std::min(r.left(), area.right() + 1 - r.width())));
        r.moveTop(std::max(area.top(), std::min(r.top(), area.bottom() + 1 - r.height())));
    }
    // Placed by its own area: a window not framed yet would otherwise be framed off the mark.
    pWindow->setGeometry(r.marginsRemoved(frame));
}

int ExecCentred(QDialog *pDialog) {
    if (!pDialog->testAttribute(Qt::WA_Resized)) pDialog->adjustSize();
    CenterOnOwner(pDialog, pDialog->parentWidget());
    return pDialog->exec();
}
