#pragma once
// Shows a QML view of Veltrane.Views in a window of a given size, with the software renderer so that the
// offscreen platform can take screenshots, and walks the visible texts.

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <string>

namespace veltrane::test {

class ViewHarness {
public:
    ViewHarness(const QString &file, const QVariantMap &properties, QSize size);
    ~ViewHarness();
    QQuickItem *root() const { return root_; }
    QQuickWindow &window() { return *window_; }
    // Lets bindings, layouts and popups settle and renders a frame.
    void settle();
    QImage grab();
    // Saves a screenshot under the test artifacts and returns it.
    QImage save(const std::string &name);
    // Every visible text item (popups included): its text and whether it is elided or cut.
    struct ShownText {
        QString text;
        bool truncated;
        QRectF bounds; // in window coordinates
    };
    std::vector<ShownText> shownTexts();
    QObject *find(const QString &objectName) const;
    // Whether the scroll bar of that name has more content than its view and draws its handle now.
    bool scrollBarShown(const QString &objectName) const;
    // Whether the scroll bar of that name draws its handle now, whatever the content's height.
    bool scrollBarDrawn(const QString &objectName) const;
    void pressKey(int key);

private:
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> window_;
    QQuickItem *root_ = nullptr;
};

// True when most pixels of `region` are not one colour.
bool hasDetail(const QImage &image, const QRect &region);

} // namespace veltrane::test
