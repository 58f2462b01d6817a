// The profile manager: a modal window over the profile store: add, rename,
// remove and reorder profiles and set each of the 56 named rights. Every
// change goes to the store at once; the store reports each change back
// (AddProfileItem, RemoveProfileItem, SetPermissionCheck, RenameProfile,
// MoveProfileItem), also when a script made it, and only those reports change
// the lists, so the window and the store never disagree. Rows are set under a
// signal blocker, so setting one is never taken for the operator's tick.
// ProfileManForm points at it while it runs. Window thread only.
#pragma once

#include <QDialog>

#include <vector>

#include "gui/Guiport.h"

class QListWidget;
class QListWidgetItem;
class QPushButton;

class TProfileManWindow : public QDialog, public TProfileManForm {
    Q_OBJECT
public:
    explicit TProfileManWindow(QWidget *pOwner);

    void AddProfileItem(ProfileItem *pProfile) override;
    void RemoveProfileItem(uint16_t ui16Profile) override;
    void SetPermissionCheck(uint16_t ui16Profile, uint16_t ui16Right, bool bValue) override;
    void RenameProfile(uint16_t ui16Profile, const char *sName) override;
    void MoveProfileItem(uint16_t ui16From, uint16_t ui16To) override;
    void UpdateLanguage() override;

    void ProfListClick();
    void ProfilesChClickCheck(QListWidgetItem *pItem);
    void ProfileSetAllClick();
    void ProfileClearAllClick();
    void ProfileAddClick();
    void ProfileRenameClick();
    void ProfileRemoveClick();
    void ProfileMoveUp();
    void ProfileMoveDown();
    void UpdateMoveButtons();

    QPushButton *ProfileUp, *ProfileDown, *ProfileAdd, *btnRename, *ProfileRemove, *ProfileSetAll, *ProfileClearAll;
    QListWidget *ProfList, *ProfilesCh;

private:
    void RefillProfList();
    void SetAllPermissions(bool bValue);

    std::vector<ProfileItem *> names_;  // the profiles in profile order, as ProfList shows them
};

// The main window's opener: created into ProfileManForm, run modally, deleted.
void OpenProfileManForm(QWidget *pOwner);
