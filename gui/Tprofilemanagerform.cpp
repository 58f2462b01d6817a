/*
 * Shows the profiles in one list and the rights of the selected one as check boxes in another, and
 * turns clicks into calls on ProfileMan. A click handler passes the current row as the profile
 * index, so names_, ProfList and the store's table must keep the same order. The store's answers
 * arrive through the five report methods, which update names_ and the rows. ProfListClick is the
 * common way to reload the check boxes from the store, and code that moves the selection under a
 * signal blocker calls it by hand.
 */
#include "gui/Tprofilemanagerform.h"

#include <QGridLayout>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>

#include <iterator>

#include "foundation/Profilemanager.h"
#include "gui/Cp1252.h"
#include "gui/Guitexts.h"
#include "gui/Openers.h"
#include "gui/Prompter.h"
#include "gui/Tprofilemanagerformlogic.h"
#include "gui/Wraptexts.h"

namespace {

// Reverse of indexing ProfileRightRows: it searches for the row that shows a right. Right 0, for
// example, is found at row 50. A right without a row gives -1, which the caller must test before
// asking for an item.
int RowOfRight(const uint16_t ui16Right) {
    for (int i = 0; i < 56; i++) {
        if (ProfileRightRows[i].ui8Right == ui16Right) return i;
    }
    return -1;
}

}  // namespace

TProfileManWindow::TProfileManWindow(QWidget *pOwner) : QDialog(pOwner) {
    ProfileUp = new QPushButton(this);
    ProfileDown = new QPushButton(this);
    ProfList = new QListWidget(this);
    ProfileAdd = new QPushButton(this);
    btnRename = new QPushButton(this);
    ProfileRemove = new QPushButton(this);
    ProfilesCh = new QListWidget(this);
    // Long rights wrap in the list's width.
    ProfilesCh->setWordWrap(true);
    ProfilesCh->setResizeMode(QListView::Adjust);
    ProfilesCh->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ProfilesCh->setItemDelegate(new WrapItemDelegate(ProfilesCh));
    ProfileSetAll = new QPushButton(this);
    ProfileClearAll = new QPushButton(this);

    QGridLayout *pGrid = new QGridLayout(this);
    pGrid->addWidget(ProfileUp, 0, 0);
    pGrid->addWidget(ProfileDown, 0, 1);
    pGrid->addWidget(ProfList, 1, 0, 1, 3);
    pGrid->addWidget(ProfileAdd, 2, 0);
    pGrid->addWidget(btnRename, 2, 1);
    pGrid->addWidget(ProfileRemove, 2, 2);
    pGrid->addWidget(ProfilesCh, 0, 3, 2, 2);
    pGrid->addWidget(ProfileSetAll, 2, 3);
    pGrid->addWidget(ProfileClearAll, 2, 4);
    pGrid->setColumnStretch(3, 1);
    pGrid->setColumnStretch(4, 1);

    // The 56 right rows; UpdateLanguage below gives them their texts.
    for (size_t i = 0; i < std::size(ProfileRightRows); i++) {
        // Constructing an item with the list as parent also appends it, so row i stands for
        // ProfileRightRows[i]. This runs before itemChanged is connected, so the initial unticking
        // writes nothing to the store.
        QListWidgetItem *pItem = new QListWidgetItem(ProfilesCh);
        pItem->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        pItem->setCheckState(Qt::Unchecked);
    }

    for (uint16_t i = 0; i < ProfileMan->iProfileCount; i++) names_.push_back(ProfileMan->ProfilesTable[i]);
    RefillProfList();

    connect(ProfList, &QListWidget::currentRowChanged, this, &TProfileManWindow::ProfListClick);
    connect(ProfilesCh, &QListWidget::itemChanged, this, &TProfileManWindow::ProfilesChClickCheck);
    connect(ProfileSetAll, &QPushButton::clicked, this, &TProfileManWindow::ProfileSetAllClick);
    connect(ProfileClearAll, &QPushButton::clicked, this, &TProfileManWindow::ProfileClearAllClick);
    connect(ProfileAdd, &QPushButton::clicked, this, &TProfileManWindow::ProfileAddClick);
    connect(btnRename, &QPushButton::clicked, this, &TProfileManWindow::ProfileRenameClick);
    connect(ProfileRemove, &QPushButton::clicked, this, &TProfileManWindow::ProfileRemoveClick);
    connect(ProfileUp, &QPushButton::clicked, this, &TProfileManWindow::ProfileMoveUp);
    connect(ProfileDown, &QPushButton::clicked, this, &TProfileManWindow::ProfileMoveDown);

    {
        // Selecting the first row is kept silent and followed by one explicit ProfListClick. With
        // no profiles the row is -1 and ProfListClick returns early, which is why
        // UpdateMoveButtons is also called on its own.
        const QSignalBlocker block(ProfList);
        ProfList->setCurrentRow(names_.empty() ? -1 : 0);
    }
    ProfListClick();
    UpdateMoveButtons();
    UpdateLanguage();

    setMinimumSize(612, 426);
    resize(612, 426);
}

// Rebuilds the rows from names_. Clearing a list changes its current row, and the blocker keeps
// that from running ProfListClick halfway through the rebuild.
void TProfileManWindow::RefillProfList() {
    const QSignalBlocker block(ProfList);
    ProfList->clear();
    for (const ProfileItem *pProfile : names_) ProfList->addItem(FromHub(pProfile->sName));
}

void TProfileManWindow::UpdateLanguage() {
    setWindowTitle(Lan(LAN_ProfileMan));
    ProfileUp->setText(Lan(LAN_MoveUp));
    ProfileDown->setText(Lan(LAN_MoveDown));
    ProfileAdd->setText(Lan(LAN_Add));
    btnRename->setText(Lan(LAN_Rename));
    ProfileRemove->setText(Lan(LAN_Remove));
    ProfileSetAll->setText(Lan(LAN_SetAll));
    ProfileClearAll->setText(Lan(LAN_ClearAll));
    // QListWidget emits itemChanged for a new text as well as for a new tick. Without the blocker
    // each relabelled row would reach ProfilesChClickCheck and write its right to the store again.
    const QSignalBlocker block(ProfilesCh);
    for (int i = 0; i < 56; i++) ProfilesCh->item(i)->setText(Lan(ProfileRightRows[i].eText));
}

// Loads the 56 ticks from the store's own table, not from anything cached in the window. With no
// valid selection it returns at once, leaving both the ticks and the move buttons as they are.
void TProfileManWindow::ProfListClick() {
    const int iSel = ProfList->currentRow();
    if (iSel < 0 || iSel >= int(ProfileMan->iProfileCount)) return;
    const ProfileItem *pProfile = ProfileMan->ProfilesTable[iSel];
    {
        const QSignalBlocker block(ProfilesCh);
        for (int i = 0; i < 56; i++) {
            ProfilesCh->item(i)->setCheckState(pProfile->bPermissions[ProfileRightRows[i].ui8Right] != 0 ? Qt::Checked
                                                                                                      : Qt::Unchecked);
        }
    }
    UpdateMoveButtons();
}

void TProfileManWindow::UpdateMoveButtons() {
    const MoveButtons b = ProfileManLogic::UpdateMoveButtons(ProfList->currentRow(), ProfList->count());
    ProfileUp->setEnabled(b.bUp);
    ProfileDown->setEnabled(b.bDown);
}

// Handles a tick made by the operator. The row number picks the right through ProfileRightRows, so
// a tick in row 50 sets right 0 of the selected profile.
void TProfileManWindow::ProfilesChClickCheck(QListWidgetItem *pItem) {
    const int iSel = ProfList->currentRow();
    const int iRow = ProfilesCh->row(pItem);
    if (iSel < 0 || iRow < 0) return;
    ProfileMan->SetPermission(uint16_t(iSel), ProfileRightRows[iRow].ui8Right, pItem->checkState() == Qt::Checked);
}

void TProfileManWindow::SetAllPermissions(const bool bValue) {
    const int iSel = ProfList->currentRow();
    if (iSel < 0) return;
    ProfileManLogic::SetAllPermissions(uint16_t(iSel), bValue);
    // Reads the ticks back from the store after the whole batch, so the rows show what it really
    // holds.
    ProfListClick();
}

void TProfileManWindow::ProfileSetAllClick() { SetAllPermissions(true); }

void TProfileManWindow::ProfileClearAllClick() { SetAllPermissions(false); }

void TProfileManWindow::ProfileAddClick() {
    QString sName;
    if (!Prompt().InputBox(this, Lan(LAN_Name), Lan(LAN_NewProfileName), sName) || sName.isEmpty()) return;
    // The temporary byte array from ToHub lives until the end of this statement, which covers the
    // call that reads its pointer. Results other than -1 and -2 give an empty refusal and show no
    // message.
    const std::string sRefusal = ProfileManLogic::AddRefusal(ProfileMan->TryAddProfile(ToHub(sName).constData()));
    if (!sRefusal.empty()) ShowInformation(this, FromHub(sRefusal));
}

void TProfileManWindow::ProfileRenameClick() {
    const int iSel = ProfList->currentRow();
    if (iSel < 0) return;
    // sName carries the current name into the box and the new one out; an empty answer changes
    // nothing.
    QString sName = FromHub(names_[size_t(iSel)]->sName);
    if (!Prompt().InputBox(this, Lan(LAN_Name), Lan(LAN_NewProfileName), sName) || sName.isEmpty()) return;
    const QByteArray bytes = ToHub(sName);
    // The length is that of the converted bytes, not of the QString, and both arguments come from
    // the same local buffer.
    ProfileMan->ChangeProfileName(uint16_t(iSel), bytes.constData(), size_t(bytes.size()));
}

void TProfileManWindow::ProfileRemoveClick() {
    const int iSel = ProfList->currentRow();
    if (iSel < 0) return;
    // Registrations refer to a profile by its index, so one that is still held by any of them is
    // refused with a warning before the store is asked.
    if (ProfileManLogic::ProfileInUse(uint16_t(iSel))) {
        ShowWarning(this, Lan(LAN_Failed), Lan(LAN_ProfileDelFailed));
        return;
    }
    ProfileMan->RemoveProfile(uint16_t(iSel));  // reported back through RemoveProfileItem
}

void TProfileManWindow::ProfileMoveUp() {
    const int iSel = ProfList->currentRow();
    // Testing for more than 0 rules out both no selection (-1) and the first row, which has
    // nothing above it.
    if (iSel > 0) ProfileMan->MoveProfileUp(uint16_t(iSel));  // reported back through MoveProfileItem
}

void TProfileManWindow::ProfileMoveDown() {
    const int iSel = ProfList->currentRow();
    if (iSel >= 0) ProfileMan->MoveProfileDown(uint16_t(iSel));
}

// --- the store's reports -----------------------------------------------------

void TProfileManWindow::AddProfileItem(ProfileItem *pProfile) {
    names_.push_back(pProfile);
    RefillProfList();  // leaves no profile selected; rows and buttons keep their state
}

// Drops the profile from names_ and from the list together, so later row numbers still match. The
// selection goes to the row above: removing row 3 selects row 2, and removing row 0 asks for -1,
// no selection.
void TProfileManWindow::RemoveProfileItem(const uint16_t ui16Profile) {
    if (ui16Profile >= names_.size()) return;
    names_.erase(names_.begin() + ui16Profile);
    {
        const QSignalBlocker block(ProfList);
        // takeItem hands the item over to the caller, so it has to be deleted here.
        delete ProfList->takeItem(ui16Profile);
        ProfList->setCurrentRow(int(ui16Profile) - 1);
    }
    if (ProfList->currentRow() < 0) ProfList->clearSelection();
    ProfListClick();
    // Needed when no row is left selected, since ProfListClick then returns before it reaches the
    // buttons.
    UpdateMoveButtons();
}

void TProfileManWindow::SetPermissionCheck(const uint16_t ui16Profile, const uint16_t ui16Right, const bool bValue) {
    // A report about a profile that isn't selected needs no work here, because ProfListClick reads
    // the store when that profile is chosen.
    if (int(ui16Profile) != ProfList->currentRow()) return;
    const int iRow = RowOfRight(ui16Right);
    if (iRow < 0) return;
    const QSignalBlocker block(ProfilesCh);
    ProfilesCh->item(iRow)->setCheckState(bValue ? Qt::Checked : Qt::Unchecked);
}

void TProfileManWindow::RenameProfile(const uint16_t ui16Profile, const char *sName) {
    if (ui16Profile >= names_.size()) return;
    ProfList->item(ui16Profile)->setText(FromHub(sName));
}

// Exchanges two entries and rewrites just their two texts, so the list items themselves stay in
// place. Either index out of range drops the report.
void TProfileManWindow::MoveProfileItem(const uint16_t ui16From, const uint16_t ui16To) {
    if (ui16From >= names_.size() || ui16To >= names_.size()) return;
    std::swap(names_[ui16From], names_[ui16To]);
    const bool bSelected = ProfList->currentRow() >= 0;
    {
        const QSignalBlocker block(ProfList);
        ProfList->item(ui16From)->setText(FromHub(names_[ui16From]->sName));
        ProfList->item(ui16To)->setText(FromHub(names_[ui16To]->sName));
        // After the operator moves the selected row 2 up, the current row becomes 1, so another
        // click moves the same profile again.
        if (bSelected) ProfList->setCurrentRow(ui16To);
    }
    if (bSelected) ProfListClick();
    UpdateMoveButtons();
}

void OpenProfileManForm(QWidget *pOwner) {
    TProfileManWindow *pWindow =
        CreateWindowOrDie("ProfileManForm", [pOwner] { return new TProfileManWindow(pOwner); });
    // Set before the modal loop starts and cleared before the delete, so the global doesn't point
    // at a destroyed window.
    ProfileManForm = pWindow;
    ExecCentred(pWindow);
    ProfileManForm = nullptr;
    delete pWindow;
}
