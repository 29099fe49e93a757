#pragma once
// A 2D image: folds together a VkImage, its memory and its views (all levels for sampling, level 0 as a
// colour attachment). The layer tracks its layout: between uses it rests in the layout its usage implies
// and every pass moves it there and back. Made by Device::makeTexture; stays alive while a committed
// command buffer that uses it is in flight.
// Threads: any. replaceRegion and getBytes take the device's queue lock; the caller orders them against
// command buffers that draw into the same texture.

#include "platform/gpu/GpuTypes.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace veltrane::gpu {

struct TextureImpl;

class Texture : public std::enable_shared_from_this<Texture> {
public:
    explicit Texture(std::unique_ptr<TextureImpl> impl);
    ~Texture();

    // Read-only copy of what the texture was made from.
    const TextureDescriptor &descriptor() const;
    std::uint32_t width() const { return descriptor().width; }
    std::uint32_t height() const { return descriptor().height; }
    PixelFormat pixelFormat() const { return descriptor().format; }
    std::uint32_t mipmapLevelCount() const;

    // Copies `bytes` (rows `bytesPerRow` apart, row 0 at the top) into `region` of mipmap level `level`.
    // Runs at once and waits for the GPU; work committed earlier that uses the texture comes first.
    // False when the region or level lies outside the texture or `bytesPerRow` is too small.
    [[nodiscard]] bool replaceRegion(const Region &region, std::uint32_t level, const void *bytes,
                                     std::size_t bytesPerRow);
    // Copies `bytes` (the whole of level 0, rows `bytesPerRow` apart) into level 0 and makes every further
    // level from the one above on the processor, as BlitCommandEncoder::generateMipmaps does on the device:
    // each texel the linear-filtered sample at its centre, each channel on its own. One transfer; runs at
    // once and waits, like replaceRegion. Where the device draws on the processor its blits are compiled
    // the first time they run, which costs far more than these levels. False when `bytesPerRow` is too
    // small. Any thread.
    [[nodiscard]] bool replaceWithMipmaps(const void *bytes, std::size_t bytesPerRow);
    // Copies every level from `packed`, laid out as mipmapChain lays them out (level 0 first), in one
    // transfer; runs at once and waits, like replaceRegion. False when `length` is not that layout's length
    // for this texture. Any thread.
    [[nodiscard]] bool replaceAllLevels(const void *packed, std::size_t length);

    // Copies `region` of level 0 into `bytes` (rows `bytesPerRow` apart). Only for shared storage; waits
    // for the GPU. Call it after the command buffer that drew the texture has completed. False on a
    // private texture, a region outside the texture or a GPU failure. Any thread.
    [[nodiscard]] bool getBytes(void *bytes, std::size_t bytesPerRow, const Region &region) const;
    // Copies each of `regions` of level 0 into `bytes` in one transfer: the regions one after the other, each
    // starting at a multiple of four bytes, its rows packed (width × pixel bytes apart). Same rules as
    // getBytes; false when any region lies outside the texture.
    [[nodiscard]] bool getRegions(void *bytes, const std::vector<Region> &regions) const;
    // Reads go through a host buffer the texture keeps between them, grown to the largest read (except on a
    // device that draws on the processor, where a target that is not sampled is read where it lies); this
    // frees it until the next read (after a large read that will not come again soon).
    void releaseReadBuffer() const;

private:
    // Copies `region` out of a texture the host reads in place into `bytes` (rows `bytesPerRow` apart).
    bool readInPlace(const Region &region, std::uint8_t *bytes, std::size_t bytesPerRow) const;
    // Copies `regions` into the kept host buffer and hands its start to `take`, under the read lock.
    bool readRegions(const Region *regions, std::size_t count,
                     const std::function<void(const std::uint8_t *packed)> &take) const;
    friend struct GpuInternals; // the layer's own files reach the Vulkan side through it
    TextureImpl &impl() const { return *impl_; }
    std::unique_ptr<TextureImpl> impl_;
};

// Every level of a mipmapped `width` × `height` texture of `format`, made from level 0 (`bytes`, rows
// `bytesPerRow` apart) on the processor as replaceWithMipmaps makes them, packed one after another: each
// level's rows without padding, each level starting at a multiple of four bytes. Empty when `bytesPerRow`
// is too small.
std::vector<std::uint8_t> mipmapChain(const void *bytes, std::size_t bytesPerRow, std::uint32_t width,
                                      std::uint32_t height, PixelFormat format);
// The length of that layout.
std::size_t mipmapChainLength(std::uint32_t width, std::uint32_t height, PixelFormat format);

} // namespace veltrane::gpu
