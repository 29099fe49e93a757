#pragma once
// The Beach scene's content: islands of sand around the desktop icons in a turquoise sea, drawn in two
// passes: a full-screen terrain pass (the bundle's "beachFragment") paints sand, surf, shallows and sea from
// the distance field, then one sprite pass through the application's sprite pipeline draws reefs, the
// shadows, beach objects and palms on the land, and the manta, yachts and gulls. When the icons move while
// the scene may animate, the coast morphs from the old field to the new one over 0.45 s.
//
// Owned by the Beach's plug-in entry; main thread only. Keeps the GPU objects it was given; the shared
// atlas outlives it.

#include "Beach/BeachActors.hpp"
#include "SceneSDK/BeachField.hpp"
#include "SceneSDK/ScenePluginEntry.hpp"

#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace veltrane::gpu {
class RenderPipelineState;
}

namespace veltrane {

class MetalBeach final : public SceneContent {
public:
    // Throws the shader library's or pipeline's error, the atlas's and the field's BeachFailure.
    MetalBeach(const SceneState &state, const SceneGPUObjects &gpu, const SceneResources &resources);

    const SceneState &state() const override { return state_; }
    // Builds every new field and texture before changing anything: a failure leaves the scene as it was.
    void apply(const SceneState &state, double time) override;
    void encode(double time, gpu::RenderCommandEncoder &encoder) override;

    // The coast's morph progress at `time`: smoothstep over 0.45 s from the morph's start; 1 when none runs.
    double morphProgress(double time) const;
    bool morphing() const { return morphStart_.has_value(); }
    const BeachField &firstField() const { return firstField_; }
    const BeachField &field() const { return field_; }
    const std::shared_ptr<gpu::Texture> &firstTexture() const { return firstTexture_; }
    const std::shared_ptr<gpu::Texture> &fieldTexture() const { return fieldTexture_; }
    const std::vector<BeachSprite> &reefSprites() const { return reefSprites_; }
    const std::vector<beach::LandSprite> &landSprites() const { return landSprites_; }
    const beach::BeachTravelers &travelers() const { return travelers_; }
    // The sprites of a frame at `time` in drawing order, as encode draws them (steps the travellers).
    std::vector<BeachSprite> frameSprites(double time);

    static beach::BeachTravelers makeTravelers(std::uint32_t seed) { return beach::makeTravelers(seed); }

private:
    MetalBeach(const SceneState &state, const SceneGPUObjects &gpu, const SceneResources &resources,
               std::future<std::shared_ptr<gpu::RenderPipelineState>> terrain);
    void placeArtwork();
    // Ends a morph that has reached 1; returns the blend of the frame.
    double settle(double time);

    gpu::Device &device_;
    std::shared_ptr<gpu::RenderPipelineState> terrain_;
    gpu::RenderPipelineState &spritePipeline_;
    gpu::Texture &caustics_;
    beach::BeachArtwork &artwork_;
    SceneState state_;
    BeachField firstField_;
    BeachField field_;
    std::shared_ptr<gpu::Texture> firstTexture_;
    std::shared_ptr<gpu::Texture> fieldTexture_;
    std::optional<double> morphStart_;
    std::vector<BeachSprite> reefSprites_;
    std::vector<beach::LandSprite> landSprites_;
    beach::BeachTravelers travelers_;
};

} // namespace veltrane
