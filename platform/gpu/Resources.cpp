// Textures, buffers, pipelines and shader libraries: the objects a device makes.

#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/RenderPipelineState.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/gpu/VulkanCore.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace veltrane::gpu {

// Once the driver is gone no Vulkan call may be made, so the handles are simply dropped. Otherwise
// the pending first clear is retired before anything is destroyed, because Vulkan forbids
// destroying an image that a pending command buffer still uses. The views go before the image they
// look into, and the memory goes last, after the image bound to it.
TextureImpl::~TextureImpl() {
    if (driverGone())
        return;
    if (clearing.commandBuffer)
        core->retire(clearing);
    VkDevice device = core->device;
    vkDestroyImageView(device, attachmentView, nullptr);
    vkDestroyImageView(device, sampledView, nullptr);
    vkDestroyImage(device, image, nullptr);
    vkFreeMemory(device, memory, nullptr);
}

Texture::Texture(std::unique_ptr<TextureImpl> impl) : impl_(std::move(impl)) {}
Texture::~Texture() = default;

const TextureDescriptor &Texture::descriptor() const { return impl_->descriptor; }
std::uint32_t Texture::mipmapLevelCount() const { return impl_->levels; }

namespace {

// Compares against what is left after the origin instead of adding origin and size, since a 32-bit
// sum could wrap: with a width of 100, x = 90 and a region width of 4294967290 the sum would be 84
// and pass, while 4294967290 <= 10 fails. The origin tests come first so that the subtractions
// cannot go below zero. Empty regions are refused too, as Vulkan does not allow a copy of zero
// extent.
bool regionInside(const Region &region, std::uint32_t width, std::uint32_t height) {
    return region.width > 0 && region.height > 0 && region.x < width && region.y < height &&
           region.width <= width - region.x && region.height <= height - region.y;
}

// Where the next region starts in a packed read: copies into a buffer start at multiples of four bytes.
constexpr std::size_t packedEnd(std::size_t end) { return (end + 3) & ~std::size_t(3); }

// One axis of a linear-filtered halving from `from` texels to `to`: for each new texel, the first of the two
// texels it reads and the weight of the second, sampled at its centre with the edge clamped.
struct Taps {
    std::vector<std::uint32_t> first;
    std::vector<float> second;
};
// Halving 5 texels to 2 puts the centres at 0.75 and 3.25, so the new texels read 0 and 1 with
// weight 0.75 on the second, then 3 and 4 with weight 0.25. An even side, 4 to 2, gives the weight
// 0.5 throughout, which is the plain mean.
Taps halvingTaps(std::uint32_t from, std::uint32_t to) {
    Taps taps;
    for (std::uint32_t i = 0; i < to; ++i) {
        const double at = std::max(0.0, (i + 0.5) * from / to - 0.5);
        const auto first = std::min(std::uint32_t(at), from - 1);
        taps.first.push_back(first);
        // The last texel has no right neighbour, so its weight is 0; halved() takes that as the
        // sign not to step to a second texel. A side of 1 that stays 1 ends up here.
        taps.second.push_back(first + 1 < from ? float(at - first) : 0.0f);
    }
    return taps;
}

// The next mipmap level of `level` (width × height texels of `pixel` bytes, packed rows).
// Each texel of the next level the rounded mean of the four below it (sides exactly halved). The pixel size
// is a constant where it can be, so the loop has no division and can be vectorised.
template <std::size_t constantPixel = 0>
void halveExactly(const std::uint8_t *level, std::uint32_t width, std::uint32_t nextWidth, std::uint32_t nextHeight,
                  std::uint8_t *next, std::size_t pixel = constantPixel) {
    if constexpr (constantPixel != 0)
        pixel = constantPixel;
    const std::size_t row = std::size_t(width) * pixel, nextRow = std::size_t(nextWidth) * pixel;
    for (std::uint32_t y = 0; y < nextHeight; ++y) {
        const std::uint8_t *top = level + std::size_t(2 * y) * row, *bottom = top + row;
        std::uint8_t *out = next + std::size_t(y) * nextRow;
        for (std::size_t x = 0; x < nextWidth; ++x, out += pixel) {
            const std::size_t left = 2 * x * pixel;
            // The sum is made in int, so four bytes of 255 do not overflow: (1020 + 2) / 4 = 255.
            // Adding 2 rounds halves up, as lround does for the weighted path: 1, 0, 0, 1 gives 4
            // / 4 = 1.
            for (std::size_t c = 0; c < pixel; ++c)
                out[c] = std::uint8_t(
                    (top[left + c] + top[left + pixel + c] + bottom[left + c] + bottom[left + pixel + c] + 2) / 4);
        }
    }
}

// Returns the next level in packed rows, and expects packed rows in `level`. Odd sides round down,
// and a side of 1 stays 1, so an 8 × 1 level becomes 4 × 1 through the weighted path because its
// height is not exactly halved.
std::vector<std::uint8_t> halved(const std::uint8_t *level, std::uint32_t width, std::uint32_t height,
                                 std::size_t pixel) {
    const std::uint32_t nextWidth = std::max(1u, width / 2), nextHeight = std::max(1u, height / 2);
    const Taps across = halvingTaps(width, nextWidth), down = halvingTaps(height, nextHeight);
    std::vector<std::uint8_t> next(std::size_t(nextWidth) * nextHeight * pixel);
    if (width == 2 * nextWidth && height == 2 * nextHeight) {
        // Exact halves (every level of a power-of-two side): each texel the rounded mean of four, the same
        // number the weights below give, in integers.
        if (pixel == 4)
            halveExactly<4>(level, width, nextWidth, nextHeight, next.data());
        else
            halveExactly(level, width, nextWidth, nextHeight, next.data(), pixel);
        return next;
    }
    for (std::uint32_t y = 0; y < nextHeight; ++y) {
        const std::uint8_t *top = level + std::size_t(down.first[y]) * width * pixel;
        // With a weight of 0 the lower row is the upper one again; stepping on regardless would
        // read past the end of the level on its last row. `right` below is guarded the same way at
        // the last column.
        const std::uint8_t *bottom = top + (down.second[y] > 0 ? std::size_t(width) * pixel : 0);
        const float v = down.second[y];
        for (std::uint32_t x = 0; x < nextWidth; ++x) {
            const std::size_t left = std::size_t(across.first[x]) * pixel;
            const std::size_t right = left + (across.second[x] > 0 ? pixel : 0);
            const float u = across.second[x];
            std::uint8_t *out = &next[(std::size_t(y) * nextWidth + x) * pixel];
            for (std::size_t c = 0; c < pixel; ++c) {
                // Blends along x in both rows first, then along y between the two results. The
                // weights lie between 0 and 1, so the value stays within the range of the four
                // bytes and fits back into one.
                const float upper = top[left + c] + u * (top[right + c] - top[left + c]);
                const float lower = bottom[left + c] + u * (bottom[right + c] - bottom[left + c]);
                out[c] = std::uint8_t(std::lround(upper + v * (lower - upper)));
            }
        }
    }
    return next;
}

} // namespace

// Usable as source and as destination of a transfer, so the same type serves uploads and
// read-backs. Failure shows as a null `mapped`, which callers test before they touch the memory.
StagingBuffer::StagingBuffer(DeviceCore &core, VkDeviceSize size) : core(core), size(size) {
    core.makeBuffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, buffer, memory, &mapped,
                    false);
}

// Does not wait for the GPU: a copy using the buffer must have finished, which is why the users
// here go through submitNow before they let the buffer go.
StagingBuffer::~StagingBuffer() {
    vkDestroyBuffer(core.device, buffer, nullptr);
    vkFreeMemory(core.device, memory, nullptr);
}

// Writes one level and leaves the others as they were; smaller levels are not remade from it. The
// bytes pass through a temporary staging buffer that lives until the copy is done. Returns false
// without submitting on a bad level, region or row length, or when no staging memory can be had.
bool Texture::replaceRegion(const Region &region, std::uint32_t level, const void *bytes, std::size_t bytesPerRow) {
    TextureImpl &texture = *impl_;
    if (level >= texture.levels || !bytes)
        return false;
    // The level was checked against the level count first, which keeps the shift in range. A width
    // of 5 gives 5, 2, 1 for levels 0 to 2, and the maximum stops the shorter side of a long
    // texture from reaching 0.
    const std::uint32_t width = std::max(1u, texture.descriptor.width >> level);
    const std::uint32_t height = std::max(1u, texture.descriptor.height >> level);
    const std::size_t pixel = bytesPerPixel(texture.descriptor.format);
    if (!regionInside(region, width, height) || bytesPerRow < region.width * pixel)
        return false;
    const std::size_t rowBytes = region.width * pixel;
    StagingBuffer staging(*texture.core, VkDeviceSize(rowBytes) * region.height);
    if (!staging.mapped)
        return false;
    // Closes the gaps between the caller's rows, because the copy below leaves the buffer's row
    // length at 0, which Vulkan reads as tightly packed. For 3 texels of 4 bytes with rows 16
    // apart, row 1 is read at 16 and written at 12.
    for (std::uint32_t row = 0; row < region.height; ++row)
        std::memcpy(static_cast<std::uint8_t *>(staging.mapped) + row * rowBytes,
                    static_cast<const std::uint8_t *>(bytes) + row * bytesPerRow, rowBytes);
    return texture.core->submitNow([&](VkCommandBuffer commandBuffer) {
        // Starting from the resting layout, not from an undefined one, keeps the texels outside
        // the region. The second barrier puts the level back, since later uses expect to find the
        // image in its resting layout.
        imageBarrier(commandBuffer, texture.image, texture.restingLayout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                     texture.levels, int(level));
        VkBufferImageCopy copy{};
        copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
        copy.imageOffset = {std::int32_t(region.x), std::int32_t(region.y), 0};
        copy.imageExtent = {region.width, region.height, 1};
        vkCmdCopyBufferToImage(commandBuffer, staging.buffer, texture.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                               &copy);
        imageBarrier(commandBuffer, texture.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, texture.restingLayout,
                     texture.levels, int(level));
    });
}

namespace {

// The levels of a mipmapped texture: as many as halving its longer side takes to reach 1, plus level 0.
std::uint32_t mipmapLevels(std::uint32_t width, std::uint32_t height) {
    // Division rounds down just as the shifts in packedLevels do: 5 × 3 counts 5, 2, 1 and has
    // three levels. A side of 1 has one.
    std::uint32_t levels = 1;
    for (std::uint32_t side = std::max(width, height); side > 1; side /= 2)
        ++levels;
    return levels;
}

// Every level packed one after the other, each starting at a multiple of four bytes; `total` is the end.
std::vector<VkBufferImageCopy> packedLevels(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                                            std::size_t pixel, VkDeviceSize &total) {
    std::vector<VkBufferImageCopy> copies;
    total = 0;
    for (std::uint32_t level = 0; level < levels; ++level) {
        VkBufferImageCopy copy{};
        copy.bufferOffset = total;
        copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
        copy.imageExtent = {std::max(1u, width >> level), std::max(1u, height >> level), 1};
        copies.push_back(copy);
        // The end is rounded up after the last level as well, so `total` may include trailing
        // padding. At one byte a texel, 5 × 3 takes 15 bytes, level 1 (2 × 1) starts at 16, level
        // 2 (1 × 1) at 20, and the total is 24.
        total = packedEnd(total + std::size_t(copy.imageExtent.width) * copy.imageExtent.height * pixel);
    }
    return copies;
}

// Fills `packed` (laid out as `copies`) from level 0 (`bytes`, rows `bytesPerRow` apart), each further level
// made from a copy of the one above in ordinary memory (`packed` may be slow to read); only two levels are
// held at a time.
void fillLevels(std::uint8_t *packed, const std::vector<VkBufferImageCopy> &copies, const void *bytes,
                std::size_t bytesPerRow, std::size_t pixel) {
    // `copies` must hold at least level 0, which packedLevels places at offset 0; that is why the
    // rows are written from the start of `packed`.
    const std::uint32_t width = copies[0].imageExtent.width, height = copies[0].imageExtent.height;
    const std::size_t rowBytes = width * pixel;
    for (std::uint32_t row = 0; row < height; ++row)
        std::memcpy(packed + row * rowBytes, static_cast<const std::uint8_t *>(bytes) + row * bytesPerRow, rowBytes);
    std::vector<std::uint8_t> above;
    for (std::uint32_t level = 1; level < copies.size(); ++level) {
        const VkExtent3D size = copies[level - 1].imageExtent;
        const std::uint8_t *from = level == 1 ? static_cast<const std::uint8_t *>(bytes) : above.data();
        // halved() wants packed rows. When the caller's rows have gaps, level 0 is taken back once
        // from `packed`, where they are already closed; otherwise the caller's bytes are read
        // directly and no copy is made.
        if (level == 1 && bytesPerRow != rowBytes) {
            above.assign(packed, packed + rowBytes * height);
            from = above.data();
        }
        std::vector<std::uint8_t> next = halved(from, size.width, size.height, pixel);
        std::memcpy(packed + copies[level].bufferOffset, next.data(), next.size());
        // Must come after halved() has returned, since `from` points into `above` from level 2 on.
        // Moving hands over the storage without copying the level.
        above = std::move(next);
    }
}

// Copies every level packed in `staging` (as `copies` place them) into the texture, and waits.
bool uploadLevels(TextureImpl &texture, const StagingBuffer &staging, const std::vector<VkBufferImageCopy> &copies) {
    return texture.core->submitNow([&](VkCommandBuffer commandBuffer) {
        imageBarrier(commandBuffer, texture.image, texture.restingLayout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                     texture.levels);
        vkCmdCopyBufferToImage(commandBuffer, staging.buffer, texture.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                               std::uint32_t(copies.size()), copies.data());
        imageBarrier(commandBuffer, texture.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, texture.restingLayout,
                     texture.levels);
    });
}

} // namespace

// The length mipmapChain returns for the same size and format, with padding, found by laying out
// the levels without touching any pixels.
std::size_t mipmapChainLength(std::uint32_t width, std::uint32_t height, PixelFormat format) {
    VkDeviceSize total = 0;
    packedLevels(width, height, mipmapLevels(width, height), bytesPerPixel(format), total);
    return std::size_t(total);
}

// Works in ordinary memory without a device, so a chain can be made ahead and handed to
// replaceAllLevels later. That call accepts it for a texture of the same size and format that has
// the full number of levels. Bad input gives an empty vector.
std::vector<std::uint8_t> mipmapChain(const void *bytes, std::size_t bytesPerRow, std::uint32_t width,
                                      std::uint32_t height, PixelFormat format) {
    const std::size_t pixel = bytesPerPixel(format);
    if (!bytes || width == 0 || height == 0 || bytesPerRow < width * pixel)
        return {};
    VkDeviceSize total = 0;
    const auto copies = packedLevels(width, height, mipmapLevels(width, height), pixel, total);
    // Starts as zeros, so the padding between levels has a fixed value and equal images give equal
    // bytes.
    std::vector<std::uint8_t> packed(total);
    fillLevels(packed.data(), copies, bytes, bytesPerRow, pixel);
    return packed;
}

bool Texture::replaceAllLevels(const void *packed, std::size_t length) {
    TextureImpl &texture = *impl_;
    VkDeviceSize total = 0;
    const auto copies = packedLevels(texture.descriptor.width, texture.descriptor.height, texture.levels,
                                     bytesPerPixel(texture.descriptor.format), total);
    // The length must match to the byte, trailing padding included, and it follows the texture's
    // own level count: a 5 × 3 texture of 4-byte texels takes 60 + 8 + 4 = 72 bytes with three
    // levels but 60 with one. The content itself is not checked, so the caller answers for format
    // and order.
    if (!packed || length != total)
        return false;
    StagingBuffer staging(*texture.core, total);
    if (!staging.mapped)
        return false;
    std::memcpy(staging.mapped, packed, length);
    return uploadLevels(texture, staging, copies);
}

// Builds the chain straight in the staging memory, sparing the extra copy that mipmapChain
// followed by replaceAllLevels would need. A texture with one level just gets level 0.
bool Texture::replaceWithMipmaps(const void *bytes, std::size_t bytesPerRow) {
    TextureImpl &texture = *impl_;
    const std::size_t pixel = bytesPerPixel(texture.descriptor.format);
    const std::uint32_t width = texture.descriptor.width, height = texture.descriptor.height;
    if (!bytes || bytesPerRow < width * pixel)
        return false;
    VkDeviceSize total = 0;
    const auto copies = packedLevels(width, height, texture.levels, pixel, total);
    StagingBuffer staging(*texture.core, total);
    if (!staging.mapped)
        return false;
    fillLevels(static_cast<std::uint8_t *>(staging.mapped), copies, bytes, bytesPerRow, pixel);
    return uploadLevels(texture, staging, copies);
}

// Reads level 0, directly where the image's memory is mapped and through a GPU copy otherwise.
// Both ways check the region themselves and write rows `bytesPerRow` apart, leaving the gaps
// between them untouched.
bool Texture::getBytes(void *bytes, std::size_t bytesPerRow, const Region &region) const {
    const std::size_t rowBytes = region.width * bytesPerPixel(impl_->descriptor.format);
    if (!bytes || bytesPerRow < rowBytes)
        return false;
    if (impl_->mapped)
        return readInPlace(region, static_cast<std::uint8_t *>(bytes), bytesPerRow);
    return readRegions(&region, 1, [&](const std::uint8_t *packed) {
        for (std::uint32_t row = 0; row < region.height; ++row)
            std::memcpy(static_cast<std::uint8_t *>(bytes) + row * bytesPerRow, packed + row * rowBytes, rowBytes);
    });
}

// Packs the regions one after the other, each with tight rows and a start at a multiple of four: a
// first region of 3 bytes puts the second at 4. `bytes` must have room for the rounded end of the
// last region too, as the copying path writes up to there. An empty list returns false. In the
// mapped path, regions ahead of a bad one have already been written when it fails.
bool Texture::getRegions(void *bytes, const std::vector<Region> &regions) const {
    if (!bytes)
        return false;
    const std::size_t pixel = bytesPerPixel(impl_->descriptor.format);
    std::size_t total = 0;
    for (const Region &region : regions) {
        if (impl_->mapped &&
            !readInPlace(region, static_cast<std::uint8_t *>(bytes) + total, std::size_t(region.width) * pixel))
            return false;
        // Has to advance exactly as the offsets in readRegions do, because the copying path hands
        // its packed buffer over in one memcpy.
        total = packedEnd(total + std::size_t(region.width) * region.height * pixel);
    }
    if (impl_->mapped)
        return !regions.empty();
    return readRegions(regions.data(), regions.size(),
                       [&](const std::uint8_t *packed) { std::memcpy(bytes, packed, total); });
}

// Takes the lock so that a read in progress on another thread keeps its buffer until it is done.
// The next copying read makes a new one.
void Texture::releaseReadBuffer() const {
    std::lock_guard lock(impl_->readMutex);
    impl_->readBuffer.reset();
}

// Waits for nothing but the first clear; drawing into the texture must have finished before the
// call, or the bytes may be half drawn.
bool Texture::readInPlace(const Region &region, std::uint8_t *bytes, std::size_t bytesPerRow) const {
    TextureImpl &texture = *impl_;
    if (!regionInside(region, texture.descriptor.width, texture.descriptor.height))
        return false;
    const std::size_t pixel = bytesPerPixel(texture.descriptor.format), rowBytes = region.width * pixel;
    std::lock_guard lock(texture.readMutex);
    // A texture nothing drew into yet holds its first clear, once that is done.
    if (texture.clearing.commandBuffer)
        texture.core->retire(texture.clearing);
    // Rows in the image lie `rowPitch` apart, a distance the driver chooses and which may be more
    // than the width times the pixel size.
    const std::uint8_t *from = texture.mapped + region.y * texture.rowPitch + region.x * pixel;
    for (std::uint32_t row = 0; row < region.height; ++row)
        std::memcpy(bytes + row * bytesPerRow, from + row * texture.rowPitch, rowBytes);
    return true;
}

// Copies the regions of level 0 into a read buffer kept between calls and passes them to `take`,
// which runs only after the copy has succeeded. Every region is checked before anything is
// submitted, so one bad region fails the whole read. Needs shared storage.
bool Texture::readRegions(const Region *regions, std::size_t count,
                          const std::function<void(const std::uint8_t *packed)> &take) const {
    TextureImpl &texture = *impl_;
    const std::size_t pixel = bytesPerPixel(texture.descriptor.format);
    if (texture.descriptor.storage != StorageMode::shared || count == 0)
        return false;
    std::vector<VkBufferImageCopy> copies;
    copies.reserve(count);
    VkDeviceSize offset = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Region &region = regions[i];
        if (!regionInside(region, texture.descriptor.width, texture.descriptor.height))
            return false;
        VkBufferImageCopy copy{};
        copy.bufferOffset = offset;
        copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        copy.imageOffset = {std::int32_t(region.x), std::int32_t(region.y), 0};
        copy.imageExtent = {region.width, region.height, 1};
        copies.push_back(copy);
        offset = packedEnd(offset + VkDeviceSize(region.width) * region.height * pixel);
    }
    // Held until `take` has returned, because all reads of this texture share one buffer and a
    // second read would overwrite the bytes being taken.
    std::lock_guard lock(texture.readMutex);
    // Tells the tracker what this read needs and what is held. A value coming back asks for a
    // buffer of that size instead, and the maximum below keeps it large enough for this read: a
    // need of 72 with an answer of 64 still allocates 72.
    const std::optional<std::size_t> smaller =
        texture.readNeed.use(offset, texture.readBuffer ? texture.readBuffer->size : 0);
    if (!texture.readBuffer || texture.readBuffer->size < offset || smaller) {
        // Frees the old buffer before making the new one, so the two never take up memory
        // together.
        texture.readBuffer.reset();
        texture.readBuffer = std::make_unique<StagingBuffer>(*texture.core, std::max<VkDeviceSize>(offset, smaller.value_or(0)));
    }
    StagingBuffer &staging = *texture.readBuffer;
    if (!staging.mapped) {
        // A buffer without mapped memory is not kept; otherwise later reads that fit its size
        // would find it and fail as well.
        texture.readBuffer.reset();
        return false;
    }
    const bool copied = texture.core->submitNow([&](VkCommandBuffer commandBuffer) {
        imageBarrier(commandBuffer, texture.image, texture.restingLayout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                     texture.levels, 0);
        vkCmdCopyImageToBuffer(commandBuffer, texture.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, staging.buffer,
                               std::uint32_t(copies.size()), copies.data());
        // Reading also ends in the resting layout, so draws that follow can sample or render as if
        // no read had happened.
        imageBarrier(commandBuffer, texture.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, texture.restingLayout,
                     texture.levels, 0);
    });
    if (!copied)
        return false;
    take(static_cast<const std::uint8_t *>(staging.mapped));
    return true;
}

// Like the pipeline's destructor below, this does not wait, so the GPU must be done with the
// object by now. Freeing the memory also ends its mapping.
BufferImpl::~BufferImpl() {
    if (driverGone())
        return;
    vkDestroyBuffer(core->device, buffer, nullptr);
    vkFreeMemory(core->device, memory, nullptr);
}

Buffer::Buffer(std::unique_ptr<BufferImpl> impl) : impl_(std::move(impl)) {}
Buffer::~Buffer() = default;
std::size_t Buffer::length() const { return impl_->length; }
// The mapped memory itself, not a copy, so the pointer must not be used after the Buffer is gone.
void *Buffer::contents() { return impl_->mapped; }

PipelineImpl::~PipelineImpl() {
    if (!driverGone())
        vkDestroyPipeline(core->device, pipeline, nullptr);
}

RenderPipelineState::RenderPipelineState(std::unique_ptr<PipelineImpl> impl) : impl_(std::move(impl)) {}
RenderPipelineState::~RenderPipelineState() = default;
// The format the pipeline was described with; under dynamic rendering it must match that of the
// attachment drawn into.
PixelFormat RenderPipelineState::colorFormat() const { return impl_->descriptor.colorFormat; }

} // namespace veltrane::gpu
