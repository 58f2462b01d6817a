// How the main window (and any other) opens a window.
//
//  - Modal (OpenModal): the window is created into its instance pointer, run with ExecCentred
//    (a nested event loop: the hub's timers keep running), then deleted and the pointer set back
//    to null. Its result is not used.
//  - Modeless (OpenModeless): when the window's instance pointer is set, that window is shown,
//    raised and given the focus, and nothing is created. Otherwise it is created and shown; it
//    frees itself when closed (Qt::WA_DeleteOnClose). A modeless window sets its own instance
//    pointer in its constructor and clears it in its destructor.
//  - A window that cannot be created (null, or std::bad_alloc) is fatal: "[BUF] Cannot allocate
//    <name>! " with the heap check and the memory figures goes to logs/debug.log and the process
//    ends with exit code 1.
// `create` is any callable returning the new window; window thread only.
#pragma once

#include <QDialog>
#include <QMargins>
#include <QWidget>

#include <new>
#include <utility>

// The fatal report of a window that could not be created; does not return.
[[noreturn]] void FatalWindowAllocation(const char *sName);

template <class Create>
auto CreateWindowOrDie(const char *sName, Create &&create) {
    decltype(create()) pWindow = nullptr;
    try {
        pWindow = create();
    } catch (const std::bad_alloc &) {
        pWindow = nullptr;
    }
    if (pWindow == nullptr) FatalWindowAllocation(sName);
    return pWindow;
}

// Runs a modal window (exec()) centred on its owner by CenterOnOwner, sized first to its layout
// when nothing sized it. Qt's own placement of a dialog is off under a window manager: it takes
// the position it gives the dialog's area for the frame's, so the dialog stands a title bar high.
int ExecCentred(QDialog *pDialog);

template <class Form, class Create>
void OpenModal(Form *&pInstance, const char *sName, Create &&create) {
    pInstance = CreateWindowOrDie(sName, std::forward<Create>(create));
    ExecCentred(pInstance);
    Form *pDone = pInstance;
    pInstance = nullptr;
    delete pDone;
}

// Shows, raises and focuses an open window.
void FocusWindow(QWidget *pWindow);

// The widths of a window's frame; all 0 until the window system has framed it (before it is
// first shown).
QMargins FrameMargins(const QWidget *pWindow);

// Moves a window, frame included, to the centre of its owner, kept inside the owner's screen. A
// window not framed yet is taken to get the owner's frame.
void CenterOnOwner(QWidget *pWindow, const QWidget *pOwner);

template <class Instance, class Create>
void OpenModeless(Instance *pOpen, const char *sName, Create &&create) {
    if (pOpen != nullptr) {
        FocusWindow(dynamic_cast<QWidget *>(pOpen));
        return;
    }
    QWidget *pWindow = CreateWindowOrDie(sName, std::forward<Create>(create));
    pWindow->setAttribute(Qt::WA_DeleteOnClose);
    pWindow->show();
}
