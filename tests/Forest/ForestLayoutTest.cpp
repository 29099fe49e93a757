// The Forest's picture as data: counts from the state, the plant layout, plant visibility against the
// clearings, animal sprites and the order of a frame's draws. Expected numbers are worked out by hand from
// the scene's rules (the arithmetic is written next to them).

#include "Forest/ForestLayout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace veltrane;

namespace {

// Passed to makeLayout as the atlas size, which scales crops into texture coordinates, and used as
// the real size of the blank picture in the slice test. Both numbers have to stay at or above
// forestAtlasMinimumWidth and forestAtlasMinimumHeight, or the crops would run past the picture.
constexpr int atlasWidth = 1216, atlasHeight = 1232;

// The seed is fixed, so two calls with the same size give layouts that can be compared sprite by
// sprite. No parameters are set, which leaves makeLayout on its defaults until a test writes one,
// and there are no icons, so no clearings.
SceneState forestState(Size size = {1440, 900}) {
    SceneState state;
    state.theme = Theme::forest();
    state.seed = 480372;
    state.size = size;
    state.insets = {0, 0, 0, 0};
    return state;
}

// A plant's first trait is its kind: 0 for a tree, 1 for undergrowth. The filter keeps the
// layout's order, so tree i of one layout can be set against tree i of another as long as both
// sorted their trees alike.
std::vector<ForestSprite> treesOf(const std::vector<ForestSprite> &layout) {
    std::vector<ForestSprite> trees;
    for (const auto &sprite : layout)
        if (sprite.traits[0] == 0)
            trees.push_back(sprite);
    return trees;
}

// Exact float equality, on purpose without a tolerance: the same seed must give the very same
// tree, and one extra random draw taken before it would change the values.
bool sameSprite(const ForestSprite &a, const ForestSprite &b) {
    return a.bounds == b.bounds && a.texCoords == b.texCoords && a.traits == b.traits && a.visibility == b.visibility;
}

} // namespace

// Guards the independence of trees from the undergrowth setting. If the amount of undergrowth
// changed how many random numbers the trees' sequence uses up, moving that one control would
// reshuffle the whole wood.
TEST(ForestLayout, UndergrowthNeverMovesTheTrees) {
    SceneState full = forestState(), none = forestState(), half = forestState();
    none.parameters["undergrowth"] = 0;
    half.parameters["undergrowth"] = 50;
    const auto withAll = makeLayout(full, atlasWidth, atlasHeight);
    const auto withNone = makeLayout(none, atlasWidth, atlasHeight);
    const auto withHalf = makeLayout(half, atlasWidth, atlasHeight);

    const auto trees = treesOf(withAll);
    ASSERT_FALSE(trees.empty());
    // The sizes are asserted before the loop indexes both lists, since a shorter list would
    // otherwise be read past its end.
    for (const auto *other : {&withNone, &withHalf}) {
        const auto otherTrees = treesOf(*other);
        ASSERT_EQ(otherTrees.size(), trees.size());
        for (std::size_t i = 0; i < trees.size(); ++i)
            EXPECT_TRUE(sameSprite(trees[i], otherTrees[i])) << "tree " << i;
    }
    // The whole layout is counted here, not only its trees: equal sizes mean that nothing but
    // trees is left at 0. The two checks below then require 50 to lie strictly between 0 and 100,
    // so the control thins the undergrowth gradually instead of switching it.
    EXPECT_EQ(withNone.size(), trees.size()) << "no undergrowth at 0";
    EXPECT_GT(withAll.size(), withHalf.size());
    EXPECT_GT(withHalf.size(), withNone.size());
}

// The canopy is a percentage that makeLayout turns into a height factor held between 0.7 and 1.3.
// So 50 gives 0.7 rather than 0.5, and 200 gives 1.3 rather than 2. Heights are compared index by
// index, which works because the order depends on the feet and those do not move with the canopy.
TEST(ForestLayout, CanopyScalesTreeHeightsWithinItsBounds) {
    // No value leaves the parameter out of the state altogether, so the default is exercised as
    // well as the stored numbers.
    const auto heights = [](std::optional<double> canopy) {
        SceneState state = forestState();
        if (canopy)
            state.parameters["canopy"] = *canopy;
        std::vector<float> result;
        // The fourth bound is the plant's height; the second is the y of its foot, not of its top.
        for (const auto &tree : treesOf(makeLayout(state, atlasWidth, atlasHeight)))
            result.push_back(tree.bounds[3]);
        return result;
    };
    const auto plain = heights(std::nullopt), at50 = heights(50), at70 = heights(70), at200 = heights(200);
    EXPECT_EQ(at50, at70) << "both clamp to 0.7";
    ASSERT_EQ(at200.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        EXPECT_NEAR(at200[i] / plain[i], 1.3, 1e-4);
        EXPECT_NEAR(at70[i] / plain[i], 0.7, 1e-4);
    }
    // An absent canopy must equal 100 exactly, not just nearly, so that storing the default
    // changes nothing in the picture.
    EXPECT_EQ(heights(100), plain);
}

// The order by foot is what lets planFrame slot animals between plants by splitting the buffer
// into ranges. The odd sizes check that the grid still surrounds a narrow or a one-point screen.
TEST(ForestLayout, SortedByFootAndCoveringTheScreen) {
    struct Row {
        const char *name;
        Size size;
    } rows[] = {{"desktop", {1440, 900}}, {"tall", {300, 1200}}, {"tiny", {1, 1}}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto layout = makeLayout(forestState(row.size), atlasWidth, atlasHeight);
        ASSERT_FALSE(layout.empty());
        // Equal feet are allowed, so the comparison is not strict.
        for (std::size_t i = 1; i < layout.size(); ++i)
            EXPECT_LE(layout[i - 1].bounds[1], layout[i].bounds[1]);
        // The grid reaches past every edge.
        EXPECT_LT(layout.front().bounds[1], 0);
        // Plants rise from their feet, so the bottom edge is only covered if some stand below it.
        EXPECT_GT(layout.back().bounds[1], row.size.height);
    }
    // A size with no area gives an empty layout rather than a division by zero or an endless grid.
    // The NaN case at the end needs its own check because NaN compares false with everything, so a
    // plain test for zero or less would let it through.
    EXPECT_TRUE(makeLayout(forestState({0, 900}), atlasWidth, atlasHeight).empty());
    // A strip a billion points wide and one point high stays a bounded grid: columns −1 … 1025 (the 1,024
    // cells' cap), rows −1 … 18 (one point is 15 cells of 64 / 900 points), a tree and at most one plant of
    // undergrowth each.
    EXPECT_LE(makeLayout(forestState({1e9, 1}), atlasWidth, atlasHeight).size(), 1027u * 20 * 2);
    EXPECT_TRUE(makeLayout(forestState({std::nan(""), 900}), atlasWidth, atlasHeight).empty());
}

TEST(ForestLayout, PlantCutsItsCropFromTheAtlas) {
    SceneRandom random(7);
    const ForestSprite sprite = plant(3, {10, 20}, 179, random, 1216, 1232);
    // Crop 3 is (48, 451, 346, 358): width 179 × 346 / 358 = 173.
    EXPECT_FLOAT_EQ(sprite.bounds[2], 173);
    // Texture coordinates are an origin and an extent, not two corners, each as a fraction of the
    // atlas: 48 / 1216 = 0.0395 for the left edge and 346 / 1216 = 0.2845 for the width.
    EXPECT_FLOAT_EQ(sprite.texCoords[0], 48.0f / 1216);
    EXPECT_FLOAT_EQ(sprite.texCoords[1], 451.0f / 1232);
    EXPECT_FLOAT_EQ(sprite.texCoords[2], 346.0f / 1216);
    EXPECT_FLOAT_EQ(sprite.texCoords[3], 358.0f / 1232);
    // From state 7: the first draw is (7 × 1664525 + 1013904223) mod 2^32 = 1025555898, / 2^32 = 0.238780…,
    // so the tint is 0.89 + 0.2 × 0.238780 = 0.937756.
    EXPECT_NEAR(sprite.traits[1], 0.937756, 1e-5);
    EXPECT_EQ(sprite.traits[0], 0);
    // Crop 8 is undergrowth, crop 3 above a tree: the kind follows from the crop's index. The
    // generator has moved on by now, which does not matter as only the kind is read.
    EXPECT_EQ(plant(8, {0, 0}, 10, random, 1216, 1232).traits[0], 1);
    // Any atlas of at least the minimum size therefore contains each crop whole, and the
    // coordinates that plant derives stay within 0 … 1.
    for (const PixelRect &crop : forestCrops) {
        EXPECT_LE(crop.x + crop.width, forestAtlasMinimumWidth);
        EXPECT_LE(crop.y + crop.height, forestAtlasMinimumHeight);
    }
}

// Slices are the horizontal bands of a crop that are worth drawing. The test compares them with a
// brute-force search: a texel is needed if any alpha lies within the margin of it in either
// direction. Missing one would clip a plant's edge; covering more would draw empty texels.
TEST(ForestLayout, CropSlicesHoldEveryTexelWithinReachAndLittleElse) {
    // A blank atlas with a small blob inside crop 0, one texel just left of crop 1 (outside it, within
    // reach of its edge), and nothing near crop 2.
    constexpr int margin = 3;
    // The vector starts at zero, so the picture is fully transparent until mark sets a texel's
    // fourth byte, its alpha. Any alpha above zero counts, hence the low 40.
    ForestPicture atlas{atlasWidth, atlasHeight, std::vector<std::uint8_t>(std::size_t(atlasWidth) * atlasHeight * 4)};
    const auto mark = [&](int x, int y) { atlas.rgba[(std::size_t(y) * atlasWidth + x) * 4 + 3] = 40; };
    const PixelRect &blobCrop = forestCrops[0], &edgeCrop = forestCrops[1];
    for (int y = 100; y < 130; ++y)
        for (int x = 50; x < 70; ++x)
            mark(blobCrop.x + x, blobCrop.y + y);
    // With a margin of 3 this texel, at −2 in the crop's own columns, reaches columns −5 … 1. Only
    // 0 and 1 belong to the crop, in rows 197 … 203.
    mark(edgeCrop.x - 2, edgeCrop.y + 200);
    const ForestCropSlices table = cropSlices(atlas, margin, 5);
    // The first entry is a header holding the atlas height and the third argument unchanged. The
    // slices follow it, forestSlices entries for each crop, which is why the lookups below start
    // at 1.
    EXPECT_EQ(table[0][0], atlasHeight);
    EXPECT_EQ(table[0][1], 5);

    for (std::size_t index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        const PixelRect &crop = forestCrops[index];
        // Slices in texels of the crop: left, right, top, bottom.
        std::vector<std::array<int, 4>> slices;
        for (int slice = 0; slice < forestSlices; ++slice) {
            const auto &part = table[1 + index * forestSlices + std::size_t(slice)];
            // The table stores fractions of the crop. Rounding after the multiplication recovers
            // whole texels despite float error.
            slices.push_back({int(std::lround(part[0] * crop.width)), int(std::lround(part[1] * crop.width)),
                              int(std::lround(part[2] * crop.height)), int(std::lround(part[3] * crop.height))});
            if (slice > 0) {
                // The index without the leading 1 is the previous slice's entry. Its bottom must
                // be the identical float, since two nearly equal edges could leave a seam or draw
                // a line twice.
                EXPECT_EQ(part[2], table[index * forestSlices + std::size_t(slice)][3]) << "slices meet exactly";
            }
        }
        // The areas can simply be added because slices follow one another downward without
        // overlap, and a slice with no width or height adds nothing.
        long drawn = 0, needed = 0;
        for (const auto &[left, right, top, bottom] : slices)
            drawn += long(right - left) * (bottom - top);
        for (int y = 0; y < crop.height; ++y)
            for (int x = 0; x < crop.width; ++x) {
                bool reached = false;
                for (int dy = -margin; dy <= margin && !reached; ++dy)
                    for (int dx = -margin; dx <= margin && !reached; ++dx) {
                        // The search runs in atlas coordinates, so alpha outside the crop counts
                        // too. That is how crop 1 gets its 14 texels although nothing is marked
                        // inside it.
                        const int ax = crop.x + x + dx, ay = crop.y + y + dy;
                        reached = ax >= 0 && ay >= 0 && atlas.rgba[(std::size_t(ay) * atlasWidth + ax) * 4 + 3] != 0;
                    }
                if (!reached)
                    continue;
                ++needed;
                // Right and bottom are exclusive, matching the areas summed above.
                EXPECT_TRUE(std::any_of(slices.begin(), slices.end(), [&](const std::array<int, 4> &s) {
                    return x >= s[0] && x < s[1] && y >= s[2] && y < s[3];
                })) << "texel " << x << ", " << y << " is within reach of alpha but in no slice";
            }
        // The blob dilated by the margin on each side: (20 + 6) × (30 + 6); the texel two left of crop 1
        // reaches its first 2 columns over 7 rows.
        const long expected[] = {26 * 36, 2 * 7, 0};
        // The first check tests the search itself against hand arithmetic: the blob gives 26 × 36
        // = 936. With each needed texel already found in a slice, an equal drawn area then proves
        // the slices hold nothing else.
        EXPECT_EQ(needed, expected[index]);
        EXPECT_EQ(drawn, expected[index]) << "the slices draw more than the texels within reach";
    }
}

TEST(ForestLayout, VisibilityAgainstTheClearing) {
    // One plant 100 points tall at (0, 200): the probe is 53 points above its foot. Unit 2.
    const auto sprite = [](float kind, float edge, std::array<float, 2> visibility) {
        ForestSprite s;
        s.bounds = {0, 200, 50, 100};
        s.traits = {kind, 1, 0, edge};
        s.visibility = visibility;
        return s;
    };
    // Thresholds scale with the unit of 2: a tree needs 8 units, so 16 points pass and 15.9 fail,
    // while undergrowth may stand 14 units inside, at −28. The visibility pair is the value to
    // fade from and the target. Without a fade both take the new target. With one, the first
    // becomes the old pair mixed by the blend, so {0, 1} at 0.5 starts from 0.5, and at blend 1
    // {1, 0} starts from 0.
    struct Row {
        const char *name;
        float kind, edge;
        double distance; // points at the probe
        bool fading;
        double blend;
        std::array<float, 2> before, after;
    } rows[] = {
        {"tree just far enough", 0, 0, 16, false, 1, {0, 0}, {1, 1}},
        {"tree too close", 0, 0, 15.9, false, 1, {1, 1}, {0, 0}},
        {"edge offset pushes a tree out", 0, 1, 14, false, 1, {0, 0}, {1, 1}},
        {"undergrowth reaches into the clearing", 1, 0, -28, false, 1, {0, 0}, {1, 1}},
        {"undergrowth too deep", 1, 0, -28.5, false, 1, {1, 1}, {0, 0}},
        {"fade starts from the shown value", 0, 0, -100, true, 0.5, {0, 1}, {0.5f, 0}},
        {"fade with no fade running starts from the target before", 0, 0, 100, true, 1, {1, 0}, {0, 1}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<ForestSprite> layout{sprite(row.kind, row.edge, row.before)};
        Point probe;
        // The distance function returns the row's number wherever it is asked and records the
        // point, so the place of the probe and the threshold are checked separately.
        updateVisibility(
            layout,
            [&](Point p) {
                probe = p;
                return row.distance;
            },
            2, row.fading, row.blend);
        EXPECT_EQ(probe.x, 0);
        EXPECT_NEAR(probe.y, 147, 1e-4);
        EXPECT_EQ(layout[0].visibility, row.after);
    }
}

TEST(ForestAnimals, SpriteFitsTheDrawingTable) {
    // 1440 × 900: u = 1. At y = 450 the depth scale is 0.84 + 0.24 × 0.5 = 0.96.
    const SceneState state = forestState();
    using View = ForestWildlife::View;
    // A walking sheet has three columns and two rows, so frame 4 is column 1 of row 1, at (1/3,
    // 1/2). Mirroring starts at the frame's right edge, 2/3, and gives a negative width while the
    // bounds stay the same. Frame 6 of the fox selects the resting sheet, which has a single row
    // with a column for each view.
    struct Row {
        const char *name;
        ForestWildlife::Pose pose;
        std::array<int, 2> sheet;
        std::array<float, 4> bounds, texCoords;
    } rows[] = {
        // H = 0.96 × 40 / 0.71 = 54.0845; W = H × 180 / 120 = 81.1268; y = 450 + H × (0.5 − 0.835).
        {"fox walking", {ForestAnimal::fox, {100, 450}, View::side, false, 4, 1}, {540, 240},
         {100, 431.88169f, 81.12676f, 54.08451f}, {1 / 3.0f, 0.5f, 1 / 3.0f, 0.5f}},
        {"fox mirrored", {ForestAnimal::fox, {100, 450}, View::side, true, 4, 1}, {540, 240},
         {100, 431.88169f, 81.12676f, 54.08451f}, {2 / 3.0f, 0.5f, -1 / 3.0f, 0.5f}},
        // Rest sheet, column = view (toward 1): H = 0.96 × 40 / 0.74 = 51.8919; W = H × 180 / 120.
        {"fox resting", {ForestAnimal::fox, {100, 450}, View::toward, false, 6, 1}, {540, 120},
         {100, 450 + 51.89189f * (0.5f - 0.87f), 77.83784f, 51.89189f}, {1 / 3.0f, 0, 1 / 3.0f, 1}},
        // Rabbit toward: H = 0.96 × 30 / 0.76 = 37.8947; square frames; x = 100 + H × (0.5 − 0.54).
        {"rabbit approaching", {ForestAnimal::rabbit, {100, 450}, View::toward, false, 2, 0.5}, {360, 240},
         {100 - 37.89474f * 0.04f, 450 + 37.89474f * (0.5f - 0.86f), 37.89474f, 37.89474f},
         {2 / 3.0f, 0, 1 / 3.0f, 0.5f}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const ForestSprite sprite = animalSprite(row.pose, state, row.sheet[0], row.sheet[1]);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(sprite.bounds[i], row.bounds[i], 1e-3) << "bounds " << i;
            EXPECT_NEAR(sprite.texCoords[i], row.texCoords[i], 1e-6) << "texCoords " << i;
        }
        // Kind 3 marks an animal, which drawsReaching's tests rely on to tell walkers from plants;
        // the tint of 1 leaves its colours unchanged in strength.
        EXPECT_EQ(sprite.traits, (std::array<float, 4>{3, 1, 0, 0}));
        EXPECT_EQ(sprite.visibility[0], float(row.pose.opacity));
    }
}

TEST(ForestAnimals, ShadowStrengthAndPlace) {
    using View = ForestWildlife::View;
    // The shade is a strength for the frame times the pose's opacity: a rabbit on the ground at
    // half opacity gives 0.77 × 0.5 = 0.385, and mid-hop it falls to 0.54. Walkers' shadows sit
    // one unit below the feet, here y 20 + 2 = 22, while the songbird's lands 18 units across and
    // 39 down, apart from the bird.
    struct Row {
        const char *name;
        ForestWildlife::Pose pose;
        std::array<float, 4> bounds;
        float shade;
    } rows[] = {
        // u = 2: rabbit width 30 × 0.83 × 2 = 49.8, height 0.29 × that.
        {"rabbit mid-hop", {ForestAnimal::rabbit, {10, 20}, View::side, false, 2, 1}, {10, 22, 49.8f, 14.442f}, 0.54f},
        {"rabbit on the ground", {ForestAnimal::rabbit, {10, 20}, View::side, false, 1, 0.5}, {10, 22, 49.8f, 14.442f},
         0.385f},
        {"fox at rest", {ForestAnimal::fox, {10, 20}, View::side, false, 6, 1}, {10, 22, 66.4f, 19.256f}, 0.77f},
        // Songbird: width 31 × 1.1 × 2 = 68.2, centre (x + 36, y + 78).
        {"songbird", {ForestAnimal::songbird, {10, 20}, View::side, false, 3, 1}, {46, 98, 68.2f, 19.778f}, 0.27f},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const ForestSprite shadow = animalShadow(row.pose, 2);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(shadow.bounds[i], row.bounds[i], 1e-3);
        EXPECT_EQ(shadow.texCoords, (std::array<float, 4>{}));
        EXPECT_NEAR(shadow.visibility[0], row.shade, 1e-6);
        // With the same shade in both values, mixing between them gives that shade at any point of
        // a fade.
        EXPECT_EQ(shadow.visibility[0], shadow.visibility[1]);
    }
}

TEST(ForestFrame, PlantsAndWalkersInterleaveByFootThenBirdsOnTop) {
    std::vector<ForestSprite> layout;
    for (int i = 1; i <= 10; ++i) {
        ForestSprite plant;
        plant.bounds = {0, float(10 * i), 10, 10};
        layout.push_back(plant);
    }
    using View = ForestWildlife::View;
    // The rabbit at 30 follows the plants at 10, 20 and 30, and the fox at 75 follows those at 40
    // … 70, which cuts the ten plants into runs of 3, 4 and 3. The songbird's y of 5 would put it
    // first, yet it is drawn last.
    const std::vector<ForestWildlife::Pose> poses{
        {ForestAnimal::rabbit, {50, 30}, View::side, false, 0, 1}, // a plant at exactly its y comes first
        {ForestAnimal::fox, {50, 75}, View::away, false, 1, 1},
        {ForestAnimal::songbird, {50, 5}, View::side, false, 1, 1},
    };
    // Takes the place of loaded textures: planFrame needs only a sheet's size to work out an
    // animal's frame.
    const auto sizes = [](const ForestTexture &) { return std::array<int, 2>{360, 240}; };
    using Kind = ForestTexture::Kind;
    // A draw either refers to a range of the plant buffer or carries its own sprites. Zero inline
    // sprites means the first kind, and only then are first and count compared.
    struct Step {
        int pass;
        Kind kind;
        std::uint32_t first, count;
        std::size_t inlineSprites;
    };
    const auto check = [](const std::vector<ForestDraw> &draws, const std::vector<Step> &steps) {
        ASSERT_EQ(draws.size(), steps.size());
        for (std::size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE("draw " + std::to_string(i));
            EXPECT_EQ(draws[i].pass, steps[i].pass);
            EXPECT_EQ(draws[i].texture.kind, steps[i].kind);
            EXPECT_EQ(draws[i].sprites.size(), steps[i].inlineSprites);
            if (steps[i].inlineSprites == 0) {
                EXPECT_EQ(draws[i].first, steps[i].first);
                EXPECT_EQ(draws[i].count, steps[i].count);
            }
        }
    };
    {
        SCOPED_TRACE("whole buffer");
        // Shadows come before anything that stands, so none falls over a trunk or an animal. The
        // plants' two shadow passes each take the buffer in one draw, and the three animals share
        // a single one.
        const auto draws = planFrame(layout, layout.size(), poses, forestState(), sizes);
        check(draws, {{1, Kind::shadows, 0, 10, 0},
                      {2, Kind::shadows, 0, 10, 0},
                      {2, Kind::shadows, 0, 0, 3},
                      {0, Kind::trees, 0, 3, 0},
                      {0, Kind::animal, 0, 0, 1},
                      {0, Kind::trees, 3, 4, 0},
                      {0, Kind::animal, 0, 0, 1},
                      {0, Kind::trees, 7, 3, 0},
                      {0, Kind::animal, 0, 0, 1}});
        EXPECT_EQ(draws[8].texture.animal, ForestAnimal::songbird);
        EXPECT_EQ(draws[6].texture.view, View::away);
    }
    {
        SCOPED_TRACE("a buffer shorter than the layout is never read past its end");
        // Only the plants at 10 … 50 exist in this buffer. The fox's run shrinks to 2, and the run
        // after it disappears instead of becoming a draw of count 0.
        const auto draws = planFrame(layout, 5, poses, forestState(), sizes);
        check(draws, {{1, Kind::shadows, 0, 5, 0},
                      {2, Kind::shadows, 0, 5, 0},
                      {2, Kind::shadows, 0, 0, 3},
                      {0, Kind::trees, 0, 3, 0},
                      {0, Kind::animal, 0, 0, 1},
                      {0, Kind::trees, 3, 2, 0},
                      {0, Kind::animal, 0, 0, 1},
                      {0, Kind::animal, 0, 0, 1}});
    }
    {
        SCOPED_TRACE("no plants and no animals");
        // Empty input gives no draws at all, not shadow passes with nothing in them.
        EXPECT_TRUE(planFrame({}, 0, {}, forestState(), sizes).empty());
    }
}

TEST(ForestFrame, DrawsReachingARectangleKeepOnlyThePlantsThatCanCoverIt) {
    // Five 100-point trees, 40 wide, standing on one row (y 300) at x 100, 200, 300, 400 and 500; the one
    // at 400 shows nothing. The rows 290 … 310 meet every pass; each pass's quad reaches its own distance
    // either side of the foot (and a margin of 2).
    std::vector<ForestSprite> layout(5);
    for (std::size_t i = 0; i < layout.size(); ++i) {
        layout[i].bounds = {float(100 + 100 * i), 300, 40, 100};
        layout[i].visibility = {1, 1};
    }
    // Both values are zero, so the tree neither shows now nor is fading in; that is what allows it
    // to be dropped.
    layout[3].visibility = {0, 0};
    const ForestTexture trees{ForestTexture::Kind::trees}, shadows{ForestTexture::Kind::shadows};
    ForestSprite walker;
    walker.traits = {3, 1, 0, 0};
    const std::vector<ForestDraw> draws{{1, shadows, 0, 5, {}}, {2, shadows, 0, 5, {}}, {0, trees, 0, 5, {}},
                                        {0, trees, 0, 0, {walker}}};
    struct Row {
        const char *name;
        double left, right;
        // the feet x kept, by pass (1, 2, 0)
        std::array<std::vector<float>, 3> kept;
    } rows[] = {
        // Pass 0 reaches 20 + 2 (sway) + 2, pass 2 19 + 2, pass 1 24 + 38 + 2 (the lean).
        {"between two trees", 225, 275, {{{200, 300}, {}, {}}}},
        {"the edges of one tree's quads", 120, 130, {{{100}, {100}, {100}}}},
        {"past one tree, under the next one's leaning shadow", 165, 170, {{{200}, {}, {}}}},
        {"a tree that shows nothing is dropped", 390, 410, {{{}, {}, {}}}},
        {"the whole row", 0, 1000, {{{100, 200, 300, 500}, {100, 200, 300, 500}, {100, 200, 300, 500}}}},
    };
    // Traced for 225 … 275: the trees at 200 and 300 reach 224 and 276 in pass 0, and 221 and 279
    // in pass 2, so both miss. In pass 1 they reach 264 and 236 and are kept, while the tree at
    // 100 ends at 164.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::array<std::vector<float>, 3> kept;
        int walkers = 0;
        for (const ForestDraw &draw : drawsReaching(draws, layout, row.left, 290, row.right, 310)) {
            ASSERT_FALSE(draw.sprites.empty()) << "plants come as their own sprites";
            if (draw.sprites.front().traits[0] == 3) {
                ++walkers;
                continue;
            }
            // Passes 1, 2 and 0 go to slots 0, 1 and 2, the order in which they are drawn and in
            // which the table lists them.
            for (const ForestSprite &sprite : draw.sprites)
                kept[std::size_t(draw.pass == 0 ? 2 : draw.pass - 1)].push_back(sprite.bounds[0]);
        }
        EXPECT_EQ(kept, row.kept);
        EXPECT_EQ(walkers, 1) << "an animal's own draw is always kept";
    }

    // A long row is cut into draws of at most forestInlineSprites, in order.
    std::vector<ForestSprite> line(150, layout[0]);
    for (std::size_t i = 0; i < line.size(); ++i)
        line[i].bounds[0] = float(i);
    // All 150 trees lie within the rectangle, so the cut comes from the limit alone. The first
    // sprite of the second draw shows that none is skipped or repeated at the boundary.
    const auto cut = drawsReaching({{0, trees, 0, 150, {}}}, line, 0, 250, 200, 260);
    ASSERT_EQ(cut.size(), 3u);
    EXPECT_EQ(cut[0].sprites.size(), forestInlineSprites);
    EXPECT_EQ(cut[2].sprites.size(), 150 - 2 * forestInlineSprites);
    EXPECT_EQ(cut[1].sprites.front().bounds[0], float(forestInlineSprites));
}

// This form narrows by rows only and keeps plants as ranges of the buffer, unlike the rectangle
// form, which copies the sprites out. Because the layout is sorted by foot, the plants that can
// matter form one run, and first counts from the start of the buffer, not of the draw.
TEST(ForestFrame, DrawsReachingRowsKeepEveryPlantThatCanCoverThem) {
    // Three plants sorted by foot: a 100-point tree standing at y 100, one at 300 and one at 500.
    std::vector<ForestSprite> layout(3);
    for (std::size_t i = 0; i < layout.size(); ++i)
        layout[i].bounds = {50, float(100 + 200 * i), 40, 100};
    const ForestTexture trees{ForestTexture::Kind::trees}, shadows{ForestTexture::Kind::shadows};
    const ForestSprite walker;
    const std::vector<ForestDraw> draws{{1, shadows, 0, 3, {}}, {2, shadows, 0, 3, {}}, {0, trees, 0, 2, {}},
                                        {0, trees, 0, 0, {walker}}, {0, trees, 2, 1, {}}};
    struct Row {
        const char *name;
        double top, bottom;
        // first and count of each plant-buffer draw kept, by pass, then whether the walker's draw is kept
        std::vector<std::array<std::uint32_t, 3>> kept;
    } rows[] = {
        // The tree at 300 reaches up to 200; its cast shadow down to 316, its contact shadow 291 … 305.
        {"a tree whose foot is below the rows reaches up into them", 210, 220, {{0, 1, 1}}},
        {"a cast shadow falls below its foot", 310, 312, {{1, 1, 1}}},
        {"a contact shadow reaches a little above the foot", 292, 294, {{2, 1, 1}, {0, 1, 1}}},
        {"rows far below every plant draw nothing from the buffer", 800, 900, {}},
        {"the whole screen keeps every draw whole", 0, 900, {{1, 0, 3}, {2, 0, 3}, {0, 0, 2}, {0, 2, 1}}},
        {"the split draws are narrowed each on its own", 420, 480, {{0, 2, 1}}},
    };
    // For rows 420 … 480 only the tree at 500 matters, covering 400 … 500. The draw holding plants
    // 0 and 1 vanishes and the one starting at 2 stays whole, so the walker between them keeps its
    // place in the order.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto kept = drawsReaching(draws, layout, row.top, row.bottom);
        std::vector<std::array<std::uint32_t, 3>> ranges;
        int walkers = 0;
        for (const ForestDraw &draw : kept) {
            // Inline sprites identify the walker here, since plants stay in the buffer.
            if (!draw.sprites.empty())
                ++walkers;
            else
                ranges.push_back({std::uint32_t(draw.pass), draw.first, draw.count});
        }
        std::vector<std::array<std::uint32_t, 3>> expected;
        for (const auto &[pass, first, count] : row.kept)
            expected.push_back({pass, first, count});
        EXPECT_EQ(ranges, expected);
        EXPECT_EQ(walkers, 1) << "an animal's own draw is always kept";
    }
}
