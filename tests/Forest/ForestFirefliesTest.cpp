// Which of the night's firefly cells a draw clipped to some rows must include.

#include "Forest/ForestFireflies.hpp"
#include "Forest/ForestLayout.hpp"

#include <gtest/gtest.h>

using namespace veltrane;

TEST(ForestFireflies, ARunOfRowsHoldsEveryCellThatCanLightThem) {
    SceneState state;
    state.theme = Theme::forest();
    state.seed = 480372;
    state.size = {1440, 900};
    state.icons = IconPlacement::samples(state.size, false);
    state.daylight = SceneDaylight::night;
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
