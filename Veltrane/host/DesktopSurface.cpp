#include "Veltrane/host/DesktopSurface.hpp"

#include "Veltrane/host/SceneRenderer.hpp"
#include "platform/log/Log.hpp"
#include "platform/x11/DesktopLayer.hpp"
#include "platform/x11/DesktopWindow.hpp"

#include <QGuiApplication>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace veltrane {

DesktopSurface::DesktopSurface(const QRect &frame) {
    setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowStaysOnBottomHint |
             Qt::NoDropShadowWindowHint);
    setGeometry(frame);
    create();
    // The marks go on before the window is first mapped: window managers read them then.
    if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        marked_ = x11::makeDesktopWindow(x11->connection(), std::uint32_t(winId()));
    qGuiApp->installNativeEventFilter(this);
    if (!marked_)
        log("host", "the desktop window could not be marked as the desktop's");
    if (marked_) {
        layer_ = std::make_unique<x11::DesktopLayer>(std::uint32_t(winId()));
        connect(layer_.get(), &x11::DesktopLayer::changed, this, &DesktopSurface::takePlaceInLayer);
        takePlaceInLayer();
    }
}

DesktopSurface::Layering DesktopSurface::layeringFor(const x11::DesktopLayerFacts &facts) {
    if (!facts.iconWindow)
        return Layering::alone;
    // A window with an alpha channel is see-through only where a compositor blends it.
    return facts.iconWindow->depth == 32 && facts.composited ? Layering::below : Layering::above;
}

void DesktopSurface::takePlaceInLayer() {
    const x11::DesktopLayerFacts facts = layer_->facts();
    const Layering wanted = layeringFor(facts);
    if (wanted != layering_) {
        layering_ = wanted;
        static const char *const names[] = {"alone on the desktop", "below the icon window", "above the icon window, with holes at the icons"};
        log("host", std::string("the desktop window stands ") + names[int(wanted)] +
                        (facts.iconWindow ? " (" + facts.iconWindow->windowClass + ")" : std::string()));
        cutHoles();
        tellPresence();
        iconWindowClass_ = facts.iconWindow ? facts.iconWindow->windowClass : std::string();
        emit layeringChanged();
        emit hiddenChanged();
    } else if (const std::string windowClass = facts.iconWindow ? facts.iconWindow->windowClass : std::string();
               windowClass != iconWindowClass_) {
        iconWindowClass_ = windowClass;
        emit layeringChanged();
    }
    // The window manager may stack a newly started icon program anywhere in the layer: each change of the
    // stacking is checked.
    if (wanted != Layering::alone && facts.wallpaperAbove && *facts.wallpaperAbove != (wanted == Layering::above))
        layer_->restack(facts.iconWindow->window, wanted == Layering::above);
}

void DesktopSurface::setIconBoxes(std::vector<QRect> boxes) {
    iconBoxes_ = std::move(boxes);
    cutHoles();
}

void DesktopSurface::cutHoles() {
    if (!layer_)
        return;
    std::vector<QRect> holes;
    if (layering_ == Layering::above) {
        const qreal ratio = devicePixelRatio();
        for (const QRect &box : iconBoxes_) {
            const QRect pixels(QPoint(int(std::floor(box.left() * ratio)), int(std::floor(box.top() * ratio))),
                               QPoint(int(std::ceil((box.right() + 1) * ratio)) - 1, int(std::ceil((box.bottom() + 1) * ratio)) - 1));
            holes.push_back(pixels.adjusted(-holeMargin, -holeMargin, holeMargin, holeMargin));
        }
    }
    const QSize pixels = size() * devicePixelRatio();
    if (holes == holes_ && (holes.empty() || pixels == holedSize_))
        return;
    std::vector<x11::ShapeRect> cut;
    for (const QRect &hole : holes)
        cut.push_back({hole.x(), hole.y(), hole.width(), hole.height()});
    layer_->setHoles(pixels.width(), pixels.height(), cut);
    holes_ = std::move(holes);
    holedSize_ = pixels;
}

DesktopSurface::~DesktopSurface() {
    qGuiApp->removeNativeEventFilter(this);
    // Renderers that outlive the window stop drawing for it.
    for (const auto &renderer : renderers_)
        if (renderer)
            renderer->setPresence({});
}

void DesktopSurface::addRenderer(SceneRenderer *renderer, Placement placement) {
    if (!renderer)
        return;
    forget(renderer);
    if (placement == Placement::top)
        renderers_.emplace_back(renderer);
    else
        renderers_.emplace(renderers_.begin(), renderer);
    connect(renderer, &SceneRenderer::pictureChanged, this, [this, renderer] { pictureChanged(renderer); });
    connect(renderer, &SceneRenderer::closed, this, [this, renderer] { removeRenderer(renderer); });
    connect(renderer, &QObject::destroyed, this, [this] { forget(nullptr); });
    tellPresence();
    update();
}

void DesktopSurface::removeRenderer(SceneRenderer *renderer) {
    if (!renderer)
        return;
    disconnect(renderer, nullptr, this, nullptr);
    renderer->setPresence({});
    forget(renderer);
    update();
}

void DesktopSurface::forget(SceneRenderer *renderer) {
    std::erase_if(renderers_, [renderer](const QPointer<SceneRenderer> &held) { return held.isNull() || held == renderer; });
}

std::vector<SceneRenderer *> DesktopSurface::renderers() const {
    std::vector<SceneRenderer *> list;
    for (const auto &renderer : renderers_)
        if (renderer)
            list.push_back(renderer);
    return list;
}

void DesktopSurface::tellPresence() {
    const SceneRenderer::Presence presence{QSizeF(size()), true, isExposed() && !obscured_};
    for (const auto &renderer : renderers_)
        if (renderer)
            renderer->setPresence(presence);
}

void DesktopSurface::exposeEvent(QExposeEvent *event) {
    tellPresence();
    emit hiddenChanged();
    QRasterWindow::exposeEvent(event);
}

// Qt passes X11 visibility events to no window: they are read here, for the whole application.
bool DesktopSurface::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) {
    if (eventType == "xcb_generic_event_t") {
        if (const auto obscured = x11::obscuredByEvent(message, std::uint32_t(winId())); obscured && *obscured != obscured_) {
            obscured_ = *obscured;
            tellPresence();
            emit hiddenChanged();
        }
    }
    return false;
}

void DesktopSurface::resizeEvent(QResizeEvent *event) {
    cutHoles();
    tellPresence();
    QRasterWindow::resizeEvent(event);
}

SceneRenderer *DesktopSurface::shownRenderer() const {
    // Pictures are opaque: only the top one that has a picture shows.
    for (auto it = renderers_.rbegin(); it != renderers_.rend(); ++it)
        if (*it && !(*it)->picture().isNull())
            return *it;
    return nullptr;
}

void DesktopSurface::pictureChanged(SceneRenderer *renderer) {
    SceneRenderer *shown = shownRenderer();
    if (shown != shownLast_ || !shown || shown->picture().size() != shownSize_) {
        update();
        return;
    }
    if (shown != renderer)
        return; // hidden under the shown picture
    // Only the changed pixels are painted and sent to the X server.
    const QRegion region = shownChange(shown->pictureChange(), shown->picture().size(), QSizeF(size()));
    if (!region.isEmpty())
        update(region);
}

namespace {

// Copies the picture's pixels inside `region` (the window's points) into the image the window is painted
// into, opaque, when the two have the same pixels; false when they don't (a scaled picture), leaving it to
// the painter. A painter would split a copy of more than about a hundred rows among the threads of Qt's
// GUI pool: every frame would wake each of them for a few microseconds of work.
bool copyUnscaled(QPainter &painter, const QImage &picture, const QRegion &region) {
    QPaintEngine *engine = painter.paintEngine();
    QPaintDevice *device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image || picture.format() != QImage::Format_RGB32)
        return false;
    auto *image = static_cast<QImage *>(device);
    const QImage::Format format = image->format();
    const qreal ratio = image->devicePixelRatio();
    if ((format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied) ||
        image->size() != picture.size() || ratio != std::round(ratio) || !image->isDetached())
        return false;
    const int scale = int(ratio);
    for (const QRect &points : region) {
        const QRect rect = QRect(points.topLeft() * scale, points.size() * scale) & image->rect();
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            auto *to = reinterpret_cast<std::uint32_t *>(image->scanLine(y)) + rect.x();
            const auto *from = reinterpret_cast<const std::uint32_t *>(picture.constScanLine(y)) + rect.x();
            // The picture's fourth byte is not kept by the device: the window's pixels are opaque.
            for (int x = 0; x < rect.width(); ++x)
                to[x] = from[x] | 0xff000000u;
        }
    }
    return true;
}

} // namespace

void DesktopSurface::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipRegion(event->region());
    SceneRenderer *shown = shownRenderer();
    shownLast_ = shown;
    shownSize_ = shown ? shown->picture().size() : QSize();
    if (shown && copyUnscaled(painter, shown->picture(), event->region()))
        return;
    if (shown)
        painter.drawImage(QRect(QPoint(0, 0), size()), shown->picture());
    else
        painter.fillRect(QRect(QPoint(0, 0), size()), Qt::black);
}

} // namespace veltrane
