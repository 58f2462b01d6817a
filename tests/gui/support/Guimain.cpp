// Entry of every window test: a QuivanApplication on the offscreen platform, then the tests.
#include <signal.h>

#include <gtest/gtest.h>

#include "gui/Qtapplication.h"

int main(int argc, char **argv) {
    // Writes to a closed peer must show as errors, not end the test program.
    signal(SIGPIPE, SIG_IGN);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QuivanApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
