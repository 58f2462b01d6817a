// The ban chat commands over loopback against a hub serving inside the test: nick, IP and range
// bans through the interpreter with what issuer, target, operators and the debug listeners see,
// the ban times, the IP walk, the ban lists from a seeded store on a fixed clock, and the open
// points of $Kick, $OpForceMove and $Close.
#include <cstdlib>
#include <ctime>
#include <string>

#include "foundation/Hashbanmanager.h"
#include "foundation/Hashregmanager.h"
#include "foundation/Profilemanager.h"
#include "foundation/Settingmanager.h"
#include "foundation/Utility.h"
#include "platform/Clock.h"
#include "platform/Heap.h"
#include "server/User.h"
#include "tests/support/Servinghub.h"

using namespace hubtest;

namespace {

using PM = ProfileManager;
using HB = hashBanMan;

std::string Sec() { return HubSecNick(); }
// A line by the hub in main chat, with the closing pipe, so a match covers the whole text to its
// end.
std::string Main(const std::string &sText) { return "<" + Sec() + "> " + sText + "|"; }
// The same text as a private message; the hub's nick appears both in the header and in front of
// the text.
std::string Pm(const std::string &sTo, const std::string &sText) {
    return "$To: " + sTo + " From: " + Sec() + " $<" + Sec() + "> " + sText + "|";
}

constexpr uint32_t LOOPBACK = 0x7F000001;

// The length is compared first, since the unsigned subtraction would wrap around for a string
// shorter than the ending.
bool EndsWith(const std::string &s, const std::string &sEnd) {
    return s.size() >= sEnd.size() && s.compare(s.size() - sEnd.size(), sEnd.size(), sEnd) == 0;
}

// Common ground of the ban tests: clients with known ranks and addresses, and helpers that send a
// command and collect the answer.
class BanCommandsTest : public RelayFixture {
protected:
    // The allocation hook and the fixed clock outlive a single test, and a failed assertion can
    // leave a test before it resets them. Both are therefore cleared here, ahead of the hub's own
    // teardown.
    void TearDown() override {
        platform::SetAllocFailHookForTest(nullptr);
        platform::ClearCalendarNowForTest();
        RelayFixture::TearDown();
    }
    static void Say(Client &c, const std::string &sNick, const std::string &sText) {
        c.Send("<" + sNick + "> " + sText + "|");
    }
    // A command can also be sent to the bot as a private message; the nick is read from the
    // settings, since it is configurable.
    static void ToBot(Client &c, const std::string &sNick, const std::string &sText) {
        c.Send("$To: " + std::string(SettingManager->sTexts[SETTXT_BotNick]) + " From: " + sNick + " $<" + sNick +
               "> " + sText + "|");
    }
    // Makes a profile and grants it the listed rights, for users who may use a certain command
    // without being operators.
    static uint16_t ProfileWith(const char *sName, std::initializer_list<int> rights) {
        const int32_t i = ProfileMan->TryAddProfile(sName);
        EXPECT_GE(i, 0);
        for (int r : rights) ProfileMan->SetPermission((uint16_t)i, r, true);
        return (uint16_t)i;
    }
    // The master operator "op" (profile 0) and the operator "oper" (profile 1), both online.
    void Operators() {
        op = &Online("op");
        // Rank follows the profile number, with 0 the highest, so "op" is protected from the
        // commands of "oper".
        MakeOperator("op");
        // The operators' profile with the range-ban rights as well.
        for (int r = PM::bRangeBan; r <= PM::bClearRangeTempBans; r++) ProfileMan->SetPermission(1, r, true);
        // The loop before this line needs the range rights to have consecutive numbers from
        // bRangeBan to bClearRangeTempBans.
        oper = &OnlineAs("oper", 1);
        // The operator flag decides how a successful ban is reported to the issuer, so the tests
        // rely on "oper" having it.
        ASSERT_NE(Find("oper")->ui32UserFlags & UF_OPERATOR, 0u);
    }
    // A plain user online from an address of its own (127.0.0.2 on), so that a ban of its IP
    // leaves the other clients alone.
    Client &Guest(const std::string &sNick) {
        const std::string sIp = "127.0.0." + std::to_string(2 + iGuests++);
        Client &c = NewClient(sIp.c_str());
        LoginInfo info;
        EXPECT_TRUE(c.LogIn(sNick, info)) << sNick << ": " << c.in;
        // The client's login can be finished before the hub has put the user online, and a command
        // naming the nick would then not find it.
        EXPECT_TRUE(RunUntil([&] {
            User *u = Find(sNick);
            return u != nullptr && u->ui8LoginState == STATE_ONLINE;
        }));
        c.in.clear();
        return c;
    }
    // What a command by `who` gives back to it, once `sPart` has arrived.
    std::string Answer(Client &c, const std::string &sNick, const std::string &sText, const std::string &sPart) {
        // Emptied first, so that the result holds only what came after the command. With "|" as
        // the part to wait for, any complete command ends the wait, which is why tests comparing
        // the whole result must let other traffic settle beforehand.
        c.in.clear();
        Say(c, sNick, sText);
        EXPECT_TRUE(WaitFor(c, sPart)) << sText << ": " << c.in;
        return c.in;
    }

    // Null until a test logs the operators in. The list tests set only the first one, directly.
    Client *op = nullptr, *oper = nullptr;
    int iGuests = 0;
};

// ---------------------------------------------------------------------------------------------
// Bans of online users by nick

TEST_F(BanCommandsTest, BanOfAnOnlineNickToldStatusDebugLineAndClose) {
    Operators();
    Client &bob = Guest("bob");  // 127.0.0.2
    Client &ann = Guest("ann");  // 127.0.0.3
    Clear({op, oper, &bob, &ann});

    // An operator issuer: the status message, no reply. The nick in another letter case.
    Say(*oper, "oper", "!ban BOB spam and ads");
    ASSERT_TRUE(WaitClosed(bob));
    // The notice has to be the last thing the target receives before the connection closes.
    EXPECT_TRUE(EndsWith(bob.in, Main("You had been banned because: spam and ads."))) << bob.in;
    ASSERT_TRUE(WaitFor(*op, Main("*** BOB with IP 127.0.0.2 has been banned by oper because: spam and ads.")));
    // The debug line has the user's own spelling of the nick, while the status message above
    // repeats "BOB" as the issuer typed it.
    EXPECT_TRUE(udp.Saw("[SYS] User bob (127.0.0.2) banned by oper"));
    BanItem *pBan = hashBanManager->FindPermNick("bob", 3);
    ASSERT_NE(pBan, nullptr);
    EXPECT_STREQ(pBan->sReason, "spam and ads");
    // A plain ban; the same bit is set by the fullban further down.
    EXPECT_EQ(pBan->ui8Bits & HB::FULL, 0);
    // The operator already sees the status message, so a separate reply to him would be a second
    // report of the same ban. Its absence is checked after everything has arrived.
    Settle();
    EXPECT_FALSE(Has(*oper, "has been banned.|")) << oper->in;

    // A user with the right but no operator flag, by private message: the reply as a private
    // message, no status message for it.
    Client &mod = OnlineAs("mod", ProfileWith("Banner", {PM::bBan}));
    Clear({op, &mod});
    // A command sent by private message must be answered in the same way, which the Pm form below
    // checks.
    ToBot(mod, "mod", "!fullban ann");
    ASSERT_TRUE(WaitClosed(ann));
    EXPECT_TRUE(EndsWith(ann.in, Main("You had been banned because: No reason specified."))) << ann.in;
    ASSERT_TRUE(WaitFor(mod, Pm("mod", "*** ann with IP 127.0.0.3 has been fullbanned.")));
    EXPECT_TRUE(udp.Saw("[SYS] User ann (127.0.0.3) fullbanned by mod"));
    ASSERT_NE(hashBanManager->FindPermNick("ann", 3), nullptr);
    EXPECT_NE(hashBanManager->FindPermNick("ann", 3)->ui8Bits & HB::FULL, 0);
    // The issuer's missing operator flag changes only what he himself gets; operators still see
    // the status message.
    EXPECT_TRUE(WaitFor(*op, Main("*** ann with IP 127.0.0.3 has been fullbanned by mod because: No reason specified.")));

    // Status messages as private messages.
    SettingManager->SetBool(SETBOOL_SendStatusMessagesAsPm, true);
    Client &cy = Guest("cy");  // 127.0.0.4
    Clear({op});
    Say(*oper, "oper", "!tempban cy 10m");
    ASSERT_TRUE(WaitClosed(cy));
    EXPECT_TRUE(EndsWith(cy.in, Main("You had been temp banned to: 10 min because: No reason specified."))) << cy.in;
    // The setting changes the form, not the text: the same sentence now comes as a private message
    // to the operator.
    ASSERT_TRUE(WaitFor(*op, Pm("op", "*** cy with IP 127.0.0.4 has been temp banned by oper to: 10 min because: No "
                                      "reason specified.")));
    EXPECT_TRUE(udp.Saw("[SYS] User cy (127.0.0.4) temp banned by oper"));
}

TEST_F(BanCommandsTest, RefusalsAndBoundsOfTheNickAndIpBans) {
    Operators();
    Client &bob = Online("bob");
    Client &plain = Online("plain");
    Clear({op, oper, &bob, &plain});

    // One command with the client that sends it and the reply without nick and pipe, which Main
    // adds.
    struct Case {
        Client *c;
        const char *sNick, *sText, *sReply;
    };
    // The replies are compared as they are, including those without the leading asterisks. Two
    // spaces after a command make the nick empty. For IP bans the length is tested before the
    // form: "1.2.3" is too short and counts as no parameter, while "1.2.3.x" is long enough to be
    // read as an address and fails there. "OPER" and "Oper" show that the test for banning oneself
    // ignores letter case.
    const Case cases[] = {
        {oper, "oper", "!ban ", "*** Syntax error in command !ban <nick> <reason>. No parameter given!"},
        {oper, "oper", "!ban x", "*** Error x is not online."},
        {oper, "oper", "!ban  x", "*** Syntax error in command !ban <nick> <reason>. Bad parameters given!"},
        {oper, "oper", "!ban OPER", "You can't ban yourself!"},
        {oper, "oper", "!ban op", "You are not allowed to ban op"},
        {oper, "oper", "!fullban ", "*** Syntax error in command !fullban <nick> <reason>. No parameter given!"},
        {oper, "oper", "!banip 1.2.3", "Syntax error in command !banip <IP> <reason>. No parameter given!"},
        {oper, "oper", "!banip 1.2.3.x", "*** Syntax error in command !banip <IP> <reason>. No valid IP specified!"},
        {oper, "oper", "!fullbanip 1.2.3", "*** Syntax error in command !fullbanip <IP> <reason>. No parameter given!"},
        {oper, "oper", "!tempban x", "*** Syntax error in command !tempban <nick> <time>. No parameter given!"},
        {oper, "oper", "!tempban bob", "*** Syntax error in command !tempban <nick> <time> <reason>. Bad parameters given!"},
        {oper, "oper", "!tempban op 1h", "You are not allowed to tempban op"},
        {oper, "oper", "!tempban bob  1h",
         "*** Syntax error in command !tempban <nick> <time> <reason>. Bad parameters given!"},
        {oper, "oper", "!tempbanip 1.2.3.4",
         "*** Syntax error in command !tempbanip <IP> <time> <reason>. Bad parameters given!"},
        {oper, "oper", "!fulltempbanip 1.2.3.4 1",
         "*** Syntax error in command !fulltempbanip <IP> <time> <reason>. No parameter given!"},
        {oper, "oper", "!nickban ", "*** Syntax error in command !nickban <nick> <reason>. No parameter given."},
        {oper, "oper", "!nickban  x", "Syntax error in command !nickban <nick> <reason>. No nick specified!"},
        {oper, "oper", "!nickban Oper", "You can't ban yourself!"},
        {oper, "oper", "!nicktempban x1", "*** Syntax error in command !nicktempban <nick> <time> <reason>. No "
                                            "parameter given!"},
        {oper, "oper", "!unban ", "*** Syntax error in command !unban <IP or nick>. No parameter given!"},
        {oper, "oper", "!tempunban ", "*** Syntax error in command !tempunban <IP>. No parameter given!"},
        {oper, "oper", "!permunban nobody", "*** Sorry nobody is not in my perm bans."},
        {oper, "oper", "!tempunban nobody", "*** Sorry nobody is not in my temp bans."},
        {&plain, "plain", "!ban bob", "You are not allowed to use this command!"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.sText);
        // Several replies are the same, so an earlier one must not satisfy the wait for this one.
        k.c->in.clear();
        Say(*k.c, k.sNick, k.sText);
        ASSERT_TRUE(WaitFor(*k.c, Main(k.sReply))) << k.c->in;
    }
    Settle();
    EXPECT_FALSE(bob.closed);
    EXPECT_FALSE(op->closed);
    // None of the refused commands may leave anything behind, in either list.
    EXPECT_EQ(hashBanManager->PermBanListS, nullptr);
    EXPECT_EQ(hashBanManager->TempBanListS, nullptr);

    // One character more than the bound reaches the ban.
    Say(*oper, "oper", "!banip 1.2.3.4");
    // An IP ban of an address nobody uses closes no one, so the store is where its effect shows;
    // 0x01020304 is 1.2.3.4.
    ASSERT_TRUE(RunUntil([] { return hashBanManager->FindPermIP(0x01020304) != nullptr; }));
}

// ---------------------------------------------------------------------------------------------
// Nick bans of online and offline nicks, and the unbans

TEST_F(BanCommandsTest, NickBansOnlineAndOfflineAndTheUnbans) {
    Operators();
    Client &bob = Online("bob");
    // Both registrations are offline. Profile 0 ranks above the issuer's profile 1 and profile 3
    // below it, so the first nick is refused and the second one can be banned.
    Register("boss", "pw", 0);  // offline, ranks above oper
    Register("regular", "pw", 3);
    Clear({op, oper, &bob});

    Say(*oper, "oper", "!nickban Bob spam");
    ASSERT_TRUE(WaitClosed(bob));
    // The whole input is compared: after the Clear above, the target gets the notice and nothing
    // else.
    EXPECT_EQ(bob.in, Main("You had been banned because: spam."));
    ASSERT_TRUE(WaitFor(*op, Main("*** Bob has been banned by oper because: spam")));
    EXPECT_TRUE(udp.Saw("[SYS] User bob (127.0.0.1) nickbanned by oper"));
    ASSERT_NE(hashBanManager->FindPermNick("bob", 3), nullptr);

    // Offline: without a reason the status names the issuer first. The registration of an
    // offline nick keeps its rank.
    Say(*oper, "oper", "!nickban ghost");
    ASSERT_TRUE(WaitFor(*op, Main("*** oper added ghost to bans.")));
    EXPECT_TRUE(udp.Saw("[SYS] User ghost nickbanned by oper"));
    // A second ban of the same nick is refused, not stored twice.
    EXPECT_EQ(Answer(*oper, "oper", "!nickban ghost", "|"), Main("*** Nick ghost is already banned!"));
    EXPECT_EQ(Answer(*oper, "oper", "!nickban boss x", "|"), Main("You are not allowed to ban boss"));
    EXPECT_EQ(Answer(*oper, "oper", "!nicktempban boss 1h", "|"), Main("You are not allowed to tempban nick boss"));
    // Both refusals above must have left no ban of either kind for this nick.
    EXPECT_EQ(hashBanManager->FindNick("boss", 4), nullptr);

    // nicktempban of an offline registration of a lower rank; then once more for less time.
    op->in.clear();
    Say(*oper, "oper", "!nicktempban regular 2h too loud");
    ASSERT_TRUE(WaitFor(*op, Main("*** regular has been temp banned by oper to: 2 hours because: too loud.")));
    EXPECT_TRUE(udp.Saw("[SYS] Nick regular tempbanned by oper"));
    ASSERT_NE(hashBanManager->FindTempNick("regular", 7), nullptr);
    // The existing ban runs for two hours, so one of a single hour would shorten it and is
    // refused.
    EXPECT_EQ(Answer(*oper, "oper", "!nicktempban regular 1h", "|"),
              Main("*** Nick regular is already banned to longer time!"));

    // A nicktempban the store refuses still closes an online target.
    Client &ann = Online("ann");
    // Put straight into the store, which leaves ann online with a permanent ban. The shorter
    // temporary ban is then refused, but the command still disconnects her.
    ASSERT_TRUE(hashBanManager->NickBan(nullptr, "ann", nullptr, "op"));
    Clear({oper});
    Say(*oper, "oper", "!nicktempban ann 1h");
    ASSERT_TRUE(WaitClosed(ann));
    ASSERT_TRUE(WaitFor(*oper, Main("*** Nick ann is already banned to longer time, user disconnected.")));
    EXPECT_TRUE(udp.Saw("[SYS] Already temp banned user ann (127.0.0.1) disconnected by oper"));

    // The unbans: by nick, by IP, limited to a kind.
    ASSERT_EQ(hashBanManager->BanIp(nullptr, "10.0.0.1", nullptr, "op", false), 0);
    op->in.clear();
    Say(*oper, "oper", "!unban 10.0.0.1");
    ASSERT_TRUE(WaitFor(*op, Main("*** oper removed 10.0.0.1 from bans.")));
    EXPECT_EQ(hashBanManager->FindPermIP(0x0A000001), nullptr);
    // The ban of ghost is permanent, so the command for temporary bans doesn't find it; the next
    // one, for permanent bans, does.
    EXPECT_EQ(Answer(*oper, "oper", "!tempunban ghost", "|"), Main("*** Sorry ghost is not in my temp bans."));
    Say(*oper, "oper", "!permunban ghost");
    ASSERT_TRUE(WaitFor(*op, Main("*** oper removed ghost from bans.")));
    Say(*oper, "oper", "!tempunban regular");
    ASSERT_TRUE(WaitFor(*op, Main("*** oper removed regular from temp bans.")));
    EXPECT_EQ(hashBanManager->FindNick("regular", 7), nullptr);

    // Right 11 alone is shown "unban" by the help, but may not use it.
    Client &t = OnlineAs("tempunbanner", ProfileWith("TempUnbanner", {PM::bTempUnban}));
    // The right is tested before the nick is looked up, so it doesn't matter whether bob is
    // banned.
    EXPECT_EQ(Answer(t, "tempunbanner", "!unban bob", "|"), Main("You are not allowed to use this command!"));
}

// ---------------------------------------------------------------------------------------------
// Ban times

TEST_F(BanCommandsTest, EveryTimedKeywordStoresItsEndOrRefusesABadTime) {
    // Months are calendar steps, so the end of a ban depends on the time zone. UTC makes the
    // numbers in the table the same on every machine.
    setenv("TZ", "UTC", 1);
    tzset();
    const int64_t i64Now = 1800000000;  // 15-Jan-2027 08:00:00
    // Fixed before the operators log in, so that each end time can be worked out exactly from it.
    platform::SetCalendarNowForTest(i64Now);
    Operators();
    // Takes no part in the valid bans; the target of the refused ones, who must remain online.
    Client &keep = Online("keep");

    struct Good {
        const char *sTime;
        int64_t i64End;
        const char *sWords;
    };
    // The case of the unit matters: "m" is minutes and "M" is months. Ten months from 15 January
    // end on 15 November, 304 days later. The words divide that into months of 30 days, 10 times
    // 30 and 4 more, hence "10 months 4 days", although the stored end is the exact calendar date.
    const Good goods[] = {
        {"10m", i64Now + 600, "10 min"},
        {"2h", i64Now + 7200, "2 hours"},
        {"10M", 1826265600, "10 months 4 days"},  // 15-Nov-2027 08:00:00
    };
    int iUser = 0;
    for (const Good &g : goods) {
        SCOPED_TRACE(g.sTime);
        const std::string sT = g.sTime;
        // The IPs and ranges are the same in each round, so the old bans have to go; the lookups
        // below would otherwise find the end of an earlier round.
        hashBanManager->ClearTemp();
        hashBanManager->ClearTempRange();
        // By nick, online.
        for (const char *sKeyword : {"tempban", "fulltempban", "nicktempban"}) {
            // Counts on across the rounds, giving nine different nicks, "t1" to "t9", each with
            // its own address, so no ban meets a user from before.
            const std::string sNick = "t" + std::to_string(++iUser);
            Client &t = Guest(sNick);
            Say(*oper, "oper", std::string("!") + sKeyword + " " + sNick + " " + sT + " why");
            ASSERT_TRUE(WaitClosed(t)) << sKeyword;
            // Only the part with the words for the time and the reason is compared, since the full
            // notices are covered by the other tests.
            EXPECT_NE(t.in.find(std::string(" ") + g.sWords + " because: why."), std::string::npos) << t.in;
            BanItem *pBan = hashBanManager->FindTempNick(sNick.c_str(), sNick.size());
            ASSERT_NE(pBan, nullptr) << sKeyword;
            EXPECT_EQ(pBan->tempbanexpire, g.i64End) << sKeyword;
        }
        // By IP and by range.
        Say(*oper, "oper", "!tempbanip 10.1.0.1 " + sT);
        Say(*oper, "oper", "!fulltempbanip 10.1.0.2 " + sT + " r");
        Say(*oper, "oper", "!rangetempban 10.2.0.0 10.2.0.9 " + sT);
        Say(*oper, "oper", "!fullrangetempban 10.3.0.0 10.3.0.9 " + sT + " r");
        ASSERT_TRUE(RunUntil([&] { return hashBanManager->FindRange(0x0A030005, i64Now) != nullptr; }));
        ASSERT_NE(hashBanManager->FindTempIP(0x0A010001, i64Now), nullptr);
        EXPECT_EQ(hashBanManager->FindTempIP(0x0A010001, i64Now)->tempbanexpire, g.i64End);
        EXPECT_EQ(hashBanManager->FindTempIP(0x0A010002, i64Now)->tempbanexpire, g.i64End);
        EXPECT_EQ(hashBanManager->FindRange(0x0A020005, i64Now)->tempbanexpire, g.i64End);
        EXPECT_EQ(hashBanManager->FindRange(0x0A030005, i64Now)->tempbanexpire, g.i64End);
    }

    // Bad times: nothing stored, nobody told or closed.
    hashBanManager->ClearTemp();
    hashBanManager->ClearTempRange();
    Settle();
    // Drops the status messages of the bans above, because the answers below are compared as a
    // whole.
    oper->in.clear();
    // In order: zero, a negative number, a unit without a number, an unknown unit, a fraction, and
    // a number of years too large for an end time.
    for (const char *sBad : {"0h", "-1h", "h", "2x", "1.5h", "99999999999999Y"}) {
        SCOPED_TRACE(sBad);
        const std::string sB = sBad;
        struct Refusal {
            std::string sText, sReply;
        };
        // The seven commands that take a time, each with its own text. Some get a reason and some
        // don't, as the time is followed by a space in one case and by the end of the line in the
        // other.
        const Refusal refusals[] = {
            {"!tempban keep " + sB, "*** Syntax error in command !tempban <nick> <time> <reason>. Bad time specified!"},
            {"!fulltempban keep " + sB + " r",
             "*** Syntax error in command !fulltempban <nick> <time> <reason>. Bad time specified!"},
            {"!nicktempban keep " + sB, "*** Syntax error in command !nicktempban <nick> <time> <reason>. Bad time specified!"},
            {"!tempbanip 10.1.0.1 " + sB, "*** Syntax error in command !tempbanip <IP> <time> <reason>. Bad time specified!"},
            {"!fulltempbanip 10.1.0.1 " + sB + " r",
             "*** Syntax error in command !fulltempbanip <IP> <time> <reason>. Bad time specified!"},
            {"!rangetempban 10.2.0.0 10.2.0.9 " + sB,
             "*** Syntax error in command !rangetempban <fromIP> <toIP> <time> <reason>. Bad time specified!"},
            {"!fullrangetempban 10.2.0.0 10.2.0.9 " + sB,
             "*** Syntax error in command !fullrangetempban <fromIP> <toIP> <time> <reason>. Bad time specified!"},
        };
        for (const Refusal &r : refusals) {
            // Equality shows that the issuer gets the refusal and no other message with it.
            EXPECT_EQ(Answer(*oper, "oper", r.sText, "|"), Main(r.sReply)) << r.sText;
        }
    }
    Settle();
    EXPECT_FALSE(keep.closed);
    EXPECT_FALSE(Has(keep, "banned")) << keep.in;
    // A refused time must not fall back to a default or permanent ban, so no temporary or range
    // ban may exist.
    EXPECT_EQ(hashBanManager->TempBanListS, nullptr);
    EXPECT_EQ(hashBanManager->RangeBanListS, nullptr);
}

// ---------------------------------------------------------------------------------------------
// IP bans and the users of the IP

TEST_F(BanCommandsTest, IpBanClosesOnlyThePlainUsersOfTheIp) {
    Operators();
    // The master operator may not pass an IP ban here, so that it is the one named to the issuer.
    ProfileMan->SetPermission(0, PM::bEnterIfIPBan, false);
    Client &member = OnlineAs("member", 3);  // "Reg" may enter though its IP is banned
    Client &bob = Online("bob");
    Clear({op, oper, &member, &bob});

    // Every client comes from 127.0.0.1: the issuer, the holder of bEnterIfIPBan and the
    // master operator stay; the master is named to the issuer.
    Say(*oper, "oper", "!banip 127.0.0.1 flood");
    ASSERT_TRUE(WaitClosed(bob));
    // He is told the reason just once, although the command goes through all the users of the
    // address.
    EXPECT_EQ(bob.in, Main("You had been banned because: flood."));
    EXPECT_TRUE(udp.Saw("[SYS] User bob (127.0.0.1) ipbanned by oper"));
    // Users who are protected are left out one by one; the ban itself is stored all the same, as
    // the status message below shows.
    ASSERT_TRUE(WaitFor(*oper, Main("You are not allowed to ban op")));
    ASSERT_TRUE(WaitFor(*op, Main("*** 127.0.0.1 is banned by oper because: flood")));
    // Anyone who was to be closed by the walk would be gone after this wait.
    Settle();
    EXPECT_FALSE(member.closed);
    EXPECT_FALSE(op->closed);
    EXPECT_FALSE(oper->closed);

    // A full ban replaces the plain one; once more it is already there.
    Say(*oper, "oper", "!fullbanip 127.0.0.1");
    // Without a reason the message ends after the issuer's name.
    ASSERT_TRUE(WaitFor(*op, Main("*** 127.0.0.1 is fullbanned by oper")));
    ASSERT_NE(hashBanManager->FindPermIP(LOOPBACK), nullptr);
    EXPECT_NE(hashBanManager->FindPermIP(LOOPBACK)->ui8Bits & HB::FULL, 0);
    // Only an existing full ban refuses this command; the plain ban was replaced by it just above.
    EXPECT_EQ(Answer(*oper, "oper", "!fullbanip 127.0.0.1", "|"), Main("*** IP 127.0.0.1 is already fullbanned!"));
    EXPECT_FALSE(member.closed);  // the full ban refuses it at its next connection

    // A temporary ban over a permanent one is refused.
    EXPECT_EQ(Answer(*oper, "oper", "!tempbanip 127.0.0.1 1h", "|"),
              Main("*** IP 127.0.0.1 is already banned to longer time!"));

    // With status messages off, the issuer reads its reply.
    SettingManager->SetBool(SETBOOL_SendStatusMessages, false);
    // The operator who gave the command would learn nothing without the status message, so he is
    // answered directly.
    EXPECT_EQ(Answer(*oper, "oper", "!banip 10.9.9.9", "|"), Main("10.9.9.9 is banned."));
    EXPECT_EQ(Answer(*oper, "oper", "!tempbanip 10.9.9.8 2h x y", "|"),
              Main("10.9.9.8 has been temp banned to: 2 hours because: x y."));
    // The debug listeners are told regardless of the setting for status messages.
    EXPECT_TRUE(udp.Saw("[SYS] IP 10.9.9.8 temp banned by oper"));
}

// ---------------------------------------------------------------------------------------------
// Lists and checks from a seeded store on a fixed clock

class BanListsTest : public BanCommandsTest {
protected:
    // Zone and clock are set before the base class brings up the hub, so that it runs on the fixed
    // time from its start.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        platform::SetCalendarNowForTest(kNow);
        BanCommandsTest::SetUp();
    }
    // Sends as "op", who must be online already, and returns at the first pipe, which in these
    // answers is the end of the whole list.
    std::string List(const std::string &sText) { return Answer(*op, "op", sText, "|"); }

    static constexpr int64_t kNow = 1800000000;  // 15-Jan-2027 08:00:00
};

TEST_F(BanListsTest, ListsAndChecksByteForByteAndEndedBansGone) {
    op = &Online("op");
    MakeOperator("op");
    // The lists end in different ways, so the expected texts add their own pipe and only the
    // beginning is shared.
    const std::string H = "<" + Sec() + "> ";

    EXPECT_EQ(List("!getbans"), H + "No bans found...|");
    EXPECT_EQ(List("!gettempbans"), H + "No temporary bans found...|");
    EXPECT_EQ(List("!getpermbans"), H + "No permanent bans found...|");
    EXPECT_EQ(List("!getrangebans"), H + "No range bans found...|");

    // One temporary ban that has ended: deleted by the listing.
    platform::SetCalendarNowForTest(kNow - 7200);
    // Made while the clock stands two hours earlier, with a length of 60, so that it has ended
    // once the clock is back at kNow.
    ASSERT_EQ(hashBanManager->TempBanIp(nullptr, "10.0.0.5", "old", "op", 60, 0, false), 0);
    ASSERT_TRUE(hashBanManager->RangeTempBan("10.5.0.0", 0x0A050000, "10.5.0.9", 0x0A050009, nullptr, "op", 60, 0, false));
    platform::SetCalendarNowForTest(kNow);
    // The end of a ban doesn't remove it by itself; it stays in the store until something looks at
    // it. This makes sure there is one for the listing to delete.
    ASSERT_NE(hashBanManager->TempBanListS, nullptr);
    EXPECT_EQ(List("!getbans"), H + "No bans found...|");
    EXPECT_EQ(hashBanManager->TempBanListS, nullptr);
    EXPECT_EQ(hashBanManager->IpTable[0x0005], nullptr);
    EXPECT_EQ(List("!getrangebans"), H + "No range bans found...|");
    EXPECT_EQ(hashBanManager->RangeBanListS, nullptr);

    // One temporary ban of nick and IP, a permanent IP-only and a permanent nick-only ban.
    Client &sam = Guest("sam");  // 127.0.0.2
    // This call gives an end time in place of a length: an hour after kNow, shown in the lists as
    // 09:00:00.
    hashBanManager->TempBan(Find("sam"), "spam", "op", 0, kNow + 3600, false);
    ASSERT_EQ(hashBanManager->BanIp(nullptr, "10.0.0.7", "flood", "op", true), 0);
    ASSERT_TRUE(hashBanManager->NickBan(nullptr, "eve", nullptr, "op"));
    // The ban was put into the store without closing the user. He leaves now and his $Quit is
    // awaited and dropped, because it would otherwise mix with the answer to a list command.
    sam.Close();
    ASSERT_TRUE(WaitFor(*op, "$Quit sam|"));
    op->in.clear();
    // The numbering starts at 1 in each section, and parts that a ban lacks, such as a nick or a
    // reason, are left out of its line.
    const std::string sTemp = "Temporary bans:\r\n\r\n[ 1 ] Banned IP: 127.0.0.2 Banned Nick: sam By: op Reason: spam "
                              "Expire: 15-Jan-2027 09:00:00\r\n\r\n\r\n";
    const std::string sPerm = "Permanent bans:\r\n\r\n[ 1 ] Banned IP: 10.0.0.7 (Full) By: op Reason: flood\r\n"
                              "[ 2 ] Banned Nick: eve By: op\r\n";
    // The combined list is the two sections one after the other. The permanent section closes with
    // one more line break when it is asked for alone, as the third check shows.
    EXPECT_EQ(List("!getbans"), H + sTemp + sPerm + "|");
    EXPECT_EQ(List("!gettempbans"), H + sTemp + "|");
    EXPECT_EQ(List("!getpermbans"), H + sPerm + "\r\n|");

    // The nick is found whatever its letter case and shown as it was stored.
    EXPECT_EQ(List("!checknickban SAM"),
              H + "Banned nick: sam Banned IP: 127.0.0.2 Reason: spam Banned by: op Expire: 15-Jan-2027 09:00:00|");
    EXPECT_EQ(List("!checknickban eve"), H + "Banned nick: eve Banned by: op|");
    EXPECT_EQ(List("!checknickban nobody"), H + "*** No ban found.|");
    EXPECT_EQ(List("!checknickban "), H + "***Syntax error in command !checknickban <nick>. No parameter given!|");

    // checkipban inside a range ban, with and without right 39.
    ASSERT_TRUE(hashBanManager->RangeBan("10.0.0.0", 0x0A000000, "10.0.0.255", 0x0A0000FF, "net", "op", false));
    EXPECT_EQ(List("!checkipban 10.0.0.7"), H + "\r\n[1] Banned IP: 10.0.0.7 (Full) Reason: flood Banned by: op"
                                                "\r\n[2] Range: 10.0.0.0-10.0.0.255 Reason: net Banned by: op\r\n|");
    EXPECT_EQ(List("!checkipban 10.0.0.8"), H + "\r\n[1] Range: 10.0.0.0-10.0.0.255 Reason: net Banned by: op\r\n|");
    EXPECT_EQ(List("!checkipban 10.0.1.8"), H + "*** No ban found.|");
    EXPECT_EQ(List("!checkipban 300.1.1.1"),
              H + "*** Syntax error in command !checkipban <IP>. No valid IP specified!|");
    Client &viewer = OnlineAs("viewer", ProfileWith("Viewer", {PM::bGetBans}));
    // Without the right for range bans the second entry is missing, and nothing hints at it.
    EXPECT_EQ(Answer(viewer, "viewer", "!checkipban 10.0.0.7", "|"),
              H + "\r\n[1] Banned IP: 10.0.0.7 (Full) Reason: flood Banned by: op\r\n|");
    // Only the range covers this address, so for this user it looks as if there were no ban.
    EXPECT_EQ(Answer(viewer, "viewer", "!checkipban 10.0.0.8", "|"), H + "*** No ban found.|");

    // Range lists and the range check.
    ASSERT_TRUE(
        hashBanManager->RangeTempBan("10.6.0.0", 0x0A060000, "10.6.0.9", 0x0A060009, nullptr, "op", 0, kNow + 60, true));
    // The end is a minute after kNow, hence 08:01:00.
    const std::string sTempR = "Temporary range bans:\r\n\r\n[ 1 ] Range: 10.6.0.0-10.6.0.9 (Full) By: op Expire: "
                               "15-Jan-2027 08:01:00\r\n\r\n\r\n";
    const std::string sPermR = "Permanent range bans:\r\n\r\n[ 1 ] Range: 10.0.0.0-10.0.0.255 By: op Reason: net\r\n";
    EXPECT_EQ(List("!getrangebans"), H + sTempR + sPermR + "|");
    EXPECT_EQ(List("!getrangetempbans"), H + sTempR + "|");
    EXPECT_EQ(List("!getrangepermbans"), H + sPermR + "|");
    EXPECT_EQ(List("!checkrangeban 10.6.0.0 10.6.0.9"),
              H + "Range: 10.6.0.0-10.6.0.9 (Full) Banned by: op Expire: 15-Jan-2027 08:01:00|");
    // The range check needs both ends to match exactly; lying inside a banned range is not enough.
    EXPECT_EQ(List("!checkrangeban 10.0.0.1 10.0.0.255"), H + "*** No range ban found.|");
    EXPECT_EQ(List("!checkrangeban 10.0.0.0 x.0.0.255"),
              H + "*** Syntax error in command !checkrangeban <fromIP> <toIP>. No valid IP range specified!|");
    // A dot where the space between the two addresses should be leaves only one parameter.
    EXPECT_EQ(List("!checkrangeban 10.0.0.0.10.0.0.255"),
              H + "*** Syntax error in command !checkrangeban <fromIP> <toIP>. Bad parameters given!|");

    // Later the temporary ones have ended: each list drops them.
    platform::SetCalendarNowForTest(kNow + 7200);
    EXPECT_EQ(List("!gettempbans"), H + "No temporary bans found...|");
    EXPECT_EQ(List("!getrangetempbans"), H + "No temporary range bans found...|");
    // The listing deletes what has ended instead of merely leaving it out of the text.
    EXPECT_EQ(hashBanManager->TempBanListS, nullptr);
    EXPECT_EQ(hashBanManager->FindNick("sam", 3), nullptr);
    // Of the two range bans only the permanent one remains.
    EXPECT_EQ(hashBanManager->RangeBanListS->next, nullptr);

    // Clearing.
    op->in.clear();
    Say(*op, "op", "!clrpermbans");
    ASSERT_TRUE(WaitFor(*op, Main("*** op has cleared perm bans.")));
    EXPECT_EQ(hashBanManager->PermBanListS, nullptr);
    Say(*op, "op", "!clrrangepermbans");
    ASSERT_TRUE(WaitFor(*op, Main("*** op has cleared perm range bans.")));
    EXPECT_EQ(hashBanManager->RangeBanListS, nullptr);
    // With status messages off the same kind of command is answered by a plain reply, which the
    // last two checks use.
    SettingManager->SetBool(SETBOOL_SendStatusMessages, false);
    EXPECT_EQ(List("!clrtempbans"), Main("Temp bans cleared."));
    EXPECT_EQ(List("!clrrangetempbans"), Main("Temp range bans cleared."));
}

// ---------------------------------------------------------------------------------------------
// Range bans

TEST_F(BanCommandsTest, RangeBansAddReplaceRefuseAndUnbanExactRanges) {
    Operators();
    Client &bob = Online("bob");
    // May lift temporary range bans and nothing else, to show where that right ends.
    Client &t = OnlineAs("lifter", ProfileWith("Lifter", {PM::bRangeTempUnban}));
    Client &plain = Online("plain");
    Clear({op, oper, &bob, &t, &plain});

    EXPECT_EQ(Answer(*oper, "oper", "!rangeban 1.1.1.1 2.2.2.", "|"),
              Main("*** Syntax error in command !rangeban <fromIP> <toIP> <reason>. No parameter given!"));
    op->in.clear();
    Say(*oper, "oper", "!rangeban 1.1.1.1 2.2.2.2");
    ASSERT_TRUE(WaitFor(*op, Main("*** Range 1.1.1.1-2.2.2.2 is banned by oper.")));
    EXPECT_EQ(Answer(*oper, "oper", "!rangeban 1.1.1.1 2.2.2.2 again", "|"),
              Main("*** Range 1.1.1.1-2.2.2.2 is already banned!"));
    op->in.clear();
    Say(*oper, "oper", "!fullrangeban 1.1.1.1 2.2.2.2 worse");
    ASSERT_TRUE(WaitFor(*op, Main("*** Range 1.1.1.1-2.2.2.2 is fullbanned by oper because: worse.")));
    ASSERT_NE(hashBanManager->RangeBanListS, nullptr);
    // The full ban takes the place of the plain one for the same range, so the list still has a
    // single entry.
    EXPECT_EQ(hashBanManager->RangeBanListS->next, nullptr);
    EXPECT_NE(hashBanManager->RangeBanListS->ui8Bits & HB::FULL, 0);

    // A range must go upwards: the same address twice is refused, and so is a start above the end.
    for (const char *sRange : {"3.3.3.3 3.3.3.3", "3.3.3.4 3.3.3.3"}) {
        const std::string s = sRange;
        const std::string sFrom = s.substr(0, s.find(' ')), sTo = s.substr(s.find(' ') + 1);
        EXPECT_EQ(Answer(*oper, "oper", "!rangeban " + s + " x", "|"),
                  Main("*** Error, from " + sFrom + " to " + sTo + " is not a valid range!"));
    }
    EXPECT_EQ(Answer(*oper, "oper", "!rangeban 1.1.1.1 2.2.2.x9", "|"),
              Main("Syntax error in command !rangeban <fromIP> <toIP> <reason>. Bad parameters given!"));

    // A user inside a new range stays online.
    Say(*oper, "oper", "!rangetempban 127.0.0.0 127.0.0.255 1h");
    ASSERT_TRUE(WaitFor(*op, Main("*** Range 127.0.0.0-127.0.0.255 is temp banned by oper to: 1 hour")));
    Settle();
    EXPECT_FALSE(bob.closed);

    // rangeunban of the exact range only; right 38 alone lifts temporary range bans only.
    EXPECT_EQ(Answer(*oper, "oper", "!rangeunban 1.1.1.1 2.2.2.3", "|"),
              Main("Range 1.1.1.1-2.2.2.3 is not in my range bans."));
    // A permanent range, stored directly, for the user who may lift temporary ones only. It is
    // reported to him as not found among those.
    ASSERT_TRUE(hashBanManager->RangeBan("5.0.0.0", 0x05000000, "5.0.0.9", 0x05000009, nullptr, "op", false));
    EXPECT_EQ(Answer(t, "lifter", "!rangeunban 5.0.0.0 5.0.0.9", "|"),
              Main("Range 5.0.0.0-5.0.0.9 is not in my range temp bans."));
    EXPECT_EQ(Answer(t, "lifter", "!rangeunban 127.0.0.0 127.0.0.255", "|"),
              Main("Range 127.0.0.0-127.0.0.255 is removed from range temp bans."));
    EXPECT_EQ(Answer(t, "lifter", "!rangepermunban 5.0.0.0 5.0.0.9", "|"), Main("You are not allowed to use this command!"));
    EXPECT_EQ(Answer(t, "lifter", "!rangeunban 5.0.0.0", "|"),
              Main("*** Syntax error in command !rangeunban <fromIP> <toIP>. No parameter given!"));
    // The same incomplete command as above gives a different answer here, because the right is
    // tested before the parameters.
    EXPECT_EQ(Answer(plain, "plain", "!rangeunban 5.0.0.0", "|"), Main("You are not allowed to use this command!"));

    op->in.clear();
    Say(*oper, "oper", "!rangepermunban 5.0.0.0 5.0.0.9");
    ASSERT_TRUE(WaitFor(*op, Main("*** Range 5.0.0.0-5.0.0.9 is removed from range perm bans by oper")));
    SettingManager->SetBool(SETBOOL_SendStatusMessagesAsPm, true);
    // Emptied so that the message found below is the one for the command that follows.
    op->in.clear();
    Say(*oper, "oper", "!rangeunban 1.1.1.1 2.2.2.2");
    ASSERT_TRUE(WaitFor(*op, Pm("op", "*** Range 1.1.1.1-2.2.2.2 is removed from range bans by oper.")));
    // The three ranges have now been lifted, each by a different command or user, and none is left
    // over.
    EXPECT_EQ(hashBanManager->RangeBanListS, nullptr);
}

// ---------------------------------------------------------------------------------------------
// $Kick, $OpForceMove and $Close: the profile rule, short commands, long texts, status forms

TEST_F(BanCommandsTest, OperatorProtocolCommandsKeepTheRanksAndTheirStatusForms) {
    Operators();
    Clear({op, oper});

    // A target of a higher rank is protected.
    oper->Send("$OpForceMove $Who:op$Where:other.hub$Msg:go|");
    // The answer goes to the issuer, and the target is neither redirected nor told.
    ASSERT_TRUE(WaitFor(*oper, Main("You are not allowed to redirect op")));
    oper->Send("$Close op|");
    ASSERT_TRUE(WaitFor(*oper, Main("You are not allowed to close op")));
    Settle();
    EXPECT_FALSE(op->closed);

    // Status messages as private messages, then switched off (the issuer's confirmation).
    SettingManager->SetBool(SETBOOL_SendStatusMessagesAsPm, true);
    Client &c1 = Guest("c1");  // 127.0.0.2
    Clear({op});
    oper->Send("$Close c1|");
    ASSERT_TRUE(WaitClosed(c1));
    // The status names the address too, which is why guests with addresses of their own are used
    // here.
    ASSERT_TRUE(WaitFor(*op, Pm("op", "*** c1 with IP 127.0.0.2 was closed by oper.")));
    Client &c2 = Guest("c2");  // 127.0.0.3
    oper->Send("$Kick c2|");
    ASSERT_TRUE(WaitClosed(c2));
    ASSERT_TRUE(WaitFor(*op, Pm("op", "*** c2 with IP 127.0.0.3 was kicked by oper.")));
    // From here on the issuer is expected to get the confirmation himself, and the other operator
    // nothing.
    SettingManager->SetBool(SETBOOL_SendStatusMessages, false);
    Client &c3 = Guest("c3");  // 127.0.0.4
    Clear({op, oper});
    oper->Send("$OpForceMove $Who:c3$Where:third.hub$Msg:bye|");
    ASSERT_TRUE(WaitClosed(c3));
    ASSERT_TRUE(WaitFor(*oper, Main("*** c3 is redirected to third.hub. Message: bye")));
    Settle();
    // Checked after a wait, since a message still on its way would be missed.
    EXPECT_FALSE(Has(*op, "redirected")) << op->in;

    // Address and message of 768 bytes or more go through buffers of their own size.
    SettingManager->SetBool(SETBOOL_SendStatusMessages, true);
    Client &c4 = Guest("c4");  // 127.0.0.5
    // The address has 508 characters and the message 400. Together they make 908, well above the
    // bound.
    const std::string sWhere = "far.hub/" + std::string(500, 'w'), sMsg(400, 'm');
    Clear({op});
    oper->Send("$OpForceMove $Who:c4$Where:" + sWhere + "$Msg:" + sMsg + "|");
    ASSERT_TRUE(WaitClosed(c4));
    // On failure only the size is printed, as the text would be very long.
    EXPECT_TRUE(Has(c4, "$ForceMove " + sWhere + "|")) << c4.in.size();
    EXPECT_TRUE(Has(c4, "Message: " + sMsg + "|"));
    ASSERT_TRUE(WaitFor(*op, Main("*** c4 is redirected to " + sWhere + " by oper. Message: " + sMsg)));

    // The status buffer refused by the heap: the target is still closed, with its debug line.
    Client &c5 = Guest("c5");  // 127.0.0.6
    // The buffers of one size: the target's message, then the status message.
    static size_t szBig;
    // The hook is a lambda without captures, so what it needs has to be in static variables, which
    // are set again before each use.
    static int iTaken;
    // Comes to 1051 bytes and must equal the size the hub asks for exactly. If the hub sizes this
    // buffer differently, the hook never refuses anything and the test no longer reaches the case
    // it is for.
    szBig = 6 + sWhere.size() + 4 + sMsg.size() + 1 + 4 + 128;
    iTaken = 0;
    // True refuses the allocation. The size is compared before the counter is raised, so only
    // requests of that size on the hub's heap are counted, and the second of them is refused.
    platform::SetAllocFailHookForTest([](const platform::Heap &h, size_t sz) {
        return &h == &platform::hHubHeap && sz == szBig && ++iTaken == 2;
    });
    Clear({op});
    oper->Send("$OpForceMove $Who:c5$Where:" + sWhere + "$Msg:" + sMsg + "|");
    ASSERT_TRUE(WaitClosed(c5));
    // Removed as soon as the user is closed, so that the checks below run with a working heap.
    platform::SetAllocFailHookForTest(nullptr);
    EXPECT_TRUE(Has(c5, "$ForceMove " + sWhere + "|"));
    EXPECT_TRUE(udp.Saw("[SYS] User c5 (127.0.0.6) redirected by oper"));
    Settle();
    // The lost status message is the only effect of the refusal; the redirect and the debug line
    // above happened as usual.
    EXPECT_FALSE(Has(*op, "c5 is redirected")) << op->in.size();

    // The confirmation buffer refused (status messages off, so the issuer is answered): the
    // target is still closed, with its debug line, and the issuer gets nothing.
    SettingManager->SetBool(SETBOOL_SendStatusMessages, false);
    Client &c6 = Guest("c6");  // 127.0.0.7
    // Now 1047 bytes, four fewer than before, and it is the first request of this size that is
    // refused.
    szBig = 6 + sWhere.size() + 4 + sMsg.size() + 1 + 128;  // address, message and 128
    iTaken = 0;
    platform::SetAllocFailHookForTest([](const platform::Heap &h, size_t sz) {
        return &h == &platform::hHubHeap && sz == szBig && ++iTaken == 1;
    });
    oper->in.clear();
    oper->Send("$OpForceMove $Who:c6$Where:" + sWhere + "$Msg:" + sMsg + "|");
    ASSERT_TRUE(WaitClosed(c6));
    platform::SetAllocFailHookForTest(nullptr);
    // Proves that the hook did refuse a buffer. Otherwise a missing confirmation would say nothing
    // about the case.
    EXPECT_EQ(iTaken, 1);
    EXPECT_TRUE(Has(c6, "$ForceMove " + sWhere + "|"));
    EXPECT_TRUE(udp.Saw("[SYS] User c6 (127.0.0.7) redirected by oper"));
    Settle();
    EXPECT_FALSE(Has(*oper, "c6 is redirected")) << oper->in.size();

    // Too short to name a target: the issuer is closed.
    oper->Send("$OpForceMove $Who:|");
    // This part stands last because it costs both operators their connections.
    ASSERT_TRUE(WaitClosed(*oper));
    // The debug line quotes the whole command together with its pipe.
    EXPECT_TRUE(udp.Saw("[SYS] Bad $OpForceMove ($OpForceMove $Who:|) from oper (127.0.0.1) - user closed."));
    op->Send("$Close |");
    ASSERT_TRUE(WaitClosed(*op));
    EXPECT_TRUE(udp.Saw("[SYS] Bad $Close ($Close |) from op (127.0.0.1) - user closed."));
}

}  // namespace
