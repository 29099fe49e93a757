#include "Veltrane/export/ExportCanvas.hpp"

#include "base/BeachFailure.hpp"
#include "Veltrane/host/MetalScene.hpp"
#include "Veltrane/host/SceneGPU.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Texture.hpp"

#include <cstring>

namespace veltrane {

SceneCanvas::SceneCanvas(const SceneState &state, SceneLoader *loader, SceneGPU *gpu)
    : scene_(std::make_unique<MetalScene>(state, std::nullopt, loader, gpu)) {}

SceneCanvas::~SceneCanvas() = default;

ExportCanvasFactory SceneCanvas::factory(SceneLoader *loader, SceneGPU *gpu) {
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
    auto &texture = frames_[slot];
    auto &pixels = pixels_[slot];
    if (!texture) {
        try {
            texture = scene_->gpu().makeFrameTexture(width, height);
        } catch (const BeachFailure &) {
            throw BeachFailure("Could not allocate a video frame.");
        }
        pixels = scene_->gpu().device()->makeBuffer(std::size_t(width) * height * 4);
        if (!pixels)
            throw BeachFailure("Could not allocate a video frame.");
    }
    if (texture->width() != width || texture->height() != height)
        throw BeachFailure("Could not connect the video frame to the graphics device.");
    auto drawing = scene_->frame(time, texture, std::move(token), pixels);
    co_await drawing;
}

decltype(MovieFrame::read) SceneCanvas::readFrame(int slot) {
    return [texture = frames_[slot], pixels = pixels_[slot]](std::uint8_t *bgra, std::size_t bytesPerRow) {
        if (!texture || !pixels)
            throw BeachFailure("Could not read the frame back from the graphics device.");
        const std::size_t rowBytes = std::size_t(texture->width()) * 4;
        const auto *rows = static_cast<const std::uint8_t *>(pixels->contents());
        for (std::uint32_t row = 0; row < texture->height(); ++row)
            std::memcpy(bgra + row * bytesPerRow, rows + row * rowBytes, rowBytes);
    };
}

} // namespace veltrane
