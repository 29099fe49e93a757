#pragma once
// The Forest scene: a forest floor around the desktop icons, trees and undergrowth that open clearings
// where the icons stand, soft canopy shadows, and animals wandering inside the clearings while songbirds
// cross the screen. When the icons move while the scene animates, the clearings cross-fade to their new
// shape over 0.45 s. Made by the Forest plug-in; main thread only; holds the device it was given.

#include "Forest/ForestArtwork.hpp"
#include "Forest/ForestLayout.hpp"
#include "Forest/ForestWildlife.hpp"
#include "SceneSDK/BeachField.hpp"
#include "SceneSDK/ScenePluginEntry.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace veltrane::gpu {
class Buffer;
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
    MetalForest(const SceneState &state, gpu::Device &device, const SceneResources &resources,
                BufferMaker makeBuffer = {});

    const SceneState &state() const override { return state_; }
    // A failure leaves the scene exactly as it was (state, field, layout, plants and wildlife).
    void apply(const SceneState &state, double time) override;
    void encode(double time, gpu::RenderCommandEncoder &encoder) override;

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

    gpu::Device *device_;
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
};

} // namespace veltrane
