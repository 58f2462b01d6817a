/*
 * Checks the fixture itself: the stores exist when a test begins, and a text changed in memory
 * reaches cfg/Settings.xml in the temporary folder once FinalClose() has run.
 */
#include "tests/gui/support/Storesfixture.h"

#include "foundation/Hashregmanager.h"
#include "foundation/Languagemanager.h"
#include "foundation/Settingmanager.h"
#include "gui/Guitexts.h"

using StoresFixture = guitest::StoresTest;

TEST_F(StoresFixture, StoresExistInTheTemporaryFolderAndCloseSaves) {
    ASSERT_NE(SettingManager, nullptr);
    ASSERT_NE(hashRegManager, nullptr);
    EXPECT_EQ(Lan(LAN_Ready), QString("Ready"));
    SettingManager->SetText(SETTXT_HubName, "Fixture hub");
    ServerMan::FinalClose();
    EXPECT_NE(dir.Read("cfg/Settings.xml").find("Fixture hub"), std::string::npos);
}
