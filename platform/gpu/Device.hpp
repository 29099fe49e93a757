#pragma once
// The GPU: folds together the Vulkan instance, the physical device (the first one Vulkan lists, software
// lavapipe included), the logical device with its one graphics queue, the single descriptor-set layout every
// pipeline shares (push descriptors), the fixed samplers and the placeholders bound to empty slots.
// Every object the device makes keeps the device's Vulkan state alive, so objects may outlive the Device
// handle itself. Made rarely (once per process in the application).
// Threads: every make* call and limits() may run on any thread, at the same time as each other; the device
// changes no state of its own after it is made.

#include "platform/gpu/GpuTypes.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace veltrane::gpu {

class Buffer;
class CommandQueue;
class Library;
class RenderPipelineState;
class Texture;
struct DeviceCore;
struct PipelineCacheIdentity;
struct RenderPipelineDescriptor;

class Device {
public:
    // The default device. Null when Vulkan 1.3 with push descriptors is not available; `error` says why.
    static std::shared_ptr<Device> makeDefault(std::string *error = nullptr);

    const std::string &name() const;
    // The device draws on the processor's cores (a software rasteriser): its frames cost CPU time.
    bool runsOnCPU() const;
    const Limits &limits() const;

    std::shared_ptr<CommandQueue> makeCommandQueue();

    // Every make* below that can be refused says why in `error` (when given): the limit it met, with the
    // value asked for and the limit, or the device's own failure.

    // Null when a side is 0 or above Limits::maxTextureDimension, no use is declared, or the device has no
    // memory for it.
    std::shared_ptr<Texture> makeTexture(const TextureDescriptor &descriptor, std::string *error = nullptr);

    // CPU-writable memory of `length` bytes (zero-filled, or a copy of `bytes` when given). Null when
    // `length` is 0 or above Limits::maxBufferLength, or the device has no memory for it.
    std::shared_ptr<Buffer> makeBuffer(std::size_t length, const void *bytes = nullptr, std::string *error = nullptr);

    // Reads a shader library file (one per owner, written by the build). Null with `error` when the file
    // is missing or malformed.
    std::shared_ptr<Library> makeLibrary(const std::filesystem::path &path, std::string *error = nullptr);

    // Compiles a pipeline (rare: once per owner and kind). Null with `error` when a function is missing,
    // is of the wrong stage or does not compile.
    std::shared_ptr<RenderPipelineState> makeRenderPipelineState(const RenderPipelineDescriptor &descriptor,
                                                                 std::string *error = nullptr);

    // The pipeline cache every makeRenderPipelineState goes through (PipelineCache.hpp has its file).
    // Which driver and device the cache's data belongs to.
    const PipelineCacheIdentity &pipelineCacheIdentity() const;
    // Adds the pipelines kept in a cache file to the device's cache. False, with the reason, when the file is
    // damaged or was made by another driver or device; the cache is then unchanged.
    bool loadPipelineCache(const std::vector<std::uint8_t> &file, std::string *reason = nullptr);
    // The device's cache as a file's bytes (empty when the driver cannot give its data).
    std::vector<std::uint8_t> pipelineCacheFile() const;

    explicit Device(std::shared_ptr<DeviceCore> core);
    ~Device();

private:
    std::shared_ptr<DeviceCore> core_;
};

// Validation. When the environment variable VELTRANE_GPU_VALIDATION is 1 at device creation, the Khronos
// validation layer is enabled and every warning or error it reports is kept here (and written to stderr).
// A request for validation on a machine without the layer is itself reported here.
std::vector<std::string> validationMessages();
void clearValidationMessages();

} // namespace veltrane::gpu
