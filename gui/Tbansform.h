// The bans window: a modeless list of every stored nick and IP ban as of its
// last refresh, with New, Modify, Remove and the two clears.
//
// Rows live in a table model: each holds its record's pointer and serial and
// the texts built when the row was added or rewritten. A row acts on its
// record only when the store still holds that pointer with that serial, so a
// record deleted and replaced at the same address is never taken for it.
// The window sets BansForm while it exists and frees itself when closed.
// Window thread only.
#pragma once

#include <QAbstractTableModel>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

#include "gui/Guiport.h"

class QPushButton;
class QTreeView;
struct BanItem;

// Rows of a ban list: record, serial and the column texts.
class BanRowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Row {
        void *pItem;
        uint64_t ui64Serial;
        std::vector<QString> texts;
    };

    explicit BanRowsModel(int iColumns, QObject *pParent);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void SetHeaders(std::vector<QString> headers);
    void Reset(std::vector<Row> rows);
    void Append(Row row);
    void Rewrite(int iRow, Row row);
    void Remove(int iRow);
    const Row &At(int iRow) const { return rows_[size_t(iRow)]; }

private:
    int iColumns_;
    std::vector<QString> headers_;
    std::vector<Row> rows_;
};

// The list view both ban windows use: whole rows, one selected, uniform row heights.
QTreeView *NewBanListView(QWidget *pParent, BanRowsModel *pModel);
// The selected row, or -1.
int SelectedRow(const QTreeView *pView);
// The two clears' question: "Are you sure ?", caption "Quivan", No by default.
bool AskSureToClear(QWidget *pParent);
// Both ban windows' layout and size: refresh and the two clears above the list, New, Modify and
// Remove below it.
void LayOutBanList(QWidget *pForm, QPushButton *const pTop[3], QTreeView *pList, QPushButton *const pBottom[3]);
// After the buttons took their texts: the window at least as wide as they need to show whole.
void FitBanListButtons(QWidget *pForm);
// A row's column texts, converted from the hub's bytes.
std::vector<QString> RowTexts(const std::string *pTexts, size_t szCount);
// Each column as wide as its contents.
void FitColumns(QTreeView *pView, int iColumns);
// Widens the columns from iFirst on to the texts of one row of the view's model (never narrows
// them): a row added or rewritten reads whole without measuring every row again.
void WidenColumnsToRow(QTreeView *pView, int iRow, int iFirst = 0);
// The same for the column titles (a language change).
void WidenColumnsToTitles(QTreeView *pView, int iFirst = 0);

class TBansForm : public QWidget, public TLanguageForm {
    Q_OBJECT
public:
    explicit TBansForm(QWidget *pOwner);
    ~TBansForm() override;

    void UpdateLanguage() override;

    void OnRefreshBans();
    void OnNew();
    void OnModify();
    void OnRemove();
    void OnClearTempBans();
    void OnClearPermBans();

    QPushButton *ButtonRefreshBans, *ClearTempBan, *ClearPermBan;
    QPushButton *ButtonNew, *ButtonModify, *ButtonRemove;
    QTreeView *Bans;
    BanRowsModel *Model;

private:
    BanRowsModel::Row RowOf(BanItem *pBan) const;
};

// The main window's opener: focuses an open window, else creates and shows it.
void OpenBansForm(QWidget *pOwner);
