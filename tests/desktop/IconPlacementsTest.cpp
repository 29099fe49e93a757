/*
 * Checks how FinderGeometry::placements turns icon positions into boxes on one display. Each table
 * row pairs positions, a display rectangle and icon metrics with the exact list expected back. The
 * loop compares the two lists index by index, so the order of the result is tested along with its
 * values.
 */
#include "Veltrane/desktop/FinderGeometry.hpp"

#include <gtest/gtest.h>

using veltrane::FinderGeometry;
using veltrane::IconMetrics;
using veltrane::IconPlacement;
using veltrane::Point;
using veltrane::Rect;

namespace {

Rect rect(double x, double y, double width, double height) { return {{x, y}, {width, height}}; }

// The defaults match the `standard` metrics below, so a row with another icon size or a right-hand
// label has to pass its own.
IconPlacement placement(Rect bounds, Point center, double size = 64, bool rightLabel = false) {
    return {bounds, center, size, rightLabel};
}

} // namespace

// Expected boxes worked out by hand: label width W = max(size, 8 × text); below: W wide and
// size + 2 × text + 6 high, left edge W / 2 left of the centre; right: size + W + 6 wide and size high,
// left edge size / 2 left of the centre; top edge size / 2 above the centre.
TEST(IconPlacements, BuildsClippedSortedUniqueBoxes) {
    // Text size 12 gives a label max(64, 96) = 96 wide and a box 64 + 24 + 6 = 94 high before any
    // cutting.
    const IconMetrics standard{64, 12, false};
    const Rect screen = rect(0, 0, 1440, 900);
    struct Row {
        const char *name;
        // Positions share the coordinates of `area`, while expected values count from its corner:
        // x 1500 on a display starting at 1440 becomes 60, and the box starts at 60 - 48 = 12.
        std::vector<Point> positions;
        Rect area;
        IconMetrics metrics;
        // A position is tested against the area before rounding: 1439.6 is inside and keeps the
        // centre 1440, though 1440 itself is outside. Its box, 1392 to 1488 across and -22 to 72
        // down, is cut to 48 by 72.
        std::vector<IconPlacement> expected;
    } rows[] = {
        {"label below", {{100, 200}}, screen, standard, {placement(rect(52, 168, 96, 94), {100, 200})}},
        {"label to the right", {{100, 200}}, screen, {64, 12, true},
         {placement(rect(68, 168, 166, 64), {100, 200}, 64, true)}},
        {"icon wider than eight text sizes", {{100, 200}}, screen, {80, 8, false},
         {placement(rect(60, 160, 80, 102), {100, 200}, 80)}},
        {"rounded centre, box cut at the edges", {{1439.6, 10}}, screen, standard,
         {placement(rect(1392, 0, 48, 72), {1440, 10})}},
        {"right edge belongs to the next display", {{1440, 10}}, screen, standard, {}},
        {"top-left corner belongs to this one", {{0, 0}}, screen, standard, {placement(rect(0, 0, 48, 62), {0, 0})}},
        {"second display: local coordinates", {{1500, 100}, {100, 100}}, rect(1440, 0, 1920, 1080), standard,
         {placement(rect(12, 68, 96, 94), {60, 100})}},
        {"two positions on one integer centre", {{100.4, 200}, {99.6, 200.2}}, screen, standard,
         {placement(rect(52, 168, 96, 94), {100, 200})}},
        {"halves round away from zero", {{100.5, 200}}, screen, standard,
         {placement(rect(53, 168, 96, 94), {101, 200})}},
        {"sorted by x, then y", {{300, 50}, {100, 400}, {100, 200}}, screen, standard,
         {placement(rect(52, 168, 96, 94), {100, 200}), placement(rect(52, 368, 96, 94), {100, 400}),
          placement(rect(252, 18, 96, 94), {300, 50})}},
        {"no positions", {}, screen, standard, {}},
        {"none inside", {{-5, 10}, {10, 900}}, screen, standard, {}},
        {"empty rectangle contains nothing", {{0, 0}}, rect(0, 0, 0, 900), standard, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = FinderGeometry::placements(row.positions, row.area, row.metrics);
        // A differing count must end the test here, since the loop below indexes `expected` by the
        // result's size.
        ASSERT_EQ(result.size(), row.expected.size());
        for (std::size_t i = 0; i < result.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(result[i].bounds, row.expected[i].bounds);
            EXPECT_EQ(result[i].center, row.expected[i].center);
            EXPECT_EQ(result[i].size, row.expected[i].size);
            EXPECT_EQ(result[i].rightLabel, row.expected[i].rightLabel);
        }
    }
}
