// The callbacks raised in running scripts: arrivals and their answers, logins and logouts,
// errors and their report, timers, and calls that come back into the hub.
#include "tests/scripting/Callbackfixture.h"

#include <arpa/inet.h>

#include "tests/support/Textcount.h"

using scripttest::CallbackTest;

namespace {

// Lua code defining every arrival callback as `body` (with `name`, `user`, `data` in scope).
std::string EveryArrival(const std::string &sBody) {
    // Builds a Lua loop that assigns one function per name through _G. Lua makes `name` a fresh
    // local in each round, so every function keeps its own. The comma after the last name is legal
    // in a table constructor. A body with a `return` must end with it, since Lua allows nothing
    // after it in a block.
    std::string s = "for _, name in ipairs({";
    for (const char *sName : ScriptArrivalNames) s += std::string("'") + sName + "',";
    s += "}) do\n  _G[name] = function(user, data)\n" + sBody + "\n  end\nend\n";
    return s;
}

}  // namespace

// Two scripts define every arrival, and the second one's counter shows whether the first one's
// answer ended the dispatch. Only the last returned value counts, and it must be the boolean:
// "true, nil" leaves nil on top, and 'true' in quotes is a string.
TEST_F(CallbackTest, OnlyABooleanTrueOnTopAnswers) {
    // ANSWER is compiled on each call, so the test can change both the values and the number of
    // values returned without reloading the script. It starts empty, which returns nothing and
    // lets alice's login commands pass on to the second script.
    Script *pFirst = Load("first.lua", "ANSWER = ''\n" + EveryArrival(
        "    seen = name .. ' ' .. data\n"
        "    return loadstring('return ' .. ANSWER)()"));
    // Must be loaded after first.lua: the counter is only meaningful if this script is asked
    // second.
    Script *pSecond = Load("second.lua", "count = 0\n" + EveryArrival("    count = count + 1"));
    Online("alice");
    User *u = Find("alice");
    ASSERT_NE(u, nullptr);

    const struct {
        const char *sAnswer;
        bool bAnswers;
    } answers[] = {{"true", true}, {"'true'", false}, {"1", false}, {"true, nil", false}, {"", false}, {"false", false}};
    int iCount = std::stoi(Eval(pSecond, "count"));  // alice's login
    for (const auto &a : answers) {
        // The answer is wrapped in double quotes for Lua, so the entries may contain single quotes
        // but no double ones.
        ASSERT_EQ(Exec(pFirst, std::string("ANSWER = \"") + a.sAnswer + "\""), "");
        // The arrival number is also the index into ScriptArrivalNames, so the two must stay in
        // the same order.
        for (uint8_t n = 0; n < ARRIVAL_COUNT; n++) {
            SCOPED_TRACE(std::string(ScriptArrivalNames[n]) + " answering '" + a.sAnswer + "'");
            // A writable array, as the dispatch takes a char pointer. The length passed leaves out
            // the terminating zero: sizeof is 15, the command 14 bytes.
            char sCmd[] = "$Some command|";
            EXPECT_EQ(ScriptManager->DispatchArrival(u, sCmd, n, sizeof(sCmd) - 1), a.bAnswers);
            EXPECT_EQ(Eval(pFirst, "seen"), std::string(ScriptArrivalNames[n]) + " $Some command|");
            // Without an answer the second script is called too and its count rises by one. In the
            // "true" row the count stays where the login left it; each later row adds
            // ARRIVAL_COUNT.
            if (!a.bAnswers) iCount++;
            EXPECT_EQ(Eval(pSecond, "count"), std::to_string(iCount));
        }
    }
}

// Adds a known UDP port, to which the test sends a search result, and a registered nick whose
// login has to send $MyPass.
class ArrivalSiteTest : public CallbackTest {
protected:
    void Configure() override {
        udpPort = testports::FreePort();
        SettingManager->SetText(SETTXT_UDPPort, std::to_string(udpPort).c_str());
        hashRegManager->AddNewReg("reggie", "secret", 3);
    }
    uint16_t udpPort = 0;
};

// First checks that login commands are offered but go on despite a true answer, then that other
// commands are dropped by it. carol logs in before the script starts, so she is a pure observer
// and her own login stays out of the log.
TEST_F(ArrivalSiteTest, EachSiteOffersTheExactBytesAndDropsOnTrue) {
    hubtest::Client &carol = Online("carol");
    // DROP and log are globals read at each call, so Exec can later switch the answer or empty the
    // log while the script keeps running.
    Script *s = Load("all.lua", "DROP = true\nlog = {}\n" + EveryArrival(
        "    log[#log + 1] = name .. ' ' .. data\n"
        "    return DROP"));
    // The login goes on whatever the answers to its commands are.
    hubtest::Client &bob = Online("bob");
    Online("reggie", true, "secret");
    // Without $Supports the key is checked, and offered.
    hubtest::Client &kim = NewClient();
    const std::string sKey = ConnectForKey(kim);
    kim.Send("$Key " + sKey + "|$ValidateNick kim|");
    ASSERT_TRUE(WaitFor(kim, "$Hello kim|"));
    // The entries are joined and searched as text, so neither their order nor repeated entries
    // matter in this part.
    const std::string sLog = Eval(s, "table.concat(log, '\\n')");
    for (const std::string &sLine : {
             std::string("SupportsArrival $Supports UserCommand UserIP2 |"),
             std::string("ValidateNickArrival $ValidateNick bob|"), std::string("VersionArrival $Version 1,0091|"),
             std::string("GetNickListArrival $GetNickList|"), "MyINFOArrival " + MyINFO("bob"),
             std::string("PasswordArrival $MyPass secret|"), "KeyArrival $Key " + sKey + "|"}) {
        EXPECT_NE(sLog.find(sLine), std::string::npos) << sLine << "\n" << sLog;
    }

    // A true answer to $MyINFO changes nothing either: bob's reached carol.
    EXPECT_TRUE(WaitFor(carol, "$MyINFO $ALL bob "));

    // Dropped: none reaches carol.
    carol.in.clear();
    bob.in.clear();
    // A fresh table makes the next entries start at log[1], which the index checks below rely on.
    ASSERT_EQ(Exec(s, "log = {}"), "");
    // One command for each arrival listed in sNames below, in the same order; a new entry needs
    // its partner there and a change of the literal 7s.
    const std::string sCommands[] = {
        "<bob> hello|",
        "$To: carol From: bob $<bob> psst|",
        "$Search Hub:bob F?T?0?1?needle|",
        "$ConnectToMe carol 127.0.0.1:4111|",
        "$RevConnectToMe bob carol|",
        "$Frobnicate now|",
        "$GetINFO carol bob|",
    };
    for (const std::string &c : sCommands) bob.Send(c);
    ASSERT_TRUE(RunUntil([&] { return Eval(s, "#log") == "7"; })) << Eval(s, "table.concat(log, '\\n')");
    // A search result by UDP from bob's address, for bob.
    const std::string sSR = "$SR bob file.txt\x05" "100 1/2\x05TTH:ABC (127.0.0.1:" + std::to_string(port) + ")|";
    // The socket is not bound, so the system picks the source port; only the loopback address is
    // the same as bob's.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(udpPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, sSR.data(), sSR.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    close(fd);
    // Until the datagram is handled the last entry is still the one for $GetINFO, so this waits
    // for the eighth. rfind from position 0 tests for a prefix.
    ASSERT_TRUE(RunUntil([&] { return Eval(s, "log[#log]").rfind("UDPSRArrival", 0) == 0; }));
    // The extra phases and the drain give a relayed command time to show up; without them the
    // absence checks could pass merely because nothing had arrived yet.
    Phase(4);
    carol.Drain();
    EXPECT_EQ(carol.in.find("hello"), std::string::npos) << carol.in;
    EXPECT_EQ(carol.in.find("psst"), std::string::npos) << carol.in;
    EXPECT_EQ(carol.in.find("$Search"), std::string::npos) << carol.in;
    EXPECT_EQ(carol.in.find("$ConnectToMe"), std::string::npos) << carol.in;
    EXPECT_FALSE(bob.closed);  // the unknown command was taken by the script

    const std::string sNames[] = {"ChatArrival", "ToArrival", "SearchArrival", "ConnectToMeArrival",
                                  "RevConnectToMeArrival", "UnknownArrival", "GetINFOArrival"};
    // Lua counts from 1, so sCommands[0] is compared with log[1].
    for (size_t i = 0; i < 7; i++) {
        EXPECT_EQ(Eval(s, "log[" + std::to_string(i + 1) + "]"), sNames[i] + " " + sCommands[i]);
    }
    EXPECT_EQ(Eval(s, "log[8]"), "UDPSRArrival " + sSR);

    // Answered nil, the same line reaches carol.
    ASSERT_EQ(Exec(s, "DROP = nil"), "");
    // This also proves that the path from bob to carol works, so the absences above were due to
    // the true answers.
    bob.Send("<bob> hello again|");
    EXPECT_TRUE(WaitFor(carol, "<bob> hello again|"));
}

// A callback found missing is remembered as missing. Three dispatches cost one lookup, and
// starting the script again forgets the result.
TEST_F(CallbackTest, MissingCallbackIsLookedUpOnceUntilARestart) {
    // Lua calls __index only for a global that does not exist, so it can count lookups of
    // ChatArrival without defining it. The counter is set before the metatable, so reading it
    // never goes through __index.
    const std::string sCode =
        "lookups = 0\n"
        "setmetatable(_G, {__index = function(t, k) if k == 'ChatArrival' then lookups = lookups + 1 end end})\n";
    Script *s = Load("quiet.lua", sCode);
    Online("alice");
    User *u = Find("alice");
    char sCmd[] = "<alice> hi|";
    for (int i = 0; i < 3; i++) EXPECT_FALSE(ScriptManager->DispatchArrival(u, sCmd, CHAT_ARRIVAL, sizeof(sCmd) - 1));
    EXPECT_EQ(Eval(s, "lookups"), "1");

    // The restart runs the file again and sets lookups back to 0. A final count of 1 therefore
    // means one new lookup: it would be 0 if the old miss were kept, and 2 if misses were not
    // remembered.
    ScriptManager->StopOne(s);
    ASSERT_TRUE(ScriptManager->StartOne(s));
    ScriptManager->DispatchArrival(u, sCmd, CHAT_ARRIVAL, sizeof(sCmd) - 1);
    ScriptManager->DispatchArrival(u, sCmd, CHAT_ARRIVAL, sizeof(sCmd) - 1);
    EXPECT_EQ(Eval(s, "lookups"), "1");
}

// An error in a callback is reported and the script keeps running, with or without an OnError.
// Only an error inside OnError itself queues a stop, which takes effect later, when the event is
// processed.
TEST_F(CallbackTest, FailingChatArrivalIsReportedAndTheStopQueued) {
    struct Case {
        const char *sWhat;
        const char *sOnError;
        bool bStopQueued;
        // Its size tells the cases apart below: two entries mean one memo line per call, five mean
        // three lines.
        std::vector<std::string> memo;
    };
    const Case cases[] = {
        {"no OnError", "", false, {"Syntax ", "bang"}},
        {"OnError", "function OnError(e) got = e end\n", false, {"Syntax ", "bang"}},
        {"failing OnError", "function OnError(e) error('onerror broke') end\n", true,
         {"Syntax ", "bang", "Syntax ", "onerror broke", "Fatal error in script fails.lua ! Script stopped!"}},
    };
    hubtest::UdpListener udp;
    Subscribe(udp);
    SettingManager->SetBool(SETBOOL_LogScriptErrors, true);
    // The fixture's TearDown sets this back to null, as form is a member that dies with the test.
    ScriptsForm = &form;
    Online("alice");
    User *u = Find("alice");

    for (const Case &c : cases) {
        SCOPED_TRACE(c.sWhat);
        Script *s = Load("fails.lua", std::string("calls = 0\nfunction ChatArrival(user, data) calls = calls + 1 error('bang') end\n") +
                                          c.sOnError);
        // Cleared after Load, so that only lines from the two dispatches are counted.
        form.memo.clear();
        const uint32_t ui32Events = eventqueue->NormalCount();
        char sCmd[] = "<alice> one|";
        EXPECT_FALSE(ScriptManager->DispatchArrival(u, sCmd, CHAT_ARRIVAL, sizeof(sCmd) - 1));
        EXPECT_FALSE(ScriptManager->DispatchArrival(u, sCmd, CHAT_ARRIVAL, sizeof(sCmd) - 1));
        EXPECT_EQ(Eval(s, "calls"), "2");  // still running until the event is processed

        // Memo lines in order (each expected part found in the next line holding it).
        const size_t szPerCall = c.memo.size() == 2 ? 1 : 3;
        // Two dispatches give 2 lines when only the callback fails. When OnError fails as well,
        // each gives the callback's error, OnError's error and the fatal line, 6 in total.
        ASSERT_EQ(form.memo.size(), 2 * szPerCall) << testing::PrintToString(form.memo);
        EXPECT_NE(form.memo[0].find("fails.lua:2: bang"), std::string::npos) << form.memo[0];
        if (c.memo.size() > 2) {
            EXPECT_NE(form.memo[1].find("onerror broke"), std::string::npos);
            EXPECT_EQ(form.memo[2], c.memo[4]);
        }
        if (std::string(c.sWhat) == "OnError") {
            EXPECT_NE(Eval(s, "got").find("fails.lua:2: bang"), std::string::npos);
        }
        EXPECT_TRUE(udp.Saw("[LUA] "));
        EXPECT_EQ(udp.lines.back().find("onerror broke"), std::string::npos);  // OnError's failure is not sent
        EXPECT_NE(dir.Read("logs/script.log").find("fails.lua:2: bang"), std::string::npos);
        // Each failing dispatch queues a stop of its own, hence 2 for the same script; requests
        // are not merged.
        EXPECT_EQ(eventqueue->NormalCount(), ui32Events + (c.bStopQueued ? 2 : 0));

        Phase(2);  // the send phase runs the queued stop
        EXPECT_EQ(s->LuaState == nullptr, c.bStopQueued);
        // The next case rewrites and starts the same file name, so a script that is still running
        // has to be stopped first.
        if (s->LuaState != nullptr) ScriptManager->StopOne(s);
    }
}

// The error value is a table whose __tostring would give 'x'. The fixed text names only the type,
// and the same text goes to the memo, to OnError as a string, and to the UDP subscriber, the first
// and last with their own prefixes.
TEST_F(CallbackTest, ErrorObjectsThatAreNoTextGetAFixedText) {
    hubtest::UdpListener udp;
    Subscribe(udp);
    ScriptsForm = &form;
    Script *s = Load("objects.lua", "function ChatArrival(user, data) error(setmetatable({}, {__tostring = function() return 'x' end})) end\n"
                                    "function OnError(e) got = e end\n");
    Online("alice");
    form.memo.clear();
    char sCmd[] = "<alice> one|";
    ScriptManager->DispatchArrival(Find("alice"), sCmd, CHAT_ARRIVAL, sizeof(sCmd) - 1);
    ASSERT_EQ(form.memo.size(), 1u);
    EXPECT_EQ(form.memo[0], "Syntax (error object is a table value)");
    EXPECT_EQ(Eval(s, "got"), "(error object is a table value)");
    EXPECT_TRUE(udp.Saw("[LUA] (error object is a table value)"));
}

// All three callbacks are defined and each sends a different text, so a wrong or additional call
// would be visible. anna is not registered and counts as a plain user.
TEST_F(CallbackTest, ConnectCallbackFollowsTheUserClass) {
    hashRegManager->AddNewReg("oscar", "pw", 1);  // Operator
    hashRegManager->AddNewReg("rita", "pw", 3);   // Reg
    Load("classes.lua",
         "function UserConnected(u) Core.SendToUser(u, '<Hub> welcome user ' .. u.sNick .. '|') end\n"
         "function RegConnected(u) Core.SendToUser(u, '<Hub> welcome reg ' .. u.sNick .. '|') end\n"
         "function OpConnected(u) Core.SendToUser(u, '<Hub> welcome op ' .. u.sNick .. '|') end\n");
    // LogInKeep is used because the order checks below compare positions in everything received
    // since the connection was made.
    hubtest::Client &anna = LogInKeep("anna");
    hubtest::Client &rita = LogInKeep("rita", "pw");
    hubtest::Client &oscar = LogInKeep("oscar", "pw");
    ASSERT_TRUE(WaitFor(anna, "welcome user anna|"));
    ASSERT_TRUE(WaitFor(rita, "welcome reg rita|"));
    ASSERT_TRUE(WaitFor(oscar, "welcome op oscar|"));
    for (hubtest::Client *c : {&anna, &rita, &oscar}) {
        EXPECT_EQ(CountOf(c->in, "<Hub> welcome"), 1u) << c->in;
        // The welcome comes after the lists the login sends.
        EXPECT_LT(c->in.find("$NickList "), c->in.find("<Hub> welcome")) << c->in;
        // A text that is absent gives npos, the largest value, so a list that was never sent fails
        // the comparison too.
        EXPECT_LT(c->in.find("$MyINFO $ALL "), c->in.find("<Hub> welcome")) << c->in;
    }
}

// Timers are bound by function name: AddTimer gives nil for a name with no function, but a
// function removed afterwards leaves its timer running, and each firing then raises an error.
TEST_F(CallbackTest, TimersFromOnStartupFireAndRemoveThemselves) {
    hubtest::UdpListener udp;
    Subscribe(udp);
    Script *s = Load("timers.lua",
                     "chunkTimer = TmrMan.AddTimer(1000)\n"
                     "ticks, once = 0, 0\n"
                     "function OnTimer(id) ticks = ticks + 1 end\n"
                     "function Once(id) once = once + 1 TmrMan.RemoveTimer(id) end\n"
                     "function Gone(id) end\n"
                     "function OnStartup()\n"
                     "  tick = TmrMan.AddTimer(1000)\n"
                     "  oneShot = TmrMan.AddTimer(500, 'Once')\n"
                     "  missing = TmrMan.AddTimer(700, 'Nobody')\n"
                     "  gone = TmrMan.AddTimer(300, 'Gone')\n"
                     "  Gone = nil\n"
                     "end\n");
    // This timer was requested while the file itself was still running, before OnTimer was
    // defined, and none was created.
    EXPECT_EQ(Eval(s, "chunkTimer"), "nil");
    EXPECT_EQ(Eval(s, "missing"), "nil");
    EXPECT_NE(Eval(s, "tick"), "nil");
    EXPECT_NE(Eval(s, "tick"), Eval(s, "oneShot"));
    // In 3000 ms the 1000 ms timer fires at 1000, 2000 and 3000. The 500 ms one would fire six
    // times but removes itself within its first call.
    loop.Advance(3000);
    EXPECT_EQ(Eval(s, "ticks"), "3");
    EXPECT_EQ(Eval(s, "once"), "1");
    // Each firing of the timer whose function went away is an error of its own.
    size_t szNil = 0;
    for (const std::string &l : udp.Lines()) szNil += l.find("attempt to call a nil value") != std::string::npos;
    // 3000 ms at one firing per 300 ms gives 10, so an error does not end the timer.
    EXPECT_EQ(szNil, 10u);
    ASSERT_EQ(Exec(s, "TmrMan.RemoveTimer(gone) TmrMan.RemoveTimer(tick)"), "");
    // Two more ticks would be due in this time if the removal had failed.
    loop.Advance(2000);
    EXPECT_EQ(Eval(s, "ticks"), "3");
    // The list is empty because oneShot removed itself, the other two were just removed, and the
    // nil results never became timers.
    EXPECT_EQ(s->TimerListS, nullptr);
}

// A word in the chat line picks the branch, and each branch stands on its own line of the script,
// so the line number in the message shows that the error is placed at the call. Moving a Lua line
// changes the expected numbers 2 to 6.
TEST_F(CallbackTest, ArgumentChecksRaiseWithTheCallersLine) {
    ScriptsForm = &form;
    Load("args.lua",
         "function ChatArrival(user, data)\n"
         "  if data:find('count') then Core.GetQuivanPath(1)\n"
         "  elseif data:find('uptr') then Core.SendToUser({uptr = 'x', sNick = user.sNick}, 'hi')\n"
         "  elseif data:find('type') then Core.SendToUser(user, 5)\n"
         "  elseif data:find('disc') then Core.Disconnect(5)\n"
         "  elseif data:find('timer') then TmrMan.AddTimer(1, 2, 3) end\n"
         "end\n");
    Online("alice");
    struct {
        const char *sLine;
        const char *sError;
    } cases[] = {
        {"<alice> count|", "args.lua:2: bad argument count to 'GetQuivanPath' (0 expected, got 1)"},
        {"<alice> uptr|", "args.lua:3: bad argument #1 to 'SendToUser' (it's not user table)"},
        {"<alice> type|", "bad argument #2 to 'SendToUser' (string expected, got number)"},
        {"<alice> disc|", "args.lua:5: bad argument #1 to 'Disconnect' (user table or string expected, got number)"},
        {"<alice> timer|", "args.lua:6: bad argument count to 'AddTimer' (1 or 2 expected, got 3)"},
    };
    for (const auto &c : cases) {
        form.memo.clear();
        // Copied because the dispatch takes a writable pointer; size() already leaves out the
        // terminating zero.
        std::string sCmd = c.sLine;
        ScriptManager->DispatchArrival(Find("alice"), sCmd.data(), CHAT_ARRIVAL, sCmd.size());
        // The script has no OnError, so each error gives exactly one memo line and no stop is
        // queued; the same script can serve all the cases.
        ASSERT_EQ(form.memo.size(), 1u) << c.sLine;
        EXPECT_NE(form.memo[0].find(c.sError), std::string::npos) << form.memo[0];
    }
}
