#pragma once
// The top-level keys of the older settings layout, where each scene's ScenePreference stood at the top of
// the file under the scene's id instead of inside "scenes". Only ever read, in this order, when a file
// is decoded.

#include <array>
#include <string_view>

namespace veltrane {

enum class LegacySceneKey { beach, forest, kingdom, zenGarden };

inline constexpr std::array<LegacySceneKey, 4> allLegacySceneKeys{
    LegacySceneKey::beach, LegacySceneKey::forest, LegacySceneKey::kingdom, LegacySceneKey::zenGarden};

constexpr std::string_view rawValue(LegacySceneKey key) {
    switch (key) {
    case LegacySceneKey::forest:
        return "forest";
    case LegacySceneKey::kingdom:
        return "kingdom";
    case LegacySceneKey::zenGarden:
        return "zenGarden";
    case LegacySceneKey::beach:
        break;
    }
    return "beach";
}

} // namespace veltrane
