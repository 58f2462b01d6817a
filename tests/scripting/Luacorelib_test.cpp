// The Core library on a serving hub: each row runs Lua code in a running script's state and
// checks the values it returned, then the lists, the queue, the ban store and every client's
// bytes.
#include <cstring>
#include <thread>

#include "foundation/Resnickmanager.h"
#include "foundation/Utility.h"
#include "server/Colusers.h"
#include "server/Eventqueue.h"
#include "tests/scripting/Corefixture.h"

using hubtest::Client;
using hubtest::Count;
using hubtest::Has;
using scripttest::CoreLibTest;
using scripttest::Values;

namespace {

// A few phases: long enough for what was queued to reach the clients.
constexpr int kDeliveryPhases = 6;

std::string NickList() { return std::string(colUsers->nickList, colUsers->ui32NickListLen); }
std::string OpList() { return std::string(colUsers->opList, colUsers->ui32OpListLen); }

// The hash must be computed from the same bytes that are looked up, so both arguments come from
// the one string; a hash of any other spelling would give a false negative.
bool Reserved(const char *sNick) { return ResNickManager->CheckReserved(sNick, NickHash(sNick, strlen(sNick))); }

}  // namespace

TEST_F(CoreLibTest, TableVersionAndArgumentErrors) {
    // Lua() gives each returned value back as text: strings keep single quotes, numbers and
    // booleans are bare, nil is "nil", a table is just "table", and a raised error becomes one
    // "error: ..." value. The quotes tell the string '2' from the number 2.
    EXPECT_EQ(Lua("return Core.Version"), Values{"'0.4.1.1'"});
    // The 39 functions and the version, nothing else.
    EXPECT_EQ(Lua("local names = {'Restart', 'Shutdown', 'ResumeAccepts', 'SuspendAccepts', 'RegBot', 'UnregBot', "
                  "'GetBots', 'GetActualUsersPeak', 'GetMaxUsersPeak', 'GetCurrentSharedSize', 'GetHubIP', "
                  "'GetHubSecAlias', 'GetQuivanPath', 'GetUsersCount', 'GetUpTime', 'GetOnlineNonOps', 'GetOnlineOps', "
                  "'GetOnlineRegs', 'GetOnlineUsers', 'GetUser', 'GetUsers', 'GetUserAllData', 'GetUserData', "
                  "'GetUserValue', 'Disconnect', 'Kick', 'Redirect', 'DefloodWarn', 'SendToAll', 'SendToNick', "
                  "'SendToOpChat', 'SendToOps', 'SendToProfile', 'SendToUser', 'SendPmToAll', 'SendPmToNick', "
                  "'SendPmToOps', 'SendPmToProfile', 'SendPmToUser'} "
                  "local n = 0 for _, k in ipairs(names) do if type(Core[k]) == 'function' then n = n + 1 end end "
                  "local total = 0 for _ in pairs(Core) do total = total + 1 end return #names, n, total"),
              (Values{"39", "39", "40"}));
    struct Row {
        const char *sCode;
        Values result;
    };
    // The rows cover a wrong count, a wrong type and accepted calls that find nothing. Conversions
    // are refused: the string '5' is no number and the number 1 is no string. An explicit nil
    // counts as an argument, so GetUsersCount(nil) reports "got 1". UnregBot('') passes the
    // argument checks and answers nil instead of raising an error.
    const Row rows[] = {
        {"return Core.Restart(1)", {"error: bad argument count to 'Restart' (0 expected, got 1)"}},
        {"return Core.SuspendAccepts(1, 2)", {"error: bad argument count to 'SuspendAccepts' (0 or 1 expected, got 2)"}},
        {"return Core.SuspendAccepts('5')",
         {"error: bad argument #1 to 'SuspendAccepts' (number expected, got string)"}},
        {"return Core.RegBot('a', 'b', 'c')", {"error: bad argument count to 'RegBot' (4 expected, got 3)"}},
        {"return Core.RegBot('a', 'b', 'c', 1)", {"error: bad argument #4 to 'RegBot' (boolean expected, got number)"}},
        {"return Core.RegBot(1, 'b', 'c', true)", {"error: bad argument #1 to 'RegBot' (string expected, got number)"}},
        {"return Core.GetUsersCount(nil)", {"error: bad argument count to 'GetUsersCount' (0 expected, got 1)"}},
        {"return Core.SendToAll()", {"error: bad argument count to 'SendToAll' (1 expected, got 0)"}},
        {"return Core.SendToProfile('1', 'x')",
         {"error: bad argument #1 to 'SendToProfile' (number expected, got string)"}},
        {"return Core.SendPmToNick('a', 'b', 3)",
         {"error: bad argument #3 to 'SendPmToNick' (string expected, got number)"}},
        {"return Core.UnregBot('')", {"nil"}},
        {"return Core.GetBots()", {"table"}},
        {"return #Core.GetBots()", {"0"}},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(Lua(r.sCode), r.result) << r.sCode;
    }
}

TEST_F(CoreLibTest, RestartAndShutdownQueueOneEventEach) {
    // Values{} means that the call returned no value at all, which differs from returning nil. Two
    // restarts in one chunk must leave a single queued event.
    EXPECT_EQ(Lua("Core.Restart() return Core.Restart()"), Values{});
    EXPECT_EQ(eventqueue->NormalCount(), 1u);
    EXPECT_EQ(Lua("Core.Shutdown() Core.Shutdown()"), Values{});
    // The count goes from 1 to 2, not to 3 or 4: Shutdown queues its own event beside the restart,
    // and its repetition adds nothing.
    EXPECT_EQ(eventqueue->NormalCount(), 2u);
    // Dropped unprocessed: this test's hub stops as every other does.
    delete eventqueue;
    // The global must point to a live, empty queue again before the fixture takes the hub down,
    // since the old one was just deleted.
    eventqueue = new eventq();
}

TEST_F(CoreLibTest, SuspendAcceptsWaitsForResumeUnlessZero) {
    // 0 seconds: nothing happens; a new client is greeted.
    EXPECT_EQ(Lua("Core.SuspendAccepts(0)"), Values{});
    // This client is greeted before the log is searched, so the hub has run phases in which a
    // suspension would have been reported.
    Client &a = NewClient();
    EXPECT_TRUE(WaitFor(a, "$Lock "));
    EXPECT_FALSE(udp.Saw("[SYS] Suspending listening threads"));

    // No argument: no new connection until ResumeAccepts.
    EXPECT_EQ(Lua("Core.SuspendAccepts()"), Values{});
    EXPECT_TRUE(RunUntil([&] { return udp.Saw("[SYS] Suspending listening threads."); }));
    // The accepting thread closes its socket at a time the test does not control, so connection
    // attempts are repeated until one fails. With 250 rounds of at least 20 ms, the loop gives up
    // after about five seconds instead of hanging.
    bool bRefused = false;
    for (int i = 0; i < 250 && !bRefused; i++) {
        // The probe lives for one round, so a connection that still got through is dropped before
        // the next attempt.
        Client probe;
        bRefused = !probe.Connect(port);
        if (!bRefused) {
            // The hub has to be driven by hand here; without a phase per round, nothing in the
            // serving loop would handle the probes that did connect.
            Phase();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the thread closes it by itself
        }
    }
    EXPECT_TRUE(bRefused);
    // Earlier probes may have been accepted, so the check compares against the count at this point
    // and not against zero.
    const uint32_t ui32AcceptedBefore = ui32Accepted;
    {
        Client b;
        b.Connect(port);
        // The predicate is never true, so this simply runs ten phases, enough to count a
        // connection had one been accepted.
        RunUntil([] { return false; }, 10);
    }
    EXPECT_EQ(ui32Accepted, ui32AcceptedBefore);

    EXPECT_EQ(Lua("Core.ResumeAccepts()"), Values{});
    bool bGreeted = false;
    for (int i = 0; i < 250 && !bGreeted; i++) {
        // Each round needs a new client, because one whose connection was refused or whose
        // greeting did not come cannot be used for the next attempt.
        Client &c = AddClient();
        if (c.Connect(port)) {
            // A connection alone does not prove that the hub accepts again; the "$Lock " greeting
            // does. The wait is kept short here because the outer loop tries again.
            bGreeted = WaitFor(c, "$Lock ", 50);
        } else {
            Phase();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // it listens again by itself
        }
    }
    EXPECT_TRUE(bGreeted);
}

TEST_F(CoreLibTest, StatisticsAndIdentity) {
    Online("alice");
    Client &bob = Online("bob");
    (void)bob;
    // at(0) throws when the call returned nothing, which fails the test with a clear cause instead
    // of reading past an empty vector.
    const std::string sPath = Lua("return Core.GetQuivanPath()").at(0);
    EXPECT_EQ(sPath, "'" + dir.Path() + "/'");
    EXPECT_EQ(sPath.find('\\'), std::string::npos);
    // Both clients log in with a share of 1234, so the sum is 2 * 1234 = 2468. The current peak
    // equals the user count because nobody has left yet.
    EXPECT_EQ(Lua("return Core.GetUsersCount(), Core.GetActualUsersPeak(), Core.GetCurrentSharedSize()"),
              (Values{"2", "2", "2468"}));
    EXPECT_EQ(Lua("return Core.GetMaxUsersPeak()"), Values{std::to_string(SettingManager->iShorts[SETSHORT_MaxUsersPeak])});
    EXPECT_EQ(Lua("return Core.GetHubSecAlias()"), Values{"'" + hubtest::HubSecNick() + "'"});
    EXPECT_EQ(Lua("return Core.GetHubIP()"), Values{"'127.0.0.1'"});
    const Values upTime = Lua("return Core.GetUpTime()");
    ASSERT_EQ(upTime.size(), 1u);
    // Only bounds are checked, since the exact value depends on how long the start and the two
    // logins took.
    EXPECT_GE(std::stoi(upTime[0]), 0);
    EXPECT_LE(std::stoi(upTime[0]), 60);
    // An address that was not resolved (ResolveToIp off at the start) is nil.
    sHubIP[0] = '\0';
    EXPECT_EQ(Lua("return Core.GetHubIP()"), Values{"nil"});
}

class CoreBotsTest : public CoreLibTest {
protected:
    std::vector<std::pair<std::string, std::string>> Scripts() override {
        // The two scripts register their bots at different moments: core.lua in its main chunk,
        // other.lua in OnStartup. Both keep the result in a global, so that a test can read it
        // later through Lua(), whose second argument picks the script and defaults to core.lua.
        return {{"core.lua", "chunkBot = Core.RegBot('ChunkBot', '', '', false)\n"},
                {"other.lua", "function OnStartup() startBot = Core.RegBot('StartBot', 'up', 's@b', true) end\n"}};
    }
};

TEST_F(CoreBotsTest, RegisteredBotsAreAnnouncedAndRefusedOnesChangeNothing) {
    // The main chunk runs before the script is running: nothing is made.
    EXPECT_EQ(Lua("return chunkBot"), Values{"nil"});
    EXPECT_FALSE(Reserved("ChunkBot"));
    // From OnStartup it is made; a user logging in gets it with the lists.
    EXPECT_EQ(Lua("return startBot", "other.lua"), Values{"true"});
    EXPECT_EQ(Lua("return Core.UnregBot('StartBot')"), Values{"nil"});  // another script's
    Client &early = Online("early");
    (void)early;
    // The '$' in front makes the search match a whole nick: a longer nick that merely ends in
    // "StartBot" would not count.
    EXPECT_NE(NickList().find("$StartBot$$"), std::string::npos);
    EXPECT_EQ(Lua("return Core.UnregBot('StartBot')", "other.lua"), Values{"true"});

    Client &alice = Online("alice");
    EXPECT_EQ(Lua("return Core.RegBot('Bot', 'the bot', 'bot@x', true)"), Values{"true"});
    // The operator list is awaited first, then a few more phases run, so that the checks on the
    // other announcements do not depend on the order in which they arrive.
    EXPECT_TRUE(WaitFor(alice, "$OpList Bot$$|"));
    RunUntil([] { return false; }, kDeliveryPhases);
    EXPECT_TRUE(Has(alice, "$Hello Bot|"));
    EXPECT_TRUE(Has(alice, "$MyINFO $ALL Bot the bot$ $\x0B$bot@x$$|"));
    EXPECT_TRUE(Reserved("Bot"));
    EXPECT_NE(NickList().find("$Bot$$"), std::string::npos);
    // The first entry follows "$OpList " and has no '$' directly before it, so this search leaves
    // the leading '$' out, unlike the one in the nick list.
    EXPECT_NE(OpList().find("Bot$$"), std::string::npos);
    EXPECT_EQ(Lua("local b = Core.GetBots()[1] return #Core.GetBots(), b.sNick, b.sMyINFO, b.bIsOP, b.sScriptName"),
              (Values{"1", "'Bot'", "'$MyINFO $ALL Bot the bot$ $\x0B$bot@x$$|'", "true", "'core.lua'"}));

    // These copies are the reference for the refusals below: each must leave both lists byte for
    // byte as they are now.
    const std::string sNickList = NickList(), sOpList = OpList();
    // Whatever alice receives from here on would come from a refused call, so her buffer has to be
    // empty before the loop.
    alice.in.clear();
    struct Row {
        const char *sWhat;
        const char *sCode;
        const char *sScript;
    };
    // The nick and the description fail at 65 bytes, and protocol separators, spaces and NUL are
    // refused in a nick. Nick collisions ignore case, as 'ALICE' and 'bOT' show, and apply across
    // scripts. The last row tries removal instead: a script cannot take away a bot that another
    // one registered.
    const Row refused[] = {
        {"65-byte nick", "return Core.RegBot(string.rep('n', 65), '', '', false)", "core.lua"},
        {"space in the nick", "return Core.RegBot('a b', '', '', false)", "core.lua"},
        {"'<' in the nick", "return Core.RegBot('a<b', '', '', false)", "core.lua"},
        {"NUL in the nick", "return Core.RegBot('Nu\\0l', '', '', false)", "core.lua"},
        {"empty nick", "return Core.RegBot('', '', '', false)", "core.lua"},
        {"'|' in the description", "return Core.RegBot('Bot2', 'de|sc', '', false)", "core.lua"},
        {"'$' in the e-mail", "return Core.RegBot('Bot2', '', 'a$b', false)", "core.lua"},
        {"65-byte description", "return Core.RegBot('Bot2', string.rep('d', 65), '', false)", "core.lua"},
        {"an online nick", "return Core.RegBot('ALICE', '', '', false)", "core.lua"},
        {"the bot in other case", "return Core.RegBot('bOT', '', '', false)", "core.lua"},
        {"the bot from another script", "return Core.RegBot('Bot', '', '', false)", "other.lua"},
        {"the hub's own bot", nullptr, "core.lua"},
        {"another script's bot", "return Core.UnregBot('Bot')", "other.lua"},
    };
    for (const Row &r : refused) {
        SCOPED_TRACE(r.sWhat);
        // The hub's own bot nick is a setting, so that row carries a null code and the call is put
        // together here from the current value.
        const std::string sCode =
            r.sCode != nullptr ? r.sCode : "return Core.RegBot('" + std::string(SettingManager->sTexts[SETTXT_BotNick]) + "', '', '', false)";
        EXPECT_EQ(Lua(sCode, r.sScript), Values{"nil"});
        // The count is 1 and not 2 because StartBot was removed earlier, which leaves Bot alone.
        EXPECT_EQ(ScriptManager->ui8BotsCount, 1u);
        EXPECT_EQ(NickList(), sNickList);
        EXPECT_EQ(OpList(), sOpList);
    }
    // Bot2 was refused for its description or e-mail, not for its nick, so this shows that the
    // nick is not reserved before the other fields have passed.
    EXPECT_FALSE(Reserved("Bot2"));
    // Time for delivery is needed before the emptiness check; otherwise an announcement still in a
    // queue would go unnoticed.
    RunUntil([] { return false; }, kDeliveryPhases);
    EXPECT_EQ(alice.in, "");

    // Its own script removes it, by any case of its nick.
    EXPECT_EQ(Lua("return Core.UnregBot('bot')"), Values{"true"});
    // The script wrote 'bot', but clients must be told the nick as it was registered, or they
    // could not match it with their own list.
    EXPECT_TRUE(WaitFor(alice, "$Quit Bot|"));
    EXPECT_FALSE(Reserved("Bot"));
    EXPECT_EQ(NickList().find("$Bot$$"), std::string::npos);
    EXPECT_EQ(OpList().find("Bot$$"), std::string::npos);
    EXPECT_EQ(ScriptManager->ui8BotsCount, 0u);
    EXPECT_EQ(Lua("return Core.UnregBot('Bot')"), Values{"nil"});
}

TEST_F(CoreBotsTest, SixtyFourBotsInAllThenNilWhateverTheArguments) {
    // The limit is shared by all scripts, so the bot made in OnStartup has to go first for the
    // sums below to start from zero.
    EXPECT_EQ(Lua("return Core.UnregBot('StartBot')", "other.lua"), Values{"true"});
    EXPECT_EQ(Lua("local n = 0 for i = 1, 40 do if Core.RegBot('A' .. i, '', '', false) then n = n + 1 end end "
                  "return n"),
              Values{"40"});
    // 40 slots are taken, so of these 30 attempts the first 24 succeed and B25 to B30 return nil:
    // 40 + 24 = 64.
    EXPECT_EQ(Lua("local n = 0 for i = 1, 30 do if Core.RegBot('B' .. i, '', '', false) then n = n + 1 end end "
                  "return n",
                  "other.lua"),
              Values{"24"});
    EXPECT_EQ(ScriptManager->ui8BotsCount, 64u);
    // The limit is tested before the arguments. With a free slot this call would raise a count
    // error, as three arguments do in the first test; at 64 bots it answers nil.
    EXPECT_EQ(Lua("return Core.RegBot()"), Values{"nil"});
    EXPECT_EQ(Lua("return Core.RegBot(1, 2)"), Values{"nil"});
    // The list goes script by script, and within a script the newest bot comes first. Entries 1 to
    // 40 are therefore A40 down to A1, and entry 41 is B24.
    EXPECT_EQ(Lua("return #Core.GetBots(), Core.GetBots()[1].sNick, Core.GetBots()[41].sNick"),
              (Values{"64", "'A40'", "'B24'"}));
    // A stopped script takes its bots with it.
    ScriptManager->StopOne(ScriptManager->FindByName("other.lua"));
    EXPECT_EQ(ScriptManager->ui8BotsCount, 40u);
    // 64 - 24 = 40 bots remain, so registration works again: the slots of the stopped script were
    // really given back.
    EXPECT_EQ(Lua("return Core.RegBot('C1', '', '', false)"), Values{"true"});
}

class CoreSendTest : public CoreLibTest {
protected:
    // The operator chat starts unregistered, which the SendToOpChat row depends on; the test
    // switches it on later.
    void ConfigureMore() override { SettingManager->SetBool(SETBOOL_RegOpChat, false); }
    // Runs the code, lets the queue deliver, and gives what each client received meanwhile.
    std::vector<std::string> Received(const std::string &sCode, std::initializer_list<Client *> cs) {
        // Clearing comes before the call, so the result holds just the bytes that this code
        // caused.
        for (Client *c : cs) c->in.clear();
        const Values v = Lua(sCode);
        // The send functions return nothing, so any value here is an error message or an
        // unexpected result. v[0] is read only when there is one.
        EXPECT_TRUE(v.empty()) << sCode << ": " << (v.empty() ? "" : v[0]);
        // Until nothing more arrives (a large text takes several flushes).
        for (size_t szBefore = SIZE_MAX;;) {
            RunUntil([] { return false; }, kDeliveryPhases);
            size_t szNow = 0;
            for (Client *c : cs) szNow += c->in.size();
            // Starting from SIZE_MAX forces at least two rounds: the loop ends when a whole round
            // of phases has added no byte to the total.
            if (szNow == szBefore) break;
            szBefore = szNow;
        }
        std::vector<std::string> out;
        for (Client *c : cs) out.push_back(c->in);
        return out;
    }
};

TEST_F(CoreSendTest, RawDataAndPrivateMessagesByteForByte) {
    Client &alice = Online("alice");
    Client &bob = Online("bob");
    // With bob as the one operator, the rows can tell the addressees apart: operator and profile 0
    // texts go to him, profile -1 to alice.
    MakeOperator("bob");
    using Got = std::vector<std::string>;
    const std::string s128000(128000, 'x');
    struct Row {
        std::string sCode;
        Got got;  // alice, bob
    };
    // Raw sends add a '|' only when the text does not end in one. Private messages always add one:
    // inner '|' become "&#124;" and trailing ones stay, so 'x||y||' ends in "y|||". The profile
    // 0.9 is cut to 0. A leading NUL stops SendToAll but passes through SendToOps, and a private
    // message repeats the target nick as the script spelled it.
    const Row rows[] = {
        {"Core.SendToAll(string.rep('x', 128000))", {s128000 + "|", s128000 + "|"}},
        {"Core.SendToAll(string.rep('x', 128001))", {"", ""}},
        {"Core.SendToAll('\\0abc')", {"", ""}},
        {"Core.SendToAll('')", {"", ""}},
        {"Core.SendToAll('$A|$B|')", {"$A|$B|", "$A|$B|"}},
        {"Core.SendToOps('op|')", {"", "op|"}},
        {"Core.SendToOps('op')", {"", "op|"}},
        {"Core.SendToOps('\\0op')", {"", std::string("\0op|", 4)}},
        {"Core.SendToProfile(-1, 'unreg')", {"unreg|", ""}},
        {"Core.SendToProfile(0.9, 'master')", {"", "master|"}},
        {"Core.SendToNick('ALICE', 'raw')", {"raw|", ""}},
        {"Core.SendToNick('nobody', 'raw')", {"", ""}},
        {"Core.SendPmToAll(string.rep('f', 65), 'm')", {"", ""}},
        {"Core.SendPmToAll('Srv', 'hello')",
         {"$To: alice From: Srv $<Srv> hello|", "$To: bob From: Srv $<Srv> hello|"}},
        {"Core.SendPmToAll('Srv', 'a|$ForceMove x')",
         {"$To: alice From: Srv $<Srv> a&#124;$ForceMove x|", "$To: bob From: Srv $<Srv> a&#124;$ForceMove x|"}},
        {"Core.SendPmToAll('S|rv', 'x')", {"", ""}},
        {"Core.SendPmToAll('Srv', '')", {"", ""}},
        {"Core.SendPmToNick('alice', 'Srv', 'abc|')", {"$To: alice From: Srv $<Srv> abc||", ""}},
        {"Core.SendPmToNick('ALICE', 'Srv', 'x||y||')", {"$To: ALICE From: Srv $<Srv> x&#124;&#124;y|||", ""}},
        {"Core.SendPmToNick('', 'Srv', 'x')", {"", ""}},
        {"Core.SendPmToOps('Srv', 'ops')", {"", "$To: bob From: Srv $<Srv> ops|"}},
        {"Core.SendPmToProfile(-1, 'Srv', 'p')", {"$To: alice From: Srv $<Srv> p|", ""}},
        {"Core.SendToOpChat('secret')", {"", ""}},
        // Every '|' escaped grows the text past the buffer: dropped as the format check drops it.
        {"Core.SendPmToAll('Srv', string.rep('|a', 64000))", {"", ""}},
        {"Core.SendPmToAll('Srv', string.rep('x', 128000) .. '|')", {"", ""}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.sCode);
        const Got got = Received(r.sCode, {&alice, &bob});
        // Sizes are compared first, and the contents with a plain ==, because a failed EXPECT_EQ
        // on texts of 128000 bytes would print them in full.
        EXPECT_EQ(got.at(0).size(), r.got.at(0).size());
        EXPECT_TRUE(got == r.got) << got.at(0).substr(0, 200) << " / " << got.at(1).substr(0, 200);
    }
    // 64000 pairs of "|a" grow from 2 to 7 bytes each, which gives 448000; the other 12 bytes are
    // the framing around the text. That is far over 131072, so the message is dropped and logged.
    EXPECT_NE(dir.Read("logs/debug.log").find("sprintf high value 448012/131072 in SendPmToAll"), std::string::npos);

    // The operator chat: only while it is registered, to those allowed in it.
    SettingManager->SetBool(SETBOOL_RegOpChat, true);
    // Whatever the registration sends to the clients should arrive before Received clears their
    // buffers, or it would be mixed up with the chat text.
    RunUntil([] { return false; }, kDeliveryPhases);
    const std::string sOpChat = SettingManager->sTexts[SETTXT_OpChatNick];
    const Got got = Received("Core.SendToOpChat('secret|')", {&alice, &bob});
    EXPECT_EQ(got, (Got{"", "$To: bob From: " + sOpChat + " $<" + sOpChat + "> secret||"}));
}

TEST_F(CoreSendTest, SendToNickReachesAUserInLoginSendToAllDoesNot) {
    Client &alice = Online("alice");
    Client &carol = NewClient();
    const std::string sKey = ConnectForKey(carol);
    // carol stops after her nick, without sending MyINFO, so she is known by nick but not yet
    // online.
    carol.Send("$Supports UserCommand |$Key " + sKey + "|$ValidateNick carol|");
    ASSERT_TRUE(WaitFor(carol, "$Hello carol|"));
    carol.in.clear();
    // A broadcast skips her, while the two sends by nick below find her. Both results are checked
    // for alice too, to show that nothing goes to the wrong client.
    EXPECT_EQ(Received("Core.SendToAll('all')", {&alice, &carol}), (std::vector<std::string>{"all|", ""}));
    EXPECT_EQ(Received("Core.SendToNick('carol', 'direct')", {&alice, &carol}),
              (std::vector<std::string>{"", "direct|"}));
    EXPECT_EQ(Received("Core.SendPmToNick('carol', 'Srv', 'pm')", {&alice, &carol}),
              (std::vector<std::string>{"", "$To: carol From: Srv $<Srv> pm|"}));
}
