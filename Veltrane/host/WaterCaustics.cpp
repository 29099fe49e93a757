// Built with -ffp-contract=off: every product and sum below rounds on its own, in the order written.

#include "Veltrane/host/WaterCaustics.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace veltrane {

// The generator starts from a fixed state, so each call fills the same table. x is drawn before y,
// cell by cell; another order would give another pattern.
CausticsJitter causticsJitter() {
    CausticsJitter jitter;
    std::uint32_t state = 12;
    auto next = [&] {
        state = state * 1664525u + 1013904223u; // modulo 2^32 by unsigned wrap-around
        // The first state, 1033878523, is about 0.2407 of the range and gives -0.2593 * 0.56 +
        // 0.5, about 0.355.
        return (double(state) / 4294967296.0 - 0.5) * 0.56 + 0.5;
    };
    for (int k = 0; k < causticsCells * causticsCells; ++k) {
        jitter.x[k] = next();
        jitter.y[k] = next();
    }
    return jitter;
}

namespace {

// Adding the cell count before the second remainder handles negatives: -1 becomes 9, and 10
// becomes 0.
int wrapCell(int index) { return ((index % causticsCells) + causticsCells) % causticsCells; }

struct Offset {
    double x, y;
};

// Offset from the sample point to the point of unwrapped cell (i, j).
Offset offsetTo(const CausticsJitter &jitter, int i, int j, double px, double py) {
    // Only the lookup wraps; the position keeps the unwrapped i and j, so a neighbour across the
    // seam stays beside the sample.
    const int k = wrapCell(j) * causticsCells + wrapCell(i);
    return {(double(i) + jitter.x[k]) - px, (double(j) + jitter.y[k]) - py};
}

} // namespace

std::array<std::uint8_t, 4> causticsPixel(const CausticsJitter &jitter, int x, int y) {
    const double pi = std::numbers::pi;
    // The factor is 10 / 512, cells per pixel, taken at the pixel's centre.
    const double v = (double(y) + 0.5) * 0.01953125;
    const double u = (double(x) + 0.5) * 0.01953125;
    // Ten cells make one full turn, and the sines below use whole multiples of a and b, so the
    // warp closes at the seams.
    const double a = ((v + v) * pi) / 10;
    const double b = ((u + u) * pi) / 10;
    const double px = u + (std::sin(a * 6 + 1.3) + std::sin(a * 11 + b * 3 + 4.1) * 0.43) * 0.07;
    const double py = v + (std::sin(b * 6 + 2.9) + std::sin(b * 11 - a * 3 + 0.7) * 0.43) * 0.07;
    const int cx = int(std::floor(px)), cy = int(std::floor(py));

    double f1 = 99, f2 = 99;
    int nearestI = cx, nearestJ = cy;
    Offset nearest{0, 0};
    for (int j = cy - 1; j <= cy + 1; ++j)
        for (int i = cx - 1; i <= cx + 1; ++i) {
            const Offset r = offsetTo(jitter, i, j, px, py);
            const double d = r.x * r.x + r.y * r.y;
            if (d < f1) {
                f2 = f1;
                f1 = d;
                nearestI = i;
                nearestJ = j;
                nearest = r;
            } else {
                f2 = std::min(f2, d);
            }
        }

    double border = 9;
    for (int j = cy - 2; j <= cy + 2; ++j)
        for (int i = cx - 2; i <= cx + 2; ++i) {
            if (i == nearestI && j == nearestJ)
                continue;
            const Offset r = offsetTo(jitter, i, j, px, py);
            const double dx = r.x - nearest.x, dy = r.y - nearest.y;
            // Distance from the sample to the line midway between the two points: with offsets
            // -0.2 and 0.6 along x, the midpoint is 0.2 away.
            const double e = (dx * ((nearest.x + r.x) * 0.5) + dy * ((nearest.y + r.y) * 0.5)) / std::sqrt(dx * dx + dy * dy);
            border = std::min(border, e);
        }
    const double m = border >= 0 ? border : 0;

    // Red grows with the distance to the border, green peaks on it, and blue follows the gap
    // between the two nearest distances. For m = 0.03, red is 16 and green 94.
    return {std::uint8_t(std::min(m * 2.2 * 255, 255.0)),
            std::uint8_t(std::round(std::exp((m * m) / -0.0009) * 255)),
            std::uint8_t(std::min((std::sqrt(f2) - std::sqrt(f1)) * 0.5 * 2.2 * 255, 255.0)), 255};
}

std::vector<std::uint8_t> causticsBytes() {
    const CausticsJitter jitter = causticsJitter();
    std::vector<std::uint8_t> bytes(std::size_t(causticsSize) * causticsSize * 4, 255);
    for (int y = 0; y < causticsSize; ++y)
        for (int x = 0; x < causticsSize; ++x) {
            const auto pixel = causticsPixel(jitter, x, y);
            std::copy(pixel.begin(), pixel.end(), bytes.begin() + std::ptrdiff_t(y) * 2048 + std::ptrdiff_t(x) * 4);
        }
    return bytes;
}

} // namespace veltrane
