// Online-user tables: the users that hold a nick on the hub, indexed by nick
// hash and by IPv4 number.
//
// Both tables have 65536 buckets chosen by the low 16 bits of the key (the
// user's ui32NickHash, or its ui32IP, so the last two octets pick the IP
// bucket); every chain is newest first. Users are linked through their own
// nick-table and same-IP links, so adding and removing allocate nothing
// except one IpTableItem per new IP. The users belong to the user list; the
// tables never free them. Callers set and clear UF_IN_NICK_TABLE themselves.
//
// Window thread only.
#ifndef QUIVAN_SERVER_HASHUSRMANAGER_H
#define QUIVAN_SERVER_HASHUSRMANAGER_H

#include <cstddef>
#include <cstdint>

struct User;

// One IP that has users in the table: its newest user and how many there are.
struct IpTableItem {
    IpTableItem *prev, *next;   // neighbours in the IP bucket
    User *FirstUser;            // newest user of this IP; older ones follow its same-IP next link
    uint32_t ui32Count;         // length of the chain, always > 0
};

class hashMan {
public:
    hashMan();
    ~hashMan();  // frees the remaining IpTableItem records, never the users
    hashMan(const hashMan &) = delete;
    hashMan &operator=(const hashMan &) = delete;

    // Heads the user's nick bucket and its IP chain (IP count + 1).
    void Add(User *u);
    // Takes the user out of both tables and clears its four links.
    void Remove(User *u);

    // The user holding this nick (compared ignoring ASCII case), or nullptr.
    User *FindUser(const char *sNick, const size_t &szNickLen);
    // The user already holding the nick of u (u itself not yet added), or nullptr.
    User *FindUser(User *u);
    // The newest user of the IP; the others follow through their same-IP next link.
    User *FindUserByIP(const uint32_t &ui32IP);
    // Users in the table with u's IP (0 when none).
    uint32_t GetUserIPCount(User *u);
    // True when no bucket of either table holds anything (walks all 131072 buckets: for
    // consistency checks, not for serving).
    bool IsEmpty() const;

private:
    IpTableItem *FindIpItem(const uint32_t &ui32IP);

    User *nicktable[65536];
    IpTableItem *iptable[65536];
};

// One per serving run; nullptr while the hub does not serve.
extern hashMan *hashManager;

// The online user holding the nick (hashMan::FindUser); nullptr for an empty nick and while the
// hub does not serve.
User *FindOnline(const char *sNick, size_t szNickLen);

#endif
