// A real Direct Connect client (microdc2, Debian's package) kicked from the users and chat window
// of the window program's own hub, as an operator at the desktop would do it: the client shows
// the kick text. Skipped when microdc2 is not installed.
#include "gui/Tuserschatform.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QPushButton>

#include <string>

#include "tests/gui/support/Hubformfixture.h"
#include "server/Hashusrmanager.h"
#include "server/User.h"
#include "tests/support/Spawn.h"

namespace {

const char MICRODC2[] = "/usr/bin/microdc2";

// Runs the client as a child process over two pipes: Line types commands into its standard input,
// and Out gathers what it prints. Both need a Start that returned true, since the descriptors are
// -1 until then.
class Microdc2 {
public:
    ~Microdc2() {
        if (toChild >= 0) close(toChild);
        // The guard matters: kill with the initial pid of -1 would signal every process the user
        // may signal. waitpid then reaps the child so no zombie stays behind.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (fromChild >= 0) close(fromChild);
    }
    bool Start(const std::string &sHome) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, out[1], 2);
        // The child drops the parent's pipe ends; if it kept the write end of its own input, it
        // would never see end of file there.
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        const bool bOk = testspawn::Spawn(pid, {MICRODC2, "-n"}, testspawn::EnvironWith("HOME", sHome), &fa) == 0;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        toChild = in[1];
        fromChild = out[0];
        // Non-blocking, so the read loop in Out stops at an empty pipe instead of hanging the
        // test.
        fcntl(fromChild, F_SETFL, O_NONBLOCK);
        return bOk;
    }
    void Line(const std::string &s) {
        const std::string sLine = s + "\n";
        if (write(toChild, sLine.data(), sLine.size()) != ssize_t(sLine.size())) ADD_FAILURE() << "write " << s;
    }
    // Drains what is waiting and returns everything printed since Start, so a search also finds
    // text that arrived split over two reads.
    const std::string &Out() {
        char buf[4096];
        ssize_t n;
        while ((n = read(fromChild, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
        return out;
    }
    bool Prints(const std::string &s) const { return out.find(s) != std::string::npos; }

    pid_t pid = -1;
    int toChild = -1, fromChild = -1;
    std::string out;
};

class RealClientKick : public guitest::HubFormTest {};

TEST_F(RealClientKick, Microdc2ShowsTheKickText) {
    if (access(MICRODC2, X_OK) != 0) GTEST_SKIP() << "microdc2 is not installed";
    ASSERT_TRUE(Serve());
    const std::string sHome = dir.Path() + "/client-home";
    ASSERT_EQ(mkdir(sHome.c_str(), 0700), 0);
    Microdc2 client;
    ASSERT_TRUE(client.Start(sHome));
    client.Line("set nick tester1");
    client.Line("set active off");
    client.Line("connect 127.0.0.1:" + std::to_string(hubPort));
    ASSERT_TRUE(Until([&] { return client.Out().find("logged in") != std::string::npos; }, 10000)) << client.out;
    // The client's own message does not prove the hub has finished the login, so the hub's state
    // is checked too. The 7 is the length of "tester1".
    ASSERT_TRUE(Until([&] {
        User *u = hashManager->FindUser("tester1", 7);
        return u != nullptr && u->ui8LoginState == STATE_ONLINE;
    }));

    form->ButtonUsersChat->click();
    TUsersChatWindow *w = dynamic_cast<TUsersChatWindow *>(UsersChatForm);
    ASSERT_NE(w, nullptr);
    w->UserListUpdateClick();
    w->Select("tester1");
    // The answer has to be in place before the click that uses it as the kick reason.
    prompt.inputs = {"testing the kick"};
    w->OnKickUserClick();
    EXPECT_TRUE(Until([&] { return client.Out().find("You are being kicked because: testing the kick") != std::string::npos; },
                      10000))
        << client.out;
    EXPECT_TRUE(Until([] { return hashManager->FindUser("tester1", 7) == nullptr; }));
}

}  // namespace
