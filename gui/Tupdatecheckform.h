// The update check window and the main window's side of the check.
//
// TUpdateCheckForm is the modeless window (freed on close) that shows a check's lines and what
// the version document says (the rules are UpdateCheckNews of gui/Updatecheckrules.h); the
// functions at the end are the main window's handlers, which start a check and route its texts,
// document and done to the window.
// Window thread only.
#pragma once

#include <QWidget>

#include <string>

#include "gui/Updatecheckthread.h"

class QPlainTextEdit;
class QPushButton;


class TUpdateCheckForm : public QWidget {
    Q_OBJECT
public:
    explicit TUpdateCheckForm(QWidget *pOwner);
    ~TUpdateCheckForm() override;  // clears UpdateCheckForm

    void UpdateLanguage();
    // Adds the text (hub bytes) as the last line; "\r\n" in it breaks the line.
    void AddLine(const char *sText);
    void AddLine(const std::string &sText) { AddLine(sText.c_str()); }
    void ParseXml(const char *sDocument);
    void ButtonOpenHomePageClick();

    bool bAutomatic = false;

    QPlainTextEdit *Memo1;
    QPushButton *ButtonOpenHomePage;

protected:
    void closeEvent(QCloseEvent *pEvent) override;
};

extern TUpdateCheckForm *UpdateCheckForm;

// The main window's handlers. ShowUpdateCheck opens the window (or only focuses an open one)
// and starts a check; the check's messages arrive at the three handlers.
void ShowUpdateCheck(QWidget *pMainWindow, bool bAutomatic);
void ButtonUpdateCheckClick(QWidget *pMainWindow);
void OnAutoUpdateCheck(QWidget *pMainWindow);
void OnUpdateCheckText(const std::string &sText);
void OnUpdateCheckData(const std::string &sDocument);
void OnUpdateCheckDone();
// The main window's show event: the first show queues one automatic check when
// CheckNewReleases is on; later shows (a restore from the tray) queue none. `bShownBefore` is the
// main window's own flag, false until its first show.
void UpdateCheckAtShow(QWidget *pMainWindow, bool &bShownBefore);
// The main window's destruction: the open window and a running check go.
void UpdateCheckShutdown();

// Where checks connect (tests point them at a loopback server); defaults otherwise.
void SetUpdateCheckOptions(const UpdChckThread::Options &options);
