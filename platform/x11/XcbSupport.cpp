/*
 * Wraps xcb so that callers see missing values instead of errors. A failed request, an absent
 * property and an unusable process id all end as an empty result, and Connection holds on to a
 * failed connection that callers detect through ok(). askClientProcess only sends its request, and
 * clientProcess later redeems the cookie.
 */
#include "platform/x11/XcbSupport.hpp"

#include <cstring>

namespace veltrane::x11 {

Connection::Connection(const std::string &displayName) {
    int screenNumber = 0;
    connection_ = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    // screen_ stays null, so ok() is false, and the destructor still disconnects.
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

Property readProperty(xcb_connection_t *c, xcb_get_property_cookie_t cookie) {
    Property property;
    auto answer = reply(c, xcb_get_property_reply, cookie);
    // A property that is not set is no error: the server answers with type None.
    if (!answer || answer->type == XCB_NONE)
        return property;
    property.present = true;
    property.type = answer->type;
    property.format = answer->format;
    // Other formats keep their type and format but no values, so callers can tell a wrong shape
    // from absence.
    if (answer->format == 32) {
        // The length is in bytes, four to an item.
        const int count = xcb_get_property_value_length(answer.get()) / 4;
        property.values.resize(std::size_t(count));
        if (count > 0) // an empty list has no storage to copy into
            std::memcpy(property.values.data(), xcb_get_property_value(answer.get()), std::size_t(count) * 4);
    }
    return property;
}

namespace {

std::optional<std::int32_t> positiveProcess(std::uint32_t value) {
    // Larger values would turn negative as a signed 32-bit id.
    if (value == 0 || value > 0x7FFFFFFF)
        return std::nullopt;
    return std::int32_t(value);
}

} // namespace

std::optional<std::int32_t> claimedProcess(const Property &pid) {
    if (!pid.isCardinal() || pid.values.empty())
        return std::nullopt;
    return positiveProcess(pid.values[0]);
}

bool serverKnowsClientProcesses(xcb_connection_t *c) {
    // Checked first because xcb shuts the connection down when a request uses an extension the
    // server lacks.
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(c, &xcb_res_id);
    if (!extension || !extension->present)
        return false;
    auto version = reply(c, xcb_res_query_version_reply, xcb_res_query_version(c, 1, 2));
    return version && (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2));
}

xcb_res_query_client_ids_cookie_t askClientProcess(xcb_connection_t *c, xcb_window_t window) {
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    return xcb_res_query_client_ids(c, 1, &spec);
}

std::optional<std::int32_t> clientProcess(xcb_connection_t *c, xcb_res_query_client_ids_cookie_t cookie) {
    auto ids = reply(c, xcb_res_query_client_ids_reply, cookie);
    if (!ids)
        return std::nullopt;
    // The first entry of the right kind that holds exactly one 32-bit value decides, even if that
    // value is rejected.
    for (auto it = xcb_res_query_client_ids_ids_iterator(ids.get()); it.rem; xcb_res_client_id_value_next(&it))
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && it.data->length == 4)
            return positiveProcess(*xcb_res_client_id_value_value(it.data));
    return std::nullopt;
}

} // namespace veltrane::x11
