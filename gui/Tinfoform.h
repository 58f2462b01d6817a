// The user info window: a small tool window beside the users and chat window (its owner) with
// one read-only text, the details of one connected user as they were when last shown (lines in
// gui/Tinfoformlogic.h). Docked at the owner's right edge with the owner's top and height each
// time it is shown and whenever the main window moves. infoForm points at it while it exists;
// it frees itself when closed and goes with its owner. Window thread only.
#pragma once

#include <QWidget>

#include "gui/Guiport.h"

class QPlainTextEdit;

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
