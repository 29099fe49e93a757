/*
 * Builds the description of the first listed screen, converting its upward-axis visible frame into
 * a downward-axis work area, and derives the margins around that area.
 */
#include "Veltrane/model/Display.hpp"

namespace veltrane {

// Order: left, top, right, bottom.
std::vector<double> Display::insets() const {
    return {work.minX() - global.minX(), work.minY() - global.minY(), global.maxX() - work.maxX(),
            global.maxY() - work.maxY()};
}

bool operator==(const Display &a, const Display &b) {
    return a.id == b.id && a.frame.sameArea(b.frame) && a.global.sameArea(b.global) && a.work.sameArea(b.work) &&
           a.scale == b.scale;
}

// Gives nothing when there is no screen, or when the first has no number or no positive size;
// later screens are not tried.
std::optional<Display> Display::primary(const ScreenSource &source) {
    const auto screens = source.screens();
    if (screens.empty())
        return std::nullopt;
    const ScreenInfo &screen = screens.front();
    if (!screen.number)
        return std::nullopt;
    // Written as a negated comparison so that NaN is refused as well.
    if (!(screen.frame.size.width > 0) || !(screen.frame.size.height > 0))
        return std::nullopt;
    Display display;
    display.id = *screen.number;
    display.global = screen.globalBounds;
    const Rect &visible = screen.visibleFrame;
    // Flip the upward axis: the distance from the screen's top edge to the visible frame's top edge is
    // added to the display's top.
    display.work = Rect{{display.global.minX() + visible.minX() - screen.frame.minX(),
                         display.global.minY() + screen.frame.maxY() - visible.maxY()},
                        {visible.size.width, visible.size.height}};
    display.frame = screen.frame;
    display.scale = screen.scale;
    return display;
}

} // namespace veltrane
