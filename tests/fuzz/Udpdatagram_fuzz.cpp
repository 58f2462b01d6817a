// Search results that arrive by UDP, as the receiver thread hands them to the main thread: the
// event queue's parsing, the sender check against the online user and the hand-over to scripts.
// The first input byte picks the sender address (the user's own or another); the rest is the
// datagram, cut at its first NUL as the receiver does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/Settingmanager.h"
#include "foundation/Utility.h"
#include "platform/Eventloop.h"
#include "server/Eventqueue.h"
#include "server/Servermanager.h"
#include "server/Serviceloop.h"
#include "server/Colusers.h"
#include "tests/support/Fuzzhub.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using fuzzhub::Drain;
using fuzzhub::Phases;

int gClient = -1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzhub::Start();
    // One logged-in user "fuzzer" at 10.1.2.3, the sender the search results claim to come from.
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(0x0A010203);
    srvLoop->AcceptSocket(sv[0], addr, sizeof addr);
    gClient = sv[1];
    Phases(2);
    std::string lock = Drain(gClient);
    const char* key = ComputeKeyFromLock(lock.c_str(), lock.find('|'));
    std::string login = std::string("$Supports NoGetINFO NoHello|$Key ") + (key ? key : "x") +
                        "|$ValidateNick fuzzer|$Version 1,0091|$GetNickList|"
                        "$MyINFO $ALL fuzzer d<++ V:1,M:A,H:1/0/0,S:3>$ $100\x01$$1$|";
    if (send(gClient, login.data(), login.size(), 0) != ssize_t(login.size())) abort();
    Phases(20);
    Drain(gClient);
    if (colUsers->llist == nullptr) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || eventqueue == nullptr) return 0;
    const uint32_t ui32Ip = (data[0] & 1) ? 0x0A010203 : 0x0A010204;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text.resize(std::char_traits<char>::length(text.c_str()));
    if (text.compare(0, 4, "$SR ") != 0) text.insert(0, "$SR ");  // the receiver passes only these
    eventqueue->AddThread(eventq::EV_UDP_SEARCH_RESULT, text.c_str(), ui32Ip);
    eventqueue->ProcessEvents();
    Drain(gClient);
    return 0;
}
