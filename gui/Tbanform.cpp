/*
 * Builds the ban dialog and its expiry group and carries values between the widgets and the ban
 * logic; whether a ban may be stored is decided in BanEditorLogic::Accept. For a change, FillFrom
 * has to run before the dialog is shown: the pointer and serial it keeps make Accept look for a
 * stored ban instead of creating one. btnAcceptClick gathers the fields into a BanEditorInput,
 * passes them on and hands the outcome to ShowEditorOutcome, which closes the dialog or leaves it
 * open with the input intact.
 */
#include "gui/Tbanform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include "foundation/Hashbanmanager.h"
#include "gui/Cp1252.h"
#include "gui/Guitexts.h"
#include "gui/Prompter.h"
#include "platform/Clock.h"

namespace {

// Grouping is switched off so that a year reads 2038 and not 2,038.
QSpinBox *UpDown(QWidget *pParent, int iMin, int iMax) {
    QSpinBox *p = new QSpinBox(pParent);
    p->setRange(iMin, iMax);
    p->setGroupSeparatorShown(false);
    return p;
}

}  // namespace

QLineEdit *LimitedEdit(QWidget *pParent, int iMaxLength) {
    QLineEdit *p = new QLineEdit(pParent);
    p->setMaxLength(iMaxLength);
    return p;
}

// pAccept gets no connection here: the editor has to connect it to its own handler. The layouts
// added to pAll pass into its ownership, and pAll belongs to the dialog, so none of them is
// deleted by hand.
void LayOutBanEditor(QDialog *pEditor, QLayout *pFields, BanExpiryControls *pExpiry, QPushButton *pAccept,
                     QPushButton *pDiscard) {
    QHBoxLayout *pButtons = new QHBoxLayout();
    pButtons->addWidget(pExpiry->chkPermBan);
    pButtons->addStretch();
    pButtons->addWidget(pAccept);
    pButtons->addWidget(pDiscard);

    QVBoxLayout *pAll = new QVBoxLayout(pEditor);
    pAll->addLayout(pFields);
    pAll->addWidget(pExpiry);
    pAll->addLayout(pButtons);

    QObject::connect(pDiscard, &QPushButton::clicked, pEditor, &QDialog::reject);
}

void ShowEditorOutcome(QDialog *pEditor, const EditorOutcome &o, bool &bEditedGone) {
    switch (o.eKind) {
        case EditorOutcome::ACCEPTED:
            pEditor->accept();
            break;
        case EditorOutcome::ERROR:
            ShowWarning(pEditor, Lan(LAN_Error), FromHub(o.sText));
            break;
        // The flag is set before reject(), so it is in place when the caller's exec() returns.
        case EditorOutcome::NOT_FOUND:
            ShowWarning(pEditor, Lan(LAN_Error), FromHub(o.sText));
            bEditedGone = true;
            pEditor->reject();
            break;
        case EditorOutcome::FAILED:
            break;  // reported to the debug log; the operator may try again or discard
    }
}

// Removing the pipes calls setText(), which emits textChanged again; the nested call finds no pipe
// and returns at its first line, so the recursion ends there.
void KeepPipesOut(QLineEdit *pEdit) {
    QObject::connect(pEdit, &QLineEdit::textChanged, pEdit, [pEdit](const QString &sText) {
        if (!sText.contains(QLatin1Char('|'))) return;
        // setText() moves the cursor to the end, so its place is read first and then shifted left
        // by the pipes that stood before it. With "ab|c" and the cursor at 3, one pipe is counted,
        // the text becomes "abc" and the cursor goes to 2.
        const int iCursor = pEdit->cursorPosition();
        const int iBefore = int(sText.left(iCursor).count(QLatin1Char('|')));
        QString sClean = sText;
        sClean.remove(QLatin1Char('|'));
        pEdit->setText(sClean);
        pEdit->setCursorPosition(iCursor - iBefore);
    });
}

// --- expiry controls ---------------------------------------------------------

BanExpiryControls::BanExpiryControls(QWidget *pParent) : QGroupBox(pParent) {
    chkTempBan = new QCheckBox(this);
    lblTempBanExpiration = new QLabel(this);
    lblDay = new QLabel(this);
    lblMonth = new QLabel(this);
    lblYear = new QLabel(this);
    lblHour = new QLabel(this);
    lblMinute = new QLabel(this);
    lblminus1 = new QLabel(QStringLiteral("-"), this);
    lblminus2 = new QLabel(QStringLiteral("-"), this);
    lbldoubledot = new QLabel(QStringLiteral(":"), this);
    udDay = UpDown(this, 1, 31);
    cmbMonth = new QComboBox(this);  // a fixed list of twelve: nothing typed, never no entry
    // The entries are added empty and get their names in UpdateLanguage(). Their index, 0 to 11,
    // is the month number that BanExpiry uses.
    for (int i = 0; i < 12; i++) cmbMonth->addItem(QString());
    udYear = UpDown(this, BAN_FIRST_YEAR, BanLastYear(platform::CalendarNow()));
    udHour = UpDown(this, 0, 23);
    udMinute = UpDown(this, 0, 59);
    // Permanent sits below the group; the owner places it.
    chkPermBan = new QCheckBox(pParent);

    QGridLayout *pGrid = new QGridLayout(this);
    pGrid->addWidget(chkTempBan, 0, 0, 1, 4);
    pGrid->addWidget(lblTempBanExpiration, 1, 0, 1, 9);
    pGrid->addWidget(lblDay, 2, 0);
    pGrid->addWidget(lblMonth, 2, 2);
    pGrid->addWidget(lblYear, 2, 4);
    pGrid->addWidget(lblHour, 2, 6);
    pGrid->addWidget(lblMinute, 2, 8);
    pGrid->addWidget(udDay, 3, 0);
    pGrid->addWidget(lblminus1, 3, 1);
    pGrid->addWidget(cmbMonth, 3, 2);
    pGrid->addWidget(lblminus2, 3, 3);
    pGrid->addWidget(udYear, 3, 4);
    pGrid->addWidget(udHour, 3, 6);
    pGrid->addWidget(lbldoubledot, 3, 7);
    pGrid->addWidget(udMinute, 3, 8);

    // A click emits both toggled and clicked, so the handler runs twice; the second run sets the
    // same state again.
    connect(chkTempBan, &QCheckBox::clicked, this, &BanExpiryControls::chkTempBanClick);
    connect(chkPermBan, &QCheckBox::clicked, this, &BanExpiryControls::chkPermBanClick);
    // Ticking by code runs the same rule as a click.
    connect(chkTempBan, &QCheckBox::toggled, this, &BanExpiryControls::chkTempBanClick);
    connect(chkPermBan, &QCheckBox::toggled, this, &BanExpiryControls::chkPermBanClick);

    // Both boxes start unticked; this call ticks Temporary and brings the group into a valid
    // state.
    SetNow(platform::CalendarNow());
}

// Permanent takes the opposite of Temporary, so unticking one box ticks the other. The blocker
// stops that change from running chkPermBanClick() in turn.
void BanExpiryControls::chkTempBanClick() {
    const QSignalBlocker block(chkPermBan);
    chkPermBan->setChecked(!chkTempBan->isChecked());
    UpdateExpiryControls();
}

void BanExpiryControls::chkPermBanClick() {
    const QSignalBlocker block(chkTempBan);
    chkTempBan->setChecked(!chkPermBan->isChecked());
    UpdateExpiryControls();
}

// The controls are switched one by one because chkTempBan sits inside the group: disabling the
// whole group would lock that box as well.
void BanExpiryControls::UpdateExpiryControls() {
    const bool bOn = chkTempBan->isChecked();
    for (QWidget *p : std::initializer_list<QWidget *>{lblTempBanExpiration, lblDay, lblMonth, lblYear, lblHour,
                                                       lblMinute, lblminus1, lblminus2, lbldoubledot, udDay, udYear,
                                                       udHour, udMinute, cmbMonth}) {
        p->setEnabled(bOn);
    }
}

void BanExpiryControls::SetNow(const int64_t i64Now) {
    udYear->setMaximum(BanLastYear(i64Now));
    Set(BanExpiry::FromTime(i64Now, true));
}

void BanExpiryControls::Set(const BanExpiry &e) {
    // A spin box silently clamps a value to its range. A stored ban that ends in 2045 while the
    // limit is 2038 would show 2038 and be shortened on Accept, so the limit is raised first.
    if (e.iYear > udYear->maximum()) udYear->setMaximum(e.iYear);
    udDay->setValue(e.iDay);
    cmbMonth->setCurrentIndex(e.iMonth);
    udYear->setValue(e.iYear);
    udHour->setValue(e.iHour);
    udMinute->setValue(e.iMinute);
    chkTempBan->setChecked(e.bTemporary);
    // setChecked() emits nothing when the state does not change, so the handler is called
    // directly. Without it, setting a permanent expiry while both boxes are unticked would leave
    // Permanent unticked.
    chkTempBanClick();
}

void BanExpiryControls::SetFromBan(const uint8_t ui8Bits, const int64_t i64Expire) {
    if ((ui8Bits & hashBanMan::TEMP) != 0) {
        Set(BanExpiry::FromTime(i64Expire, true));
    } else {
        // Ticking the box unticks Temporary through the toggled signal. The date controls keep
        // what they held, which after construction is the current time, so going back to Temporary
        // starts from there.
        chkPermBan->setChecked(true);
    }
}

// The date fields are filled in for a permanent ban too, so a reader has to look at bTemporary
// first.
BanExpiry BanExpiryControls::Get() const {
    BanExpiry e;
    e.bTemporary = chkTempBan->isChecked();
    e.iDay = udDay->value();
    e.iMonth = cmbMonth->currentIndex();
    e.iYear = udYear->value();
    e.iHour = udHour->value();
    e.iMinute = udMinute->value();
    return e;
}

void BanExpiryControls::UpdateLanguage() {
    chkTempBan->setText(Lan(LAN_Temporary));
    lblTempBanExpiration->setText(Lan(LAN_TempbanExpiration));
    lblDay->setText(Lan(LAN_Day));
    lblMonth->setText(Lan(LAN_Month));
    lblYear->setText(Lan(LAN_Year));
    lblHour->setText(Lan(LAN_Hour));
    lblMinute->setText(Lan(LAN_Minute));
    // Needs the twelve month texts to have consecutive ids: i = 11 takes LAN_Jan + 11.
    for (int i = 0; i < 12; i++) cmbMonth->setItemText(i, Lan(LanguageIds(LAN_Jan + i)));
    chkPermBan->setText(Lan(LAN_Permanent));
}

// --- ban editor --------------------------------------------------------------

TBanForm::TBanForm(QWidget *pOwner) : QDialog(pOwner) {
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);

    chkNickBan = new QCheckBox(this);
    chkIPBan = new QCheckBox(this);
    chkFullBan = new QCheckBox(this);
    lblNick = new QLabel(this);
    lblIP = new QLabel(this);
    lblReason = new QLabel(this);
    lblBy = new QLabel(this);
    edtNick = LimitedEdit(this, 64);
    edtIP = LimitedEdit(this, 15);
    edtReason = LimitedEdit(this, 256);
    edtBy = LimitedEdit(this, 64);
    KeepPipesOut(edtReason);
    KeepPipesOut(edtBy);
    GroupBox1 = new BanExpiryControls(this);
    btnAccept = new QPushButton(this);
    btnDiscard = new QPushButton(this);

    QGridLayout *pTop = new QGridLayout();
    pTop->addWidget(chkNickBan, 0, 0);
    pTop->addWidget(chkIPBan, 0, 1);
    pTop->addWidget(chkFullBan, 0, 2);
    pTop->addWidget(lblNick, 1, 0);
    pTop->addWidget(lblIP, 1, 1, 1, 2);
    pTop->addWidget(edtNick, 2, 0);
    pTop->addWidget(edtIP, 2, 1, 1, 2);
    pTop->addWidget(lblReason, 3, 0);
    pTop->addWidget(lblBy, 3, 1, 1, 2);
    pTop->addWidget(edtReason, 4, 0);
    pTop->addWidget(edtBy, 4, 1, 1, 2);
    LayOutBanEditor(this, pTop, GroupBox1, btnAccept, btnDiscard);

    // toggled, unlike clicked, also fires when FillFrom() ticks the box by code, so Full follows a
    // stored ban too.
    connect(chkIPBan, &QCheckBox::toggled, this, &TBanForm::chkIPBanClick);
    connect(btnAccept, &QPushButton::clicked, this, &TBanForm::btnAcceptClick);

    UpdateLanguage();
    // No signal has fired yet, so this direct call disables Full to match the unticked IP box.
    chkIPBanClick();
    setMinimumWidth(400);
}

void TBanForm::UpdateLanguage() {
    setWindowTitle(Lan(LAN_Ban));
    chkNickBan->setText(Lan(LAN_NickBan));
    chkIPBan->setText(Lan(LAN_IpBan));
    chkFullBan->setText(Lan(LAN_FullBan));
    SetHint(chkFullBan, Lan(LAN_FullBanHint));
    lblNick->setText(Lan(LAN_Nick));
    lblIP->setText(Lan(LAN_IP));
    lblReason->setText(Lan(LAN_Reason));
    lblBy->setText(Lan(LAN_CreatedBy));
    GroupBox1->UpdateLanguage();
    btnAccept->setText(Lan(LAN_Accept));
    btnDiscard->setText(Lan(LAN_Discard));
}

// Disabling Full leaves its tick in place and btnAcceptClick() still reads it; the logic uses it
// only together with an IP ban, so a leftover tick has no effect.
void TBanForm::chkIPBanClick() { chkFullBan->setEnabled(chkIPBan->isChecked()); }

void TBanForm::showEvent(QShowEvent *pEvent) {
    QDialog::showEvent(pEvent);
    edtNick->setFocus();
}

void TBanForm::FillFrom(BanItem *pBan) {
    pEditedBan = pBan;
    // The serial tells the edited ban from a later one that happens to be allocated at the same
    // address.
    ui64EditedSerial = pBan->ui64Serial;
    chkNickBan->setChecked((pBan->ui8Bits & hashBanMan::NICK) != 0);
    chkIPBan->setChecked((pBan->ui8Bits & hashBanMan::IP) != 0);
    chkFullBan->setChecked((pBan->ui8Bits & hashBanMan::FULL) != 0);
    edtNick->setText(FromHub(pBan->sNick));
    edtIP->setText(FromHub(pBan->sIp));
    edtReason->setText(FromHub(pBan->sReason));
    edtBy->setText(FromHub(pBan->sBy));
    GroupBox1->SetFromBan(pBan->ui8Bits, pBan->tempbanexpire);
}

void TBanForm::btnAcceptClick() {
    BanEditorInput in;
    in.bNickBan = chkNickBan->isChecked();
    in.bIpBan = chkIPBan->isChecked();
    in.bFullBan = chkFullBan->isChecked();
    in.sNick = ToHubString(edtNick->text());
    in.sIp = ToHubString(edtIP->text());
    in.sReason = ToHubString(edtReason->text());
    in.sBy = ToHubString(edtBy->text());
    in.expiry = GroupBox1->Get();

    // One clock reading is passed in, so the check that the end lies ahead and the stored end rest
    // on the same moment.
    const EditorOutcome o =
        BanEditorLogic::Accept(*hashBanManager, in, pEditedBan, ui64EditedSerial, platform::CalendarNow());
    // Set before ShowEditorOutcome(), which closes the dialog and lets the caller go on. The ban
    // belongs to the store, so the dialog must not delete it.
    if (o.eKind == EditorOutcome::ACCEPTED) {
        pAcceptedBan = o.pBan;
    }
    ShowEditorOutcome(this, o, bEditedGone);
}
