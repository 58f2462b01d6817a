// The ZPipe compressor: "$ZOn|" + one zlib stream, offered only when smaller.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "platform/Heap.h"
#include "server/Zlibutility.h"

namespace {

std::string Repetitive(size_t szLen) {
    std::string s;
    while (s.size() < szLen) {
        s += "$Hello someone|";
    }
    // The loop adds 15 bytes at a time and may overshoot, so the text is trimmed to the exact
    // length, possibly inside a command.
    s.resize(szLen);
    return s;
}

std::string Random(size_t szLen) {
    // A fixed seed gives the same bytes on every run, so whether they compress does not vary.
    std::mt19937 rng(42);
    std::string s(szLen, '\0');
    for (char &c : s) {
        c = static_cast<char>(rng());
    }
    return s;
}

std::string Inflate(const char *sZ, size_t szLen) {
    std::string sOut(1 << 22, '\0');
    uLongf outLen = sOut.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef *>(sOut.data()), &outLen, reinterpret_cast<const Bytef *>(sZ), szLen),
              Z_OK);
    sOut.resize(outLen);
    return sOut;
}

}  // namespace

struct ZCase {
    // Used as the name of the test instance, so it must be unique and made of letters, digits or
    // underscores.
    const char *sName;
    std::string sInput;
    bool bCompressed;
};

class ZlibTest : public ::testing::TestWithParam<ZCase> {
protected:
    clsZlibUtility z;
};

TEST_P(ZlibTest, MessageFormOffersOnlySmallerStreams) {
    const ZCase &zc = GetParam();
    // The length starts at a nonzero value to show that a refusal really writes 0, which is how
    // the caller learns to send the plain text.
    uint32_t ui32Len = 12345;
    const char *s = z.CreateZPipe(zc.sInput.data(), static_cast<uint32_t>(zc.sInput.size()), ui32Len);
    if (!zc.bCompressed) {
        EXPECT_EQ(ui32Len, 0u);
        return;
    }
    ASSERT_GT(ui32Len, 5u);
    EXPECT_LT(ui32Len, zc.sInput.size());
    EXPECT_EQ(std::string(s, 5), "$ZOn|");
    EXPECT_EQ(Inflate(s + 5, ui32Len - 5), zc.sInput);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ZlibTest,
                         ::testing::Values(ZCase{"Repetitive", Repetitive(4000), true},
                                           ZCase{"Large", Repetitive(600000), true},  // grows the work buffer
                                           ZCase{"Incompressible", Random(300000), false},
                                           ZCase{"Tiny", std::string("$A|"), false}),
                         [](const ::testing::TestParamInfo<ZCase> &i) { return std::string(i.param.sName); });

TEST(ZlibCopies, ClassAndListFormsKeepACopyGrownInSteps) {
    clsZlibUtility z;
    const std::string sIn = Repetitive(50000);

    // Class-buffer form: 1024-byte steps.
    uint32_t ui32Len = 0, ui32Size = 31;
    char *sCopy = static_cast<char *>(platform::hHubHeap.Alloc(ui32Size + 1));
    // The block may move when it grows, so the returned pointer has to replace the old one.
    sCopy = z.CreateZPipe(sIn.data(), static_cast<uint32_t>(sIn.size()), sCopy, ui32Len, ui32Size);
    ASSERT_GT(ui32Len, 0u);
    EXPECT_GE(ui32Size, ui32Len);
    EXPECT_EQ((ui32Size + 1) % 1024, 0u);
    EXPECT_EQ(Inflate(sCopy + 5, ui32Len - 5), sIn);

    // Under 100 bytes nothing changes, not even a stale length.
    z.CreateZPipe("$Short|", 7, sCopy, ui32Len, ui32Size);
    EXPECT_GT(ui32Len, 0u);
    platform::hHubHeap.Free(sCopy);

    // List form: the given step.
    ui32Len = 0;
    ui32Size = 0;
    char *sList = static_cast<char *>(platform::hHubHeap.Alloc(1));
    sList = z.CreateZPipe(sIn.data(), static_cast<uint32_t>(sIn.size()), sList, ui32Len, ui32Size, 16384);
    ASSERT_GT(ui32Len, 0u);
    // Here the size itself is a multiple of the step, while in the class form above it is the size
    // plus one.
    EXPECT_EQ(ui32Size % 16384, 0u);
    EXPECT_EQ(Inflate(sList + 5, ui32Len - 5), sIn);
    platform::hHubHeap.Free(sList);

    // An incompressible input leaves no compressed form.
    const std::string sRandom = Random(5000);
    sList = static_cast<char *>(platform::hHubHeap.Alloc(1));
    ui32Size = 0;
    sList = z.CreateZPipe(sRandom.data(), static_cast<uint32_t>(sRandom.size()), sList, ui32Len, ui32Size, 16384);
    // The length still held the previous result, so a stale value would make the caller send a
    // form that does not belong to this input.
    EXPECT_EQ(ui32Len, 0u);
    platform::hHubHeap.Free(sList);
}
