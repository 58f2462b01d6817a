// One client's whole byte stream through a hub serving in this process: the receive path, the
// framing and the command processor, in every login state. The first input byte picks how much
// of a valid handshake goes first (none, key, nick, the whole login); the rest is sent as it is,
// split over two reads at a point the input chooses. After each input the client hangs up and
// the hub must be back to where it started: no user in the user list or its walk order, none in
// the nick or IP table, the nick, operator, IP and MyINFO lists as they were before the first
// input, no online user and no share counted. A user freed while a table still links it is
// found by the input that left it, not by a later one that happens to walk that bucket.
// (The reconnect records hold copies of nick and IP, never a user, and end by time.)
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/Settingmanager.h"
#include "foundation/Utility.h"
#include "platform/Eventloop.h"
#include "server/Colusers.h"
#include "server/Hashusrmanager.h"
#include "server/Servermanager.h"
#include "server/Serviceloop.h"
#include "server/User.h"
#include "tests/support/Fuzzhub.h"

namespace {

using fuzzhub::Drain;
using fuzzhub::Phases;

uint32_t gNextIp = 0x0A000001;  // 10.0.0.1 onwards: bans made by one input do not hit the next

// The lists as they are with nobody online.
struct Lists {
    std::string nick, op, ip, infos, infosTag;

    static Lists Now() {
        auto text = [](const char* s, uint32_t n) { return s == nullptr ? std::string() : std::string(s, n); };
        return Lists{text(colUsers->nickList, colUsers->ui32NickListLen), text(colUsers->opList, colUsers->ui32OpListLen),
                     text(colUsers->userIPList, colUsers->ui32UserIPListLen), text(colUsers->myInfos, colUsers->ui32MyInfosLen),
                     text(colUsers->myInfosTag, colUsers->ui32MyInfosTagLen)};
    }
    bool operator==(const Lists&) const = default;
};
Lists* gEmptyLists = nullptr;

void Fail(const char* sWhat) {
    fprintf(stderr, "after this input: %s\n", sWhat);
    abort();
}

void SendAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w <= 0) {
            Phases(2);  // let the hub read
            Drain(fd);
            w = send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w <= 0) return;
        }
        p += w;
        n -= size_t(w);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzhub::Start([] {
        SettingManager->SetText(SETTXT_HubName, "Fuzz hub");
        SettingManager->SetShort(SETSHORT_MinReConnTime, 1);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || srvLoop == nullptr) return 0;
    if (gEmptyLists == nullptr) gEmptyLists = new Lists(Lists::Now());
    const uint8_t prefix = data[0] & 3;
    const size_t split = data[1];
    data += 2;
    size -= 2;

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(gNextIp++);
    if ((gNextIp & 0xFF) == 0xFF) gNextIp += 2;
    srvLoop->AcceptSocket(sv[0], addr, sizeof addr);
    Phases(2);
    std::string lock = Drain(sv[1]);

    std::string head;
    if (prefix >= 1) {
        size_t end = lock.find('|');
        const char* key = end == std::string::npos ? nullptr : ComputeKeyFromLock(lock.c_str(), end);
        head += "$Supports NoGetINFO NoHello UserIP2 ZPipe QuickList|$Key ";
        head += key ? key : "x";
        head += "|";
    }
    if (prefix >= 2) head += "$ValidateNick fuzzer|";
    if (prefix >= 3)
        head += "$Version 1,0091|$GetNickList|$MyINFO $ALL fuzzer desc<++ V:0.1,M:A,H:1/0/0,S:3>$ $100\x01$$1000$|";
    SendAll(sv[1], head.data(), head.size());
    Phases(4);
    Drain(sv[1]);

    size_t first = size == 0 ? 0 : split % (size + 1);
    SendAll(sv[1], reinterpret_cast<const char*>(data), first);
    Phases(2);
    SendAll(sv[1], reinterpret_cast<const char*>(data) + first, size - first);
    Phases(4);
    Drain(sv[1]);

    close(sv[1]);
    // Closing users flush for a while before they are gone.
    for (int i = 0; i < 400 && colUsers->llist != nullptr; ++i) Phases(1);
    if (colUsers->llist != nullptr || colUsers->elist != nullptr) Fail("a user outlived its connection");
    for (User* u : colUsers->WalkOrder())
        if (u != nullptr) Fail("the walk order keeps a user");
    if (!hashManager->IsEmpty()) Fail("the nick or IP table keeps a user");
    if (!(Lists::Now() == *gEmptyLists)) Fail("a list keeps a user");
    if (ui32Online.load() != 0) Fail("the online count disagrees");
    if (ui64HubShare.load() != 0) Fail("the share total keeps a user's share");
    return 0;
}
