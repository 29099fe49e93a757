#pragma once
// The window that carries the wallpaper: a borderless X11 desktop-type window over the first screen's frame,
// sticky on every desktop, below other windows, skipping taskbar and pager, never taking the focus, with
// no input shape (clicks pass through), black where no picture is. It shows its renderers' pictures, each
// scaled to fill the window, the top one in front (a candidate renderer waits under the live one). A
// renderer sees the window as visible while it is exposed and X11 does not report it fully obscured.
// Owned by the application object; made whenever it has no desktop window.
//
// Where a program draws the desktop icons in a desktop window of its own, the window takes its place next to
// that one: directly below it when it is see-through and composited (the icons float over the scene), else
// directly above it with holes at the icon boxes (the icons show through). It follows the window manager's
// stacking, the compositor and the icon program's restarts. Alone on the desktop, nothing of this applies.

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QRasterWindow>

#include <memory>
#include <string>
#include <vector>

namespace veltrane {

namespace x11 {
class DesktopLayer;
struct DesktopLayerFacts;
} // namespace x11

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
    // X11 reports the window fully obscured by other windows; the icon program's window, which the scene shows
    // through, never counts.
    bool isObscured() const { return obscured_ && layering_ != Layering::below; }

    // Where the window stands against the icon program's desktop window.
    enum class Layering { alone, below, above };
    Layering layering() const { return layering_; }
    static Layering layeringFor(const x11::DesktopLayerFacts &facts);
    // The class part of the icon program's desktop window's WM_CLASS; empty when there is none.
    const std::string &iconWindowClass() const { return iconWindowClass_; }
    // The desktop icons' boxes (icon and label) in the window's coordinates; holes are cut there while the
    // window stands above the icon program's.
    void setIconBoxes(std::vector<QRect> boxes);
    // How far a hole reaches past an icon box on each side, in pixels.
    static constexpr int holeMargin = 4;

signals:
    // Exposure, or whether X11 reports the window fully obscured, changed.
    void hiddenChanged();
    // The layering or the icon program's window class changed.
    void layeringChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void exposeEvent(QExposeEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
    void tellPresence();
    void forget(SceneRenderer *renderer);
    void takePlaceInLayer();
    void cutHoles();
    SceneRenderer *shownRenderer() const;
    // Repaints what the renderer's new picture changed, or everything when another picture shows now.
    void pictureChanged(SceneRenderer *renderer);

    std::vector<QPointer<SceneRenderer>> renderers_;
    // The renderer whose picture the last paint showed, and that picture's size.
    QPointer<SceneRenderer> shownLast_;
    QSize shownSize_;
    bool marked_ = false;
    bool obscured_ = false; // fully obscured by other windows
    std::unique_ptr<x11::DesktopLayer> layer_;
    Layering layering_ = Layering::alone;
    std::string iconWindowClass_;
    std::vector<QRect> iconBoxes_;
    std::vector<QRect> holes_; // as last set on the window, in pixels
    QSize holedSize_;
};

} // namespace veltrane
