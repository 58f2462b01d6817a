// quivand with scripts: a good script and a bad one enabled in cfg/Scripts.xml, another file
// only in the folder.
#include <gtest/gtest.h>

#include <functional>

#include "tests/app/Hubprocess.h"
#include "tests/app/Scriptedhub.h"
#include "tests/support/Servinghub.h"

using namespace std::chrono_literals;

// Each script leaves its own trace. good.lua writes a file into the hub's folder, bad.lua puts a
// syntax error into logs/script.log, and the list that the hub saves shows 1, 0 and 0 for good,
// bad and later.
TEST(QuivandScripts, RunsTheGoodScriptLogsTheBadOneAndSavesTheList) {
    hubproc::HubProcess hub;
    TempHubDir &dir = hub.Dir();
    hub.WriteSettings({}, {{"LogScriptErrors", 1}});
    dir.Write("cfg/Scripts.xml",
              "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\" ?>\n<Scripts>\n"
              "<Script><Name>good.lua</Name><Enabled>1</Enabled></Script>\n"
              "<Script><Name>bad.lua</Name><Enabled>1</Enabled></Script>\n</Scripts>\n");
    dir.Write("scripts/good.lua",
              "local f = assert(io.open(os.getenv('QUIVAN_HOME') .. '/chunk-ran.txt', 'w'))\n"
              "f:write('good.lua ran')\nf:close()\n");
    dir.Write("scripts/bad.lua", "local x = \n");
    dir.Write("scripts/later.lua", "-- written, never listed\n");

    ASSERT_TRUE(hub.Start()) << hub.Output();
    // Waits up to 500 times 10 ms, about five seconds, and ends early once the file is there.
    for (int i = 0; i < 500 && !dir.Exists("chunk-ran.txt"); i++) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(dir.Read("chunk-ran.txt"), "good.lua ran");
    // bad.lua starts after good.lua: its error may reach the log a moment later.
    const std::string sError = "bad.lua:2: unexpected symbol near '<eof>'\n";
    std::string sLog;
    for (int i = 0; i < 500; i++) {
        // There may be no log before the first error. An empty string then counts as not found
        // yet, and the last text read is kept for the failure message.
        sLog = dir.Exists("logs/script.log") ? dir.Read("logs/script.log") : std::string();
        if (sLog.find(sError) != std::string::npos) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(sLog.find(sError), std::string::npos) << sLog;

    ASSERT_EQ(hub.Stop(), 0) << hub.Output();
    // Read after the stop. The test wrote Name and Enabled on one line, so a match with a line
    // break and eight spaces between them can come only from a list the hub wrote itself.
    const std::string sList = dir.Read("cfg/Scripts.xml");
    EXPECT_NE(sList.find("<Name>good.lua</Name>\n        <Enabled>1</Enabled>"), std::string::npos) << sList;
    EXPECT_NE(sList.find("<Name>bad.lua</Name>\n        <Enabled>0</Enabled>"), std::string::npos) << sList;
    EXPECT_NE(sList.find("<Name>later.lua</Name>\n        <Enabled>0</Enabled>"), std::string::npos) << sList;
}

namespace {

// Scripts as a hub operator writes them.
const char kWelcome[] =
    "-- Greets everyone who logs in.\n"
    "function UserConnected(user)\n"
    "  Core.SendToUser(user, \"<Hub> Welcome, \" .. user.sNick .. \"!|\")\n"
    "end\n"
    "RegConnected = UserConnected\n"
    "OpConnected = UserConnected\n";
// The file is opened for append and closed again for each line, so a reader sees the line as soon
// as the handler returns. The data still carries its closing '|', and the script adds the newline.
const char kChatLog[] =
    "-- Keeps every main-chat line in logs/chat.txt.\n"
    "local path = Core.GetQuivanPath() .. \"logs/chat.txt\"\n"
    "function ChatArrival(user, data)\n"
    "  local f = io.open(path, \"a\")\n"
    "  if f then\n"
    "    f:write(data, \"\\n\")\n"
    "    f:close()\n"
    "  end\n"
    "end\n";
// In a Lua pattern '|' is an ordinary character, so "<alice> !time|" gives the text "!time". Other
// chat falls through without a return value; only the command returns true, which keeps it from
// the other users.
const char kTimeBot[] =
    "-- Answers !time to the one who asked; nobody else sees the command.\n"
    "function ChatArrival(user, data)\n"
    "  local text = data:match(\"^<[^>]+> (.*)|$\")\n"
    "  if text == \"!time\" then\n"
    "    Core.SendToUser(user, \"<Hub> The time is \" .. os.date(\"%H:%M:%S\") .. \"|\")\n"
    "    return true\n"
    "  end\n"
    "end\n";
const char kAnnounce[] =
    "-- A reminder every second.\n"
    "function OnStartup()\n"
    "  TmrMan.AddTimer(1000)\n"
    "end\n"
    "function OnTimer(id)\n"
    "  Core.SendToAll(\"<Hub> Remember to share!|\")\n"
    "end\n";

// Polls every 10 ms. The last call after the deadline counts a condition that came true during the
// final sleep, and it means pred runs at least once even with a limit of zero.
bool Until(const std::function<bool()> &pred, std::chrono::milliseconds limit = 10000ms) {
    const auto end = hubproc::Clock::now() + limit;
    while (hubproc::Clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return pred();
}

}  // namespace

TEST(QuivandScripts, OperatorsScriptsWelcomeLogAnswerAndAnnounce) {
    hubproc::HubProcess hub;
    TempHubDir &dir = hub.Dir();
    hub.WriteSettings({}, {{"LogScriptErrors", 1}});
    std::string sList = "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\" ?>\n<Scripts>\n";
    // chatlog.lua is listed ahead of timebot.lua, and chat.txt is later expected to hold the !time
    // line although timebot.lua returns true for it.
    const std::pair<const char *, const char *> scripts[] = {
        {"welcome.lua", kWelcome}, {"chatlog.lua", kChatLog}, {"timebot.lua", kTimeBot}, {"announce.lua", kAnnounce}};
    for (const auto &s : scripts) {
        dir.Write((std::string("scripts/") + s.first).c_str(), s.second);
        sList += std::string("<Script><Name>") + s.first + "</Name><Enabled>1</Enabled></Script>\n";
    }
    dir.Write("cfg/Scripts.xml", sList + "</Scripts>\n");
    ASSERT_TRUE(hub.Start()) << hub.Output();

    // An ASSERT that fails in here leaves only the lambda. The test itself goes on with the
    // statement after the call, so each login is followed by an assertion on the welcome text.
    auto LogIn = [&](hubtest::Client &c, const std::string &sNick) {
        ASSERT_TRUE(c.Connect(hub.Port()));
        // The key is computed from the received lock, so the command has to be complete:
        // "Pk=Quivan|" is its end.
        ASSERT_TRUE(Until([&] { c.Drain(); return c.in.find("Pk=Quivan|") != std::string::npos; }));
        c.Send("$Supports UserCommand |$Key " + hubtest::KeyFromLockCommand(c.in) + "|$ValidateNick " + sNick + "|");
        ASSERT_TRUE(Until([&] { c.Drain(); return c.in.find("$Hello " + sNick + "|") != std::string::npos; }));
        c.Send("$Version 1,0091|$GetNickList|$MyINFO $ALL " + sNick + " <raw V:1,M:A,H:1/0/0,S:3>$ $LAN(T3)\x01$$1234$|");
    };
    // Searches everything received so far, not just what the last Drain brought, so text that came
    // before the call counts too.
    auto Gets = [](hubtest::Client &c, const std::string &sPart) {
        return Until([&] { c.Drain(); return c.in.find(sPart) != std::string::npos; });
    };
    hubtest::Client alice, bob;
    LogIn(alice, "alice");
    ASSERT_TRUE(Gets(alice, "<Hub> Welcome, alice!|")) << alice.in << dir.Read("logs/script.log");
    // A missing $NickList fails here as well: find then gives npos, which is not less than any
    // position.
    EXPECT_LT(alice.in.find("$NickList "), alice.in.find("<Hub> Welcome, alice!|"));
    LogIn(bob, "bob");
    ASSERT_TRUE(Gets(bob, "<Hub> Welcome, bob!|")) << bob.in;

    alice.Send("<alice> hello all|");
    EXPECT_TRUE(Gets(bob, "<alice> hello all|"));
    alice.Send("<alice> !time|");
    EXPECT_TRUE(Gets(alice, "<Hub> The time is ")) << alice.in;
    EXPECT_TRUE(Gets(bob, "<Hub> Remember to share!|"));
    EXPECT_TRUE(Gets(alice, "<Hub> Remember to share!|"));
    // alice already has her answer at this point. Draining first brings in what is waiting for
    // bob, so the two checks for absence look at current data.
    bob.Drain();
    EXPECT_EQ(bob.in.find("!time"), std::string::npos) << bob.in;
    EXPECT_EQ(bob.in.find("The time is"), std::string::npos) << bob.in;
    // The comparison is with the whole file, so it shows both lines, their order and that the
    // bot's own messages are not logged as chat.
    EXPECT_TRUE(Until([&] { return dir.Read("logs/chat.txt") == "<alice> hello all|\n<alice> !time|\n"; }))
        << dir.Read("logs/chat.txt");

    ASSERT_EQ(hub.Stop(), 0) << hub.Output();
    EXPECT_FALSE(dir.Exists("logs/script.log")) << dir.Read("logs/script.log");
}

// tests/app/scripts/busytimer.lua: a 10 ms timer whose handler takes 20 ms, due again whenever
// it returns.
TEST(QuivandScripts, AnOverrunningTimerStillLetsChatThroughAndSigtermEndIt) {
    hubproc::HubProcess hub;
    TempHubDir &dir = hub.Dir();
    ASSERT_TRUE(scriptedhub::Prepare(hub, "busytimer.lua"));
    ASSERT_TRUE(hub.Start()) << hub.Output();
    // The clients connect only after busy.txt has appeared, so that their logins and the chat take
    // place with the script already running.
    ASSERT_TRUE(Until([&] { return dir.Exists("busy.txt"); })) << dir.Read("logs/script.log");

    hubproc::NmdcConn alice, bob;
    ASSERT_TRUE(hubproc::Connect(alice, hubproc::Loopback(1), hub.Port()));
    ASSERT_TRUE(hubproc::Login(alice, "alice"));
    ASSERT_TRUE(hubproc::Connect(bob, hubproc::Loopback(1), hub.Port()));
    ASSERT_TRUE(hubproc::Login(bob, "bob"));
    alice.Send("<alice> still there?|");
    EXPECT_TRUE(hubproc::WaitFor(bob, [](const std::string &s) { return s == "<alice> still there?"; }, 5000ms));

    // The clock starts right before the stop. The hub has to end with exit code 0 inside the 1000
    // ms limit, and the measured time has to agree.
    const auto t0 = hubproc::Clock::now();
    EXPECT_EQ(hub.Stop(1000ms), 0) << hub.Output();
    EXPECT_LT(hubproc::SecondsSince(t0), 1.0);
    EXPECT_FALSE(dir.Exists("logs/script.log")) << dir.Read("logs/script.log");
}
