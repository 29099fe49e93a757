#pragma once
// Shows a finished movie's frames for the export sheet, fitted into its bounds and clipped to a rounded
// rectangle (radius 10). The floating controls (play/pause, position, time) are drawn over it by the
// sheet. Takes a new player only when it is another object than the one it shows. Presentation only: the
// player belongs to the export session.

#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace veltrane {

class MoviePlayer;

class AnimationPlayer : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *player READ player WRITE setPlayer NOTIFY playerChanged)

public:
    explicit AnimationPlayer(QQuickItem *parent = nullptr);

    QObject *player() const;
    void setPlayer(QObject *player);

    void paint(QPainter *painter) override;

signals:
    void playerChanged();

private:
    QPointer<MoviePlayer> player_;
    QMetaObject::Connection frames_;
};

// Corner radius of the sheet's pictures, in points.
inline constexpr double pictureCornerRadius = 10;

} // namespace veltrane
