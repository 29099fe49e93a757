/*
 * Opens a short-lived connection to the X server and reads the size of one screen together with
 * three properties of its root window, returning them as a single value. Each request waits for
 * its reply before the next is sent. A property that is absent or in another form leaves its
 * fallback standing, so only a failed connection or a missing screen gives no answer.
 */
#include "tools/finder-peer/ScreenArea.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace veltrane::finderpeer {
namespace {

// xcb allocates replies with malloc and leaves them to the caller, so each one is released with
// free, on early returns too.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// The 1 asks only for an atom that already exists; a name no client has registered gives
// XCB_ATOM_NONE instead of being created.
xcb_atom_t atom(xcb_connection_t *connection, const std::string &name) {
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, name.size(), name.c_str()), nullptr),
        std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::vector<std::uint32_t> cardinals(xcb_connection_t *connection, xcb_window_t window, const std::string &name) {
    const xcb_atom_t property = atom(connection, name);
    if (property == XCB_ATOM_NONE)
        return {};
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, window, property, XCB_ATOM_CARDINAL, 0, 4096), nullptr),
        std::free);
    if (!reply || reply->format != 32)
        return {};
    const auto *values = static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get()));
    // The length comes in bytes: 16 bytes make four cardinals. A property of another type arrives
    // with no value, which gives an empty list.
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

// The value of "Xft.dpi:" in the root window's resource database, when set.
std::optional<double> resourceDpi(xcb_connection_t *connection, xcb_window_t root) {
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0,
                                                1 << 16),
                               nullptr),
        std::free);
    if (!reply || reply->format != 8)
        return std::nullopt;
    const std::string resources(static_cast<const char *>(xcb_get_property_value(reply.get())),
                                std::size_t(xcb_get_property_value_length(reply.get())));
    const auto at = resources.find("Xft.dpi:");
    if (at == std::string::npos || (at > 0 && resources[at - 1] != '\n'))
        return std::nullopt;
    // The 8 skips "Xft.dpi:" itself; atof passes over the blank after it and stops at the first
    // character outside the number. Text that is no number gives 0, which the range test refuses.
    const double dpi = std::atof(resources.c_str() + at + 8);
    return dpi > 0 && dpi < 1000 ? std::optional(dpi) : std::nullopt;
}

} // namespace

std::optional<ScreenArea> currentScreenArea() {
    int screenNumber = 0;
    // xcb_connect returns an object even on failure, so failure is asked for separately and the
    // object still goes to xcb_disconnect. The screen number comes from the display name: ":0.1"
    // gives 1.
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(nullptr, &screenNumber),
                                                                             xcb_disconnect);
    if (xcb_connection_has_error(connection.get()))
        return std::nullopt;
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    for (int i = 0; i < screenNumber && roots.rem; ++i)
        xcb_screen_next(&roots);
    if (!roots.rem)
        return std::nullopt;
    const xcb_screen_t *screen = roots.data;
    ScreenArea area;
    area.screen = {0, 0, screen->width_in_pixels, screen->height_in_pixels};
    area.work = area.screen;
    if (auto dpi = resourceDpi(connection.get(), screen->root))
        area.dpi = *dpi;
    else if (screen->height_in_millimeters > 0)
        area.dpi = 25.4 * screen->height_in_pixels / screen->height_in_millimeters;
    // Four cardinals per virtual desktop; the current one's, clipped to the screen.
    const auto workAreas = cardinals(connection.get(), screen->root, "_NET_WORKAREA");
    const auto current = cardinals(connection.get(), screen->root, "_NET_CURRENT_DESKTOP");
    const std::size_t desktop = current.empty() ? 0 : current.front();
    // Desktop 1 needs eight values and takes those at 4 to 7. A shorter list leaves the whole
    // screen as the work area.
    if (workAreas.size() >= 4 * (desktop + 1)) {
        const auto *values = &workAreas[4 * desktop];
        const Rectangle work{int(values[0]), int(values[1]), int(values[2]), int(values[3])};
        // An area that reaches past the screen is dropped whole, not cut down: on a screen 1920
        // wide, x 1920 with width 1080 ends at 3000 and is refused.
        if (work.width > 0 && work.height > 0 && work.x >= 0 && work.y >= 0 &&
            work.x + work.width <= area.screen.width && work.y + work.height <= area.screen.height)
            area.work = work;
    }
    return area;
}

} // namespace veltrane::finderpeer
