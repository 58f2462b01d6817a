/*
 * Checks the settings store from loading to saving, with each test in its own temporary hub
 * directory. A store reads its files when constructed, UpdateAll builds the prepared protocol
 * texts, and the setters then check a value, keep it, rebuild the texts that depend on it and
 * report outside effects through a hook object. The tests compare stored values, prepared texts
 * and the recorded list of hook calls, order included. Destroying a store saves it, so a test that
 * reads the files back or loads them again must destroy the old store first.
 */
#include "foundation/Settingmanager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "foundation/Languagemanager.h"
#include "foundation/Logs.h"
#include "foundation/Resnickmanager.h"
#include "foundation/Utility.h"
#include "foundation/Xmlfile.h"
#include "server/Globalqueue.h"
#include "server/Servermanager.h"
#include "tests/support/Tempdir.h"

namespace {

// Turns a null pointer into an empty string, so a test that cares whether an empty value is stored
// as null has to check the pointer itself.
std::string Str(const char * s, size_t n) { return s == nullptr ? std::string() : std::string(s, n); }

std::string Text(const SetMan & s, size_t i) { return Str(s.sTexts[i], s.ui16TextsLens[i]); }
std::string Pre(const SetMan & s, size_t i) { return Str(s.sPreTexts[i], s.ui16PreTextsLens[i]); }
std::string Motd(const SetMan & s) { return Str(s.sMOTD, s.ui16MOTDLen); }

std::string SettingsXml(const std::string & body, const char * root = "Quivan") {
    return std::string("<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\" ?>\n<") + root +
        " Version=\"0.4.1.1\">" + body + "</" + root + ">\n";
}

// Records every effect a setting change has outside the store.
class RecordingHooks : public SetManHooks {
public:
    // What the store is told about the hub's state. All start as false, so a test that expects
    // serving effects must set them first.
    bool bServing = false, bListeners = false, bRunning = false;
    // One entry per call, with its arguments, in the order made. Comparing the whole list also
    // catches extra, missing and reordered calls.
    std::vector<std::string> calls;

    bool IsServing() override { return bServing; }
    bool HasListeners() override { return bListeners; }
    bool FirstListenerRunning() override { return bRunning; }
    void UpdateAutoRegState() override { calls.push_back("UpdateAutoRegState"); }
    void UpdateServers() override { calls.push_back("UpdateServers"); }
    void RestartUdpReceiver(const uint16_t p) override { calls.push_back("RestartUdpReceiver " + std::to_string(p)); }
    void StartScripting() override { calls.push_back("StartScripting"); }
    void StopScripting() override { calls.push_back("StopScripting"); }
    void RefreshTextFiles() override { calls.push_back("RefreshTextFiles"); }
    void UpdateTrayIcon() override { calls.push_back("UpdateTrayIcon"); }
    void UpdateTitle() override { calls.push_back("UpdateTitle"); }
    void UpdateWindowsLanguage() override { calls.push_back("UpdateWindowsLanguage"); }
    void AddReservedNick(const char * n) override { calls.push_back(std::string("AddReservedNick ") + n); }
    void DelReservedNick(const char * n) override { calls.push_back(std::string("DelReservedNick ") + n); }
    // The text is built from pointer and length, so a wrong length shows up in the record.
    void Add2NickList(const char * n, const size_t l, const bool op) override {
        calls.push_back("Add2NickList " + std::string(n, l) + (op ? " op" : ""));
    }
    void DelFromNickList(const char * n, const bool op) override { calls.push_back(std::string("DelFromNickList ") + n + (op ? " op" : "")); }
    void AddBot2MyInfos(const char * s, const size_t l) override { calls.push_back("AddBot2MyInfos " + std::string(s, l)); }
    void RemoveBotFromMyInfos(const char * s, const size_t l) override { calls.push_back("RemoveBotFromMyInfos " + std::string(s, l)); }
    void QueueToAll(const char * s, const size_t l) override { calls.push_back("QueueToAll " + std::string(s, l)); }
    void QueueHello(const char * s, const size_t l) override { calls.push_back("QueueHello " + std::string(s, l)); }
    void QueueInfo(const char * s, const size_t l) override { calls.push_back("QueueInfo " + std::string(s, l)); }
    void QueueOpList(const char * s, const size_t l) override { calls.push_back("QueueOpList " + std::string(s, l)); }
    void SendToOpChatUsers(const char * s, const size_t l) override { calls.push_back("SendToOpChatUsers " + std::string(s, l)); }
    void SendToNonOpChatUsers(const char * s, const size_t l) override { calls.push_back("SendToNonOpChatUsers " + std::string(s, l)); }
    void AnnounceOpChat(const char * h, const size_t hl, const char * m, const size_t ml, const char * o, const size_t ol,
        const bool bNew) override {
        calls.push_back("AnnounceOpChat " + std::string(h, hl) + " " + std::string(m, ml) + " " + std::string(o, ol) + (bNew ? " new" : ""));
    }
};

class SetManTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the directory and the recorder outlive the store,
    // which saves into the one and points to the other.
    TempHubDir dir;
    RecordingHooks hooks;
    std::unique_ptr<SetMan> set;

    // A store as the hub has it after start-up: loaded, all pre-built texts made.
    SetMan & Make() {
        // The new store is constructed, and so has loaded its files, before the assignment
        // destroys one still held in set. To reload what a store saves on destruction, reset set
        // before calling this.
        set = std::make_unique<SetMan>();
        set->SetHooks(&hooks);
        set->UpdateAll();
        // Drops what start-up recorded, so that the expected lists hold only the calls a test
        // causes.
        hooks.calls.clear();
        return *set;
    }
    void TearDown() override {
        if (set) {
            // Detaches the recorder before the store is destroyed, so that the final save no
            // longer refers to it.
            set->SetHooks(nullptr);
        }
        set.reset();
    }
};

void ExpectAllDefaults(const SetMan & s) {
    for (size_t i = 0; i < SETBOOL_COUNT; i++) {
        // Left out because loading turns this switch on whatever the file says, so it tells
        // nothing about the defaults.
        if (i != SETBOOL_CheckIpInCommands) {
            EXPECT_EQ(s.bBools[i], SetMan::DefaultBool(i)) << SetMan::BoolKey(i);
        }
    }
    for (size_t i = 0; i < SETSHORT_COUNT; i++) {
        EXPECT_EQ(s.iShorts[i], SetMan::DefaultShort(i)) << SetMan::ShortKey(i);
    }
    for (size_t i = 0; i < SETTXT_COUNT; i++) {
        EXPECT_EQ(Text(s, i), SetMan::DefaultText(i)) << SetMan::TextKey(i);
        // An empty text is kept as a null pointer and not as an allocated "". Text() hides that
        // difference, so it is checked separately.
        EXPECT_EQ(s.sTexts[i] == nullptr, SetMan::DefaultText(i)[0] == '\0') << SetMan::TextKey(i);
    }
}

TEST(SetManTables, CountsKeysAndDefaults) {
    // Fixed numbers, so adding or dropping a setting has to be a deliberate change here as well.
    EXPECT_EQ(SETBOOL_COUNT, 56);
    EXPECT_EQ(SETSHORT_COUNT, 115);
    EXPECT_EQ(SETTXT_COUNT, 35);
    EXPECT_EQ(SETPRETXT_COUNT, 17);

    // The number of switches that are on by default catches a default changed by accident, which
    // the comparisons with the table itself cannot see.
    int iOn = 0;
    for (size_t i = 0; i < SETBOOL_COUNT; i++) {
        iOn += SetMan::DefaultBool(i) ? 1 : 0;
    }
    EXPECT_EQ(iOn, 27);

    EXPECT_STREQ(SetMan::BoolKey(SETBOOL_AntiMoGlo), "AntiMoGlo");
    EXPECT_STREQ(SetMan::BoolKey(SETBOOL_LogScriptErrors), "LogScriptErrors");
    EXPECT_STREQ(SetMan::ShortKey(SETSHORT_MaxUsersPeak), "MaxUsersPeak");
    EXPECT_STREQ(SetMan::TextKey(SETTXT_Language), "Language");
    EXPECT_EQ(SetMan::DefaultShort(SETSHORT_MaxUsers), 250);
    EXPECT_EQ(SetMan::DefaultShort(SETSHORT_CTMMessages2), 5000);
    EXPECT_EQ(SetMan::DefaultShort(SETSHORT_MaxUsersPeak), 0);
    EXPECT_STREQ(SetMan::DefaultText(SETTXT_TCPPorts), "1209;411");
    EXPECT_STREQ(SetMan::DefaultText(SETTXT_ChatCommandsPrefixes), "!+-/*");
    // A fresh hub announces itself to no real hub list.
    std::string sServers = std::string(SetMan::DefaultText(SETTXT_RegisterServers)) + ";";
    int iServers = 0;
    // The added ";" closes the last name, so each pass takes one name off the front and szEnd is
    // its length. ".invalid" has 8 characters and is a reserved top-level domain that never
    // resolves. For "a.invalid;" szEnd is 9 and the comparison starts at position 1.
    for (size_t szEnd; (szEnd = sServers.find(';')) != std::string::npos; sServers.erase(0, szEnd + 1), iServers++) {
        // More than 8 means that something stands before the suffix, and it keeps szEnd - 8 from
        // wrapping below zero.
        EXPECT_GT(szEnd, 8u);
        EXPECT_EQ(sServers.compare(szEnd - 8, 8, ".invalid"), 0) << sServers.substr(0, szEnd);
    }
    EXPECT_EQ(iServers, 8);
}

TEST_F(SetManTest, SettingsFileVariants) {
    struct Case {
        const char * sName;
        std::string sFile;     // empty: no file
        void (*check)(const SetMan &);
    };
    // The case with bad values breaks one rule per element: a number too large or negative, a
    // missing name, a missing value, a key in the wrong letter case, a forbidden character, a port
    // above 65535, a path as language, an unknown key. Any element that got through would show as
    // a value off its default. The lambda captures nothing, so it converts to the plain function
    // pointer.
    const Case cases[] = {
        { "missing file", "", ExpectAllDefaults },
        { "empty groups", SettingsXml("<Booleans/><Integers/><Strings/>"), ExpectAllDefaults },
        { "wrong root", SettingsXml("<Integers><Integer Name=\"MaxUsers\">5</Integer></Integers>", "Other"), ExpectAllDefaults },
        { "malformed", "<?xml version=\"1.0\"?><Quivan><Integers><Integer Name=\"MaxUsers\">5</Integer>", ExpectAllDefaults },
        { "out of range and bad values",
          SettingsXml("<Integers><Integer Name=\"MaxUsers\">70000</Integer><Integer Name=\"MinSlotsLimit\">-1</Integer>"
                      "<Integer Name=\"MinShareUnits\">9</Integer><Integer>7</Integer><Integer Name=\"MaxChatLen\"/></Integers>"
                      "<Booleans><Bool Name=\"AutoStart\"/><Bool Name=\"autostart\">1</Bool></Booleans>"
                      "<Strings><String Name=\"HubName\">my|hub</String><String Name=\"HubAddress\"></String>"
                      "<String Name=\"BotNick\">my bot</String><String Name=\"OpChatNick\">Op$</String>"
                      "<String Name=\"TCPPorts\">1209;70000</String><String Name=\"UDPPort\">99999</String>"
                      "<String Name=\"Language\">../../etc/passwd</String><String Name=\"Nope\">x</String></Strings>"),
          ExpectAllDefaults },
        { "values taken",
          SettingsXml("<Booleans><Bool Name=\"AutoStart\">1</Bool><Bool Name=\"AntiMoGlo\">0</Bool>"
                      "<Bool Name=\"CheckIpInCommands\">0</Bool></Booleans>"
                      "<Integers><Integer Name=\"MaxUsers\">500</Integer><Integer Name=\"MaxUsers\">600</Integer>"
                      "<Integer Name=\"MinShareUnits\">3</Integer></Integers>"
                      "<Strings><String Name=\"HubName\">Test hub</String><String Name=\"HubDescription\"></String>"
                      "<String Name=\"HubTopic\">News</String></Strings>"),
          [](const SetMan & s) {
              EXPECT_TRUE(s.bBools[SETBOOL_AutoStart]);
              EXPECT_FALSE(s.bBools[SETBOOL_AntiMoGlo]);
              EXPECT_TRUE(s.bBools[SETBOOL_CheckIpInCommands]);   // always on after a load
              EXPECT_EQ(s.iShorts[SETSHORT_MaxUsers], 600);        // the later element wins
              EXPECT_EQ(s.iShorts[SETSHORT_MinShareUnits], 3);
              EXPECT_EQ(Text(s, SETTXT_HubName), "Test hub");
              EXPECT_EQ(s.sTexts[SETTXT_HubDescription], nullptr);
              EXPECT_EQ(Text(s, SETTXT_HubTopic), "News");
          } },
    };
    for (const Case & c : cases) {
        SCOPED_TRACE(c.sName);
        if (c.sFile.empty()) {
            std::remove(dir.File("cfg/Settings.xml").c_str());
        } else {
            dir.Write("cfg/Settings.xml", c.sFile);
        }
        // Built without Make(), so the check sees what loading alone produced, before UpdateAll
        // runs.
        set = std::make_unique<SetMan>();
        set->SetHooks(&hooks);
        c.check(*set);
        // Loading has to leave updates enabled on each way out, also when the file is missing,
        // malformed or has the wrong root. A lock left set would silence later changes.
        EXPECT_FALSE(set->bUpdateLocked);
        // The store works normally afterwards.
        set->SetShort(SETSHORT_MaxUsers, 42);
        EXPECT_EQ(set->iShorts[SETSHORT_MaxUsers], 42);
        set->SetHooks(nullptr);
        set.reset();
        // Destroying the store has just saved a settings file, which must not reach the next case.
        std::remove(dir.File("cfg/Settings.xml").c_str());
    }
}

// Names of the elements under one group of a saved settings file.
std::vector<std::string> SavedNames(const std::string & sPath, const char * sGroup) {
    TiXmlDocument doc;
    std::vector<std::string> names;
    if (!LoadXmlFile(doc, sPath.c_str())) {
        // A marker and not an empty list, because an empty group is a valid result and a failed
        // load must not pass for one.
        return { "<unreadable>" };
    }
    const TiXmlElement * g = doc.RootElement()->FirstChildElement(sGroup);
    if (g == nullptr) {
        return { "<no group>" };
    }
    for (const TiXmlElement * e = g->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        // GetText() returns null for an element without text, so a saved empty value appears as
        // "HubDescription=".
        names.push_back(std::string(e->Attribute("Name")) + "=" + (e->GetText() ? e->GetText() : ""));
    }
    return names;
}

TEST_F(SetManTest, SaveWritesOnlyChangedValuesAndReadsBack) {
    SetMan & s = Make();
    // Saved before any change: the groups must exist but stay empty, because a value equal to its
    // default is not written.
    s.SaveXML();
    const std::string sDefaults = dir.Read("cfg/Settings.xml");
    EXPECT_EQ(sDefaults.find("<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\" ?>"), 0u);
    EXPECT_NE(sDefaults.find("<Quivan Version=\"0.4.1.1\">"), std::string::npos);
    // CheckIpInCommands is on, as its default: nothing differs.
    EXPECT_TRUE(SavedNames(dir.File("cfg/Settings.xml"), "Booleans").empty());
    EXPECT_TRUE(SavedNames(dir.File("cfg/Settings.xml"), "Integers").empty());
    EXPECT_TRUE(SavedNames(dir.File("cfg/Settings.xml"), "Strings").empty());

    s.SetBool(SETBOOL_AutoStart, true);
    s.SetBool(SETBOOL_CheckIpInCommands, false);
    s.SetShort(SETSHORT_MaxUsers, 1000);
    s.SetShort(SETSHORT_MaxUsersPeak, 17);
    s.SetText(SETTXT_HubName, "Round trip hub");
    // The default is not empty, so the empty text counts as a change and must be written. Left out
    // of the file, it would come back as the default on the next load.
    s.SetText(SETTXT_HubDescription, "");
    s.SetText(SETTXT_HubName, "");                       // refused: HubName cannot be empty
    s.SetText(SETTXT_RedirectAddress, "other.example:411");
    // Leading, doubled and trailing spaces have to survive along with the signs that XML escapes.
    // TinyXML condenses white space by default, so loading must not rely on that default.
    s.SetText(SETTXT_HubTopic, "  a  &  b <c> ");
    s.SaveXML();

    const std::string sPath = dir.File("cfg/Settings.xml");
    EXPECT_EQ(SavedNames(sPath, "Booleans"), (std::vector<std::string>{ "AutoStart=1", "CheckIpInCommands=0" }));
    EXPECT_EQ(SavedNames(sPath, "Integers"), (std::vector<std::string>{ "MaxUsers=1000", "MaxUsersPeak=17" }));
    EXPECT_EQ(SavedNames(sPath, "Strings"), (std::vector<std::string>{ "HubName=Round trip hub", "HubDescription=",
        "RedirectAddress=other.example:411", "HubTopic=  a  &  b <c> " }));

    set->SetHooks(nullptr);
    set.reset();   // saves again on the way out
    SetMan & r = Make();
    EXPECT_TRUE(r.bBools[SETBOOL_AutoStart]);
    // Saved as 0 above, yet on again, since loading overrides the file for this switch.
    EXPECT_TRUE(r.bBools[SETBOOL_CheckIpInCommands]);
    EXPECT_EQ(r.iShorts[SETSHORT_MaxUsers], 1000);
    EXPECT_EQ(r.iShorts[SETSHORT_MaxUsersPeak], 17);
    EXPECT_EQ(Text(r, SETTXT_HubName), "Round trip hub");
    EXPECT_EQ(r.sTexts[SETTXT_HubDescription], nullptr);
    EXPECT_EQ(Text(r, SETTXT_RedirectAddress), "other.example:411");
    EXPECT_EQ(Text(r, SETTXT_HubTopic), "  a  &  b <c> ");
}

TEST_F(SetManTest, MotdRules) {
    // Longer than the limit of 65024 bytes. Such a text is cut to the limit and not refused.
    const std::string sBig(70000, 'm');
    struct Case {
        const char * sName;
        // Tells a missing file from an empty one: the first gives the default greeting, the second
        // no MOTD at all.
        bool bFile;
        std::string sContent, sExpect;
    };
    // Each pipe becomes one "0", so "a|b||c" turns into "a0b00c" with its length unchanged. In the
    // hub protocol a pipe ends a command, and one inside the text would cut the message short.
    const Case cases[] = {
        { "missing", false, "", "Welcome to Quivan" },
        { "empty file", true, "", "" },
        { "too long", true, sBig, std::string(65024, 'm') },
        { "pipes", true, "a|b||c", "a0b00c" },
    };
    for (const Case & c : cases) {
        SCOPED_TRACE(c.sName);
        // The store of the previous case wrote this file when it was destroyed, so a case that
        // wants no file has to remove it.
        std::remove(dir.File("cfg/Motd.txt").c_str());
        if (c.bFile) {
            dir.Write("cfg/Motd.txt", c.sContent);
        }
        SetMan & s = Make();
        EXPECT_EQ(Motd(s), c.sExpect);
        EXPECT_EQ(s.sMOTD == nullptr, c.sExpect.empty());
        set->SetHooks(nullptr);
        // The save happens in the destructor, so the store has to go before the file is read.
        set.reset();
        // Saving writes the MOTD as it was loaded.
        EXPECT_EQ(dir.Read("cfg/Motd.txt"), c.sExpect);
    }

    SetMan & s = Make();
    // The setter keeps the same rules as loading: cut at 65024, pipes replaced, and an empty text
    // stored as null with length 0.
    s.SetMOTD(sBig.data(), sBig.size());
    EXPECT_EQ(s.ui16MOTDLen, 65024);
    s.SetMOTD("x|y", 3);
    EXPECT_EQ(Motd(s), "x0y");
    s.SetMOTD("", 0);
    EXPECT_EQ(s.sMOTD, nullptr);
    EXPECT_EQ(s.ui16MOTDLen, 0);
}

TEST_F(SetManTest, RefusedChangesRunNoSideEffect) {
    SetMan & s = Make();
    // With all three on, an accepted change would be free to act, so an empty record proves that
    // the change was refused and not that the hub was idle.
    hooks.bServing = hooks.bListeners = hooks.bRunning = true;

    // Mark a slot: a rebuild would replace the marker.
    const auto Mark = [&](size_t slot) {
        // Overwrites the first character in place and leaves the length alone. The slot must
        // already hold a text; a rebuilt message starts with "<" again.
        s.sPreTexts[slot][0] = '#';
    };
    Mark(SETPRETXT_ShareLimitMessage);
    Mark(SETPRETXT_NickLimitMessage);
    // Setting the value it already has must not rebuild either. The calls after it are refused for
    // being negative or above the range, such as 65 where 64 is the most.
    s.SetShort(SETSHORT_MinShareLimit, s.iShorts[SETSHORT_MinShareLimit]);
    s.SetShort(SETSHORT_MinShareLimit, -1);
    s.SetShort(SETSHORT_MaxNickLen, -5);
    s.SetShort(SETSHORT_MaxNickLen, 65);             // out of range
    s.SetShort(SETSHORT_MinShareUnits, 9);           // out of range
    EXPECT_EQ(s.sPreTexts[SETPRETXT_ShareLimitMessage][0], '#');
    EXPECT_EQ(s.sPreTexts[SETPRETXT_NickLimitMessage][0], '#');
    EXPECT_EQ(s.iShorts[SETSHORT_MaxNickLen], 64);

    s.SetBool(SETBOOL_EnableScripting, true);        // already on
    s.SetBool(SETBOOL_AutoRegister, true);           // already on
    s.SetText(SETTXT_UDPPort, "0");                  // unchanged
    s.SetText(SETTXT_TCPPorts, "1209;411");          // unchanged
    s.SetText(SETTXT_BotNick, "Quivan");             // unchanged
    s.SetText(SETTXT_TCPPorts, "1209;65536");        // invalid port
    s.SetText(SETTXT_UDPPort, "65536");              // invalid port
    s.SetText(SETTXT_TCPPorts, "1209;-411");
    s.SetText(SETTXT_BotNick, "a|b");
    s.SetText(SETTXT_HubName, "name|with pipe");
    // The streamed part runs only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(hooks.calls.empty()) << hooks.calls.front();
    EXPECT_EQ(Text(s, SETTXT_TCPPorts), "1209;411");
    EXPECT_EQ(Text(s, SETTXT_HubName), "<Enter hub name here>");

    // The accepted change does run it.
    s.SetShort(SETSHORT_MinShareLimit, 1);
    // Proves that the marker works: a rebuild does replace it, so the marks found untouched above
    // mean that no rebuild took place.
    EXPECT_EQ(s.sPreTexts[SETPRETXT_ShareLimitMessage][0], '<');
}

TEST_F(SetManTest, SetterSideEffectsOutsideTheStore) {
    SetMan & s = Make();

    // Not serving: nothing leaves the store but the timer and window updates.
    s.SetBool(SETBOOL_EnableScripting, false);
    s.SetText(SETTXT_UDPPort, "5000");
    s.SetText(SETTXT_TCPPorts, "1209");
    s.SetBool(SETBOOL_AutoRegister, false);
    s.SetBool(SETBOOL_EnableTrayIcon, false);
    s.SetBool(SETBOOL_EnableTextFiles, false);
    s.SetBool(SETBOOL_EnableTextFiles, true);
    // Seven changes leave three calls. Scripting and the two port settings stay silent while the
    // hub is not serving, and switching the text files off and on gives one refresh in all.
    EXPECT_EQ(hooks.calls, (std::vector<std::string>{ "UpdateAutoRegState", "UpdateTrayIcon", "RefreshTextFiles" }));
    hooks.calls.clear();

    hooks.bServing = hooks.bListeners = hooks.bRunning = true;
    s.SetBool(SETBOOL_EnableScripting, true);
    s.SetBool(SETBOOL_EnableScripting, false);
    s.SetText(SETTXT_UDPPort, "6000");
    s.SetText(SETTXT_UDPPort, "0");
    s.SetText(SETTXT_TCPPorts, "1209;1210");
    // Five changes, five calls. UDP port 0 is handed on like any other number, and the TCP list
    // goes to UpdateServers without arguments, so the receiver of that call has to take the ports
    // from the store.
    EXPECT_EQ(hooks.calls, (std::vector<std::string>{ "StartScripting", "StopScripting", "RestartUdpReceiver 6000",
        "RestartUdpReceiver 0", "UpdateServers" }));
    hooks.calls.clear();

    // HubName while serving: title, then the new $HubName to everyone.
    s.SetText(SETTXT_HubName, "New name");
    EXPECT_EQ(hooks.calls, (std::vector<std::string>{ "UpdateTitle", "QueueToAll $HubName New name|" }));
    hooks.calls.clear();

    // Suspended: none of it.
    s.bUpdateLocked = true;
    // Each value differs from the current one: scripting and AutoRegister were switched off above,
    // and 7000 follows 0. The silence therefore comes from the lock and not from an unchanged
    // value.
    s.SetBool(SETBOOL_EnableScripting, true);
    s.SetBool(SETBOOL_AutoRegister, true);
    s.SetText(SETTXT_UDPPort, "7000");
    s.SetText(SETTXT_HubName, "Other name");
    s.SetShort(SETSHORT_MinSlotsLimit, 3);
    // Clearing the flag does not make up for the skipped rebuilds. The prepared text still carries
    // the earlier name when it is checked below.
    s.bUpdateLocked = false;
    EXPECT_TRUE(hooks.calls.empty()) << hooks.calls.front();
    EXPECT_EQ(Pre(s, SETPRETXT_HubName), "$HubName New name|");   // not rebuilt while suspended
}

TEST_F(SetManTest, BotsWhileServing) {
    SetMan & s = Make();
    hooks.bServing = hooks.bListeners = hooks.bRunning = true;
    // Make() leaves the bot's $MyINFO unbuilt, so both bots are set up here as at the start of
    // serving. Without this there would be no old text to withdraw.
    s.UpdateBot(true);
    s.UpdateOpChat(true);
    hooks.calls.clear();

    // A new bot nick: old one withdrawn and released, new one reserved and announced.
    s.SetText(SETTXT_BotNick, "HubBot");
    // The old nick is withdrawn completely before the new one appears. RemoveBotFromMyInfos is
    // given the old $MyINFO, so it has to run before that text is rebuilt with the new nick.
    EXPECT_EQ(hooks.calls, (std::vector<std::string>{
        "DelReservedNick Quivan",
        "DelFromNickList Quivan op",
        "QueueInfo $Quit Quivan|",
        "RemoveBotFromMyInfos $MyINFO $ALL Quivan $ $\x0B$$$|",
        "AddReservedNick HubBot",
        "Add2NickList HubBot op",
        "AddBot2MyInfos $MyINFO $ALL HubBot $ $\x0B$$$|",
        "QueueHello $Hello HubBot|",
        "QueueInfo $MyINFO $ALL HubBot $ $\x0B$$$|",
        "QueueOpList HubBot" }));
    // The hub-security nick follows the bot nick here because UseBotNickAsHubSec is on by default.
    EXPECT_EQ(Pre(s, SETPRETXT_HubSec), "HubBot");
    hooks.calls.clear();

    // A new op-chat description: only its MyINFO, to the users with the op-chat right.
    s.SetText(SETTXT_OpChatDescription, "Operators");
    // The hook gets the hello, the $MyINFO and the op list together. The record has no " new" at
    // its end, so bNew was false: the nick itself did not change.
    EXPECT_EQ(hooks.calls, (std::vector<std::string>{
        "AnnounceOpChat $Hello OpChat| $MyINFO $ALL OpChat Operators$ $\x0B$$$| $OpList OpChat$$|" }));
    hooks.calls.clear();

    // One nick for both bots (letter case aside): the hub bot's $Quit reaches only users
    // without the op-chat right, and the nick stays in the lists.
    s.SetText(SETTXT_OpChatNick, "hubbot");
    // "hubbot" and "HubBot" count as one nick, so the comparison ignores letter case.
    EXPECT_TRUE(s.bBotsSameNick);
    hooks.calls.clear();
    // Without a registered hub bot no nick is shared, so the flag falls and the bot's prepared
    // text is freed.
    s.SetBool(SETBOOL_RegBot, false);
    EXPECT_FALSE(s.bBotsSameNick);
    EXPECT_EQ(s.sPreTexts[SETPRETXT_BotMyInfo], nullptr);
    s.SetBool(SETBOOL_RegBot, true);
    // Recomputes the flag before DisableBot, whose choice of receivers depends on it. The test
    // stops here if it is not set, since the rest would prove nothing.
    s.UpdateBotsSameNick();
    ASSERT_TRUE(s.bBotsSameNick);
    hooks.calls.clear();
    s.DisableBot(true);
    // A single call. Unlike the withdrawal above, nothing is removed from the nick list or the
    // $MyINFO list, because the op chat still uses that nick.
    EXPECT_EQ(hooks.calls, (std::vector<std::string>{ "SendToNonOpChatUsers $Quit HubBot|" }));
}

TEST_F(SetManTest, BotMyInfoAndHubNameTexts) {
    SetMan & s = Make();
    EXPECT_EQ(Pre(s, SETPRETXT_BotMyInfo), "");      // built when serving starts
    s.UpdateBot(true);
    s.UpdateOpChat(true);
    EXPECT_EQ(Pre(s, SETPRETXT_BotMyInfo), std::string("$MyINFO $ALL Quivan $ $\x0B$$$|"));
    // Both setters rebuild the text. The description follows the nick, and the e-mail address
    // stands between the "$" after \x0B and the closing "$$|".
    s.SetText(SETTXT_BotDescription, "Hub bot");
    s.SetText(SETTXT_BotEmail, "bot@example.org");
    EXPECT_EQ(Pre(s, SETPRETXT_BotMyInfo), std::string("$MyINFO $ALL Quivan Hub bot$ $\x0B$bot@example.org$$|"));
    EXPECT_EQ(Pre(s, SETPRETXT_OpChatHello), "$Hello OpChat|");
    EXPECT_EQ(Pre(s, SETPRETXT_OpChatMyInfo), std::string("$MyINFO $ALL OpChat $ $\x0B$$$|"));
    // Switching the op chat off must clear its texts to null, so that no outdated announcement
    // remains.
    s.SetBool(SETBOOL_RegOpChat, false);
    EXPECT_EQ(s.sPreTexts[SETPRETXT_OpChatHello], nullptr);
    EXPECT_EQ(s.sPreTexts[SETPRETXT_OpChatMyInfo], nullptr);

    // Begins with the pipe that closes $HubName, so the same tail fits the name with or without a
    // topic. The text deliberately stays open after "UpTime: ".
    const std::string sTail = std::string("|<Quivan> This hub is running ") + sHubTitle.c_str() + " (UpTime: ";
    EXPECT_EQ(Pre(s, SETPRETXT_HubName), "$HubName <Enter hub name here>|");
    EXPECT_EQ(Pre(s, SETPRETXT_HubNameWelcome), "$HubName <Enter hub name here>" + sTail);
    // The "%s" has to come out as typed, so the topic may be copied into the texts but never used
    // as a format string.
    s.SetText(SETTXT_HubTopic, "Topic 100%s");
    EXPECT_EQ(Pre(s, SETPRETXT_HubName), "$HubName <Enter hub name here> - Topic 100%s|");
    EXPECT_EQ(Pre(s, SETPRETXT_HubNameWelcome), "$HubName <Enter hub name here> - Topic 100%s" + sTail);
    // Removing the topic must remove the " - " separator too.
    s.SetText(SETTXT_HubTopic, "");
    EXPECT_EQ(Pre(s, SETPRETXT_HubName), "$HubName <Enter hub name here>|");

    // The hub-security nick follows UseBotNickAsHubSec.
    s.SetBool(SETBOOL_UseBotNickAsHubSec, false);
    // The switch has to rebuild the messages as well as the nick, because each message carries the
    // nick as its sender.
    EXPECT_EQ(Pre(s, SETPRETXT_HubSec), "Hub-Security");
    EXPECT_EQ(Pre(s, SETPRETXT_RegOnlyMessage), "<Hub-Security> Sorry, this hub is only for registered users.|");
}

TEST_F(SetManTest, MotdTexts) {
    // Loading turns the pipe into "0", and building the text adds the one pipe that ends it. The
    // percent signs are ordinary text.
    dir.Write("cfg/Motd.txt", "Hello 100% %s|");
    SetMan & s = Make();
    EXPECT_EQ(Pre(s, SETPRETXT_Motd), "<Quivan> Hello 100% %s0|");
    s.SetBool(SETBOOL_MOTDAsPm, true);
    // The "%s" after "$To: " holds the receiver's place, while the later one belongs to the MOTD
    // and is not a placeholder.
    EXPECT_EQ(Pre(s, SETPRETXT_Motd), "$To: %s From: Quivan $<Quivan> Hello 100% %s0|");
    s.SetBool(SETBOOL_DisableMOTD, true);
    EXPECT_EQ(s.sPreTexts[SETPRETXT_Motd], nullptr);
    s.SetBool(SETBOOL_DisableMOTD, false);
    // The MOTD was enabled again just before, so the null below comes from the empty text and not
    // from the switch.
    s.SetMOTD("", 0);
    s.UpdateMOTD();
    EXPECT_EQ(s.sPreTexts[SETPRETXT_Motd], nullptr);
}

TEST_F(SetManTest, LimitMessages) {
    SetMan & s = Make();

    s.SetShort(SETSHORT_MaxShareLimit, 5);
    s.SetShort(SETSHORT_MaxShareUnits, 3);
    EXPECT_EQ(Pre(s, SETPRETXT_ShareLimitMessage),
        "<Quivan> Your share is outside the limits. Min share is 0 B, max share is 5 GB.|");
    // A unit is a power of 1024: 5 with unit 3 is 5 * 1024^3 = 5368709120 bytes, and 20 with unit
    // 1 is 20480. The first does not fit in 32 bits, hence the ull factor.
    EXPECT_EQ(s.ui64MaxShare, 5ull * 1024 * 1024 * 1024);
    EXPECT_EQ(s.ui64MinShare, 0u);
    s.SetShort(SETSHORT_MinShareLimit, 20);
    s.SetShort(SETSHORT_MinShareUnits, 1);
    EXPECT_EQ(s.ui64MinShare, 20u * 1024);
    EXPECT_NE(Pre(s, SETPRETXT_ShareLimitMessage).find("Min share is 20 kB,"), std::string::npos);

    EXPECT_EQ(Pre(s, SETPRETXT_SlotsLimitMessage),
        "<Quivan> Your slots count is outside the limits. Min slots limit is 0, max slots limit is unlimited.|");
    // The hub count comes first in the ratio, so 3 hubs and 2 slots read as "3/2".
    s.SetShort(SETSHORT_HubSlotRatioHubs, 3);
    s.SetShort(SETSHORT_HubSlotRatioSlots, 2);
    EXPECT_EQ(Pre(s, SETPRETXT_HubSlotRatioMessage),
        "<Quivan> Your hubs/slots ratio outside the limit. Maximum allowed ratio is 3/2.|");
    EXPECT_EQ(Pre(s, SETPRETXT_NickLimitMessage),
        "<Quivan> Your nick length is outside the limit. Allowed min is 2 and max 64.|");

    s.SetShort(SETSHORT_MaxHubsLimit, 7);
    // Only the first "%[hubs]" is replaced. The second, the misspelt "%[hub]" and the plain
    // percent signs stay as typed.
    s.SetText(SETTXT_MaxHubsLimitMessage, "Max %[hubs] hubs, not %[hubs]; 50% or %d %[hub] stay");
    EXPECT_EQ(Pre(s, SETPRETXT_MaxHubsLimitMessage), "<Quivan> Max 7 hubs, not %[hubs]; 50% or %d %[hub] stay|");
    // Unlike the hubs message, this one replaces both "%[min]" markers. The cut-off "%[mi" at the
    // end tests that the search for a marker stops at the end of the text.
    s.SetText(SETTXT_SlotsLimitMessage, "%[min]-%[max] %[min] 100% %d %[mi");
    s.SetShort(SETSHORT_MaxSlotsLimit, 9);
    EXPECT_EQ(Pre(s, SETPRETXT_SlotsLimitMessage), "<Quivan> 0-9 0 100% %d %[mi|");

    // NoTagOption 0: no text; 1: message; 2: message and redirect.
    EXPECT_EQ(s.sPreTexts[SETPRETXT_NoTagMessage], nullptr);
    s.SetShort(SETSHORT_NoTagOption, 1);
    EXPECT_EQ(Pre(s, SETPRETXT_NoTagMessage),
        "<Quivan> Your client don't send description tag, or your client is not supported here.|");
    // The address is set while the option is still 1, so the message gains its redirect only with
    // the change to 2. The redirect is a second command after the message's own pipe.
    s.SetText(SETTXT_NoTagRedirAddress, "tags.example");
    s.SetShort(SETSHORT_NoTagOption, 2);
    EXPECT_EQ(Pre(s, SETPRETXT_NoTagMessage),
        "<Quivan> Your client don't send description tag, or your client is not supported here.|$ForceMove tags.example|");
}

TEST_F(SetManTest, RedirectSuffixes) {
    SetMan & s = Make();
    const std::string sRegOnly = "<Quivan> Sorry, this hub is only for registered users.|";
    // The switch alone adds nothing: with neither an own address nor a main one the message must
    // stay without an empty $ForceMove.
    s.SetBool(SETBOOL_RegOnlyRedir, true);
    EXPECT_EQ(Pre(s, SETPRETXT_RegOnlyMessage), sRegOnly);           // no address anywhere
    EXPECT_EQ(s.sPreTexts[SETPRETXT_RedirectAddress], nullptr);
    EXPECT_EQ(s.sPreTexts[SETPRETXT_TempBanRedirAddress], nullptr);
    // The length has to be 0 along with the null pointer, since the two are read as a pair.
    EXPECT_EQ(s.ui16PreTextsLens[SETPRETXT_TempBanRedirAddress], 0);

    // The main address stands in wherever a message or ban has no address of its own, so this one
    // change has to rebuild all of those texts.
    s.SetText(SETTXT_RedirectAddress, "main.example");
    EXPECT_EQ(Pre(s, SETPRETXT_RedirectAddress), "$ForceMove main.example|");
    EXPECT_EQ(Pre(s, SETPRETXT_RegOnlyMessage), sRegOnly + "$ForceMove main.example|");
    EXPECT_EQ(Pre(s, SETPRETXT_TempBanRedirAddress), "$ForceMove main.example|");
    EXPECT_EQ(Pre(s, SETPRETXT_PermBanRedirAddress), "$ForceMove main.example|");

    s.SetText(SETTXT_RegOnlyRedirAddress, "regs.example");
    s.SetText(SETTXT_PermBanRedirAddress, "perm.example");
    EXPECT_EQ(Pre(s, SETPRETXT_RegOnlyMessage), sRegOnly + "$ForceMove regs.example|");
    // Only texts still using the main address follow it: the temporary ban moves to the new one,
    // the permanent ban and the registered-only message keep their own.
    s.SetText(SETTXT_RedirectAddress, "second.example");
    EXPECT_EQ(Pre(s, SETPRETXT_TempBanRedirAddress), "$ForceMove second.example|");
    EXPECT_EQ(Pre(s, SETPRETXT_PermBanRedirAddress), "$ForceMove perm.example|");
    EXPECT_EQ(Pre(s, SETPRETXT_RegOnlyMessage), sRegOnly + "$ForceMove regs.example|");

    // Without its switch a message carries no redirect.
    s.SetBool(SETBOOL_NickLimitRedir, false);
    EXPECT_EQ(Pre(s, SETPRETXT_NickLimitMessage).find("$ForceMove"), std::string::npos);
    s.SetBool(SETBOOL_NickLimitRedir, true);
    // No own address was set for this message, so it shows the main one. The pipe at the start of
    // the pattern checks that the redirect follows a finished message.
    EXPECT_NE(Pre(s, SETPRETXT_NickLimitMessage).find("|$ForceMove second.example|"), std::string::npos);
}

TEST_F(SetManTest, PortList) {
    SetMan & s = Make();
    // A list of 26 ports, one more than the 25 that are expected back. The values repeat 2 to 9
    // and 1, and single digits keep the text at 51 characters.
    std::string s26;
    for (int i = 1; i <= 26; i++) {
        s26 += (i > 1 ? ";" : "") + std::to_string(i % 9 + 1);
    }
    struct Case {
        std::string sPorts;
        std::vector<uint16_t> expect;
    };
    // An empty or unreadable item becomes port 0 but keeps its place, so ";411" gives 0 and 411. A
    // semicolon at the very end adds no port. Leading spaces and a sign are accepted, and "-0"
    // passes although "-411" is refused.
    const Case cases[] = {
        { "1209;411", { 1209, 411 } },
        { ";411", { 0, 411 } },
        { "411", { 411 } },
        { "1209;;411", { 1209, 0, 411 } },
        { "1209;411;", { 1209, 411 } },
        { "abc;412", { 0, 412 } },
        { "65535", { 65535 } },
        { " 1209; +411;-0", { 1209, 411, 0 } },
        { s26, {} },
    };
    for (const Case & c : cases) {
        SCOPED_TRACE(c.sPorts);
        s.SetText(SETTXT_TCPPorts, c.sPorts.c_str());
        // Stops if the text was refused, because the numbers would then still be those of the
        // previous case.
        ASSERT_EQ(Text(s, SETTXT_TCPPorts), c.sPorts);
        std::vector<uint16_t> expect = c.expect;
        if (c.sPorts == s26) {
            for (int i = 1; i <= 25; i++) {
                expect.push_back(static_cast<uint16_t>(i % 9 + 1));
            }
        }
        // The unused slots have to be zero. "1209;411;" follows a list of three ports, so a 411
        // left in the third slot would be caught here.
        expect.resize(SetMan::PORTS_MAX, 0);
        EXPECT_EQ(std::vector<uint16_t>(s.ui16PortNumbers, s.ui16PortNumbers + SetMan::PORTS_MAX), expect);
        EXPECT_EQ(s.GetFirstPort(), expect[0]);
    }
}

TEST_F(SetManTest, TextChecksAndLanguageName) {
    SetMan & s = Make();
    // A language is accepted only if its file exists in this directory, so the files come before
    // the cases that name them.
    dir.Write("language/German.xml", "<Language/>");
    dir.Write("language/RUSSIAN.XML", "<Language/>");
    struct Case {
        size_t szIdx;
        std::string sValue;
        bool bTaken;
    };
    // Limits are tested from both sides, such as 64 and 65 characters for a nick or 256 and 257
    // for the hub name. "German\0x" is passed with length 8: a check that stopped at the NUL would
    // see "German" and accept it.
    const Case cases[] = {
        { SETTXT_AdminNick, "Big Boss", false },
        { SETTXT_AdminNick, "Boss$", false },
        { SETTXT_AdminNick, std::string(65, 'a'), false },
        { SETTXT_AdminNick, std::string(64, 'a'), true },
        { SETTXT_BotDescription, "a bot", true },
        { SETTXT_BotDescription, "a $bot", false },
        { SETTXT_ChatCommandsPrefixes, "!+-/*#", false },
        { SETTXT_ChatCommandsPrefixes, "", false },
        { SETTXT_HubName, std::string(257, 'h'), false },
        { SETTXT_HubName, std::string(256, 'h'), true },
        { SETTXT_UDPPort, "123456", false },
        { SETTXT_UDPPort, "65535", true },
        { SETTXT_Language, "Missing", false },
        { SETTXT_Language, "../German", false },
        { SETTXT_Language, "language/German", false },
        { SETTXT_Language, "..", false },
        { SETTXT_Language, std::string("German\0x", 8), false },
        { SETTXT_Language, "German", true },
        { SETTXT_Language, "", true },
        // Found as Windows finds it: letter case of the name and the extension does not count.
        { SETTXT_Language, "gERMAN", true },
        { SETTXT_Language, "Russian", true },
        { SETTXT_Language, "Russia", false },
    };
    for (const Case & c : cases) {
        SCOPED_TRACE(std::string(SetMan::TextKey(c.szIdx)) + " = " + c.sValue);
        // The cases share one store, so a refused value has to leave what an earlier case put
        // there and not the default.
        const std::string sBefore = Text(s, c.szIdx);
        s.SetText(c.szIdx, c.sValue.data(), c.sValue.size());
        // An accepted name keeps the spelling it was given: "gERMAN" is stored as typed and not as
        // the file is named.
        EXPECT_EQ(Text(s, c.szIdx), c.bTaken ? c.sValue : sBefore);
    }
}

TEST_F(SetManTest, LockedGetters) {
    SetMan & s = Make();
    s.SetText(SETTXT_HubName, "Getter hub");
    char buf[300] = "Name: ";
    s.AppendText(buf, sizeof(buf), SETTXT_HubName);
    EXPECT_STREQ(buf, "Name: Getter hub");
    // The size passed is that of the whole buffer and not of the free part. Of 8 bytes, 2 are used
    // and 1 is kept for the NUL, so 5 characters of the name fit.
    char small[8] = "ab";
    s.AppendText(small, sizeof(small), SETTXT_HubName);
    EXPECT_STREQ(small, "abGette");
    s.AppendText(small, sizeof(small), SETTXT_RedirectAddress);   // empty: nothing appended
    EXPECT_STREQ(small, "abGette");

    s.SetShort(SETSHORT_NewConnectionsCount, 0);     // below its range
    s.SetShort(SETSHORT_NewConnectionsCount, 33);
    EXPECT_EQ(s.GetShort(SETSHORT_NewConnectionsCount), 33);
    s.SetBool(SETBOOL_AntiMoGlo, false);
    EXPECT_FALSE(s.GetBool(SETBOOL_AntiMoGlo));
    EXPECT_EQ(s.GetFirstPort(), 1209);
}

TEST_F(SetManTest, StarterSettings) {
    // The first call finds no file and writes one; the second finds it and returns false. Both
    // come before Make(), so that the store loads the starter values.
    ASSERT_TRUE(SetMan::WriteStarterSettingsIfMissing());
    EXPECT_FALSE(SetMan::WriteStarterSettingsIfMissing());
    SetMan & s = Make();
    EXPECT_EQ(Text(s, SETTXT_HubName), "Quivan test hub");
    EXPECT_EQ(Text(s, SETTXT_HubAddress), "127.0.0.1");
    EXPECT_EQ(Text(s, SETTXT_TCPPorts), "1209;411");

    // An existing file is never replaced.
    s.SetText(SETTXT_HubName, "Operator's hub");
    // The changed name reaches the file only when the store is destroyed, so that has to happen
    // before the last attempt to write the starter file.
    set->SetHooks(nullptr);
    set.reset();
    EXPECT_FALSE(SetMan::WriteStarterSettingsIfMissing());
    EXPECT_EQ(Text(Make(), SETTXT_HubName), "Operator's hub");
}

} // namespace

// Without a recording fake nothing leaves the store: the serving program installs the hub's own
// side effects (their test runs on a serving hub, with the server's tests).
TEST(SetManDefaultHooks, DoNothing) {
    TempHubDir dir;
    SetMan s;
    s.UpdateAll();
    // The reserved list, the queue and the serving flag are real here, so an effect that slipped
    // through would leave a trace in them.
    ResNickManager = new ResNickMan();
    globalQ = new queue();
    ASSERT_TRUE(globalQ->IsValid());
    bServing = true;

    s.SetText(SETTXT_BotNick, "NewBot");
    EXPECT_FALSE(ResNickManager->CheckReserved("NewBot", NickHash("NewBot", 6)));
    s.SetText(SETTXT_HubName, "Queued hub");
    // The buffer may be null when nothing has been queued. That is tested first, because a string
    // cannot be built from it.
    const zqueue & zq = globalQ->ClassBuffer(globalQ->StoringSideA(), 0);
    EXPECT_TRUE(zq.buffer == nullptr || std::string(zq.buffer, zq.len).find("$HubName") == std::string::npos);

    // The flag falls before the objects are deleted, and the pointers are cleared so that later
    // tests in this program do not find them. The store is destroyed after all this, at the end of
    // the scope, while its directory still exists.
    bServing = false;
    delete globalQ;
    globalQ = nullptr;
    delete ResNickManager;
    ResNickManager = nullptr;
}
