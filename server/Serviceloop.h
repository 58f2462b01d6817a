// The service loop: one 100 ms one-shot tick on the main event loop that
// drives every connected user. Receive and send phases alternate, beginning
// with a receive phase; the event queue is drained after each send phase.
//
// Receive phase: turn the sockets queued by the accept threads into users,
// read the users that epoll reports readable and run their commands, apply
// the login timeouts and the login throttle, deliver user-to-user commands,
// release parked searches. Send phase: deliver the global queue, complete
// the logins of the previous receive phase, flush the send buffers.
//
// Idle users cost no system call: one level-triggered epoll set, polled with
// timeout 0 at the start of each receive phase, says which sockets have input.
//
// Window thread only, except AcceptSocket (accept threads, under the lock).
#ifndef QUIVAN_SERVER_SERVICELOOP_H
#define QUIVAN_SERVER_SERVICELOOP_H

#include <cstdint>
#include <mutex>
#include <vector>
#include <netinet/in.h>
#include <sys/epoll.h>

#include "platform/Eventloop.h"

struct User;

class theLoop {
public:
    // One connection queued by an accept thread; the queue owns the socket.
    struct AcceptedSocket {
        int s;
        sockaddr_in addr;
        socklen_t iAddrLen;
        AcceptedSocket *next;
        char IP[16];
    };

    theLoop();   // arms the first tick
    ~theLoop();  // closes sockets still queued
    theLoop(const theLoop &) = delete;
    theLoop &operator=(const theLoop &) = delete;

    // Accept threads: queue an accepted socket (taken over by the queue).
    void AcceptSocket(const int &s, const sockaddr_in &addr, const socklen_t &iAddrLen);
    // Sets bStopRequested; the stop completes at the end of the current tick.
    void Terminate();

    // One tick (the timer procedure); public for tests that step phases.
    void Looper();
    void ReceiveLoop();
    void SendLoop();
    void AcceptUser(AcceptedSocket *as);

    // Users that left output unsent / buffered input (last phase, peak).
    uint32_t ui32SendRests, ui32SendRestsPeak;
    uint32_t ui32RecvRests, ui32RecvRestsPeak;

    // Removes a user's socket from the epoll set. A user deleted outside the
    // loop must be forgotten (or its socket closed) before it is deleted.
    void ForgetSocket(User *u);

private:
    bool CompleteLogin(User *u);
    void DeliverToUserCmds(User *u);
    void ExpireRemembered(User *u);
    void CheckHeaps();
    void PollReadable();

    uint64_t ui64MinuteTick;
    std::mutex csAcceptQueue;
    AcceptedSocket *pAcceptQueueHead, *pAcceptQueueTail;
    char msg[1024];
    double dLoginsDone, dLoginAllowance;
    platform::TimerId uiLoopTimer;
    uint32_t ui32LoginPhases;
    bool bReceivePhase;

    int iEpoll;                           // level-triggered set of the users' sockets
    uint32_t ui32Phase;                   // receive phases so far (readiness stamp)
    std::vector<epoll_event> vEvents;     // sized to the number of registered sockets
    uint32_t ui32InEpoll;
};

// One per serving run; nullptr while the hub does not serve.
extern theLoop *srvLoop;

#endif
