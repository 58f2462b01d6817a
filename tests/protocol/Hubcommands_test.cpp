// Chat commands over loopback against a hub serving inside the test: the keyword matcher through
// main chat and private messages to the hub bot, the three ways replies go, the help built for
// each profile, the commands that act on users, send messages and manage registrations, and
// what the operators, the target and the traces see of them.
#include <fstream>
#include <string>
#include <vector>

#include "Relayfixture.h"
#include "foundation/Hashbanmanager.h"
#include "foundation/Hashregmanager.h"
#include "foundation/Logs.h"
#include "foundation/Profilemanager.h"
#include "foundation/Qvstring.h"
#include "foundation/Settingmanager.h"
#include "gui/Guiport.h"
#include "platform/Heap.h"
#include "protocol/Textfilemanager.h"
#include "server/Colusers.h"
#include "server/Udpdebug.h"
#include "server/User.h"

using namespace hubtest;

namespace {

using PM = ProfileManager;

std::string Sec() { return HubSecNick(); }
// What the hub says in main chat, and as a private message to `to`.
std::string Main(const std::string &sText) { return "<" + Sec() + "> " + sText + "|"; }
std::string Pm(const std::string &sTo, const std::string &sText) {
    return "$To: " + sTo + " From: " + Sec() + " $<" + Sec() + "> " + sText + "|";
}

// The users and chat window with both traces ticked, recording what reaches them.
class TraceWindow : public TUsersChatForm {
public:
    bool CmdTrace() const override { return true; }
    bool ChatTrace() const override { return true; }
    bool UsersAutoUpd() const override { return false; }
    void UserListAdd(const char *) override {}
    void UserListRemove(const char *) override {}
    void UserListClear() override {}
    void Memo(const string &sText) override { lines.emplace_back(sText.c_str(), sText.size()); }
    void ChatMemo(const char *sLine, size_t szLen) override { lines.emplace_back(sLine, szLen); }
    void UpdateLanguage() override {}
    std::vector<std::string> lines;
};

// The registered-users window, recording the rows it is told to drop.
class RegsWindow : public TRegsForm {
public:
    void RegListAdd(RegUser *) override {}
    void RegListSetPassword(const char *sNick, const char *) override { passwordsSet.emplace_back(sNick); }
    void RegListRemove(const char *sNick) override { removed.emplace_back(sNick); }
    void UpdateLanguage() override {}
    std::vector<std::string> removed, passwordsSet;
};

class HubCommandsTest : public RelayFixture {
protected:
    void TearDown() override {
        UsersChatForm = nullptr;
        RegsForm = nullptr;
        platform::SetAllocFailHookForTest(nullptr);
        RelayFixture::TearDown();
    }

    // A registered nick logged in with its password and online.
    Client &Registered(const std::string &sNick, const std::string &sPass, uint16_t ui16Profile) {
        if (hashRegManager->Find(sNick.c_str(), sNick.size()) == nullptr) {
            EXPECT_TRUE(hashRegManager->AddNewReg(sNick.c_str(), sPass.c_str(), ui16Profile));
        }
        Client &c = NewClient();
        const std::string sKey = ConnectForKey(c);
        c.Send("$Supports UserCommand UserIP2 |$Key " + sKey + "|$ValidateNick " + sNick + "|");
        EXPECT_TRUE(WaitFor(c, "$GetPass|"));
        c.Send("$MyPass " + sPass + "|");
        EXPECT_TRUE(WaitFor(c, "$Hello " + sNick + "|"));
        c.Send("$Version 1,0091|$GetNickList|" + MyINFO(sNick));
        EXPECT_TRUE(WaitFor(c, "$MyINFO $ALL " + sNick + " "));
        EXPECT_TRUE(RunUntil([&] {
            User *u = Find(sNick);
            return u != nullptr && u->ui8LoginState == STATE_ONLINE;
        }));
        c.in.clear();
        return c;
    }
    // A profile holding exactly the given rights.
    static uint16_t ProfileWith(const char *sName, std::initializer_list<int> rights) {
        const int32_t i = ProfileMan->TryAddProfile(sName);
        EXPECT_GE(i, 0);
        for (int r : rights) ProfileMan->SetPermission((uint16_t)i, r, true);
        return (uint16_t)i;
    }
    static void Say(Client &c, const std::string &sNick, const std::string &sText) {
        c.Send("<" + sNick + "> " + sText + "|");
    }
    static void ToBot(Client &c, const std::string &sNick, const std::string &sText) {
        c.Send("$To: " + std::string(SettingManager->sTexts[SETTXT_BotNick]) + " From: " + sNick + " $<" + sNick +
               "> " + sText + "|");
    }
};

// ---------------------------------------------------------------------------------------------
// The matcher, the refusal and the ways replies go

TEST_F(HubCommandsTest, KeywordsMatchByPrefixCaseAndBlankThroughBothCallers) {
    Client &op = Online("op");
    MakeOperator("op");
    Client &bob = Online("bob");
    const std::string sHelpHead = Sec() + "> " + Lang(LAN_FolowCommandsAvailableToYou) + ":\r\n";

    struct Case {
        const char *sText;
        bool bCommand;  // answered by the interpreter; else relayed as chat
        const char *sAnswer;
    };
    const Case cases[] = {
        {"!help", true, "help"},       {"+HELP", true, "help"},       {"-Help", true, "help"},
        {"/hElp", true, "help"},       {"*help", true, "help"},       {"!help ", false, ""},
        {"!helpme", false, ""},        {"!gag", false, ""},           {"!gagx", false, ""},
        {"!gag nobody", true, "nobody"}, {"!eject x", false, ""},     {"!image x", false, ""},
        {"!jump x", false, ""},        {"!kick x", false, ""},        {"!list x", false, ""},
        {"!quit x", false, ""},        {"!1234 x", false, ""},        {"!v123", false, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.sText);
        // Main chat.
        Clear({&op, &bob});
        Say(op, "op", k.sText);
        const std::string sChat = "<op> " + std::string(k.sText) + "|";
        if (k.bCommand) {
            ASSERT_TRUE(WaitFor(op, std::string(k.sAnswer) == "help" ? sHelpHead : k.sAnswer));
            EXPECT_EQ(op.in.rfind("<" + Sec() + ">", 0), 0u) << op.in;
            Settle();
            EXPECT_FALSE(Has(bob, sChat)) << bob.in;
        } else {
            ASSERT_TRUE(WaitFor(bob, sChat)) << bob.in;
            EXPECT_TRUE(Has(op, sChat));
        }
        // Private message to the hub bot: answered as a private message, never relayed.
        Clear({&op, &bob});
        ToBot(op, "op", k.sText);
        if (k.bCommand) {
            ASSERT_TRUE(WaitFor(op, "$To: op From: " + Sec() + " $<" + Sec() + "> "));
            EXPECT_TRUE(Has(op, std::string(k.sAnswer) == "help" ? sHelpHead : k.sAnswer)) << op.in;
        } else {
            Settle();
            EXPECT_FALSE(Has(op, "$To: op From: " + Sec())) << op.in;
        }
    }
}

TEST_F(HubCommandsTest, KeywordWithoutItsRightIsRefusedNotRelayedAndKeepsItsFloodCount) {
    Client &op = Online("op");
    MakeOperator("op");
    Client &bob = Online("bob");
    Clear({&op, &bob});
    Say(bob, "bob", "!gag op");
    ASSERT_TRUE(WaitFor(bob, Main(Lang(LAN_YouAreNotAlwdToUseThisCmd) + "!")));
    Settle();
    EXPECT_FALSE(Has(op, "!gag op")) << op.in;
    EXPECT_EQ(Find("op")->ui32UserFlags & UF_GAGGED, 0u);
    EXPECT_EQ(Find("bob")->ui16ChatMsgs, 1);

    // By private message the refusal is a private message.
    ToBot(bob, "bob", "!topic x");
    ASSERT_TRUE(WaitFor(bob, Pm("bob", Lang(LAN_YouAreNotAlwdToUseThisCmd) + "!")));
    EXPECT_EQ(Find("bob")->ui16PMs, 1);
}

TEST_F(HubCommandsTest, RepliesGoToMainChatAsPmWhenAskedAndAlwaysToTheBot) {
    Client &bob = Online("bob");
    const std::string sIp = Lang(LAN_YourIpIs) + ": 127.0.0.1";
    Say(bob, "bob", "!myip");
    ASSERT_TRUE(WaitFor(bob, Main("*** " + sIp)));

    SettingManager->SetBool(SETBOOL_ReplyToHubCommandsAsPm, true);
    bob.in.clear();
    Say(bob, "bob", "!myip");
    ASSERT_TRUE(WaitFor(bob, Pm("bob", "*** " + sIp)));

    SettingManager->SetBool(SETBOOL_ReplyToHubCommandsAsPm, false);
    bob.in.clear();
    ToBot(bob, "bob", "+MYIP");
    ASSERT_TRUE(WaitFor(bob, Pm("bob", "*** " + sIp)));
}

TEST_F(HubCommandsTest, MeSpeaksInThirdPersonInMainChatOnly) {
    Client &ann = Online("ann");
    Client &bob = Online("bob");
    Clear({&ann, &bob});
    Say(ann, "ann", "+ME hello there");
    ASSERT_TRUE(WaitFor(bob, "* ann hello there|"));
    ASSERT_TRUE(WaitFor(ann, "* ann hello there|"));
    EXPECT_FALSE(Has(bob, "<ann>")) << bob.in;

    Clear({&ann, &bob});
    ToBot(ann, "ann", "!me waves");
    Settle();
    EXPECT_FALSE(Has(bob, "waves")) << bob.in;
    EXPECT_FALSE(Has(ann, "* ann waves")) << ann.in;
}

TEST_F(HubCommandsTest, TextFileOfTheKeywordsNameAnswersInsteadOfTheCommand) {
    {
        std::ofstream f(std::string(sHubPath.c_str()) + "/texts/help.txt");
        f << "Ask in main chat.";
    }
    TextFileManager->RefreshTextFiles();
    Client &bob = Online("bob");
    Say(bob, "bob", "!help");
    ASSERT_TRUE(WaitFor(bob, Main("Ask in main chat.")));
    Settle();
    EXPECT_FALSE(Has(bob, Lang(LAN_FolowCommandsAvailableToYou))) << bob.in;
}

// ---------------------------------------------------------------------------------------------
// The help

const std::string kGlobal =
    "\r\nGlobal commands:\r\n\t!me <message> - speak in 3rd person.\r\n\t!myip - show your IP.\r\n|";

TEST_F(HubCommandsTest, HelpShowsTheLinesOfTheIssuersRights) {
    const uint16_t ui16Ban = ProfileWith("Banner", {PM::bBan, PM::bTempBan});
    const uint16_t ui16Unban = ProfileWith("Unbanner", {PM::bTempUnban});
    Client &bob = Online("bob");
    Client &ban = Registered("banner", "pw1", ui16Ban);
    Client &unb = Registered("unbanner", "pw2", ui16Unban);
    const std::string sHead = "<" + Sec() + "> The following commands are available to you:\r\n";
    const std::string sProfile = "\r\nProfile specific commands:\r\n\t!passwd <new password> - change your password.\r\n";
    Clear({&bob, &ban, &unb});

    Say(bob, "bob", "!help");
    ASSERT_TRUE(WaitFor(bob, kGlobal));
    EXPECT_EQ(bob.in, sHead + kGlobal);

    Say(ban, "banner", "!help");
    ASSERT_TRUE(WaitFor(ban, kGlobal));
    EXPECT_EQ(ban.in,
              sHead + sProfile +
                  "\t!ban <nick> <reason> - permanently ban user with given nick, followed by disconnect.\r\n"
                  "\t!banip <IP> <reason> - permanently ban IP address.\r\n"
                  "\t!fullban <nick> <reason> - permanently ban user with given nick, followed by disconnect.\r\n"
                  "\t!fullbanip <IP> <reason> - permanently ban IP address.\r\n"
                  "\t!nickban <nick> <reason> - ban user's nick (if user is connected then is disconnected).\r\n"
                  "\t!tempban <nick> <time> <reason> - temporary ban user with given nick, followed by disconnect.\r\n"
                  "\t!tempbanip <IP> <time> <reason> - temporary ban IP address.\r\n"
                  "\t!fulltempban <nick> <time> <reason> - temporary ban user with given nick, followed by "
                  "disconnect.\r\n"
                  "\t!fulltempbanip <IP> <time> <reason> - temporary ban IP address.\r\n"
                  "\t!nicktempban <nick> <time> <reason> - temp ban user's nick (if user is connected then is "
                  "disconnected).\r\n"
                  "*** Reason is always optional.\r\n"
                  "*** Full bans disallow anyone from banned IP to login.\r\n"
                  "*** Temp ban time values: m = minutes, h = hours, d = days, w = weeks, M = months, Y = years.\r\n" +
                  kGlobal);

    // Right 11 alone shows "unban".
    Say(unb, "unbanner", "!help");
    ASSERT_TRUE(WaitFor(unb, kGlobal));
    EXPECT_EQ(unb.in, sHead + sProfile +
                          "\t!unban <IP or nick> - unban IP address or nick.\r\n"
                          "\t!tempunban <IP or nick> - unban temp banned IP address or nick.\r\n" +
                          kGlobal);
}

}  // namespace
