#pragma once
// Inside the GPU layer only: the Vulkan state behind the public kinds. Nothing outside platform/gpu
// includes this file.

#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/GpuTypes.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/PipelineCache.hpp"
#include "platform/gpu/RecentNeed.hpp"
#include "platform/gpu/RenderPipelineState.hpp"

#include <vulkan/vulkan.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veltrane::gpu {

class Drawable;

// Slots of each kind (vertex buffers, fragment buffers, fragment textures), as the shaders' set 0 lays them
// out; the device's limits say the same.
inline constexpr unsigned kSlots = 4;
// Bytes of one inline setVertexBytes / setFragmentBytes call.
inline constexpr std::size_t kMaxInlineBytes = 4096;
inline constexpr std::uint32_t kVertexBufferBinding = 0, kFragmentBufferBinding = 4, kTextureBinding = 8;
inline constexpr std::uint32_t kBindingCount = 12;

VkFormat vulkanFormat(PixelFormat format);

// The driver at the process's end. Exit tears the driver and the validation layer down like any library,
// in the reverse order of loading; a handler registered once they are loaded runs before that, and it is
// registered again when the loaded driver first finishes work, to run before what its compiler made then.
// An exit from the thread that loaded this library (the main thread) runs it first of all, from a
// thread_local's destructor, even during the driver's first compile. It waits
// (at most 5 s) until no command buffer is in flight and no waiter thread of a gone queue is still
// releasing its objects, then marks the driver gone: anything released after that (a static, a late
// thread) leaves its Vulkan objects to the end of the process instead of calling into a torn-down driver.
void deviceOpened(); // after vkCreateInstance succeeded: registers the handler when no other device was open
void deviceClosed();
void driverWorkBegan();
void driverFinishedWork(); // on the waiter, before a finished buffer's status and handlers show it finished
void driverWorkEnded();
bool driverGone();

struct DeviceCore {
    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    std::uint32_t queueFamily = 0;
    VkQueue queue = VK_NULL_HANDLE;
    VkPhysicalDeviceMemoryProperties memory{};
    std::string name;
    bool runsOnCPU = false; // a software rasteriser such as lavapipe
    Limits limits;

    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    std::array<VkSampler, kSlots> samplers{};
    PFN_vkCmdPushDescriptorSetKHR pushDescriptorSet = nullptr;

    // Bound to empty slots so that every binding a shader may read is valid.
    VkBuffer placeholderBuffer = VK_NULL_HANDLE;
    VkDeviceMemory placeholderBufferMemory = VK_NULL_HANDLE;
    VkImage placeholderImage = VK_NULL_HANDLE;
    VkDeviceMemory placeholderImageMemory = VK_NULL_HANDLE;
    VkImageView placeholderView = VK_NULL_HANDLE;

    // Every pipeline is compiled through it (Vulkan synchronises it internally); kept in a file between
    // launches by the application.
    VkPipelineCache pipelineCache = VK_NULL_HANDLE;
    PipelineCacheIdentity cacheIdentity;

    // Guards the VkQueue and the one-shot command pool (uploads and read-backs may come from any thread).
    std::mutex queueMutex;
    VkCommandPool oneShotPool = VK_NULL_HANDLE;

    ~DeviceCore();

    // A memory type with all of `flags` among `typeBits`; UINT32_MAX when none.
    std::uint32_t memoryType(std::uint32_t typeBits, VkMemoryPropertyFlags flags) const;
    // A host-visible buffer, mapped; zero-filled unless `zeroed` is false (a staging buffer that each use
    // overwrites before reading).
    bool makeBuffer(VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer &buffer, VkDeviceMemory &memory,
                    void **mapped, bool zeroed = true);
    // Records with `record` into a fresh command buffer, submits it and waits. False on failure.
    bool submitNow(const std::function<void(VkCommandBuffer)> &record);
    // One command buffer recorded and submitted without waiting for it; `retire` waits for it and frees it.
    struct OneShot {
        VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
        VkFence fence = VK_NULL_HANDLE;
    };
    bool submitLater(const std::function<void(VkCommandBuffer)> &record, OneShot &work);
    void retire(OneShot &work);
    bool submitLocked(const std::function<void(VkCommandBuffer)> &record, OneShot &work); // queueMutex held
    void releaseLocked(OneShot &work);                                                      // queueMutex held
    // Submits under the queue lock.
    VkResult submit(VkCommandBuffer commandBuffer, VkFence fence);
};

// A whole-image barrier for every level (or one level when `level` >= 0).
void imageBarrier(VkCommandBuffer commandBuffer, VkImage image, VkImageLayout from, VkImageLayout to,
                  std::uint32_t levels, int level = -1);

// A host-visible transfer buffer, released with this object; `mapped` is null when it could not be made.
struct StagingBuffer {
    DeviceCore &core;
    VkDeviceSize size = 0;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void *mapped = nullptr;
    StagingBuffer(DeviceCore &core, VkDeviceSize size);
    ~StagingBuffer();
    StagingBuffer(const StagingBuffer &) = delete;
    StagingBuffer &operator=(const StagingBuffer &) = delete;
};

struct TextureImpl {
    std::shared_ptr<DeviceCore> core;
    TextureDescriptor descriptor;
    std::uint32_t levels = 1;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView sampledView = VK_NULL_HANDLE;    // all levels
    VkImageView attachmentView = VK_NULL_HANDLE; // level 0
    VkImageLayout restingLayout = VK_IMAGE_LAYOUT_GENERAL;
    // A shared texture on a device that draws on the processor lies in host memory, rows in order, and is
    // read in place: `mapped` is its level 0 (`rowPitch` bytes a row). It rests in the general layout, the
    // one whose memory the host may read; a barrier into that layout also makes the writes visible to the
    // host. Null for every other texture, read through `readBuffer`.
    std::uint8_t *mapped = nullptr;
    VkDeviceSize rowPitch = 0;
    // What read-backs go through, kept between them (a frame read every 1/24 s would otherwise map, fill
    // and unmap megabytes each time); grown to the largest read, and made smaller again once the reads
    // have long needed much less (`readNeed`).
    std::mutex readMutex;
    std::unique_ptr<StagingBuffer> readBuffer;
    RecentNeed readNeed;
    DeviceCore::OneShot clearing; // the first clear, waited for before the image goes
    ~TextureImpl();
};

struct BufferImpl {
    std::shared_ptr<DeviceCore> core;
    std::size_t length = 0;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void *mapped = nullptr;
    ~BufferImpl();
};

struct PipelineImpl {
    std::shared_ptr<DeviceCore> core;
    RenderPipelineDescriptor descriptor;
    VkPipeline pipeline = VK_NULL_HANDLE;
    ~PipelineImpl();
};

// Host-visible memory for inline bytes; grows by whole chunks, reset when its frame is reused.
struct BytesRing {
    struct Chunk {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        std::uint8_t *mapped = nullptr;
        VkDeviceSize size = 0;
    };
    std::vector<Chunk> chunks;
    std::size_t current = 0;
    VkDeviceSize offset = 0;
};

// What one command buffer records into; recycled through the waiter once the GPU is done with it.
struct FrameContext {
    std::shared_ptr<DeviceCore> core;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    BytesRing ring;
    ~FrameContext();

    // Copies `length` bytes into the ring; false when memory runs out.
    bool allocateBytes(const void *bytes, std::size_t length, VkBuffer &buffer, VkDeviceSize &offset,
                       VkDeviceSize &range);
};

// The queue's waiter thread and its hand-over lists. The thread keeps this state alive itself, so the
// last owner may go away on any thread, the waiter's own included.
struct Waiter {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<CommandBuffer>> inFlight;
    std::vector<std::unique_ptr<FrameContext>> freeFrames;
    std::size_t liveCommandBuffers = 0; // the thread outlives the queue until these are gone
    bool stopping = false;
    std::thread::id threadId;
};

struct CommandBufferImpl {
    std::shared_ptr<DeviceCore> core;
    std::shared_ptr<Waiter> waiter;
    std::unique_ptr<FrameContext> frame;
    std::vector<std::shared_ptr<const void>> retained; // kept until the GPU has finished
    std::vector<CommandBuffer::CompletedHandler> handlers;
    std::vector<std::shared_ptr<Drawable>> drawables;
    bool encoderOpen = false;
    bool committed = false;
    // First misuse; the buffer is then never submitted. Written only by the recording thread until the
    // buffer goes to the waiter (`recordingClosed`), read by the waiter after that: misuse after commit
    // is ignored, the committed buffer is what it was.
    std::string recordingError;
    bool recordingClosed = false;

    std::atomic<CommandBufferStatus> status{CommandBufferStatus::notEnqueued};
    std::string errorText; // written before status becomes final
    mutable std::mutex doneMutex;
    mutable std::condition_variable doneSignal;
    bool done = false;

    void fail(const std::string &reason) {
        if (!recordingClosed && recordingError.empty())
            recordingError = reason;
    }
    template <class T> void retain(const std::shared_ptr<T> &object) { retained.push_back(object); }
};

struct SlotBinding {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceSize offset = 0, range = 0;
};

struct RenderEncoderImpl {
    std::shared_ptr<CommandBuffer> owner;
    std::shared_ptr<Texture> target;
    RenderPipelineState *pipeline = nullptr;
    std::array<SlotBinding, kSlots> vertexBuffers{}, fragmentBuffers{};
    std::array<VkImageView, kSlots> textures{};
    Region scissor;
    std::vector<Region> clip; // empty: no clip
    bool bindingsDirty = true;
    bool ended = false;
    bool lent = false;
};

// The layer's own access to the Vulkan side of its objects; impl() is private to everyone else.
struct GpuInternals {
    template <class Object> static auto &of(const Object &object) { return object.impl(); }
};

} // namespace veltrane::gpu
