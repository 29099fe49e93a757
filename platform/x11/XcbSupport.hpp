#pragma once
// Small helpers for the X11 layers of this folder: an owned connection, replies that free themselves, and
// property values read into plain vectors. Internal to platform/x11.

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace veltrane::x11 {

struct FreeReply {
    void operator()(void *reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

// The reply to `cookie`, or null when the server answered with an error (which is dropped: callers treat
// a failed request as a missing value).
template <typename ReplyFunction, typename Cookie>
auto reply(xcb_connection_t *c, ReplyFunction function, Cookie cookie) {
    xcb_generic_error_t *error = nullptr;
    auto *answer = function(c, cookie, &error);
    std::free(error);
    return Reply<std::remove_pointer_t<decltype(answer)>>(answer);
}

// One connection to an X server and its first screen (the default screen of the display name).
class Connection {
public:
    // `displayName` empty: $DISPLAY.
    explicit Connection(const std::string &displayName);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool ok() const { return connection_ && screen_ && !broken(); }
    bool broken() const { return !connection_ || xcb_connection_has_error(connection_) != 0; }
    xcb_connection_t *get() const { return connection_; }
    xcb_screen_t *screen() const { return screen_; }

    // All atoms in one round trip; XCB_NONE for a name the server refused.
    template <std::size_t N> std::array<xcb_atom_t, N> internAtoms(const std::array<const char *, N> &names) {
        std::array<xcb_intern_atom_cookie_t, N> cookies;
        for (std::size_t i = 0; i < N; ++i)
            cookies[i] = xcb_intern_atom(connection_, 0, std::char_traits<char>::length(names[i]), names[i]);
        std::array<xcb_atom_t, N> atoms{};
        for (std::size_t i = 0; i < N; ++i)
            if (auto answer = reply(connection_, xcb_intern_atom_reply, cookies[i]))
                atoms[i] = answer->atom;
        return atoms;
    }

private:
    xcb_connection_t *connection_ = nullptr;
    xcb_screen_t *screen_ = nullptr;
};

// A window property as the server holds it. `values` holds 32-bit items (format 32 only).
struct Property {
    bool present = false;
    xcb_atom_t type = XCB_NONE;
    std::uint8_t format = 0;
    std::vector<std::uint32_t> values;

    bool isCardinal() const { return present && type == XCB_ATOM_CARDINAL && format == 32; }
    bool isWindow() const { return present && type == XCB_ATOM_WINDOW && format == 32; }
};

Property readProperty(xcb_connection_t *c, xcb_get_property_cookie_t cookie);

// The process a window's _NET_WM_PID names (a positive 32-bit process id), or absent.
std::optional<std::int32_t> claimedProcess(const Property &pid);

// The server's own record of the local process that made a window (X-Resource 1.2 or later).
bool serverKnowsClientProcesses(xcb_connection_t *c);
xcb_res_query_client_ids_cookie_t askClientProcess(xcb_connection_t *c, xcb_window_t window);
std::optional<std::int32_t> clientProcess(xcb_connection_t *c, xcb_res_query_client_ids_cookie_t cookie);

} // namespace veltrane::x11
