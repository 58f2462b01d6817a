// What the hub keeps in its cfg files comes back byte for byte: first the XML layer under every
// store (a text of blanks alone included, files of every layout read as they always were), then
// the settings, profiles, registrations and bans, set through the operations the script
// libraries and the windows use, saved, and loaded by fresh stores.
#include "foundation/Xmlfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "foundation/Hashbanmanager.h"
#include "foundation/Hashregmanager.h"
#include "foundation/Languagemanager.h"
#include "foundation/Profilemanager.h"
#include "foundation/Settingmanager.h"
#include "gui/Guiport.h"
#include "platform/Clock.h"
#include "server/Storehooks.h"
#include "tests/support/Tempdir.h"

namespace {

std::string Bytes(const char *s, size_t n) { return s == nullptr ? std::string() : std::string(s, n); }
std::string Bytes(const char *s) { return s == nullptr ? std::string() : std::string(s); }

// Bytes 1..255 in order without those of sWithout, cut into pieces of at most szPiece bytes.
std::vector<std::string> EveryByte(const std::string &sWithout, size_t szPiece) {
    std::string sAll;
    for (int c = 1; c < 256; c++) {
        if (sWithout.find(char(c)) == std::string::npos) sAll += char(c);
    }
    std::vector<std::string> pieces;
    for (size_t i = 0; i < sAll.size(); i += szPiece) pieces.push_back(sAll.substr(i, szPiece));
    return pieces;
}

// The blank and layout texts every store is given.
const std::vector<std::string> kBlanks = {
    " ", "   ", "\t", " \t ", "\n", "\r\n", " \t\n\r\v\f", " lead", "trail ", "  both  ", "two  inner", "\ttabbed\t",
};

std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Two snapshots of a store, item by item.
void ExpectSame(const std::vector<std::string> &after, const std::vector<std::string> &before) {
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); i++) EXPECT_EQ(after[i], before[i]) << "item " << i;
}

// --- The XML layer -------------------------------------------------------------------------------

TEST(XmlTexts, EveryTextComesBackAsItWasWritten) {
    TempHubDir hub;
    const std::vector<std::string> values = Plus(Plus(kBlanks, EveryByte("", 255)),
        {"&#x20;", "&#x41;", "]]>", " ]]> ", "<![CDATA[ ]]>", "<a> </a>", "& ", " &amp; ", "\"'"});
    TiXmlDocument doc;
    NewXmlDocument(doc);
    TiXmlElement *root = new TiXmlElement("Texts");
    doc.LinkEndChild(root);
    for (const std::string &v : values) {
        TiXmlElement *item = new TiXmlElement("Item");
        XmlAddChildText(item, "Value", v.c_str());
        XmlAddChildText(item, "After", "x");
        root->LinkEndChild(item);
    }
    XmlAddChildText(root, "Empty", "");
    const string sPath(hub.File("cfg/t.xml").c_str());
    ASSERT_TRUE(SaveXmlFile(doc, sPath));

    // The file is what TinyXML's printer makes of them: no new way of writing a text.
    const std::string sFile = hub.Read("cfg/t.xml");
    EXPECT_NE(sFile.find("<Value> </Value>"), std::string::npos);
    EXPECT_NE(sFile.find("<Value>&#x09;</Value>"), std::string::npos);
    EXPECT_EQ(sFile.find("CDATA[ ]]></Value>"), std::string::npos);

    TiXmlDocument back;
    ASSERT_TRUE(LoadXmlFile(back, sPath));
    const TiXmlElement *item = back.RootElement()->FirstChildElement("Item");
    for (const std::string &v : values) {
        ASSERT_NE(item, nullptr);
        const char *sValue = XmlChildText(item, "Value");
        ASSERT_NE(sValue, nullptr) << "[" << v << "]";
        EXPECT_EQ(std::string(sValue), v);
        EXPECT_STREQ(XmlChildText(item, "After"), "x");
        item = item->NextSiblingElement("Item");
    }
    EXPECT_EQ(XmlChildText(back.RootElement(), "Empty"), nullptr);
}

// Each element's text in document order, "name=text" ("name" alone when it has none).
void Texts(const TiXmlElement *e, std::vector<std::string> &out) {
    for (; e != nullptr; e = e->NextSiblingElement()) {
        out.push_back(std::string(e->Value()) + (e->GetText() != nullptr ? std::string("=") + e->GetText() : ""));
        Texts(e->FirstChildElement(), out);
    }
}

TEST(XmlTexts, FilesOfEveryLayoutReadAsTinyXmlReadsThemSaveBlankTexts) {
    // Hand-edited layouts, comments, CDATA, references and attributes that hold a '>'; the three
    // blank leaves are the only texts TinyXML alone loses.
    const std::string sDoc =
        "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\" ?>\n"
        "<!-- <Name> </Name> in a comment -->\n"
        "<Root a=\">\" b='x>y'>\n"
        "  <Empty></Empty>\n  <Self />\n  <Layout>\n  </Layout>\n  <Tabbed>\t\n</Tabbed>\n"
        "  <Parent> <Child>v</Child> </Parent>\n"
        "  <Cdata><![CDATA[  ]]></Cdata>\n  <Cdata2><![CDATA[<Name> </Name>]]></Cdata2>\n"
        "  <Text>  x  </Text>\n  <Ref>&#x41;&amp;&#66;</Ref>\n  <Sign>&lt;&gt;</Sign>\n"
        "  <Blank>  </Blank>\n  <Tab>&#x09;</Tab>\n  <Mixed> &#32;&#x0A;&#13; </Mixed>\n"
        "  <Attr k=\"v\"> </Attr>\n"
        "</Root>\n";
    TiXmlBase::SetCondenseWhiteSpace(false);
    TiXmlDocument plain;
    plain.Parse(sDoc.c_str(), nullptr, TIXML_ENCODING_LEGACY);
    ASSERT_FALSE(plain.Error()) << plain.ErrorDesc();
    TiXmlDocument ours;
    ASSERT_TRUE(ParseXmlText(ours, sDoc.c_str()));

    std::vector<std::string> before, after;
    Texts(plain.RootElement(), before);
    Texts(ours.RootElement(), after);
    for (std::string &s : before) {
        if (s == "Blank") s = "Blank=  ";
        if (s == "Tab") s = "Tab=\t";
        if (s == "Mixed") s = "Mixed=  \n\r ";
        if (s == "Attr") s = "Attr= ";
    }
    EXPECT_EQ(after, before);
    EXPECT_STREQ(ours.RootElement()->Attribute("a"), ">");
    EXPECT_STREQ(ours.RootElement()->Attribute("b"), "x>y");
    EXPECT_STREQ(ours.RootElement()->FirstChildElement("Attr")->Attribute("k"), "v");
    EXPECT_EQ(std::string(ours.RootElement()->FirstChildElement("Cdata2")->GetText()), "<Name> </Name>");

    // Broken documents stay broken.
    TiXmlDocument bad;
    EXPECT_FALSE(ParseXmlText(bad, "<Root><Name> </Root>"));
    EXPECT_FALSE(ParseXmlText(bad, "<Root><Name> "));
    EXPECT_FALSE(ParseXmlText(bad, "<Root a=\"> </Root>"));
}

// --- The stores ----------------------------------------------------------------------------------

class NoBoxes : public OperatorPort {
public:
    void ErrorBox(const char *sCaption, const char *sText) override { boxes.push_back(std::string(sCaption) + ": " + sText); }
    void Status(const char *) override {}
    std::vector<std::string> boxes;
};

class StoresRoundTrip : public testing::Test {
protected:
    void SetUp() override {
        SetOperatorPort(&boxes);
        SetStoreHooks(HubStoreHooks());
        LanguageManager = new LangMan();
    }
    void TearDown() override {
        delete hashRegManager;
        hashRegManager = nullptr;
        delete ProfileMan;
        ProfileMan = nullptr;
        delete SettingManager;
        SettingManager = nullptr;
        delete LanguageManager;
        LanguageManager = nullptr;
        SetStoreHooks(nullptr);
        SetOperatorPort(nullptr);
        EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front();
    }

    TempHubDir hub;
    NoBoxes boxes;
};

// Every text setting and the MOTD as one text each.
std::vector<std::string> SettingTexts(const SetMan &s) {
    std::vector<std::string> out;
    for (size_t i = 0; i < SETTXT_COUNT; i++) {
        out.push_back(std::string(SetMan::TextKey(i)) + "=" + Bytes(s.sTexts[i], s.ui16TextsLens[i]));
    }
    out.push_back("MOTD=" + Bytes(s.sMOTD, s.ui16MOTDLen));
    return out;
}

TEST_F(StoresRoundTrip, TextSettingsAndTheMotd) {
    // Ports and digits for the settings that take only those; the longest text of every row.
    std::string sPorts;
    while (sPorts.size() < 62) sPorts += "1;";
    sPorts += "11";
    const std::vector<std::string> values = Plus(Plus(kBlanks, EveryByte("|", 64)), {
        EveryByte("|", 256)[0], EveryByte("|$ ", 256)[0], std::string(5, 'x'), std::string(64, 'y'),
        std::string(256, 'z'), std::string(1024, 'w'), std::string(64, ' '), sPorts, "65535", " !\t#",
        std::string("a\0b", 3), std::string("\0", 1), std::string("fz1\0tail", 8),
    });
    std::vector<size_t> accepted(SETTXT_COUNT, 0);
    size_t szRounds = 0;
    for (const std::string &v : values) {
        SettingManager = new SetMan();
        SetMan &set = *SettingManager;
        const std::vector<std::string> before = SettingTexts(set);
        for (size_t i = 0; i < SETTXT_COUNT; i++) {
            set.SetText(i, v.data(), v.size());
            const bool bTaken = Bytes(set.sTexts[i], set.ui16TextsLens[i]) == v;
            accepted[i] += bTaken ? 1 : 0;
            // A text the store could not give back is refused now, never taken and lost later.
            if (v.find('\0') != std::string::npos) {
                EXPECT_EQ(SettingTexts(set)[i], before[i]) << SetMan::TextKey(i);
            }
        }
        set.SetMOTD(v.data(), v.size());
        const std::vector<std::string> stored = SettingTexts(set);
        set.SaveXML();
        delete SettingManager;  // saves again, as at the close

        SettingManager = new SetMan();
        SCOPED_TRACE("round " + std::to_string(szRounds));
        ExpectSame(SettingTexts(*SettingManager), stored);
        delete SettingManager;
        SettingManager = nullptr;
        szRounds++;
    }
    // The rounds reached the settings of the faults and every kind of row.
    EXPECT_GE(accepted[SETTXT_HubDescription], kBlanks.size());
    EXPECT_GE(accepted[SETTXT_ShareLimitMessage], kBlanks.size());
    EXPECT_GE(accepted[SETTXT_HubTopic], kBlanks.size() + 4);
    EXPECT_GE(accepted[SETTXT_RegisterServers], 1u + 4);
    EXPECT_GE(accepted[SETTXT_OpChatEmail], 4u);
    EXPECT_GE(accepted[SETTXT_ChatCommandsPrefixes], 4u);
    EXPECT_GE(accepted[SETTXT_TCPPorts], 2u);
    for (size_t i = 0; i < SETTXT_COUNT; i++) {
        if (i != SETTXT_Language) {
            EXPECT_GT(accepted[i], 0u) << SetMan::TextKey(i);
        }
    }

    // The MOTD is a file of its own bytes: a NUL and the longest MOTD come back too.
    SettingManager = new SetMan();
    std::string sMotd(SetMan::MOTD_MAX_LEN, '\0');
    for (size_t i = 0; i < sMotd.size(); i++) sMotd[i] = char(i % 256);
    SettingManager->SetMOTD(sMotd.data(), sMotd.size());
    const std::vector<std::string> stored = SettingTexts(*SettingManager);
    delete SettingManager;
    SettingManager = new SetMan();
    ExpectSame(SettingTexts(*SettingManager), stored);
    EXPECT_EQ(SettingManager->ui16MOTDLen, SetMan::MOTD_MAX_LEN);
}

// The profiles in order with their 256 flags, and every registration with the named rights it
// holds through its profile.
std::vector<std::string> ProfilesAndRegs() {
    std::vector<std::string> out;
    for (uint16_t i = 0; i < ProfileMan->iProfileCount; i++) {
        const ProfileItem *p = ProfileMan->ProfilesTable[i];
        std::string sFlags;
        for (int f = 0; f < ProfileManager::FLAG_COUNT; f++) sFlags += p->bPermissions[f] ? '1' : '0';
        out.push_back(std::to_string(i) + " [" + Bytes(p->sName) + "] " + sFlags);
    }
    for (const RegUser *r = hashRegManager->RegListS; r != nullptr; r = r->next) {
        std::string sRights;
        for (int f = 0; f < ProfileManager::PERMISSION_COUNT; f++) {
            sRights += ProfileMan->ProfileHasPermission(r->ui16Profile, f) ? '1' : '0';
        }
        out.push_back(Bytes(r->sNick) + " [" + Bytes(r->sPass) + "] " + std::to_string(r->ui16Profile) + " " + sRights);
    }
    return out;
}

TEST_F(StoresRoundTrip, ProfileNumbersNamesRightsAndRegistrations) {
    ProfileMan = new ProfileManager();  // the four defaults
    hashRegManager = new hashRegMan();
    hashRegManager->LoadXmlRegList();

    // The script of the fault: blankme, plainuser and the operator profile superop, then blankme
    // renamed to a blank, and a user in plainuser.
    ASSERT_EQ(ProfileMan->TryAddProfile("blankme"), 4);
    ASSERT_EQ(ProfileMan->TryAddProfile("plainuser"), 5);
    ASSERT_EQ(ProfileMan->TryAddProfile("superop"), 6);
    ProfileMan->SetPermission(6, ProfileManager::bIsOP, true);
    ProfileMan->SetPermission(6, ProfileManager::bAllowedOPChat, true);
    ProfileMan->SetPermission(5, ProfileManager::bEnterFullHub, true);
    ASSERT_TRUE(ProfileMan->ChangeProfileName(4, " ", 1));
    ASSERT_TRUE(hashRegManager->AddNewReg("victim", "pw", 5));
    ASSERT_TRUE(hashRegManager->AddNewReg("wsuser", " ", 3));

    // Then one more profile per name a script or the window may give (1..64 bytes of any kind),
    // each with rights of its own and a user holding it with a password of that kind.
    const std::vector<std::string> names = Plus(Plus(kBlanks, EveryByte("", 64)), {std::string(64, ' '), "|", "&#x20;"});
    const std::vector<std::string> passwords = Plus(Plus(kBlanks, EveryByte("|", 64)), {std::string(64, ' '), "&#x09;"});
    for (size_t i = 0; i < names.size(); i++) {
        const int32_t iNew = ProfileMan->TryAddProfile(("p" + std::to_string(i)).c_str());
        ASSERT_GE(iNew, 0);
        ASSERT_TRUE(ProfileMan->ChangeProfileName(uint16_t(iNew), names[i].data(), names[i].size()));
        for (int f = 0; f < ProfileManager::FLAG_COUNT; f++) {
            if ((f + i) % 3 == 0) ProfileMan->SetPermission(uint16_t(iNew), f, true);
        }
    }
    for (size_t i = 0; i < passwords.size(); i++) {
        ASSERT_EQ(CheckRegPass(passwords[i].data(), passwords[i].size(), true), RegValue::Ok);
        ASSERT_TRUE(hashRegManager->AddNewReg(("u" + std::to_string(i)).c_str(), passwords[i].c_str(),
                                              uint16_t((i * 5) % ProfileMan->iProfileCount)));
    }
    // A name with a NUL would come back cut, or, as "\0", not at all: refused.
    EXPECT_FALSE(ProfileMan->ChangeProfileName(5, "\0", 1));
    EXPECT_FALSE(ProfileMan->ChangeProfileName(5, "a\0b", 3));
    EXPECT_FALSE(ProfileMan->ChangeProfileName(5, "", 0));
    EXPECT_STREQ(ProfileMan->ProfilesTable[5]->sName, "plainuser");
    // A password changed as the window and ChangeReg change it.
    ASSERT_TRUE(hashRegManager->ChangeReg(hashRegManager->Find("u0", 2), "\t \t", 6));
    // A NUL cannot be given: the checks of the library and the windows refuse it first.
    EXPECT_EQ(CheckRegPass("a\0b", 3, true), RegValue::BadChar);
    EXPECT_EQ(CheckRegNick("a\0b", 3), RegValue::BadChar);

    const std::vector<std::string> stored = ProfilesAndRegs();
    ProfileMan->SaveProfiles();
    hashRegManager->SaveXmlRegList();
    delete hashRegManager;
    delete ProfileMan;  // saves the profiles again, as at the close

    ProfileMan = new ProfileManager();
    hashRegManager = new hashRegMan();
    hashRegManager->LoadXmlRegList();
    ExpectSame(ProfilesAndRegs(), stored);
    ASSERT_EQ(ProfileMan->iProfileCount, 7 + names.size());
    EXPECT_STREQ(ProfileMan->ProfilesTable[4]->sName, " ");
    const RegUser *victim = hashRegManager->Find("victim", 6);
    ASSERT_NE(victim, nullptr);
    EXPECT_EQ(victim->ui16Profile, 5);
    EXPECT_FALSE(ProfileMan->ProfileHasPermission(victim->ui16Profile, ProfileManager::bIsOP));
    const RegUser *ws = hashRegManager->Find("wsuser", 6);
    ASSERT_NE(ws, nullptr);
    EXPECT_STREQ(ws->sPass, " ");
}

// Every ban and range ban with all it holds.
std::vector<std::string> BanTexts(const hashBanMan &bans) {
    std::vector<std::string> out;
    for (const BanItem *lists[] = {bans.TempBanListS, bans.PermBanListS}; const BanItem *first : lists) {
        for (const BanItem *b = first; b != nullptr; b = b->next) {
            out.push_back(std::to_string(b->ui8Bits) + " " + b->sIp + " [" + Bytes(b->sNick) + "] [" + Bytes(b->sReason) + "] [" +
                          Bytes(b->sBy) + "] " + std::to_string(b->tempbanexpire));
        }
    }
    for (const RangeBanItem *r = bans.RangeBanListS; r != nullptr; r = r->next) {
        out.push_back(std::to_string(r->ui8Bits) + " " + r->sIpFrom + "-" + r->sIpTo + " [" + Bytes(r->sReason) + "] [" +
                      Bytes(r->sBy) + "] " + std::to_string(r->tempbanexpire));
    }
    return out;
}

TEST_F(StoresRoundTrip, BanTexts) {
    SettingManager = new SetMan();
    auto pBans = std::make_unique<hashBanMan>();
    hashBanMan &bans = *pBans;
    // Reasons up to 255 bytes and setters up to 63 are kept whole; the store cuts longer ones
    // when the ban is made, and what it keeps must come back.
    const std::vector<std::string> reasons = Plus(Plus(kBlanks, EveryByte("", 255)), {std::string(255, ' '), std::string(300, 'r')});
    const std::vector<std::string> setters = Plus(Plus(kBlanks, EveryByte("", 63)), {std::string(63, '\t'), std::string(70, 'b')});
    const std::vector<std::string> nicks = Plus(kBlanks, EveryByte("<", 64));
    const int64_t i64End = platform::CalendarNow() + 86400;
    for (size_t i = 0; i < reasons.size(); i++) {
        const std::string &by = setters[i % setters.size()];
        const std::string sIp = "10.1." + std::to_string(i) + ".1";
        ASSERT_EQ(bans.BanIp(nullptr, sIp.c_str(), reasons[i].c_str(), by.c_str(), i % 2 == 0), 0) << i;
        const std::string sTemp = "10.2." + std::to_string(i) + ".1";
        // Here the reason is the setter's text and the other way round.
        ASSERT_EQ(bans.TempBanIp(nullptr, sTemp.c_str(), by.c_str(), reasons[i].c_str(), 0, i64End, false), 0) << i;
        const std::string sFrom = "10.3." + std::to_string(i) + ".0", sTo = "10.3." + std::to_string(i) + ".255";
        ASSERT_TRUE(bans.RangeBan(sFrom.c_str(), (10u << 24) | (3u << 16) | (unsigned(i) << 8), sTo.c_str(),
                                  (10u << 24) | (3u << 16) | (unsigned(i) << 8) | 255u, reasons[i].c_str(), by.c_str(), false));
    }
    for (size_t i = 0; i < nicks.size(); i++) {
        ASSERT_TRUE(bans.NickBan(nullptr, nicks[i].c_str(), reasons[i % reasons.size()].c_str(),
                                 setters[i % setters.size()].c_str())) << i;
    }
    bans.SaveXmlBanList(true);
    const std::vector<std::string> stored = BanTexts(bans);
    ASSERT_EQ(stored.size(), 3 * reasons.size() + nicks.size());

    auto pLoaded = std::make_unique<hashBanMan>();
    pLoaded->LoadXmlBanList();
    ExpectSame(BanTexts(*pLoaded), stored);
    const BanItem *blank = pLoaded->FindPermNick(" ", 1);
    ASSERT_NE(blank, nullptr);
    EXPECT_STREQ(blank->sReason, " ");
    EXPECT_STREQ(blank->sBy, " ");
}

}  // namespace
