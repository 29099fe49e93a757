#pragma once
// The first presentation path: a layer of two CPU-readable BGRA targets whose finished frames are read
// back and handed to the host as images (the host paints them, e.g. with Qt; previews and headless tests
// read them the same way). Owned by the host's view; a drawable keeps its target alive while a command
// buffer that presents it is in flight.
// Threads: setDrawableSize and nextDrawable on any thread (the layer locks its state); the sink and the
// presented handlers run on the queue's waiter thread.

#include "platform/gpu/GpuTypes.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace veltrane::gpu {

class Device;
class Texture;

class Drawable {
public:
    Drawable(std::shared_ptr<struct LayerState> layer, unsigned slot, std::shared_ptr<Texture> texture);
    ~Drawable();

    const std::shared_ptr<Texture> &texture() const { return texture_; }
    // Runs after the frame was handed to the host, on the queue's waiter thread.
    void addPresentedHandler(std::function<void()> handler);

    // Called by the command buffer that presents it once the GPU is done (`drawn` false: it failed).
    void presentFinished(bool drawn);

private:
    std::shared_ptr<struct LayerState> layer_;
    unsigned slot_;
    std::shared_ptr<Texture> texture_;
    std::vector<std::function<void()>> presented_;
    bool finished_ = false;
};

class ImageLayer {
public:
    // Receives each presented frame: `width` * `height` pixels, 4 * `width` bytes per row, B, G, R, A with
    // alpha to be ignored, row 0 at the top. Called on the queue's waiter thread.
    using FrameSink = std::function<void(std::vector<std::uint8_t> bgra, std::uint32_t width, std::uint32_t height)>;

    ImageLayer(std::shared_ptr<Device> device, FrameSink sink);
    ~ImageLayer();

    // Pixels; the targets are remade at the next drawable after a change. 0 by 0 gives no drawables.
    void setDrawableSize(std::uint32_t width, std::uint32_t height);

    // A free target, or null while both are in flight or the size cannot be allocated (every frame).
    std::shared_ptr<Drawable> nextDrawable();

private:
    std::shared_ptr<Device> device_;
    std::shared_ptr<struct LayerState> state_;
};

} // namespace veltrane::gpu
