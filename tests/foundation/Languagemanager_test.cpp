/*
 * Checks the table of hub texts: built-in English strings indexed by LAN_ constants, which XML
 * files in the language folder can override. LoadLanguage finds a file by name, matches each
 * entry's Name attribute against LangTextIds and replaces the text and its length together. Loads
 * stack on one another, and only an empty name brings the English texts back, so tests that need a
 * fresh start ask for that first. The last test goes through the settings object instead, which
 * reaches the table by way of the global LanguageManager pointer.
 */
#include "foundation/Languagemanager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "foundation/Settingmanager.h"
#include "tests/support/Tempdir.h"

namespace {

// Builds the string from the stored length, not from the terminator, so a text and length that
// disagree show up in the comparison.
std::string LangText(const LangMan & l, size_t i) { return std::string(l.sTexts[i], l.ui16TextsLens[i]); }

// The root name is a parameter so that a test can produce a well-formed document with the wrong
// root element. The body goes in unescaped and must already be valid XML.
std::string LanguageXml(const std::string & body, const char * root = "Language") {
    return std::string("<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\" ?>\n<") + root + ">" + body +
        "</" + root + ">\n";
}

std::string Entry(const char * sId, const std::string & sText) {
    return std::string("<String Name=\"") + sId + "\">" + sText + "</String>";
}

TEST(LangManTable, IdsAndBuiltinTexts) {
    // The index of a text is its position in two parallel arrays, so adding, removing or moving an
    // id shifts the numbers checked below.
    EXPECT_EQ(LAN_IDS_END, 773);
    struct Row {
        size_t szIdx;
        const char * sId;
        const char * sText;
    };
    const Row rows[] = {
        { LAN_ThisHubIsRunning, "ThisHubIsRunning", "This hub is running" },
        { LAN_MOTD_motd, "MOTD(motd)", "MOTD (message of the day)" },
        { LAN_IP, "IP", "IP" },
        { LAN_BannedBy, "BannedBy", "Banned by" },
        { LAN_MinutesLwr, "MinutesLwr", "minutes" },
        { LAN_SecLwr, "SecLwr", "sec" },
        { LAN_MinLwr, "MinLwr", "min" },
        { LAN_YearsLwr, "YearsLwr", "years" },
        { LAN_DayLwr, "DayLwr", "day" },
        { LAN_HourLwr, "HourLwr", "hour" },
        { LAN_SorryPermBanned, "SorryPermBanned", "Sorry you are permanently banned" },
        { LAN_SorryTempBanned, "SorryTempBanned", "Sorry you have temp ban with remaining time" },
        { LAN_UpTime, "UpTime", "UpTime" },
        { LAN_Users, "Users", "Users" },
        { LAN_OpenQuivanHomepage, "OpenQuivanHomepage", "Open Quivan homepage" },
        { LAN_Your_ASS_is_banned, "Your ASS is banned", "Your ASS is banned" },
        { LAN_To_IP, "To IP", "To IP" },
        { LAN_LogScriptErrors, "LogScriptErrors", "Save script errors to log" },
        { LAN_NoBadCharsInNick, "NoBadCharsInNick", "No $<>:?*\"/\\ pipe and <space> in nickname!" },
    };
    // Runs parallel to rows, entry for entry: the last row, NoBadCharsInNick, pairs with 253. The
    // loop bound comes from rows alone, so both lists must grow together.
    const size_t expectIdx[] = { 0, 2, 41, 43, 116, 137, 149, 165, 170, 172, 173, 174, 175, 498, 524, 568, 703, 772, 253 };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
        SCOPED_TRACE(rows[i].sId);
        EXPECT_EQ(rows[i].szIdx, expectIdx[i]);
        EXPECT_STREQ(LangTextIds[rows[i].szIdx], rows[i].sId);
        EXPECT_STREQ(LangEnglishTexts[rows[i].szIdx], rows[i].sText);
    }

    LangMan lang;
    for (size_t i = 0; i < LAN_IDS_END; i++) {
        // Asserted rather than expected, because strlen below needs a valid pointer.
        ASSERT_NE(lang.sTexts[i], nullptr) << i;
        EXPECT_GE(lang.ui16TextsLens[i], 1) << LangTextIds[i];
        EXPECT_LE(lang.ui16TextsLens[i], LangMan::MAX_TEXT_LEN) << LangTextIds[i];
        EXPECT_EQ(lang.ui16TextsLens[i], strlen(lang.sTexts[i])) << LangTextIds[i];
        EXPECT_STREQ(lang.sTexts[i], LangEnglishTexts[i]);
        // Compares each id with all earlier ones, 773 * 772 / 2 = 298378 pairs. A repeated id
        // would leave it unclear which text a file entry replaces.
        for (size_t j = 0; j < i; j++) {
            ASSERT_STRNE(LangTextIds[i], LangTextIds[j]) << "duplicate id";
        }
    }
}

class LangManTest : public ::testing::Test {
protected:
    // Declared before lang, so the folder exists when the table is constructed and is removed only
    // after the table is gone.
    TempHubDir dir;
    LangMan lang;
};

TEST_F(LangManTest, FileEntries) {
    // Each entry tries one rule. A text of 128 characters is taken and one of 129 refused; an
    // empty text, a missing Name, an unknown id and an id in the wrong letter case change nothing.
    // The element's own name does not matter, since Item works as well as String.
    dir.Write("language/Test.xml", LanguageXml(
        Entry("HubName", std::string(128, 'n')) +
        Entry("HubTopic", std::string(129, 't')) +
        "<Other Name=\"HubAddress\"></Other>" +
        "<Item Name=\"thishubisrunning\">lower case</Item>" +
        "<Item>no name</Item>" +
        "<Item Name=\"MOTD(motd)\">Nachricht des Tages</Item>" +
        "<Item Name=\"Your ASS is banned\">Gesperrt</Item>" +
        "<Item Name=\"UpTime\" Extra=\"x\">first</Item>" +
        "<Item Name=\"UpTime\">Laufzeit<Nested>ignored</Nested></Item>" +
        "<Item Name=\"NoSuchId\">whatever</Item>"));
    lang.LoadLanguage("Test");

    EXPECT_EQ(LangText(lang, LAN_HubName), std::string(128, 'n'));
    EXPECT_STREQ(lang.sTexts[LAN_HubTopic], "Hub topic");
    EXPECT_STREQ(lang.sTexts[LAN_HubAddress], LangEnglishTexts[LAN_HubAddress]);
    EXPECT_STREQ(lang.sTexts[LAN_ThisHubIsRunning], "This hub is running");
    EXPECT_STREQ(lang.sTexts[LAN_MOTD_motd], "Nachricht des Tages");
    EXPECT_STREQ(lang.sTexts[LAN_Your_ASS_is_banned], "Gesperrt");
    // The later UpTime entry is the one left standing, and the text of the nested element is not
    // joined to it.
    EXPECT_STREQ(lang.sTexts[LAN_UpTime], "Laufzeit");
}

TEST_F(LangManTest, UnreadableFilesChangeNothing) {
    dir.Write("language/Root.xml", LanguageXml(Entry("UpTime", "x"), "Sprache"));
    dir.Write("language/Broken.xml", "<Language><String Name=\"UpTime\">x</String>");
    // Three ways to fail: a root other than Language, a root that is never closed, and no file at
    // all. One table serves all three rounds because none of them may alter it.
    for (const char * sName : { "Root", "Broken", "Missing" }) {
        lang.LoadLanguage(sName);
        EXPECT_STREQ(lang.sTexts[LAN_UpTime], "UpTime") << sName;
    }
}

TEST_F(LangManTest, LayeringAndEnglishAgain) {
    dir.Write("language/Full.xml", LanguageXml(Entry("UpTime", "Laufzeit") + Entry("Users", "Benutzer")));
    dir.Write("language/Part.xml", LanguageXml(Entry("UpTime", "Betriebszeit")));
    lang.LoadLanguage("Full");
    // Part names only UpTime, so Users must still hold the text from Full: a load overrides the
    // entries it finds and does not reset the rest.
    lang.LoadLanguage("Part");
    EXPECT_STREQ(lang.sTexts[LAN_UpTime], "Betriebszeit");
    EXPECT_STREQ(lang.sTexts[LAN_Users], "Benutzer");
    lang.LoadLanguage("");
    for (size_t i = 0; i < LAN_IDS_END; i++) {
        ASSERT_STREQ(lang.sTexts[i], LangEnglishTexts[i]);
    }
}

// Found as Windows finds it: the exact name first, then the name in any letter case.
TEST_F(LangManTest, FileNameLetterCase) {
    dir.Write("language/Russian.XML", LanguageXml(Entry("UpTime", "upper")));
    dir.Write("language/Mixed.xml", LanguageXml(Entry("UpTime", "exact")));
    dir.Write("language/MIXED.xml", LanguageXml(Entry("UpTime", "other case")));
    // "russian" finds Russian.XML although both name and extension differ in case. Mixed and MIXED
    // each get their own file because an exact match wins. "Russia" is only a prefix, matches
    // nothing and leaves the English text.
    const struct {
        const char * sName;
        const char * sUpTime;
    } cases[] = { { "Russian", "upper" }, { "russian", "upper" }, { "Mixed", "exact" }, { "MIXED", "other case" }, { "Russia", "UpTime" } };
    for (const auto & c : cases) {
        // Without this reset the "Russia" round would still show "other case" from the round
        // before.
        lang.LoadLanguage("");
        lang.LoadLanguage(c.sName);
        EXPECT_STREQ(lang.sTexts[LAN_UpTime], c.sUpTime) << c.sName;
    }
    EXPECT_TRUE(LangMan::FindLanguageFile("x", 1).empty());
}

// The Language setting drives the table and the welcome text built from it.
TEST_F(LangManTest, LanguageSetting) {
    dir.Write("language/German.xml", LanguageXml(Entry("ThisHubIsRunning", "Dieser Hub läuft mit") + Entry("UpTime", "Laufzeit")));
    // Both global pointers are in place before UpdateAll and SetText run, since neither call is
    // handed the language table.
    LanguageManager = &lang;
    auto set = std::make_unique<SetMan>();
    SettingManager = set.get();
    set->UpdateAll();

    set->SetText(SETTXT_Language, "German");
    // Setting the text is enough: SetText loads the language and rebuilds the welcome text before
    // it returns, with no further UpdateAll.
    EXPECT_STREQ(lang.sTexts[LAN_UpTime], "Laufzeit");
    const std::string sWelcome(set->sPreTexts[SETPRETXT_HubNameWelcome], set->ui16PreTextsLens[SETPRETXT_HubNameWelcome]);
    EXPECT_NE(sWelcome.find("> Dieser Hub läuft mit "), std::string::npos) << sWelcome;
    EXPECT_NE(sWelcome.find("(Laufzeit: "), std::string::npos) << sWelcome;

    set->SetText(SETTXT_Language, "");
    EXPECT_STREQ(lang.sTexts[LAN_UpTime], "UpTime");
    EXPECT_STREQ(lang.sTexts[LAN_ThisHubIsRunning], "This hub is running");

    // The settings object goes first, while the language table still exists. Clearing both globals
    // then keeps later tests from seeing pointers to destroyed objects.
    set.reset();
    SettingManager = nullptr;
    LanguageManager = nullptr;
}

} // namespace
