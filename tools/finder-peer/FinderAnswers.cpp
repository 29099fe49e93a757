/*
 * Turns one incoming event into the reply a Finder would give for the state its source reports.
 * answerEvent takes one snapshot of that state, picks the branch for a failed source, a permission
 * query, a get-data request or an unknown event, and fills in the reply. Get-data requests go
 * through resolve, which follows the nested specifier to its innermost container and works back
 * out. Scripted faults come last, because they rewrite the finished reply.
 */
#include "tools/finder-peer/FinderAnswers.hpp"

#include <variant>

namespace veltrane::finderpeer {
namespace ae = veltrane::appleevents;
using ae::fourCharCode;
namespace {

constexpr ae::AEEventClass coreSuite = fourCharCode("core");
constexpr ae::AEEventID getData = fourCharCode("getd");

// What a specifier names: an object of the Finder, or a value.
enum class Object { application, desktop, items, window, options };
using Resolved = std::variant<Object, Descriptor, OSStatus>;

// query keeps "any" until a property with data behind it is reached, so a request that fails to
// resolve is matched only by faults for "any".
struct Resolution {
    Resolved value;
    std::string query = "any";   // the fault class of the last property asked for
};

Descriptor setting(const std::optional<Descriptor> &value) { return value ? *value : missingValue(); }

// Resolves the container first, then looks up this level's property in it. An icon size request
// nests as "lvis" of "icop" of "cwin" of "desk" of a null descriptor, and the null one stands for
// the application.
Resolution resolve(const Descriptor &specifier, const DesktopState &state, int depth) {
    // Bounds the recursion, since the nesting depth is set by the sender of the event.
    if (depth > 16)
        return {ae::status::noSuchObject};
    if (specifier.isNull())
        return {Object::application};
    auto object = specifier.coerce(ae::type::objectSpecifier);
    if (!object)
        return {ae::status::noSuchObject};
    auto want = object->field(fourCharCode("want"));
    auto form = object->field(fourCharCode("form"));
    auto selector = object->field(fourCharCode("seld"));
    auto from = object->field(fourCharCode("from"));
    if (!want || !form || !selector || !from)
        return {ae::status::noSuchObject};
    Resolution container = resolve(*from, state, depth + 1);
    const auto *owner = std::get_if<Object>(&container.value);
    // A container that did not resolve to an object ends the walk, and its own result passes
    // outwards, so an error deep inside becomes the answer.
    if (!owner)
        return container;
    const auto formCode = form->asCode();
    const auto wantCode = want->asCode();
    // The only element form understood is "all" items of the desktop; an index or a range falls
    // through to the no-such-object answer below.
    if (formCode == fourCharCode("indx") && wantCode == fourCharCode("cobj") && *owner == Object::desktop &&
        selector->type() == ae::type::absoluteOrdinal && selector->asCode() == fourCharCode("all "))
        return {Object::items};
    if (formCode != fourCharCode("prop") || wantCode != fourCharCode("prop"))
        return {ae::status::noSuchObject};
    const auto property = selector->asCode();
    if (!property)
        return {ae::status::noSuchObject};
    // A property counts only on the object that owns it: "lvis" asked of the desktop leaves the
    // switch and answers noSuchObject.
    switch (*owner) {
    case Object::application:
        if (*property == fourCharCode("desk"))
            return {Object::desktop};
        break;
    case Object::desktop:
        if (*property == fourCharCode("cwin"))
            return {Object::window};
        break;
    case Object::window:
        if (*property == fourCharCode("icop"))
            return {Object::options};
        break;
    case Object::options:
        if (*property == fourCharCode("iarr"))
            return {setting(state.arrangement), "arrangement"};
        if (*property == fourCharCode("lvis"))
            return {setting(state.iconSize), "iconSize"};
        if (*property == fourCharCode("fsiz"))
            return {setting(state.textSize), "textSize"};
        if (*property == fourCharCode("lpos"))
            return {setting(state.labelPosition), "labelPosition"};
        break;
    case Object::items:
        if (*property == fourCharCode("dpos"))
            return {Descriptor::list(state.positions), "positions"};
        break;
    }
    return {ae::status::noSuchObject};
}

void setError(PeerAnswer &answer, OSStatus status) {
    answer.reply.setParam(ae::keyword::errorNumber, Descriptor::int32(status));
}

// The order of the steps decides which part of a fault wins: a replacement answer overrides the
// item count, an error overrides both, and noAnswer clears even the error.
void applyFault(const PeerFault &fault, PeerAnswer &answer) {
    answer.delay += fault.delay;
    answer.drop = answer.drop || fault.drop;
    if (fault.itemCount) {
        auto list = answer.reply.param(ae::keyword::directObject);
        if (list && list->shape() == Descriptor::Shape::list) {
            std::vector<Descriptor> items;
            // Cycles through the real list: three positions with itemCount 5 give items 0, 1, 2,
            // 0, 1, and itemCount 2 keeps the first two. An empty list is filled with missing
            // values.
            for (std::size_t i = 0; i < *fault.itemCount; ++i)
                items.push_back(list->count() ? list->items()[i % list->count()] : missingValue());
            answer.reply.setParam(ae::keyword::directObject, Descriptor::list(std::move(items)));
        }
    }
    if (fault.answer)
        answer.reply.setParam(ae::keyword::directObject, *fault.answer);
    if (fault.error) {
        // Emptied first, so that the error reply carries no value beside its error number.
        answer.reply.parameters = Descriptor::record();
        setError(answer, *fault.error);
    }
    if (fault.noAnswer)
        answer.reply.parameters = Descriptor::record();
}

} // namespace

PeerAnswer answerEvent(const ae::AppleEvent &event, DesktopSource &source) {
    PeerAnswer answer{ae::AppleEvent::replyTo(event)};
    DesktopState state = source.state();
    std::string query = "any";
    if (state.failure) {
        setError(answer, *state.failure);
    } else if (event.eventClass == ae::kCoreEventClass && event.eventID == ae::kAEPermissionQuery) {
        query = "permission";
        OSStatus consent = state.consent;
        auto prompt = event.param(fourCharCode("prmt"));
        const bool mayAsk = prompt && prompt->data().size() == 1 && prompt->data()[0] != 0;
        // The question is put only while consent is still undecided and an answer is scripted;
        // otherwise the stored consent is reported unchanged.
        if (mayAsk && consent == ae::status::wouldRequireUserConsent && state.promptAnswer) {
            consent = *state.promptAnswer;
            source.rememberConsent(consent);
        }
        if (consent != ae::status::noErr)
            setError(answer, consent);
    } else if (event.eventClass == coreSuite && event.eventID == getData) {
        auto specifier = event.param(ae::keyword::directObject);
        // Resolved even when consent will be refused, because query must be known for faults on,
        // say, "positions" to apply to the refusal as well.
        Resolution resolution = specifier ? resolve(*specifier, state, 0) : Resolution{ae::status::descNotFound};
        query = resolution.query;
        if (state.consent != ae::status::noErr)
            setError(answer, state.consent);
        else if (const auto *status = std::get_if<OSStatus>(&resolution.value))
            setError(answer, *status);
        else if (const auto *value = std::get_if<Descriptor>(&resolution.value))
            answer.reply.setParam(ae::keyword::directObject, *value);
        else
            answer.reply.setParam(ae::keyword::directObject, *specifier);   // an object answers as its reference
    } else {
        setError(answer, ae::status::eventNotHandled);
    }
    // Matching faults apply in list order to the same reply: delays of 1 and 2 seconds add up to
    // 3, while of two replacement answers the later one stays.
    for (const auto &fault : state.faults)
        if (fault.query == "any" || fault.query == query)
            applyFault(fault, answer);
    return answer;
}

} // namespace veltrane::finderpeer
