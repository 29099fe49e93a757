/*
 * Compares and saves frames held as four bytes a pixel, with each function standing alone and
 * sharing no state. Both comparisons step through the two buffers together and read the first
 * three bytes of a pixel, so a difference in alpha alone goes unnoticed. One measures the whole
 * frame, the other counts changed pixels outside given areas, and the PNG writer works on its own
 * copy of the bytes.
 */
#include "tests/support/FrameComparison.hpp"

#include "tests/support/TestSupport.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace veltrane::testing {

FrameDifference frameDifference(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b, int far) {
    FrameDifference difference;
    if (a.size() != b.size() || a.empty()) {
        // Infinity exceeds any finite limit a test sets, so frames that cannot be matched pixel by
        // pixel never pass as close. Returning here also keeps the divisions below from a pixel
        // count of zero.
        difference.meanLevels = difference.farFraction = INFINITY;
        difference.largest = 255;
        return difference;
    }
    double sum = 0;
    std::size_t farPixels = 0;
    for (std::size_t i = 0; i < a.size(); i += 4) {
        int pixelLargest = 0;
        for (std::size_t c = 0; c < 3; ++c) {
            const int d = std::abs(int(a[i + c]) - int(b[i + c]));
            sum += d;
            pixelLargest = std::max(pixelLargest, d);
        }
        // Adds 0 or 1, so a pixel counts once however many channels are far. For a single pixel
        // with channel differences 2, 0 and 10 and `far` 8, the sum is 12, meanLevels 4,
        // farFraction 1 and largest 10.
        farPixels += pixelLargest > far;
        difference.largest = std::max(difference.largest, pixelLargest);
    }
    const double pixels = double(a.size() / 4);
    difference.meanLevels = sum / (pixels * 3);
    difference.farFraction = double(farPixels) / pixels;
    return difference;
}

// Both buffers must hold width * height * 4 bytes, since the index comes from the dimensions and
// not from the vectors.
std::size_t differencesOutside(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b,
                               std::uint32_t width, std::uint32_t height,
                               const std::vector<VeltraneSceneRect> &rects, int tolerance) {
    std::size_t count = 0;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // A pixel is placed by its centre: in a frame 4 wide, column 1 is at 0.375. A
            // rectangle from 0.25 with width 0.25 therefore covers column 1 and not column 2, at
            // 0.625.
            const double fx = (x + 0.5) / width, fy = (y + 0.5) / height;
            const bool inside = std::any_of(rects.begin(), rects.end(), [&](const VeltraneSceneRect &r) {
                return fx >= r.x && fx < r.x + r.width && fy >= r.y && fy < r.y + r.height;
            });
            if (inside)
                continue;
            const std::size_t i = (std::size_t(y) * width + x) * 4;
            for (std::size_t c = 0; c < 3; ++c)
                if (std::abs(int(a[i + c]) - int(b[i + c])) > tolerance) {
                    ++count;
                    break;
                }
        }
    return count;
}

void saveFramePNG(const std::vector<std::uint8_t> &bgra, std::uint32_t width, std::uint32_t height,
                  const std::string &name) {
    // Cairo draws from this memory without copying it, so the copy must outlive the surface.
    // ARGB32 is premultiplied: with alpha at 255 the colours are written unchanged.
    std::vector<std::uint8_t> opaque = bgra;
    for (std::size_t i = 3; i < opaque.size(); i += 4)
        opaque[i] = 255;
    cairo_surface_t *surface = cairo_image_surface_create_for_data(opaque.data(), CAIRO_FORMAT_ARGB32, int(width),
                                                                   int(height), int(width) * 4);
    cairo_surface_write_to_png(surface, testArtifactPath(name).c_str());
    cairo_surface_destroy(surface);
}

} // namespace veltrane::testing
