#pragma once
// What an export job draws with: the scene host (SceneCanvas) in the application, CPU fakes in tests.
// A canvas keeps `ExportCanvas::slotCount` frames of one size: the writer's slots and one more, so that the job
// draws the next frame while the writer holds its full queue. The job draws frame n into slot n % slotCount once
// the writer has let go of the frame there, and the writer's thread reads the slot. Main thread, except the
// pixels' functions.

#include "SceneSDK/SceneState.hpp"
#include "platform/async/Cancellation.hpp"
#include "platform/media/MovieWriter.hpp"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <memory>

namespace veltrane {

class SceneGPU;
class SceneLoader;
class MetalScene;
namespace gpu {
class Buffer;
class Texture;
} // namespace gpu

class ExportCanvas {
public:
    static constexpr int slotCount = MovieWriter::frameSlots + 1;

    virtual ~ExportCanvas() = default;

    // Renders the frame at scene time `time` and writes it as a PNG file at `file`; no file when cancelled.
    virtual QCoro::Task<> writePNG(std::uint32_t width, std::uint32_t height, std::filesystem::path file, double time,
                                   async::CancellationToken token) = 0;
    // Renders the frame at `time` into `slot` (made at the first use: "Could not allocate a video frame.")
    // and returns once it is drawn. Drawing starts at the call, so the next frame may be started before
    // this one is awaited.
    virtual QCoro::Task<> drawFrame(int slot, std::uint32_t width, std::uint32_t height, double time,
                                    async::CancellationToken token) = 0;
    // `slot`'s pixels for the encoder thread, read where they are; the function holds them.
    virtual decltype(MovieFrame::pixels) readFrame(int slot) = 0;
};

// Makes the canvas of one job for the export state. Throws as MetalScene's constructor does.
using ExportCanvasFactory = std::function<std::unique_ptr<ExportCanvas>(const SceneState &state)>;

// The scene host's canvas: a MetalScene of the state's installed scene, drawing every frame into one
// texture (so each frame resolves only what changed since the last) whose command buffer then copies it
// into its slot's CPU-visible buffer; the encoder thread reads that memory without going back to the
// graphics device.
class SceneCanvas final : public ExportCanvas {
public:
    SceneCanvas(const SceneState &state, SceneLoader *loader = nullptr, SceneGPU *gpu = nullptr);
    ~SceneCanvas() override;

    // The factory of SceneCanvases over `loader` and `gpu` (null: the shared ones).
    static ExportCanvasFactory factory(SceneLoader *loader = nullptr, SceneGPU *gpu = nullptr);

    QCoro::Task<> writePNG(std::uint32_t width, std::uint32_t height, std::filesystem::path file, double time,
                           async::CancellationToken token) override;
    QCoro::Task<> drawFrame(int slot, std::uint32_t width, std::uint32_t height, double time,
                            async::CancellationToken token) override;
    decltype(MovieFrame::pixels) readFrame(int slot) override;

private:
    std::unique_ptr<MetalScene> scene_;
    std::shared_ptr<gpu::Texture> target_;
    std::shared_ptr<gpu::Buffer> pixels_[slotCount];
};

} // namespace veltrane
