// The desktop layer against a private X server where the test plays the window manager, the icon program and
// the compositor: which window counts as the icon program's, where ours stands against it, the compositor,
// the notices, and the holes in our window's shape.

#include "platform/x11/DesktopLayer.hpp"

#include "tests/platform/x11/XServerFixture.hpp"
#include "tests/support/TestSupport.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

namespace veltrane {
namespace {

using namespace std::string_literals;
using testing::WindowId;

// Every test starts its own server and begins with one full-screen window, `wallpaper`, which
// stands for ours. The members are built in the order they are declared and destroyed in reverse,
// so the client connects after the server is up and disconnects before it is stopped.
class DesktopLayerTest : public ::testing::Test {
protected:
    WindowId desktopWindow(testing::WindowGeometry geometry, const std::string &windowClass) {
        const WindowId window = client.createWindow(geometry);
        client.setAtoms(window, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DESKTOP"});
        // WM_CLASS holds two strings, instance and class, each ended by a null byte. The `s`
        // suffix keeps that byte: appended as a plain literal, "\0" would count as an empty string
        // and the two names would run together.
        client.setString(window, "WM_CLASS", windowClass + "\0"s + windowClass + "\0"s);
        return window;
    }
    // Owning the selection _NET_WM_CM_S0 is how a compositing manager announces itself on screen
    // 0, so no real compositor is needed. The request is sent unchecked; the sync makes sure the
    // server has handled it before the test goes on.
    void claimCompositor(WindowId owner) {
        auto *c = static_cast<xcb_connection_t *>(client.connection());
        xcb_set_selection_owner(c, owner, client.atom("_NET_WM_CM_S0"), XCB_CURRENT_TIME);
        client.sync();
    }

    testing::PrivateXServer server{800, 600};
    testing::XClient client{server.name()};
    WindowId wallpaper = client.createWindow({0, 0, 800, 600});
};

TEST_F(DesktopLayerTest, FindsTheIconProgramsWindowAndWhereOursStands) {
    const WindowId icons = desktopWindow({0, 0, 800, 600}, "Caja");
    const WindowId widget = desktopWindow({10, 10, 200, 200}, "Conky");             // too small
    const WindowId hidden = desktopWindow({0, 0, 800, 600, 0, 0, false}, "Hidden"); // not mapped
    const WindowId application = client.createWindow({0, 0, 800, 600});             // not a desktop window
    struct Case {
        const char *name;
        // The first case has to stay first: `actAsWindowManager` also leaves a check window named
        // on the root, which deleting the stacking list alone does not take away.
        std::vector<WindowId> stacking; // bottom to top; empty: no window manager
        std::optional<WindowId> iconWindow;
        std::optional<bool> wallpaperAbove;
    };
    const std::vector<Case> cases = {
        {"no window manager", {}, std::nullopt, std::nullopt},
        {"ours alone", {wallpaper, application}, std::nullopt, std::nullopt},
        {"icon window below ours", {icons, wallpaper}, icons, true},
        {"icon window above ours", {wallpaper, icons, application}, icons, false},
        {"small and hidden desktop windows are not the icon program's", {widget, wallpaper, hidden}, std::nullopt, std::nullopt},
        {"ours not listed yet", {icons, widget}, icons, std::nullopt},
    };
    // One layer serves all the cases, so `facts()` has to give the present state at each call and
    // not what held when the layer connected.
    x11::DesktopLayer layer(wallpaper, server.name());
    ASSERT_TRUE(layer.connected());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stacking.empty())
            client.deleteProperty(client.root(), "_NET_CLIENT_LIST_STACKING");
        else
            client.actAsWindowManager(c.stacking);
        client.sync();
        const x11::DesktopLayerFacts facts = layer.facts();
        EXPECT_EQ(facts.iconWindow ? std::optional<WindowId>(facts.iconWindow->window) : std::nullopt, c.iconWindow);
        EXPECT_EQ(facts.wallpaperAbove, c.wallpaperAbove);
        // Depth 24 comes from the server's screen, which the fixture starts with 24 bits and whose
        // depth its windows copy. "Caja" is one of the two equal names written into WM_CLASS.
        if (facts.iconWindow) {
            EXPECT_EQ(facts.iconWindow->windowClass, "Caja");
            EXPECT_EQ(facts.iconWindow->depth, 24);
        }
        EXPECT_FALSE(facts.composited);
    }
}

TEST_F(DesktopLayerTest, ReportsStackingAndCompositorChanges) {
    const WindowId icons = desktopWindow({0, 0, 800, 600}, "Pcmanfm");
    x11::DesktopLayer layer(wallpaper, server.name());
    QSignalSpy changed(&layer, &x11::DesktopLayer::changed);

    client.actAsWindowManager({wallpaper, icons});
    client.sync();
    // `wait` runs the Qt event loop until the signal comes or five seconds pass; without a running
    // loop the notice could not be delivered.
    ASSERT_TRUE(changed.wait(5000)) << "no notice of the new stacking";

    changed.clear();
    const WindowId compositor = client.createWindow({-10, -10, 1, 1, 0, 0, false, true});
    claimCompositor(compositor);
    ASSERT_TRUE(changed.wait(5000)) << "no notice of the compositor";
    EXPECT_TRUE(layer.facts().composited);

    changed.clear();
    // The server itself drops a selection when its owner window is destroyed, so nothing has to
    // give the selection up first.
    client.destroy(compositor); // the compositor ends
    client.sync();
    ASSERT_TRUE(changed.wait(5000)) << "no notice of the compositor's end";
    EXPECT_FALSE(layer.facts().composited);
}

TEST_F(DesktopLayerTest, CutsHolesInOurWindowAndFillsThemAgain) {
    x11::DesktopLayer layer(wallpaper, server.name());
    layer.setHoles(800, 600, {{100, 100, 50, 40}, {700, 500, 50, 50}});
    const auto shape = layer.boundingShape();
    // The rectangles cover exactly the window minus the two holes.
    const auto covered = [&](int x, int y) {
        // A rectangle holds its left and top edges but not its right and bottom ones. The hole
        // {100, 100, 50, 40} thus takes x from 100 to 149 and y from 100 to 139.
        return std::any_of(shape.begin(), shape.end(), [&](const x11::ShapeRect &r) {
            return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
        });
    };
    struct Point {
        int x, y;
        bool inside;
    };
    // The points sit on both sides of the edges: 99,99 is the last pixel before the first hole,
    // 149,139 the last one in it and 150,120 is just to its right. The second hole ends at
    // 749,549, so the window's last pixel, 799,599, stays covered.
    for (const Point p : {Point{0, 0, true}, Point{99, 99, true}, Point{100, 100, false}, Point{149, 139, false},
                          Point{150, 120, true}, Point{725, 525, false}, Point{799, 599, true}, Point{400, 300, true}})
        EXPECT_EQ(covered(p.x, p.y), p.inside) << p.x << "," << p.y;

    // An empty list of holes has to bring back the whole window as a single rectangle; holes left
    // from the call before would show here.
    layer.setHoles(800, 600, {});
    EXPECT_EQ(layer.boundingShape(), (std::vector<x11::ShapeRect>{{0, 0, 800, 600}}));
}

} // namespace
} // namespace veltrane
