// The Core library's user queries and actions on a serving hub: the lists and look-ups against
// logged-in users, a user in login and bots; kicks, redirects, deflood warnings and disconnects
// with the ban store, the operators' status and every client's bytes.
#include <cstring>

#include "foundation/Hashbanmanager.h"
#include "foundation/Utility.h"
#include "platform/Clock.h"
#include "tests/scripting/Corefixture.h"

using hubtest::Client;
using hubtest::Count;
using hubtest::Has;
using hubtest::HubSecNick;
using scripttest::CoreLibTest;
using scripttest::Values;

namespace {

constexpr int kDeliveryPhases = 6;

const char *const kLocal = "127.0.0.1";

// Ban look-ups by address take the numeric form, so the text is converted once here. All test
// clients connect from this address, which is why one ban hits every later login.
uint32_t LocalIp() {
    uint32_t ui32Ip = 0;
    IPv4ToNumber(kLocal, strlen(kLocal), ui32Ip);
    return ui32Ip;
}

}  // namespace

class CoreUsersTest : public CoreLibTest {
protected:
    // A client that sent a valid nick and stops there (no $Version, no MyINFO).
    Client &InLogin(const std::string &sNick) {
        Client &c = NewClient();
        const std::string sKey = ConnectForKey(c);
        // The key answers the lock received on connecting, so it has to be obtained before
        // anything can be sent. The three commands go out together.
        c.Send("$Supports UserCommand |$Key " + sKey + "|$ValidateNick " + sNick + "|");
        EXPECT_TRUE(WaitFor(c, "$Hello " + sNick + "|"));
        // The greeting is removed, so a test that looks at this client later sees only what came
        // after its nick was accepted.
        c.in.clear();
        return c;
    }
    // The predicate is never true, so all the phases are run; use it before checking that
    // something did not arrive.
    void Deliver() { RunUntil([] { return false; }, kDeliveryPhases); }
};

TEST_F(CoreUsersTest, ListsAndLookUps) {
    Online("alice");
    Online("bob");
    MakeOperator("bob");
    Client &dave = NewClient();
    {
        hubtest::LoginInfo info;
        // The tag has a single hub number, H:3, so dave has iHubs 3 but no iNormalHubs. The byte
        // before "$$" is 0xFF and is read as a signed value, which gives the iMagicByte of -1 in
        // the rows.
        info.sMyInfo = "$MyINFO $ALL dave d<oDC V:5.31,M:P,H:3,S:2>$ $LAN(T3)\xFF$$99$|";
        ASSERT_TRUE(dave.LogIn("dave", info));
        // The client finishing its part of the login does not mean that the hub has processed it.
        // The user is looked up again on each try, and the null check keeps the state from being
        // read before the nick is known.
        ASSERT_TRUE(RunUntil([&] { return Find("dave") != nullptr && Find("dave")->ui8LoginState == STATE_ONLINE; }));
    }
    // carol comes last, after the three full logins: the order of these calls is the order that
    // the list rows rely on.
    InLogin("carol");
    // The bot must exist before the rows run, since several of them show that a registered bot is
    // not treated as a user.
    ASSERT_EQ(Lua("return Core.RegBot('Bot', '', '', false)"), Values{"true"});

    struct Row {
        const char *sCode;
        Values result;
    };
    // In the list calls, profile -2 selects everybody and -1 the unregistered users; a boolean
    // asks for the full data. Value ids lose their fraction and all but the low 8 bits: 256
    // becomes 0 and fills sMode, 16.7 becomes 16, the share size, and -1 becomes 255, which is
    // refused. A user table is matched by pointer and nick together, so alice's uptr with the nick
    // 'bob' finds nobody. A value the user does not have clears an old field: iNormalHubs goes
    // from 5 to nil.
    const Row rows[] = {
        // Online users in list order; carol (no MyINFO yet) and the bots are in none of the lists.
        {"local t = Core.GetOnlineUsers() return #t, t[1].sNick, t[2].sNick, t[3].sNick, t[1].sMode",
         {"3", "'alice'", "'bob'", "'dave'", "nil"}},
        {"return #Core.GetOnlineUsers(-2)", {"3"}},
        {"local t = Core.GetOnlineUsers(-1) return #t, t[1].sNick, t[2].sNick", {"2", "'alice'", "'dave'"}},
        {"local t = Core.GetOnlineUsers(0, true) return #t, t[1].sNick, t[1].sMode, t[1].bOperator, t[1].iShareSize",
         {"1", "'bob'", "'A'", "true", "1234"}},
        {"local t = Core.GetOnlineUsers(true) return #t, t[3].iHubs, t[3].iNormalHubs, t[3].iMagicByte",
         {"3", "3", "nil", "-1"}},
        {"return Core.GetOnlineUsers('0')",
         {"error: bad argument #1 to 'GetOnlineUsers' (number or boolean expected, got string)"}},
        {"return Core.GetOnlineUsers(0, 1)", {"error: bad argument #2 to 'GetOnlineUsers' (boolean expected, got number)"}},
        {"return Core.GetOnlineUsers(0, true, 1)",
         {"error: bad argument count to 'GetOnlineUsers' (0, 1 or 2 expected, got 3)"}},
        {"local t = Core.GetOnlineOps() return #t, t[1].sNick", {"1", "'bob'"}},
        {"return Core.GetOnlineOps(1)", {"error: bad argument #1 to 'GetOnlineOps' (boolean expected, got number)"}},
        {"return Core.GetOnlineNonOps(true, true)",
         {"error: bad argument count to 'GetOnlineNonOps' (0 or 1 expected, got 2)"}},
        {"local t = Core.GetOnlineNonOps(true) return #t, t[1].sNick, t[1].sDescription", {"2", "'alice'", "'desc'"}},
        {"local t = Core.GetOnlineRegs() return #t, t[1].sNick", {"1", "'bob'"}},
        // The nick table holds carol from her accepted nick on.
        {"local u = Core.GetUser('CAROL') return u.sNick, u.sIP, u.iProfile, u.sMode", {"'carol'", "'127.0.0.1'", "-1", "nil"}},
        {"local u = Core.GetUser('carol', true) return u.bConnected, u.sMyInfoString", {"false", "nil"}},
        {"return Core.GetUser('Bot')", {"nil"}},
        {"return Core.GetUser('')", {"nil"}},
        {"return Core.GetUser(1)", {"error: bad argument #1 to 'GetUser' (string expected, got number)"}},
        // Every user of one address, the newest first.
        {"local t = Core.GetUsers('127.0.0.1') return #t, t[1].sNick, t[2].sNick, t[3].sNick, t[4].sNick",
         {"4", "'carol'", "'dave'", "'bob'", "'alice'"}},
        {"return Core.GetUsers('1.2.3')", {"nil"}},
        {"return Core.GetUsers('')", {"nil"}},
        {"return Core.GetUsers('10.0.0.1')", {"nil"}},
        {"return Core.GetUsers('127.0.0.1', true)[4].sTag", {"'<oDC V:5.31,M:A,H:1/0/0,S:3>'"}},
        // One value by id: the low 8 bits of the number, raw sets into the given table.
        {"local u = Core.GetUser('alice') return Core.GetUserData(u, 256), u.sMode", {"true", "'A'"}},
        {"local u = Core.GetUser('dave') u.iNormalHubs = 5 return Core.GetUserData(u, 18), u.iNormalHubs",
         {"true", "nil"}},
        {"local u = setmetatable(Core.GetUser('alice'), {__newindex = function() error('used') end}) "
         "return Core.GetUserData(u, 21), rawget(u, 'iSlots')",
         {"true", "3"}},
        {"return Core.GetUserData(Core.GetUser('alice'), 27)", {"error: bad argument #2 to 'GetUserData' (it's not valid id)"}},
        {"return Core.GetUserValue(Core.GetUser('alice'), -1)",
         {"error: bad argument #2 to 'GetUserValue' (it's not valid id)"}},
        {"return Core.GetUserValue(Core.GetUser('bob'), 15), Core.GetUserValue(Core.GetUser('bob'), 11)", {"0", "true"}},
        {"return Core.GetUserValue(Core.GetUser('carol'), 0)", {"nil"}},
        {"return Core.GetUserValue(Core.GetUser('alice'), 16.7)", {"1234"}},
        {"return Core.GetUserValue({uptr = Core.GetUser('alice').uptr, sNick = 'bob'}, 15)", {"nil"}},
        {"return Core.GetUserValue({}, 15)", {"error: bad argument #1 to 'GetUserValue' (it's not user table)"}},
        {"local u = Core.GetUser('alice') return Core.GetUserAllData(u), u.sDescription, u.iSlots, u.bActive",
         {"true", "'desc'", "3", "true"}},
        {"return Core.GetUserAllData('alice')", {"error: bad argument #1 to 'GetUserAllData' (table expected, got string)"}},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(Lua(r.sCode), r.result) << r.sCode;
    }
}

TEST_F(CoreUsersTest, KickBansByTheKickerAndTellsTheOperators) {
    struct Row {
        const char *sWhat;
        bool bStatus, bAsPm;
    };
    // The second flag matters only when the first is on; the last row turns both off, and the kick
    // itself must work the same in all three.
    const Row rows[] = {{"status in main chat", true, false}, {"status as PM", true, true}, {"no status", false, false}};
    Client &op = Online("op");
    MakeOperator("op");
    for (const Row &r : rows) {
        SCOPED_TRACE(r.sWhat);
        SettingManager->SetBool(SETBOOL_SendStatusMessages, r.bStatus);
        SettingManager->SetBool(SETBOOL_SendStatusMessagesAsPm, r.bAsPm);
        hashBanManager->ClearTemp();
        // A new nick each time: a closed short connection is refused a reconnection for a while.
        const std::string sNick = std::string("kicked") + char('0' + (&r - rows));
        Client &alice = Online(sNick);
        // This discards the new user's login announcements, so that the exact comparisons of op.in
        // below start from nothing.
        op.in.clear();
        // The look-up is part of each chunk, so every call gets a fresh user table and would
        // notice if a refused kick had removed the user.
        const std::string sGet = "Core.GetUser('" + sNick + "')";

        // Refusals leave the user and ban nobody.
        EXPECT_EQ(Lua("return Core.Kick(" + sGet + ", 'Op', '')"), Values{"nil"});
        EXPECT_EQ(Lua("return Core.Kick(" + sGet + ", 'O|p', 'x')"), Values{"nil"});
        EXPECT_EQ(Lua("return Core.Kick(" + sGet + ", string.rep('k', 65), 'x')"), Values{"nil"});
        // The limit for the reason is 128000 bytes, the same as for sent texts; this is one byte
        // over it.
        EXPECT_EQ(Lua("return Core.Kick(" + sGet + ", 'Op', string.rep('r', 128001))"), Values{"nil"});
        // The head of the list is null only when the list is empty, so this one check covers all
        // four refusals.
        EXPECT_EQ(hashBanManager->TempBanListS, nullptr);

        // The time is taken before the kick, so the expiry can be compared with it, and the same
        // value serves for the look-up by address.
        const int64_t i64Now = platform::CalendarNow();
        EXPECT_EQ(Lua("return Core.Kick(" + sGet + ", 'OpBot', 'spam|$ForceMove evil')"), Values{"true"});
        const BanItem *pBan = hashBanManager->FindNick(sNick.c_str(), sNick.size());
        ASSERT_NE(pBan, nullptr);
        // One ban is entered under both the nick and the address: the two look-ups must give the
        // same object, not two equal ones.
        EXPECT_EQ(pBan, hashBanManager->FindIP(LocalIp(), i64Now));
        EXPECT_STREQ(pBan->sBy, "OpBot");
        // The ban keeps the reason as the script gave it. Escaping of '|' happens only in texts
        // sent to clients, where a raw one would end the command and let "$ForceMove evil" through
        // as a command of its own.
        EXPECT_STREQ(pBan->sReason, "spam|$ForceMove evil");
        // Masking with both bits shows that TEMP is set and that FULL is not.
        EXPECT_EQ(pBan->ui8Bits & (hashBanMan::TEMP | hashBanMan::FULL), hashBanMan::TEMP);
        // The setting is in minutes and the expiry in seconds, hence the factor 60; two seconds
        // are allowed for the time the call took.
        EXPECT_NEAR(double(pBan->tempbanexpire - i64Now), SettingManager->iShorts[SETSHORT_DefaultTempBanTime] * 60.0, 2);

        EXPECT_TRUE(WaitClosed(alice));
        EXPECT_EQ(alice.in, "<" + HubSecNick() + "> You are being kicked because: spam&#124;$ForceMove evil|");
        EXPECT_TRUE(WaitFor(op, "$Quit " + sNick + "|"));
        // The status may follow the "$Quit" in a later write, so waiting for the quit alone could
        // compare too early.
        Deliver();
        const std::string sStatus = "<" + HubSecNick() + "> *** " + sNick + " with IP 127.0.0.1 was kicked by OpBot because: "
                                    "spam&#124;$ForceMove evil|";
        if (!r.bStatus) {
            EXPECT_EQ(op.in, "$Quit " + sNick + "|");
        } else if (r.bAsPm) {
            // Single items go out after the class buffers of the same phase.
            EXPECT_EQ(op.in, "$Quit " + sNick + "|$To: op From: " + HubSecNick() + " $" + sStatus);
        } else {
            // In main chat the status and the quit share the buffered path and keep the order in
            // which they were queued: the status first.
            EXPECT_EQ(op.in, sStatus + "$Quit " + sNick + "|");
        }
        EXPECT_TRUE(udp.Saw("[SYS] User " + sNick + " (127.0.0.1) kicked by script."));
        // The captured lines are dropped, so each round has to produce its own log line.
        udp.lines.clear();
    }
}

TEST_F(CoreUsersTest, RedirectAndDisconnect) {
    Client &op = Online("op");
    Client &alice = Online("alice");
    // 1025 bytes is one over the accepted length; the successful redirect below uses exactly 1024.
    EXPECT_EQ(Lua("return Core.Redirect(Core.GetUser('alice'), string.rep('a', 1025), 'go')"), Values{"nil"});
    EXPECT_EQ(Lua("return Core.Redirect(Core.GetUser('alice'), 'a|b', 'go')"), Values{"nil"});
    EXPECT_EQ(Lua("return Core.Redirect(Core.GetUser('alice'), 'elsewhere:411', '')"), Values{"nil"});
    // A refused redirect could still have queued something, so phases are run before checking that
    // alice is connected and got nothing.
    Deliver();
    EXPECT_FALSE(alice.closed);
    EXPECT_EQ(alice.in, "");
    const std::string sAddr(1024, 'h');
    EXPECT_EQ(Lua("return Core.Redirect(Core.GetUser('alice'), string.rep('h', 1024), 'go|now|')"), Values{"true"});
    EXPECT_TRUE(WaitClosed(alice));
    // The inner '|' of the message is escaped, and its trailing one stays in front of the
    // terminator, which gives "now||". The address command comes after the text, so the user can
    // read why before the client moves.
    EXPECT_EQ(alice.in, "<" + HubSecNick() + "> You are being redirected to " + sAddr + ". Message: go&#124;now||$ForceMove " +
                            sAddr + "|");
    EXPECT_TRUE(WaitFor(op, "$Quit alice|"));
    // Unlike a kick, a redirect leaves no ban; that is also why bob can log in from the same
    // address right after it.
    EXPECT_EQ(hashBanManager->TempBanListS, nullptr);

    Client &bob = Online("bob");
    op.in.clear();
    const Values noValue{};
    // An empty nick returns no value at all, while an unknown one returns nil; the two results are
    // distinct for Lua() and are checked separately.
    EXPECT_EQ(Lua("return Core.Disconnect('')"), noValue);
    EXPECT_EQ(Lua("return Core.Disconnect(1)"),
              Values{"error: bad argument #1 to 'Disconnect' (user table or string expected, got number)"});
    EXPECT_EQ(Lua("return Core.Disconnect('nobody')"), Values{"nil"});
    EXPECT_EQ(Lua("return Core.Disconnect('BOB')"), Values{"true"});
    EXPECT_TRUE(WaitClosed(bob));
    // bob is dropped without a message, in contrast to a kick or a redirect.
    EXPECT_EQ(bob.in, "");
    EXPECT_TRUE(WaitFor(op, "$Quit bob|"));
    // The nick was taken out with the connection, so the second call finds nobody.
    EXPECT_EQ(Lua("return Core.Disconnect('bob')"), Values{"nil"});
}

TEST_F(CoreUsersTest, DefloodWarnCountsThenActs) {
    // With a threshold of 3, the first two warnings only count and the third one acts.
    SettingManager->SetShort(SETSHORT_DefloodWarningCount, 3);
    // Seven minutes should differ from the default ban time, so that the rows for actions 1 and 2
    // cannot pass with each other's duration.
    SettingManager->SetShort(SETSHORT_DefloodTempBanTime, 7);
    SettingManager->SetBool(SETBOOL_DefloodReport, true);
    SettingManager->SetBool(SETBOOL_SendStatusMessages, false);  // the report does not depend on it
    SettingManager->SetBool(SETBOOL_SendStatusMessagesAsPm, false);
    Client &op = Online("op");
    MakeOperator("op");
    struct Row {
        int16_t iAction;
        uint8_t ui8Bits;   // of the ban left (0: none)
        int iMinutes;      // of a temporary one
    };
    // The actions run from a plain disconnect, through a ban with the default time and one with
    // the deflood time, to a permanent ban without an expiry to compare.
    const Row rows[] = {{0, 0, 0},
                        {1, hashBanMan::TEMP, SettingManager->iShorts[SETSHORT_DefaultTempBanTime]},
                        {2, hashBanMan::TEMP, 7},
                        {3, hashBanMan::PERM, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.iAction);
        SettingManager->SetShort(SETSHORT_DefloodWarningAction, r.iAction);
        hashBanManager->ClearTemp();
        // Action 3 leaves a permanent ban and the others a temporary one or none, so both lists
        // are emptied; either kind would refuse the next client from this address.
        hashBanManager->ClearPerm();
        const std::string sNick = std::string("flooder") + char('0' + r.iAction);
        const std::string sGet = "Core.GetUser('" + sNick + "')";
        Client &alice = Online(sNick);
        op.in.clear();
        // Both warnings use the same table, and value 23 then reads the counter from the live
        // user: 2, one short of the threshold.
        EXPECT_EQ(Lua("local u = " + sGet + " return Core.DefloodWarn(u), Core.DefloodWarn(u), "
                      "Core.GetUserValue(u, 23)"),
                  (Values{"true", "true", "2"}));
        Deliver();
        // Phases have run since the second warning, so a disconnect that was merely delayed would
        // show here.
        EXPECT_FALSE(alice.closed);
        const int64_t i64Now = platform::CalendarNow();
        EXPECT_EQ(Lua("return Core.DefloodWarn(" + sGet + ")"), Values{"true"});
        EXPECT_TRUE(WaitClosed(alice));
        EXPECT_EQ(alice.in, "");
        // The look-up is by address, which every client shares, so a null result for action 0 also
        // proves that no ban of an earlier round was left.
        const BanItem *pBan = hashBanManager->FindIP(LocalIp(), i64Now);
        if (r.ui8Bits == 0) {
            EXPECT_EQ(pBan, nullptr);
        } else {
            ASSERT_NE(pBan, nullptr);
            EXPECT_EQ(pBan->ui8Bits & (hashBanMan::TEMP | hashBanMan::PERM), r.ui8Bits);
            EXPECT_STREQ(pBan->sReason, "Flooding");
            // DefloodWarn takes no name for who acts, so the ban has no author, unlike one made by
            // Kick.
            EXPECT_EQ(pBan->sBy, nullptr);
            if (r.iMinutes != 0) {
                EXPECT_NEAR(double(pBan->tempbanexpire - i64Now), r.iMinutes * 60.0, 2);
            }
        }
        EXPECT_TRUE(WaitFor(op, "$Quit " + sNick + "|"));
        // The report comes before the quit in one exact text, which also shows that the two
        // earlier warnings told the operators nothing.
        EXPECT_EQ(op.in, "<" + HubSecNick() + "> *** Flooder " + sNick + " with IP 127.0.0.1 disconnected by script.|$Quit " + sNick + "|");
        EXPECT_TRUE(udp.Saw("[SYS] Flood from " + sNick + " (127.0.0.1) - user closed by script."));
    }
}

// Kicks from inside callbacks: of the callback's own user, and of a user whose disconnect
// callback calls Core on that user again.
class CoreCallbackTest : public CoreUsersTest {
protected:
    // ChatArrival kicks the user it was called for and returns true to keep the line from the
    // chat. UserDisconnected then calls each closing action on the user who is already leaving:
    // these calls must neither start the callback again nor add a second ban.
    std::vector<std::pair<std::string, std::string>> Scripts() override {
        return {{"core.lua",
                 "function ChatArrival(user, data)\n"
                 "  if data:find('kickme', 1, true) then\n"
                 "    local r = Core.Kick(user, 'Guard', 'asked for it')\n"
                 "    Core.SendToAll('<Guard> kicked ' .. tostring(r) .. ' ' .. user.sNick .. '|')\n"
                 "    return true\n"
                 "  end\n"
                 "end\n"
                 "function UserDisconnected(user)\n"
                 "  Core.SendToAll('<Guard> bye ' .. user.sNick .. '|')\n"
                 "  Core.SendToUser(user, '<Guard> last words|')\n"
                 "  Core.GetUserAllData(user)\n"
                 "  Core.Disconnect(user)\n"
                 "  Core.Kick(user, 'Guard', 'asked for it')\n"
                 "  Core.DefloodWarn(user)\n"
                 "  Core.Redirect(user, 'x:1', 'y')\n"
                 "end\n"}};
    }
};

TEST_F(CoreCallbackTest, KickOfTheCallbacksOwnUserAndCloseInsideTheDisconnect) {
    Client &bob = Online("bob");
    Client &alice = Online("alice");
    alice.Send("<alice> please kickme|");
    EXPECT_TRUE(WaitClosed(alice));
    // The broadcast carries the result of the kick and reads sNick after it, so the user table is
    // still usable in the rest of the callback.
    EXPECT_TRUE(WaitFor(bob, "<Guard> kicked true alice|"));
    Deliver();
    // If Disconnect, Kick, DefloodWarn or Redirect ran the disconnect again from inside its
    // callback, this line would arrive more than once or the recursion would not end.
    EXPECT_EQ(Count(bob.in, "<Guard> bye alice|"), 1u);
    EXPECT_EQ(Count(bob.in, "$Quit alice|"), 1u);
    EXPECT_FALSE(Has(bob, "please kickme"));
    // Position 0 means that the kick message is the first thing alice gets after her buffer was
    // last emptied, ahead of the last words.
    EXPECT_EQ(alice.in.find("<" + HubSecNick() + "> You are being kicked because: asked for it|"), 0u);
    // A send to the leaving user from within the disconnect callback still reaches the client
    // before the connection closes.
    EXPECT_TRUE(Has(alice, "<Guard> last words|"));
    // One ban, the kick's own.
    const BanItem *pBan = hashBanManager->FindNick("alice", 5);
    ASSERT_NE(pBan, nullptr);
    EXPECT_STREQ(pBan->sReason, "asked for it");
    // The nick must be gone from the table once the callback is over; an entry left behind would
    // point to a user that is no longer connected.
    EXPECT_EQ(hashManager->FindUser("alice", 5), nullptr);
    EXPECT_EQ(Lua("return Core.GetUsersCount()"), Values{"1"});
}
