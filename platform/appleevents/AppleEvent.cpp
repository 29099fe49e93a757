/*
 * Builds events and turns them into bytes and back. An event travels as one record descriptor of
 * type event with seven fields, and encodeEvent and decodeEvent share the same key constants, so a
 * key changed here changes the wire form for both directions. Return ids come from a process-wide
 * counter and let a sender match a reply to its event. Decoding checks the whole message before it
 * fills an event, so a caller gets a complete event or none.
 */
#include "platform/appleevents/AppleEvent.hpp"

#include <atomic>

namespace veltrane::appleevents {
namespace {

constexpr AEKeyword classKey = fourCharCode("evcl");
constexpr AEKeyword idKey = fourCharCode("evid");
constexpr AEKeyword targetKey = fourCharCode("addr");
constexpr AEKeyword returnKey = fourCharCode("rtid");
constexpr AEKeyword transactionKey = fourCharCode("tran");
constexpr AEKeyword attributesKey = fourCharCode("attr");
constexpr AEKeyword parametersKey = fourCharCode("prms");

// Counts up from 1 and is shared by all threads through the atomic. After the largest 32-bit value
// the counter wraps to the negative ones; the loop then steps over -1, which asks for a generated
// id, and 0.
std::int32_t nextReturnID() {
    static std::atomic<std::int32_t> counter{0};
    for (;;) {
        std::int32_t id = ++counter;
        if (id != kAutoGenerateReturnID && id != 0)
            return id;
    }
}

} // namespace

AppleEvent AppleEvent::make(AEEventClass eventClass, AEEventID eventID, std::string target, std::int32_t returnID,
                            std::int32_t transactionID) {
    AppleEvent event;
    event.eventClass = eventClass;
    event.eventID = eventID;
    event.target = std::move(target);
    event.returnID = returnID == kAutoGenerateReturnID ? nextReturnID() : returnID;
    event.transactionID = transactionID;
    return event;
}

AppleEvent AppleEvent::replyTo(const AppleEvent &event) {
    return make(kCoreEventClass, kAEAnswer, {}, event.returnID, event.transactionID);
}

std::vector<std::uint8_t> encodeEvent(const AppleEvent &event) {
    return encodeDescriptor(Descriptor::record(
        {
            {classKey, Descriptor::code(type::typeCode, event.eventClass)},
            {idKey, Descriptor::code(type::typeCode, event.eventID)},
            {targetKey, Descriptor::text(event.target)},
            {returnKey, Descriptor::int32(event.returnID)},
            {transactionKey, Descriptor::int32(event.transactionID)},
            {attributesKey, event.attributes},
            {parametersKey, event.parameters},
        },
        type::event));
}

std::optional<AppleEvent> decodeEvent(const std::uint8_t *bytes, std::size_t size) {
    auto message = decodeDescriptor(bytes, size);
    if (!message || message->type() != type::event || message->shape() != Descriptor::Shape::record)
        return std::nullopt;
    // A missing field rejects the message, while a field with an unknown key is ignored. If a key
    // occurs twice, field() gives the first one.
    auto eventClass = message->field(classKey);
    auto eventID = message->field(idKey);
    auto target = message->field(targetKey);
    auto returnID = message->field(returnKey);
    auto transactionID = message->field(transactionKey);
    auto attributes = message->field(attributesKey);
    auto parameters = message->field(parametersKey);
    if (!eventClass || !eventID || !target || !returnID || !transactionID || !attributes || !parameters)
        return std::nullopt;
    AppleEvent event;
    auto classCode = eventClass->asCode();
    auto idCode = eventID->asCode();
    // asInt32 would also convert other number types, such as a float64 of 7.0, so the type is
    // compared first and only a true sInt32 is accepted.
    auto rtid = returnID->type() == type::sInt32 ? returnID->asInt32() : std::nullopt;
    auto tran = transactionID->type() == type::sInt32 ? transactionID->asInt32() : std::nullopt;
    if (!classCode || !idCode || !rtid || !tran || target->type() != type::utf8Text ||
        attributes->shape() != Descriptor::Shape::record || parameters->shape() != Descriptor::Shape::record)
        return std::nullopt;
    // Everything has been checked by now, so the optionals can be read without further tests.
    event.eventClass = *classCode;
    event.eventID = *idCode;
    event.target.assign(target->data().begin(), target->data().end());
    event.returnID = *rtid;
    event.transactionID = *tran;
    event.attributes = std::move(*attributes);
    event.parameters = std::move(*parameters);
    return event;
}

} // namespace veltrane::appleevents
