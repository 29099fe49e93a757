#pragma once
// The desktop layer as the wallpaper window shares it with the program that draws the desktop icons (a file
// manager's own full-screen desktop-type window). Reads who else is there (the icon window in the window
// manager's stacking list, its depth, whether a compositing manager runs), asks the window manager to stack
// the wallpaper window directly above or below the icon window (`_NET_RESTACK_WINDOW`: a plain configure
// request with a sibling is ignored by some window managers), and cuts holes in the wallpaper window's
// bounding shape. Reports every change of the stacking list and of the compositor selection.
// Keeps its own X connection, read from the event loop; main thread only.

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::x11 {

// Another program's desktop window that covers the screen.
struct IconWindow {
    std::uint32_t window = 0;
    std::uint8_t depth = 0;  // 32: it has an alpha channel
    std::string windowClass; // the class part of WM_CLASS ("Nemo-desktop", "Caja", "Pcmanfm")
    friend bool operator==(const IconWindow &, const IconWindow &) = default;
};

struct DesktopLayerFacts {
    // The topmost other desktop window covering at least nine tenths of the screen.
    std::optional<IconWindow> iconWindow;
    // A compositing manager owns `_NET_WM_CM_S<screen>`.
    bool composited = false;
    // Where the wallpaper window stands against the icon window in the stacking list: absent when either is
    // not listed.
    std::optional<bool> wallpaperAbove;
    friend bool operator==(const DesktopLayerFacts &, const DesktopLayerFacts &) = default;
};

// A rectangle in the wallpaper window's pixels.
struct ShapeRect {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const ShapeRect &, const ShapeRect &) = default;
};

class DesktopLayer : public QObject {
    Q_OBJECT
public:
    // `wallpaper`: our desktop window. `displayName` empty: $DISPLAY. An object without a connection reads
    // empty facts and does nothing.
    explicit DesktopLayer(std::uint32_t wallpaper, const std::string &displayName = {}, QObject *parent = nullptr);
    ~DesktopLayer() override;

    bool connected() const;
    // A few round trips, requests pipelined.
    DesktopLayerFacts facts();
    // Asks the window manager to put the wallpaper window directly above (or below) `sibling`.
    void restack(std::uint32_t sibling, bool above);
    // The wallpaper window's bounding shape: its `width` × `height` rectangle minus `holes` (none: whole).
    void setHoles(int width, int height, const std::vector<ShapeRect> &holes);
    // The bounding shape as the server holds it, for checks.
    std::vector<ShapeRect> boundingShape();

signals:
    // The stacking list or the compositor selection's owner changed.
    void changed();

private:
    void readEvents();
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace veltrane::x11
