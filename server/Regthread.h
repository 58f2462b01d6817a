// Hub-list registration: one worker thread per registration tick connects to every hub-list
// server of RegisterServers ("host" or "host:port", default port 2501), waits for its $Lock and
// answers "$Key <key>|<name>|<address>[:port]|<description>.qv.<b>|<users>|<share>|", then closes.
// Results and network errors go to the main thread as "[REG] ..." text events; setup errors to
// logs/debug.log. A server gets about 300 s (4000 passes of 75 ms) in all.
//
// Setup, AddSock and the destructor run on the main thread while the worker does not run; the
// destructor adds the thread's byte counts to the hub's traffic totals.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

class RegThread {
public:
    struct RegSocket {
        RegSocket() = default;
        ~RegSocket();  // frees the buffers, shuts the sending side down and closes the socket
        RegSocket(const RegSocket &) = delete;
        RegSocket &operator=(const RegSocket &) = delete;

        uint64_t ui64Share = 0;  // snapshot taken for the answer
        int sock = -1;
        uint32_t ui32RecvLen = 0, ui32RecvSize = 0, ui32SendLen = 0, ui32Users = 0, ui32AddrLen = 0;
        char *sAddress = nullptr;  // as configured
        char *sRecvBuf = nullptr;  // freed once the $Lock was answered
        char *sSendBuf = nullptr;
        char *pSendPos = nullptr;
        RegSocket *prev = nullptr, *next = nullptr;
    };

    RegThread();
    ~RegThread();
    RegThread(const RegThread &) = delete;
    RegThread &operator=(const RegThread &) = delete;

    // Splits the addresses at ';' (an empty piece counts, a final ';' gives none) and adds each.
    void Setup(const char *sAddresses, const size_t &szLen);
    void AddSock(const char *sAddress, const size_t &szLen);
    void Start();
    void Close();
    void WaitFor();

    uint32_t ui32RecvBytes, ui32SentBytes;

private:
    void Execute();
    bool Receive(RegSocket *pSock);
    bool Send(RegSocket *pSock);
    void Add2SendBuf(RegSocket *pSock, const char *sData, size_t szLen);
    bool AnswerLock(RegSocket *pSock, const char *sLock, size_t szLockLen);
    void Remove(RegSocket *pSock);
    // Formats into msg (checked against its size under sTag) and raises it as a text event.
    void Report(const char *sTag, const char *sFormat, ...) __attribute__((format(printf, 3, 4)));

    std::thread hThread;
    RegSocket *RegSockListS, *RegSockListE;
    std::atomic<bool> bTerminated;
    char msg[2048];
};

// The current registration; null between registrations and while stopped.
extern RegThread *RegisterThread;
