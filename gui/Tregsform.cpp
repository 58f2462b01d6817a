/*
 * Lists the registrations in a sorted tree and opens the dialogs that change them. The source
 * model holds bare RegUser pointers in order of arrival, and a proxy sorts them for the view, so a
 * row number must be mapped whenever it crosses between view and model. The constructor fills the
 * model once from the linked list of hashRegManager; later changes arrive through RegListAdd,
 * RegListChanged and RegListRemove. The button handlers touch no rows themselves but hand the
 * selected registration to RunNewUserForm or RegsWindowLogic::Remove.
 */
#include "gui/Tregsform.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTreeView>

#include <strings.h>

#include "foundation/Hashregmanager.h"
#include "gui/Cp1252.h"
#include "gui/Guitexts.h"
#include "gui/Openers.h"
#include "gui/Prompter.h"
#include "gui/Tbansform.h"
#include "gui/Tnewuserform.h"
#include "gui/Tnewuserformlogic.h"

// --- rows --------------------------------------------------------------------

RegRowsModel::RegRowsModel(QObject *pParent) : QAbstractTableModel(pParent) {}

// A valid parent is a row of this flat table, and rows have no children. The tree view does ask,
// so answering with the full count would nest the list inside each row.
int RegRowsModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int RegRowsModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 3; }

QVariant RegRowsModel::data(const QModelIndex &index, const int role) const {
    if (!index.isValid()) return QVariant();
    if (role == Qt::TextAlignmentRole) {
        return index.column() == 0 ? QVariant() : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    }
    if (role != Qt::DisplayRole) return QVariant();
    // The pointer is followed at each paint and each sort, so a registration has to leave the
    // model before it is freed.
    const RegUser *pReg = rows_[size_t(index.row())];
    switch (index.column()) {
        case 0: return FromHub(pReg->sNick);
        case 1: return QString::fromLatin1(RegsWindowLogic::PASSWORD_MASK);
        default: return FromHub(RegsWindowLogic::ProfileName(pReg));
    }
}

QVariant RegRowsModel::headerData(const int section, const Qt::Orientation orientation, const int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section > 2) return QVariant();
    if (role == Qt::TextAlignmentRole && section > 0) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    return role == Qt::DisplayRole ? QVariant(headers_[section]) : QVariant();
}

void RegRowsModel::SetHeaders(const QString &sUser, const QString &sPassword, const QString &sProfile) {
    headers_[0] = sUser;
    headers_[1] = sPassword;
    headers_[2] = sProfile;
    // Without this signal the view would go on showing the old titles after a language change.
    emit headerDataChanged(Qt::Horizontal, 0, 2);
}

void RegRowsModel::Reset(std::vector<RegUser *> rows) {
    // The reset pair makes the proxy and the view drop the indexes they hold into the old rows.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void RegRowsModel::Add(RegUser *pReg) {
    // The new row's number is the old size: with 5 rows, row 5 is announced before the vector
    // grows.
    const int iRow = int(rows_.size());
    beginInsertRows(QModelIndex(), iRow, iRow);
    rows_.push_back(pReg);
    endInsertRows();
}

int RegRowsModel::RowOf(const RegUser *pReg) const {
    for (size_t i = 0; i < rows_.size(); i++) {
        if (rows_[i] == pReg) return int(i);
    }
    return -1;
}

int RegRowsModel::Changed(RegUser *pReg) {
    const int iRow = RowOf(pReg);
    if (iRow >= 0) emit dataChanged(index(iRow, 0), index(iRow, 2));
    return iRow;
}

void RegRowsModel::RemoveNick(const char *sNick) {
    // Compares nicks through the stored pointers, so the registration must still exist during this
    // call. The first match ends the loop, and an unknown nick changes nothing.
    for (size_t i = 0; i < rows_.size(); i++) {
        if (strcasecmp(rows_[i]->sNick, sNick) == 0) {
            beginRemoveRows(QModelIndex(), int(i), int(i));
            rows_.erase(rows_.begin() + long(i));
            endRemoveRows();
            return;
        }
    }
}

// --- window ------------------------------------------------------------------

TRegsWindow::TRegsWindow(QWidget *pOwner) : QWidget(pOwner, Qt::Window) {
    RegsForm = this;

    Model = new RegRowsModel(this);
    Sorted = new QSortFilterProxyModel(this);
    Sorted->setSourceModel(Model);
    Sorted->setSortCaseSensitivity(Qt::CaseInsensitive);
    // Added or changed rows are put in their sorted place without another call to sort().
    Sorted->setDynamicSortFilter(true);
    RegList = new QTreeView(this);
    RegList->setModel(Sorted);
    RegList->setRootIsDecorated(false);
    RegList->setItemsExpandable(false);
    RegList->setUniformRowHeights(true);
    RegList->setSelectionBehavior(QAbstractItemView::SelectRows);
    RegList->setSelectionMode(QAbstractItemView::SingleSelection);
    RegList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    RegList->setAllColumnsShowFocus(true);
    RegList->header()->setStretchLastSection(false);
    ButtonNew = new QPushButton(this);
    ButtonModify = new QPushButton(this);
    ButtonRemove = new QPushButton(this);

    QGridLayout *pGrid = new QGridLayout(this);
    pGrid->addWidget(RegList, 0, 0, 1, 3);
    pGrid->addWidget(ButtonNew, 1, 0);
    pGrid->addWidget(ButtonModify, 1, 1);
    pGrid->addWidget(ButtonRemove, 1, 2);

    connect(ButtonNew, &QPushButton::clicked, this, &TRegsWindow::OnNew);
    connect(ButtonModify, &QPushButton::clicked, this, &TRegsWindow::OnModify);
    connect(ButtonRemove, &QPushButton::clicked, this, &TRegsWindow::OnRemove);
    connect(RegList, &QTreeView::doubleClicked, this, &TRegsWindow::OnModify);

    std::vector<RegUser *> rows;
    for (RegUser *pReg = hashRegManager->RegListS; pReg != nullptr; pReg = pReg->next) rows.push_back(pReg);
    Model->Reset(std::move(rows));
    // Until a sort column is set here, the proxy keeps the order of the source model.
    Sorted->sort(0, Qt::AscendingOrder);

    setMinimumSize(612, 426);
    resize(612, 426);
    CenterOnOwner(this, pOwner);  // kept on the owner's screen
    // Needs the buttons, the model and the list, and comes before the column sizing so that the
    // titles are measured too.
    UpdateLanguage();
    RegList->setColumnWidth(0, 200);
    RegList->resizeColumnToContents(1);
    RegList->resizeColumnToContents(2);
}

TRegsWindow::~TRegsWindow() {
    // Clears the port just when it still points here, so another window's registration is left
    // alone.
    if (RegsForm == this) RegsForm = nullptr;
}

void TRegsWindow::UpdateLanguage() {
    setWindowTitle(Lan(LAN_RegUsers));
    ButtonNew->setText(Lan(LAN_New));
    ButtonModify->setText(Lan(LAN_Modify));
    ButtonRemove->setText(Lan(LAN_Remove));
    Model->SetHeaders(Lan(LAN_User), Lan(LAN_Password), Lan(LAN_Profile));
    WidenColumnsToTitles(RegList, 1);
}

void TRegsWindow::RegListAdd(RegUser *pReg) {
    Model->Add(pReg);
    // Add appends, so the new registration is the last row of the source model wherever the proxy
    // shows it.
    FitRow(Model->rowCount() - 1);
}

void TRegsWindow::RegListChanged(RegUser *pReg) { FitRow(Model->Changed(pReg)); }

void TRegsWindow::FitRow(const int iRow) {
    if (iRow < 0) return;
    // The User column keeps its fixed width.
    WidenColumnsToRow(RegList, Sorted->mapFromSource(Model->index(iRow, 0)).row(), 1);
}

void TRegsWindow::RegListRemove(const char *sNick) { Model->RemoveNick(sNick); }

RegUser *TRegsWindow::Selected() const {
    const QModelIndexList rows = RegList->selectionModel()->selectedRows();
    if (rows.isEmpty()) return nullptr;
    // The selection is in sorted order. If the third row shown was the first one added, view row 2
    // maps to source row 0.
    return Model->At(Sorted->mapToSource(rows.first()).row());
}

// A registration that is not in the model leaves the selection as it was.
void TRegsWindow::Select(const RegUser *pReg) {
    const int iRow = Model->RowOf(pReg);
    if (iRow < 0) return;
    const QModelIndex shown = Sorted->mapFromSource(Model->index(iRow, 0));
    RegList->setCurrentIndex(shown);
    RegList->scrollTo(shown);
}

std::vector<RegUser *> TRegsWindow::Shown() const {
    std::vector<RegUser *> v;
    // Walks the proxy from top to bottom and maps each row back, which yields the sorted order.
    for (int i = 0; i < Sorted->rowCount(); i++) v.push_back(Model->At(Sorted->mapToSource(Sorted->index(i, 0)).row()));
    return v;
}

void TRegsWindow::OnNew() { RunNewUserForm(this, nullptr, QString()); }

void TRegsWindow::OnModify() {
    RegUser *pReg = Selected();
    if (pReg == nullptr) return;
    RunNewUserForm(this, pReg, QString());
}

void TRegsWindow::OnRemove() {
    if (!AskYesNo(this, Lan(LAN_AreYouSure) + QStringLiteral(" ?"))) return;
    // Read after the question, not before: the list can change while the dialog is open, and an
    // older pointer might then be stale.
    RegUser *pReg = Selected();
    if (pReg == nullptr) return;
    // The row is not erased here; it goes when RegListRemove is called with the nick.
    RegsWindowLogic::Remove(pReg);
}

void OpenRegsForm(QWidget *pOwner) {
    OpenModeless(RegsForm, "RegsForm", [pOwner] { return new TRegsWindow(pOwner); });
}
