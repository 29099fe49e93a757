// The tests' private X server ends with the test process that started it, even when that process ends
// without running its destructors (a sanitizer's abort, a crash): a server left running would hold the
// test runner's output pipe, and the test would be reported as timed out long after it failed.

#include "tests/platform/x11/XServerFixture.hpp"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

TEST(PrivateXServer, EndsWithTheProcessThatStartedIt) {
    // Asking a server that has gone writes into a closed socket: that is the answer looked for, not a fault.
    std::signal(SIGPIPE, SIG_IGN);
    int name[2], release[2];
    ASSERT_EQ(pipe(name), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(name[0]);
        close(release[1]);
        try {
            veltrane::testing::PrivateXServer server(64, 64);
            const std::string display = server.name() + "\n";
            if (write(name[1], display.data(), display.size()) != ssize_t(display.size()))
                _exit(1);
            char c;
            (void)read(release[0], &c, 1);
            _exit(0); // with the server still in scope: its destructor never runs
        } catch (...) {
            _exit(1);
        }
    }
    close(name[1]);
    close(release[0]);
    std::string display;
    char c;
    while (read(name[0], &c, 1) == 1 && c != '\n')
        display += c;
    close(name[0]);
    ASSERT_FALSE(display.empty()) << "the child's server did not start";

    // Connected before the child ends, so that a later server on the same number cannot be mistaken for it.
    xcb_connection_t *connection = xcb_connect(display.c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    close(release[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    bool gone = false;
    for (int tries = 0; tries < 300 && !gone; ++tries) {
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        gone = xcb_connection_has_error(connection) != 0;
        if (!gone)
            std::this_thread::sleep_for(100ms);
    }
    xcb_disconnect(connection);
    EXPECT_TRUE(gone) << "the server outlived the process that started it";
}
