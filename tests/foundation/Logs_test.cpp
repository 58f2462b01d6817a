/*
 * Checks the hub's log writers and the small file helpers beside them, each against a temporary
 * hub folder. AppendLog adds a timestamped line to system.log or script.log and hands system lines
 * to an optional UDP callback, while AppendDebugLog writes debug.log. The format checks,
 * allocation reports and failed saves all report through debug.log, so their tests read that file
 * back. The rest covers telling files from folders, replacing a file as a whole, and carrying
 * windows-1252 bytes through XML.
 */
#include "foundation/Logs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "foundation/Atomicfile.h"
#include "foundation/Xmlfile.h"
#include "tests/support/Tempdir.h"

namespace {

// The callback is a free function without state of its own, so the lines it receives gather here.
// A test that installs it must clear this first.
std::vector<std::string> gUdp;
void CaptureUdp(const char* s, size_t n) { gUdp.emplace_back(s, n); }

}  // namespace

TEST(Logs, LineFormatsAndLineEnds) {
    TempHubDir hub;
    AppendLog(string("Serving started"));
    bool script = true;
    AppendLog(string("script error"), script);
    AppendDebugLog(string("[ERR] x"));
    // The formats differ in their line ends: system and script lines close with \n, debug lines
    // with \r\n.
    std::regex sys(R"(^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d - Serving started\n$)");
    std::regex scr(R"(^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d - script error\n$)");
    std::regex dbg(R"(^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d - \[ERR\] x\r\n$)");
    EXPECT_TRUE(std::regex_match(hub.Read("logs/system.log"), sys)) << hub.Read("logs/system.log");
    EXPECT_TRUE(std::regex_match(hub.Read("logs/script.log"), scr));
    EXPECT_TRUE(std::regex_match(hub.Read("logs/debug.log"), dbg));
}

TEST(Logs, SystemLinesGoToUdpListenersScriptLinesDoNot) {
    TempHubDir hub;
    gUdp.clear();
    pLogToUdpDebug = CaptureUdp;
    // Lengths 999 and 1000 show that lines of this size arrive uncut. The callback gets the "[LOG]
    // " prefix but neither the timestamp nor the line end.
    AppendLog(string(std::string(999, 'a').c_str()));
    AppendLog(string(std::string(1000, 'b').c_str()));
    bool script = true;
    AppendLog(string("never to udp"), script);
    // Uninstalled before the assertions, because a failing ASSERT_EQ returns at once and would
    // leave the callback set for later tests.
    pLogToUdpDebug = nullptr;
    ASSERT_EQ(gUdp.size(), 2u);
    EXPECT_EQ(gUdp[0], "[LOG] " + std::string(999, 'a'));
    EXPECT_EQ(gUdp[1], "[LOG] " + std::string(1000, 'b'));
}

TEST(Logs, MissingLogsFolderLosesLinesQuietly) {
    TempHubDir hub;
    // rmdir removes only an empty folder, so this has to come before anything is logged.
    rmdir(hub.File("logs").c_str());
    AppendLog(string("lost"));
    AppendDebugLog(string("lost"));
    EXPECT_FALSE(hub.Exists("logs/system.log"));
}

TEST(Logs, FormatChecks) {
    TempHubDir hub;
    // last is the newest formatting result, total the running length and max the buffer size. With
    // max 100 a length of 99 passes and 100 fails, as the terminator needs the last byte. A max of
    // 0 turns the upper check off, so 5000 passes.
    struct Case {
        int last, total;
        size_t max;
        bool ok;
        const char* line;
    } cases[] = {
        {0, 0, 100, false, "sprintf low value 0 in T1"},
        {-1, -1, 100, false, "sprintf low value -1 in T1"},
        {100, 100, 100, false, "sprintf high value 100/100 in T1"},
        {99, 99, 100, true, nullptr},
        {5000, 5000, 0, true, nullptr},
        {10, 100, 100, false, "sprintf high value 100/100 in T1"},  // the running total is reported
    };
    for (const auto& c : cases) {
        // Emptied for each case, so that a message from an earlier one cannot satisfy or spoil the
        // check.
        hub.Write("logs/debug.log", "");
        bool ok = c.last == c.total ? CheckFormatResult(c.last, c.max, "T1")
                                    : CheckFormatResultAt(c.last, c.total, c.max, "T1");
        EXPECT_EQ(ok, c.ok) << c.last << "/" << c.total;
        std::string log = hub.Read("logs/debug.log");
        if (c.line) {
            EXPECT_NE(log.find(std::string(" - ") + c.line + "\r\n"), std::string::npos) << log;
        } else {
            EXPECT_TRUE(log.empty()) << log;
        }
    }
}

TEST(Logs, MemoryFiguresAndAllocationReport) {
    TempHubDir hub;
    string m = MemoryUsageText();
    // The figures vary by machine, so only their layout is fixed. The dot does not match a line
    // break, which keeps each pair of figures on its own line.
    EXPECT_TRUE(std::regex_search(m.c_str(), std::regex("^\r\nMem usage \\(Peak\\): .+ \\(.+\\)\r\nVM size \\(Peak\\): .+ \\(.+\\)$")))
        << m.c_str();
    ReportAllocFailure("UDPThread", 1);
    std::string log = hub.Read("logs/debug.log");
    // The report is the failure line followed directly by the text of MemoryUsageText, whose
    // leading \r\n separates the two.
    EXPECT_NE(log.find(" - [BUF] Cannot allocate UDPThread! 1\r\nMem usage (Peak): "), std::string::npos) << log;
}

TEST(LogsDeathTest, FatalAllocationEndsWithExitCodeOne) {
    TempHubDir hub;
    // The statement runs in a child process that exits. Its log line lands in the folder on disk,
    // where the parent can read it afterwards.
    EXPECT_EXIT(FatalAllocFailure("ServerMan", 1), testing::ExitedWithCode(1), "");
    EXPECT_NE(hub.Read("logs/debug.log").find("[BUF] Cannot allocate ServerMan! 1"), std::string::npos);
}

TEST(Files, ExistingFileAndDir) {
    TempHubDir hub;
    hub.Write("cfg/a.txt", "x");
    chmod(hub.File("texts").c_str(), 0555);  // read-only folder is still a folder
    EXPECT_TRUE(IsExistingFile(hub.File("cfg/a.txt").c_str()));
    EXPECT_FALSE(IsExistingFile(hub.File("texts").c_str()));
    EXPECT_TRUE(IsExistingDir(hub.File("texts").c_str()));
    EXPECT_FALSE(IsExistingDir(hub.File("cfg/a.txt").c_str()));
    EXPECT_FALSE(IsExistingFile(hub.File("nope").c_str()));
    chmod(hub.File("texts").c_str(), 0755);
}

TEST(AtomicFile, SaveReplacesWholeAndFailureKeepsOldFile) {
    TempHubDir hub;
    string path(hub.File("cfg/x.xml").c_str());
    ASSERT_TRUE(SaveFileAtomically(path, "old", 3));
    // The second save replaces both content and permissions: the file ends up 0600 whatever mode
    // the first save gave it.
    ASSERT_TRUE(SaveFileAtomically(path, "newer", 5, 0600));
    EXPECT_EQ(hub.Read("cfg/x.xml"), "newer");
    struct stat st {};
    stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A folder in the way of the temporary file's rename target: the save fails, the old stays.
    string bad(hub.File("cfg/missing/y.xml").c_str());
    // cfg/missing is not created on demand, so this save has nowhere to write. It must report
    // false and log the failure.
    EXPECT_FALSE(SaveFileAtomically(bad, "z", 1));
    EXPECT_NE(hub.Read("logs/debug.log").find("[ERR] Cannot save "), std::string::npos);
    EXPECT_EQ(hub.Read("cfg/x.xml"), "newer");
}

TEST(XmlFile, RoundTripKeepsBytesAndDeclaration) {
    TempHubDir hub;
    TiXmlDocument doc;
    NewXmlDocument(doc);
    TiXmlElement* root = new TiXmlElement("Root");
    XmlAddChildText(root, "Name", "caf\xe9 <&>");
    // The document takes ownership of root here, so the test must not delete it.
    doc.LinkEndChild(root);
    string path(hub.File("cfg/t.xml").c_str());
    ASSERT_TRUE(SaveXmlFile(doc, path));
    std::string raw = hub.Read("cfg/t.xml");
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
    EXPECT_EQ(raw.rfind("<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\" ?>", 0), 0u) << raw;
    // The byte is stored as it is, not as a character reference, while the markup characters must
    // be escaped for the reload below to return them.
    EXPECT_NE(raw.find("caf\xe9"), std::string::npos);
    TiXmlDocument back;
    ASSERT_TRUE(LoadXmlFile(back, path));
    EXPECT_STREQ(XmlChildText(back.RootElement(), "Name"), "caf\xe9 <&>");
    hub.Write("cfg/bad.xml", "<Root><Name>x</Root>");
    EXPECT_FALSE(LoadXmlFile(back, string(hub.File("cfg/bad.xml").c_str())));
    EXPECT_FALSE(LoadXmlFile(back, string(hub.File("cfg/none.xml").c_str())));
}
