/*
 * Asks the Finder where every desktop item stands and, when the cached answer is stale, how its
 * icon view is set up, then has placements() turn both into rectangles. The public coroutines hand
 * the work to the serial queue, where State builds nested queries and passes them to send(). A
 * failed event comes back from there as a status, which failureKind() maps to a result.
 * Arrangement and metrics stay in State between reads, tied to one Finder process, while positions
 * are asked for on every read.
 */
#include "Veltrane/desktop/FinderGeometry.hpp"

#include "platform/appleevents/AppleEventManager.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <time.h>

namespace veltrane {
namespace ae = appleevents;
using ae::Descriptor;
using ae::fourCharCode;

namespace {

constexpr const char *finderBundleIdentifier = "com.apple.finder";
constexpr ae::AEEventClass coreSuite = fourCharCode("core");
constexpr ae::AEEventID getData = fourCharCode("getd");
// Wait for the reply, never interact with the user, never prompt for consent.
constexpr ae::AESendMode sendMode = ae::kAEWaitReply | ae::kAENeverInteract | ae::kAEDoNotPromptForUserConsent;
// The limit holds per event. A read that also renews the metrics sends up to five of them, so it
// can wait up to 3.75 s.
constexpr long timeoutTicks = 45;   // 0.75 s
// A longer list is rejected whole, not cut: 1025 items make the read unavailable.
constexpr std::size_t maximumItems = 1024;
constexpr double metricsLifetime = 20;

// Why one event failed: the send status, the reply's error number, or -1701 when the reply had no answer.
struct SendFailure {
    ae::OSStatus status;
};

// An event's answer, or why there is none.
struct Sent {
    std::optional<Descriptor> answer;
    SendFailure failure{0};
};

// Specifiers nest from the inside out: each takes its finished container as "from", so a query
// names the wanted property first and its outermost container last.
Descriptor objectSpecifier(Descriptor want, Descriptor form, Descriptor selector, Descriptor container) {
    Descriptor record = Descriptor::record({
        {fourCharCode("want"), std::move(want)},
        {fourCharCode("form"), std::move(form)},
        {fourCharCode("seld"), std::move(selector)},
        {fourCharCode("from"), std::move(container)},
    });
    return *record.coerce(ae::type::objectSpecifier);
}

Descriptor property(ae::FourCharCode code, Descriptor container) {
    return objectSpecifier(Descriptor::code(ae::type::typeCode, fourCharCode("prop")),
                           Descriptor::code(ae::type::enumerated, fourCharCode("prop")),
                           Descriptor::code(ae::type::typeCode, code), std::move(container));
}

Descriptor everyItem(Descriptor container) {
    return objectSpecifier(Descriptor::code(ae::type::typeCode, fourCharCode("cobj")),
                           Descriptor::code(ae::type::enumerated, fourCharCode("indx")),
                           Descriptor::code(ae::type::absoluteOrdinal, fourCharCode("all ")), std::move(container));
}

// The empty descriptor ends the container chain: the property belongs to the addressed application
// itself.
Descriptor desktop() { return property(fourCharCode("desk"), Descriptor()); }
// One event asks for the positions of all items at once, so the reply is a list rather than a
// single point.
Descriptor positionsQuery() { return property(fourCharCode("dpos"), everyItem(desktop())); }
Descriptor iconViewOptions() { return property(fourCharCode("icop"), property(fourCharCode("cwin"), desktop())); }
// The array reference makes the compiler accept only arrays of five chars, that is a four-letter
// code and its terminating zero.
Descriptor optionQuery(const char (&code)[5]) { return property(fourCharCode(code), iconViewOptions()); }

Sent send(const ae::ReplyPort &port, Descriptor query) {
    auto event = ae::AppleEvent::make(coreSuite, getData, finderBundleIdentifier, ae::kAutoGenerateReturnID,
                                      ae::kAnyTransactionID);
    event.setParam(ae::keyword::directObject, std::move(query));
    event.setAttribute(ae::keyword::replyPort, port.descriptor());
    // The reply port is read back from the finished event, and an event that does not carry it as
    // a port is not sent.
    auto replyPort = event.attribute(ae::keyword::replyPort);
    if (!replyPort || replyPort->type() != ae::type::port)
        return {std::nullopt, {ae::status::descNotFound}};
    ae::AppleEvent reply;
    if (ae::OSStatus status = ae::sendMessage(event, &reply, sendMode, timeoutTicks); status != ae::status::noErr)
        return {std::nullopt, {status}};
    // Delivery can succeed while the Finder reports an error inside the reply, so this is checked
    // before the answer. An error number of 0 counts as success, one that is no integer as a
    // failure.
    if (auto errorNumber = reply.param(ae::keyword::errorNumber)) {
        auto value = errorNumber->asInt32();
        if (!value)
            return {std::nullopt, {ae::status::coercionFail}};
        if (*value != 0)
            return {std::nullopt, {*value}};
    }
    auto answer = reply.param(ae::keyword::directObject);
    if (!answer)
        return {std::nullopt, {ae::status::descNotFound}};
    return {std::move(answer), {0}};
}

// Only the two consent statuses get a kind of their own. A timeout, a missing answer or any other
// error becomes unavailable.
FinderResult::Kind failureKind(ae::OSStatus status) {
    if (status == ae::status::notPermitted)
        return FinderResult::Kind::denied;
    if (status == ae::status::wouldRequireUserConsent)
        return FinderResult::Kind::needsConsent;
    return FinderResult::Kind::unavailable;
}

// The points of a positions answer, or absent for an answer of the wrong shape.
std::optional<std::vector<Point>> collectPoints(const Descriptor &answer, std::size_t &itemCount) {
    if (answer.type() != ae::type::list || answer.count() > maximumItems)
        return std::nullopt;
    itemCount = answer.count();
    std::vector<Point> points;
    for (std::size_t index = 1; index <= answer.count(); ++index) {
        auto item = answer.item(index);
        if (!item)
            return std::nullopt;
        // A missing value is an item without a position: it is skipped but stays in itemCount.
        if (item->type() == ae::type::typeCode && item->asCode() == fourCharCode("msng"))
            continue;
        // A two-element list holds x first, then y.
        if (item->type() == ae::type::list && item->count() == 2) {
            auto x = item->item(1)->asInt32();
            auto y = item->item(2)->asInt32();
            if (!x || !y)
                return std::nullopt;
            points.push_back({double(*x), double(*y)});
        } else if (item->type() == ae::type::qdPoint && item->data().size() == 4) {
            // A QuickDraw point holds the vertical coordinate first, so the halves are swapped: v
            // = 40, h = 100 becomes the point (100, 40). memcpy is used because the bytes need not
            // be aligned for a 16-bit read.
            std::int16_t v, h;
            std::memcpy(&v, item->data().data(), 2);
            std::memcpy(&h, item->data().data() + 2, 2);
            points.push_back({double(h), double(v)});
        } else {
            return std::nullopt;
        }
    }
    return points;
}

// No answer and an answer that is no integer both come out absent, so the caller needs one default
// for both.
std::optional<std::int32_t> integerAnswer(const Sent &sent) {
    return sent.answer ? sent.answer->asInt32() : std::nullopt;
}

std::optional<ae::FourCharCode> codeAnswer(const Sent &sent) {
    return sent.answer ? sent.answer->asCode() : std::nullopt;
}

} // namespace

struct FinderGeometry::State {
    explicit State(Uptime clock) : uptime(std::move(clock)) {}

    SerialQueue queue{"Veltrane.Finder"};
    Uptime uptime;
    IconMetrics metrics;
    // Minus infinity means stale: any uptime minus it is infinite and exceeds the lifetime, so the
    // next read asks again.
    double metricsAt = -std::numeric_limits<double>::infinity();
    bool arranged = false;
    // The process the cached values came from. A restarted Finder has another id, which makes them
    // stale at once.
    std::optional<std::int32_t> metricsPID;

    FinderAccess accessOnQueue(bool prompt) {
        // Checked first so that no permission query, and no prompt, is made for a Finder that is
        // not there.
        if (ae::runningApplications(finderBundleIdentifier).empty())
            return FinderAccess::unavailable;
        // Permission is asked for the same event class and id that send() uses, so the answer
        // applies to the reads.
        switch (ae::determinePermissionToAutomateTarget(finderBundleIdentifier, coreSuite, getData, prompt)) {
        case ae::status::noErr:
            return FinderAccess::granted;
        case ae::status::wouldRequireUserConsent:
            return FinderAccess::needsConsent;
        case ae::status::notPermitted:
            return FinderAccess::denied;
        default:
            return FinderAccess::unavailable;
        }
    }

    FinderResult readOnQueue(Rect display, bool refresh) {
        const auto finders = ae::runningApplications(finderBundleIdentifier);
        if (finders.empty())
            return FinderResult::of(FinderResult::Kind::unavailable);
        const std::int32_t finderPID = finders.front().processIdentifier;
        // Released on every way out of this read.
        auto port = ae::ReplyPort::allocate();
        if (!port)
            return FinderResult::of(FinderResult::Kind::unavailable);

        const Sent positions = send(*port, positionsQuery());
        if (!positions.answer)
            return FinderResult::of(failureKind(positions.failure.status));
        std::size_t itemCount = 0;
        auto points = collectPoints(*positions.answer, itemCount);
        if (!points)
            return FinderResult::of(FinderResult::Kind::unavailable);

        const double now = uptime();
        // With metrics taken at uptime 100, a read at 120 still uses the cache and one at 120.5
        // renews it. The time is stamped before the queries; the failure paths below reset it to
        // force another try.
        if (refresh || !metricsPID || *metricsPID != finderPID || now - metricsAt > metricsLifetime) {
            metricsPID = finderPID;
            metricsAt = now;
            const Sent arrangement = send(*port, optionQuery("iarr"));
            if (!arrangement.answer) {
                const auto status = arrangement.failure.status;
                // These statuses mean that the Finder has no such option, not that it failed. The
                // desktop then counts as freely arranged, the metrics keep their last values (at
                // first the defaults), and this outcome is cached too.
                if (status == ae::status::noSuchObject || status == ae::status::eventNotHandled ||
                    status == ae::status::descNotFound) {
                    arranged = false;
                } else {
                    // Any other failure says nothing about the arrangement, so it must not be
                    // cached for the lifetime.
                    metricsAt = -std::numeric_limits<double>::infinity();
                    return FinderResult::of(failureKind(status));
                }
            } else {
                // Only the code "narr" counts as free placement. An answer that is no code
                // compares unequal and is taken as arranged.
                arranged = codeAnswer(arrangement) != fourCharCode("narr");
                if (!arranged) {
                    const auto size = integerAnswer(send(*port, optionQuery("lvis")));
                    const auto text = integerAnswer(send(*port, optionQuery("fsiz")));
                    const auto label = codeAnswer(send(*port, optionQuery("lpos")));
                    // Values out of range fall back to the default instead of being clamped: a
                    // size of 200 gives 64, not 160.
                    metrics.size = size && *size >= 16 && *size <= 160 ? *size : 64;
                    metrics.text = text && *text >= 8 && *text <= 24 ? *text : 12;
                    metrics.rightLabel = label == fourCharCode("lrgt");
                    // No icon size yet (the helper answering before the icon program started): asked again
                    // on the next read instead of holding the default for the metrics' lifetime.
                    if (!size)
                        metricsAt = -std::numeric_limits<double>::infinity();
                }
            }
        }
        // Tested outside the renewal, so a cached arrangement also stops the reads that send no
        // option queries.
        if (arranged)
            return FinderResult::of(FinderResult::Kind::unsupported);
        // Three items that all lack a position give no points but a count of 3: the layout is not
        // known yet. A count of 0 is an empty desktop and a valid result with no icons.
        if (points->empty() && itemCount > 0)
            return FinderResult::of(FinderResult::Kind::unavailable);
        return FinderResult::positions(placements(*points, display, metrics));
    }
};

double FinderGeometry::systemUptime() {
    // The monotonic clock ignores changes of the wall time, so setting the clock neither prolongs
    // nor ends the cache. 12 s and 500000000 ns give 12.5.
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

FinderGeometry::FinderGeometry(Uptime uptime) : state_(std::make_shared<State>(std::move(uptime))) {}

FinderGeometry::~FinderGeometry() = default;

// The awaiters are named locals: GCC 12 may destroy a temporary of a co_await expression twice.
QCoro::Task<FinderAccess> FinderGeometry::access(bool prompt) {
    // The coroutine and the queued lambda each hold the state by shared pointer and do not touch
    // this object after suspending, so it may be destroyed while the work is queued.
    auto state = state_;
    auto onFinderQueue = onQueue(state->queue, [state, prompt] { return state->accessOnQueue(prompt); });
    const FinderAccess answer = co_await onFinderQueue;
    co_return answer;
}

QCoro::Task<FinderResult> FinderGeometry::read(Display display, bool refresh) {
    auto state = state_;
    const Rect global = display.global;
    auto onFinderQueue =
        onQueue(state->queue, [state, global, refresh] { return state->readOnQueue(global, refresh); });
    FinderResult result = co_await onFinderQueue;
    co_return result;
}

} // namespace veltrane
