// Bans written as short texts, for tests of the ban store and of the windows
// that change it: seeding a store, describing it, and checking its tables.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/Hashbanmanager.h"
#include "foundation/Utility.h"
#include "platform/Heap.h"

namespace banlayout {

constexpr int64_t T0 = 1797847200;   // the virtual "now" of every test

inline char* HeapText(const std::string& s) {
    char* p = static_cast<char*>(platform::hHubHeap.Alloc(s.size() + 1));
    memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

inline uint32_t Ip(const char* s) {
    uint32_t ip = 0;
    EXPECT_TRUE(IPv4ToNumber(s, strlen(s), ip)) << s;
    return ip;
}

inline std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < s.size()) {
        size_t end = s.find("; ", start);
        if (end == std::string::npos) end = s.size();
        out.push_back(s.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

// Bans written as short texts, "; " between them, temporary bans first:
//   "T NIF nick@1.2.3.4 +600"  kind (T/P), bits N(ick) I(P) F(ull) or '-', nick@ip, end - T0
//   "RTF 10.0.0.0-10.0.0.255 +600"  a range ban (RP / RT), F or '-'
// Texts without their bit (a nick kept by a pure IP ban) are written and kept.
inline void Seed(hashBanMan& store, const std::string& layout) {
    for (const std::string& item : Split(layout)) {
        std::istringstream in(item);
        std::string kind, rest, when;
        if (item[0] == 'R') {
            in >> kind >> rest >> when;
            auto* r = new RangeBanItem();
            r->ui8Bits = kind[1] == 'P' ? hashBanMan::PERM : hashBanMan::TEMP;
            if (kind[2] == 'F') r->ui8Bits |= hashBanMan::FULL;
            const size_t dash = rest.find('-');
            strcpy(r->sIpFrom, rest.substr(0, dash).c_str());
            strcpy(r->sIpTo, rest.substr(dash + 1).c_str());
            r->ui32FromIpHash = Ip(r->sIpFrom);
            r->ui32ToIpHash = Ip(r->sIpTo);
            if (!when.empty()) r->tempbanexpire = T0 + std::stoll(when);
            store.AddRange(r);
            continue;
        }
        std::string bits;
        in >> kind >> bits >> rest >> when;
        auto* b = new BanItem();
        b->ui8Bits = kind == "P" ? hashBanMan::PERM : hashBanMan::TEMP;
        if (bits[0] == 'N') b->ui8Bits |= hashBanMan::NICK;
        if (bits[1] == 'I') b->ui8Bits |= hashBanMan::IP;
        if (bits[2] == 'F') b->ui8Bits |= hashBanMan::FULL;
        const size_t at = rest.find('@');
        const std::string nick = rest.substr(0, at), ip = rest.substr(at + 1);
        if (!nick.empty()) {
            b->sNick = HeapText(nick);
            b->ui32NickHash = NickHash(nick.c_str(), nick.size());
        }
        if (!ip.empty()) {
            strcpy(b->sIp, ip.c_str());
            b->ui32IpHash = Ip(b->sIp);
        }
        if (!when.empty()) b->tempbanexpire = T0 + std::stoll(when);
        store.Add(b);
    }
}

// The store emptied of every ban and range ban, then seeded.
inline void Reseed(hashBanMan& store, const std::string& layout) {
    store.ClearTemp();
    store.ClearPerm();
    store.ClearRange();
    Seed(store, layout);
}

inline std::string Describe(const BanItem* b) {
    if (b == nullptr) return "(none)";
    std::string s = (b->ui8Bits & hashBanMan::PERM) ? "P " : "T ";
    s += (b->ui8Bits & hashBanMan::NICK) ? 'N' : '-';
    s += (b->ui8Bits & hashBanMan::IP) ? 'I' : '-';
    s += (b->ui8Bits & hashBanMan::FULL) ? 'F' : '-';
    s += " ";
    s += b->sNick ? b->sNick : "";
    s += "@";
    s += b->sIp;
    if (b->ui8Bits & hashBanMan::TEMP) {
        const int64_t d = b->tempbanexpire - T0;
        s += (d >= 0 ? " +" : " ") + std::to_string(d);
    }
    return s;
}

inline std::string Describe(const RangeBanItem* r) {
    if (r == nullptr) return "(none)";
    std::string s = (r->ui8Bits & hashBanMan::PERM) ? "RP" : "RT";
    s += (r->ui8Bits & hashBanMan::FULL) ? 'F' : '-';
    s += std::string(" ") + r->sIpFrom + "-" + r->sIpTo;
    if (r->ui8Bits & hashBanMan::TEMP) {
        const int64_t d = r->tempbanexpire - T0;
        s += (d >= 0 ? " +" : " ") + std::to_string(d);
    }
    return s;
}

inline std::string Describe(const hashBanMan& store) {
    std::string s;
    auto add = [&s](const std::string& item) { s += (s.empty() ? "" : "; ") + item; };
    for (const BanItem* b = store.TempBanListS; b; b = b->next) add(Describe(b));
    for (const BanItem* b = store.PermBanListS; b; b = b->next) add(Describe(b));
    for (const RangeBanItem* r = store.RangeBanListS; r; r = r->next) add(Describe(r));
    return s;
}

// The tables hold exactly the bans with their bits, linked both ways, every IP
// entry non-empty and of one IP, the list ends consistent.
inline void ExpectTablesConsistent(const hashBanMan& store) {
    std::set<const BanItem*> listed, inNick, inIp;
    for (const BanItem* list : {store.TempBanListS, store.PermBanListS}) {
        const BanItem* prev = nullptr;
        for (const BanItem* b = list; b; prev = b, b = b->next) {
            EXPECT_EQ(b->prev, prev);
            listed.insert(b);
        }
        EXPECT_EQ(list == store.TempBanListS ? store.TempBanListE : store.PermBanListE, prev);
    }
    for (uint32_t i = 0; i < 65536; i++) {
        const BanItem* prev = nullptr;
        for (const BanItem* b = store.NickTable[i]; b; prev = b, b = b->hashnicktablenext) {
            EXPECT_EQ(b->hashnicktableprev, prev);
            EXPECT_EQ(b->ui32NickHash & 0xFFFF, i);
            EXPECT_TRUE(b->ui8Bits & hashBanMan::NICK);
            inNick.insert(b);
        }
        const hashBanMan::IpTableItem* prevItem = nullptr;
        for (const hashBanMan::IpTableItem* e = store.IpTable[i]; e; prevItem = e, e = e->next) {
            EXPECT_EQ(e->prev, prevItem);
            ASSERT_NE(e->FirstBan, nullptr);
            const BanItem* prevBan = nullptr;
            for (const BanItem* b = e->FirstBan; b; prevBan = b, b = b->hashiptablenext) {
                EXPECT_EQ(b->hashiptableprev, prevBan);
                EXPECT_EQ(b->ui32IpHash, e->FirstBan->ui32IpHash);
                EXPECT_EQ(b->ui32IpHash & 0xFFFF, i);
                EXPECT_TRUE(b->ui8Bits & hashBanMan::IP);
                inIp.insert(b);
            }
        }
    }
    for (const BanItem* b : listed) {
        EXPECT_EQ(inNick.count(b) == 1, (b->ui8Bits & hashBanMan::NICK) != 0) << Describe(b);
        EXPECT_EQ(inIp.count(b) == 1, (b->ui8Bits & hashBanMan::IP) != 0) << Describe(b);
    }
    // Nothing is in a table without being in a list.
    for (const BanItem* b : inNick) EXPECT_EQ(listed.count(b), 1u);
    for (const BanItem* b : inIp) EXPECT_EQ(listed.count(b), 1u);
}

}  // namespace banlayout
