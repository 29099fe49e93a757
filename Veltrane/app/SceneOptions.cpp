// Each scene's seed and control values, its name, and the three edits of the selected scene.

#include "Veltrane/app/Veltrane.hpp"

#include "Veltrane/model/DefaultSceneSeeds.hpp"
#include "Veltrane/model/Localized.hpp"
#include "Veltrane/store/ScenePlugins.hpp"

namespace veltrane {

// Returns its own copy of the map's entry, so the result stays usable when the store's map
// changes.
std::optional<ScenePlugin> Veltrane::installedPlugin(const Theme &theme) const {
    const auto &installed = services_.plugins->installed();
    const auto found = installed.find(theme);
    if (found == installed.end())
        return std::nullopt;
    return found->second;
}

std::vector<SceneControl> Veltrane::sceneControls(const Theme &theme) const {
    if (const auto plugin = installedPlugin(theme))
        return plugin->manifest().controls;
    return {};
}

// A stored preference wins as a whole, seed and values together. Without one the seed comes from
// the installed manifest, then from the built-in table, and the values stay as initialised.
Veltrane::SceneOptions Veltrane::sceneOptions(const Theme &theme) const {
    if (const auto stored = preferences_.scenes.find(theme.rawValue); stored != preferences_.scenes.end())
        return {stored->second.seed, stored->second.values};
    SceneOptions options;
    if (const auto plugin = installedPlugin(theme)) {
        options.seed = plugin->manifest().defaultSeed;
    } else if (const auto seed = defaultSceneSeeds().find(theme.rawValue); seed != defaultSceneSeeds().end()) {
        options.seed = seed->second;
    }
    return options;
}

QString Veltrane::sceneDisplayName(const Theme &theme) const {
    if (const auto plugin = installedPlugin(theme))
        return localized(plugin->manifest().title, preferences_.language);
    if (const auto scene = catalog_->scene(theme.rawValue))
        return localized(scene->title, preferences_.language);
    // Reached only when neither the store nor the catalog knows the scene; an id missing here too
    // is shown as it stands.
    static const std::map<std::string, std::string> builtInNames{
        {"beach", "Beach"}, {"forest", "Forest"}, {"kingdom", "Kingdom"}, {"zenGarden", "Zen Garden"}};
    if (const auto name = builtInNames.find(theme.rawValue); name != builtInNames.end())
        return localized(name->second, preferences_.language);
    return QString::fromStdString(theme.rawValue);
}

void Veltrane::setValue(double value, const SceneControl &control) {
    // Reading through sceneOptions means that the first edit also stores the default seed, so a
    // later build with another default does not change the picture.
    SceneOptions options = sceneOptions(preferences_.theme);
    options.values[control.id] = control.snapped(value);
    // The map is written before the signal and the push, since both lead to code that reads it.
    preferences_.scenes[preferences_.theme.rawValue] = ScenePreference{options.seed, options.values};
    emit preferencesChanged();
    scheduleSave();
    pushSceneState();
}

void Veltrane::shuffleScene() {
    const SceneOptions options = sceneOptions(preferences_.theme);
    std::uint32_t seed = options.seed;
    // A draw equal to the present seed is dropped: at seed 7, the draws 7 and 12 give 12. The
    // random source must therefore be able to yield another value.
    while (seed == options.seed)
        seed = services_.random();
    preferences_.scenes[preferences_.theme.rawValue] = ScenePreference{seed, options.values};
    emit preferencesChanged();
    scheduleSave();
    pushSceneState();
}

void Veltrane::resetThemeSettings() {
    const SceneOptions options = sceneOptions(preferences_.theme);
    // Only the control values are dropped. The entry is replaced and not erased, because erasing
    // it would also lose a shuffled seed.
    preferences_.scenes[preferences_.theme.rawValue] = ScenePreference{options.seed, {}};
    emit preferencesChanged();
    scheduleSave();
    pushSceneState();
}

} // namespace veltrane
