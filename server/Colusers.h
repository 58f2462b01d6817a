// The user list of one serving run and the protocol lists every logging-in
// user receives, kept as finished protocol texts ready to send.
//
//   nickList   "$NickList a$$b$$|"   (starts "$NickList |", 64 KiB steps)
//   opList     "$OpList a$$|"        (starts "$OpList |", 32 KiB steps)
//   userIPList "$UserIP a 1.2.3.4$$|" (starts "$UserIP |", 64 KiB steps)
//   myInfos    hub-generated MyINFOs, concatenated (unless FullMyINFOOption 0)
//   myInfosTag MyINFOs as received, concatenated (unless FullMyINFOOption 2)
// Every text keeps a NUL after its length; capacities are allocated bytes
// minus one. Each list has a slot for its zlib copy (sZ...), filled by the
// list sender; any change here sets that copy's length to 0. Joins and leaves
// cost one append or one search and move, never a rebuild. A list that
// cannot grow keeps its text; the failure goes to logs/debug.log.
//
// Also: the hub-wide main-chat flood guard (SendChat2All), the records of
// recent short connections (Add2RecTimes / CheckRecTime), the receive and send
// heaps of the users' buffers, and the search counters of the search cycle.
//
// Window thread only. Time is ui64UptimeTick (seconds); login times are calendar.
#ifndef QUIVAN_SERVER_COLUSERS_H
#define QUIVAN_SERVER_COLUSERS_H

#include <cstddef>
#include <cstdint>
#include <vector>

struct User;

class classUsers {
public:
    // A list buffer that cannot be allocated is reported ("Cannot create
    // nickList!" etc.) and ends the process: the lists are never used without one.
    classUsers();
    ~classUsers();  // frees the records and lists and destroys the two heaps; users are not touched
    // Always true: a creation failure ends the process before the object exists.
    bool IsValid() const { return true; }
    classUsers(const classUsers &) = delete;
    classUsers &operator=(const classUsers &) = delete;

    // User list (accept order), doubly linked through the users' prev/next links. The same
    // users in the same order are also kept in WalkOrder(). LinkUser fails (and links nothing)
    // only when that array cannot grow.
    bool LinkUser(User *u);
    void UnlinkUser(User *u);

    // The linked users in list order, for the service loop's walks over everyone; a null is a
    // user unlinked since the last compaction. An array lets a walk fetch the records ahead of
    // it, where following `next` waits for one cache miss per user.
    const std::vector<User *> &WalkOrder() const { return walkOrder; }
    size_t WalkSize() const { return walkOrder.size(); }
    // The user at slot i of WalkOrder() (null for a hole); also asks the memory for the one
    // kWalkAhead slots on, so that a walk in slot order does not wait for each record.
    User *WalkAt(size_t i) const {
        if (i + kWalkAhead < walkOrder.size()) {
            __builtin_prefetch(walkOrder[i + kWalkAhead]);
        }
        return walkOrder[i];
    }
    // Drops the nulls once they are an eighth of the array; never call it during a walk.
    void CompactWalkOrder();
    // Stop of serving: up to 101 passes of 50 ms flushing output, then every
    // user is shut down, closed and deleted. No $Quit, no script callback.
    void CloseAllUsers();

    void Add2NickList(const char *sNick, const size_t &szNickLen, const bool &bIsOp);
    void Add2OpList(const char *sNick, const size_t &szNickLen);
    void DelFromNickList(const char *sNick, const bool &bIsOp);
    void DelFromOpList(const char *sNick);
    void Add2UserIP(User *u);
    void DelFromUserIP(User *u);
    void Add2MyInfos(User *u);              // u->MyInfo
    void RemoveFromMyInfos(User *u);        // u's current MyInfo
    void Add2MyInfosTag(User *u);           // u->MyInfoTag
    void RemoveFromMyInfosTag(User *u);     // u's current MyInfoTag
    void AddBot2MyInfos(const char *sMyInfo);       // to each existing MyINFO list lacking it
    void RemoveBotFromMyInfos(const char *sMyInfo); // from each list holding it

    // A complete main-chat line ("<nick> text|") to everyone through the
    // hub-wide flood guard; always copied to the UDP debug listeners.
    void SendChat2All(User *cur, const char *sData, const size_t &szChatLen);

    // Remembers a connection shorter than MinReConnTime (user being closed).
    void Add2RecTimes(User *u);
    // True when u reconnects too soon; u has then been told how long to wait.
    bool CheckRecTime(User *u);

    // User list ends.
    User *llist, *elist;

private:
    static constexpr size_t kWalkAhead = 8;
    std::vector<User *> walkOrder;
    size_t szWalkHoles = 0;

public:

    // Cached lists: text, lengths and capacities; the zlib copy with its length
    // (0 = none) and capacity.
    char *nickList, *sZNickList;
    uint32_t ui32NickListLen, ui32NickListSize, ui32ZNickListLen, ui32ZNickListSize;
    char *opList, *sZOpList;
    uint32_t ui32OpListLen, ui32OpListSize, ui32ZOpListLen, ui32ZOpListSize;
    char *userIPList, *sZUserIPList;
    uint32_t ui32UserIPListLen, ui32UserIPListSize, ui32ZUserIPListLen, ui32ZUserIPListSize;
    char *myInfos, *sZMyInfos;
    uint32_t ui32MyInfosLen, ui32MyInfosSize, ui32ZMyInfosLen, ui32ZMyInfosSize;
    char *myInfosTag, *sZMyInfosTag;
    uint32_t ui32MyInfosTagLen, ui32MyInfosTagSize, ui32ZMyInfosTagLen, ui32ZMyInfosTagSize;

    // Searches parked in users' slots for the next search flush.
    uint16_t ui16ActSearchs, ui16PasSearchs;

private:
    struct RecTime {
        uint64_t ui64LoginTick;   // uptime second of the recorded login
        uint32_t ui32NickHash, ui32IP;
        RecTime *prev, *next;
        char *sNick;
    };

    bool GrowList(char *&sList, uint32_t &ui32Size, const uint32_t &ui32Need, const uint32_t &ui32Step,
                  const char *sWhat, const char *sMyInfo);
    bool AppendEntry(char *&sList, uint32_t &ui32Len, uint32_t &ui32Size, uint32_t &ui32ZLen,
                     const uint32_t &ui32Step, const char *sEntry, const size_t &szEntryLen,
                     const char *sWhat);
    void DelEntry(char *sList, uint32_t &ui32Len, uint32_t &ui32ZLen, const size_t &szHeadLen,
                  const char *sFormat, const char *sTag, const char *sNick, const char *sIP);
    void RemoveMyInfo(char *sList, uint32_t &ui32Len, uint32_t &ui32ZLen,
                      const char *sMyInfo, const uint32_t &ui32MyInfoLen);
    bool AppendMyInfo(char *&sList, uint32_t &ui32Len, uint32_t &ui32Size, uint32_t &ui32ZLen,
                      const char *sMyInfo, const size_t &szLen, const char *sWhat);
    void ReportChatFlood();

    uint64_t ui64ChatMsgsTick, ui64ChatLockFromTick;
    uint16_t ui16ChatMsgs;
    RecTime *RecTimeList;
    bool bChatLocked;
    char msg[1024];
};

// One per serving run; nullptr while the hub does not serve.
extern classUsers *colUsers;

#endif
