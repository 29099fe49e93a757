/*
 * Searches bundles() from front to back, so the first match wins should an id repeat; the result
 * is a copy that stays usable after the catalog changes, and an unknown id gives an empty
 * optional.
 */
#include "Veltrane/views/BrowserSource.hpp"

namespace veltrane {

std::optional<ProScene> BrowserSource::catalogScene(const SceneId &id) const {
    for (const SceneBundle &bundle : bundles())
        for (const ProScene &scene : bundle.scenes)
            if (scene.id == id)
                return scene;
    return std::nullopt;
}

std::optional<SceneBundle> BrowserSource::catalogBundle(const std::string &id) const {
    for (const SceneBundle &bundle : bundles())
        if (bundle.id == id)
            return bundle;
    return std::nullopt;
}

std::optional<SceneBundle> BrowserSource::bundleContaining(const SceneId &id) const {
    for (const SceneBundle &bundle : bundles())
        for (const ProScene &scene : bundle.scenes)
            if (scene.id == id)
                return bundle;
    return std::nullopt;
}

} // namespace veltrane
