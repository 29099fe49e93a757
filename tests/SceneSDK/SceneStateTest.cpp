/*
 * Checks that a scene's state survives JSON and that its equality, parameters, sample icons and
 * daylight changes keep to fixed rules. The round trips start from one filled-in state, and the
 * refusals from one valid document with a single key altered, so a failure points at that key.
 * Encoding and decoding report bad data by throwing JsonError. The daylight tests pass in small
 * hand-written calendars, so their results do not depend on the machine's time zone.
 */
#include "SceneSDK/SceneState.hpp"
#include "base/StrictJson.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

using namespace veltrane;
using veltrane::json::JsonError;

namespace {

// The two icons differ in bounds, centre and label side, so swapping them gives a different state.
// Daylight is optional and is set here so that a test can take it away.
SceneState sampleState() {
    SceneState state;
    state.theme = Theme::beach();
    state.seed = 7;
    state.parameters = {{"distance", 0.5}, {"density", 2}};
    state.size = {1440, 900};
    state.scale = 2;
    state.insets = {0, 25, 0, 0};
    state.source = GeometrySource::live;
    state.icons = {IconPlacement{{{10, 20}, {30, 40}}, {25, 36}, 32, false},
                   IconPlacement{{{100, 20}, {30, 40}}, {115, 36}, 32, true}};
    state.marks = true;
    state.motion = MotionPolicy::still;
    state.daylight = SceneDaylight::night;
    return state;
}

// A valid document to break one key at a time.
const char *validJson = R"({"theme":"beach","seed":7,"parameters":{"a":1},"size":[1440,900],"scale":2,
  "insets":[0,25,0,0],"source":"live","icons":[{"bounds":[[10,20],[30,40]],"center":[25,36],"size":32,
  "rightLabel":false}],"marks":false,"motion":"animate"})";

// A discarded value is the signal to erase the key, while nullptr is stored as a real JSON null.
// This keeps "missing" and "null" apart as two separate cases.
std::string withKey(const std::string &key, const json::Json &value) {
    // Parsed anew on each call, so one row's change does not reach the next.
    auto document = json::parse(validJson);
    if (value.is_discarded())
        document.erase(key);
    else
        document[key] = value;
    return document.dump();
}

} // namespace

TEST(SceneState, RoundTripsThroughJson) {
    for (bool withDaylight : {true, false}) {
        SCOPED_TRACE(withDaylight);
        SceneState state = sampleState();
        if (!withDaylight)
            state.daylight.reset();
        const std::string text = encodeSceneState(state);
        // An unset daylight leaves the key out instead of writing null, although the decoder takes
        // either as no daylight.
        EXPECT_EQ(json::parse(text).contains("daylight"), withDaylight);
        EXPECT_EQ(decodeSceneState(text), state);
    }
}

TEST(SceneState, DecodesTheDocumentedForms) {
    const SceneState state = decodeSceneState(validJson);
    ASSERT_EQ(state.icons.size(), 1u);
    // Bounds are written as [[x, y], [width, height]]: the second pair is a size, not the opposite
    // corner.
    EXPECT_EQ(state.icons[0].bounds, (Rect{{10, 20}, {30, 40}}));
    EXPECT_FALSE(state.daylight.has_value());

    // Extra keys are ignored, in the state and in icons; a third size element is ignored; null daylight
    // is no daylight; integral doubles read as numbers.
    auto document = json::parse(validJson);
    document["future"] = "x";
    document["icons"][0]["future"] = 1;
    document["size"] = json::Json::array({1440, 900, 5});
    document["daylight"] = nullptr;
    // Dumped as 7.0, which has to decode to the integer 7; a seed of 1.5 is refused in the next
    // test.
    document["seed"] = 7.0;
    const SceneState lenient = decodeSceneState(document.dump());
    EXPECT_EQ(lenient.size, (Size{1440, 900}));
    EXPECT_FALSE(lenient.daylight.has_value());
    EXPECT_EQ(lenient.seed, 7u);

    // Any theme id survives unchanged as a bare string.
    SceneState unknown = sampleState();
    // The id matches no known scene and is not ASCII, so it would be lost if decoding looked it up
    // in a list or the text were not kept as UTF-8.
    unknown.theme = Theme{"nöt a scene ✓"};
    const std::string text = encodeSceneState(unknown);
    EXPECT_EQ(json::parse(text)["theme"], "nöt a scene ✓");
    EXPECT_EQ(decodeSceneState(text).theme, unknown.theme);
}

TEST(SceneState, RefusesBrokenDocuments) {
    const json::Json remove(json::Json::value_t::discarded);
    struct Row {
        const char *why;
        std::string text;
    } rows[] = {
        {"marks missing", withKey("marks", remove)},
        {"marks null", withKey("marks", nullptr)},
        {"motion outside its values", withKey("motion", "paused")},
        {"source outside its values", withKey("source", "finder")},
        {"daylight outside its values", withKey("daylight", "dusk")},
        {"negative seed", withKey("seed", -1)},
        {"seed above 32 bits", withKey("seed", 4294967296)},
        {"fractional seed", withKey("seed", 1.5)},
        {"size with one number", withKey("size", json::Json::array({1440}))},
        {"scale as a string", withKey("scale", "2")},
        {"parameter value not a number", withKey("parameters", json::Json{{"a", "1"}})},
        {"icons not an array", withKey("icons", json::Json::object())},
        {"icon without rightLabel", withKey("icons", json::Json::array({{{"bounds", {{0, 0}, {1, 1}}},
                                                                          {"center", {0, 0}}, {"size", 1}}}))},
        {"theme missing", withKey("theme", remove)},
        {"not an object", "[]"},
        {"not JSON", "{"},
    };
    // Bad syntax, a wrong type and a value out of range all end in the same JsonError, so a caller
    // has one type to catch. The large seed is 2^32, one above the highest 32-bit value; a plain
    // narrowing conversion would turn it into 0.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_THROW(decodeSceneState(row.text), JsonError);
    }
}

TEST(SceneState, EncodingRefusesNonFiniteNumbers) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const char *where;
        // A lambda without captures converts to this plain function pointer; one with captures
        // would not compile here.
        void (*spoil)(SceneState &, double);
    } rows[] = {
        {"scale", [](SceneState &s, double v) { s.scale = v; }},
        {"parameter", [](SceneState &s, double v) { s.parameters["distance"] = v; }},
        {"inset", [](SceneState &s, double v) { s.insets[1] = v; }},
        {"icon centre", [](SceneState &s, double v) { s.icons[0].center.x = v; }},
        {"icon bounds", [](SceneState &s, double v) { s.icons[1].bounds.size.height = v; }},
        {"size", [](SceneState &s, double v) { s.size.width = v; }},
    };
    for (const auto &row : rows) {
        // JSON has no literal for these three values, so the encoder must throw instead of
        // producing text that cannot be read back as the same state.
        for (double bad : {nan, inf, -inf}) {
            SCOPED_TRACE(std::string(row.where) + " " + std::to_string(bad));
            // Built again for each value, so exactly one field is spoiled at a time.
            SceneState state = sampleState();
            row.spoil(state, bad);
            EXPECT_THROW(encodeSceneState(state), JsonError);
        }
    }
}

// The value has to be limited before it becomes an int, because converting a double outside int's
// range is undefined behaviour: 1e300 must meet the bound of 100 first. NaN compares false with
// everything, so it needs its own path to 0.
TEST(SceneParameters, CountsReadClampAndTruncate) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char *name;
        std::optional<double> value;
        int fallback, upper, expected;
    } rows[] = {
        {"absent gives the fallback", std::nullopt, 2, 3, 2},
        {"truncated toward zero", 2.9, 1, 3, 2},
        {"above the upper bound", 5, 1, 3, 3},
        {"exactly the upper bound", 3, 1, 3, 3},
        {"zero", 0, 2, 2, 0},
        {"negative", -1, 1, 3, 0},
        {"a fraction below one", 0.99, 100, 100, 0},
        {"not a number", nan, 3, 3, 0},
        {"huge, no overflow", 1e300, 100, 100, 100},
        {"infinite", std::numeric_limits<double>::infinity(), 1, 2, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SceneState state;
        // An empty value leaves the key unset, and that alone brings in the fallback. A stored NaN
        // gives 0 even though its row has a fallback of 3.
        if (row.value)
            state.parameters["animals"] = *row.value;
        EXPECT_EQ(countParameter(state, "animals", row.fallback, row.upper), row.expected);
    }
}

TEST(SceneParameters, ValuesAndSamenessTellAbsentFromSet) {
    SceneState a, b;
    // Reading with a fallback does not show whether the key is set, which is why sameness has a
    // function of its own.
    EXPECT_EQ(parameter(a, "canopy", 100), 100);
    EXPECT_TRUE(sameParameter(a, b, "canopy")) << "absent from both";
    b.parameters["canopy"] = 100;
    EXPECT_EQ(parameter(b, "canopy", 7), 100);
    // Both would read as 100 with that fallback, yet one has the key and the other does not.
    EXPECT_FALSE(sameParameter(a, b, "canopy")) << "set to the fallback is still set";
    a.parameters["canopy"] = 90;
    EXPECT_FALSE(sameParameter(a, b, "canopy"));
    a.parameters["canopy"] = 100;
    a.parameters["birds"] = 3;
    EXPECT_TRUE(sameParameter(a, b, "canopy")) << "other keys do not count";
}

TEST(SceneState, EqualityFollowsFieldsNotOrder) {
    const SceneState base = sampleState();

    SceneState reordered = base;
    // The icons are a sequence, so the same two in the other order make another state.
    std::swap(reordered.icons[0], reordered.icons[1]);
    EXPECT_NE(reordered, base) << "icon order matters";

    // Parameters in another insertion order are the same dictionary.
    SceneState parameters = base;
    parameters.parameters.clear();
    parameters.parameters.emplace("density", 2);
    parameters.parameters.emplace("distance", 0.5);
    EXPECT_EQ(parameters, base);

    SceneState negativeZero = base;
    // Equality has to compare numbers, not bytes: the two zeros differ in their sign bit.
    negativeZero.insets[0] = -0.0;
    EXPECT_EQ(negativeZero, base) << "0 equals -0";

    SceneState nan = base;
    nan.scale = std::nan("");
    // A state holding NaN differs even from its own copy, so code that waits for two states to
    // become equal would never see it happen.
    EXPECT_NE(nan, nan) << "NaN equals nothing, itself included";

    SceneState noDaylight = base;
    noDaylight.daylight.reset();
    EXPECT_NE(noDaylight, base);

    SceneState extraParameter = base;
    extraParameter.parameters["more"] = 1;
    EXPECT_NE(extraParameter, base);
}

// Values that compare equal must also hash equal, or an unordered_set could keep both. Sizes may
// be negative: origin (10, 10) with size (−10, −10) covers the same area as origin (0, 0) with
// size (10, 10).
TEST(IconPlacement, EqualityAndHashingUseStandardisedRectanglesAndIgnoreSignOfZero) {
    const IconPlacement a{{{0, 0}, {10, 10}}, {5, 5}, 8, false};
    const IconPlacement flipped{{{10, 10}, {-10, -10}}, {5, 5}, 8, false};
    const IconPlacement negativeZero{{{-0.0, 0}, {10, 10}}, {5, 5}, 8, false};
    const IconPlacement zeroSize{{{0, 0}, {0, 0}}, {0, 0}, 0, false};
    const IconPlacement zeroSizeNegative{{{-0.0, -0.0}, {-0.0, -0.0}}, {-0.0, -0.0}, -0.0, false};
    const std::hash<IconPlacement> hash;

    EXPECT_EQ(a, flipped);
    EXPECT_EQ(hash(a), hash(flipped));
    EXPECT_EQ(a, negativeZero);
    EXPECT_EQ(zeroSize, zeroSizeNegative);
    // The two zeros have different bit patterns, so hashing raw bytes would break this.
    EXPECT_EQ(hash(zeroSize), hash(zeroSizeNegative));

    IconPlacement label = a;
    label.rightLabel = true;
    EXPECT_NE(label, a);
    std::unordered_set<IconPlacement> set{a, flipped, zeroSize, zeroSizeNegative, label};
    // Five go in and three stay: the first with its flipped twin, the two zero-sized ones, and the
    // one with its label on the right.
    EXPECT_EQ(set.size(), 3u);
}

TEST(IconPlacement, SamplesFollowTheCanvas) {
    // Worked by hand: 0.055 × 1440 = 79.2; 0.08 × 900 = 72, capped at 70.
    const auto icons = IconPlacement::samples({1440, 900}, false);
    ASSERT_EQ(icons.size(), 7u);
    EXPECT_DOUBLE_EQ(icons[0].bounds.size.width, 79.2);
    EXPECT_DOUBLE_EQ(icons[0].bounds.size.height, 70);
    // The bounds are centred on (0.79 × 1440, 0.22 × 900) = (1137.6, 198); half the capped size,
    // 39.6 by 35, is taken off to reach the origin.
    EXPECT_NEAR(icons[0].bounds.origin.x, 1137.6 - 39.6, 1e-9);
    EXPECT_NEAR(icons[0].bounds.origin.y, 198 - 35, 1e-9);
    EXPECT_NEAR(icons[0].center.x, 1137.6, 1e-9);
    // The icon's centre lies above the middle of its bounds, at 0.41 of their height instead of
    // one half.
    EXPECT_NEAR(icons[0].center.y, 163 + 0.41 * 70, 1e-9);  // about 191.7
    // The size follows the capped height: 0.73 × 70 = 51.1.
    EXPECT_NEAR(icons[0].size, 51.1, 1e-9);
    for (const auto &icon : icons)
        EXPECT_FALSE(icon.rightLabel);

    // 0.055 × 2000 = 110, capped at 82; 0.08 × 1200 = 96, capped at 70.
    const auto large = IconPlacement::samples({2000, 1200}, false);
    EXPECT_EQ(large[3].bounds.size, (Size{82, 70}));

    const auto moved = IconPlacement::samples({1440, 900}, true);
    for (std::size_t i = 0; i < icons.size(); ++i) {
        SCOPED_TRACE(i);
        // The other icons must compare exactly equal, so the flag may not disturb even their last
        // digits.
        EXPECT_EQ(moved[i] == icons[i], i != 4) << "only the fifth icon moves";
    }
    EXPECT_NEAR(moved[4].center.x, 0.52 * 1440, 1e-9);
}

TEST(SceneEnumerations, StringValuesRoundTripAndUnknownsAreRefused) {
    for (auto value : {MotionPolicy::animate, MotionPolicy::still, MotionPolicy::suspended})
        EXPECT_EQ(fromRawValue<MotionPolicy>(rawValue(value)), value);
    for (auto value : {GeometrySource::sample, GeometrySource::ambient, GeometrySource::live})
        EXPECT_EQ(fromRawValue<GeometrySource>(rawValue(value)), value);
    EXPECT_EQ(fromRawValue<SceneDaylight>("night"), SceneDaylight::night);
    // Matching is case-sensitive, and an unknown string gives nullopt instead of some default.
    EXPECT_EQ(fromRawValue<SceneDaylight>("Night"), std::nullopt);
    EXPECT_EQ(fromRawValue<MotionPolicy>("paused"), std::nullopt);
    EXPECT_EQ(fromRawValue<GeometrySource>(""), std::nullopt);
}

namespace {

// A calendar whose local time is UTC plus a fixed offset, worked out without any time-zone library.
class FixedCalendar final : public SceneCalendar {
public:
    explicit FixedCalendar(int offsetHours) : offset_(std::chrono::hours(offsetHours)) {}
    int hour(Instant instant) const override {
        // Floor rounds towards the past, also for instants before 1970, where a plain cast would
        // round towards zero and land in the following second.
        const auto local = std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()) + offset_;
        // The remainder of a negative count is negative in C++, so a day is added and the
        // remainder taken again: −3600 becomes 82800, which is hour 23.
        return int((local.count() % 86400 + 86400) % 86400 / 3600);
    }
    // Finds the first instant strictly after the given one at which the local clock shows the
    // hour. It works in shifted local time and takes the offset off again for the result.
    std::optional<Instant> nextInstant(Instant after, int hour) const override {
        const auto local = std::chrono::floor<std::chrono::seconds>(after.time_since_epoch()) + offset_;
        auto day = std::chrono::floor<std::chrono::days>(local);
        // Today's candidate may already be past; tomorrow's is later for hours 0 to 23, so the
        // third round is spare.
        for (int i = 0; i < 3; ++i, day += std::chrono::days(1)) {
            const auto candidate = Instant(day + std::chrono::hours(hour) - offset_);
            // Strictly later, so asking at 06:00:00 for hour 6 gives the next day. The next
            // transition then has to be 18:00, not the present moment.
            if (candidate > after)
                return candidate;
        }
        return std::nullopt;
    }

private:
    std::chrono::seconds offset_;
};

// Stands for a calendar that cannot find a next instant, so that the empty result can be tested.
class NoCalendar final : public SceneCalendar {
public:
    int hour(Instant) const override { return 12; }
    std::optional<Instant> nextInstant(Instant, int) const override { return std::nullopt; }
};

} // namespace

TEST(SceneDaylight, NextTransitionPicksTheNextSixOrEighteen) {
    using namespace std::chrono;
    const FixedCalendar calendar(2);
    // 2026-03-10 00:00 local is 2026-03-09 22:00 UTC.
    const Instant midnight = Instant(sys_days(year_month_day(year(2026), month(3), day(10))) - hours(2));
    struct Row {
        const char *name;
        seconds after;      // since local midnight
        seconds expected;   // since local midnight
    } rows[] = {
        {"05:59:59 → 06:00 the same day", hours(5) + minutes(59) + seconds(59), hours(6)},
        {"06:00:00 → 18:00 the same day", hours(6), hours(18)},
        {"17:59:59 → 18:00", hours(17) + minutes(59) + seconds(59), hours(18)},
        {"18:00:00 → 06:00 the next day", hours(18), hours(30)},
        {"23:30 → 06:00 the next day", hours(23) + minutes(30), hours(30)},
        {"00:00 → 06:00", hours(0), hours(6)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The result is the earlier of the next 06:00 and the next 18:00. An expected value of 30
        // hours is 06:00 on the following day, 24 + 6.
        EXPECT_EQ(nextTransition(midnight + row.after, calendar), midnight + row.expected);
    }
    // The boundary hours belong to the period they open: 6 is already day and 18 is already night.
    EXPECT_EQ(daylightAt(midnight + hours(6), calendar), SceneDaylight::day);
    EXPECT_EQ(daylightAt(midnight + hours(18), calendar), SceneDaylight::night);
    EXPECT_EQ(nextTransition(midnight, NoCalendar()), std::nullopt);
}
