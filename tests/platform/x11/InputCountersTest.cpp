/*
 * Sends synthetic clicks and key presses to a private X server and compares what the counters
 * report with what was sent. The input goes in through the client's own connection while the
 * counters listen on another, so each check follows a `sync`, which makes the server handle the
 * input first. One test covers the running totals across start, pause and restart; the other
 * covers the held state of the left button.
 */
#include "platform/x11/InputCounters.hpp"

#include "tests/platform/x11/XServerFixture.hpp"

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::testing;
using Counts = x11::InputCounters::Counts;

namespace {

constexpr int keyA = 38; // a key code every X keyboard map has

void click(XClient &client, int button) {
    client.fakeButton(button, true);
    client.fakeButton(button, false);
}

void type(XClient &client, int keycode) {
    client.fakeKey(keycode, true);
    client.fakeKey(keycode, false);
}

} // namespace

TEST(InputCounters, CountsLeftClicksAndKeysOnlyWhileWatching) {
    PrivateXServer server(320, 240);
    XClient client(server.name());
    x11::InputCounters counters(server.name());
    ASSERT_TRUE(counters.available());
    EXPECT_EQ(counters.counts(), (Counts{0, 0}));

    click(client, 1); // before watching: not counted
    client.sync();
    EXPECT_EQ(counters.counts(), (Counts{0, 0}));

    counters.setWatching(true);
    click(client, 1);
    click(client, 1);
    click(client, 3); // another button is no left click
    // A left click counts at its release: the total stays at 2 while this press is held and
    // becomes 3 once the button is let go.
    client.fakeButton(1, true); // pressed, not yet released
    type(client, keyA);
    type(client, keyA);
    type(client, keyA);
    client.sync();
    EXPECT_EQ(counters.counts(), (Counts{2, 3}));
    client.fakeButton(1, false);
    client.sync();
    EXPECT_EQ(counters.counts(), (Counts{3, 3}));

    counters.setWatching(false); // a pause keeps the counts and counts nothing
    click(client, 1);
    type(client, keyA);
    client.sync();
    EXPECT_EQ(counters.counts(), (Counts{3, 3}));

    counters.setWatching(true);
    type(client, keyA);
    client.sync();
    EXPECT_EQ(counters.counts(), (Counts{3, 4}));
}

// `setWatching` is not called here, so the held state has to be right without watching.
TEST(InputCounters, LeftButtonHeldFollowsThePointer) {
    PrivateXServer server(320, 240);
    XClient client(server.name());
    x11::InputCounters counters(server.name());
    EXPECT_FALSE(counters.leftButtonHeld());
    client.fakeButton(1, true);
    client.sync();
    EXPECT_TRUE(counters.leftButtonHeld());
    // The third button goes down before the first is let go, so a button is still held at the last
    // check and only a test of the left one gives false.
    client.fakeButton(3, true);
    client.fakeButton(1, false);
    client.sync();
    EXPECT_FALSE(counters.leftButtonHeld()) << "another button held is not the left one";
    client.fakeButton(3, false);
}
