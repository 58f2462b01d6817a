// The registered-user editor: a small modal tool dialog that registers a nick
// (add mode) or changes a registration's nick, password and profile (modify
// mode). Rules in gui/Tnewuserformlogic.h. While it exists newUserForm points
// at it. Window thread only.
#pragma once

#include <QDialog>

#include <string>

#include "gui/Guiport.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TnewUserForm : public QDialog, public TLanguageForm {
    Q_OBJECT
public:
    static constexpr int CLIENT_WIDTH = 175, CLIENT_HEIGHT = 151;

    explicit TnewUserForm(QWidget *pOwner);

    // Modify mode, bound to the registration of this nick, its fields filled in.
    void BindTo(const RegUser *pReg);
    void UpdateLanguage() override;
    void ButtonAcceptClick();

    QLabel *NickName, *Password, *UserProfile;
    QLineEdit *Nick, *Pass;
    QComboBox *Profile;
    QPushButton *ButtonAccept, *ButtonDiscard;

protected:
    void showEvent(QShowEvent *pEvent) override;

private:
    void FillProfiles();

    bool bModify = false;
    std::string sOpenedNick;
};

// Creates the editor into newUserForm, binds it to pReg (modify) or fills the
// nick (add; may be empty), runs it modally and deletes it.
void RunNewUserForm(QWidget *pOwner, const RegUser *pReg, const QString &sNick);
