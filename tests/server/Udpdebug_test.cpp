// The UDP debug output: the datagram layout, who receives which lines.
#include "Handbuilthub.h"

using namespace hubtest;

namespace {

// The port is left at zero when binding, so the kernel picks a free one on the loopback address,
// and getsockname can read it back only once bind has run. Tests can therefore hold several
// receivers at once without agreeing on ports.
struct UdpPort {
    int fd = -1;
    uint16_t port = 0;
    UdpPort() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t l = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
        port = ntohs(a.sin_port);
    }
    ~UdpPort() { close(fd); }
    // Raw datagrams waiting.
    std::vector<std::string> Take(int iWaitMs = 100) {
        std::vector<std::string> v;
        // Larger than the biggest UDP payload over IPv4 (65507 bytes), so recv cannot cut a
        // datagram short.
        char buf[70000];
        pollfd p{fd, POLLIN, 0};
        // The first wait lasts up to iWaitMs, each later one 20 ms, so the loop ends once the
        // socket falls quiet. An empty result costs the whole first wait.
        while (poll(&p, 1, iWaitMs) > 0) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n < 0) break;
            v.emplace_back(buf, static_cast<size_t>(n));
            iWaitMs = 20;
        }
        return v;
    }
};

// Builds the expected bytes: two 16-bit lengths, low byte first, then name and message without
// terminators. An 8-byte name and a 300-byte message (0x012C) give 08 00 2C 01.
std::string Datagram(const std::string &sName, const std::string &sMsg) {
    std::string d;
    d += static_cast<char>(sName.size() & 0xFF);
    d += static_cast<char>(sName.size() >> 8);
    d += static_cast<char>(sMsg.size() & 0xFF);
    d += static_cast<char>((sMsg.size() >> 8) & 0xFF);
    return d + sName + sMsg;
}

}  // namespace

class UdpDebugTest : public HandBuiltHub {
protected:
    void Configure() override { SettingManager->SetText(SETTXT_HubName, "Test Hub"); }
};

TEST_F(UdpDebugTest, DatagramsCarryLittleEndianLengthsNameAndMessage) {
    UdpPort all;
    ASSERT_TRUE(UdpDebug->New("127.0.0.1", all.port, "all.lua", true));
    EXPECT_EQ(all.Take(), (std::vector<std::string>{Datagram("Test Hub", "[HUB] Subscribed, users online: 0")}));

    // Read after the subscription datagram has arrived, so the difference covers just the two
    // broadcasts: 23 + 312 = 335 bytes, headers included.
    const uint64_t ui64Before = ui64TxBytes;
    UdpDebug->Broadcast("[SYS] hello");
    const std::string sLong(300, 'L');  // a length above 255 shows the byte order
    UdpDebug->Broadcast(string(sLong.c_str()));
    EXPECT_EQ(all.Take(), (std::vector<std::string>{Datagram("Test Hub", "[SYS] hello"), Datagram("Test Hub", sLong)}));
    EXPECT_EQ(ui64TxBytes - ui64Before, (4 + 8 + 11) + (4 + 8 + 300u));
}

TEST_F(UdpDebugTest, ScriptOnlyListenersGetOnlyTheirScriptsLines) {
    UdpPort all, own1, own2;
    ASSERT_TRUE(UdpDebug->New("127.0.0.1", all.port, "all.lua", true));
    ASSERT_TRUE(UdpDebug->New("127.0.0.1", own1.port, "one.lua", false));
    ASSERT_TRUE(UdpDebug->New("127.0.0.1", own2.port, "two.lua", false));
    // Empties the greeting out of the socket; otherwise it would lead the list compared below.
    all.Take();
    EXPECT_EQ(own1.Take(), (std::vector<std::string>{Datagram("Test Hub[one.lua]", "[HUB] Subscribed, users online: 0")}));
    own2.Take();

    UdpDebug->Broadcast("[SYS] for everyone");
    // Subscribed as "one.lua" but sent as "ONE.lua": the match ignores case, and the bracketed
    // label shows the sender's spelling.
    UdpDebug->Send("ONE.lua", "mine", 4);
    EXPECT_EQ(all.Take(), (std::vector<std::string>{Datagram("Test Hub", "[SYS] for everyone")}));
    EXPECT_EQ(own1.Take(), (std::vector<std::string>{Datagram("Test Hub[ONE.lua]", "mine")}));
    EXPECT_TRUE(own2.Take(50).empty());

    UdpDebug->RemoveScript("one.lua");
    // Uses the subscribed spelling, so the silence comes from the removal and not from a name
    // mismatch.
    UdpDebug->Send("one.lua", "gone", 4);
    EXPECT_TRUE(own1.Take(50).empty());
}

TEST_F(UdpDebugTest, UserSubscriptionBelongsToTheNick) {
    UdpPort p;
    int c;
    User *u = NewUser(c, "Oper");
    ASSERT_TRUE(UdpDebug->New(u, p.port));
    // A user's subscription gets the plain hub name, with no script label.
    EXPECT_EQ(p.Take(), (std::vector<std::string>{Datagram("Test Hub", "[HUB] Subscribed, users online: 0")}));

    EXPECT_TRUE(UdpDebug->CheckUserSubscribed(u, true));
    const std::string sNotice(u->sendbuf, u->ui32SendBufDataLen);
    EXPECT_NE(sNotice.find("> *** You are subscribed for Debug messaging on port " + std::to_string(p.port) +
                           ". To unsubscribe type !debug off in mainchat.|"),
              std::string::npos)
        << sNotice;

    EXPECT_TRUE(UdpDebug->RemoveUser(u));
    EXPECT_FALSE(UdpDebug->CheckUserSubscribed(u, false));
    UdpDebug->Broadcast("[SYS] after");
    EXPECT_TRUE(p.Take(50).empty());
}

TEST_F(UdpDebugTest, EmptyHubNamePutsTheMessageAtOffsetFour) {
    UdpPort all;
    ASSERT_TRUE(UdpDebug->New("127.0.0.1", all.port, "all.lua", true));
    all.Take();
    // The settings store never holds an empty hub name; the output must still cope.
    char *sName = SettingManager->sTexts[SETTXT_HubName];
    const uint16_t ui16Len = SettingManager->ui16TextsLens[SETTXT_HubName];
    // Pointer and length change together and go back before the check, so the store has its own
    // buffer again even if the expectation fails.
    SettingManager->sTexts[SETTXT_HubName] = nullptr;
    SettingManager->ui16TextsLens[SETTXT_HubName] = 0;
    UdpDebug->Broadcast("[SYS] x");
    SettingManager->sTexts[SETTXT_HubName] = sName;
    SettingManager->ui16TextsLens[SETTXT_HubName] = ui16Len;
    // The expected header is 00 00 07 00, with the seven message bytes straight after it.
    EXPECT_EQ(all.Take(), (std::vector<std::string>{Datagram("", "[SYS] x")}));
}
