/*
 * Answers questions about the active window by reading properties from the X server afresh at each
 * call. window() reads the root window's property, and process() and isDesktop() start from its
 * result, so they give nothing or false when it is absent. What is kept between calls is the
 * connection, the atoms and whether the server can name client processes.
 */
#include "platform/x11/ActiveWindow.hpp"

#include "platform/x11/XcbSupport.hpp"

namespace veltrane::x11 {

struct ActiveWindow::Impl {
    Connection connection;
    xcb_atom_t activeWindow = XCB_NONE, wmPid = XCB_NONE, windowType = XCB_NONE, desktopType = XCB_NONE;
    bool clientIds = false;

    explicit Impl(const std::string &displayName) : connection(displayName) {
        if (!connection.ok())
            return;
        const auto atoms = connection.internAtoms<4>(
            {"_NET_ACTIVE_WINDOW", "_NET_WM_PID", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP"});
        activeWindow = atoms[0];
        wmPid = atoms[1];
        windowType = atoms[2];
        desktopType = atoms[3];
        clientIds = serverKnowsClientProcesses(connection.get());
    }
};

ActiveWindow::ActiveWindow(const std::string &displayName) : impl_(std::make_unique<Impl>(displayName)) {}
ActiveWindow::~ActiveWindow() = default;

std::optional<std::uint32_t> ActiveWindow::window() {
    if (!impl_->connection.ok())
        return std::nullopt;
    xcb_connection_t *c = impl_->connection.get();
    const Property active = readProperty(
        c, xcb_get_property(c, 0, impl_->connection.screen()->root, impl_->activeWindow, XCB_ATOM_WINDOW, 0, 1));
    // A window manager may leave the property set but holding XCB_NONE while nothing is active, so
    // a present value is not enough.
    if (!active.isWindow() || active.values.empty() || active.values[0] == XCB_NONE)
        return std::nullopt;
    return active.values[0];
}

std::optional<std::int32_t> ActiveWindow::process() {
    const auto active = window();
    if (!active)
        return std::nullopt;
    xcb_connection_t *c = impl_->connection.get();
    // Both questions are sent before either answer is read, so they share one round trip. Both
    // answers are then collected even when the first suffices, which leaves no unread reply on the
    // connection.
    auto pidCookie = xcb_get_property(c, 0, *active, impl_->wmPid, XCB_ATOM_CARDINAL, 0, 1);
    std::optional<xcb_res_query_client_ids_cookie_t> idsCookie;
    if (impl_->clientIds)
        idsCookie = askClientProcess(c, *active);
    const auto claimed = claimedProcess(readProperty(c, pidCookie));
    const auto recorded = idsCookie ? clientProcess(c, *idsCookie) : std::nullopt;
    return claimed ? claimed : recorded;
}

bool ActiveWindow::isDesktop() {
    const auto active = window();
    if (!active)
        return false;
    xcb_connection_t *c = impl_->connection.get();
    const Property types = readProperty(c, xcb_get_property(c, 0, *active, impl_->windowType, XCB_ATOM_ATOM, 0, 32));
    if (!types.present || types.type != XCB_ATOM_ATOM || types.format != 32)
        return false;
    // A window may list several types in order of preference; a match at any place counts.
    for (const std::uint32_t type : types.values)
        if (type == impl_->desktopType)
            return true;
    return false;
}

} // namespace veltrane::x11
