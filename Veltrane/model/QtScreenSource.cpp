/*
 * Builds the screen list from Qt's current screens, primary first, giving each its position as its
 * number. The bottom-left rectangles are derived from Qt's top-left ones using the primary
 * screen's height, so that height is read once before the loop. Without a primary screen the list
 * is empty.
 */
#include "Veltrane/model/QtScreenSource.hpp"

#include <QGuiApplication>
#include <QScreen>

namespace veltrane {
namespace {

Rect fromQt(const QRect &r) { return Rect{{double(r.x()), double(r.y())}, {double(r.width()), double(r.height())}}; }

// Qt's rectangles are top-left; the frame and visible frame are bottom-left, measured from the primary
// screen's bottom edge.
Rect flipped(const QRect &r, double primaryHeight) {
    // With a primary 1080 high, a 900-high screen directly below it has y 1080 and gets 1080 -
    // (1080 + 900) = -900.
    return Rect{{double(r.x()), primaryHeight - double(r.y() + r.height())}, {double(r.width()), double(r.height())}};
}

} // namespace

std::vector<ScreenInfo> QtScreenSource::screens() const {
    std::vector<ScreenInfo> result;
    QScreen *primary = QGuiApplication::primaryScreen();
    if (!primary)
        return result;
    QList<QScreen *> ordered = QGuiApplication::screens();
    ordered.removeAll(primary);
    ordered.prepend(primary);
    const double primaryHeight = primary->geometry().height();
    std::uint32_t index = 0;
    for (QScreen *screen : ordered) {
        ScreenInfo info;
        info.number = index++;
        info.frame = flipped(screen->geometry(), primaryHeight);
        info.visibleFrame = flipped(screen->availableGeometry(), primaryHeight);
        info.globalBounds = fromQt(screen->geometry());
        info.scale = screen->devicePixelRatio();
        result.push_back(info);
    }
    return result;
}

} // namespace veltrane
