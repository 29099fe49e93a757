#pragma once
// One window of the shell (set-up, browser, settings): a Qt Quick window whose root item is built from a
// QML component over a view model and can be dropped while the window object stays, to be rebuilt fresh
// at the next opening. Reports its close to the shell before it goes off screen. Main thread; owned by
// the shell.

#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QVariantMap>

#include <functional>

namespace veltrane {

class ShellWindow : public QQuickView {
    Q_OBJECT
public:
    ShellWindow(QQmlEngine *engine, QString title);
    // The root item goes first, while the view models it binds to still exist.
    ~ShellWindow() override;

    // Builds the root item from `qml` (the source of a component) with these initial properties; when it
    // does not load, from `fallback`. Replaces any earlier root. `viewModel`, when given, is owned by the
    // content and goes with it.
    void setContent(const QByteArray &qml, const QVariantMap &properties, const QByteArray &fallback = {},
                    QObject *viewModel = nullptr);
    // Drops the root item; the window itself stays.
    void dropContent();
    bool hasContent() const { return content_ != nullptr; }
    QQuickItem *content() const { return content_; }

    // The content size in points, without moving the window.
    void setContentSize(QSize size) { resize(size); }

    // The frame the window had when it was last closed (the platform may forget it once the window is
    // gone from the screen); the current frame while it has never been closed.
    QRect lastFrame() const { return closedFrame_.isValid() && !isVisible() ? closedFrame_ : geometry(); }

    // Run when the user or the program closes the window, before it is hidden.
    std::function<void(ShellWindow *)> onClose;

protected:
    bool event(QEvent *event) override;

private:
    QPointer<QQuickItem> content_;
    QPointer<QObject> viewModel_;
    QRect closedFrame_;
};

} // namespace veltrane
