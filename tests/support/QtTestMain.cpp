// Runs the tests inside a Qt application, so coroutines and timers have an event loop. GUI test programs
// use the offscreen platform unless the test environment names another (x11 tests run under Xvfb).

#include "platform/codesign/SigningKeys.hpp"

#include <gtest/gtest.h>

#ifdef VELTRANE_GUI_TESTS
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <cstdlib>

int main(int argc, char **argv) {
    veltrane::keepCryptoUntilExit(); // as the program does, before any thread uses OpenSSL
    testing::InitGoogleTest(&argc, argv);
#ifdef VELTRANE_GUI_TESTS
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
#endif
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
