#pragma once
// A Qt Quick item that shows one renderer's pictures, filling its bounds (the scene browser's preview, the
// set-up window, the export sheet). It tells the renderer whether it is seen: it has a size, is in a
// window, is visible and that window is exposed. Showing a renderer here takes it from any other SceneView.
// Presentation only: the renderer belongs to whoever made it.

#include <QPointer>
#include <QQuickPaintedItem>

namespace veltrane {

class SceneRenderer;

class SceneView : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(veltrane::SceneRenderer *renderer READ renderer WRITE setRenderer NOTIFY rendererChanged)

public:
    explicit SceneView(QQuickItem *parent = nullptr);
    ~SceneView() override;

    // Makes the item available to QML: `import Veltrane.Host` then `SceneView { renderer: … }`.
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

} // namespace veltrane
