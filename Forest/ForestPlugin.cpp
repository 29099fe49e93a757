// The Forest bundle's principal class: every state becomes a MetalForest. The application's sprite
// pipeline and its caustics texture are not used by the Forest.

#include "Forest/MetalForest.hpp"
#include "SceneSDK/ScenePluginEntry.hpp"

namespace {

class ForestPlugin final : public veltrane::ScenePluginEntry {
public:
    using ScenePluginEntry::ScenePluginEntry;

    std::unique_ptr<veltrane::SceneContent> makeContent(const veltrane::SceneState &state,
                                                        const veltrane::SceneGPUObjects &gpu) override {
        return std::make_unique<veltrane::MetalForest>(state, gpu.device, gpu.queue, resources());
    }
};

} // namespace

VELTRANE_SCENE_PLUGIN(VeltraneForestPlugin, ForestPlugin)
