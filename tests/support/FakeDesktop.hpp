#pragma once
// A desktop window that shows nothing: it keeps its frame and its renderers' order, and its visibility,
// occlusion and icon program are set by the test.

#include "Veltrane/host/DesktopWindow.hpp"
#include "Veltrane/host/SceneRendering.hpp"

#include <QPointer>

#include <string>
#include <vector>

namespace veltrane::testing {

class FakeDesktop : public DesktopWindow {
    Q_OBJECT
public:
    void setFrame(const Display &display) override { frame = display.frame; }
    void addRenderer(SceneRendering *renderer, SceneRendering *above) override;
    void orderFront() override { onScreen = true; }
    void close() override;
    bool isVisible() const override { return onScreen; }
    bool isHidden() const override { return hidden; }
    std::string opaqueIconWindowClass() const override { return opaqueIconClass; }

    Rect frame;
    std::string opaqueIconClass;
    std::vector<QPointer<SceneRendering>> stack; // bottom first
    bool onScreen = false;
    bool closed = false;
    bool hidden = false;
};

} // namespace veltrane::testing
