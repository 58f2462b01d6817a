// Entry of every window test: a QuivanApplication on the offscreen platform, then the tests. Run
// by hand, a test program finds the source and build folders of its own build.
#include <signal.h>

#include <gtest/gtest.h>

#include "gui/Qtapplication.h"

int main(int argc, char **argv) {
    // Writes to a closed peer must show as errors, not end the test program.
    signal(SIGPIPE, SIG_IGN);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QUIVAN_SOURCE_DIR")) qputenv("QUIVAN_SOURCE_DIR", GUI_TEST_SOURCE_DIR);
    if (qEnvironmentVariableIsEmpty("QUIVAN_BINARY_DIR")) qputenv("QUIVAN_BINARY_DIR", GUI_TEST_BINARY_DIR);
    QuivanApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
