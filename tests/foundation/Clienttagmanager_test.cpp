/*
 * Checks the table of client tags and names that a ClientTagMan reads from cfg/ClientTags.xml when
 * it is constructed. Each test therefore makes the temporary hub folder first, puts a file there
 * or leaves it out, and only then creates the manager. Slots turns the table into "tag=name"
 * strings for comparison. The tests also read the file back, since it is written only when it was
 * missing.
 */
#include "foundation/Clienttagmanager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/Tempdir.h"

namespace {

const char *const XmlHead = "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\" ?>\n";

std::string Client(const std::string &tag, const std::string &name) {
    return "<Client><ClientTag>" + tag + "</ClientTag><ClientName>" + name + "</ClientName></Client>";
}

std::string TagsXml(const std::string &body) { return std::string(XmlHead) + "<ClientTags>" + body + "</ClientTags>\n"; }

// Slots up to the first empty one, as "tag=name".
std::vector<std::string> Slots(const ClientTagMan &m) {
    std::vector<std::string> out;
    // A tag length of 0 marks the end of the table; the bound on i keeps the loop inside the array
    // if no slot is empty.
    for (int i = 0; i < ClientTagMan::SLOT_COUNT && m.cliTags[i].iTagLen != 0; i++) {
        EXPECT_EQ(size_t(m.cliTags[i].iTagLen), strlen(m.cliTags[i].sTag));
        out.push_back(std::string(m.cliTags[i].sTag) + "=" + m.cliTags[i].sName);
    }
    return out;
}

TEST(ClientTagMan, MissingFileGivesTheBuiltInPairsAndWritesThem) {
    TempHubDir hub;
    const std::vector<std::string> builtIn = {"++=DC++",       "DCGUI=Valknut", "DC=NMDC2",         "oDC=oDC",
                                              "DC:PRO=DC:PRO", "QuickDC=QuickDC", "LDC++=LDC++",     "R2++=R2++",
                                              "Goofy++=Goofy++", "PWDC++=PWDC++", "BDC++=BDC++",     "zK++=zK++"};
    {
        ClientTagMan m;
        EXPECT_EQ(Slots(m), builtIn);
        // The twelve pairs fill slots 0 to 11, so slot 12 is the first empty one.
        EXPECT_EQ(m.cliTags[12].iTagLen, 0);
    }
    const std::string file = hub.Read("cfg/ClientTags.xml");
    // With start position 0, rfind can match only at the very beginning, so this tests how the
    // file starts.
    EXPECT_EQ(file.rfind(XmlHead, 0), 0u);
    EXPECT_NE(file.find("<ClientTag>DCGUI</ClientTag>\n        <ClientName>Valknut</ClientName>"), std::string::npos);
    ClientTagMan reread;  // the written file gives the same table
    EXPECT_EQ(Slots(reread), builtIn);
    EXPECT_EQ(hub.Read("cfg/ClientTags.xml"), file);
}

TEST(ClientTagMan, FileOrderLimitsAndSkippedEntries) {
    TempHubDir hub;
    // 31 characters is the longest tag or name that is accepted. An entry with 32 is left out
    // whole, not cut.
    const std::string t31(31, 't'), t32(32, 'u');
    // Four of the seven entries survive, in file order. The name of the enclosing element does not
    // matter, as <Any> shows, but both tag and name must be there.
    const std::string xml = TagsXml(Client("DC", "Short") + Client("DCGUI", "Long") + Client(t32, "TooLongTag") +
                                    Client("X", std::string(32, 'n')) + Client(t31, std::string(31, 'm')) +
                                    "<Client><ClientTag>NoName</ClientTag></Client>" + "<Any>" +
                                    "<ClientTag>Y</ClientTag><ClientName>AnyName</ClientName></Any>");
    hub.Write("cfg/ClientTags.xml", xml);
    ClientTagMan m;
    EXPECT_EQ(Slots(m), (std::vector<std::string>{"DC=Short", "DCGUI=Long", t31 + "=" + std::string(31, 'm'), "Y=AnyName"}));
    EXPECT_EQ(hub.Read("cfg/ClientTags.xml"), xml);  // never rewritten
}

TEST(ClientTagMan, AtMost255SlotsAreFilled) {
    TempHubDir hub;
    std::string body;
    // T0 to T254 take slots 0 to 254, the other 45 are ignored, and slot 255 stays empty as the
    // end mark.
    for (int i = 0; i < 300; i++) body += Client("T" + std::to_string(i), "N" + std::to_string(i));
    hub.Write("cfg/ClientTags.xml", TagsXml(body));
    ClientTagMan m;
    EXPECT_EQ(Slots(m).size(), 255u);
    EXPECT_STREQ(m.cliTags[254].sTag, "T254");
    EXPECT_EQ(m.cliTags[255].iTagLen, 0);
}

TEST(ClientTagMan, FileWithoutRootGivesAnEmptyTableAndIsKept) {
    TempHubDir hub;
    // The file exists but has the wrong root, so the built-in pairs do not step in; they are for a
    // missing file.
    const std::string xml = std::string(XmlHead) + "<Tags>" + Client("++", "DC++") + "</Tags>\n";
    hub.Write("cfg/ClientTags.xml", xml);
    ClientTagMan m;
    EXPECT_EQ(m.cliTags[0].iTagLen, 0);
    EXPECT_EQ(hub.Read("cfg/ClientTags.xml"), xml);
}

}  // namespace
