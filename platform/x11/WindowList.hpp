#pragma once
// The on-screen window list of an X11 display: every window a person can see right now, with the facts the
// desktop coverage test needs (layer, owning process, opacity, outer bounds). Reads the window manager's
// stacked client list when a window manager runs, else the top-level windows of the root; desktop windows
// (ours included) are left out. Keeps its own X connection; main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::x11 {

// Where a window stands in the stack. Only `normal` holds ordinary application windows: normal and dialog
// windows that are neither kept above nor below the others.
enum class WindowLayer {
    normal,
    above,    // _NET_WM_STATE_ABOVE
    below,    // _NET_WM_STATE_BELOW
    dock,     // panels and task bars
    floating, // utility, toolbar, menu, splash, tooltip, notification and other helper types, override-redirect
              // popups, and a window type property of the wrong shape
};

// A rectangle in the X server's pixels, origin at the root window's top-left corner, y downward.
struct PixelRect {
    double x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const PixelRect &, const PixelRect &) = default;
};

struct WindowListEntry {
    std::uint32_t window = 0; // the client window
    WindowLayer layer = WindowLayer::normal;
    // The owning process: the server's own record of the client (X-Resource), else _NET_WM_PID. Absent when
    // neither gives one (a remote client, or a window that names none).
    std::optional<std::int32_t> ownerPid;
    // The owning process is a regular application: one of its windows in the list (shown or minimised) is a
    // normal or dialog window that appears in the task bar.
    bool ownerRegular = false;
    // 0 to 1; 1 when the window sets no opacity, absent when its opacity property has the wrong shape.
    std::optional<double> alpha;
    // The outer bounds: the window with its border and the window manager's frame (_NET_FRAME_EXTENTS).
    // Absent when the server could not say where the window is.
    std::optional<PixelRect> bounds;
};

class WindowList {
public:
    // Connects to `displayName`, or to $DISPLAY when it is empty. A failed connection is kept and makes
    // every snapshot absent.
    explicit WindowList(const std::string &displayName = {});
    ~WindowList();
    WindowList(const WindowList &) = delete;
    WindowList &operator=(const WindowList &) = delete;

    bool connected() const;

    // One snapshot of the windows on screen (mapped, not hidden, on the current desktop), bottom to top.
    // Absent when there is no connection or the server does not answer for the root window. A few round
    // trips, all requests pipelined.
    std::optional<std::vector<WindowListEntry>> onScreenWindows();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace veltrane::x11
