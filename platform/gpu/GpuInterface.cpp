#include "platform/gpu/GpuInterface.h"

#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/GpuTypes.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/RenderPipelineState.hpp"

#include <cstddef>

namespace veltrane::gpu {

std::uint32_t interfaceVersion() { return VELTRANE_GPU_INTERFACE_VERSION; }

// Scenes construct and copy these values, compiled against the headers of their own build: a change of
// layout breaks every scene built before. Change a layout only together with VELTRANE_GPU_INTERFACE_VERSION,
// then update the sizes here. (x86-64 and AArch64 Linux, libstdc++ with the C++11 string ABI.)
static_assert(VELTRANE_GPU_INTERFACE_VERSION == 1, "update the pinned layouts below for the new version");
static_assert(sizeof(TextureDescriptor) == 24 && offsetof(TextureDescriptor, usage) == 20);
static_assert(sizeof(Limits) == 40 && offsetof(Limits, bufferOffsetAlignment) == 32);
static_assert(sizeof(ClearColor) == 32);
static_assert(sizeof(Region) == 16);
static_assert(sizeof(BlendDescriptor) == 20);
static_assert(sizeof(RenderPipelineDescriptor) == 104 && offsetof(RenderPipelineDescriptor, blend) == 84);
static_assert(sizeof(RenderPassDescriptor) == 56 && offsetof(RenderPassDescriptor, clearColor) == 24);
static_assert(sizeof(ShaderFunction) == 64);
static_assert(sizeof(PixelFormat) == 4 && sizeof(StorageMode) == 4 && sizeof(BlendFactor) == 4);

} // namespace veltrane::gpu
