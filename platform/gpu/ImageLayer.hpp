#pragma once
// The first presentation path: a layer of two CPU-readable BGRA targets whose finished frames are read
// back and handed to the host as images (the host paints them, e.g. with Qt; previews and headless tests
// read them the same way). Owned by the host's view; a drawable keeps its target alive while a command
// buffer that presents it is in flight. Where a drawable knows what changed since the frame presented
// before it, only that part is read back and handed over; the host keeps the rest of its last picture.
// Threads: setDrawableSize and nextDrawable on any thread (the layer locks its state); the sink and the
// presented handlers run on the queue's waiter thread.

#include "platform/gpu/GpuTypes.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace veltrane::gpu {

class Device;
class Texture;

class Drawable {
public:
    Drawable(std::shared_ptr<struct LayerState> layer, unsigned slot, std::shared_ptr<Texture> texture);
    ~Drawable();

    const std::shared_ptr<Texture> &texture() const { return texture_; }
    // Where this frame differs from the frame presented before it (pixels of the target); only that part
    // is read back. Without a call, or after a frame that did not reach the host, everything is.
    void setChangedRegions(std::vector<Region> regions);
    // Runs after the frame was handed to the host, on the queue's waiter thread.
    void addPresentedHandler(std::function<void()> handler);

    // Called by the command buffer that presents it once the GPU is done (`drawn` false: it failed).
    void presentFinished(bool drawn);

private:
    std::shared_ptr<struct LayerState> layer_;
    unsigned slot_;
    std::shared_ptr<Texture> texture_;
    std::vector<std::function<void()>> presented_;
    std::optional<std::vector<Region>> changed_;
    bool finished_ = false;
};

// A presented frame as the host receives it: the whole frame, or only the regions that changed since the
// frame handed over before it (none when nothing did).
struct PresentedFrame {
    std::uint32_t width = 0, height = 0;
    bool whole = true;
    // The regions read; one covering the frame when `whole`.
    std::vector<Region> regions;
    // The regions' pixels one after the other, each region's rows packed (4 × width bytes apart): B, G, R,
    // A with alpha to be ignored. Pooled by the layer; the host may keep it as long as it likes.
    std::shared_ptr<std::vector<std::uint8_t>> bgra;
};

class ImageLayer {
public:
    // Receives each presented frame, row 0 at the top. Called on the queue's waiter thread.
    using FrameSink = std::function<void(PresentedFrame frame)>;

    ImageLayer(std::shared_ptr<Device> device, FrameSink sink);
    ~ImageLayer();

    // Pixels; the targets are remade at the next drawable after a change. 0 by 0 gives no drawables.
    void setDrawableSize(std::uint32_t width, std::uint32_t height);

    // A free target, or null while both are in flight or the size cannot be allocated (every frame).
    std::shared_ptr<Drawable> nextDrawable();

    // The next frame handed over is whole (the host lost track of the frames before it).
    void sendWholeFrame();

    // Lets go of the buffers kept only so that the next frames need not make them (whole frames' and
    // changed regions' buffers the host does not hold, the read-back buffers of targets not in flight); the
    // next frames make what they need again. For when the frames may stop for a while.
    void releaseSpareBuffers();

private:
    std::shared_ptr<Device> device_;
    std::shared_ptr<struct LayerState> state_;
};

} // namespace veltrane::gpu
