/*
 * Passes a scene its state as encoded bytes, with the shared GPU objects at construction and alone
 * on later changes, and turns any message it returns into a BeachFailure.
 */
#include "Veltrane/host/PluginSceneContent.hpp"

#include "base/BeachFailure.hpp"
#include "Veltrane/host/SceneGPU.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/RenderPipelineState.hpp"
#include "platform/gpu/Texture.hpp"

namespace veltrane {

PluginSceneContent::PluginSceneContent(const SceneState &state, SceneGPU &gpu, std::unique_ptr<SceneObject> renderer)
    : state_(state), renderer_(std::move(renderer)) {
    const std::string bytes = encodeSceneState(state_);
    VeltraneSceneGPU objects{};
    // The scene gets raw pointers only: no ownership passes here, and the SceneGPU keeps its own
    // references.
    objects.size = sizeof objects;
    objects.device = reinterpret_cast<VeltraneGpuDevice *>(gpu.device().get());
    objects.queue = reinterpret_cast<VeltraneGpuCommandQueue *>(gpu.queue().get());
    objects.spritePipeline = reinterpret_cast<VeltraneGpuRenderPipelineState *>(gpu.sprites().get());
    objects.caustics = reinterpret_cast<VeltraneGpuTexture *>(gpu.caustics().get());
    const auto message = renderer_->prepare(bytes, objects);
    if (message)
        throw BeachFailure(*message);
}

void PluginSceneContent::apply(const SceneState &state, double time) {
    if (state == state_)
        return;
    if (const auto message = renderer_->apply(encodeSceneState(state), time))
        throw BeachFailure(*message);
    // Reached only when the scene accepted the state; after a throw both fields stay unchanged, so
    // the same state is sent again next time.
    state_ = state;
    ++generation_;
}

} // namespace veltrane
