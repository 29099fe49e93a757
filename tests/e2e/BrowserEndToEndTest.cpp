// The scene browser of the real program in a window openbox manages: its live preview draws the selected scene
// on the graphics device and follows a click in the sidebar.

#include "tests/e2e/RunningVeltrane.hpp"
#include "tests/platform/appleevents/FinderPeerProcess.hpp"
#include "tests/platform/x11/XServerFixture.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace veltrane {
namespace {
using namespace std::chrono_literals;

using testing::Colour;
using testing::RunningVeltrane;
using testing::isLeafy;
using testing::isLight;
using testing::isSea;
using testing::share;


TEST(BrowserEndToEnd, TheLivePreviewDrawsTheSelectedSceneAndFollowsTheSidebar) {
    testing::TemporaryHome home;
    testing::PrivateXServer server{1440, 900};
    testing::WindowManager windowManager{server.name()};
    testing::XClient x{server.name()};
    testing::FinderPeerProcess finder(home.path() / "desktop.json", testing::desktopJson({}));
    RunningVeltrane veltrane(server.name(), R"({"version":1,"adaptation":true,"desktopIconSetupComplete":true})");
    ASSERT_TRUE(veltrane.waitFor([](const x11::ScreenImage &image) { return isSea(RunningVeltrane::at(image, 720, 450)); },
                                 90s))
        << "the desktop shows the Beach";

    // A second launch opens the browser.
    ASSERT_TRUE(testing::launchAgain(server.name()));
    std::optional<testing::WindowGeometry> window;
    ASSERT_TRUE(veltrane.waitFor([&](const x11::ScreenImage &) { return bool(window = x.managedWindowGeometry("Veltrane")); },
                                 60s))
        << "the browser did not open";

    // Drawn, the window is light around its pictures: the sidebar on the left is mostly light. The preview
    // is the one large picture in it, and the Beach's sea fills a good part of the window.
    const testing::WindowGeometry sidebar{window->x, window->y, window->width / 4, window->height};
    EXPECT_TRUE(veltrane.waitFor(
        [&](const x11::ScreenImage &image) { return share(image, sidebar, isLight) > 0.5 && share(image, *window, isSea) > 0.2; },
        60s))
        << "no Beach in the browser's preview";
    const x11::ScreenImage beach = veltrane.screen();
    RunningVeltrane::save(beach, "e2e-browser-preview-beach.png");

    // The Forest's row in the sidebar (the left quarter of the window) is found by its green thumbnail.
    long sumX = 0, sumY = 0, count = 0;
    for (int y = window->y; y < window->y + window->height; ++y)
        for (int px = window->x; px < window->x + window->width / 4; ++px)
            if (isLeafy(RunningVeltrane::at(beach, px, y)))
                sumX += px, sumY += y, ++count;
    ASSERT_GT(count, 200) << "no Forest thumbnail in the sidebar";
    x.fakeMotion(int(sumX / count), int(sumY / count));
    x.fakeButton(1, true);
    x.fakeButton(1, false);
    x.sync();

    // The preview now draws the Forest, and no sea is left in the window.
    EXPECT_TRUE(veltrane.waitFor(
        [&](const x11::ScreenImage &image) {
            return share(image, sidebar, isLight) > 0.5 && share(image, *window, isLeafy) > 0.2 &&
                   share(image, *window, isSea) < 0.02;
        },
        60s))
        << "the preview did not follow the sidebar to the Forest";
    RunningVeltrane::save(veltrane.screen(), "e2e-browser-preview-forest.png");
}

} // namespace
} // namespace veltrane
