// quivand with scripts: a good script and a bad one enabled in cfg/Scripts.xml, another file
// only in the folder.
#include <gtest/gtest.h>

#include "tests/app/Hubprocess.h"

using namespace std::chrono_literals;

TEST(QuivandScripts, RunsTheGoodScriptLogsTheBadOneAndSavesTheList) {
    hubproc::HubProcess hub;
    TempHubDir &dir = hub.Dir();
    hub.WriteSettings({}, {{"LogScriptErrors", 1}});
    dir.Write("cfg/Scripts.xml",
              "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\" ?>\n<Scripts>\n"
              "<Script><Name>good.lua</Name><Enabled>1</Enabled></Script>\n"
              "<Script><Name>bad.lua</Name><Enabled>1</Enabled></Script>\n</Scripts>\n");
    dir.Write("scripts/good.lua",
              "local f = assert(io.open(os.getenv('QUIVAN_HOME') .. '/chunk-ran.txt', 'w'))\n"
              "f:write('good.lua ran')\nf:close()\n");
    dir.Write("scripts/bad.lua", "local x = \n");
    dir.Write("scripts/later.lua", "-- written, never listed\n");

    ASSERT_TRUE(hub.Start()) << hub.Output();
    for (int i = 0; i < 500 && !dir.Exists("chunk-ran.txt"); i++) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(dir.Read("chunk-ran.txt"), "good.lua ran");
    const std::string sLog = dir.Read("logs/script.log");
    EXPECT_NE(sLog.find("bad.lua:2: unexpected symbol near '<eof>'\n"), std::string::npos) << sLog;

    ASSERT_EQ(hub.Stop(), 0) << hub.Output();
    const std::string sList = dir.Read("cfg/Scripts.xml");
    EXPECT_NE(sList.find("<Name>good.lua</Name>\n        <Enabled>1</Enabled>"), std::string::npos) << sList;
    EXPECT_NE(sList.find("<Name>bad.lua</Name>\n        <Enabled>0</Enabled>"), std::string::npos) << sList;
    EXPECT_NE(sList.find("<Name>later.lua</Name>\n        <Enabled>0</Enabled>"), std::string::npos) << sList;
}
