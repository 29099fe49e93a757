#pragma once
// A Qt Quick item that paints one QImage stretched to its bounds (the set-up window's still and icons),
// the shell's icons and texts for QML, and the registration of the shell's QML types under
// `import Veltrane.Shell`. Presentation only.

#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace veltrane {

class ShellImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(bool keepAspect READ keepAspect WRITE setKeepAspect NOTIFY imageChanged)

public:
    explicit ShellImage(QQuickItem *parent = nullptr);
    QImage image() const { return image_; }
    void setImage(const QImage &image);
    bool keepAspect() const { return keepAspect_; }
    void setKeepAspect(bool keep);
    void paint(QPainter *painter) override;

signals:
    void imageChanged();

private:
    QImage image_;
    bool keepAspect_ = false;
};

// The shell's icons: drawn in code where the icon theme has none. `name`: "app", "folder", "text".
QImage shellIcon(const QString &name, int size);

// The shell's icons and window texts as QML reads them (`ShellIcons.icon("folder", 32)`).
class ShellIcons : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    // Each image is made once per process and shared by every use.
    Q_INVOKABLE QImage icon(const QString &name, int size) const;
    // A window text in `language` (an AppLanguage); QML passes the language so its binding follows it.
    Q_INVOKABLE QString text(const QString &key, int language) const;
};

// Registers the shell's QML types (module Veltrane.Shell), once per process.
void registerShellQmlTypes();

} // namespace veltrane
