// Which of the night's firefly cells a draw clipped to some rows must include.

#include "Forest/ForestFireflies.hpp"
#include "Forest/ForestLayout.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace veltrane;

namespace {

// The Forest by night at 1440 × 900 (a unit is a point), with the sample icons or none.
SceneState nightForest(bool icons) {
    SceneState state;
    state.theme = Theme::forest();
    state.seed = 480372;
    state.size = {1440, 900};
    if (icons)
        state.icons = IconPlacement::samples(state.size, false);
    state.daylight = SceneDaylight::night;
    return state;
}

} // namespace

TEST(ForestFireflies, OnlyTheWoodNearAClearingHoldsFireflies) {
    // Fireflies light nothing 45 units or more from a clearing's edge; the clearance field stops at 55, so
    // the deep wood must hold no cell at all. At 1440 × 900 a unit is a point. The sample icons stand in the
    // right part of the screen: the leftmost one's centre at 0.79 × 1440 = 1137.6, its clearing reaching
    // 44.64 + 0.71 × 79.2 = 100.9 further left (BeachField::clearance), so its edge lies near x = 1036.7.
    // Fireflies light nothing from 45 units into the wood, and a cell counts what its firefly may light as far
    // as it wanders (16.1) and its glow reaches (under 32), with a few units of slack: no cell's centre lies
    // left of about 940, nor left of 900 with room to spare.
    const struct {
        const char *name;
        bool icons;
        double leftmostCentre; // points
    } rows[] = {
        {"no icons: all wood, no fireflies", false, HUGE_VAL},
        {"icons on the right: none in the wood far to their left", true, 900},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const SceneState state = nightForest(row.icons);
        const std::vector<FireflyCell> cells = fireflyCells(BeachField(state), state);
        EXPECT_EQ(cells.empty(), !row.icons);
        for (const FireflyCell &cell : cells)
            EXPECT_GE((cell.x + 0.5) * 46, row.leftmostCentre) << "the cell in column " << cell.x;
    }
}

TEST(ForestFireflies, ARunOfRowsHoldsEveryCellThatCanLightThem) {
    const SceneState state = nightForest(true);
    const std::vector<FireflyCell> cells = fireflyCells(BeachField(state), state);
    ASSERT_FALSE(cells.empty());
    // A firefly wanders 0.35 of its 46-unit cell from the centre and its octagon reaches at most 30 units
    // (forestFireflyVertex.vert); at 1440 × 900 a unit is a point.
    constexpr double cell = 46, wander = 0.35 * cell, reach = 30;
    const struct {
        const char *name;
        double top, bottom;
    } spans[] = {
        {"the top band", 0, 75},
        {"a thin strip mid-screen", 450, 451},
        {"an animal near the bottom", 820, 870},
        {"the whole display", 0, 900},
        {"below the display", 1100, 1200},
    };
    for (const auto &span : spans) {
        SCOPED_TRACE(span.name);
        const FireflyRun run = fireflyRows(cells, state, span.top, span.bottom);
        ASSERT_LE(run.first + run.count, cells.size());
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const double centre = (cells[i].y + 0.5) * cell;
            const bool reaches = centre + wander + reach >= span.top && centre - wander - reach <= span.bottom;
            const bool inRun = i >= run.first && i < run.first + run.count;
            EXPECT_TRUE(inRun || !reaches) << "the cell in row " << cells[i].y << " left out";
        }
        if (span.top < state.size.height) {
            EXPECT_GT(run.count, 0u);
        }
        // A band takes little more than its own rows of cells, not the display's.
        if (span.bottom - span.top < 100) {
            EXPECT_LT(run.count, cells.size() / 3);
        }
    }
}

TEST(ForestFireflies, EachFrameRedrawsHalfTheFireflies) {
    // Frames at 24 a second, on the whole-second grid an export uses and off it as the desktop's clock runs,
    // early and after days of uptime: between two frames exactly one half of the fireflies steps, and each
    // half shows a time less than a step behind the frame's.
    for (const double start : {30.0, 30.013, 30.5 + 1 / 96.0, 259200.37}) {
        SCOPED_TRACE(start);
        std::array<float, 2> last = fireflyTimes(start);
        for (int frame = 1; frame <= 48; ++frame) {
            const double time = start + frame / 24.0;
            const std::array<float, 2> shown = fireflyTimes(time);
            EXPECT_EQ(int(shown[0] != last[0]) + int(shown[1] != last[1]), 1) << "frame " << frame;
            for (const float half : shown) {
                EXPECT_LE(half, time + 1e-3);
                EXPECT_GT(half, time - 1 / fireflySteps - 1e-2);
            }
            last = shown;
        }
    }

    // So a frame's change holds about half the glow that two frames' does, and nothing when no time passed.
    const SceneState state = nightForest(true);
    const std::vector<FireflyCell> cells = fireflyCells(BeachField(state), state);
    const auto area = [&](double from, double to) {
        double sum = 0;
        for (const LayerRect &rect : changedFireflies(cells, state, from, to))
            sum += rect.area();
        return sum;
    };
    double oneFrame = 0, twoFrames = 0;
    for (int frame = 0; frame < 24; ++frame) {
        const double time = 30.013 + frame / 24.0;
        oneFrame += area(time, time + 1 / 24.0);
        twoFrames += area(time, time + 2 / 24.0);
        EXPECT_EQ(area(time, time), 0);
    }
    ASSERT_GT(twoFrames, 0);
    EXPECT_LT(oneFrame, 0.65 * twoFrames);
}
