/*
 * Watches and changes where the wallpaper window stands among the desktop's windows, over an X
 * connection of its own. The constructor subscribes to changes of the stacking list and of the
 * compositor selection; readEvents() turns those events into changed(), and facts() reads the
 * current state from the server. restack() and setHoles() send requests without waiting for a
 * result. Without a connection the methods return early with empty or default answers.
 */
#include "platform/x11/DesktopLayer.hpp"

#include "platform/x11/XcbSupport.hpp"

#include <QSocketNotifier>

#include <xcb/shape.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstring>

namespace veltrane::x11 {
namespace {

// The class part of a WM_CLASS value ("instance\0class\0").
std::string classOf(xcb_connection_t *c, xcb_get_property_cookie_t cookie) {
    auto answer = reply(c, xcb_get_property_reply, cookie);
    // A missing property comes back with format 0, so this also covers a window without a class.
    if (!answer || answer->format != 8)
        return {};
    const char *bytes = static_cast<const char *>(xcb_get_property_value(answer.get()));
    // Built with its length, because the value holds a NUL in the middle. "icons\0Desktop\0" is
    // split after "icons" and gives "Desktop"; a missing last NUL is tolerated, as substr then
    // takes the rest.
    const std::string value(bytes, std::size_t(xcb_get_property_value_length(answer.get())));
    const std::size_t split = value.find('\0');
    if (split == std::string::npos)
        return {};
    const std::string rest = value.substr(split + 1);
    return rest.substr(0, rest.find('\0'));
}

} // namespace

// The notifier is declared after the connection and so destroyed before it: it must not outlive
// the descriptor it watches.
struct DesktopLayer::State {
    std::uint32_t wallpaper = 0;
    Connection connection;
    xcb_atom_t stacking = XCB_NONE, windowType = XCB_NONE, desktopType = XCB_NONE, restack = XCB_NONE,
               compositor = XCB_NONE;
    bool shape = false;
    std::unique_ptr<QSocketNotifier> notifier;

    State(std::uint32_t window, const std::string &displayName) : wallpaper(window), connection(displayName) {}
};

DesktopLayer::DesktopLayer(std::uint32_t wallpaper, const std::string &displayName, QObject *parent)
    : QObject(parent), state_(std::make_unique<State>(wallpaper, displayName)) {
    State &s = *state_;
    if (!s.connection.ok())
        return;
    xcb_connection_t *c = s.connection.get();
    xcb_screen_t *screen = s.connection.screen();
    // The screen's number decides the compositor selection's name.
    int number = 0;
    // Counts the screens before ours, so the first one gives 0 and the selection "_NET_WM_CM_S0".
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem && it.data != screen; xcb_screen_next(&it))
        ++number;
    const std::string selection = "_NET_WM_CM_S" + std::to_string(number);
    const auto atoms = s.connection.internAtoms<5>({"_NET_CLIENT_LIST_STACKING", "_NET_WM_WINDOW_TYPE",
                                                    "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_RESTACK_WINDOW",
                                                    selection.c_str()});
    s.stacking = atoms[0];
    s.windowType = atoms[1];
    s.desktopType = atoms[2];
    s.restack = atoms[3];
    s.compositor = atoms[4];

    // The stacking list is a property of the root window, so its changes arrive as property events
    // there. The mask belongs to this connection and leaves other clients' selections alone.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    // The compositor selection's owner is followed through XFixes.
    if (const auto *xfixes = xcb_get_extension_data(c, &xcb_xfixes_id); xfixes && xfixes->present) {
        // XFixes wants the version settled before its other requests. The answer is read just to
        // take it off the connection.
        reply(c, xcb_xfixes_query_version_reply, xcb_xfixes_query_version(c, 5, 0));
        xcb_xfixes_select_selection_input(c, screen->root, s.compositor,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    }
    const auto *shape = xcb_get_extension_data(c, &xcb_shape_id);
    s.shape = shape && shape->present;
    // The selections above have no reply to wait for; unflushed, they could sit in the output
    // buffer and no event would come.
    xcb_flush(c);

    s.notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
    connect(s.notifier.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
}

DesktopLayer::~DesktopLayer() = default;

bool DesktopLayer::connected() const { return state_->connection.ok(); }

DesktopLayerFacts DesktopLayer::facts() {
    DesktopLayerFacts facts;
    State &s = *state_;
    if (!s.connection.ok())
        return facts;
    xcb_connection_t *c = s.connection.get();
    const xcb_window_t root = s.connection.screen()->root;
    // Sent ahead of the stacking request, so that both answers come back in one round trip.
    auto ownerCookie = xcb_get_selection_owner(c, s.compositor);
    const Property stacking =
        readProperty(c, xcb_get_property(c, 0, root, s.stacking, XCB_ATOM_WINDOW, 0, 65536));
    // A compositing manager shows that it runs by owning this selection; no owner means no
    // compositing.
    if (auto owner = reply(c, xcb_get_selection_owner_reply, ownerCookie))
        facts.composited = owner->owner != XCB_NONE;

    const std::vector<std::uint32_t> windows = stacking.isWindow() ? stacking.values : std::vector<std::uint32_t>();
    struct Asked {
        xcb_get_property_cookie_t type;
        xcb_get_geometry_cookie_t geometry;
        xcb_get_window_attributes_cookie_t attributes;
    };
    // All questions go out before the first answer is read: 40 windows make 120 requests but about
    // one round trip, not 120.
    std::vector<Asked> asked;
    asked.reserve(windows.size());
    for (const std::uint32_t window : windows)
        asked.push_back({xcb_get_property(c, 0, window, s.windowType, XCB_ATOM_ATOM, 0, 32),
                         xcb_get_geometry(c, window), xcb_get_window_attributes(c, window)});
    const std::uint32_t screenArea =
        std::uint32_t(s.connection.screen()->width_in_pixels) * s.connection.screen()->height_in_pixels;
    std::optional<std::size_t> iconIndex, wallpaperIndex;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        // All three answers are taken before any continue below, so a skipped window leaves none
        // of its replies unread.
        const Property type = readProperty(c, asked[i].type);
        auto geometry = reply(c, xcb_get_geometry_reply, asked[i].geometry);
        auto attributes = reply(c, xcb_get_window_attributes_reply, asked[i].attributes);
        // The wallpaper is told by its id before the type test; being of desktop type itself, it
        // could otherwise pass for the icon window.
        if (windows[i] == s.wallpaper) {
            wallpaperIndex = i;
            continue;
        }
        const bool desktop = std::find(type.values.begin(), type.values.end(), s.desktopType) != type.values.end();
        // A window closed since the list was read answers with errors, leaving geometry or
        // attributes null.
        if (!desktop || !geometry || !attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        // At least 90% of the screen's area is required, in whole numbers. On 1920x1080, a
        // 1920x1040 window gives 19,968,000 against 18,662,400 and stays; 1920x960 gives
        // 18,432,000 and is skipped. The products are 64-bit because ten times a large area can
        // exceed 32 bits.
        if (std::uint64_t(geometry->width) * geometry->height * 10 < std::uint64_t(screenArea) * 9)
            continue;
        // The list runs from bottom to top, so a later match overwrites an earlier one and the
        // topmost wins.
        iconIndex = i;
        facts.iconWindow = IconWindow{windows[i], geometry->depth, {}};
    }
    // Asked for the chosen window alone, at the price of one more round trip.
    if (facts.iconWindow)
        facts.iconWindow->windowClass =
            classOf(c, xcb_get_property(c, 0, facts.iconWindow->window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256));
    // Both indices come from the same list, so the greater one is higher: wallpaper at 0 and icons
    // at 1 gives false. If either window is not in the list, the default stays.
    if (iconIndex && wallpaperIndex)
        facts.wallpaperAbove = *wallpaperIndex > *iconIndex;
    // Replies may have brought events into the connection's queue, where the socket notifier cannot see them.
    QMetaObject::invokeMethod(this, &DesktopLayer::readEvents, Qt::QueuedConnection);
    return facts;
}

// Asks the window manager to move the wallpaper directly above or below `sibling`. The manager may
// act later or not at all; a move shows up as a new stacking list, and so through changed().
void DesktopLayer::restack(std::uint32_t sibling, bool above) {
    State &s = *state_;
    if (!s.connection.ok())
        return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    // The message names the window to move but is sent to the root, where the window manager
    // listens with the substructure masks given below.
    message.window = s.wallpaper;
    message.type = s.restack;
    message.data.data32[0] = 2; // from a pager or similar tool: the window manager obeys
    message.data.data32[1] = sibling;
    message.data.data32[2] = above ? XCB_STACK_MODE_ABOVE : XCB_STACK_MODE_BELOW;
    xcb_send_event(s.connection.get(), 0, s.connection.screen()->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(s.connection.get());
}

void DesktopLayer::setHoles(int width, int height, const std::vector<ShapeRect> &holes) {
    State &s = *state_;
    if (!s.connection.ok() || !s.shape)
        return;
    xcb_connection_t *c = s.connection.get();
    if (holes.empty()) {
        // Setting no mask removes the shape, so the window returns to its full rectangle.
        xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, s.wallpaper, 0, 0, XCB_NONE);
    } else {
        // Starting from the whole window makes a call replace the earlier holes instead of adding
        // to them. Values are clamped because X carries 16-bit numbers: unclamped, a width of
        // 65,536 would wrap to 0.
        const xcb_rectangle_t whole{0, 0, std::uint16_t(std::clamp(width, 0, 65535)),
                                    std::uint16_t(std::clamp(height, 0, 65535))};
        std::vector<xcb_rectangle_t> cut;
        cut.reserve(holes.size());
        for (const ShapeRect &hole : holes)
            cut.push_back({std::int16_t(std::clamp(hole.x, -32768, 32767)), std::int16_t(std::clamp(hole.y, -32768, 32767)),
                           std::uint16_t(std::clamp(hole.width, 0, 65535)), std::uint16_t(std::clamp(hole.height, 0, 65535))});
        // Both requests reach the server together: nobody sees the window whole between them.
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, s.wallpaper, 0, 0,
                             1, &whole);
        // "Unsorted" promises the server nothing about order, so holes may come in any sequence
        // and overlap.
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SUBTRACT, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, s.wallpaper,
                             0, 0, std::uint32_t(cut.size()), cut.data());
    }
    xcb_flush(c);
}

// Reads the shape back from the server and waits for the answer. Requests are handled in order, so
// it reflects an earlier setHoles(). An empty result can also mean no connection, no shape
// extension or a failed request.
std::vector<ShapeRect> DesktopLayer::boundingShape() {
    State &s = *state_;
    std::vector<ShapeRect> rects;
    if (!s.connection.ok() || !s.shape)
        return rects;
    xcb_connection_t *c = s.connection.get();
    auto answer = reply(c, xcb_shape_get_rectangles_reply, xcb_shape_get_rectangles(c, s.wallpaper, XCB_SHAPE_SK_BOUNDING));
    if (!answer)
        return rects;
    // Points into the reply's own memory, so the rectangles are copied out while `answer` lives.
    const xcb_rectangle_t *items = xcb_shape_get_rectangles_rectangles(answer.get());
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(answer.get()); ++i)
        rects.push_back({items[i].x, items[i].y, items[i].width, items[i].height});
    return rects;
}

void DesktopLayer::readEvents() {
    State &s = *state_;
    if (!s.connection.ok())
        return;
    xcb_connection_t *c = s.connection.get();
    const auto *xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    // Extension events are numbered from a base the server assigns, so the type is computed. 0
    // stands for "no XFixes"; it is no event's number, as X uses it for errors.
    const std::uint8_t selectionEvent =
        xfixes && xfixes->present ? std::uint8_t(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY) : 0;
    bool touched = false;
    // Empties the queue, since events already read from the socket would not wake the notifier
    // again. Several relevant events end in one changed(), emitted after the loop, so a listener
    // that calls facts() does not run in the middle of it.
    while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
        // The top bit marks events sent by another client; without it the type compares equal
        // either way.
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_PROPERTY_NOTIFY)
            touched |= reinterpret_cast<xcb_property_notify_event_t *>(event)->atom == s.stacking;
        else if (selectionEvent && type == selectionEvent)
            touched = true;
        std::free(event);
    }
    // A closed socket stays readable, so the notifier would keep firing without end.
    if (s.connection.broken())
        s.notifier->setEnabled(false);
    if (touched)
        emit changed();
}

} // namespace veltrane::x11
