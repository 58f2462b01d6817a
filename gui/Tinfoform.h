// The user info window: a small tool window beside the users and chat window (its owner) with
// one read-only text, the details of one connected user as they were when last shown (lines in
// gui/Tinfoformlogic.h). Docked at the owner's right edge with the owner's top and height each
// time it is shown and whenever the main window moves. infoForm points at it while it exists;
// it frees itself when closed and goes with its owner. Window thread only.
#pragma once

#include <QWidget>

#include "gui/Guiport.h"

#include <QMargins>
#include <QRect>

class QPlainTextEdit;

// The docked window's own area (frame excluded) beside its owner: its frame starts right of the
// owner's frame, its own area has the top and the height of the owner's own area, whatever the
// two frames are. ownFrame is the docked window's frame; while the window manager has not framed
// it yet (all 0) its side border is taken to be the owner's.
QRect DockedBeside(const QRect &ownerFrame, const QRect &ownerInner, const QMargins &ownFrame, int iWidth);

class TinfoWindow : public QWidget, public TinfoForm {
    Q_OBJECT
public:
    explicit TinfoWindow(QWidget *pOwner);
    ~TinfoWindow() override;

    void UpdateLanguage() override;
    void AlignToOwner() override;
    void ShowUserInfo(const User *u);

    QPlainTextEdit *info;

protected:
    void showEvent(QShowEvent *pEvent) override;
};
