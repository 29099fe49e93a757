// The Beach bundle's principal class: makes a MetalBeach from the prepared state and the host's GPU objects.

#include "Beach/MetalBeach.hpp"
#include "SceneSDK/ScenePluginEntry.hpp"

namespace veltrane {
namespace {

class BeachPlugin final : public ScenePluginEntry {
public:
    using ScenePluginEntry::ScenePluginEntry;

    std::unique_ptr<SceneContent> makeContent(const SceneState &state, const SceneGPUObjects &gpu) override {
        return std::make_unique<MetalBeach>(state, gpu, resources());
    }
};

} // namespace
} // namespace veltrane

VELTRANE_SCENE_PLUGIN(VeltraneBeachPlugin, veltrane::BeachPlugin)
