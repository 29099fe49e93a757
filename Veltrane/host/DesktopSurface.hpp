#pragma once
// The window that carries the wallpaper: a borderless X11 desktop-type window over the first screen's frame,
// sticky on every desktop, below other windows, skipping taskbar and pager, never taking the focus, with
// no input shape (clicks pass through), black where no picture is. It shows its renderers' pictures, each
// scaled to fill the window, the top one in front (a candidate renderer waits under the live one). A
// renderer sees the window as visible while it is exposed and X11 does not report it fully covered.
// Owned by the application object; made whenever it has no desktop window.

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QRasterWindow>

#include <vector>

namespace veltrane {

class SceneRenderer;

class DesktopSurface : public QRasterWindow, private QAbstractNativeEventFilter {
    Q_OBJECT

public:
    // `frame`: the first screen's frame, in X11 global coordinates (top-left origin).
    explicit DesktopSurface(const QRect &frame);
    ~DesktopSurface() override;

    enum class Placement { top, bottom };
    // Shows `renderer` filling the window until it closes or is removed.
    void addRenderer(SceneRenderer *renderer, Placement placement = Placement::top);
    void removeRenderer(SceneRenderer *renderer);
    // Bottom first.
    std::vector<SceneRenderer *> renderers() const;

    // The window's X11 desktop marks were accepted by the server.
    bool isMarked() const { return marked_; }
    // X11 reports the window fully covered by other windows.
    bool isCovered() const { return covered_; }

signals:
    // Exposure or coverage changed.
    void occlusionChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void exposeEvent(QExposeEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
    void tellPresence();
    void forget(SceneRenderer *renderer);
    SceneRenderer *shownRenderer() const;
    // Repaints what the renderer's new picture changed, or everything when another picture shows now.
    void pictureChanged(SceneRenderer *renderer);

    std::vector<QPointer<SceneRenderer>> renderers_;
    // The renderer whose picture the last paint showed, and that picture's size.
    QPointer<SceneRenderer> shownLast_;
    QSize shownSize_;
    bool marked_ = false;
    bool covered_ = false; // fully covered by other windows
};

} // namespace veltrane
