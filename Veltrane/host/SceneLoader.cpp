/*
 * Turns a scene plug-in into a scene object, running its code only from bytes verified again just
 * before loading. The first request for an id goes through verification, code loading, entry
 * lookup and adoption of the class; later ones reuse the cached class once the store has checked
 * the plug-in. A refused load shows the caller one general sentence, while the specific reason
 * goes to the log.
 */
#include "Veltrane/host/SceneLoader.hpp"

#include "base/BeachFailure.hpp"
#include "platform/log/Log.hpp"
#include "platform/bundle/AppFolders.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/bundle/CodeLoader.hpp"

namespace veltrane {

namespace {

constexpr const char *rendererFailed = "Could not load the scene’s renderer. Check the bundle and its signing identity.";

// A loaded scene's resources, served from the bytes verified with its code.
struct PluginResources {
    VeltraneSceneResources table{};
    ScenePlugin plugin;
    std::string cacheFolder;

    // `plugin` must stay declared before `cacheFolder`, whose initializer reads the manifest from
    // it after `verified` has been moved from.
    explicit PluginResources(ScenePlugin verified)
        : plugin(std::move(verified)), cacheFolder((cachesFolder() / "Scenes" / plugin.manifest().id).string()) {
        table.size = sizeof table;
        // The table points into this very object, so a copy or move would leave `context` and
        // `cacheFolder` aimed at the old one.
        table.context = this;
        table.cacheFolder = cacheFolder.c_str();
        table.bytes = [](void *context, const char *name, size_t *length) -> const uint8_t * {
            const auto bytes = name ? static_cast<PluginResources *>(context)->plugin.resourceBytes(name) : nullptr;
            if (length)
                *length = bytes ? bytes->size() : 0;
            return bytes ? reinterpret_cast<const uint8_t *>(bytes->data()) : nullptr;
        };
    }
};

} // namespace

SceneLoader &SceneLoader::shared() {
    static SceneLoader *loader = new SceneLoader(ScenePlugins::shared());
    return *loader;
}

std::unique_ptr<SceneObject> SceneLoader::makeRenderer(const ScenePlugin &plugin) {
    const Theme id{plugin.manifest().id};
    // Comes before the lookup because `classes_` is keyed by id alone and cannot tell two builds
    // apart.
    store_.checkLoaded(plugin);
    if (const auto found = classes_.find(id); found != classes_.end()) {
        auto scene = found->second.makeRenderer();
        if (!scene)
            throw BeachFailure(rendererFailed);
        return scene;
    }
    // Outside the `try`, so its exception reaches the caller unchanged.
    const ScenePlugin fresh = store_.verifyForLoading(plugin);
    std::optional<SceneClass> sceneClass;
    std::string reason;
    try {
        const LoadedCode code = loadCodeFromBytes(fresh.executableBytes(), id.rawValue);
        const auto principal = fresh.bundle().principalClass();
        void *symbol = principal ? findSymbol(code, *principal) : nullptr;
        if (!symbol)
            reason = "no principal class " + principal.value_or("(none)");
        else {
            // The scene keeps its resources; the code's bytes are mapped now and freed with `fresh`.
            const auto resources = std::make_shared<const PluginResources>(fresh.withoutExecutable());
            // The aliasing pointer exposes only the table but keeps the whole PluginResources
            // alive.
            sceneClass = SceneClass::adopt(reinterpret_cast<VeltraneSceneEntry>(symbol)(),
                                           std::shared_ptr<const VeltraneSceneResources>(resources, &resources->table),
                                           reason);
        }
    } catch (const std::exception &error) {
        reason = error.what();
    }
    if (!sceneClass) {
        log("host", id.rawValue + " refused: " + reason);
        throw BeachFailure(rendererFailed);
    }
    // Reached only after adoption, so a refused plug-in is neither recorded nor cached and the
    // next call starts again.
    store_.recordLoaded(plugin);
    const auto &loaded = classes_.emplace(id, *sceneClass).first->second;
    auto scene = loaded.makeRenderer();
    if (!scene)
        throw BeachFailure(rendererFailed);
    return scene;
}

} // namespace veltrane
