/*
 * Works out what stands where in the Forest and in which order it is drawn, as plain data without
 * GPU calls. `makeLayout` scatters plants from the state's seed and sorts them by foot,
 * `updateVisibility` then sets which of them show, and `planFrame` cuts the sorted list into runs
 * with the animals between them. The `drawsReaching` overloads trim such a plan to a part of the
 * display and need the same sorted layout, since the draws refer to it by index. `cropSlices`
 * separately measures which parts of each atlas crop hold any alpha.
 */
#include "Forest/ForestLayout.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace veltrane {
namespace {

constexpr double pi = 3.14159265358979323846;

// Plant kind by a draw in [0, 10): kinds 0 … 6 are trees, 7 and 8 undergrowth.
constexpr std::array<int, 10> kindTable{0, 0, 1, 2, 3, 3, 4, 4, 5, 6};

struct Drawing {
    double size, fill, foot, across; // body size (units), share of the frame height, foot fractions
};

Drawing drawingOf(const ForestWildlife::Pose &pose) {
    using View = ForestWildlife::View;
    const View view = pose.view;
    switch (pose.animal) {
    case ForestAnimal::rabbit:
        return view == View::side ? Drawing{30, 0.64, 0.824, 0.5}
                                  : view == View::toward ? Drawing{30, 0.76, 0.86, 0.54} : Drawing{30, 0.77, 0.87, 0.5};
    case ForestAnimal::fox:
        // Frame 6 has its own sheet, so it is tested before the view. animalTexture makes the same
        // test, and the two must agree or the resting fox gets the wrong scale.
        if (pose.frame == 6)
            return {40, 0.74, 0.87, 0.5};
        return view == View::side ? Drawing{40, 0.71, 0.835, 0.5}
                                  : view == View::toward ? Drawing{40, 0.9, 0.945, 0.55} : Drawing{40, 0.77, 0.87, 0.5};
    case ForestAnimal::squirrel:
        return view == View::side ? Drawing{27, 0.67, 0.873, 0.5}
                                  : view == View::toward ? Drawing{27, 0.79, 0.87, 0.54} : Drawing{27, 0.77, 0.87, 0.5};
    case ForestAnimal::songbird:
        return view == View::side ? Drawing{31, 0.65, 0.53, 0.56} : Drawing{31, 0.76, 0.64, 0.58};
    }
    return {30, 0.64, 0.824, 0.5};
}

} // namespace

// Crops in pixels of the full-size atlas, indexed by plant kind, so the order must match kindTable
// and the kinds 7 and 8 that makeLayout asks for. Together they reach to x = 1205 and y = 1220,
// which the atlas has to cover.
const std::array<PixelRect, forestCropCount> forestCrops{{
    {91, 46, 259, 360},
    {513, 64, 228, 342},
    {957, 39, 170, 369},
    {48, 451, 346, 358},
    {463, 468, 326, 335},
    {868, 462, 337, 342},
    {127, 862, 182, 358},
    {442, 925, 363, 259},
    {881, 945, 308, 220},
}};

// Finds the columns with alpha in each row of a crop, then cuts the crop into `forestSlices` bands
// and gives each the narrowest span that covers its alpha and the margin. An entry is left, right,
// top and bottom as fractions of the crop. Slice s of crop i is at 1 + i × forestSlices + s, after
// one entry that holds the picture's height and the footprint.
ForestCropSlices cropSlices(const ForestPicture &picture, int margin, float footprint) {
    ForestCropSlices table{};
    table[0] = {float(picture.height), footprint, 0, 0};
    const auto alphaAt = [&](int x, int y) { return picture.rgba[(std::size_t(y) * picture.width + x) * 4 + 3]; };
    for (std::size_t index = 0; index < forestCrops.size(); ++index) {
        const PixelRect &crop = forestCrops[index];
        // Each row's alpha columns within reach of the crop (the sampler may read a little outside it).
        const int x0 = std::max(crop.x - margin, 0), x1 = std::min(crop.x + crop.width + margin, picture.width);
        const int y0 = std::max(crop.y - margin, 0), y1 = std::min(crop.y + crop.height + margin, picture.height);
        // A row without alpha keeps INT_MAX and INT_MIN, which change nothing when the minimum and
        // maximum over several rows are taken.
        std::vector<std::pair<int, int>> columns(std::size_t(std::max(y1 - y0, 0)), {INT_MAX, INT_MIN});
        int firstRow = INT_MAX, lastRow = INT_MIN;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (alphaAt(x, y) != 0) {
                    auto &[left, right] = columns[std::size_t(y - y0)];
                    left = std::min(left, x);
                    right = std::max(right, x);
                    firstRow = std::min(firstRow, y);
                    lastRow = std::max(lastRow, y);
                }
        if (firstRow > lastRow)
            continue; // nothing to draw: every slice stays empty
        const int top = std::max(firstRow - margin, crop.y);
        const int bottom = std::min(lastRow + 1 + margin, crop.y + crop.height);
        for (int slice = 0; slice < forestSlices; ++slice) {
            // Multiplying before dividing makes each slice start exactly where the last one ended,
            // with the rounding spread out. Ten rows in four slices, for example, would be cut at
            // 0, 2, 5, 7 and 10, with no gap or overlap.
            const int from = top + (bottom - top) * slice / forestSlices;
            const int to = top + (bottom - top) * (slice + 1) / forestSlices;
            int left = INT_MAX, right = INT_MIN;
            // Rows up to `margin` outside the slice count too, because filtering near the slice's
            // edge can read them.
            for (int y = std::max(from - margin, y0); y < std::min(to + margin, y1); ++y) {
                left = std::min(left, columns[std::size_t(y - y0)].first);
                right = std::max(right, columns[std::size_t(y - y0)].second);
            }
            const float rowTop = float(from - crop.y) / float(crop.height);
            const float rowBottom = float(to - crop.y) / float(crop.height);
            auto &entry = table[1 + index * forestSlices + std::size_t(slice)];
            // The slice is empty if no row in reach has alpha, or if the crop has fewer rows than
            // slices and this one got none. Equal left and right edges give it no width.
            if (left > right || from == to) {
                entry = {0, 0, rowTop, rowBottom};
                continue;
            }
            // `right` is the last column with alpha, so 1 is added to reach its far edge. For the
            // first crop (x 91, width 259) and margin 8, columns 120 to 200 widen to 112 to 209,
            // or fractions of about 0.08 to 0.46.
            left = std::max(left - margin, crop.x);
            right = std::min(right + 1 + margin, crop.x + crop.width);
            entry = {float(left - crop.x) / float(crop.width), float(right - crop.x) / float(crop.width), rowTop,
                     rowBottom};
        }
    }
    return table;
}

ForestCropSlices wholeCrops() {
    ForestCropSlices table{};
    table[0] = {1, std::numeric_limits<float>::max(), 0, 0};
    // Only the first slice of each crop is filled and it spans the whole crop. The others stay
    // zero and so cover nothing.
    for (std::size_t index = 0; index < forestCrops.size(); ++index)
        table[1 + index * forestSlices] = {0, 1, 0, 1};
    return table;
}

double sceneUnit(const SceneState &state) { return std::min(state.size.width, state.size.height) / 900; }

// A setting that is absent means the full limit, not zero. Fractions are cut off, so 57.9 gives
// 57.
int count(const SceneState &state, const std::string &key, int limit) {
    const auto found = state.parameters.find(key);
    if (found == state.parameters.end())
        return limit;
    const double value = found->second;
    if (!(value > 0)) // also NaN
        return 0;
    // Tested before the conversion, since turning a huge or infinite double into an int is
    // undefined.
    if (value >= limit)
        return limit;
    return int(value);
}

// The first two bounds are the plant's foot, unlike an animal's, which are its centre. The width
// follows the crop's shape: kind 0 (259 × 360) at height 120 is about 86.3 wide.
ForestSprite plant(int kind, Point foot, double height, SceneRandom &random, int atlasWidth, int atlasHeight) {
    const PixelRect &crop = forestCrops[std::size_t(kind)];
    ForestSprite sprite;
    sprite.bounds = {float(foot.x), float(foot.y), float(height * crop.width / crop.height), float(height)};
    sprite.texCoords = {float(double(crop.x) / atlasWidth), float(double(crop.y) / atlasHeight),
                        float(double(crop.width) / atlasWidth), float(double(crop.height) / atlasHeight)};
    const float flag = kind >= 7 ? 1.0f : 0.0f;
    // These three draws come from the generator that also places the plants, so changing their
    // number or order changes every later plant of the same seed.
    const double tint = random.next(0.89, 1.09);
    const double sway = random.next(0, 2 * pi);
    const double edge = random.next(-9, 9);
    // The first trait tells trees (0) from undergrowth (1). The last shifts the distance at which
    // updateVisibility shows this plant by up to 9 units, so the clearing's edge is uneven.
    sprite.traits = {flag, float(tint), float(sway), float(edge)};
    sprite.visibility = {1, 1};
    sprite.crop = float(kind);
    return sprite;
}

std::vector<ForestSprite> makeLayout(const SceneState &state, int atlasWidth, int atlasHeight) {
    const double width = state.size.width, height = state.size.height;
    std::vector<ForestSprite> layout;
    // The comparisons are written so that a NaN size also gives an empty layout.
    if (!(width > 0 && height > 0 && std::isfinite(width) && std::isfinite(height)))
        return layout;
    const double u = sceneUnit(state);
    const auto canopy = state.parameters.find("canopy");
    // A percentage held to 70 … 130: a setting of 150 makes the trees 1.3 times as high, and an
    // absent one leaves them as they are.
    const double c = canopy == state.parameters.end() ? 1.0 : std::clamp(canopy->second / 100, 0.7, 1.3);
    const int undergrowth = count(state, "undergrowth", 100);
    const double cw = 78 * u, ch = 64 * u;
    // Clamped before conversion: a display thousands of times wider than tall is outside the contract, and
    // must not overflow the count or ask for millions of sprites.
    constexpr double maximumCells = 1024;
    const int cols = int(std::min(std::ceil(width / cw), maximumCells));
    const int rows = int(std::min(std::ceil(height / ch), maximumCells));

    SceneRandom random(state.seed);
    // Room for the worst case of two sprites a cell. At 1920 × 1080 there are 21 columns and 15
    // rows, so 20 × 24 × 2 = 960 sprites.
    layout.reserve(std::size_t(rows + 5) * std::size_t(cols + 3) * 2);
    // The grid goes further past the bottom than past the top, because a plant rises from its foot
    // and one standing below the display can still show its crown.
    for (int row = -1; row <= rows + 3; ++row) {
        const double shift = (row & 1) ? 0.5 : 0;
        for (int col = -1; col <= cols + 1; ++col) {
            const Point foot{cw * (col + shift) + cw * random.next(-0.32, 0.32), ch * row + ch * random.next(-0.4, 0.4)};
            const double depth = std::clamp(foot.y / height, 0.0, 1.0);
            // Kinds 0, 3 and 4 appear twice in the table and are twice as likely. A draw of 0.47
            // picks entry 4, which is kind 3. The minimum keeps a product that reaches 10 inside
            // the table.
            const int kind = kindTable[std::min(std::size_t(10 * random.next()), kindTable.size() - 1)];
            // Trees grow towards the bottom of the display: at canopy 100 and a factor of 1, from
            // 102 units at the top to 154 at the bottom.
            const double treeHeight = c * random.next(0.78, 1.17) * u * (102 + 52 * depth);
            layout.push_back(plant(kind, foot, treeHeight, random, atlasWidth, atlasHeight));

            // The undergrowth's draws are taken whether or not it is shown, so its setting never moves a tree.
            const double r8 = random.next();
            if (r8 < 0.79) {
                const bool fern = random.next() < 0.58;
                // The foot lies 18 to 45 units below the tree's, so after sorting the undergrowth
                // is drawn later than its tree.
                const Point base{foot.x + u * random.next(-38, 38), foot.y + u * random.next(18, 45)};
                const double size = (0.76 + 0.28 * depth) * u * (fern ? 20 : 11) * (1 + random.next());
                const ForestSprite sprite = plant(fern ? 7 : 8, base, size, random, atlasWidth, atlasHeight);
                // The same draw decides whether the plant exists and whether it is shown. At a
                // setting of 50 the bound is 0.395, which keeps half the candidates, and a higher
                // setting only adds to those already there.
                if (r8 < 0.79 * undergrowth / 100)
                    layout.push_back(sprite);
            }
        }
    }
    // Plants lower on the display must be drawn later to cover those behind. planFrame and the
    // searches in drawsReaching depend on this order, and the stable sort keeps plants with equal
    // feet in the order they were made.
    std::stable_sort(layout.begin(), layout.end(),
                     [](const ForestSprite &a, const ForestSprite &b) { return a.bounds[1] < b.bounds[1]; });
    return layout;
}

void updateVisibility(std::vector<ForestSprite> &layout, const std::function<double(Point)> &distance, double u,
                      bool fading, double blend) {
    for (ForestSprite &sprite : layout) {
        const float probeY = sprite.bounds[1] - 0.53f * sprite.bounds[3];
        // Measured a little above the plant's middle rather than at its foot, and converted to
        // units, so `u` must not be zero.
        const double d = distance({sprite.bounds[0], probeY}) / u + sprite.traits[3];
        const bool tree = sprite.traits[0] == 0;
        // Undergrowth shows from a distance 22 units smaller than trees do, so it fills the rim of
        // the clearing.
        const float target = (tree && d >= 8) || (!tree && d >= -14) ? 1.0f : 0.0f;
        // A fade starts from what is visible at `blend` of the previous one, so a change halfway
        // does not jump. A tree going from 0 to 1 at blend 0.25 that must now vanish gets the pair
        // 0.25 and 0.
        const float from = fading ? sprite.visibility[0] + float(blend) * (sprite.visibility[1] - sprite.visibility[0])
                                  : target;
        sprite.visibility = {from, target};
    }
}

ForestSprite animalShadow(const ForestWildlife::Pose &pose, double u) {
    const bool bird = pose.animal == ForestAnimal::songbird;
    const bool crouched = (pose.animal == ForestAnimal::rabbit || pose.animal == ForestAnimal::squirrel) &&
                          (pose.frame == 2 || pose.frame == 3);
    // The strength is scaled by the pose's opacity, so the shadow fades with its animal: 0.77 at
    // half opacity gives 0.385.
    const double strength = bird ? 0.27 : crouched ? 0.54 : 0.77;
    const double width = bodySize(pose.animal) * (bird ? 1.1 : 0.83) * u;
    // The songbird's shadow lies well to the right of and below it, as for something in the air.
    // Other animals have theirs one unit below their point.
    const Point centre = bird ? Point{pose.point.x + 18 * u, pose.point.y + 39 * u} : Point{pose.point.x, pose.point.y + u};
    ForestSprite sprite;
    sprite.bounds = {float(centre.x), float(centre.y), float(width), float(0.29 * width)};
    sprite.traits = {3, 1, 0, 0};
    const float shade = float(strength * pose.opacity);
    // Both ends of the visibility pair are equal, so the shade is the same at any point of a plant
    // fade.
    sprite.visibility = {shade, shade};
    return sprite;
}

ForestTexture animalTexture(const ForestWildlife::Pose &pose) {
    if (pose.animal == ForestAnimal::fox && pose.frame == 6)
        return {ForestTexture::Kind::foxRest, pose.animal, pose.view};
    return {ForestTexture::Kind::animal, pose.animal, pose.view};
}

ForestSprite animalSprite(const ForestWildlife::Pose &pose, const SceneState &state, int sheetWidth, int sheetHeight) {
    const bool rest = animalTexture(pose).kind == ForestTexture::Kind::foxRest;
    const int rows = rest ? 1 : 2;
    // Ordinary sheets have three columns and two rows, so frame 4 is column 1 of row 1. The rest
    // sheet has a single row with one column for each view, chosen by the view's value.
    const int column = rest ? int(pose.view) : pose.frame % 3, row = rest ? 0 : pose.frame / 3;
    const Drawing drawing = drawingOf(pose);
    const double u = sceneUnit(state);
    const double k = 0.84 + 0.24 * std::clamp(pose.point.y / state.size.height, 0.0, 1.0);
    // Scales the frame so that the body, not the frame, has the wanted size. For a rabbit from the
    // side halfway down the display `k` is 0.96, and with a unit of 1 point the frame is 0.96 × 30
    // / 0.64 = 45 points high.
    const double H = k * drawing.size * u / drawing.fill;
    const double frameWidth = sheetWidth / 3.0, frameHeight = double(sheetHeight) / rows;
    const double W = H * frameWidth / frameHeight;
    // Moves the centre so that the drawing's foot falls on the pose's point. Mirroring moves the
    // foot to the other side of the frame, so the horizontal shift changes sign.
    const double x = pose.point.x + W * (pose.mirrored ? drawing.across - 0.5 : 0.5 - drawing.across);
    const double y = pose.point.y + H * (0.5 - drawing.foot);
    ForestSprite sprite;
    sprite.bounds = {float(x), float(y), float(W), float(H)};
    // A mirrored frame starts at its right edge and has a negative width: column 1 starts at 2/3
    // and runs back by 1/3.
    sprite.texCoords = {float((column + (pose.mirrored ? 1 : 0)) / 3.0), float(double(row) / rows),
                        float(pose.mirrored ? -1 / 3.0 : 1 / 3.0), float(1.0 / rows)};
    sprite.traits = {3, 1, 0, 0};
    sprite.visibility = {float(pose.opacity), float(pose.opacity)};
    return sprite;
}

// Puts both shadow passes first, then plants and ground animals from back to front, then the
// songbirds. A plant draw is a range of `layout`, while an animal draw carries its own sprite.
// `start` only moves forward, so ground poses should come in ascending y: one that lies higher
// than its predecessor is still drawn after it.
std::vector<ForestDraw> planFrame(const std::vector<ForestSprite> &layout, std::size_t plantCount,
                                  const std::vector<ForestWildlife::Pose> &poses, const SceneState &state,
                                  const std::function<std::array<int, 2>(const ForestTexture &)> &sheetSize) {
    const auto count = std::uint32_t(std::min(plantCount, layout.size()));
    const ForestTexture shadows{ForestTexture::Kind::shadows}, trees{ForestTexture::Kind::trees};
    const double u = sceneUnit(state);
    std::vector<ForestDraw> draws;
    const auto plants = [&](int pass, const ForestTexture &texture, std::uint32_t first, std::uint32_t end) {
        if (end > first)
            draws.push_back({pass, texture, first, end - first, {}});
    };
    const auto animal = [&](const ForestWildlife::Pose &pose) {
        const ForestTexture texture = animalTexture(pose);
        const auto [width, height] = sheetSize(texture);
        draws.push_back({0, texture, 0, 0, {animalSprite(pose, state, width, height)}});
    };

    plants(1, shadows, 0, count);
    plants(2, shadows, 0, count);
    std::vector<ForestSprite> animalShadows;
    for (const auto &pose : poses)
        animalShadows.push_back(animalShadow(pose, u));
    if (!animalShadows.empty())
        draws.push_back({2, shadows, 0, 0, animalShadows});

    std::uint32_t start = 0;
    for (const auto &pose : poses) {
        if (pose.animal == ForestAnimal::songbird)
            continue;
        const float y = float(pose.point.y);
        std::uint32_t end = start;
        // A plant whose foot is level with the animal is drawn before it, so the animal covers it.
        // With feet at 100, 200 and 300 and an animal at 200, two plants come first and the third
        // follows.
        while (end < count && !(layout[end].bounds[1] > y))
            ++end;
        plants(0, trees, start, end);
        animal(pose);
        start = end;
    }
    plants(0, trees, start, count);
    // Songbirds come after the last plants whatever their height on the display, so no tree covers
    // them.
    for (const auto &pose : poses)
        if (pose.animal == ForestAnimal::songbird)
            animal(pose);
    return draws;
}

// Narrows each plant run to the feet that can matter for the rows from `top` to `bottom`, by
// binary search on the sorted layout. The tallest plant sets the reach for all, so a run may keep
// plants that miss the strip but loses none within that reach.
std::vector<ForestDraw> drawsReaching(const std::vector<ForestDraw> &draws, const std::vector<ForestSprite> &layout,
                                      double top, double bottom) {
    float tallest = 0;
    for (const ForestSprite &sprite : layout)
        tallest = std::max(tallest, sprite.bounds[3]);
    // How far above (first) and below (second) its foot a plant's quad reaches in each pass, at its tallest,
    // with a margin for filtered edges; the vertex stage draws the quads these come from.
    constexpr double margin = 2;
    const std::array<std::pair<double, double>, 3> reach{{{tallest, 0}, {0, 0.16 * tallest}, {0.087 * tallest, 0.053 * tallest}}};
    const auto firstFootFrom = [&](double y) {
        return std::uint32_t(std::partition_point(layout.begin(), layout.end(),
                                                  [y](const ForestSprite &sprite) { return sprite.bounds[1] < y; }) -
                             layout.begin());
    };
    std::vector<ForestDraw> result;
    for (const ForestDraw &draw : draws) {
        // Draws that carry their own sprites do not refer to the layout and pass through whole, as
        // do passes without an entry in `reach`.
        if (!draw.sprites.empty() || draw.pass < 0 || draw.pass > 2) {
            result.push_back(draw);
            continue;
        }
        const auto [above, below] = reach[std::size_t(draw.pass)];
        // Plants whose foot lies from `top - below` to `bottom + above` (the layout is sorted by foot y).
        const std::uint32_t first = std::max(draw.first, firstFootFrom(top - below - margin));
        // With the tallest plant at 200 and rows 300 to 400, pass 1 reaches 32 below the foot and
        // keeps feet from 266 up to, but not including, 402.
        const std::uint32_t end = std::min(draw.first + draw.count, firstFootFrom(bottom + above + margin));
        // The counts are unsigned, so the ends are compared before subtracting: a run wholly
        // outside the strip can have `end` below `first`.
        if (end > first)
            result.push_back({draw.pass, draw.texture, first, end - first, {}});
    }
    return result;
}

// Filtering by x leaves gaps that a single index range cannot describe, so the remaining plants
// are copied into the draws themselves, still in layout order.
std::vector<ForestDraw> drawsReaching(const std::vector<ForestDraw> &draws, const std::vector<ForestSprite> &layout,
                                      double left, double top, double right, double bottom) {
    constexpr double margin = 2;
    std::vector<ForestDraw> result;
    for (ForestDraw &draw : drawsReaching(draws, layout, top, bottom)) {
        if (!draw.sprites.empty()) {
            result.push_back(std::move(draw));
            continue;
        }
        ForestDraw part{draw.pass, draw.texture, 0, 0, {}};
        for (std::uint32_t i = draw.first; i < draw.first + draw.count; ++i) {
            const ForestSprite &plant = layout[i];
            // Both ends of the fade are zero, so the plant cannot show at any blend and needs no
            // quad.
            if (plant.visibility[0] <= 0 && plant.visibility[1] <= 0)
                continue;
            // How far the pass's quad reaches either side of the foot: the sway (1 % of a tree's height,
            // 2 % of undergrowth's), the cast shadow's lean (0.36 of the height) and widening (1.2 ×).
            const double width = plant.bounds[2], height = plant.bounds[3];
            // In pass 1 a plant 80 wide and 120 high reaches 0.6 × 80 + 0.38 × 120 = 93.6 points
            // to either side, against 42.4 in pass 0.
            const double reach = draw.pass == 1   ? 0.6 * width + 0.38 * height
                                 : draw.pass == 2 ? 0.475 * width
                                                  : 0.5 * width + 0.02 * height;
            const double x = plant.bounds[0];
            if (x + reach + margin < left || x - reach - margin > right)
                continue;
            part.sprites.push_back(plant);
            // A draw holds at most `forestInlineSprites` sprites, so a full one is copied out and
            // `part` is emptied and filled again with the same pass and texture. The draws stay in
            // sequence, which keeps the overlaps right.
            if (part.sprites.size() == forestInlineSprites) {
                result.push_back(part);
                part.sprites.clear();
            }
        }
        if (!part.sprites.empty())
            result.push_back(std::move(part));
    }
    return result;
}

} // namespace veltrane
