// The main window's Settings button: the dialog runs modally while the hub keeps serving, is
// deleted afterwards, and a hub name accepted in it shows in the main window's caption.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "foundation/Settingmanager.h"
#include "gui/Frmhub.h"
#include "gui/Tsettingform.h"
#include "tests/gui/support/Hubformfixture.h"

namespace {

using guitest::HubFormTest;

TEST_F(HubFormTest, SettingsButtonRunsTheDialogModallyAndAcceptRenamesTheWindow) {
    ASSERT_TRUE(Serve());
    bool bLockWhileOpen = false, bModal = false;
    QTimer::singleShot(0, [&] {
        ASSERT_NE(SettingForm, nullptr);
        bModal = SettingForm->isModal();
        hubtest::Client &c = Connect();
        bLockWhileOpen = WaitFor(c, "Pk=Quivan|");
        auto *pName = qobject_cast<QLineEdit *>(SettingForm->Control("HubName"));
        ASSERT_NE(pName, nullptr);
        pName->selectAll();
        QTest::keyClicks(pName, "Renamed hub");
        SettingForm->SettingAccept->click();
    });
    form->SettingsButton->click();
    EXPECT_EQ(SettingForm, nullptr);
    EXPECT_TRUE(bModal);
    EXPECT_TRUE(bLockWhileOpen);
    EXPECT_EQ(std::string(SettingManager->sTexts[SETTXT_HubName]), "Renamed hub");
    EXPECT_TRUE(form->windowTitle().endsWith(" | Renamed hub")) << form->windowTitle().toStdString();
}

} // namespace
