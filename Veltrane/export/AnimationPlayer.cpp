/*
 * Paints the current frame of the movie player it is given and asks for a repaint at each
 * frameChanged. setPlayer() swaps that connection along with the pointer, so a replaced player no
 * longer triggers repaints. With no player or a null frame, nothing is drawn.
 */
#include "Veltrane/export/AnimationPlayer.hpp"

#include "platform/media/MoviePlayer.hpp"

#include <QPainter>
#include <QPainterPath>

namespace veltrane {

AnimationPlayer::AnimationPlayer(QQuickItem *parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

QObject *AnimationPlayer::player() const { return player_; }

void AnimationPlayer::setPlayer(QObject *player) {
    // An object of another type casts to null and clears the player.
    auto *movie = qobject_cast<MoviePlayer *>(player);
    if (movie == player_)
        return;
    disconnect(frames_);
    player_ = movie;
    if (movie)
        frames_ = connect(movie, &MoviePlayer::frameChanged, this, [this] { update(); });
    emit playerChanged();
    update();
}

void AnimationPlayer::paint(QPainter *painter) {
    if (!player_)
        return;
    const QImage frame = player_->frame();
    if (frame.isNull())
        return;
    // A 1600 x 900 frame in a 400 x 400 item becomes 400 x 225, placed 87.5 from the top.
    QSizeF fitted = QSizeF(frame.size()).scaled(size(), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    QPainterPath rounded;
    rounded.addRoundedRect(target, pictureCornerRadius, pictureCornerRadius);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setClipPath(rounded);
    painter->drawImage(target, frame);
}

} // namespace veltrane
