// End-to-end runs of the built quivand in a hub folder of its own (QUIVAN_HOME).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Settingmanager.h"
#include "tests/server/Freeport.h"
#include "tests/support/Spawn.h"
#include "tests/support/Tempdir.h"
#include "tests/support/Textcount.h"

namespace {

using namespace std::chrono_literals;

using testports::CanConnect;
using testports::FreePort;

// A listening socket that keeps a port taken.
struct PortHolder {
    // The zeroed address means every local interface, so the port counts as taken whichever
    // address the hub tries to bind. Check bOk before relying on that: it is true only when both
    // bind and listen succeeded. The port stays taken until the destructor closes the socket, so
    // the holder has to outlive the hub's run.
    explicit PortHolder(uint16_t port) {
        s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        bOk = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(s, 1) == 0;
    }
    ~PortHolder() { close(s); }
    int s;
    bool bOk;
};

// Each test has its own folder and tracks one child process at a time through pid_. The usual
// order is WriteSettings, Launch, a wait for some sign of life, a signal, then WaitExit. The
// settings have to be on disk before Launch.
class QuivandTest : public testing::Test {
protected:
    // Writes cfg/Settings.xml through the settings store itself (only values off their defaults).
    void WriteSettings(const std::vector<std::pair<size_t, std::string>> &texts) {
        SetMan *pSet = new SetMan();
        // The global points at this object only while it is filled and saved, and is cleared
        // before the delete so that no dangling pointer stays behind in the test process.
        SettingManager = pSet;
        pSet->bUpdateLocked = true;  // no side effects: nothing serves here
        for (const auto &t : texts) pSet->SetText(t.first, t.second.c_str());
        pSet->SaveXML();
        SettingManager = nullptr;
        delete pSet;
        // The log starts out empty, so whatever a test finds in it comes from the run that
        // follows.
        dir_.Write("logs/system.log", "");
    }

    // Starts quivand in the hub folder; stderr goes to <dir>/stderr.txt.
    void Launch(const std::vector<std::string> &args = {}) {
        const std::string bin = testspawn::QuivandPath();
        std::vector<std::string> argStore = {bin};
        // The program's own path goes first as argv[0]; the switches follow it.
        argStore.insert(argStore.end(), args.begin(), args.end());

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        const std::string sErr = dir_.File("stderr.txt");
        // The redirections take effect in the child alone, so the test's own output is untouched.
        // O_TRUNC drops the stderr text of any earlier launch in the same folder.
        posix_spawn_file_actions_addopen(&fa, 2, sErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        ASSERT_EQ(testspawn::Spawn(pid_, argStore, testspawn::EnvironWith("QUIVAN_HOME", dir_.Path()), &fa), 0) << bin;
        posix_spawn_file_actions_destroy(&fa);
    }

    // Exit code, or -1 when it did not end within the limit (it is then killed).
    int WaitExit(std::chrono::milliseconds limit = 10000ms) {
        auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            // WNOHANG makes waitpid return 0 while the child still runs, which leads to another
            // round until the deadline.
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                // The child is reaped here and its number may be reused, so forgetting it keeps
                // TearDown from signalling an unrelated process.
                pid_ = -1;
                // A death by signal gives 128 plus its number, as shells do: an unhandled SIGTERM
                // (15) gives 143, which cannot pass for a clean exit with 0.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        kill(pid_, SIGKILL);
        // SIGKILL cannot be caught, so this blocking wait ends and leaves no zombie.
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
    }

    bool WaitListening(uint16_t port) {
        // 500 tries with 10 ms between them give the hub at least five seconds to open the port.
        for (int i = 0; i < 500; i++) {
            if (CanConnect(port)) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // The listeners open before the start-up has finished writing its log line.
    bool WaitForLog(const std::string &sText) {
        for (int i = 0; i < 500; i++) {
            if (dir_.Read("logs/system.log").find(sText) != std::string::npos) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    void TearDown() override {
        // A child is left over only when a test ended before WaitExit. The check matters because
        // kill with -1 would signal every process the user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    TempHubDir dir_;
    pid_t pid_ = -1;
};

TEST_F(QuivandTest, DefaultsCannotResolveTheHubAddress) {
    // With no texts given, the hub address keeps its default, a placeholder that is no host name,
    // so start-up has to fail with exit code 1.
    WriteSettings({});
    Launch();
    EXPECT_EQ(WaitExit(), 1);
    const std::string sErr = dir_.Read("stderr.txt");
    EXPECT_NE(sErr.find("Resolving of hostname '<Enter hub address here>' has failed."), std::string::npos) << sErr;
    EXPECT_EQ(dir_.Read("logs/system.log").find("Serving started"), std::string::npos);
}

TEST_F(QuivandTest, ServesTheFreePortsAndStopsOnSigterm) {
    const uint16_t port = FreePort(), taken = FreePort();
    PortHolder holder(taken);
    ASSERT_TRUE(holder.bOk);
    // The ports are joined with a semicolon, free one first, as in "5001;5002". One usable port is
    // enough for the hub to serve.
    WriteSettings({{SETTXT_HubAddress, "127.0.0.1"}, {SETTXT_TCPPorts, std::to_string(port) + ";" + std::to_string(taken)}});
    Launch();
    ASSERT_TRUE(WaitListening(port));
    ASSERT_TRUE(WaitForLog(" - Serving started\n"));
    EXPECT_EQ(CountOf(dir_.Read("logs/system.log"), " - Serving started\n"), 1u);
    // The port it could not bind was reported and skipped.
    EXPECT_NE(dir_.Read("stderr.txt").find("Server socket bind error: WSAEADDRINUSE (10048) for port: " + std::to_string(taken)),
              std::string::npos);

    kill(pid_, SIGTERM);
    EXPECT_EQ(WaitExit(), 0);
    const std::string sLog = dir_.Read("logs/system.log");
    EXPECT_EQ(CountOf(sLog, " - Serving stopped (UL: "), 1u) << sLog;
    for (const char *sDir : {"cfg", "logs", "scripts", "texts"}) EXPECT_TRUE(dir_.Exists(sDir)) << sDir;
    for (const char *sFile : {"cfg/Settings.xml", "cfg/Motd.txt", "cfg/Profiles.xml", "cfg/BanList.xml", "cfg/RegisteredUsers.xml"}) {
        EXPECT_TRUE(dir_.Exists(sFile)) << sFile;
    }
    EXPECT_FALSE(CanConnect(port));
}

TEST_F(QuivandTest, SecondSignalDuringTheStopIsIgnored) {
    const uint16_t port = FreePort();
    WriteSettings({{SETTXT_HubAddress, "127.0.0.1"}, {SETTXT_TCPPorts, std::to_string(port)}});
    Launch();
    ASSERT_TRUE(WaitListening(port));
    kill(pid_, SIGTERM);
    // This is sent without waiting, while the first signal may still be in progress. Until
    // WaitExit reaps the child its number stays valid, even if it has already ended. Exit code 0
    // and a single "Serving stopped" show that the stop ran once and was not cut short.
    kill(pid_, SIGINT);
    EXPECT_EQ(WaitExit(), 0);
    EXPECT_EQ(CountOf(dir_.Read("logs/system.log"), "Serving stopped"), 1u);
}

TEST_F(QuivandTest, EveryPortTakenMeansNoValidPort) {
    const uint16_t taken = FreePort();
    PortHolder holder(taken);
    ASSERT_TRUE(holder.bOk);
    // The only port listed is the held one, so unlike the mixed list above nothing is left to
    // serve on and the start fails.
    WriteSettings({{SETTXT_HubAddress, "127.0.0.1"}, {SETTXT_TCPPorts, std::to_string(taken)}});
    Launch();
    EXPECT_EQ(WaitExit(), 1);
    EXPECT_NE(dir_.Read("stderr.txt").find("No valid TCP port specified!"), std::string::npos);
    EXPECT_EQ(dir_.Read("logs/system.log").find("Serving started"), std::string::npos);
}

TEST_F(QuivandTest, NoAutostartWaitsAndClosesOnSignal) {
    const uint16_t port = FreePort();
    WriteSettings({{SETTXT_HubAddress, "127.0.0.1"}, {SETTXT_TCPPorts, std::to_string(port)}});
    Launch({"/NoAutoStart"});
    // Nothing can be polled for when the point is that no listener appears, so a fixed pause gives
    // one time to show up.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(CanConnect(port));
    kill(pid_, SIGINT);
    EXPECT_EQ(WaitExit(), 0);
    // The bare word matches both the started and the stopped line, so neither may have been
    // logged.
    EXPECT_EQ(dir_.Read("logs/system.log").find("Serving"), std::string::npos);
    EXPECT_TRUE(dir_.Exists("cfg/Profiles.xml"));
}

TEST_F(QuivandTest, MissingSettingsGetTheStarterFile) {
    // WriteSettings is left out on purpose; this makes sure that a file found later was created by
    // quivand itself.
    ASSERT_FALSE(dir_.Exists("cfg/Settings.xml"));
    Launch({"/noautostart"});
    // The signal waits until the file exists, for about three seconds at most. Its content is read
    // only after the exit, when nothing is writing to it any more.
    for (int i = 0; i < 300 && !dir_.Exists("cfg/Settings.xml"); i++) std::this_thread::sleep_for(10ms);
    kill(pid_, SIGTERM);
    EXPECT_EQ(WaitExit(), 0);
    EXPECT_NE(dir_.Read("cfg/Settings.xml").find("127.0.0.1"), std::string::npos);
}

}  // namespace
