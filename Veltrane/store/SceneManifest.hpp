#pragma once
// A scene bundle's manifest: the resource "Scene.json" of every .ombrelscene bundle. Decoded strictly
// (required keys and exact types; unknown keys ignored), then checked by validate(). The application
// reads manifests and never writes one.

#include "Veltrane/model/SceneControl.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane {

struct SceneManifest {
    std::string id;   // the scene id, ^[a-zA-Z][a-zA-Z0-9.-]{0,79}$ once validated
    std::int64_t apiVersion = 0;
    std::string version;
    std::string title;
    std::uint32_t defaultSeed = 0;
    std::vector<SceneControl> controls; // in display order: "min", "max", "defaultValue" give range and initial
    std::optional<bool> supportsDayNight;   // absent: not set; only true lets the scene get day and night

    // Throws json::JsonError for text that is not JSON, a missing required key or a value of the wrong
    // type (a negative or too large "defaultSeed" included).
    static SceneManifest decode(std::string_view bytes);

    // The manifest rules in order; the first broken one decides. Throws BeachFailure.
    void validate() const;

    // The whole of `id` matches ^[a-zA-Z][a-zA-Z0-9.-]{0,79}$.
    static bool isSceneId(std::string_view id);
};

} // namespace veltrane
