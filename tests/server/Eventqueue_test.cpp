// The event queue: concurrent posting from worker threads, one waiting
// request per type on the main-thread list, and events left at destruction.
#include <atomic>
#include <thread>

#include "Handbuilthub.h"

using namespace hubtest;

class EventQueueTest : public HandBuiltHub {};

// Eight threads post 2,000 events each while this thread drains the queue. A lost event would
// leave the byte sum too small, a repeated one would make it too large.
TEST_F(EventQueueTest, ConcurrentThreadEventsAllArriveOnce) {
    // Search results for nobody online are counted into the received bytes and dropped,
    // which makes every delivered event visible.
    const int iThreads = 8, iPerThread = 2000;
    // Holds the workers in a spin until all eight exist, so that their posts overlap instead of
    // running thread after thread.
    std::atomic<bool> bGo{false};
    std::vector<std::thread> threads;
    uint64_t ui64Expected = 0;
    for (int t = 0; t < iThreads; t++) {
        for (int i = 0; i < iPerThread; i++) {
            // Builds the same text as the worker below, so the lengths match: thread 0 posts from
            // "$SR t0 0" (8 bytes) to "$SR t0 1999" (11 bytes), 20,890 bytes in all, and eight
            // threads give 167,120.
            ui64Expected += std::string("$SR t" + std::to_string(t) + " " + std::to_string(i)).size();
        }
        // t is captured by value because the loop goes on changing it; what is captured by
        // reference outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            while (!bGo) {
            }
            for (int i = 0; i < iPerThread; i++) {
                const std::string s = "$SR t" + std::to_string(t) + " " + std::to_string(i);
                eventqueue->AddThread(eventq::EV_UDP_SEARCH_RESULT, s.c_str(), 0x7F000001);
            }
        });
    }

    // The counter is global, so only its growth from here on is compared.
    const uint64_t ui64Before = ui64RxBytes;
    bGo = true;
    // The window thread drains while the workers post.
    for (int i = 0; i < 50; i++) {
        eventqueue->ProcessEvents();
        std::this_thread::yield();
    }
    for (std::thread &th : threads) {
        th.join();
    }
    // Picks up what was posted after the last of the 50 rounds; with the workers joined, nothing
    // can arrive later.
    eventqueue->ProcessEvents();
    EXPECT_EQ(ui64RxBytes - ui64Before, ui64Expected);
}

TEST_F(EventQueueTest, OneRequestPerTypeWaitsButScriptRequestsAllDo) {
    eventqueue->AddNormal(eventq::EV_RESTART_SCRIPTS, nullptr);
    eventqueue->AddNormal(eventq::EV_RESTART_SCRIPTS, nullptr);
    eventqueue->AddNormal(eventq::EV_DISABLE_SCRIPTING, nullptr);
    eventqueue->AddNormal(eventq::EV_DISABLE_SCRIPTING, nullptr);
    eventqueue->AddNormal(eventq::EV_RESTART_SCRIPT, "a.lua");
    eventqueue->AddNormal(eventq::EV_RESTART_SCRIPT, "a.lua");
    eventqueue->AddNormal(eventq::EV_STOP_SCRIPT, "a.lua");
    eventqueue->AddNormal(eventq::EV_STOP_SCRIPT, "b.lua");
    // One restart of all scripts, one disable, and all four requests that name a script, including
    // the repeated restart of a.lua: 1 + 1 + 2 + 2 = 6.
    EXPECT_EQ(eventqueue->NormalCount(), 6u);

    // Once run, a request of the same type may wait again.
    eventqueue->ProcessEvents();
    EXPECT_EQ(eventqueue->NormalCount(), 0u);
    eventqueue->AddNormal(eventq::EV_RESTART_SCRIPTS, nullptr);
    EXPECT_EQ(eventqueue->NormalCount(), 1u);
}

TEST_F(EventQueueTest, DisableScriptingSwitchesTheSettingOffOnce) {
    SettingManager->bBools[SETBOOL_EnableScripting] = true;
    eventqueue->AddNormal(eventq::EV_DISABLE_SCRIPTING, nullptr);
    EXPECT_TRUE(SettingManager->bBools[SETBOOL_EnableScripting]);  // not before the event runs
    eventqueue->ProcessEvents();
    EXPECT_FALSE(SettingManager->bBools[SETBOOL_EnableScripting]);
}

TEST_F(EventQueueTest, EventsLeftAtDestructionAreFreedWithoutRunning) {
    SettingManager->bBools[SETBOOL_EnableScripting] = true;
    eventqueue->AddNormal(eventq::EV_DISABLE_SCRIPTING, nullptr);
    eventqueue->AddNormal(eventq::EV_STOP_SCRIPT, "x.lua");
    // Fills the thread list too, so destruction meets waiting events on both lists. Had this one
    // run, the received bytes would have grown.
    eventqueue->AddThread(eventq::EV_UDP_SEARCH_RESULT, "$SR nobody x", 1);
    eventqueue->AddThread(eventq::EV_ACCEPT_THREAD_TEXT, "[ERR] text", 0);
    const uint64_t ui64Before = ui64RxBytes;
    delete eventqueue;
    // TearDown deletes eventqueue again, which does nothing on a null pointer.
    eventqueue = nullptr;
    EXPECT_TRUE(SettingManager->bBools[SETBOOL_EnableScripting]);
    EXPECT_EQ(ui64RxBytes, ui64Before);
}

TEST_F(EventQueueTest, ThreadTextsGoToTheDebugListeners) {
    // Also reads the greeting, so the text posted below is the only message left to find.
    ListenUdp();
    std::thread th([] { eventqueue->AddThread(eventq::EV_REG_THREAD_TEXT, "[REG] registered", 0); });
    th.join();
    eventqueue->ProcessEvents();
    EXPECT_EQ(UdpMessages(), (std::vector<std::string>{"[REG] registered"}));
}

TEST_F(EventQueueTest, SearchResultFromAnotherAddressOrWithALongNickIsDropped) {
    int c;
    User *u = NewUser(c, "alice");
    // NewUser only links the user into colUsers; the lookup by nick needs this entry as well.
    hashManager->Add(u);
    u->ui32UserFlags |= UF_IN_NICK_TABLE;

    eventqueue->AddThread(eventq::EV_UDP_SEARCH_RESULT, "$SR alice file\x05" "1 1/2\x05hub (1.2.3.4)", 0x0A000001);
    // A nick of 65 characters, sent from the loopback address.
    eventqueue->AddThread(eventq::EV_UDP_SEARCH_RESULT, ("$SR " + std::string(65, 'n') + " x").c_str(), 0x7F000001);
    eventqueue->AddThread(eventq::EV_UDP_SEARCH_RESULT, "$SR alice file", 0x7F000001);
    eventqueue->ProcessEvents();

    // Only the datagram from the user's own address is traced before it goes to the scripts.
    size_t szTraced = 0;
    for (const std::string &s : form.trace) {
        if (s.rfind("UDP > alice (127.0.0.1) > ", 0) == 0) {
            EXPECT_EQ(s, "UDP > alice (127.0.0.1) > $SR alice file");
            szTraced++;
        }
    }
    EXPECT_EQ(szTraced, 1u);
    // TearDown unlinks the user from colUsers and deletes it, so the entry added by hand is taken
    // out by hand first.
    hashManager->Remove(u);
}
