/*
 * Reads and writes JSON so that unsuitable input ends in a JsonError instead of a quiet
 * conversion. Text enters through parse, which limits nesting as it goes; optional and required
 * then look up keys, and the typed readers check a value before handing it out. dump checks the
 * whole tree before writing it. wellFormedUtf8 repairs instead of refusing, so its result passes
 * dump's strict string check.
 */
#include "base/StrictJson.hpp"

namespace veltrane::json {

void fail(std::string_view what, std::string_view expected) {
    throw JsonError(std::string(what) + ": expected " + std::string(expected));
}

Json parse(std::string_view bytes) {
    // Counted at each container's start, whether or not the value is ever read.
    const Json::parser_callback_t depthLimit = [](int depth, Json::parse_event_t event, Json &) {
        // The outermost container starts at depth 0, so 64 nested ones end at depth 63 and pass,
        // while the 65th arrives with 64 and is refused.
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= maximumDepth)
            throw JsonError("nested deeper than " + std::to_string(maximumDepth) + " levels");
        // Returning false would make the parser drop the value silently, which is why the limit
        // throws instead.
        return true;
    };
    try {
        return Json::parse(bytes.begin(), bytes.end(), depthLimit);
    } catch (const Json::exception &error) {
        // Translates the library's errors into the one type callers catch. The JsonError from the
        // depth check is not a Json::exception and passes through unchanged.
        throw JsonError(error.what());
    }
}

namespace {

void requireFinite(const Json &value) {
    switch (value.type()) {
    case Json::value_t::number_float:
        if (!std::isfinite(value.get<double>()))
            throw JsonError("cannot encode a non-finite number");
        break;
    case Json::value_t::array:
        for (const auto &element : value)
            requireFinite(element);
        break;
    case Json::value_t::object:
        for (const auto &[_, element] : value.items())
            requireFinite(element);
        break;
    default:
        break;
    }
}

} // namespace

std::string dump(const Json &value) {
    requireFinite(value);
    try {
        // No indentation, non-ASCII text left as UTF-8, and an exception for a string that is not
        // valid UTF-8.
        return value.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception &error) {
        throw JsonError(error.what());
    }
}

std::string wellFormedUtf8(std::string_view text) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string result;
    result.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead < 0x80) {
            result += char(lead);
            ++at;
            continue;
        }
        // How many continuation bytes follow the lead, and the range of the first of them.
        int needed = 0;
        // Only the first continuation byte can have a narrower range. Leads 80 to C1 and F5 to FF
        // match no branch, leave needed at 0 and are replaced alone.
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF)
            needed = 1;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
            high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF; // nothing past U+10FFFF
        }
        std::size_t end = at + 1;
        int found = 0;
        while (found < needed && end < text.size()) {
            const auto next = static_cast<unsigned char>(text[end]);
            // The offending byte is not consumed and is examined next as a lead: E2 82 41 gives
            // one U+FFFD for E2 82, then "A".
            if (next < low || next > high)
                break;
            low = 0x80, high = 0xBF;
            ++end, ++found;
        }
        if (needed > 0 && found == needed)
            result += text.substr(at, end - at);
        else
            result += replacement;
        // end is at least one past at, so the loop advances even on a bad byte.
        at = end;
    }
    return result;
}

const Json &required(const Json &object, std::string_view key) {
    const Json *found = optional(object, key);
    if (!found)
        throw JsonError("missing key \"" + std::string(key) + "\"");
    return *found;
}

const Json *optional(const Json &object, std::string_view key) {
    if (!object.is_object())
        fail("document", "an object");
    const auto found = object.find(key);
    // An explicit null counts as absent, so required reports it as a missing key.
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

const Json::object_t &asObject(const Json &value, std::string_view what) {
    if (!value.is_object())
        fail(what, "an object");
    // The reference points into value and is valid only while that value lives and keeps its type;
    // the array and string readers work alike.
    return value.get_ref<const Json::object_t &>();
}

const Json::array_t &asArray(const Json &value, std::string_view what) {
    if (!value.is_array())
        fail(what, "an array");
    return value.get_ref<const Json::array_t &>();
}

const std::string &asString(const Json &value, std::string_view what) {
    if (!value.is_string())
        fail(what, "a string");
    return value.get_ref<const std::string &>();
}

bool asBool(const Json &value, std::string_view what) {
    if (!value.is_boolean())
        fail(what, "true or false");
    return value.get<bool>();
}

double asNumber(const Json &value, std::string_view what) {
    if (!value.is_number())
        fail(what, "a number");
    // Integers convert too, and beyond 2^53 they may round: 9007199254740993 reads as
    // 9007199254740992.
    const double v = value.get<double>();
    if (!std::isfinite(v))
        fail(what, "a finite number");
    return v;
}

} // namespace veltrane::json
