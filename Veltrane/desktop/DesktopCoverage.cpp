/*
 * Decides whether windows hide a display by turning each qualifying window into a rectangle in
 * display points and measuring the area of their union. The list is filtered and converted first,
 * then the union is measured against the work area and, if that falls short, against the whole
 * display. The measuring is a sweep over vertical strips, which keeps overlapping windows from
 * being counted twice. Nothing is kept between calls.
 */
#include "Veltrane/desktop/DesktopCoverage.hpp"

#include <algorithm>
#include <unistd.h>

namespace veltrane {
namespace {

// The common part of two rectangles, standardised; absent when they do not overlap with a positive area.
std::optional<Rect> intersection(const Rect &a, const Rect &b) {
    // Rectangles that merely touch give maxX equal to minX, or the same in y, and count as not
    // overlapping.
    const double minX = std::max(a.minX(), b.minX());
    const double minY = std::max(a.minY(), b.minY());
    const double maxX = std::min(a.maxX(), b.maxX());
    const double maxY = std::min(a.maxY(), b.maxY());
    if (!(maxX > minX) || !(maxY > minY))
        return std::nullopt;
    return Rect{{minX, minY}, {maxX - minX, maxY - minY}};
}

} // namespace

std::optional<bool> isDesktopCovered(const Display &display,
                                     const std::optional<std::vector<x11::WindowListEntry>> &windows) {
    if (!windows)
        return std::nullopt;
    std::vector<Rect> covering;
    for (const auto &window : *windows)
        if (auto bounds = coveringWindowBounds(window, display))
            covering.push_back(*bounds);
    // A maximised window beside a panel is why the work area comes first: with 950 of 1000 rows in
    // the work area it hides all of that, but only 0.95 of the display.
    return coveredFraction(covering, display.work) >= coveredThreshold ||
           coveredFraction(covering, display.global) >= coveredThreshold;
}

std::optional<bool> isDesktopCovered(const Display &display, x11::WindowList &windows) {
    return isDesktopCovered(display, windows.onScreenWindows());
}

std::optional<Rect> coveringWindowBounds(const x11::WindowListEntry &window, const Display &display) {
    if (window.layer != x11::WindowLayer::normal)
        return std::nullopt;
    // Windows of this process count even when it is not a regular application; a window without a
    // known owner does not count.
    if (!window.ownerPid || (*window.ownerPid != getpid() && !window.ownerRegular))
        return std::nullopt;
    if (!window.alpha || !(*window.alpha >= coveringAlpha))
        return std::nullopt;
    if (!window.bounds)
        return std::nullopt;
    const double scale = display.scale > 0 ? display.scale : 1;
    const Point origin{display.global.minX(), display.global.minY()};
    const x11::PixelRect &b = *window.bounds;
    // Only the distance from the origin is scaled. With origin 100 and scale 2, a window at pixel
    // 500 and 800 wide lands at 100 + 400 / 2 = 300, with width 400.
    return Rect{{origin.x + (b.x - origin.x) / scale, origin.y + (b.y - origin.y) / scale},
                {b.width / scale, b.height / scale}};
}

double coveredFraction(const std::vector<Rect> &rectangles, const Rect &target) {
    const double area = target.size.width * target.size.height;
    if (!(area > 0))
        return 0;
    std::vector<Rect> clipped;
    std::vector<double> edges;
    for (const Rect &r : rectangles) {
        if (auto part = intersection(r, target)) {
            clipped.push_back(*part);
            edges.push_back(part->minX());
            edges.push_back(part->maxX());
        }
    }
    // The distinct left and right edges cut the target into strips. No rectangle starts or ends
    // inside a strip, so each one either spans it fully or misses it.
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

    double sum = 0;
    std::vector<const Rect *> spanning;
    // Written as i + 1 because edges is empty when nothing overlaps, and size() - 1 would wrap
    // around.
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
        const double x0 = edges[i], x1 = edges[i + 1];
        spanning.clear();
        for (const Rect &r : clipped)
            if (r.minX() <= x0 && r.maxX() >= x1)
                spanning.push_back(&r);
        std::sort(spanning.begin(), spanning.end(),
                  [](const Rect *a, const Rect *b) { return a->minY() < b->minY(); });
        // y is the lowest point counted so far in this strip. With rectangles at 0 to 50 and 30 to
        // 80 in a strip 10 wide, the first adds 500 and the second only 10 * (80 - 50) = 300. The
        // sort by top edge is what makes one pass enough.
        double y = target.minY();
        for (const Rect *r : spanning) {
            if (y < r->maxY()) {
                sum += (x1 - x0) * (r->maxY() - std::max(y, r->minY()));
                y = r->maxY();
            }
        }
    }
    return sum / area;
}

} // namespace veltrane
