// The update check window: the version document's rules as tables (the version read and
// compared, the Changes walk, what a manual and an automatic window show).
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "gui/Tupdatecheckform.h"

namespace {

std::string Doc(const std::string &sVersion, const std::string &sChanges = "a| b| c") {
    return "<?xml version=\"1.0\" encoding=\"windows-1252\" ?>\r\n<Version>" + sVersion +
           "</Version>\r\n<Released>24.12.2026</Released>\r\n<Changes>" + sChanges + "</Changes>\r\n";
}

TEST(UpdateCheckNews, VersionIsReadAsScanfReadsIt) {
    struct Case {
        const char *text;
        bool ok;
        int32_t v[4];
    } cases[] = {
        {"0.4.1.1", true, {0, 4, 1, 1}},
        {"  0.4.1.10 beta", true, {0, 4, 1, 10}},  // leading blanks and trailing text
        {"0. 4.+1.-2", true, {0, 4, 1, -2}},       // a blank before a number, signs
        {"0.4.2", false, {}},
        {"0.4.2.", false, {}},
        {"0.4 .2.1", false, {}},                    // no blank before a dot
        {"v0.4.2.1", false, {}},
        {"", false, {}},
        {"99999999999999999999.0.0.0", true, {INT32_MAX, 0, 0, 0}},  // saturates
        {"0.-99999999999.0.2147483647", true, {0, INT32_MIN, 0, INT32_MAX}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int32_t v[4] = {7, 7, 7, 7};
        ASSERT_EQ(UpdateCheckNews::ReadVersion(c.text, v), c.ok);
        if (c.ok) {
            for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], c.v[i]) << i;
        }
    }
}

TEST(UpdateCheckNews, VersionComparedWithTheHubsOwn) {
    struct Case {
        std::string doc;
        UpdateCheckNews::Kind kind;
    } cases[] = {
        {Doc("0.4.1.1"), UpdateCheckNews::NO_NEWS},
        {Doc("0.4.1.10"), UpdateCheckNews::NEWER},  // numbers, not texts
        {Doc("0.4.2.0"), UpdateCheckNews::NEWER},
        {Doc("1.0.0.0"), UpdateCheckNews::NEWER},
        {Doc("0.4.0.9"), UpdateCheckNews::NO_NEWS},
        {Doc("0.3.9.9"), UpdateCheckNews::NO_NEWS},
        {Doc("0.4.1.99999999999999"), UpdateCheckNews::NEWER},
        {Doc("0.4.2"), UpdateCheckNews::FAILURE},
        {"<Version>0.4.2.0</Version><Released>x</Released>", UpdateCheckNews::FAILURE},
        {"<Version>0.4.2.0</Version><Released></Released><Changes>c</Changes>", UpdateCheckNews::FAILURE},
        {"<Version>0.4.2.0</Version><Released>x</Released><Changes>c</Chang", UpdateCheckNews::FAILURE},
        {"not xml at all", UpdateCheckNews::FAILURE},
        {"", UpdateCheckNews::FAILURE},
        // The first element of each name counts.
        {"<Version>0.4.2.0</Version><Version>0.1.0.0</Version><Released>x</Released><Changes>c</Changes>",
         UpdateCheckNews::NEWER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.doc);
        UpdateCheckNews::Document d;
        EXPECT_EQ(UpdateCheckNews::Read(c.doc.c_str(), d), c.kind);
    }
}

TEST(UpdateCheckNews, ChangesWalk) {
    struct Case {
        const char *text;
        std::vector<std::string> lines;
    } cases[] = {
        {"a| b| c", {"a", "b", "c"}},
        {"One|Two", {"One", "wo"}},
        {"a| b|", {"a", "b", ""}},
        {"a| b|c", {"a", "b", ""}},   // "|" second to last
        {"a| |b", {"a", "|b"}},       // a line's first character is never a break
        {"plain", {"plain"}},
        {"|", {"", ""}},
        {"||", {"", ""}},
        {"", {""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(UpdateCheckNews::ChangesLines(c.text), c.lines);
    }
}

TEST(UpdateCheckNews, WhatTheWindowShows) {
    const std::string news = "\r\nNew version 0.4.2.0 released on 24.12.2026 is available.\r\n\r\nChanges:\r\n\r\n";
    struct Case {
        const char *name;
        std::string doc;
        bool automatic;
        std::vector<std::string> lines;
        bool close, stays;
    } cases[] = {
        {"manual, same version", Doc("0.4.1.1"), false, {"Sorry, no new version available."}, false, false},
        {"automatic, same version", Doc("0.4.1.1"), true, {}, true, false},
        {"manual, failure", Doc("0.4.2"), false, {"Update check failed!"}, false, false},
        {"automatic, failure", Doc("0.4.2"), true, {}, true, false},
        {"manual, news", Doc("0.4.2.0"), false, {news, "a", "b", "c"}, false, true},
        {"automatic, news", Doc("0.4.2.0", "One|Two"), true, {news, "One", "wo"}, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateCheckNews::Outcome o = UpdateCheckNews::Lines(c.doc.c_str(), c.automatic);
        EXPECT_EQ(o.lines, c.lines);
        EXPECT_EQ(o.bClose, c.close);
        EXPECT_EQ(o.bStays, c.stays);
    }
}

}  // namespace
