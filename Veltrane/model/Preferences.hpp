#pragma once
// The user's settings: a plain value held by the application object and written to "settings.json" by
// PreferenceStore.
//
// Decoding is lenient key by key: a missing or malformed key takes its default, and only a "version"
// that is not the integer 1 fails the whole file. Per-scene entries of the older layout (top-level keys
// "beach", "forest", "kingdom", "zenGarden") are moved into `scenes` unless "scenes" already has them.

#include "SceneSDK/SceneState.hpp"
#include "Veltrane/model/AppLanguage.hpp"
#include "Veltrane/model/ScenePreference.hpp"

#include <map>
#include <string>
#include <string_view>

namespace veltrane {

struct Preferences {
    int version = 1;  // the only format version; always written as 1
    Theme theme = Theme::beach();
    std::map<std::string, ScenePreference> scenes;  // by scene id
    bool adaptation = false;                        // shape the scene around the real desktop icons
    bool desktopIconSetupComplete = false;
    bool paused = false;
    AppLanguage language = AppLanguage::system;
    // The icon program's own wallpaper setting while Veltrane shows a still of the scene in its place, to be
    // put back (platform/system's WallpaperSetting: "program" and the program's keys); empty when nothing of
    // the program's is changed. Written only when set.
    std::map<std::string, std::string> iconProgramWallpaper;

    // Throws json::JsonError when `bytes` are not a JSON object or "version" is present and not the
    // integer 1 ("Unsupported settings version" for another integer).
    static Preferences decode(std::string_view bytes);
    // Compact JSON in the current layout. Throws json::JsonError when a value is not finite.
    std::string encode() const;

    friend bool operator==(const Preferences &, const Preferences &) = default;
};

} // namespace veltrane
