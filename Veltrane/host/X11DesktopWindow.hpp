#pragma once
// The real desktop window: a DesktopSurface over the display's global rectangle, showing the renderers that
// are SceneRenderers (others have no picture to show). Owned by the application object.

#include "Veltrane/host/DesktopWindow.hpp"

#include <QRect>

#include <memory>

namespace veltrane {

class DesktopSurface;

class X11DesktopWindow final : public DesktopWindow {
    Q_OBJECT
public:
    explicit X11DesktopWindow(const Display &display);
    ~X11DesktopWindow() override;

    void setFrame(const Display &display) override;
    void addRenderer(SceneRendering *renderer, SceneRendering *above) override;
    void orderFront() override;
    void close() override;
    void setIconBoxes(const std::vector<Rect> &boxes) override;
    bool isVisible() const override;
    bool isHidden() const override;
    std::string opaqueIconWindowClass() const override;

private:
    static QRect globalRect(const Display &display);
    std::unique_ptr<DesktopSurface> surface_;
};

} // namespace veltrane
