#pragma once
// The borderless desktop-level window that shows the desktop renderers, as the application object drives
// it. Made off screen; ordered front when the first renderer's frame is ready. X11DesktopWindow is the real
// one, over a DesktopSurface; tests use a fake. Owned by the application object; dropped with close() and
// deleteLater().

#include "SceneSDK/SceneState.hpp"
#include "Veltrane/model/Display.hpp"

#include <QObject>

#include <string>
#include <vector>

namespace veltrane {

class SceneRendering;

class DesktopWindow : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Places the window over the display (its frame; on X11 its global rectangle).
    virtual void setFrame(const Display &display) = 0;
    // Shows `renderer` filling the window, below `above` (below everything when null).
    virtual void addRenderer(SceneRendering *renderer, SceneRendering *above) = 0;
    virtual void orderFront() = 0;
    virtual void close() = 0;
    // The desktop icons' boxes in the display's points, relative to its top-left corner; where the icon
    // program's own desktop window lies below this one, they are left open so that the icons show.
    virtual void setIconBoxes(const std::vector<Rect> &boxes) { (void)boxes; }
    // Ordered on screen.
    virtual bool isVisible() const = 0;
    // Nothing of it can be seen: not exposed, or X11 reports it fully obscured by other windows.
    virtual bool isHidden() const = 0;
    // The WM_CLASS class of the icon program's opaque desktop window when this one stands above it (its
    // holes show that program's own wallpaper); empty otherwise.
    virtual std::string opaqueIconWindowClass() const { return {}; }

signals:
    // The window's on-screen or hidden state changed.
    void hiddenChanged();
    // Where the window stands against the icon program's, or which program that is, changed.
    void layeringChanged();
};

} // namespace veltrane
