#include "Forest/ForestFireflies.hpp"

#include "Forest/ForestLayout.hpp"

#include <algorithm>
#include <cmath>

namespace veltrane {
namespace {

// The grid and how far a firefly wanders from its cell's centre, in units (ForestNoise.glsl).
constexpr double cell = 46, wander = 0.35 * cell;
// What the processor's arithmetic may differ from the device's by: in the hash, in a blink's phase, and in
// a firefly's place (units).
constexpr float hashSlack = 0.02f, blinkSlack = 0.02f;
constexpr double placeSlack = 2;

float fract(float v) { return v - std::floor(v); }

// The shaders' hash, in single precision as they take it.
float hash(float x, float y) {
    float px = fract(x * 123.34f), py = fract(y * 456.21f);
    const float dot = px * (px + 45.32f) + py * (py + 45.32f);
    px += dot;
    py += dot;
    return fract(px * py);
}

double smoothstep(double from, double to, double x) {
    const double t = std::clamp((x - from) / (to - from), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// How much fireflies show at clearance `d` (units), and the most over clearances from `low` to `high`.
double fireflyReach(double d) {
    const double x = d - 10;
    return 1 - smoothstep(5, x > 0 ? 35 : 55, std::abs(x));
}
double mostReach(double low, double high) { return fireflyReach(std::clamp(10.0, low, high)); }

// How far (units) the glow of a firefly reaches while it adds a quarter of a level or more, where it shines
// `blink` over a floor it lights at most `light`, both terms taken at their widest: no nearer than
// forestFireflyVertex.vert's octagon reaches.
double glowReach(double blink, double light) {
    const double brightest = blink * light * 1.45 * 0.95 * 255;
    return std::sqrt(140 * std::log(std::max(brightest * 4, 1.0)));
}

// How far (units) forestFireflyVertex.vert's octagon around a firefly shining `blink` over a floor it lights
// at most `light` reaches from its centre, by the same formula.
double octagonReach(double blink, double light) {
    const double brightest = blink * light * 0.95 * 255;
    const double near = std::sqrt(140 * std::log(std::max(brightest * 4 * 1.45, 1.0)));
    const double wide = std::sqrt(140 * std::log(std::max(brightest * 4 * 0.45 * 1.0001, 1.0)));
    return std::max(wide, std::min(near, 10.0));
}

// How far (points) from its cell's centre a firefly can light anything: its wander and its brightest glow.
double fireflyExtent(double unit) { return (wander + glowReach(1, 1) + placeSlack) * unit; }

// Adds to `rects` the rectangle (points) around the octagon the firefly pass draws for the firefly of cell
// `c` at time `t`, if it is lit then.
void litFirefly(const FireflyCell &c, const SceneState &state, float t, std::vector<LayerRect> &rects) {
    const double u = sceneUnit(state);
    const float seedPhase = forestSeedPhase(state);
    const float h = hash(float(c.x) + seedPhase * 13.0f, float(c.y) + seedPhase * 7.0f);
    if (h < 0.35f - hashSlack)
        return;
    const double blink = smoothstep(0.55, 1, std::sin(t * (0.8f + h) + h * 30.0f) * 0.5 + 0.5 + blinkSlack);
    if (!(blink > 0))
        return;
    const double reach = octagonReach(blink, c.light) + placeSlack;
    const double x = (c.x + 0.5 + 0.35 * std::sin(t * (0.3f + h) + h * 40.0f)) * cell;
    const double y = (c.y + 0.5 + 0.35 * std::cos(t * (0.25f + 0.5f * h) + h * 17.0f)) * cell;
    rects.push_back({(x - reach) * u, (y - reach) * u, (x + reach) * u, (y + reach) * u});
}

} // namespace

float forestSeedPhase(const SceneState &state) { return float(state.seed % 997) * 0.071f; }

std::vector<FireflyCell> fireflyCells(const BeachField &field, const SceneState &state) {
    const double u = sceneUnit(state), width = state.size.width, height = state.size.height;
    if (!(u > 0 && width > 0 && height > 0))
        return {};
    constexpr int columns = BeachField::columns, rows = BeachField::rows;
    // The samples a span of points reads (bilinear: a sample beyond each end).
    const auto samples = [](double from, double to, double extent, int count) {
        const int first = std::clamp(int(std::floor(from / extent * count - 0.5)), 0, count - 1);
        const int last = std::clamp(int(std::floor(to / extent * count + 0.5)), 0, count - 1);
        return std::pair{first, last};
    };
    const float seedPhase = forestSeedPhase(state);
    const float seedX = seedPhase * 13.0f, seedY = seedPhase * 7.0f;
    // The glow at full light and brightness.
    const double extent = fireflyExtent(u);

    std::vector<FireflyCell> cells;
    // A cell's firefly lights the cell and its neighbours: the grid reaches one cell past the display.
    const int lastX = int(std::floor(width / u / cell)) + 1, lastY = int(std::floor(height / u / cell)) + 1;
    for (int y = -1; y <= lastY; ++y)
        for (int x = -1; x <= lastX; ++x) {
            if (hash(float(x) + seedX, float(y) + seedY) < 0.35f - hashSlack)
                continue;
            const double centreX = (x + 0.5) * cell * u, centreY = (y + 0.5) * cell * u;
            const double left = std::max(centreX - extent, 0.0), right = std::min(centreX + extent, width);
            const double top = std::max(centreY - extent, 0.0), bottom = std::min(centreY + extent, height);
            if (!(right > left && bottom > top))
                continue;
            const auto [x0, x1] = samples(left, right, width, columns);
            const auto [y0, y1] = samples(top, bottom, height, rows);
            double low = HUGE_VAL, high = -HUGE_VAL;
            for (int row = y0; row <= y1; ++row)
                for (int column = x0; column <= x1; ++column) {
                    const double d = BeachField::decode(field.samples()[std::size_t(row) * columns + column]);
                    low = std::min(low, d);
                    high = std::max(high, d);
                }
            // The vignette is brightest at the point nearest the middle.
            const double dx = std::clamp(0.5, left / width, right / width) - 0.5;
            const double dy = std::clamp(0.5, top / height, bottom / height) - 0.5;
            const double vignette = 1 - 0.56 * (dx * dx + dy * dy);
            // A unit of slack for the filtering between samples, and a little for the floor's 8 bits.
            const double light = std::min(mostReach(low / u - 1, high / u + 1) * vignette + 0.004, 1.0);
            if (light > 0.004 + 1e-9)
                cells.push_back({x, y, float(light), 0});
        }
    return cells;
}

std::array<float, 2> fireflyTimes(double time) {
    std::array<float, 2> times{};
    for (std::size_t half = 0; half < 2; ++half) {
        const double offset = 0.25 + 0.5 * double(half);
        times[half] = float((std::floor(time * fireflySteps - offset) + offset) / fireflySteps);
    }
    return times;
}

std::vector<LayerRect> changedFireflies(const std::vector<FireflyCell> &cells, const SceneState &state, double from,
                                        double to) {
    const std::array<float, 2> before = fireflyTimes(from), after = fireflyTimes(to);
    std::vector<LayerRect> rects;
    for (const std::array<float, 2> &times : {before, after})
        for (const FireflyCell &c : cells) {
            const std::size_t half = std::size_t(c.x + c.y) & 1;
            if (before[half] != after[half])
                litFirefly(c, state, times[half], rects);
        }
    return rects;
}

FireflyRun fireflyRows(const std::vector<FireflyCell> &cells, const SceneState &state, double top, double bottom) {
    const double u = sceneUnit(state), extent = fireflyExtent(u);
    const auto centre = [u](const FireflyCell &c) { return (c.y + 0.5) * cell * u; };
    const auto first = std::partition_point(cells.begin(), cells.end(),
                                            [&](const FireflyCell &c) { return centre(c) + extent < top; });
    const auto last = std::partition_point(first, cells.end(),
                                           [&](const FireflyCell &c) { return centre(c) - extent <= bottom; });
    return {std::size_t(first - cells.begin()), std::size_t(last - first)};
}

} // namespace veltrane
