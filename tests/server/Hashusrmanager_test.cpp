/*
 * Checks the hub's nick and IP hash tables through the process-wide hashManager, with User objects
 * that the ListsTest fixture creates and frees. The tests put users in with Add, then compare nick
 * lookups, per-IP counts and the raw chain pointers inside User before and after removals. Remove
 * takes a user out of the tables but leaves the object alive until it is deleted in TearDown, so a
 * test may still read a removed user's address and links.
 */
#include <algorithm>
#include <map>
#include <random>

#include "Listsfixture.h"
#include "foundation/Utility.h"

namespace {

using liststest::ListsTest;
using liststest::Peer;

class HashUsrTest : public ListsTest {
protected:
    // NewUser links the user into the user list but not into the hash tables, so that step is done
    // here. The fixture keeps ownership of the returned pointer.
    User *Add(const std::string &sNick, const char *sIP) {
        User *u = NewUser(sNick, sIP).u;
        hashManager->Add(u);
        return u;
    }
};

TEST_F(HashUsrTest, UsersOfOneIpAreCountedAndWalkedNewestFirst) {
    User *older = Add("older", "10.1.2.3");
    User *newer = Add("newer", "10.1.2.3");

    EXPECT_EQ(hashManager->GetUserIPCount(older), 2u);
    ASSERT_EQ(hashManager->FindUserByIP(older->ui32IP), newer);
    EXPECT_EQ(newer->hashiptablenext, older);
    EXPECT_EQ(older->hashiptableprev, newer);

    hashManager->Remove(newer);
    EXPECT_EQ(hashManager->FindUserByIP(older->ui32IP), older);
    EXPECT_EQ(older->hashiptableprev, nullptr);
    EXPECT_EQ(hashManager->GetUserIPCount(older), 1u);
    // A removed user has to give up its links, or a stale pointer would lead from it back into a
    // chain it no longer belongs to.
    EXPECT_EQ(newer->hashiptablenext, nullptr);
    EXPECT_EQ(newer->hashtablenext, nullptr);

    hashManager->Remove(older);
    EXPECT_EQ(hashManager->FindUserByIP(older->ui32IP), nullptr);
    EXPECT_EQ(hashManager->GetUserIPCount(older), 0u);
}

TEST_F(HashUsrTest, RemovingTheMiddleOfAnIpChainKeepsTheOthersLinked) {
    User *a = Add("a1", "10.9.9.9");
    User *b = Add("b1", "10.9.9.9");
    User *c = Add("c1", "10.9.9.9");  // chain: c, b, a

    // b has a neighbour on each side, so its removal must mend two links: the next pointer of c
    // and the previous pointer of a.
    hashManager->Remove(b);
    EXPECT_EQ(hashManager->GetUserIPCount(a), 2u);
    EXPECT_EQ(hashManager->FindUserByIP(a->ui32IP), c);
    EXPECT_EQ(c->hashiptablenext, a);
    EXPECT_EQ(a->hashiptableprev, c);
    EXPECT_EQ(hashManager->FindUser("b1", 2), nullptr);
    EXPECT_EQ(hashManager->FindUser("a1", 2), a);
}

TEST_F(HashUsrTest, IpsSharingTheirLastTwoOctetsKeepSeparateCounts) {
    User *x = Add("x", "1.2.3.4");
    User *y = Add("y", "5.6.3.4");
    User *y2 = Add("y2", "5.6.3.4");
    // Both addresses end in .3.4, so their low 16 bits are 3 * 256 + 4 = 772. A table slot chosen
    // by those bits is shared, and the full address must tell the users apart.
    ASSERT_EQ(x->ui32IP & 0xffff, y->ui32IP & 0xffff);

    EXPECT_EQ(hashManager->GetUserIPCount(x), 1u);
    EXPECT_EQ(hashManager->GetUserIPCount(y), 2u);
    EXPECT_EQ(hashManager->FindUserByIP(x->ui32IP), x);
    EXPECT_EQ(hashManager->FindUserByIP(y->ui32IP), y2);

    hashManager->Remove(x);
    EXPECT_EQ(hashManager->FindUserByIP(x->ui32IP), nullptr);
    EXPECT_EQ(hashManager->FindUserByIP(y->ui32IP), y2);
}

TEST_F(HashUsrTest, NickLookupIgnoresCaseAndNeedsTheWholeNick) {
    User *u = Add("MiXeD", "10.0.0.7");
    EXPECT_EQ(hashManager->FindUser("mixed", 5), u);
    EXPECT_EQ(hashManager->FindUser("MIXED", 5), u);
    EXPECT_EQ(hashManager->FindUser("mixe", 4), nullptr);

    // A user object that is not yet in the table finds the one holding its nick.
    User *ghost = NewUser("mixed", "10.0.0.8", STATE_AWAIT_NICK).u;
    EXPECT_EQ(hashManager->FindUser(ghost), u);
}

// Many users in one nick bucket (and one IP), removed in random order: every
// remaining user stays findable and the count follows.
TEST_F(HashUsrTest, ManyUsersInOneBucketSurviveRemovalInAnyOrder) {
    // The low 16 bits of the hash choose the bucket. About one nick in 65536 fits, so finding 12
    // takes roughly 786,000 tries.
    const uint32_t ui32Bucket = NickHash("seed", 4) & 0xffff;
    std::vector<std::string> nicks;
    for (int i = 0; nicks.size() < 12; i++) {
        const std::string s = "n" + std::to_string(i);
        if ((NickHash(s.c_str(), s.size()) & 0xffff) == ui32Bucket) nicks.push_back(s);
    }
    std::vector<User *> users;
    for (const std::string &s : nicks) users.push_back(Add(s, "10.0.0.3"));

    // The fixed seed keeps the removal order repeatable with the same standard library.
    std::mt19937 rng(7);
    std::vector<size_t> order(users.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);

    std::vector<bool> removed(users.size(), false);
    for (size_t n = 0; n < order.size(); n++) {
        hashManager->Remove(users[order[n]]);
        removed[order[n]] = true;
        for (size_t i = 0; i < users.size(); i++) {
            User *found = hashManager->FindUser(nicks[i].c_str(), nicks[i].size());
            EXPECT_EQ(found, removed[i] ? nullptr : users[i]) << nicks[i] << " after " << n + 1 << " removals";
        }
        // n counts from 0: after the first removal 12 - 0 - 1 = 11 users remain. users[0] just
        // supplies the address, even once it has been removed itself.
        EXPECT_EQ(hashManager->GetUserIPCount(users[0]), users.size() - n - 1);
        // The IP chain still reaches every remaining user.
        size_t szChain = 0;
        for (User *cur = hashManager->FindUserByIP(users[0]->ui32IP); cur != nullptr; cur = cur->hashiptablenext) {
            szChain++;
        }
        EXPECT_EQ(szChain, users.size() - n - 1);
    }
}

}  // namespace
