/*
 * Builds windows with chosen properties on private X servers and checks how they appear in a
 * window list. Most tests follow one path: a table of rows creates the windows, `sync` makes the
 * server take them in, `snapshot` reads the list over a fresh connection, and `find` picks out the
 * entry for each row. The rows keep the window ids they were given, so the checks can run after
 * all windows exist. Some tests also play a window manager or start a second process, to change
 * where the list or the owner comes from.
 */
#include "platform/x11/WindowList.hpp"

#include "tests/platform/x11/XServerFixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

namespace veltrane::x11 {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// `PixelRect`. Without it a failed comparison would print the raw bytes of the rectangle.
void PrintTo(const PixelRect &r, std::ostream *out) {
    *out << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}
} // namespace veltrane::x11

using namespace veltrane;
using namespace veltrane::testing;
using x11::WindowLayer;
using x11::WindowListEntry;

namespace {

// The entry for `window` in a snapshot, or null when the window is not in it.
const WindowListEntry *find(const std::vector<WindowListEntry> &list, WindowId window) {
    // The pointer leads into `list`, so it is good only while that snapshot lives unchanged.
    auto it = std::find_if(list.begin(), list.end(), [&](const WindowListEntry &e) { return e.window == window; });
    return it == list.end() ? nullptr : &*it;
}

// Connects anew for each call, so nothing kept from an earlier snapshot can colour the next. When
// there is no list it records a failure and returns an empty one, so the caller's own checks fail
// in turn instead of reading a missing value.
std::vector<WindowListEntry> snapshot(const PrivateXServer &server) {
    x11::WindowList list(server.name());
    auto windows = list.onScreenWindows();
    if (!windows)
        ADD_FAILURE() << "no window list";
    return windows.value_or(std::vector<WindowListEntry>{});
}

} // namespace

TEST(WindowList, LayerComesFromTheWindowTypeAndState) {
    struct Row {
        const char *name;
        std::vector<std::string> types; // empty: no type property
        std::vector<std::string> states;
        bool overrideRedirect;
        // Optional because the desktop row expects no entry at all, which differs from an entry on
        // some layer.
        std::optional<WindowLayer> layer; // absent: left out of the list
        WindowId window = 0;
    } rows[] = {
        {"no type: a managed window is normal", {}, {}, false, WindowLayer::normal},
        {"normal", {"_NET_WM_WINDOW_TYPE_NORMAL"}, {}, false, WindowLayer::normal},
        {"dialog", {"_NET_WM_WINDOW_TYPE_DIALOG"}, {}, false, WindowLayer::normal},
        {"an unknown type before a standard one: the standard one decides",
         {"_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "_NET_WM_WINDOW_TYPE_UTILITY"}, {}, false, WindowLayer::floating},
        {"the first standard type decides", {"_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_NORMAL"}, {}, false,
         WindowLayer::floating},
        {"dock", {"_NET_WM_WINDOW_TYPE_DOCK"}, {}, false, WindowLayer::dock},
        {"notification", {"_NET_WM_WINDOW_TYPE_NOTIFICATION"}, {}, false, WindowLayer::floating},
        {"kept above", {"_NET_WM_WINDOW_TYPE_NORMAL"}, {"_NET_WM_STATE_ABOVE"}, false, WindowLayer::above},
        {"kept below", {}, {"_NET_WM_STATE_BELOW"}, false, WindowLayer::below},
        {"a maximised window stays normal", {},
         {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}, false, WindowLayer::normal},
        {"override-redirect popup", {}, {}, true, WindowLayer::floating},
        {"desktop windows are left out", {"_NET_WM_WINDOW_TYPE_DESKTOP"}, {}, false, std::nullopt},
    };
    PrivateXServer server;
    XClient client(server.name());
    for (auto &row : rows) {
        WindowGeometry geometry{10, 10, 100, 100};
        geometry.overrideRedirect = row.overrideRedirect;
        row.window = client.createWindow(geometry);
        // An empty list leaves the property off the window altogether. Writing it with no values
        // would be another case than the one the rows name.
        if (!row.types.empty())
            client.setAtoms(row.window, "_NET_WM_WINDOW_TYPE", row.types);
        if (!row.states.empty())
            client.setAtoms(row.window, "_NET_WM_STATE", row.states);
    }
    // The value spells the name of the normal type, but it is stored as text and not as an atom.
    // It must not be read as a missing type either, since that would make the window normal.
    const WindowId badType = client.createWindow({10, 10, 100, 100});
    client.setString(badType, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL");
    client.sync();

    const auto list = snapshot(server);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const WindowListEntry *entry = find(list, row.window);
        // Checks both directions: a row with a layer must have an entry and one without must have
        // none. As an assertion it ends the test at the first mismatch.
        ASSERT_EQ(entry != nullptr, row.layer.has_value());
        if (entry) {
            EXPECT_EQ(entry->layer, *row.layer);
        }
    }
    const WindowListEntry *entry = find(list, badType);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->layer, WindowLayer::floating) << "a type property of the wrong shape is no normal window";
}

TEST(WindowList, OnlyWindowsOnScreenAreListed) {
    PrivateXServer server;
    XClient client(server.name());
    // Desktop 1 is the current one for all rows, so a window's own number decides: 1 is shown and
    // 2 is not. A window with no number is shown, and 0xFFFFFFFF stands for all desktops.
    client.setCardinals(client.root(), "_NET_CURRENT_DESKTOP", {1});
    struct Row {
        const char *name;
        bool map;
        std::vector<std::string> states;
        // The first value of WM_STATE: 1 is the normal state and 3 the iconic one. The iconic row
        // is mapped all the same, so being mapped is not enough to be listed.
        std::optional<std::uint32_t> wmState;
        std::optional<std::uint32_t> desktop;
        bool listed;
        WindowId window = 0;
    } rows[] = {
        {"shown", true, {}, std::nullopt, std::nullopt, true},
        {"never mapped", false, {}, std::nullopt, std::nullopt, false},
        {"hidden while still mapped", true, {"_NET_WM_STATE_HIDDEN"}, std::nullopt, std::nullopt, false},
        {"iconic", true, {}, 3u, std::nullopt, false},
        {"normal state", true, {}, 1u, std::nullopt, true},
        {"on the current desktop", true, {}, std::nullopt, 1u, true},
        {"on another desktop", true, {}, std::nullopt, 2u, false},
        {"on every desktop", true, {}, std::nullopt, 0xFFFFFFFFu, true},
    };
    for (auto &row : rows) {
        row.window = client.createWindow({0, 0, 50, 50, 0, 0, row.map});
        if (!row.states.empty())
            client.setAtoms(row.window, "_NET_WM_STATE", row.states);
        if (row.wmState)
            client.setWmState(row.window, *row.wmState);
        if (row.desktop)
            client.setCardinals(row.window, "_NET_WM_DESKTOP", {*row.desktop});
    }
    client.sync();
    const auto list = snapshot(server);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(find(list, row.window) != nullptr, row.listed);
    }

    // Without a current desktop on the root, a window's own desktop number hides nothing.
    client.deleteProperty(client.root(), "_NET_CURRENT_DESKTOP");
    client.sync();
    // Row 6 is the window on desktop 2, left out above and now expected in the list. The index
    // follows the order of the table, so a row added before it moves it.
    EXPECT_TRUE(find(snapshot(server), rows[6].window));
}

TEST(WindowList, BoundsHoldTheBorderAndTheFrameInRootPixels) {
    PrivateXServer server;
    XClient client(server.name());
    const WindowId plain = client.createWindow({10, 20, 300, 200});
    // The last number is the border width. It lies outside the 300 by 200 pixels and counts on
    // both sides: 300 + 2 * 3 = 306 and 200 + 2 * 3 = 206.
    const WindowId bordered = client.createWindow({10, 20, 300, 200, 3});
    // A client reparented into a frame at (100, 50) with a 4-pixel edge and a 24-pixel title bar.
    const WindowId frame = client.createWindow({100, 50, 208, 128});
    const WindowId framed = client.createWindow({4, 24, 200, 100, 0, frame});
    // The extents are left, right, top and bottom. The client's corner is at 100 + 4 = 104 and 50
    // + 24 = 74 on the root; taking off left and top gives 100, 50, and adding the extents to the
    // size gives 200 + 8 = 208 by 100 + 28 = 128, the frame itself.
    client.setCardinals(framed, "_NET_FRAME_EXTENTS", {4, 4, 24, 4});
    const WindowId badExtents = client.createWindow({10, 20, 300, 200});
    client.setCardinals(badExtents, "_NET_FRAME_EXTENTS", {4, 4, 24});
    // The framed client is a child of its frame and not of the root. The manager's list names it
    // directly and leaves the bare frame out.
    client.actAsWindowManager({plain, bordered, framed, badExtents});
    client.sync();

    struct Row {
        const char *name;
        WindowId window;
        x11::PixelRect bounds; // worked out by hand from the geometry above
    } rows[] = {
        {"plain window", plain, {10, 20, 300, 200}},
        {"border on every side (x and y place the border's outer corner)", bordered, {10, 20, 306, 206}},
        {"client inside its frame, with the frame's extents", framed, {100, 50, 208, 128}},
        {"extents of the wrong length are ignored", badExtents, {10, 20, 300, 200}},
    };
    const auto list = snapshot(server);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const WindowListEntry *entry = find(list, row.window);
        ASSERT_TRUE(entry);
        ASSERT_TRUE(entry->bounds);
        EXPECT_EQ(*entry->bounds, row.bounds);
    }
}

TEST(WindowList, OpacityIsOpaqueUnlessTheWindowSaysOtherwise) {
    PrivateXServer server;
    XClient client(server.name());
    struct Row {
        const char *name;
        // Absent means the window has no such property, and an empty vector means the property is
        // there with no values. The first is opaque; the second gives no alpha, as the value
        // cannot be known.
        std::optional<std::vector<std::uint32_t>> opacity;
        std::optional<double> alpha;
        WindowId window = 0;
    } rows[] = {
        {"no opacity property", std::nullopt, 1.0},
        {"fully opaque", std::vector<std::uint32_t>{0xFFFFFFFF}, 1.0},
        {"fully transparent", std::vector<std::uint32_t>{0}, 0.0},
        {"no value", std::vector<std::uint32_t>{}, std::nullopt},
    };
    for (auto &row : rows) {
        row.window = client.createWindow({0, 0, 50, 50});
        if (row.opacity)
            client.setCardinals(row.window, "_NET_WM_WINDOW_OPACITY", *row.opacity);
    }
    const WindowId half = client.createWindow({0, 0, 50, 50});
    // Opacity runs from 0 to 0xFFFFFFFF, so 0x80000000 is 2147483648 / 4294967295, a trace above
    // one half. It is compared with a tolerance, while the 0 and 1 in the table have to be met
    // exactly.
    client.setCardinals(half, "_NET_WM_WINDOW_OPACITY", {0x80000000});
    const WindowId text = client.createWindow({0, 0, 50, 50});
    // The right property name with a text value: this is expected to give no alpha, and not the
    // 1.0 of a window without the property.
    client.setString(text, "_NET_WM_WINDOW_OPACITY", "1");
    client.sync();

    const auto list = snapshot(server);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const WindowListEntry *entry = find(list, row.window);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->alpha, row.alpha);
    }
    ASSERT_TRUE(find(list, half) && find(list, half)->alpha);
    EXPECT_NEAR(*find(list, half)->alpha, 0.5, 1e-6);
    ASSERT_TRUE(find(list, text));
    EXPECT_FALSE(find(list, text)->alpha) << "opacity of the wrong type";
}

TEST(WindowList, OwnerComesFromTheServerAndRegularMeansInTheTaskBar) {
    PrivateXServer server;
    XClient client(server.name());
    // This window belongs to the test process, so the owner has to come out as `getpid()` in spite
    // of the claim to be process 1.
    const WindowId ours = client.createWindow({0, 0, 50, 50});
    client.setCardinals(ours, "_NET_WM_PID", {1}); // the server's own record wins over a window's claim
    client.sync();
    // Each of these runs as a process of its own, with its own connection and process id. The
    // constructor returns only once the window is there, so the snapshot below cannot come too
    // early. They differ in the last argument alone, which keeps the second out of the task bar.
    OtherApplication regular(server.name(), {0, 0, 50, 50}, false);
    OtherApplication accessory(server.name(), {0, 0, 50, 50}, true);

    const auto list = snapshot(server);
    const WindowListEntry *own = find(list, ours);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->ownerPid, getpid());
    EXPECT_TRUE(own->ownerRegular);
    const WindowListEntry *other = find(list, regular.window());
    ASSERT_TRUE(other);
    EXPECT_EQ(other->ownerPid, regular.pid());
    EXPECT_TRUE(other->ownerRegular);
    const WindowListEntry *background = find(list, accessory.window());
    ASSERT_TRUE(background);
    EXPECT_EQ(background->ownerPid, accessory.pid());
    EXPECT_FALSE(background->ownerRegular);
}

TEST(WindowList, WithoutServerRecordsTheWindowsOwnClaimNamesTheOwner) {
    // Without the X-Resource extension the server cannot tell which process is behind a window,
    // which leaves _NET_WM_PID as the source.
    PrivateXServer server(320, 240, {"-extension", "X-Resource"});
    XClient client(server.name());
    struct Row {
        const char *name;
        std::optional<std::vector<std::uint32_t>> pid;
        // The owner is a signed 32-bit number: its greatest value is 2147483647, and 0x80000000 is
        // one more. Such a claim has to give no owner, and not a negative one.
        std::optional<std::int32_t> owner;
        WindowId window = 0;
    } rows[] = {
        {"claimed", std::vector<std::uint32_t>{4242}, 4242},
        {"no claim", std::nullopt, std::nullopt},
        {"zero is no process", std::vector<std::uint32_t>{0}, std::nullopt},
        {"beyond 32-bit signed", std::vector<std::uint32_t>{0x80000000}, std::nullopt},
    };
    for (auto &row : rows) {
        row.window = client.createWindow({0, 0, 50, 50});
        if (row.pid)
            client.setCardinals(row.window, "_NET_WM_PID", *row.pid);
    }
    client.sync();
    const auto list = snapshot(server);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const WindowListEntry *entry = find(list, row.window);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->ownerPid, row.owner);
    }
}

TEST(WindowList, WindowManagersStackedListWhenOneRuns) {
    PrivateXServer server;
    XClient client(server.name());
    const WindowId lower = client.createWindow({0, 0, 50, 50});
    const WindowId upper = client.createWindow({0, 0, 50, 50});
    // Mapped like the other two but not named by the manager. The size of 2 below shows that the
    // manager's list is used alone and not filled up from the tree.
    const WindowId unlisted = client.createWindow({0, 0, 50, 50});
    client.actAsWindowManager({upper, lower}); // the manager's order, not the tree's
    client.sync();
    auto list = snapshot(server);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].window, upper);
    EXPECT_EQ(list[1].window, lower);

    // A check window that does not name itself is a manager that has gone: the tree is read again.
    const WindowId stale = client.createWindow({0, 0, 1, 1, 0, 0, false});
    // The new check window carries no such property of its own. The stacking list is still on the
    // root, so only this broken link tells that the list is out of date.
    client.setWindows(client.root(), "_NET_SUPPORTING_WM_CHECK", {stale});
    client.sync();
    list = snapshot(server);
    EXPECT_TRUE(find(list, unlisted));
    EXPECT_TRUE(find(list, lower));
}

TEST(WindowList, NoListWithoutAServer) {
    auto server = std::make_unique<PrivateXServer>(320, 240);
    x11::WindowList list(server->name());
    ASSERT_TRUE(list.connected());
    // True means that a list was read, even though no test window exists on this server; an empty
    // list is not a failure.
    EXPECT_TRUE(list.onScreenWindows());
    // Stops the server and waits for its end, so the connection held by `list` is dead by the next
    // line. The call has to report that as no list, and not as a screen without windows.
    server.reset();
    EXPECT_FALSE(list.onScreenWindows());
}
