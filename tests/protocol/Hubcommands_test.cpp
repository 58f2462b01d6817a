// Chat commands over loopback against a hub serving inside the test: the keyword matcher through
// main chat and private messages to the hub bot, the three ways replies go, the help built for
// each profile, the commands that act on users, send messages and manage registrations, and
// what the operators, the target and the traces see of them.
#include <algorithm>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "Relayfixture.h"
#include "foundation/Hashbanmanager.h"
#include "foundation/Hashregmanager.h"
#include "foundation/Logs.h"
#include "foundation/Profilemanager.h"
#include "foundation/Qvstring.h"
#include "foundation/Utility.h"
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

// Main and Pm both take the speaker's nick from here, so an expected reply never spells the nick
// out as a literal.
std::string Sec() { return HubSecNick(); }
// What the hub says in main chat, and as a private message to `to`.
std::string Main(const std::string &sText) { return "<" + Sec() + "> " + sText + "|"; }
// The hub's nick goes in twice, once as the sender and once as the speaker in angle brackets: with
// a nick N, Pm("bob", "hi") gives "$To: bob From: N $<N> hi|". Mass messages carry the issuer in
// the brackets instead, so the tests of those build the line by hand.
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
    // Both traces land in one list, in the order they arrive, so a test can search them together.
    // The text is copied by its length, so it outlives the call and does not depend on a
    // terminator.
    void Memo(const string &sText) override { lines.emplace_back(sText.c_str(), sText.size()); }
    void ChatMemo(const char *sLine, size_t szLen) override { lines.emplace_back(sLine, szLen); }
    void UpdateLanguage() override {}
    std::vector<std::string> lines;
};

// The registered-users window, recording the rows it is told to drop.
class RegsWindow : public TRegsForm {
public:
    void RegListAdd(RegUser *) override {}
    // Counts only. A test that expects a row to stay as it is compares this with 0.
    void RegListChanged(RegUser *) override { changed++; }
    void RegListRemove(const char *sNick) override { removed.emplace_back(sNick); }
    void UpdateLanguage() override {}
    std::vector<std::string> removed;
    int changed = 0;
};

// The tests share one pattern. Clear empties what the clients have received, so that the next
// reply is judged alone; WaitFor waits for a text that must come; Settle runs before most checks
// that something did not come, because absence proves little while the hub may still be about to
// send. State that no client can see is read straight from the hub's own objects.
class HubCommandsTest : public RelayFixture {
protected:
    // The windows these globals point to are locals of the test bodies and are gone by now, so the
    // pointers are cleared before the base class shuts down. The allocation hook is dropped here
    // too, so that a test that ends early cannot leave it to the teardown or to the next test.
    void TearDown() override {
        UsersChatForm = nullptr;
        RegsForm = nullptr;
        platform::SetAllocFailHookForTest(nullptr);
        RelayFixture::TearDown();
    }

    // An online user made operator (see MakeOperator).
    Client &OnlineOperator(const std::string &sNick) {
        Client &c = Online(sNick);
        MakeOperator(sNick);
        return c;
    }
    // A registered nick logged in with its password and online (registered first when new).
    Client &Registered(const std::string &sNick, const std::string &sPass, uint16_t ui16Profile) {
        // A nick that is already registered is left alone, and then ui16Profile has no effect.
        // That lets a test call this again after a password change: the login has to succeed with
        // the password given, not with a fresh registration.
        if (hashRegManager->Find(sNick.c_str(), sNick.size()) == nullptr) Register(sNick, sPass, ui16Profile);
        return Online(sNick, true, sPass);
    }
    // A profile holding exactly the given rights.
    static uint16_t ProfileWith(const char *sName, std::initializer_list<int> rights) {
        // A negative result means the profile was not added. The check is an EXPECT because an
        // ASSERT can only be used in a function that returns void.
        const int32_t i = ProfileMan->TryAddProfile(sName);
        EXPECT_GE(i, 0);
        for (int r : rights) ProfileMan->SetPermission((uint16_t)i, r, true);
        return (uint16_t)i;
    }
    // The nick is passed separately because the chat line itself names its speaker: Say(op, "op",
    // "!help") sends "<op> !help|".
    static void Say(Client &c, const std::string &sNick, const std::string &sText) {
        c.Send("<" + sNick + "> " + sText + "|");
    }
    // The recipient is the bot nick from the settings. The text after the second nick is the same
    // as Say would send, so one command can be tried through both callers.
    static void ToBot(Client &c, const std::string &sNick, const std::string &sText) {
        c.Send("$To: " + std::string(SettingManager->sTexts[SETTXT_BotNick]) + " From: " + sNick + " $<" + sNick +
               "> " + sText + "|");
    }
};

// ---------------------------------------------------------------------------------------------
// The matcher, the refusal and the ways replies go

TEST_F(HubCommandsTest, KeywordsMatchByPrefixCaseAndBlankThroughBothCallers) {
    // op issues every line and bob is the witness: a line that was not taken as a command must
    // reach him, and a command must not.
    Client &op = OnlineOperator("op");
    Client &bob = Online("bob");
    const std::string sHelpHead = Sec() + "> " + Lang(LAN_FolowCommandsAvailableToYou) + ":\r\n";

    // The answer "help" is a marker that the loop replaces with sHelpHead. Another text is looked
    // for as it stands, and it is empty where no answer is due.
    struct Case {
        const char *sText;
        bool bCommand;  // answered by the interpreter; else relayed as chat
        const char *sAnswer;
    };
    // A keyword without a parameter must end the line, so "!help " and "!helpme" are chat. A
    // keyword with a parameter needs the blank after it, so "!gag" and "!gagx" are chat while
    // "!gag nobody" is a command, even though no such user exists. The remaining rows are words
    // and digits that match no keyword.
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
            // sHelpHead begins at the nick, without the opening bracket, so the same text is found
            // in a main chat reply and in a private one.
            ASSERT_TRUE(WaitFor(op, std::string(k.sAnswer) == "help" ? sHelpHead : k.sAnswer));
            // Searching backwards from position 0 can only match at the very start, so this also
            // proves that nothing came before the reply and that it is no private message.
            EXPECT_EQ(op.in.rfind("<" + Sec() + ">", 0), 0u) << op.in;
            Settle();
            EXPECT_FALSE(Has(bob, sChat)) << bob.in;
        } else {
            // Chat goes back to its speaker as well, so both clients must receive it.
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
            // By private message a text that is no command gets no answer at all, so there is
            // nothing to wait for and the check can only follow a pause.
            Settle();
            EXPECT_FALSE(Has(op, "$To: op From: " + Sec())) << op.in;
        }
    }
}

// A refused command is still a command. It is neither carried out nor shown to others, but the
// line that brought it stays counted.
TEST_F(HubCommandsTest, KeywordWithoutItsRightIsRefusedNotRelayedAndKeepsItsFloodCount) {
    Client &op = OnlineOperator("op");
    Client &bob = Online("bob");
    Clear({&op, &bob});
    Say(bob, "bob", "!gag op");
    ASSERT_TRUE(WaitFor(bob, Main(Lang(LAN_YouAreNotAlwdToUseThisCmd) + "!")));
    Settle();
    EXPECT_FALSE(Has(op, "!gag op")) << op.in;
    EXPECT_EQ(Find("op")->ui32UserFlags & UF_GAGGED, 0u);
    // This is the one line bob has sent, and the refusal does not take it off again. A command
    // that is carried out does take it off, as GiveBackLowersTheCountersTheLineCameBy shows.
    EXPECT_EQ(Find("bob")->ui16ChatMsgs, 1);

    // By private message the refusal is a private message.
    ToBot(bob, "bob", "!topic x");
    ASSERT_TRUE(WaitFor(bob, Pm("bob", Lang(LAN_YouAreNotAlwdToUseThisCmd) + "!")));
    // The private message counter behaves the same way and is kept apart from the chat counter.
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

    // The setting is switched off again so that the private reply below can only come from the way
    // the command arrived. With it left on, the check would pass for the wrong reason.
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
    // The issuer gets the line too, and it carries no "<ann>", so the command replaces the chat
    // line and is not sent in addition to it.
    ASSERT_TRUE(WaitFor(bob, "* ann hello there|"));
    ASSERT_TRUE(WaitFor(ann, "* ann hello there|"));
    EXPECT_FALSE(Has(bob, "<ann>")) << bob.in;

    // Sent to the bot, the same keyword produces nothing for either user: it is not spoken in main
    // chat and not echoed to the issuer.
    Clear({&ann, &bob});
    ToBot(ann, "ann", "!me waves");
    Settle();
    EXPECT_FALSE(Has(bob, "waves")) << bob.in;
    EXPECT_FALSE(Has(ann, "* ann waves")) << ann.in;
}

TEST_F(HubCommandsTest, TextFileOfTheKeywordsNameAnswersInsteadOfTheCommand) {
    {
        // The inner block closes the stream, so the text is on disk before RefreshTextFiles reads
        // the directory. The file's name without its extension is what "!help" is matched against.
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
    // The rights are split so that each profile shows its own part of the help: bob has no profile
    // and sees only the global commands, banner sees the ban commands, unbanner the unban
    // commands.
    const uint16_t ui16Ban = ProfileWith("Banner", {PM::bBan, PM::bTempBan});
    const uint16_t ui16Unban = ProfileWith("Unbanner", {PM::bTempUnban});
    Client &bob = Online("bob");
    Client &ban = Registered("banner", "pw1", ui16Ban);
    Client &unb = Registered("unbanner", "pw2", ui16Unban);
    const std::string sHead = "<" + Sec() + "> The following commands are available to you:\r\n";
    const std::string sProfile = "\r\nProfile specific commands:\r\n\t!passwd <new password> - change your password.\r\n";
    Clear({&bob, &ban, &unb});

    Say(bob, "bob", "!help");
    // kGlobal closes the help and ends with the pipe, so once it is there the whole reply has
    // arrived. Only then can the input be compared in full, which also catches lines that should
    // not be shown.
    ASSERT_TRUE(WaitFor(bob, kGlobal));
    EXPECT_EQ(bob.in, sHead + kGlobal);

    Say(ban, "banner", "!help");
    ASSERT_TRUE(WaitFor(ban, kGlobal));
    // The two rights open eleven commands between them, permanent bans first and temporary ones
    // after. The three notes about reasons, full bans and time values follow the list once, and
    // the unban help below has none of them.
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

// ---------------------------------------------------------------------------------------------
// Users: gag, ungag, drop, op, getinfo

TEST_F(HubCommandsTest, GagAndUngagWithTheirRefusalsStatusFormsAndConfirmation) {
    // mod may gag but is no operator, which separates the issuer's confirmation from the status
    // message to operators. The same right also serves for "!ungag" further down.
    const uint16_t ui16Gagger = ProfileWith("Gagger", {PM::bGag});
    Client &op = OnlineOperator("op");
    Client &bob = Online("bob");
    Client &mod = Registered("mod", "pw", ui16Gagger);
    Client &vip = Registered("vip", "pw", 2);
    Clear({&op, &bob, &mod, &vip});

    // An operator issuer reads the status message in place of a confirmation; the nick is
    // found in any letter case.
    Say(op, "op", "!gag BOB");
    ASSERT_TRUE(WaitFor(bob, Main("You are gagged by op")));
    ASSERT_TRUE(WaitFor(op, Main("*** op has gagged bob")));
    EXPECT_NE(Find("bob")->ui32UserFlags & UF_GAGGED, 0u);
    Say(bob, "bob", "still here?");
    Settle();
    // The line of a gagged user must reach nobody else. The same pause serves the two checks
    // below: op got the status message and no confirmation, and mod, who is no operator, saw
    // nothing.
    EXPECT_FALSE(Has(op, "still here?")) << op.in;
    EXPECT_FALSE(Has(op, Main("bob has gagged."))) << op.in;
    EXPECT_FALSE(Has(mod, "has gagged")) << mod.in;

    struct Case {
        Client *c;
        const char *sNick, *sText, *sReply;
    };
    // The first refusal relies on bob still being gagged from above, and it repeats the nick as
    // typed, "BOB". Everything after the blank is the nick, so "a b" is looked up as one name. mod
    // holds the gag right and is still refused for vip, so the right alone is not enough. "!gag "
    // with its blank is a command without a parameter, where "!gag" alone would be chat.
    const Case refusals[] = {
        {&op, "op", "!gag BOB", "*** Error: BOB is already gagged."},
        {&op, "op", "!gag OP", "You can't gag yourself!"},
        {&op, "op", "!gag a b", "*** Error: a b is not in my userlist."},
        {&mod, "mod", "!gag vip", "You are not allowed to gag vip"},
        {&op, "op", "!gag ", "*** Syntax error in command !gag <nick>. No parameter given!"},
        {&op, "op", "!ungag ghost", "*** Error ghost is not in my userlist."},
        {&op, "op", "!ungag vip", "*** Error vip is not gagged."},
    };
    for (const Case &k : refusals) {
        SCOPED_TRACE(k.sText);
        k.c->in.clear();
        Say(*k.c, k.sNick, k.sText);
        ASSERT_TRUE(WaitFor(*k.c, Main(k.sReply))) << k.c->in;
    }
    // The refused attempts must leave vip untouched, not merely be answered with an error.
    EXPECT_EQ(Find("vip")->ui32UserFlags & UF_GAGGED, 0u);

    // A gagger that is no operator gets the confirmation and sees no status message.
    Clear({&op, &bob, &mod});
    Say(mod, "mod", "!ungag bob");
    ASSERT_TRUE(WaitFor(mod, Main("bob has ungagged.")));
    ASSERT_TRUE(WaitFor(bob, Main("You are ungagged by mod")));
    ASSERT_TRUE(WaitFor(op, Main("*** mod has ungagged bob")));
    EXPECT_EQ(Find("bob")->ui32UserFlags & UF_GAGGED, 0u);
    Settle();
    // The confirmation and the status message share these words, so a count of one shows that mod
    // got the first and not the second.
    EXPECT_EQ(Count(mod.in, "has ungagged"), 1u) << mod.in;

    // Status messages as private messages, then switched off.
    SettingManager->SetBool(SETBOOL_SendStatusMessagesAsPm, true);
    Clear({&op, &mod});
    Say(mod, "mod", "!gag bob");
    ASSERT_TRUE(WaitFor(op, Pm("op", "*** mod has gagged bob")));
    ASSERT_TRUE(WaitFor(mod, Main("bob has gagged.")));
    // The private message setting stays on, so this also shows that it sends nothing once status
    // messages are off. The operator then has no status message to read and gets the confirmation
    // instead.
    SettingManager->SetBool(SETBOOL_SendStatusMessages, false);
    Clear({&op, &mod});
    Say(op, "op", "!ungag bob");
    ASSERT_TRUE(WaitFor(op, Main("bob has ungagged.")));
    Settle();
    EXPECT_FALSE(Has(op, "*** op has ungagged")) << op.in;
}

TEST_F(HubCommandsTest, DropBansForTheDefaultTimeAndCloses) {
    Client &op = OnlineOperator("op");
    Client &bob = Online("bob");
    Client &ann = Online("ann");
    Clear({&op, &bob, &ann});

    Say(op, "op", "!drop Bob spam and more");
    // Only the first word is the nick and all the rest is the reason, blanks included: "Bob spam
    // and more" splits into "Bob" and "spam and more". The message repeats the nick as it was
    // typed.
    ASSERT_TRUE(WaitFor(op, Main("*** Bob with IP 127.0.0.1 dropped and added to tempban by op because: spam and more")));
    ASSERT_TRUE(WaitClosed(bob));
    EXPECT_FALSE(Has(bob, "dropped")) << bob.in;
    // The ban is found under the lower-case nick although the command said "Bob". The second
    // argument is the length of the nick.
    BanItem *pBan = hashBanManager->FindTempNick("bob", 3);
    ASSERT_NE(pBan, nullptr);
    EXPECT_STREQ(pBan->sReason, "spam and more");
    EXPECT_STREQ(pBan->sBy, "op");
    // The default time is expected to be 20 minutes, 1200 seconds from now. The 5 seconds allow
    // for the time between the ban and this check.
    EXPECT_NEAR((double)(pBan->tempbanexpire - time(nullptr)), 20 * 60, 5);

    // Nothing after the blank: no reason. With status messages off, the confirmation.
    SettingManager->SetBool(SETBOOL_SendStatusMessages, false);
    Say(op, "op", "!drop ann ");
    ASSERT_TRUE(WaitFor(op, Main("ann with IP 127.0.0.1 dropped and added to tempban because: No reason specified")));
    ASSERT_TRUE(WaitClosed(ann));
    ASSERT_NE(hashBanManager->FindTempNick("ann", 3), nullptr);
    // The missing reason is stored as null. The words "No reason specified" exist only in the
    // reply, so code that reads a ban must expect a null here.
    EXPECT_EQ(hashBanManager->FindTempNick("ann", 3)->sReason, nullptr);

    // An argument that begins with a blank: the syntax reply without "!".
    op.in.clear();
    Say(op, "op", "!drop  ann");
    ASSERT_TRUE(WaitFor(op, Main("*** Syntax error in command !drop <nick>. No parameter given")));
    Say(op, "op", "!drop op");
    ASSERT_TRUE(WaitFor(op, Main("You can't drop yourself!")));
}

TEST_F(HubCommandsTest, OpGivesTheOperatorStatusForOneSession) {
    Client &op = OnlineOperator("op");
    Client &bob = Online("bob");
    Client &ann = Online("ann");
    Clear({&op, &bob, &ann});

    // No profile named "Operator": the error, nothing changes, the line is given back.
    ProfileMan->ChangeProfileName(1, "Oper", 4);
    Say(op, "op", "!op bob");
    ASSERT_TRUE(WaitFor(op, Main("*** Error. Operator profile doesn't exist.")));
    EXPECT_EQ(Find("bob")->ui32UserFlags & UF_OPERATOR, 0u);
    EXPECT_EQ(Find("bob")->iProfile, -1);
    EXPECT_EQ(Find("op")->ui16ChatMsgs, 0);
    // The name comes back in lower case, and the command below still finds the profile, so the
    // search for it ignores case.
    ProfileMan->ChangeProfileName(1, "operator", 8);

    Clear({&op, &bob, &ann});
    Say(op, "op", "!op BOB");
    // One expected string holds both parts, so the protocol message must come first and the text
    // must follow it directly.
    ASSERT_TRUE(WaitFor(bob, "$LogedIn bob|" + Main("*** You've got temporal Operator status")));
    // An ordinary user is told of the new operator by a list that holds just the one nick.
    ASSERT_TRUE(WaitFor(ann, "$OpList bob$$|"));
    ASSERT_TRUE(WaitFor(op, Main("*** op sets Operator mode to bob")));
    // The operator chat is a user of its own here: bob now sees it.
    ASSERT_TRUE(WaitFor(bob, "$OpList OpChat$$|"));
    EXPECT_TRUE(Has(bob, SettingManager->sPreTexts[SETPRETXT_OpChatMyInfo])) << bob.in;
    User *pBob = Find("bob");
    // Both flags must be set: the first gives the status and the second marks it as temporary.
    EXPECT_EQ(pBob->ui32UserFlags & (UF_OPERATOR | UF_TEMPORARY_OPERATOR), (uint32_t)(UF_OPERATOR | UF_TEMPORARY_OPERATOR));
    EXPECT_EQ(pBob->iProfile, 1);
    EXPECT_NE(std::string(colUsers->opList).find("bob$$"), std::string::npos);
    // Nothing is registered, so the status and profile 1 live in the user object alone and end
    // with the session.
    EXPECT_EQ(hashRegManager->Find("bob", 3), nullptr);

    op.in.clear();
    Say(op, "op", "!op bob");
    ASSERT_TRUE(WaitFor(op, Main("*** bob already got the operator status.")));
}

TEST_F(HubCommandsTest, GetInfoShowsTheUsersData) {
    Client &op = OnlineOperator("op");
    Registered("vip", "pw", 2);
    Clear({&op});
    Say(op, "op", "!getinfo VIP");
    ASSERT_TRUE(WaitFor(op, "|"));
    char sLogin[64];
    // The login time is taken from the same user object and formatted by the same helper, so the
    // expected text cannot drift from the clock. The reply is compared whole, from the first byte
    // to the pipe.
    formatLocalTime(sLogin, sizeof(sLogin), Find("vip")->iLoginTime);
    EXPECT_EQ(op.in, "<" + Sec() + "> \r\nNick: vip\r\nProfile: VIP\r\nStatus: Online from " + sLogin +
                         "\r\nIP: 127.0.0.1\r\nShare size: 0.00 GB\r\nDescription: desc\r\nTag: "
                         "<oDC V:5.31,M:A,H:1/0/0,S:3>\r\nConnection: LAN(T3)|");
    op.in.clear();
    Say(op, "op", "!getinfo ghost");
    ASSERT_TRUE(WaitFor(op, Main("*** Error: ghost is not in my userlist.")));
}

// ---------------------------------------------------------------------------------------------
// Messages: massmsg, opmassmsg, topic

TEST_F(HubCommandsTest, MassMessagesReachEveryUserOrOperatorButTheIssuer) {
    Client &op = OnlineOperator("op");
    Client &op2 = OnlineOperator("op2");
    Client &bob = Online("bob");
    Clear({&op, &op2, &bob});

    Say(op, "op", "!massmsg hello all");
    // The hub is the sender, but the issuer's nick stands in the brackets, so the recipient sees
    // who wrote it.
    ASSERT_TRUE(WaitFor(bob, "$To: bob From: " + Sec() + " $<op> hello all|"));
    ASSERT_TRUE(WaitFor(op2, "$To: op2 From: " + Sec() + " $<op> hello all|"));
    ASSERT_TRUE(WaitFor(op, Main("*** Mass message to all sent.")));
    EXPECT_FALSE(Has(op, "$<op> hello all")) << op.in;

    Clear({&op, &op2, &bob});
    Say(op, "op", "!opmassmsg ops only");
    ASSERT_TRUE(WaitFor(op2, "$To: op2 From: " + Sec() + " $<op> ops only|"));
    ASSERT_TRUE(WaitFor(op, Main("*** Mass message to OPs sent.")));
    Settle();
    EXPECT_FALSE(Has(bob, "ops only")) << bob.in;

    // A long message goes through a buffer of its own size.
    const std::string sLong(900, 'x');
    Clear({&op, &op2, &bob});
    Say(op, "op", "!massmsg " + sLong);
    ASSERT_TRUE(WaitFor(bob, "$To: bob From: " + Sec() + " $<op> " + sLong + "|"));

    // When the item cannot be stored, or the long buffer cannot be had, nobody hears of it.
    for (const std::string &sMsg : {std::string("refused item"), "refused " + sLong}) {
        // The short message covers the item that cannot be stored and the one of more than 900
        // characters covers the buffer. The size is enough to tell the two rounds apart in a
        // failure.
        SCOPED_TRACE(sMsg.size());
        // The hook refuses by heap and ignores the size: every request to the hub heap fails,
        // while other heaps go on working.
        platform::SetAllocFailHookForTest([](const platform::Heap &h, size_t) { return &h == &platform::hHubHeap; });
        Clear({&op, &op2, &bob});
        Say(op, "op", "!massmsg " + sMsg);
        // The hub must handle the command while the hook is still in place, so it is lifted only
        // after this pause. The second pause gives anything that was merely delayed the chance to
        // arrive before absence is checked.
        Settle();
        platform::SetAllocFailHookForTest(nullptr);
        Settle();
        EXPECT_FALSE(Has(op, "Mass message")) << op.in;
        EXPECT_FALSE(Has(bob, "refused")) << bob.in;
    }
    Clear({&op});
    Say(op, "op", "!massmsg");
    Say(op, "op", "!opmassmsg ");
    // The reply names opmassmsg, so it belongs to the second line. The first has no blank after
    // its keyword.
    ASSERT_TRUE(WaitFor(op, Main("*** Syntax error in command !opmassmsg <message>. No parameter given!")));
}

TEST_F(HubCommandsTest, TopicIsStoredOnceAndATooLongOneKeepsTheOld) {
    Client &op = OnlineOperator("op");
    Client &bob = Online("bob");
    Clear({&op, &bob});

    Say(op, "op", "!topic News of the day");
    ASSERT_TRUE(WaitFor(op, Main("*** Topic has been set to: News of the day.")));
    ASSERT_TRUE(WaitFor(bob, "$HubName Test hub - News of the day|"));
    Settle();
    // Each user must get exactly one name change for one command, the issuer included.
    EXPECT_EQ(Count(bob.in, "$HubName"), 1u) << bob.in;
    EXPECT_EQ(Count(op.in, "$HubName"), 1u) << op.in;

    Clear({&op, &bob});
    // The text of 257 characters is refused outright, not shortened: the stored topic stays and no
    // name change goes out.
    Say(op, "op", "!topic " + std::string(257, 't'));
    ASSERT_TRUE(WaitFor(op, Main("*** Command too long!")));
    Settle();
    EXPECT_STREQ(SettingManager->sTexts[SETTXT_HubTopic], "News of the day");
    EXPECT_FALSE(Has(bob, "$HubName")) << bob.in;

    // Only the whole word "off", in any case, clears the topic. "Offline" merely begins with it
    // and is stored as a topic.
    Say(op, "op", "!topic Offline");
    ASSERT_TRUE(WaitFor(bob, "$HubName Test hub - Offline|"));
    Clear({&op, &bob});
    Say(op, "op", "!topic oFF");
    ASSERT_TRUE(WaitFor(op, Main("*** Topic has been cleared.")));
    ASSERT_TRUE(WaitFor(bob, "$HubName Test hub|"));
    // A cleared topic is a null pointer, not an empty text, and the name is then sent without the
    // " - " separator.
    EXPECT_EQ(SettingManager->sTexts[SETTXT_HubTopic], nullptr);
}

// ---------------------------------------------------------------------------------------------
// Registration: passwd, addreguser, delreguser

TEST_F(HubCommandsTest, PasswdChangesTheOwnPasswordForTheNextLogin) {
    RegsWindow regs;
    RegsForm = &regs;
    Client &bob = Online("bob");
    Client &reg = Registered("reg", "oldpw", 3);
    Clear({&bob, &reg});

    Say(bob, "bob", "!passwd secret");
    ASSERT_TRUE(WaitFor(bob, Main("*** You are not allowed to change your password.")));

    // One character over the limit. The next password is exactly at it: 60 letters and the four
    // characters of " a b" make 64, and its blanks show that the whole rest of the line is the
    // password.
    Say(reg, "reg", "!passwd " + std::string(65, 'p'));
    ASSERT_TRUE(WaitFor(reg, Main("*** Max allowed password length is 64 characters!")));
    const std::string sNew = std::string(60, 'n') + " a b";
    ToBot(reg, "reg", "!passwd " + sNew);
    ASSERT_TRUE(WaitFor(reg, Pm("reg", "*** Your password updated successfully.")));
    EXPECT_EQ(std::string(hashRegManager->Find("reg", 3)->sPass), sNew);
    EXPECT_EQ(regs.changed, 0);  // the window shows no password: its row stays as it is

    SettingManager->SetShort(SETSHORT_MinReConnTime, 1);
    reg.Close();
    // The hub must have dropped the old session first, or the nick would still be in use at the
    // next login.
    ASSERT_TRUE(RunUntil([&] { return Find("reg") == nullptr; }));
    // The condition is never true, so this simply runs the hub until the limit is over. With the
    // setting above it lets the minimum time between two connections pass.
    RunUntil([] { return false; }, 30);
    Client &again = Registered("reg", sNew, 3);
    (void)again;
    Client &old = NewClient();
    // This login is done step by step because it has to fail, while the helpers above expect a
    // user who gets online.
    const std::string sKey = ConnectForKey(old);
    old.Send("$Key " + sKey + "|$ValidateNick reg|");
    ASSERT_TRUE(WaitFor(old, "$GetPass|"));
    old.Send("$MyPass oldpw|");
    ASSERT_TRUE(WaitFor(old, "$BadPass|"));
}

TEST_F(HubCommandsTest, AddRegUserSplitsItsArgumentsAndKeepsTheRanks) {
    Client &op = OnlineOperator("op");
    Client &boss = Registered("boss", "pw", 1);
    Client &bob = Online("bob");
    Clear({&op, &boss, &bob});

    // The first word is the nick, the last is the profile and everything between them is the
    // password: "n a b c Reg" gives "n", "a b c" and "Reg", which is profile 3.
    Say(op, "op", "!addreguser n a b c Reg");
    ASSERT_TRUE(WaitFor(op, Main("*** op successfully added n to registered users.")));
    RegUser *pReg = hashRegManager->Find("n", 1);
    ASSERT_NE(pReg, nullptr);
    EXPECT_STREQ(pReg->sPass, "a b c");
    EXPECT_EQ(pReg->ui16Profile, 3);

    struct Case {
        const char *sText, *sReply;
    };
    const std::string s65(65, 'x');
    const std::string sNick65 = "!addreguser " + s65 + " pw Reg", sPass65 = "!addreguser m " + s65 + " Reg";
    // "x Master" lacks a third part, and "x  Reg" has one that is empty. The last row depends on
    // "n" having been added above and shows that nicks are compared without case. The two long
    // rows point into the strings declared before the table, so those must outlive it.
    const Case cases[] = {
        {"!addreguser x Master", "*** Syntax error in command !addreguser <nick> <password> <profilename>. Bad parameters given!"},
        {"!addreguser x  Reg", "*** Syntax error in command !addreguser <nick> <password> <profilename>. Bad parameters given!"},
        {sNick65.c_str(), "*** Max allowed nick length is 64 characters!"},
        {sPass65.c_str(), "*** Max allowed password length is 64 characters!"},
        {"!addreguser a<b pw Reg", "*** No $<>:?*\"/\\ pipe and <space> in nickname!."},
        {"!addreguser m pw Nobody", "*** Error, no profile of given name doesn't exist"},
        {"!addreguser N pw Reg", "*** User N is already registered!"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.sText);
        op.in.clear();
        Say(op, "op", k.sText);
        ASSERT_TRUE(WaitFor(op, Main(k.sReply))) << op.in;
    }

    // An issuer of profile 1 adds profile 2 and lower ranks only; not being an operator here
    // it reads a confirmation.
    Find("boss")->ui32UserFlags &= ~UF_OPERATOR;
    // Master ranks above the issuer and Operator is the issuer's own profile: both are refused, so
    // equal rank is not enough. "vip" below is accepted, in lower case, as profile 2.
    for (const char *sProfile : {"Master", "Operator"}) {
        boss.in.clear();
        Say(boss, "boss", std::string("!addreguser m pw ") + sProfile);
        ASSERT_TRUE(WaitFor(boss, Main("*** You are not allowed add new user with this profile!"))) << sProfile;
    }
    boss.in.clear();
    Say(boss, "boss", "!addreguser m pw vip");
    ASSERT_TRUE(WaitFor(boss, Main("m successfully added to registered users.")));
    EXPECT_EQ(hashRegManager->Find("m", 1)->ui16Profile, 2);

    // A user of the nick online takes the new profile at once.
    Clear({&op, &bob});
    // The registration acts on the session that is already open: others learn of a new operator,
    // bob is shown the operator chat, and his profile and flag change without a new login.
    Say(op, "op", "!addreguser bob pw Operator");
    ASSERT_TRUE(WaitFor(op, "$OpList bob$$|"));
    ASSERT_TRUE(WaitFor(bob, "$OpList OpChat$$|"));
    EXPECT_EQ(Find("bob")->iProfile, 1);
    EXPECT_NE(Find("bob")->ui32UserFlags & UF_OPERATOR, 0u);
}

TEST_F(HubCommandsTest, DelRegUserOfAnOnlineOperatorTakesItsStatusAtOnce) {
    RegsWindow regs;
    RegsForm = &regs;
    Client &op = OnlineOperator("op");
    Client &boss = Registered("boss", "bosspw", 1);
    Client &bob = Online("bob");
    ASSERT_TRUE(hashRegManager->AddNewReg("z", "pw", 3));
    ASSERT_TRUE(hashRegManager->AddNewReg("master", "pw", 0));
    // The test is about losing the status, so it first makes sure that the login gave it.
    ASSERT_NE(Find("boss")->ui32UserFlags & UF_OPERATOR, 0u);
    Clear({&op, &boss, &bob});

    Say(op, "op", "!delreguser BOSS");
    ASSERT_TRUE(WaitFor(op, Main("*** op removed BOSS from registered users.")));
    // The operator chat disappears for someone who is no longer an operator, which here is sent as
    // that user leaving.
    ASSERT_TRUE(WaitFor(boss, "$Quit OpChat|"));
    User *pBoss = Find("boss");
    EXPECT_EQ(pBoss->iProfile, -1);
    EXPECT_EQ(pBoss->ui32UserFlags & UF_OPERATOR, 0u);
    EXPECT_EQ(std::string(colUsers->opList).find("boss$$"), std::string::npos);
    EXPECT_EQ(hashRegManager->Find("boss", 4), nullptr);
    // The window is told the nick as it was registered, "boss", although the command and its reply
    // say "BOSS".
    EXPECT_EQ(regs.removed, std::vector<std::string>{"boss"});
    // The file is read back at once to show that the removal is already saved. Finding "master" in
    // it proves that the file has its content, since an empty or absent one would pass the check
    // for "boss" as well.
    std::ifstream f(std::string(sHubPath.c_str()) + "/cfg/RegisteredUsers.xml");
    const std::string sFile((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(sFile.find("boss"), std::string::npos);
    EXPECT_NE(sFile.find("master"), std::string::npos);
    Settle();
    // Only the status is taken away. The user stays connected, so nobody may be told that the nick
    // has left.
    EXPECT_FALSE(Has(bob, "$Quit boss")) << bob.in;

    // A nick of one character; a registration of a higher rank; one that is not there.
    op.in.clear();
    Say(op, "op", "!delreguser z");
    ASSERT_TRUE(WaitFor(op, Main("*** op removed z from registered users.")));
    // The issuer's profile is lowered directly in the user object, so that "master", registered
    // with profile 0, now ranks above it.
    Find("op")->iProfile = 1;
    Say(op, "op", "!delreguser master");
    ASSERT_TRUE(WaitFor(op, Main("*** You are not allowed to delete user with this profile!")));
    Say(op, "op", "!delreguser ghost");
    ASSERT_TRUE(WaitFor(op, Main("*** Error ghost is not in my registered users!")));
}

// ---------------------------------------------------------------------------------------------
// UDP debug subscription

TEST_F(HubCommandsTest, DebugSubscribesTheIssuersAddressAndCancels) {
    Client &op = OnlineOperator("op");
    UdpListener mine;
    op.in.clear();
    struct Case {
        std::string sText, sReply;
    };
    const std::string sPort = std::to_string(mine.port);
    // The rows run in order and build on each other: "off" is refused while there is no
    // subscription, the port then subscribes, the same port again is refused, and "OFF" ends it.
    // Of the bad ports, 70000 is a number but lies above the highest port, 65535.
    const Case cases[] = {
        {"!debug ", "*** Syntax error in command !debug <port>, !debug <off>. No parameter given!"},
        {"!debug 0", "*** Syntax error in command !debug <port>, !debug <off>."},
        {"!debug x", "*** Syntax error in command !debug <port>, !debug <off>."},
        {"!debug 70000", "*** Syntax error in command !debug <port>, !debug <off>."},
        {"!debug off", "*** You are not subscriber of Debug messaging service."},
        {"!debug " + sPort, "*** You are now subscribed for Debug messaging on UDP port " + sPort +
                                ". To unsubscribe type !debug <off> in mainchat."},
        {"!debug " + sPort, "*** You are already subscribed for Debug messaging. To unsubscribe type !debug <off> "
                            "in mainchat."},
        {"!debug OFF", "*** You have been unsubscribed from Debug messaging."},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.sText);
        op.in.clear();
        Say(op, "op", k.sText);
        ASSERT_TRUE(WaitFor(op, Main(k.sReply))) << op.in;
    }
    // The new subscriber receives the notice of its own subscription. The cancellation is looked
    // for at the fixture's listener, not at the one that has just been cancelled.
    EXPECT_TRUE(mine.Saw("[SYS] New Debug subscriber: op (127.0.0.1)"));
    EXPECT_TRUE(udp.Saw("[SYS] Debug subscription cancelled: op (127.0.0.1)"));

    // Only operators subscribe.
    Client &bob = Online("bob");
    Say(bob, "bob", "!debug " + sPort);
    ASSERT_TRUE(WaitFor(bob, Main(Lang(LAN_YouAreNotAlwdToUseThisCmd) + "!")));
}

// ---------------------------------------------------------------------------------------------
// Flood give-back and the traces

TEST_F(HubCommandsTest, GiveBackLowersTheCountersTheLineCameBy) {
    // Flood-counted like any user: only the right to set the topic.
    Client &op = Registered("op", "pw", ProfileWith("Topper", {PM::bTopic}));
    struct Case {
        bool bPm, bReplyAsPm;
    };
    // The line comes by main chat or by private message, and the reply to main chat goes out
    // either way. The second case matters most: the counters to lower follow the way the line came
    // in, not the way the reply goes out.
    for (const Case &k : {Case{false, false}, Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(std::to_string(k.bPm) + std::to_string(k.bReplyAsPm));
        SettingManager->SetBool(SETBOOL_ReplyToHubCommandsAsPm, k.bReplyAsPm);
        User *u = Find("op");
        // All four counters start at 3, so each fault has its own number: 4 when a counted line is
        // not given back, 2 when a counter that did not count it is lowered. The ticks are set to
        // the present so that the counts belong to a period that has just begun.
        u->ui16ChatMsgs = u->ui16ChatMsgs2 = u->ui16PMs = u->ui16PMs2 = 3;
        u->ui64ChatMsgsTick = u->ui64ChatMsgsTick2 = u->ui64PMsTick = u->ui64PMsTick2 = ui64UptimeTick.load();
        op.in.clear();
        if (k.bPm) {
            ToBot(op, "op", "!topic t" + std::to_string(k.bReplyAsPm));
        } else {
            Say(op, "op", "!topic t" + std::to_string(k.bReplyAsPm));
        }
        ASSERT_TRUE(WaitFor(op, "Topic has been set to"));
        // Counted by the line (+1), given back by the command (-1).
        EXPECT_EQ(u->ui16ChatMsgs, 3);
        EXPECT_EQ(u->ui16ChatMsgs2, 3);
        EXPECT_EQ(u->ui16PMs, 3);
        EXPECT_EQ(u->ui16PMs2, 3);
    }

    // Counters that did not count the line stay at 0.
    SettingManager->SetShort(SETSHORT_MainChatAction, 0);
    SettingManager->SetShort(SETSHORT_MainChatAction2, 0);
    User *u = Find("op");
    u->ui16ChatMsgs = u->ui16ChatMsgs2 = 0;
    op.in.clear();
    Say(op, "op", "!topic zero");
    ASSERT_TRUE(WaitFor(op, "Topic has been set to"));
    // Lowering an unsigned counter at 0 would wrap it to its highest value, so a command must not
    // give back what was never counted.
    EXPECT_EQ(u->ui16ChatMsgs, 0);
    EXPECT_EQ(u->ui16ChatMsgs2, 0);
}

TEST_F(HubCommandsTest, TracesShowPasswordCommandsOnlyUpToTheirKeyword) {
    TraceWindow trace;
    // The window is in place before anyone logs in, so the password sent at login, "firstpw", is
    // covered by the check too.
    UsersChatForm = &trace;
    Client &op = OnlineOperator("op");
    Client &reg = Registered("reg", "firstpw", 3);
    Clear({&op, &reg});

    Say(reg, "reg", "+passwd secondpw");
    ASSERT_TRUE(WaitFor(reg, "Your password updated successfully"));
    ToBot(reg, "reg", "!PASSWD thirdpw");
    ASSERT_TRUE(WaitFor(reg, Pm("reg", "*** Your password updated successfully.")));
    Say(op, "op", "!addreguser neu fourthpw Reg");
    ToBot(op, "op", "!addreguser neu2 fifthpw Reg");
    // No reply is awaited for the two registrations. op's lines are handled in order, so once
    // "neu2" exists the one before it has been dealt with as well.
    ASSERT_TRUE(RunUntil([] { return hashRegManager->Find("neu2", 4) != nullptr; }));

    bool bShown = false;
    for (const std::string &s : trace.lines) {
        for (const char *sPass : {"firstpw", "secondpw", "thirdpw", "fourthpw", "fifthpw"}) {
            EXPECT_EQ(s.find(sPass), std::string::npos) << s;
        }
        // The prefix is shown as it was typed and the password gives way to dots. Without a line
        // that must be there, an empty trace would pass every check above.
        bShown = bShown || s.find("<reg> +passwd ...|") != std::string::npos;
    }
    EXPECT_TRUE(bShown);
    // This one compares whole entries, so the chat line must stand in the trace exactly so, with
    // nothing before or after it.
    EXPECT_NE(std::find(trace.lines.begin(), trace.lines.end(), "<op> !addreguser ...|"), trace.lines.end());
}

}  // namespace
