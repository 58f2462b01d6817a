// Text-file commands: which files of texts/ become commands, and what a match queues to the user.
#include <gtest/gtest.h>

#include <string>

#include "foundation/Languagemanager.h"
#include "foundation/Settingmanager.h"
#include "protocol/Textfilemanager.h"
#include "server/User.h"
#include "tests/support/Tempdir.h"

namespace {

// Runs the text-file manager against one User object that is never connected: replies are read
// straight from its send buffer. The managers are rebuilt for each test, so a setting changed in
// one test does not carry over.
class TextFilesTest : public testing::Test {
protected:
    void SetUp() override {
        SettingManager = new SetMan();
        LanguageManager = new LangMan();
        SettingManager->UpdateAll();
        SettingManager->bBools[SETBOOL_EnableTextFiles] = true;
        SettingManager->bBools[SETBOOL_SendTextFilesAsPm] = false;
        UserSetNick(&user_, "alice", 5);
        user_.ui8LoginState = STATE_ONLINE;
    }
    // Fixture members are destroyed after TearDown, so the destructors of user_ and files_ run
    // with both globals already null.
    void TearDown() override {
        delete LanguageManager;
        LanguageManager = nullptr;
        delete SettingManager;
        SettingManager = nullptr;
    }
    // Returns what was queued since the last call. Only the length is reset and the buffer stays
    // allocated; sendbuf may still be null when nothing was ever queued.
    std::string Queued() {
        std::string s(user_.sendbuf != nullptr ? user_.sendbuf : "", user_.ui32SendBufDataLen);
        user_.ui32SendBufDataLen = 0;
        return s;
    }
    // The word is copied because the command takes a writable pointer.
    bool Ask(const char *sWord, bool bFromPm = false) {
        std::string w(sWord);
        return files_.ProcessTextFilesCmd(&user_, w.data(), bFromPm);
    }

    TempHubDir dir_;
    User user_;
    TextFileMan files_;
};

TEST_F(TextFilesTest, NonEmptyTxtFilesBecomeCommandsIgnoringCase) {
    dir_.Write("texts/rules.txt", "Be nice\r\nNo spam");
    dir_.Write("texts/empty.txt", "");
    dir_.Write("texts/notes.md", "not a text file");
    dir_.Write("texts/FAQ.TXT", "Read the FAQ");
    files_.RefreshTextFiles();

    const char *hubSec = SettingManager->sPreTexts[SETPRETXT_HubSec];
    ASSERT_NE(hubSec, nullptr);
    EXPECT_TRUE(Ask("RULES"));
    EXPECT_EQ(Queued(), std::string("<") + hubSec + "> Be nice\r\nNo spam|");
    EXPECT_TRUE(Ask("faq"));
    EXPECT_EQ(Queued(), std::string("<") + hubSec + "> Read the FAQ|");

    // In order: an empty file, another extension, a mere prefix, the name with its extension, and
    // no word at all. A miss must also queue nothing.
    for (const char *w : {"empty", "notes", "rule", "rules.txt", ""}) {
        EXPECT_FALSE(Ask(w)) << w;
        EXPECT_EQ(Queued(), "") << w;
    }
}

TEST_F(TextFilesTest, PrivateMessageWhenAskedByPmOrBySetting) {
    dir_.Write("texts/rules.txt", "Be nice");
    files_.RefreshTextFiles();
    const std::string hubSec = SettingManager->sPreTexts[SETPRETXT_HubSec];
    const std::string pm = "$To: alice From: " + hubSec + " $<" + hubSec + "> Be nice|";

    // The setting is still off here, so the private form comes from bFromPm alone; below, the
    // setting alone causes it.
    EXPECT_TRUE(Ask("rules", true));
    EXPECT_EQ(Queued(), pm);
    SettingManager->bBools[SETBOOL_SendTextFilesAsPm] = true;
    EXPECT_TRUE(Ask("rules"));
    EXPECT_EQ(Queued(), pm);
}

TEST_F(TextFilesTest, RefreshNeedsTheSwitchAndRebuildsTheList) {
    dir_.Write("texts/rules.txt", "Be nice");
    // The switch is read when the list is built: the file exists, but this refresh leaves no
    // command for it.
    SettingManager->bBools[SETBOOL_EnableTextFiles] = false;
    files_.RefreshTextFiles();
    EXPECT_FALSE(Ask("rules"));

    SettingManager->bBools[SETBOOL_EnableTextFiles] = true;
    files_.RefreshTextFiles();
    EXPECT_TRUE(Ask("rules"));
    Queued();

    // A reload drops files that are gone and picks up new content.
    dir_.Write("texts/rules.txt", "");
    dir_.Write("texts/motd2.txt", "Hello");
    files_.RefreshTextFiles();
    // rules.txt is still on disk but now empty, so a miss shows that the entry from the previous
    // refresh was discarded.
    EXPECT_FALSE(Ask("rules"));
    EXPECT_TRUE(Ask("motd2"));
}

}  // namespace
