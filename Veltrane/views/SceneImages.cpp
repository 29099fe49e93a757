/*
 * Paints the browser's pictures from QImages and keeps each item's picture in step with its model.
 * A thumbnail asks the model again on every change signal and repaints only when the image
 * differs. A catalog preview keeps a copy of the scene's record; a differing record cancels the
 * running load, clears the picture and loads afresh. The load is a coroutine that touches the item
 * again only while the item lives and its token is not cancelled.
 */
#include "Veltrane/views/SceneImages.hpp"

#include "Veltrane/views/SceneBrowserModel.hpp"

#include <QPainter>

namespace veltrane {

// Scales by one side and centres the result: a 400x300 image in 200x200 bounds becomes about
// 267x200 when filling and 200x150 when fitting. The clip cuts the overhang of a filled image, and
// save and restore keep it off the caller's later painting. A null image or empty bounds draws
// nothing.
void paintImage(QPainter &painter, const QImage &image, const QRectF &bounds, bool fill) {
    if (image.isNull() || bounds.isEmpty())
        return;
    const QSizeF size = QSizeF(image.size()).scaled(bounds.size(), fill ? Qt::KeepAspectRatioByExpanding
                                                                        : Qt::KeepAspectRatio);
    QRectF target(QPointF(), size);
    target.moveCenter(bounds.center());
    painter.save();
    painter.setClipRect(bounds);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
    painter.restore();
}

SceneThumbnail::SceneThumbnail(QQuickItem *parent) : QQuickPaintedItem(parent) {}

void SceneThumbnail::setModel(SceneBrowserModel *model) {
    if (model_ == model)
        return;
    disconnect(watch_);
    model_ = model;
    if (model_)
        watch_ = connect(model_, &SceneBrowserModel::changed, this, &SceneThumbnail::reload);
    reload();
    emit modelChanged();
}

void SceneThumbnail::setSceneId(const QString &id) {
    if (sceneId_ == id)
        return;
    sceneId_ = id;
    reload();
    emit sceneIdChanged();
}

void SceneThumbnail::setFill(bool fill) {
    if (fill_ == fill)
        return;
    fill_ = fill;
    update();
    emit fillChanged();
}

// An equal cache key means the same image data, so a change signal about some other value costs no
// repaint. Without a model or scene id the image becomes null.
void SceneThumbnail::reload() {
    QImage next = model_ && !sceneId_.isEmpty() ? model_->thumbnailImage(sceneId_) : QImage();
    if (next.cacheKey() == image_.cacheKey() && next.isNull() == image_.isNull())
        return;
    image_ = std::move(next);
    update();
    emit imageChanged();
}

void SceneThumbnail::paint(QPainter *painter) { paintImage(*painter, image_, boundingRect(), fill_); }

CatalogPreviewImage::CatalogPreviewImage(QQuickItem *parent) : QQuickPaintedItem(parent) {}

CatalogPreviewImage::~CatalogPreviewImage() {
    if (running_)
        running_->cancel();
}

void CatalogPreviewImage::setModel(SceneBrowserModel *model) {
    if (model_ == model)
        return;
    disconnect(watch_);
    model_ = model;
    if (model_)
        watch_ = connect(model_, &SceneBrowserModel::catalogChanged, this, &CatalogPreviewImage::recordChanged);
    recordChanged();
    emit modelChanged();
}

void CatalogPreviewImage::setSceneId(const QString &id) {
    if (sceneId_ == id)
        return;
    sceneId_ = id;
    recordChanged();
    emit sceneIdChanged();
}

void CatalogPreviewImage::setCompact(bool compact) {
    if (compact_ == compact)
        return;
    compact_ = compact;
    update();
    emit compactChanged();
}

// An image outranks the failure flag; with neither, the answer is "loading", even when no load is
// running yet.
QString CatalogPreviewImage::status() const {
    if (!image_.isNull())
        return QStringLiteral("loaded");
    return failed_ ? QStringLiteral("failed") : QStringLiteral("loading");
}

// QML has set the initial properties by now, so the load that recordChanged held back can start.
void CatalogPreviewImage::componentComplete() {
    QQuickPaintedItem::componentComplete();
    load();
}

void CatalogPreviewImage::recordChanged() {
    std::optional<ProScene> record = model_ && !sceneId_.isEmpty() ? model_->catalogScene(sceneId_) : std::nullopt;
    if (record == record_)
        return;
    // A new record is a new picture: start afresh.
    record_ = std::move(record);
    if (running_)
        running_->cancel();
    running_.reset();
    image_ = QImage();
    failed_ = false;
    update();
    emit statusChanged();
    if (isComponentComplete())
        load();
}

void CatalogPreviewImage::retry() {
    if (running_)
        running_->cancel();
    running_.reset();
    load();
}

void CatalogPreviewImage::load() {
    if (!image_.isNull() || running_ || !model_ || !record_)
        return;
    if (failed_) {
        failed_ = false;
        emit statusChanged();
    }
    async::CancellationToken token;
    // Set before the coroutine starts, because a QCoro task runs at once up to its first
    // suspension and may already clear this field.
    running_ = token;
    // The values go in as parameters, which the coroutine frame keeps; captures would die with the
    // temporary lambda at the end of this statement.
    [](QPointer<CatalogPreviewImage> self, BrowserSource *source, ProScene scene,
       async::CancellationToken token) -> QCoro::Task<> {
        QImage image;
        bool failed = false;
        try {
            image = co_await source->previewImage(scene, token);
        } catch (const std::exception &) {
            failed = true; // shown as the failure text; a cancellation is not a failure
        }
        // The item went away, or a retry or a new record replaced this load: drop the result.
        if (!self || token.isCancelled())
            co_return;
        self->running_.reset();
        if (failed || image.isNull()) {
            self->failed_ = true;
        } else {
            self->image_ = std::move(image);
            self->update();
        }
        emit self->statusChanged();
        if (!self->image_.isNull())
            emit self->loaded();
    }(QPointer(this), &model_->source(), *record_, token);
}

void CatalogPreviewImage::paint(QPainter *painter) { paintImage(*painter, image_, boundingRect(), compact_); }

} // namespace veltrane
