/*
 * Checks strict JSON handling in both directions. Text goes through parse and then a typed reader
 * such as asInteger or a member lookup such as required, and whatever breaks a rule has to end in
 * JsonError. In the other direction, dump must refuse values that JSON cannot carry, and
 * wellFormedUtf8 repairs raw bytes so that dump will take them. The tests share no state, and
 * table rows name themselves through SCOPED_TRACE when they fail.
 */
#include "base/StrictJson.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace veltrane::json;

// The value decides, not the spelling: 5.0 and 1e3 are parsed as doubles and still read as 5 and
// 1000. Negative zero equals 0, so its sign must not make it out of range for an unsigned type.
TEST(StrictJson, IntegersAcceptIntegralNumbersInsideTheRange) {
    struct Row {
        const char *text;
        std::uint32_t expected;
    } rows[] = {
        {"5", 5},
        {"5.0", 5},          // an integral double reads as an integer
        {"0", 0},
        {"-0.0", 0},
        {"4294967295", 4294967295u},  // the largest unsigned 32-bit value
        {"4294967295.0", 4294967295u},
        {"1e3", 1000},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(asInteger<std::uint32_t>(parse(row.text)), row.expected);
    }
}

// A plain cast would hide several of these: 4294967296 would wrap to 0 and -1 to 4294967295.
// Parsing and reading share one EXPECT_THROW, so either step may be the one that refuses, as with
// 1e400.
TEST(StrictJson, IntegersRefuseFractionsOutOfRangeValuesAndOtherTypes) {
    struct Row {
        const char *text;
        const char *why;
    } rows[] = {
        {"1.5", "not integral"},
        {"4294967296", "one above the unsigned 32-bit range"},
        {"4294967296.0", "one above the range, written as a double"},
        {"-1", "negative for an unsigned field"},
        {"-1.0", "negative double"},
        {"1e400", "overflows a double"},
        {"\"5\"", "a string"},
        {"true", "a Boolean"},
        {"null", "null"},
        {"[5]", "an array"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_THROW(asInteger<std::uint32_t>(parse(row.text)), JsonError);
    }
}

TEST(StrictJson, SignedIntegersKeepTheirBoundaries) {
    EXPECT_EQ(asInteger<std::int32_t>(parse("-2147483648")), std::numeric_limits<std::int32_t>::min());
    EXPECT_THROW(asInteger<std::int32_t>(parse("-2147483649")), JsonError);
    EXPECT_EQ(asInteger<std::int32_t>(parse("2147483647")), std::numeric_limits<std::int32_t>::max());
    EXPECT_THROW(asInteger<std::int32_t>(parse("2147483648")), JsonError);
    // This is 2^63, which still fits an unsigned 64-bit integer, so the parser can hold it
    // exactly; the reader must compare it with the signed maximum instead of converting it to a
    // negative number.
    EXPECT_THROW(asInteger<std::int64_t>(parse("9223372036854775808")), JsonError);
    EXPECT_EQ(asInteger<std::int64_t>(parse("-9223372036854775808")), std::numeric_limits<std::int64_t>::min());
    // Too low for a signed 64-bit integer, this number falls back to a double and rounds to
    // exactly -2^63, the accepted minimum of the line above. A range check on the rounded double
    // alone would let it through; the next value rounds the same way.
    EXPECT_THROW(asInteger<std::int64_t>(parse("-9223372036854775809")), JsonError);
    EXPECT_THROW(asInteger<std::int64_t>(parse("-9223372036854775810")), JsonError);
    // As a double this would round up to 2^64, out of range, so it has to stay an integer all the
    // way.
    EXPECT_EQ(asInteger<std::uint64_t>(parse("18446744073709551615")), std::numeric_limits<std::uint64_t>::max());
}

TEST(StrictJson, ExactTypesAreRequired) {
    const Json document = parse(R"({"text": "a", "flag": false, "number": 2, "empty": null})");
    EXPECT_EQ(asString(required(document, "text")), "a");
    EXPECT_FALSE(asBool(required(document, "flag")));
    EXPECT_EQ(asNumber(required(document, "number")), 2.0);
    EXPECT_THROW(asBool(required(document, "number")), JsonError);   // 2 is not a Boolean
    EXPECT_THROW(asString(required(document, "flag")), JsonError);
    EXPECT_THROW(asNumber(required(document, "text")), JsonError);
    EXPECT_THROW(required(document, "empty"), JsonError);           // null counts as absent
    EXPECT_THROW(required(document, "missing"), JsonError);
    EXPECT_EQ(optional(document, "empty"), nullptr);
    EXPECT_EQ(optional(document, "missing"), nullptr);
    EXPECT_THROW(required(parse("[1]"), "text"), JsonError);        // not an object
}

// The JSON library by itself writes NaN and infinity as null. dump has to look through the whole
// tree to refuse them, hence one row at the top, one in an array and one two objects deep.
TEST(StrictJson, EncodingRefusesNonFiniteNumbersAnywhere) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const char *name;
        Json value;
    } rows[] = {
        {"top-level NaN", nan},
        {"infinity in an array", Json::array({1.0, inf})},
        {"negative infinity in a nested object", Json{{"a", Json{{"b", -inf}}}}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THROW(dump(row.value), JsonError);
    }
    EXPECT_EQ(dump(Json{{"a", Json::array({1.5, 2})}}), R"({"a":[1.5,2]})");
}

TEST(StrictJson, MalformedTextAndInvalidUtf8AreRefused) {
    EXPECT_THROW(parse("{"), JsonError);
    EXPECT_THROW(parse(""), JsonError);
    EXPECT_THROW(parse("\"\xff\""), JsonError);
    // A Json string built in code can hold any bytes, so bad UTF-8 that never passed through parse
    // is caught at encoding.
    EXPECT_THROW(dump(Json(std::string("\xff"))), JsonError);
}

namespace {

// `depth` objects and arrays nested in turn around `inner`.
std::string nested(int depth, std::string_view inner = "1") {
    std::string text;
    // Even levels open an object and odd ones an array: nested(3) gives {"a":[{"a":1}]}. The
    // closing loop runs backwards so that each bracket meets its own kind.
    for (int level = 0; level < depth; ++level)
        text += level % 2 ? "[" : R"({"a":)";
    text += inner;
    for (int level = depth - 1; level >= 0; --level)
        text += level % 2 ? "]" : "}";
    return text;
}

} // namespace

// An empty container counts as a level, so 63 levels around [] make 64 and pass, while 64 around
// {} make 65 and fail. All the texts are otherwise well formed, which leaves depth as the reason
// for a refusal.
TEST(StrictJson, NestingIsRefusedPastItsLimitEvenInValuesNobodyReads) {
    struct Row {
        const char *name;
        std::string text;
        bool accepted;
    } rows[] = {
        {"64 levels", nested(maximumDepth), true},
        {"65 levels", nested(maximumDepth + 1), false},
        {"64 levels ending in an empty array", nested(maximumDepth - 1, "[]"), true},
        {"65 levels ending in an empty object", nested(maximumDepth, "{}"), false},
        {"2,000 levels under a key nobody reads", R"({"title":"x","ignored":)" + nested(2'000) + "}", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.accepted)
            EXPECT_NO_THROW(parse(row.text));
        else
            EXPECT_THROW(parse(row.text), JsonError);
    }
}

TEST(StrictJson, IllFormedUtf8IsReplacedPartByPart) {
    const std::string fffd = "\xEF\xBF\xBD";
    // A cut-off but valid beginning becomes one U+FFFD, as E2 82 before A does. In E0 80 AF the
    // second byte may not follow E0, so each of the three bytes is replaced separately. Literals
    // such as "a\x80" "b" are split because a hex escape would otherwise swallow the b.
    const struct {
        const char *name;
        std::string text, expected;
    } rows[] = {
        {"plain and well-formed text", "caf\xC3\xA9 \xF0\x9F\x87\xAB", "caf\xC3\xA9 \xF0\x9F\x87\xAB"},
        {"a Latin-1 file name", "/usr/lib/libg\xE9o.so", "/usr/lib/libg" + fffd + "o.so"},
        {"a lone continuation byte", "a\x80" "b", "a" + fffd + "b"},
        {"a sequence cut short, then ASCII", "\xE2\x82" "A", fffd + "A"},
        {"a sequence cut short at the end", "x\xF0\x9F\x87", "x" + fffd},
        {"an overlong form, byte by byte", "\xC0\xAF", fffd + fffd},
        {"an overlong three-byte form", "\xE0\x80\xAF", fffd + fffd + fffd},
        {"a surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"past U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"bytes never in UTF-8", "\xFE\xFF", fffd + fffd},
        {"a NUL is well-formed", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(wellFormedUtf8(row.text), row.expected);
        EXPECT_NO_THROW(dump(Json(wellFormedUtf8(row.text))));
    }
}
