/*
 * Looks up users by nick and by IP address through two tables of chains, indexed by the low 16
 * bits of the nick hash and of the address. The links sit inside User itself; for addresses, one
 * IpTableItem per distinct address heads the chain of its users and counts them. Add and Remove
 * keep both tables in step, so a user's nick hash and address must not change between the two
 * calls. The users themselves are not owned here.
 */
#include "server/Hashusrmanager.h"

#include <cstring>
#include <new>
#include <strings.h>

#include "foundation/Logs.h"
#include "foundation/Utility.h"
#include "platform/Heap.h"
#include "server/User.h"

hashMan *hashManager = nullptr;

hashMan::hashMan() {
    memset(nicktable, 0, sizeof(nicktable));
    memset(iptable, 0, sizeof(iptable));
}

// Deletes the address items only; the link pointers inside the users are left as they are.
hashMan::~hashMan() {
    for (IpTableItem *&head : iptable) {
        IpTableItem *cur = head;
        while (cur != nullptr) {
            IpTableItem *next = cur->next;
            delete cur;
            cur = next;
        }
        head = nullptr;
    }
}

// The address is read from an item's first user, so FirstUser must never be null; Remove therefore
// deletes an item together with its last user. Values 0x12340105 and 0x56780105 share bucket
// 0x0105 and are told apart by the full comparison.
IpTableItem *hashMan::FindIpItem(const uint32_t &ui32IP) {
    for (IpTableItem *cur = iptable[ui32IP & 0xffff]; cur != nullptr; cur = cur->next) {
        if (cur->FirstUser->ui32IP == ui32IP) {
            return cur;
        }
    }
    return nullptr;
}

// Puts the user at the head of both chains. Nothing here checks for an equal nick: a later one
// would hide the earlier one from FindUser.
void hashMan::Add(User *u) {
    const uint16_t ui16NickBucket = static_cast<uint16_t>(u->ui32NickHash & 0xffff);
    u->hashtableprev = nullptr;
    u->hashtablenext = nicktable[ui16NickBucket];
    if (u->hashtablenext != nullptr) {
        u->hashtablenext->hashtableprev = u;
    }
    nicktable[ui16NickBucket] = u;

    u->hashiptableprev = nullptr;
    IpTableItem *item = FindIpItem(u->ui32IP);
    if (item != nullptr) {
        u->hashiptablenext = item->FirstUser;
        item->FirstUser->hashiptableprev = u;
        item->FirstUser = u;
        item->ui32Count++;
        return;
    }

    const uint16_t ui16IpBucket = static_cast<uint16_t>(u->ui32IP & 0xffff);
    u->hashiptablenext = nullptr;
    item = new (std::nothrow) IpTableItem;
    if (item == nullptr) {
        FatalAllocFailure(iptable[ui16IpBucket] == nullptr ? "IpTableItem in hashMan::Add"
                                                           : "IpTableItem2 in hashMan::Add",
                          platform::ValidateProcessHeap());
    }
    item->prev = nullptr;
    item->next = iptable[ui16IpBucket];
    if (item->next != nullptr) {
        item->next->prev = item;
    }
    item->FirstUser = u;
    item->ui32Count = 1;
    iptable[ui16IpBucket] = item;
}

// A null previous pointer means either the head of a chain or not linked at all. Comparing with
// the real head tells the two apart, so a second call, which finds the pointers cleared, changes
// nothing.
void hashMan::Remove(User *u) {
    // Nick bucket.
    if (u->hashtableprev == nullptr) {
        const uint16_t ui16NickBucket = static_cast<uint16_t>(u->ui32NickHash & 0xffff);
        if (nicktable[ui16NickBucket] == u) {
            nicktable[ui16NickBucket] = u->hashtablenext;
        }
    } else {
        u->hashtableprev->hashtablenext = u->hashtablenext;
    }
    if (u->hashtablenext != nullptr) {
        u->hashtablenext->hashtableprev = u->hashtableprev;
    }
    u->hashtableprev = nullptr;
    u->hashtablenext = nullptr;

    // Same-IP chain.
    if (u->hashiptableprev != nullptr) {
        u->hashiptableprev->hashiptablenext = u->hashiptablenext;
        if (u->hashiptablenext != nullptr) {
            u->hashiptablenext->hashiptableprev = u->hashiptableprev;
        }
        // The user was not the first of its address, so at least one other remains and the item
        // stays.
        IpTableItem *item = FindIpItem(u->ui32IP);
        if (item != nullptr) {
            item->ui32Count--;
        }
    } else {
        const uint16_t ui16IpBucket = static_cast<uint16_t>(u->ui32IP & 0xffff);
        for (IpTableItem *item = iptable[ui16IpBucket]; item != nullptr; item = item->next) {
            if (item->FirstUser != u) {
                continue;
            }
            item->ui32Count--;
            // The next user takes over as first; with none left, the item is unlinked from its
            // bucket and deleted.
            if (u->hashiptablenext != nullptr) {
                item->FirstUser = u->hashiptablenext;
                item->FirstUser->hashiptableprev = nullptr;
            } else {
                if (item->prev == nullptr) {
                    iptable[ui16IpBucket] = item->next;
                } else {
                    item->prev->next = item->next;
                }
                if (item->next != nullptr) {
                    item->next->prev = item->prev;
                }
                delete item;
            }
            break;
        }
    }
    u->hashiptableprev = nullptr;
    u->hashiptablenext = nullptr;
}

// A bucket mixes all hashes with the same low 16 bits, so the full hash and the length are
// compared before the text. The text comparison ignores case, which works only if NickHash gives
// equal hashes for nicks differing in case alone.
User *hashMan::FindUser(const char *sNick, const size_t &szNickLen) {
    const uint32_t ui32Hash = NickHash(sNick, szNickLen);
    for (User *cur = nicktable[ui32Hash & 0xffff]; cur != nullptr; cur = cur->hashtablenext) {
        if (cur->ui32NickHash == ui32Hash && cur->ui32NickLen == szNickLen &&
            strncasecmp(cur->Nick, sNick, szNickLen) == 0) {
            return cur;
        }
    }
    return nullptr;
}

User *FindOnline(const char *sNick, const size_t szNickLen) {
    return hashManager != nullptr && szNickLen != 0 ? hashManager->FindUser(sNick, szNickLen) : nullptr;
}

// Uses the stored hash, so u need not be in the table, and the result may be a different user with
// the same nick.
User *hashMan::FindUser(User *u) {
    for (User *cur = nicktable[u->ui32NickHash & 0xffff]; cur != nullptr; cur = cur->hashtablenext) {
        if (cur->ui32NickHash == u->ui32NickHash && cur->ui32NickLen == u->ui32NickLen &&
            strncasecmp(cur->Nick, u->Nick, u->ui32NickLen) == 0) {
            return cur;
        }
    }
    return nullptr;
}

// Returns the most recently added user still present at that address; the others follow through
// hashiptablenext.
User *hashMan::FindUserByIP(const uint32_t &ui32IP) {
    IpTableItem *item = FindIpItem(ui32IP);
    return item == nullptr ? nullptr : item->FirstUser;
}

bool hashMan::IsEmpty() const {
    for (const User *u : nicktable) {
        if (u != nullptr) {
            return false;
        }
    }
    for (const IpTableItem *item : iptable) {
        if (item != nullptr) {
            return false;
        }
    }
    return true;
}

// Counts every added user at the address of u, which includes u only once it has been added
// itself.
uint32_t hashMan::GetUserIPCount(User *u) {
    IpTableItem *item = FindIpItem(u->ui32IP);
    return item == nullptr ? 0 : item->ui32Count;
}
