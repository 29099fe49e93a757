/*
 * Sets up and inspects a desktop-type window over a caller's xcb connection, and copies the root
 * window's pixels. makeDesktopWindow writes the properties, the input shape and the event mask one
 * checked request at a time. Its last step makes the server send the events that obscuredByEvent
 * then picks out of the caller's event stream. readDesktopWindowMarks goes the other way, turning
 * the same properties back into names and numbers through property32 and atomName. The functions
 * keep no state between calls, and most helper calls wait for a reply from the server.
 */
#include "platform/x11/DesktopWindow.hpp"

#include "platform/x11/XcbSupport.hpp"

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace veltrane::x11 {
namespace {

// Creates the atom when the server does not know the name yet (only-if-exists is 0), so
// XCB_ATOM_NONE comes back only when the request itself fails.
xcb_atom_t atom(xcb_connection_t *connection, const char *name) {
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::string atomName(xcb_connection_t *connection, xcb_atom_t value) {
    const Reply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, value), nullptr));
    if (!reply)
        return {};
    // The name in the reply is not null-terminated, so its length has to be passed along.
    return std::string(xcb_get_atom_name_name(reply.get()), std::size_t(xcb_get_atom_name_name_length(reply.get())));
}

// Blocks until the server has processed the request. It works only with cookies from the
// `_checked` calls; errors of plain requests arrive in the event queue instead.
bool succeeded(xcb_connection_t *connection, xcb_void_cookie_t cookie) {
    const Reply<xcb_generic_error_t> error(xcb_request_check(connection, cookie));
    return !error;
}

// The 32-bit items of a property, or nothing when it is absent or of another type.
std::optional<std::vector<std::uint32_t>> property32(xcb_connection_t *connection, std::uint32_t window,
                                                     xcb_atom_t name, xcb_atom_t type) {
    // The limit of 1024 counts 32-bit units, so at most 1024 items are read and a longer property
    // is cut there.
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, name, type, 0, 1024), nullptr));
    if (!reply || reply->type != type || reply->format != 32)
        return std::nullopt;
    const auto *items = static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get()));
    // The value length is in bytes: 16 bytes give 4 items. The items are copied because the
    // reply's memory goes away with `reply`.
    return std::vector<std::uint32_t>(items, items + xcb_get_property_value_length(reply.get()) / 4);
}

} // namespace

bool makeDesktopWindow(xcb_connection_t *connection, std::uint32_t window) {
    if (!connection || xcb_connection_has_error(connection))
        return false;
    const xcb_atom_t desktopType = atom(connection, "_NET_WM_WINDOW_TYPE_DESKTOP");
    // These four atoms are written as one list, and readDesktopWindowMarks returns their names in
    // the stored order.
    const xcb_atom_t states[] = {atom(connection, "_NET_WM_STATE_STICKY"), atom(connection, "_NET_WM_STATE_BELOW"),
                                 atom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                                 atom(connection, "_NET_WM_STATE_SKIP_PAGER")};
    const std::uint32_t allDesktops = 0xFFFFFFFF;
    // WM_HINTS: flags = InputHint, input = false; the other seven fields unused.
    const std::uint32_t hints[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};

    bool ok = succeeded(connection, xcb_change_property_checked(connection, XCB_PROP_MODE_REPLACE, window,
                                                                atom(connection, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM,
                                                                32, 1, &desktopType));
    // Writing `_NET_WM_STATE` directly works only while the window is unmapped. Once it is mapped,
    // EWMH has clients ask for state changes with a message to the root window. `succeeded` stands
    // left of `&& ok` so that the request is still sent and checked after an earlier one failed.
    ok = succeeded(connection, xcb_change_property_checked(connection, XCB_PROP_MODE_REPLACE, window,
                                                           atom(connection, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                                                           4, states)) && ok;
    ok = succeeded(connection, xcb_change_property_checked(connection, XCB_PROP_MODE_REPLACE, window,
                                                           atom(connection, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32,
                                                           1, &allDesktops)) && ok;
    ok = succeeded(connection, xcb_change_property_checked(connection, XCB_PROP_MODE_REPLACE, window,
                                                           XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints)) && ok;
    // No rectangles in the input shape: the window takes no pointer events.
    const xcb_query_extension_reply_t *shape = xcb_get_extension_data(connection, &xcb_shape_id);
    // Without the SHAPE extension the result is false, though the properties written above stay on
    // the window.
    if (!shape || !shape->present)
        return false;
    ok = succeeded(connection, xcb_shape_rectangles_checked(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                                                            XCB_CLIP_ORDERING_UNSORTED, window, 0, 0, 0, nullptr)) && ok;
    // Visibility events, added to what the connection already selected on the window.
    const Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr));
    // Setting an event mask replaces the one this connection had on the window, so the current
    // bits are read first and kept. Without them the connection's owner would stop receiving the
    // events it selected earlier. Masks of other clients are separate and not affected.
    const std::uint32_t mask = (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_VISIBILITY_CHANGE;
    ok = succeeded(connection, xcb_change_window_attributes_checked(connection, window, XCB_CW_EVENT_MASK, &mask)) && ok;
    xcb_flush(connection);
    return ok;
}

std::optional<bool> obscuredByEvent(const void *event, std::uint32_t window) {
    const auto *generic = static_cast<const xcb_generic_event_t *>(event);
    // The top bit of response_type marks events sent by another client with SendEvent; masking
    // with 0x7F lets both kinds match.
    if (!generic || (generic->response_type & 0x7F) != XCB_VISIBILITY_NOTIFY)
        return std::nullopt;
    const auto *visibility = static_cast<const xcb_visibility_notify_event_t *>(event);
    if (visibility->window != window)
        return std::nullopt;
    // Partly obscured and unobscured both give false; only full cover gives true.
    return visibility->state == XCB_VISIBILITY_FULLY_OBSCURED;
}

DesktopWindowMarks readDesktopWindowMarks(xcb_connection_t *connection, std::uint32_t window) {
    DesktopWindowMarks marks;
    // Each atom costs one round trip for its name. An atom whose name cannot be read adds an empty
    // string, so the list keeps the property's length.
    if (auto types = property32(connection, window, atom(connection, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM))
        for (const auto value : *types)
            marks.types.push_back(atomName(connection, value));
    if (auto states = property32(connection, window, atom(connection, "_NET_WM_STATE"), XCB_ATOM_ATOM))
        for (const auto value : *states)
            marks.states.push_back(atomName(connection, value));
    if (auto desktop = property32(connection, window, atom(connection, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL);
        desktop && !desktop->empty())
        marks.desktop = desktop->front();
    // Item 0 holds the flags and item 1 the input field, hence the need for two items. The field
    // means something only when bit 0 of the flags is set: {1, 0, ...} as written by
    // makeDesktopWindow gives false, while {0, 1} leaves the mark absent.
    if (auto hints = property32(connection, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS);
        hints && hints->size() >= 2 && ((*hints)[0] & 1))
        marks.acceptsFocus = (*hints)[1] != 0;
    const xcb_query_extension_reply_t *shape = xcb_get_extension_data(connection, &xcb_shape_id);
    if (shape && shape->present) {
        const Reply<xcb_shape_get_rectangles_reply_t> rectangles(xcb_shape_get_rectangles_reply(
            connection, xcb_shape_get_rectangles(connection, window, XCB_SHAPE_SK_INPUT), nullptr));
        // Zero is a real answer here, meaning that the window takes no pointer input. It is what
        // makeDesktopWindow's empty shape reads back as.
        if (rectangles)
            marks.inputRectangles = std::size_t(rectangles->rectangles_len);
    }
    return marks;
}

ScreenImage captureScreen(xcb_connection_t *connection) {
    ScreenImage image;
    if (!connection || xcb_connection_has_error(connection))
        return image;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    // The copy below counts on four bytes per pixel, so other depths are turned away before
    // anything is allocated.
    if (!screen || (screen->root_depth != 24 && screen->root_depth != 32))
        return image;
    const std::uint32_t width = screen->width_in_pixels, height = screen->height_in_pixels;
    std::vector<std::uint8_t> bytes(std::size_t(width) * height * 4);
    // In bands of rows, so no single reply exceeds the request size limits.
    const std::uint32_t band = std::max<std::uint32_t>(1, (1u << 22) / (width * 4));
    for (std::uint32_t top = 0; top < height; top += band) {
        const std::uint32_t rows = std::min(band, height - top);
        const Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
            connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, std::int16_t(top),
                          std::uint16_t(width), std::uint16_t(rows), 0xFFFFFFFF),
            nullptr));
        // A missing, short or differently deep reply ends the capture. `image` is still empty at
        // this point, so a caller never receives a partly filled picture.
        if (!reply || reply->depth != screen->root_depth ||
            std::size_t(xcb_get_image_data_length(reply.get())) < std::size_t(width) * rows * 4)
            return image;
        std::memcpy(bytes.data() + std::size_t(top) * width * 4, xcb_get_image_data(reply.get()),
                    std::size_t(width) * rows * 4);
    }
    // The size is set only after the last band has arrived, which makes a nonzero width the sign
    // of a complete capture.
    image.width = width;
    image.height = height;
    image.bgrx = std::move(bytes);
    return image;
}

ScreenImage captureScreen(const std::string &displayName) {
    Connection connection(displayName);
    // The pixels are copied into the image's own vector, so the result outlives this temporary
    // connection.
    return connection.ok() ? captureScreen(connection.get()) : ScreenImage{};
}

} // namespace veltrane::x11
