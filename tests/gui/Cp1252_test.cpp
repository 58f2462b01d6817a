/*
 * Checks the conversion between the hub's byte strings and Qt text in both directions. One test
 * sends every byte value through FromHub and back, one compares chosen characters with their
 * Unicode text, and one covers characters the code page lacks, an embedded NUL and a null pointer.
 */
#include <gtest/gtest.h>

#include <string>

#include "gui/Cp1252.h"

TEST(Cp1252, EveryByteRoundTripsAndTheUnassignedFiveKeepTheirValue) {
    std::string all;
    for (int b = 0; b < 256; b++) all.push_back(char(b));
    const QString s = FromHub(all);
    ASSERT_EQ(s.size(), 256);
    EXPECT_EQ(ToHubString(s), all);
    // Each of these bytes becomes the code point of the same number, 0x81 giving U+0081, so the
    // round trip above loses nothing.
    for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(s.at(b).unicode(), b) << b;
}

TEST(Cp1252, KnownCharactersBothWays) {
    struct Case {
        const char *hub;
        const char16_t *text;
    };
    const Case cases[] = {
        {"\x80", u"\u20AC"},                 // euro sign
        {"\x8A\x9A", u"\u0160\u0161"},       // S and s with caron
        {"\x93quoted\x94", u"\u201Cquoted\u201D"},
        {"\xE9t\xE9", u"\u00E9t\u00E9"},     // Latin-1 range unchanged
        {"\x9F", u"\u0178"},
        {"plain|text", u"plain|text"},
    };
    for (const Case &c : cases) {
        const QString want = QString::fromUtf16(c.text);
        EXPECT_EQ(FromHub(c.hub), want) << c.hub;
        EXPECT_EQ(ToHub(want).toStdString(), std::string(c.hub)) << c.hub;
    }
}

TEST(Cp1252, CharactersOutsideTheCodePageBecomeOneQuestionMarkEach) {
    EXPECT_EQ(ToHub(QString::fromUtf16(u"a\u0416b")).toStdString(), "a?b");         // Cyrillic
    // The emoji takes two UTF-16 units but must give one question mark, not two.
    EXPECT_EQ(ToHub(QString::fromUtf16(u"x\U0001F600y")).toStdString(), "x?y");     // surrogate pair
    EXPECT_EQ(FromHub(std::string("a\0b", 3)).size(), 3);                          // NUL kept
    EXPECT_TRUE(FromHub(static_cast<const char *>(nullptr)).isEmpty());
}
