// The distance field: the transform on hand-made masks, the field of a state, reading it back and mixing.
// Expected distances are worked out by hand from the chamfer costs and the [1, 2, 1] / 4 smoothing.

#include "SceneSDK/BeachField.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace veltrane;

namespace {

// The grid is 768 columns by 432 rows, and the literal columns and rows in the tables below assume
// exactly that size.
constexpr int W = BeachField::columns;
constexpr int H = BeachField::rows;

// Samples are row-major, so at(1, 0) is 768. The row is widened before the multiplication, so the
// product is computed as a std::size_t rather than an int.
std::size_t at(int row, int column) { return std::size_t(row) * W + std::size_t(column); }

// A mask whose cells are `inside(row, column)` (0 or 255), with one column of grey when asked.
std::vector<std::uint8_t> makeMask(const std::function<std::uint8_t(int, int)> &grey) {
    std::vector<std::uint8_t> mask(BeachField::sampleCount);
    for (int row = 0; row < H; ++row)
        for (int column = 0; column < W; ++column)
            mask[at(row, column)] = grey(row, column);
    return mask;
}

// Columns left of 384 inside; column 384 grey `edge`; the rest outside.
std::vector<std::uint8_t> verticalEdge(std::uint8_t edge) {
    // The row is ignored, so all rows are alike and smoothing down the rows cannot change a value;
    // what the inner rows show comes from smoothing across the columns.
    return makeMask([edge](int, int column) -> std::uint8_t { return column < 384 ? 255 : column == 384 ? edge : 0; });
}

// Builds the least state the field needs. Each icon's centre is derived from its bounds, so the
// two cannot disagree, while the nominal size stays 64 whatever the bounds are.
SceneState stateWith(Size size, std::vector<Rect> icons, std::optional<double> distance, std::string theme = "beach") {
    SceneState state;
    state.theme = {theme};
    state.size = size;
    // An absent distance and a distance of 0 are different cases: absent falls back to the theme's
    // default (85 for the beach, 72 for the forest), whereas 0 gives a margin of 0.
    if (distance)
        state.parameters["distance"] = *distance;
    for (const Rect &bounds : icons) {
        IconPlacement icon;
        icon.bounds = bounds;
        icon.center = {bounds.origin.x + bounds.size.width / 2, bounds.origin.y + bounds.size.height / 2};
        icon.size = 64;
        state.icons.push_back(icon);
    }
    return state;
}

} // namespace

// Distances are signed, negative inside the mask and positive outside. For the plain half plane
// column 384 is seeded at 0.5, column 383 gets −(0.5 + 1) = −1.5, and column 0, 383 steps further,
// gets −384.5. In an inner row smoothing then turns column 383 into (−2.5 + 2 × −1.5 + 0.5) / 4 =
// −1.25 and column 384 into (−1.5 + 2 × 0.5 + 1.5) / 4 = 0.25. Column 382 stays at −2.5 because
// the values around it lie on a straight line.
TEST(BeachField, DistanceTransformOfHandMadeMasks) {
    struct Cell {
        int row, column;
        double expected;
    };
    struct Row {
        const char *name;
        std::vector<std::uint8_t> mask;
        // The cost of one step across and one step down. They differ when a cell is not square in
        // points; with costs 2 and 1 the seed is half the smaller, 0.5, and the next column is 0.5
        // + 2 = 2.5.
        double xCost, yCost;
        std::vector<Cell> cells;
    };
    // About 0.249, positive because 64 lies below the middle of the grey scale. Grey 127 would
    // give about 0.002 by the same formula, which is why its row expects the 0.05 floor instead.
    const double greySeed = 0.5 - 64 / 255.0; // |64 / 255 − 0.5|
    const Row rows[] = {
        {"half plane: the first outside column is seeded at half a cell, then one cost a cell; row 0 unsmoothed",
         verticalEdge(0), 1, 1,
         {{0, 383, -1.5}, {0, 384, 0.5}, {0, 385, 1.5}, {0, 0, -384.5}, {0, 767, 383.5}}},
        {"half plane smoothed across the kink (inner rows); edge columns keep their value",
         verticalEdge(0), 1, 1,
         {{100, 382, -2.5}, {100, 383, -1.25}, {100, 384, 0.25}, {100, 385, 1.5}, {100, 0, -384.5},
          {431, 383, -1.5}}},
        {"a grey boundary pixel places the edge inside it", verticalEdge(64), 1, 1,
         {{0, 384, greySeed}, {0, 383, -(greySeed + 1)}, {0, 385, greySeed + 1}}},
        {"grey 128 counts as inside: the edge moves one column right", verticalEdge(128), 1, 1,
         {{0, 384, -1.5}, {0, 385, 0.5}}},
        {"grey 127 counts as outside, seeded at the 0.05 floor", verticalEdge(127), 1, 1,
         {{0, 384, 0.05}, {0, 383, -1.05}}},
        {"wide cells: the seed takes the smaller cost, steps across take the x cost", verticalEdge(0), 2, 1,
         {{0, 384, 0.5}, {0, 385, 2.5}, {0, 383, -2.5}}},
        {"horizontal edge: column 0 is seeded from the cell above; smoothed down the rows",
         makeMask([](int row, int) -> std::uint8_t { return row < 216 ? 255 : 0; }), 1, 1,
         {{216, 0, 0.25}, {215, 0, -1.25}, {216, 767, 0.25}, {214, 400, -2.5}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<double> d = BeachField::distances(row.mask, row.xCost, row.yCost);
        // An assertion rather than an expectation, because the loop below indexes the result by
        // cell and a shorter vector would be read out of bounds.
        ASSERT_EQ(d.size(), BeachField::sampleCount);
        for (const Cell &cell : row.cells)
            EXPECT_NEAR(d[at(cell.row, cell.column)], cell.expected, 1e-12) << cell.row << ", " << cell.column;
    }
}

// The range from −256 to 768 is spread over the 65536 sample values as (distance + 256) / 1024 ×
// 65535, so one step is about 0.016 points. Distances outside the range must clamp, since a plain
// conversion to 16 bits would not keep them at the ends.
TEST(BeachField, EncodingSaturatesAndRoundsToNearest) {
    struct Row {
        const char *name;
        double distance;
        std::uint16_t expected;
    };
    const Row rows[] = {
        {"zero: 0.25 × 65535 = 16383.75", 0, 16384},
        {"lower end", -256, 0},
        {"upper end", 768, 65535},
        {"below the range saturates", -1000, 0},
        {"above the range saturates", 1e9, 65535},
        {"one point: 257 / 1024 × 65535 = 16447.75", 1, 16448},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(BeachField::encode(row.distance), row.expected);
    }
    // Decoding and encoding again must return the same sample. Other tests depend on this when
    // they recover a stored sample through distance().
    EXPECT_EQ(BeachField::encode(BeachField::decode(12345)), 12345);
}

// Runs the whole path from icons and theme to stored samples and back to points. Probes along the
// coast allow for the grid and the chamfer approximation, while a tolerance of 0 marks places
// where the value is clamped and the stored sample is therefore known exactly.
TEST(BeachField, FieldOfAState) {
    struct Probe {
        Point point;
        double expected, tolerance;
    };
    struct Row {
        const char *name;
        SceneState state;
        std::vector<Probe> probes;
    };
    // A 100-point icon centred on a 768 × 432 display (one point a cell), margin 0: a circle of radius 71.
    const Rect centred{{334, 166}, {100, 100}};
    // 26.4 points, from the shorter side of 432. That value falls between two samples, so the
    // expectations pass it through encode and decode to get what the field can really hold. For
    // 1440 × 900 the limit is 55, and (55 + 256) / 1024 × 65535 = 19903.7 gives the sample 19904.
    const double forestLimit = 432 * 55 / 900.0;
    const Row rows[] = {
        {"no icons: the beach is open water at the top of the range", stateWith({1440, 900}, {}, std::nullopt),
         {{{0, 0}, 768, 0}, {{720, 450}, 768, 0}}},
        {"no icons, another theme: the clamp limit min(w, h) × 55 / 900",
         stateWith({1440, 900}, {}, std::nullopt, "forest"), {{{720, 450}, BeachField::decode(19904), 0}}},
        {"one icon: land inside the circle, water outside, the coast at the radius",
         stateWith({768, 432}, {centred}, 0),
         {{{384, 216}, -71, 1.5}, {{384 + 81, 216}, 10, 1}, {{384 + 61, 216}, -10, 1}, {{384, 216 - 81}, 10, 1}}},
        {"the margin is distance × 0.47 points", stateWith({768, 432}, {centred}, 100),
         {{{384 + 71 + 47 + 10, 216}, 10, 1}, {{384 + 71 + 47 - 10, 216}, -10, 1}}},
        {"the beach saturates at +768 far from the icons",
         stateWith({4000, 2000}, {{{1950, 950}, {100, 100}}}, 0), {{{1, 1}, 768, 0}}},
        {"the beach saturates at −256 deep inside", stateWith({4000, 2000}, {{{0, 0}, {4000, 2000}}}, 0),
         {{{2000, 1000}, -256, 0}}},
        {"another theme saturates at its limit on both sides", stateWith({768, 432}, {centred}, 0, "forest"),
         {{{1, 1}, BeachField::decode(BeachField::encode(forestLimit)), 0},
          {{384, 216}, BeachField::decode(BeachField::encode(-forestLimit)), 0}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const BeachField field(row.state);
        // The field keeps its values on the grid, so the display size has to be given again to map
        // a point to a cell. It must be the size the field was built for, or the probe lands in
        // another cell.
        for (const Probe &probe : row.probes)
            EXPECT_NEAR(field.distance(probe.point, row.state.size), probe.expected, probe.tolerance)
                << probe.point.x << ", " << probe.point.y;
    }
}

TEST(BeachField, MarginAndLimitFromTheTheme) {
    struct Row {
        const char *name;
        SceneState state;
        double margin, limit;
    };
    const Row rows[] = {
        {"beach without distance: 85 × 0.47", stateWith({1440, 900}, {}, std::nullopt), 39.95, 768},
        {"beach with distance 100", stateWith({1440, 900}, {}, 100), 47, 768},
        {"forest without distance: 72 × 0.62", stateWith({1440, 900}, {}, std::nullopt, "forest"), 44.64, 55},
        {"forest with distance 50", stateWith({1800, 1000}, {}, 50, "forest"), 31, 1000 * 55 / 900.0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto clearance = BeachField::clearance(row.state);
        EXPECT_NEAR(clearance.margin, row.margin, 1e-12);
        EXPECT_NEAR(clearance.limit, row.limit, 1e-12);
    }
}

TEST(BeachField, MaskMapsPointsOntoTheGridWithAntialiasedEdges) {
    // 1536 × 432 points: two points a mask column, one a row. Radius 71 points: 35.5 columns, 71 rows.
    const SceneState state = stateWith({1536, 432}, {{{718, 166}, {100, 100}}}, 0);
    // The icon's centre, (768, 216) in points, falls on column 384 and row 216. The probes sit a
    // few cells on either side of the edge, columns 33 and 38 around 35.5 and rows 68 and 74
    // around 71, so grey edge cells cannot disturb them.
    const auto mask = BeachField::mask(state, 0);
    EXPECT_EQ(mask[at(216, 384)], 255);
    EXPECT_EQ(mask[at(216, 384 + 33)], 255);
    EXPECT_EQ(mask[at(216, 384 + 38)], 0);
    EXPECT_EQ(mask[at(216 + 68, 384)], 255);
    EXPECT_EQ(mask[at(216 + 74, 384)], 0);
    EXPECT_EQ(mask[at(0, 0)], 0);
    int greys = 0;
    // The comparison adds 1 for each byte strictly between 0 and 255. A hard-edged mask would
    // leave the count at 0.
    for (std::uint8_t byte : mask)
        greys += byte > 0 && byte < 255;
    EXPECT_GT(greys, 100) << "the ellipse's edge is antialiased";
}

TEST(BeachField, DistanceAtReadsTheCellHoldingThePoint) {
    // Sample = row × 100 + column, so the sample read names its cell.
    std::vector<std::uint16_t> samples(BeachField::sampleCount);
    // The largest sample is 431 × 100 + 767 = 43867, which still fits in 16 bits.
    for (int row = 0; row < H; ++row)
        for (int column = 0; column < W; ++column)
            samples[at(row, column)] = std::uint16_t(row * 100 + column);
    const BeachField field = BeachField::fromSamples(samples);
    // With two points a cell, {3.9, 5.9} scales to column 1.95 and row 2.95 and truncates to
    // column 1, row 2, sample 201. The far corner scales to column 768 and row 432, one past the
    // end, and has to be clamped to 767 and 431.
    const Size size{1536, 864}; // two points a cell
    struct Row {
        const char *name;
        Point point;
        int row, column;
    };
    const Row rows[] = {
        {"origin", {0, 0}, 0, 0},
        {"truncated, not rounded", {3.9, 5.9}, 2, 1},
        {"right and bottom edges read the last cell", {1536, 864}, 431, 767},
        {"just inside the right edge", {1535.99, 0}, 0, 767},
        {"left of and below the display: nearest edge cell", {-1, 2000}, 431, 0},
        {"far right and above", {1e9, -1e9}, 0, 767},
        {"not a number reads column and row 0", {NAN, NAN}, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // distance() returns points, so encoding the result recovers the stored sample for an
        // exact integer comparison.
        EXPECT_EQ(BeachField::encode(field.distance(row.point, size)), row.row * 100 + row.column);
    }
}

// Each sample is a + (b − a) × fraction, rounded. Going from 20 to 10 at 0.25 gives 17.5 and so
// 18. The row from 0 to 65535 needs the difference worked out in a type wider than 16 signed bits.
TEST(BeachField, MixedRoundsEachSampleHalfAwayFromZero) {
    const auto uniform = [](std::uint16_t value) {
        return BeachField::fromSamples(std::vector<std::uint16_t>(BeachField::sampleCount, value));
    };
    struct Row {
        const char *name;
        std::uint16_t a, b;
        double fraction;
        std::uint16_t expected;
    };
    const Row rows[] = {
        {"fraction 0 is the receiver", 10, 20, 0, 10},
        {"fraction 1 is the other", 10, 20, 1, 20},
        {"1.5 rounds up", 0, 3, 0.5, 2},
        {"17.5 rounds up going down", 20, 10, 0.25, 18},
        {"ends of the range", 0, 65535, 1, 65535},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const BeachField mixed = uniform(row.a).mixed(uniform(row.b), row.fraction);
        ASSERT_EQ(mixed.samples().size(), BeachField::sampleCount);
        // Both inputs are uniform, so the first and last samples show that the mix covers the
        // whole grid.
        EXPECT_EQ(mixed.samples().front(), row.expected);
        EXPECT_EQ(mixed.samples().back(), row.expected);
    }
    // Varied fields show that each sample is mixed with its own counterpart. The values of a stay
    // within 0 to 6 and those of b within 1000 to 1004, so a sample taken from the wrong field
    // cannot go unnoticed.
    std::vector<std::uint16_t> a(BeachField::sampleCount), b(BeachField::sampleCount);
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = std::uint16_t(i % 7);
        b[i] = std::uint16_t(i % 5 + 1000);
    }
    const BeachField first = BeachField::fromSamples(a), second = BeachField::fromSamples(b);
    EXPECT_EQ(first.mixed(second, 0), first);
    EXPECT_EQ(first.mixed(second, 1), second);
}
