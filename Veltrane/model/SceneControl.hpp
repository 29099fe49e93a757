#pragma once
// One customisation control of a scene (a slider, or an on/off switch), made by the application object
// from the scene's manifest. A plain value.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veltrane {

struct SceneControl {
    struct Range {
        double lower = 0;
        double upper = 0;  // never below `lower`
        friend bool operator==(const Range &, const Range &) = default;
    };

    std::string id;     // unique within one scene; the key in ScenePreference::values and SceneState::parameters
    std::string title;  // a localized() key, looked up when shown
    Range range;
    double initial = 0;  // used when the user has set no value
    double step = 1;     // > 0; the spacing of legal values, counted from range.lower
    std::string unit;    // shown after the value; may be empty
    bool isToggle = false;  // shown as a switch: on is any value but 0; on stores 1, off stores 0
    std::string symbol;     // icon name shown beside the control
    // Another control of the same scene that gates this one: shown disabled while that one's value is 0.
    std::optional<std::string> requiresEnabledControl;

    // The legal value nearest to `value`: `initial` for a non-finite value; otherwise clamped into the
    // range, moved to the nearest step from `range.lower` (halves away from zero) and clamped again, so
    // the result stays inside the range even when the range is not a whole number of steps.
    double snapped(double value) const;

    friend bool operator==(const SceneControl &, const SceneControl &) = default;
};

// A scene state's control values: for each control, its stored value (else its initial value), snapped.
// Stored ids that no control has are left out.
std::map<std::string, double> controlValues(const std::vector<SceneControl> &controls,
                                            const std::map<std::string, double> &stored);

} // namespace veltrane
