/*
 * Builds and runs the hub's main window: buttons that act on the running hub, buttons that open
 * the other windows, and a column of live figures. BuildControls creates the controls without
 * captions, UpdateLanguage fills those in from two tables and lays the statistics out, and
 * GuiTimerProc refreshes the figures and the tray tip. Button handlers that need the hub's
 * managers first ask HubClosed, and those that need a serving hub test bServing again after a
 * dialog. The program ends either through closeEvent, which hands over to MainWindowClose, or
 * through QueryEndSession, which saves and ends the process itself.
 */
#include "gui/Frmhub.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMoveEvent>
#include <QPushButton>
#include <QShowEvent>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "foundation/Languagemanager.h"
#include "foundation/Logs.h"
#include "foundation/Settingmanager.h"
#include "gui/Cp1252.h"
#include "gui/Frmhublogic.h"
#include "gui/Guitexts.h"
#include "gui/Openers.h"
#include "gui/Pictures.h"
#include "gui/Prompter.h"
#include "gui/Taboutform.h"
#include "gui/Tsettingform.h"
#include "gui/Tbansform.h"
#include "gui/Tprofilemanagerform.h"
#include "gui/Trangebansform.h"
#include "gui/Tregsform.h"
#include "gui/Tscriptmemoryform.h"
#include "gui/Tscriptsform.h"
#include "gui/Tupdatecheckform.h"
#include "gui/Tuserschatform.h"
#include "protocol/Textfilemanager.h"
#include "scripting/Luascriptmanager.h"
#include "server/Servermanager.h"

namespace {

// The desktop's tray icon behind the TrayIcon interface. HubForm uses the interface alone, so its
// constructor can be given another implementation.
class SystemTray final : public TrayIcon {
public:
    SystemTray() {
        icon.setIcon(AppIcon());
        // The callback is looked up at each activation because HubForm sets it after this object
        // is built. The captured pointer stays valid: the connection ends with its sender, the
        // icon, which is a member.
        QObject::connect(&icon, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason r) {
            if (r == QSystemTrayIcon::DoubleClick && onDoubleClick) onDoubleClick();
        });
    }
    bool IsAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
    void SetVisible(bool bVisible) override { icon.setVisible(bVisible); }
    bool IsVisible() const override { return icon.isVisible(); }
    void SetToolTip(const QString &sTip) override { icon.setToolTip(sTip); }

private:
    QSystemTrayIcon icon;
};

// The windows behind the buttons of the lower group. A row without an opener is a window not
// built yet: its button stays disabled.
struct WindowButton {
    // A pointer to member lets the table be constant and shared; it is resolved against a window
    // with this->*row.pButton.
    QPushButton *HubForm::*pButton;
    LanguageIds text;               // LAN_IDS_END: the fixed "About"
    void (*open)(HubForm *pOwner);
};

// The order of rows does not place the buttons, BuildControls does that, and it must have created
// each of them before the table is walked. The openers capture nothing, which is what lets them
// convert to plain function pointers.
const WindowButton WINDOW_BUTTONS[] = {
    {&HubForm::SettingsButton, LAN_Settings, [](HubForm *p) {     // modal
         OpenModal(SettingForm, "SettingForm", [p] { return new TSettingForm(p, *SettingManager); });
     }},
    {&HubForm::ButtonRegs, LAN_RegUsers, [](HubForm *p) { OpenRegsForm(p); }},                // modeless
    {&HubForm::ButtonProfileMan, LAN_ProfileMan, [](HubForm *p) { OpenProfileManForm(p); }},  // modal
    {&HubForm::ButtonBans, LAN_Bans, [](HubForm *p) { OpenBansForm(p); }},                    // modeless
    {&HubForm::ButtonRangeBans, LAN_RangeBans, [](HubForm *p) { OpenRangeBansForm(p); }},     // modeless
    {&HubForm::ButtonScripts, LAN_Scripts, [](HubForm *p) { p->ButtonScriptsClick(); }},              // modeless
    {&HubForm::ButtonScriptMem, LAN_ScriptsMemoryUsage, [](HubForm *p) { OpenScriptMemoryForm(p); }},  // modeless
    {&HubForm::ButtonUsersChat, LAN_UsersChat, [](HubForm *p) { OpenUsersChatForm(p); }},             // modeless
    {&HubForm::ButtonAbout, LAN_IDS_END, [](HubForm *p) { p->AboutButtonClick(); }},
};

// The caption labels of the statistics, each followed by ":".
struct CaptionLabel {
    QLabel *HubForm::*pLabel;
    LanguageIds text;
};

// The captions only. Their value labels are filled by FillStatistics, and StatusValue by
// UpdateLanguage and SetStatusText.
const CaptionLabel CAPTION_LABELS[] = {
    {&HubForm::Status, LAN_Status},          {&HubForm::Accepts, LAN_AcceptedConnections},
    {&HubForm::Parts, LAN_ClosedConnections}, {&HubForm::Total, LAN_ActiveConnections},
    {&HubForm::LoggedIn, LAN_UsersOnline},    {&HubForm::Rx, LAN_Received},
    {&HubForm::Tx, LAN_Sent},                 {&HubForm::Peak, LAN_UsersPeak},
};

// A row step of 22 leaves 2 pixels between buttons 20 high.
constexpr int BUTTON_W = 200, BUTTON_H = 20, ROW_STEP = 22;

// Without the plain format Qt guesses, and a text that looks like HTML would be rendered as rich
// text.
QLabel *PlainLabel(QWidget *pParent) {
    auto *l = new QLabel(pParent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

QString WithSuffix(LanguageIds id, const char *sSuffix) { return Lan(id) + QLatin1String(sSuffix); }

QString Decimal(uint64_t v) { return QString::number(v); }

}  // namespace

std::unique_ptr<TrayIcon> NewSystemTrayIcon() { return std::make_unique<SystemTray>(); }

// The order matters: the controls must exist before UpdateLanguage writes their captions, and the
// tray callback is set on an icon that is already there.
HubForm::HubForm(std::unique_ptr<TrayIcon> pTrayIcon) : pTray(std::move(pTrayIcon)) {
    // The default way to end the process, held in a member so that it can be replaced. _Exit runs
    // no destructors or atexit handlers and need not flush stdio, hence the flush before it.
    EndProcess = [](int iCode) {
        fflush(nullptr);
        std::_Exit(iCode);
    };
    hubForm = this;

    BuildControls();
    bShuttingDown = false;
    UpdateTitle();
    pTray->onDoubleClick = [this] { RestoreFromTray(); };
    InstallHintLook();
    UpdateLanguage();
    ui64LastTipTick = 0;
    // Replaces the LAN_Ready text that UpdateLanguage has just set.
    if (!bServing) StatusValue->setText(WithSuffix(LAN_ReadyLwr, "."));
}

// Deletes an open window; each pointer is read when its turn comes, since a window may take
// another (its own editor) along.
template <class Window>
void DeleteOpenWindow(Window *&pWindow) {
    // The old value is kept because the window's destructor may clear or change the pointer while
    // it runs.
    Window *pOld = pWindow;
    if (pOld == nullptr) return;
    delete dynamic_cast<QWidget *>(pOld);
    // Cleared only when it still holds the deleted window; a value changed meanwhile is left
    // alone.
    if (pWindow == pOld) pWindow = nullptr;
}

HubForm::~HubForm() {
    // The open windows go first (each clears its own pointer), then the tray icon; whatever
    // else this window owns (the registered users window) goes with it.
    DeleteOpenWindow(AboutForm);
    DeleteOpenWindow(BansForm);
    DeleteOpenWindow(newUserForm);
    DeleteOpenWindow(ProfileManForm);
    DeleteOpenWindow(RangeBansForm);
    DeleteOpenWindow(ScriptMemoryForm);
    DeleteOpenWindow(ScriptsForm);
    DeleteOpenWindow(SettingForm);
    DeleteOpenWindow(UsersChatForm);
    UpdateCheckShutdown();
    DeleteOpenWindow(RegsForm);
    // Done in the destructor's body, while the member pTray still exists.
    pTray->SetVisible(false);
    // The global is cleared only when it still names this window, so a newer one would keep it.
    if (hubForm == this) hubForm = nullptr;
}

// Places everything at fixed positions for the fixed client size. Each control gets a parent, so
// Qt deletes it with the window. Captions stay empty until UpdateLanguage, which must therefore
// follow.
void HubForm::BuildControls() {
    setObjectName("hubForm");
    setFixedSize(CLIENT_WIDTH, CLIENT_HEIGHT);
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(AppIcon());
    QFont f("Verdana");
    f.setPointSize(8);
    setFont(f);

    auto Button = [](QWidget *pParent, int iRow) {
        auto *b = new QPushButton(pParent);
        // Row 0 starts at y = 20 inside its box, row 5 at 20 + 5 x 22 = 130.
        b->setGeometry(8, 20 + iRow * ROW_STEP, BUTTON_W, BUTTON_H);
        return b;
    };

    GroupBox2 = new QGroupBox(this);
    // Six rows give a height of 20 + 132 + 6 = 158, so the box covers y = 4 to 161. A button added
    // here needs the 6 raised as well.
    GroupBox2->setGeometry(8, 4, 216, 20 + 6 * ROW_STEP + 6);
    ButtonStart = Button(GroupBox2, 0);
    RedirectAllUsersButton = Button(GroupBox2, 1);
    MassMsg = Button(GroupBox2, 2);
    SaveSettingsButton = Button(GroupBox2, 3);
    ButtonRefrestTxtFiles = Button(GroupBox2, 4);
    ButtonUpdateCheck = Button(GroupBox2, 5);

    GroupBox3 = new QGroupBox(this);
    // bottom() is the last row of pixels inside the box: 161 + 8 puts the lower box at 169. Its
    // height then takes what is left down to 4 pixels above the window's edge.
    const int iTop3 = GroupBox2->geometry().bottom() + 8;
    GroupBox3->setGeometry(8, iTop3, 216, CLIENT_HEIGHT - 4 - iTop3);
    SettingsButton = Button(GroupBox3, 0);
    ButtonRegs = Button(GroupBox3, 1);
    ButtonProfileMan = Button(GroupBox3, 2);
    ButtonBans = Button(GroupBox3, 3);
    ButtonRangeBans = Button(GroupBox3, 4);
    ButtonScripts = Button(GroupBox3, 5);
    ButtonScriptMem = Button(GroupBox3, 6);
    ButtonUsersChat = Button(GroupBox3, 7);
    ButtonAbout = Button(GroupBox3, 8);

    GroupBox1 = new QGroupBox(this);
    GroupBox1->setGeometry(232, 4, CLIENT_WIDTH - 240, CLIENT_HEIGHT - 8);
    // Addresses of the members, so that one loop can create both labels of a pair and store them.
    QLabel **pairs[][2] = {{&Status, &StatusValue},    {&Accepts, &AcceptsNumber}, {&Parts, &PartsNumber},
                           {&Total, &TotalNumber},     {&LoggedIn, &LoggedInNumber}, {&Peak, &PeakValue},
                           {&Rx, &RxValue},            {&Tx, &TxValue}};
    for (auto &pair : pairs) {
        QLabel *pCaption = PlainLabel(GroupBox1);
        QLabel *pValue = PlainLabel(GroupBox1);
        pCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // A caption wider than its column wraps; LayOutStatistics gives such a row the height it
        // needs.
        pCaption->setWordWrap(true);
        *pair[0] = pCaption;
        *pair[1] = pValue;
    }
    QFont bold = StatusValue->font();
    bold.setBold(true);
    StatusValue->setFont(bold);
    // Hidden before the first show. Status and StatusValue are not in that list and stay visible.
    SetStatisticsVisible(false);

    connect(ButtonStart, &QPushButton::clicked, this, &HubForm::ButtonStartClick);
    connect(RedirectAllUsersButton, &QPushButton::clicked, this, &HubForm::RedirectAllUsersButtonClick);
    connect(MassMsg, &QPushButton::clicked, this, &HubForm::MassMsgClick);
    connect(SaveSettingsButton, &QPushButton::clicked, this, &HubForm::OnSaveSettingsClick);
    connect(ButtonRefrestTxtFiles, &QPushButton::clicked, this, &HubForm::OnReloadTxt);
    // A lambda, since the handler is a free function that takes the owner window and the closed
    // test has to come before it.
    connect(ButtonUpdateCheck, &QPushButton::clicked, this, [this] {
        if (!HubClosed()) ButtonUpdateCheckClick(this);
    });
    for (const WindowButton &row : WINDOW_BUTTONS) {
        QPushButton *b = this->*row.pButton;
        if (row.open == nullptr) {
            b->setEnabled(false);
            continue;
        }
        // Copied so that the lambda holds the function pointer itself and not a reference to the
        // loop's row.
        auto open = row.open;
        connect(b, &QPushButton::clicked, this, [this, open] { open(this); });
    }
}

void HubForm::SetStatusText(const char *sText) { StatusValue->setText(FromHub(sText)); }

void HubForm::SetStartButtonCaption(const char *sText) { ButtonStart->setText(NoMnemonic(FromHub(sText))); }

void HubForm::SetStartButtonEnabled(bool bEnabled) { ButtonStart->setEnabled(bEnabled); }

// Shows or hides all the figures with their captions. The status line is left out, as it has
// something to say while the hub is stopped too.
void HubForm::SetStatisticsVisible(bool bVisible) {
    for (QLabel *l : {Accepts, AcceptsNumber, Parts, PartsNumber, Total, TotalNumber, LoggedIn, LoggedInNumber, Peak,
                      PeakValue, Rx, RxValue, Tx, TxValue}) {
        l->setVisible(bVisible);
    }
    // Shown with the start's figures at once, not blank until the first second has passed.
    if (bVisible) FillStatistics();
}

void HubForm::FillStatistics() {
    AcceptsNumber->setText(Decimal(ui32Accepted));
    PartsNumber->setText(Decimal(ui32Closed));
    // The difference is taken modulo 2^32, so it stays right when the accepted count has wrapped:
    // 5 accepted and 4294967290 closed give 11.
    TotalNumber->setText(Decimal(uint32_t(ui32Accepted - ui32Closed)));
    LoggedInNumber->setText(Decimal(ui32Online.load()));
    std::string sLine;
    // When TrafficLine returns false the label keeps its former text.
    if (HubFormLogic::TrafficLine(ui64RxBytes, ui32RxPerSecond, "GuiTimerProc", sLine)) RxValue->setText(FromHub(sLine));
    if (HubFormLogic::TrafficLine(ui64TxBytes, ui32TxPerSecond, "GuiTimerProc1", sLine)) TxValue->setText(FromHub(sLine));
    PeakValue->setText(Decimal(ui32OnlinePeak));
}

// The periodic refresh. The figures are rewritten on each call, the script memory view only while
// its window is open and the hub serves.
void HubForm::GuiTimerProc() {
    FillStatistics();

    if (ScriptManager != nullptr && ScriptMemoryForm != nullptr && bServing) ScriptManager->RefreshMemoryView();

    // The tray has no mouse-move notification here: the tip follows the uptime instead, once per
    // second of it at most.
    const uint64_t ui64Tick = ui64UptimeTick.load();
    if (ui64LastTipTick != ui64Tick) {
        // Stored before the tip is built, so a tip that comes out empty is not tried again until
        // the tick changes; the icon keeps the old one meanwhile.
        ui64LastTipTick = ui64Tick;
        const std::string sTip = HubFormLogic::TrayTip(
            SettingManager->sTexts[SETTXT_HubName] != nullptr ? SettingManager->sTexts[SETTXT_HubName] : "",
            SettingManager->ui16TextsLens[SETTXT_HubName], Lang(LAN_Users), ui32Online.load());
        if (!sTip.empty()) {
            sTrayTip = FromHub(sTip);
            pTray->SetToolTip(sTrayTip);
        }
    }
}

// Makes the icon follow the setting. With bNoTraySwitch set, or no tray on the desktop, its state
// is left as it is.
void HubForm::UpdateTrayIcon() {
    if (bNoTraySwitch || !pTray->IsAvailable()) return;
    pTray->SetVisible(SettingManager->bBools[SETBOOL_EnableTrayIcon] != 0);
}

void HubForm::UpdateTitle() {
    const char *sName = SettingManager->sTexts[SETTXT_HubName];
    setWindowTitle(FromHub(sHubTitle.c_str()) + " | " + FromHub(sName));
}

// May be called again at any time the settings exist: the start button and the status text are
// chosen by bServing, so a change of language does not lose the hub's state. The layout comes last
// because column widths depend on the new captions.
void HubForm::UpdateLanguage() {
    ButtonStart->setText(NoMnemonic(Lan(bServing ? LAN_StopHub : LAN_StartHub)));
    StatusValue->setText(bServing ? WithSuffix(LAN_Running, "...") : WithSuffix(LAN_Ready, "."));
    RedirectAllUsersButton->setText(NoMnemonic(Lan(LAN_RedirectAllUsers)));
    MassMsg->setText(NoMnemonic(Lan(LAN_MassMsg)));
    SaveSettingsButton->setText(NoMnemonic(Lan(LAN_SaveSettings)));
    ButtonRefrestTxtFiles->setText(NoMnemonic(Lan(LAN_RefreshTextFiles)));
    ButtonUpdateCheck->setText(NoMnemonic(Lan(LAN_CheckUpdateNow)));
    for (const WindowButton &row : WINDOW_BUTTONS) {
        (this->*row.pButton)->setText(row.text == LAN_IDS_END ? QStringLiteral("About") : NoMnemonic(Lan(row.text)));
    }
    for (const CaptionLabel &row : CAPTION_LABELS) (this->*row.pLabel)->setText(WithSuffix(row.text, ":"));
    LayOutStatistics();
}

// Sets a caption column as wide as the widest caption and gives the rest to the values. The two
// arrays must match index by index, and their order is the order of rows from the top. Hidden rows
// keep their place.
void HubForm::LayOutStatistics() {
    QLabel *const captions[] = {Status, Accepts, Parts, Total, LoggedIn, Peak, Rx, Tx};
    QLabel *const values[] = {StatusValue, AcceptsNumber, PartsNumber, TotalNumber, LoggedInNumber, PeakValue, RxValue, TxValue};
    constexpr int LEFT = 10, GAP = 2, RIGHT = 8, LEAST_CAPTION = 150, LEAST_VALUE = 140, LINE = 18, ROW_GAP = 8;
    int iCaption = LEAST_CAPTION;
    for (QLabel *l : captions) iCaption = std::max(iCaption, l->fontMetrics().horizontalAdvance(l->text()));
    // The cap comes after the minimum and so wins in a narrow box. In a box 400 wide captions get
    // at most 400 - 10 - 2 - 8 - 140 = 240; with a widest caption of 180 the values start at 192
    // and are 200 wide.
    iCaption = std::min(iCaption, GroupBox1->width() - LEFT - GAP - RIGHT - LEAST_VALUE);
    int iTop = 22;
    for (size_t i = 0; i < std::size(captions); i++) {
        // A wrapped caption 26 high makes the row 26 high, moves its value down by (26 - 18) / 2 =
        // 4 to centre it, and puts the next row 34 lower.
        const int iHeight = std::max(LINE, captions[i]->heightForWidth(iCaption));
        captions[i]->setGeometry(LEFT, iTop, iCaption, iHeight);
        values[i]->setGeometry(LEFT + iCaption + GAP, iTop + (iHeight - LINE) / 2, GroupBox1->width() - LEFT - iCaption - GAP - RIGHT, LINE);
        iTop += std::max(iHeight, LINE) + ROW_GAP;
    }
}

void HubForm::MinimizeApp() { showMinimized(); }

void HubForm::ButtonStartClick() {
    if (HubClosed()) return;
    StartButtonClick();
}

void HubForm::MassMsgClick() {
    if (HubClosed() || !bServing) return;
    QString sText;
    // A cancelled box and an empty text both send nothing.
    if (!Prompt().InputBox(this, Lan(LAN_MassMsg), WithSuffix(LAN_MassMsg, ":"), sText) || sText.isEmpty()) return;
    // Serving may have stopped while the box was open.
    if (!bServing) return;
    const QByteArray sBytes = ToHub(sText);
    HubFormLogic::QueueMassMessage(sBytes.constData(), size_t(sBytes.size()));
}

void HubForm::RedirectAllUsersButtonClick() {
    if (HubClosed() || !bServing) return;
    // Runs before the box opens, so it also happens when the user then cancels.
    HubFormLogic::AnnounceRedirectAll();
    QString sAddress = FromHub(SettingManager->sTexts[SETTXT_RedirectAddress]);
    // The box starts with the configured address. Unlike the mass message, an emptied text is
    // accepted and goes on to CleanRedirectAddress.
    if (!Prompt().InputBox(this, Lan(LAN_RedirectAllUsers), WithSuffix(LAN_RedirectAddress, ":"), sAddress)) return;
    // Events are handled while the box is open, so serving may have ended since the first test.
    if (!bServing) return;
    const QByteArray sBytes = ToHub(sAddress);
    const std::string sClean = HubFormLogic::CleanRedirectAddress(sBytes.constData(), size_t(sBytes.size()));
    HubFormLogic::RedirectAllUsers(sClean.data(), sClean.size());
}

void HubForm::OnSaveSettingsClick() {
    if (HubClosed()) return;
    HubFormLogic::SaveEverything();
    ShowInformation(this, Lan(LAN_SettingsSaved));
}

void HubForm::OnReloadTxt() {
    if (HubClosed()) return;
    TextFileManager->RefreshTextFiles();
    ShowInformation(this, WithSuffix(LAN_TextFilesReloaded, "."));
}

void HubForm::ButtonScriptsClick() {
    if (HubClosed()) return;
    OpenScriptsForm(this);
}

void HubForm::AboutButtonClick() { OpenModal(AboutForm, "AboutForm", [this] { return new TAboutForm(this); }); }

// Ends the program along with the desktop session, without a question. The files are saved before
// the process ends, because the default EndProcess does not return and runs no destructors. The
// flag turns a second call into a no-op.
void HubForm::QueryEndSession() {
    if (bShuttingDown) return;
    if (!HubClosed()) HubFormLogic::SaveForShutdown();  // else every file was saved by the close
    bShuttingDown = true;
    pTray->SetVisible(false);
    EndProcess(0);
}

void HubForm::closeEvent(QCloseEvent *pEvent) {
    // The window stays until the hub's close has run; the program then ends.
    pEvent->ignore();
    // The hub's close has already run; a further request must not run it twice.
    if (HubClosed()) return;
    // During a shutdown nobody may be there to answer, so the question is skipped.
    if (!bShuttingDown && !AskYesNo(this, WithSuffix(LAN_AreYouSure, " ?"))) return;
    MainWindowClose();
}

// Minimizing hides the window into the tray when the icon is visible; otherwise it stays an
// ordinary minimized window.
void HubForm::changeEvent(QEvent *pEvent) {
    QWidget::changeEvent(pEvent);
    if (pEvent->type() != QEvent::WindowStateChange || !isMinimized()) return;
    // Only a tray icon that is really shown can bring the window back.
    if (pTray->IsVisible()) QTimer::singleShot(0, this, [this] {
            // The hide waits for the event loop, after the state change has been handled. By then
            // the window may be restored or the icon gone, so both are tested again; hiding
            // without an icon would leave no way back.
            if (isMinimized() && pTray->IsVisible()) hide();
        });
}

// Also runs when the window comes back from the tray, which is why bShownBefore is passed on.
void HubForm::showEvent(QShowEvent *pEvent) {
    QWidget::showEvent(pEvent);
    // The first show queues the automatic update check when CheckNewReleases is on.
    UpdateCheckAtShow(this, bShownBefore);
}

// Keeps an open infoForm lined up with this window as it is dragged.
void HubForm::moveEvent(QMoveEvent *pEvent) {
    QWidget::moveEvent(pEvent);
    if (infoForm != nullptr) infoForm->AlignToOwner();
}

// A null SettingManager is the sign that the hub's close has run. Handlers test it first because
// the managers they use may be gone while the window still takes clicks.
bool HubForm::HubClosed() { return SettingManager == nullptr; }

// showNormal undoes both the hiding and the minimized state; raise and activateWindow then ask for
// the front and the keyboard focus, which showing alone need not give.
void HubForm::RestoreFromTray() {
    showNormal();
    raise();
    activateWindow();
}
