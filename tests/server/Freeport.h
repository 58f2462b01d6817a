// A TCP/UDP port for a test listener, taken below the ephemeral range (32768 and up) so that
// client connections of other tests running at the same time never hold it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <set>

namespace testports {

inline bool CanBind(int type, uint16_t port) {
    int s = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    bool bOk = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return bOk;
}

// True when a TCP connection to 127.0.0.1:port is accepted (something listens there).
inline bool CanConnect(uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool bOk = connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
    close(s);
    return bOk;
}

// A port that is free for both TCP and UDP right now, never the same twice in one program.
inline uint16_t FreePort() {
    static std::mt19937 gen(std::random_device{}());
    static std::set<uint16_t> given;
    std::uniform_int_distribution<int> dist(20000, 32000);
    for (;;) {
        uint16_t port = uint16_t(dist(gen));
        if (given.count(port) == 0 && CanBind(SOCK_STREAM, port) && CanBind(SOCK_DGRAM, port)) {
            given.insert(port);
            return port;
        }
    }
}

}  // namespace testports
