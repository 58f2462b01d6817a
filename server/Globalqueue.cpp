/*
 * Collects broadcast text during a cycle and hands each user one ready-made buffer. A store call
 * walks a class list computed at compile time and copies its text into those buffers on the
 * storing side, while nicks for the operator and $UserIP lists gather in two accumulators.
 * FinalizeQueues flushes the accumulators, swaps the sides and sets the flags that DeliverToUser
 * reads to compute a user's class index; ProcessSingleItems builds the texts that differ per
 * recipient. ClearQueues must run before the next swap, because the finished side then becomes the
 * storing side again.
 */
#include "server/Globalqueue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "foundation/Logs.h"
#include "foundation/Profilemanager.h"
#include "foundation/Qvstring.h"
#include "platform/Heap.h"
#include "server/Colusers.h"
#include "server/Listreport.h"
#include "server/User.h"
#include "server/Userlogin.h"

queue *globalQ = nullptr;

namespace {

using platform::hHubHeap;

// These three undo i = 6k + 3z + w: class 40 gives k = 40 / 6 = 6, z = (40 / 3) % 2 = 13 % 2 = 1
// and w = 40 % 3 = 1.
constexpr uint32_t ClassGroup(uint32_t i) { return i / 6; }        // k
constexpr bool ClassZ(uint32_t i) { return ((i / 3) % 2) == 1; }   // z
constexpr uint32_t ClassW(uint32_t i) { return i % 3; }           // w

// Does class i receive a store of the given kind? (order of queue::StoreKind)
constexpr bool ClassTakes(int kind, uint32_t i) {
    const uint32_t k = ClassGroup(i);
    switch (kind) {
        case 0: return true;                                  // Store
        // Classes 6 to 29 are k 1 to 4, where k - 1 is 0 to 3 and the NoHello bit 4 is clear.
        case 1: return i >= 6 && i <= 29;                     // HStore
        case 2: return ClassW(i) != 0;                        // AStore
        case 3: return ClassW(i) == 1;                        // PStore
        case 4: return i >= 6;                                // InfoStore
        case 5: return i >= 6 && !ClassZ(i);                  // StrpInfoStore
        case 6: return i >= 6 && ClassZ(i);                   // FullInfoStore
        // Group 0 has no k bits to use, so z marks the operator there; from group 1 on it is bit 1
        // of k - 1. Class 3 (k 0, z 1) and class 12 (k 2) qualify, class 6 (k 1) does not.
        case 7: return k == 0 ? ClassZ(i) : (((k - 1) & 1) != 0);  // OPStore
        // Bit 2 of k - 1 is set for k 3, 4, 7 and 8, which are classes 18 to 29 and 42 to 53.
        case 8: return k != 0 && (((k - 1) & 2) != 0);        // $UserIP flush
        default: return false;
    }
}

// Turns ClassTakes into one list of class numbers per kind, so a store loops over its recipients
// without testing all 54. Only the first ui8Count[kind] entries of a row are meaningful, in
// ascending order.
struct ClassSets {
    uint8_t ui8Class[9][queue::CLASS_COUNT];
    uint8_t ui8Count[9];
    constexpr ClassSets() : ui8Class(), ui8Count() {
        for (int kind = 0; kind < 9; kind++) {
            for (uint32_t i = 0; i < queue::CLASS_COUNT; i++) {
                if (ClassTakes(kind, i)) {
                    ui8Class[kind][ui8Count[kind]++] = static_cast<uint8_t>(i);
                }
            }
        }
    }
};

constexpr ClassSets sets;
// Guards the formulas against edits: the operator set is 3 classes of group 0 plus 4 groups of 6,
// making 27, and the AStore set is two of every three classes, making 36.
static_assert(sets.ui8Count[0] == 54 && sets.ui8Count[1] == 24 && sets.ui8Count[2] == 36 &&
              sets.ui8Count[3] == 18 && sets.ui8Count[4] == 48 && sets.ui8Count[5] == 24 &&
              sets.ui8Count[6] == 24 && sets.ui8Count[7] == 27 && sets.ui8Count[8] == 24,
              "recipient class sets");

// The row after the last StoreKind. It has no store method and no dirty flag; FinalizeQueues uses
// the row directly and bUserIPPending takes the place of the flag.
constexpr int USERIP_SET = 8;

// Indexed by StoreKind, so the order must match the enum; the names appear only in failure
// reports.
const char *const sStoreNames[] = {
    "queue::Store", "queue::HStore", "queue::AStore", "queue::PStore",
    "queue::InfoStore", "queue::StrpInfoStore", "queue::FullInfoStore", "queue::OPStore",
};

// Rounds up to a multiple of step that lies at least two bytes above need, so a capacity of result
// - 1 always holds need. Need 300 with step 256 gives (301 / 256) * 256 + 256 = 512; need 1023
// with step 1024 gives 2048, not 1024.
inline uint32_t RoundedSize(uint32_t need, uint32_t step) { return ((need + 1) / step) * step + step; }

// Returns false when either allocation failed. A null buffer afterwards means the first one
// failed, which is how the constructor words its message; nothing is released here because the
// caller ends the process.
bool InitClass(zqueue &zq) {
    zq.len = 0;
    zq.zlen = 0;
    zq.bZlined = false;
    zq.buffer = static_cast<char *>(hHubHeap.Alloc(256));
    zq.zbuffer = zq.buffer == nullptr ? nullptr : static_cast<char *>(hHubHeap.Alloc(32));
    zq.size = zq.buffer == nullptr ? 0 : 255;
    zq.zsize = zq.zbuffer == nullptr ? 0 : 31;
    if (zq.buffer != nullptr) zq.buffer[0] = '\0';
    if (zq.zbuffer != nullptr) zq.zbuffer[0] = '\0';
    return zq.zbuffer != nullptr;
}

// Serving cannot go on without its buffers: report and end the process.
[[noreturn]] void CreationFailure(const string &sMsg) {
    AppendDebugLog(sMsg + " " + string(static_cast<int32_t>(HubHeapValidation())) + MemoryUsageText());
    // _Exit runs no destructors or exit handlers, so a half-built queue is never torn down.
    std::_Exit(1);
}

}  // namespace

queue::queue()
    : SingleItemsQueue(nullptr), bHaveToSend(false), sides(), OpListQueue(), UserIPQueue(),
      bUserIPFirstEndsWithDollars(false), zqA(), zqB(), bActiveA(true), bUserIPPending(false), msg(),
      sPersonal(nullptr), ui32PersonalSize(0) {
    OpListQueue.buffer = static_cast<char *>(hHubHeap.Alloc(256));
    if (OpListQueue.buffer == nullptr) {
        CreationFailure(string("Cannot create global output oplistqueue!"));
    }
    OpListQueue.buffer[0] = '\0';
    OpListQueue.size = 255;

    UserIPQueue.buffer = static_cast<char *>(hHubHeap.Alloc(256));
    if (UserIPQueue.buffer == nullptr) {
        CreationFailure(string("Cannot create global output useripqueue!"));
    }
    UserIPQueue.buffer[0] = '\0';
    UserIPQueue.size = 255;

    for (uint32_t i = 0; i < CLASS_COUNT; i++) {
        for (int side = 0; side < 2; side++) {
            zqueue &zq = side == 0 ? zqA[i] : zqB[i];
            if (!InitClass(zq)) {
                CreationFailure(string(side == 0 ? "Cannot create global output zqueuea"
                                                 : "Cannot create global output zqueueb") +
                                string(i) + (zq.buffer == nullptr ? " buffer!" : " zbuffer!"));
            }
        }
    }
}

// Takes over a whole chain, which may be empty, and frees the items with their texts. The next
// pointer has to be read before the delete.
void queue::FreeItems(QueueDataItem *item) {
    while (item != nullptr) {
        QueueDataItem *next = item->next;
        hHubHeap.Free(item->sData);
        delete item;
        item = next;
    }
}

queue::~queue() {
    hHubHeap.Free(OpListQueue.buffer);
    hHubHeap.Free(UserIPQueue.buffer);
    FreeItems(sides[0].pHead);
    FreeItems(sides[1].pHead);
    for (uint32_t i = 0; i < CLASS_COUNT; i++) {
        hHubHeap.Free(zqA[i].buffer);
        hHubHeap.Free(zqA[i].zbuffer);
        hHubHeap.Free(zqB[i].buffer);
        hHubHeap.Free(zqB[i].zbuffer);
    }
    hHubHeap.Free(sPersonal);
}

// Appends to one class buffer, growing it first when the text does not fit. After a failed growth
// the length and capacity stay as they were and the caller gets false. With len 200, size 255 and
// 100 new bytes, 300 exceeds 255, so the buffer becomes 1024 bytes with size 1023.
bool queue::AppendToClass(zqueue &zq, const char *sData, const size_t &szLen, const char *sMethod) {
    if (zq.len + szLen > zq.size) {
        const uint32_t ui32NewSize = RoundedSize(static_cast<uint32_t>(zq.len + szLen), 1024);
        char *sNew = static_cast<char *>(hHubHeap.Realloc(zq.buffer, ui32NewSize));
        if (sNew == nullptr) {
            ReportBufFailure(string("[BUF] Cannot reallocate ") + string(static_cast<uint32_t>(szLen)) + "/" +
                                 string(zq.len) + "/" + string(ui32NewSize) + " bytes of memory in " + sMethod +
                                 "! ",
                             sData, szLen);
            return false;
        }
        zq.buffer = sNew;
        zq.size = ui32NewSize - 1;
    }
    memcpy(zq.buffer + zq.len, sData, szLen);
    zq.len += static_cast<uint32_t>(szLen);
    // len does not count the NUL, so the next append overwrites it and the text stays one string.
    zq.buffer[zq.len] = '\0';
    return true;
}

void queue::StoreTo(const StoreKind &kind, const char *sData, const size_t &szLen) {
    // An empty text must not mark its kind dirty, or bHaveToSend would be set with nothing to
    // send.
    if (szLen == 0) {
        return;
    }
    zqueue *zq = bActiveA ? zqA : zqB;
    // Marked before the copying, so the classes that got the text ahead of a failed growth are
    // still delivered; those later in the list go without it.
    sides[bActiveA ? 1 : 0].bDirty[kind] = true;
    const uint8_t *pClass = sets.ui8Class[kind];
    for (uint8_t n = 0; n < sets.ui8Count[kind]; n++) {
        if (!AppendToClass(zq[pClass[n]], sData, szLen, sStoreNames[kind])) {
            return;
        }
    }
}

void queue::Store(const char *sData, const size_t &szLen) { StoreTo(K_STORE, sData, szLen); }
void queue::HStore(const char *sData, const size_t &szLen) { StoreTo(K_HSTORE, sData, szLen); }
void queue::AStore(const char *sData, const size_t &szLen) { StoreTo(K_ASTORE, sData, szLen); }
void queue::PStore(const char *sData, const size_t &szLen) { StoreTo(K_PSTORE, sData, szLen); }
void queue::InfoStore(const char *sData, const size_t &szLen) { StoreTo(K_INFO, sData, szLen); }
void queue::StrpInfoStore(const char *sData, const size_t &szLen) { StoreTo(K_STRPINFO, sData, szLen); }
void queue::FullInfoStore(const char *sData, const size_t &szLen) { StoreTo(K_FULLINFO, sData, szLen); }
void queue::OPStore(const char *sData, const size_t &szLen) { StoreTo(K_OP, sData, szLen); }

// Makes room for ui32Need characters plus the NUL. On failure the accumulator is unchanged, so the
// caller drops only the new entry. sData serves the report alone and must be NUL-terminated, since
// strlen measures it.
bool queue::GrowAccumulator(Accumulator &acc, const uint32_t &ui32Need, const char *sMethod, const char *sData) {
    if (ui32Need <= acc.size) {
        return true;
    }
    const uint32_t ui32NewSize = RoundedSize(ui32Need, 256);
    char *sNew = static_cast<char *>(hHubHeap.Realloc(acc.buffer, ui32NewSize));
    if (sNew == nullptr) {
        ReportBufFailure(string("[BUF] Cannot reallocate ") + string(ui32Need - acc.len) + "/" + string(acc.size) +
                             "/" + string(ui32NewSize) + " bytes of memory in " + sMethod + "! ",
                         sData, strlen(sData));
        return false;
    }
    acc.buffer = sNew;
    acc.size = ui32NewSize - 1;
    return true;
}

// The first call writes the command with its closing bar and later calls write over that bar, so
// the text is a complete command after each call. "$OpList bob$$|" has 14 characters; adding
// "amy$$|" at offset 13 gives "$OpList bob$$amy$$|" with 19.
void queue::OpListStore(const char *sNick) {
    if (OpListQueue.len == 0) {
        const int iLen = snprintf(OpListQueue.buffer, OpListQueue.size + 1, "$OpList %s$$|", sNick);
        // snprintf returns the length it wanted, so a value above size means the text was cut off;
        // len then stays 0 and the next nick starts the list.
        if (iLen > 0 && static_cast<uint32_t>(iLen) <= OpListQueue.size) {
            OpListQueue.len = static_cast<uint32_t>(iLen);
        } else {
            OpListQueue.buffer[0] = '\0';
        }
        return;
    }

    const int iLen = snprintf(msg, sizeof(msg), "%s$$|", sNick);
    if (!CheckFormatResult(iLen, sizeof(msg), "queue::OpListStore2")) {
        return;
    }
    if (!GrowAccumulator(OpListQueue, OpListQueue.len + static_cast<uint32_t>(iLen), "queue::OpListStore", msg)) {
        return;
    }
    // Over the final '|'.
    memcpy(OpListQueue.buffer + OpListQueue.len - 1, msg, static_cast<size_t>(iLen) + 1);
    // One less than the entry, because its first character replaced the old bar: 14 + 6 - 1 = 19.
    OpListQueue.len += static_cast<uint32_t>(iLen) - 1;
}

// A lone entry ends in a plain bar, while a list needs "$$" after each entry, so the second call
// rewrites the end of the first. With a first text of 20 characters and a new entry of 14, the bar
// at index 19 becomes "$$", len goes to 21, and the entry brings it to 35.
void queue::UserIPStore(User *u) {
    if (UserIPQueue.len == 0) {
        const int iLen = snprintf(UserIPQueue.buffer, UserIPQueue.size + 1, "$UserIP %s %s|", u->Nick, u->sIP);
        if (iLen > 0 && static_cast<uint32_t>(iLen) <= UserIPQueue.size) {
            UserIPQueue.len = static_cast<uint32_t>(iLen);
        } else {
            UserIPQueue.buffer[0] = '\0';
        }
        bUserIPFirstEndsWithDollars = false;
        bUserIPPending = true;
        return;
    }

    bUserIPPending = true;
    const int iLen = snprintf(msg, sizeof(msg), "%s %s$$|", u->Nick, u->sIP);
    if (!CheckFormatResult(iLen, sizeof(msg), "queue::UserIPStore2")) {
        return;
    }
    // Room for the entry plus the "$" that turns the first entry's '|' into "$$".
    const uint32_t ui32Extra = bUserIPFirstEndsWithDollars ? 0 : 1;
    // The growth comes before any change to the text, so a failed entry leaves the earlier command
    // intact. From the third entry on it asks for one byte more than needed, because the old bar
    // is dropped.
    if (!GrowAccumulator(UserIPQueue, UserIPQueue.len + static_cast<uint32_t>(iLen) + ui32Extra,
                         "queue::UserIPStore", msg)) {
        return;
    }
    if (!bUserIPFirstEndsWithDollars) {
        UserIPQueue.buffer[UserIPQueue.len - 1] = '$';
        UserIPQueue.buffer[UserIPQueue.len] = '$';
        UserIPQueue.len++;
        bUserIPFirstEndsWithDollars = true;
    } else {
        UserIPQueue.len--;  // drop the final '|'
    }
    memcpy(UserIPQueue.buffer + UserIPQueue.len, msg, static_cast<size_t>(iLen) + 1);
    UserIPQueue.len += static_cast<uint32_t>(iLen);
}

// The text is copied, so the caller keeps its own buffer. The item belongs to the caller until
// AppendSingleItem links it. A null sData gives an item without text, which ProcessSingleItems
// skips.
QueueDataItem *queue::CreateQueueDataItem(const char *sData, const uint32_t &ui32Len, const uint32_t &ui32Kind,
                                          const int32_t &i32Profile, User *FromUser) {
    QueueDataItem *item = new (std::nothrow) QueueDataItem;
    if (item == nullptr) {
        ReportAllocFailure("newitem in queue::CreateQueueDataItem", platform::ValidateProcessHeap());
        return nullptr;
    }
    item->sData = nullptr;
    if (sData != nullptr) {
        item->sData = static_cast<char *>(hHubHeap.Alloc(ui32Len + 1));
        if (item->sData == nullptr) {
            ReportBufFailure(string("[BUF] Cannot allocate ") + string(ui32Len + 1) +
                             " bytes of memory in queue::CreateQueueDataItem!");
            delete item;
            return nullptr;
        }
        memcpy(item->sData, sData, ui32Len);
        item->sData[ui32Len] = '\0';
    }
    item->ui32Len = ui32Len;
    item->ui32Kind = ui32Kind;
    item->i32Profile = i32Profile;
    item->FromUser = FromUser;
    item->prev = nullptr;
    item->next = nullptr;
    return item;
}

// Links at the tail, so recipients get items in the order they were appended. An item added during
// delivery lands on the storing side and does not join the list being walked.
void queue::AppendSingleItem(QueueDataItem *item) {
    Side &side = sides[bActiveA ? 1 : 0];
    item->next = nullptr;
    item->prev = side.pTail;
    if (side.pTail == nullptr) {
        side.pHead = item;
    } else {
        side.pTail->next = item;
    }
    side.pTail = item;
}

// The order matters: the operator list is stored before the swap, so it lands on the side about to
// be finished and marks it dirty. The $UserIP text is added after the swap and so addresses that
// side directly; StoreTo would now write to the other one.
void queue::FinalizeQueues() {
    if (OpListQueue.len != 0) {
        InfoStore(OpListQueue.buffer, OpListQueue.len);
        OpListQueue.len = 0;
        OpListQueue.buffer[0] = '\0';
    }

    // From here bActiveA names the new storing side and the finished side is the opposite one;
    // DeliverToUser and ClearQueues select it by the same test.
    bActiveA = !bActiveA;
    Side &finished = sides[bActiveA ? 0 : 1];
    SingleItemsQueue = finished.pHead;
    bHaveToSend = bUserIPPending;
    for (bool bDirty : finished.bDirty) {
        bHaveToSend = bHaveToSend || bDirty;
    }

    if (UserIPQueue.len != 0) {
        zqueue *zq = bActiveA ? zqB : zqA;
        const uint8_t *pClass = sets.ui8Class[USERIP_SET];
        for (uint8_t n = 0; n < sets.ui8Count[USERIP_SET]; n++) {
            zqueue &q = zq[pClass[n]];
            if (q.len + UserIPQueue.len > q.size) {
                const uint32_t ui32NewSize = RoundedSize(q.len + UserIPQueue.len, 1024);
                char *sNew = static_cast<char *>(hHubHeap.Realloc(q.buffer, ui32NewSize));
                if (sNew == nullptr) {
                    // The remaining classes miss it; the accumulator keeps the text.
                    ReportBufFailure(string("[BUF] Cannot reallocate ") + string(UserIPQueue.len) + "/" +
                                     string(q.len) + "/" + string(ui32NewSize) +
                                     " bytes of memory in queue::FinalizeQueues!");
                    return;
                }
                q.buffer = sNew;
                q.size = ui32NewSize - 1;
            }
            memcpy(q.buffer + q.len, UserIPQueue.buffer, UserIPQueue.len);
            q.len += UserIPQueue.len;
            q.buffer[q.len] = '\0';
        }
        // Reached only when every $UserIP class took the text. bUserIPPending stays set, because
        // DeliverToUser still needs it to pick those classes.
        UserIPQueue.len = 0;
        UserIPQueue.buffer[0] = '\0';
    }
}

// Picks the class from what the user may see and from what was stored this cycle. When no search,
// operator text or $Hello was stored, the matching distinction is dropped, since the buffers it
// separates hold the same text; more users then share one buffer and its compressed copy.
void queue::DeliverToUser(User *u) {
    const Side &finished = sides[bActiveA ? 0 : 1];
    const bool *bDirty = finished.bDirty;

    uint32_t w = 0;
    // A user with a share size of 0 gets no searches. Active users need w 1 only when PStore was
    // used; otherwise w 1 and w 2 are equal and every sharing user reads w 2.
    if (u->iShareSize != 0 && (bDirty[K_ASTORE] || bDirty[K_PSTORE])) {
        w = ((u->ui32UserFlags & UF_ACTIVE_MODE) != 0 && bDirty[K_PSTORE]) ? 1 : 2;
    }

    const bool bOp = bDirty[K_OP] && (u->ui32UserFlags & UF_OPERATOR) != 0;
    uint32_t k, z;
    if ((u->ui32UserFlags & UF_LISTS_REQUESTED) != 0) {
        // The user gets the list itself here, so group 0, which carries no user-list traffic, is
        // the one to read this cycle. Clearing the flag makes this happen once per request.
        UserAddUserList(u);
        u->ui32UserFlags &= ~UF_LISTS_REQUESTED;
        k = 0;
        z = bOp ? 1 : 0;
    } else {
        const bool bUserIP = bUserIPPending && (u->ui32UserFlags & UF_USERIP2) != 0 &&
                             ProfileMan->HasPermission(u, ProfileManager::bSendAllUserIP);
        const bool bNoHello = !bDirty[K_HSTORE] || (u->ui32UserFlags & UF_NOHELLO) != 0;
        // An operator with NoHello and no $UserIP lines, in a cycle with operator text, gets k = 1
        // + 1 + 4 = 6; with z 1 and w 1 the index below is 36 + 3 + 1 = 40.
        k = 1 + (bOp ? 1 : 0) + (bUserIP ? 2 : 0) + (bNoHello ? 4 : 0);
        // Without a full MyINFO store this cycle these users all read z 0, so text stored only
        // through StrpInfoStore also reaches those with the full permission.
        z = (bDirty[K_FULLINFO] && ProfileMan->HasPermission(u, ProfileManager::bSendFullMyinfos)) ? 1 : 0;
    }

    zqueue *zq = bActiveA ? zqB : zqA;
    UserSendQueue(u, &zq[6 * k + 3 * z + w], w != 0);
}

// The FromUser test comes first and applies to every kind; a null FromUser excludes nobody. An
// unknown kind reaches no one.
bool queue::QualifiesFor(const QueueDataItem *item, User *u) {
    if (item->FromUser == u) {
        return false;
    }
    switch (item->ui32Kind) {
        case PM2ALL: return true;
        case PM2OPS: return (u->ui32UserFlags & UF_OPERATOR) != 0;
        case OPCHAT: return ProfileMan->HasPermission(u, ProfileManager::bAllowedOPChat);
        case PROFILE_ONLY:
        case PM_PROFILE: return u->iProfile == item->i32Profile;
        default: return false;
    }
}

// Joins all items meant for one user into sPersonal and queues them with a single call. The buffer
// is kept from user to user and only grows.
void queue::ProcessSingleItems(User *u) {
    uint32_t ui32Pos = 0;
    bool bAny = false;
    for (const QueueDataItem *item = SingleItemsQueue; item != nullptr; item = item->next) {
        if (item->sData == nullptr || !QualifiesFor(item, u)) {
            continue;
        }
        const bool bPm = item->ui32Kind != PROFILE_ONLY;
        // The prefix takes the nick plus 12 characters, 5 for "$To: " and 7 for " From: "; the 13
        // leaves one spare. A nick of 3 and 20 bytes of data ask for 36.
        const uint32_t ui32Need = ui32Pos + item->ui32Len + (bPm ? u->ui32NickLen + 13 : 0);
        // ui32PersonalSize counts allocated bytes, unlike zqueue::size, so room for the NUL is
        // added here.
        if (ui32Need + 1 > ui32PersonalSize) {
            const uint32_t ui32NewSize = RoundedSize(ui32Need + 1, 1024);
            char *sNew = static_cast<char *>(hHubHeap.Realloc(sPersonal, ui32NewSize));
            if (sNew == nullptr) {
                const char *sMethod = item->ui32Kind == PM2ALL ? "ProcessSingleItems! "
                                      : item->ui32Kind == PM2OPS ? "ProcessSingleItems1! "
                                      : item->ui32Kind == OPCHAT ? "ProcessSingleItems2! "
                                      : item->ui32Kind == PROFILE_ONLY ? "ProcessSingleItems3! "
                                                                       : "ProcessSingleItems4! ";
                ReportBufFailure(string("[BUF] ") + UserReportName(u) + " Cannot (re)allocate " + string(item->ui32Len) + "/" + string(ui32Pos) + "/" +
                                     string(ui32NewSize) + " bytes of memory in queue::" + sMethod,
                                 item->sData, item->ui32Len);
                return;  // none of this cycle's single items
            }
            sPersonal = sNew;
            ui32PersonalSize = ui32NewSize;
        }
        if (bPm) {
            memcpy(sPersonal + ui32Pos, "$To: ", 5);
            memcpy(sPersonal + ui32Pos + 5, u->Nick, u->ui32NickLen);
            memcpy(sPersonal + ui32Pos + 5 + u->ui32NickLen, " From: ", 7);
            ui32Pos += u->ui32NickLen + 12;
        }
        memcpy(sPersonal + ui32Pos, item->sData, item->ui32Len);
        ui32Pos += item->ui32Len;
        bAny = true;
    }
    if (bAny) {
        sPersonal[ui32Pos] = '\0';
        UserQueueData(u, sPersonal, ui32Pos);
    }
}

// Prepares the finished side for its next turn as storing side. The buffers keep their grown
// capacity. zlen and bZlined must be reset with the text, because they vouch for a compressed copy
// of it.
void queue::ClearQueues() {
    bHaveToSend = false;
    // A $UserIP entry stored during delivery is still waiting in the accumulator.
    bUserIPPending = UserIPQueue.len != 0;

    Side &finished = sides[bActiveA ? 0 : 1];
    QueueDataItem *items = finished.pHead;
    finished.pHead = nullptr;
    finished.pTail = nullptr;
    zqueue *zq = bActiveA ? zqB : zqA;
    for (uint32_t i = 0; i < CLASS_COUNT; i++) {
        zq[i].len = 0;
        zq[i].buffer[0] = '\0';
        zq[i].zlen = 0;
        zq[i].zbuffer[0] = '\0';
        zq[i].bZlined = false;
    }
    for (bool &bDirty : finished.bDirty) {
        bDirty = false;
    }
    FreeItems(items);
    SingleItemsQueue = nullptr;
}

// Class 0 has k, z and w all 0, so of the eight stores only Store writes to it. The buffers are
// not emptied here, so calling this twice in a row would send the same text again.
void queue::FlushToAll() {
    if (colUsers == nullptr) {
        return;
    }
    for (zqueue *zq : {&zqA[0], &zqB[0]}) {
        if (zq->len == 0) {
            continue;
        }
        for (User *u = colUsers->llist; u != nullptr; u = u->next) {
            if (u->ui8LoginState == STATE_ONLINE) {
                UserSendQueue(u, zq, false);
            }
        }
    }
}
