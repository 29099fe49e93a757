#pragma once
// A compiled render pipeline: folds together the two VkShaderModules and a VkPipeline for dynamic
// rendering into one colour attachment, sample count 1, no depth, with viewport, scissor and primitive
// topology (triangle or triangle strip) set per draw. Every pipeline uses the device's one pipeline
// layout, so bindings survive a change of pipeline. Made rarely by Device::makeRenderPipelineState;
// stays alive while a committed command buffer that uses it is in flight.
// Threads: any (immutable once made).

#include "platform/gpu/GpuTypes.hpp"

#include <memory>
#include <string>

namespace veltrane::gpu {

class Library;
struct PipelineImpl;

struct BlendDescriptor {
    bool enabled = false;
    BlendFactor sourceRGB = BlendFactor::one, destinationRGB = BlendFactor::zero;
    BlendFactor sourceAlpha = BlendFactor::one, destinationAlpha = BlendFactor::zero;
};

struct RenderPipelineDescriptor {
    std::shared_ptr<Library> library;
    std::string vertexFunction;   // a vertex-stage function of `library`
    std::string fragmentFunction; // a fragment-stage function of `library`
    PixelFormat colorFormat = PixelFormat::bgra8Unorm;
    BlendDescriptor blend;
};

class RenderPipelineState : public std::enable_shared_from_this<RenderPipelineState> {
public:
    explicit RenderPipelineState(std::unique_ptr<PipelineImpl> impl);
    ~RenderPipelineState();

    PixelFormat colorFormat() const;
private:
    friend struct GpuInternals; // the layer's own files reach the Vulkan side through it
    PipelineImpl &impl() const { return *impl_; }
    std::unique_ptr<PipelineImpl> impl_;
};

} // namespace veltrane::gpu
