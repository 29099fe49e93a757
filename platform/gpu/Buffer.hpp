#pragma once
// CPU-writable memory the GPU reads as a vertex or fragment buffer: folds together a VkBuffer and its
// host-visible, coherent memory, mapped for its whole life. Made by Device::makeBuffer; stays alive while
// a committed command buffer that binds it is in flight. Writing it while such a command buffer runs
// changes what that frame reads, as on any shared-memory GPU.
// Threads: any; writes to the contents are the caller's to order.

#include <cstddef>
#include <memory>

namespace veltrane::gpu {

struct BufferImpl;

class Buffer : public std::enable_shared_from_this<Buffer> {
public:
    explicit Buffer(std::unique_ptr<BufferImpl> impl);
    ~Buffer();

    std::size_t length() const; // bytes
    void *contents();           // `length` bytes, valid for the buffer's life

private:
    friend struct GpuInternals; // the layer's own files reach the Vulkan side through it
    BufferImpl &impl() const { return *impl_; }
    std::unique_ptr<BufferImpl> impl_;
};

} // namespace veltrane::gpu
