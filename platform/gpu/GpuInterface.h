/* The version of the GPU layer's interface that scene plug-ins are built against. Scenes call the C++
 * classes of the shared GPU library (the headers in platform/gpu) directly, so those headers are part of the scene
 * plug-in interface (SceneSDK/VeltraneSceneV1.h); the loader refuses a scene built against another version.
 *
 * Raise it on any change a scene built before would not survive: a public member function removed or its
 * signature changed, a virtual function added or moved, a member added to a class a scene constructs or
 * copies (the descriptors and plain values in GpuTypes.hpp, CommandBuffer.hpp, RenderPipelineState.hpp,
 * Library.hpp), an enumerator renumbered, or a documented behaviour changed. Adding a new non-virtual member
 * function, a new class or a new free function needs no new version. The layouts of the descriptors are
 * pinned by static_asserts in GpuInterface.cpp.
 *
 * C-compatible: the plug-in table's header includes it. */
#ifndef VELTRANE_GPU_INTERFACE_H
#define VELTRANE_GPU_INTERFACE_H

#define VELTRANE_GPU_INTERFACE_VERSION 1u

#ifdef __cplusplus
#include <cstdint>
namespace veltrane::gpu {
// The version the loaded GPU library was built with (VELTRANE_GPU_INTERFACE_VERSION of that build).
std::uint32_t interfaceVersion();
} // namespace veltrane::gpu
#endif

#endif
