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

void CenterOnOwner(QWidget *pWindow, const QWidget *pOwner) {
    if (pWindow == nullptr || pOwner == nullptr) return;
    QRect r(QPoint(0, 0), pWindow->frameSize());
    r.moveCenter(pOwner->frameGeometry().center());
    if (const QScreen *pScreen = pOwner->screen()) {
        const QRect area = pScreen->availableGeometry();
        r.moveLeft(std::max(area.left(), std::min(r.left(), area.right() + 1 - r.width())));
        r.moveTop(std::max(area.top(), std::min(r.top(), area.bottom() + 1 - r.height())));
    }
    pWindow->move(r.topLeft());
}
