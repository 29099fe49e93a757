#pragma once
// The queue every frame is committed on: folds together the device's VkQueue, a pool of per-frame
// recording state (command pool, command buffer, fence, inline-bytes ring) and the waiter thread that
// waits on fences and runs completed handlers. Command buffers run in commit order.
// Made rarely; its waiter keeps running while a command buffer made from it exists, so a buffer
// committed after the queue was dropped still completes.
//
// Threads: makeCommandBuffer may run on any thread. Each command buffer is then used as its header says.

#include <memory>

namespace veltrane::gpu {

class CommandBuffer;
struct DeviceCore;
struct Waiter;

class CommandQueue {
public:
    explicit CommandQueue(std::shared_ptr<DeviceCore> core);
    ~CommandQueue();

    // A new command buffer, ready for encoders (every frame). Null only when the device is out of memory.
    std::shared_ptr<CommandBuffer> makeCommandBuffer();
    // Lets go of the recording state kept for the next command buffers (each with its command pool and
    // inline-bytes ring): a spell of many buffers in flight (an export beside the desktop) leaves more
    // than the frames after it need, and the next buffers make what they need again. Any thread; rare.
    void releaseSpareFrames();

private:
    std::shared_ptr<DeviceCore> core_;
    std::shared_ptr<Waiter> waiter_;
};

} // namespace veltrane::gpu
