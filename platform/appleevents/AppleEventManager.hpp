#pragma once
// Sending events and asking for permission, the way an application addresses another one: a reply port
// per exchange, a send mode, a time-out in ticks (1/60 s), replies paired with their events by return id,
// and the running programs found by bundle identifier.
//
// A reply port is this process's end of one connection to the target program. It is named by a 32-bit
// number, set as the event's 'repp' attribute (a 'port' descriptor of 4 bytes), and connected on its first
// send. A reply whose return id is not the event's (a late answer to an earlier event that timed out) is
// dropped, never taken for the next one. Every call is synchronous and may block up to its time-out: run
// them off the main thread. Thread-safe.

#include "platform/appleevents/AppleEvent.hpp"

#include <sys/types.h>

namespace veltrane::appleevents {

using AESendMode = std::int32_t;
inline constexpr AESendMode kAENoReply = 0x00000001;
inline constexpr AESendMode kAEQueueReply = 0x00000002;
inline constexpr AESendMode kAEWaitReply = 0x00000003;
inline constexpr AESendMode kAENeverInteract = 0x00000010;
inline constexpr AESendMode kAECanInteract = 0x00000020;
inline constexpr AESendMode kAEDoNotPromptForUserConsent = 0x00020000;

inline constexpr long kAEDefaultTimeout = -1;   // 120 ticks
inline constexpr long kNoTimeOut = -2;

// A reply port, released (its connection closed) when destroyed. Move-only.
class ReplyPort {
public:
    // A fresh port, or absent when none can be had (no descriptors left).
    static std::optional<ReplyPort> allocate();
    ReplyPort(ReplyPort &&other) noexcept;
    ReplyPort &operator=(ReplyPort &&other) noexcept;
    ReplyPort(const ReplyPort &) = delete;
    ReplyPort &operator=(const ReplyPort &) = delete;
    ~ReplyPort();

    std::uint32_t name() const { return name_; }
    // The 'port' descriptor that names this port in an event's 'repp' attribute.
    Descriptor descriptor() const;

private:
    explicit ReplyPort(std::uint32_t name) : name_(name) {}
    std::uint32_t name_ = 0;
    bool owned_ = false;
};

// Sends `event` to the program of its target through the reply port named by its 'repp' attribute.
// With kAEWaitReply, waits up to `timeoutInTicks` for the reply with the event's return id and stores it
// in `reply`. Status: noErr; descNotFound when the event carries no live reply port; procNotFound when no
// program of this user answers for the target; connectionInvalid when it goes away; timeout.
OSStatus sendMessage(const AppleEvent &event, AppleEvent *reply, AESendMode sendMode, long timeoutInTicks);

// Asks the program of `target` whether this process may send it events of `eventClass` / `eventID`;
// `askUserIfNeeded` lets it ask the user and wait for the answer. Status: noErr (allowed), notPermitted,
// wouldRequireUserConsent, procNotFound, or another failure. Uses no reply port.
OSStatus determinePermissionToAutomateTarget(std::string_view target, AEEventClass eventClass, AEEventID eventID,
                                             bool askUserIfNeeded);

struct RunningApplication {
    pid_t processIdentifier = 0;
    std::string bundleIdentifier;
    friend bool operator==(const RunningApplication &, const RunningApplication &) = default;
};

// The running programs of this user that answer for `bundleIdentifier` (at most one: one socket per
// identifier), with their process ids as the kernel reports them.
std::vector<RunningApplication> runningApplications(std::string_view bundleIdentifier);

} // namespace veltrane::appleevents
