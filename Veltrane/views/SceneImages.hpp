#pragma once
// The pictures of the scene browser, drawn by C++ items from QImages (never from a source URL built from
// outside text): the installed thumbnail of a scene, and the catalog's preview picture of a catalog scene.

#include "platform/async/Cancellation.hpp"
#include "Veltrane/catalog/CatalogFeed.hpp"

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace veltrane {

class SceneBrowserModel;

// Draws `image` into `bounds`, keeping its aspect ratio: filling (and cropped) or fitting.
void paintImage(QPainter &painter, const QImage &image, const QRectF &bounds, bool fill);

// The thumbnail of an installed scene.
class SceneThumbnail : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(veltrane::SceneBrowserModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString sceneId READ sceneId WRITE setSceneId NOTIFY sceneIdChanged)
    Q_PROPERTY(bool fill READ fill WRITE setFill NOTIFY fillChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)

public:
    explicit SceneThumbnail(QQuickItem *parent = nullptr);
    SceneBrowserModel *model() const { return model_; }
    void setModel(SceneBrowserModel *model);
    QString sceneId() const { return sceneId_; }
    void setSceneId(const QString &id);
    bool fill() const { return fill_; }
    void setFill(bool fill);
    bool hasImage() const { return !image_.isNull(); }
    void paint(QPainter *painter) override;

signals:
    void modelChanged();
    void sceneIdChanged();
    void fillChanged();
    void imageChanged();

private:
    void reload();
    QPointer<SceneBrowserModel> model_;
    QMetaObject::Connection watch_;
    QString sceneId_;
    bool fill_ = true;
    QImage image_;
};

// The catalog's preview picture of one catalog scene: loading, loaded (final for this record) or failed.
// Fetches at most once per record; "Try Again" (retry) and the item's destruction cancel a running load,
// and a result that arrives after its load was cancelled is dropped. A changed catalog record starts afresh.
class CatalogPreviewImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(veltrane::SceneBrowserModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString sceneId READ sceneId WRITE setSceneId NOTIFY sceneIdChanged)
    Q_PROPERTY(bool compact READ compact WRITE setCompact NOTIFY compactChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged) // "loading", "loaded" or "failed"

public:
    explicit CatalogPreviewImage(QQuickItem *parent = nullptr);
    ~CatalogPreviewImage() override;
    SceneBrowserModel *model() const { return model_; }
    void setModel(SceneBrowserModel *model);
    QString sceneId() const { return sceneId_; }
    void setSceneId(const QString &id);
    bool compact() const { return compact_; }
    void setCompact(bool compact);
    QString status() const;
    const QImage &image() const { return image_; }
    // "Try Again": cancels a running load and loads again unless an image is already shown.
    Q_INVOKABLE void retry();
    void paint(QPainter *painter) override;

signals:
    void modelChanged();
    void sceneIdChanged();
    void compactChanged();
    void statusChanged();
    // An image arrived and is shown.
    void loaded();

protected:
    void componentComplete() override;

private:
    void recordChanged();
    void load();
    QPointer<SceneBrowserModel> model_;
    QMetaObject::Connection watch_;
    QString sceneId_;
    bool compact_ = false;
    std::optional<ProScene> record_;
    QImage image_;
    bool failed_ = false;
    std::optional<async::CancellationToken> running_;
};

} // namespace veltrane
