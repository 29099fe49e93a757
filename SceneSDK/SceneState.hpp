#pragma once
// The description one scene instance receives: which scene, its seed and control values, the canvas, the
// desktop margins, the icons to shape around, how it may move, and day or night. Compiled unchanged into
// the application and every scene bundle, so both sides read and write exactly one JSON form and share one
// equality.
//
// Geometry is in points, origin at the top-left of the canvas, y growing downward.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane {

struct Point {
    double x = 0, y = 0;
    friend bool operator==(const Point &, const Point &) = default;
};

struct Size {
    double width = 0, height = 0;
    friend bool operator==(const Size &, const Size &) = default;
};

struct Rect {
    Point origin;
    Size size;

    double minX() const;
    double minY() const;
    double maxX() const;
    double maxY() const;
    // The same area with non-negative width and height.
    Rect standardized() const;
    // Equal as areas: origin and size compared exactly after standardising both.
    bool sameArea(const Rect &other) const;
    // Member-wise, without standardising.
    friend bool operator==(const Rect &, const Rect &) = default;
};

// A scene identifier. Any string is a theme; "beach" and "forest" ship with the application.
struct Theme {
    std::string rawValue;

    const std::string &id() const { return rawValue; }
    static Theme beach() { return {"beach"}; }
    static Theme forest() { return {"forest"}; }
    friend bool operator==(const Theme &, const Theme &) = default;
    friend auto operator<=>(const Theme &, const Theme &) = default;
};

enum class SceneDaylight { day, night };
enum class MotionPolicy { animate, still, suspended };
enum class GeometrySource { sample, ambient, live };

// String values, and creation from them (absent for any other string).
std::string_view rawValue(SceneDaylight value);
std::string_view rawValue(MotionPolicy value);
std::string_view rawValue(GeometrySource value);
template <typename Enum> std::optional<Enum> fromRawValue(std::string_view text);
template <> std::optional<SceneDaylight> fromRawValue<SceneDaylight>(std::string_view text);
template <> std::optional<MotionPolicy> fromRawValue<MotionPolicy>(std::string_view text);
template <> std::optional<GeometrySource> fromRawValue<GeometrySource>(std::string_view text);

// The calendar that decides day and night: the hour of an instant, and the next instant after a given one
// whose local time is hour:00:00. Where a day lacks that time (a clock change) the next existing time is
// taken; where a day has it twice, the first.
using Instant = std::chrono::system_clock::time_point;
class SceneCalendar {
public:
    virtual ~SceneCalendar() = default;
    virtual int hour(Instant instant) const = 0;
    virtual std::optional<Instant> nextInstant(Instant after, int hour) const = 0;
};

// The next moment day turns to night or night to day: 18:00 when the hour is 6 to 17, else 06:00.
std::optional<Instant> nextTransition(Instant after, const SceneCalendar &calendar);
// Day from 06:00 to 17:59, night otherwise.
SceneDaylight daylightAt(Instant instant, const SceneCalendar &calendar);

struct IconPlacement {
    Rect bounds;        // the icon image together with its label
    Point center;       // centre of the icon image
    double size = 0;    // edge length of the icon image
    bool rightLabel = false;

    // Equal when the standardised bounds and every other field are equal; 0 equals -0.
    friend bool operator==(const IconPlacement &a, const IconPlacement &b);

    // The seven sample icons of previews for a canvas of `size`; `moved` moves the fifth.
    static std::vector<IconPlacement> samples(Size size, bool moved);
};

struct SceneState {
    Theme theme;
    std::uint32_t seed = 0;
    std::map<std::string, double> parameters;   // control id to value
    Size size;                                  // canvas, points
    double scale = 1;                           // pixels per point, > 0
    std::vector<double> insets;                 // left, top, right, bottom, points
    GeometrySource source = GeometrySource::ambient;
    std::vector<IconPlacement> icons;
    bool marks = false;                         // the host marks each icon after the scene has drawn
    MotionPolicy motion = MotionPolicy::animate;
    std::optional<SceneDaylight> daylight;      // absent when the scene takes no part in day and night

    // Field by field, stopping at the first difference; doubles compare exactly (0 equals -0, NaN
    // equals nothing).
    friend bool operator==(const SceneState &, const SceneState &) = default;
};

// A state parameter (a control's value), or `fallback` when the state has none.
double parameter(const SceneState &state, const std::string &key, double fallback);
// The integer part of a state parameter (or `fallback` when absent), clamped into 0 … `upper`; NaN counts
// as 0 and infinities never reach the conversion.
int countParameter(const SceneState &state, const std::string &key, int fallback, int upper);
// Whether two states hold the same parameter `key` (both without it, or both with the same value).
bool sameParameter(const SceneState &a, const SceneState &b, const std::string &key);

// The JSON exchanged with scenes. Both throw json::JsonError: encoding when a number is not finite,
// decoding when a required key is absent or null, a value has the wrong type, or a string is outside its
// enumeration.
std::string encodeSceneState(const SceneState &state);
SceneState decodeSceneState(std::string_view bytes);

} // namespace veltrane

template <> struct std::hash<veltrane::IconPlacement> {
    std::size_t operator()(const veltrane::IconPlacement &icon) const noexcept;
};
template <> struct std::hash<veltrane::Theme> {
    std::size_t operator()(const veltrane::Theme &theme) const noexcept {
        return std::hash<std::string>()(theme.rawValue);
    }
};
