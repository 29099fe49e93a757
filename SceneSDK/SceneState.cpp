/*
 * Implements the values that describe a scene to draw and their JSON form. encodeSceneState writes
 * a SceneState as one JSON object and decodeSceneState reads it back key by key, so a required key
 * added to one must be added to the other under the same name. Enumerations cross as strings,
 * through small tables that serve both directions. The rest is arithmetic on those values:
 * rectangles normalised for comparison and hashing, sample icons, bounded reads of control values,
 * and the day and night rule on top of a SceneCalendar. No function keeps anything between calls.
 */
#include "SceneSDK/SceneState.hpp"

#include "base/StrictJson.hpp"

#include <algorithm>
#include <array>
#include <bit>

namespace veltrane {

using json::Json;

// MARK: geometry

double Rect::minX() const { return std::min(origin.x, origin.x + size.width); }
// A negative size puts the origin at the far edge, so both ends are compared: origin.y 10 with
// height -4 gives minY 6 and maxY 10.
double Rect::minY() const { return std::min(origin.y, origin.y + size.height); }
double Rect::maxX() const { return std::max(origin.x, origin.x + size.width); }
double Rect::maxY() const { return std::max(origin.y, origin.y + size.height); }

// The origin is shifted before the sign is flipped, because the shift needs the still negative
// size: x 10 with width -4 becomes x 6 with width 4.
Rect Rect::standardized() const {
    Rect r = *this;
    if (r.size.width < 0) {
        r.origin.x += r.size.width;
        r.size.width = -r.size.width;
    }
    if (r.size.height < 0) {
        r.origin.y += r.size.height;
        r.size.height = -r.size.height;
    }
    return r;
}

bool Rect::sameArea(const Rect &other) const { return standardized() == other.standardized(); }

// MARK: enumerations

namespace {

// The match is exact, including case. Text without a row gives nothing, which the decoder turns
// into an error.
template <typename Enum, std::size_t N>
std::optional<Enum> lookup(const std::array<std::pair<Enum, std::string_view>, N> &table, std::string_view text) {
    for (const auto &[value, name] : table)
        if (name == text)
            return value;
    return std::nullopt;
}

// An enumerator without a row gives an empty view, which lookup would not map back, so a new
// enumerator needs its row below. The views point at string literals and stay valid.
template <typename Enum, std::size_t N>
std::string_view nameOf(const std::array<std::pair<Enum, std::string_view>, N> &table, Enum value) {
    for (const auto &[v, name] : table)
        if (v == value)
            return name;
    return {};
}

// The row count is part of each table's type and has to grow with a new row. The strings are what
// the JSON holds, so respelling one makes states written with the old spelling fail to decode.
constexpr std::array<std::pair<SceneDaylight, std::string_view>, 2> daylightNames{{
    {SceneDaylight::day, "day"}, {SceneDaylight::night, "night"}}};
constexpr std::array<std::pair<MotionPolicy, std::string_view>, 3> motionNames{{
    {MotionPolicy::animate, "animate"}, {MotionPolicy::still, "still"}, {MotionPolicy::suspended, "suspended"}}};
constexpr std::array<std::pair<GeometrySource, std::string_view>, 3> sourceNames{{
    {GeometrySource::sample, "sample"}, {GeometrySource::ambient, "ambient"}, {GeometrySource::live, "live"}}};

} // namespace

std::string_view rawValue(SceneDaylight value) { return nameOf(daylightNames, value); }
std::string_view rawValue(MotionPolicy value) { return nameOf(motionNames, value); }
std::string_view rawValue(GeometrySource value) { return nameOf(sourceNames, value); }
template <> std::optional<SceneDaylight> fromRawValue<SceneDaylight>(std::string_view text) {
    return lookup(daylightNames, text);
}
template <> std::optional<MotionPolicy> fromRawValue<MotionPolicy>(std::string_view text) {
    return lookup(motionNames, text);
}
template <> std::optional<GeometrySource> fromRawValue<GeometrySource>(std::string_view text) {
    return lookup(sourceNames, text);
}

// MARK: day and night

std::optional<Instant> nextTransition(Instant after, const SceneCalendar &calendar) {
    const int hour = calendar.hour(after);
    // At 17:59 this aims for 18:00 the same day, at 23:10 for 06:00 the next morning. The bounds
    // must match those in daylightAt, or a transition would be announced at which the daylight
    // stays the same.
    const int target = (hour >= 6 && hour <= 17) ? 18 : 6;
    return calendar.nextInstant(after, target);
}

SceneDaylight daylightAt(Instant instant, const SceneCalendar &calendar) {
    const int hour = calendar.hour(instant);
    return (hour >= 6 && hour <= 17) ? SceneDaylight::day : SceneDaylight::night;
}

// MARK: icons

bool operator==(const IconPlacement &a, const IconPlacement &b) {
    // Bounds compare as areas, so the hash at the end must standardise them too; otherwise equal
    // icons could hash differently.
    return a.bounds.sameArea(b.bounds) && a.center == b.center && a.size == b.size && a.rightLabel == b.rightLabel;
}

std::vector<IconPlacement> IconPlacement::samples(Size canvas, bool moved) {
    const double W = canvas.width, H = canvas.height;
    // The box grows with the canvas up to a cap: a width of 1000 gives 55, and from about 1491 on
    // it stays 82.
    const double bw = std::min(0.055 * W, 82.0);
    const double bh = std::min(0.08 * H, 70.0);
    const std::array<Point, 7> anchors{{
        {0.79, 0.22}, {0.86, 0.22}, {0.93, 0.22}, {0.86, 0.37},
        moved ? Point{0.52, 0.49} : Point{0.93, 0.37},
        {0.87, 0.74}, {0.94, 0.74},
    }};
    std::vector<IconPlacement> icons;
    icons.reserve(anchors.size());
    // An anchor is the centre of the whole box, as a fraction of the canvas. On 1000 by 800 the
    // box is 55 by 64, so the first icon has its origin at (762.5, 144), its image centre at (790,
    // 170.24) and size 40.15. The image centre lies above the box's middle, which leaves more room
    // below it.
    for (const auto &anchor : anchors) {
        const Point origin{W * anchor.x - bw / 2, H * anchor.y - bh / 2};
        icons.push_back(IconPlacement{
            .bounds = {origin, {bw, bh}},
            .center = {origin.x + bw / 2, origin.y + 0.41 * bh},
            .size = 0.73 * std::min(bw, bh),
            .rightLabel = false,
        });
    }
    return icons;
}

// MARK: JSON

namespace {

Json pair(double a, double b) { return Json::array({a, b}); }

// A point or size: at least two numbers; further elements are ignored.
std::pair<double, double> readPair(const Json &value, std::string_view what) {
    const auto &array = json::asArray(value, what);
    // The count is checked before the elements are indexed.
    if (array.size() < 2)
        json::fail(what, "at least two numbers");
    return {json::asNumber(array[0], what), json::asNumber(array[1], what)};
}

// Bounds are nested as [[x, y], [width, height]] and written without standardising, so a negative
// size survives the round trip.
Json encodeIcon(const IconPlacement &icon) {
    return Json{
        {"bounds", Json::array({pair(icon.bounds.origin.x, icon.bounds.origin.y),
                                pair(icon.bounds.size.width, icon.bounds.size.height)})},
        {"center", pair(icon.center.x, icon.center.y)},
        {"size", icon.size},
        {"rightLabel", icon.rightLabel},
    };
}

IconPlacement decodeIcon(const Json &value) {
    // Called for its type check alone, so a value that is no object is reported as an icon before
    // any key is looked up.
    json::asObject(value, "icon");
    const auto &bounds = json::asArray(json::required(value, "bounds"), "bounds");
    if (bounds.size() < 2)
        json::fail("bounds", "an origin and a size");
    const auto [x, y] = readPair(bounds[0], "bounds origin");
    const auto [w, h] = readPair(bounds[1], "bounds size");
    const auto [cx, cy] = readPair(json::required(value, "center"), "center");
    return IconPlacement{
        .bounds = {{x, y}, {w, h}},
        .center = {cx, cy},
        .size = json::asNumber(json::required(value, "size"), "size"),
        .rightLabel = json::asBool(json::required(value, "rightLabel"), "rightLabel"),
    };
}

// Enum selects the fromRawValue specialisation and with it the accepted strings. The final
// dereference relies on json::fail throwing.
template <typename Enum> Enum readEnum(const Json &object, std::string_view key) {
    const auto &text = json::asString(json::required(object, key), key);
    const auto value = fromRawValue<Enum>(text);
    if (!value)
        json::fail(key, "a known value");
    return *value;
}

} // namespace

// The fallback stands in for a missing key only; a stored value is returned as it is, even NaN.
double parameter(const SceneState &state, const std::string &key, double fallback) {
    const auto found = state.parameters.find(key);
    return found != state.parameters.end() ? found->second : fallback;
}

int countParameter(const SceneState &state, const std::string &key, int fallback, int upper) {
    const double value = parameter(state, key, fallback);
    if (!(value >= 0)) // negative or NaN
        return 0;
    // Tested before the cast, because converting a double outside the range of int is undefined.
    if (value >= upper)
        return upper;
    return int(value);
}

bool sameParameter(const SceneState &a, const SceneState &b, const std::string &key) {
    const auto x = a.parameters.find(key), y = b.parameters.find(key);
    const bool inA = x != a.parameters.end(), inB = y != b.parameters.end();
    // Once inA equals inB, !inA means both lack the key; the iterators are dereferenced only when
    // both were found. A stored NaN makes the result false, even for a state compared with itself.
    return inA == inB && (!inA || x->second == y->second);
}

std::string encodeSceneState(const SceneState &state) {
    Json parameters = Json::object();
    for (const auto &[id, value] : state.parameters)
        parameters[id] = value;
    Json icons = Json::array();
    for (const auto &icon : state.icons)
        icons.push_back(encodeIcon(icon));
    Json object{
        {"theme", state.theme.rawValue},
        {"seed", state.seed},
        {"parameters", std::move(parameters)},
        {"size", pair(state.size.width, state.size.height)},
        {"scale", state.scale},
        {"insets", state.insets},
        {"source", rawValue(state.source)},
        {"icons", std::move(icons)},
        {"marks", state.marks},
        {"motion", rawValue(state.motion)},
    };
    // An absent daylight leaves the key out instead of writing null, and decoding then leaves the
    // optional empty.
    if (state.daylight)
        object["daylight"] = rawValue(*state.daylight);
    return json::dump(object);
}

// Fills a local state and returns it only at the end, so a failure at any key hands the caller no
// half-read state. Keys that are not asked for are ignored.
SceneState decodeSceneState(std::string_view bytes) {
    const Json object = json::parse(bytes);
    json::asObject(object, "scene state");
    SceneState state;
    state.theme.rawValue = json::asString(json::required(object, "theme"), "theme");
    state.seed = json::asInteger<std::uint32_t>(json::required(object, "seed"), "seed");
    for (const auto &[id, value] : json::asObject(json::required(object, "parameters"), "parameters"))
        state.parameters[id] = json::asNumber(value, "parameters");
    const auto [width, height] = readPair(json::required(object, "size"), "size");
    state.size = {width, height};
    state.scale = json::asNumber(json::required(object, "scale"), "scale");
    // Any number of insets is accepted here, so code that takes them by index has to check the
    // length first.
    for (const auto &inset : json::asArray(json::required(object, "insets"), "insets"))
        state.insets.push_back(json::asNumber(inset, "insets"));
    state.source = readEnum<GeometrySource>(object, "source");
    for (const auto &icon : json::asArray(json::required(object, "icons"), "icons"))
        state.icons.push_back(decodeIcon(icon));
    state.marks = json::asBool(json::required(object, "marks"), "marks");
    state.motion = readEnum<MotionPolicy>(object, "motion");
    // The one key that may be missing, which is why readEnum, which requires its key, is not used.
    if (const Json *daylight = json::optional(object, "daylight")) {
        const auto value = fromRawValue<SceneDaylight>(json::asString(*daylight, "daylight"));
        if (!value)
            json::fail("daylight", "\"day\" or \"night\"");
        state.daylight = *value;
    }
    return state;
}

} // namespace veltrane

// Has to follow operator== for icons: whatever compares equal there must feed identical bits here,
// so a field added to one belongs in the other.
std::size_t std::hash<veltrane::IconPlacement>::operator()(const veltrane::IconPlacement &icon) const noexcept {
    // Standardised rectangle, centre, size, label side; 0 and -0 hash alike.
    const auto r = icon.bounds.standardized();
    std::size_t seed = 0;
    auto feed = [&seed](double value) {
        // -0 equals 0 but has a different bit pattern, so both are fed as zero bits.
        const std::uint64_t bits = value == 0 ? 0 : std::bit_cast<std::uint64_t>(value);
        // Mixing in the shifted seed makes the result depend on order, so swapping x and y
        // normally changes the hash.
        seed ^= std::hash<std::uint64_t>()(bits) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    for (double v : {r.origin.x, r.origin.y, r.size.width, r.size.height, icon.center.x, icon.center.y, icon.size})
        feed(v);
    feed(icon.rightLabel ? 1.0 : 0.0);
    return seed;
}
