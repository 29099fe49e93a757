/*
 * Takes a snapshot of the X server's windows and reduces it to the entries on screen. The
 * candidate list is settled first. Then the requests for every window go out before the first of
 * their replies is read, so the wait does not grow by a round trip per window. A first pass over
 * the replies builds the entries and collects the regular processes, and a second pass filters the
 * entries and marks their owners. The connection and the atoms interned at construction are shared
 * by all of these steps.
 */
#include "platform/x11/WindowList.hpp"

#include "platform/x11/XcbSupport.hpp"

#include <algorithm>
#include <array>
#include <map>

namespace veltrane::x11 {
namespace {

// Each value indexes both atomNames and Impl::atoms, so the order here must match the name table:
// wmState is 4, and atomNames[4] is "_NET_WM_STATE". atomCount must stay last, because it sizes
// both arrays.
enum Atom : std::size_t {
    supportingWmCheck,
    clientListStacking,
    currentDesktop,
    wmDesktop,
    wmState,
    stateHidden,
    stateAbove,
    stateBelow,
    stateSkipTaskbar,
    windowType,
    typeNormal,
    typeDialog,
    typeDesktop,
    typeDock,
    typeToolbar,
    typeMenu,
    typeUtility,
    typeSplash,
    typeDropdownMenu,
    typePopupMenu,
    typeTooltip,
    typeNotification,
    typeCombo,
    typeDnd,
    wmPid,
    windowOpacity,
    frameExtents,
    icccmWmState,
    atomCount
};

// A name left out here still compiles. The last slot would then be null and reach the length call
// in internAtoms, and the names after the gap would belong to the wrong enumerators.
constexpr std::array<const char *, atomCount> atomNames = {
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_CURRENT_DESKTOP",
    "_NET_WM_DESKTOP",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_BELOW",
    "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DND",
    "_NET_WM_PID",
    "_NET_WM_WINDOW_OPACITY",
    "_NET_FRAME_EXTENTS",
    "WM_STATE",
};

// The _NET_WM_DESKTOP value of a window that shows on all desktops. It must be tested apart from
// the current desktop's number, which it never equals in normal use.
constexpr std::uint32_t allDesktops = 0xFFFFFFFF;
constexpr std::uint32_t iconicState = 3; // ICCCM WM_STATE

// The kind a window's type list gives: its first type of the standard set decides.
enum class Kind { normal, desktop, dock, floating };

// What the per-window requests of one snapshot answered.
struct Pending {
    // The cookies tie the replies back to this window. Each one is redeemed once, in snapshot().
    xcb_window_t window;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t position;
    xcb_get_property_cookie_t type, state, icccmState, desktop, pid, opacity, extents;
    // Set only when the server supports the request, so its absence means there is no reply to
    // collect.
    std::optional<xcb_res_query_client_ids_cookie_t> clientIds;
};

} // namespace

struct WindowList::Impl {
    Connection connection;
    xcb_window_t root = XCB_NONE;
    std::array<xcb_atom_t, atomCount> atoms{};
    bool clientIds = false; // X-Resource 1.2 or later: the server knows each local client's process

    explicit Impl(const std::string &displayName) : connection(displayName) {
        // The root and the atoms then keep their empty defaults, which is why snapshot() tests
        // ok() before it uses either.
        if (!connection.ok())
            return;
        root = connection.screen()->root;
        atoms = connection.internAtoms<atomCount>(atomNames);
        clientIds = serverKnowsClientProcesses(connection.get());
    }

    // Only sends the request; readProperty collects the answer. Any type is accepted, so a
    // property of the wrong shape comes back with its real type and can be told from a missing
    // one. `longs` counts 32-bit units, so by default at most 64 list items are returned.
    xcb_get_property_cookie_t ask(xcb_window_t window, Atom name, std::uint32_t longs = 64) {
        return xcb_get_property(connection.get(), 0, window, atoms[name], XCB_GET_PROPERTY_TYPE_ANY, 0, longs);
    }

    Kind kind(const Property &types) const {
        if (!types.present)
            return Kind::normal;
        if (types.type != XCB_ATOM_ATOM || types.format != 32)
            return Kind::floating;
        // The list is in the client's order of preference, and types outside the set are skipped:
        // an unknown type followed by the dock type gives dock.
        for (std::uint32_t type : types.values) {
            if (type == atoms[typeNormal] || type == atoms[typeDialog])
                return Kind::normal;
            if (type == atoms[typeDesktop])
                return Kind::desktop;
            if (type == atoms[typeDock])
                return Kind::dock;
            for (Atom helper : {typeToolbar, typeMenu, typeUtility, typeSplash, typeDropdownMenu, typePopupMenu,
                                typeTooltip, typeNotification, typeCombo, typeDnd})
                if (type == atoms[helper])
                    return Kind::floating;
        }
        return Kind::normal; // only types outside the standard set: the default for a managed window
    }

    // The windows to look at, bottom to top, and whether the window manager listed them.
    std::optional<std::pair<std::vector<xcb_window_t>, bool>> candidates() {
        xcb_connection_t *c = connection.get();
        auto checkCookie = ask(root, supportingWmCheck, 1);
        auto stackingCookie = ask(root, clientListStacking, 1 << 16);
        // Asked for up front although only the fallback uses it, which spares that path another
        // round trip.
        auto treeCookie = xcb_query_tree(c, root);
        const Property check = readProperty(c, checkCookie);
        const Property stacking = readProperty(c, stackingCookie);
        auto tree = reply(c, xcb_query_tree_reply, treeCookie);

        bool managerRuns = false;
        if (check.isWindow() && !check.values.empty()) {
            // The root's property can outlive the manager that set it. A running manager's check
            // window carries the same property naming itself, so if the root names window W, W
            // must name W as well. A destroyed W answers with an error, which reads as a missing
            // property.
            const Property own = readProperty(c, ask(check.values[0], supportingWmCheck, 1));
            managerRuns = own.isWindow() && !own.values.empty() && own.values[0] == check.values[0];
        }
        // An empty list of the right shape is a valid answer here: the manager has no clients, and
        // the tree is not consulted.
        if (managerRuns && stacking.isWindow())
            return std::pair{stacking.values, true};
        if (!tree)
            return std::nullopt;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        // The server lists children bottom to top, the same order as the stacking list. They are
        // copied because the reply frees its storage on return.
        return std::pair{std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get())),
                         false};
    }

    std::optional<std::vector<WindowListEntry>> snapshot() {
        if (!connection.ok())
            return std::nullopt;
        xcb_connection_t *c = connection.get();
        // Sent before candidates() so that its answer arrives along with the first replies that
        // function waits for.
        auto desktopCookie = ask(root, currentDesktop, 1);
        auto listed = candidates();
        const Property desktopNow = readProperty(c, desktopCookie);
        // A lost connection turns replies into nulls that look like missing properties, so it has
        // to be tested separately.
        if (!listed || connection.broken())
            return std::nullopt;
        const auto &[windows, managed] = *listed;

        std::vector<Pending> pending;
        pending.reserve(windows.size());
        for (xcb_window_t window : windows) {
            // The order must follow the members of Pending. Seven of them share one cookie type,
            // so two swapped lines would compile and mix up the properties.
            Pending p{window,
                      xcb_get_window_attributes(c, window),
                      xcb_get_geometry(c, window),
                      xcb_translate_coordinates(c, window, root, 0, 0),
                      ask(window, windowType),
                      ask(window, wmState),
                      ask(window, icccmWmState, 2),
                      ask(window, wmDesktop, 1),
                      ask(window, wmPid, 1),
                      ask(window, windowOpacity, 1),
                      ask(window, frameExtents, 4),
                      std::nullopt};
            if (clientIds)
                p.clientIds = askClientProcess(c, window);
            pending.push_back(p);
        }

        // Stays absent when the root names no current desktop; every window then counts as being
        // on it.
        std::optional<std::uint32_t> current;
        if (desktopNow.isCardinal() && !desktopNow.values.empty())
            current = desktopNow.values[0];

        // Entries wait here because a later window, or one that is not on screen, can still make
        // their process regular.
        struct Seen {
            WindowListEntry entry;
            bool onScreen;
        };
        std::vector<Seen> seen;
        // Only the presence of a key counts; the second pass never reads the value.
        std::map<std::int32_t, bool> regular; // process → shows a window in the task bar
        for (const Pending &p : pending) {
            auto attributes = reply(c, xcb_get_window_attributes_reply, p.attributes);
            auto geometry = reply(c, xcb_get_geometry_reply, p.geometry);
            auto position = reply(c, xcb_translate_coordinates_reply, p.position);
            const Property types = readProperty(c, p.type);
            const Property states = readProperty(c, p.state);
            const Property icccm = readProperty(c, p.icccmState);
            const Property desktop = readProperty(c, p.desktop);
            const Property pidProperty = readProperty(c, p.pid);
            const Property opacity = readProperty(c, p.opacity);
            const Property extents = readProperty(c, p.extents);
            std::optional<std::int32_t> serverPid;
            if (p.clientIds)
                serverPid = clientProcess(c, *p.clientIds);
            // Tested only after all replies of this window are read, so none is left waiting in
            // the connection.
            if (!attributes)
                continue; // gone since the list was read

            // Override-redirect windows bypass the window manager, so their type list is not
            // consulted.
            const Kind k = attributes->override_redirect ? Kind::floating : kind(types);
            const bool hasState = states.type == XCB_ATOM_ATOM && states.format == 32;
            const auto inState = [&](Atom atom) {
                return hasState && std::find(states.values.begin(), states.values.end(), atoms[atom]) !=
                                       states.values.end();
            };
            const bool iconic = icccm.type == atoms[icccmWmState] && icccm.format == 32 && !icccm.values.empty() &&
                                icccm.values[0] == iconicState;
            const bool viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            // With desktop 1 current, a window on desktop 0 is off screen. One that names no
            // desktop is kept.
            bool onCurrentDesktop = true;
            if (current && desktop.isCardinal() && !desktop.values.empty())
                onCurrentDesktop = desktop.values[0] == allDesktops || desktop.values[0] == *current;

            WindowListEntry entry;
            entry.window = p.window;
            // The kind wins over the state: a dock that is also kept above stays in the dock
            // layer. Above is tested before below, so it wins when both are set.
            entry.layer = k == Kind::dock       ? WindowLayer::dock
                          : k != Kind::normal   ? WindowLayer::floating
                          : inState(stateAbove) ? WindowLayer::above
                          : inState(stateBelow) ? WindowLayer::below
                                                : WindowLayer::normal;
            entry.ownerPid = serverPid ? serverPid : claimedProcess(pidProperty);
            if (!opacity.present)
                entry.alpha = 1.0;
            else if (opacity.isCardinal() && !opacity.values.empty())
                entry.alpha = double(opacity.values[0]) / double(0xFFFFFFFFu);
            if (geometry && position) {
                const double border = geometry->border_width;
                // The translated point is the corner inside the border. With a border of 3, a 200
                // × 100 window at (103, 53) gets the bounds (100, 50, 206, 106).
                PixelRect bounds{position->dst_x - border, position->dst_y - border, geometry->width + 2 * border,
                                 geometry->height + 2 * border};
                if (extents.isCardinal() && extents.values.size() == 4) {
                    const auto [left, right, top, bottom] =
                        std::array{extents.values[0], extents.values[1], extents.values[2], extents.values[3]};
                    // Extents of 4, 4, 24 and 4 (left, right, top, bottom) turn the bounds (100,
                    // 50, 206, 106) into (96, 26, 214, 134).
                    bounds = {bounds.x - left, bounds.y - top, bounds.width + left + right,
                              bounds.height + top + bottom};
                }
                entry.bounds = bounds;
            }

            // A window the window manager manages (without one: one that is shown or minimised) makes its
            // process a regular application when it is an ordinary window that belongs in the task bar.
            const bool isManaged = managed || viewable || iconic;
            if (entry.ownerPid && isManaged && k == Kind::normal && !attributes->override_redirect &&
                !inState(stateSkipTaskbar))
                regular[*entry.ownerPid] = true;

            // A window can stay mapped while it is minimised or hidden, so being viewable is not
            // enough.
            const bool onScreen = k != Kind::desktop && viewable && !iconic && !inState(stateHidden) &&
                                  onCurrentDesktop;
            seen.push_back({entry, onScreen});
        }
        // If the connection broke during the loop, the remaining windows looked as if they were
        // gone. The partial list is dropped rather than returned as complete.
        if (connection.broken())
            return std::nullopt;

        std::vector<WindowListEntry> result;
        for (Seen &s : seen) {
            if (!s.onScreen)
                continue;
            s.entry.ownerRegular = s.entry.ownerPid && regular.count(*s.entry.ownerPid);
            result.push_back(s.entry);
        }
        return result;
    }
};

WindowList::WindowList(const std::string &displayName) : impl_(std::make_unique<Impl>(displayName)) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
WindowList::~WindowList() = default;

bool WindowList::connected() const { return impl_->connection.ok(); }

std::optional<std::vector<WindowListEntry>> WindowList::onScreenWindows() { return impl_->snapshot(); }

} // namespace veltrane::x11
