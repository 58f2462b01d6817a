/*
 * Feeds $MyINFO lines to UserSetMyInfoTag and checks what lands in the User record, when the user
 * is closed and what text the client receives. Parse creates a new user for each line, so the
 * cases of a table influence each other through nothing but the settings, which carry over from
 * one case to the next. Other tests take the parsed record further: UserGenerateMyINFO builds the
 * hub's copy of the line, UserCheckLimits applies the limits and UserHasSuspiciousTag informs the
 * operators. Peer::Take reads the client's end of the socket and so proves silence as well as
 * messages.
 */
#include "Listsfixture.h"
#include "foundation/Languagemanager.h"
#include "server/Myinfo.h"

namespace {

using liststest::ListsTest;
using liststest::Peer;

// Parts of the record are read by pointer and length, not up to a zero byte. A missing part is a
// null pointer and becomes "", so where missing and empty must differ a test has to look at the
// pointer itself.
std::string View(const char *s, size_t n) { return s == nullptr ? std::string() : std::string(s, n); }

class MyInfoTest : public ListsTest {
protected:
    // A user in login state 4 that sends "$MyINFO $ALL bob <part0>$ $<rest>".
    Peer &Parse(const std::string &sPart0, const std::string &sRest = "LAN(T1)\x01$$1234$|",
                const std::string &sMode = " ") {
        Peer &p = NewUser("bob", "10.0.0.1", STATE_VERSION_RECEIVED);
        // With the defaults the text after the mode field splits at '$' into the connection
        // "LAN(T1)" with one trailing byte 0x01, an empty e-mail and the share 1234. The escape
        // \x01 ends at '$'; a hex digit placed right after it would be taken into the escape.
        const std::string s = "$MyINFO $ALL bob " + sPart0 + "$" + sMode + "$" + sRest;
        UserSetMyInfoTag(p.u, s.c_str(), static_cast<uint32_t>(s.size()));
        return p;
    }
    // Login states are ordered numbers, so the comparison covers STATE_CLOSING and the states
    // above it.
    static bool Closed(const Peer &p) { return p.u->ui8LoginState >= STATE_CLOSING; }
    std::string HubSecLine(size_t szText) const {
        return "<" + std::string(SettingManager->sPreTexts[SETPRETXT_HubSec]) + "> " +
               LanguageManager->sTexts[szText] + "!|";
    }
};

TEST_F(MyInfoTest, KnownClientTagIsReadIntoTheRecord) {
    Peer &p = Parse("desc<++ V:0.668,M:A,H:1/0/0,S:3>");
    User *u = p.u;
    ASSERT_FALSE(Closed(p));
    EXPECT_STREQ(u->sClient, "DC++");
    EXPECT_EQ(View(u->sClientVersion, u->ui16ClientVersionLen), "0.668");
    EXPECT_EQ(u->sMode, 'A');
    EXPECT_NE(u->ui32UserFlags & UF_ACTIVE_MODE, 0u);
    EXPECT_EQ(u->iHubs, 1u);
    EXPECT_EQ(u->iNormalHubs, 1u);
    EXPECT_EQ(u->iRegHubs + u->iOpHubs, 0u);
    // Three counts separated by slashes leave this flag clear; it marks a tag that gives a single
    // number, such as H:2.
    EXPECT_EQ(u->ui32UserFlags & UF_SINGLE_HUB_COUNT, 0u);
    EXPECT_EQ(u->iSlots, 3u);
    EXPECT_EQ(u->iShareSize, 1234u);
    EXPECT_NE(u->ui32UserFlags & UF_NOHELLO, 0u);
    EXPECT_EQ(View(u->sDescription, u->ui16DescriptionLen), "desc");
    EXPECT_EQ(View(u->sTag, u->ui16TagLen), "<++ V:0.668,M:A,H:1/0/0,S:3>");
    EXPECT_EQ(View(u->sConnection, u->ui16ConnectionLen), "LAN(T1)");
    EXPECT_EQ(u->iMagicByte, 0x01);
    EXPECT_EQ(u->sEmail, nullptr);
    // An accepted line is not answered.
    EXPECT_EQ(p.Take(), "");
}

// The rows separate three outcomes. Hub counts of 0/0/0, two counts, or an empty middle count
// close the user as a fake. A field that cannot be read, a second V or a missing S keeps the user
// but names the client "BAD TAG!". The rest is accepted: H:1/1/1 adds up to 3 hubs, a repeated M
// is tolerated, and 99999999999, too large for 32 bits, is held at 4294967295.
TEST_F(MyInfoTest, TagTable) {
    struct Case {
        const char *sPart0;
        bool bAcceptUnknown;
        const char *sClient;  // nullptr: the user was closed as a fake tag
        uint32_t ui32Hubs;
        bool bSingleHub;
        bool bHasTag;
        const char *sDescription;
    } cases[] = {
        {"d<++ V:1,M:A,H:2,S:3>", false, "DC++", 2, true, true, "d"},
        {"d<++ V:1,M:A,H:0/0/0,S:3>", false, nullptr, 0, false, false, ""},
        {"d<++ V:1,M:A,H:1/2,S:3>", false, nullptr, 0, false, false, ""},
        {"d<++ V:1,M:A,H:1//1,S:3>", false, nullptr, 0, false, false, ""},
        {"d<++ V:1,M:A,H:1/x/1,S:3>", false, "BAD TAG!", 0, true, false, "d<++ V:1,M:A,H:1/x/1,S:3>"},
        {"d<++ V:1,M:A,H:1/0/0,S:x>", false, "BAD TAG!", 0, true, false, "d<++ V:1,M:A,H:1/0/0,S:x>"},
        {"d<++ V:1,M:A,H:1/0/0>", false, "BAD TAG!", 0, true, false, "d<++ V:1,M:A,H:1/0/0>"},
        {"d<++ V:1,M:P,H:1/1/1,M:A>", false, "DC++", 3, false, true, "d"},
        {"d<++ V:1,V:2,M:A,H:1/0/0,S:1>", false, "BAD TAG!", 0, true, false, "d<++ V:1,V:2,M:A,H:1/0/0,S:1>"},
        {"d<++ V:1,M:AB,H:1/0/0,S:1>", false, "BAD TAG!", 0, true, false, "d<++ V:1,M:AB,H:1/0/0,S:1>"},
        {"d<++ V:1,X,M:A,H:1/0/0,S:1>", false, "BAD TAG!", 0, true, false, "d<++ V:1,X,M:A,H:1/0/0,S:1>"},
        {"d<++ V:1,M:A,H:1/0/0,S:2,O:5,L:7,D:9,Z:q>", false, "DC++", 1, false, true, "d"},
        {"x<XYZ V:1,M:P,H:1/0/0,S:2>", true, "XYZ", 1, false, true, "x"},
        {"x<XYZ V:1,M:P,H:1/0/0,S:2>", false, "UNKNOWN TAG", 0, true, false, "x<XYZ V:1,M:P,H:1/0/0,S:2>"},
        {"plain description", false, "OTHER (NO TAG)", 0, true, false, "plain description"},
        {"no tag here>", false, "OTHER (NO TAG)", 0, true, false, "no tag here>"},
        {"", false, "OTHER (NO TAG)", 0, true, false, ""},
        {"d<++ V:1,M:A,H:99999999999/0/0,S:1>", false, "DC++", UINT32_MAX, false, true, "d"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sPart0);
        // Set for each row, because the previous row's value would otherwise still apply.
        SettingManager->SetBool(SETBOOL_AcceptUnknownTag, c.bAcceptUnknown);
        Peer &p = Parse(c.sPart0);
        // For a closed user the remaining columns carry no expectation, so the row ends after the
        // notice is checked.
        if (c.sClient == nullptr) {
            EXPECT_TRUE(Closed(p));
            EXPECT_EQ(p.Take(), HubSecLine(LAN_FakeTag));
            continue;
        }
        ASSERT_FALSE(Closed(p));
        EXPECT_EQ(View(p.u->sClient, p.u->ui16ClientLen), c.sClient);
        EXPECT_EQ(p.u->iHubs, c.ui32Hubs);
        EXPECT_EQ((p.u->ui32UserFlags & UF_SINGLE_HUB_COUNT) != 0, c.bSingleHub);
        // When a tag is not accepted, sTag stays null and the tag text remains part of the
        // description. The row "x<XYZ ...>" shows both results, depending on the setting.
        EXPECT_EQ(p.u->sTag != nullptr, c.bHasTag);
        EXPECT_EQ(View(p.u->sDescription, p.u->ui16DescriptionLen), c.sDescription);
        // Of the names in the table, "BAD TAG!" alone marks the user for a report; an unknown or
        // absent tag does not.
        EXPECT_EQ((p.u->ui32UserFlags & UF_TAG_TO_REPORT) != 0, std::string(c.sClient) == "BAD TAG!");
    }
}

TEST_F(MyInfoTest, ModeFieldSetsActiveOrPassive) {
    Peer &passive = Parse("d<++ V:1,M:P,H:1/0/0,S:2>");
    EXPECT_EQ(passive.u->ui32UserFlags & UF_ACTIVE_MODE, 0u);
    // The mode letter may be lower case, and the fields behind it are still read.
    Peer &active = Parse("d<++ V:1,M:a,H:1/0/0,S:2>");
    EXPECT_NE(active.u->ui32UserFlags & UF_ACTIVE_MODE, 0u);
    EXPECT_EQ(active.u->iSlots, 2u);
}

TEST_F(MyInfoTest, MalformedTextsCloseTheUser) {
    // bNotice separates two kinds of refusal. Missing or misshapen parts are answered with the
    // corrupted-MyINFO text, while a share that is no 64-bit number closes the user without a
    // word. The last row exceeds the 64-bit maximum, 18446744073709551615.
    struct Case {
        const char *sName;
        std::string sMode, sRest;
        bool bNotice;
    } cases[] = {
        {"mode field of two characters", "AB", "LAN\x01$$1$|", true},
        {"empty connection", " ", "$$1$|", true},
        {"empty share", " ", "LAN\x01$$$|", true},
        {"too few parts", " ", "LAN\x01$1$|", true},
        {"letter in the share", " ", "LAN\x01$$12a4$|", false},
        {"share above 64 bits", " ", "LAN\x01$$99999999999999999999$|", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sName);
        Peer &p = Parse("d", c.sRest, c.sMode);
        EXPECT_TRUE(Closed(p));
        EXPECT_EQ(p.Take(), c.bNotice ? HubSecLine(LAN_YouMyINFOIsCorrupted) : "");
    }
}

TEST_F(MyInfoTest, ReplacingTheMyInfoOfAListedUserReplacesItsListEntry) {
    Peer &p = Parse("first");
    p.u->ui8LoginState = STATE_AWAIT_SLOT;
    // The first text must already be in the lists when the second arrives, or there would be no
    // entry to replace.
    UserAddToLists(p.u);
    p.u->ui8LoginState = STATE_ONLINE;
    const std::string sSecond = "$MyINFO $ALL bob second$ $LAN\x01$$5$|";
    UserSetMyInfoTag(p.u, sSecond.c_str(), static_cast<uint32_t>(sSecond.size()));
    colUsers->Add2MyInfosTag(p.u);
    // The list has to equal the second line exactly; an appended entry would leave both lines in
    // it.
    EXPECT_EQ(std::string(colUsers->myInfosTag, colUsers->ui32MyInfosTagLen), sSecond);
    EXPECT_EQ(p.u->iShareSize, 5u);
}

// Adds nothing to the fixture; it gives the tests of the hub's copy a suite name of their own.
class MyInfoCopyTest : public MyInfoTest {};

TEST_F(MyInfoCopyTest, HubCopyFollowsTheModeAndStripOptions) {
    const std::string sPart0 = "desc<++ V:0.668,M:A,H:1/0/0,S:3>";
    const std::string sRest = "LAN(T1)\x01$mail@x$1234$|";
    // In the second row the mode A goes in front of "desc", the tag is dropped and the mode field
    // changes from a space to A. In the third the description is dropped, so the A stands directly
    // before the tag. Where the connection is stripped, its trailing byte 0x01 stays.
    struct Case {
        bool bModeToDescr, bModeToMyInfo, bStripDescr, bStripTag, bStripConn, bStripEmail;
        std::string sExpected;
    } cases[] = {
        {false, false, false, false, false, false, "$MyINFO $ALL bob " + sPart0 + "$ $" + sRest},
        {true, true, false, true, false, false, "$MyINFO $ALL bob A desc$A$LAN(T1)\x01$mail@x$1234$|"},
        {true, false, true, false, false, false, "$MyINFO $ALL bob A<++ V:0.668,M:A,H:1/0/0,S:3>$ $" + sRest},
        {false, false, true, true, true, true, "$MyINFO $ALL bob $ $\x01$$1234$|"},
        {false, true, false, false, true, false, "$MyINFO $ALL bob " + sPart0 + "$A$\x01$mail@x$1234$|"},
    };
    for (const Case &c : cases) {
        // The six options are set for each row and before the line is parsed, so no row relies on
        // a default or on the row before it.
        SettingManager->SetBool(SETBOOL_ModeToDescription, c.bModeToDescr);
        SettingManager->SetBool(SETBOOL_ModeToMyINFO, c.bModeToMyInfo);
        SettingManager->SetBool(SETBOOL_StripDescription, c.bStripDescr);
        SettingManager->SetBool(SETBOOL_StripTag, c.bStripTag);
        SettingManager->SetBool(SETBOOL_StripConnection, c.bStripConn);
        SettingManager->SetBool(SETBOOL_StripEmail, c.bStripEmail);
        Peer &p = Parse(sPart0, sRest);
        ASSERT_TRUE(UserGenerateMyINFO(p.u));
        EXPECT_EQ(std::string(p.u->MyInfo, p.u->ui32MyInfoLen), c.sExpected);
    }
}

TEST_F(MyInfoCopyTest, DescriptionAlreadyStartingWithTheModeIsNotPrefixedTwice) {
    SettingManager->SetBool(SETBOOL_ModeToDescription, true);
    SettingManager->SetBool(SETBOOL_ModeToMyINFO, false);
    SettingManager->SetBool(SETBOOL_StripTag, false);
    // The description already begins with "A ", so the expected line holds that prefix once
    // although the option is on.
    Peer &p = Parse("A desc<++ V:1,M:A,H:1/0/0,S:3>");
    ASSERT_TRUE(UserGenerateMyINFO(p.u));
    EXPECT_EQ(std::string(p.u->MyInfo, p.u->ui32MyInfoLen),
              "$MyINFO $ALL bob A desc<++ V:1,M:A,H:1/0/0,S:3>$ $LAN(T1)\x01$$1234$|");
}

TEST_F(MyInfoCopyTest, PartsLongerThan255BytesStayWhole) {
    const std::string sDescr(300, 'd');
    // The tag is 6 + 150 + 17 = 173 bytes long, which makes description and tag together 473
    // bytes.
    const std::string sTag = "<++ V:" + std::string(150, '7') + ",M:A,H:1/0/0,S:3>";
    SettingManager->SetBool(SETBOOL_ModeToMyINFO, false);
    SettingManager->SetBool(SETBOOL_StripTag, false);
    Peer &p = Parse(sDescr + sTag);
    ASSERT_FALSE(Closed(p));
    EXPECT_EQ(p.u->ui16DescriptionLen, 300u);
    // The 8-bit length stops at 255, where plain truncation of 300 would give 44. Building the
    // line therefore has to use the 16-bit length, or the description would be cut.
    EXPECT_EQ(p.u->ui8DescriptionLen, 255u);
    EXPECT_EQ(p.u->ui16ClientVersionLen, 150u);
    ASSERT_TRUE(UserGenerateMyINFO(p.u));
    EXPECT_EQ(std::string(p.u->MyInfo, p.u->ui32MyInfoLen), "$MyINFO $ALL bob " + sDescr + sTag + "$ $LAN(T1)\x01$$1234$|");
}

TEST_F(MyInfoTest, LimitsRefuseWithTheirMessage) {
    SettingManager->SetShort(SETSHORT_MinSlotsLimit, 2);
    SettingManager->SetShort(SETSHORT_MaxHubsLimit, 5);
    SettingManager->SetShort(SETSHORT_NoTagOption, 1);
    // With these limits S:1 is below the minimum of 2 slots, and H:3/3/0 adds up to 6 hubs, above
    // the maximum of 5. Rows that repeat a refused text with another profile show that the profile
    // lifts the check.
    struct Case {
        const char *sPart0;
        int32_t iProfile;
        size_t szMessage;  // SETPRETXT_COUNT: passes
    } cases[] = {
        {"d<++ V:1,M:A,H:1/0/0,S:3>", -1, SETPRETXT_COUNT},
        {"d<++ V:1,M:A,H:1/0/0,S:1>", -1, SETPRETXT_SlotsLimitMessage},
        {"d<++ V:1,M:A,H:1/0/0,S:1>", 2, SETPRETXT_COUNT},  // VIP: no slot check
        {"d<++ V:1,M:A,H:3/3/0,S:3>", -1, SETPRETXT_MaxHubsLimitMessage},
        {"no tag", -1, SETPRETXT_NoTagMessage},
        {"no tag", 1, SETPRETXT_COUNT},  // Operator: no tag check
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sPart0);
        Peer &p = Parse(c.sPart0);
        // The profile must be in place before UserCheckLimits runs, since the exemptions depend on
        // it.
        p.u->iProfile = c.iProfile;
        const bool bPass = UserCheckLimits(p.u);
        EXPECT_EQ(bPass, c.szMessage == SETPRETXT_COUNT);
        if (!bPass) {
            EXPECT_EQ(p.Take(), std::string(SettingManager->sPreTexts[c.szMessage], SettingManager->ui16PreTextsLens[c.szMessage]));
        }
    }
}

TEST_F(MyInfoTest, SuspiciousTagIsReportedToOperators) {
    SettingManager->SetBool(SETBOOL_ReportSuspiciousTag, true);
    SettingManager->SetBool(SETBOOL_SendStatusMessages, true);
    SettingManager->SetBool(SETBOOL_SendStatusMessagesAsPm, false);
    // The two watchers differ in the operator flag alone, so the later comparison shows that this
    // flag decides who gets the report.
    Peer &op = NewUser("op");
    op.u->ui32UserFlags |= UF_OPERATOR;
    Peer &user = NewUser("user");
    Peer &p = Parse("d<++ V:1,M:A,H:1/0/0,S:x>");
    ASSERT_NE(p.u->ui32UserFlags & UF_TAG_TO_REPORT, 0u);
    UserHasSuspiciousTag(p.u);
    // Reporting clears the mark, which keeps the same tag from being reported again on its
    // account.
    EXPECT_EQ(p.u->ui32UserFlags & UF_TAG_TO_REPORT, 0u);
    // The report waits in the global queue; without a send phase neither watcher would have
    // anything to read.
    SendPhase();
    const std::string sHubSec = SettingManager->sPreTexts[SETPRETXT_HubSec];
    EXPECT_EQ(op.Take(), "<" + sHubSec + "> *** bob (10.0.0.1) " + LanguageManager->sTexts[LAN_HasSuspiciousTagCheckHim] +
                             ". " + LanguageManager->sTexts[LAN_FullDescription] + ": d<++ V:1,M:A,H:1/0/0,S:x>|");
    EXPECT_EQ(user.Take(), "");
}

}  // namespace
