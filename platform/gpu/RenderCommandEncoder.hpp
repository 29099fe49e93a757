#pragma once
// Draw commands into one colour attachment: folds together dynamic rendering begin/end, the barriers and
// layout moves of the attachment and of the sampled textures, and the push-descriptor bindings. Clip
// space has y pointing up; texture coordinate (0, 0) and row 0 are the top-left.
//
// Bindings (pipeline, buffers, bytes, textures) persist across draws and pipeline changes until replaced
// or the encoder ends. Slots map onto set 0 of every shader: vertex buffers 0–3 are bindings 0–3,
// fragment buffers 0–3 are bindings 4–7 (std430 storage buffers), fragment textures 0–3 are bindings 8–11
// (combined image samplers, each slot with its fixed sampler). Empty slots read a placeholder.
// Every call runs every frame; misuse fails the command buffer (see CommandBuffer).
// Threads: the thread that records its command buffer.

#include "platform/gpu/GpuTypes.hpp"

#include <cstddef>
#include <memory>
#include <vector>

namespace veltrane::gpu {

class Buffer;
class RenderPipelineState;
class Texture;
struct RenderEncoderImpl;

class RenderCommandEncoder {
public:
    explicit RenderCommandEncoder(std::unique_ptr<RenderEncoderImpl> impl);
    ~RenderCommandEncoder();

    void setRenderPipelineState(RenderPipelineState &pipeline);

    // The pass's colour attachment (its size and format; it cannot be bound as a fragment texture).
    const Texture &target() const;

    // Copies up to Limits::maxInlineBytes bytes into the command buffer's ring and binds them.
    void setVertexBytes(const void *bytes, std::size_t length, unsigned index);
    void setFragmentBytes(const void *bytes, std::size_t length, unsigned index);
    // `offset` must be a multiple of Limits::bufferOffsetAlignment and below the buffer's length;
    // a null buffer empties the slot.
    void setVertexBuffer(Buffer *buffer, std::size_t offset, unsigned index);
    void setFragmentBuffer(Buffer *buffer, std::size_t offset, unsigned index);
    // The texture needs TextureUsage::shaderRead and must not be the pass's own attachment.
    void setFragmentTexture(Texture *texture, unsigned index);

    void drawPrimitives(PrimitiveType type, std::uint32_t vertexStart, std::uint32_t vertexCount,
                        std::uint32_t instanceCount = 1, std::uint32_t baseInstance = 0);

    // Draws that follow touch only `rect` of the target (pixels, row 0 at the top), cut to the target; an
    // empty rectangle lets them touch nothing. The whole target until set. Code lent the encoder (a scene's
    // encode) may narrow it and puts back the rectangle it found (scissorRect, as cut) before it returns.
    void setScissorRect(const Region &rect);
    Region scissorRect() const;
    // The owner's clip under the scissor rectangle: each draw that follows is drawn once in every one of
    // `rects` (which must not overlap, so blending sees each pixel once), cut to the scissor rectangle, and
    // not at all where that leaves nothing. An empty list lifts the clip. Lent code may not set it, but may
    // read it (clipRects) to draw in each rectangle, under a scissor rectangle of its own, only what
    // reaches it: a draw of many instances is otherwise drawn whole once a rectangle.
    void setClipRects(std::vector<Region> rects);
    const std::vector<Region> &clipRects() const;

    void endEncoding();

    // While lent to code that may draw but must not end the pass (a scene's encode), endEncoding() ends
    // nothing and fails the command buffer instead. The owner lends the encoder around that call only.
    void setLent(bool lent);

private:
    friend struct GpuInternals; // the layer's own files reach the Vulkan side through it
    RenderEncoderImpl &impl() const { return *impl_; }
    std::unique_ptr<RenderEncoderImpl> impl_;
};

// Samplers fixed per fragment texture slot (linear min/mag and mipmap filtering in all of them):
// slots 0, 1 and 3 clamp to the edge; slot 2 repeats in both directions (tiling textures such as the
// water caustics).

} // namespace veltrane::gpu
