#pragma once
// The night's fireflies as the Forest's shaders place them (Forest/shaders/ForestNoise.glsl), worked out on
// the processor: which cells of the 46-unit grid can light anything near a clearing's edge (the only cells
// the firefly pass draws), and the rectangle each lit firefly's glow may reach at a given time (where a
// night frame changes). Both err on the generous side, never the other.

#include "SceneSDK/BeachField.hpp"
#include "SceneSDK/SceneLayers.hpp"
#include "SceneSDK/SceneState.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace veltrane {

// A cell of the fireflies' grid as the firefly vertex shader reads it (16 bytes): its column and row, and
// the most its firefly can light the floor anywhere it reaches (the clearance's and the vignette's share,
// 0 … 1).
struct FireflyCell {
    std::int32_t x = 0, y = 0;
    float light = 0;
    float padding = 0;
};
static_assert(sizeof(FireflyCell) == 16);

// The seed's phase the Forest's shaders offset their noise with (the uniforms' seedPhase).
float forestSeedPhase(const SceneState &state);

// The cells, row by row, that hold a firefly whose glow can light a point on the display (only near a
// clearing's edge of `field`, the state's field).
std::vector<FireflyCell> fireflyCells(const BeachField &field, const SceneState &state);

// A firefly drifts about a pixel a frame and blinks over seconds, so it is drawn anew only fireflySteps
// times a second: the cells whose column and row add up to an even number at one step, the odd ones half a
// step later, so that each frame at 24 a second redraws the glow of half of them. The steps fall midway
// between the frames of a 24-a-second grid started on a whole second, so exactly timed frames (an export's)
// never meet one.
inline constexpr double fireflySteps = 12;

// The time the even cells' fireflies and the odd cells' show at `time`: the last step of each, at or before
// it (the uniforms' fireflyTimes).
std::array<float, 2> fireflyTimes(double time);

// Where the fireflies' glow may differ between the frames at `from` and `to`: the rectangles (points)
// around the octagon the firefly pass draws (where a glow adds a quarter of a level or more) for each
// firefly of `cells` lit at either time that stepped in between, one for each time it is lit.
std::vector<LayerRect> changedFireflies(const std::vector<FireflyCell> &cells, const SceneState &state, double from,
                                        double to);

// The run of `cells` (as fireflyCells gives them, row by row) whose fireflies can light a point between the
// rows `top` and `bottom` (points) of the state's display: the first cell's index and how many.
struct FireflyRun {
    std::size_t first = 0, count = 0;
};
FireflyRun fireflyRows(const std::vector<FireflyCell> &cells, const SceneState &state, double top, double bottom);

} // namespace veltrane
