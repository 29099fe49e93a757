// The queue, its waiter thread, command buffers and their encoders.

#include "platform/gpu/CommandBuffer.hpp"

#include "platform/gpu/BlitCommandEncoder.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/ImageLayer.hpp"
#include "platform/gpu/RenderCommandEncoder.hpp"
#include "platform/gpu/RenderPipelineState.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/gpu/VulkanCore.hpp"

#include <algorithm>
#include <cstring>

namespace veltrane::gpu {

namespace {

// allocateBytes never splits a request over two chunks, so Limits::maxInlineBytes, rounded up to
// 16, has to stay within this size.
constexpr VkDeviceSize kRingChunk = 256 * 1024;

// Runs on the waiter thread. The error text is written before the status is stored with release
// order, so a thread that reads `error` through status() also sees the whole text. `done` is set
// last: waitUntilCompleted returns only after the handlers have run, and a handler must therefore
// not wait on its own command buffer.
void finish(CommandBuffer &commandBuffer, CommandBufferStatus status, std::string errorText) {
    CommandBufferImpl &impl = GpuInternals::of(commandBuffer);
    impl.errorText = std::move(errorText);
    impl.status.store(status, std::memory_order_release);
    for (auto &drawable : impl.drawables)
        drawable->presentFinished(status == CommandBufferStatus::completed);
    // Dropped right after they are told the outcome, so the drawables are not held while the
    // handlers run.
    impl.drawables.clear();
    for (auto &handler : impl.handlers)
        handler(commandBuffer);
    // A handler may have captured the command buffer itself; clearing the list breaks that cycle.
    // The retained resources go after the handlers, which can thus still rely on them.
    impl.handlers.clear();
    impl.retained.clear();
    {
        // Set under the mutex, so that a thread in waitUntilCompleted cannot test the flag, miss
        // the notification and then sleep forever.
        std::lock_guard lock(impl.doneMutex);
        impl.done = true;
    }
    impl.doneSignal.notify_all();
}

// Waits on each committed command buffer in commit order, runs its handlers, releases what it held and
// hands its recording state back for reuse.
void waiterLoop(std::shared_ptr<Waiter> waiter) {
    for (;;) {
        std::shared_ptr<CommandBuffer> next;
        {
            std::unique_lock lock(waiter->mutex);
            // `liveCommandBuffers` also counts buffers not yet committed. Each of them may still
            // be committed after the queue is gone, so the thread stays until the last one is
            // destroyed.
            waiter->wake.wait(lock, [&] {
                return !waiter->inFlight.empty() || (waiter->stopping && waiter->liveCommandBuffers == 0);
            });
            // An empty list after the wait means the stop condition held; work still in flight is
            // always finished before the thread ends.
            if (waiter->inFlight.empty())
                return;
            next = std::move(waiter->inFlight.front());
            waiter->inFlight.pop_front();
        }
        CommandBufferImpl &impl = GpuInternals::of(*next);
        // A buffer whose recording failed has no submission behind its fence, and waiting on it
        // would never return. It still passes through here so that its handlers run in their turn.
        if (!impl.recordingError.empty()) {
            finish(*next, CommandBufferStatus::error, impl.recordingError);
        } else {
            FrameContext &frame = *impl.frame;
            // Waits without the mutex, so other threads can commit and make command buffers
            // meanwhile, and without a time limit.
            const VkResult waited = vkWaitForFences(impl.core->device, 1, &frame.fence, VK_TRUE, UINT64_MAX);
            if (waited == VK_SUCCESS) {
                driverFinishedWork();
                finish(*next, CommandBufferStatus::completed, {});
            } else {
                finish(*next, CommandBufferStatus::error, "The GPU did not finish the command buffer (Vulkan error " +
                                                              std::to_string(int(waited)) + ").");
            }
        }
        // The frame is taken out first so that it can be reused at once, even while the program
        // still holds the command buffer. The reference is dropped before the lock is taken,
        // because ~CommandBuffer locks the same mutex and would deadlock if this was the last one.
        std::unique_ptr<FrameContext> frame = std::move(impl.frame);
        next.reset();
        if (frame) {
            std::lock_guard lock(waiter->mutex);
            waiter->freeFrames.push_back(std::move(frame));
        }
        // The counterpart of driverWorkBegan in commit; it comes after the frame has been handed
        // back.
        driverWorkEnded();
    }
}

void runWaiter(std::shared_ptr<Waiter> waiter) {
    waiterLoop(waiter);
    // The queue is gone: release the recycled frames (and with them, perhaps, the device) here, then tell
    // an exiting process that this thread is done with the driver.
    {
        std::lock_guard lock(waiter->mutex);
        waiter->freeFrames.clear();
    }
    waiter.reset();
    // The counterpart of driverWorkBegan in ~CommandQueue, called once this function has let go of
    // the waiter's state.
    driverWorkEnded();
}

// `core` is set before anything can fail, because on an early return ~FrameContext uses its device
// to destroy what has been made so far.
std::unique_ptr<FrameContext> makeFrame(const std::shared_ptr<DeviceCore> &core) {
    auto frame = std::make_unique<FrameContext>();
    frame->core = core;
    VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // There is no flag for resetting single command buffers: each frame owns its pool, and
    // makeCommandBuffer resets the pool as a whole.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    poolInfo.queueFamilyIndex = core->queueFamily;
    if (vkCreateCommandPool(core->device, &poolInfo, nullptr, &frame->pool) != VK_SUCCESS)
        return nullptr;
    VkCommandBufferAllocateInfo allocation{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocation.commandPool = frame->pool;
    allocation.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocation.commandBufferCount = 1;
    // Created unsignalled, so a wait on it ends only through the submission that signals it.
    VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    if (vkAllocateCommandBuffers(core->device, &allocation, &frame->commandBuffer) != VK_SUCCESS ||
        vkCreateFence(core->device, &fenceInfo, nullptr, &frame->fence) != VK_SUCCESS)
        return nullptr;
    return frame;
}

} // namespace

// With the driver gone no Vulkan call is possible, and the handles are simply left. Otherwise the
// GPU must be done with the frame. Freeing the memory also unmaps it, and destroying the pool
// frees its command buffer.
FrameContext::~FrameContext() {
    if (driverGone())
        return;
    VkDevice device = core->device;
    for (auto &chunk : ring.chunks) {
        vkDestroyBuffer(device, chunk.buffer, nullptr);
        vkFreeMemory(device, chunk.memory, nullptr);
    }
    vkDestroyFence(device, fence, nullptr);
    vkDestroyCommandPool(device, pool, nullptr);
}

// Copies the bytes into the current chunk at the next aligned offset, moving on to a later chunk
// or adding one when they do not fit. With an alignment of 64, a ring offset of 80 and 20 bytes,
// the range is 32, the start 128 and the next offset 160.
bool FrameContext::allocateBytes(const void *bytes, std::size_t length, VkBuffer &buffer, VkDeviceSize &offset,
                                 VkDeviceSize &range) {
    const VkDeviceSize alignment = core->limits.bufferOffsetAlignment;
    range = (length + 15) / 16 * 16; // shaders read whole 16-byte rows; the padding reads as zero
    for (;;) {
        if (ring.current < ring.chunks.size()) {
            BytesRing::Chunk &chunk = ring.chunks[ring.current];
            const VkDeviceSize start = (ring.offset + alignment - 1) / alignment * alignment;
            if (start + range <= chunk.size) {
                std::memcpy(chunk.mapped + start, bytes, length);
                std::memset(chunk.mapped + start + length, 0, range - length);
                buffer = chunk.buffer;
                offset = start;
                ring.offset = start + range;
                return true;
            }
            // What is left of this chunk stays unused until the frame is recycled and the ring
            // starts again from its first chunk.
            ++ring.current;
            ring.offset = 0;
            continue;
        }
        // Reached when all chunks are used up. The new one is only appended here; the next pass of
        // the loop places the bytes in it. Chunks stay with the frame, so a recycled frame seldom
        // needs new ones.
        BytesRing::Chunk chunk;
        chunk.size = kRingChunk;
        void *mapped = nullptr;
        if (!core->makeBuffer(chunk.size, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, chunk.buffer, chunk.memory, &mapped))
            return false;
        chunk.mapped = static_cast<std::uint8_t *>(mapped);
        ring.chunks.push_back(chunk);
    }
}

// The queue.

CommandQueue::CommandQueue(std::shared_ptr<DeviceCore> core)
    : core_(std::move(core)), waiter_(std::make_shared<Waiter>()) {
    // The thread shares the Waiter and not the queue, which is why it can outlive the queue and
    // finish what was committed.
    std::thread thread(runWaiter, waiter_);
    waiter_->threadId = thread.get_id();
    thread.detach(); // it ends by itself once the queue is gone and nothing is in flight
}

// Does not wait for the GPU or join the thread. The work is announced before `stopping` is set,
// since the thread might otherwise report its end before the beginning was counted.
CommandQueue::~CommandQueue() {
    driverWorkBegan(); // until the waiter thread has released what it holds
    {
        std::lock_guard lock(waiter_->mutex);
        waiter_->stopping = true;
    }
    waiter_->wake.notify_all();
}

// The list is emptied under the lock, but the frames are destroyed when `spare` goes out of scope,
// after the lock is released, so no other thread waits for the Vulkan calls. Frames held by
// command buffers are not touched.
void CommandQueue::releaseSpareFrames() {
    std::vector<std::unique_ptr<FrameContext>> spare;
    {
        std::lock_guard lock(waiter_->mutex);
        spare.swap(waiter_->freeFrames);
    }
}

std::shared_ptr<CommandBuffer> CommandQueue::makeCommandBuffer() {
    std::unique_ptr<FrameContext> frame;
    {
        std::lock_guard lock(waiter_->mutex);
        if (!waiter_->freeFrames.empty()) {
            frame = std::move(waiter_->freeFrames.back());
            waiter_->freeFrames.pop_back();
        }
    }
    // A frame in the free list has either been through its fence wait or was never submitted, so
    // its pool and fence may be reset. Rewinding the ring makes the old inline bytes overwritable.
    if (frame) {
        vkResetCommandPool(core_->device, frame->pool, 0);
        vkResetFences(core_->device, 1, &frame->fence);
        frame->ring.current = 0;
        frame->ring.offset = 0;
    } else {
        frame = makeFrame(core_);
        if (!frame)
            return nullptr;
    }
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(frame->commandBuffer, &begin) != VK_SUCCESS)
        return nullptr;
    {
        // Counted only after everything that returns null: the count is lowered by ~CommandBuffer
        // alone, and a count without a buffer would keep the waiter thread alive forever.
        std::lock_guard lock(waiter_->mutex);
        ++waiter_->liveCommandBuffers;
    }
    auto impl = std::make_unique<CommandBufferImpl>();
    impl->core = core_;
    impl->waiter = waiter_;
    impl->frame = std::move(frame);
    return std::make_shared<CommandBuffer>(std::move(impl));
}

// Command buffers.

CommandBuffer::CommandBuffer(std::unique_ptr<CommandBufferImpl> impl) : impl_(std::move(impl)) {}

// Never runs while the buffer is in flight, because the waiter's list holds a reference. After
// completion the frame is already gone and only the count is lowered; the notification lets the
// waiter thread end if this was the last buffer of a destroyed queue.
CommandBuffer::~CommandBuffer() {
    {
        std::lock_guard lock(impl_->waiter->mutex);
        // Dropped without commit: its recording state goes back to the queue unused.
        if (impl_->frame)
            impl_->waiter->freeFrames.push_back(std::move(impl_->frame));
        --impl_->waiter->liveCommandBuffers;
    }
    impl_->waiter->wake.notify_all();
}

// Opens a pass over the whole target and leaves the command buffer marked as busy until the
// encoder ends. Misuse returns null and also fails the command buffer, so the error appears at
// completion even if the caller overlooks the null.
std::shared_ptr<RenderCommandEncoder> CommandBuffer::makeRenderCommandEncoder(const RenderPassDescriptor &pass) {
    CommandBufferImpl &buffer = *impl_;
    if (buffer.committed || buffer.encoderOpen) {
        buffer.fail("A render encoder was requested while another encoder was open or after commit.");
        return nullptr;
    }
    Texture *target = pass.colorTexture.get();
    if (!target || !(target->descriptor().usage & renderTarget)) {
        buffer.fail("The render pass target is missing or not a render target.");
        return nullptr;
    }
    TextureImpl &texture = GpuInternals::of(*target);
    VkCommandBuffer commandBuffer = buffer.frame->commandBuffer;
    buffer.retain(pass.colorTexture);
    // Only a load needs the old pixels. For the other actions the undefined layout lets the driver
    // discard them, which would lose the picture if it were used with a load. The last argument
    // limits the barrier to level 0.
    imageBarrier(commandBuffer, texture.image,
                 pass.loadAction == LoadAction::load ? texture.restingLayout : VK_IMAGE_LAYOUT_UNDEFINED,
                 VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, texture.levels, 0);
    VkRenderingAttachmentInfo attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    attachment.imageView = texture.attachmentView;
    attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    attachment.loadOp = pass.loadAction == LoadAction::load    ? VK_ATTACHMENT_LOAD_OP_LOAD
                        : pass.loadAction == LoadAction::clear ? VK_ATTACHMENT_LOAD_OP_CLEAR
                                                               : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.storeOp =
        pass.storeAction == StoreAction::store ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachment.clearValue.color = {{float(pass.clearColor.red), float(pass.clearColor.green),
                                    float(pass.clearColor.blue), float(pass.clearColor.alpha)}};
    const std::uint32_t width = texture.descriptor.width, height = texture.descriptor.height;
    VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
    rendering.renderArea = {{0, 0}, {width, height}};
    rendering.layerCount = 1;
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachments = &attachment;
    vkCmdBeginRendering(commandBuffer, &rendering);
    // y up in clip space: a viewport of negative height puts clip +1 on the top row.
    VkViewport viewport{0, float(height), float(width), -float(height), 0, 1};
    VkRect2D scissor{{0, 0}, {width, height}};
    // Both are dynamic state and must be recorded before the first draw. The encoder's `scissor`
    // below starts with the same full-size rectangle, so its record agrees with the command
    // buffer.
    vkCmdSetViewport(commandBuffer, 0, 1, &viewport);
    vkCmdSetScissor(commandBuffer, 0, 1, &scissor);
    buffer.encoderOpen = true;
    auto impl = std::make_unique<RenderEncoderImpl>();
    // The encoder keeps its command buffer alive; the command buffer does not point back, so there
    // is no cycle.
    impl->owner = shared_from_this();
    impl->target = pass.colorTexture;
    impl->scissor = {0, 0, width, height};
    return std::make_shared<RenderCommandEncoder>(std::move(impl));
}

// Records nothing by itself: each blit call brings its own barriers. The flag only keeps a second
// encoder from opening.
std::shared_ptr<BlitCommandEncoder> CommandBuffer::makeBlitCommandEncoder() {
    if (impl_->committed || impl_->encoderOpen) {
        impl_->fail("A blit encoder was requested while another encoder was open or after commit.");
        return nullptr;
    }
    impl_->encoderOpen = true;
    return std::make_shared<BlitCommandEncoder>(shared_from_this());
}

// Only notes the drawable, which hears the outcome from `finish`. A null drawable or a call after
// commit is ignored.
void CommandBuffer::presentDrawable(const std::shared_ptr<Drawable> &drawable) {
    if (drawable && !impl_->committed)
        impl_->drawables.push_back(drawable);
}

// A handler added after commit is dropped and never called: from then on the list belongs to the
// waiter thread, which may be walking it.
void CommandBuffer::addCompletedHandler(CompletedHandler handler) {
    if (!impl_->committed)
        impl_->handlers.push_back(std::move(handler));
}

// Reports no failure to the caller. A buffer that failed while recording, ending or submitting is
// queued for the waiter like any other, so its handlers run on the same thread and
// waitUntilCompleted returns.
void CommandBuffer::commit() {
    CommandBufferImpl &buffer = *impl_;
    if (buffer.committed)
        return;
    // Set before the check for an open encoder: when that encoder ends later, it sees the flag and
    // records nothing more.
    buffer.committed = true;
    if (buffer.encoderOpen)
        buffer.fail("The command buffer was committed with an encoder still open.");
    // A failed buffer is never ended or submitted; its pool is reset when the frame is reused.
    VkCommandBuffer commandBuffer = buffer.frame->commandBuffer;
    if (buffer.recordingError.empty() && vkEndCommandBuffer(commandBuffer) != VK_SUCCESS)
        buffer.fail("The command buffer could not be recorded.");
    if (buffer.recordingError.empty()) {
        const VkResult submitted = buffer.core->submit(commandBuffer, buffer.frame->fence);
        if (submitted != VK_SUCCESS)
            buffer.fail("The command buffer could not be submitted (Vulkan error " + std::to_string(int(submitted)) +
                        ").");
    }
    buffer.recordingClosed = true;
    // Must come before the buffer enters `inFlight`. Afterwards the waiter may store the final
    // status at any moment, and this store could overwrite it.
    buffer.status.store(CommandBufferStatus::committed, std::memory_order_release);
    // Counted before the waiter can see the buffer, so that its driverWorkEnded cannot come first.
    driverWorkBegan(); // until the waiter has finished it
    {
        std::lock_guard lock(buffer.waiter->mutex);
        // The list holds its own reference, so the caller may drop the command buffer straight
        // after committing it.
        buffer.waiter->inFlight.push_back(shared_from_this());
    }
    buffer.waiter->wake.notify_all();
}

// Returns at once for a buffer that was not committed, as nothing would ever signal it. The
// predicate also covers a buffer that finished before the call.
void CommandBuffer::waitUntilCompleted() const {
    if (!impl_->committed)
        return;
    std::unique_lock lock(impl_->doneMutex);
    impl_->doneSignal.wait(lock, [&] { return impl_->done; });
}

CommandBufferStatus CommandBuffer::status() const { return impl_->status.load(std::memory_order_acquire); }

// Stays empty until the buffer has finished, even if recording has already failed. The acquire
// load in status() must come first; it is what makes reading the text from another thread valid.
std::string CommandBuffer::errorText() const {
    return status() == CommandBufferStatus::error ? impl_->errorText : std::string();
}

// Render encoders.

RenderCommandEncoder::RenderCommandEncoder(std::unique_ptr<RenderEncoderImpl> impl) : impl_(std::move(impl)) {}

// A dropped encoder closes its pass too, so the command buffer can open another encoder or be
// committed.
RenderCommandEncoder::~RenderCommandEncoder() {
    if (!impl_->ended)
        endEncoding();
}

namespace {

CommandBufferImpl &ownerOf(RenderEncoderImpl &encoder) { return GpuInternals::of(*encoder.owner); }

// `what` begins the message, as in "A pipeline was set after the encoder ended." The caller's call
// just has no effect; the failure is kept in the command buffer.
bool usable(RenderEncoderImpl &encoder, const char *what) {
    if (encoder.ended || ownerOf(encoder).committed) {
        ownerOf(encoder).fail(std::string(what) + " after the encoder ended.");
        return false;
    }
    return true;
}

// A call naming slot `index` of the device's `slots` (Limits::bufferSlots or Limits::textureSlots).
bool usable(RenderEncoderImpl &encoder, unsigned index, unsigned slots, const char *what) {
    if (!usable(encoder, what))
        return false;
    // Slots count from 0: with 8 slots index 7 passes and index 8 fails, and the message names 7
    // as the last.
    if (index >= slots) {
        ownerOf(encoder).fail(std::string(what) + " at index " + std::to_string(index) + ", above the last slot " +
                              std::to_string(slots - 1) + ".");
        return false;
    }
    return true;
}

// Copies the bytes into the frame's ring during the call, so the caller may reuse its memory on
// return. Vertex and fragment bytes differ only in the `slots` array they go to.
void setBytes(RenderEncoderImpl &encoder, std::array<SlotBinding, kSlots> &slots, const void *bytes,
              std::size_t length, unsigned index, const char *what) {
    CommandBufferImpl &owner = ownerOf(encoder);
    if (!usable(encoder, index, owner.core->limits.bufferSlots, what))
        return;
    if (length == 0 || !bytes || length > owner.core->limits.maxInlineBytes) {
        owner.fail(std::string(what) + " of " + std::to_string(length) + " bytes; the limit is 1 to " +
                   std::to_string(owner.core->limits.maxInlineBytes) + ".");
        return;
    }
    // Filled in aside and stored only on success, so that a failed allocation leaves the slot's
    // earlier binding whole.
    SlotBinding binding;
    if (!owner.frame->allocateBytes(bytes, length, binding.buffer, binding.offset, binding.range)) {
        owner.fail("The GPU is out of memory for inline bytes.");
        return;
    }
    slots[index] = binding;
    // Nothing is recorded yet; the next draw sends the bindings, so several changes between two
    // draws cost one update.
    encoder.bindingsDirty = true;
}

void setBuffer(RenderEncoderImpl &encoder, std::array<SlotBinding, kSlots> &slots, Buffer *buffer,
               std::size_t offset, unsigned index, const char *what) {
    CommandBufferImpl &owner = ownerOf(encoder);
    if (!usable(encoder, index, owner.core->limits.bufferSlots, what))
        return;
    // Null empties the slot, and the next draw puts the placeholder buffer there.
    if (!buffer) {
        slots[index] = {};
        encoder.bindingsDirty = true;
        return;
    }
    // The offset must lie below the length, so the bound range is never empty: offset 256 in a
    // buffer of 1024 bytes binds the remaining 768.
    if (offset >= buffer->length() || offset % owner.core->limits.bufferOffsetAlignment != 0) {
        owner.fail(std::string(what) + " at offset " + std::to_string(offset) +
                   ", outside the buffer or not a multiple of " +
                   std::to_string(owner.core->limits.bufferOffsetAlignment) + ".");
        return;
    }
    // The slot keeps only the raw Vulkan handle; this reference keeps the buffer alive until the
    // command buffer has finished.
    owner.retain(buffer->shared_from_this());
    slots[index] = {GpuInternals::of(*buffer).buffer, offset, buffer->length() - offset};
    encoder.bindingsDirty = true;
}

} // namespace

void RenderCommandEncoder::setRenderPipelineState(RenderPipelineState &pipeline) {
    if (!usable(*impl_, "A pipeline was set"))
        return;
    if (pipeline.colorFormat() != impl_->target->pixelFormat()) {
        ownerOf(*impl_).fail("The pipeline's colour format differs from the pass target's.");
        return;
    }
    // Retained first, because the encoder stores a plain pointer that has to stay valid for later
    // draws. Unlike buffers and textures, the pipeline is bound at once and does not wait for the
    // next draw.
    ownerOf(*impl_).retain(pipeline.shared_from_this());
    impl_->pipeline = &pipeline;
    vkCmdBindPipeline(ownerOf(*impl_).frame->commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS,
                      GpuInternals::of(pipeline).pipeline);
}

void RenderCommandEncoder::setVertexBytes(const void *bytes, std::size_t length, unsigned index) {
    setBytes(*impl_, impl_->vertexBuffers, bytes, length, index, "Vertex bytes were set");
}

void RenderCommandEncoder::setFragmentBytes(const void *bytes, std::size_t length, unsigned index) {
    setBytes(*impl_, impl_->fragmentBuffers, bytes, length, index, "Fragment bytes were set");
}

void RenderCommandEncoder::setVertexBuffer(Buffer *buffer, std::size_t offset, unsigned index) {
    setBuffer(*impl_, impl_->vertexBuffers, buffer, offset, index, "A vertex buffer was set");
}

void RenderCommandEncoder::setFragmentBuffer(Buffer *buffer, std::size_t offset, unsigned index) {
    setBuffer(*impl_, impl_->fragmentBuffers, buffer, offset, index, "A fragment buffer was set");
}

void RenderCommandEncoder::setFragmentTexture(Texture *texture, unsigned index) {
    if (!usable(*impl_, index, ownerOf(*impl_).core->limits.textureSlots, "A fragment texture was set"))
        return;
    // The pass's own target is in the colour attachment layout while the pass is open, but draws
    // bind every texture in the shader-read layout.
    if (texture && (!(texture->descriptor().usage & shaderRead) || texture == impl_->target.get())) {
        ownerOf(*impl_).fail("A fragment texture without shader-read usage, or the pass's own target, was bound.");
        return;
    }
    if (texture)
        ownerOf(*impl_).retain(texture->shared_from_this());
    // An empty slot holds a null view, which the next draw replaces with the placeholder view.
    impl_->textures[index] = texture ? GpuInternals::of(*texture).sampledView : VK_NULL_HANDLE;
    impl_->bindingsDirty = true;
}

void RenderCommandEncoder::setScissorRect(const Region &region) {
    if (!usable(*impl_, "A scissor rectangle was set"))
        return;
    // Clamps to the target by subtraction, so nothing can overflow. In a target 100 wide, x 90
    // with width 20 becomes width 10, and x 150 becomes x 100 with width 0, which draws nothing.
    const std::uint32_t width = impl_->target->width(), height = impl_->target->height();
    const std::uint32_t x = std::min(region.x, width), y = std::min(region.y, height);
    // Stored even when nothing is recorded below, because draws under a clip cut their rectangles
    // to it.
    impl_->scissor = {x, y, std::min(region.width, width - x), std::min(region.height, height - y)};
    if (!impl_->clip.empty())
        return; // each draw sets its own
    const VkRect2D scissor{{std::int32_t(x), std::int32_t(y)}, {impl_->scissor.width, impl_->scissor.height}};
    vkCmdSetScissor(ownerOf(*impl_).frame->commandBuffer, 0, 1, &scissor);
}

// Records nothing for a new clip: drawPrimitives intersects each rectangle with the scissor when
// it draws. An empty list means no clip, not an empty one.
void RenderCommandEncoder::setClipRects(std::vector<Region> rects) {
    if (!usable(*impl_, "A clip was set"))
        return;
    if (impl_->lent) {
        ownerOf(*impl_).fail("A clip was set by code the render pass was lent to.");
        return;
    }
    // Draws under the clip leave their last rectangle as the recorded scissor. When the clip goes
    // away the pass's own scissor must be recorded again, and that works only after the list has
    // been emptied, because setScissorRect records nothing while a clip is set.
    const bool lifted = !impl_->clip.empty() && rects.empty();
    impl_->clip = std::move(rects);
    if (lifted)
        setScissorRect(impl_->scissor);
}

Region RenderCommandEncoder::scissorRect() const { return impl_->scissor; }

const std::vector<Region> &RenderCommandEncoder::clipRects() const { return impl_->clip; }

const Texture &RenderCommandEncoder::target() const { return *impl_->target; }

// Sends changed bindings, then draws once, or once per clip rectangle. Bindings and topology are
// set before the split, so all the partial draws share them.
void RenderCommandEncoder::drawPrimitives(PrimitiveType type, std::uint32_t vertexStart, std::uint32_t vertexCount,
                                          std::uint32_t instanceCount, std::uint32_t baseInstance) {
    RenderEncoderImpl &encoder = *impl_;
    CommandBufferImpl &owner = ownerOf(encoder);
    if (!usable(encoder, "A draw was encoded"))
        return;
    if (!encoder.pipeline) {
        owner.fail("A draw was encoded without a pipeline.");
        return;
    }
    // Tested after the checks above, so an empty draw without a pipeline still fails the command
    // buffer.
    if (vertexCount == 0 || instanceCount == 0)
        return;
    VkCommandBuffer commandBuffer = owner.frame->commandBuffer;
    // Every binding is written each time, with placeholders for empty slots, so the shader never
    // meets an unset descriptor and nothing depends on what an earlier draw sent.
    if (encoder.bindingsDirty) {
        DeviceCore &core = *owner.core;
        std::array<VkDescriptorBufferInfo, 2 * kSlots> buffers{};
        std::array<VkDescriptorImageInfo, kSlots> images{};
        std::array<VkWriteDescriptorSet, kBindingCount> writes{};
        for (unsigned i = 0; i < 2 * kSlots; ++i) {
            // Vertex slots take the first kSlots bindings and fragment slots the next kSlots: if
            // kSlots were 8, fragment slot 2 would be binding 10. The shaders have to number their
            // buffers the same way.
            const SlotBinding &slot = i < kSlots ? encoder.vertexBuffers[i] : encoder.fragmentBuffers[i - kSlots];
            buffers[i] = slot.buffer ? VkDescriptorBufferInfo{slot.buffer, slot.offset, slot.range}
                                     : VkDescriptorBufferInfo{core.placeholderBuffer, 0, VK_WHOLE_SIZE};
            writes[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            writes[i].dstBinding = i;
            writes[i].descriptorCount = 1;
            writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            writes[i].pBufferInfo = &buffers[i];
        }
        for (unsigned i = 0; i < kSlots; ++i) {
            // The sampler goes with the slot and not with the texture: a texture in slot i is read
            // through sampler i.
            images[i] = {core.samplers[i], encoder.textures[i] ? encoder.textures[i] : core.placeholderView,
                         VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
            VkWriteDescriptorSet &write = writes[kTextureBinding + i];
            write = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            write.dstBinding = kTextureBinding + i;
            write.descriptorCount = 1;
            write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
            write.pImageInfo = &images[i];
        }
        // Vulkan reads the arrays during the call, so they can live on the stack.
        core.pushDescriptorSet(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, core.pipelineLayout, 0,
                               kBindingCount, writes.data());
        encoder.bindingsDirty = false;
    }
    vkCmdSetPrimitiveTopology(commandBuffer, type == PrimitiveType::triangle ? VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST
                                                                             : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP);
    // Without a clip the recorded scissor is already right, because setScissorRect and
    // setClipRects keep it so.
    if (encoder.clip.empty()) {
        vkCmdDraw(commandBuffer, vertexCount, instanceCount, vertexStart, baseInstance);
        return;
    }
    const Region &outer = encoder.scissor;
    // The draw is repeated for each rectangle. Where rectangles overlap, the shared pixels are
    // drawn more than once, which shows with blending, so a clip needs rectangles that do not
    // overlap.
    for (const Region &rect : encoder.clip) {
        const std::uint32_t left = std::max(rect.x, outer.x), top = std::max(rect.y, outer.y);
        // Sums are taken in 64 bits: x 10 with width 4294967295 would wrap to 9 in 32 bits. A
        // rectangle at x 10, 50 wide, under a scissor at x 30, 100 wide, leaves 30 to 60.
        const std::uint64_t right = std::min(std::uint64_t(rect.x) + rect.width, std::uint64_t(outer.x) + outer.width);
        const std::uint64_t bottom = std::min(std::uint64_t(rect.y) + rect.height, std::uint64_t(outer.y) + outer.height);
        // Rectangles that miss the scissor are skipped; this also keeps the unsigned differences
        // below from wrapping.
        if (right <= left || bottom <= top)
            continue;
        const VkRect2D scissor{{std::int32_t(left), std::int32_t(top)},
                               {std::uint32_t(right - left), std::uint32_t(bottom - top)}};
        vkCmdSetScissor(commandBuffer, 0, 1, &scissor);
        vkCmdDraw(commandBuffer, vertexCount, instanceCount, vertexStart, baseInstance);
    }
}

// While the flag is set, setClipRects and endEncoding fail the command buffer; drawing and the
// other setters work as usual. Whoever lends the pass must clear it before ending the pass.
void RenderCommandEncoder::setLent(bool lent) { impl_->lent = lent; }

void RenderCommandEncoder::endEncoding() {
    RenderEncoderImpl &encoder = *impl_;
    if (encoder.lent) {
        ownerOf(encoder).fail("The render pass was ended by code it was lent to.");
        return;
    }
    if (encoder.ended)
        return;
    // Set before any early return below, so a second call, such as the one from the destructor,
    // does nothing.
    encoder.ended = true;
    CommandBufferImpl &owner = ownerOf(encoder);
    if (owner.committed)
        return; // the commit already failed the buffer for the open encoder
    VkCommandBuffer commandBuffer = owner.frame->commandBuffer;
    vkCmdEndRendering(commandBuffer);
    TextureImpl &texture = GpuInternals::of(*encoder.target);
    // The passes and copies here all start from the resting layout, so level 0 has to be back in
    // it before another encoder opens. The other levels were never moved.
    imageBarrier(commandBuffer, texture.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, texture.restingLayout,
                 texture.levels, 0);
    owner.encoderOpen = false;
}

// Blit encoders.

namespace {

// The command buffer a blit call records into; none once the encoder has ended or its buffer was
// committed, and the buffer then fails with "<what> after the encoder ended.".
CommandBufferImpl *recordingOwner(CommandBuffer &buffer, bool ended, const char *what) {
    // Failing here and returning null lets each blit call stop before it touches the frame, which
    // the waiter may already have taken.
    CommandBufferImpl &owner = GpuInternals::of(buffer);
    if (ended || owner.committed) {
        owner.fail(std::string(what) + " after the encoder ended.");
        return nullptr;
    }
    return &owner;
}

} // namespace

BlitCommandEncoder::BlitCommandEncoder(std::shared_ptr<CommandBuffer> owner) : owner_(std::move(owner)) {}

BlitCommandEncoder::~BlitCommandEncoder() { endEncoding(); }

// Builds each level from the one above it. Level 0 must already be filled, and all levels end in
// the resting layout.
void BlitCommandEncoder::generateMipmaps(Texture &texture) {
    CommandBufferImpl *const recording = recordingOwner(*owner_, ended_, "Mipmaps were requested");
    if (!recording)
        return;
    CommandBufferImpl &owner = *recording;
    TextureImpl &image = GpuInternals::of(texture);
    if (image.levels < 2)
        return;
    owner.retain(texture.shared_from_this());
    VkCommandBuffer commandBuffer = owner.frame->commandBuffer;
    imageBarrier(commandBuffer, image.image, image.restingLayout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, image.levels,
                 0);
    std::int32_t width = std::int32_t(image.descriptor.width), height = std::int32_t(image.descriptor.height);
    for (std::uint32_t level = 1; level < image.levels; ++level) {
        // Halves and rounds down, but never below 1: 5×2 gives 2×1 and then 1×1.
        const std::int32_t nextWidth = std::max(1, width / 2), nextHeight = std::max(1, height / 2);
        // The old content of the level is overwritten completely, so it may be discarded.
        imageBarrier(commandBuffer, image.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                     image.levels, int(level));
        VkImageBlit blit{};
        blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level - 1, 0, 1};
        // The first corner of both boxes stays at zero, so the blit scales the whole level.
        blit.srcOffsets[1] = {width, height, 1};
        blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
        blit.dstOffsets[1] = {nextWidth, nextHeight, 1};
        vkCmdBlitImage(commandBuffer, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, image.image,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
        // The level just written is the source of the next blit, which must not read it before the
        // write is finished. The last level is moved too, so that all of them share one layout at
        // the end.
        imageBarrier(commandBuffer, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                     VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, image.levels, int(level));
        width = nextWidth;
        height = nextHeight;
    }
    // All levels are transfer sources by now, so one barrier takes the whole texture back.
    imageBarrier(commandBuffer, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, image.restingLayout, image.levels);
}

namespace {

// Compares against what is left beside the origin, so huge values cannot wrap: in a texture 100
// wide, x 90 allows width 10 but not 11. Empty regions are refused as well.
bool insideTexture(const Region &region, const TextureDescriptor &texture) {
    return region.width > 0 && region.height > 0 && region.x < texture.width && region.y < texture.height &&
           region.width <= texture.width - region.x && region.height <= texture.height - region.y;
}

// Records `copies` from level 0 of `image` into `into`, made visible to the host once the command buffer's
// fence is signalled.
void recordCopiesToBuffer(VkCommandBuffer commandBuffer, TextureImpl &image, BufferImpl &into,
                          const std::vector<VkBufferImageCopy> &copies) {
    // The texture leaves its resting layout only for the copy and is returned to it straight
    // after, so calls can follow each other in any order.
    imageBarrier(commandBuffer, image.image, image.restingLayout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, image.levels, 0);
    vkCmdCopyImageToBuffer(commandBuffer, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, into.buffer,
                           std::uint32_t(copies.size()), copies.data());
    imageBarrier(commandBuffer, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, image.restingLayout, image.levels, 0);
    // Signalling the fence does not by itself make transfer writes visible to the CPU, even in
    // coherent memory; this barrier does.
    VkMemoryBarrier visible{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    visible.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    visible.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &visible, 0,
                         nullptr, 0, nullptr);
}

// `rowPixels` is the distance between rows in the buffer, in pixels and not bytes; Vulkan takes 0
// as rows packed to the region's own width.
VkBufferImageCopy bufferCopy(const Region &region, std::size_t offset, std::uint32_t rowPixels) {
    VkBufferImageCopy copy{};
    copy.bufferOffset = offset;
    copy.bufferRowLength = rowPixels;
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageOffset = {std::int32_t(region.x), std::int32_t(region.y), 0};
    copy.imageExtent = {region.width, region.height, 1};
    return copy;
}

} // namespace

void BlitCommandEncoder::copyToBuffer(Texture &texture, const Region &region, Buffer &buffer, std::size_t offset) {
    CommandBufferImpl *const recording = recordingOwner(*owner_, ended_, "A copy was requested");
    if (!recording)
        return;
    CommandBufferImpl &owner = *recording;
    TextureImpl &image = GpuInternals::of(texture);
    BufferImpl &into = GpuInternals::of(buffer);
    const std::size_t bytes = std::size_t(region.width) * region.height * bytesPerPixel(image.descriptor.format);
    // insideTexture is evaluated first, so a byte count from absurd sizes is never relied on. The
    // offset is compared with the length before it is subtracted: with 1024 bytes and offset 1000,
    // 24 bytes fit and 28 do not.
    if (!insideTexture(region, image.descriptor) || offset % 4 != 0 || offset > into.length ||
        bytes > into.length - offset) {
        owner.fail("A copy of a texture region does not fit its texture or its buffer.");
        return;
    }
    // The GPU uses both after this call returns, so the command buffer holds them until it has
    // finished.
    owner.retain(texture.shared_from_this());
    owner.retain(buffer.shared_from_this());
    recordCopiesToBuffer(owner.frame->commandBuffer, image, into, {bufferCopy(region, offset, 0)});
}

void BlitCommandEncoder::copyRegionsInPlace(Texture &texture, const std::vector<Region> &regions, Buffer &buffer) {
    CommandBufferImpl *const recording = recordingOwner(*owner_, ended_, "A copy was requested");
    if (!recording)
        return;
    CommandBufferImpl &owner = *recording;
    TextureImpl &image = GpuInternals::of(texture);
    BufferImpl &into = GpuInternals::of(buffer);
    const TextureDescriptor &level = image.descriptor;
    const std::size_t pixel = bytesPerPixel(level.format);
    // All regions are checked before anything is recorded, so one bad region rejects the whole
    // call and no partial copy happens.
    const bool fits = std::all_of(regions.begin(), regions.end(),
                                  [&level](const Region &region) { return insideTexture(region, level); });
    if (!fits || std::size_t(level.width) * level.height * pixel > into.length) {
        owner.fail("A copy of a texture region does not fit its texture or its buffer.");
        return;
    }
    // Vulkan requires at least one region in a copy. Placed after the size check, so a buffer that
    // is too short fails even with an empty list.
    if (regions.empty())
        return;
    owner.retain(texture.shared_from_this());
    owner.retain(buffer.shared_from_this());
    std::vector<VkBufferImageCopy> copies;
    copies.reserve(regions.size());
    // Each region starts at the byte its first pixel has in a full copy: at (10, 2) in a level 100
    // wide with 4 bytes a pixel that is (2 × 100 + 10) × 4 = 840. The level's width as row length
    // keeps the following rows in place too.
    for (const Region &region : regions)
        copies.push_back(bufferCopy(region, (std::size_t(region.y) * level.width + region.x) * pixel, level.width));
    recordCopiesToBuffer(owner.frame->commandBuffer, image, into, copies);
}

// Nothing has to be recorded, since each blit call restores its layouts itself. Repeated calls do
// nothing, which lets the destructor call this unconditionally.
void BlitCommandEncoder::endEncoding() {
    if (ended_)
        return;
    ended_ = true;
    // After commit the flag no longer matters, and the buffer is left alone.
    if (!GpuInternals::of(*owner_).committed)
        GpuInternals::of(*owner_).encoderOpen = false;
}

} // namespace veltrane::gpu
