// The hub's main window: start and stop, the state and traffic of the serving run, the tray
// icon, and the buttons of the hub-wide actions and of every other window.
//
// One instance (hubForm, set by the constructor and cleared by the destructor), created after the
// process-wide start-up and living until the program ends. The start and stop of serving write
// its start button, status and statistic labels through the ThubForm port; the one-second timer
// calls GuiTimerProc while the hub serves. Every other window is created with this one as its
// parent, so that it goes with it.
//
// Rules kept here:
//  - The fourteen statistic labels are visible only while the hub serves; they are filled when
//    shown at the start and then by GuiTimerProc alone, so they stay frozen once serving stopped.
//  - The tray icon exists only where the desktop has a tray, never with "/notray", and while
//    EnableTrayIcon is on. Minimising hides the window only while the tray icon is shown (a
//    double click on it brings the window back). Its tip is rebuilt by GuiTimerProc at most once
//    per second of uptime, so there is none before the first second of serving.
//  - Close asks "Are you sure ?" (No is the default); then the program closes, after the stop
//    when serving. The desktop's log-out and SIGTERM/SIGINT take QueryEndSession instead: every
//    list and setting saved, the log line, the tray icon removed, and the process ends at once
//    with exit code 0, without a stop.
//  - Once the hub's close has run (the stores are gone) the window reads no store: its
//    destructor touches only the tray icon and the windows it owns.
// Window thread only.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

#include "gui/Guiport.h"

class QGroupBox;
class QLabel;
class QPushButton;

// The notification-area icon, replaceable by tests. The default wraps QSystemTrayIcon.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual bool IsAvailable() const = 0;  // the desktop has a tray
    virtual void SetVisible(bool bVisible) = 0;
    virtual bool IsVisible() const = 0;
    virtual void SetToolTip(const QString &sTip) = 0;
    std::function<void()> onDoubleClick;  // set by the main window
};
std::unique_ptr<TrayIcon> NewSystemTrayIcon();

class HubForm final : public QWidget, public ThubForm {
    Q_OBJECT
public:
    static constexpr int CLIENT_WIDTH = 562, CLIENT_HEIGHT = 426;

    explicit HubForm(std::unique_ptr<TrayIcon> pTray = NewSystemTrayIcon());
    ~HubForm() override;

    // The ThubForm port.
    void SetStatusText(const char *sText) override;
    void SetStartButtonCaption(const char *sText) override;
    void SetStartButtonEnabled(bool bEnabled) override;
    void SetStatisticsVisible(bool bVisible) override;
    void GuiTimerProc() override;
    void UpdateTrayIcon() override;
    void UpdateTitle() override;
    void UpdateLanguage() override;
    void MinimizeApp() override;
    void ButtonScriptsClick() override;

    // The buttons' handlers.
    void ButtonStartClick();
    void MassMsgClick();
    void RedirectAllUsersButtonClick();
    void OnSaveSettingsClick();
    void OnReloadTxt();
    void AboutButtonClick();

    // The desktop's log-out or shut-down, SIGTERM and SIGINT.
    void QueryEndSession();
    // How the process ends there; tests replace it.
    std::function<void(int iCode)> EndProcess;

    TrayIcon &Tray() { return *pTray; }
    const QString &TrayTipText() const { return sTrayTip; }

    QGroupBox *GroupBox1, *GroupBox2, *GroupBox3;
    QPushButton *ButtonStart, *RedirectAllUsersButton, *MassMsg, *SaveSettingsButton, *ButtonRefrestTxtFiles,
        *ButtonUpdateCheck;
    QPushButton *SettingsButton, *ButtonRegs, *ButtonProfileMan, *ButtonBans, *ButtonRangeBans, *ButtonScripts,
        *ButtonScriptMem, *ButtonUsersChat, *ButtonAbout;
    QLabel *Status, *StatusValue;
    QLabel *Accepts, *AcceptsNumber, *Parts, *PartsNumber, *Total, *TotalNumber, *LoggedIn, *LoggedInNumber,
        *Peak, *PeakValue, *Rx, *RxValue, *Tx, *TxValue;

protected:
    void closeEvent(QCloseEvent *pEvent) override;
    void changeEvent(QEvent *pEvent) override;
    void moveEvent(QMoveEvent *pEvent) override;
    void showEvent(QShowEvent *pEvent) override;

private:
    void BuildControls();
    void FillStatistics();
    // The statistics rows: the captions as wide as the widest (wrapped where the box is too
    // narrow for it), the values beside them.
    void LayOutStatistics();
    void RestoreFromTray();
    // The hub's close has run: the buttons do nothing until the program ends.
    static bool HubClosed();

    std::unique_ptr<TrayIcon> pTray;
    uint64_t ui64LastTipTick = 0;
    QString sTrayTip;
    bool bShuttingDown = false;
    bool bShownBefore = false;
};
