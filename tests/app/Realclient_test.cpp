// An independently written Direct Connect client (microdc2, Debian's package) against the built
// quivand (and once against quivan, the window program, offscreen) on loopback, scripted through its command line: it logs in, lists the users, chats both
// ways, sends and receives a private message, searches and gets a search result. Each step is
// checked from the other side by a raw test client. Skipped when microdc2 is not installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Nmdcclient.h"
#include "tests/server/Freeport.h"
#include "tests/support/Spawn.h"
#include "tests/support/Tempdir.h"

namespace {

using namespace std::chrono_literals;

const char kMicrodc2[] = "/usr/bin/microdc2";

// A child process. With pipes its stdin is a pipe the test writes to and its stdout and stderr a
// pipe the test reads (kept in `out`); without, it reads nothing and its stderr goes to sErrFile.
class Child {
public:
    ~Child() { Stop(); }

    bool Start(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv, bool bPipes,
               const std::string &sErrFile = "/dev/null") {
        std::vector<std::string> env = testspawn::Environ();
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        if (bPipes) {
            if (pipe(in) != 0 || pipe(out) != 0) return false;
            posix_spawn_file_actions_adddup2(&fa, in[0], 0);
            posix_spawn_file_actions_adddup2(&fa, out[1], 1);
            posix_spawn_file_actions_adddup2(&fa, out[1], 2);
            posix_spawn_file_actions_addclose(&fa, in[1]);
            posix_spawn_file_actions_addclose(&fa, out[0]);
        } else {
            posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&fa, 2, sErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        const bool bOk = testspawn::Spawn(pid, args, env, &fa) == 0;
        posix_spawn_file_actions_destroy(&fa);
        if (bPipes) {
            close(in[0]);
            close(out[1]);
            toChild = in[1];
            fromChild = out[0];
            fcntl(fromChild, F_SETFL, O_NONBLOCK);
        }
        return bOk;
    }
    void Line(const std::string &s) const {
        const std::string sLine = s + "\n";
        if (write(toChild, sLine.data(), sLine.size()) != (ssize_t)sLine.size()) ADD_FAILURE() << "write " << s;
    }
    void Drain() {
        char buf[4096];
        ssize_t n;
        while (fromChild >= 0 && (n = read(fromChild, buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
    }
    void Stop() {
        if (toChild >= 0) close(toChild);
        toChild = -1;
        if (pid > 0) {
            for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; i++) std::this_thread::sleep_for(10ms);
            if (waitpid(pid, nullptr, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            pid = -1;
        }
        if (fromChild >= 0) close(fromChild);
        fromChild = -1;
    }

    pid_t pid = -1;
    int toChild = -1, fromChild = -1;
    std::string out;
};

// The hub program under test: its name and the switches and environment it runs with.
struct HubProgram {
    const char *sName;
    std::vector<std::string> args, env;
};

class RealClientTest : public testing::Test {
protected:
    void SetUp() override {
        if (access(kMicrodc2, X_OK) != 0) GTEST_SKIP() << "microdc2 is not installed";
        const HubProgram program = Program();
        const char *sBin = getenv("QUIVAN_BINARY_DIR");
        const std::string sProgram = std::string(sBin != nullptr ? sBin : ".") + "/" + program.sName;
        if (access(sProgram.c_str(), X_OK) != 0) GTEST_SKIP() << sProgram << " is not built";
        Prepare();
        port = testports::FreePort();
        dir.Write("cfg/Settings.xml",
                  "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\" ?>\n"
                  "<Quivan>\n    <Strings>\n"
                  "        <String Name=\"HubAddress\">127.0.0.1</String>\n"
                  "        <String Name=\"TCPPorts\">" + std::to_string(port) + "</String>\n"
                  "    </Strings>\n</Quivan>\n");
        std::vector<std::string> args = {sProgram};
        args.insert(args.end(), program.args.begin(), program.args.end());
        std::vector<std::string> env = {"QUIVAN_HOME=" + dir.Path()};
        env.insert(env.end(), program.env.begin(), program.env.end());
        ASSERT_TRUE(hub.Start(args, env, false, dir.File("stderr.txt")));
        ASSERT_TRUE(Until([&] {
            hubtest::Client probe;
            return probe.Connect(port);
        })) << program.sName << " does not listen: " << dir.Read("stderr.txt");
    }
    void TearDown() override {
        client.Stop();
        if (hub.pid > 0) kill(hub.pid, SIGTERM);
        hub.Stop();
    }

    // Files the hub needs before it starts.
    virtual void Prepare() {}
    // The program that serves.
    virtual HubProgram Program() const { return {"quivand", {}, {}}; }

    void LogsInChatsSendsPrivateMessagesAndSearches();

    // The raw watcher logged in: an active client with a share, so that passive searches reach it.
    void WatcherLogsIn() {
        ASSERT_TRUE(watcher.Connect(port));
        ASSERT_TRUE(WatcherGets("Pk=Quivan|"));
        const std::string sKey = hubtest::KeyFromLockCommand(watcher.in);
        watcher.Send("$Supports UserIP2 |$Key " + sKey + "|$ValidateNick watcher|");
        ASSERT_TRUE(WatcherGets("$Hello watcher|"));
        watcher.Send("$Version 1,0091|$GetNickList|$MyINFO $ALL watcher w<raw V:1,M:A,H:1/0/0,S:3>$ $LAN(T3)\x01$$1073741824$|");
        ASSERT_TRUE(WatcherGets("$MyINFO $ALL watcher "));
    }
    // microdc2 started passive with a home of its own, connected as sNick, and seen by the watcher.
    void ClientLogsIn(const std::string &sNick) {
        const std::string sHome = dir.Path() + "/client-home";
        ASSERT_EQ(mkdir(sHome.c_str(), 0700), 0);
        ASSERT_TRUE(client.Start({kMicrodc2, "-n"}, {"HOME=" + sHome}, true));
        client.Line("set nick " + sNick);
        client.Line("set active off");
        client.Line("connect 127.0.0.1:" + std::to_string(port));
        ASSERT_TRUE(WatcherGets("$MyINFO $ALL " + sNick + " ")) << watcher.in;
        ASSERT_TRUE(ClientPrints("logged in")) << client.out;
    }

    // Polls until pred() holds, at most iSeconds.
    bool Until(const std::function<bool()> &pred, int iSeconds = 10) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(iSeconds);
        while (std::chrono::steady_clock::now() < end) {
            watcher.Drain();
            client.Drain();
            if (pred()) return true;
            std::this_thread::sleep_for(20ms);
        }
        watcher.Drain();
        client.Drain();
        return pred();
    }
    bool WatcherGets(const std::string &s) {
        return Until([&] { return watcher.in.find(s) != std::string::npos; });
    }
    bool ClientPrints(const std::string &s) {
        return Until([&] { return client.out.find(s) != std::string::npos; });
    }

    TempHubDir dir;
    uint16_t port = 0;
    Child hub, client;
    hubtest::Client watcher;
};

void RealClientTest::LogsInChatsSendsPrivateMessagesAndSearches() {
    ASSERT_NO_FATAL_FAILURE(WatcherLogsIn());
    // Login: the watcher sees the client arrive; the client lists the watcher.
    ASSERT_NO_FATAL_FAILURE(ClientLogsIn("tester1"));
    // "logged in" comes with $Hello, before the user list: ask again until the list has arrived.
    bool bListed = false;
    for (int i = 0; i < 10 && !bListed; i++) {
        client.Line("who");
        bListed = Until([&] { return client.out.find("watcher") != std::string::npos; }, 1);
    }
    EXPECT_TRUE(bListed) << client.out;

    // Main chat both ways.
    client.Line("say hello from microdc2");
    EXPECT_TRUE(WatcherGets("<tester1> hello from microdc2|")) << watcher.in;
    watcher.Send("<watcher> hello from the watcher|");
    EXPECT_TRUE(ClientPrints("hello from the watcher")) << client.out;

    // Private messages both ways.
    client.Line("msg watcher a private word");
    EXPECT_TRUE(WatcherGets("$To: watcher From: tester1 $<tester1> a private word|")) << watcher.in;
    watcher.Send("$To: tester1 From: watcher $<watcher> private answer|");
    EXPECT_TRUE(ClientPrints("private answer")) << client.out;

    // A passive search reaches the active watcher through the hub.
    client.Line("search ubuntu");
    EXPECT_TRUE(WatcherGets("$Search Hub:tester1 ")) << watcher.in;
    EXPECT_NE(watcher.in.find("ubuntu|", watcher.in.find("$Search Hub:tester1 ")), std::string::npos) << watcher.in;
    // The watcher's answer reaches the passive searcher through the hub, which cuts its tail.
    watcher.Send("$SR watcher linux\\ubuntu.iso\x05" "12345678 1/3\x05" "TTH:ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFGHIJKLMNO (127.0.0.1:" +
                 std::to_string(port) + ")\x05tester1|");
    EXPECT_TRUE(ClientPrints("Added result to search")) << client.out;
    client.Line("results 1");
    EXPECT_TRUE(ClientPrints("watcher /linux/ubuntu.iso")) << client.out;

    // Leaving is seen from the other side.
    client.Line("exit");
    EXPECT_TRUE(WatcherGets("$Quit tester1|")) << watcher.in;
}

TEST_F(RealClientTest, Microdc2LogsInChatsSendsPrivateMessagesAndSearches) { LogsInChatsSendsPrivateMessagesAndSearches(); }

// The same against the window program, serving by its switch.
class RealClientWindowTest : public RealClientTest {
protected:
    HubProgram Program() const override { return {"quivan", {"/autostart"}, {"QT_QPA_PLATFORM=offscreen"}}; }
};

TEST_F(RealClientWindowTest, Microdc2LogsInChatsSendsPrivateMessagesAndSearches) {
    LogsInChatsSendsPrivateMessagesAndSearches();
}

TEST_F(RealClientTest, Microdc2TypesChatCommands) {
    ASSERT_NO_FATAL_FAILURE(WatcherLogsIn());
    ASSERT_NO_FATAL_FAILURE(ClientLogsIn("tester2"));

    // The help comes back to the client alone, the action line to everybody (microdc2 itself
    // shows no "* nick text" line, its own or another's, so the watcher reads it).
    client.Line("say !help");
    EXPECT_TRUE(ClientPrints("The following commands are available to you")) << client.out;
    EXPECT_TRUE(ClientPrints("!myip - show your IP.")) << client.out;
    client.Line("say +me waves");
    EXPECT_TRUE(WatcherGets("* tester2 waves|")) << watcher.in;
    EXPECT_EQ(watcher.in.find("!help"), std::string::npos) << watcher.in;

    client.Line("exit");
    EXPECT_TRUE(WatcherGets("$Quit tester2|")) << watcher.in;
}

// A script answers "!time" typed in microdc2 to microdc2 alone.
class RealClientScriptTest : public RealClientTest {
protected:
    void Prepare() override {
        dir.Write("scripts/timebot.lua",
                  "function ChatArrival(user, data)\n"
                  "  if data:match(\"^<[^>]+> (.*)|$\") == \"!time\" then\n"
                  "    Core.SendToUser(user, \"<Hub> The time is \" .. os.date(\"%H:%M:%S\") .. \"|\")\n"
                  "    return true\n"
                  "  end\n"
                  "end\n");
        dir.Write("cfg/Scripts.xml",
                  "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\" ?>\n<Scripts>\n"
                  "<Script><Name>timebot.lua</Name><Enabled>1</Enabled></Script>\n</Scripts>\n");
    }
};

TEST_F(RealClientScriptTest, Microdc2AsksTheTimeBot) {
    ASSERT_NO_FATAL_FAILURE(WatcherLogsIn());
    ASSERT_NO_FATAL_FAILURE(ClientLogsIn("tester1"));

    client.Line("say !time");
    EXPECT_TRUE(ClientPrints("The time is ")) << client.out;
    // An ordinary line afterwards still reaches the watcher; the command never did.
    client.Line("say after the bot");
    EXPECT_TRUE(WatcherGets("<tester1> after the bot|")) << watcher.in;
    EXPECT_EQ(watcher.in.find("!time"), std::string::npos) << watcher.in;
    EXPECT_EQ(watcher.in.find("The time is"), std::string::npos) << watcher.in;
}

}  // namespace
