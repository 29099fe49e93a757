/*
 * Paints one image into a Qt Quick item and serves icons and translated texts to QML. A change of
 * image or aspect flag only requests a repaint; the drawing happens when Qt Quick later calls
 * paint(). An icon request looks in a process-wide cache first, then tries the icon theme for the
 * names that have a theme counterpart, and otherwise draws the icon with QPainter.
 */
#include "Veltrane/shell/ShellImage.hpp"

#include "Veltrane/model/Localized.hpp"

#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QPalette>
#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>

// Declared at global scope, since the same declaration inside the namespace would name a different
// function and fail to link.
void qml_register_types_Veltrane_Shell();

namespace veltrane {

ShellImage::ShellImage(QQuickItem *parent) : QQuickPaintedItem(parent) {}

// There is no equality test here, so setting the same image again still signals and repaints.
void ShellImage::setImage(const QImage &image) {
    image_ = image;
    emit imageChanged();
    update();
}

void ShellImage::setKeepAspect(bool keep) {
    if (keepAspect_ == keep)
        return;
    keepAspect_ = keep;
    // Both properties share this signal, so bindings on the image are evaluated again too.
    emit imageChanged();
    update();
}

void ShellImage::paint(QPainter *painter) {
    // A null image paints nothing and leaves the item transparent.
    if (image_.isNull())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QRectF target = boundingRect();
    if (keepAspect_) {
        // A 200x100 image in a 100x100 item is fitted to 100x50 and then centred, which puts its
        // top left corner at (0, 25).
        const QSizeF fitted = QSizeF(image_.size()).scaled(target.size(), Qt::KeepAspectRatio);
        target = QRectF(target.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
    }
    painter->drawImage(target, image_);
}

namespace {

QImage drawnIcon(const QString &name, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it is cleared before anything is blended onto
    // it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Coordinates below are fractions of the side, so one drawing serves every size.
    const double s = size;
    if (name == QLatin1String("folder")) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x3d, 0x8e, 0xd8));
        painter.drawRoundedRect(QRectF(s * 0.06, s * 0.18, s * 0.4, s * 0.2), s * 0.05, s * 0.05);
        painter.setBrush(QColor(0x5b, 0xa8, 0xee));
        painter.drawRoundedRect(QRectF(s * 0.06, s * 0.26, s * 0.88, s * 0.6), s * 0.07, s * 0.07);
    } else if (name == QLatin1String("text")) {
        QPainterPath page;
        page.moveTo(s * 0.2, s * 0.06);
        page.lineTo(s * 0.64, s * 0.06);
        page.lineTo(s * 0.8, s * 0.22);
        page.lineTo(s * 0.8, s * 0.94);
        page.lineTo(s * 0.2, s * 0.94);
        page.closeSubpath();
        painter.setPen(QPen(QColor(0x9a, 0x9a, 0x9a), s * 0.02));
        painter.setBrush(Qt::white);
        painter.drawPath(page);
        painter.setPen(QPen(QColor(0xb8, 0xb8, 0xb8), s * 0.03));
        // The five lines run from 0.36 to 0.36 + 4 * 0.11 = 0.80 of the height, inside the page
        // that ends at 0.94.
        for (int line = 0; line < 5; ++line)
            painter.drawLine(QPointF(s * 0.3, s * (0.36 + line * 0.11)), QPointF(s * 0.7, s * (0.36 + line * 0.11)));
    } else if (name == QLatin1String("update")) {
        // A downward arrow in a circle.
        painter.setPen(QPen(QGuiApplication::palette().color(QPalette::WindowText), s * 0.08));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
        painter.drawLine(QPointF(s * 0.5, s * 0.26), QPointF(s * 0.5, s * 0.7));
        painter.drawPolyline(QPolygonF({QPointF(s * 0.32, s * 0.52), QPointF(s * 0.5, s * 0.7), QPointF(s * 0.68, s * 0.52)}));
    } else {
        // The application: a sun over a wave in a rounded square.
        painter.setPen(Qt::NoPen);
        QLinearGradient sky(0, 0, 0, s);
        sky.setColorAt(0, QColor(0x39, 0xa7, 0xd0));
        sky.setColorAt(1, QColor(0x08, 0x8f, 0xa8));
        painter.setBrush(sky);
        painter.drawRoundedRect(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92), s * 0.22, s * 0.22);
        painter.setBrush(QColor(0xf6, 0xd3, 0x65));
        painter.drawEllipse(QPointF(s * 0.5, s * 0.42), s * 0.17, s * 0.17);
        QPainterPath wave;
        // The wave closes along the lower edge of the square. Its corners span 0.74 to 0.96,
        // matching the square's radius of 0.22, so the sand does not stick out of the rounding.
        wave.moveTo(s * 0.04, s * 0.66);
        wave.cubicTo(s * 0.3, s * 0.54, s * 0.6, s * 0.78, s * 0.96, s * 0.62);
        wave.lineTo(s * 0.96, s * 0.74);
        wave.cubicTo(s * 0.96, s * 0.86, s * 0.86, s * 0.96, s * 0.74, s * 0.96);
        wave.lineTo(s * 0.26, s * 0.96);
        wave.cubicTo(s * 0.14, s * 0.96, s * 0.04, s * 0.86, s * 0.04, s * 0.74);
        wave.closeSubpath();
        painter.setBrush(QColor(0xf2, 0xe3, 0xbc));
        painter.drawPath(wave);
    }
    return image;
}

} // namespace

QImage shellIcon(const QString &name, int size) {
    // Only these two names are looked up in the theme; others go straight to drawnIcon, where an
    // unknown name gets the application's icon.
    const char *themeName = name == QLatin1String("folder") ? "folder" : name == QLatin1String("text") ? "text-x-generic" : nullptr;
    if (themeName && QIcon::hasThemeIcon(QLatin1String(themeName))) {
        const QImage themed = QIcon::fromTheme(QLatin1String(themeName)).pixmap(size, size).toImage();
        if (!themed.isNull())
            return themed;
    }
    return drawnIcon(name, size);
}

QImage ShellIcons::icon(const QString &name, int size) const {
    // Keys look like "folder/32". Entries stay for the process, so an icon keeps the theme and
    // palette colours it was first made with. The hash has no lock: call this from one thread.
    static QHash<QString, QImage> made;
    const QString key = name + QLatin1Char('/') + QString::number(size);
    auto found = made.find(key);
    if (found == made.end())
        found = made.insert(key, shellIcon(name, size));
    return *found;
}

QString ShellIcons::text(const QString &key, int language) const {
    return localized(key.toStdString(), AppLanguage(language));
}

void registerShellQmlTypes() {
    // The initialiser of a local static runs once, so repeated calls do not register the types
    // again.
    static const bool registered = [] {
        // Named here so that the linker keeps this library's QML types.
        qml_register_types_Veltrane_Shell();
        return true;
    }();
    (void)registered;
}

} // namespace veltrane

