/*
 * Checks the hub's own string class for building, joining, appending and assigning. Empty values
 * share one static buffer, text is measured by count and not by its first NUL, and the source of
 * an append or assignment may lie inside the target itself. Pointers are compared where sharing or
 * allocation matters, text elsewhere.
 */
#include "foundation/Qvstring.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

TEST(QvString, EmptyValuesShareTheStaticBuffer) {
    string a, b(""), c("xyz", size_t(0)), d(a, b);
    for (const string* s : {&a, &b, &c, &d}) {
        EXPECT_EQ(s->size(), 0u);
        EXPECT_TRUE(s->IsSharedEmpty());
        EXPECT_STREQ(s->c_str(), "");
    }
    EXPECT_EQ(a.c_str(), d.c_str());
}

TEST(QvString, CountedCopyKeepsInnerNulsAndEndsWithNul) {
    // The count of 5 covers both inner NULs; measuring up to the first NUL would give size 1.
    string s("a\0b\0c", size_t(5));
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(std::memcmp(s.c_str(), "a\0b\0c", 5), 0);
    EXPECT_EQ(s.c_str()[5], '\0');
}

TEST(QvString, Numbers) {
    struct Case {
        string value;
        const char* text;
    } cases[] = {
        {string(int32_t(INT32_MIN)), "-2147483648"},
        {string(int32_t(-1)), "-1"},
        {string(uint32_t(UINT32_MAX)), "4294967295"},
        {string(uint64_t(UINT64_MAX)), "18446744073709551615"},
        {string(uint32_t(0)), "0"},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.value.c_str(), c.text);
}

TEST(QvString, ConcatenationLeavesOperandsUnchanged) {
    string a("ab"), b("cd");
    EXPECT_STREQ((a + b).c_str(), "abcd");
    EXPECT_STREQ((a + "x").c_str(), "abx");
    EXPECT_STREQ(("x" + a).c_str(), "xab");
    EXPECT_STREQ(string("p", b).c_str(), "pcd");
    EXPECT_STREQ(a.c_str(), "ab");
    EXPECT_STREQ(b.c_str(), "cd");
}

TEST(QvString, AppendingToItselfIsSafe) {
    string s("abc");
    s += s;
    EXPECT_STREQ(s.c_str(), "abcabc");
    s += s.c_str();
    EXPECT_STREQ(s.c_str(), "abcabcabcabc");
    // Offset 9 of 12 characters leaves "abc", so the size becomes 15. The source must stay
    // readable while the buffer grows.
    s += s.c_str() + 9;  // a tail of its own buffer
    EXPECT_STREQ(s.c_str(), "abcabcabcabcabc");
    EXPECT_EQ(s.size(), 15u);
}

TEST(QvString, AppendEmptyChangesNothingAppendToEmptyAllocates) {
    string s("x"), e;
    const char* before = s.c_str();
    s += e;
    // The same pointer shows that appending nothing does not reallocate.
    EXPECT_EQ(s.c_str(), before);
    string t;
    t += "new";
    EXPECT_FALSE(t.IsSharedEmpty());
    EXPECT_STREQ(t.c_str(), "new");
}

TEST(QvString, SelfAssignmentKeepsText) {
    string s("hello world");
    s = s;
    EXPECT_STREQ(s.c_str(), "hello world");
    s = s.c_str();
    EXPECT_STREQ(s.c_str(), "hello world");
    s = s.c_str() + 6;  // text inside its own buffer
    EXPECT_STREQ(s.c_str(), "world");
}
