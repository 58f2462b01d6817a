// The SetMan library on a serving hub: rows of Lua code with the values returned; then the
// settings store, cfg/, the scripts and what the clients receive when a bot changes.
#include <cmath>
#include <stdexcept>
#include <string>

#include "foundation/Settingmanager.h"
#include "scripting/Luascript.h"
#include "server/Setmanhooks.h"
#include "tests/scripting/Corefixture.h"

using hubtest::Client;
using hubtest::Count;
using hubtest::Has;
using scripttest::CoreLibTest;
using scripttest::Values;

namespace {

constexpr int kDeliveryPhases = 6;

// One piece of Lua code and what it gives back, as text: strings stand in quotes, an error is a
// single value starting with "error: ", and an empty list means no value at all, which differs
// from "nil".
struct Row {
    std::string sCode;
    Values result;
};

class SetManTest : public CoreLibTest {
protected:
    // The condition is never true, so all phases are run. That matters where a test checks that
    // something did not arrive: stopping early could miss it.
    void Deliver() { RunUntil([] { return false; }, kDeliveryPhases); }
    SetMan *sm() { return SettingManager; }
};

}  // namespace

TEST_F(SetManTest, TableAndArgumentErrors) {
    // The first number counts the listed names that are functions, the second all entries of the
    // table. 18 and 18 together mean that none is missing and none is there besides.
    EXPECT_EQ(Lua("local names = {'Save', 'GetMOTD', 'SetMOTD', 'GetBool', 'SetBool', 'GetNumber', 'SetNumber', "
                  "'GetString', 'SetString', 'GetMinShare', 'SetMinShare', 'GetMaxShare', 'SetMaxShare', "
                  "'SetHubSlotRatio', 'GetOpChat', 'SetOpChat', 'GetHubBot', 'SetHubBot'} "
                  "local n = 0 for _, k in ipairs(names) do if type(SetMan[k]) == 'function' then n = n + 1 end end "
                  "local total = 0 for _ in pairs(SetMan) do total = total + 1 end return n, total"),
              (Values{"18", "18"}));
    // Types are strict: '22' is refused although Lua could turn it into a number. Number id 113 is
    // accepted and 114 refused; a fraction is cut off, so 113.9 reads entry 113. A setting that is
    // off and an empty text both read as nil.
    const Row rows[] = {
        {"return SetMan.SetBool(1)", {"error: bad argument count to 'SetBool' (2 expected, got 1)"}},
        {"return SetMan.SetBool(1, 1)", {"error: bad argument #2 to 'SetBool' (boolean expected, got number)"}},
        {"return SetMan.GetBool('22')", {"error: bad argument #1 to 'GetBool' (number expected, got string)"}},
        {"return SetMan.SetMinShare()", {"error: bad argument count to 'SetMinShare' (1 or 2 expected, got 0)"}},
        {"return SetMan.SetMaxShare(1, 2, 3)", {"error: bad argument count to 'SetMaxShare' (1 or 2 expected, got 3)"}},
        {"return SetMan.SetHubBot(true, 'a', 'b', 'c')", {"error: bad argument count to 'SetHubBot' (5 expected, got 4)"}},
        {"return SetMan.GetBool(56)", {"error: bad argument #1 to 'GetBool' (it's not valid id)"}},
        {"return SetMan.SetBool(-1, true)", {"error: bad argument #1 to 'SetBool' (it's not valid id)"}},
        {"return SetMan.GetNumber(114)", {"error: bad argument #1 to 'GetNumber' (it's not valid id)"}},
        {"return SetMan.SetNumber(114, 1)", {"error: bad argument #1 to 'SetNumber' (it's not valid id)"}},
        {"return SetMan.GetString(35)", {"error: bad argument #1 to 'GetString' (it's not valid id)"}},
        {"return SetMan.SetString(35, 'x')", {"error: bad argument #1 to 'SetString' (it's not valid id)"}},
        // Readers: true or nil, numbers, texts or nil when empty.
        {"SetMan.SetBool(0, false) return SetMan.GetBool(22), SetMan.GetBool(0)", {"true", "nil"}},
        {"return SetMan.GetNumber(113.9), SetMan.GetString(0), SetMan.GetString(6)",
         {std::to_string(SettingManager->iShorts[113]), "'Test hub'", "nil"}},
        {"return SetMan.SetBool(0, false)", {}},
        {"return SetMan.SetNumber(16, 0)", {}},
        {"local b = SetMan.GetOpChat() return b.sNick, b.bEnabled, b.sEmail", {"'OpChat'", "1", "nil"}},
        {"local b = SetMan.GetHubBot() return b.sNick, b.bEnabled, b.bUsedAsHubSecAlias", {"'Quivan'", "1", "1"}},
    };
    for (const Row &r : rows) EXPECT_EQ(Lua(r.sCode), r.result) << r.sCode;
}

TEST_F(SetManTest, ValuesGoThroughTheStoresChecks) {
    // Read before the rows run, because the first one tries to store 0 and expects the old value
    // to stay.
    const int16_t i16TempBan = sm()->iShorts[SETSHORT_DefaultTempBanTime];
    // The rows share one store, so a refused value shows as the one left before. 70000 - 65536 =
    // 4464 is stored; 40000 becomes 40000 - 65536 = -25536, is refused, and 4464 stays. A '|' is
    // refused in text 0 but turned into '0' in the MOTD. An empty text is refused for text 29 and
    // clears text 6.
    const Row rows[] = {
        {"SetMan.SetNumber(16, 0) return SetMan.GetNumber(16)", {std::to_string(i16TempBan)}},
        // 32 bits, then the low 16 as a signed value.
        {"SetMan.SetNumber(0, 70000) return SetMan.GetNumber(0)", {"4464"}},
        {"SetMan.SetNumber(0, 40000) return SetMan.GetNumber(0)", {"4464"}},
        {"SetMan.SetNumber(0, 12.9) return SetMan.GetNumber(0)", {"12"}},
        {"SetMan.SetNumber(0, 0/0) return SetMan.GetNumber(0)", {"0"}},
        {"SetMan.SetNumber(0, math.huge) return SetMan.GetNumber(0)", {"0"}},
        {"SetMan.SetString(29, '') return SetMan.GetString(29)", {"'" + std::string(sm()->sTexts[29]) + "'"}},
        {"SetMan.SetString(6, 'other.example:411') return SetMan.GetString(6)", {"'other.example:411'"}},
        {"SetMan.SetString(6, '') return SetMan.GetString(6)", {"nil"}},
        {"SetMan.SetString(0, 'a|b') return SetMan.GetString(0)", {"'Test hub'"}},
        // A NUL would not come back from cfg/Settings.xml: refused now; blanks are a text.
        {"SetMan.SetString(10, 'a\\0b') return SetMan.GetString(10)", {"nil"}},
        {"SetMan.SetString(1, '\\0') return SetMan.GetString(1)", {"'" + std::string(sm()->sTexts[1]) + "'"}},
        {"SetMan.SetString(26, 'fz1\\0tail') return SetMan.GetString(26)", {"nil"}},
        {"SetMan.SetOpChat(true, 'OtherChat', 'a\\0b', '') local b = SetMan.GetOpChat() return b.sNick, b.sDescription",
         {"'OpChat'", "nil"}},
        {"SetMan.SetHubBot(true, 'OtherBot', '', 'm\\0', true) return SetMan.GetHubBot().sNick", {"'Quivan'"}},
        {"SetMan.SetString(5, ' ') SetMan.SetString(11, '\\t') return SetMan.GetString(5), SetMan.GetString(11) == '\\t'",
         {"' '", "true"}},
        {"SetMan.SetMOTD('one|two') return SetMan.GetMOTD()", {"'one0two'"}},
        {"SetMan.SetMOTD('') return SetMan.GetMOTD()", {"nil"}},
        {"SetMan.SetHubSlotRatio(3, 7) return SetMan.GetNumber(7), SetMan.GetNumber(8)", {"3", "7"}},
        {"SetMan.SetBool(34, true) return SetMan.GetBool(34)", {"true"}},
    };
    for (const Row &r : rows) EXPECT_EQ(Lua(r.sCode), r.result) << r.sCode;
    EXPECT_NE(sm()->sPreTexts[SETPRETXT_HubSlotRatioMessage], nullptr);
}

TEST_F(SetManTest, ShareLimitsAsBytesOrLimitAndUnit) {
    // sArgs is pasted into the call. One argument is a byte count that is split into a limit and a
    // power of 1024; two are the limit and that power. dBytes is the limit times 1024 to the power
    // iUnits.
    struct Share {
        const char *sArgs;
        int iLimit, iUnits;
        double dBytes;
    };
    // 1536 is cut to 1 KiB, while 1024 stays as 1024 units of one byte. 2^50 is 1024 TiB and still
    // fits; 2^51, -1 and 0/0 change nothing. In "7, 5" the limit is taken but the unit is refused,
    // so the 2 from the row before gives 7 MiB.
    const double dTiB = std::pow(1024.0, 4);
    // Each row starts from the one before.
    const Share rows[] = {
        {"1536", 1, 1, 1024},
        {"1024", 1024, 0, 1024},
        {"5 * 1024^4", 5, 4, 5 * dTiB},
        {"2^50", 1024, 4, 1024 * dTiB},
        {"2^51", 1024, 4, 1024 * dTiB},
        {"-1", 1024, 4, 1024 * dTiB},
        {"0/0", 1024, 4, 1024 * dTiB},
        {"3, 2", 3, 2, 3 * 1048576.0},
        {"7, 5", 7, 2, 7 * 1048576.0},
        {"0", 0, 0, 0},
    };
    for (const Share &r : rows) {
        const std::string sSet = std::string("SetMan.SetMinShare(") + r.sArgs + ") ";
        // The comparison is made inside Lua, since its usual conversion to text keeps 14 digits
        // and 2^50 has 16. to_string writes a plain decimal such as 1024.000000, which Lua reads
        // back as the same number.
        EXPECT_EQ(Lua(sSet + "return SetMan.GetNumber(1), SetMan.GetNumber(2), SetMan.GetMinShare() == " +
                      std::to_string(r.dBytes)),
                  (Values{std::to_string(r.iLimit), std::to_string(r.iUnits), "true"}))
            << r.sArgs;
        // The values here are whole numbers of at most 2^50, which a double holds exactly, so they
        // can be compared for equality.
        EXPECT_EQ(double(sm()->ui64MinShare), r.dBytes) << r.sArgs;
    }
    EXPECT_EQ(Lua("SetMan.SetMaxShare(5 * 1024^4) return SetMan.GetNumber(3), SetMan.GetNumber(4), "
                  "SetMan.GetMaxShare() == 5 * 1024^4"),
              (Values{"5", "4", "true"}));
    EXPECT_NE(sm()->sPreTexts[SETPRETXT_ShareLimitMessage], nullptr);
}

TEST_F(SetManTest, DisablingScriptingWaitsForTheEvent) {
    // The call comes from a running script, so stopping scripting at once would close the state
    // that is still executing. The change is left for an event, and until then the getter still
    // says true.
    EXPECT_EQ(Lua("SetMan.SetBool(22, false) return SetMan.GetBool(22)"), Values{"true"});
    EXPECT_TRUE(sm()->bBools[SETBOOL_EnableScripting]);
    EXPECT_NE(ScriptManager->FindByName("core.lua")->LuaState, nullptr);
    RunUntil([] { return !SettingManager->bBools[SETBOOL_EnableScripting]; }, 10);
    EXPECT_FALSE(sm()->bBools[SETBOOL_EnableScripting]);
    EXPECT_EQ(ScriptManager->FindByName("core.lua")->LuaState, nullptr);
}

TEST_F(SetManTest, HubBotIdentity) {
    Client &alice = Online("alice");
    Deliver();
    // What the login sent is dropped, so that whatever alice receives later comes from the changes
    // below.
    alice.in.clear();
    // Each row breaks one rule: a '|' in the nick, the nick of a user online, a blank in the nick,
    // a '$' in the description, an e-mail of 65 characters.
    const Row refused[] = {
        {"SetMan.SetHubBot(true, 'Bad|Bot', '', '', true) return SetMan.GetString(21)", {"'Quivan'"}},
        {"SetMan.SetHubBot(true, 'alice', '', '', true) return SetMan.GetString(21)", {"'Quivan'"}},
        {"SetMan.SetHubBot(true, 'New Bot', '', '', true) return SetMan.GetString(21)", {"'Quivan'"}},
        {"SetMan.SetHubBot(true, 'NewBot', 'a$b', '', true) return SetMan.GetString(21)", {"'Quivan'"}},
        {"SetMan.SetHubBot(true, 'NewBot', '', '" + std::string(65, 'e') + "', true) return SetMan.GetString(21)",
         {"'Quivan'"}},
    };
    for (const Row &r : refused) EXPECT_EQ(Lua(r.sCode), r.result) << r.sCode;
    Deliver();
    // A change that was begun and then dropped would show here as a message naming the old nick.
    EXPECT_FALSE(Has(alice, "Quivan")) << alice.in;

    EXPECT_EQ(Lua("SetMan.SetHubBot(true, 'NewBot', 'the bot', 'bot@example.org', true) "
                  "local b = SetMan.GetHubBot() return b.sNick, b.sDescription, b.sEmail, b.bUsedAsHubSecAlias"),
              (Values{"'NewBot'", "'the bot'", "'bot@example.org'", "1"}));
    // With the last argument true, this built text has to follow the bot's new nick.
    EXPECT_STREQ(sm()->sPreTexts[SETPRETXT_HubSec], "NewBot");
    Deliver();
    EXPECT_TRUE(Has(alice, "$Quit Quivan|")) << alice.in;
    EXPECT_TRUE(Has(alice, "$Hello NewBot|")) << alice.in;
    EXPECT_TRUE(Has(alice, "$MyINFO $ALL NewBot the bot$ $")) << alice.in;
    // Cleared so that the hello checked at the end is a new one, not the one just received.
    alice.in.clear();

    // Switched off under the same nick: it leaves; on again: it comes back.
    EXPECT_EQ(Lua("SetMan.SetHubBot(false, 'NewBot', 'the bot', 'bot@example.org', false) "
                  "return SetMan.GetHubBot().bEnabled, SetMan.GetBool(17)"),
              (Values{"nil", "nil"}));
    Deliver();
    EXPECT_TRUE(Has(alice, "$Quit NewBot|")) << alice.in;
    alice.in.clear();
    EXPECT_EQ(Lua("SetMan.SetHubBot(true, 'NewBot', 'the bot', 'bot@example.org', false)"), Values{});
    Deliver();
    EXPECT_TRUE(Has(alice, "$Hello NewBot|")) << alice.in;
}

TEST_F(SetManTest, OpChatUnderItsOwnNickIsReannounced) {
    Client &op = OnlineAs("op", 1);
    Deliver();
    op.in.clear();
    EXPECT_EQ(Lua("SetMan.SetOpChat(true, 'OpChat', 'talk here', '') return SetMan.GetOpChat().sDescription"),
              Values{"'talk here'"});
    Deliver();
    EXPECT_TRUE(Has(op, "$MyINFO $ALL OpChat talk here$ $")) << op.in;
    // With the nick unchanged only the details are sent again; a quit would take the chat out of
    // the operator's user list.
    EXPECT_FALSE(Has(op, "$Quit OpChat|")) << op.in;
    op.in.clear();

    // A new nick is a different user to the clients, so the old one has to quit and the new one
    // needs a hello and a place in the operator list.
    EXPECT_EQ(Lua("SetMan.SetOpChat(true, 'OpTalk', 'talk here', '') return SetMan.GetString(24)"),
              Values{"'OpTalk'"});
    Deliver();
    EXPECT_TRUE(Has(op, "$Quit OpChat|")) << op.in;
    EXPECT_TRUE(Has(op, "$Hello OpTalk|")) << op.in;
    EXPECT_TRUE(Has(op, "$OpList OpTalk$$|")) << op.in;
}

namespace {

// The hub's own hooks, except that releasing a reserved nick throws while `bThrow` is set.
class ThrowingHooks final : public SetManHooks {
public:
    bool bThrow = true;
    // Every other call is passed on to these, so the hub behaves as usual up to the point of the
    // throw.
    SetManHooks &h = *HubSetManHooks();

    void DelReservedNick(const char *sNick) override {
        // Throws before passing the call on, so the old nick stays reserved.
        if (bThrow) throw std::runtime_error("no memory for the reserved nicks");
        h.DelReservedNick(sNick);
    }
    bool IsServing() override { return h.IsServing(); }
    bool HasListeners() override { return h.HasListeners(); }
    bool FirstListenerRunning() override { return h.FirstListenerRunning(); }
    void UpdateAutoRegState() override { h.UpdateAutoRegState(); }
    void UpdateServers() override { h.UpdateServers(); }
    void RestartUdpReceiver(const uint16_t ui16Port) override { h.RestartUdpReceiver(ui16Port); }
    void StartScripting() override { h.StartScripting(); }
    void StopScripting() override { h.StopScripting(); }
    void RefreshTextFiles() override { h.RefreshTextFiles(); }
    void UpdateTrayIcon() override { h.UpdateTrayIcon(); }
    void UpdateTitle() override { h.UpdateTitle(); }
    void UpdateWindowsLanguage() override { h.UpdateWindowsLanguage(); }
    void AddReservedNick(const char *sNick) override { h.AddReservedNick(sNick); }
    void Add2NickList(const char *sNick, const size_t szLen, const bool bOp) override { h.Add2NickList(sNick, szLen, bOp); }
    void DelFromNickList(const char *sNick, const bool bOp) override { h.DelFromNickList(sNick, bOp); }
    void AddBot2MyInfos(const char *s, const size_t szLen) override { h.AddBot2MyInfos(s, szLen); }
    void RemoveBotFromMyInfos(const char *s, const size_t szLen) override { h.RemoveBotFromMyInfos(s, szLen); }
    void QueueToAll(const char *s, const size_t szLen) override { h.QueueToAll(s, szLen); }
    void QueueHello(const char *s, const size_t szLen) override { h.QueueHello(s, szLen); }
    void QueueInfo(const char *s, const size_t szLen) override { h.QueueInfo(s, szLen); }
    void QueueOpList(const char *s, const size_t szLen) override { h.QueueOpList(s, szLen); }
    void SendToOpChatUsers(const char *s, const size_t szLen) override { h.SendToOpChatUsers(s, szLen); }
    void SendToNonOpChatUsers(const char *s, const size_t szLen) override { h.SendToNonOpChatUsers(s, szLen); }
    void AnnounceOpChat(const char *sHello, const size_t szHelloLen, const char *sMyInfo, const size_t szMyInfoLen,
                        const char *sOpList, const size_t szOpListLen, const bool bNewNick) override {
        h.AnnounceOpChat(sHello, szHelloLen, sMyInfo, szMyInfoLen, sOpList, szOpListLen, bNewNick);
    }
};

}  // namespace

// A C++ exception out of a setter reaches the script as an error and leaves the store's
// rebuilds running: the next change takes effect at once.
TEST_F(SetManTest, AnExceptionInASetterLeavesTheRebuildsOn) {
    ThrowingHooks hooks;
    sm()->SetHooks(&hooks);
    for (const char *sCall : {"SetMan.SetHubBot(true, 'NewBot', '', '', true)", "SetMan.SetOpChat(true, 'OpTalk', '', '')"}) {
        SCOPED_TRACE(sCall);
        const Values got = Lua(sCall);
        // An error comes back as a single value. Any other number of values gives an empty text,
        // which fails the search below instead of reading past the end.
        const std::string sGot = got.size() == 1 ? got[0] : "";
        EXPECT_NE(sGot.find("no memory for the reserved nicks"), std::string::npos) << sGot;
        // Still set after the throw, this flag would hold back the rebuilds for every later change
        // too.
        EXPECT_FALSE(sm()->bUpdateLocked);
    }
    hooks.bThrow = false;
    // The store was given the address of a local, so the hub's own hooks are put back before that
    // object goes out of scope.
    sm()->SetHooks(HubSetManHooks());
    EXPECT_EQ(Lua("SetMan.SetString(0, 'Renamed hub') return SetMan.GetString(0)"), Values{"'Renamed hub'"});
    // This text is built from the hub name, so finding the new name in it proves that rebuilding
    // works again.
    EXPECT_NE(std::string(sm()->sPreTexts[SETPRETXT_HubNameWelcome]).find("Renamed hub"), std::string::npos);
}

TEST_F(SetManTest, SaveWritesScriptsAndSettings) {
    // One Save writes three files: the settings, the MOTD in a file of its own, and the script
    // list.
    EXPECT_EQ(Lua("SetMan.SetString(0, 'Saved hub') SetMan.SetMOTD('welcome') return SetMan.Save()"), Values{});
    EXPECT_NE(dir.Read("cfg/Settings.xml").find("Saved hub"), std::string::npos);
    EXPECT_EQ(dir.Read("cfg/Motd.txt"), "welcome");
    EXPECT_NE(dir.Read("cfg/Scripts.xml").find("core.lua"), std::string::npos);
}
