#pragma once
// Strict readers and a strict writer over nlohmann-json, which is lenient where we must not be.
//
// Reading: a required key must be present and not null; every value must have the exact JSON type asked
// for. Integers: a key that holds an integer accepts any JSON number with an integral value inside the
// target type's range (5 and 5.0 read as 5; 1.5, -1 for an unsigned field, 4294967296 for a 32-bit
// field, or -9223372036854775809 for a 64-bit one are refused). Numbers: non-finite values are refused.
// Writing: dump() refuses a document that holds a non-finite number anywhere, where nlohmann would
// silently write null.

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace veltrane::json {

using Json = nlohmann::json;

// A document that does not have the required form. what() names the key or element concerned.
class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Objects and arrays nested deeper than this are refused.
inline constexpr int maximumDepth = 64;

// Parses UTF-8 bytes. Throws JsonError for malformed text and for nesting past maximumDepth.
Json parse(std::string_view bytes);

// Compact text. Throws JsonError when a number anywhere in the document is not finite, or a string
// anywhere is not UTF-8.
std::string dump(const Json &value);

// `text` with each ill-formed UTF-8 sequence (each maximal part of one) replaced by U+FFFD: for text
// from outside that must go into a document.
std::string wellFormedUtf8(std::string_view text);

// The object's value under `key`: throws JsonError when `object` is not an object or the key is absent
// or null.
const Json &required(const Json &object, std::string_view key);
// The value under `key`, or nullptr when the key is absent or null. Throws when `object` is not an
// object.
const Json *optional(const Json &object, std::string_view key);

const Json::object_t &asObject(const Json &value, std::string_view what = "value");
const Json::array_t &asArray(const Json &value, std::string_view what = "value");
const std::string &asString(const Json &value, std::string_view what = "value");
bool asBool(const Json &value, std::string_view what = "value");
// Any finite JSON number, as a double.
double asNumber(const Json &value, std::string_view what = "value");

[[noreturn]] void fail(std::string_view what, std::string_view expected);

template <typename Int>
    requires std::is_integral_v<Int> && (!std::is_same_v<Int, bool>)
Int asInteger(const Json &value, std::string_view what = "value") {
    constexpr auto low = std::numeric_limits<Int>::min();
    constexpr auto high = std::numeric_limits<Int>::max();
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(high))
            return static_cast<Int>(v);
    } else if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v >= static_cast<std::int64_t>(low) &&
            (v < 0 || static_cast<std::uint64_t>(v) <= static_cast<std::uint64_t>(high)))
            return static_cast<Int>(v);
    } else if (value.is_number_float()) {
        const double v = value.get<double>();
        // Compare as doubles, strictly inside (low - 1, high + 1): for types up to 32 bits both bounds
        // are exact; for 64 bits they round onto the bound itself, so a double at exactly 2^63 or -2^63
        // is refused, as it may be the rounding of an integer text outside the range.
        const double lower = static_cast<double>(low) - 1.0;
        const double upper = static_cast<double>(high) + 1.0;
        if (std::isfinite(v) && std::trunc(v) == v && v > lower && v < upper)
            return static_cast<Int>(v);
    }
    fail(what, "an integer in range");
}

} // namespace veltrane::json
