// Chat commands typed by an operator with every right, through a hub serving in this process:
// the keyword matcher, the argument cutting of every command (nicks, reasons, times, addresses,
// ranges, passwords, profile names) and the ban store behind them. Each input line goes out as
// one main-chat line "<fuzzer> <line>|"; the first input byte says which of the lines go as a
// private message to the hub bot instead. After each input the client hangs up and the hub must
// be back to where it started (no user left in the lists or tables); the bans, registrations,
// topic and debug subscriptions an input made are cleared for the next one.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/Hashbanmanager.h"
#include "foundation/Hashregmanager.h"
#include "foundation/Settingmanager.h"
#include "foundation/Utility.h"
#include "server/Colusers.h"
#include "server/Hashusrmanager.h"
#include "server/Servermanager.h"
#include "server/Serviceloop.h"
#include "server/Udpdebug.h"
#include "server/User.h"
#include "tests/support/Fuzzhub.h"

namespace {

using fuzzhub::Drain;
using fuzzhub::Phases;
using fuzzhub::ClearStores;
using fuzzhub::SendAll;

// Loopback peers 127.1.0.1 onwards: whatever an input bans or subscribes stays on this host.
uint32_t gNextIp = 0x7F010001;

void Fail(const char* sWhat) {
    fprintf(stderr, "after this input: %s\n", sWhat);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzhub::Start([] {
        SettingManager->SetText(SETTXT_HubName, "Fuzz hub");
        SettingManager->SetShort(SETSHORT_MinReConnTime, 1);
        // Every line is read, however fast they come.
        SettingManager->SetShort(SETSHORT_MainChatAction, 0);
        SettingManager->SetShort(SETSHORT_MainChatAction2, 0);
        SettingManager->SetShort(SETSHORT_SameMainChatAction, 0);
        SettingManager->SetShort(SETSHORT_PmAction, 0);
        SettingManager->SetShort(SETSHORT_PmAction2, 0);
        SettingManager->SetShort(SETSHORT_SamePmAction, 0);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || srvLoop == nullptr) return 0;
    const uint8_t ui8PmMask = data[0];
    data += 1;
    size -= 1;

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(gNextIp++);
    if ((gNextIp & 0xFF) == 0xFF) gNextIp += 2;
    srvLoop->AcceptSocket(sv[0], addr, sizeof addr);
    Phases(2);
    const std::string lock = Drain(sv[1]);
    const size_t end = lock.find('|');
    const char* key = end == std::string::npos ? nullptr : ComputeKeyFromLock(lock.c_str(), end);
    SendAll(sv[1], std::string("$Supports NoHello UserIP2|$Key ") + (key ? key : "x") +
                       "|$ValidateNick fuzzer|$Version 1,0091|$GetNickList|"
                       "$MyINFO $ALL fuzzer desc<++ V:0.1,M:A,H:1/0/0,S:3>$ $100\x01$$1000$|");
    for (int i = 0; i < 20 && hashManager->FindUser("fuzzer", 6) == nullptr; ++i) Phases(1);
    User* u = hashManager->FindUser("fuzzer", 6);
    if (u == nullptr) Fail("the fuzzer did not log in");
    u->iProfile = 0;
    u->ui32UserFlags |= UF_OPERATOR;
    Drain(sv[1]);

    // One command per line; a '|' would end the command early, so it becomes a blank.
    std::string stream;
    const char* sBot = SettingManager->sTexts[SETTXT_BotNick];
    size_t szLine = 0;
    const char* p = reinterpret_cast<const char*>(data);
    const char* const pEnd = p + size;
    while (p < pEnd) {
        const char* q = p;
        while (q < pEnd && *q != '\n') q++;
        std::string line(p, size_t(q - p));
        for (char& ch : line) {
            if (ch == '|') ch = ' ';
        }
        if ((ui8PmMask >> (szLine++ % 8) & 1) != 0 && sBot != nullptr) {
            stream += std::string("$To: ") + sBot + " From: fuzzer $<fuzzer> " + line + "|";
        } else {
            stream += "<fuzzer> " + line + "|";
        }
        p = q + 1;
    }
    SendAll(sv[1], stream);
    Phases(6);
    Drain(sv[1]);

    close(sv[1]);
    for (int i = 0; i < 400 && colUsers->llist != nullptr; ++i) Phases(1);
    if (colUsers->llist != nullptr || colUsers->elist != nullptr) Fail("a user outlived its connection");
    if (!hashManager->IsEmpty()) Fail("the nick or IP table keeps a user");
    if (ui32Online.load() != 0) Fail("the online count disagrees");

    // What the commands left in the stores goes, so that the next input starts alike.
    ClearStores();
    SettingManager->SetText(SETTXT_HubTopic, "", 0);
    UdpDebug->Clear();
    return 0;
}
