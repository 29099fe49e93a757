#include "platform/gpu/ImageLayer.hpp"

#include "platform/gpu/Device.hpp"
#include "platform/gpu/Texture.hpp"

#include <array>

namespace veltrane::gpu {

struct LayerState {
    std::mutex mutex;
    ImageLayer::FrameSink sink;
    std::uint32_t width = 0, height = 0;
    std::array<std::shared_ptr<Texture>, 2> targets;
    std::array<bool, 2> busy{false, false};
};

Drawable::Drawable(std::shared_ptr<LayerState> layer, unsigned slot, std::shared_ptr<Texture> texture)
    : layer_(std::move(layer)), slot_(slot), texture_(std::move(texture)) {}

Drawable::~Drawable() {
    if (!finished_) {
        std::lock_guard lock(layer_->mutex);
        layer_->busy[slot_] = false;
    }
}

void Drawable::addPresentedHandler(std::function<void()> handler) { presented_.push_back(std::move(handler)); }

void Drawable::presentFinished(bool drawn) {
    if (finished_)
        return;
    finished_ = true;
    ImageLayer::FrameSink sink;
    {
        std::lock_guard lock(layer_->mutex);
        sink = layer_->sink;
    }
    if (drawn && sink) {
        const std::uint32_t width = texture_->width(), height = texture_->height();
        std::vector<std::uint8_t> bgra(std::size_t(width) * height * 4);
        if (texture_->getBytes(bgra.data(), std::size_t(width) * 4, {0, 0, width, height}))
            sink(std::move(bgra), width, height);
    }
    {
        std::lock_guard lock(layer_->mutex);
        layer_->busy[slot_] = false;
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
