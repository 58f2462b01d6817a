// The range-bans window: the twin of the bans window over the range list.
// Sets RangeBansForm while it exists and frees itself when closed. Window
// thread only.
#pragma once

#include <QWidget>

#include "gui/Guiport.h"
#include "gui/Tbansform.h"

class QPushButton;
class QTreeView;
struct RangeBanItem;

class TRangeBansForm : public QWidget, public TLanguageForm {
    Q_OBJECT
public:
    explicit TRangeBansForm(QWidget *pOwner);
    ~TRangeBansForm() override;

    void UpdateLanguage() override;

    void OnRefreshRangeBans();
    void OnNew();
    void OnModify();
    void OnRemove();
    void OnClearTempRangeBans();
    void OnClearPermRangeBans();

    QPushButton *ButtonRefreshRangeBans, *ClearTempRangeBan, *ClearPermRangeBan;
    QPushButton *ButtonNew, *ButtonModify, *ButtonRemove;
    QTreeView *RangeBans;
    BanRowsModel *Model;

private:
    BanRowsModel::Row RowOf(RangeBanItem *pRangeBan) const;
};

// The main window's opener: focuses an open window, else creates and shows it.
void OpenRangeBansForm(QWidget *pOwner);
