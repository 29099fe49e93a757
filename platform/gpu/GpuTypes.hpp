#pragma once
// Plain values shared by every kind of the GPU layer: pixel formats, intended uses, limits and the small
// descriptors objects are made from. No Vulkan type appears here.

#include <cstddef>
#include <cstdint>

namespace veltrane::gpu {

// 8-bit unsigned normalised formats. Bytes in memory are in the order the name gives (bgra8: B, G, R, A).
enum class PixelFormat { bgra8Unorm, rgba8Unorm, rg8Unorm };

// Bytes per pixel of a format.
std::size_t bytesPerPixel(PixelFormat format);

// shared: the CPU may read the texture back (getBytes). private: GPU only.
enum class StorageMode { shared, privateStorage };

// Intended use, declared at creation; a texture used otherwise fails the command buffer that uses it.
enum TextureUsage : unsigned {
    shaderRead = 1u << 0,   // bound as a fragment texture
    renderTarget = 1u << 1, // colour attachment of a render pass
};

struct TextureDescriptor {
    PixelFormat format = PixelFormat::bgra8Unorm;
    std::uint32_t width = 0;  // pixels; 1 … Limits::maxTextureDimension
    std::uint32_t height = 0; // pixels; 1 … Limits::maxTextureDimension
    bool mipmapped = false;   // full chain down to 1 by 1
    StorageMode storage = StorageMode::shared;
    unsigned usage = shaderRead;
};

// What the device can do; filled once when the device is made. Every call a limit can refuse checks it
// itself and returns null (or fails the command buffer) before Vulkan sees the request.
struct Limits {
    std::uint32_t maxTextureDimension = 0; // pixels, width and height alike
    std::size_t maxBufferLength = 0;       // bytes of one Buffer
    std::size_t maxInlineBytes = 0;        // bytes of one setVertexBytes / setFragmentBytes call
    unsigned bufferSlots = 0;              // vertex buffers 0 … bufferSlots − 1, fragment buffers alike
    unsigned textureSlots = 0;             // fragment textures 0 … textureSlots − 1
    std::size_t bufferOffsetAlignment = 0; // bytes; a bound buffer's offset must be a multiple of it
};

struct ClearColor {
    double red = 0, green = 0, blue = 0, alpha = 0;
};

enum class LoadAction { dontCare, load, clear };
enum class StoreAction { dontCare, store };
enum class PrimitiveType { triangle, triangleStrip };
enum class BlendFactor { zero, one, sourceAlpha, oneMinusSourceAlpha };

// A rectangle of pixels, origin at the top-left (row 0 is the top row).
struct Region {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Region &, const Region &) = default;
};

enum class CommandBufferStatus { notEnqueued, committed, completed, error };

} // namespace veltrane::gpu
