#include "platform/gpu/ImageLayer.hpp"

#include "platform/gpu/Device.hpp"
#include "platform/gpu/RecentNeed.hpp"
#include "platform/gpu/Texture.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace veltrane::gpu {

struct LayerState {
    std::mutex mutex;
    ImageLayer::FrameSink sink;
    std::uint32_t width = 0, height = 0;
    std::array<std::shared_ptr<Texture>, 2> targets;
    std::array<bool, 2> busy{false, false};
    // The size of the last frame handed over, absent while the host holds none it could build on.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> handedOver;
    // Buffers of changed regions, reused once the host lets go of them, each of the size of a frame that
    // needed it; those far larger than the recent frames need are let go of (`poolNeed`).
    std::vector<std::shared_ptr<std::vector<std::uint8_t>>> pool;
    RecentNeed poolNeed;
    // Buffers of whole frames, reused once the host lets go of them: a scene that redraws everything
    // every frame would otherwise have a picture's worth of new pages mapped per frame. Forgotten once a
    // frame of regions is handed over, so they are not kept beside the host's picture.
    std::array<std::shared_ptr<std::vector<std::uint8_t>>, 2> wholeFrames;
    // Whether a slot's target keeps the read buffer of a whole frame; dropped at its next frame of regions.
    std::array<bool, 2> readWhole{false, false};
};

namespace {

constexpr std::size_t pooledBuffers = 3;

// Room a pooled buffer is given beyond the frame that makes it grow: frames whose change varies a little
// reuse it instead of each mapping a new one (well within what `RecentNeed` lets a buffer keep).
std::size_t withRoom(std::size_t bytes) { return bytes + bytes / 4; }

// A free pooled buffer of `bytes` bytes (the smallest free one that is large enough, else the largest free
// one, grown), or a new one. Once the pool's buffers have long been far larger than the frames need, it
// forgets the larger ones (the host lets go of any it holds) and makes new ones at the size the recent
// frames needed. Under the layer's lock.
std::shared_ptr<std::vector<std::uint8_t>> pooledBuffer(LayerState &layer, std::size_t bytes) {
    std::size_t largest = 0;
    for (const auto &buffer : layer.pool)
        largest = std::max(largest, buffer->capacity());
    std::size_t size = bytes;
    if (const auto smaller = layer.poolNeed.use(bytes, largest)) {
        size = *smaller;
        std::erase_if(layer.pool, [&](const auto &buffer) { return buffer->capacity() > 2 * size; });
    }
    std::shared_ptr<std::vector<std::uint8_t>> *fits = nullptr, *grows = nullptr;
    for (auto &buffer : layer.pool) {
        if (buffer.use_count() != 1)
            continue;
        if (buffer->capacity() >= bytes) {
            if (!fits || buffer->capacity() < (*fits)->capacity())
                fits = &buffer;
        } else if (!grows || buffer->capacity() > (*grows)->capacity()) {
            grows = &buffer;
        }
    }
    if (fits) {
        (*fits)->resize(bytes);
        return *fits;
    }
    auto buffer = std::make_shared<std::vector<std::uint8_t>>();
    buffer->reserve(std::max(size, withRoom(bytes)));
    buffer->resize(bytes);
    if (grows)
        *grows = buffer; // in place of the smaller one, which nobody holds
    else if (layer.pool.size() < pooledBuffers)
        layer.pool.push_back(buffer);
    return buffer;
}

// A whole frame's buffer of `bytes` bytes: one the host let go of, or a new one. Under the layer's lock.
std::shared_ptr<std::vector<std::uint8_t>> wholeFrameBuffer(LayerState &layer, std::size_t bytes) {
    for (auto &buffer : layer.wholeFrames)
        if (buffer && buffer.use_count() == 1 && buffer->size() == bytes)
            return buffer;
    auto buffer = std::make_shared<std::vector<std::uint8_t>>(bytes);
    for (auto &kept : layer.wholeFrames)
        if (!kept || kept.use_count() == 1) {
            kept = buffer;
            break;
        }
    return buffer;
}

} // namespace

Drawable::Drawable(std::shared_ptr<LayerState> layer, unsigned slot, std::shared_ptr<Texture> texture)
    : layer_(std::move(layer)), slot_(slot), texture_(std::move(texture)) {}

Drawable::~Drawable() {
    if (!finished_) {
        std::lock_guard lock(layer_->mutex);
        layer_->busy[slot_] = false;
        layer_->handedOver.reset(); // whatever this frame changed never reaches the host
    }
}

void Drawable::addPresentedHandler(std::function<void()> handler) { presented_.push_back(std::move(handler)); }

void Drawable::setChangedRegions(std::vector<Region> regions) { changed_ = std::move(regions); }

void Drawable::presentFinished(bool drawn) {
    if (finished_)
        return;
    finished_ = true;
    const std::uint32_t width = texture_->width(), height = texture_->height();
    ImageLayer::FrameSink sink;
    PresentedFrame frame{width, height, true, {{0, 0, width, height}}, nullptr};
    std::size_t bytes = std::size_t(width) * height * 4;
    bool dropWholeRead = false;
    {
        std::lock_guard lock(layer_->mutex);
        sink = layer_->sink;
        if (changed_ && layer_->handedOver == std::pair(width, height)) {
            frame.whole = false;
            frame.regions = std::move(*changed_);
            bytes = 0;
            for (const Region &region : frame.regions)
                bytes += std::size_t(region.width) * region.height * 4;
            frame.bgra = pooledBuffer(*layer_, bytes);
            layer_->wholeFrames = {};
            dropWholeRead = std::exchange(layer_->readWhole[slot_], false);
        } else if (drawn && sink) {
            // A whole frame becomes the host's picture: it gets a buffer the host alone holds. The target
            // keeps its read buffer for the next whole frame, until a frame of regions.
            frame.bgra = wholeFrameBuffer(*layer_, bytes);
            layer_->readWhole[slot_] = true;
        }
        layer_->handedOver.reset(); // until this frame is
    }
    bool handed = false;
    if (drawn && sink) {
        if (dropWholeRead)
            texture_->releaseReadBuffer();
        handed = frame.regions.empty() || texture_->getRegions(frame.bgra->data(), frame.regions);
        if (handed)
            sink(std::move(frame));
    }
    {
        std::lock_guard lock(layer_->mutex);
        layer_->busy[slot_] = false;
        if (handed)
            layer_->handedOver = std::pair(width, height);
    }
    for (auto &handler : presented_)
        handler();
    presented_.clear();
}

ImageLayer::ImageLayer(std::shared_ptr<Device> device, FrameSink sink)
    : device_(std::move(device)), state_(std::make_shared<LayerState>()) {
    state_->sink = std::move(sink);
}

ImageLayer::~ImageLayer() {
    std::lock_guard lock(state_->mutex);
    state_->sink = nullptr; // frames still in flight are no longer handed over
}

void ImageLayer::setDrawableSize(std::uint32_t width, std::uint32_t height) {
    std::lock_guard lock(state_->mutex);
    if (width == state_->width && height == state_->height)
        return;
    state_->width = width;
    state_->height = height;
    state_->targets = {}; // in-flight drawables keep their own targets alive
}

void ImageLayer::sendWholeFrame() {
    std::lock_guard lock(state_->mutex);
    state_->handedOver.reset();
}

void ImageLayer::releaseSpareBuffers() {
    std::lock_guard lock(state_->mutex);
    for (auto &buffer : state_->wholeFrames)
        if (buffer.use_count() == 1)
            buffer.reset();
    std::erase_if(state_->pool, [](const auto &buffer) { return buffer.use_count() == 1; });
    for (unsigned slot = 0; slot < 2; ++slot) {
        if (state_->busy[slot] || !state_->targets[slot])
            continue;
        state_->targets[slot]->releaseReadBuffer();
        state_->readWhole[slot] = false;
    }
}

std::shared_ptr<Drawable> ImageLayer::nextDrawable() {
    std::lock_guard lock(state_->mutex);
    if (state_->width == 0 || state_->height == 0)
        return nullptr;
    for (unsigned slot = 0; slot < 2; ++slot) {
        if (state_->busy[slot])
            continue;
        if (!state_->targets[slot]) {
            TextureDescriptor descriptor;
            descriptor.format = PixelFormat::bgra8Unorm;
            descriptor.width = state_->width;
            descriptor.height = state_->height;
            descriptor.storage = StorageMode::shared;
            descriptor.usage = renderTarget;
            state_->targets[slot] = device_->makeTexture(descriptor);
            if (!state_->targets[slot])
                return nullptr;
        }
        state_->busy[slot] = true;
        return std::make_shared<Drawable>(state_, slot, state_->targets[slot]);
    }
    return nullptr;
}

} // namespace veltrane::gpu
