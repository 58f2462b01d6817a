// The range-ban editor: a modal tool dialog that creates or changes a ban of
// an IPv4 range (rules in gui/Tbanformlogic.h). Used like the ban editor:
// create into RangeBanForm, FillFrom for Modify, exec(), then read
// pAcceptedRangeBan and bEditedGone. Window thread only.
#pragma once

#include <QDialog>

#include <cstdint>

class BanExpiryControls;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
struct RangeBanItem;

class TRangeBanForm : public QDialog {
    Q_OBJECT
public:
    explicit TRangeBanForm(QWidget *pOwner);

    void FillFrom(RangeBanItem *pRangeBan);

    RangeBanItem *pEditedRangeBan = nullptr;
    uint64_t ui64EditedSerial = 0;
    RangeBanItem *pAcceptedRangeBan = nullptr;
    bool bEditedGone = false;

    QCheckBox *chkFullBan;
    QLabel *lblFromIP, *lbTolIP, *lblReason, *lblBy;
    QLineEdit *edtFromIP, *edtToIP, *edtReason, *edtBy;
    BanExpiryControls *GroupBox1;
    QPushButton *btnAccept, *btnDiscard;

    void btnAcceptClick();

protected:
    void showEvent(QShowEvent *pEvent) override;

private:
    void UpdateLanguage();
};

inline TRangeBanForm *RangeBanForm = nullptr;
