// The settings dialog: a tree of 13 pages at the left, the selected page beside it, Accept and
// Discard below the tree. Modal; opened, run and deleted by the main window's Settings button.
//
// Every control is built from the rows of gui/Tsettingformrows.h, with the row's name as its
// objectName; what the controls hold and which are enabled is SettingFormLogic's, which this
// form shows and feeds with the operator's input. A page takes its texts and values at its
// first selection only (page 0 in the constructor); the caption stays "Settings" in every
// language. Accept stores (SettingFormLogic::ApplySettings) and closes; Discard and the close
// box store nothing. Window thread only.
#pragma once

#include <QDialog>

#include <string>
#include <unordered_map>

#include "gui/Tsettingformlogic.h"

class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QPushButton;

class TSettingForm : public QDialog {
    Q_OBJECT

public:
    // Without a port, Accept's rebuilds go to the hub.
    TSettingForm(QWidget *pOwner, SetMan &store, SettingApplyPort *pPort = nullptr);
    ~TSettingForm() override;

    SettingFormLogic &Logic() { return logic; }
    // The widget of a control, group box or label by its name (a number's edit name gives its
    // spin box); nullptr when unknown.
    QWidget *Control(const char *sName) const;
    // Page of the selected tree node.
    size_t CurrentPage() const;
    void SelectPage(size_t szPage);

    void LocalizePage(size_t szPage);
    // Load: the page's values from the store into the controls (its rules run); store: the
    // page's values into the store.
    void TransferPage(size_t szPage, bool bLoad);
    void ApplySettings();

    QTreeWidget *SettingTree;
    QStackedWidget *SettingPanels;
    QPushButton *SettingAccept, *SettingDiscard;

protected:
    void keyPressEvent(QKeyEvent *pEvent) override;
    void showEvent(QShowEvent *pEvent) override;

private:
    SettingFormLogic logic;
    QWidget *controls[SETTING_CONTROLS];
    std::unordered_map<std::string, QWidget *> named;
    QTreeWidgetItem *nodes[SETTING_PAGES];
    std::string sMotdLineEnd;
    bool bShowing;      // controls are being filled from the values: no input to take

    void BuildControls();
    void BuildPage(size_t szPage, QWidget *pPanel);
    void ShowValues(size_t szPage);
    void MakeReady(size_t szPage);
    void TakeInput(size_t szRow);
    void SettingTreeChange(QTreeWidgetItem *pNode);
    void SettingAcceptClick();
    void SettingDiscardClick();
    void CheckIPCheckClick(bool bChecked);
};

inline TSettingForm *SettingForm = nullptr;
