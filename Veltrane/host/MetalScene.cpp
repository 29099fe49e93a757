#include "Veltrane/host/MetalScene.hpp"

#include "base/BeachFailure.hpp"
#include "Veltrane/async/SharedCompletion.hpp"
#include "Veltrane/async/Worker.hpp"
#include "Veltrane/host/SceneGPU.hpp"
#include "Veltrane/host/SceneLoader.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/RenderCommandEncoder.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/bundle/AtomicFile.hpp"

#include <QBuffer>
#include <QImageWriter>

#include <algorithm>

namespace veltrane {
namespace {

constexpr const char *notInstalled = "This scene is not installed.";

struct FrameOutcome {
    gpu::CommandBufferStatus status = gpu::CommandBufferStatus::notEnqueued;
    std::string error;
};

} // namespace

std::vector<std::vector<BeachSprite>> iconMarkBatches(const SceneState &state) {
    std::vector<std::vector<BeachSprite>> batches;
    for (std::size_t start = 0; start < state.icons.size(); start += maxSpritesPerDraw) {
        const std::size_t count = std::min(state.icons.size() - start, maxSpritesPerDraw);
        std::vector<BeachSprite> batch;
        batch.reserve(count);
        for (std::size_t i = start; i < start + count; ++i) {
            const IconPlacement &icon = state.icons[i];
            const double side = std::max(icon.size, 22.0) * 3.1;
            BeachSprite sprite;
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

MetalScene::MetalScene(const SceneState &state, std::optional<ScenePlugin> plugin, SceneLoader *loader, SceneGPU *gpu)
    : gpu_(gpu ? gpu : &SceneGPU::shared()) {
    if (!loader)
        loader = &SceneLoader::shared();
    const ScenePlugins &plugins = loader->store();
    if (!plugin) {
        if (const auto found = plugins.installed().find(state.theme); found != plugins.installed().end())
            plugin = found->second;
    }
    if (!plugin || plugin->manifest().id != state.theme.rawValue)
        throw BeachFailure(notInstalled);
    content_ = std::make_unique<PluginSceneContent>(state, *gpu_, loader->makeRenderer(*plugin));
}

std::shared_ptr<gpu::CommandBuffer> MetalScene::render(const std::shared_ptr<gpu::Texture> &target,
                                                       const std::shared_ptr<gpu::Drawable> &drawable, double time,
                                                       Completion completion) {
    if (!sceneTexture_ || sceneTexture_->width() != target->width() || sceneTexture_->height() != target->height()) {
        gpu::TextureDescriptor descriptor;
        descriptor.format = gpu::PixelFormat::bgra8Unorm;
        descriptor.width = target->width();
        descriptor.height = target->height();
        descriptor.storage = gpu::StorageMode::privateStorage;
        descriptor.usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::renderTarget;
        sceneTexture_ = gpu_->device()->makeTexture(descriptor);
        if (!sceneTexture_)
            throw BeachFailure("Could not allocate the Metal scene texture.");
    }
    const auto commandBuffer = gpu_->queue()->makeCommandBuffer();
    if (!commandBuffer)
        throw BeachFailure("Could not encode a Metal frame.");
    gpu::RenderPassDescriptor pass{sceneTexture_, gpu::LoadAction::dontCare, gpu::StoreAction::store, {}};
    const auto sceneEncoder = commandBuffer->makeRenderCommandEncoder(pass);
    if (!sceneEncoder)
        throw BeachFailure("Could not encode a Metal frame.");
    // The scene draws into the host's pass but may not end it.
    sceneEncoder->setLent(true);
    content_->renderer().encode(time, reinterpret_cast<VeltraneGpuRenderCommandEncoder *>(sceneEncoder.get()));
    sceneEncoder->setLent(false);
    const SceneState &accepted = content_->state();
    if (accepted.marks && !accepted.icons.empty())
        drawIconMarks(*sceneEncoder, time);
    sceneEncoder->endEncoding();

    pass.colorTexture = target;
    const auto resolve = commandBuffer->makeRenderCommandEncoder(pass);
    if (!resolve)
        throw BeachFailure("Could not encode the antialiasing pass.");
    resolve->setRenderPipelineState(*gpu_->antialias());
    resolve->setFragmentTexture(sceneTexture_.get(), 0);
    resolve->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
    resolve->endEncoding();

    if (drawable)
        commandBuffer->presentDrawable(drawable);
    if (completion)
        commandBuffer->addCompletedHandler(std::move(completion));
    commandBuffer->commit();
    return commandBuffer;
}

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
    for (unsigned slot = 0; slot < 3; ++slot)
        encoder.setFragmentTexture(gpu_->sampleIcon().get(), slot);
    for (const auto &batch : iconMarkBatches(state)) {
        encoder.setVertexBytes(batch.data(), batch.size() * sizeof(BeachSprite), 0);
        encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4, std::uint32_t(batch.size()));
    }
}

QCoro::Task<> MetalScene::frame(double time, std::shared_ptr<gpu::Texture> target, async::CancellationToken token) {
    async::SharedCompletion<FrameOutcome> finished;
    render(target, nullptr, time, [finished](const gpu::CommandBuffer &buffer) mutable {
        FrameOutcome outcome{buffer.status(), buffer.errorText()};
        async::postToMainThread([finished, outcome]() mutable { finished.complete(outcome); });
    });
    const FrameOutcome outcome = co_await finished.wait(token);
    if (outcome.status != gpu::CommandBufferStatus::completed)
        throw BeachFailure(outcome.error.empty() ? "The Metal frame failed." : outcome.error);
}

QCoro::Task<> MetalScene::writePNG(std::uint32_t width, std::uint32_t height, std::filesystem::path file, double time,
                                   async::CancellationToken token) {
    auto texture = gpu_->makeFrameTexture(width, height);
    co_await frame(time, texture, token);
    token.throwIfCancelled();
    // The picture is encoded in memory (polling the caller's token) and only then written, atomically: an
    // existing file at `file` is replaced by a whole picture or left as it was, never truncated or removed.
    // The worker is always waited for; once the write has begun it is the export's result.
    auto encode = [texture, file, token]() -> bool {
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
    const bool written = co_await encoding;
    if (!written)
        throw async::Cancelled{};
}

} // namespace veltrane
