// Global send queue: everything that goes to many users during one receive
// phase, delivered in the next send phase.
//
// A broadcast is appended once to each of 54 recipient classes of its kind;
// each logged-in user later receives the one class buffer that matches what it
// may see, so a buffer is shared (and compressed at most once per cycle) by
// every user of its class. Class i = 6k + 3z + w:
//   w (i % 3): 0 no searches, 1 active and passive searches, 2 active only.
//   k (i / 6): 0 no user-list traffic, z = operator. k 1..8: user-list traffic,
//   k - 1 = bits 1 operator, 2 $UserIP lines, 4 NoHello; z = full MyINFOs.
// Two sides alternate: stores go to the storing side; FinalizeQueues freezes
// it as the finished side, which is delivered and then cleared. What is stored
// during delivery goes to the other side (next cycle).
//
// Data passed to a store is one or more complete commands ending in '|'; it is
// copied. A buffer that cannot grow keeps its text; the store stops there and
// the failure goes to logs/debug.log.
//
// Window thread only.
#ifndef QUIVAN_SERVER_GLOBALQUEUE_H
#define QUIVAN_SERVER_GLOBALQUEUE_H

#include <cstddef>
#include <cstdint>

struct User;

// One class buffer. Capacities are allocated bytes minus one (room for the NUL).
struct zqueue {
    uint32_t len, size;      // plain text in buffer (NUL after it)
    uint32_t zlen, zsize;    // compressed copy in zbuffer; zlen 0 = none
    char *buffer, *zbuffer;
    bool bZlined;            // zbuffer already holds this cycle's compressed copy
};

// One single item: a message for a group of users built per recipient.
struct QueueDataItem {
    uint32_t ui32Len;        // length of sData
    uint32_t ui32Kind;       // queue::QueueItemKind
    int32_t i32Profile;      // kinds PROFILE_ONLY and PM_PROFILE
    char *sData;             // NUL-terminated copy, or nullptr
    QueueDataItem *prev, *next;
    User *FromUser;          // excepted user (gets nothing), or nullptr
};

class queue {
public:
    // Who receives a single item and what each recipient gets.
    enum QueueItemKind : uint32_t {
        PM2ALL = 0,          // every logged-in user: "$To: <nick> From: " + data
        PM2OPS = 1,          // every operator: the same
        OPCHAT = 2,          // every user allowed in the operator chat: the same
        PROFILE_ONLY = 3,    // users of the item's profile: the data alone
        PM_PROFILE = 4,      // users of the item's profile: "$To: <nick> From: " + data
    };

    enum { CLASS_COUNT = 54 };

    // A buffer that cannot be allocated is reported ("Cannot create global
    // output ...") and ends the process: the queue is never used without one.
    queue();
    ~queue();
    // Always true: a creation failure ends the process before the object exists.
    bool IsValid() const { return true; }
    queue(const queue &) = delete;
    queue &operator=(const queue &) = delete;

    // The eight stores (each marks its kind dirty on the storing side).
    void Store(const char *sData, const size_t &szLen);          // all 54 classes
    void HStore(const char *sData, const size_t &szLen);         // $Hello classes 6..29
    void AStore(const char *sData, const size_t &szLen);         // classes with searches (w 1, 2)
    void PStore(const char *sData, const size_t &szLen);         // active users (w 1)
    void InfoStore(const char *sData, const size_t &szLen);      // user-list traffic 6..53
    void StrpInfoStore(const char *sData, const size_t &szLen);  // user-list classes, z 0
    void FullInfoStore(const char *sData, const size_t &szLen);  // user-list classes, z 1
    void OPStore(const char *sData, const size_t &szLen);        // operator classes

    // Accumulators, flushed once per cycle: one "$OpList ...|" through InfoStore
    // and one "$UserIP ...|" to the $UserIP classes, however many users joined.
    void OpListStore(const char *sNick);
    void UserIPStore(User *u);

    // Single items: create, then append when one was made. A failed allocation
    // is reported and gives nullptr.
    QueueDataItem *CreateQueueDataItem(const char *sData, const uint32_t &ui32Len,
                                       const uint32_t &ui32Kind, const int32_t &i32Profile,
                                       User *FromUser);
    void AppendSingleItem(QueueDataItem *item);

    // Send phase, in this order: FinalizeQueues; per logged-in user DeliverToUser
    // (when bHaveToSend) and ProcessSingleItems (when SingleItemsQueue); then ClearQueues.
    void FinalizeQueues();
    void DeliverToUser(User *u);
    void ProcessSingleItems(User *u);
    void ClearQueues();
    // At the stop: class 0 of both sides (what was stored for everyone) to every
    // logged-in user.
    void FlushToAll();

    // Finished side, valid between FinalizeQueues and ClearQueues.
    QueueDataItem *SingleItemsQueue;  // its single items, or nullptr
    bool bHaveToSend;                 // some class buffer of it holds data

    // Class buffers of one side (0 = side B, 1 = side A); for tests and statistics.
    const zqueue &ClassBuffer(const bool &bSideA, const uint32_t &ui32Class) const {
        return bSideA ? zqA[ui32Class] : zqB[ui32Class];
    }
    bool StoringSideA() const { return bActiveA; }

private:
    enum StoreKind { K_STORE, K_HSTORE, K_ASTORE, K_PSTORE, K_INFO, K_STRPINFO, K_FULLINFO, K_OP, K_COUNT };

    struct Accumulator {
        uint32_t len, size;
        char *buffer;
    };

    struct Side {
        QueueDataItem *pHead, *pTail;
        bool bDirty[K_COUNT];
    };

    void StoreTo(const StoreKind &kind, const char *sData, const size_t &szLen);
    bool AppendToClass(zqueue &zq, const char *sData, const size_t &szLen, const char *sMethod);
    bool GrowAccumulator(Accumulator &acc, const uint32_t &ui32Need, const char *sMethod, const char *sData);
    static void FreeItems(QueueDataItem *item);
    static bool QualifiesFor(const QueueDataItem *item, User *u);

    Side sides[2];                      // 0 = side B, 1 = side A
    Accumulator OpListQueue, UserIPQueue;
    bool bUserIPFirstEndsWithDollars;
    zqueue zqA[CLASS_COUNT], zqB[CLASS_COUNT];
    bool bActiveA;                      // storing side: true = A
    bool bUserIPPending;
    char msg[128];
    char *sPersonal;              // reused buffer of one user's single items
    uint32_t ui32PersonalSize;    // its allocated bytes
};

// One per serving run; nullptr while the hub does not serve.
extern queue *globalQ;

#endif
