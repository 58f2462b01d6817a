/*
 * Stores bans of nicks, addresses and address ranges, and answers whether one is in force. A ban
 * sits in exactly one of two lists, temporary or permanent, and its bits decide whether it is also
 * in the nick table and the IP table; range bans have a single list and no table. Lookups delete
 * the ended temporary bans they match on their way, so even a search can free records. Operations
 * that create a ban weigh it against the stored ones, drop or weaken those it replaces, link it
 * with Add or AddRange and then ask for a save. Saves are counted and mostly put off, and loading
 * links the records of the file through the same two methods.
 */
#include "foundation/Hashbanmanager.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/Logs.h"
#include "foundation/Settingmanager.h"
#include "foundation/Utility.h"
#include "foundation/Xmlfile.h"
#include "platform/Clock.h"
#include "platform/Heap.h"
#include "server/User.h"

hashBanMan * hashBanManager = nullptr;

namespace {

// Both limits count bytes without the ending NUL, so a full copy takes one byte more: 256 for a
// reason and 64 for a setter.
constexpr size_t REASON_MAX = 255;
constexpr size_t BY_MAX = 63;

// ASCII-only case-insensitive equality of a NUL-ended text with szLen bytes.
bool NickEquals(const char * sStored, const char * sNick, const size_t szLen) {
    // A record may have no nick at all, as a plain IP ban does; it matches nothing.
    if(sStored == nullptr) {
        return false;
    }

    for(size_t szI = 0; szI < szLen; szI++) {
        char a = sStored[szI], b = sNick[szI];
        // Stopping at the stored NUL keeps the loop from reading past a stored nick that is
        // shorter than szLen.
        if(a == '\0') {
            return false;
        }
        // Only A to Z are folded. Bytes outside ASCII must be equal as they are.
        if(a >= 'A' && a <= 'Z') a = static_cast<char>(a + ('a' - 'A'));
        if(b >= 'A' && b <= 'Z') b = static_cast<char>(b + ('a' - 'A'));
        if(a != b) {
            return false;
        }
    }

    // The stored nick must end here too, otherwise "bobby" would equal "bob" with szLen 3.
    return sStored[szLen] == '\0';
}

void FreeHubText(char * sText, const char * sMember, const char * sMethod) {
    if(sText != nullptr && platform::hHubHeap.Free(sText) == false) {
        ReportFreeFailure(sMember, sMethod, errno, HubHeapValidation());
    }
}

// A copy of szLen bytes in the hub heap; nullptr when it cannot be allocated.

// Reason kept to 255 bytes: a longer one becomes its first 252 and "...".
char * ReasonCopy(const char * sReason, const size_t szLen) {
    if(szLen <= REASON_MAX) {
        return platform::hHubHeap.Copy(sReason, szLen);
    }

    char * sCopy = platform::hHubHeap.Copy(sReason, REASON_MAX);
    if(sCopy != nullptr) {
        // Overwrites bytes 252 to 254, so the copy stays 255 bytes long and its size still agrees
        // with ReasonCopySize.
        memcpy(sCopy + REASON_MAX - 3, "...", 3);
    }
    return sCopy;
}

// Reports and returns, so the caller can give up its one operation and the hub goes on.
// FatalTextAlloc below is the counterpart for loading, where a failed copy ends the program.
void ReportTextAlloc(const size_t szBytes, const char * sMember, const char * sMethod) {
    char sMsg[256];
    snprintf(sMsg, sizeof(sMsg), "%zu bytes of memory for %s in %s", szBytes, sMember, sMethod);
    ReportAllocFailure(sMsg, HubHeapValidation());
}

[[noreturn]] void FatalTextAlloc(const size_t szBytes, const char * sMember, const char * sMethod) {
    char sMsg[256];
    snprintf(sMsg, sizeof(sMsg), "%zu bytes of memory for %s in %s", szBytes, sMember, sMethod);
    FatalAllocFailure(sMsg, HubHeapValidation());
}

// Reason and setter of a new ban or range ban. False (reported) when a copy
// cannot be allocated; what was copied is then left for the record's destructor.
bool CopyReasonAndBy(char * & sReasonOut, char * & sByOut, const char * sReason, const char * sBy, const char * sMethod) {
    // A missing reason or setter is no failure: the field keeps the nullptr that the record's
    // constructor gave it.
    if(sReason != nullptr) {
        const size_t szLen = strlen(sReason);
        sReasonOut = ReasonCopy(sReason, szLen);
        if(sReasonOut == nullptr) {
            ReportTextAlloc((szLen > REASON_MAX ? REASON_MAX : szLen) + 1, "sReason", sMethod);
            return false;
        }
    }

    if(sBy != nullptr) {
        const size_t szLen = strlen(sBy);
        sByOut = platform::hHubHeap.Copy(sBy, szLen > BY_MAX ? BY_MAX : szLen);
        if(sByOut == nullptr) {
            ReportTextAlloc((szLen > BY_MAX ? BY_MAX : szLen) + 1, "sBy", sMethod);
            return false;
        }
    }

    return true;
}

// Chooses the end of a temporary ban: an absolute end above 0 wins, then a nonzero number of
// minutes, then the default from the settings. With now 1000 and 10 minutes the end is 1600; with
// i64End 5000 as well it is 5000. The product is taken in 64 bits because 40000000 minutes are
// already 2400000000 seconds, more than an int32_t holds.
int64_t TempBanEnd(const int64_t i64Now, const int32_t i32Minutes, const int64_t i64End) {
    if(i64End > 0) {
        return i64End;
    }
    if(i32Minutes != 0) {
        return i64Now + static_cast<int64_t>(i32Minutes) * 60;
    }
    return i64Now + static_cast<int64_t>(SettingManager->iShorts[SETSHORT_DefaultTempBanTime]) * 60;
}

// The TEMP bit is tested first because the end time of a permanent ban means nothing: it is 0 or
// left over from earlier. A ban whose end equals now counts as ended here.
template <typename Item>
inline bool IsEnded(const Item * pBan, const int64_t i64Now) {
    return (pBan->ui8Bits & hashBanMan::TEMP) != 0 && i64Now >= pBan->tempbanexpire;
}

// Append to and unlink from a list kept through prev/next with head and tail.
template <typename Item>
void LinkLast(Item * & pHead, Item * & pTail, Item * pItem) {
    // The record must not be in a list yet, since its old neighbours are overwritten without a
    // look. Appending keeps the lists in the order in which records were added.
    pItem->next = nullptr;
    pItem->prev = pTail;
    if(pTail == nullptr) {
        pHead = pItem;
    } else {
        pTail->next = pItem;
    }
    pTail = pItem;
}

// The record must be in the very list whose ends are passed. One with no neighbours is taken for
// the sole entry, so passing the wrong list would set its head and tail to nullptr and lose its
// records. The record's own links are cleared so that it can be linked again, as MoveToOtherList
// does.
template <typename Item>
void Unlink(Item * & pHead, Item * & pTail, Item * pItem) {
    if(pItem->prev == nullptr) {
        pHead = pItem->next;
    } else {
        pItem->prev->next = pItem->next;
    }
    if(pItem->next == nullptr) {
        pTail = pItem->prev;
    } else {
        pItem->next->prev = pItem->prev;
    }
    pItem->prev = nullptr;
    pItem->next = nullptr;
}

// True when at least one of the wanted bits is set. Asking for 0 therefore gives false, which is
// why callers that use 0 for "no condition" test for it separately.
inline bool HasBits(const uint8_t ui8Bits, const uint8_t ui8Want) {
    return (ui8Bits & ui8Want) != 0;
}

// Who a ban operation acts on: an online user or a bare nick / IP text.
struct BanTarget {
    // The texts are borrowed from the user or the caller and must outlive the target; NewBan makes
    // the copies that a record keeps.
    const char * sNick = nullptr;
    size_t szNickLen = 0;
    uint32_t ui32NickHash = 0;
    const char * sIp = nullptr;
    size_t szIpLen = 0;
    uint32_t ui32Ip = 0;
};

BanTarget TargetOf(const User * u) {
    BanTarget t;
    t.sNick = u->Nick;
    t.szNickLen = u->ui32NickLen;
    t.ui32NickHash = u->ui32NickHash;
    t.sIp = u->sIP;
    // The bound keeps the scan inside the user's array and leaves room for the NUL that StoreIp
    // adds.
    t.szIpLen = strnlen(u->sIP, sizeof(u->sIP) - 1);
    t.ui32Ip = u->ui32IP;
    return t;
}

// Despite its name, ui32IpHash receives the whole address as a number. Equal values thus mean
// equal addresses, and lookups need not compare the text.
void StoreIp(BanItem * pBan, const BanTarget & t) {
    memcpy(pBan->sIp, t.sIp, t.szIpLen);
    pBan->sIp[t.szIpLen] = '\0';
    pBan->ui32IpHash = t.ui32Ip;
}

void StoreRangeText(char * sDst, const char * sSrc) {
    const size_t szLen = strnlen(sSrc, 15);
    memcpy(sDst, sSrc, szLen);
    sDst[szLen] = '\0';
}

}  // namespace

namespace {

// Serials of ban and range-ban records: a holder of a record pointer (a window
// row) compares it to tell a stored record from a newer one at the same address.
uint64_t ui64NextSerial = 1;

}  // namespace

// A new record is in no list or table. Its bits, nick hash and IP number must be set before Add,
// which chooses the places by them. The null texts let the destructor run on a record that was
// only partly filled.
BanItem::BanItem() : tempbanexpire(0), ui32NickHash(0), ui32IpHash(0), sNick(nullptr), sReason(nullptr), sBy(nullptr),
    prev(nullptr), next(nullptr), hashnicktableprev(nullptr), hashnicktablenext(nullptr), hashiptableprev(nullptr),
    hashiptablenext(nullptr), ui64Serial(ui64NextSerial++), ui8Bits(0) {
    sIp[0] = '\0';
}

// Frees the texts but unlinks nothing. A stored ban must go through Rem first, otherwise lists and
// tables would keep pointers to freed memory; DropStored does both in that order.
BanItem::~BanItem() {
    FreeHubText(sNick, "sNick", "BanItem::~BanItem");
    FreeHubText(sReason, "sReason", "BanItem::~BanItem");
    FreeHubText(sBy, "sBy", "BanItem::~BanItem");
}

// Takes its serial from the same counter as BanItem, so a ban and a range ban do not share a
// number either.
RangeBanItem::RangeBanItem() : tempbanexpire(0), ui32FromIpHash(0), ui32ToIpHash(0), sReason(nullptr), sBy(nullptr),
    prev(nullptr), next(nullptr), ui64Serial(ui64NextSerial++), ui8Bits(0) {
    sIpFrom[0] = '\0';
    sIpTo[0] = '\0';
}

RangeBanItem::~RangeBanItem() {
    FreeHubText(sReason, "sReason", "RangeBanItem::~RangeBanItem");
    FreeHubText(sBy, "sBy", "RangeBanItem::~RangeBanItem");
}

hashBanMan::hashBanMan() : ui32SaveCalled(0), TempBanListS(nullptr), TempBanListE(nullptr), PermBanListS(nullptr),
    PermBanListE(nullptr), RangeBanListS(nullptr), RangeBanListE(nullptr) {
    memset(NickTable, 0, sizeof(NickTable));
    memset(IpTable, 0, sizeof(IpTable));
}

// The two lists together hold each stored ban once, so the records are deleted through them and
// the nick table needs no pass of its own. The IP table's entries are separate allocations and are
// freed last, without reading their FirstBan, which points to freed memory by then.
hashBanMan::~hashBanMan() {
    for(BanItem * pList : { TempBanListS, PermBanListS }) {
        while(pList != nullptr) {
            BanItem * pNext = pList->next;
            delete pList;
            pList = pNext;
        }
    }

    while(RangeBanListS != nullptr) {
        RangeBanItem * pNext = RangeBanListS->next;
        delete RangeBanListS;
        RangeBanListS = pNext;
    }

    for(IpTableItem * & pBucket : IpTable) {
        while(pBucket != nullptr) {
            IpTableItem * pNext = pBucket->next;
            delete pBucket;
            pBucket = pNext;
        }
    }
}

// --- linking -----------------------------------------------------------------

void hashBanMan::Add(BanItem * Ban) {
    // The bits, nick hash and IP number must not be changed freely after this: Rem uses them again
    // to find the same bucket and list. Code that changes a bit later, such as TakeNick, moves the
    // links along with it.
    AddBan2Tables(Ban);

    if(HasBits(Ban->ui8Bits, PERM)) {
        LinkLast(PermBanListS, PermBanListE, Ban);
    } else {
        LinkLast(TempBanListS, TempBanListE, Ban);
    }
}

// A nick or IP that is kept only for showing has no bit set, so it enters no table and the lookups
// by nick or IP do not find it.
void hashBanMan::AddBan2Tables(BanItem * Ban) {
    if(HasBits(Ban->ui8Bits, IP)) {
        AddBan2IpTable(Ban);
    }
    if(HasBits(Ban->ui8Bits, NICK)) {
        AddBan2NickTable(Ban);
    }
}

// The low 16 bits of the hash pick the bucket, so 0x12345678 and 0x00005678 share one; lookups
// must still compare the full hash and the text. The new ban goes to the head, so among bans of
// the same nick the latest added is met first.
void hashBanMan::AddBan2NickTable(BanItem * Ban) {
    BanItem * & pBucket = NickTable[Ban->ui32NickHash & 0xFFFF];

    Ban->hashnicktableprev = nullptr;
    Ban->hashnicktablenext = pBucket;
    if(pBucket != nullptr) {
        pBucket->hashnicktableprev = Ban;
    }
    pBucket = Ban;
}

// The table has two levels: a bucket chains one entry per address, and each entry chains the bans
// of that address. The addresses 0x0A000001 and 0x0B000001 both fall into bucket 1 but get two
// entries. A known address only gets the ban put at the head of its chain.
void hashBanMan::AddBan2IpTable(BanItem * Ban) {
    IpTableItem * & pBucket = IpTable[Ban->ui32IpHash & 0xFFFF];

    for(IpTableItem * pItem = pBucket; pItem != nullptr; pItem = pItem->next) {
        if(pItem->FirstBan->ui32IpHash == Ban->ui32IpHash) {
            Ban->hashiptableprev = nullptr;
            Ban->hashiptablenext = pItem->FirstBan;
            pItem->FirstBan->hashiptableprev = Ban;
            pItem->FirstBan = Ban;
            return;
        }
    }

    IpTableItem * pItem = new (std::nothrow) IpTableItem;
    if(pItem == nullptr) {
        // The creating operations drop the bans that the new one replaces before they call Add, so
        // a failure here could no longer be undone and is fatal.
        FatalAllocFailure(pBucket == nullptr ? "IpTableItem in hashBanMan::AddBan2IpTable" :
            "IpTableBans2 in hashBanMan::AddBan2IpTable", platform::ValidateProcessHeap());
    }

    Ban->hashiptableprev = nullptr;
    Ban->hashiptablenext = nullptr;
    pItem->FirstBan = Ban;
    pItem->prev = nullptr;
    pItem->next = pBucket;
    if(pBucket != nullptr) {
        pBucket->prev = pItem;
    }
    pBucket = pItem;
}

// Takes the ban out of its tables and its list but does not delete it; the caller owns it
// afterwards. The bits must still be those under which it was linked.
void hashBanMan::Rem(BanItem * Ban) {
    RemBanFromTables(Ban);

    if(HasBits(Ban->ui8Bits, PERM)) {
        Unlink(PermBanListS, PermBanListE, Ban);
    } else {
        Unlink(TempBanListS, TempBanListE, Ban);
    }
}

void hashBanMan::RemBanFromTables(BanItem * Ban) {
    if(HasBits(Ban->ui8Bits, IP)) {
        RemBanFromIpTable(Ban);
    }
    if(HasBits(Ban->ui8Bits, NICK)) {
        RemBanFromNickTable(Ban);
    }
}

void hashBanMan::RemBanFromNickTable(BanItem * Ban) {
    if(Ban->hashnicktableprev == nullptr) {
        BanItem * & pBucket = NickTable[Ban->ui32NickHash & 0xFFFF];
        // A ban without a predecessor is either the head of its bucket or not in the table. The
        // comparison keeps the bucket intact in the second case.
        if(pBucket == Ban) {
            pBucket = Ban->hashnicktablenext;
        }
    } else {
        Ban->hashnicktableprev->hashnicktablenext = Ban->hashnicktablenext;
    }
    if(Ban->hashnicktablenext != nullptr) {
        Ban->hashnicktablenext->hashnicktableprev = Ban->hashnicktableprev;
    }
    Ban->hashnicktableprev = nullptr;
    Ban->hashnicktablenext = nullptr;
}

void hashBanMan::RemBanFromIpTable(BanItem * Ban) {
    // A ban with a predecessor is not the first of its address, so the entry stays as it is and
    // need not be searched for.
    if(Ban->hashiptableprev != nullptr) {
        Ban->hashiptableprev->hashiptablenext = Ban->hashiptablenext;
        if(Ban->hashiptablenext != nullptr) {
            Ban->hashiptablenext->hashiptableprev = Ban->hashiptableprev;
        }
    } else {
        IpTableItem * & pBucket = IpTable[Ban->ui32IpHash & 0xFFFF];
        for(IpTableItem * pItem = pBucket; pItem != nullptr; pItem = pItem->next) {
            if(pItem->FirstBan != Ban) {
                continue;
            }

            // The entry passes to the next ban of the address. When there is none the entry must
            // go as well, because lookups and AddBan2IpTable read FirstBan of each entry they meet
            // without a null test.
            if(Ban->hashiptablenext != nullptr) {
                pItem->FirstBan = Ban->hashiptablenext;
                pItem->FirstBan->hashiptableprev = nullptr;
            } else {
                if(pItem->prev == nullptr) {
                    pBucket = pItem->next;
                } else {
                    pItem->prev->next = pItem->next;
                }
                if(pItem->next != nullptr) {
                    pItem->next->prev = pItem->prev;
                }
                delete pItem;
            }
            // The entry may just have been deleted, so the loop must not go on to read its next
            // pointer.
            break;
        }
    }

    Ban->hashiptableprev = nullptr;
    Ban->hashiptablenext = nullptr;
}

// Range bans are found by walking this one list, which holds temporary and permanent ones mixed in
// the order they were added.
void hashBanMan::AddRange(RangeBanItem * RangeBan) {
    LinkLast(RangeBanListS, RangeBanListE, RangeBan);
}

void hashBanMan::RemRange(RangeBanItem * RangeBan) {
    Unlink(RangeBanListS, RangeBanListE, RangeBan);
}

// Turns a permanent ban into a temporary one or the reverse. The tables do not depend on this bit
// and stay untouched. The end time is not set here: a ban created as permanent has 0, so the
// caller must give it an end before the next lookup, which would otherwise treat it as ended and
// delete it.
void hashBanMan::MoveToOtherList(BanItem * Ban) {
    if(HasBits(Ban->ui8Bits, PERM)) {
        Unlink(PermBanListS, PermBanListE, Ban);
        Ban->ui8Bits = static_cast<uint8_t>((Ban->ui8Bits & ~PERM) | TEMP);
        LinkLast(TempBanListS, TempBanListE, Ban);
    } else {
        Unlink(TempBanListS, TempBanListE, Ban);
        Ban->ui8Bits = static_cast<uint8_t>((Ban->ui8Bits & ~TEMP) | PERM);
        LinkLast(PermBanListS, PermBanListE, Ban);
    }
}

char * hashBanMan::TextCopy(const char * sText, const size_t szLen) {
    return platform::hHubHeap.Copy(sText, szLen);
}

// The leading :: selects the helper at the top; without it the member would call itself. The same
// holds for ReportTextAlloc below.
char * hashBanMan::ReasonCopy(const char * sReason, const size_t szLen) {
    return ::ReasonCopy(sReason, szLen);
}

char * hashBanMan::ByCopy(const char * sBy, const size_t szLen) {
    return platform::hHubHeap.Copy(sBy, szLen > BY_MAX ? BY_MAX : szLen);
}

// Gives the bytes a copy takes after cutting, with the NUL: 11 for a reason of 10 bytes and 256
// for one of 300.
size_t hashBanMan::ReasonCopySize(const size_t szLen) {
    return (szLen > REASON_MAX ? REASON_MAX : szLen) + 1;
}

// As above with the shorter limit: a setter of 100 bytes takes 64.
size_t hashBanMan::ByCopySize(const size_t szLen) {
    return (szLen > BY_MAX ? BY_MAX : szLen) + 1;
}

void hashBanMan::ReportTextAlloc(const size_t szBytes, const char * sMember, const char * sMethod) {
    ::ReportTextAlloc(szBytes, sMember, sMethod);
}

// --- lookups -----------------------------------------------------------------

namespace {

inline bool IsFull(const BanItem * pBan) {
    return HasBits(pBan->ui8Bits, hashBanMan::FULL);
}

inline bool IsFull(const RangeBanItem * pBan) {
    return HasBits(pBan->ui8Bits, hashBanMan::FULL);
}

// The two overloads let the templates below drop either kind of record. Unlinking needs the
// record's fields, so it comes before the delete.
void DropStored(hashBanMan * pMan, BanItem * pBan) {
    pMan->Rem(pBan);
    delete pBan;
}

void DropStored(hashBanMan * pMan, RangeBanItem * pBan) {
    pMan->RemRange(pBan);
    delete pBan;
}

// Walks a chain from pNext through pLink, deleting the ended temporary bans
// that match. Gives the first matching ban in force; with bFullFirst the first
// matching FULL one when there is one, else the first in force.
template <typename Item, typename Match>
Item * FirstInForce(hashBanMan * pMan, Item * pNext, Item * Item::* pLink, const int64_t i64Now, const bool bFullFirst,
    Match bMatch) {
    // Take a chain of a plain ban in force, an ended one and a FULL one in force, where all match.
    // Without bFullFirst the first is returned at once and the ended one stays stored. With it the
    // walk goes on, deletes the ended one and returns the FULL one. The remembered pFirst stays
    // valid, since only ended bans are deleted and it was not ended at the same i64Now.
    Item * pFirst = nullptr;
    while(pNext != nullptr) {
        Item * pCur = pNext;
        // The next link is read before the record can be deleted below.
        pNext = pCur->*pLink;

        // Ended bans that do not match are left alone; another lookup or the next load gets rid of
        // them.
        if(bMatch(pCur) == false) {
            continue;
        }
        if(IsEnded(pCur, i64Now)) {
            DropStored(pMan, pCur);
            continue;
        }
        if(bFullFirst == false || IsFull(pCur)) {
            return pCur;
        }
        if(pFirst == nullptr) {
            pFirst = pCur;
        }
    }

    return pFirst;
}

// Deletes the bans of a chain from pNext through pLink for which bDrop holds.
template <typename Item, typename Drop>
void DropWhere(hashBanMan * pMan, Item * pNext, Item * Item::* pLink, Drop bDrop) {
    // A null start is allowed and does nothing, so callers can pass the result of FindIP straight
    // on. As above, the link is read before the record may be freed.
    while(pNext != nullptr) {
        Item * pCur = pNext;
        pNext = pCur->*pLink;

        if(bDrop(pCur)) {
            DropStored(pMan, pCur);
        }
    }
}

// The first nick ban in force of this nick (of a temporary one with bTempOnly).
BanItem * FirstNickBan(hashBanMan * pMan, const uint32_t ui32Hash, const int64_t i64Now, const char * sNick,
    const size_t szNickLen, const bool bTempOnly) {
    return FirstInForce(pMan, pMan->NickTable[ui32Hash & 0xFFFF], &BanItem::hashnicktablenext, i64Now, false,
        [&](const BanItem * pCur) {
            // The hash is compared before the text because a bucket mixes nicks that share only
            // the low 16 bits.
            return (bTempOnly == false || HasBits(pCur->ui8Bits, hashBanMan::TEMP)) && pCur->ui32NickHash == ui32Hash &&
                NickEquals(pCur->sNick, sNick, szNickLen);
        });
}

// Reading FirstBan needs no null test, since an entry is deleted together with its last ban.
hashBanMan::IpTableItem * FindIpEntry(hashBanMan::IpTableItem * const * pTable, const uint32_t ui32Ip) {
    for(hashBanMan::IpTableItem * pItem = pTable[ui32Ip & 0xFFFF]; pItem != nullptr; pItem = pItem->next) {
        if(pItem->FirstBan->ui32IpHash == ui32Ip) {
            return pItem;
        }
    }
    return nullptr;
}

// Over the chain of one IP: as FirstInForce, with ui8Need bits required (0: none).
BanItem * FirstIpBan(hashBanMan * pMan, const uint32_t ui32Ip, const int64_t i64Now, const uint8_t ui8Need,
    const bool bFullFirst) {
    hashBanMan::IpTableItem * pItem = FindIpEntry(pMan->IpTable, ui32Ip);
    if(pItem == nullptr) {
        return nullptr;
    }

    // The walk may delete the entry itself when its last ban has ended. That is harmless because
    // FirstBan is read before the walk and pItem is not used after it.
    return FirstInForce(pMan, pItem->FirstBan, &BanItem::hashiptablenext, i64Now, bFullFirst,
        [ui8Need](const BanItem * pCur) { return ui8Need == 0 || HasBits(pCur->ui8Bits, ui8Need); });
}

inline bool SameBounds(const RangeBanItem * pRange, const uint32_t ui32FromIp, const uint32_t ui32ToIp) {
    return pRange->ui32FromIpHash == ui32FromIp && pRange->ui32ToIpHash == ui32ToIp;
}

// Both bounds belong to the range: 10 to 20 includes 10 and 20. Nothing matches if the first bound
// is above the second.
inline bool InRange(const RangeBanItem * pRange, const uint32_t ui32Ip) {
    return ui32Ip >= pRange->ui32FromIpHash && ui32Ip <= pRange->ui32ToIpHash;
}

}  // namespace

// Uses the hash stored with the user, so the nick is not hashed again.
BanItem * hashBanMan::FindNick(User * u) {
    return FindNick(u->ui32NickHash, platform::CalendarNow(), u->Nick);
}

BanItem * hashBanMan::FindNick(const char * sNick, const size_t szNickLen) {
    return FirstNickBan(this, NickHash(sNick, szNickLen), platform::CalendarNow(), sNick, szNickLen, false);
}

// The nick must end with a NUL, as its length is measured here, and the hash must be the NickHash
// of that same nick, otherwise the wrong bucket is searched.
BanItem * hashBanMan::FindNick(const uint32_t ui32Hash, const int64_t i64Now, const char * sNick) {
    return FirstNickBan(this, ui32Hash, i64Now, sNick, strlen(sNick), false);
}

BanItem * hashBanMan::FindTempNick(const char * sNick, const size_t szNickLen) {
    return FirstNickBan(this, NickHash(sNick, szNickLen), platform::CalendarNow(), sNick, szNickLen, true);
}

// Permanent bans do not end, so this walk needs no clock and deletes nothing; temporary bans of
// the nick are passed over, ended or not.
BanItem * hashBanMan::FindPermNick(const char * sNick, const size_t szNickLen) {
    const uint32_t ui32Hash = NickHash(sNick, szNickLen);

    for(BanItem * pCur = NickTable[ui32Hash & 0xFFFF]; pCur != nullptr; pCur = pCur->hashnicktablenext) {
        if(HasBits(pCur->ui8Bits, PERM) && pCur->ui32NickHash == ui32Hash && NickEquals(pCur->sNick, sNick, szNickLen)) {
            return pCur;
        }
    }

    return nullptr;
}

// With no bits required, each ended ban ahead of the result is deleted, so the result is the head
// of the address's chain. The creating operations rely on this: they walk on from it through
// hashiptablenext to see the other bans of the address, of which later ones may have ended.
BanItem * hashBanMan::FindIP(const uint32_t ui32Ip, const int64_t i64Now) {
    return FirstIpBan(this, ui32Ip, i64Now, 0, false);
}

BanItem * hashBanMan::FindTempIP(const uint32_t ui32Ip, const int64_t i64Now) {
    return FirstIpBan(this, ui32Ip, i64Now, TEMP, false);
}

// Like FindPermNick, this neither needs the time nor deletes a ban.
BanItem * hashBanMan::FindPermIP(const uint32_t ui32Ip) {
    IpTableItem * pItem = FindIpEntry(IpTable, ui32Ip);
    if(pItem == nullptr) {
        return nullptr;
    }

    for(BanItem * pCur = pItem->FirstBan; pCur != nullptr; pCur = pCur->hashiptablenext) {
        if(HasBits(pCur->ui8Bits, PERM)) {
            return pCur;
        }
    }

    return nullptr;
}

BanItem * hashBanMan::FindFull(const uint32_t ui32Ip) {
    return FindFull(ui32Ip, platform::CalendarNow());
}

// The result need not be full: when the address has no full ban in force, the first other one in
// force comes back. A caller that cares must test the FULL bit.
BanItem * hashBanMan::FindFull(const uint32_t ui32Ip, const int64_t i64Now) {
    return FirstIpBan(this, ui32Ip, i64Now, 0, true);
}

// Gives the range ban added first among those in force that contain the address, whatever its
// strength; FindFullRange prefers a full one.
RangeBanItem * hashBanMan::FindRange(const uint32_t ui32Ip, const int64_t i64Now) {
    return FirstInForce(this, RangeBanListS, &RangeBanItem::next, i64Now, false,
        [ui32Ip](const RangeBanItem * pCur) { return InRange(pCur, ui32Ip); });
}

// Compares the bounds themselves, so a range that merely overlaps or contains this one is not
// found.
RangeBanItem * hashBanMan::FindRange(const uint32_t ui32FromIp, const uint32_t ui32ToIp, const int64_t i64Now) {
    return FirstInForce(this, RangeBanListS, &RangeBanItem::next, i64Now, false,
        [=](const RangeBanItem * pCur) { return SameBounds(pCur, ui32FromIp, ui32ToIp); });
}

RangeBanItem * hashBanMan::FindFullRange(const uint32_t ui32Ip, const int64_t i64Now) {
    return FirstInForce(this, RangeBanListS, &RangeBanItem::next, i64Now, true,
        [ui32Ip](const RangeBanItem * pCur) { return InRange(pCur, ui32Ip); });
}

// Tells whether the pointer still belongs to a stored ban. Ban is only compared and not read, so
// it may point to a record deleted meanwhile. The walk also deletes ended temporary bans, and when
// Ban is one of them the answer is nullptr.
BanItem * hashBanMan::FindBan(BanItem * Ban) {
    const int64_t i64Now = platform::CalendarNow();

    BanItem * pNext = TempBanListS;
    while(pNext != nullptr) {
        BanItem * pCur = pNext;
        pNext = pCur->next;

        // No TEMP test is needed, as Add puts only bans without the PERM bit in this list. A ban
        // ending this very second is kept here, whereas IsEnded counts it as ended.
        if(pCur->tempbanexpire < i64Now) {
            DropStored(this, pCur);
            continue;
        }
        if(pCur == Ban) {
            return pCur;
        }
    }

    for(BanItem * pCur = PermBanListS; pCur != nullptr; pCur = pCur->next) {
        if(pCur == Ban) {
            return pCur;
        }
    }

    return nullptr;
}

// Does nothing when the ban is no longer stored. No save is requested, so the caller has to do
// that.
void hashBanMan::RemBan(BanItem * Ban) {
    BanItem * pFound = FindBan(Ban);
    if(pFound != nullptr) {
        DropStored(this, pFound);
    }
}

RangeBanItem * hashBanMan::FindRangeBan(RangeBanItem * RangeBan) {
    const int64_t i64Now = platform::CalendarNow();

    RangeBanItem * pNext = RangeBanListS;
    while(pNext != nullptr) {
        RangeBanItem * pCur = pNext;
        pNext = pCur->next;

        // Unlike the list of temporary bans, this one holds both kinds, so the TEMP bit must be
        // tested before the end time.
        if(HasBits(pCur->ui8Bits, TEMP) && pCur->tempbanexpire < i64Now) {
            DropStored(this, pCur);
            continue;
        }
        if(pCur == RangeBan) {
            return pCur;
        }
    }

    return nullptr;
}

// As with RemBan, the pointer may be outdated and saving is left to the caller.
void hashBanMan::RemRangeBan(RangeBanItem * RangeBan) {
    RangeBanItem * pFound = FindRangeBan(RangeBan);
    if(pFound != nullptr) {
        DropStored(this, pFound);
    }
}

// --- creating operations -----------------------------------------------------
//
// Each operation first builds the complete new record (so that a failed
// allocation changes nothing), then decides whether a stored ban refuses it,
// and only then applies its merge with the stored bans.

namespace {

// Takes the nick away from a stored ban; it goes on as an IP ban.
void TakeNick(hashBanMan * pMan, BanItem * pBan) {
    // The nick's text and hash stay in the record, so the ban can still be shown and saved with
    // the nick it had.
    pMan->RemBanFromNickTable(pBan);
    pBan->ui8Bits &= static_cast<uint8_t>(~hashBanMan::NICK);
}

// A stored ban gives its nick to a new nick ban: an IP ban goes on without
// it, a ban of the nick alone is deleted.
void YieldNick(hashBanMan * pMan, BanItem * pBan) {
    // Without the IP bit, a ban that lost its nick would be in no table and could not match
    // anyone.
    if(HasBits(pBan->ui8Bits, hashBanMan::IP)) {
        TakeNick(pMan, pBan);
    } else {
        DropStored(pMan, pBan);
    }
}

// The old ban must really ban its IP: a nick ban that merely remembers the address does not count,
// even when the numbers are equal.
inline bool SameIp(const BanItem * pOld, const BanItem * pNew) {
    return HasBits(pOld->ui8Bits, hashBanMan::IP) && pOld->ui32IpHash == pNew->ui32IpHash;
}

// A temporary ban of the nick that a new user ban replaces: it goes on as an
// IP ban without the nick when it bans another IP, or this IP fully where the
// new ban is not full; else it is deleted.
void SupersedeNickBan(hashBanMan * pMan, BanItem * pOld, const BanItem * pNew, const bool bFull) {
    // Suppose the old ban covers the same IP fully. If the new one is not full, the old one stays
    // without its nick, since deleting it would weaken the ban of the address; if the new one is
    // full too, the old one adds nothing and goes.
    if(HasBits(pOld->ui8Bits, hashBanMan::IP) && (SameIp(pOld, pNew) == false || (IsFull(pOld) && bFull == false))) {
        TakeNick(pMan, pOld);
    } else {
        DropStored(pMan, pOld);
    }
}

// A new ban record with its nick (when sNick is given), IP text and number
// (when given), reason and setter. nullptr (reported) when memory runs out.
BanItem * NewBan(const uint8_t ui8Bits, const BanTarget & t, const bool bWithNick, const bool bWithIp,
    const char * sReason, const char * sBy, const char * sMethod, const char * sNickMember) {
    BanItem * pBan = new (std::nothrow) BanItem();
    if(pBan == nullptr) {
        char sMsg[128];
        snprintf(sMsg, sizeof(sMsg), "Ban in %s", sMethod);
        ReportAllocFailure(sMsg, platform::ValidateProcessHeap());
        return nullptr;
    }

    pBan->ui8Bits = ui8Bits;

    // bWithIp is separate from the IP bit in ui8Bits: a nick ban of an online user stores the
    // address but does not ban it.
    if(bWithIp) {
        StoreIp(pBan, t);
    }

    if(bWithNick) {
        pBan->sNick = platform::hHubHeap.Copy(t.sNick, t.szNickLen);
        if(pBan->sNick == nullptr) {
            ReportTextAlloc(t.szNickLen + 1, sNickMember, sMethod);
            // The destructor frees whatever was copied so far. The record has not been linked yet,
            // so no unlinking is needed.
            delete pBan;
            return nullptr;
        }
        pBan->ui32NickHash = t.ui32NickHash;
    }

    if(CopyReasonAndBy(pBan->sReason, pBan->sBy, sReason, sBy, sMethod) == false) {
        delete pBan;
        return nullptr;
    }

    return pBan;
}

// Text and number of each bound are stored as given, without checking that they agree; matching
// uses the numbers, showing and saving use the texts.
RangeBanItem * NewRangeBan(const uint8_t ui8Bits, const char * sIpFrom, const uint32_t ui32FromIp, const char * sIpTo,
    const uint32_t ui32ToIp, const char * sReason, const char * sBy, const char * sMethod) {
    RangeBanItem * pBan = new (std::nothrow) RangeBanItem();
    if(pBan == nullptr) {
        char sMsg[128];
        snprintf(sMsg, sizeof(sMsg), "RangeBan in %s", sMethod);
        ReportAllocFailure(sMsg, platform::ValidateProcessHeap());
        return nullptr;
    }

    pBan->ui8Bits = ui8Bits;
    StoreRangeText(pBan->sIpFrom, sIpFrom);
    StoreRangeText(pBan->sIpTo, sIpTo);
    pBan->ui32FromIpHash = ui32FromIp;
    pBan->ui32ToIpHash = ui32ToIp;

    if(CopyReasonAndBy(pBan->sReason, pBan->sBy, sReason, sBy, sMethod) == false) {
        delete pBan;
        return nullptr;
    }

    return pBan;
}

// A nick can be banned unless it is empty or begins with '<'.
inline bool IsBannableNick(const BanTarget & t) {
    return t.sNick != nullptr && t.szNickLen != 0 && t.sNick[0] != '<';
}

// The nick of a nick-ban operation: the user's, else the text (hashed here).
// False when it is missing or begins with '<'.
bool NickTarget(User * u, const char * sNick, BanTarget & t) {
    // A given user takes precedence and sNick is then ignored.
    if(u != nullptr) {
        t = TargetOf(u);
    } else {
        if(sNick == nullptr) {
            return false;
        }
        t.sNick = sNick;
        t.szNickLen = strlen(sNick);
        t.ui32NickHash = NickHash(sNick, t.szNickLen);
    }

    return IsBannableNick(t);
}

// The IP of an IP-ban operation: the user's, else the text, which must be an address.
bool IpTarget(User * u, const char * sIp, BanTarget & t) {
    // With a user the call succeeds without parsing and sIp is ignored.
    if(u != nullptr) {
        t = TargetOf(u);
        return true;
    }

    if(sIp == nullptr) {
        return false;
    }
    t.sIp = sIp;
    t.szIpLen = strlen(sIp);
    return IPv4ToNumber(sIp, t.szIpLen, t.ui32Ip);
}

}  // namespace

bool hashBanMan::Ban(User * u, const char * sReason, const char * sBy, const bool bFull) {
    // One time serves the whole operation, so its lookups agree on which bans have ended.
    const int64_t i64Now = platform::CalendarNow();
    const BanTarget t = TargetOf(u);
    // A user whose nick cannot be banned still gets the ban of the address, only without the NICK
    // bit.
    const bool bNick = IsBannableNick(t);

    BanItem * pNew = NewBan(static_cast<uint8_t>(PERM | IP | (bNick ? NICK : 0) | (bFull ? FULL : 0)), t, bNick, true,
        sReason, sBy, "hashBanMan::Ban", "sNick");
    if(pNew == nullptr) {
        return false;
    }

    if(bNick) {
        BanItem * pOld = FindNick(pNew->ui32NickHash, i64Now, pNew->sNick);
        if(pOld != nullptr) {
            if(HasBits(pOld->ui8Bits, PERM)) {
                // A permanent ban of the nick alone is covered by the new ban, which bans the same
                // nick and an address as well.
                if(HasBits(pOld->ui8Bits, IP) == false) {
                    DropStored(this, pOld);
                } else if(SameIp(pOld, pNew)) {
                    // The stored ban is at least as strong, so the new record is thrown away. The
                    // result is still true, as the user is banned, and no save is requested
                    // because nothing changed.
                    if(bFull == false || IsFull(pOld)) {
                        delete pNew;
                        return true;
                    }
                    DropStored(this, pOld);
                } else {
                    // The stored ban of this nick on another address keeps the nick, and the new
                    // one becomes an IP ban. The bit has to go before Add, which would otherwise
                    // put the record in the nick table.
                    pNew->ui8Bits &= static_cast<uint8_t>(~NICK);
                }
            } else {
                SupersedeNickBan(this, pOld, pNew, bFull);
            }
        }
    }

    // Clears the address of bans without a nick that the new one makes superfluous. A full ban
    // survives when the new one is not full, and bans that also hold a nick stay, since that nick
    // would be freed with them.
    DropWhere(this, FindIP(pNew->ui32IpHash, i64Now), &BanItem::hashiptablenext, [bFull](const BanItem * pCur) {
        return HasBits(pCur->ui8Bits, NICK) == false && (IsFull(pCur) == false || bFull);
    });

    // Must follow the cleanup: a new ban without a nick meets the condition above itself and would
    // be deleted if it were already linked.
    Add(pNew);
    SaveXmlBanList();
    return true;
}

// Returns 0 when the ban is stored, 1 when there is no valid address or no memory, and 2 when a
// stored ban refuses it.
int hashBanMan::BanIp(User * u, const char * sIp, const char * sReason, const char * sBy, const bool bFull) {
    const int64_t i64Now = platform::CalendarNow();
    BanTarget t;
    if(IpTarget(u, sIp, t) == false) {
        return 1;
    }

    // Refused by a permanent ban of the IP that is full, or by any permanent
    // one when the new ban is not full.
    for(BanItem * pCur = FindIP(t.ui32Ip, i64Now); pCur != nullptr; pCur = pCur->hashiptablenext) {
        // Bans that also hold a nick count here too, so a permanent ban of a user can refuse a ban
        // of that user's address.
        if(HasBits(pCur->ui8Bits, PERM) && (IsFull(pCur) || bFull == false)) {
            return 2;
        }
    }

    BanItem * pNew = NewBan(static_cast<uint8_t>(PERM | IP | (bFull ? FULL : 0)), t, false, true, sReason, sBy,
        "hashBanMan::BanIp", "sNick");
    if(pNew == nullptr) {
        return 1;
    }

    // Permanent bans without a nick are dropped here regardless of strength: one that is full, or
    // as strong as the new one, has already refused it above. Temporary ones stay only when they
    // are full and the new ban is not.
    DropWhere(this, FindIP(t.ui32Ip, i64Now), &BanItem::hashiptablenext, [bFull](const BanItem * pCur) {
        return HasBits(pCur->ui8Bits, NICK) == false &&
            (HasBits(pCur->ui8Bits, TEMP) == false || IsFull(pCur) == false || bFull);
    });

    Add(pNew);
    SaveXmlBanList();
    return 0;
}

// Bans the nick without banning an address. False means an unusable nick, a permanent ban of it
// already stored, or no memory.
bool hashBanMan::NickBan(User * u, const char * sNick, const char * sReason, const char * sBy) {
    const int64_t i64Now = platform::CalendarNow();
    BanTarget t;
    if(NickTarget(u, sNick, t) == false) {
        return false;
    }

    BanItem * pOld = FindNick(t.ui32NickHash, i64Now, t.sNick);
    if(pOld != nullptr && HasBits(pOld->ui8Bits, PERM)) {
        return false;
    }

    // With a user its IP is kept for showing, without the IP bit.
    BanItem * pNew = NewBan(static_cast<uint8_t>(PERM | NICK), t, true, u != nullptr, sReason, sBy,
        "hashBanMan::NickBan", u != nullptr ? "sNick1" : "sNick");
    if(pNew == nullptr) {
        return false;
    }

    // A ban found here is temporary, since a permanent one was refused above. It is weakened or
    // deleted only now that the new record exists, so a failed allocation leaves it in force.
    if(pOld != nullptr) {
        YieldNick(this, pOld);
    }

    Add(pNew);
    SaveXmlBanList();
    return true;
}

bool hashBanMan::TempBan(User * u, const char * sReason, const char * sBy, const int32_t i32Minutes, const int64_t i64End,
    const bool bFull) {
    const int64_t i64Now = platform::CalendarNow();
    const BanTarget t = TargetOf(u);
    const bool bNick = IsBannableNick(t);

    BanItem * pNew = NewBan(static_cast<uint8_t>(TEMP | IP | (bNick ? NICK : 0) | (bFull ? FULL : 0)), t, bNick, true,
        sReason, sBy, "hashBanMan::TempBan", "sNick");
    if(pNew == nullptr) {
        return false;
    }
    // Must be set before the comparisons with stored bans below, which decide by the later end.
    pNew->tempbanexpire = TempBanEnd(i64Now, i32Minutes, i64End);

    if(bNick) {
        BanItem * pOld = FindNick(pNew->ui32NickHash, i64Now, pNew->sNick);
        if(pOld != nullptr) {
            if(HasBits(pOld->ui8Bits, PERM)) {
                // A permanent ban of the nick is stronger than a temporary one and keeps it; the
                // new ban then covers only the address.
                if(HasBits(pOld->ui8Bits, IP) == false) {
                    pNew->ui8Bits &= static_cast<uint8_t>(~NICK);
                } else if(SameIp(pOld, pNew)) {
                    if(bFull == false || IsFull(pOld)) {
                        delete pNew;
                        return true;
                    }
                    // Reached when the new ban is full and the permanent one is not. The permanent
                    // ban stays, and beside it the new one bans the address fully until its end.
                    pNew->ui8Bits &= static_cast<uint8_t>(~NICK);
                }
                // Permanent on another IP: both stay nick bans.
            } else if(pOld->tempbanexpire < pNew->tempbanexpire) {
                SupersedeNickBan(this, pOld, pNew, bFull);
            } else {
                // The stored temporary ban ends at the same time or later. On the same IP and at
                // least as strong it makes the new one needless, for example a stored end of 5000
                // against a new end of 4000. Otherwise it keeps the nick and the new ban goes in
                // as an IP ban.
                if(SameIp(pOld, pNew) && (bFull == false || IsFull(pOld))) {
                    delete pNew;
                    return true;
                }
                pNew->ui8Bits &= static_cast<uint8_t>(~NICK);
            }
        }
    }

    // Drops temporary bans of the address that have no nick, end no later than the new one and are
    // not stronger. Permanent bans always stay here.
    DropWhere(this, FindIP(pNew->ui32IpHash, i64Now), &BanItem::hashiptablenext, [bFull, pNew](const BanItem * pCur) {
        return HasBits(pCur->ui8Bits, PERM) == false && HasBits(pCur->ui8Bits, NICK) == false &&
            (IsFull(pCur) == false || bFull) && pCur->tempbanexpire <= pNew->tempbanexpire;
    });

    Add(pNew);
    SaveXmlBanList();
    return true;
}

// Returns the same codes as BanIp: 0 stored, 1 no valid address or no memory, 2 refused.
int hashBanMan::TempBanIp(User * u, const char * sIp, const char * sReason, const char * sBy, const int32_t i32Minutes,
    const int64_t i64End, const bool bFull) {
    const int64_t i64Now = platform::CalendarNow();
    BanTarget t;
    if(IpTarget(u, sIp, t) == false) {
        return 1;
    }

    const int64_t i64Expire = TempBanEnd(i64Now, i32Minutes, i64End);

    // Refused by a ban of the IP that is permanent or ends no earlier, when
    // that ban is full or the new one is not.
    for(BanItem * pCur = FindIP(t.ui32Ip, i64Now); pCur != nullptr; pCur = pCur->hashiptablenext) {
        // False for a permanent ban and for one with the same end. With a new end of 5000, a
        // stored end of 5000 can refuse, while one of 4000 cannot.
        const bool bEndsEarlier = HasBits(pCur->ui8Bits, TEMP) && pCur->tempbanexpire < i64Expire;
        if(bEndsEarlier == false && (IsFull(pCur) || bFull == false)) {
            return 2;
        }
    }

    BanItem * pNew = NewBan(static_cast<uint8_t>(TEMP | IP | (bFull ? FULL : 0)), t, false, true, sReason, sBy,
        "hashBanMan::TempBanIp", "sNick");
    if(pNew == nullptr) {
        return 1;
    }
    pNew->tempbanexpire = i64Expire;

    // A ban without full strength that ends no earlier than a new full one neither refuses it nor
    // is dropped, so both stay: the full one applies for its time and the other for the rest.
    DropWhere(this, FindIP(t.ui32Ip, i64Now), &BanItem::hashiptablenext, [=](const BanItem * pCur) {
        return HasBits(pCur->ui8Bits, TEMP) && pCur->tempbanexpire < i64Expire && HasBits(pCur->ui8Bits, NICK) == false &&
            (IsFull(pCur) == false || bFull);
    });

    Add(pNew);
    SaveXmlBanList();
    return 0;
}

bool hashBanMan::NickTempBan(User * u, const char * sNick, const char * sReason, const char * sBy, const int32_t i32Minutes,
    const int64_t i64End) {
    const int64_t i64Now = platform::CalendarNow();
    BanTarget t;
    if(NickTarget(u, sNick, t) == false) {
        return false;
    }

    const int64_t i64Expire = TempBanEnd(i64Now, i32Minutes, i64End);

    BanItem * pOld = FindNick(t.ui32NickHash, i64Now, t.sNick);
    // An equal end refuses as well, so asking again for the same end changes nothing.
    if(pOld != nullptr && (HasBits(pOld->ui8Bits, PERM) || pOld->tempbanexpire >= i64Expire)) {
        return false;
    }

    BanItem * pNew = NewBan(static_cast<uint8_t>(TEMP | NICK), t, true, u != nullptr, sReason, sBy,
        "hashBanMan::NickTempBan", u != nullptr ? "sNick1" : "sNick");
    if(pNew == nullptr) {
        return false;
    }
    pNew->tempbanexpire = i64Expire;

    // As in NickBan, an older ban that also covers an address goes on for that address until its
    // own end.
    if(pOld != nullptr) {
        YieldNick(this, pOld);
    }

    Add(pNew);
    SaveXmlBanList();
    return true;
}

// False can mean a refusal or a lack of memory; pResult tells them apart when it is given. The
// bounds must come in ascending order, because InRange matches nothing otherwise.
bool hashBanMan::RangeBan(const char * sIpFrom, const uint32_t ui32FromIp, const char * sIpTo, const uint32_t ui32ToIp,
    const char * sReason, const char * sBy, const bool bFull, RangeResult * pResult) {
    RangeResult rDummy;
    // With the dummy as a stand-by target the result can be written without null tests. It starts
    // as REFUSED, so the early return in the loop need not set it.
    RangeResult & rResult = pResult != nullptr ? *pResult : rDummy;
    rResult = RangeResult::REFUSED;

    // Refused by a range ban of these bounds that is at least as strong.
    for(RangeBanItem * pCur = RangeBanListS; pCur != nullptr; pCur = pCur->next) {
        if(SameBounds(pCur, ui32FromIp, ui32ToIp) == false) {
            continue;
        }
        // A stored temporary ban refuses only when it is full and the new one is not. A stored
        // permanent one refuses unless it is not full and the new one is.
        if(HasBits(pCur->ui8Bits, TEMP) ? (IsFull(pCur) && bFull == false) : (IsFull(pCur) || bFull == false)) {
            return false;
        }
    }

    RangeBanItem * pNew = NewRangeBan(static_cast<uint8_t>(PERM | (bFull ? FULL : 0)), sIpFrom, ui32FromIp, sIpTo, ui32ToIp,
        sReason, sBy, "hashBanMan::RangeBan");
    if(pNew == nullptr) {
        rResult = RangeResult::NO_MEMORY;
        return false;
    }

    // Whatever still has these bounds did not refuse and is replaced, temporary or permanent.
    // Ranges that merely overlap are left alone.
    DropWhere(this, RangeBanListS, &RangeBanItem::next,
        [=](const RangeBanItem * pCur) { return SameBounds(pCur, ui32FromIp, ui32ToIp); });

    AddRange(pNew);
    SaveXmlBanList();
    rResult = RangeResult::STORED;
    return true;
}

bool hashBanMan::RangeTempBan(const char * sIpFrom, const uint32_t ui32FromIp, const char * sIpTo, const uint32_t ui32ToIp,
    const char * sReason, const char * sBy, const int32_t i32Minutes, const int64_t i64End, const bool bFull,
    RangeResult * pResult) {
    RangeResult rDummy;
    RangeResult & rResult = pResult != nullptr ? *pResult : rDummy;
    rResult = RangeResult::REFUSED;
    const int64_t i64Expire = TempBanEnd(platform::CalendarNow(), i32Minutes, i64End);

    for(RangeBanItem * pCur = RangeBanListS; pCur != nullptr; pCur = pCur->next) {
        if(SameBounds(pCur, ui32FromIp, ui32ToIp) == false) {
            continue;
        }
        // The same rule as in TempBanIp: a permanent ban or one with an equal or later end
        // refuses, unless only the new ban is full.
        const bool bEndsEarlier = HasBits(pCur->ui8Bits, TEMP) && pCur->tempbanexpire < i64Expire;
        if(bEndsEarlier == false && (IsFull(pCur) || bFull == false)) {
            return false;
        }
    }

    RangeBanItem * pNew = NewRangeBan(static_cast<uint8_t>(TEMP | (bFull ? FULL : 0)), sIpFrom, ui32FromIp, sIpTo, ui32ToIp,
        sReason, sBy, "hashBanMan::RangeTempBan");
    if(pNew == nullptr) {
        rResult = RangeResult::NO_MEMORY;
        return false;
    }
    pNew->tempbanexpire = i64Expire;

    // Unlike RangeBan this spares permanent bans of the same bounds, and also temporary ones that
    // end no earlier or are full where the new one is not.
    DropWhere(this, RangeBanListS, &RangeBanItem::next, [=](const RangeBanItem * pCur) {
        return SameBounds(pCur, ui32FromIp, ui32ToIp) && HasBits(pCur->ui8Bits, TEMP) && pCur->tempbanexpire < i64Expire &&
            (IsFull(pCur) == false || bFull);
    });

    AddRange(pNew);
    SaveXmlBanList();
    rResult = RangeResult::STORED;
    return true;
}

// --- removing ----------------------------------------------------------------

namespace {

// Removes (and saves) the ban findNick gives for the text as a nick, else
// the one findIp gives for it as an IP.
template <typename FindNickFn, typename FindIpFn>
bool UnbanOne(hashBanMan * pMan, const char * sWhat, FindNickFn findNick, FindIpFn findIp) {
    // The text is tried as a nick first, so a banned nick that looks like an address is found
    // before a ban of that address. One call removes one ban; further bans of the same nick or
    // address need further calls.
    const size_t szLen = strlen(sWhat);
    BanItem * pBan = findNick(sWhat, szLen);

    uint32_t ui32Ip;
    if(pBan == nullptr && IPv4ToNumber(sWhat, szLen, ui32Ip)) {
        pBan = findIp(ui32Ip);
    }

    if(pBan == nullptr) {
        return false;
    }

    // The whole record goes, so removing a ban found by its nick also lifts the ban of the address
    // it holds.
    DropStored(pMan, pBan);
    pMan->SaveXmlBanList();
    return true;
}

}  // namespace

bool hashBanMan::Unban(const char * sWhat) {
    return UnbanOne(this, sWhat, [this](const char * sNick, size_t szLen) { return FindNick(sNick, szLen); },
        [this](uint32_t ui32Ip) { return FindIP(ui32Ip, platform::CalendarNow()); });
}

// A temporary ban of the nick does not end the search: it is passed over, and the text is then
// tried as an address. TempUnban does the same with permanent ones.
bool hashBanMan::PermUnban(const char * sWhat) {
    return UnbanOne(this, sWhat, [this](const char * sNick, size_t szLen) { return FindPermNick(sNick, szLen); },
        [this](uint32_t ui32Ip) { return FindPermIP(ui32Ip); });
}

bool hashBanMan::TempUnban(const char * sWhat) {
    return UnbanOne(this, sWhat, [this](const char * sNick, size_t szLen) { return FindTempNick(sNick, szLen); },
        [this](uint32_t ui32Ip) { return FindTempIP(ui32Ip, platform::CalendarNow()); });
}

namespace {

void RemoveIpBans(hashBanMan * pMan, const uint32_t ui32Ip, const uint8_t ui8Kind) {
    hashBanMan::IpTableItem * pItem = FindIpEntry(pMan->IpTable, ui32Ip);
    if(pItem == nullptr) {
        return;
    }

    // Kind 0 means both kinds and needs its own test, as HasBits with 0 is false. Bans that also
    // hold a nick are deleted whole. The entry disappears with its last ban, but the walk holds
    // only ban pointers.
    DropWhere(pMan, pItem->FirstBan, &BanItem::hashiptablenext,
        [ui8Kind](const BanItem * pCur) { return ui8Kind == 0 || HasBits(pCur->ui8Bits, ui8Kind); });
}

}  // namespace

// This and the two methods below request no save; the caller has to.
void hashBanMan::RemoveAllIP(const uint32_t ui32Ip) {
    RemoveIpBans(this, ui32Ip, 0);
}

void hashBanMan::RemovePermAllIP(const uint32_t ui32Ip) {
    RemoveIpBans(this, ui32Ip, PERM);
}

void hashBanMan::RemoveTempAllIP(const uint32_t ui32Ip) {
    RemoveIpBans(this, ui32Ip, TEMP);
}

bool hashBanMan::RangeUnban(const uint32_t ui32FromIp, const uint32_t ui32ToIp) {
    return RangeUnban(ui32FromIp, ui32ToIp, 0);
}

bool hashBanMan::RangeUnban(const uint32_t ui32FromIp, const uint32_t ui32ToIp, const uint8_t ui8Bits) {
    for(RangeBanItem * pCur = RangeBanListS; pCur != nullptr; pCur = pCur->next) {
        // All the given bits must be set, so 0 accepts any ban of these bounds, and TEMP together
        // with FULL only one that has both.
        if(SameBounds(pCur, ui32FromIp, ui32ToIp) && (pCur->ui8Bits & ui8Bits) == ui8Bits) {
            // Removes the first match only and must leave the loop, whose next step would read the
            // freed record.
            DropStored(this, pCur);
            SaveXmlBanList();
            return true;
        }
    }

    return false;
}

void hashBanMan::ClearTemp() {
    while(TempBanListS != nullptr) {
        // Dropping the head moves TempBanListS on to the next ban, so the loop ends with an empty
        // list. The tables are cleaned along the way.
        DropStored(this, TempBanListS);
    }
    SaveXmlBanList();
}

void hashBanMan::ClearPerm() {
    while(PermBanListS != nullptr) {
        DropStored(this, PermBanListS);
    }
    SaveXmlBanList();
}

namespace {

void ClearRanges(hashBanMan * pMan, const uint8_t ui8Kind) {
    // The walk works on its own copy of the head pointer, while RemRange updates the member.
    DropWhere(pMan, pMan->RangeBanListS, &RangeBanItem::next,
        [ui8Kind](const RangeBanItem * pCur) { return ui8Kind == 0 || HasBits(pCur->ui8Bits, ui8Kind); });
    pMan->SaveXmlBanList();
}

}  // namespace

void hashBanMan::ClearRange() {
    ClearRanges(this, 0);
}

void hashBanMan::ClearTempRange() {
    ClearRanges(this, TEMP);
}

void hashBanMan::ClearPermRange() {
    ClearRanges(this, PERM);
}

// --- cfg/BanList.xml ---------------------------------------------------------

namespace {

string BanListPath() {
    return sHubPath + "/cfg/BanList.xml";
}

// A decimal number at the start of the text (as the file's readers take it).
int64_t ReadNumber(const char * sText) {
    // A text that does not start with a number gives 0, which the loader takes as permanent for
    // Type and as not set for the flags.
    return static_cast<int64_t>(strtoll(sText, nullptr, 10));
}

// Reason, setter and (for a temporary ban) the end, read as the file keeps
// them. False when the entry is to be skipped: a temporary one without an end
// or one that ended before now (one ending this very second is kept).
bool ReadCommonFields(const TiXmlElement * pElem, const bool bTemp, const int64_t i64Now, int64_t & i64Expire) {
    // A permanent ban gets the end 0 whatever the file says.
    if(bTemp == false) {
        i64Expire = 0;
        return true;
    }

    const char * sExpire = XmlChildText(pElem, "Expire");
    if(sExpire == nullptr) {
        return false;
    }

    // A text without a number gives 0, so such a temporary ban counts as long ended and is
    // skipped.
    i64Expire = static_cast<int64_t>(strtoull(sExpire, nullptr, 10));
    return i64Expire >= i64Now;
}

// Applies the same limits as new bans do. A reason that was cut before saving is exactly 255 bytes
// and loads unchanged. The four names only tell the failing copy apart in the message, and a
// failure here is fatal.
void LoadReasonAndBy(const TiXmlElement * pElem, char * & sReasonOut, char * & sByOut, const char * sReasonCut,
    const char * sReasonWhole, const char * sByCut, const char * sByWhole) {
    const char * sReason = XmlChildText(pElem, "Reason");
    if(sReason != nullptr) {
        const size_t szLen = strlen(sReason);
        sReasonOut = ReasonCopy(sReason, szLen);
        if(sReasonOut == nullptr) {
            if(szLen > REASON_MAX) {
                FatalTextAlloc(REASON_MAX + 1, sReasonCut, "hashBanMan::LoadXmlBanList");
            }
            FatalTextAlloc(szLen + 1, sReasonWhole, "hashBanMan::LoadXmlBanList");
        }
    }

    const char * sBy = XmlChildText(pElem, "By");
    if(sBy != nullptr) {
        const size_t szLen = strlen(sBy);
        sByOut = platform::hHubHeap.Copy(sBy, szLen > BY_MAX ? BY_MAX : szLen);
        if(sByOut == nullptr) {
            if(szLen > BY_MAX) {
                FatalTextAlloc(BY_MAX + 1, sByCut, "hashBanMan::LoadXmlBanList");
            }
            FatalTextAlloc(szLen + 1, sByWhole, "hashBanMan::LoadXmlBanList");
        }
    }
}

}  // namespace

// Adds the bans of the file to whatever is stored, without clearing it or looking for duplicates,
// so it belongs before other bans are made. An unreadable file leaves the lists as they are.
void hashBanMan::LoadXmlBanList() {
    TiXmlDocument doc;
    if(LoadXmlFile(doc, BanListPath()) == false) {
        return;
    }

    const TiXmlElement * pRoot = doc.FirstChildElement("BanList");
    // Only the presence of the version is checked, not its value.
    if(pRoot == nullptr || pRoot->Attribute("version") == nullptr) {
        return;
    }

    const int64_t i64Now = platform::CalendarNow();

    const TiXmlElement * pBans = pRoot->FirstChildElement("Bans");
    for(const TiXmlElement * pElem = pBans != nullptr ? pBans->FirstChildElement() : nullptr; pElem != nullptr;
        pElem = pElem->NextSiblingElement()) {
        const char * sType = XmlChildText(pElem, "Type");
        const char * sNickBan = XmlChildText(pElem, "NickBan");
        const char * sIpBan = XmlChildText(pElem, "IpBan");
        const char * sFullIpBan = XmlChildText(pElem, "FullIpBan");
        // The type and the three flags are required; an entry lacking one of them is skipped and
        // the rest still load.
        if(sType == nullptr || sNickBan == nullptr || sIpBan == nullptr || sFullIpBan == nullptr) {
            continue;
        }

        const bool bTemp = ReadNumber(sType) != 0;

        uint32_t ui32Ip = 0;
        const char * sIp = XmlChildText(pElem, "IP");
        const bool bIpBan = ReadNumber(sIpBan) != 0;
        // An entry that bans an address needs a valid one. Without the flag a missing or malformed
        // address is no reason to skip it.
        if(bIpBan && (sIp == nullptr || IPv4ToNumber(sIp, strlen(sIp), ui32Ip) == false)) {
            continue;
        }

        const char * sNick = XmlChildText(pElem, "Nick");
        const bool bNickBan = ReadNumber(sNickBan) != 0;
        if(bNickBan && sNick == nullptr) {
            continue;
        }

        int64_t i64Expire;
        if(ReadCommonFields(pElem, bTemp, i64Now, i64Expire) == false) {
            continue;
        }

        BanItem * pBan = new (std::nothrow) BanItem();
        if(pBan == nullptr) {
            FatalAllocFailure("Ban in hashBanMan::LoadXmlBanList", platform::ValidateProcessHeap());
        }

        pBan->ui8Bits = bTemp ? TEMP : PERM;
        pBan->tempbanexpire = i64Expire;

        // A nick or IP text without its bit (a ban that lost its nick, a nick
        // ban that remembers the user's IP) is kept for showing and saving.
        if(bIpBan || (sIp != nullptr && IPv4ToNumber(sIp, strlen(sIp), ui32Ip))) {
            const size_t szIpLen = strlen(sIp);
            memcpy(pBan->sIp, sIp, szIpLen + 1);
            pBan->ui32IpHash = ui32Ip;
            if(bIpBan) {
                pBan->ui8Bits |= IP;
            }
        }

        if(sNick != nullptr) {
            const size_t szNickLen = strlen(sNick);
            pBan->sNick = platform::hHubHeap.Copy(sNick, szNickLen);
            if(pBan->sNick == nullptr) {
                FatalTextAlloc(szNickLen + 1, "sNick", "hashBanMan::LoadXmlBanList");
            }
            // The file holds no hash, so it is computed here, even for a nick kept only for
            // showing.
            pBan->ui32NickHash = NickHash(sNick, szNickLen);
            if(bNickBan) {
                pBan->ui8Bits |= NICK;
            }
        }

        LoadReasonAndBy(pElem, pBan->sReason, pBan->sBy, "sReason", "sReason1", "sBy", "sBy1");

        if(ReadNumber(sFullIpBan) != 0) {
            pBan->ui8Bits |= FULL;
        }

        // Comes last, when the bits, hash and address are complete, since they decide where the
        // ban is linked.
        Add(pBan);
    }

    const TiXmlElement * pRanges = pRoot->FirstChildElement("RangeBans");
    for(const TiXmlElement * pElem = pRanges != nullptr ? pRanges->FirstChildElement() : nullptr; pElem != nullptr;
        pElem = pElem->NextSiblingElement()) {
        const char * sType = XmlChildText(pElem, "Type");
        const char * sIpFrom = XmlChildText(pElem, "IpFrom");
        const char * sIpTo = XmlChildText(pElem, "IpTo");
        const char * sFullIpBan = XmlChildText(pElem, "FullIpBan");
        if(sType == nullptr || sIpFrom == nullptr || sIpTo == nullptr || sFullIpBan == nullptr) {
            continue;
        }

        const bool bTemp = ReadNumber(sType) != 0;

        uint32_t ui32From, ui32To;
        // The first bound must be below the second, so an entry with equal bounds is skipped too.
        if(IPv4ToNumber(sIpFrom, strlen(sIpFrom), ui32From) == false || IPv4ToNumber(sIpTo, strlen(sIpTo), ui32To) == false ||
            ui32From >= ui32To) {
            continue;
        }

        int64_t i64Expire;
        if(ReadCommonFields(pElem, bTemp, i64Now, i64Expire) == false) {
            continue;
        }

        RangeBanItem * pRange = new (std::nothrow) RangeBanItem();
        if(pRange == nullptr) {
            FatalAllocFailure("RangeBan in hashBanMan::LoadXmlBanList", platform::ValidateProcessHeap());
        }

        pRange->ui8Bits = bTemp ? TEMP : PERM;
        pRange->tempbanexpire = i64Expire;
        StoreRangeText(pRange->sIpFrom, sIpFrom);
        StoreRangeText(pRange->sIpTo, sIpTo);
        pRange->ui32FromIpHash = ui32From;
        pRange->ui32ToIpHash = ui32To;

        LoadReasonAndBy(pElem, pRange->sReason, pRange->sBy, "sReason2", "sReason3", "sBy2", "sBy3");

        if(ReadNumber(sFullIpBan) != 0) {
            pRange->ui8Bits |= FULL;
        }

        AddRange(pRange);
    }
}

void hashBanMan::SaveXmlBanList(const bool bForce) {
    // The first 100 unforced calls are only counted and the next one writes the file. The
    // destructor does not save, so keeping the latest changes needs a forced call before it.
    if(bForce == false && ui32SaveCalled < 100) {
        ui32SaveCalled++;
        return;
    }

    ui32SaveCalled = 0;

    TiXmlDocument doc;
    NewXmlDocument(doc);

    TiXmlElement * pRoot = new TiXmlElement("BanList");
    char sVersion[32];
    snprintf(sVersion, sizeof(sVersion), "%f", 2.0);
    pRoot->SetAttribute("version", sVersion);

    char sNumber[32];

    TiXmlElement * pBans = new TiXmlElement("Bans");
    // Writes the temporary bans first, then the permanent ones. Ended bans that no lookup has
    // deleted yet are written too; the loader skips them.
    for(const BanItem * pList : { static_cast<const BanItem *>(TempBanListS), static_cast<const BanItem *>(PermBanListS) }) {
        for(const BanItem * pBan = pList; pBan != nullptr; pBan = pBan->next) {
            TiXmlElement * pElem = new TiXmlElement("Ban");
            XmlAddChildText(pElem, "Type", HasBits(pBan->ui8Bits, PERM) ? "0" : "1");
            XmlAddChildText(pElem, "IP", pBan->sIp);
            XmlAddChildText(pElem, "Nick", pBan->sNick);
            XmlAddChildText(pElem, "Reason", pBan->sReason);
            XmlAddChildText(pElem, "By", pBan->sBy);
            // The flags are stored apart from the texts, so a nick or address that is only
            // remembered does not turn into a ban on loading.
            XmlAddChildText(pElem, "NickBan", HasBits(pBan->ui8Bits, NICK) ? "1" : "0");
            XmlAddChildText(pElem, "IpBan", HasBits(pBan->ui8Bits, IP) ? "1" : "0");
            XmlAddChildText(pElem, "FullIpBan", HasBits(pBan->ui8Bits, FULL) ? "1" : "0");
            // A permanent ban may still carry an old end after MoveToOtherList, so 0 is written
            // for it instead.
            snprintf(sNumber, sizeof(sNumber), "%" PRIu64,
                HasBits(pBan->ui8Bits, PERM) ? UINT64_C(0) : static_cast<uint64_t>(pBan->tempbanexpire));
            XmlAddChildText(pElem, "Expire", sNumber);
            pBans->LinkEndChild(pElem);
        }
    }
    pRoot->LinkEndChild(pBans);

    TiXmlElement * pRanges = new TiXmlElement("RangeBans");
    for(const RangeBanItem * pRange = RangeBanListS; pRange != nullptr; pRange = pRange->next) {
        TiXmlElement * pElem = new TiXmlElement("RangeBan");
        XmlAddChildText(pElem, "Type", HasBits(pRange->ui8Bits, PERM) ? "0" : "1");
        XmlAddChildText(pElem, "IpFrom", pRange->sIpFrom);
        XmlAddChildText(pElem, "IpTo", pRange->sIpTo);
        XmlAddChildText(pElem, "Reason", pRange->sReason);
        XmlAddChildText(pElem, "By", pRange->sBy);
        XmlAddChildText(pElem, "FullIpBan", HasBits(pRange->ui8Bits, FULL) ? "1" : "0");
        snprintf(sNumber, sizeof(sNumber), "%" PRIu64,
            HasBits(pRange->ui8Bits, PERM) ? UINT64_C(0) : static_cast<uint64_t>(pRange->tempbanexpire));
        XmlAddChildText(pElem, "Expire", sNumber);
        pRanges->LinkEndChild(pElem);
    }
    pRoot->LinkEndChild(pRanges);

    // Linking hands each element over to its parent, so the document now owns the whole tree and
    // frees it on return.
    doc.LinkEndChild(pRoot);

    // A failed write keeps the old file (the save helper logs it).
    SaveXmlFile(doc, BanListPath());
}
