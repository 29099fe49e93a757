#pragma once
// One frame's work: folds together a VkCommandBuffer, its fence and a ring of host-visible memory for
// inline bytes. It holds every texture, buffer and pipeline its encoders use until the GPU has finished
// with it, so callers may drop theirs right after commit.
//
// Every frame: make encoders one after the other (at most one open), commit once. Misuse (an encoder left
// open at commit, a texture used against its declared usage, a limit exceeded, a draw without pipeline)
// never reaches Vulkan: the command buffer is not submitted and ends in status error with a text. Calls
// after commit do nothing (encoders come back null): they cannot change what was committed.
//
// Completed handlers run once, in the order added, on the queue's waiter thread (never the committing
// thread), after the GPU finished or the command buffer failed. They may read status and error text only.
// No GPU timestamps are recorded: on a device that draws on the processor each one bins a query into every
// tile, so its rasteriser threads would all wake for two extra rounds a command buffer.
//
// Threads: one thread records a command buffer (make encoders, encode, presentDrawable, addCompletedHandler,
// commit); it may hand the buffer to another thread between calls, never share it during one. status and
// errorText may be read on any thread; waitUntilCompleted may be called on any thread but the queue's
// waiter thread (a completed handler waiting on its own buffer would wait forever).

#include "platform/gpu/GpuTypes.hpp"

#include <functional>
#include <memory>
#include <string>

namespace veltrane::gpu {

class BlitCommandEncoder;
class Drawable;
class RenderCommandEncoder;
class Texture;
struct CommandBufferImpl;

struct RenderPassDescriptor {
    std::shared_ptr<Texture> colorTexture; // level 0 is drawn; needs TextureUsage::renderTarget
    LoadAction loadAction = LoadAction::dontCare;
    StoreAction storeAction = StoreAction::store;
    ClearColor clearColor;
};

class CommandBuffer : public std::enable_shared_from_this<CommandBuffer> {
public:
    using CompletedHandler = std::function<void(const CommandBuffer &)>;

    explicit CommandBuffer(std::unique_ptr<CommandBufferImpl> impl);
    ~CommandBuffer();

    // Null when an encoder is still open, the buffer is committed, or the pass descriptor is unusable
    // (the reason becomes the buffer's error).
    std::shared_ptr<RenderCommandEncoder> makeRenderCommandEncoder(const RenderPassDescriptor &pass);
    std::shared_ptr<BlitCommandEncoder> makeBlitCommandEncoder();

    // Hands the drawable's texture to its layer once the GPU has finished this buffer (before the
    // completed handlers run).
    void presentDrawable(const std::shared_ptr<Drawable> &drawable);

    void addCompletedHandler(CompletedHandler handler); // before commit
    void commit();                                      // once
    void waitUntilCompleted() const;                    // returns after the completed handlers have run

    CommandBufferStatus status() const;
    std::string errorText() const; // empty unless status is error

private:
    friend struct GpuInternals; // the layer's own files reach the Vulkan side through it
    CommandBufferImpl &impl() const { return *impl_; }
    std::unique_ptr<CommandBufferImpl> impl_;
};

} // namespace veltrane::gpu
