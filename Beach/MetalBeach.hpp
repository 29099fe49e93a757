#pragma once
// The Beach scene's content: islands of sand around the desktop icons in a turquoise sea: the terrain (sand,
// surf, shallows and sea from the distance field), then reefs, the shadows, beach objects and palms on the
// land, then the manta, yachts and gulls. When the icons move while the scene may animate, the coast morphs
// from the old field to the new one over 0.45 s.
//
// A frame draws only what moves. The terrain's time-independent inputs (distance, both noises) are drawn
// once per state into a texture of the drawable's size; the slow layer (terrain with its swell, caustics
// and surf, and the still sprites over it) is refreshed one band a frame, a full refresh every third of a
// second (the surf moves about 0.8 units in that time); each frame copies the layer and draws the moving
// creatures over it. During a morph, and when asked (setLayered), the whole picture is drawn every frame.
//
// Owned by the Beach's plug-in entry; main thread only. Keeps the GPU objects it was given; the shared
// atlas outlives it.

#include "Beach/BeachActors.hpp"
#include "SceneSDK/BeachField.hpp"
#include "SceneSDK/SceneLayers.hpp"
#include "SceneSDK/ScenePluginEntry.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace veltrane::gpu {
class CommandBuffer;
class CommandQueue;
class RenderPipelineState;
} // namespace veltrane::gpu

namespace veltrane {

class MetalBeach final : public SceneContent {
public:
    // Throws the shader library's or pipeline's error, the atlas's and the field's BeachFailure.
    MetalBeach(const SceneState &state, const SceneGPUObjects &gpu, const SceneResources &resources);
    ~MetalBeach() override;

    const SceneState &state() const override { return state_; }
    // Builds every new field and texture before changing anything: a failure leaves the scene as it was.
    void apply(const SceneState &state, double time) override;
    void encode(double time, gpu::RenderCommandEncoder &encoder) override;
    // The moving creatures (at both times) and the slow layer's bands refreshed in between; everything
    // during a morph, for a `fromTime` no recent frame was drawn at, and for a whole redraw.
    std::optional<std::vector<VeltraneSceneRect>> changedRegion(double fromTime, double toTime,
                                                                std::size_t capacity) const override;

    // Whether frames draw the kept layers and the moving creatures (the default) or the whole picture.
    void setLayered(bool layered) { layered_ = layered; }
    bool layered() const { return layered_; }
    // The slow layer's timetable.
    static BandSchedule bandSchedule();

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
    struct Start;
    static Start start(const SceneState &state, const SceneGPUObjects &gpu, const SceneResources &resources);
    // Has the driver compile the first frame's draws ahead, on stand-ins; null when it could not.
    static std::shared_ptr<gpu::CommandBuffer> compileAhead(const SceneGPUObjects &gpu,
                                                            gpu::RenderPipelineState &inputs,
                                                            gpu::RenderPipelineState &layer,
                                                            gpu::RenderPipelineState &copy);
    MetalBeach(const SceneState &state, const SceneGPUObjects &gpu, Start &&start);

    void placeArtwork();
    void encodeWhole(double time, gpu::RenderCommandEncoder &encoder);
    SpriteUniforms uniforms(double time, double blend) const;
    // Remakes the kept inputs and the layer's stale bands for a frame at `time` on a target of that size
    // (its own command buffer, committed before the frame's). False when a texture cannot be made.
    bool refreshLayers(double time, std::uint32_t width, std::uint32_t height);
    void drawSprites(gpu::RenderCommandEncoder &encoder, const std::vector<BeachSprite> &sprites);
    // The moving creatures of a frame as actors.
    static std::vector<Actor> actors(const std::vector<BeachSprite> &moving);
    // Ends a morph that has reached 1; returns the blend of the frame.
    double settle(double time);

    gpu::Device &device_;
    gpu::CommandQueue &queue_;
    std::shared_ptr<gpu::RenderPipelineState> terrain_, inputsPipeline_, layerPipeline_, copy_;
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

    bool layered_ = true;
    std::shared_ptr<gpu::Texture> inputs_; // null until drawn for the current state
    SlowLayer layer_{bandSchedule()};
    ActorHistory drawn_;
    std::shared_ptr<gpu::CommandBuffer> compilingAhead_; // waited for at destruction
};

} // namespace veltrane
