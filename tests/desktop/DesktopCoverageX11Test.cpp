// The coverage answer over real windows on a private X server, with the window-manager properties set by
// the test itself.

#include "Veltrane/desktop/DesktopCoverage.hpp"

#include "tests/platform/x11/XServerFixture.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace veltrane;
using namespace veltrane::testing;

namespace {

// The server is created at this size and the display below describes the same area, so a window of
// width × height covers all of it. panel is the height of the top panel and of a title bar alike.
constexpr int width = 1280, height = 1024, panel = 24;

Display screenDisplay() {
    Display d;
    d.id = 0;
    d.frame = Rect{{0, 0}, {width, height}};
    d.global = d.frame;
    d.work = Rect{{0, panel}, {width, height - panel}}; // a panel along the top
    return d;
}

// A managed window whose client area sits under a title bar of `panel` pixels drawn by the window manager.
WindowId framedWindow(XClient &client, int x, int y, int w, int h) {
    // The arguments give the outer rectangle, frame included, so the client starts 24 pixels lower
    // and is 24 shorter. For (0, 24, 1280, 1000) the client is 976 high, 97.6 % of the 1000-point
    // work area and too little by itself: the row is covered when the extents below are added
    // back.
    const WindowId window = client.createWindow({x, y + panel, w, h - panel});
    // EWMH orders the extents left, right, top, bottom.
    client.setCardinals(window, "_NET_FRAME_EXTENTS", {0, 0, panel, 0});
    return window;
}

} // namespace

TEST(DesktopCoverageOnX11, SamplesRealWindows) {
    using Setup = std::function<void(XClient &)>;
    struct Row {
        const char *name;
        Setup setup;
        bool covered;
    } rows[] = {
        {"nothing open", [](XClient &) {}, false},
        {"one maximised window, no window manager",
         [](XClient &c) { c.createWindow({0, 0, width, height}); }, true},
        {"one maximised window in its frame",
         [](XClient &c) {
             c.actAsWindowManager({framedWindow(c, 0, panel, width, height - panel)});
         },
         true},
        {"two halves",
         [](XClient &c) {
             c.actAsWindowManager({framedWindow(c, 0, panel, width / 2, height - panel),
                                   framedWindow(c, width / 2, panel, width / 2, height - panel)});
         },
         true},
        {"one half", [](XClient &c) { c.createWindow({0, 0, width / 2, height}); }, false},
        {"translucent",
         [](XClient &c) {
             // About half of 0xFFFFFFFF, which stands for opaque, so the alpha is near 0.5.
             c.setCardinals(c.createWindow({0, 0, width, height}), "_NET_WM_WINDOW_OPACITY", {0x80000000});
         },
         false},
        {"minimised",
         [](XClient &c) {
             const WindowId w = c.createWindow({0, 0, width, height, 0, 0, false});
             // 3 is IconicState in the ICCCM.
             c.setWmState(w, 3);
             c.setAtoms(w, "_NET_WM_STATE", {"_NET_WM_STATE_HIDDEN"});
             c.actAsWindowManager({w});
         },
         false},
        {"on another desktop",
         [](XClient &c) {
             // Desktop 0 is shown and the window sits on desktop 1; its size alone would have
             // covered the screen.
             c.setCardinals(c.root(), "_NET_CURRENT_DESKTOP", {0});
             c.setCardinals(c.createWindow({0, 0, width, height}), "_NET_WM_DESKTOP", {1});
         },
         false},
        {"our own desktop window",
         [](XClient &c) {
             c.setAtoms(c.createWindow({0, 0, width, height}), "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DESKTOP"});
         },
         false},
        {"kept above",
         [](XClient &c) {
             c.setAtoms(c.createWindow({0, 0, width, height}), "_NET_WM_STATE", {"_NET_WM_STATE_ABOVE"});
         },
         false},
        {"shown but left out of the window manager's list",
         [](XClient &c) {
             c.createWindow({0, 0, width, height});
             c.actAsWindowManager({});
         },
         false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // A new server for each row, so no window or root property such as the current desktop
        // carries over. Declared first, it is also destroyed last.
        PrivateXServer server(width, height);
        XClient client(server.name());
        row.setup(client);
        // The window list is built from the server's name, not from this client, so the setup has
        // to have reached the server before it looks.
        client.sync();
        x11::WindowList windows(server.name());
        EXPECT_EQ(isDesktopCovered(screenDisplay(), windows), row.covered);
    }
}

TEST(DesktopCoverageOnX11, OtherApplicationsCountOnlyWhenRegular) {
    struct Row {
        const char *name;
        bool skipTaskbar;
        bool covered;
    } rows[] = {
        {"a regular application's maximised window", false, true},
        {"a full-screen window of an application without a task-bar window", true, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        PrivateXServer server(width, height);
        // The same rectangle in both rows leaves the task-bar flag to decide. The object is not
        // used again but has to stay in scope until the windows have been sampled.
        OtherApplication other(server.name(), {0, 0, width, height}, row.skipTaskbar);
        x11::WindowList windows(server.name());
        EXPECT_EQ(isDesktopCovered(screenDisplay(), windows), row.covered);
    }
}
