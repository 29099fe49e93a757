/*
 * Presents a DesktopSurface through the DesktopWindow interface, turning the model's
 * floating-point rectangles into whole-number QRects on the way in. The surface is made in the
 * constructor and lives as long as this object; its two change signals are passed straight on as
 * this window's own.
 */
#include "Veltrane/host/X11DesktopWindow.hpp"

#include "Veltrane/host/DesktopSurface.hpp"
#include "Veltrane/host/SceneRenderer.hpp"

#include <cmath>

namespace veltrane {

X11DesktopWindow::X11DesktopWindow(const Display &display)
    : surface_(std::make_unique<DesktopSurface>(globalRect(display))) {
    connect(surface_.get(), &DesktopSurface::hiddenChanged, this, &DesktopWindow::hiddenChanged);
    connect(surface_.get(), &DesktopSurface::layeringChanged, this, &DesktopWindow::layeringChanged);
}

X11DesktopWindow::~X11DesktopWindow() = default;

void X11DesktopWindow::setFrame(const Display &display) { surface_->setGeometry(globalRect(display)); }

void X11DesktopWindow::addRenderer(SceneRendering *renderer, SceneRendering *above) {
    // A renderer of another type is ignored. `above` is only tested for null: any renderer there
    // puts the new one at the bottom, none puts it on top.
    if (auto *drawing = qobject_cast<SceneRenderer *>(renderer))
        surface_->addRenderer(drawing, above ? DesktopSurface::Placement::bottom : DesktopSurface::Placement::top);
}

void X11DesktopWindow::orderFront() { surface_->show(); }

void X11DesktopWindow::close() { surface_->close(); }

void X11DesktopWindow::setIconBoxes(const std::vector<Rect> &boxes) {
    std::vector<QRect> rects;
    for (const Rect &box : boxes) {
        const Rect area = box.standardized();
        // Rounds outward so a partly covered pixel counts. QRect's second corner is inclusive,
        // hence the - 1: an extent from 10.2 to 20.5 becomes 10 to 20.
        rects.emplace_back(QPoint(int(std::floor(area.minX())), int(std::floor(area.minY()))),
                           QPoint(int(std::ceil(area.maxX())) - 1, int(std::ceil(area.maxY())) - 1));
    }
    surface_->setIconBoxes(std::move(rects));
}

bool X11DesktopWindow::isVisible() const { return surface_->isVisible(); }

bool X11DesktopWindow::isHidden() const { return !surface_->isExposed() || surface_->isObscured(); }

std::string X11DesktopWindow::opaqueIconWindowClass() const {
    // The class is given only while the surface is layered above; otherwise the result is empty.
    return surface_->layering() == DesktopSurface::Layering::above ? surface_->iconWindowClass() : std::string();
}

QRect X11DesktopWindow::globalRect(const Display &display) {
    const Rect global = display.global;
    return QRect(int(std::lround(global.origin.x)), int(std::lround(global.origin.y)),
                 int(std::lround(global.size.width)), int(std::lround(global.size.height)));
}

} // namespace veltrane
