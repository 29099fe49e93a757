/*
 * Sets up the device, queue, pipelines and textures that hosted scenes share, and reads finished
 * frames back as images. The shared instance sits in a SceneGPUOnce: whichever of shared() and
 * prepareShared() comes first runs the constructor, and later calls meet the same object or the
 * same error. Saving the cache and waiting for driver releases act only on an instance already
 * made. The constructor loads the kept pipeline cache before it compiles anything, and
 * savePipelineCache() writes it back when its bytes differ. makeFrameTexture() supplies a target
 * that makeFrameImage() can read once the GPU is done.
 */
#include "Veltrane/host/SceneGPU.hpp"

#include "base/BeachFailure.hpp"
#include "SceneSDK/SceneLayers.hpp"
#include "Veltrane/host/WaterCaustics.hpp"
#include "platform/log/Log.hpp"
#include "platform/bundle/AppFolders.hpp"
#include "platform/bundle/AtomicFile.hpp"
#include "platform/gpu/PipelineCache.hpp"
#include "platform/gpu/RenderCommandEncoder.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/CommandBuffer.hpp"

#include <cairo.h>

#include <cmath>
#include <future>
#include <stdexcept>

namespace veltrane {

namespace {

// The icon's drawing uses fixed coordinates around a centre at 128, half this side, so the two
// must change together.
constexpr int iconSide = 256;

// Only adds a closed path, which fill() then paints; cairo joins the four quarter arcs with
// straight edges. A 78 by 10 bar asked for radius 9 gets min(9, 39, 5) = 5.
void roundedRectangle(cairo_t *cairo, double x, double y, double width, double height, double radius) {
    // A corner radius never exceeds half a side, so a short bar gets fully rounded ends.
    radius = std::min({radius, width / 2, height / 2});
    const double pi = M_PI;
    cairo_new_sub_path(cairo);
    cairo_arc(cairo, x + width - radius, y + radius, radius, -pi / 2, 0);
    cairo_arc(cairo, x + width - radius, y + height - radius, radius, 0, pi / 2);
    cairo_arc(cairo, x + radius, y + height - radius, radius, pi / 2, pi);
    cairo_arc(cairo, x + radius, y + radius, radius, pi, 3 * pi / 2);
    cairo_close_path(cairo);
}

// Adds a unit circle under a scaled matrix. Points are transformed as they enter the path, so
// restoring the matrix afterwards keeps the ellipse's shape.
void ellipse(cairo_t *cairo, double x, double y, double width, double height) {
    cairo_save(cairo);
    cairo_translate(cairo, x + width / 2, y + height / 2);
    cairo_scale(cairo, width / 2, height / 2);
    cairo_new_sub_path(cairo);
    cairo_arc(cairo, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cairo);
}

// cairo_fill also clears the path, so the next shape starts from an empty one. The colour is given
// unpremultiplied; cairo premultiplies it on drawing.
void fill(cairo_t *cairo, double red, double green, double blue, double alpha) {
    cairo_set_source_rgba(cairo, red, green, blue, alpha);
    cairo_set_fill_rule(cairo, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cairo);
}

} // namespace

SceneGPU &SceneGPUOnce::get() {
    std::call_once(once_, [this] {
        // Caught here: an exception leaving call_once would let the next read try again.
        try {
            // The flag is set after the value because made() reads value_ on other threads without
            // going through once_: a true flag must mean the pointer is already stored.
            value_ = factory_();
            made_ = true;
        } catch (...) {
            failure_ = std::current_exception();
            failed_ = true;
        }
    });
    if (failure_)
        std::rethrow_exception(failure_);
    return *value_;
}

namespace {
SceneGPUOnce &sharedOnce() {
    // Initialising a local static is thread-safe, so concurrent first callers share one holder.
    // The set-up itself waits for get().
    static auto *once = new SceneGPUOnce([] {
        return std::make_unique<SceneGPU>(SceneGPU::defaultLibraryPath(), SceneGPU::defaultPipelineCachePath());
    }); // kept for the process
    return *once;
}
} // namespace

SceneGPU &SceneGPU::shared() { return sharedOnce().get(); }

bool SceneGPU::sharedFailed() { return sharedOnce().failed(); }

void SceneGPU::prepareShared() {
    try {
        sharedOnce().get();
    } catch (...) {
        // Kept by the holder and thrown again to the first scene that reads it.
    }
}

void SceneGPU::saveSharedPipelineCache() {
    // made() rather than get(), so that saving never starts the set-up.
    if (SceneGPU *gpu = sharedOnce().made())
        gpu->savePipelineCache();
}

void SceneGPU::afterDriverReleases(std::function<void()> done) {
    SceneGPU *gpu = sharedOnce().made();
    if (!gpu)
        return;
    const auto first = gpu->queue()->makeCommandBuffer();
    const auto second = gpu->queue()->makeCommandBuffer();
    if (!first || !second)
        return;
    // The handler is added before the commit, or the buffer could finish without it. It holds its
    // own reference to the queue. When either buffer could not be made, `done` is never called.
    second->addCompletedHandler([queue = gpu->queue(), done = std::move(done)](const gpu::CommandBuffer &) {
        queue->releaseSpareFrames();
        done();
    });
    first->commit();
    second->commit();
}

std::filesystem::path SceneGPU::defaultPipelineCachePath() { return cachesFolder() / "PipelineCache"; }

std::filesystem::path SceneGPU::defaultLibraryPath() {
    // For a program at Contents/bin/app, the two parent steps give Contents. When the link cannot
    // be read the path is empty and the result is the relative Resources/default.shaderlib.
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return program.parent_path().parent_path() / "Resources" / "default.shaderlib";
}

namespace {

struct Compiled {
    std::shared_ptr<gpu::RenderPipelineState> pipeline;
    std::string error;
};

// Compiles on a thread of its own (the device allows makers on any thread at once).
std::future<Compiled> compileAside(const std::shared_ptr<gpu::Device> &device, gpu::RenderPipelineDescriptor descriptor) {
    // The async policy forces a thread; the default one could put the work off until get(). Device
    // and descriptor are captured by value, so the task does not depend on the caller's variables.
    return std::async(std::launch::async, [device, descriptor] {
        Compiled compiled;
        compiled.pipeline = device->makeRenderPipelineState(descriptor, &compiled.error);
        return compiled;
    });
}

// Waits for the compile and turns a null pipeline into an exception with its error text. A future
// can be read once only, so call this once per compile.
std::shared_ptr<gpu::RenderPipelineState> take(std::future<Compiled> &compiling) {
    Compiled compiled = compiling.get();
    if (!compiled.pipeline)
        throw std::runtime_error(compiled.error);
    return std::move(compiled.pipeline);
}

} // namespace

SceneGPU::SceneGPU(const std::filesystem::path &libraryPath, std::filesystem::path pipelineCache)
    : pipelineCache_(std::move(pipelineCache)) {
    const BeachFailure unavailable("The graphics device or the shared shaders are unavailable.");
    device_ = gpu::Device::makeDefault();
    if (!device_)
        throw unavailable;
    queue_ = device_->makeCommandQueue();
    const auto library = device_->makeLibrary(libraryPath);
    if (!queue_ || !library)
        throw unavailable;
    // Done before the compiles below, so they can use the loaded pipelines. Whatever goes wrong
    // with the file is only logged, and set-up goes on without it.
    if (!pipelineCache_.empty()) {
        std::error_code absent;
        if (std::filesystem::exists(pipelineCache_, absent)) {
            std::string reason;
            try {
                // The size is checked before reading, so an oversized file is never pulled into
                // memory. cacheWritten_ is filled only from bytes the device accepted; after a
                // refusal it stays empty, and the next save can replace the file.
                if (std::filesystem::file_size(pipelineCache_) > gpu::pipelineCacheFileLimit)
                    reason = "too large";
                else if (const std::string bytes = readWholeFile(pipelineCache_);
                         device_->loadPipelineCache({bytes.begin(), bytes.end()}, &reason))
                    cacheWritten_.assign(bytes.begin(), bytes.end());
            } catch (const std::exception &error) {
                reason = error.what();
            }
            if (!reason.empty())
                log("gpu", "pipeline cache " + pipelineCache_.string() + " ignored: " + reason);
        }
    }

    gpu::RenderPipelineDescriptor sprites;
    sprites.library = library;
    sprites.vertexFunction = "actorVertex";
    sprites.fragmentFunction = "actorFragment";
    sprites.colorFormat = gpu::PixelFormat::bgra8Unorm;
    // Colours arrive already multiplied by alpha: 0.5 at alpha 0.5 over a background of 1.0 gives
    // 0.5 + 1.0 × 0.5 = 1.0.
    sprites.blend = {true, gpu::BlendFactor::one, gpu::BlendFactor::oneMinusSourceAlpha, gpu::BlendFactor::one,
                     gpu::BlendFactor::oneMinusSourceAlpha};
    gpu::RenderPipelineDescriptor antialias;
    antialias.library = library;
    antialias.vertexFunction = "sceneVertex";
    antialias.fragmentFunction = "edgeAntialiasFragment";
    antialias.colorFormat = gpu::PixelFormat::bgra8Unorm;
    auto spritesCompiling = compileAside(device_, sprites);
    auto antialiasCompiling = compileAside(device_, antialias);

    // A texture error is held back until both compiles have been collected, so a pipeline error
    // takes precedence over it.
    std::exception_ptr textureFailure;
    try {
        sampleIcon_ = makeSampleIcon(*device_);
        caustics_ = makeCaustics(*device_);
    } catch (...) {
        textureFailure = std::current_exception();
    }
    // If this throws, the other future's destructor still waits for its thread, as futures from
    // std::async do.
    sprites_ = take(spritesCompiling);
    antialias_ = take(antialiasCompiling);
    if (textureFailure)
        std::rethrow_exception(textureFailure);
    compileAntialiasAhead();
}

void SceneGPU::compileAntialiasAhead() {
    // Where the device draws on the processor, the driver compiles a pipeline once more for the textures and
    // target of its first draw, at that draw. The first frame's last pass (the scene texture resolved into
    // the frame, both as large as the screen: no side a power of two) is asked for here on stand-ins of the
    // same formats, while the queue is idle. Nothing reads the result; a failure costs only the head start.
    const auto scene = makeLayerTexture(*device_, 3, 3);
    const auto frame = makeLayerTexture(*device_, 3, 3);
    const auto commandBuffer = queue_->makeCommandBuffer();
    if (!scene || !frame || !commandBuffer)
        return;
    if (const auto encoder = commandBuffer->makeRenderCommandEncoder({frame, gpu::LoadAction::dontCare,
                                                                      gpu::StoreAction::store, {}})) {
        encoder->setRenderPipelineState(*antialias_);
        encoder->setFragmentTexture(scene.get(), 0);
        encoder->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
        encoder->endEncoding();
    }
    commandBuffer->commit();
    // Stored only once committed: after an early return it stays null and the destructor has
    // nothing to wait for.
    compilingAhead_ = commandBuffer;
}

SceneGPU::~SceneGPU() {
    // Not left compiling: a process that ends meanwhile would tear the driver's compiler down under it.
    if (compilingAhead_)
        compilingAhead_->waitUntilCompleted();
}

bool SceneGPU::savePipelineCache() {
    if (pipelineCache_.empty())
        return true;
    const std::vector<std::uint8_t> bytes = device_->pipelineCacheFile();
    // Guards cacheWritten_ and the file together, so two saves cannot interleave their compare and
    // write.
    std::lock_guard lock(cacheMutex_);
    if (bytes.empty() || bytes == cacheWritten_)
        return true;
    try {
        createFolders(pipelineCache_.parent_path(), 0700);
        writeFileAtomically(pipelineCache_, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
    } catch (const std::exception &error) {
        log("gpu", "pipeline cache " + pipelineCache_.string() + " not written: " + error.what());
        return false;
    }
    // Updated only after a successful write, so a failed one is tried again at the next save.
    cacheWritten_ = bytes;
    return true;
}

std::shared_ptr<gpu::Texture> SceneGPU::makeSampleIcon(gpu::Device &device) {
    const BeachFailure failure("Could not prepare sample icons.");
    gpu::TextureDescriptor descriptor;
    descriptor.format = gpu::PixelFormat::rgba8Unorm;
    descriptor.width = descriptor.height = iconSide;
    descriptor.usage = gpu::shaderRead;
    auto texture = device.makeTexture(descriptor);
    if (!texture)
        throw failure;

    // Cairo's ARGB32 is premultiplied B, G, R, A in memory on this (little-endian) platform.
    const int stride = iconSide * 4;
    // Cairo draws straight into this vector, so it must outlive the surface and keep its size.
    std::vector<std::uint8_t> pixels(std::size_t(stride) * iconSide, 0);
    cairo_surface_t *surface =
        cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, iconSide, iconSide, stride);
    cairo_t *cairo = cairo_create(surface);
    // cairo_create reports failure through a status, not a null pointer, so both statuses are
    // checked.
    const bool ready = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS && cairo_status(cairo) == CAIRO_STATUS_SUCCESS;
    if (ready) {
        // Origin at the centre and y pointing up: positive y is towards the top of the picture.
        cairo_translate(cairo, 128, 128);
        cairo_scale(cairo, 1, -1);
        ellipse(cairo, -48, -37, 100, 30);
        fill(cairo, 0.13, 0.24, 0.24, 0.28);
        // Shapes are painted back to front. This one spans y -16 to 35 and the next covers up to
        // 23, so a strip 12 high stays visible, in rows 93 to 105.
        roundedRectangle(cairo, -45, -16, 51, 51, 9);
        fill(cairo, 0.21, 0.58, 0.83, 1);
        roundedRectangle(cairo, -48, -34, 96, 57, 9);
        fill(cairo, 0.49, 0.82, 0.97, 1);
        // With y flipped, -57 to -47 lands in rows 175 to 185, below the panel.
        roundedRectangle(cairo, -39, -57, 78, 10, 9);
        fill(cairo, 1.0, 0.97, 0.9, 1);
        cairo_surface_flush(surface);
    }
    // The status is read before the context goes, and both objects are destroyed before the throw,
    // so a failure leaks nothing.
    const bool drawn = ready && cairo_status(cairo) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cairo);
    cairo_surface_destroy(surface);
    if (!drawn)
        throw failure;
    for (std::size_t at = 0; at < pixels.size(); at += 4)
        std::swap(pixels[at], pixels[at + 2]); // B, G, R, A → R, G, B, A
    if (!texture->replaceRegion({0, 0, iconSide, iconSide}, 0, pixels.data(), stride))
        throw failure;
    return texture;
}

std::shared_ptr<gpu::Texture> SceneGPU::makeCaustics(gpu::Device &device) {
    gpu::TextureDescriptor descriptor;
    descriptor.format = gpu::PixelFormat::rgba8Unorm;
    descriptor.width = descriptor.height = causticsSize;
    descriptor.usage = gpu::shaderRead;
    auto texture = device.makeTexture(descriptor);
    const auto bytes = causticsTexture();
    // 2048 is the bytes per row, 512 pixels of 4 bytes, and must follow causticsSize.
    if (!texture || !texture->replaceRegion({0, 0, causticsSize, causticsSize}, 0, bytes.data(), 2048))
        throw BeachFailure("Could not allocate the water caustics.");
    return texture;
}

std::shared_ptr<gpu::Texture> SceneGPU::makeFrameTexture(std::uint32_t width, std::uint32_t height) const {
    gpu::TextureDescriptor descriptor;
    descriptor.format = gpu::PixelFormat::bgra8Unorm;
    descriptor.width = width;
    descriptor.height = height;
    // Shared storage is what lets the CPU read the pixels back through getBytes.
    descriptor.storage = gpu::StorageMode::shared;
    descriptor.usage = gpu::renderTarget;
    auto texture = device_->makeTexture(descriptor);
    if (!texture)
        throw BeachFailure("Could not allocate a frame on the graphics device.");
    return texture;
}

const QColorSpace &sceneColorSpace() {
    static const QColorSpace space(QColorSpace::SRgb);
    return space;
}

QImage makeFrameImage(const gpu::Texture &texture) {
    const BeachFailure failure("Could not read the frame back from the graphics device.");
    const std::uint32_t width = texture.width(), height = texture.height();
    // The copy and the alpha loop below rely on four bytes per pixel in B, G, R, A order.
    if (texture.pixelFormat() != gpu::PixelFormat::bgra8Unorm)
        throw failure;
    QImage image(int(width), int(height), QImage::Format_RGB32);
    if (image.isNull())
        throw failure;
    // Format_RGB32 is 0xffRRGGBB per pixel: B, G, R, then an alpha byte that must read 0xff.
    if (!texture.getBytes(image.bits(), std::size_t(image.bytesPerLine()), {0, 0, width, height}))
        throw failure;
    // Bytes 10 20 30 80 (hex) become 10 20 30 ff, the pixel 0xff302010; the colour is kept as
    // drawn, not divided by the old alpha.
    for (int y = 0; y < image.height(); ++y) {
        std::uint8_t *row = image.scanLine(y);
        for (std::uint32_t x = 0; x < width; ++x)
            row[x * 4 + 3] = 0xff;
    }
    image.setColorSpace(sceneColorSpace());
    return image;
}

} // namespace veltrane
