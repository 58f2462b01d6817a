/*
 * Runs the modal dialog that adds a registered user or changes an existing one. The constructor
 * prepares it for adding, and BindTo switches it to changing a given user. Accept converts the
 * fields to hub bytes, hands them to RegEditorLogic and acts on the outcome, which decides whether
 * the dialog closes. The position in the profile list is the profile number, so the list must keep
 * the order of ProfilesTable.
 */
#include "gui/Tnewuserform.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>

#include "foundation/Hashregmanager.h"
#include "foundation/Profilemanager.h"
#include "gui/Cp1252.h"
#include "gui/Guitexts.h"
#include "gui/Openers.h"
#include "gui/Prompter.h"
#include "gui/Tnewuserformlogic.h"
#include "gui/Tregsform.h"

TnewUserForm::TnewUserForm(QWidget *pOwner) : QDialog(pOwner) {
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);

    NickName = new QLabel(this);
    Nick = new QLineEdit(this);
    Nick->setMaxLength(64);
    Password = new QLabel(this);
    Pass = new QLineEdit(this);
    Pass->setMaxLength(64);
    Pass->setEchoMode(QLineEdit::Password);
    UserProfile = new QLabel(this);
    Profile = new QComboBox(this);
    ButtonAccept = new QPushButton(this);
    ButtonDiscard = new QPushButton(this);

    // The short labels beside their edits, the profile's above its list, which gets the whole
    // width for the profile names: every row fits the dialog's fixed size.
    QGridLayout *pAll = new QGridLayout(this);
    pAll->setContentsMargins(5, 5, 5, 5);
    pAll->setHorizontalSpacing(4);
    pAll->setVerticalSpacing(4);
    pAll->addWidget(NickName, 0, 0);
    pAll->addWidget(Nick, 0, 1);
    pAll->addWidget(Password, 1, 0);
    pAll->addWidget(Pass, 1, 1);
    pAll->addWidget(UserProfile, 2, 0, 1, 2);
    pAll->addWidget(Profile, 3, 0, 1, 2);
    pAll->setColumnStretch(1, 1);
    // Empty row 4 takes the spare height, which keeps the buttons at the bottom edge.
    pAll->setRowStretch(4, 1);
    for (QLabel *pLabel : {NickName, Password}) pLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    QHBoxLayout *pButtons = new QHBoxLayout();
    pButtons->setSpacing(4);
    pButtons->addWidget(ButtonAccept);
    pButtons->addWidget(ButtonDiscard);
    pAll->addLayout(pButtons, 5, 0, 1, 2);

    connect(ButtonAccept, &QPushButton::clicked, this, &TnewUserForm::ButtonAcceptClick);
    connect(ButtonDiscard, &QPushButton::clicked, this, &QDialog::reject);
    // Accept is off while no profile is chosen.
    connect(Profile, &QComboBox::currentIndexChanged, this,
            [this](int iIndex) { ButtonAccept->setEnabled(iIndex >= 0); });

    // Comes after the connections, so that changes of the profile selection already reach the
    // Accept button.
    FillProfiles();
    UpdateLanguage();
    setFixedSize(CLIENT_WIDTH, CLIENT_HEIGHT);
}

void TnewUserForm::FillProfiles() {
    Profile->clear();
    for (uint16_t i = 0; i < ProfileMan->iProfileCount; i++) Profile->addItem(FromHub(ProfileMan->ProfilesTable[i]->sName));
    // The second entry (profile 1); with one profile, that one.
    Profile->setCurrentIndex(Profile->count() > 1 ? 1 : Profile->count() - 1);
    // Set directly as well, because the signal comes only when the index changes: with no profiles
    // it stays at -1, nothing is emitted, and Accept would remain enabled.
    ButtonAccept->setEnabled(Profile->currentIndex() >= 0);
}

void TnewUserForm::UpdateLanguage() {
    setWindowTitle(Lan(LAN_RegisteredUser));
    NickName->setText(Lan(LAN_Nickname));
    Password->setText(Lan(LAN_Password));
    UserProfile->setText(Lan(LAN_UserProfile));
    ButtonAccept->setText(Lan(LAN_Accept));
    ButtonDiscard->setText(Lan(LAN_Discard));
}

void TnewUserForm::showEvent(QShowEvent *pEvent) {
    QDialog::showEvent(pEvent);
    Nick->setFocus();
}

// Call it after the constructor has filled the profile list, because the user's profile is
// selected by its position there. The pointer pReg is not kept.
void TnewUserForm::BindTo(const RegUser *pReg) {
    bModify = true;
    // The nick edit can be changed, so the nick the user was opened with is kept apart for Modify
    // to find the record.
    sOpenedNick = pReg->sNick;
    Nick->setText(FromHub(pReg->sNick));
    Pass->setText(FromHub(pReg->sPass));
    // A profile number beyond the list selects nothing: with 4 entries, number 4 gives -1, and
    // Accept stays off until a profile is chosen.
    Profile->setCurrentIndex(pReg->ui16Profile < Profile->count() ? int(pReg->ui16Profile) : -1);
}

void TnewUserForm::ButtonAcceptClick() {
    const std::string sNick = ToHubString(Nick->text());
    const std::string sPass = ToHubString(Pass->text());
    const int iProfile = Profile->currentIndex();
    const RegEditorOutcome o = bModify ? RegEditorLogic::Modify(sOpenedNick, sNick, sPass, iProfile)
                                       : RegEditorLogic::Add(sNick, sPass, iProfile);
    switch (o.eKind) {
        case RegEditorOutcome::ERROR:
            // The dialog stays open with its input, so the user can correct it and accept again.
            ShowWarning(this, Lan(LAN_Error), FromHub(o.sText));
            break;
        case RegEditorOutcome::NOTE:
            ShowWarning(this, Lan(LAN_Note), FromHub(o.sText));
            // The note ends the dialog without an accepted result, so the user is not returned to
            // the fields.
            reject();
            break;
        case RegEditorOutcome::PROFILE_GONE:
            // The refill falls back to the default entry, not the earlier choice; nick and
            // password keep their texts.
            FillProfiles();  // the profiles changed while the dialog was open: choose again
            break;
        case RegEditorOutcome::ACCEPTED:
            if (!bModify) {
                // The cast gives null when the registered users window is not open, and then there
                // is no row to select.
                if (TRegsWindow *pRegs = dynamic_cast<TRegsWindow *>(RegsForm)) pRegs->Select(o.pReg);
            }
            accept();
            break;
    }
}

// With a null pReg the dialog adds a user and starts with sNick in the nick edit; otherwise sNick
// is ignored and the fields come from pReg.
void RunNewUserForm(QWidget *pOwner, const RegUser *pReg, const QString &sNick) {
    TnewUserForm *pForm = CreateWindowOrDie("newUserForm", [pOwner] { return new TnewUserForm(pOwner); });
    newUserForm = pForm;
    if (pReg != nullptr) {
        pForm->BindTo(pReg);
    } else {
        pForm->Nick->setText(sNick);
    }
    ExecCentred(pForm);
    // Cleared before the delete, so newUserForm never refers to a destroyed dialog.
    newUserForm = nullptr;
    delete pForm;
}
