/*
 * Checks the list of reserved nicks: how it is filled from cfg/ReservedNicks.xml, how nicks are
 * looked up, and who may add or remove them. The manager loads in its constructor, so each test
 * first creates the temporary hub directory and writes the file, if it needs one. New entries go
 * to the head, which makes the expected lists the reverse of the file's order.
 */
#include "foundation/Resnickmanager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/Utility.h"
#include "tests/support/Tempdir.h"

namespace {

// Hashes the nick as the caller spells it, so a lookup in another letter case puts the hash to the
// test along with the comparison.
bool Reserved(const ResNickMan &m, const char *nick) { return m.CheckReserved(nick, NickHash(nick, strlen(nick))); }

// Entries from the head (newest first) as "nick" or "nick*" for script ones.
std::vector<std::string> Entries(const ResNickMan &m) {
    std::vector<std::string> out;
    for (auto *e = m.ReservedNicks; e != nullptr; e = e->next) out.push_back(std::string(e->sNick) + (e->bFromScript ? "*" : ""));
    return out;
}

const char *const XmlHead = "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\" ?>\n";

TEST(ResNickMan, MissingFileReservesTheDefaultsAndWritesThem) {
    TempHubDir hub;
    ResNickMan m;
    EXPECT_EQ(Entries(m), (std::vector<std::string>{"OpChat", "Quivan", "Client", "Admin", "Hub-Security"}));
    EXPECT_TRUE(Reserved(m, "hub-security"));
    const std::string file = hub.Read("cfg/ReservedNicks.xml");
    EXPECT_EQ(file.rfind(XmlHead, 0), 0u);
    // Each search starts at the previous match, so the test fails if the nicks are written in
    // another order.
    size_t pos = 0;
    for (const char *nick : {"Hub-Security", "Admin", "Client", "Quivan", "OpChat"}) {
        size_t at = file.find(std::string("<ReservedNick>") + nick + "</ReservedNick>", pos);
        ASSERT_NE(at, std::string::npos) << nick;
        pos = at;
    }
}

TEST(ResNickMan, ExistingFileIsReadInOrderAndNeverRewritten) {
    TempHubDir hub;
    // Six elements give three entries: "Admin" repeats "admin", the empty element and the one
    // holding only a child have no text of their own, and "Extra" counts although its element has
    // another name.
    const std::string xml = std::string(XmlHead) +
                            "<ReservedNicks><ReservedNick>admin</ReservedNick><ReservedNick>Admin</ReservedNick>"
                            "<Other>Extra</Other><ReservedNick></ReservedNick><ReservedNick><b>x</b></ReservedNick>"
                            "<ReservedNick>Bot\xE9</ReservedNick></ReservedNicks>\n";
    hub.Write("cfg/ReservedNicks.xml", xml);
    {
        ResNickMan m;
        EXPECT_EQ(Entries(m), (std::vector<std::string>{"Bot\xE9", "Extra", "admin"}));
        EXPECT_TRUE(Reserved(m, "ADMIN"));
        EXPECT_TRUE(Reserved(m, "bot\xE9"));
        EXPECT_FALSE(Reserved(m, "BOT\xC9"));  // only A-Z fold
        EXPECT_FALSE(Reserved(m, "Quivan"));   // defaults only when the file cannot be read
        m.AddReservedNick("ScriptBot", true);
        m.AddReservedNick("HubBot");
    }
    // Read after m is destroyed, so that a save made by its destructor would show too.
    EXPECT_EQ(hub.Read("cfg/ReservedNicks.xml"), xml);
    ResNickMan again;
    EXPECT_FALSE(Reserved(again, "ScriptBot"));  // nothing reserved at run time is kept
    EXPECT_FALSE(Reserved(again, "HubBot"));
}

TEST(ResNickMan, FileWithoutRootReservesNothingAndIsKept) {
    TempHubDir hub;
    const std::string xml = std::string(XmlHead) + "<Nicks><ReservedNick>A</ReservedNick></Nicks>\n";
    hub.Write("cfg/ReservedNicks.xml", xml);
    ResNickMan m;
    // Not even the defaults are reserved, because the file itself could be read.
    EXPECT_EQ(m.ReservedNicks, nullptr);
    EXPECT_EQ(hub.Read("cfg/ReservedNicks.xml"), xml);
}

TEST(ResNickMan, AddAndDeleteRules) {
    TempHubDir hub;
    ResNickMan m;
    m.AddReservedNick("opchat", true);  // reserved already: nothing changes
    EXPECT_EQ(Entries(m).front(), "OpChat");

    m.DelReservedNick("OpChat", true);  // a script cannot free the hub's nick
    EXPECT_TRUE(Reserved(m, "OpChat"));
    m.DelReservedNick("opchat", false);  // removal compares letter case
    EXPECT_TRUE(Reserved(m, "OpChat"));
    m.DelReservedNick("OpChat", false);
    EXPECT_FALSE(Reserved(m, "OpChat"));

    m.AddReservedNick("LuaBot", true);
    m.AddReservedNick("Second", true);
    EXPECT_EQ(Entries(m).front(), "Second*");
    m.DelReservedNick("LuaBot", true);
    EXPECT_FALSE(Reserved(m, "LuaBot"));
    // The list is now Second, Quivan, Client, Admin, Hub-Security. Removing both ends tests the
    // head pointer and the last link, and the middle three must stay joined.
    m.DelReservedNick("Hub-Security", false);  // the tail entry
    m.DelReservedNick("Second", true);         // the head entry
    EXPECT_EQ(Entries(m), (std::vector<std::string>{"Quivan", "Client", "Admin"}));
}

}  // namespace
