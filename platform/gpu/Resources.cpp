// Textures, buffers, pipelines and shader libraries: the objects a device makes.

#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/RenderPipelineState.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/gpu/VulkanCore.hpp"

#include <cstring>

namespace veltrane::gpu {

TextureImpl::~TextureImpl() {
    if (driverGone())
        return;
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

bool regionInside(const Region &region, std::uint32_t width, std::uint32_t height) {
    return region.width > 0 && region.height > 0 && region.x < width && region.y < height &&
           region.width <= width - region.x && region.height <= height - region.y;
}

// Where the next region starts in a packed read: copies into a buffer start at multiples of four bytes.
constexpr std::size_t packedEnd(std::size_t end) { return (end + 3) & ~std::size_t(3); }

} // namespace

StagingBuffer::StagingBuffer(DeviceCore &core, VkDeviceSize size) : core(core), size(size) {
    core.makeBuffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, buffer, memory, &mapped,
                    false);
}

StagingBuffer::~StagingBuffer() {
    vkDestroyBuffer(core.device, buffer, nullptr);
    vkFreeMemory(core.device, memory, nullptr);
}

bool Texture::replaceRegion(const Region &region, std::uint32_t level, const void *bytes, std::size_t bytesPerRow) {
    TextureImpl &texture = *impl_;
    if (level >= texture.levels || !bytes)
        return false;
    const std::uint32_t width = std::max(1u, texture.descriptor.width >> level);
    const std::uint32_t height = std::max(1u, texture.descriptor.height >> level);
    const std::size_t pixel = bytesPerPixel(texture.descriptor.format);
    if (!regionInside(region, width, height) || bytesPerRow < region.width * pixel)
        return false;
    const std::size_t rowBytes = region.width * pixel;
    StagingBuffer staging(*texture.core, VkDeviceSize(rowBytes) * region.height);
    if (!staging.mapped)
        return false;
    for (std::uint32_t row = 0; row < region.height; ++row)
        std::memcpy(static_cast<std::uint8_t *>(staging.mapped) + row * rowBytes,
                    static_cast<const std::uint8_t *>(bytes) + row * bytesPerRow, rowBytes);
    return texture.core->submitNow([&](VkCommandBuffer commandBuffer) {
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

bool Texture::getBytes(void *bytes, std::size_t bytesPerRow, const Region &region) const {
    const std::size_t rowBytes = region.width * bytesPerPixel(impl_->descriptor.format);
    if (!bytes || bytesPerRow < rowBytes)
        return false;
    return readRegions(&region, 1, [&](const std::uint8_t *packed) {
        for (std::uint32_t row = 0; row < region.height; ++row)
            std::memcpy(static_cast<std::uint8_t *>(bytes) + row * bytesPerRow, packed + row * rowBytes, rowBytes);
    });
}

bool Texture::getRegions(void *bytes, const std::vector<Region> &regions) const {
    if (!bytes)
        return false;
    const std::size_t pixel = bytesPerPixel(impl_->descriptor.format);
    std::size_t total = 0;
    for (const Region &region : regions)
        total = packedEnd(total + std::size_t(region.width) * region.height * pixel);
    return readRegions(regions.data(), regions.size(),
                       [&](const std::uint8_t *packed) { std::memcpy(bytes, packed, total); });
}

void Texture::releaseReadBuffer() const {
    std::lock_guard lock(impl_->readMutex);
    impl_->readBuffer.reset();
}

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
    std::lock_guard lock(texture.readMutex);
    if (!texture.readBuffer || texture.readBuffer->size < offset) {
        texture.readBuffer.reset();
        texture.readBuffer = std::make_unique<StagingBuffer>(*texture.core, offset);
    }
    StagingBuffer &staging = *texture.readBuffer;
    if (!staging.mapped) {
        texture.readBuffer.reset();
        return false;
    }
    const bool copied = texture.core->submitNow([&](VkCommandBuffer commandBuffer) {
        imageBarrier(commandBuffer, texture.image, texture.restingLayout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                     texture.levels, 0);
        vkCmdCopyImageToBuffer(commandBuffer, texture.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, staging.buffer,
                               std::uint32_t(copies.size()), copies.data());
        imageBarrier(commandBuffer, texture.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, texture.restingLayout,
                     texture.levels, 0);
    });
    if (!copied)
        return false;
    take(static_cast<const std::uint8_t *>(staging.mapped));
    return true;
}

BufferImpl::~BufferImpl() {
    if (driverGone())
        return;
    vkDestroyBuffer(core->device, buffer, nullptr);
    vkFreeMemory(core->device, memory, nullptr);
}

Buffer::Buffer(std::unique_ptr<BufferImpl> impl) : impl_(std::move(impl)) {}
Buffer::~Buffer() = default;
std::size_t Buffer::length() const { return impl_->length; }
void *Buffer::contents() { return impl_->mapped; }

PipelineImpl::~PipelineImpl() {
    if (!driverGone())
        vkDestroyPipeline(core->device, pipeline, nullptr);
}

RenderPipelineState::RenderPipelineState(std::unique_ptr<PipelineImpl> impl) : impl_(std::move(impl)) {}
RenderPipelineState::~RenderPipelineState() = default;
PixelFormat RenderPipelineState::colorFormat() const { return impl_->descriptor.colorFormat; }

} // namespace veltrane::gpu
