#pragma once
// A Qt Quick item that shows one renderer's pictures, filling its bounds (the scene browser's preview, the
// set-up window, the export sheet). It tells the renderer whether it is seen: it has a size, is in a
// window, is visible and that window is exposed. Showing a renderer here takes it from any other SceneView.
// Presentation only: the renderer belongs to whoever made it.

#include "Veltrane/host/SceneRenderer.hpp"

#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace veltrane {

class SceneView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(veltrane::SceneRenderer *renderer READ renderer WRITE setRenderer NOTIFY rendererChanged)

public:
    explicit SceneView(QQuickItem *parent = nullptr);
    ~SceneView() override;

    // Makes the item and the renderer type available to QML: `import Veltrane.Host` then
    // `SceneView { renderer: … }`. Once per process.
    static void registerQmlType();

    SceneRenderer *renderer() const { return renderer_; }
    void setRenderer(SceneRenderer *renderer);

    void paint(QPainter *painter) override;

signals:
    void rendererChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void tellPresence();
    void watch(QQuickWindow *shownIn);
    // Repaints what the renderer's new picture changed, or everything when the last paint showed a picture
    // of another size or filled other bounds.
    void pictureChanged();

    QPointer<SceneRenderer> renderer_;
    QPointer<QQuickWindow> watched_;
    QMetaObject::Connection exposure_;
    QSize paintedSize_;
    QSizeF paintedBounds_;
};

// The renderer as QML names it, for `SceneView.renderer`: made by the application only.
struct SceneRendererForeign {
    Q_GADGET
    QML_FOREIGN(veltrane::SceneRenderer)
    QML_NAMED_ELEMENT(SceneRenderer)
    QML_UNCREATABLE("made by the application")
};

} // namespace veltrane
