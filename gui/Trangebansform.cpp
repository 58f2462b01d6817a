/*
 * Lists the stored range bans and opens the range-ban editor on them. The rows are a snapshot
 * taken by OnRefreshRangeBans, and each carries its ban's pointer and serial. Modify and Remove
 * first look that pair up in the store, because a ban may have gone since the snapshot. Creating,
 * changing or removing one ban updates a single row, while clearing a whole kind reloads the list.
 */
#include "gui/Trangebansform.h"

#include <QPushButton>
#include <QTreeView>

#include "foundation/Hashbanmanager.h"
#include "gui/Cp1252.h"
#include "gui/Guitexts.h"
#include "gui/Openers.h"
#include "gui/Prompter.h"
#include "gui/Tbanformlogic.h"
#include "gui/Tbansformlogic.h"
#include "gui/Trangebanform.h"
#include "platform/Clock.h"

TRangeBansForm::TRangeBansForm(QWidget *pOwner) : QWidget(pOwner, Qt::Window) {
    // Registers the window at the start of construction; the destructor takes it out again.
    RangeBansForm = this;

    ButtonRefreshRangeBans = new QPushButton(this);
    ClearTempRangeBan = new QPushButton(this);
    ClearPermRangeBan = new QPushButton(this);
    Model = new BanRowsModel(4, this);
    RangeBans = NewBanListView(this, Model);
    ButtonNew = new QPushButton(this);
    ButtonModify = new QPushButton(this);
    ButtonRemove = new QPushButton(this);

    QPushButton *const pTop[3] = {ButtonRefreshRangeBans, ClearTempRangeBan, ClearPermRangeBan};
    QPushButton *const pBottom[3] = {ButtonNew, ButtonModify, ButtonRemove};
    LayOutBanList(this, pTop, RangeBans, pBottom);

    connect(ButtonRefreshRangeBans, &QPushButton::clicked, this, &TRangeBansForm::OnRefreshRangeBans);
    connect(ClearTempRangeBan, &QPushButton::clicked, this, &TRangeBansForm::OnClearTempRangeBans);
    connect(ClearPermRangeBan, &QPushButton::clicked, this, &TRangeBansForm::OnClearPermRangeBans);
    connect(ButtonNew, &QPushButton::clicked, this, &TRangeBansForm::OnNew);
    connect(ButtonModify, &QPushButton::clicked, this, &TRangeBansForm::OnModify);
    connect(ButtonRemove, &QPushButton::clicked, this, &TRangeBansForm::OnRemove);

    UpdateLanguage();
    CenterOnOwner(this, pOwner);  // kept on the owner's screen
    // The first fill comes last, as it needs the model, the view and the headers.
    OnRefreshRangeBans();
}

TRangeBansForm::~TRangeBansForm() {
    // Clears the global if it still points at this window, so a pointer to another instance is
    // left alone.
    if (RangeBansForm == this) RangeBansForm = nullptr;
}

void TRangeBansForm::UpdateLanguage() {
    setWindowTitle(Lan(LAN_RangeBans));
    ButtonRefreshRangeBans->setText(Lan(LAN_RefreshRangeBans));
    ClearTempRangeBan->setText(Lan(LAN_ClearTempRangeBans));
    ClearPermRangeBan->setText(Lan(LAN_ClearPermRangeBans));
    ButtonNew->setText(Lan(LAN_New));
    ButtonModify->setText(Lan(LAN_Modify));
    ButtonRemove->setText(Lan(LAN_Remove));
    // Four titles, matching the four columns the model was created with and the four that
    // FitColumns gets.
    Model->SetHeaders({Lan(LAN_Range), Lan(LAN_BannedBy), Lan(LAN_Reason), Lan(LAN_Expire)});
    WidenColumnsToTitles(RangeBans);
    FitBanListButtons(this);
}

BanRowsModel::Row TRangeBansForm::RowOf(RangeBanItem *pRangeBan) const {
    const auto texts = RangeBanRowTexts(pRangeBan);
    // The serial is saved with the pointer so that a later lookup can tell this ban from another
    // one at the same address.
    return BanRowsModel::Row{pRangeBan, pRangeBan->ui64Serial, RowTexts(texts.data(), texts.size())};
}

// Rebuilds all rows from what the store returns for the current time. The new rows are complete
// before Reset swaps them in.
void TRangeBansForm::OnRefreshRangeBans() {
    const std::vector<RangeBanItem *> ranges = RefreshRangeBans(*hashBanManager, platform::CalendarNow());
    std::vector<BanRowsModel::Row> rows;
    rows.reserve(ranges.size());
    for (RangeBanItem *pRange : ranges) rows.push_back(RowOf(pRange));
    Model->Reset(std::move(rows));
    FitColumns(RangeBans, 4);
}

void TRangeBansForm::OnNew() {
    RangeBanForm = CreateWindowOrDie("RangeBanForm", [this] { return new TRangeBanForm(this); });
    ExecCentred(RangeBanForm);
    // The result is copied out before the editor is deleted, since it is a member of the dialog.
    // The ban itself belongs to the store and outlives the dialog.
    RangeBanItem *pAccepted = RangeBanForm->pAcceptedRangeBan;
    delete RangeBanForm;
    RangeBanForm = nullptr;
    // Null means the operator closed the editor without an accepted ban, and the list stays as it
    // is.
    if (pAccepted != nullptr) {
        Model->Append(RowOf(pAccepted));
        WidenColumnsToRow(RangeBans, Model->rowCount() - 1);
    }
}

void TRangeBansForm::OnModify() {
    const int iRow = SelectedRow(RangeBans);
    if (iRow < 0) return;
    const BanRowsModel::Row &row = Model->At(iRow);
    RangeBanItem *pRange =
        FindStoredRangeBan(*hashBanManager, static_cast<RangeBanItem *>(row.pItem), row.ui64Serial);
    if (pRange == nullptr) {
        ShowWarning(this, Lan(LAN_Error), Lan(LAN_BanNotFound));
        // The row is stale, so it goes after the warning. Don't read row past this call, since it
        // can refer to the model's own storage.
        Model->Remove(iRow);
        return;
    }

    RangeBanForm = CreateWindowOrDie("RangeBanForm", [this] { return new TRangeBanForm(this); });
    RangeBanForm->FillFrom(pRange);
    ExecCentred(RangeBanForm);
    RangeBanItem *pAccepted = RangeBanForm->pAcceptedRangeBan;
    const bool bGone = RangeBanForm->bEditedGone;
    delete RangeBanForm;
    RangeBanForm = nullptr;
    if (pAccepted != nullptr) {
        // The row is built anew from the accepted ban, so its pointer and serial are replaced
        // along with its texts.
        Model->Rewrite(iRow, RowOf(pAccepted));
        WidenColumnsToRow(RangeBans, iRow);
    } else if (bGone) {
        // Reached when nothing was accepted and the editor found its ban gone; a plain cancel
        // leaves the row alone.
        Model->Remove(iRow);
    }
}

void TRangeBansForm::OnRemove() {
    const int iRow = SelectedRow(RangeBans);
    if (iRow < 0) return;
    const BanRowsModel::Row &row = Model->At(iRow);
    RangeBanItem *pRange =
        FindStoredRangeBan(*hashBanManager, static_cast<RangeBanItem *>(row.pItem), row.ui64Serial);
    if (pRange != nullptr) {
        hashBanManager->RemRangeBan(pRange);
    }
    // Runs whether or not the ban was still stored: if it had already gone, the row is just as
    // outdated, and no warning is needed.
    Model->Remove(iRow);
}

void TRangeBansForm::OnClearTempRangeBans() {
    if (!AskSureToClear(this)) return;
    hashBanManager->ClearTempRange();
    // Many rows may have gone at once, so the list is read again instead of being searched row by
    // row.
    OnRefreshRangeBans();
}

void TRangeBansForm::OnClearPermRangeBans() {
    if (!AskSureToClear(this)) return;
    hashBanManager->ClearPermRange();
    OnRefreshRangeBans();
}

void OpenRangeBansForm(QWidget *pOwner) {
    // The global is handed over with a creator function, and the window's constructor and
    // destructor keep that global up to date.
    OpenModeless(RangeBansForm, "RangeBansForm", [pOwner] { return new TRangeBansForm(pOwner); });
}
