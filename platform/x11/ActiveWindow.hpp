#pragma once
// The window the window manager names as active (_NET_ACTIVE_WINDOW) and the process it belongs to: which
// application is frontmost. Keeps its own X connection; main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace veltrane::x11 {

class ActiveWindow {
public:
    // Connects to `displayName`, or to $DISPLAY when it is empty.
    explicit ActiveWindow(const std::string &displayName = {});
    ~ActiveWindow();
    ActiveWindow(const ActiveWindow &) = delete;
    ActiveWindow &operator=(const ActiveWindow &) = delete;

    // The active window; absent without a connection, without a window manager that names one, or while it
    // names none. One round trip.
    std::optional<std::uint32_t> window();

    // The process of the active window: its _NET_WM_PID, else the server's record of the client that made it
    // (X-Resource). Absent when there is no active window or neither names a process. Two round trips.
    std::optional<std::int32_t> process();

    // The active window is a desktop-type window (_NET_WM_WINDOW_TYPE_DESKTOP): the user is working with the
    // desktop and its icons, drawn by the file manager's desktop window. One round trip after window().
    bool isDesktop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace veltrane::x11
