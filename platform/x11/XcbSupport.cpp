#include "platform/x11/XcbSupport.hpp"

#include <cstring>

namespace veltrane::x11 {

Connection::Connection(const std::string &displayName) {
    int screenNumber = 0;
    connection_ = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    if (xcb_connection_has_error(connection_))
        return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; it.rem && i < screenNumber; ++i)
        xcb_screen_next(&it);
    if (it.rem)
        screen_ = it.data;
}

Connection::~Connection() {
    // xcb_connect never yields null; a failed connection is still an object to disconnect.
    if (connection_)
        xcb_disconnect(connection_);
}

xcb_atom_t Connection::internAtom(const char *name) {
    return internAtoms<1>({name})[0];
}

Property readProperty(xcb_connection_t *c, xcb_get_property_cookie_t cookie) {
    Property property;
    auto answer = reply(c, xcb_get_property_reply, cookie);
    if (!answer || answer->type == XCB_NONE)
        return property;
    property.present = true;
    property.type = answer->type;
    property.format = answer->format;
    if (answer->format == 32) {
        const int count = xcb_get_property_value_length(answer.get()) / 4;
        property.values.resize(std::size_t(count));
        std::memcpy(property.values.data(), xcb_get_property_value(answer.get()), std::size_t(count) * 4);
    }
    return property;
}

} // namespace veltrane::x11
