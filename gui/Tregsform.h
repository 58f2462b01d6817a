// The registered users window: a modeless list of every registration (nick,
// a fixed password mask, profile name), sorted by nick ignoring case, with
// New, Modify (also on a double click) and Remove.
//
// Never refreshed as a whole: the store and every other writer keep it in
// step through the RegsForm port (RegListAdd, RegListChanged, RegListRemove).
// Rows hold the registration and read it when painted, so a row always shows
// the registration's current nick and its profile's current name. The window
// sets RegsForm while it exists and frees itself when closed. Window thread only.
#pragma once

#include <QAbstractTableModel>
#include <QWidget>

#include <vector>

#include "gui/Guiport.h"

class QPushButton;
class QSortFilterProxyModel;
class QTreeView;

class RegRowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit RegRowsModel(QObject *pParent);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void SetHeaders(const QString &sUser, const QString &sPassword, const QString &sProfile);
    void Reset(std::vector<RegUser *> rows);
    void Add(RegUser *pReg);
    // The row of a registration repainted; its row, or -1 when it has none.
    int Changed(RegUser *pReg);
    void RemoveNick(const char *sNick);
    RegUser *At(int iRow) const { return rows_[size_t(iRow)]; }
    int RowOf(const RegUser *pReg) const;

private:
    std::vector<RegUser *> rows_;
    QString headers_[3];
};

class TRegsWindow : public QWidget, public TRegsForm {
    Q_OBJECT
public:
    explicit TRegsWindow(QWidget *pOwner);
    ~TRegsWindow() override;

    void RegListAdd(RegUser *pReg) override;
    void RegListChanged(RegUser *pReg) override;
    void RegListRemove(const char *sNick) override;
    void UpdateLanguage() override;

    void OnNew();
    void OnModify();
    void OnRemove();

    // The registration of the selected row, or null; selecting a registration's row.
    RegUser *Selected() const;
    void Select(const RegUser *pReg);
    // The registrations in the order shown.
    std::vector<RegUser *> Shown() const;

    QTreeView *RegList;
    RegRowsModel *Model;
    QSortFilterProxyModel *Sorted;
    QPushButton *ButtonNew, *ButtonModify, *ButtonRemove;

private:
    // The Password and Profile columns widened to a row of the model (-1: none).
    void FitRow(int iRow);
};

// The main window's opener: focuses an open window, else creates and shows it.
void OpenRegsForm(QWidget *pOwner);
