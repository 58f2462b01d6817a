#include "gui/Tupdatecheckform.h"

#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/Settingmanager.h"
#include "gui/Cp1252.h"
#include "gui/Guitexts.h"
#include "gui/Openers.h"
#include "gui/Prompter.h"

// ---- The window ---------------------------------------------------------------------------------

TUpdateCheckForm *UpdateCheckForm = nullptr;

TUpdateCheckForm::TUpdateCheckForm(QWidget *pOwner) : QWidget(pOwner, Qt::Window) {
    UpdateCheckForm = this;
    setMinimumSize(620, 460);
    resize(620, 460);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setReadOnly(true);  // plain text: the downloaded Changes are never taken as markup
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setFocusPolicy(Qt::ClickFocus);  // not a tab stop
    ButtonOpenHomePage = new QPushButton(this);
    connect(ButtonOpenHomePage, &QPushButton::clicked, this, [this] { ButtonOpenHomePageClick(); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    layout->addWidget(Memo1, 1);
    layout->addWidget(ButtonOpenHomePage);

    bAutomatic = false;
    UpdateLanguage();

    CenterOnOwner(this, pOwner);  // kept on the owner's screen
}

TUpdateCheckForm::~TUpdateCheckForm() {
    if (UpdateCheckForm == this) UpdateCheckForm = nullptr;
}

void TUpdateCheckForm::closeEvent(QCloseEvent *pEvent) {
    // Freed once the event loop runs again; from now on it is no longer the open window.
    QWidget::closeEvent(pEvent);
    if (pEvent->isAccepted() && UpdateCheckForm == this) UpdateCheckForm = nullptr;
}

void TUpdateCheckForm::UpdateLanguage() {
    setWindowTitle(Lan(LAN_UpdateCheck));
    ButtonOpenHomePage->setText(Lan(LAN_OpenQuivanHomepage));
}

void TUpdateCheckForm::AddLine(const char *sText) {
    QString s = FromHub(sText);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // A closing line break ends the last line; it adds no empty one.
    if (s.endsWith(QLatin1Char('\n'))) s.chop(1);
    Memo1->appendPlainText(s);
}

void TUpdateCheckForm::ParseXml(const char *sDocument) {
    const UpdateCheckNews::Outcome o = UpdateCheckNews::Lines(sDocument, bAutomatic);
    for (const std::string &sLine : o.lines) AddLine(sLine);
    if (o.bStays) bAutomatic = false;  // a window that shows news stays open
    if (o.bClose) close();
}

void TUpdateCheckForm::ButtonOpenHomePageClick() { OpenUrl(QString::fromLatin1(QUIVAN_HOMEPAGE)); }

// ---- The main window's side -----------------------------------------------------------------------

namespace {

UpdChckThread::Options checkOptions;

class MainWindowReceiver final : public UpdChckReceiver {
public:
    void OnUpdateCheckText(const std::string &sText) override { ::OnUpdateCheckText(sText); }
    void OnUpdateCheckData(const std::string &sDocument) override { ::OnUpdateCheckData(sDocument); }
    void OnUpdateCheckDone() override { ::OnUpdateCheckDone(); }
};
MainWindowReceiver mainWindowReceiver;

void DeleteCheck() {
    if (UpdateCheckThread == nullptr) return;
    UpdChckThread *pCheck = UpdateCheckThread;
    UpdateCheckThread = nullptr;
    pCheck->Close();
    pCheck->WaitFor();
    delete pCheck;
}

}  // namespace

void SetUpdateCheckOptions(const UpdChckThread::Options &options) { checkOptions = options; }

void ShowUpdateCheck(QWidget *pMainWindow, bool bAutomatic) {
    if (UpdateCheckForm != nullptr) {
        // No new check while a window is open, manual or automatic.
        FocusWindow(UpdateCheckForm);
        return;
    }
    TUpdateCheckForm *pForm =
        CreateWindowOrDie("UpdateCheckForm", [pMainWindow] { return new TUpdateCheckForm(pMainWindow); });
    pForm->bAutomatic = bAutomatic;
    pForm->setAttribute(Qt::WA_DeleteOnClose);
    pForm->show();

    DeleteCheck();
    UpdateCheckThread = CreateWindowOrDie("UpdateCheckThread",
                                          [] { return new UpdChckThread(&mainWindowReceiver, checkOptions); });
    UpdateCheckThread->Start();
}

void ButtonUpdateCheckClick(QWidget *pMainWindow) { ShowUpdateCheck(pMainWindow, false); }

void OnAutoUpdateCheck(QWidget *pMainWindow) { ShowUpdateCheck(pMainWindow, true); }

void OnUpdateCheckText(const std::string &sText) {
    if (UpdateCheckForm != nullptr) UpdateCheckForm->AddLine(sText);
}

void OnUpdateCheckData(const std::string &sDocument) {
    if (UpdateCheckForm != nullptr) UpdateCheckForm->ParseXml(sDocument.c_str());
}

void OnUpdateCheckDone() {
    DeleteCheck();  // a second done of the same check finds none
    if (UpdateCheckForm != nullptr && UpdateCheckForm->bAutomatic) UpdateCheckForm->close();
}

void UpdateCheckAtShow(QWidget *pMainWindow, bool &bShownBefore) {
    if (bShownBefore) return;
    bShownBefore = true;
    if (SettingManager == nullptr || !SettingManager->bBools[SETBOOL_CheckNewReleases]) return;
    // Queued: the check starts once the event loop takes it, after the show.
    QMetaObject::invokeMethod(pMainWindow, [pMainWindow] { OnAutoUpdateCheck(pMainWindow); },
                              Qt::QueuedConnection);
}

void UpdateCheckShutdown() {
    DeleteCheck();
    delete UpdateCheckForm;  // clears the pointer
}
