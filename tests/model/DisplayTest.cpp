/*
 * Checks how Display::primary turns the list from a ScreenSource into one Display, or into
 * nothing. The helpers build ScreenInfo records around a fixed 1440 by 900 screen, FakeScreens
 * hands them over, and the tests read the work area, insets, identity and equality of the result.
 */
#include "Veltrane/model/Display.hpp"

#include <gtest/gtest.h>

using namespace veltrane;

namespace {

class FakeScreens final : public ScreenSource {
public:
    explicit FakeScreens(std::vector<ScreenInfo> screens) : screens_(std::move(screens)) {}
    std::vector<ScreenInfo> screens() const override { return screens_; }

private:
    std::vector<ScreenInfo> screens_;
};

Rect rect(double x, double y, double w, double h) { return Rect{{x, y}, {w, h}}; }

// `visible` counts y upward from the bottom edge, unlike the work area expected from it.
ScreenInfo screen(Rect visible, double scale = 2, std::uint32_t number = 1) {
    return ScreenInfo{number, rect(0, 0, 1440, 900), visible, rect(0, 0, 1440, 900), scale};
}

} // namespace

TEST(Display, PrimaryWorkAreaAndInsets) {
    struct Row {
        const char *name;
        Rect visible;               // bottom-left coordinates
        // The flip is y = 900 - (visible y + height): with the dock at the bottom, 900 - (70 +
        // 805) = 25.
        Rect work;                  // expected, top-left
        // Order is left, top, right, bottom; that same row leaves 900 - 25 - 805 = 70 at the
        // bottom.
        std::vector<double> insets; // expected
    } rows[] = {
        {"menu bar only", rect(0, 0, 1440, 875), rect(0, 25, 1440, 875), {0, 25, 0, 0}},
        {"menu bar and a dock at the bottom", rect(0, 70, 1440, 805), rect(0, 25, 1440, 805), {0, 25, 0, 70}},
        {"dock on the left", rect(60, 0, 1380, 875), rect(60, 25, 1380, 875), {60, 25, 0, 0}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const auto display = Display::primary(FakeScreens({screen(row.visible)}));
        ASSERT_TRUE(display);
        EXPECT_EQ(display->work, row.work);
        EXPECT_EQ(display->insets(), row.insets);
        EXPECT_EQ(display->frame, rect(0, 0, 1440, 900));
        EXPECT_EQ(display->id, 1u);
        EXPECT_EQ(display->scale, 2);
    }
}

TEST(Display, OnlyTheFirstScreenCountsAndUnusableScreensGiveNothing) {
    ScreenInfo second = screen(rect(1440, 0, 1920, 1080), 1, 2);
    second.frame = rect(1440, 0, 1920, 1080);
    second.globalBounds = rect(1440, 0, 1920, 1080);
    const auto display = Display::primary(FakeScreens({screen(rect(0, 0, 1440, 875)), second}));
    ASSERT_TRUE(display);
    EXPECT_EQ(display->id, 1u);

    ScreenInfo unnumbered = screen(rect(0, 0, 1440, 875));
    unnumbered.number.reset();
    ScreenInfo empty = screen(rect(0, 0, 0, 0));
    // The frame has a height but no width, so it covers no area.
    empty.frame = rect(0, 0, 0, 900);
    EXPECT_FALSE(Display::primary(FakeScreens({})));
    EXPECT_FALSE(Display::primary(FakeScreens({unnumbered, second}))) << "no fallback to a secondary screen";
    EXPECT_FALSE(Display::primary(FakeScreens({empty})));
}

TEST(Display, EqualityComparesAreasAndScale) {
    const auto a = *Display::primary(FakeScreens({screen(rect(0, 0, 1440, 875), 1)}));
    const auto b = *Display::primary(FakeScreens({screen(rect(0, 0, 1440, 875), 2)}));
    EXPECT_NE(a, b);
    Display flipped = a;
    // Starts at the far corner with negative sizes, so it spans 0 to 1440 and 0 to 900, the same
    // area as before.
    flipped.global = rect(1440, 900, -1440, -900);
    EXPECT_EQ(flipped, a);
}
