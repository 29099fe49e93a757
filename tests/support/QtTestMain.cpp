// Runs the tests inside a Qt application, so coroutines and timers have an event loop. GUI test programs
// use the offscreen platform unless the test environment names another (x11 tests run under Xvfb).

#include <gtest/gtest.h>

#ifdef VELTRANE_GUI_TESTS
#include <QGuiApplication>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>
using TestApplication = QGuiApplication;

namespace {

// Now and then, while the suite runs many programs at once, the shared test display refuses a connection
// for a moment, and Qt would abort the whole program. Says so with xcb's reason and tries again for up to
// five seconds first.
void waitForTheDisplay() {
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || std::string_view(platform) != "xcb")
        return;
    for (int attempt = 0; attempt < 50; ++attempt) {
        xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
        const int error = xcb_connection_has_error(connection);
        xcb_disconnect(connection);
        if (!error)
            return;
        const char *display = std::getenv("DISPLAY");
        std::fprintf(stderr, "the test display %s refused a connection (xcb error %d); trying again\n",
                     display ? display : "(none)", error);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <cstdlib>

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
#ifdef VELTRANE_GUI_TESTS
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    waitForTheDisplay();
#endif
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
