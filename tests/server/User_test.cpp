// The connected user's receive path (reading and framing) and send path
// (buffering, bounded sends, slow users, ZPipe compression), over loopback TCP.
#include <sys/ioctl.h>
#include <zlib.h>

#include <algorithm>
#include <random>

#include "Handbuilthub.h"
#include "tests/support/Servinghub.h"
#include "foundation/Settingmanager.h"
#include "platform/Heap.h"

using namespace hubtest;

namespace {

// Sends everything, then lets the user read until its socket is drained or it is closed.
void Feed(User *u, int client, const std::string &sData) {
    // A send may take only part of the data, so the offset advances by what was accepted and the
    // user reads between sends to make room for the rest. A failed ASSERT_GT returns from Feed
    // alone; the calling test goes on with its own checks.
    size_t szOff = 0;
    while (szOff < sData.size()) {
        const ssize_t n = send(client, sData.data() + szOff, sData.size() - szOff, 0);
        ASSERT_GT(n, 0);
        szOff += static_cast<size_t>(n);
        // FIONREAD gives the bytes waiting in the socket, so UserDoRecv is called only when there
        // is something to read. The loop also ends once the user reaches STATE_CLOSING or a later
        // state, because a closed user would leave its bytes unread and the loop would never see
        // zero.
        for (;;) {
            int iAvail = 0;
            ioctl(u->Socket, FIONREAD, &iAvail);
            if (iAvail == 0 || u->ui8LoginState >= STATE_CLOSING) {
                break;
            }
            UserDoRecv(u);
        }
    }
    // Whatever arrived late.
    pollfd p{u->Socket, POLLIN, 0};
    // Loopback bytes can arrive just after the loop above saw an empty socket, so this waits up to
    // 20 ms for each further batch.
    while (u->ui8LoginState < STATE_CLOSING && poll(&p, 1, 20) > 0) {
        int iAvail = 0;
        ioctl(u->Socket, FIONREAD, &iAvail);
        // Readable with zero bytes means the peer ended its side or the socket failed. Reading
        // here would close the user, so that is left for the test to trigger itself.
        if (iAvail == 0) {
            break;
        }
        UserDoRecv(u);
    }
}

std::string GetInfo(const std::string &sWho) { return "$GetINFO " + sWho + " me|"; }

// A command of exactly szLen bytes, '|' included.
std::string CommandOfLength(size_t szLen) {
    // The prefix takes 9 bytes and the tail " me|" takes 4, so a length of 1023 gets 1010 filler
    // letters. The length must be at least 13, or the unsigned subtraction wraps to a huge count.
    std::string s = "$GetINFO ";
    s += std::string(szLen - s.size() - 4, 'a');
    s += " me|";
    return s;
}

std::string Inflate(const std::string &sZ) {
    // uncompress reads outLen as the room available and writes back the real size, so the 4 MiB
    // buffer must hold the whole result before it is trimmed.
    std::string sOut(1 << 22, '\0');
    uLongf outLen = sOut.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef *>(sOut.data()), &outLen,
                         reinterpret_cast<const Bytef *>(sZ.data()), sZ.size()),
              Z_OK);
    sOut.resize(outLen);
    return sOut;
}

}  // namespace

class UserRecvTest : public HandBuiltHub {};

// Framing must not depend on how TCP splits the stream: a command may span two reads, and one read
// may hold several commands.
TEST_F(UserRecvTest, CommandsAreCutAtPipesAcrossAndWithinReads) {
    int c;
    User *u = NewUser(c);

    // Half a command waits at the start of the buffer.
    Feed(u, c, "$GetINFO a m");
    EXPECT_TRUE(form.Commands().empty());
    EXPECT_EQ(u->ui32RecvBufDataLen, 12u);

    // Its end, two more commands, empty commands between them.
    Feed(u, c, "e|" + GetInfo("b") + "||" + GetInfo("c") + "|");
    // The doubled pipe and the last one each end a command with no content. None of them reaches
    // the processor, so only the three real commands are recorded.
    EXPECT_EQ(form.Commands(), (std::vector<std::string>{GetInfo("a"), GetInfo("b"), GetInfo("c")}));
    EXPECT_EQ(u->ui32RecvBufDataLen, 0u);
    EXPECT_EQ(u->ui8LoginState, STATE_ONLINE);
}

TEST_F(UserRecvTest, NulBytesReachTheProcessorAsZeroes) {
    int c;
    User *u = NewUser(c);
    // The length 16 is given because a string built from the literal alone would stop at the
    // embedded NUL. The processor then sees the character '0' in its place.
    Feed(u, c, std::string("$GetINFO a\0b me|", 16));
    EXPECT_EQ(form.Commands(), (std::vector<std::string>{"$GetINFO a0b me|"}));

    // A NUL as the first byte of the buffer neither stalls the user...
    form.trace.clear();
    Feed(u, c, std::string("\0", 1));
    EXPECT_EQ(u->ui32RecvBufDataLen, 1u);
    Feed(u, c, GetInfo("d"));
    // The lone NUL stayed in the buffer as one byte, so it becomes the first character of the next
    // command.
    EXPECT_EQ(form.Commands(), (std::vector<std::string>{"0" + GetInfo("d")}));
}

TEST_F(UserRecvTest, LeadingNulsCannotGrowTheBufferWithoutBound) {
    int c;
    User *u = NewUser(c, "me", STATE_VERSION_RECEIVED);
    // In this state at most 1024 bytes may wait without a pipe. The 1100 NULs count as ordinary
    // bytes against that limit, so the user is closed while its buffer is still small.
    Feed(u, c, std::string(1100, '\0'));
    EXPECT_GE(u->ui8LoginState, STATE_CLOSING);
    EXPECT_LE(u->ui32RecvBufSize, 4096u);
}

// Length limits: below the login-complete state commands must be shorter than
// 1024 bytes, from it on shorter than 65536; a leftover may be as long as the limit.
struct LimitCase {
    uint8_t ui8State;
    size_t szLen;
    bool bComplete;  // a whole command (else a leftover without '|')
    bool bClosed;
    // The report text expected after the user's nick and address. It is compared only for cases
    // that close the user, so the others leave it empty.
    const char *sUdpTail;
};

class UserLimitTest : public HandBuiltHub, public ::testing::WithParamInterface<LimitCase> {};

// Each case feeds one command or one unfinished piece, then follows one of two paths: the data is
// accepted whole, or the user is closed with a notice to the client and a report over UDP.
TEST_P(UserLimitTest, LengthLimits) {
    const LimitCase &lc = GetParam();
    ListenUdp();
    int c;
    User *u = NewUser(c, "me", lc.ui8State);
    const std::string sData = lc.bComplete ? CommandOfLength(lc.szLen) : std::string(lc.szLen, 'a');
    Feed(u, c, sData);

    if (!lc.bClosed) {
        if (lc.bComplete) {
            ASSERT_FALSE(form.Commands().empty());
            EXPECT_EQ(form.Commands()[0].size(), lc.szLen);
        } else {
            // An accepted leftover is not run. It stays in the receive buffer at full length,
            // waiting for its pipe.
            EXPECT_EQ(u->ui32RecvBufDataLen, lc.szLen);
            EXPECT_LT(u->ui8LoginState, STATE_CLOSING);
        }
        return;
    }

    EXPECT_TRUE(form.Commands().empty());
    EXPECT_GE(u->ui8LoginState, STATE_CLOSING);
    // The notice is read from the user's send buffer, not from the client's socket, so the test
    // sees it before anything has been sent. The null check keeps a user without a buffer from
    // crashing the comparison.
    const std::string sNotice = std::string("<") + SettingManager->sPreTexts[SETPRETXT_HubSec] + "> Command too long!|";
    EXPECT_EQ(std::string(u->sendbuf != nullptr ? u->sendbuf : ""), sNotice);
    bool bReported = false;
    for (const std::string &m : UdpMessages()) {
        bReported |= m == std::string("[BUF] me (127.0.0.1)") + lc.sUdpTail;
    }
    EXPECT_TRUE(bReported);
}

// Every refused length has its accepted neighbour one byte below: 1023 and 1024, 65535 and 65536,
// and 1024 and 1025 for a leftover. The two refusals also differ in their report: a finished
// command is too long, an unfinished one overflows the buffer.
INSTANTIATE_TEST_SUITE_P(
    Framing, UserLimitTest,
    ::testing::Values(LimitCase{STATE_VERSION_RECEIVED, 1023, true, false, ""},
                      LimitCase{STATE_VERSION_RECEIVED, 1024, true, true, " Received command too long. User disconnected."},
                      LimitCase{STATE_LOGIN_COMPLETE, 65535, true, false, ""},
                      LimitCase{STATE_LOGIN_COMPLETE, 65536, true, true, " Received command too long. User disconnected."},
                      LimitCase{STATE_VERSION_RECEIVED, 1024, false, false, ""},
                      LimitCase{STATE_VERSION_RECEIVED, 1025, false, true, " RecvBuffer overflow. User disconnected."}));

TEST_F(UserRecvTest, CommandsBehindOneThatClosesTheUserAreNotRun) {
    int c;
    User *u = NewUser(c);
    // All three commands arrive together, and "xx|" closes the user while the one for b already
    // sits in the same data. The processing loop must check the state after each command, or b
    // would still run.
    Feed(u, c, GetInfo("a") + "xx|" + GetInfo("b"));
    EXPECT_EQ(form.Commands(), (std::vector<std::string>{GetInfo("a"), "xx|"}));
    EXPECT_GE(u->ui8LoginState, STATE_CLOSING);
}

TEST_F(UserRecvTest, PeerCloseMarksTheSocketFailedAndClosesTheUser) {
    int c;
    User *u = NewUser(c);
    // Shutting down only the write side makes the user's next receive report end of stream while
    // the client descriptor stays open. The poll waits for that end to arrive, so UserDoRecv does
    // not run too early.
    shutdown(c, SHUT_WR);
    pollfd p{u->Socket, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 500), 1);
    EXPECT_FALSE(UserDoRecv(u));
    EXPECT_NE(u->ui32UserFlags & UF_SOCKET_FAILED, 0u);
    EXPECT_EQ(u->ui8LoginState, STATE_DEAD);
}

class UserSendTest : public HandBuiltHub {};

TEST_F(UserSendTest, OneSendCallMovesAtMost32768Bytes) {
    int c;
    User *u = NewUser(c);
    std::string sData(40000, 'x');
    sData.back() = '|';
    UserQueueData(u, sData.data(), sData.size());

    // ui64TxBytes is a global total, so the test measures differences. The first call moves 32768
    // of the 40000 bytes and returns true because 7232 remain; the second moves those and returns
    // false.
    const uint64_t ui64Before = ui64TxBytes;
    EXPECT_TRUE(UserTry2Send(u));
    EXPECT_EQ(ui64TxBytes - ui64Before, 32768u);
    EXPECT_FALSE(UserTry2Send(u));
    EXPECT_EQ(ui64TxBytes - ui64Before, 40000u);
    EXPECT_EQ(u->ui32SendBufDataLen, 0u);
    EXPECT_EQ(u->sendbuf, nullptr);  // a drained block goes back: an idle user holds none

    std::string sIn;
    // TCP may deliver the data in pieces, so reading goes on until the full length is there. An
    // empty read fails the test instead of looping forever.
    while (sIn.size() < sData.size()) {
        const std::string s = ReadSome(c, 500);
        ASSERT_FALSE(s.empty());
        sIn += s;
    }
    EXPECT_EQ(sIn, sData);
}

// A 1 MB burst of numbered commands to a reader that drains slowly.
class SlowUserTest : public HandBuiltHub, public ::testing::WithParamInterface<bool> {
protected:
    void Configure() override { SettingManager->SetBool(SETBOOL_KeepSlowUsers, GetParam()); }
};

// The same burst runs with both settings. With KeepSlowUsers on, an overflow clears the backlog
// and the user stays online; with it off, the user is closed. In both runs a single send and the
// buffer block stay bounded.
TEST_P(SlowUserTest, BurstToASlowReader) {
    const bool bKeep = GetParam();
    ListenUdp();
    int c;
    User *u = NewUser(c, "me", STATE_ONLINE, 8192);

    std::string sIn;
    uint64_t ui64MaxCall = 0;
    uint32_t ui32MaxBlock = 0;
    const size_t szCmds = 1000;
    for (size_t i = 0; i < szCmds && u->ui8LoginState < STATE_CLOSING; i++) {
        char cmd[1100];
        // Each command is 5 + 6 + 1 + 1000 + 1 = 1013 bytes, which fits the 1100-byte array. The
        // fixed width lets the check below spot a cut command by its length alone.
        const int n = snprintf(cmd, sizeof cmd, "$Cmd %06zu %s|", i, std::string(1000, 'p').c_str());
        UserQueueData(u, cmd, static_cast<size_t>(n));
        // ui32SendBufSize leaves out one byte of the block, so one is added to compare the block
        // itself with the 128 KiB bound.
        ui32MaxBlock = std::max(ui32MaxBlock, u->ui32SendBufSize + 1);
        const uint64_t ui64Before = ui64TxBytes;
        UserTry2Send(u);
        ui64MaxCall = std::max(ui64MaxCall, ui64TxBytes - ui64Before);
        // Twenty reads in the whole burst cannot keep up with the writes, so the backlog has to
        // grow.
        if (i % 50 == 0) {
            sIn += ReadSome(c, 0);  // a slow reader
        }
    }

    EXPECT_LE(ui64MaxCall, 32768u);
    EXPECT_LE(ui32MaxBlock, 131072u);

    bool bOverflowReported = false;
    for (const std::string &m : UdpMessages()) {
        // rfind with position 0 matches only at the start, which makes it a prefix test. The
        // numbers after "AL:" vary, so just the start and the end of the message are compared.
        if (m.rfind("[BUF] me (127.0.0.1) SendBuffer overflow (AL:", 0) == 0) {
            bOverflowReported = true;
            const char *sTail = bKeep ? "). Buffer cleared - user stays online." : "). User disconnected.";
            EXPECT_EQ(m.substr(m.size() - strlen(sTail)), sTail);
        }
    }
    EXPECT_TRUE(bOverflowReported);

    // The loop above stopped by itself when the user was closed, and the cut-off stream has no
    // order left to check.
    if (!bKeep) {
        EXPECT_GE(u->ui8LoginState, STATE_CLOSING);
        return;
    }

    EXPECT_EQ(u->ui8LoginState, STATE_ONLINE);
    // Drain: what arrives is whole commands in their order, ending with the newest.
    for (int i = 0; i < 200 && u->ui32SendBufDataLen != 0; i++) {
        UserTry2Send(u);
        sIn += ReadSome(c, 10);
    }
    sIn += ReadSome(c, 50);
    ASSERT_FALSE(sIn.empty());
    EXPECT_EQ(sIn.back(), '|');
    long lLast = -1;
    size_t szPos = 0;
    while (szPos < sIn.size()) {
        const size_t szEnd = sIn.find('|', szPos);
        ASSERT_NE(szEnd, std::string::npos);
        const std::string sCmd = sIn.substr(szPos, szEnd - szPos);
        ASSERT_EQ(sCmd.rfind("$Cmd ", 0), 0u) << sCmd.substr(0, 40);
        // The pipe is not part of sCmd, so a whole command has 1012 characters. A shorter or
        // longer one would mean the buffer was cut inside a command.
        ASSERT_EQ(sCmd.size(), 5u + 6 + 1 + 1000);
        const long lNum = std::stol(sCmd.substr(5, 6));
        // Cleared backlogs leave gaps, so the numbers need only rise, not follow one another.
        // Starting at -1 lets command 0 count.
        EXPECT_GT(lNum, lLast);
        lLast = lNum;
        szPos = szEnd + 1;
    }
    // The cut must drop old data and keep the latest, so command 999 has to arrive.
    EXPECT_EQ(lLast, static_cast<long>(szCmds - 1));
}

INSTANTIATE_TEST_SUITE_P(KeepSlowUsers, SlowUserTest, ::testing::Bool());

TEST_F(UserSendTest, ClosedUserReceivesNothingNew) {
    int c;
    User *u = NewUser(c);
    UserQueueData(u, "$A|", 3);
    u->ui8LoginState = STATE_CLOSING;
    // Both ways of sending must check the state themselves. What was queued before the close
    // stays, so "$A|" can still be flushed.
    UserQueueData(u, "$B|", 3);
    UserSendNow(u, "$C|", 3);
    EXPECT_EQ(std::string(u->sendbuf), "$A|");
}

TEST_F(UserSendTest, ZPipeClientGetsCompressedBlocksThatInflateToTheInput) {
    int c;
    User *u = NewUser(c);
    // The flag alone makes sends to this user try compression.
    u->ui32UserFlags |= UF_ZPIPE;

    // Under 128 bytes: plain.
    const std::string sShort(126, 'a');
    UserQueueData(u, (sShort + "|").data(), 127);
    EXPECT_EQ(std::string(u->sendbuf, u->ui32SendBufDataLen), sShort + "|");
    // Sending empties the buffer, so the next comparison sees only what the next append put there.
    UserTry2Send(u);
    EXPECT_EQ(ReadSome(c), sShort + "|");

    // Compressible: "$ZOn|" + a zlib stream of exactly the input.
    std::string sLong;
    for (int i = 0; i < 200; i++) {
        sLong += "$MyINFO $ALL user" + std::to_string(i) + " description<++ V:0.1,M:A,H:1/0/0,S:3>$ $LAN(T3)\x01$$1234$|";
    }
    const uint64_t ui64Saved = ui64ZlibSavedBytes;
    UserQueueData(u, sLong.data(), sLong.size());
    const std::string sBuf(u->sendbuf, u->ui32SendBufDataLen);
    ASSERT_EQ(sBuf.substr(0, 5), "$ZOn|");
    EXPECT_LT(sBuf.size(), sLong.size());
    // The saving is counted against the full compressed form, including the five bytes of "$ZOn|".
    // The counter is global, so only its growth is compared.
    EXPECT_EQ(ui64ZlibSavedBytes - ui64Saved, sLong.size() - sBuf.size());
    EXPECT_EQ(Inflate(sBuf.substr(5)), sLong);

    // Incompressible: sent plain, and no deflate error is reported.
    UserTry2Send(u);
    ReadSome(c);
    // The fixed seed makes the bytes the same on each run. Random bytes do not deflate to a
    // smaller size, so the compressed form has to be rejected in favour of the input.
    std::mt19937 rng(7);
    std::string sRandom(20000, '\0');
    for (char &ch : sRandom) {
        ch = static_cast<char>(rng());
    }
    UserQueueData(u, sRandom.data(), sRandom.size());
    EXPECT_EQ(std::string(u->sendbuf, u->ui32SendBufDataLen), sRandom);
    EXPECT_EQ(dir.Read("logs/debug.log").find("deflate error"), std::string::npos);
}

TEST_F(UserSendTest, OwnActiveSearchIsKeptOutOfThePlainClassBuffer) {
    int c;
    User *u = NewUser(c);
    const char sSearch[] = "$Search 127.0.0.1:412 F?T?0?1?x|";
    u->cmdASearch = new UserSearchCmd;
    // iLen leaves out the terminating NUL, while the allocation and the copy include it.
    u->cmdASearch->iLen = sizeof(sSearch) - 1;
    u->cmdASearch->sCommand = static_cast<char *>(platform::hHubHeap.Alloc(sizeof(sSearch)));
    memcpy(u->cmdASearch->sCommand, sSearch, sizeof(sSearch));

    std::string sClass = std::string("$Other|") + sSearch + "$Last|";
    // The queue only points at the text in sClass, so that string must stay alive and unchanged
    // until UserSendQueue returns.
    zqueue q{};
    q.len = static_cast<uint32_t>(sClass.size());
    q.buffer = sClass.data();
    // The cycle is global state, so it is set here to keep earlier tests from affecting the
    // result.
    ui8SearchCycle = 0;
    UserSendQueue(u, &q, true);
    // The user's own search is cut from the middle and its neighbours close up. The pending search
    // is then cleared, so it cannot be matched again.
    EXPECT_EQ(std::string(u->sendbuf, u->ui32SendBufDataLen), "$Other|$Last|");
    EXPECT_EQ(u->cmdASearch, nullptr);
}

class UserRecordTest : public HandBuiltHub {};

TEST_F(UserRecordTest, KickReasonIsCutAfter255Characters) {
    User u;
    // The limit is 255 characters in total: 255 are kept whole, while 256 become 252 plus three
    // dots, which is 255 again. The first call leaves the length out and the second passes it.
    const std::string s255(255, 'k'), s256(256, 'k');
    UserSetKickMsg(&u, s255.c_str());
    EXPECT_EQ(std::string(u.uLogInOut->sKickMsg), s255);
    UserSetKickMsg(&u, s256.c_str(), 256);
    EXPECT_EQ(std::string(u.uLogInOut->sKickMsg), std::string(252, 'k') + "...");

    // A missing login record is created for it.
    delete u.uLogInOut;
    // The pointer must be cleared after the delete, or UserSetKickMsg would write into freed
    // memory instead of creating a record.
    u.uLogInOut = nullptr;
    UserSetKickMsg(&u, "bye");
    ASSERT_NE(u.uLogInOut, nullptr);
    EXPECT_STREQ(u.uLogInOut->sKickMsg, "bye");
}

TEST_F(UserRecordTest, DestructionKeepsTheStaticNickAndCountsTheZPipeUser) {
    const uint32_t ui32Closed0 = ui32Closed;
    {
        User u;  // nick never set
        EXPECT_STREQ(u.Nick, "<unknown>");
        EXPECT_EQ(u.ui32NickLen, 9u);
    }
    // A user without a nick of its own shares the static text. The destructor must not free it, so
    // it has to be readable after u is gone.
    EXPECT_STREQ(sUnknownNick, "<unknown>");

    // The flag below is set by hand, which does not raise the statistic, so the count gets a known
    // start. Destroying the one ZPipe user takes 3 to 2, while ui32Closed rises by two because
    // both users were destroyed.
    DcCommands->ui32StatZPipe = 3;
    User *z = new User();
    UserSetNick(z, "zed", 3);
    z->ui32UserFlags |= UF_ZPIPE;
    delete z;
    EXPECT_EQ(DcCommands->ui32StatZPipe, 2u);
    EXPECT_EQ(ui32Closed - ui32Closed0, 2u);
}

// The received-data limit is checked before the socket is read.
class RecvLimitTest : public HandBuiltHub {
protected:
    void Configure() override {
        SettingManager->SetShort(SETSHORT_MaxDownAction, 1);  // ignore: leave the data unread
        SettingManager->SetShort(SETSHORT_MaxDownKb, 2);
        SettingManager->SetShort(SETSHORT_MaxDownTime, 60);
    }
};

TEST_F(RecvLimitTest, DataOverTheLimitStaysInTheSocket) {
    int c;
    User *u = NewUser(c);
    std::string sData;
    // Each command is 14 bytes, so the loop stops at 293 of them, 4102 bytes, well over the 2 KB
    // limit.
    while (sData.size() < 4096) {
        sData += GetInfo("x");
    }
    ASSERT_EQ(send(c, sData.data(), sData.size(), 0), static_cast<ssize_t>(sData.size()));
    pollfd p{u->Socket, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 500), 1);
    // poll returns at the first byte. The pause lets the rest arrive, so the later byte count
    // covers everything sent.
    usleep(20000);

    EXPECT_FALSE(UserDoRecv(u));
    EXPECT_TRUE(form.Commands().empty());
    int iAvail = 0;
    ioctl(u->Socket, FIONREAD, &iAvail);
    EXPECT_EQ(static_cast<size_t>(iAvail), sData.size());
    EXPECT_NE(u->ui32UserFlags & UF_RECV_LIMIT_HIT, 0u);
}

namespace {

// A ZPipe client with a small receive buffer stops reading while an operator floods main chat
// with long lines: the hub keeps it (KeepSlowUsers) and cuts its backlog, and every compressed
// block that still reaches it inflates; the chat lines it gets are whole and in order, the
// newest last.
class SlowZPipeTest : public HubTest {};

std::string Line(int n) {
    // The line's number is the seed, so the same text can be built again later to check what
    // arrived. Random letters compress poorly, which keeps the backlog large.
    std::mt19937 rng(static_cast<uint32_t>(n));
    // Adding 100000 gives the number six digits for any n used here, so it can be read back from a
    // fixed position.
    std::string s = "<op> L" + std::to_string(100000 + n) + " ";
    for (int i = 0; i < 4000; i++) {
        s += static_cast<char>('a' + rng() % 26);
    }
    return s;
}

TEST_F(SlowZPipeTest, BacklogIsCutOnlyBetweenWholeAppends) {
    ASSERT_TRUE(SettingManager->bBools[SETBOOL_KeepSlowUsers]);
    UdpListener udp;
    Subscribe(udp);
    Client &op = OnlineAs("op", 0);
    Client &slow = NewClient(nullptr, 4096);
    LoginInfo info;
    info.sSupports = "ZPipe0 NoGetINFO NoHello UserIP2";
    ASSERT_TRUE(slow.LogIn("slow", info)) << slow.in;
    Settle();

    slow.bHold = true;
    int iLines = 0;
    for (; iLines < 600 && !udp.Saw("[BUF] slow (127.0.0.1) SendBuffer overflow"); iLines++) {
        op.Send(Line(iLines) + "|");
        if (iLines % 3 == 2) {
            Phase(2);
        }
    }
    for (int i = 0; i < 30; i++) {  // and some more after the first cut
        op.Send(Line(iLines++) + "|");
        Phase(2);
    }
    ASSERT_TRUE(udp.Saw("). Buffer cleared - user stays online.")) << iLines << " lines";

    slow.bHold = false;
    size_t szLast = 0;
    for (int i = 0; i < 100; i++) {
        // The condition is never true, so each round runs for its full time. The loop ends when a
        // round brings no new input, but not before the seventh, so a slow start is not taken for
        // the end.
        RunUntil([] { return false; }, 5);
        if (slow.in.size() == szLast && i > 5) {
            break;
        }
        szLast = slow.in.size();
    }
    ASSERT_FALSE(slow.closed);
    std::string sText, sError;
    size_t szOpen = 0;
    ASSERT_TRUE(InflateBlocks(slow.in, sText, sError, &szOpen)) << sError;
    EXPECT_EQ(szOpen, 0u);

    int iPrev = -1, iSeen = 0;
    size_t szPos = 0;
    while (szPos < sText.size()) {
        const size_t szEnd = sText.find('|', szPos);
        ASSERT_NE(szEnd, std::string::npos) << sText.substr(szPos, 60);
        const std::string sCmd = sText.substr(szPos, szEnd - szPos);
        szPos = szEnd + 1;
        // A cut inside a line would leave a piece starting with some random letter, so the first
        // character already reveals most broken joins. Commands other than the operator's lines
        // are skipped below.
        ASSERT_TRUE(!sCmd.empty() && (sCmd[0] == '$' || sCmd[0] == '<')) << sCmd.substr(0, 60);
        if (sCmd.rfind("<op> L", 0) != 0) {
            continue;
        }
        const int n = std::stoi(sCmd.substr(6, 6)) - 100000;
        // The line is rebuilt from its number and compared in full, so damage in the middle of the
        // text is found too.
        ASSERT_EQ(sCmd, Line(n)) << "line " << n << " broken";
        EXPECT_GT(n, iPrev);
        iPrev = n;
        iSeen++;
    }
    // iLines counts the lines sent, starting from number 0, so the newest is iLines - 1.
    EXPECT_EQ(iPrev, iLines - 1);
    EXPECT_LT(iSeen, iLines);  // the backlog was cut
}

}  // namespace

