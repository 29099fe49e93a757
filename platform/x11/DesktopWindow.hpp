#pragma once
// The X11 side of the wallpaper window: marks a window as the desktop's (EWMH), reads those marks back, and
// captures the screen. Takes the caller's xcb connection (Qt's, in the application) and a window id.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace veltrane::x11 {

// Marks `window` as the desktop window, before it is first mapped: window type
// _NET_WM_WINDOW_TYPE_DESKTOP; states sticky, below, skip taskbar and skip pager; on every desktop
// (_NET_WM_DESKTOP 0xFFFFFFFF); never given the input focus (WM_HINTS input false); an empty input shape,
// so pointer events go to whatever lies under it; and asks for visibility events (obscuredByEvent). False when the server refused a request.
bool makeDesktopWindow(xcb_connection_t *connection, std::uint32_t window);

// Whether an X event (an xcb_generic_event_t) says that `window` became fully obscured (true) or at least
// partly visible again (false); absent for any other event. makeDesktopWindow asks for these events.
std::optional<bool> obscuredByEvent(const void *event, std::uint32_t window);

// What a window manager reads of a window, for checks.
struct DesktopWindowMarks {
    std::vector<std::string> types;  // _NET_WM_WINDOW_TYPE, atom names in order
    std::vector<std::string> states; // _NET_WM_STATE
    std::optional<std::uint32_t> desktop;
    std::optional<bool> acceptsFocus; // WM_HINTS input; absent without the hint
    // Rectangles of the input shape; absent when the server has no SHAPE extension.
    std::optional<std::size_t> inputRectangles;
};
DesktopWindowMarks readDesktopWindowMarks(xcb_connection_t *connection, std::uint32_t window);

// The whole root window of the connection's first screen: B, G, R, X bytes, 4 × width bytes per row, row 0
// at the top. Empty when the server cannot give it (only 24- and 32-bit depths are read).
struct ScreenImage {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> bgrx;
};
ScreenImage captureScreen(xcb_connection_t *connection);
// The same over a connection of its own to `displayName` (empty: $DISPLAY).
ScreenImage captureScreen(const std::string &displayName);

} // namespace veltrane::x11
