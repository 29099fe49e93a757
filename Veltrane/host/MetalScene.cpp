/*
 * Draws a scene's frames on the graphics device, redrawing as little as it can, and can save one
 * frame as a PNG. The scene is first drawn into a private texture that lives from frame to frame,
 * then an antialiasing pass carries it into the caller's target, from which a buffer or a drawable
 * may be filled. The time and generation of the last frame decide whether the scene can be asked
 * what changed; the targets' and buffers' own records decide what each of them still lacks.
 * Awaited frames and PNG export both go through the same render call, so they share and alter this
 * state.
 */
#include "Veltrane/host/MetalScene.hpp"

#include "base/BeachFailure.hpp"
#include "platform/async/SharedCompletion.hpp"
#include "platform/async/Worker.hpp"
#include "Veltrane/host/SceneGPU.hpp"
#include "Veltrane/host/SceneLoader.hpp"
#include "platform/gpu/BlitCommandEncoder.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/ImageLayer.hpp"
#include "platform/gpu/RenderCommandEncoder.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/bundle/AtomicFile.hpp"

#include <QBuffer>
#include <QImageWriter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace veltrane {
namespace {

// Thrown both when no plugin is found for the theme and when the plugin's manifest id differs from
// the theme.
constexpr const char *notInstalled = "This scene is not installed.";

// What the completion handler copies out of the command buffer, so that the waiting coroutine
// needs nothing of the buffer itself.
struct FrameOutcome {
    gpu::CommandBufferStatus status = gpu::CommandBufferStatus::notEnqueued;
    std::string error;
};

} // namespace

// Turns rectangles given as fractions of the target into whole pixels, rounded outwards and
// widened by antialiasReach, so that one region serves both the scene pass and the antialiasing
// pass. At width 100, x 0.255 and width 0.1 span 25.5 to 35.5, which gives columns 25 to 35 before
// widening. No rectangles give an empty region, meaning nothing changed.
QRegion changedPixels(const std::vector<VeltraneSceneRect> &rects, std::uint32_t width, std::uint32_t height) {
    const QRegion whole(0, 0, int(width), int(height));
    QRegion region;
    for (const VeltraneSceneRect &rect : rects) {
        // One infinite or NaN value makes the whole list unusable as a bound, so everything is
        // redrawn. Past this test the clamp and the integer conversions get finite input.
        if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.width) || !std::isfinite(rect.height))
            return whole;
        // Without this skip the widening would turn an empty rectangle into a real one, twice
        // antialiasReach wide.
        if (rect.width <= 0 || rect.height <= 0)
            continue;
        // Fractions far outside the target are cut before they become integers.
        const auto pixel = [](double fraction, std::uint32_t side) {
            // The limits lie one pixel past the reach on purpose. A right edge far to the left
            // becomes -antialiasReach - 1, and after widening -1, so the rectangle still misses
            // column 0 and the intersection with the target drops it.
            return std::clamp(fraction * side, -double(antialiasReach) - 1, double(side) + antialiasReach + 1);
        };
        const int left = int(std::floor(pixel(rect.x, width))) - antialiasReach;
        const int top = int(std::floor(pixel(rect.y, height))) - antialiasReach;
        const int right = int(std::ceil(pixel(double(rect.x) + rect.width, width))) + antialiasReach;
        const int bottom = int(std::ceil(pixel(double(rect.y) + rect.height, height))) + antialiasReach;
        // QRect's corner constructor takes the last pixel inside, while right and bottom are one
        // past it, hence the subtraction.
        region += QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)) & whole.boundingRect();
    }
    return region;
}

// Reduces a region to at most `most` disjoint rectangles that together cover it, by repeatedly
// joining the pair whose common box adds the least area. For 10x10 squares at x 0, 20 and 100 in
// one row and a limit of 2, the added areas are 100, 900 and 700, so the first two become a 30x10
// box. The result may cover more than the region, never less, and its order is not kept.
std::vector<QRect> coveringRects(const QRegion &region, std::size_t most) {
    std::vector<QRect> rects(region.begin(), region.end());
    const auto area = [](const QRect &rect) { return std::int64_t(rect.width()) * rect.height(); };
    // A limit of 0 counts as 1: a single rectangle has no partner, and the indices below would
    // point past the end.
    while (rects.size() > std::max<std::size_t>(most, 1)) {
        std::size_t first = 0, second = 1;
        std::int64_t least = std::numeric_limits<std::int64_t>::max();
        for (std::size_t i = 0; i < rects.size(); ++i)
            for (std::size_t j = i + 1; j < rects.size(); ++j)
                if (const std::int64_t added = area(rects[i] | rects[j]) - area(rects[i]) - area(rects[j]); added < least) {
                    least = added;
                    first = i;
                    second = j;
                }
        QRect merged = rects[first] | rects[second];
        // The second index is the larger one, so erasing it first leaves the first index valid.
        rects.erase(rects.begin() + std::ptrdiff_t(second));
        rects.erase(rects.begin() + std::ptrdiff_t(first));
        // The merged box takes in every rectangle it now overlaps, until it overlaps none.
        for (bool grew = true; grew;) {
            // Growth can make the box reach a rectangle already passed over in this sweep, so any
            // growth calls for another sweep.
            grew = false;
            for (auto it = rects.begin(); it != rects.end();) {
                if (it->intersects(merged)) {
                    merged |= *it;
                    it = rects.erase(it);
                    grew = true;
                } else {
                    ++it;
                }
            }
        }
        // Each round takes out at least two rectangles and puts one back, so the outer loop ends.
        rects.push_back(merged);
    }
    return rects;
}

// Splits the icon marks into groups of at most maxSpritesPerDraw, one instanced draw each, keeping
// the icons' order. No icons give no batches, so an empty draw is never issued.
std::vector<std::vector<BeachSprite>> iconMarkBatches(const SceneState &state) {
    std::vector<std::vector<BeachSprite>> batches;
    for (std::size_t start = 0; start < state.icons.size(); start += maxSpritesPerDraw) {
        const std::size_t count = std::min(state.icons.size() - start, maxSpritesPerDraw);
        std::vector<BeachSprite> batch;
        batch.reserve(count);
        for (std::size_t i = start; i < start + count; ++i) {
            const IconPlacement &icon = state.icons[i];
            // Icons smaller than 22 are treated as 22: a size of 10 gives a side of 68.2, a size
            // of 64 gives 198.4.
            const double side = std::max(icon.size, 22.0) * 3.1;
            BeachSprite sprite;
            // The first two values are the icon's centre, not a corner.
            sprite.bounds = {float(icon.center.x), float(icon.center.y), float(side), float(side)};
            sprite.texCoords = {0, 0, 1, 1};
            sprite.pose = {1, 0, 1, 0};
            sprite.crossfade = {0, 0, 0, 0};
            batch.push_back(sprite);
        }
        batches.push_back(std::move(batch));
    }
    return batches;
}

// Without a plugin argument, the one installed for the state's theme is looked up; a null loader
// or GPU means the shared one.
MetalScene::MetalScene(const SceneState &state, std::optional<ScenePlugin> plugin, SceneLoader *loader, SceneGPU *gpu) {
    // The scene's code is verified and loaded while the shared GPU objects may still be in the making; a
    // failure to make them is still the one reported first.
    std::unique_ptr<SceneObject> renderer;
    std::exception_ptr rendererFailure;
    try {
        if (!loader)
            loader = &SceneLoader::shared();
        const ScenePlugins &plugins = loader->store();
        if (!plugin) {
            if (const auto found = plugins.installed().find(state.theme); found != plugins.installed().end())
                plugin = found->second;
        }
        // A plugin passed in by the caller is held to the same id test as one found in the store.
        if (!plugin || plugin->manifest().id != state.theme.rawValue)
            throw BeachFailure(notInstalled);
        renderer = loader->makeRenderer(*plugin);
    } catch (...) {
        // The failure is kept rather than thrown so that the GPU objects are obtained first; if
        // that throws, its exception leaves the constructor and this one is dropped.
        rendererFailure = std::current_exception();
    }
    gpu_ = gpu ? gpu : &SceneGPU::shared();
    if (rendererFailure)
        std::rethrow_exception(rendererFailure);
    content_ = std::make_unique<PluginSceneContent>(state, *gpu_, std::move(renderer));
}

// Encodes one frame in a fixed order: scene into the scene texture, antialiasing into the target,
// copy into readInto, presentation. Each step reads what the one before it wrote. It returns once
// the work is committed, not when it is finished; `completion` reports that. Drawable, completion
// and readInto may each be null.
std::shared_ptr<gpu::CommandBuffer> MetalScene::render(const std::shared_ptr<gpu::Texture> &target,
                                                       const std::shared_ptr<gpu::Drawable> &drawable, double time,
                                                       Completion completion,
                                                       const std::shared_ptr<gpu::Buffer> &readInto) {
    const std::uint32_t width = target->width(), height = target->height();
    const QRegion whole(0, 0, int(width), int(height));
    if (!sceneTexture_ || sceneTexture_->width() != width || sceneTexture_->height() != height) {
        gpu::TextureDescriptor descriptor;
        descriptor.format = gpu::PixelFormat::bgra8Unorm;
        descriptor.width = width;
        descriptor.height = height;
        descriptor.storage = gpu::StorageMode::privateStorage;
        descriptor.usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::renderTarget;
        // A new scene texture holds no earlier frame, so the last time and the records of targets
        // and buffers are dropped before it is made. Keeping them would allow a partial redraw
        // over undefined pixels.
        lastTime_.reset();
        targets_.clear();
        reads_.clear();
        sceneTexture_ = gpu_->device()->makeTexture(descriptor);
        if (!sceneTexture_)
            throw BeachFailure("Could not allocate the scene texture on the graphics device.");
    }
    const SceneState &accepted = content_->state();
    const bool marks = accepted.marks && !accepted.icons.empty();
    // The icon marks follow the scene clock: with them on, the whole picture is drawn.
    QRegion change = whole;
    // A partial redraw needs a previous frame, unchanged content since then and no icon marks.
    // When the scene returns no answer, the change stays the whole picture; an empty list instead
    // means that nothing moved.
    if (lastTime_ && lastGeneration_ == content_->generation() && !marks) {
        if (const auto rects = content_->renderer().changedRegion(*lastTime_, time, maxChangedRects))
            change = changedPixels(*rects, width, height);
    }

    // Every known target now lacks this frame's change too, and so does every buffer a frame was copied
    // into; a target or buffer not drawn into before lacks everything.
    const QRegion resolve = targets_.take(target, change, whole);
    // With two targets used in turn, the one drawn two frames ago lacks both the last change and
    // this one, so its region can be larger than `change`. Buffers are tracked separately because
    // they need not alternate in step with the targets.
    const QRegion read = reads_.take(readInto, change, whole);

    const auto commandBuffer = gpu_->queue()->makeCommandBuffer();
    if (!commandBuffer)
        throw BeachFailure("Could not encode a frame for the graphics device.");
    // With no change the scene pass is skipped, yet the passes below may still run for a target or
    // buffer that missed earlier frames.
    if (!change.isEmpty()) {
        // Outside the change the scene texture keeps the last frame's pixels.
        const QRect bounds = change.boundingRect();
        const bool everything = change == whole;
        // Old pixels are loaded unless all of them are about to be overwritten. With dontCare they
        // would be undefined outside the scissor rectangle.
        gpu::RenderPassDescriptor pass{sceneTexture_, everything ? gpu::LoadAction::dontCare : gpu::LoadAction::load,
                                       gpu::StoreAction::store, {}};
        const auto sceneEncoder = commandBuffer->makeRenderCommandEncoder(pass);
        if (!sceneEncoder)
            throw BeachFailure("Could not encode a frame for the graphics device.");
        if (!everything) {
            sceneEncoder->setScissorRect({std::uint32_t(bounds.x()), std::uint32_t(bounds.y()),
                                          std::uint32_t(bounds.width()), std::uint32_t(bounds.height())});
            // Changes far apart (a band at the top, an animal at the bottom) are drawn each in its own
            // rectangles, not over the whole box between them.
            if (const std::vector<QRect> clip = coveringRects(change, maxClipRects); clip.size() > 1) {
                // A single covering rectangle equals the bounding box already set as the scissor,
                // so clip rectangles are set from two upwards.
                std::vector<gpu::Region> rects;
                for (const QRect &rect : clip)
                    rects.push_back({std::uint32_t(rect.x()), std::uint32_t(rect.y()), std::uint32_t(rect.width()),
                                     std::uint32_t(rect.height())});
                sceneEncoder->setClipRects(std::move(rects));
            }
        }
        // The scene draws into the host's pass but may not end it.
        sceneEncoder->setLent(true);
        content_->renderer().encode(time, reinterpret_cast<VeltraneGpuRenderCommandEncoder *>(sceneEncoder.get()));
        sceneEncoder->setLent(false);
        // Marks go on top of the scene in the same pass, before antialiasing. They make the change
        // the whole picture, so no scissor or clip is in force here.
        if (marks)
            drawIconMarks(*sceneEncoder, time);
        sceneEncoder->endEncoding();
    }
    // Recorded even when nothing was drawn: the next frame asks for changes since this time.
    lastTime_ = time;
    lastGeneration_ = content_->generation();
    lastChange_ = change;

    if (!resolve.isEmpty()) {
        const bool everything = resolve == whole;
        gpu::RenderPassDescriptor pass{target, everything ? gpu::LoadAction::dontCare : gpu::LoadAction::load,
                                       gpu::StoreAction::store, {}};
        const auto encoder = commandBuffer->makeRenderCommandEncoder(pass);
        if (!encoder)
            throw BeachFailure("Could not encode the antialiasing pass.");
        encoder->setRenderPipelineState(*gpu_->antialias());
        encoder->setFragmentTexture(sceneTexture_.get(), 0);
        // The same triangle is drawn once for each rectangle, with the scissor confining it. The
        // whole picture is a single rectangle and needs no scissor.
        for (const QRect &rect : resolve) {
            if (!everything)
                encoder->setScissorRect({std::uint32_t(rect.x()), std::uint32_t(rect.y()), std::uint32_t(rect.width()),
                                         std::uint32_t(rect.height())});
            encoder->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
        }
        encoder->endEncoding();
    }

    // This copy must follow the antialiasing pass, since it reads the finished target rather than
    // the scene texture.
    if (readInto && !read.isEmpty()) {
        // The target now holds the whole frame; the buffer keeps its own pixels outside what changed since
        // it last received one.
        const auto copy = commandBuffer->makeBlitCommandEncoder();
        if (!copy)
            throw BeachFailure("Could not encode a frame for the graphics device.");
        std::vector<gpu::Region> regions;
        for (const QRect &rect : read)
            regions.push_back({std::uint32_t(rect.x()), std::uint32_t(rect.y()), std::uint32_t(rect.width()),
                               std::uint32_t(rect.height())});
        copy->copyRegionsInPlace(*target, regions, *readInto);
        copy->endEncoding();
    }
    if (drawable) {
        // The host already holds the frame before this one: only the change is read back for it.
        if (change != whole) {
            std::vector<gpu::Region> regions;
            for (const QRect &rect : change)
                regions.push_back({std::uint32_t(rect.x()), std::uint32_t(rect.y()), std::uint32_t(rect.width()),
                                   std::uint32_t(rect.height())});
            drawable->setChangedRegions(std::move(regions));
        }
        commandBuffer->presentDrawable(drawable);
    }
    // Added before the commit, so the handler is in place however soon the device finishes.
    if (completion)
        commandBuffer->addCompletedHandler(std::move(completion));
    commandBuffer->commit();
    return commandBuffer;
}

// Draws the marks as instanced quads, four strip vertices for each sprite. Pipeline, viewport,
// uniforms and textures are set once; between batches just the sprite data at vertex index 0 is
// replaced.
void MetalScene::drawIconMarks(gpu::RenderCommandEncoder &encoder, double time) {
    const SceneState &state = content_->state();
    const std::array<float, 2> viewport{float(state.size.width), float(state.size.height)};
    SpriteUniforms uniforms;
    uniforms.viewport = viewport;
    uniforms.time = float(time);
    uniforms.blend = 1;
    encoder.setRenderPipelineState(*gpu_->sprites());
    encoder.setVertexBytes(viewport.data(), sizeof viewport, 1);
    encoder.setFragmentBytes(&uniforms, sizeof uniforms, 0);
    // All three texture slots get the same icon image.
    for (unsigned slot = 0; slot < 3; ++slot)
        encoder.setFragmentTexture(gpu_->sampleIcon().get(), slot);
    for (const auto &batch : iconMarkBatches(state)) {
        encoder.setVertexBytes(batch.data(), batch.size() * sizeof(BeachSprite), 0);
        encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4, std::uint32_t(batch.size()));
    }
}

// Draws a frame without presenting it and resumes when the device is done with it. Failures to
// encode are thrown by render() itself; a failure while the device works arrives through the
// outcome and is thrown here.
QCoro::Task<> MetalScene::frame(double time, std::shared_ptr<gpu::Texture> target, async::CancellationToken token,
                                std::shared_ptr<gpu::Buffer> readInto) {
    async::SharedCompletion<FrameOutcome> finished;
    render(
        target, nullptr, time,
        [finished](const gpu::CommandBuffer &buffer) mutable {
            // Status and text are copied inside the handler, and the waiting coroutine is
            // completed from the main thread.
            FrameOutcome outcome{buffer.status(), buffer.errorText()};
            async::postToMainThread([finished, outcome]() mutable { finished.complete(outcome); });
        },
        readInto);
    const FrameOutcome outcome = co_await finished.wait(token);
    if (outcome.status != gpu::CommandBufferStatus::completed)
        throw BeachFailure(outcome.error.empty() ? "The graphics device failed to draw the frame." : outcome.error);
}

QCoro::Task<> MetalScene::writePNG(std::uint32_t width, std::uint32_t height, std::filesystem::path file, double time,
                                   async::CancellationToken token) {
    // A size other than the last frame's makes render() replace the scene texture, so the next
    // frame at the former size is drawn whole again.
    auto texture = gpu_->makeFrameTexture(width, height);
    co_await frame(time, texture, token);
    token.throwIfCancelled();
    // The picture is encoded in memory (polling the caller's token) and only then written, atomically: an
    // existing file at `file` is replaced by a whole picture or left as it was, never truncated or removed.
    // The worker is always waited for; once the write has begun it is the export's result.
    auto encode = [texture, file, token]() -> bool {
        // The worker reports cancellation by returning false, and real failures by throwing.
        if (token.isCancelled())
            return false;
        const QImage image = makeFrameImage(*texture);
        if (token.isCancelled())
            return false;
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        if (!writer.write(image))
            throw BeachFailure("Could not save the scene image.");
        // This is the last look at the token: a cancellation arriving later no longer stops the
        // write, and the export counts as done.
        if (token.isCancelled())
            return false;
        try {
            writeFileAtomically(file, std::string_view(png.constData(), std::size_t(png.size())));
        } catch (const std::filesystem::filesystem_error &) {
            throw BeachFailure("Could not create the scene image.");
        }
        return true;
    };
    // Named, not a temporary inside co_await: GCC 12 destroys such temporaries twice.
    auto encoding = async::onWorker(async::CancellationToken(), std::move(encode));
    // The worker call was given an empty token of its own; cancellation reaches it through the
    // token captured in the lambda.
    const bool written = co_await encoding;
    if (!written)
        throw async::Cancelled{};
}

} // namespace veltrane
