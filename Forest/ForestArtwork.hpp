#pragma once
// Everything the Forest draws with, loaded from the Forest bundle's verified resources: the tree atlas and
// its blurred copy (canopy shadows), the animal sheets, the fox's rest sheet, and the ground and sprite
// pipelines. Built once per process by the first MetalForest and shared by every later one on the same
// device. The shared instance is never destroyed: its GPU objects must not be released after the device
// during process exit.

#include "Forest/ForestLayout.hpp"
#include "Forest/ForestPicture.hpp"
#include "SceneSDK/ScenePluginEntry.hpp"

#include <array>
#include <future>
#include <memory>
#include <string>

namespace veltrane::gpu {
class Device;
class RenderPipelineState;
class Texture;
} // namespace veltrane::gpu

namespace veltrane {

class ForestArtwork {
public:
    struct AnimalSheets {
        std::shared_ptr<gpu::Texture> side, toward, away;
    };

    // Loads everything. Throws BeachFailure with the sentence of the step that failed ("Could not load
    // ForestTrees.png." also for an atlas smaller than its crops need), or the GPU layer's message
    // (std::runtime_error) for the shader library and pipelines.
    ForestArtwork(gpu::Device &device, const SceneResources &resources);

    // The artwork of the process, made on first use for `device` (made again, the old one kept, should a
    // different device ever ask). A failed construction leaves nothing behind, so the next call tries again.
    static ForestArtwork &shared(gpu::Device &device, const SceneResources &resources);

    // The texture of a draw.
    gpu::Texture &texture(const ForestTexture &which) const;
    // What the sprite shader reads where a pixel covers more than a texel and a half: the tree atlas at half
    // size, every other texture itself.
    gpu::Texture &reducedTexture(const ForestTexture &which) const;
    // Its size in pixels.
    std::array<int, 2> size(const ForestTexture &which) const;

    // Resource name (without ".png") → picture, decoded on a thread of its own; the future throws "Could
    // not load <name>.png.".
    static std::future<ForestPicture> load(const SceneResources &resources, const std::string &name);
    // Picture → RGBA8 texture of (width ÷ divisor) × (height ÷ divisor). Throws "Could not allocate the
    // Forest artwork." when the device makes no texture or the picture is too small to divide.
    static std::shared_ptr<gpu::Texture> upload(const ForestPicture &picture, gpu::Device &device, int divisor);

    // The ground, the sprites, and the copy of a kept layer into another; the ground without what moves over
    // it, and the sun flecks over that kept still part; a kept layer shown opaque on the frame, and the
    // fireflies' glow added over it.
    std::shared_ptr<gpu::RenderPipelineState> terrain, sprites, copy, groundStill, groundFlecks, show, fireflies;
    std::shared_ptr<gpu::Texture> trees, treesHalf, shadowTexture, foxRest;
    std::array<AnimalSheets, 4> animals; // rabbit, fox, squirrel, songbird
    // The parts of each crop the plants (from the atlas) and their contact shadows (from its blurred copy)
    // draw.
    ForestCropSlices plantSlices{}, shadowSlices{};

private:
    const gpu::Device *device_ = nullptr; // identifies the device only; never dereferenced
};

} // namespace veltrane
