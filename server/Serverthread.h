// One listening TCP port and its accept thread.
//
// The thread accepts connections, applies the per-IP connection-rate check of this port
// (NewConnectionsCount connections within NewConnectionsTime seconds of uptime from the first one)
// and hands each admitted socket to the service loop's queue. Suspend closes the listening socket
// for some seconds or until Resume; the thread then listens again by itself. Close (from the main
// thread) wakes a thread blocked in accept or in its suspension at once.
//
// Listen, Start, Close, WaitFor, Suspend and Resume are called on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

struct sockaddr_in;

class ServerThread {
public:
    ServerThread();
    ~ServerThread();  // the socket must have been closed (Close) and the thread waited for
    ServerThread(const ServerThread &) = delete;
    ServerThread &operator=(const ServerThread &) = delete;

    // Opens the listening socket (SO_REUSEADDR, backlog 512). Failures are told to the operator
    // (bSilent false) or sent as text events of the accept threads (bSilent true).
    bool Listen(const uint16_t &port, bool bSilent = false);
    void Start();
    void Close();
    void WaitFor();
    void Suspend(const int32_t &iSeconds);  // 0: until resumed
    void Resume();

    // Per-IP connection-rate check of this port; true refuses the connection. On false the
    // socket was handed to the service loop. Called on the accept thread.
    bool isFlooder(int s, const sockaddr_in &addr, uint32_t ui32AddrLen);

    // Where admitted sockets go; null (the default) means the service loop's queue. Tests set it.
    static void (*pAcceptHandler)(int s, const sockaddr_in &addr, uint32_t ui32AddrLen);

    struct RecentIP {
        uint64_t ui64Time;  // window start, in ui64UptimeTick seconds
        uint32_t ui32IP;    // as the socket address holds it
        RecentIP *prev, *next;
        uint16_t ui16Count;
    };

    std::atomic<int> sock;
    std::atomic<uint32_t> iSuspendTime;  // seconds of suspension requested; 1 with bSuspended
    std::mutex csServerThread;           // guards iSuspendTime and bSuspended
    RecentIP *RecentIPs;
    std::atomic<bool> bTerminated;
    ServerThread *prev, *next;           // links of the listener list
    uint16_t ui16Port;
    std::atomic<bool> bActive;           // the accept loop runs
    std::atomic<bool> bSuspended;        // suspended until resumed

private:
    void Run();
    // Waits up to iMs for the listening socket to be readable or the wake descriptor to fire.
    // True when accept may be tried.
    bool WaitReadable(int iMs);
    bool Sleep(int iMs);  // false after iMs; true when woken (Close, Suspend, Resume)
    void ReportThreadText(const char *sText);
    void CloseListener();
    void Wake();

    std::thread hThread;
    int iWakeFd[2];  // written by Close/Suspend/Resume to wake the thread
};
