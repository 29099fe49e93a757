/*
 * Turns property and screen saver events of the root window into Qt signals by comparing fresh
 * values with remembered ones. The constructor subscribes, stores a first snapshot in State and
 * hands the connection's socket to a QSocketNotifier. From then on each wake-up runs readEvents,
 * which empties the queue, reads the touched properties again and emits a signal where the
 * comparison calls for one. If connecting fails, State keeps a null connection and no notifier
 * exists, so readEvents does not run.
 */
#include "platform/x11/RootEvents.hpp"

#include <QSocketNotifier>

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

namespace veltrane {
namespace {

// xcb hands out replies allocated with malloc, so they must be released with free, not delete.
template <typename T> struct FreeDeleter {
    void operator()(T *p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter<T>>;

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name) {
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(strlen(name)), name), nullptr));
    return reply ? reply->atom : XCB_ATOM_NONE;
}

// The 32-bit values of a CARDINAL or WINDOW property; empty when it is missing.
std::vector<uint32_t> cardinals(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property) {
    // The type is left open, so CARDINAL and WINDOW lists are read alike. A missing property comes
    // back with format 0 and is turned away by the format test. The limit of 65536 counts 32-bit
    // units.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 65536), nullptr));
    if (!reply || reply->format != 32)
        return {};
    const auto *values = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

} // namespace

// The connection together with the last known values, against which readEvents measures each
// change.
struct RootEvents::State {
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = XCB_NONE;
    xcb_atom_t currentDesktop = XCB_ATOM_NONE, activeWindow = XCB_ATOM_NONE, clientList = XCB_ATOM_NONE,
               windowPid = XCB_ATOM_NONE;
    // Base number of the extension's events; 0 means there is no screen saver extension, as
    // extension events are numbered from 64 up.
    uint8_t saverEvent = 0;
    std::unique_ptr<QSocketNotifier> notifier;

    std::optional<uint32_t> desktop;
    // The owner of the active window: its process id, or the window itself (high bit set) without one.
    std::optional<uint64_t> frontOwner;
    std::set<uint32_t> clients;
    bool saverActive = false;

    ~State() {
        // The notifier watches the connection's socket, so it must go before xcb_disconnect closes
        // that descriptor.
        notifier.reset();
        if (connection)
            xcb_disconnect(connection);
    }

    std::optional<uint32_t> readDesktop() const {
        const auto values = cardinals(connection, root, currentDesktop);
        return values.empty() ? std::nullopt : std::optional<uint32_t>(values.front());
    }
    std::optional<uint64_t> readFrontOwner() const {
        const auto window = cardinals(connection, root, activeWindow);
        // Window managers may set the property to None when nothing has the focus; that counts as
        // no owner, like a missing property.
        if (window.empty() || window.front() == XCB_NONE)
            return std::nullopt;
        const auto pid = cardinals(connection, window.front(), windowPid);
        // Bit 40 lies above any 32-bit value, so a window id cannot be mistaken for an equal
        // process id. Window 0x03A00007 without a pid becomes 0x10003A00007.
        return pid.empty() ? (uint64_t(1) << 40) | window.front() : uint64_t(pid.front());
    }
    std::set<uint32_t> readClients() const {
        const auto values = cardinals(connection, root, clientList);
        // A set drops the list's order, so a mere reordering of the same windows does not look
        // like a change.
        return {values.begin(), values.end()};
    }
};

RootEvents::RootEvents(QObject *parent) : QObject(parent), state_(std::make_unique<State>()) {
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        // xcb_connect returns an object even on failure, and it still has to be released.
        // `state_->connection` stays null, which is what connected() tests.
        xcb_disconnect(connection);
        return;
    }
    State &s = *state_;
    s.connection = connection;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps to the screen that the display name selects; the iterator starts at screen 0.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    s.root = screens.data->root;
    s.currentDesktop = internAtom(connection, "_NET_CURRENT_DESKTOP");
    s.activeWindow = internAtom(connection, "_NET_ACTIVE_WINDOW");
    s.clientList = internAtom(connection, "_NET_CLIENT_LIST");
    s.windowPid = internAtom(connection, "_NET_WM_PID");

    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Events are selected before the first values are read. The server handles requests in order,
    // so a change after the snapshot still produces an event; the other way round, one falling in
    // between would be lost.
    xcb_change_window_attributes(connection, s.root, XCB_CW_EVENT_MASK, &mask);
    if (const xcb_query_extension_reply_t *saver = xcb_get_extension_data(connection, &xcb_screensaver_id);
        saver && saver->present) {
        s.saverEvent = saver->first_event;
        xcb_screensaver_select_input(connection, s.root, XCB_SCREENSAVER_EVENT_NOTIFY_MASK);
        Reply<xcb_screensaver_query_info_reply_t> info(
            xcb_screensaver_query_info_reply(connection, xcb_screensaver_query_info(connection, s.root), nullptr));
        // The saver may already be running at start, and no event would tell of that. A failed
        // query counts as off.
        s.saverActive = info && (info->state == XCB_SCREENSAVER_STATE_ON || info->state == XCB_SCREENSAVER_STATE_CYCLE);
    }
    s.desktop = s.readDesktop();
    s.frontOwner = s.readFrontOwner();
    s.clients = s.readClients();
    xcb_flush(connection);

    s.notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection), QSocketNotifier::Read);
    connect(s.notifier.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
    // While the constructor waited for replies, xcb may have read events from the socket into its
    // own queue. The notifier would not fire for those, so they are handled here.
    readEvents();
}

RootEvents::~RootEvents() = default;

bool RootEvents::connected() const { return state_->connection != nullptr; }
bool RootEvents::screenSaverActive() const { return state_->saverActive; }

void RootEvents::readEvents() {
    State &s = *state_;
    // The flags gather a burst of events: ten changes of one property in the queue lead to a
    // single new read after the loop. For the saver, the last event in the queue decides.
    bool desktopTouched = false, frontTouched = false, clientsTouched = false;
    std::optional<bool> saver;
    while (xcb_generic_event_t *event = xcb_poll_for_event(s.connection)) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_PROPERTY_NOTIFY) {
            const auto *property = reinterpret_cast<xcb_property_notify_event_t *>(event);
            if (property->window == s.root) {
                desktopTouched |= property->atom == s.currentDesktop;
                frontTouched |= property->atom == s.activeWindow;
                clientsTouched |= property->atom == s.clientList;
            }
        } else if (s.saverEvent && type == s.saverEvent + XCB_SCREENSAVER_NOTIFY) {
            const auto *notify = reinterpret_cast<xcb_screensaver_notify_event_t *>(event);
            saver = notify->state == XCB_SCREENSAVER_STATE_ON || notify->state == XCB_SCREENSAVER_STATE_CYCLE;
        }
        std::free(event);
    }
    if (xcb_connection_has_error(s.connection)) {
        // A broken socket stays readable, so an enabled notifier would fire again and again.
        s.notifier->setEnabled(false);
        return;
    }
    // Each notice only when the value it follows really changed.
    if (desktopTouched) {
        const auto desktop = s.readDesktop();
        if (desktop != s.desktop) {
            s.desktop = desktop;
            emit activeSpaceChanged();
        }
    }
    if (frontTouched) {
        const auto owner = s.readFrontOwner();
        // Moving between two windows of process 100 leaves the owner at 100 and emits nothing.
        if (owner && owner != s.frontOwner) {
            s.frontOwner = owner;
            emit applicationActivated();
        } else if (!owner) {
            // Losing the active window is remembered without a signal. When process 100 becomes
            // active again afterwards, it differs from the empty value and is announced.
            s.frontOwner.reset();
        }
    }
    if (clientsTouched) {
        std::set<uint32_t> clients = s.readClients();
        // Only windows that were not there before count. Going from {5, 7} to {7, 9} emits once
        // because of 9; going on to {7} just updates the set. Several new windows in one read
        // still give one signal.
        const bool added = std::any_of(clients.begin(), clients.end(), [&](uint32_t w) { return !s.clients.count(w); });
        s.clients = std::move(clients);
        if (added)
            emit applicationLaunched();
    }
    if (saver && *saver != s.saverActive) {
        // Stored before the signal, so a slot that calls screenSaverActive() already sees the new
        // state.
        s.saverActive = *saver;
        emit screenSaverChanged(*saver);
    }
}

} // namespace veltrane
