// The X servers the tests run on take many short connections at once. An X server resets when its last
// client leaves, and a reset closes every connection still in its handshake: with test programs starting
// and ending side by side, one of them would now and then be refused at its start (Qt aborting with "could
// not connect to display"). So the suite's shared display and the tests' private servers run with -noreset.
// The shared display's case only shows a reset while nothing else is connected: the program runs alone.

#include "tests/platform/x11/XServerFixture.hpp"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Clients that each connect, make one round trip and disconnect, over and over, all at once; gives how many
// connections the server refused or closed before they were set up. On a server that resets, a run this
// size loses tens of them.
int refusedConnections(const char *display) {
    constexpr int clients = 8, rounds = 100;
    std::atomic<int> refused = 0;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&] {
            for (int r = 0; r < rounds; ++r) {
                xcb_connection_t *connection = xcb_connect(display, nullptr);
                if (xcb_connection_has_error(connection))
                    ++refused;
                else
                    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
                xcb_disconnect(connection);
            }
        });
    for (auto &thread : threads)
        thread.join();
    return refused;
}

TEST(TestDisplays, TheSharedDisplayTakesManyShortConnectionsAtOnce) {
    const char *display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "the x11 tests need a display (scripts/test starts one)";
    EXPECT_EQ(refusedConnections(display), 0) << "the display " << display << " refused connections";
}

TEST(TestDisplays, APrivateServerTakesManyShortConnectionsAtOnce) {
    veltrane::testing::PrivateXServer server(64, 64);
    EXPECT_EQ(refusedConnections(server.name().c_str()), 0);
}

} // namespace
