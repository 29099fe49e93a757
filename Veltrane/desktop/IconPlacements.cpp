// FinderGeometry::placements: desktop icon positions turned into the rectangles a scene keeps clear.

#include "Veltrane/desktop/FinderGeometry.hpp"

#include <algorithm>
#include <cmath>

namespace veltrane {

std::vector<IconPlacement> FinderGeometry::placements(const std::vector<Point> &positions, Rect rect,
                                                      IconMetrics metrics) {
    const double s = metrics.size, t = metrics.text;
    const bool right = metrics.rightLabel;
    // The label is at least as wide as the icon and eight text sizes; it stands to the right of the icon,
    // or centred under it.
    const double labelWidth = std::max(s, 8 * t);
    const double boxWidth = right ? s + labelWidth + 6 : labelWidth;
    const double boxHeight = right ? s : s + 2 * t + 6;
    const double leftOffset = right ? s / 2 : labelWidth / 2;
    const Rect area = rect.standardized();
    const double width = area.size.width, height = area.size.height;

    std::vector<IconPlacement> result;
    for (const Point &p : positions) {
        // Half-open: a position on the right or bottom edge belongs to the next display.
        if (!(p.x >= area.minX() && p.x < area.maxX() && p.y >= area.minY() && p.y < area.maxY()))
            continue;
        const Point centre{std::round(p.x - area.minX()), std::round(p.y - area.minY())};
        const double minX = std::floor(centre.x - leftOffset), minY = std::floor(centre.y - s / 2);
        const double maxX = std::ceil(centre.x - leftOffset + boxWidth), maxY = std::ceil(centre.y - s / 2 + boxHeight);
        const double x0 = std::max(minX, 0.0), y0 = std::max(minY, 0.0);
        const double x1 = std::min(maxX, width), y1 = std::min(maxY, height);
        Rect bounds{{x0, y0}, {std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)}};
        result.push_back({bounds, centre, s, right});
    }
    std::stable_sort(result.begin(), result.end(), [](const IconPlacement &a, const IconPlacement &b) {
        return a.center.x != b.center.x ? a.center.x < b.center.x : a.center.y < b.center.y;
    });
    // Equal placements share their centre, so after the sort they stand side by side.
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

} // namespace veltrane
