/*
 * Collects the fields of one range ban and hands them to RangeBanEditorLogic::Accept, which judges
 * and stores them. FillFrom, called before the dialog runs, records which ban is being edited and
 * loads its values; without it the edited pointer stays null and the serial 0. The result is left
 * in public members, which the caller must read before it deletes the dialog.
 */
#include "gui/Trangebanform.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "foundation/Hashbanmanager.h"
#include "gui/Cp1252.h"
#include "gui/Guitexts.h"
#include "gui/Tbanform.h"
#include "gui/Tbanformlogic.h"
#include "platform/Clock.h"

TRangeBanForm::TRangeBanForm(QWidget *pOwner) : QDialog(pOwner) {
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);

    chkFullBan = new QCheckBox(this);
    lblFromIP = new QLabel(this);
    lbTolIP = new QLabel(this);
    lblReason = new QLabel(this);
    lblBy = new QLabel(this);
    // 15 characters are just enough for the longest dotted IPv4 address, such as 255.255.255.255.
    edtFromIP = LimitedEdit(this, 15);
    edtToIP = LimitedEdit(this, 15);
    edtReason = LimitedEdit(this, 256);
    edtBy = LimitedEdit(this, 64);
    KeepPipesOut(edtReason);
    KeepPipesOut(edtBy);
    GroupBox1 = new BanExpiryControls(this);
    btnAccept = new QPushButton(this);
    btnDiscard = new QPushButton(this);

    QGridLayout *pTop = new QGridLayout();
    pTop->addWidget(chkFullBan, 0, 0);
    pTop->addWidget(lblFromIP, 1, 0);
    pTop->addWidget(lbTolIP, 1, 1);
    pTop->addWidget(edtFromIP, 2, 0);
    pTop->addWidget(edtToIP, 2, 1);
    pTop->addWidget(lblReason, 3, 0);
    pTop->addWidget(lblBy, 3, 1);
    pTop->addWidget(edtReason, 4, 0);
    pTop->addWidget(edtBy, 4, 1);
    LayOutBanEditor(this, pTop, GroupBox1, btnAccept, btnDiscard);

    connect(btnAccept, &QPushButton::clicked, this, &TRangeBanForm::btnAcceptClick);

    UpdateLanguage();
    setMinimumWidth(400);
}

void TRangeBanForm::UpdateLanguage() {
    setWindowTitle(Lan(LAN_RangeBan));
    chkFullBan->setText(Lan(LAN_FullBan));
    SetHint(chkFullBan, Lan(LAN_FullBanHint));
    lblFromIP->setText(Lan(LAN_FromIP));
    lbTolIP->setText(Lan(LAN_To_IP));
    lblReason->setText(Lan(LAN_Reason));
    lblBy->setText(Lan(LAN_CreatedBy));
    GroupBox1->UpdateLanguage();
    btnAccept->setText(Lan(LAN_Accept));
    btnDiscard->setText(Lan(LAN_Discard));
}

void TRangeBanForm::showEvent(QShowEvent *pEvent) {
    QDialog::showEvent(pEvent);
    edtFromIP->setFocus();
}

void TRangeBanForm::FillFrom(RangeBanItem *pRangeBan) {
    pEditedRangeBan = pRangeBan;
    // The serial is kept beside the pointer because a pointer alone can't show that the ban behind
    // it is still the same one. Accept receives both.
    ui64EditedSerial = pRangeBan->ui64Serial;
    // ui8Bits holds several flags, so the FULL bit is masked out; the whole byte goes on to the
    // expiry controls.
    chkFullBan->setChecked((pRangeBan->ui8Bits & hashBanMan::FULL) != 0);
    edtFromIP->setText(FromHub(pRangeBan->sIpFrom));
    edtToIP->setText(FromHub(pRangeBan->sIpTo));
    edtReason->setText(FromHub(pRangeBan->sReason));
    edtBy->setText(FromHub(pRangeBan->sBy));
    GroupBox1->SetFromBan(pRangeBan->ui8Bits, pRangeBan->tempbanexpire);
}

void TRangeBanForm::btnAcceptClick() {
    RangeBanEditorInput in;
    in.bFullBan = chkFullBan->isChecked();
    in.sFromIp = ToHubString(edtFromIP->text());
    in.sToIp = ToHubString(edtToIP->text());
    in.sReason = ToHubString(edtReason->text());
    in.sBy = ToHubString(edtBy->text());
    in.expiry = GroupBox1->Get();

    const EditorOutcome o = RangeBanEditorLogic::Accept(*hashBanManager, in, pEditedRangeBan, ui64EditedSerial,
                                                        platform::CalendarNow());
    if (o.eKind == EditorOutcome::ACCEPTED) {
        // Set on acceptance alone. After any other outcome it stays null, which the list window
        // reads as nothing to add or rewrite.
        pAcceptedRangeBan = o.pRangeBan;
    }
    // Also receives bEditedGone, which the list window checks after the dialog has closed to drop
    // the row.
    ShowEditorOutcome(this, o, bEditedGone);
}
