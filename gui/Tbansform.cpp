/*
 * Shows the stored nick and IP bans as rows of text and applies the window's buttons to the ban
 * store. OnRefreshBans rebuilds the whole model, while New, Modify and Remove change a single row,
 * so the rows can lag behind the store until the next refresh. For that reason Modify and Remove
 * pass a row's pointer and serial through FindStoredBan before they touch the record. The row
 * model and the free layout and column functions know no ban type, so lists of other records can
 * share them.
 */
#include "gui/Tbansform.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeView>

#include "foundation/Hashbanmanager.h"
#include "gui/Cp1252.h"
#include "gui/Guitexts.h"
#include "gui/Openers.h"
#include "gui/Prompter.h"
#include "gui/Tbanform.h"
#include "gui/Tbansformlogic.h"
#include "platform/Clock.h"

// --- rows --------------------------------------------------------------------

BanRowsModel::BanRowsModel(const int iColumns, QObject *pParent)
    : QAbstractTableModel(pParent), iColumns_(iColumns), headers_(size_t(iColumns)) {}

// A valid parent is a row, and rows have no children: returning 0 for it keeps the table flat in
// the tree view.
int BanRowsModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int BanRowsModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : iColumns_; }

// Row and column are not range-checked here, so each Row must carry as many texts as the model has
// columns.
QVariant BanRowsModel::data(const QModelIndex &index, const int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) return QVariant();
    return rows_[size_t(index.row())].texts[size_t(index.column())];
}

QVariant BanRowsModel::headerData(const int section, const Qt::Orientation orientation, const int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= iColumns_) {
        return QVariant();
    }
    return headers_[size_t(section)];
}

// The list needs iColumns_ entries: headerData checks a section against iColumns_, not against the
// size of this vector. Until the first call the titles are the empty strings made in the
// constructor.
void BanRowsModel::SetHeaders(std::vector<QString> headers) {
    headers_ = std::move(headers);
    emit headerDataChanged(Qt::Horizontal, 0, iColumns_ - 1);
}

// A model reset makes the view drop its selection and its indexes, so no row is selected after a
// refresh.
void BanRowsModel::Reset(std::vector<Row> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void BanRowsModel::Append(Row row) {
    // The new row's index is the count before the push: with 3 rows stored, both bounds are 3. The
    // begin call has to come before rows_ changes and the end call after it, or the view's own
    // bookkeeping goes wrong.
    const int iRow = int(rows_.size());
    beginInsertRows(QModelIndex(), iRow, iRow);
    rows_.push_back(std::move(row));
    endInsertRows();
}

// The number of rows stays the same, so dataChanged is enough and the selection survives. iRow
// must be an existing row.
void BanRowsModel::Rewrite(const int iRow, Row row) {
    rows_[size_t(iRow)] = std::move(row);
    emit dataChanged(index(iRow, 0), index(iRow, iColumns_ - 1));
}

// The erase moves the later rows up by one and invalidates references that At gave for this row or
// a later one.
void BanRowsModel::Remove(const int iRow) {
    beginRemoveRows(QModelIndex(), iRow, iRow);
    rows_.erase(rows_.begin() + iRow);
    endRemoveRows();
}

QTreeView *NewBanListView(QWidget *pParent, BanRowsModel *pModel) {
    QTreeView *pView = new QTreeView(pParent);
    pView->setModel(pModel);
    pView->setRootIsDecorated(false);
    pView->setItemsExpandable(false);
    pView->setUniformRowHeights(true);  // 10,000 rows: no per-row size queries
    pView->setSelectionBehavior(QAbstractItemView::SelectRows);
    pView->setSelectionMode(QAbstractItemView::SingleSelection);
    pView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    pView->setAllColumnsShowFocus(true);
    pView->header()->setStretchLastSection(false);
    return pView;
}

// The view allows a single selected row, so the first entry is the whole selection.
int SelectedRow(const QTreeView *pView) {
    const QModelIndexList rows = pView->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

bool AskSureToClear(QWidget *pParent) { return AskYesNo(pParent, Lan(LAN_AreYouSure) + QStringLiteral(" ?")); }

void LayOutBanList(QWidget *pForm, QPushButton *const pTop[3], QTreeView *pList, QPushButton *const pBottom[3]) {
    QGridLayout *pGrid = new QGridLayout(pForm);
    for (int i = 0; i < 3; i++) pGrid->addWidget(pTop[i], 0, i);
    // Row 1, column 0, one row high and three columns wide: the list lies under all three top
    // buttons.
    pGrid->addWidget(pList, 1, 0, 1, 3);
    for (int i = 0; i < 3; i++) pGrid->addWidget(pBottom[i], 2, i);
    pForm->setMinimumSize(612, 426);
    pForm->resize(612, 426);
}

// Needs the layout from LayOutBanList in place. expandedTo takes the larger value of each
// dimension: a layout minimum of 700 x 200 gives 700 x 426. The second expandedTo keeps a window
// the user has enlarged at its size.
void FitBanListButtons(QWidget *pForm) {
    const QSize least = pForm->layout()->totalMinimumSize().expandedTo(QSize(612, 426));
    pForm->setMinimumSize(least);
    pForm->resize(pForm->size().expandedTo(least));
}

std::vector<QString> RowTexts(const std::string *pTexts, const size_t szCount) {
    std::vector<QString> v;
    v.reserve(szCount);
    for (size_t i = 0; i < szCount; i++) v.push_back(FromHub(pTexts[i]));
    return v;
}

void FitColumns(QTreeView *pView, const int iColumns) {
    for (int i = 0; i < iColumns; i++) pView->resizeColumnToContents(i);
}

namespace {

// Width is a callable that gives the wanted pixel width of a column. A column that is already wide
// enough is left alone, which also keeps a width the user has dragged wider.
template <class Width>
void WidenColumns(QTreeView *pView, const int iFirst, Width width) {
    for (int i = iFirst; i < pView->model()->columnCount(); i++) {
        const int iWidth = width(i);
        if (iWidth > pView->columnWidth(i)) pView->setColumnWidth(i, iWidth);
    }
}

}  // namespace

void WidenColumnsToRow(QTreeView *pView, const int iRow, const int iFirst) {
    WidenColumns(pView, iFirst, [pView, iRow](int i) { return pView->sizeHintForIndex(pView->model()->index(iRow, i)).width(); });
}

void WidenColumnsToTitles(QTreeView *pView, const int iFirst) {
    WidenColumns(pView, iFirst, [pView](int i) { return pView->header()->sectionSizeHint(i); });
}

// --- window ------------------------------------------------------------------

TBansForm::TBansForm(QWidget *pOwner) : QWidget(pOwner, Qt::Window) {
    BansForm = this;

    ButtonRefreshBans = new QPushButton(this);
    ClearTempBan = new QPushButton(this);
    ClearPermBan = new QPushButton(this);
    // The 5 must match the titles set in UpdateLanguage, the array from BanRowTexts and the count
    // given to FitColumns.
    Model = new BanRowsModel(5, this);
    Bans = NewBanListView(this, Model);
    ButtonNew = new QPushButton(this);
    ButtonModify = new QPushButton(this);
    ButtonRemove = new QPushButton(this);

    QPushButton *const pTop[3] = {ButtonRefreshBans, ClearTempBan, ClearPermBan};
    QPushButton *const pBottom[3] = {ButtonNew, ButtonModify, ButtonRemove};
    LayOutBanList(this, pTop, Bans, pBottom);

    connect(ButtonRefreshBans, &QPushButton::clicked, this, &TBansForm::OnRefreshBans);
    connect(ClearTempBan, &QPushButton::clicked, this, &TBansForm::OnClearTempBans);
    connect(ClearPermBan, &QPushButton::clicked, this, &TBansForm::OnClearPermBans);
    connect(ButtonNew, &QPushButton::clicked, this, &TBansForm::OnNew);
    connect(ButtonModify, &QPushButton::clicked, this, &TBansForm::OnModify);
    connect(ButtonRemove, &QPushButton::clicked, this, &TBansForm::OnRemove);

    // The texts come first because they can enlarge the window through FitBanListButtons, and the
    // centring should work with the final size.
    UpdateLanguage();
    CenterOnOwner(this, pOwner);  // kept on the owner's screen
    OnRefreshBans();
}

TBansForm::~TBansForm() {
    // The pointer is cleared only if it still refers to this window, so a newer one is not lost.
    if (BansForm == this) BansForm = nullptr;
}

void TBansForm::UpdateLanguage() {
    setWindowTitle(Lan(LAN_Bans));
    ButtonRefreshBans->setText(Lan(LAN_RefreshBans));
    ClearTempBan->setText(Lan(LAN_ClearTempBans));
    ClearPermBan->setText(Lan(LAN_ClearPermBans));
    ButtonNew->setText(Lan(LAN_New));
    ButtonModify->setText(Lan(LAN_Modify));
    ButtonRemove->setText(Lan(LAN_Remove));
    Model->SetHeaders({Lan(LAN_IP), Lan(LAN_Nick), Lan(LAN_BannedBy), Lan(LAN_Reason), Lan(LAN_Expire)});
    WidenColumnsToTitles(Bans);
    FitBanListButtons(this);
}

BanRowsModel::Row TBansForm::RowOf(BanItem *pBan) const {
    const auto texts = BanRowTexts(pBan);
    return BanRowsModel::Row{pBan, pBan->ui64Serial, RowTexts(texts.data(), texts.size())};
}

void TBansForm::OnRefreshBans() {
    // This deletes ended temporary bans, so rows from the previous refresh may hold dead pointers
    // until Reset replaces them. Nothing in between may follow a row's pItem.
    const std::vector<BanItem *> bans = RefreshBans(*hashBanManager, platform::CalendarNow());
    std::vector<BanRowsModel::Row> rows;
    rows.reserve(bans.size());
    for (BanItem *pBan : bans) rows.push_back(RowOf(pBan));
    Model->Reset(std::move(rows));
    FitColumns(Bans, 5);
}

void TBansForm::OnNew() {
    BanForm = CreateWindowOrDie("BanForm", [this] { return new TBanForm(this); });
    ExecCentred(BanForm);
    // The result has to be read before the form is deleted. Null means that no ban was accepted,
    // and the list stays as it is.
    BanItem *pAccepted = BanForm->pAcceptedBan;
    delete BanForm;
    BanForm = nullptr;
    if (pAccepted != nullptr) {
        // Just the accepted ban gets a row. Rows of other bans are not looked at again until the
        // next refresh.
        Model->Append(RowOf(pAccepted));
        WidenColumnsToRow(Bans, Model->rowCount() - 1);
    }
}

void TBansForm::OnModify() {
    const int iRow = SelectedRow(Bans);
    if (iRow < 0) return;
    // A reference into the model's vector: it must not be used after Remove, so pointer and serial
    // are both handed over before that.
    const BanRowsModel::Row &row = Model->At(iRow);
    // The row's pointer may be dead by now. It is passed on together with the serial and not
    // followed here.
    BanItem *pBan = FindStoredBan(*hashBanManager, static_cast<BanItem *>(row.pItem), row.ui64Serial);
    if (pBan == nullptr) {
        ShowWarning(this, Lan(LAN_Error), Lan(LAN_BanNotFound));
        Model->Remove(iRow);
        return;
    }

    BanForm = CreateWindowOrDie("BanForm", [this] { return new TBanForm(this); });
    BanForm->FillFrom(pBan);
    ExecCentred(BanForm);
    // Both results are copied out first, because they are members of the form that is deleted
    // next.
    BanItem *pAccepted = BanForm->pAcceptedBan;
    const bool bGone = BanForm->bEditedGone;
    delete BanForm;
    BanForm = nullptr;
    // An accepted ban rewrites the row, with pointer and serial taken afresh from the accepted
    // record. If the editor found its record gone, the row goes too. In the remaining case, such
    // as a discarded edit, the row stays unchanged.
    if (pAccepted != nullptr) {
        Model->Rewrite(iRow, RowOf(pAccepted));
        WidenColumnsToRow(Bans, iRow);
    } else if (bGone) {
        Model->Remove(iRow);
    }
}

void TBansForm::OnRemove() {
    const int iRow = SelectedRow(Bans);
    if (iRow < 0) return;
    const BanRowsModel::Row &row = Model->At(iRow);
    BanItem *pBan = FindStoredBan(*hashBanManager, static_cast<BanItem *>(row.pItem), row.ui64Serial);
    // A ban that has already left the store needs no warning here, unlike in OnModify: the row is
    // removed either way, which is what the user asked for.
    if (pBan != nullptr) {
        hashBanManager->RemBan(pBan);
    }
    Model->Remove(iRow);
}

void TBansForm::OnClearTempBans() {
    if (!AskSureToClear(this)) return;
    hashBanManager->ClearTemp();
    // The cleared bans' rows still hold their old pointers, so the list is rebuilt at once.
    OnRefreshBans();
}

void TBansForm::OnClearPermBans() {
    if (!AskSureToClear(this)) return;
    hashBanManager->ClearPerm();
    OnRefreshBans();
}

void OpenBansForm(QWidget *pOwner) {
    OpenModeless(BansForm, "BansForm", [pOwner] { return new TBansForm(pOwner); });
}
