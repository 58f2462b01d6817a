// The settings dialog's rules on the real store in a temporary hub folder: the control rows,
// a round trip over every control, what Accept stores and which rebuilds it runs, the enable
// rules with their load order, and the language list.
#include "gui/Tsettingformlogic.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/Languagemanager.h"
#include "foundation/Settingmanager.h"
#include "tests/support/Tempdir.h"

namespace {

// Copies by the stored length, so a NUL inside a text survives. An unset text (null pointer) comes
// back as an empty string, so a test that must tell unset from empty looks at sTexts itself.
std::string Text(const SetMan &s, size_t i) { return s.sTexts[i] == nullptr ? std::string() : std::string(s.sTexts[i], s.ui16TextsLens[i]); }

// Records the bot removals and rebuilds in order, then lets the hub's port run them.
class RecordingPort : public SettingApplyPort {
public:
    // The inner port is built over the store passed here, so a new store needs a new port. Start
    // makes both together.
    explicit RecordingPort(SetMan &s) : hub(s) {}
    // Grows over the port's whole life. Tests compare the complete list, so one that accepts twice
    // clears it in between.
    std::vector<std::string> calls;
    void DisableBot(bool bNotify) override {
        // The flag becomes part of the recorded text, so a removal with the wrong bNotify fails
        // the comparison just as a missing call would.
        calls.push_back(bNotify ? "DisableBot notify" : "DisableBot");
        hub.DisableBot(bNotify);
    }
    void DisableOpChat(bool bNotify) override {
        calls.push_back(bNotify ? "DisableOpChat notify" : "DisableOpChat");
        hub.DisableOpChat(bNotify);
    }
    // Only Bot and OpChat get " new" or " same" added, for example "UpdateBot new". For the other
    // rebuilds the bare name is recorded, whatever bNewNick holds.
    void Rebuild(SettingRebuild e, bool bNewNick) override {
        std::string s = SettingRebuildName(e);
        if (e == SettingRebuild::Bot || e == SettingRebuild::OpChat) {
            s += bNewNick ? " new" : " same";
        }
        // Recorded before it is forwarded, so the list shows the order in which the dialog asked,
        // whatever the hub's port does inside the call.
        calls.push_back(s);
        hub.Rebuild(e, bNewNick);
    }

private:
    HubSettingApplyPort hub;
};

// Each test gets its own folder, store and port. The folder is declared first and so is destroyed
// last, because the store writes its files when it goes and needs the folder to be there still.
class SettingLogicTest : public ::testing::Test {
protected:
    TempHubDir dir;
    std::unique_ptr<LangMan> lang;
    std::unique_ptr<SetMan> set;
    std::unique_ptr<RecordingPort> port;

    void SetUp() override { Start(); }
    // Both global pointers are set to the new objects before UpdateAll runs, and the port comes
    // last because it is built over the finished store. Nothing is deleted here: files that an
    // earlier store saved in the folder are still there, which is how a test imitates a restart of
    // the hub.
    void Start() {
        lang = std::make_unique<LangMan>();
        LanguageManager = lang.get();
        set = std::make_unique<SetMan>();
        SettingManager = set.get();
        set->UpdateAll();
        port = std::make_unique<RecordingPort>(*set);
    }
    // Undoes Start in reverse. SettingManager is already null while the store is destroyed, but
    // LanguageManager still points to a live object then. The port stays behind and must not be
    // called until Start has replaced it.
    void TearDown() override {
        SettingManager = nullptr;
        set.reset();
        LanguageManager = nullptr;
        lang.reset();
    }
    // A fresh store with the defaults (the old one saved its files when it went).
    void Restart() {
        // The store has to go before its files are removed. In the other order its destruction
        // would write them again and the next store would start with the old settings. The
        // language folder is left alone, so a language file written once serves every later round.
        TearDown();
        remove(dir.File("cfg/Settings.xml").c_str());
        remove(dir.File("cfg/Motd.txt").c_str());
        Start();
    }
    // Opening already loads page 0, so the store must be prepared before this call. The dialog
    // works on the current store and port, so it has to be gone, or at least left unused, once
    // either is replaced.
    std::unique_ptr<SettingFormLogic> Open() { return std::make_unique<SettingFormLogic>(*set, port.get()); }
    // Loads in page order. For page 0 the call does nothing, since opening has loaded it.
    static void LoadAll(SettingFormLogic &f) {
        for (size_t p = 0; p < SETTING_PAGES; p++) {
            f.LoadPage(p);
        }
    }
};

TEST(SettingRows, EverySettingButThePeakOnceAndThePageCounts) {
    // Multisets, so that a setting with two rows shows up as a count of 2 and a forgotten one as
    // 0. A plain set would hide the duplicate.
    std::multiset<int> bools, shorts, texts;
    int iMotd = 0;
    std::map<int, std::map<SetCtl, int>> perPage;
    std::set<std::string> names;
    for (const SettingControl &c : SettingControls) {
        // insert gives false for a name that is already there. Control names and the names of
        // their edits go into one set because they must not clash with each other either.
        EXPECT_TRUE(names.insert(c.sName).second) << c.sName;
        if (c.sEdit != nullptr) {
            EXPECT_TRUE(names.insert(c.sEdit).second) << c.sEdit;
        }
        perPage[c.ui8Page][c.kind]++;
        // Ties the type of a setting to the controls that can show it: a bool needs a check box, a
        // short an up-down or a list, a text an edit or the language list, and the MOTD a memo.
        switch (c.setting) {
            case SetKind::Bool: bools.insert(c.ui8Setting); EXPECT_EQ(c.kind, SetCtl::Check); break;
            case SetKind::Short: shorts.insert(c.ui8Setting); EXPECT_TRUE(c.kind == SetCtl::Number || c.kind == SetCtl::List); break;
            case SetKind::Text: texts.insert(c.ui8Setting); EXPECT_TRUE(c.kind == SetCtl::Edit || c.kind == SetCtl::Language); break;
            case SetKind::Motd: iMotd++; EXPECT_EQ(c.kind, SetCtl::Memo); break;
        }
        if (c.kind == SetCtl::Number) {
            EXPECT_EQ(c.filter, SetFilter::NumberOnly) << c.sName;
            // Equal limits are allowed. Reversed ones would leave the up-down without a valid
            // value.
            EXPECT_LE(c.i16Min, c.i16Max) << c.sName;
        }
    }
    for (int i = 0; i < SETBOOL_COUNT; i++) EXPECT_EQ(bools.count(i), 1u) << SetMan::BoolKey(i);
    // The users peak must have no row at all, so it expects 0 where every other short expects
    // exactly 1. A new short setting without a row fails here under its key.
    for (int i = 0; i < SETSHORT_COUNT; i++) EXPECT_EQ(shorts.count(i), i == SETSHORT_MaxUsersPeak ? 0u : 1u) << SetMan::ShortKey(i);
    for (int i = 0; i < SETTXT_COUNT; i++) EXPECT_EQ(texts.count(i), 1u) << SetMan::TextKey(i);
    EXPECT_EQ(iMotd, 1);
    // Flood pages: check boxes + lists + up-downs.
    EXPECT_EQ(perPage[10][SetCtl::Check], 1);
    // These counts are fixed numbers, so adding or removing a flood control means changing them
    // together with the table.
    EXPECT_EQ(perPage[10][SetCtl::List], 9);
    EXPECT_EQ(perPage[10][SetCtl::Number], 27);
    EXPECT_EQ(perPage[11][SetCtl::List], 7);
    EXPECT_EQ(perPage[11][SetCtl::Number], 22);
    EXPECT_EQ(perPage[12][SetCtl::List], 8);
    EXPECT_EQ(perPage[12][SetCtl::Number], 23);
    // Counts kinds of control, not controls. Lists and up-downs make 2 kinds on each of the two
    // pages, 4 together, so a single check box or edit on either page would raise the sum and
    // fail.
    EXPECT_EQ(perPage[11].size() + perPage[12].size(), 4u);
    // Every name a caption row gives is unique beside the controls.
    for (size_t i = 0; i < SettingCaptionCount; i++) {
        // Goes into the same set as the controls, so a caption that repeats another caption fails
        // as well.
        EXPECT_TRUE(names.insert(SettingCaptions[i].sName).second) << SettingCaptions[i].sName;
    }
}

// Every rule's controls exist, and every rule runs after its page loads.
TEST_F(SettingLogicTest, EveryRuleNamesKnownControlsAndRunsAfterItsPage) {
    auto f = Open();
    std::set<std::string> known;
    // Only the main name of a row is taken, not the edit name beside an up-down. A rule that
    // reports an edit by its own name would therefore fail the check at the end.
    for (const SettingControl &c : SettingControls) known.insert(c.sName);
    for (size_t i = 0; i < SettingCaptionCount; i++) known.insert(SettingCaptions[i].sName);
    std::vector<std::string> touched;
    // Set after Open, which has already loaded page 0, so the list collects what the rules of page
    // 1 and up report.
    f->onEnabled = [&](const char *s, bool) { touched.push_back(s); };
    size_t szRules = 0;
    for (size_t p = 0; p < SETTING_PAGES; p++) {
        // Summed for every page, including page 0, whose load below has nothing left to do.
        szRules += SettingFormLogic::PostLoadRules(p).size();
        f->LoadPage(p);
    }
    // The total over all pages. It has to be raised or lowered when a rule is added to a page or
    // taken away.
    EXPECT_EQ(szRules, 48u);
    // Checked after the loop, so a misspelled name is reported as text and does not stop the
    // loading of later pages.
    for (const std::string &s : touched) EXPECT_TRUE(known.count(s)) << s;
}

// iExpect differs from iValue where the number does not pass unchanged. 1000 for
// UpDownSameMultiPMMess comes back as 999, the end of its range, while a number the store refuses
// leaves the old value: 63 for UpDownMyINFOMaxLength leaves 256.
struct NewValue {
    const char *sControl;
    int iValue;             // number or list index
    int iExpect;            // what the store holds afterwards
};

// store -> control -> changed -> Accept -> store, for every row; numbers at the boundaries
// where the dialog's range and the store's meet.
TEST_F(SettingLogicTest, RoundTripOverEveryRow) {
    // Gives the language list a second item to choose and one translated text, by which the end of
    // the test can see that the file was really loaded.
    dir.Write("language/German.xml", "<Language><Text Name=\"Accept\">Annehmen</Text></Language>");
    // Starts scripting switched off, so that the flip of every check box below turns it on.
    set->SetBool(SETBOOL_EnableScripting, false);
    auto f = Open();
    LoadAll(*f);

    // Loading shows the store.
    for (size_t i = 0; i < SETTING_CONTROLS; i++) {
        // Numbers are compared with the store's own value, not with the up-down's limits, so a
        // load that changes a value on the way is caught. The language row expects item 0 because
        // no language is set yet.
        const SettingControl &c = SettingControls[i];
        const SettingValue &v = f->Value(i);
        switch (c.kind) {
            case SetCtl::Check: EXPECT_EQ(v.bChecked, set->bBools[c.ui8Setting]) << c.sName; break;
            case SetCtl::Number:
            case SetCtl::List: EXPECT_EQ(v.i16Value, set->iShorts[c.ui8Setting]) << c.sName; break;
            case SetCtl::Edit: EXPECT_EQ(v.sText, Text(*set, c.ui8Setting)) << c.sName; break;
            case SetCtl::Memo: EXPECT_EQ(v.sText, std::string(set->sMOTD, set->ui16MOTDLen)); break;
            case SetCtl::Language: EXPECT_EQ(v.i16Value, 0); break;
        }
    }

    // Keyed by control name. Rows that are not listed here get a computed value further down, so
    // only the numbers at the edge of a range need an entry.
    const std::map<std::string, NewValue> boundaries = {
        { "UpDownMyINFOMaxLength", { "UpDownMyINFOMaxLength", 63, 256 } },          // store refuses below 64
        { "UpDownCTMMaxLength", { "UpDownCTMMaxLength", 1, 1 } },
        { "UpDownSameMultiMainChatMess", { "UpDownSameMultiMainChatMess", 999, 999 } },
        { "UpDownSameMultiMainChatLines", { "UpDownSameMultiMainChatLines", 1, 2 } },  // the dialog's floor is 2
        { "UpDownSameMultiPMMess", { "UpDownSameMultiPMMess", 1000, 999 } },
        { "UpDownMaxHubs", { "UpDownMaxHubs", 1000, 1000 } },
        { "UpDownMinSlots", { "UpDownMinSlots", 100, 100 } },
        { "UpDownMaxNickLen", { "UpDownMaxNickLen", 0, 0 } },
        { "UpDownMinNickLen", { "UpDownMinNickLen", 64, 64 } },
        { "UpDownTempBanTime", { "UpDownTempBanTime", 0, 20 } },                   // store refuses 0
        { "UpDownBfPassProtTime", { "UpDownBfPassProtTime", 512, 512 } },
        { "MaxNoClients", { "MaxNoClients", 1, 1 } },
        { "WarnAction", { "WarnAction", 2, 2 } },                                  // TempBan
        { "BruteForcePassProtectAction", { "BruteForcePassProtectAction", 2, 2 } },
    };
    // Settings that cannot take the general text used below, which contains blanks: a nick with a
    // blank is refused, for example. The byte \xe9 lies outside ASCII and shows whether bytes pass
    // through unconverted.
    const std::map<int, std::string> texts = {
        { SETTXT_TCPPorts, "4111;4112" }, { SETTXT_UDPPort, "4113" }, { SETTXT_AdminNick, "Boss" },
        { SETTXT_BotNick, "Bot\xe9" }, { SETTXT_OpChatNick, "Ops" }, { SETTXT_ChatCommandsPrefixes, "#" },
    };

    // Keyed by the index of the row, not by the number of the setting, because the check after
    // Accept walks the same rows again.
    std::map<size_t, int> expectShort;
    for (size_t i = 0; i < SETTING_CONTROLS; i++) {
        const SettingControl &c = SettingControls[i];
        const SettingValue &v = f->Value(i);
        switch (c.kind) {
            case SetCtl::Check:
                // Flips the loaded state, so every check box really changes and a row that is
                // never stored cannot pass by luck.
                f->SetChecked(i, !v.bChecked);
                break;
            case SetCtl::Number:
            case SetCtl::List: {
                auto b = boundaries.find(c.sName);
                int iNew, iExpect;
                if (b != boundaries.end()) {
                    iNew = b->second.iValue;
                    iExpect = b->second.iExpect;
                } else if (c.kind == SetCtl::List) {
                    // Takes the next item and wraps at the end: with 7 items, item 6 gives (6 + 1)
                    // % 7 = 0. The index stays valid and differs from the old one as long as the
                    // list has more than one item.
                    iNew = iExpect = (v.i16Value + 1) % static_cast<int>(SettingListItemCount(c.items));
                } else {
                    // Takes the middle of the range, or one more if the setting already has that
                    // value. A range of 1 to 512 gives 513 / 2 = 256, and a row that already holds
                    // 256 gets 257, so the number always changes.
                    iNew = iExpect = (c.i16Min + c.i16Max) / 2 == v.i16Value ? v.i16Value + 1 : (c.i16Min + c.i16Max) / 2;
                }
                if (c.kind == SetCtl::List) f->SetListIndex(i, iNew); else f->SetNumber(i, static_cast<int16_t>(iNew));
                expectShort[i] = iExpect;
                break;
            }
            case SetCtl::Edit: {
                auto t = texts.find(c.ui8Setting);
                // The control's own name is part of the text, so two edits never get the same one,
                // and a text stored under the wrong setting is noticed.
                f->SetText(i, t != texts.end() ? t->second : std::string("new \xe9 ") + c.sName);
                break;
            }
            case SetCtl::Memo:
                // Mixes both line ends on purpose. The store must hold exactly these bytes
                // afterwards, so the dialog may not unify them.
                f->SetText(i, "line one\r\nline two \xe9\n");
                break;
            case SetCtl::Language:
                // The default entry and German. This is an ASSERT because index 1 would mean
                // nothing if the file had not been listed.
                ASSERT_EQ(f->LanguageItems().size(), 2u);
                f->SetListIndex(i, 1);
                break;
        }
    }
    f->ApplySettings();

    // Boxes and texts are compared with what the dialog holds now. Numbers are compared with the
    // expectation noted earlier, because the store may have refused the dialog's value and kept
    // its own.
    for (size_t i = 0; i < SETTING_CONTROLS; i++) {
        const SettingControl &c = SettingControls[i];
        const SettingValue &v = f->Value(i);
        switch (c.kind) {
            case SetCtl::Check: EXPECT_EQ(set->bBools[c.ui8Setting], v.bChecked) << c.sName; break;
            case SetCtl::Number:
            case SetCtl::List: EXPECT_EQ(set->iShorts[c.ui8Setting], expectShort[i]) << c.sName; break;
            case SetCtl::Edit: EXPECT_EQ(Text(*set, c.ui8Setting), v.sText) << c.sName; break;
            case SetCtl::Memo: EXPECT_EQ(std::string(set->sMOTD, set->ui16MOTDLen), "line one\r\nline two \xe9\n"); break;
            case SetCtl::Language: EXPECT_EQ(Text(*set, SETTXT_Language), "German"); break;
        }
    }
    // Accept ran the language rebuild through the real port, so the text from the file has
    // replaced the built-in one in the fixture's own language manager.
    EXPECT_STREQ(lang->sTexts[LAN_Accept], "Annehmen");
    // Accept must not leave the store locked, or later changes would still be treated as part of
    // the dialog's batch.
    EXPECT_FALSE(set->bUpdateLocked);
}

TEST_F(SettingLogicTest, AcceptAtOnceStoresPageZeroOnly) {
    auto f = Open();
    // Changed behind the dialog: a page-3 setting stays, a page-0 one is set back.
    set->SetText(SETTXT_HubOwnerEmail, "owner@x");
    // Like the owner's e-mail and the flood action below, this belongs to a page that was never
    // loaded. The dialog holds no value for it and so must not write one.
    set->SetBool(SETBOOL_RedirectAll, true);
    // Read after the dialog has taken its copy but before the rename, so this is the name the
    // dialog shows and will store again.
    const std::string sOldName = Text(*set, SETTXT_HubName);
    set->SetText(SETTXT_HubName, "Renamed elsewhere");
    set->SetShort(SETSHORT_MainChatAction, 5);
    f->ApplySettings();
    EXPECT_EQ(Text(*set, SETTXT_HubOwnerEmail), "owner@x");
    EXPECT_TRUE(set->bBools[SETBOOL_RedirectAll]);
    EXPECT_EQ(set->iShorts[SETSHORT_MainChatAction], 5);
    EXPECT_EQ(Text(*set, SETTXT_HubName), sOldName);
    // Starts at 1 because page 0 is loaded by opening. Accept itself must not load a page just to
    // store it.
    for (size_t p = 1; p < SETTING_PAGES; p++) EXPECT_FALSE(f->IsLoaded(p));
}

TEST_F(SettingLogicTest, APageLoadsOnceAndKeepsWhatWasTyped) {
    auto f = Open();
    // True means that this call loaded the page. A later call gives false and leaves the controls
    // as they are.
    EXPECT_TRUE(f->LoadPage(3));
    f->SetText("HubOwnerEmail", "typed");
    set->SetText(SETTXT_HubOwnerEmail, "changed meanwhile");
    EXPECT_FALSE(f->LoadPage(3));
    EXPECT_EQ(f->Value("HubOwnerEmail").sText, "typed");
    // False on the first call already, since opening the dialog has loaded this page.
    EXPECT_FALSE(f->LoadPage(0));
    f->ApplySettings();
    EXPECT_EQ(Text(*set, SETTXT_HubOwnerEmail), "typed");
}

TEST_F(SettingLogicTest, NothingChangedStoresNothingAndRebuildsNothing) {
    // The 8 bytes hold CR LF, a lone CR and a lone LF. If the dialog brought them to one form, the
    // text would differ from the store and Accept would rebuild the MOTD without any change by the
    // user.
    set->SetMOTD("a\r\nb\rc\n\xe9", 8);
    set->SetText(SETTXT_HubTopic, "Topic \x80\x81");
    // Beyond the up-downs' ranges, as a script may set them.
    set->SetShort(SETSHORT_MinSlotsLimit, 500);
    // If loading cut such a value to the up-down's range, Accept would write the cut number back.
    // The dialog therefore has to keep the loaded value until somebody changes it.
    set->SetShort(SETSHORT_MyINFODelay, 5000);
    auto f = Open();
    LoadAll(*f);
    f->ApplySettings();
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(port->calls.empty()) << port->calls.front();
    EXPECT_EQ(std::string(set->sMOTD, set->ui16MOTDLen), "a\r\nb\rc\n\xe9");
    EXPECT_EQ(Text(*set, SETTXT_HubTopic), "Topic \x80\x81");
    EXPECT_EQ(set->iShorts[SETSHORT_MinSlotsLimit], 500);
    EXPECT_EQ(set->iShorts[SETSHORT_MyINFODelay], 5000);
}

// One row is one visit to the dialog: prepare the store, open, load a page, change something,
// accept. The list of calls is compared whole, so an extra rebuild or a different order fails as
// well.
struct ApplyCase {
    const char *sName;
    // Page 0 can be changed in any row because it is loaded anyway. The last row uses this to
    // change the hub name and the bot nick together while naming page 2.
    size_t szPage;
    std::function<void(SetMan &)> prepare;        // store before the dialog opens
    std::function<void(SettingFormLogic &)> change;
    std::vector<std::string> calls;
};

// The ten rebuilds that follow when the hub-sec nick changes, in their expected order. What a case
// adds goes behind them; a step that comes earlier, such as removing the bot, has to be inserted
// by the caller.
std::vector<std::string> HubSecTexts(std::vector<std::string> extra = {}) {
    std::vector<std::string> v = { "UpdateHubSec", "UpdateMOTD", "UpdateHubNameWelcome", "UpdateRegOnlyMessage", "UpdateShareLimitMessage",
        "UpdateSlotsLimitMessage", "UpdateMaxHubsLimitMessage", "UpdateHubSlotRatioMessage", "UpdateNoTagMessage", "UpdateNickLimitMessage" };
    v.insert(v.end(), extra.begin(), extra.end());
    return v;
}

TEST_F(SettingLogicTest, EachComparisonGivesItsRebuildsInTableOrder) {
    auto none = [](SetMan &) {};
    // A rebuild that two changes ask for runs once. A new bot nick alone gives 1 removal, the 10
    // hub-sec rebuilds and 2 for the bot, 13 calls. Changing the hub name too adds only
    // UpdateHubName, 14, because UpdateHubNameWelcome is already among them. An empty list is a
    // real expectation: unticking the text files or ticking only the ban redirect boxes must
    // rebuild nothing.
    const std::vector<ApplyCase> cases = {
        { "hub-sec box", 2, none, [](SettingFormLogic &f) { f.SetChecked("HubBotIsHubSecCheck", false); }, HubSecTexts() },
        { "bot nick", 2, none, [](SettingFormLogic &f) { f.SetText("HubBotNick", "NewBot"); },
            [] { auto v = HubSecTexts({ "UpdateBotsSameNick", "UpdateBot new" }); v.insert(v.begin(), "DisableBot notify"); return v; }() },
        { "bot unticked", 2, none, [](SettingFormLogic &f) { f.SetChecked("RegBotCheck", false); },
            { "DisableBot notify", "UpdateBotsSameNick" } },
        { "bot ticked", 2, [](SetMan &s) { s.SetBool(SETBOOL_RegBot, false); }, [](SettingFormLogic &f) { f.SetChecked("RegBotCheck", true); },
            { "UpdateBotsSameNick", "UpdateBot new" } },
        { "bot description", 2, none, [](SettingFormLogic &f) { f.SetText("HubBotEmail", "bot@x"); }, { "DisableBot", "UpdateBot same" } },
        { "main redirect", 3, none, [](SettingFormLogic &f) { f.SetText("RedirectAddress", "other:411"); },
            { "UpdateRedirectAddress", "UpdateRegOnlyMessage", "UpdateShareLimitMessage", "UpdateSlotsLimitMessage",
                "UpdateMaxHubsLimitMessage", "UpdateHubSlotRatioMessage", "UpdateNoTagMessage", "UpdateTempBanRedirAddress",
                "UpdatePermBanRedirAddress", "UpdateNickLimitMessage" } },
        { "reg-only redirect box", 3, none, [](SettingFormLogic &f) { f.SetChecked("RegisteredOnlyRedirCheck", true); },
            { "UpdateRegOnlyMessage" } },
        { "text files ticked", 3, [](SetMan &s) { s.SetBool(SETBOOL_EnableTextFiles, false); },
            [](SettingFormLogic &f) { f.SetChecked("TextFilesCheck", true); }, { "RefreshTextFiles" } },
        { "text files unticked", 3, none, [](SettingFormLogic &f) { f.SetChecked("TextFilesCheck", false); }, {} },
        { "hub name", 0, none, [](SettingFormLogic &f) { f.SetText("HubName", "Other"); }, { "UpdateHubNameWelcome", "UpdateHubName" } },
        { "topic only", 0, none, [](SettingFormLogic &f) { f.SetText("HubTopic", "news"); }, { "UpdateHubNameWelcome", "UpdateHubName" } },
        { "motd text", 1, none, [](SettingFormLogic &f) { f.SetText("MOTD", "hello"); }, { "UpdateMOTD" } },
        { "motd as pm", 1, none, [](SettingFormLogic &f) { f.SetChecked("MotdInPmCheck", true); }, { "UpdateMOTD" } },
        { "share unit only", 8, none, [](SettingFormLogic &f) { f.SetListIndex("ShareUnits", 3); },
            { "UpdateMinShare", "UpdateShareLimitMessage" } },
        { "max share", 8, none, [](SettingFormLogic &f) { f.SetNumber("UpDownMaxShLimit", 7); },
            { "UpdateMaxShare", "UpdateShareLimitMessage" } },
        { "share redirect box", 8, none, [](SettingFormLogic &f) { f.SetChecked("MinShareRedirCheck", true); }, { "UpdateShareLimitMessage" } },
        { "nick length", 8, none, [](SettingFormLogic &f) { f.SetNumber("UpDownMinNickLen", 5); }, { "UpdateNickLimitMessage" } },
        { "slots", 9, none, [](SettingFormLogic &f) { f.SetNumber("UpDownMaxSlots", 9); }, { "UpdateSlotsLimitMessage" } },
        { "ratio", 9, none, [](SettingFormLogic &f) { f.SetText("SlotRatioCheckMessage", "r"); }, { "UpdateHubSlotRatioMessage" } },
        { "max hubs", 9, none, [](SettingFormLogic &f) { f.SetChecked("MaxHubsRedirCheck", true); }, { "UpdateMaxHubsLimitMessage" } },
        { "no tag", 6, none, [](SettingFormLogic &f) { f.SetListIndex("NoTagAction", 2); }, { "UpdateNoTagMessage" } },
        { "temp ban redirect", 4, none, [](SettingFormLogic &f) { f.SetText("TempBanRedirAddr", "t:1"); }, { "UpdateTempBanRedirAddress" } },
        { "perm ban redirect", 4, none, [](SettingFormLogic &f) { f.SetText("BanRedirAddr", "p:1"); }, { "UpdatePermBanRedirAddress" } },
        { "ban redirect boxes alone", 4, none,
            [](SettingFormLogic &f) { f.SetChecked("TempBanRedirCheck", true); f.SetChecked("BanRedirCheck", true); }, {} },
        { "ports", 0, none, [](SettingFormLogic &f) { f.SetText("HubPorts", "4111"); }, { "UpdateTCPPorts" } },
        { "udp port", 0, none, [](SettingFormLogic &f) { f.SetText("UdpPort", "4112"); }, { "UpdateUDPPort" } },
        { "emptied udp port", 0, none, [](SettingFormLogic &f) { f.SetText("UdpPort", ""); }, { "UpdateUDPPort" } },
        { "op-chat nick", 2, none, [](SettingFormLogic &f) { f.SetText("OpChatNick", "Ops2"); },
            { "DisableOpChat notify", "UpdateBotsSameNick", "UpdateOpChat new" } },
        { "op-chat unticked", 2, none, [](SettingFormLogic &f) { f.SetChecked("RegOpChatBotCheck", false); },
            { "DisableOpChat notify", "UpdateBotsSameNick" } },
        { "op-chat ticked", 2, [](SetMan &s) { s.SetBool(SETBOOL_RegOpChat, false); },
            [](SettingFormLogic &f) { f.SetChecked("RegOpChatBotCheck", true); }, { "UpdateBotsSameNick", "UpdateOpChat new" } },
        { "op-chat description", 2, none, [](SettingFormLogic &f) { f.SetText("OpChatDescription", "ops"); },
            { "DisableOpChat", "UpdateOpChat same" } },
        { "tray", 5, none, [](SettingFormLogic &f) { f.SetChecked("EnableSysTrayCheck", false); }, { "UpdateTrayIcon" } },
        { "scripting", 5, none, [](SettingFormLogic &f) { f.SetChecked("ScriptingCheck", false); }, { "UpdateScripting" } },
        { "auto register", 0, none, [](SettingFormLogic &f) { f.SetChecked("AutoRegisterCheck", false); }, { "UpdateAutoRegState" } },
        { "flood page", 10, none, [](SettingFormLogic &f) { f.SetListIndex("MainChatAction", 6); }, {} },
        { "language", 3, [](SetMan &) {}, [](SettingFormLogic &f) { f.SetListIndex("ListBoxLanguageSelection", 1); },
            { "UpdateLanguage", "UpdateHubNameWelcome" } },
        { "hub name and bot nick", 2, none,
            [](SettingFormLogic &f) { f.SetText("HubName", "N"); f.SetText("HubBotNick", "B"); },
            [] { std::vector<std::string> v = { "DisableBot notify", "UpdateHubSec", "UpdateMOTD", "UpdateHubNameWelcome", "UpdateHubName",
                "UpdateRegOnlyMessage", "UpdateShareLimitMessage", "UpdateSlotsLimitMessage", "UpdateMaxHubsLimitMessage",
                "UpdateHubSlotRatioMessage", "UpdateNoTagMessage", "UpdateNickLimitMessage", "UpdateBotsSameNick", "UpdateBot new" };
                return v; }() },
    };
    // Needed by the language case, which picks item 1. Writing it once is enough, since Restart
    // does not touch the language folder.
    dir.Write("language/Deutsch.xml", "<Language/>");
    for (const ApplyCase &c : cases) {
        // Gives every case the default settings and a new port with an empty list, so the cases do
        // not depend on their order.
        Restart();
        // Writes to the store directly, past the port, so the preparation leaves nothing in the
        // recorded calls. It has to come before Open, which takes over the values of page 0.
        c.prepare(*set);
        auto f = Open();
        f->LoadPage(c.szPage);
        c.change(*f);
        f->ApplySettings();
        EXPECT_EQ(port->calls, c.calls) << c.sName;
    }
}

// A refused value is not stored, but its rebuild still runs with the old value.
TEST_F(SettingLogicTest, RefusedValuesAreDroppedAndTheirRebuildRuns) {
    auto f = Open();
    const std::string sName = Text(*set, SETTXT_HubName);
    // An empty hub name is refused. The dialog's text still differs from the stored one, and that
    // difference alone starts the two hub name rebuilds in the list below.
    f->SetText("HubName", "");
    // Refused because of the blank. The admin nick has no rebuild of its own, so nothing about it
    // appears among the recorded calls.
    f->SetText("Admin", "two words");
    f->SetText("UdpPort", "");
    f->ApplySettings();
    EXPECT_EQ(Text(*set, SETTXT_HubName), sName);
    EXPECT_EQ(Text(*set, SETTXT_AdminNick), "Admin");
    // The emptied port does not clear the setting: the old "0" remains.
    EXPECT_EQ(Text(*set, SETTXT_UDPPort), "0");
    EXPECT_EQ(port->calls, (std::vector<std::string>{ "UpdateHubNameWelcome", "UpdateHubName", "UpdateUDPPort" }));

    // The up-down allows 1..512, the store 64..512.
    for (const int16_t i16Len : { 63, 64 }) {
        // A new dialog for each length. The order 63, 64 matters: the refused 63 must find the 256
        // from the defaults still stored, whereas after 64 it would leave 64.
        auto g = Open();
        g->LoadPage(12);
        g->SetNumber("UpDownMyINFOMaxLength", i16Len);
        g->ApplySettings();
        EXPECT_EQ(set->iShorts[SETSHORT_MaxMyINFOLen], i16Len == 63 ? 256 : 64);
    }
}

// What the dialog stores comes back after a restart byte for byte: blanks are texts, a NUL in
// an edit is refused when stored (cfg/Settings.xml could not give it back), the MOTD keeps one.
TEST_F(SettingLogicTest, StoredTextsComeBackAfterARestartAndANulIsRefused) {
    auto f = Open();
    LoadAll(*f);
    // The length is given because construction from a plain literal would stop at the NUL and
    // leave only "a".
    const std::string sNul("a\0b", 3);
    f->SetText("HubDescription", " ");
    f->SetText("ShareLimitMessage", "\t");
    f->SetText("HubTopic", sNul);
    f->SetText("Admin", std::string("\0", 1));
    // Eight bytes with the NUL in the middle. The whole text has to be refused, not cut down to
    // the part before the NUL.
    f->SetText("OpChatEmail", std::string("fz1\0tail", 8));
    // Blanks at the end test that saving and loading do not trim the MOTD: the 3 bytes with the
    // NUL and 3 blanks make 6, and all of them must return.
    f->SetText("MOTD", sNul + " \t ");
    f->ApplySettings();
    // The dialog works on the store, so it is dropped before the store is.
    f.reset();
    // Not Restart, which would remove the very files that this test wants to read back.
    TearDown();  // the store saves its files as at the close
    Start();
    EXPECT_EQ(Text(*set, SETTXT_HubDescription), " ");
    EXPECT_EQ(Text(*set, SETTXT_ShareLimitMessage), "\t");
    // Looks at the pointer because Text gives an empty string for unset and empty alike, and here
    // the setting must still be unset.
    EXPECT_EQ(set->sTexts[SETTXT_HubTopic], nullptr);
    // The refused nick leaves the default in place, so this is the one refused text here that does
    // not end up unset.
    EXPECT_EQ(Text(*set, SETTXT_AdminNick), "Admin");
    EXPECT_EQ(set->sTexts[SETTXT_OpChatEmail], nullptr);
    EXPECT_EQ(std::string(set->sMOTD, set->ui16MOTDLen), sNul + " \t ");
}

// A case only loads a page and changes controls. Nothing is accepted, since the enable state lives
// in the dialog and not in the store.
struct EnableCase {
    const char *sName;
    size_t szPage;
    std::function<void(SetMan &)> prepare;
    std::function<void(SettingFormLogic &)> change;
    // Only the controls named here are checked. Captions, up-downs and their edits can all be
    // named.
    std::map<std::string, bool> expect;
};

TEST_F(SettingLogicTest, EnableRules) {
    auto none = [](SetMan &) {};
    auto nothing = [](SettingFormLogic &) {};
    // The same values can give different states depending on how they came about. Loading runs the
    // page's rules one after another, so a later rule can switch back on what an earlier one
    // switched off; a change by hand runs the rules of the changed control. That is why a max hubs
    // limit of 0 leaves the redirect address enabled after loading but disables it when the 0 is
    // entered.
    const std::vector<EnableCase> cases = {
        // Loaded with the same-message action off and the multi-line one on: the multi-line rule
        // runs after the same-message rule, so its edits come back while its list stays off.
        { "same main chat load order", 10,
            [](SetMan &s) { s.SetShort(SETSHORT_SameMainChatAction, 0); s.SetShort(SETSHORT_SameMultiMainChatAction, 3); }, nothing,
            { { "SameMainChatMess", false }, { "UpDownSameMainChatTime", false }, { "Label66", false }, { "SameMultiMainChatAction", false },
                { "SameMultiMainChatMess", true }, { "SameMultiMainChatLines", true }, { "SameMultiMainChatWithTxt", true } } },
        { "same main chat set to 0 by hand", 10, none, [](SettingFormLogic &f) { f.SetListIndex("SameMainChatAction", 0); },
            { { "SameMainChatMess", false }, { "SameMultiMainChatAction", false }, { "SameMultiMainChatMess", false },
                { "SameMultiMainChatLinesTxt", false } } },
        { "same pm load order", 11,
            [](SetMan &s) { s.SetShort(SETSHORT_SamePmAction, 0); s.SetShort(SETSHORT_SameMultiPmAction, 0); }, nothing,
            { { "SamePMMess", false }, { "SameMultiPMAction", false }, { "SameMultiPMMess", false } } },
        { "flood action off", 12, [](SetMan &s) { s.SetShort(SETSHORT_SRAction2, 0); }, nothing,
            { { "SRMess2", false }, { "UpDownSRTime2", false }, { "Label11", false }, { "SRSecTxt2", false }, { "SRAction2", true } } },
        { "received data labels", 11, none, [](SettingFormLogic &f) { f.SetListIndex("MaxDownAction", 0); },
            { { "MaxDownkB", false }, { "Label10", false }, { "MaxDownTime", false }, { "MaxDownSecTxt", false } } },
        { "global chat off", 10, [](SetMan &s) { s.SetShort(SETSHORT_GlobalMainChatAction, 0); }, nothing,
            { { "GlobalMainChatMess", false }, { "Label82", false }, { "GlobalMainChatForTxt", false }, { "GlobalUpDownMainChatStopTime", false } } },
        { "global chat on", 10, none, nothing, { { "GlobalMainChatMess", true }, { "GlobalMainChatSecTxt2", true } } },
        { "bot nick by hub-sec alone", 2, [](SetMan &s) { s.SetBool(SETBOOL_RegBot, false); }, nothing,
            { { "HubBotNick", true }, { "HubBotDescription", false }, { "BotEmailBox", false } } },
        { "bot nick off with both off", 2, [](SetMan &s) { s.SetBool(SETBOOL_RegBot, false); },
            [](SettingFormLogic &f) { f.SetChecked("HubBotIsHubSecCheck", false); }, { { "HubBotNick", false } } },
        { "op chat off", 2, none, [](SettingFormLogic &f) { f.SetChecked("RegOpChatBotCheck", false); },
            { { "OpChatNickBox", false }, { "OpChatEmail", false } } },
        { "reg only off", 3, [](SetMan &s) { s.SetBool(SETBOOL_RegOnlyRedir, true); }, nothing,
            { { "RegOnlyMessageBox", false }, { "RegisteredOnlyRedirCheck", false }, { "RegisteredOnlyRedirAddr", false } } },
        { "reg only on, redirect on", 3, [](SetMan &s) { s.SetBool(SETBOOL_RegOnly, true); s.SetBool(SETBOOL_RegOnlyRedir, true); }, nothing,
            { { "RegOnlyMessageBox", true }, { "RegisteredOnlyRedirAddr", true } } },
        { "reg only on, redirect off", 3, [](SetMan &s) { s.SetBool(SETBOOL_RegOnly, true); }, nothing,
            { { "RegisteredOnlyRedirCheck", true }, { "RegisteredOnlyRedirAddr", false } } },
        { "text files off", 3, none, [](SettingFormLogic &f) { f.SetChecked("TextFilesCheck", false); }, { { "TextFilesInPmCheck", false } } },
        { "motd disabled", 1, [](SetMan &s) { s.SetBool(SETBOOL_DisableMOTD, true); }, nothing, { { "MOTD", false }, { "MotdInPmCheck", false } } },
        { "scripting off", 5, none, [](SettingFormLogic &f) { f.SetChecked("ScriptingCheck", false); },
            { { "StopScriptErrorCheck", false }, { "PopupScriptWindowCheck", true }, { "LogScriptErrorsCheck", true } } },
        { "tray, kicks, status off", 5, none,
            [](SettingFormLogic &f) { f.SetChecked("EnableSysTrayCheck", false); f.SetChecked("FilterKicksCheck", false); f.SetChecked("SendStatusCheck", false); },
            { { "MinimizeOnStartupCheck", false }, { "FilteredKicks2OpsCheck", false }, { "StatusInPmCheck", false } } },
        { "ban redirects", 4, [](SetMan &s) { s.SetBool(SETBOOL_PermBanRedir, true); }, nothing,
            { { "TempBanRedirAddr", false }, { "BanRedirAddr", true } } },
        { "ratio needs both numbers", 9, [](SetMan &s) { s.SetShort(SETSHORT_HubSlotRatioHubs, 3); }, nothing,
            { { "HubSltRatioMessTxt", false }, { "SlotRatioCheckMessage", false }, { "HubSlotRatioRedirCheck", false } } },
        { "ratio with both numbers", 9,
            [](SetMan &s) { s.SetShort(SETSHORT_HubSlotRatioHubs, 3); s.SetShort(SETSHORT_HubSlotRatioSlots, 1); }, nothing,
            { { "HubSltRatioMessTxt", true }, { "SlotRatioCheckMessage", true }, { "HubSlotRatioRedirAddr", false } } },
        { "slots need one number", 9, [](SetMan &s) { s.SetShort(SETSHORT_MaxSlotsLimit, 3); s.SetBool(SETBOOL_SlotsLimitRedir, true); }, nothing,
            { { "MinMaxSlotsMessTxt", true }, { "MinMaxSlotsRedirCheck", true }, { "MinMaxSlotsRedirAddr", true } } },
        // The redirect box's own rule runs last after loading and follows the box alone.
        { "max hubs 0", 9, [](SetMan &s) { s.SetBool(SETBOOL_MaxHubsLimitRedir, true); }, nothing,
            { { "MaxHubsMessTxt", false }, { "HubCheckMessage", false }, { "MaxHubsRedirCheck", false }, { "MaxHubsRedirAddr", true } } },
        { "max hubs set to 0 by hand", 9, [](SetMan &s) { s.SetBool(SETBOOL_MaxHubsLimitRedir, true); s.SetShort(SETSHORT_MaxHubsLimit, 3); },
            [](SettingFormLogic &f) { f.SetNumber("UpDownMaxHubs", 0); }, { { "HubCheckMessage", false }, { "MaxHubsRedirAddr", false } } },
        { "max hubs typed", 9, [](SetMan &s) { s.SetBool(SETBOOL_MaxHubsLimitRedir, true); },
            [](SettingFormLogic &f) { f.SetNumber("UpDownMaxHubs", 4); }, { { "HubCheckMessage", true }, { "MaxHubsRedirAddr", true } } },
        { "nick limits", 8, [](SetMan &s) { s.SetShort(SETSHORT_MinNickLen, 0); s.SetShort(SETSHORT_MaxNickLen, 0); }, nothing,
            { { "NickLimitMessTxt", false }, { "NickLimitsMessage", false }, { "NickLimitsRedirCheck", false } } },
        { "share limit one number", 8, [](SetMan &s) { s.SetShort(SETSHORT_MaxShareLimit, 5); }, nothing,
            { { "MinMaxShareMessTxt", true }, { "ShareLimitMessage", true }, { "ShareLimitRedirAddr", false }, { "ShareUnits", true } } },
        { "no tag accept", 6, none, nothing,
            { { "NoTagMessTxt", false }, { "NoTagCheckMessage", false }, { "NoTagRedirTxt", false }, { "NoTagRedirAddr", false } } },
        { "no tag reject", 6, none, [](SettingFormLogic &f) { f.SetListIndex("NoTagAction", 1); },
            { { "NoTagCheckMessage", true }, { "NoTagRedirAddr", false } } },
        { "no tag redirect", 6, none, [](SettingFormLogic &f) { f.SetListIndex("NoTagAction", 2); },
            { { "NoTagMessTxt", true }, { "NoTagRedirTxt", true } } },
        { "brute force perm", 7, none, nothing,
            { { "BruteForcePassProtectTempBanTxt", false }, { "BfPassProtTime", false }, { "BruteForcePassProtectActHoursTxt", false } } },
        { "brute force temp", 7, none, [](SettingFormLogic &f) { f.SetListIndex("BruteForcePassProtectAction", 2); },
            { { "UpDownBfPassProtTime", true }, { "BruteForcePassProtectTempBanTxt", true } } },
    };
    for (const EnableCase &c : cases) {
        // Removes what the previous case put into the store, so every case starts from the
        // defaults plus its own preparation.
        Restart();
        c.prepare(*set);
        auto f = Open();
        f->LoadPage(c.szPage);
        // Runs after the page's load rules, so the expected states are those left by the last
        // change, not those after loading.
        c.change(*f);
        for (const auto &e : c.expect) {
            EXPECT_EQ(f->IsEnabled(e.first.c_str()), e.second) << c.sName << ": " << e.first;
        }
    }
}

TEST_F(SettingLogicTest, LanguageList) {
    // Of the entries made here only this one may be listed. The text file has the wrong extension,
    // and x.xml is a folder in spite of its name.
    dir.Write("language/Russian.XML", "<Language><Text Name=\"Accept\">Prinyat</Text></Language>");
    dir.Write("language/notes.txt", "x");
    ASSERT_EQ(mkdir(dir.File("language/x.xml").c_str(), 0755), 0);

    // A removed file: item 0 is selected and Accept stores the empty language.
    dir.Write("language/Gone.xml", "<Language/>");
    // The file exists while the setting is written and is removed afterwards. The ASSERTs make
    // sure that the setting took hold and the file is gone, without which the case would test
    // nothing.
    set->SetText(SETTXT_Language, "Gone");
    ASSERT_EQ(Text(*set, SETTXT_Language), "Gone");
    ASSERT_EQ(remove(dir.File("language/Gone.xml").c_str()), 0);
    {
        auto f = Open();
        f->LoadPage(3);
        // The default entry comes first, so the files start at index 1.
        EXPECT_EQ(f->LanguageItems(), (std::vector<std::string>{ "Defaut English", "Russian" }));
        EXPECT_EQ(f->Value("ListBoxLanguageSelection").i16Value, 0);
        f->ApplySettings();
        // Stored as unset, hence the check for a null pointer and not for an empty string.
        EXPECT_EQ(set->sTexts[SETTXT_Language], nullptr);
        // "Gone" and the selected default differ, so the language is rebuilt although nobody
        // touched the list.
        EXPECT_EQ(port->calls, (std::vector<std::string>{ "UpdateLanguage", "UpdateHubNameWelcome" }));
    }

    // The ".XML" file is found and loaded although its extension is in capitals.
    port->calls.clear();
    {
        auto f = Open();
        f->LoadPage(3);
        // Index 1 is the file name without its extension, and that is what the store receives.
        f->SetListIndex("ListBoxLanguageSelection", 1);
        f->ApplySettings();
        EXPECT_EQ(Text(*set, SETTXT_Language), "Russian");
        EXPECT_STREQ(lang->sTexts[LAN_Accept], "Prinyat");
    }

    // A setting that matches the file only ignoring case selects it; Accept stores the name as listed.
    set->bUpdateLocked = true;
    // Written with the update lock set, which is released again before the dialog opens. The
    // ASSERT below confirms that the odd spelling was really stored.
    set->SetText(SETTXT_Language, "rUSSIAN");
    set->bUpdateLocked = false;
    ASSERT_EQ(Text(*set, SETTXT_Language), "rUSSIAN");
    // The port is still the one used by the blocks above, so their calls have to be cleared before
    // the next Accept.
    port->calls.clear();
    {
        auto f = Open();
        f->LoadPage(3);
        EXPECT_EQ(f->Value("ListBoxLanguageSelection").i16Value, 1);
        f->ApplySettings();
        EXPECT_EQ(Text(*set, SETTXT_Language), "Russian");
        // The selection was never changed, but "rUSSIAN" and the listed "Russian" are compared
        // with case, so the setting counts as changed and both rebuilds run.
        EXPECT_EQ(port->calls, (std::vector<std::string>{ "UpdateLanguage", "UpdateHubNameWelcome" }));
    }
}

} // namespace
