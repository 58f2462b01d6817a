// Nick validation and passwords over loopback against a hub serving inside the test: illegal
// characters, reserved nicks, nick and IP bans, registered nicks with $GetPass and $MyPass, the
// wait after wrong passwords, the IP ban after the third wrong password, the nick limits, a full
// hub, connections per IP and a nick that is already online.
#include <sys/socket.h>

#include <string>

#include "tests/support/Servinghub.h"
#include "foundation/Hashbanmanager.h"
#include "foundation/Hashregmanager.h"
#include "foundation/Languagemanager.h"
#include "foundation/Resnickmanager.h"
#include "foundation/Settingmanager.h"
#include "foundation/Utility.h"
#include "platform/Clock.h"
#include "protocol/Dccommands.h"
#include "server/Colusers.h"
#include "server/Hashusrmanager.h"
#include "server/Servermanager.h"
#include "server/User.h"

using namespace hubtest;

namespace {

constexpr uint32_t LOOPBACK = 0x7F000001;

std::string HubSecNick() { return SettingManager->sPreTexts[SETPRETXT_HubSec]; }
std::string L(int iId) { return LanguageManager->sTexts[iId]; }

class NickCheckTest : public HubTest {
protected:
    void TearDown() override {
        HubTest::TearDown();
        platform::ClearCalendarNowForTest();
    }

    // Connected and keyed, nothing more sent.
    Client &Keyed() {
        Client &c = NewClient();
        const std::string sKey = ConnectForKey(c);
        c.Send("$Key " + sKey + "|");
        c.in.clear();
        return c;
    }
    Client &Validate(const std::string &sNick) {
        Client &c = Keyed();
        c.Send("$ValidateNick " + sNick + "|");
        return c;
    }
    // A registered nick through $GetPass and its password; the rest of the login follows.
    Client &LogInRegistered(const std::string &sNick, const std::string &sPass) {
        Client &c = Validate(sNick);
        EXPECT_TRUE(WaitFor(c, "$GetPass|"));
        c.Send("$MyPass " + sPass + "|");
        EXPECT_TRUE(WaitFor(c, "$Hello " + sNick + "|"));
        c.Send("$Version 1,0091|$GetNickList|" + MyINFO(sNick));
        return c;
    }
    // The refusal that closes the connection.
    void ExpectRefused(Client &c, const std::string &sAnswer) {
        EXPECT_TRUE(WaitClosed(c)) << c.in;
        EXPECT_EQ(c.in, sAnswer);
    }
    User *Online(const std::string &sNick) { return hashManager->FindUser(sNick.c_str(), sNick.size()); }
    void WaitOnline(size_t szCount) {
        ASSERT_TRUE(RunUntil([&] { return ui32Online.load() == szCount; }));
    }
};

TEST_F(NickCheckTest, IllegalCharactersAreRefusedOthersAccepted) {
    UdpListener udp;
    Subscribe(udp);
    for (const char c : std::string(" \"$*/:<>?\\")) {
        SCOPED_TRACE(std::string("character ") + c);
        Client &cl = Validate(std::string("bad") + c + "nick");
        ExpectRefused(cl, "<" + HubSecNick() + "> " + L(LAN_YourNickContainsIllegalCharacter) + " '" + c + "' ! " +
                              L(LAN_PleaseCorrectItAndGetBackAgain) + ".|");
    }
    // No report line for these refusals.
    EXPECT_FALSE(udp.Saw("[SYS]"));

    Client &ok = Validate("a#b&c");
    EXPECT_TRUE(WaitFor(ok, "$Hello a#b&c|"));
}

// The traces find a chat line's message after the first "> " behind the sender's "<": that is
// where the sender's own "<nick> " ends only while no nick can hold "> ". None can log in.
TEST_F(NickCheckTest, NoNickHoldsTheEndOfAChatPrefix) {
    const std::pair<std::string, char> cases[] = {
        {"x> !passwd", '>'}, {"x>", '>'}, {"> x", '>'}, {"x >y", ' '}, {std::string("x\0> y", 5), '>'}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        Client &cl = Validate(c.first);
        ExpectRefused(cl, "<" + HubSecNick() + "> " + L(LAN_YourNickContainsIllegalCharacter) + " '" + c.second +
                              "' ! " + L(LAN_PleaseCorrectItAndGetBackAgain) + ".|");
    }
    EXPECT_EQ(ui32Online.load(), 0u);
}

TEST_F(NickCheckTest, ReservedNickIsRefused) {
    ResNickManager->AddReservedNick("Keeper");
    Client &c = Validate("keeper");
    ExpectRefused(c, "<" + HubSecNick() + "> " + L(LAN_TheNickIsReservedForSomeoneOther) + ". " +
                         L(LAN_ChangeYourNickAndGetBackAgain) + ".|");
}

// The ban message with the optional lines the settings switch on.
TEST_F(NickCheckTest, BannedNickGetsBanMessageWithTheLinesTheSettingsSay) {
    UdpListener udp;
    Subscribe(udp);
    const int64_t i64Now = 1800000000;
    platform::SetCalendarNowForTest(i64Now);
    ASSERT_TRUE(hashBanManager->NickBan(nullptr, "permnick", "spamming", "opx"));
    ASSERT_TRUE(hashBanManager->NickTempBan(nullptr, "tempnick", "flood", nullptr, 0, i64Now + 7200));
    const std::string sTempLeft = formatSecTime(7200);

    struct Case {
        const char *sName;
        bool bNick, bReason, bBy;
        const char *sAdd;
    };
    const Case cases[] = {
        {"all lines", true, true, true, nullptr},
        {"no lines", false, false, false, nullptr},
        {"reason and added text", false, true, false, "Appeal at the forum"},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.sName);
        SettingManager->SetBool(SETBOOL_BanMessageShowNick, tc.bNick);
        SettingManager->SetBool(SETBOOL_BanMessageShowReason, tc.bReason);
        SettingManager->SetBool(SETBOOL_BanMessageShowBy, tc.bBy);
        const std::string sAdd = tc.sAdd != nullptr ? tc.sAdd : "";
        SettingManager->SetText(SETTXT_MessageToAddToBanMessage, sAdd.c_str(), sAdd.size());
        const std::string sEnd = tc.sAdd != nullptr ? "\r\n" + sAdd + "|" : "|";

        Client &p = Validate("permnick");
        ExpectRefused(p, "<" + HubSecNick() + "> " + L(LAN_SorryPermBanned) + "." +
                             (tc.bNick ? "\r\n" + L(LAN_Nick) + ": permnick" : "") +
                             (tc.bReason ? "\r\n" + L(LAN_Reason) + ": spamming" : "") +
                             (tc.bBy ? "\r\n" + L(LAN_BannedBy) + ": opx" : "") + sEnd);

        // A temporary ban states the time left; it has no setter to show.
        Client &t = Validate("TempNick");
        ExpectRefused(t, "<" + HubSecNick() + "> " + L(LAN_SorryTempBanned) + ": " + sTempLeft +
                             (tc.bNick ? "\r\n" + L(LAN_Nick) + ": tempnick" : "") +
                             (tc.bReason ? "\r\n" + L(LAN_Reason) + ": flood" : "") + sEnd);
    }
    EXPECT_TRUE(udp.Saw("[SYS] Banned user permnick (127.0.0.1) - user closed."));
    EXPECT_TRUE(udp.Saw("[SYS] Banned user TempNick (127.0.0.1) - user closed."));

    // Once the temporary ban has ended the nick is free again.
    platform::SetCalendarNowForTest(i64Now + 7200);
    Client &t = Validate("tempnick");
    EXPECT_TRUE(WaitFor(t, "$Hello tempnick|"));
}

// A ban of the IP that is not full lets the connection in; its nick decides.
TEST_F(NickCheckTest, BannedIpIsRefusedAtTheNickUnlessTheProfileMayEnter) {
    UdpListener udp;
    Subscribe(udp);
    const int64_t i64Now = 1800000000;
    platform::SetCalendarNowForTest(i64Now);
    ASSERT_TRUE(hashRegManager->AddNewReg("member", "memberpw", 3));  // "Reg" may enter if IP banned

    struct Case {
        const char *sName;
        bool bTemp;
    };
    for (const Case &tc : {Case{"permanent", false}, Case{"temporary", true}}) {
        SCOPED_TRACE(tc.sName);
        hashBanManager->ClearPerm();
        hashBanManager->ClearTemp();
        const int iMade =
            tc.bTemp ? hashBanManager->TempBanIp(nullptr, "127.0.0.1", "ipreason", "opx", 0, i64Now + 3600, false)
                     : hashBanManager->BanIp(nullptr, "127.0.0.1", "ipreason", "opx", false);
        ASSERT_EQ(iMade, 0);
        const std::string sHead =
            tc.bTemp ? L(LAN_SorryTempBanned) + ": " + formatSecTime(3600) : L(LAN_SorryPermBanned) + ".";
        Client &c = Validate("carol");
        ExpectRefused(c, "<" + HubSecNick() + "> " + sHead + "\r\n" + L(LAN_IP) + ": 127.0.0.1\r\n" + L(LAN_Reason) +
                             ": ipreason\r\n" + L(LAN_BannedBy) + ": opx|");

        // The registered nick may enter, once its password is proven.
        Client &m = Validate("member");
        ASSERT_TRUE(WaitFor(m, "$GetPass|"));
        ASSERT_NE(Online("member"), nullptr);
        EXPECT_NE(Online("member")->uLogInOut->uBan, nullptr) << "kept until the password is proven";
        m.Send("$MyPass memberpw|");
        ASSERT_TRUE(WaitFor(m, "$Hello member|"));
        EXPECT_EQ(Online("member")->uLogInOut->uBan, nullptr);
        m.Close();
        ASSERT_TRUE(RunUntil([&] { return Online("member") == nullptr; }));
    }
    EXPECT_TRUE(udp.Saw("[SYS] uBanned user carol (127.0.0.1) - user closed."));

    // A full ban refuses at accept: the ban message instead of the $Lock.
    ASSERT_EQ(hashBanManager->BanIp(nullptr, "127.0.0.1", "full", nullptr, true), 0);
    SettingManager->SetBool(SETBOOL_BanMessageShowIp, false);
    Client &f = NewClient();
    ExpectRefused(f, "<" + HubSecNick() + "> " + L(LAN_SorryPermBanned) + ".\r\n" + L(LAN_Reason) + ": full|");
}

// A ban of an online user's nick and IP: at its next connection the ban found at accept names
// the nick; another nick from that IP meets the IP ban.
TEST_F(NickCheckTest, NickAndIpBanFoundAtAccept) {
    UdpListener udp;
    Subscribe(udp);
    SettingManager->SetBool(SETBOOL_BanMessageShowIp, false);
    SettingManager->SetBool(SETBOOL_BanMessageShowNick, false);
    SettingManager->SetBool(SETBOOL_BanMessageShowBy, false);
    Client &a = LogIn("dora");
    WaitOnline(1);
    hashBanManager->Ban(Online("dora"), "both", "opx", false);
    a.Close();
    ASSERT_TRUE(RunUntil([&] { return ui32Online.load() == 0; }));

    const std::string sMsg = "<" + HubSecNick() + "> " + L(LAN_SorryPermBanned) + ".\r\n" + L(LAN_Reason) + ": both|";
    Client &again = Validate("dora");
    ExpectRefused(again, sMsg);
    EXPECT_TRUE(udp.Saw("[SYS] Banned user dora (127.0.0.1) - user closed."));
    Client &other = Validate("eve");
    ExpectRefused(other, sMsg);
    EXPECT_TRUE(udp.Saw("[SYS] uBanned user eve (127.0.0.1) - user closed."));
}

TEST_F(NickCheckTest, RegisteredNickGetsPassAndItsProfileOnlyWithTheRightPassword) {
    UdpListener udp;
    Subscribe(udp);
    ASSERT_TRUE(hashRegManager->AddNewReg("member", "Secret1", 3));
    ASSERT_TRUE(hashRegManager->AddNewReg("boss", "BossPw", 1));  // Operator

    Client &m = Validate("member");
    ASSERT_TRUE(WaitFor(m, "$GetPass|"));
    EXPECT_EQ(m.in, "$GetPass|");
    User *u = Online("member");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->iProfile, -1) << "no rights before the password is proven";
    m.Send("$MyPass Secret1|");
    ASSERT_TRUE(WaitFor(m, "$Hello member|"));
    EXPECT_EQ(u->iProfile, 3);
    EXPECT_EQ(u->ui32UserFlags & UF_OPERATOR, 0u);
    EXPECT_EQ(m.in.find("$LogedIn"), std::string::npos);
    m.Send("$Version 1,0091|$GetNickList|" + MyINFO("member"));
    WaitOnline(1);

    Client &b = Validate("boss");
    ASSERT_TRUE(WaitFor(b, "$GetPass|"));
    b.Send("$MyPass BossPw|");
    ASSERT_TRUE(WaitFor(b, "$Hello boss|$LogedIn boss|"));
    EXPECT_NE(Online("boss")->ui32UserFlags & UF_OPERATOR, 0u);

    // Case matters; a wrong password is answered and closed, and nothing reports it.
    Client &w = Validate("BOSS");
    ASSERT_TRUE(WaitFor(w, "$GetPass|"));
    w.Send("$MyPass bosspw|");
    ExpectRefused(w, "$GetPass|$BadPass|<" + HubSecNick() + "> " + L(LAN_IncorrectPassword) + "!|");
    EXPECT_TRUE(udp.Saw("[SYS] Bad password from BOSS (127.0.0.1) - user closed."));
    EXPECT_FALSE(b.closed);

    // A password nobody asked for, and one too long.
    Client &n = Validate("plain");
    ASSERT_TRUE(WaitFor(n, "$Hello plain|"));
    n.Send("$MyPass whatever|");
    EXPECT_TRUE(WaitClosed(n));
    EXPECT_TRUE(udp.Saw("[SYS] $MyPass without request from plain (127.0.0.1) - user closed."));
    ASSERT_TRUE(hashRegManager->AddNewReg("member2", "pw", 3));
    Client &l2 = Validate("member2");
    ASSERT_TRUE(WaitFor(l2, "$GetPass|"));
    l2.Send("$MyPass " + std::string(65, 'x') + "|");
    EXPECT_TRUE(WaitClosed(l2));
    EXPECT_TRUE(udp.Saw("[SYS] Bad $MyPass from member2 (127.0.0.1) - user closed."));

    // The registration removed while its password is awaited: refused, and not held against the IP.
    Client &g = Validate("member2");
    ASSERT_TRUE(WaitFor(g, "$GetPass|"));
    hashRegManager->DelReg(hashRegManager->Find("member2", 7));
    ASSERT_NE(DcCommands->LookupPassBf(LOOPBACK), nullptr);  // the wrong password of BOSS
    g.Send("$MyPass pw|");
    ExpectRefused(g, "$GetPass|$BadPass|<" + HubSecNick() + "> " + L(LAN_IncorrectPassword) + "!|");
    EXPECT_EQ(DcCommands->LookupPassBf(LOOPBACK)->iCount, 1u);

    for (const std::string &s : udp.Lines()) {
        for (const char *sPass : {"Secret1", "BossPw", "bosspw", "whatever", "xxxxxxxx"}) {
            EXPECT_EQ(s.find(sPass), std::string::npos) << s;
        }
    }
}

// The third wrong password from one IP, whatever the nicks, as BruteForcePassProtectBanType says.
class ThirdBadPassTest : public NickCheckTest, public ::testing::WithParamInterface<int> {
protected:
    void Configure() override {
        SettingManager->SetShort(SETSHORT_BruteForcePassProtectBanType, (int16_t)GetParam());
        SettingManager->SetShort(SETSHORT_BruteForcePassProtectTempBanTime, 5);
        SettingManager->SetBool(SETBOOL_AdvancedPassProtection, false);
    }
    void WrongPassword(const std::string &sNick) {
        Client &c = Validate(sNick);
        ASSERT_TRUE(WaitFor(c, "$GetPass|"));
        c.Send("$MyPass wrong|");
        ASSERT_TRUE(WaitClosed(c));
        EXPECT_NE(c.in.find("$BadPass|"), std::string::npos) << c.in;
    }
};

TEST_P(ThirdBadPassTest, BansTheIp) {
    UdpListener udp;
    Subscribe(udp);
    const int64_t i64Now = 1800000000;
    platform::SetCalendarNowForTest(i64Now);
    for (const char *sNick : {"r1", "r2", "r3"})
        ASSERT_TRUE(hashRegManager->AddNewReg(sNick, "pw", 3));
    // An operator online is told of the ban (Report3xBadPass is on by default).
    ASSERT_TRUE(hashRegManager->AddNewReg("boss", "BossPw", 1));
    Client &boss = LogInRegistered("boss", "BossPw");
    WaitOnline(1);

    WrongPassword("r1");
    WrongPassword("r2");
    // A right password from the IP starts the count again.
    Client &ok = Validate("r3");
    ASSERT_TRUE(WaitFor(ok, "$GetPass|"));
    ok.Send("$MyPass pw|");
    ASSERT_TRUE(WaitFor(ok, "$Hello r3|"));
    EXPECT_EQ(DcCommands->LookupPassBf(LOOPBACK), nullptr);
    ok.Close();
    WrongPassword("r1");
    WrongPassword("r2");
    if (GetParam() != 0) {
        ASSERT_NE(DcCommands->LookupPassBf(LOOPBACK), nullptr);
        EXPECT_EQ(DcCommands->LookupPassBf(LOOPBACK)->iCount, 2u);
    }

    Client &c = Validate("r3");
    ASSERT_TRUE(WaitFor(c, "$GetPass|"));
    c.Send("$MyPass wrong|");
    ASSERT_TRUE(WaitClosed(c));
    BanItem *pBan = hashBanManager->FindFull(LOOPBACK, i64Now);
    if (GetParam() == 0) {
        // Nothing is counted: only the connection is closed.
        EXPECT_NE(c.in.find("$BadPass|"), std::string::npos) << c.in;
        EXPECT_EQ(pBan, nullptr);
        EXPECT_EQ(DcCommands->LookupPassBf(LOOPBACK), nullptr);
        return;
    }
    EXPECT_EQ(c.in, "$GetPass|<" + HubSecNick() + "> " + L(LAN_YourIPBannedBruteForceAttack) + ".|");
    EXPECT_TRUE(udp.Saw("[SYS] Bad 3x password from r3 (127.0.0.1) - user banned."));
    EXPECT_EQ(DcCommands->LookupPassBf(LOOPBACK), nullptr);
    ASSERT_NE(pBan, nullptr);
    EXPECT_NE(pBan->ui8Bits & hashBanMan::FULL, 0);
    EXPECT_STREQ(pBan->sReason, "3x bad password for nick r3");
    EXPECT_EQ(pBan->sBy, nullptr);
    if (GetParam() == 1) {
        EXPECT_NE(pBan->ui8Bits & hashBanMan::PERM, 0);
    } else {
        EXPECT_NE(pBan->ui8Bits & hashBanMan::TEMP, 0);
        EXPECT_EQ(pBan->tempbanexpire, i64Now + 5 * 3600);
    }
    EXPECT_TRUE(WaitFor(boss, "*** " + L(LAN_IP) + " 127.0.0.1 " + L(LAN_BannedBecause3xBadPassForNick) + " r3|"))
        << boss.in;
    // The next connection from the IP is refused at accept.
    Client &after = NewClient();
    EXPECT_TRUE(WaitClosed(after));
    EXPECT_EQ(after.in.find("$Lock"), std::string::npos) << after.in;
}

INSTANTIATE_TEST_SUITE_P(BanTypes, ThirdBadPassTest, ::testing::Values(0, 1, 2));

// With a full ban of the IP in force already, the third strike makes no new ban.
TEST_F(NickCheckTest, ThirdBadPassUnderAFullBanTellsTheUser) {
    SettingManager->SetBool(SETBOOL_AdvancedPassProtection, false);
    ASSERT_TRUE(hashRegManager->AddNewReg("r1", "pw", 3));
    for (int i = 0; i < 2; i++) {
        Client &c = Validate("r1");
        ASSERT_TRUE(WaitFor(c, "$GetPass|"));
        c.Send("$MyPass wrong|");
        ASSERT_TRUE(WaitClosed(c));
    }
    // Made after the connection was accepted, so it does not refuse it at accept.
    Client &c = Validate("r1");
    ASSERT_TRUE(WaitFor(c, "$GetPass|"));
    ASSERT_EQ(hashBanManager->BanIp(nullptr, "127.0.0.1", "already", nullptr, true), 0);
    c.Send("$MyPass wrong|");
    ExpectRefused(c, "$GetPass|<" + HubSecNick() + "> " + L(LAN_Your_ASS_is_banned) + "!|");
    ASSERT_NE(hashBanManager->FindPermIP(LOOPBACK), nullptr);
    EXPECT_STREQ(hashBanManager->FindPermIP(LOOPBACK)->sReason, "already");
    EXPECT_NE(DcCommands->LookupPassBf(LOOPBACK), nullptr) << "the count stays";
}

// After n wrong passwords in a row a registered nick waits 2^(n-1) minutes; a right password
// resets the count. The wait is capped, so the largest count does not overflow.
TEST_F(NickCheckTest, WrongPasswordsMakeTheNickWait) {
    UdpListener udp;
    Subscribe(udp);
    SettingManager->SetShort(SETSHORT_BruteForcePassProtectBanType, 0);
    ASSERT_TRUE(hashRegManager->AddNewReg("member", "pw", 3));
    int64_t t = 1800000000;
    auto wrong = [&](int64_t tAt) {
        platform::SetCalendarNowForTest(tAt);
        Client &c = Validate("member");
        ASSERT_TRUE(WaitFor(c, "$GetPass|"));
        c.Send("$MyPass bad|");
        ASSERT_TRUE(WaitClosed(c));
    };
    auto refusedWith = [&](int64_t tAt, int64_t i64Left) {
        platform::SetCalendarNowForTest(tAt);
        Client &c = Validate("member");
        const std::string sLeft = formatSecTime((uint64_t)i64Left);
        ExpectRefused(c, "<" + HubSecNick() + "> " + L(LAN_LastPassWasWrongYouNeedWait) + " " + sLeft + " " +
                             L(LAN_BeforeYouTryAgain) + "!|");
        EXPECT_TRUE(udp.Saw("[SYS] User member (127.0.0.1) not allowed to send password (" + std::to_string(i64Left) +
                            ") - user closed."));
    };

    wrong(t);
    refusedWith(t + 59, 1);
    wrong(t + 60);
    wrong(t + 180);
    RegUser *reg = hashRegManager->Find("member", 6);
    EXPECT_EQ(reg->ui8BadPassCount, 3);
    refusedWith(t + 180 + 239, 1);

    platform::SetCalendarNowForTest(t + 180 + 240);
    Client &c = Validate("member");
    ASSERT_TRUE(WaitFor(c, "$GetPass|"));
    c.Send("$MyPass pw|");
    ASSERT_TRUE(WaitFor(c, "$Hello member|"));
    EXPECT_EQ(reg->ui8BadPassCount, 0);
    c.Close();
    ASSERT_TRUE(RunUntil([&] { return Online("member") == nullptr; }));

    reg->ui8BadPassCount = 255;
    reg->tLastBadPass = (time_t)t;
    const int64_t i64Cap = (int64_t)60 << 30;
    refusedWith(t + 1000000000, i64Cap - 1000000000);
}

TEST_F(NickCheckTest, NickLengthLimitsApplyToUnregisteredNicksOnly) {
    UdpListener udp;
    Subscribe(udp);
    SettingManager->SetShort(SETSHORT_MinNickLen, 2);
    SettingManager->SetShort(SETSHORT_MaxNickLen, 5);
    const std::string sLimit = SettingManager->sPreTexts[SETPRETXT_NickLimitMessage];
    ASSERT_TRUE(hashRegManager->AddNewReg("y", "pw", 3));
    ASSERT_TRUE(hashRegManager->AddNewReg("longername", "pw", 3));

    for (const char *sNick : {"x", "sixsix"}) {
        Client &c = Validate(sNick);
        ExpectRefused(c, sLimit);
        EXPECT_TRUE(udp.Saw(std::string("[SYS] Bad nick length (") + sNick + ") from " + sNick +
                            " (127.0.0.1) - user closed."));
    }
    for (const char *sNick : {"y", "longername"}) {
        Client &c = Validate(sNick);
        EXPECT_TRUE(WaitFor(c, "$GetPass|"));
    }
    Client &ok = Validate("fiver");
    EXPECT_TRUE(WaitFor(ok, "$Hello fiver|"));
}

TEST_F(NickCheckTest, RegisteredOnlyHubRefusesOthers) {
    SettingManager->SetBool(SETBOOL_RegOnly, true);
    ASSERT_TRUE(hashRegManager->AddNewReg("member", "pw", 3));
    const std::string sRegOnly = SettingManager->sPreTexts[SETPRETXT_RegOnlyMessage];
    Client &c = Validate("guest");
    ExpectRefused(c, sRegOnly);
    Client &m = Validate("member");
    EXPECT_TRUE(WaitFor(m, "$GetPass|"));
}

TEST_F(NickCheckTest, FullHubAndConnectionsPerIp) {
    UdpListener udp;
    Subscribe(udp);
    SettingManager->SetShort(SETSHORT_MaxConnSameIP, 2);
    LogIn("alice");
    LogIn("bob");
    WaitOnline(2);
    Client &c = Validate("carol");
    ExpectRefused(c, "<" + HubSecNick() + "> " + L(LAN_SorryAlreadyMaxIPConns) + ".|");
    EXPECT_TRUE(udp.Saw("[SYS] Max connections from same IP (2) for carol (127.0.0.1) - user closed.  bob alice"));

    SettingManager->SetShort(SETSHORT_MaxConnSameIP, 10);
    SettingManager->SetShort(SETSHORT_MaxUsers, 2);
    Client &d = Validate("dave");
    ExpectRefused(d,
                  "$HubIsFull|<" + HubSecNick() + "> " + L(LAN_ThisHubIsFull) + ". 2 " + L(LAN_UsersOnlineLwr) + ".|");
    // A profile that may enter a full hub is asked for its password.
    ASSERT_TRUE(hashRegManager->AddNewReg("member", "pw", 3));
    Client &m = Validate("member");
    EXPECT_TRUE(WaitFor(m, "$GetPass|"));
}

TEST_F(NickCheckTest, NickOnlineOnALiveConnectionIsTaken) {
    UdpListener udp;
    Subscribe(udp);
    Client &a = LogIn("alice");
    WaitOnline(1);
    Client &c = Validate("ALICE");
    ExpectRefused(c, "$ValidateDenide ALICE|");
    EXPECT_TRUE(udp.Saw("[SYS] Nick taken [alice (127.0.0.1)] ALICE (127.0.0.1) - user closed."));
    a.Drain();
    EXPECT_FALSE(a.closed);
}

// A registered nick online on a live connection: the right password closes the old one.
TEST_F(NickCheckTest, RegisteredNickOnlineGivesWayToTheRightPassword) {
    UdpListener udp;
    Subscribe(udp);
    ASSERT_TRUE(hashRegManager->AddNewReg("member", "pw", 3));
    Client &old = LogInRegistered("member", "pw");
    WaitOnline(1);
    User *pOld = Online("member");

    Client &c = Validate("member");
    ASSERT_TRUE(WaitFor(c, "$GetPass|"));
    EXPECT_EQ(Online("member"), pOld) << "the old connection keeps the nick until the password";
    c.Send("$MyPass pw|");
    ASSERT_TRUE(WaitFor(c, "$Hello member|"));
    EXPECT_TRUE(udp.Saw("[SYS] Ghost member (127.0.0.1) closed."));
    EXPECT_TRUE(WaitClosed(old));
    EXPECT_NE(Online("member"), pOld);
    c.Send("$Version 1,0091|$GetNickList|" + MyINFO("member"));
    EXPECT_TRUE(WaitFor(c, "$MyINFO $ALL member "));
}

// An online nick whose connection has gone (the hub has not read its end yet) is a ghost: it is
// closed and the new connection goes on with its login.
TEST_F(NickCheckTest, GhostIsClosedAndTheNewConnectionGoesOn) {
    UdpListener udp;
    Subscribe(udp);
    // Connected first, so the hub reads it before the old connection in the same phase.
    Client &c = Keyed();
    Client &old = LogIn("alice");
    WaitOnline(1);

    c.Send("$ValidateNick alice|");
    old.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(WaitFor(c, "$Hello alice|"));
    EXPECT_TRUE(udp.Saw("[SYS] Ghost in validate nick alice (127.0.0.1) - user closed."));
    c.Send("$Version 1,0091|$GetNickList|" + MyINFO("alice"));
    EXPECT_TRUE(WaitFor(c, "$MyINFO $ALL alice "));
    WaitOnline(1);
}

// A QuickList client names its registered nick in its first MyINFO: the right password completes
// its login, without $Hello.
TEST_F(NickCheckTest, QuickListRegisteredNickLogsInWithItsPassword) {
    ASSERT_TRUE(hashRegManager->AddNewReg("member", "pw", 3));
    Client &q = NewClient();
    const std::string sKey = ConnectForKey(q);
    q.Send("$Supports QuickList |$Key " + sKey + "|" + MyINFO("member"));
    ASSERT_TRUE(WaitFor(q, "$GetPass|"));
    q.Send("$MyPass pw|$GetNickList|");
    ASSERT_TRUE(WaitFor(q, "$MyINFO $ALL member "));
    EXPECT_EQ(q.in.find("$Hello"), std::string::npos) << q.in;
    EXPECT_EQ(Online("member")->iProfile, 3);
    WaitOnline(1);
}

// A QuickList connection that is not logged in by its first MyINFO (a pinger) names a second nick
// in its next one: the nick it leaves must leave the nick and IP tables with it, or the record
// freed at the close stays linked there for the next login of that nick to walk.
TEST_F(NickCheckTest, QuickListNickNamedTwiceLeavesNoTableEntryBehind) {
    SettingManager->SetBool(SETBOOL_CheckIpInCommands, true);  // pingers are let in
    Client &q = NewClient();
    const std::string sKey = ConnectForKey(q);
    q.Send("$Supports QuickList BotINFO |$Key " + sKey + "|" + MyINFO("first"));
    ASSERT_TRUE(RunUntil([&] { return Online("first") != nullptr; }));
    q.Send(MyINFO("second"));
    ASSERT_TRUE(RunUntil([&] { return Online("second") != nullptr; })) << q.in;
    EXPECT_EQ(Online("first"), nullptr);
    EXPECT_EQ(hashManager->GetUserIPCount(Online("second")), 1u);
    q.Close();
    ASSERT_TRUE(RunUntil([&] { return colUsers->llist == nullptr; }));
    EXPECT_TRUE(hashManager->IsEmpty());
    // The same nick logs in again.
    Client &again = LogIn("first");
    EXPECT_TRUE(WaitFor(again, "$MyINFO $ALL first "));
}

// An empty nick is refused whatever the nick limits, through $ValidateNick and through a
// QuickList MyINFO alike.
TEST_F(NickCheckTest, EmptyNickIsRefusedAlsoThroughQuickList) {
    UdpListener udp;
    Subscribe(udp);
    SettingManager->SetShort(SETSHORT_MinNickLen, 0);
    Client &v = Validate("");
    EXPECT_TRUE(WaitClosed(v));
    EXPECT_TRUE(udp.Saw("[SYS] Attempt to Validate empty nick ("));

    Client &watcher = LogIn("watcher");
    ASSERT_TRUE(WaitFor(watcher, "$MyINFO $ALL watcher "));
    Client &q = NewClient();
    const std::string sKey = ConnectForKey(q);
    q.Send("$Supports QuickList |$Key " + sKey + "|$MyINFO $ALL  desc<++ V:1,M:A,H:1/0/0,S:3>$ $LAN(T3)\x01$$1$|<> hello|");
    EXPECT_TRUE(WaitClosed(q)) << q.in;
    EXPECT_TRUE(udp.Saw("[SYS] Attempt to validate empty nick (QuickList -> ")) << q.in;
    Settle();
    EXPECT_FALSE(Has(watcher, "<> hello")) << watcher.in;
    EXPECT_EQ(Online(""), nullptr);
    EXPECT_EQ(colUsers->llist->next, nullptr);  // the watcher alone
}

}  // namespace
