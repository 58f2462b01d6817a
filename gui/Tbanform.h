// The ban editor: a modal tool dialog that creates a nick, IP or nick-and-IP
// ban or changes a stored one (rules in gui/Tbanformlogic.h).
//
// The caller creates it (BanForm), fills it from a stored ban for Modify,
// runs it with exec() and then reads pAcceptedBan (null: nothing stored) and
// bEditedGone (the edited ban was no longer stored). Its texts are taken once,
// at construction. Window thread only.
#pragma once

#include <QDialog>
#include <QGroupBox>

#include <cstdint>

#include "gui/Tbanformlogic.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QSpinBox;
struct BanItem;

// The expiry group and the Permanent box, shared by both ban editors: exactly
// one of Temporary and Permanent is ticked, and the group's controls are
// enabled while Temporary is.
class BanExpiryControls : public QGroupBox {
    Q_OBJECT
public:
    explicit BanExpiryControls(QWidget *pParent);

    // The current local date and time, Temporary ticked.
    void SetNow(int64_t i64Now);
    void Set(const BanExpiry &expiry);
    // A stored ban's expiry: its end when the ban is temporary, else Permanent ticked.
    void SetFromBan(uint8_t ui8Bits, int64_t i64Expire);
    BanExpiry Get() const;
    void UpdateLanguage();
    void UpdateExpiryControls();

    QCheckBox *chkTempBan, *chkPermBan;
    QLabel *lblTempBanExpiration, *lblDay, *lblMonth, *lblYear, *lblHour, *lblMinute;
    QLabel *lblminus1, *lblminus2, *lbldoubledot;
    QSpinBox *udDay, *udYear, *udHour, *udMinute;
    QComboBox *cmbMonth;

private:
    void chkTempBanClick();
    void chkPermBanClick();
};

// Keeps "|" out of an edit, typed or pasted: these texts go out in protocol commands.
void KeepPipesOut(QLineEdit *pEdit);

// What both ban editors share: an edit that takes at most iMaxLength characters; the layout of
// the fields' grid, the expiry group and below it Permanent and the two buttons (Discard
// rejects); and an outcome of Accept shown: an error as a warning, an accepted ban closes the
// editor accepted, an edited ban no longer stored closes it rejected with bEditedGone set.
QLineEdit *LimitedEdit(QWidget *pParent, int iMaxLength);
void LayOutBanEditor(QDialog *pEditor, QLayout *pFields, BanExpiryControls *pExpiry, QPushButton *pAccept,
                     QPushButton *pDiscard);
void ShowEditorOutcome(QDialog *pEditor, const EditorOutcome &o, bool &bEditedGone);

class TBanForm : public QDialog {
    Q_OBJECT
public:
    explicit TBanForm(QWidget *pOwner);

    // Modify: binds the editor to a stored ban and fills the controls from it.
    void FillFrom(BanItem *pBan);

    BanItem *pEditedBan = nullptr;
    uint64_t ui64EditedSerial = 0;
    BanItem *pAcceptedBan = nullptr;
    bool bEditedGone = false;

    QCheckBox *chkNickBan, *chkIPBan, *chkFullBan;
    QLabel *lblNick, *lblIP, *lblReason, *lblBy;
    QLineEdit *edtNick, *edtIP, *edtReason, *edtBy;
    BanExpiryControls *GroupBox1;
    QPushButton *btnAccept, *btnDiscard;

    void btnAcceptClick();

protected:
    void showEvent(QShowEvent *pEvent) override;

private:
    void UpdateLanguage();
    void chkIPBanClick();
};

inline TBanForm *BanForm = nullptr;
