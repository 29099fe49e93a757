#include "Veltrane/host/SceneView.hpp"

#include "Veltrane/host/SceneRenderer.hpp"

#include <QPainter>
#include <QQuickWindow>

void qml_register_types_Veltrane_Host();

namespace veltrane {
namespace {

// The view each renderer is shown in, so a renderer given to a second view leaves the first.
const char *const shownInProperty = "_veltrane_scene_view";

} // namespace

void SceneView::registerQmlType() {
    static const bool registered = [] {
        // Named here so that the linker keeps this library's QML types.
        qml_register_types_Veltrane_Host();
        return true;
    }();
    (void)registered;
}

SceneView::SceneView(QQuickItem *parent) : QQuickPaintedItem(parent) { setOpaquePainting(true); }

SceneView::~SceneView() { setRenderer(nullptr); }

void SceneView::setRenderer(SceneRenderer *renderer) {
    if (renderer_ == renderer)
        return;
    if (renderer_) {
        disconnect(renderer_, nullptr, this, nullptr);
        if (renderer_->property(shownInProperty).value<QObject *>() == this) {
            renderer_->setProperty(shownInProperty, QVariant());
            renderer_->setPresence({});
        }
    }
    renderer_ = renderer;
    watch(window()); // an item made with its parent never hears of its first window
    if (renderer_) {
        if (auto *former = qobject_cast<SceneView *>(renderer_->property(shownInProperty).value<QObject *>()))
            former->setRenderer(nullptr);
        renderer_->setProperty(shownInProperty, QVariant::fromValue<QObject *>(this));
        connect(renderer_, &SceneRenderer::pictureChanged, this, &SceneView::pictureChanged);
        connect(renderer_, &SceneRenderer::closed, this, [this] { setRenderer(nullptr); });
    }
    tellPresence();
    update();
    emit rendererChanged();
}

void SceneView::pictureChanged() {
    const QImage &picture = renderer_->picture();
    if (picture.size() != paintedSize_ || size() != paintedBounds_) {
        update();
        return;
    }
    // Only what changed is painted again (and uploaded to the window's graphics).
    for (const QRect &rect : shownChange(renderer_->pictureChange(), picture.size(), size()))
        update(rect);
}

void SceneView::paint(QPainter *painter) {
    const QRectF bounds(0, 0, width(), height());
    paintedBounds_ = size();
    paintedSize_ = renderer_ ? renderer_->picture().size() : QSize();
    if (!renderer_ || renderer_->picture().isNull()) {
        painter->fillRect(bounds, Qt::black);
        return;
    }
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(bounds, renderer_->picture());
}

void SceneView::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    tellPresence();
}

void SceneView::itemChange(ItemChange change, const ItemChangeData &value) {
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemSceneChange)
        watch(value.window);
    if (change == ItemSceneChange || change == ItemVisibleHasChanged)
        tellPresence();
}

void SceneView::watch(QQuickWindow *shownIn) {
    if (watched_ == shownIn)
        return;
    disconnect(exposure_);
    watched_ = shownIn;
    // A window's exposure has no signal of its own; it is looked at again after every frame it shows.
    if (shownIn)
        exposure_ = connect(shownIn, &QQuickWindow::frameSwapped, this, [this] { tellPresence(); });
}

void SceneView::tellPresence() {
    if (!renderer_)
        return;
    QQuickWindow *shownIn = window();
    renderer_->setPresence({QSizeF(width(), height()), shownIn != nullptr,
                            isVisible() && shownIn && shownIn->isVisible() && shownIn->isExposed()});
}

} // namespace veltrane
