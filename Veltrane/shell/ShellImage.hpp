#pragma once
// A Qt Quick item that paints one QImage stretched to its bounds (the set-up window's still and icons),
// and the registration of the shell's QML types under `import Veltrane.Shell`. Presentation only.

#include <QImage>
#include <QQuickPaintedItem>

namespace veltrane {

class ShellImage : public QQuickPaintedItem {
    Q_OBJECT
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

// Registers ShellImage and the icon source with QML, once per process.
void registerShellQmlTypes();

} // namespace veltrane
