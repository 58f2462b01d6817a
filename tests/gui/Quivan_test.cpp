// End-to-end runs of the built quivan (offscreen) in a hub folder of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/Scriptedhub.h"
#include "tests/server/Freeport.h"
#include "tests/support/Spawn.h"
#include "tests/support/Tempdir.h"

namespace {

using namespace std::chrono_literals;

// The shutdown test deletes these while the hub runs and expects each of them to be back after it
// has ended.
const char *const SAVED_FILES[] = {"cfg/Settings.xml", "cfg/Profiles.xml", "cfg/Motd.txt",
                                   "cfg/BanList.xml",  "cfg/RegisteredUsers.xml", "cfg/Scripts.xml"};

// Runs one quivan process at a time on a free port and a temporary folder. `pid` is above zero
// while a child is still to be waited for and -1 otherwise; whoever reaps the child sets it back.
class QuivanTest : public testing::Test {
protected:
    void SetUp() override {
        const char *sBin = getenv("QUIVAN_BINARY_DIR");
        sProgram = std::string(sBin != nullptr ? sBin : ".") + "/quivan";
        if (access(sProgram.c_str(), X_OK) != 0) GTEST_SKIP() << "quivan is not built";
        port = testports::FreePort();
    }
    void TearDown() override {
        // Catches a child left by a test that stopped early. The check matters: kill() with -1
        // would signal every process this user may signal.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // Fixes the address and the port, so the test knows where to connect, and leaves AutoStart as
    // the one setting that the cases vary.
    void WriteSettings(bool bAutoStart) {
        dir.Write("cfg/Settings.xml",
                  "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\" ?>\n<Quivan>\n"
                  "    <Booleans>\n        <Bool Name=\"AutoStart\">" + std::string(bAutoStart ? "1" : "0") +
                      "</Bool>\n    </Booleans>\n"
                  "    <Strings>\n        <String Name=\"HubAddress\">127.0.0.1</String>\n"
                  "        <String Name=\"TCPPorts\">" + std::to_string(port) + "</String>\n"
                  "    </Strings>\n</Quivan>\n");
    }
    bool Start(const std::vector<std::string> &switches) {
        std::vector<std::string> args = {sProgram};
        args.insert(args.end(), switches.begin(), switches.end());
        std::vector<std::string> env = testspawn::EnvironWith("QUIVAN_HOME", dir.Path());
        env.push_back("QT_QPA_PLATFORM=offscreen");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        const std::string sErr = dir.File("stderr.txt");
        // Failed checks print this file. It is truncated at each start, so in a test with several
        // starts it holds the messages of the latest run.
        posix_spawn_file_actions_addopen(&fa, 2, sErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const bool bOk = testspawn::Spawn(pid, args, env, &fa) == 0;
        posix_spawn_file_actions_destroy(&fa);
        return bOk;
    }
    // True once the hub accepts on its port (false when the program ended or 10 s passed).
    bool Listening() {
        for (int i = 0; i < 1000; i++) {
            if (testports::CanConnect(port)) return true;
            // The program ended before it listened. waitpid() has reaped it, so the number is
            // forgotten: the system may give it to another process, which TearDown() would then
            // kill.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // The exit code after SIGTERM, or -1 when it did not end in 10 s.
    int TerminateAndWait() {
        kill(pid, SIGTERM);
        for (int i = 0; i < 1000; i++) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                // A child ended by a signal has no exit code and also gives -1, so a crash on
                // shutdown cannot pass for a clean end.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    TempHubDir dir;
    std::string sProgram;
    uint16_t port = 0;
    pid_t pid = -1;
    int status = 0;
};

TEST_F(QuivanTest, AutostartServesAndSigtermSavesEverythingAndEndsWithZero) {
    WriteSettings(false);
    ASSERT_TRUE(Start({"/autostart"}));
    ASSERT_TRUE(Listening()) << dir.Read("stderr.txt");
    // With the files removed after the start, those found below can only have been written during
    // the shutdown.
    for (const char *s : SAVED_FILES) remove(dir.File(s).c_str());
    EXPECT_EQ(TerminateAndWait(), 0) << dir.Read("stderr.txt");
    for (const char *s : SAVED_FILES) EXPECT_TRUE(dir.Exists(s)) << s;
    const std::string sLog = dir.Read("logs/system.log");
    EXPECT_NE(sLog.find("Serving started"), std::string::npos);
    EXPECT_NE(sLog.find("Serving stopped (Windows shutdown)"), std::string::npos);
    EXPECT_EQ(sLog.find("Serving stopped (UL:"), std::string::npos);  // no stop ran
}

TEST_F(QuivanTest, ServesWhenAutoStartOrTheSwitchAsksUnlessForbidden) {
    struct Case {
        bool bAutoStart;
        std::vector<std::string> switches;
        bool bServes;
    };
    // The last two rows show that the forbidding switch wins, over the setting as well as over the
    // opposite switch, and that its case does not matter.
    const Case cases[] = {
        {false, {}, false},
        {true, {}, true},
        {true, {"/NoAutoStart"}, false},
        {false, {"/autostart", "/noautostart"}, false},
    };
    for (const Case &c : cases) {
        WriteSettings(c.bAutoStart);
        ASSERT_TRUE(Start(c.switches));
        if (c.bServes) {
            EXPECT_TRUE(Listening()) << dir.Read("stderr.txt");
        } else {
            // Give it the time a start would take, then look.
            std::this_thread::sleep_for(1500ms);
            EXPECT_FALSE(testports::CanConnect(port));
        }
        // A hub that is not serving must end with 0 too. The child is reaped here before the next
        // round's Start() overwrites `pid`.
        EXPECT_EQ(TerminateAndWait(), 0);
    }
}

// tests/app/scripts/busytimer.lua: a 10 ms timer whose handler takes 20 ms, due again whenever
// it returns. Chat still goes through and SIGTERM ends the program at once.
TEST_F(QuivanTest, AnOverrunningScriptTimerLeavesRoomForSocketsAndSigterm) {
    WriteSettings(false);
    const std::string sScript = scriptedhub::SourceFile("tests/app/scripts/busytimer.lua");
    ASSERT_FALSE(sScript.empty());
    dir.Write("scripts/busytimer.lua", sScript);
    dir.Write("cfg/Scripts.xml",
              "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\" ?>\n<Scripts>\n"
              "<Script><Name>busytimer.lua</Name><Enabled>1</Enabled></Script>\n</Scripts>\n");
    ASSERT_TRUE(Start({"/autostart"}));
    ASSERT_TRUE(Listening()) << dir.Read("stderr.txt");
    // Waits up to 10 s for the script's file, so that the chat and the signal are tried only after
    // the script has run.
    for (int i = 0; i < 1000 && !dir.Exists("busy.txt"); i++) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(dir.Exists("busy.txt")) << dir.Read("stderr.txt");

    hubproc::NmdcConn alice, bob;
    ASSERT_TRUE(hubproc::Connect(alice, hubproc::Loopback(1), port));
    ASSERT_TRUE(hubproc::Login(alice, "alice"));
    ASSERT_TRUE(hubproc::Connect(bob, hubproc::Loopback(1), port));
    ASSERT_TRUE(hubproc::Login(bob, "bob"));
    // The bar ends a command on the wire and is not part of the text that bob receives.
    alice.Send("<alice> still there?|");
    EXPECT_TRUE(hubproc::WaitFor(bob, [](const std::string &s) { return s == "<alice> still there?"; }, 5000ms));

    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(TerminateAndWait(), 0) << dir.Read("stderr.txt");
    // Much tighter than the 10 s that TerminateAndWait() allows, so a signal held up behind the
    // script's timer fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

}  // namespace
