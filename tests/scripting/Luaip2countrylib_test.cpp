// The IP2Country library on a serving hub whose country table was read from a small
// cfg/ip-to-country.csv: codes and names of addresses, and of users by the country they got at
// login.
#include "tests/scripting/Corefixture.h"

using hubtest::Client;
using scripttest::CoreLibTest;
using scripttest::Values;

namespace {

class Ip2CountryTest : public CoreLibTest {
protected:
    void ConfigureMore() override {
        // 127.0.0.0/8 is Germany here; 10.0.0.0/8 Sweden.
        dir.Write("cfg/ip-to-country.csv", "\"2130706432\",\"2147483647\",\"DE\",\"DEU\",\"GERMANY\"\n"
                                           "\"167772160\",\"184549375\",\"SE\",\"SWE\",\"SWEDEN\"\n");
    }
};

TEST_F(Ip2CountryTest, CodesAndNames) {
    Client &alice = Online("alice");
    (void)alice;
    const std::pair<const char *, Values> rows[] = {
        {"return IP2Country.GetCountryCode('10.1.2.3')", {"'SE'"}},
        {"return IP2Country.GetCountryName('10.1.2.3')", {"'Sweden'"}},
        {"return IP2Country.GetCountryCode('1.2.3.4'), IP2Country.GetCountryName('1.2.3.4')", {"'?\?'", "'Unknown'"}},
        {"return IP2Country.GetCountryCode(''), IP2Country.GetCountryName('1.2.3.4.5')", {"nil", "nil"}},
        {"return IP2Country.GetCountryName(Core.GetUser('alice'))", {"'Germany'"}},
        {"return IP2Country.GetCountryName({uptr = Core.GetUser('alice').uptr, sNick = 'bob'})", {"nil"}},
        {"return IP2Country.GetCountryCode(5)", {"error: bad argument to 'GetCountryCode' (string expected, got number)"}},
        {"return IP2Country.GetCountryName(true)",
         {"error: bad argument to 'GetCountryName' (string or table expected, got boolean)"}},
        {"return IP2Country.GetCountryName({uptr = 1})",
         {"error: bad argument #1 to 'GetCountryName' (it's not user table)"}},
        {"return IP2Country.GetCountryCode('1.2.3.4', 1)",
         {"error: bad argument count to 'GetCountryCode' (1 expected, got 2)"}},
        {"return IP2Country.GetCountryName()", {"error: bad argument count to 'GetCountryName' (1 expected, got 0)"}},
    };
    for (const auto &[sCode, result] : rows) EXPECT_EQ(Lua(sCode), result) << sCode;

    // A user who left: nil; a user whose address lies in no range: the stored unknown country.
    EXPECT_EQ(Lua("kept = Core.GetUser('alice')"), Values{});
    User *u = Find("alice");
    ASSERT_NE(u, nullptr);
    u->ui8Country = 246;
    EXPECT_EQ(Lua("return IP2Country.GetCountryName(kept)"), Values{"'Unknown'"});
    alice.Close();
    ASSERT_TRUE(RunUntil([&] { return Find("alice") == nullptr; }));
    EXPECT_EQ(Lua("return IP2Country.GetCountryName(kept)"), Values{"nil"});
}

}  // namespace
