#include "gui/Openers.h"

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
