#pragma once
// The screen the desktop scene covers: its size, scale and the margins of the usable desktop.

#include "SceneSDK/SceneState.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace veltrane {

// One screen as the window system reports it. `frame` and `visibleFrame` are in bottom-left screen
// coordinates (y upward, origin at the primary screen's bottom-left corner); `globalBounds` is in top-left
// global coordinates (y downward). `number` is absent when the window system gives the screen none.
struct ScreenInfo {
    std::optional<std::uint32_t> number;
    Rect frame;
    Rect visibleFrame;
    Rect globalBounds;
    double scale = 1;
};

// The window system's screens, primary first. Main thread only.
class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    virtual std::vector<ScreenInfo> screens() const = 0;
};

struct Display {
    std::uint32_t id = 0;
    Rect frame;    // bottom-left screen coordinates
    Rect global;   // top-left global coordinates
    Rect work;     // the visible frame, in the same coordinates as `global`
    double scale = 1;

    // Left, top, right, bottom margins of `work` inside `global` (menu bar, panels).
    std::vector<double> insets() const;

    // Rectangles compared as areas (after standardising), the rest exactly.
    friend bool operator==(const Display &a, const Display &b);

    // The first screen of the source, or nothing when there is none, it has no number, or its frame is
    // empty.
    static std::optional<Display> primary(const ScreenSource &source);
};

} // namespace veltrane
