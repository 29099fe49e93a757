#pragma once
// The X screen the desktop icons are drawn on: its size and the work area of the current virtual desktop
// (_NET_WORKAREA), which the icon programs lay their icons out in.

#include <optional>

namespace veltrane::finderpeer {

struct Rectangle {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rectangle &) const = default;
};

struct ScreenArea {
    Rectangle screen;   // the whole screen, at 0, 0
    Rectangle work;     // the current desktop's work area; the whole screen without a window manager's
    // Dots per inch as GTK 2 programs take them: the Xft.dpi resource, else the screen's physical size.
    double dpi = 96;
};

// Asks the X server of $DISPLAY; none when there is no X server to ask.
std::optional<ScreenArea> currentScreenArea();

} // namespace veltrane::finderpeer
