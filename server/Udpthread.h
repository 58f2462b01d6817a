// The UDP search-result receiver: while serving with UDPPort not 0, one worker thread takes the
// datagrams that begin with "$SR " and hands them to the main thread as EV_UDP_SEARCH_RESULT
// events, with the sender's address (host order). Nothing is relayed from here.
//
// Order of use (main thread): create, Listen, then Start (or delete after a failed Listen);
// at the end Close, WaitFor, delete. Close wakes a thread blocked in its receive at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

class UDPRecvThread {
public:
    UDPRecvThread();
    ~UDPRecvThread();
    UDPRecvThread(const UDPRecvThread &) = delete;
    UDPRecvThread &operator=(const UDPRecvThread &) = delete;

    // Binds the port of UDPPort (on sHubIP with BindOnlySingleIp); failures go to the system log.
    // Fails too when the wake-up pipe could not be made.
    bool Listen();
    void Start();
    void Close();
    void WaitFor();

private:
    void Run();

    int sock;
    std::thread hThread;
    std::atomic<bool> bTerminated;
    int iWakeFd[2];
    char rcvbuf[4096];
};

// Exists while serving with a UDP port; null otherwise.
extern UDPRecvThread *UDPThread;
