#include "platform/x11/InputCounters.hpp"

#include "platform/x11/XcbSupport.hpp"

#include <xcb/xinput.h>

namespace veltrane::x11 {

struct InputCounters::Impl {
    Connection connection;
    std::uint8_t inputOpcode = 0; // XInput's major opcode: generic events carrying it are ours
    bool ready = false;

    explicit Impl(const std::string &displayName) : connection(displayName) {
        if (!connection.ok())
            return;
        xcb_connection_t *c = connection.get();
        const xcb_query_extension_reply_t *extension = xcb_get_extension_data(c, &xcb_input_id);
        if (!extension || !extension->present)
            return;
        // Raw events reach the root window whatever grabs are active from XInput 2.1 on.
        auto version = reply(c, xcb_input_xi_query_version_reply, xcb_input_xi_query_version(c, 2, 2));
        if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 1))
            return;
        inputOpcode = extension->major_opcode;
        ready = true;
    }

    void select(std::uint32_t mask) {
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t bits;
        } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, mask};
        xcb_input_xi_select_events(connection.get(), connection.screen()->root, 1, &selection.head);
        sync(); // the new selection holds for all input the server handles after this returns
    }

    // Waits until the server has answered everything sent so far, so that every event it queued for this
    // connection before now is in hand.
    void sync() {
        xcb_connection_t *c = connection.get();
        reply(c, xcb_get_input_focus_reply, xcb_get_input_focus(c));
    }
};

InputCounters::InputCounters(const std::string &displayName) : impl_(std::make_unique<Impl>(displayName)) {}
InputCounters::~InputCounters() = default;

bool InputCounters::available() const { return impl_->ready && impl_->connection.ok(); }

void InputCounters::setWatching(bool watching) {
    if (watching == watching_ || !available())
        return;
    counts(); // releases up to now count only when they came while watching
    watching_ = watching;
    impl_->select(watching ? XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE
                           : 0);
}

InputCounters::Counts InputCounters::counts() {
    if (!available())
        return counts_;
    xcb_connection_t *c = impl_->connection.get();
    impl_->sync();
    while (xcb_generic_event_t *event = xcb_poll_for_queued_event(c)) {
        if ((event->response_type & 0x7F) == XCB_GE_GENERIC && watching_) {
            auto *generic = reinterpret_cast<xcb_ge_generic_event_t *>(event);
            if (generic->extension == impl_->inputOpcode) {
                auto *raw = reinterpret_cast<xcb_input_raw_button_release_event_t *>(event);
                if (generic->event_type == XCB_INPUT_RAW_BUTTON_RELEASE && raw->detail == 1)
                    ++counts_.clicks;
                else if (generic->event_type == XCB_INPUT_RAW_KEY_RELEASE)
                    ++counts_.keys;
            }
        }
        std::free(event);
    }
    return counts_;
}

bool InputCounters::leftButtonHeld() {
    if (!impl_->connection.ok())
        return false;
    xcb_connection_t *c = impl_->connection.get();
    auto pointer = reply(c, xcb_query_pointer_reply, xcb_query_pointer(c, impl_->connection.screen()->root));
    return pointer && (pointer->mask & XCB_BUTTON_MASK_1);
}

} // namespace veltrane::x11
