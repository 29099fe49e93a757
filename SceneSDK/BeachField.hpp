#pragma once
// The signed distance field the built-in scenes shape their landscape with: a fixed 768 × 432 grid over the
// display saying how far each cell lies from the clearance zone drawn around the desktop icons (negative
// inside the zone, positive outside), stored as 16-bit samples. The Beach reads it as its coastline, the
// Forest as its clearings. Built on the processor whenever a scene's layout inputs change (never per
// frame), uploaded as a two-channel texture for the shaders, and read again on the processor by the
// placement rules. A plain value.

#include "SceneSDK/SceneState.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace veltrane::gpu {
class Device;
class Texture;
} // namespace veltrane::gpu

namespace veltrane {

class BeachField {
public:
    static constexpr int columns = 768;
    static constexpr int rows = 432;
    static constexpr std::size_t sampleCount = std::size_t(columns) * rows;

    // The field of a state: its theme, its "distance" control, its size and its icons. Throws BeachFailure
    // "Could not adapt the scene to desktop icons." when the clearance mask cannot be drawn.
    explicit BeachField(const SceneState &state);

    // A field of exactly sampleCount samples (row-major, row 0 at the top); throws std::invalid_argument
    // for any other count.
    static BeachField fromSamples(std::vector<std::uint16_t> samples);

    const std::vector<std::uint16_t> &samples() const { return samples_; }

    // The decoded distance, in points, of the cell holding `point` on a display of `size` points. A point
    // outside the display reads the nearest edge cell; a non-finite coordinate reads column or row 0.
    double distance(Point point, Size size) const;

    // A new 768 × 432 RG8 texture, the high byte of each sample in red and the low byte in green. Throws
    // BeachFailure "Could not allocate the coastline texture.".
    std::shared_ptr<gpu::Texture> texture(gpu::Device &device) const;

    // Sample by sample receiver + fraction × (other − receiver), to the nearest integer; as many samples as
    // the shorter field. The fraction is taken in [0, 1].
    BeachField mixed(const BeachField &other, double fraction) const;

    // Signed distance d in points to a sample: clamp((d + 256) / 1024, 0, 1) × 65535, halves away from
    // zero. Covers −256 … +768 points; values beyond saturate.
    static std::uint16_t encode(double distance);
    static double decode(std::uint16_t sample);

    // The distance transform behind the constructor: a 768 × 432 clearance mask (a byte of 128 or more is
    // inside) and the width and height of one cell in points; returns the 331,776 smoothed signed
    // distances in points. Throws std::invalid_argument for a mask of any other size.
    static std::vector<double> distances(const std::vector<std::uint8_t> &mask, double xCost, double yCost);

    // The clearance mask of a state (768 bytes a row, 0 outside, 255 inside, antialiased edges), with the
    // margin and clamp limit the constructor uses.
    struct Clearance {
        double margin = 0; // points added to each ellipse radius
        double limit = 0;  // distances are clamped to ±limit points
    };
    static Clearance clearance(const SceneState &state);
    static std::vector<std::uint8_t> mask(const SceneState &state, double margin);

    friend bool operator==(const BeachField &, const BeachField &) = default;

private:
    BeachField() = default;
    std::vector<std::uint16_t> samples_;
};

} // namespace veltrane
