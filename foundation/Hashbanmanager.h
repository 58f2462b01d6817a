// The ban store: nick bans, IP bans and IP-range bans, permanent and temporary.
//
// Bans live in three lists in the order they were added (TempBanListS/E,
// PermBanListS/E, RangeBanListS/E), which other code may walk to read; nick
// bans are also in a table of 65536 buckets by the low 16 bits of the nick
// hash, IP bans in a table by the low 16 bits of the IP number with one chain
// per IP (newest first, older ones through hashiptablenext). Link and unlink
// only through the operations below. Times are 64-bit calendar seconds; a
// temporary ban is in force while now < tempbanexpire. Lookups delete the
// ended temporary bans they meet. Window thread only; one instance,
// `hashBanManager`, kept in cfg/BanList.xml (saved atomically; unforced saves
// write every 101st call). A creating operation that is refused changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

struct User;

struct BanItem {
    int64_t tempbanexpire;          // end of a temporary ban; 0 for a permanent one
    uint32_t ui32NickHash, ui32IpHash;
    char * sNick;                   // hub heap, or nullptr; may be kept without the NICK bit
    char * sReason;                 // hub heap, or nullptr; at most 255 characters
    char * sBy;                     // hub heap, or nullptr; at most 63 characters
    BanItem * prev, * next;         // temporary or permanent list
    BanItem * hashnicktableprev, * hashnicktablenext;
    BanItem * hashiptableprev, * hashiptablenext;   // previous is newer, next is older
    uint64_t ui64Serial;            // unique per record made; in memory only
    uint8_t ui8Bits;                // hashBanMan::BanBits
    char sIp[16];                   // dotted IP, "" when none

    BanItem();
    ~BanItem();

    BanItem(const BanItem &) = delete;
    BanItem & operator=(const BanItem &) = delete;
};

struct RangeBanItem {
    int64_t tempbanexpire;
    uint32_t ui32FromIpHash, ui32ToIpHash;   // both included, compared unsigned
    char * sReason, * sBy;
    RangeBanItem * prev, * next;
    uint64_t ui64Serial;            // unique per record made; in memory only
    uint8_t ui8Bits;                // PERM, TEMP and FULL only
    char sIpFrom[16], sIpTo[16];

    RangeBanItem();
    ~RangeBanItem();

    RangeBanItem(const RangeBanItem &) = delete;
    RangeBanItem & operator=(const RangeBanItem &) = delete;
};

class hashBanMan {
public:
    enum BanBits : uint8_t {
        PERM = 0x01,    // in the permanent list
        TEMP = 0x02,    // in the temporary list, ends at tempbanexpire
        FULL = 0x04,    // refused right at accept, whatever the rights
        IP   = 0x08,    // in the IP table
        NICK = 0x10,    // in the nick table
    };

    // What a creating range-ban operation did.
    enum class RangeResult : uint8_t { STORED, REFUSED, NO_MEMORY };

    struct IpTableItem {
        IpTableItem * prev, * next;
        BanItem * FirstBan;
    };

    uint32_t ui32SaveCalled;        // unforced saves since the last write

    BanItem * NickTable[65536];
    IpTableItem * IpTable[65536];

    BanItem * TempBanListS, * TempBanListE;
    BanItem * PermBanListS, * PermBanListE;
    RangeBanItem * RangeBanListS, * RangeBanListE;

    hashBanMan();
    ~hashBanMan();                  // deletes everything, saves nothing

    hashBanMan(const hashBanMan &) = delete;
    hashBanMan & operator=(const hashBanMan &) = delete;

    // Linking (no checks, no save).
    void Add(BanItem * Ban);
    void AddBan2Tables(BanItem * Ban);
    void AddBan2NickTable(BanItem * Ban);
    void AddBan2IpTable(BanItem * Ban);
    void Rem(BanItem * Ban);
    void RemBanFromTables(BanItem * Ban);
    void RemBanFromNickTable(BanItem * Ban);
    void RemBanFromIpTable(BanItem * Ban);
    void AddRange(RangeBanItem * RangeBan);
    void RemRange(RangeBanItem * RangeBan);
    // Moves a stored ban from the permanent to the end of the temporary list or
    // back, switching PERM and TEMP; its tables and end are left as they are.
    void MoveToOtherList(BanItem * Ban);

    // The texts a ban keeps, copied into the hub heap (nullptr when out of memory):
    // a reason of more than 255 bytes becomes its first 252 and "...", a setter
    // is cut to 63 bytes. The Size functions give the bytes each copy asks for.
    static char * TextCopy(const char * sText, const size_t szLen);
    static char * ReasonCopy(const char * sReason, const size_t szLen);
    static char * ByCopy(const char * sBy, const size_t szLen);
    static size_t ReasonCopySize(const size_t szLen);
    static size_t ByCopySize(const size_t szLen);
    // "[BUF] Cannot allocate <n> bytes of memory for <member> in <method>! ..." to the debug log.
    static void ReportTextAlloc(const size_t szBytes, const char * sMember, const char * sMethod);

    // Lookups: the first permanent or in-force ban (ended temporary ones met are deleted).
    BanItem * FindNick(User * u);
    BanItem * FindNick(const char * sNick, const size_t szNickLen);
    BanItem * FindNick(const uint32_t ui32Hash, const int64_t i64Now, const char * sNick);
    BanItem * FindTempNick(const char * sNick, const size_t szNickLen);
    BanItem * FindPermNick(const char * sNick, const size_t szNickLen);   // deletes nothing
    BanItem * FindIP(const uint32_t ui32Ip, const int64_t i64Now);
    BanItem * FindTempIP(const uint32_t ui32Ip, const int64_t i64Now);
    BanItem * FindPermIP(const uint32_t ui32Ip);                          // deletes nothing
    // The first FULL ban of the IP at once, else the first in force.
    BanItem * FindFull(const uint32_t ui32Ip);
    BanItem * FindFull(const uint32_t ui32Ip, const int64_t i64Now);
    RangeBanItem * FindRange(const uint32_t ui32Ip, const int64_t i64Now);
    RangeBanItem * FindRange(const uint32_t ui32FromIp, const uint32_t ui32ToIp, const int64_t i64Now);
    RangeBanItem * FindFullRange(const uint32_t ui32Ip, const int64_t i64Now);
    // For holders of record pointers that may be stale: walk the lists (deleting
    // bans that ended before now) and give the record when it is still stored.
    BanItem * FindBan(BanItem * Ban);
    void RemBan(BanItem * Ban);
    RangeBanItem * FindRangeBan(RangeBanItem * RangeBan);
    void RemRangeBan(RangeBanItem * RangeBan);

    // Creating operations, merged with the stored bans of the same nick, IP or
    // range. The end of a temporary ban is i64End when above 0, else now +
    // minutes x 60 when minutes is not 0, else now + DefaultTempBanTime minutes.
    // A reason is kept to 255 bytes (252 + "..."), a setter to 63. Reasons and
    // setters may be nullptr. Each stored ban is followed by an unforced save.
    // Ban and TempBan: false only when the record could not be made (nothing stored); an as
    // strong ban already in force counts as done.
    bool Ban(User * u, const char * sReason, const char * sBy, const bool bFull);
    // 0 made, 1 no valid IP (or no memory), 2 refused by an as strong ban.
    int BanIp(User * u, const char * sIp, const char * sReason, const char * sBy, const bool bFull);
    bool NickBan(User * u, const char * sNick, const char * sReason, const char * sBy);
    bool TempBan(User * u, const char * sReason, const char * sBy, const int32_t i32Minutes, const int64_t i64End,
        const bool bFull);
    int TempBanIp(User * u, const char * sIp, const char * sReason, const char * sBy, const int32_t i32Minutes,
        const int64_t i64End, const bool bFull);
    bool NickTempBan(User * u, const char * sNick, const char * sReason, const char * sBy, const int32_t i32Minutes,
        const int64_t i64End);
    // True when stored; pResult, when given, also tells a refusal from a failed allocation.
    bool RangeBan(const char * sIpFrom, const uint32_t ui32FromIp, const char * sIpTo, const uint32_t ui32ToIp,
        const char * sReason, const char * sBy, const bool bFull, RangeResult * pResult = nullptr);
    bool RangeTempBan(const char * sIpFrom, const uint32_t ui32FromIp, const char * sIpTo, const uint32_t ui32ToIp,
        const char * sReason, const char * sBy, const int32_t i32Minutes, const int64_t i64End, const bool bFull,
        RangeResult * pResult = nullptr);

    // Remove one ban of a nick, else of the text as an IP; true when removed (then saved).
    bool Unban(const char * sWhat);
    bool PermUnban(const char * sWhat);
    bool TempUnban(const char * sWhat);
    // Every ban (every permanent, every temporary) of the IP, ended ones too; no save.
    void RemoveAllIP(const uint32_t ui32Ip);
    void RemovePermAllIP(const uint32_t ui32Ip);
    void RemoveTempAllIP(const uint32_t ui32Ip);
    // The first range ban with exactly these bounds (and holding all of ui8Bits).
    bool RangeUnban(const uint32_t ui32FromIp, const uint32_t ui32ToIp);
    bool RangeUnban(const uint32_t ui32FromIp, const uint32_t ui32ToIp, const uint8_t ui8Bits);

    void ClearTemp();
    void ClearPerm();
    void ClearRange();
    void ClearTempRange();
    void ClearPermRange();

    // cfg/BanList.xml under sHubPath. Loading adds to the store and drops
    // invalid and ended entries. An unforced save only counts until the 101st.
    void LoadXmlBanList();
    void SaveXmlBanList(const bool bForce = false);
};

extern hashBanMan * hashBanManager;
