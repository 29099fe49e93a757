#pragma once
// The Forest scene: a forest floor around the desktop icons, trees and undergrowth that open clearings
// where the icons stand, soft canopy shadows, and animals wandering inside the clearings while songbirds
// cross the screen. When the icons move while the scene animates, the clearings cross-fade to their new
// shape over 0.45 s. Made by the Forest plug-in; main thread only; holds the device and queue it was given.
//
// A frame draws only what moves. Two slow layers of the drawable's size are kept, each refreshed a band
// at a time on its own timetable: the ground with the plants' soft shadows, remade every two seconds in
// 24 bands (the soft sun flecks drift by a point and the blurred shadows sway by about two in that time),
// and the plants over a copy of it, remade every half second in 12 bands (the sharp edges of the swaying
// tops move by under a pixel in that time). The ground's still part (all but the sun flecks) is kept too,
// drawn whenever the state changes, so a ground band draws only the flecks over it. Each frame copies the plants' layer and, inside
// the rectangles the animals cover, draws the ground layer, the animals and the plants in their depth
// order. At night the ground is moonlit and has no flecks, and fireflies glow over it near the clearings'
// edges: each frame adds their glow over the copied layer, under what the layer's alpha says covers the
// ground, and under the animals in their rectangles. During a fade and when asked (setLayered), the whole
// picture is drawn every frame.

#include "Forest/ForestArtwork.hpp"
#include "Forest/ForestFireflies.hpp"
#include "Forest/ForestLayout.hpp"
#include "Forest/ForestWildlife.hpp"
#include "SceneSDK/BeachField.hpp"
#include "SceneSDK/SceneLayers.hpp"
#include "SceneSDK/ScenePluginEntry.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace veltrane::gpu {
class Buffer;
class CommandQueue;
class Device;
class Texture;
} // namespace veltrane::gpu

namespace veltrane {

class MetalForest final : public SceneContent {
public:
    // Makes the plant buffer (length in bytes, the bytes to copy); null when the device has no memory.
    using BufferMaker = std::function<std::shared_ptr<gpu::Buffer>(std::size_t length, const void *bytes)>;

    // Builds everything for a state. Throws the artwork's, the field's and the plant buffer's failures.
    // `makeBuffer` defaults to the device's.
    MetalForest(const SceneState &state, gpu::Device &device, gpu::CommandQueue &queue,
                const SceneResources &resources, BufferMaker makeBuffer = {});

    const SceneState &state() const override { return state_; }
    // A failure leaves the scene exactly as it was (state, field, layout, plants and wildlife).
    void apply(const SceneState &state, double time) override;
    void encode(double time, gpu::RenderCommandEncoder &encoder) override;
    // The animals (at both times), the bands refreshed in between and by night the fireflies that stepped in
    // between, lit at either time; everything whenever a frame at either time is drawn whole, and for a
    // `fromTime` no recent frame was drawn at.
    std::optional<std::vector<VeltraneSceneRect>> changedRegion(double fromTime, double toTime,
                                                                std::size_t capacity) const override;

    // Whether frames draw from the kept layers (the default) or the whole picture.
    void setLayered(bool layered) { layered_ = layered; }
    // Whether plants draw only the slices of their crops that can show anything (the default) or whole quads.
    void setTrimmed(bool trimmed) { trimmed_ = trimmed; }
    // The timetables of the ground layer and of the plants' layer.
    static BandSchedule groundSchedule();
    static BandSchedule plantSchedule();

    // The clearings' cross-fade at `time`: 1 when none runs, else a smooth step over 0.45 s.
    double blend(double time) const;
    // The frame at `time` as a list of draws (advances the wildlife, ends a finished fade): what encode draws.
    std::vector<ForestDraw> plan(double time);

    const std::vector<ForestSprite> &layout() const { return layout_; }
    std::size_t plantCount() const { return plantCount_; }
    const gpu::Buffer *plantBuffer() const { return plants_.get(); }
    std::optional<double> morphStart() const { return morphStart_; }
    const BeachField &field() const { return field_; }
    const BeachField &previousField() const { return previousField_; }
    const ForestWildlife &wildlife() const { return wildlife_; }

private:
    struct Plants {
        std::shared_ptr<gpu::Buffer> buffer;
        std::size_t count = 0;
    };
    Plants makePlants(const std::vector<ForestSprite> &layout) const;
    ForestUniforms uniforms(double time, double blend) const;
    // The frame's draws at `time` with the clearings' fade at `b`, moving `wildlife` there.
    std::vector<ForestDraw> planWith(ForestWildlife &wildlife, double time, double b) const;
    // Whether a frame at `time` is drawn from the kept layers.
    bool drawsLayers(double time) const;
    // Draws `draws` (all of them, or the ones outside the kept layers) with uniforms `values`.
    void drawPlan(gpu::RenderCommandEncoder &encoder, const std::vector<ForestDraw> &draws,
                  const ForestUniforms &values, bool movingOnly) const;
    void drawGround(gpu::RenderCommandEncoder &encoder, const ForestUniforms &values) const;
    bool night() const;
    // Adds the fireflies' glow at night over a frame that shows a kept layer, `covered` being that layer,
    // drawing only the fireflies that can light the rows from `top` to `bottom` (points).
    void drawFireflies(gpu::RenderCommandEncoder &encoder, const ForestUniforms &values, gpu::Texture &covered,
                       double top, double bottom) const;
    // Refreshes the stale bands of both layers for a frame at `time` on a target of that size (in a command
    // buffer of its own, committed before the frame's). False when a texture cannot be made.
    bool refreshLayers(double time, std::uint32_t width, std::uint32_t height);
    // The animals, their shadows and the songbirds of a frame's draws as actors.
    static std::vector<Actor> actors(const std::vector<ForestDraw> &draws);
    // The rectangles a frame redraws around its animals: those of `actors`, merged.
    static std::vector<LayerRect> redrawnRects(const std::vector<Actor> &actors);

    gpu::Device *device_;
    gpu::CommandQueue *queue_;
    SceneState state_;
    ForestArtwork *artwork_;
    BufferMaker makeBuffer_;
    BeachField field_, previousField_;
    std::shared_ptr<gpu::Texture> fieldTexture_, previousTexture_;
    std::optional<double> morphStart_;
    std::vector<ForestSprite> layout_;
    std::shared_ptr<gpu::Buffer> plants_;
    std::size_t plantCount_ = 0;
    ForestWildlife wildlife_;

    bool layered_ = true, trimmed_ = true;
    SlowLayer ground_{groundSchedule()}, plantLayer_{plantSchedule()};
    // The day's ground without its sun flecks, drawn whole when the state changes; each ground band then
    // draws only the flecks over it.
    std::shared_ptr<gpu::Texture> stillGround_;
    bool stillDrawn_ = false;
    // The cells that can show fireflies and their buffer, made with the layers at night.
    struct Fireflies {
        std::vector<FireflyCell> cells;
        std::shared_ptr<gpu::Buffer> buffer;
    };
    std::optional<Fireflies> fireflies_;
    ActorHistory drawn_;
};

} // namespace veltrane
