/*
 * Builds a DesktopState from a JSON file on every call, so the state follows whatever the file
 * holds at that moment. Values go through one recursive converter that turns JSON into
 * descriptors, and settings, consent and faults each have a small reader on top of it. These
 * readers report bad input by throwing; the state reader catches that, discards what was read so
 * far and returns a state that carries only a failure status. A consent answer remembered earlier
 * is laid over the result last, whatever the file says.
 */
#include "tools/finder-peer/JsonDesktop.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace veltrane::finderpeer {
namespace appleevents = veltrane::appleevents;
using nlohmann::json;
namespace {

appleevents::FourCharCode codeOf(const json &value) {
    if (!value.is_string())
        throw std::runtime_error("a four-character code must be a string");
    auto code = appleevents::fourCharCode(value.get<std::string>());
    if (!code)
        throw std::runtime_error("not a four-character code: " + value.get<std::string>());
    return *code;
}

// JSON integers are read as 64-bit first so that the range can be checked before narrowing:
// 2147483647 passes, 2147483648 throws instead of wrapping to a negative number.
std::int32_t int32Of(const json &value) {
    if (!value.is_number_integer())
        throw std::runtime_error("expected a whole number");
    const auto number = value.get<std::int64_t>();
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max())
        throw std::runtime_error("number out of 32-bit range");
    return std::int32_t(number);
}

// The top value has depth 0 and a value at depth 17 is refused, which bounds the recursion. A
// plain array puts its items one level down, while the "list" form puts them two levels down,
// because the object and its array each count.
Descriptor fromJson(const json &value, int depth) {
    if (depth > 16)
        throw std::runtime_error("nested too deep");
    if (value.is_null())
        return missingValue();
    if (value.is_boolean())
        return Descriptor::boolean(value.get<bool>());
    // Integers also answer yes to is_number, so this test has to come first: 3 becomes a 32-bit
    // integer and 3.0 a double. A whole number beyond 32 bits throws; it doesn't fall through to
    // the double case.
    if (value.is_number_integer())
        return Descriptor::int32(int32Of(value));
    if (value.is_number())
        return Descriptor::float64(value.get<double>());
    if (value.is_string())
        return Descriptor::text(value.get<std::string>());
    if (value.is_array()) {
        std::vector<Descriptor> items;
        for (const auto &item : value)
            items.push_back(fromJson(item, depth + 1));
        return Descriptor::list(std::move(items));
    }
    // The other JSON kinds have been dealt with above, so an object is expected here. Its single
    // key picks the type, and with two keys the choice would be ambiguous.
    if (value.size() != 1)
        throw std::runtime_error("a typed value is an object with exactly one key");
    const auto only = value.begin();
    const std::string key = only.key();
    const json &inner = only.value();
    if (key == "QDpt") {
        if (!inner.is_array() || inner.size() != 2)
            throw std::runtime_error("QDpt takes [v, h]");
        return Descriptor::qdPoint(std::int16_t(int32Of(inner[0])), std::int16_t(int32Of(inner[1])));
    }
    if (key == "long")
        return Descriptor::int32(int32Of(inner));
    // The conversion accepts whole numbers too, so {"doub": 3} is the way to get 3 as a double.
    if (key == "doub")
        return Descriptor::float64(inner.get<double>());
    if (key == "utf8")
        return Descriptor::text(inner.get<std::string>());
    if (key == "enum")
        return Descriptor::code(appleevents::type::enumerated, codeOf(inner));
    if (key == "type")
        return Descriptor::code(appleevents::type::typeCode, codeOf(inner));
    if (key == "list") {
        if (!inner.is_array())
            throw std::runtime_error("list takes an array");
        return fromJson(inner, depth + 1);
    }
    if (key == "raw") {
        const std::string hex = inner.at("hex").get<std::string>();
        if (hex.size() % 2 != 0)
            throw std::runtime_error("odd hex length");
        std::vector<std::uint8_t> bytes;
        // Two digits make one byte, so "0102" gives the bytes 1 and 2. The even length checked
        // above keeps the last pair complete.
        for (std::size_t i = 0; i < hex.size(); i += 2)
            bytes.push_back(std::uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
        return Descriptor::bytes(codeOf(inner.at("type")), std::move(bytes));
    }
    throw std::runtime_error("unknown value type " + key);
}

// A setting: a plain string is an enumeration code, anything else a value.
std::optional<Descriptor> settingFrom(const json &desktop, const char *key) {
    // An absent key leaves the setting unset, while an explicit null reaches fromJson and becomes
    // a missing value, so the two can be told apart. To give a setting real text, use the {"utf8":
    // ...} form.
    auto found = desktop.find(key);
    if (found == desktop.end())
        return std::nullopt;
    if (found->is_string())
        return Descriptor::code(appleevents::type::enumerated, codeOf(*found));
    return fromJson(*found, 0);
}

// A number is taken as the status itself, which lets a file name statuses that have no word here.
// Anything that is neither a whole number nor one of the three words throws.
OSStatus consentFrom(const json &value) {
    if (value.is_number_integer())
        return int32Of(value);
    const std::string text = value.get<std::string>();
    if (text == "granted")
        return appleevents::status::noErr;
    if (text == "needsConsent")
        return appleevents::status::wouldRequireUserConsent;
    if (text == "denied")
        return appleevents::status::notPermitted;
    throw std::runtime_error("unknown consent " + text);
}

PeerFault faultFrom(const json &value) {
    PeerFault fault;
    fault.query = value.value("query", std::string("any"));
    fault.delay = value.value("delay", 0.0);
    if (!std::isfinite(fault.delay) || fault.delay < 0 || fault.delay > 600)
        throw std::runtime_error("delay out of range");
    // Error, answer and item count are set only when their key is present, so an absent key keeps
    // what PeerFault starts with. That makes "answer": null a fault that answers with a missing
    // value, unlike no "answer" at all.
    if (value.contains("error"))
        fault.error = int32Of(value.at("error"));
    if (value.contains("answer"))
        fault.answer = fromJson(value.at("answer"), 0);
    fault.noAnswer = value.value("noAnswer", false);
    fault.drop = value.value("drop", false);
    if (value.contains("itemCount"))
        fault.itemCount = value.at("itemCount").get<std::size_t>();
    return fault;
}

} // namespace

Descriptor missingValue() {
    return Descriptor::code(appleevents::type::typeCode, appleevents::fourCharCode("msng"));
}

Descriptor descriptorFromJson(const std::string &text) { return fromJson(json::parse(text), 0); }

DesktopState JsonDesktop::state() {
    DesktopState state;
    try {
        std::ifstream in(file_);
        if (!in)
            throw std::runtime_error("cannot read " + file_.string());
        std::stringstream buffer;
        buffer << in.rdbuf();
        const json desktop = json::parse(buffer.str());
        if (!desktop.is_object())
            throw std::runtime_error("the desktop is not a JSON object");
        for (const auto &item : desktop.value("items", json::array()))
            state.positions.push_back(fromJson(item, 0));
        state.iconSize = settingFrom(desktop, "iconSize");
        state.textSize = settingFrom(desktop, "textSize");
        state.labelPosition = settingFrom(desktop, "labelPosition");
        state.arrangement = settingFrom(desktop, "arrangement");
        if (desktop.contains("consent"))
            state.consent = consentFrom(desktop.at("consent"));
        if (desktop.contains("promptAnswer"))
            state.promptAnswer = consentFrom(desktop.at("promptAnswer"));
        for (const auto &fault : desktop.value("faults", json::array()))
            state.faults.push_back(faultFrom(fault));
    } catch (const std::exception &failure) {
        // The exception may come after some positions were already stored. Starting from a fresh
        // state keeps a half-read desktop from being taken for a real one.
        state = DesktopState();
        state.failure = appleevents::status::corruptData;
        std::fprintf(stderr, "veltrane-finder-peer: %s: %s\n", file_.c_str(), failure.what());
    }
    // This runs after the catch block, so a remembered answer also applies when the file could not
    // be read, and it holds for later reads by this object.
    if (consentOverride_)
        state.consent = *consentOverride_;
    return state;
}

} // namespace veltrane::finderpeer
