// Event queue: requests and texts handed to the window thread, run by the
// service loop after every send phase.
//
// The main-thread list (AddNormal, window thread only, no lock) carries
// requests that must not run inside a command or script: restart/shutdown of
// the hub, restarting scripting or one script, stopping a script, switching
// scripting off. At most one event per type waits there, except the per-script
// types 2 and 3. The thread list (AddThread, any thread, under the lock) carries
// worker-thread log lines and UDP search results; it is not filtered.
// Events left at destruction are freed without running.
#ifndef QUIVAN_SERVER_EVENTQUEUE_H
#define QUIVAN_SERVER_EVENTQUEUE_H

#include <cstdint>
#include <mutex>

class eventq {
public:
    enum EventType : uint8_t {
        EV_RESTART_HUB = 0,
        EV_RESTART_SCRIPTS = 1,
        EV_RESTART_SCRIPT = 2,
        EV_STOP_SCRIPT = 3,
        EV_DISABLE_SCRIPTING = 4,
        EV_SHUTDOWN_HUB = 5,
        EV_REG_THREAD_TEXT = 6,
        EV_ACCEPT_THREAD_TEXT = 7,
        EV_UDP_SEARCH_RESULT = 8,
    };

    struct QueuedEvent {
        char *sMsg;               // or nullptr
        QueuedEvent *prev, *next;
        uint32_t ui32IP;          // sender of a UDP search result, host order
        uint8_t ui8Type;
    };

    eventq();
    ~eventq();
    eventq(const eventq &) = delete;
    eventq &operator=(const eventq &) = delete;

    // Types 0..5; window thread only. sMsg (a script file name) may be null.
    void AddNormal(uint8_t ui8Type, const char *sMsg);
    // Types 6..8; any thread. ui32IP: the sender of a search result (host
    // order, first octet high), 0 for the text events.
    void AddThread(uint8_t ui8Type, const char *sMsg, const uint32_t &ui32IP = 0);
    // Window thread: runs the main-thread list, then the thread list.
    void ProcessEvents();

    // Requests waiting in the main-thread list (statistics and tests).
    uint32_t NormalCount() const;

private:
    QueuedEvent *NormalE, *ThreadE;  // tails
    std::mutex csEventQueue;         // guards the thread list
    QueuedEvent *NormalS, *ThreadS;  // heads
};

// One per serving run; nullptr while the hub does not serve.
extern eventq *eventqueue;

#endif
