/*
 * Draws an export's still or movie frames with a scene of its own. A movie frame is rendered into
 * one texture shared by all frames and copied into its slot's buffer, which readFrame() hands on
 * without copying the pixels. A slot must therefore not be drawn again until the reader has
 * finished with its previous frame.
 */
#include "Veltrane/export/ExportCanvas.hpp"

#include "base/BeachFailure.hpp"
#include "Veltrane/host/MetalScene.hpp"
#include "Veltrane/host/SceneGPU.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Texture.hpp"

namespace veltrane {

SceneCanvas::SceneCanvas(const SceneState &state, SceneLoader *loader, SceneGPU *gpu)
    : scene_(std::make_unique<MetalScene>(state, std::nullopt, loader, gpu)) {}

SceneCanvas::~SceneCanvas() = default;

ExportCanvasFactory SceneCanvas::factory(SceneLoader *loader, SceneGPU *gpu) {
    // Both pointers are captured as they are, so what they point to must outlive the factory's
    // last call.
    return [loader, gpu](const SceneState &state) -> std::unique_ptr<ExportCanvas> {
        return std::make_unique<SceneCanvas>(state, loader, gpu);
    };
}

QCoro::Task<> SceneCanvas::writePNG(std::uint32_t width, std::uint32_t height, std::filesystem::path file,
                                    double time, async::CancellationToken token) {
    auto writing = scene_->writePNG(width, height, std::move(file), time, std::move(token));
    co_await writing;
}

QCoro::Task<> SceneCanvas::drawFrame(int slot, std::uint32_t width, std::uint32_t height, double time,
                                     async::CancellationToken token) {
    auto &pixels = pixels_[slot];
    if (!target_) {
        try {
            target_ = scene_->gpu().makeFrameTexture(width, height);
        } catch (const BeachFailure &) {
            throw BeachFailure("Could not allocate a video frame.");
        }
    }
    // The target keeps the first frame's size and is not made again, so one canvas serves one
    // movie size.
    if (target_->width() != width || target_->height() != height)
        throw BeachFailure("Could not connect the video frame to the graphics device.");
    // Each slot's buffer is made on first use and then reused; 1280 × 720 takes 3,686,400 bytes
    // plus the padding.
    if (!pixels) {
        // With room after the last row for the movie converter's reads past it.
        pixels = scene_->gpu().device()->makeBuffer(std::size_t(width) * height * 4 + framePixelsPadding);
        if (!pixels)
            throw BeachFailure("Could not allocate a video frame.");
    }
    // Frames share the target: the device runs each frame's commands, its copy included, before the
    // next frame's.
    auto drawing = scene_->frame(time, target_, std::move(token), pixels);
    co_await drawing;
}

decltype(MovieFrame::pixels) SceneCanvas::readFrame(int slot) {
    // The buffer handle and width are captured by value, so the writer's thread can call this
    // without touching the canvas's members. A missing buffer throws at that call, not in
    // readFrame().
    return [pixels = pixels_[slot], width = target_ ? target_->width() : 0]() -> FramePixels {
        if (!pixels)
            throw BeachFailure("Could not read the frame back from the graphics device.");
        return {static_cast<const std::uint8_t *>(pixels->contents()), std::size_t(width) * 4, pixels->length()};
    };
}

} // namespace veltrane
