/*
 * Turns a scene's icon rectangles into a grid of signed distances to the zone kept clear around
 * them, and serves that grid to lookups, blends and the GPU. The constructor takes a margin and a
 * limit from the scene, draws an ellipse per icon into an 8-bit mask, runs a distance transform
 * over it in display points, then clamps and packs the results into 16 bits. Later calls work on
 * the packed samples alone: a lookup decodes one cell, a blend mixes two fields without decoding,
 * and the upload splits each sample into two bytes. Mask, distances and samples share one
 * row-major index.
 */
#include "SceneSDK/BeachField.hpp"

#include "base/BeachFailure.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Texture.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace veltrane {
namespace {

constexpr int W = BeachField::columns;
constexpr int H = BeachField::rows;

// Larger than any distance the grid can hold: the start value of every cell before the passes.
constexpr double unreached = 10000;

// A radius the mask can draw: negative or non-finite margins give no ellipse, and a huge one is kept to a
// size the rasteriser still handles (it covers the whole grid long before that).
double drawableRadius(double radius) {
    if (!(radius > 0))
        return 0;
    return std::min(radius, 1e7);
}

// Column or row of a coordinate: truncated, clamped into 0 … last (NaN reads 0).
int cellIndex(double position, double extent, int count) {
    const double scaled = position / extent * count;
    // Both range tests come before the cast, because converting NaN or an out-of-range double to
    // int is undefined. On a 1440-point width, x = 720 gives 720 / 1440 × 768 = column 384.
    if (!(scaled >= 0))
        return 0;
    if (scaled >= count - 1)
        return count - 1;
    return int(scaled);
}

} // namespace

// The fallback margins equal a control value of 85 (85 × 0.47 = 39.95) or 72 (72 × 0.62 = 44.64).
// The beach limit is the largest distance a sample can hold; the other follows the shorter side,
// 55 points on a 1440 × 900 display.
BeachField::Clearance BeachField::clearance(const SceneState &state) {
    const auto found = state.parameters.find("distance");
    if (state.theme == Theme::beach())
        return {found != state.parameters.end() ? found->second * 0.47 : 39.95, 768};
    return {found != state.parameters.end() ? found->second * 0.62 : 44.64,
            std::min(state.size.width, state.size.height) * 55 / 900};
}

std::vector<std::uint8_t> BeachField::mask(const SceneState &state, double margin) {
    std::vector<std::uint8_t> bytes(sampleCount, 0);
    // The surface draws straight into `bytes`, so the vector must outlive it and keep its size.
    // The last W is the row stride in bytes, which cairo requires to be a multiple of four, as 768
    // is.
    cairo_surface_t *surface =
        cairo_image_surface_create_for_data(bytes.data(), CAIRO_FORMAT_A8, W, H, W);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        throw BeachFailure("Could not adapt the scene to desktop icons.");
    }
    cairo_t *context = cairo_create(surface);
    bool drawn = cairo_status(context) == CAIRO_STATUS_SUCCESS;
    // Display points onto mask pixels, row 0 at the top.
    const double sx = W / state.size.width, sy = H / state.size.height;
    // A zero size gives no usable scale; the mask then stays all zero, meaning no zone at all, and
    // no error is raised.
    if (drawn && std::isfinite(sx) && std::isfinite(sy) && sx > 0 && sy > 0) {
        cairo_scale(context, sx, sy);
        cairo_set_source_rgba(context, 1, 1, 1, 1);
        for (const IconPlacement &icon : state.icons) {
            const Rect bounds = icon.bounds.standardized();
            // 0.71 is just over half the square root of two, so even with margin 0 the ellipse
            // encloses the icon's corners: a 100 × 100 icon gets radius 71, and its corners lie
            // 70.7 from the centre.
            const double rx = drawableRadius(margin + 0.71 * bounds.size.width);
            const double ry = drawableRadius(margin + 0.71 * bounds.size.height);
            const double cx = bounds.origin.x + bounds.size.width / 2;
            const double cy = bounds.origin.y + bounds.size.height / 2;
            if (rx <= 0 || ry <= 0 || !std::isfinite(cx) || !std::isfinite(cy))
                continue;
            cairo_save(context);
            cairo_translate(context, cx, cy);
            cairo_scale(context, rx, ry);
            cairo_new_path(context);
            cairo_arc(context, 0, 0, 1, 0, 2 * M_PI);
            // A finished path keeps its shape, so undoing the transform leaves the ellipse as it
            // is and lets the next icon start from display points again.
            cairo_restore(context);
            cairo_fill(context);
        }
        // A cairo context keeps its first error, so one check after the loop covers the drawing
        // calls before it.
        drawn = cairo_status(context) == CAIRO_STATUS_SUCCESS;
    }
    cairo_destroy(context);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    if (!drawn)
        throw BeachFailure("Could not adapt the scene to desktop icons.");
    return bytes;
}

BeachField::BeachField(const SceneState &state) {
    const Clearance clear = clearance(state);
    const double limit = clear.limit;
    // Without icons the transform would find no edge, leave `unreached` in every cell and clamp it
    // to the limit, so that uniform field is written directly.
    if (state.icons.empty()) {
        samples_.assign(sampleCount, encode(limit));
        return;
    }
    const std::vector<std::uint8_t> bytes = mask(state, clear.margin);
    // The costs are one cell's size in points, 1.875 × 2.083 on a 1440 × 900 display, so
    // horizontal and vertical steps may differ.
    const std::vector<double> signedDistances =
        distances(bytes, state.size.width / W, state.size.height / H);
    samples_.resize(sampleCount);
    for (std::size_t i = 0; i < sampleCount; ++i)
        samples_[i] = encode(std::clamp(signedDistances[i], -limit, limit));
}

BeachField BeachField::fromSamples(std::vector<std::uint16_t> samples) {
    if (samples.size() != sampleCount)
        throw std::invalid_argument("A distance field holds 768 × 432 samples.");
    BeachField field;
    field.samples_ = std::move(samples);
    return field;
}

// Distance 0 becomes 0.25 × 65535 = 16383.75, stored as 16384; one step is about 0.016 points. NaN
// passes through the clamp unchanged, so it is caught before the cast.
std::uint16_t BeachField::encode(double distance) {
    const double fraction = std::clamp((distance + 256) / 1024, 0.0, 1.0);
    if (std::isnan(fraction))
        return 0;
    return std::uint16_t(std::round(fraction * 65535));
}

double BeachField::decode(std::uint16_t sample) { return sample / 65535.0 * 1024 - 256; }

double BeachField::distance(Point point, Size size) const {
    const int column = cellIndex(point.x, size.width, W);
    const int row = cellIndex(point.y, size.height, H);
    const std::size_t index = std::size_t(row) * W + std::size_t(column);
    // A field with too few samples, such as an empty one, reads as the farthest value, 768 points.
    return index < samples_.size() ? decode(samples_[index]) : decode(65535);
}

std::shared_ptr<gpu::Texture> BeachField::texture(gpu::Device &device) const {
    gpu::TextureDescriptor descriptor;
    descriptor.format = gpu::PixelFormat::rg8Unorm;
    descriptor.width = W;
    descriptor.height = H;
    descriptor.mipmapped = false;
    descriptor.storage = gpu::StorageMode::shared;
    descriptor.usage = gpu::TextureUsage::shaderRead;
    // The size check also protects the copy loop below, which reads sampleCount samples; a shorter
    // field ends in the same exception as a failed allocation.
    auto texture = samples_.size() == sampleCount ? device.makeTexture(descriptor) : nullptr;
    if (!texture)
        throw BeachFailure("Could not allocate the coastline texture.");
    std::vector<std::uint8_t> bytes(sampleCount * 2);
    for (std::size_t i = 0; i < sampleCount; ++i) {
        bytes[2 * i] = std::uint8_t(samples_[i] >> 8);
        bytes[2 * i + 1] = std::uint8_t(samples_[i] & 0xff);
    }
    if (!texture->replaceRegion({0, 0, W, H}, 0, bytes.data(), std::size_t(W) * 2))
        throw BeachFailure("Could not allocate the coastline texture.");
    return texture;
}

// Encoding is linear, so blending samples blends distances: 16384 and 32768 at 0.25 give 20480.
// Doubles keep b − a from wrapping when it is negative, and a NaN fraction returns the receiver's
// values.
BeachField BeachField::mixed(const BeachField &other, double fraction) const {
    const double f = std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0);
    BeachField result;
    const std::size_t count = std::min(samples_.size(), other.samples_.size());
    result.samples_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double a = samples_[i], b = other.samples_[i];
        result.samples_[i] = std::uint16_t(std::clamp(std::round(a + f * (b - a)), 0.0, 65535.0));
    }
    return result;
}

std::vector<double> BeachField::distances(const std::vector<std::uint8_t> &mask, double xCost, double yCost) {
    if (mask.size() != sampleCount)
        throw std::invalid_argument("A clearance mask holds 768 × 432 bytes.");
    const auto at = [](int row, int column) { return std::size_t(row) * W + std::size_t(column); };
    const auto inside = [&](int row, int column) { return mask[at(row, column)] >= 128; };

    std::vector<double> d(sampleCount, unreached);
    // Seeds: cells whose side differs from the left or upper neighbour, placed inside the pixel by its grey.
    const double seedCost = std::min(xCost, yCost);
    // A grey of 204 is 0.8 of full, so its seed is 0.3 of the cell's shorter side; the floor of
    // 0.05 keeps seeds off zero. Distances here are unsigned.
    for (int row = 0; row < H; ++row)
        for (int column = 0; column < W; ++column) {
            const bool here = inside(row, column);
            const bool edge = (column > 0 && here != inside(row, column - 1)) ||
                              (row > 0 && here != inside(row - 1, column));
            if (edge)
                d[at(row, column)] = seedCost * std::max(std::abs(mask[at(row, column)] / 255.0 - 0.5), 0.05);
        }

    const double diagonal = std::hypot(xCost, yCost);
    // Works in place and in this order, since each cell relies on its left and upper neighbours
    // being final for this pass. The reverse pass then carries distances up and left. Paths use
    // only straight and diagonal steps, so they can run long: with 3 × 4 cells, two across and one
    // down costs 3 + 5 = 8, not 7.2.
    for (int row = 0; row < H; ++row)
        for (int column = 0; column < W; ++column) {
            double best = d[at(row, column)];
            if (column > 0)
                best = std::min(best, d[at(row, column - 1)] + xCost);
            if (row > 0) {
                best = std::min(best, d[at(row - 1, column)] + yCost);
                if (column > 0)
                    best = std::min(best, d[at(row - 1, column - 1)] + diagonal);
                if (column < W - 1)
                    best = std::min(best, d[at(row - 1, column + 1)] + diagonal);
            }
            d[at(row, column)] = best;
        }
    for (int row = H - 1; row >= 0; --row)
        for (int column = W - 1; column >= 0; --column) {
            double best = d[at(row, column)];
            if (column < W - 1)
                best = std::min(best, d[at(row, column + 1)] + xCost);
            if (row < H - 1) {
                best = std::min(best, d[at(row + 1, column)] + yCost);
                if (column > 0)
                    best = std::min(best, d[at(row + 1, column - 1)] + diagonal);
                if (column < W - 1)
                    best = std::min(best, d[at(row + 1, column + 1)] + diagonal);
            }
            d[at(row, column)] = best;
        }
    // The sign goes on before smoothing, so that averages across the edge pass gradually through
    // zero.
    for (std::size_t i = 0; i < sampleCount; ++i)
        if (mask[i] >= 128)
            d[i] = -d[i];

    // [1, 2, 1] / 4 across, into a copy; then down, back into the result (rows 0 and 431 stay unsmoothed).
    std::vector<double> across = d;
    // Reading `d` while writing `across` keeps smoothed values out of the next cell's average.
    // Columns 0 and 767 keep their copied values.
    for (int row = 0; row < H; ++row)
        for (int column = 1; column < W - 1; ++column)
            across[at(row, column)] =
                (d[at(row, column - 1)] + 2 * d[at(row, column)] + d[at(row, column + 1)]) / 4;
    for (int row = 1; row < H - 1; ++row)
        for (int column = 0; column < W; ++column)
            d[at(row, column)] =
                (across[at(row - 1, column)] + 2 * across[at(row, column)] + across[at(row + 1, column)]) / 4;
    return d;
}

} // namespace veltrane
