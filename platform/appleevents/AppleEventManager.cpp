/*
 * Sends events over sockets and waits for their replies. Reply ports live in a process-wide table
 * under a number, which travels inside the event; sendMessage uses it to find the port, connects
 * it on the first send and reuses that connection afterwards. Permission queries and the search
 * for running programs open a socket of their own and leave the table alone. One mutex guards the
 * table, and each port has another that is held for a whole exchange, so a slow reply on one port
 * does not block the others.
 */
#include "platform/appleevents/AppleEventManager.hpp"

#include "platform/appleevents/EventSocket.hpp"

#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

namespace veltrane::appleevents {
namespace {

constexpr AEKeyword classKey = fourCharCode("evcl");
constexpr AEKeyword idKey = fourCharCode("evid");
constexpr AEKeyword promptKey = fourCharCode("prmt");

// A permission query waits this long when it may not ask the user, and at most this long for the user.
constexpr int permissionTimeoutMs = 2000;
constexpr int consentTimeoutMs = 5 * 60 * 1000;

struct Port {
    FileDescriptor socket;
    std::string target;   // set by the first send; a port serves one target
    std::mutex busy;      // one exchange at a time on one port
};

std::mutex portsMutex;
std::map<std::uint32_t, std::shared_ptr<Port>> &ports() {
    static std::map<std::uint32_t, std::shared_ptr<Port>> table;
    return table;
}

// Returns a shared pointer so that a port stays open for a send in progress even if its ReplyPort
// is destroyed meanwhile. The table lock is held just for the lookup.
std::shared_ptr<Port> portNamed(std::uint32_t name) {
    std::lock_guard lock(portsMutex);
    auto found = ports().find(name);
    return found == ports().end() ? nullptr : found->second;
}

// Converts ticks to milliseconds, with -1 for no limit. Any other negative count becomes 0,
// because a negative result would mean waiting forever.
int timeoutMs(long ticks) {
    if (ticks == kNoTimeOut)
        return -1;
    if (ticks == kAEDefaultTimeout)
        ticks = 120;
    if (ticks < 0)
        return 0;
    // The default of 120 ticks gives 120 * 1000 / 60 = 2000 ms. The cap is one day, 5184000 ticks
    // or 86400000 ms, which still fits an int.
    return int(std::min<long>(ticks, 60L * 60 * 60 * 24) * 1000 / 60);
}

// Waits for the reply carrying `returnID` on `fd`, dropping any other packet.
OSStatus awaitReply(int fd, std::int32_t returnID, int waitMs, AppleEvent *reply) {
    const bool unlimited = waitMs < 0;
    // The limit covers the whole wait, not each packet: with 2000 ms allowed and an unrelated
    // packet after 1500 ms, 500 ms remain. The monotonic clock keeps changes of the system time
    // out of this.
    timespec start {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        int left = -1;
        if (!unlimited) {
            timespec now {};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const long long elapsed = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
            // Clamped at 0, since a negative remainder would be read as no limit.
            left = int(std::max(0LL, waitMs - elapsed));
        }
        bool closed = false;
        auto packet = receivePacket(fd, left, closed);
        if (closed)
            return status::connectionInvalid;
        if (!packet)
            return status::timeout;
        auto answer = decodeEvent(packet->data(), packet->size());
        if (!answer || answer->eventClass != kCoreEventClass || answer->eventID != kAEAnswer ||
            answer->returnID != returnID)
            continue;
        if (reply)
            *reply = std::move(*answer);
        return status::noErr;
    }
}

} // namespace

std::optional<ReplyPort> ReplyPort::allocate() {
    auto port = std::make_shared<Port>();
    port->socket = makeEventSocket();
    if (port->socket.get() < 0)
        return std::nullopt;
    // The socket's descriptor number serves as the port's name. It is unique in the process while
    // the socket is open, and the Port keeps it open.
    const auto name = std::uint32_t(port->socket.get());
    {
        std::lock_guard lock(portsMutex);
        ports()[name] = std::move(port);
    }
    ReplyPort result(name);
    // Ownership is set here alone, so a ReplyPort made by the private constructor releases nothing
    // until it has this flag.
    result.owned_ = true;
    return result;
}

// The source keeps its name but loses ownership, so its destructor leaves the port in the table.
ReplyPort::ReplyPort(ReplyPort &&other) noexcept : name_(other.name_), owned_(std::exchange(other.owned_, false)) {}

// Swapping hands this object's former port to `other`, which releases it when it is destroyed in
// turn.
ReplyPort &ReplyPort::operator=(ReplyPort &&other) noexcept {
    std::swap(name_, other.name_);
    std::swap(owned_, other.owned_);
    return *this;
}

ReplyPort::~ReplyPort() {
    if (!owned_)
        return;
    // Declared before the lock so that it is destroyed after it: if this is the last reference,
    // the port goes away once the table is unlocked.
    std::shared_ptr<Port> released;
    std::lock_guard lock(portsMutex);
    auto found = ports().find(name_);
    if (found != ports().end()) {
        released = std::move(found->second);
        ports().erase(found);
    }
}

Descriptor ReplyPort::descriptor() const {
    std::vector<std::uint8_t> data(4);
    // Copied in the machine's own byte order, the way sendMessage reads it back.
    std::memcpy(data.data(), &name_, 4);
    return Descriptor::bytes(type::port, std::move(data));
}

OSStatus sendMessage(const AppleEvent &event, AppleEvent *reply, AESendMode sendMode, long timeoutInTicks) {
    auto attribute = event.attribute(keyword::replyPort);
    if (!attribute || attribute->type() != type::port || attribute->data().size() != 4)
        return status::descNotFound;
    std::uint32_t name;
    std::memcpy(&name, attribute->data().data(), 4);
    auto port = portNamed(name);
    if (!port)
        return status::descNotFound;
    // Held until the reply has come or the wait ends. Otherwise two threads on one port could each
    // read and drop the reply meant for the other.
    std::lock_guard exchange(port->busy);
    if (port->target.empty()) {
        if (OSStatus connected = connectToTarget(port->socket.get(), event.target); connected != status::noErr)
            return connected;
        // Recorded after the connection succeeds, so a failed attempt leaves the port free to try
        // again.
        port->target = event.target;
    } else if (port->target != event.target) {
        return status::connectionInvalid;
    }
    if (!sendPacket(port->socket.get(), encodeEvent(event)))
        return status::connectionInvalid;
    // kAEWaitReply is 3 and shares its bits with kAENoReply (1) and kAEQueueReply (2), so both
    // bits must be set; a plain non-zero test would make those modes wait too.
    if ((sendMode & kAEWaitReply) != kAEWaitReply)
        return status::noErr;
    return awaitReply(port->socket.get(), event.returnID, timeoutMs(timeoutInTicks), reply);
}

OSStatus determinePermissionToAutomateTarget(std::string_view target, AEEventClass eventClass, AEEventID eventID,
                                             bool askUserIfNeeded) {
    FileDescriptor socket = makeEventSocket();
    if (socket.get() < 0)
        return status::procNotFound;
    if (OSStatus connected = connectToTarget(socket.get(), target); connected != status::noErr)
        return connected;
    // The query gets a generated return id, which awaitReply needs to recognise the answer.
    auto query = AppleEvent::make(kCoreEventClass, kAEPermissionQuery, std::string(target));
    query.setParam(classKey, Descriptor::code(type::typeCode, eventClass));
    query.setParam(idKey, Descriptor::code(type::typeCode, eventID));
    query.setParam(promptKey, Descriptor::boolean(askUserIfNeeded));
    if (!sendPacket(socket.get(), encodeEvent(query)))
        return status::connectionInvalid;
    AppleEvent answer;
    if (OSStatus waited = awaitReply(socket.get(), query.returnID,
                                     askUserIfNeeded ? consentTimeoutMs : permissionTimeoutMs, &answer);
        waited != status::noErr)
        return waited;
    auto errorNumber = answer.param(keyword::errorNumber);
    // An answer without an error number means permission is given. One that is present is returned
    // as the status, or corruptData if it cannot be read as a 32-bit integer.
    if (!errorNumber)
        return status::noErr;
    auto value = errorNumber->asInt32();
    return value ? *value : status::corruptData;
}

// Finds the program by connecting to its identifier, which also yields its process id. No event is
// sent, and any failure gives an empty list.
std::vector<RunningApplication> runningApplications(std::string_view bundleIdentifier) {
    FileDescriptor probe = makeEventSocket();
    pid_t pid = 0;
    if (probe.get() < 0 || connectToTarget(probe.get(), bundleIdentifier, &pid) != status::noErr)
        return {};
    return {RunningApplication{pid, std::string(bundleIdentifier)}};
}

} // namespace veltrane::appleevents
