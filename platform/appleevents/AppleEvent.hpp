#pragma once
// One message to another program: an event class and id, the target program's bundle identifier, a return
// id that pairs the reply with its event, a transaction id, and two records: attributes (about the
// message, such as its reply port 'repp') and parameters (its content, the direct object under '----').
// A reply is an event of class 'aevt' and id 'ansr' carrying its event's return id.

#include "platform/appleevents/Descriptor.hpp"

#include <string>

namespace veltrane::appleevents {

using AEEventClass = FourCharCode;
using AEEventID = FourCharCode;

inline constexpr std::int32_t kAutoGenerateReturnID = -1;
inline constexpr std::int32_t kAnyTransactionID = 0;

namespace keyword {
inline constexpr AEKeyword directObject = fourCharCode("----");
inline constexpr AEKeyword errorNumber = fourCharCode("errn");
inline constexpr AEKeyword replyPort = fourCharCode("repp");
} // namespace keyword

struct AppleEvent {
    AEEventClass eventClass = 0;
    AEEventID eventID = 0;
    std::string target;   // bundle identifier of the program addressed
    std::int32_t returnID = 0;
    std::int32_t transactionID = kAnyTransactionID;
    Descriptor attributes = Descriptor::record();
    Descriptor parameters = Descriptor::record();

    // A new event; kAutoGenerateReturnID makes a return id unique in this process (never -1 or 0).
    static AppleEvent make(AEEventClass eventClass, AEEventID eventID, std::string target,
                           std::int32_t returnID = kAutoGenerateReturnID,
                           std::int32_t transactionID = kAnyTransactionID);
    // The empty reply to `event`: class 'aevt', id 'ansr', the event's return and transaction ids.
    static AppleEvent replyTo(const AppleEvent &event);

    std::optional<Descriptor> attribute(AEKeyword key) const { return attributes.field(key); }
    void setAttribute(AEKeyword key, Descriptor value) { attributes.setField(key, std::move(value)); }
    std::optional<Descriptor> param(AEKeyword key) const { return parameters.field(key); }
    void setParam(AEKeyword key, Descriptor value) { parameters.setField(key, std::move(value)); }

    friend bool operator==(const AppleEvent &, const AppleEvent &) = default;
};

inline constexpr AEEventClass kCoreEventClass = fourCharCode("aevt");
inline constexpr AEEventID kAEAnswer = fourCharCode("ansr");
// The question "may the sender automate you with this event?" (parameters 'evcl', 'evid', 'prmt').
inline constexpr AEEventID kAEPermissionQuery = fourCharCode("pmsn");

std::vector<std::uint8_t> encodeEvent(const AppleEvent &event);
// Absent for bytes that are not one well-formed event.
std::optional<AppleEvent> decodeEvent(const std::uint8_t *bytes, std::size_t size);

} // namespace veltrane::appleevents
