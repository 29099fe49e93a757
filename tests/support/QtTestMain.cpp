// Runs the tests inside a Qt application, so coroutines and timers have an event loop. GUI test programs
// use the offscreen platform unless the test environment names another (x11 tests run under Xvfb).

#include <gtest/gtest.h>

#ifdef VELTRANE_GUI_TESTS
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <cstdlib>

#include <openssl/crypto.h>

int main(int argc, char **argv) {
    // As the program does: OpenSSL's exit clean-up runs after Qt's worker threads have ended, so the error
    // state of a worker that checked a signature is freed with its thread, not left behind as a leak.
    OPENSSL_init_crypto(0, nullptr);
    testing::InitGoogleTest(&argc, argv);
#ifdef VELTRANE_GUI_TESTS
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
#endif
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
