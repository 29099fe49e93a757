/*
 * Turns settings into JSON text and back. Decoding parses the text, checks the version, then reads
 * each key by itself, so one bad key costs only its own setting. Scenes come from the "scenes"
 * object first, and older top-level entries fill the ids still missing. Encoding writes just the
 * current layout, so older entries move there at the next save.
 */
#include "Veltrane/model/Preferences.hpp"

#include "Veltrane/model/LegacySceneKey.hpp"

#include <cstdint>

namespace veltrane {
namespace {

constexpr std::int64_t currentVersion = 1;

// An absent or non-object "scenes" gives an empty map, as does one bad entry. The caller then
// fills the legacy ids from the top level, so older entries can still supply those scenes.
std::map<std::string, ScenePreference> decodeScenes(const json::Json *scenes) {
    std::map<std::string, ScenePreference> result;
    if (!scenes || !scenes->is_object())
        return result;
    for (const auto &[id, object] : scenes->items()) {
        auto scene = ScenePreference::decode(object);
        if (!scene)
            return {};  // one bad entry empties the whole dictionary
        result.emplace(id, std::move(*scene));
    }
    return result;
}

// True only for a JSON true: a missing key, null, the number 1 or the string "true" all give
// false.
bool decodeFlag(const json::Json &document, std::string_view key) {
    const json::Json *value = json::optional(document, key);
    return value && value->is_boolean() && value->get<bool>();
}

} // namespace

Preferences Preferences::decode(std::string_view bytes) {
    const json::Json document = json::parse(bytes);
    if (!document.is_object())
        json::fail("settings", "an object");

    Preferences preferences;
    if (const json::Json *version = json::optional(document, "version")) {
        // A version that is present but not an integer throws inside asInteger; an absent one is
        // accepted.
        if (json::asInteger<std::int64_t>(*version, "version") != currentVersion)
            throw json::JsonError("Unsupported settings version");
    }
    if (const json::Json *theme = json::optional(document, "theme"); theme && theme->is_string())
        preferences.theme = Theme{theme->get<std::string>()};

    preferences.scenes = decodeScenes(json::optional(document, "scenes"));
    // Runs after "scenes" is decoded because the newer entry wins: with "beach" in both places,
    // the top-level one is ignored.
    for (const LegacySceneKey key : allLegacySceneKeys) {
        const std::string id(rawValue(key));
        if (preferences.scenes.contains(id))
            continue;
        if (const json::Json *legacy = json::optional(document, id))
            if (auto scene = ScenePreference::decode(*legacy))
                preferences.scenes.emplace(id, std::move(*scene));
    }

    preferences.adaptation = decodeFlag(document, "adaptation");
    preferences.desktopIconSetupComplete = decodeFlag(document, "desktopIconSetupComplete");
    preferences.paused = decodeFlag(document, "paused");
    if (const json::Json *language = json::optional(document, "language"); language && language->is_string())
        preferences.language = appLanguage(language->get<std::string>()).value_or(AppLanguage::system);
    // All or nothing: a setting with one value missing or mistyped could not be put back as it was.
    if (const json::Json *wallpaper = json::optional(document, "iconProgramWallpaper"); wallpaper && wallpaper->is_object()) {
        for (const auto &[key, value] : wallpaper->items()) {
            if (!value.is_string()) {
                // Entries before the bad one are already stored, so they must be removed too.
                preferences.iconProgramWallpaper.clear();
                break;
            }
            preferences.iconProgramWallpaper[key] = value.get<std::string>();
        }
    }
    return preferences;
}

std::string Preferences::encode() const {
    json::Json scenesObject = json::Json::object();
    for (const auto &[id, scene] : scenes)
        scenesObject[id] = scene.encode();
    json::Json document = {
        {"version", currentVersion},
        {"theme", theme.rawValue},
        {"scenes", std::move(scenesObject)},
        {"adaptation", adaptation},
        {"desktopIconSetupComplete", desktopIconSetupComplete},
        {"paused", paused},
        {"language", std::string(rawValue(language))},
    };
    // Leaving the key out when the map is empty reads back as the same empty map.
    if (!iconProgramWallpaper.empty())
        document["iconProgramWallpaper"] = iconProgramWallpaper;
    return json::dump(document);
}

} // namespace veltrane
