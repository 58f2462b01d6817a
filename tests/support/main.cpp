#include <gtest/gtest.h>
#include <signal.h>

int main(int argc, char** argv) {
    // Writes to a closed peer must show as errors, not end the test program.
    signal(SIGPIPE, SIG_IGN);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
