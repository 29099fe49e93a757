#pragma once
// The GPU objects every hosted scene draws with, made once per process by the first hosted scene: the
// device, the one command queue, the application's sprite and antialias pipelines, the sample-icon
// texture and the water-caustics texture. A failure to make them is remembered and handed to every later
// scene; the set-up is never retried. Never released. The application starts making them on a worker
// thread at launch (prepareShared), while the main thread verifies bundles and builds its windows.

#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/RenderPipelineState.hpp"
#include "platform/gpu/Texture.hpp"

#include <QColorSpace>
#include <QImage>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <atomic>
#include <mutex>
#include <vector>

namespace veltrane {

class SceneGPU {
public:
    // The shared instance, made on the first read (main thread; concurrent first reads are safe).
    // Throws the error of that one construction on every read when it failed.
    static SceneGPU &shared();
    // The shared set-up was tried and failed: every scene fails alike. Does not start the set-up.
    static bool sharedFailed();
    // Makes the shared instance on the calling thread unless it is made or being made (any thread); a
    // failure is kept for the first read.
    static void prepareShared();
    // Writes the shared instance's pipeline cache when the instance exists (any thread).
    static void saveSharedPipelineCache();
    // Calls `done` on the queue's waiter thread once the driver has freed the pipelines destroyed before
    // this call; does nothing while the shared instance is not made (any thread). Lavapipe frees a
    // pipeline that drew only at the queue's next submission, so the pipelines of a scene that went
    // (a closed browser's preview, an export's scenes) stay in memory until another frame is submitted,
    // which can be seconds later. Two empty command buffers go to the queue: the second completes only
    // after the driver has finished submitting the first, and with it freeing those pipelines. The
    // queue's spare recording state goes too (`CommandQueue::releaseSpareFrames`).
    static void afterDriverReleases(std::function<void()> done);

    // Where the shared instance keeps its compiled pipelines between launches: Caches/PipelineCache.
    static std::filesystem::path defaultPipelineCachePath();

    // The application's shader library: Contents/Resources/default.shaderlib beside the program's folder.
    static std::filesystem::path defaultLibraryPath();

    // Builds the device, queue and library, then compiles the sprite and antialias pipelines on threads of
    // their own while it draws the sample icon and uploads the caustics; last it has the driver compile the
    // first frame's antialias pass ahead, on stand-ins, without waiting (the destructor waits for it). With `pipelineCache`, the device
    // first takes the pipelines kept in that file (a damaged file or one of another device is ignored).
    // Throws BeachFailure "The graphics device or the shared shaders are unavailable." without a device, queue or library;
    // a pipeline that does not compile throws the GPU layer's own error text (std::runtime_error, the
    // sprites' before the antialias'); the textures throw their own BeachFailure.
    explicit SceneGPU(const std::filesystem::path &library = defaultLibraryPath(),
                      std::filesystem::path pipelineCache = {});
    ~SceneGPU();

    // Writes the device's pipeline cache to the file given at construction (atomically), unless nothing
    // was compiled since it was read. False when the write failed (logged); true without a file.
    bool savePipelineCache();

    const std::shared_ptr<gpu::Device> &device() const { return device_; }
    const std::shared_ptr<gpu::CommandQueue> &queue() const { return queue_; }
    // "actorVertex" + "actorFragment", BGRA, premultiplied blending (one, one minus source alpha).
    const std::shared_ptr<gpu::RenderPipelineState> &sprites() const { return sprites_; }
    // "sceneVertex" + "edgeAntialiasFragment", BGRA, no blending.
    const std::shared_ptr<gpu::RenderPipelineState> &antialias() const { return antialias_; }
    const std::shared_ptr<gpu::Texture> &sampleIcon() const { return sampleIcon_; } // 256², RGBA, premultiplied
    const std::shared_ptr<gpu::Texture> &caustics() const { return caustics_; }     // 512², RGBA, tiles

    // 256 by 256 RGBA, premultiplied, drawn on the CPU. Throws "Could not prepare sample icons.".
    static std::shared_ptr<gpu::Texture> makeSampleIcon(gpu::Device &device);
    // Throws "Could not allocate the water caustics.".
    static std::shared_ptr<gpu::Texture> makeCaustics(gpu::Device &device);

    // A CPU-readable BGRA render target of `width` by `height` pixels (main thread).
    // Throws "Could not allocate a frame on the graphics device." when the device refuses it (a zero or oversize side).
    std::shared_ptr<gpu::Texture> makeFrameTexture(std::uint32_t width, std::uint32_t height) const;

private:
    void compileAntialiasAhead();

    std::filesystem::path pipelineCache_;
    std::mutex cacheMutex_;
    std::vector<std::uint8_t> cacheWritten_; // the file as last read or written
    std::shared_ptr<gpu::Device> device_;
    std::shared_ptr<gpu::CommandQueue> queue_;
    std::shared_ptr<gpu::RenderPipelineState> sprites_, antialias_;
    std::shared_ptr<gpu::CommandBuffer> compilingAhead_; // waited for at destruction
    std::shared_ptr<gpu::Texture> sampleIcon_, caustics_;
};

// A value set once, on first read, to what its factory made or to the error it threw; either outcome
// stays for the life of the holder. SceneGPU::shared is one of these.
class SceneGPUOnce {
public:
    using Factory = std::function<std::unique_ptr<SceneGPU>()>;
    explicit SceneGPUOnce(Factory factory) : factory_(std::move(factory)) {}

    SceneGPU &get();
    // The set-up ran and failed; asking does not start it.
    bool failed() const { return failed_; }
    // The value when it is made (never starts or waits for the set-up).
    SceneGPU *made() const { return made_ ? value_.get() : nullptr; }

private:
    Factory factory_;
    std::once_flag once_;
    std::unique_ptr<SceneGPU> value_;
    std::exception_ptr failure_;
    std::atomic<bool> failed_{false}, made_{false};
};

// The scene host's one sRGB colour space, made on first use and kept: read-back frames carry it.
const QColorSpace &sceneColorSpace();

// Reads a finished BGRA frame texture back into an image with alpha ignored (Format_RGB32, sRGB, row 0 at
// the top). Any thread, after the GPU has finished the frame. Throws "Could not read the frame back from the graphics device.".
QImage makeFrameImage(const gpu::Texture &texture);

} // namespace veltrane
