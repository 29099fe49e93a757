#pragma once
// One hosted scene bound to one scene state, drawing frames into any BGRA texture in two passes: the scene
// (and the host's icon marks) into a private scene texture, then the antialias resolve into the target.
// Each frame draws only what changed: the scene says where its picture changes between the last frame's
// time and this one (everything when it cannot say, at the first frame, after a new state and after a
// resize); the scene pass redraws that part of the scene texture and keeps the rest, and each target
// (a layer's two drawables, an export's frames) is resolved again where it differs from the picture it
// last received.
// Used by the live renderers, the set-up window's preview and the export. Main thread only; the scene's
// code stays loaded for the process after the MetalScene goes.

#include "SceneSDK/SceneMetal.hpp"
#include "platform/async/Cancellation.hpp"
#include "Veltrane/host/PluginSceneContent.hpp"
#include "Veltrane/store/ScenePlugin.hpp"

#include <QCoro/QCoroTask>
#include <QRegion>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace veltrane::gpu {
class Buffer;
class CommandBuffer;
class Drawable;
class RenderCommandEncoder;
class Texture;
} // namespace veltrane::gpu

namespace veltrane {

class SceneGPU;
class SceneLoader;

// The antialias pass reads each pixel's four direct neighbours: a change reaches this far into its result.
constexpr int antialiasReach = 1;
// The most rectangles a scene may report for one frame.
constexpr std::uint32_t maxChangedRects = 16;

// The target pixels whose antialiased result can differ when the scene changes inside `rects` (fractions of
// the target, top-left origin): each rectangle grown by the antialias reach, rounded outward to whole
// pixels and cut to the target. A rectangle that is not finite stands for the whole target.
QRegion changedPixels(const std::vector<VeltraneSceneRect> &rects, std::uint32_t width, std::uint32_t height);

// At most `most` rectangles that do not overlap and together cover `region`, each a rectangle of the region
// or the bounding box of neighbours merged where that adds the least area.
std::vector<QRect> coveringRects(const QRegion &region, std::size_t most);
// The most rectangles the scene pass is clipped to: each draw of the scene is replayed in every one.
constexpr std::size_t maxClipRects = 16;

// The icon marks of a state: one sample-icon sprite per icon, in draw batches of at most 64.
std::vector<std::vector<BeachSprite>> iconMarkBatches(const SceneState &state);

class MetalScene {
public:
    using Completion = std::function<void(const gpu::CommandBuffer &)>;

    // Binds a new scene object of `plugin` (else the installed plug-in of the state's theme in the loader's
    // store) to `state`; `loader` defaults to SceneLoader::shared().
    // Throws the shared GPU's remembered failure, "This scene is not installed.", the loader's failures and
    // the scene's own preparation message.
    MetalScene(const SceneState &state, std::optional<ScenePlugin> plugin = std::nullopt,
               SceneLoader *loader = nullptr, SceneGPU *gpu = nullptr);

    PluginSceneContent &content() { return *content_; }
    // The private texture of the scene pass; made at the first frame, remade when the target size changes.
    const std::shared_ptr<gpu::Texture> &sceneTexture() const { return sceneTexture_; }
    SceneGPU &gpu() const { return *gpu_; }

    // Draws one frame at scene time `time` into `target` (BGRA, any size), presents `drawable` when given,
    // copies the frame into `readInto` when given (rows packed: the CPU reads it once the frame is done;
    // only the pixels that changed since that buffer last received a frame are copied) and hands the finished command buffer to `completion` on the GPU's completion thread. Returns the
    // committed command buffer. Throws "Could not allocate the scene texture on the graphics device.",
    // "Could not encode a frame for the graphics device." or "Could not encode the antialiasing pass."
    // (nothing committed then). Every frame.
    std::shared_ptr<gpu::CommandBuffer> render(const std::shared_ptr<gpu::Texture> &target,
                                               const std::shared_ptr<gpu::Drawable> &drawable, double time,
                                               Completion completion = nullptr,
                                               const std::shared_ptr<gpu::Buffer> &readInto = nullptr);

    // The pixels of its target that the last render changed from the frame before it (the whole target when
    // that frame was of another size, or the first); empty when nothing changed.
    const QRegion &lastChange() const { return lastChange_; }

    // One sprite per icon of the accepted state, on the open scene encoder.
    void drawIconMarks(gpu::RenderCommandEncoder &encoder, double time);

    // Renders one frame into `target` (and copies it into `readInto`, as render() does) and returns once the
    // GPU has finished it. Throws the command buffer's error, or "The graphics device failed to draw the
    // frame." when it carries none; Cancelled when `token` is cancelled first.
    QCoro::Task<> frame(double time, std::shared_ptr<gpu::Texture> target, async::CancellationToken token,
                        std::shared_ptr<gpu::Buffer> readInto = nullptr);

    // Renders one frame of `width` by `height` pixels at `time` and writes it as a PNG file at `file`,
    // encoding off the main thread, then writing the whole file atomically. A token cancelled before the
    // write throws Cancelled and leaves the file as it was (absent, or its old picture).
    QCoro::Task<> writePNG(std::uint32_t width, std::uint32_t height, std::filesystem::path file, double time,
                           async::CancellationToken token);

private:
    SceneGPU *gpu_ = nullptr;
    std::unique_ptr<PluginSceneContent> content_;
    std::shared_ptr<gpu::Texture> sceneTexture_;
    // The last frame's time and the state it drew; absent while the scene texture holds no frame.
    std::optional<double> lastTime_;
    std::uint64_t lastGeneration_ = 0;
    QRegion lastChange_;
    // What each thing a frame went into (a target it resolved, a buffer it was copied into) still lacks of
    // the frames drawn since, for as long as that thing lives.
    template <class Receiver> class PendingChange {
    public:
        // Adds `change` to what every known receiver lacks, then returns what `receiver` lacks (all of
        // `whole` for one not seen before) and counts it as up to date. A null receiver only adds.
        QRegion take(const std::shared_ptr<Receiver> &receiver, const QRegion &change, const QRegion &whole) {
            std::erase_if(entries_, [](const Entry &known) { return known.receiver.expired(); });
            QRegion lacking = whole;
            bool known = false;
            for (Entry &entry : entries_) {
                entry.pending += change;
                if (receiver && entry.receiver.lock() == receiver) {
                    lacking = entry.pending & whole;
                    entry.pending = QRegion();
                    known = true;
                }
            }
            if (receiver && !known)
                entries_.push_back({receiver, QRegion()});
            return lacking;
        }
        void clear() { entries_.clear(); }

    private:
        struct Entry {
            std::weak_ptr<Receiver> receiver;
            QRegion pending;
        };
        std::vector<Entry> entries_;
    };
    PendingChange<gpu::Texture> targets_;
    PendingChange<gpu::Buffer> reads_;
};

} // namespace veltrane
