#pragma once
// The Forest's picture as data, apart from the GPU: the sprite record the sprite shaders read, the tree
// and undergrowth layout of a state, which plants stand outside the clearings, where each animal and its
// shadow go, and the ordered list of draws of one frame. MetalForest turns these into GPU work; the tests
// read them directly.

#include "Forest/ForestPicture.hpp"
#include "Forest/ForestWildlife.hpp"
#include "SceneSDK/SceneRandom.hpp"
#include "SceneSDK/SceneState.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace veltrane {

// One instance of the sprite shaders (vertex buffer 0), 64 bytes. The GLSL struct in
// Forest/shaders/ForestSprite.glsl matches it field for field.
struct alignas(16) ForestSprite {
    // Plants: foot x, foot y, width, height. Animals and shadows: centre x, centre y, width, height. Points.
    std::array<float, 4> bounds{};
    // u, v, du, dv in the texture (0 … 1); du negative when mirrored; all 0 for a shadow ellipse.
    std::array<float, 4> texCoords{};
    // Plants: kind flag (0 tree, 1 undergrowth), tint (0.89 … 1.09), sway phase (0 … 2π), edge offset
    // (−9 … 9). Animals and shadows: 3, 1, 0, 0.
    std::array<float, 4> traits{};
    // Plants: visibility from, to (mixed by the blend uniform). Animals: opacity twice. Shadows: strength ×
    // opacity twice.
    std::array<float, 2> visibility{};
    // Plants: their crop's index in forestCrops (its slices in a ForestCropSlices table). Others: 0.
    float crop = 0;
    float padding = 0;
};
static_assert(sizeof(ForestSprite) == 64);
static_assert(offsetof(ForestSprite, traits) == 32);
static_assert(offsetof(ForestSprite, visibility) == 48);
static_assert(offsetof(ForestSprite, crop) == 56);

// The uniforms of every pipeline, 32 bytes.
struct ForestUniforms {
    float width = 0, height = 0; // points
    float time = 0;              // seconds
    float blend = 1;             // 0 … 1, the clearings' cross-fade
    float seedPhase = 0;         // Float(seed mod 997) × 0.071
    float night = 0;             // 1 when the state says night, else 0
    // The time the fireflies of each half of the cells show (fireflyTimes in ForestFireflies.hpp).
    std::array<float, 2> fireflyTimes{};
};
static_assert(sizeof(ForestUniforms) == 32);

// The crop of each plant kind in the tree atlas (pixels): kinds 0 … 6 trees, 7 and 8 undergrowth.
struct PixelRect {
    int x, y, width, height;
};
inline constexpr std::size_t forestCropCount = 9;
extern const std::array<PixelRect, forestCropCount> forestCrops;
// The smallest tree atlas that holds every crop.
inline constexpr int forestAtlasMinimumWidth = 1205, forestAtlasMinimumHeight = 1220;

// Where a plant's quad can show anything: each crop cut into forestSlices horizontal slices, top to bottom,
// that together hold every texel lying within `margin` texels (on both axes) of one with any alpha, and
// nothing more than the columns those rows need. Entry 0 is a header: the picture's height in texels and
// `footprint`, the most texels a point may cover for the slices to hold what the sampler reads (the vertex
// stage draws the whole crop beyond it). Entry 1 + crop × forestSlices + slice: left, right, top, bottom as
// fractions of the crop, unmirrored (plants are never mirrored); left == right for a slice that draws
// nothing. Adjacent slices share their row exactly, so no pixel is drawn twice. The vertex stage reads the
// table at vertex buffer 3 and draws each plant as 6 × forestSlices vertices (a triangle list).
inline constexpr int forestSlices = 8;
using ForestCropSlices = std::array<std::array<float, 4>, 1 + forestCropCount * forestSlices>;
ForestCropSlices cropSlices(const ForestPicture &picture, int margin, float footprint);
// Every crop whole in its first slice, the other slices empty: what drawing untrimmed quads draws.
ForestCropSlices wholeCrops();

// The scene unit u = min(width, height) / 900 points.
double sceneUnit(const SceneState &state);

// A tree or undergrowth sprite of `kind` standing at `foot`, `height` points tall, with its tint, sway
// phase and edge offset drawn from `random` (three draws). `atlasWidth` × `atlasHeight`: the tree atlas.
ForestSprite plant(int kind, Point foot, double height, SceneRandom &random, int atlasWidth, int atlasHeight);

// Every tree and undergrowth sprite of a state, sorted by foot y (stable). Empty for a size that is not
// positive and finite.
std::vector<ForestSprite> makeLayout(const SceneState &state, int atlasWidth, int atlasHeight);

// Sets each plant's visibility (from, to) against the clearance `distance` (points): a tree shows when it
// stands at least about 8 u outside a clearing, undergrowth up to about 14 u inside it. With `fading`,
// `from` is what the plant showed at `blend`; otherwise from = to.
void updateVisibility(std::vector<ForestSprite> &layout, const std::function<double(Point)> &distance, double unit,
                      bool fading, double blend);

// The soft ground shadow under an animal.
ForestSprite animalShadow(const ForestWildlife::Pose &pose, double unit);

// What the scene draws with: the blurred atlas, the atlas, the fox's rest sheet, or one animal sheet.
struct ForestTexture {
    enum class Kind { shadows, trees, foxRest, animal } kind = Kind::trees;
    ForestAnimal animal = ForestAnimal::rabbit;
    ForestWildlife::View view = ForestWildlife::View::side;
    friend bool operator==(const ForestTexture &, const ForestTexture &) = default;
};

// The sheet, and the sprite, of one animal pose. `sheetWidth` × `sheetHeight`: that sheet's pixels.
ForestTexture animalTexture(const ForestWildlife::Pose &pose);
ForestSprite animalSprite(const ForestWildlife::Pose &pose, const SceneState &state, int sheetWidth,
                          int sheetHeight);

// One draw of a frame after the ground: `count` plants from `first` out of the plant buffer, or the
// inline `sprites` (at most five), with `texture` at fragment texture 0 and `pass` at vertex buffer 2.
struct ForestDraw {
    int pass = 0;
    ForestTexture texture;
    std::uint32_t first = 0, count = 0;
    std::vector<ForestSprite> sprites; // empty for a draw from the plant buffer
};

// The draws of one frame in order: plant shadows (pass 1), plant contact shadows and animal shadows (pass
// 2), then plants and walkers interleaved by foot y (pass 0), songbirds on top. `plantCount` is the number
// of sprites in the plant buffer (never more than the layout holds); `sheetSize` gives an animal sheet's
// pixel size.
std::vector<ForestDraw> planFrame(const std::vector<ForestSprite> &layout, std::size_t plantCount,
                                  const std::vector<ForestWildlife::Pose> &poses, const SceneState &state,
                                  const std::function<std::array<int, 2>(const ForestTexture &)> &sheetSize);

// The draws of `draws` that can reach the rows from `top` to `bottom` (points): each draw from the plant
// buffer narrowed to the plants whose pass can cover a pixel of those rows (a plant reaches its height above
// its foot, its cast shadow 0.16 of it below, its contact shadow a little either side; `layout` is the plant
// buffer's content, sorted by foot y as makeLayout makes it). Draws of their own sprites are kept whole and
// draws left empty are dropped. Drawing only these into those rows draws what all of `draws` would.
std::vector<ForestDraw> drawsReaching(const std::vector<ForestDraw> &draws, const std::vector<ForestSprite> &layout,
                                      double top, double bottom);

// The same for the rectangle from `left` to `right` and `top` to `bottom` (points), where a draw from the
// plant buffer becomes draws of their own sprites (at most forestInlineSprites each, in the buffer's order)
// holding only the shown plants whose pass can also reach those columns: a small rectangle draws a few
// plants, not every plant of its rows across the screen.
inline constexpr std::size_t forestInlineSprites = 64; // 4 KiB of records, what one inline upload holds
std::vector<ForestDraw> drawsReaching(const std::vector<ForestDraw> &draws, const std::vector<ForestSprite> &layout,
                                      double left, double top, double right, double bottom);

} // namespace veltrane
