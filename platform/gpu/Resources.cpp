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

// A host-visible staging buffer released with this object.
struct Staging {
    DeviceCore &core;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void *mapped = nullptr;
    Staging(DeviceCore &core, VkDeviceSize size) : core(core) {
        core.makeBuffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, buffer, memory,
                        &mapped);
    }
    ~Staging() {
        vkDestroyBuffer(core.device, buffer, nullptr);
        vkFreeMemory(core.device, memory, nullptr);
    }
};

} // namespace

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
    Staging staging(*texture.core, VkDeviceSize(rowBytes) * region.height);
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
    TextureImpl &texture = *impl_;
    const std::size_t pixel = bytesPerPixel(texture.descriptor.format);
    if (texture.descriptor.storage != StorageMode::shared || !bytes ||
        !regionInside(region, texture.descriptor.width, texture.descriptor.height) ||
        bytesPerRow < region.width * pixel)
        return false;
    const std::size_t rowBytes = region.width * pixel;
    Staging staging(*texture.core, VkDeviceSize(rowBytes) * region.height);
    if (!staging.mapped)
        return false;
    const bool copied = texture.core->submitNow([&](VkCommandBuffer commandBuffer) {
        imageBarrier(commandBuffer, texture.image, texture.restingLayout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                     texture.levels, 0);
        VkBufferImageCopy copy{};
        copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        copy.imageOffset = {std::int32_t(region.x), std::int32_t(region.y), 0};
        copy.imageExtent = {region.width, region.height, 1};
        vkCmdCopyImageToBuffer(commandBuffer, texture.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, staging.buffer, 1,
                               &copy);
        imageBarrier(commandBuffer, texture.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, texture.restingLayout,
                     texture.levels, 0);
    });
    if (!copied)
        return false;
    for (std::uint32_t row = 0; row < region.height; ++row)
        std::memcpy(static_cast<std::uint8_t *>(bytes) + row * bytesPerRow,
                    static_cast<const std::uint8_t *>(staging.mapped) + row * rowBytes, rowBytes);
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
