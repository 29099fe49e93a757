#pragma once
// The host's handle on one scene object: it sends the state once at preparation and again only when it
// changes, and keeps the state the scene last accepted. One per MetalScene; main thread only.

#include "SceneSDK/SceneState.hpp"
#include "Veltrane/host/SceneClass.hpp"

#include <memory>

namespace veltrane {

class SceneGPU;

class PluginSceneContent {
public:
    // Prepares `renderer` with `state` and the shared GPU objects. Throws BeachFailure with the scene's
    // own message, or json::JsonError when the state cannot be encoded.
    PluginSceneContent(const SceneState &state, SceneGPU &gpu, std::unique_ptr<SceneObject> renderer);

    // The state the scene last accepted.
    const SceneState &state() const { return state_; }
    SceneObject &renderer() const { return *renderer_; }
    // Counts the states the scene accepted after its preparation.
    std::uint64_t generation() const { return generation_; }

    // Sends `state` unless it equals the accepted one. A refusal is thrown as BeachFailure with the scene's
    // message and the accepted state stays.
    void apply(const SceneState &state, double time);

private:
    SceneState state_;
    std::unique_ptr<SceneObject> renderer_;
    std::uint64_t generation_ = 0;
};

} // namespace veltrane
