#pragma once
// The night's fireflies as the Forest's shaders place them (Forest/shaders/ForestNoise.glsl), worked out on
// the processor: which cells of the 46-unit grid can light anything near a clearing's edge (the only cells
// the firefly pass draws), and the rectangle each lit firefly's glow may reach at a given time (where a
// night frame changes). Both err on the generous side, never the other.

#include "SceneSDK/BeachField.hpp"
#include "SceneSDK/SceneLayers.hpp"
#include "SceneSDK/SceneState.hpp"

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

// The rectangles (points) around the octagon the firefly pass draws for each firefly of `cells` lit at
// `time` (where its glow adds a quarter of a level or more), one a lit firefly.
std::vector<LayerRect> litFireflies(const std::vector<FireflyCell> &cells, const SceneState &state, double time);

// The run of `cells` (as fireflyCells gives them, row by row) whose fireflies can light a point between the
// rows `top` and `bottom` (points) of the state's display: the first cell's index and how many.
struct FireflyRun {
    std::size_t first = 0, count = 0;
};
FireflyRun fireflyRows(const std::vector<FireflyCell> &cells, const SceneState &state, double top, double bottom);

} // namespace veltrane
