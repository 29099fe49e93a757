#pragma once
// One scene's stored choices: its seed and the values the user set for its controls. A plain value kept
// inside Preferences::scenes under the scene id.

#include "base/StrictJson.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace veltrane {

struct ScenePreference {
    std::uint32_t seed = 0;
    // Control id to the value the user set; a control without an entry uses its initial value.
    std::map<std::string, double> values;

    // The JSON scene object {"seed": <uint32>, "values": {<id>: <number>, …}}: both keys required, other
    // keys ignored. Nothing when `object` is not a valid scene object.
    static std::optional<ScenePreference> decode(const json::Json &object);
    // May hold a non-finite value: json::dump refuses the document later.
    json::Json encode() const;

    friend bool operator==(const ScenePreference &, const ScenePreference &) = default;
};

} // namespace veltrane
