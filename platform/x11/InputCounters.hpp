#pragma once
// Counts of left-button and key releases anywhere on an X11 display, and whether the left button is held.
// The polling loop reads them while the desktop-icon program is frontmost, to poll the icons at once after a
// click or a key. Only counts are kept, never which key. Keeps its own X connection; main thread only.

#include <cstdint>
#include <memory>
#include <string>

namespace veltrane::x11 {

class InputCounters {
public:
    struct Counts {
        std::uint32_t clicks = 0; // left-button releases; wraps around
        std::uint32_t keys = 0;   // key releases; wraps around
        friend bool operator==(const Counts &, const Counts &) = default;
    };

    // Connects to `displayName`, or to $DISPLAY when it is empty. Without a connection, or without XInput 2
    // on the server, the counts never move and no button is held.
    explicit InputCounters(const std::string &displayName = {});
    ~InputCounters();
    InputCounters(const InputCounters &) = delete;
    InputCounters &operator=(const InputCounters &) = delete;

    bool available() const;

    // Starts or stops receiving the releases (raw input events of the root window). Nothing is received, and
    // nothing counted, while off; the counts keep their values across a pause. One round trip: input the
    // server handles after the call returns is counted (or not) by the new setting.
    void setWatching(bool watching);
    bool watching() const { return watching_; }

    // The counts including every release the server has handled before this call (one round trip).
    Counts counts();

    // The left button is down right now (one round trip).
    bool leftButtonHeld();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool watching_ = false;
    Counts counts_;
};

} // namespace veltrane::x11
