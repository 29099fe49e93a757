/*
 * Converts one scene's seed and control values to and from JSON, rejecting a malformed scene as a
 * whole.
 */
#include "Veltrane/model/ScenePreference.hpp"

namespace veltrane {

std::optional<ScenePreference> ScenePreference::decode(const json::Json &object) {
    try {
        ScenePreference scene;
        // A missing key, a wrong type or one bad number throws, so a partly filled scene is never
        // returned.
        scene.seed = json::asInteger<std::uint32_t>(json::required(object, "seed"), "seed");
        for (const auto &[id, value] : json::asObject(json::required(object, "values"), "values"))
            scene.values.emplace(id, json::asNumber(value, id));
        return scene;
    } catch (const json::JsonError &) {
        return std::nullopt;  // the settings file falls back key by key
    }
}

json::Json ScenePreference::encode() const {
    json::Json valuesObject = json::Json::object();
    for (const auto &[id, value] : values)
        valuesObject[id] = value;
    return {{"seed", seed}, {"values", std::move(valuesObject)}};
}

} // namespace veltrane
