// The Beach's atlas: the bundle's pictures cropped into 256 × 256 tiles, blurred palm shadows, a wake and a
// contact shadow drawn here, and the 64-heading yacht sheet below.

#include "Beach/BeachActors.hpp"

#include "SceneSDK/ScenePNG.hpp"
#include "base/BeachFailure.hpp"
#include "platform/gpu/BlitCommandEncoder.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Texture.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <mutex>

namespace veltrane::beach {
namespace {

constexpr int cell = 256;

// Owns one Cairo surface.
struct Surface {
    cairo_surface_t *surface = nullptr;
    explicit Surface(cairo_surface_t *s) : surface(s) {}
    Surface(const Surface &) = delete;
    Surface &operator=(const Surface &) = delete;
    ~Surface() {
        if (surface)
            cairo_surface_destroy(surface);
    }
    bool ok() const { return surface && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(surface); }
    int height() const { return cairo_image_surface_get_height(surface); }
};

struct Context {
    cairo_t *cr;
    explicit Context(cairo_surface_t *surface) : cr(cairo_create(surface)) {}
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;
    ~Context() { cairo_destroy(cr); }
};

// The pictures `names`.png of the bundle, looked up here and decoded at the same time on threads of their
// own, in the order of `names`.
std::vector<std::unique_ptr<Surface>> loadAll(const BeachArtwork::Resources &resources,
                                              std::initializer_list<const char *> names) {
    std::vector<std::future<std::unique_ptr<Surface>>> decoding;
    for (const char *name : names) {
        const std::string file = std::string(name) + ".png";
        const auto bytes = resources ? resources(file) : std::nullopt;
        decoding.push_back(std::async(std::launch::async, [bytes, file] {
            auto image = bytes ? std::make_unique<Surface>(decodePNG(*bytes)) : nullptr;
            if (!image || !image->ok())
                throw BeachFailure("Could not load " + file + ".");
            return image;
        }));
    }
    std::vector<std::unique_ptr<Surface>> images;
    for (auto &image : decoding)
        images.push_back(image.get());
    return images;
}

// A rectangle of an image, x, y, width, height in its pixels (origin top-left).
struct Crop {
    int x, y, width, height;
};

// The crop as an image of its own; nothing when it does not lie inside the picture.
std::unique_ptr<Surface> cropOf(Surface &image, Crop crop) {
    if (crop.x < 0 || crop.y < 0 || crop.width <= 0 || crop.height <= 0 || crop.x + crop.width > image.width() ||
        crop.y + crop.height > image.height())
        return nullptr;
    auto copy = std::make_unique<Surface>(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, crop.width, crop.height));
    if (!copy->ok())
        return nullptr;
    Context context(copy->surface);
    cairo_set_source_surface(context.cr, image.surface, -crop.x, -crop.y);
    cairo_set_operator(context.cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(context.cr);
    cairo_surface_flush(copy->surface);
    return copy;
}

// Draws `picture` scaled by `side` / its longer side, centred on (cx, cy) of the atlas.
void drawCentred(cairo_t *cr, Surface &picture, double cx, double cy, double side) {
    const double scale = side / std::max(picture.width(), picture.height());
    cairo_save(cr);
    cairo_translate(cr, cx - picture.width() * scale / 2, cy - picture.height() * scale / 2);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, picture.surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_NONE);
    cairo_rectangle(cr, 0, 0, picture.width(), picture.height());
    cairo_fill(cr);
    cairo_restore(cr);
}

// `picture` scaled to `width` × `height` pixels; nothing when no surface can be made.
std::unique_ptr<Surface> scaledTo(Surface &picture, int width, int height) {
    auto scaled = std::make_unique<Surface>(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (!scaled->ok())
        return nullptr;
    Context context(scaled->surface);
    cairo_scale(context.cr, double(width) / picture.width(), double(height) / picture.height());
    cairo_set_source_surface(context.cr, picture.surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(context.cr), CAIRO_FILTER_GOOD);
    cairo_paint(context.cr);
    cairo_surface_flush(scaled->surface);
    return scaled;
}

double cellCentreX(int k) { return cell * (k % 4) + cell / 2.0; }
double cellCentreY(int k) { return cell * (k / 4) + cell / 2.0; }

// A Gaussian blur of a premultiplied picture, kept to its own extent (outside counts as transparent).
std::unique_ptr<Surface> blurred(Surface &picture, double sigma) {
    const int w = picture.width(), h = picture.height();
    auto result = std::make_unique<Surface>(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    if (!result->ok() || !(sigma > 0))
        return nullptr;
    const int radius = int(std::ceil(sigma * 3));
    std::vector<double> kernel(std::size_t(2 * radius + 1));
    double total = 0;
    for (int i = -radius; i <= radius; ++i)
        total += kernel[std::size_t(i + radius)] = std::exp(-(i * i) / (2 * sigma * sigma));
    for (double &weight : kernel)
        weight /= total;

    cairo_surface_flush(picture.surface);
    const unsigned char *source = cairo_image_surface_get_data(picture.surface);
    const int sourceStride = cairo_image_surface_get_stride(picture.surface);
    std::vector<double> across(std::size_t(w) * h * 4, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                double sum = 0;
                for (int i = std::max(-radius, -x); i <= std::min(radius, w - 1 - x); ++i)
                    sum += kernel[std::size_t(i + radius)] * source[y * sourceStride + (x + i) * 4 + c];
                across[(std::size_t(y) * w + x) * 4 + c] = sum;
            }
    unsigned char *target = cairo_image_surface_get_data(result->surface);
    const int targetStride = cairo_image_surface_get_stride(result->surface);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                double sum = 0;
                for (int i = std::max(-radius, -y); i <= std::min(radius, h - 1 - y); ++i)
                    sum += kernel[std::size_t(i + radius)] * across[(std::size_t(y + i) * w + x) * 4 + c];
                target[y * targetStride + x * 4 + c] = (unsigned char)std::clamp(std::lround(sum), 0L, 255L);
            }
    cairo_surface_mark_dirty(result->surface);
    return result;
}

// Fans of arcs opening towards −x around the origin (the centre of the wake's cell, y up or down alike:
// the wake is symmetric).
void drawWake(cairo_t *cr) {
    for (int s : {-1, 1})
        for (int k = 0; k < 5; ++k) {
            const double e = 9 + 3.51 * k;
            const double x0 = 28 - 13.5 * k, y0 = s * 0.56 * e;
            const double cx = 13 - 13.5 * k, cy = s * 0.7 * e;
            const double x1 = 3 - 13.5 * k, y1 = s * e;
            cairo_set_source_rgba(cr, 0.79, 0.97, 0.97, 0.52 - 0.077 * k);
            cairo_set_line_width(cr, 2.7 - 0.29 * k);
            cairo_move_to(cr, x0, y0);
            // The quadratic curve as a cubic one.
            cairo_curve_to(cr, x0 + 2.0 / 3 * (cx - x0), y0 + 2.0 / 3 * (cy - y0), x1 + 2.0 / 3 * (cx - x1),
                           y1 + 2.0 / 3 * (cy - y1), x1, y1);
            cairo_stroke(cr);
        }
}

void drawContactShadow(cairo_t *cr) {
    cairo_scale(cr, 1, 0.48);
    cairo_pattern_t *gradient = cairo_pattern_create_radial(0, 0, 0, 0, 0, 104);
    cairo_pattern_add_color_stop_rgba(gradient, 0, 0, 0, 0, 0.82);
    cairo_pattern_add_color_stop_rgba(gradient, 0.55, 0, 0, 0, 0.43);
    cairo_pattern_add_color_stop_rgba(gradient, 1, 0, 0, 0, 0);
    cairo_set_source(cr, gradient);
    cairo_arc(cr, 0, 0, 104, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);
}

} // namespace

std::vector<std::uint8_t> BeachArtwork::drawAtlas(const Resources &resources) {
    Surface atlas(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, atlasWidth, atlasHeight));
    if (!atlas.ok())
        throw BeachFailure("Could not make the Beach artwork atlas.");
    Context context(atlas.surface);
    cairo_t *cr = context.cr;

    auto images = loadAll(resources, {"BeachRounded", "BeachTravelers", "BeachYacht", "BeachGulls", "BeachReefs",
                                      "BeachReefVariety"});
    auto &rounded = images[0], &travelers = images[1], &yachtSheet = images[2], &gullSheet = images[3];
    auto &reefs = images[4], &variety = images[5];

    if (yachtSheet->width() != yachtSheet->height() || yachtSheet->width() % 8 != 0)
        throw BeachFailure("Invalid yacht artwork bounds.");
    cairo_save(cr);
    cairo_translate(cr, 0, atlasHeight - 1024);
    cairo_scale(cr, 1024.0 / yachtSheet->width(), 1024.0 / yachtSheet->height());
    cairo_set_source_surface(cr, yachtSheet->surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);

    struct Piece {
        int tile;
        Surface *source;
        Crop crop;
    };
    const Piece pieces[] = {
        {0, rounded.get(), {75, 45, 510, 560}},     {1, rounded.get(), {760, 185, 355, 365}},
        {2, rounded.get(), {106, 800, 390, 285}},   {5, travelers.get(), {648, 50, 560, 550}},
        {6, gullSheet.get(), {275 - 244, 0, 488, 512}},   {11, gullSheet.get(), {770 - 244, 0, 488, 512}},
        {19, gullSheet.get(), {1266 - 244, 0, 488, 512}}, {20, gullSheet.get(), {276 - 244, 512, 488, 512}},
        {21, gullSheet.get(), {771 - 244, 512, 488, 512}}, {22, gullSheet.get(), {1267 - 244, 512, 488, 512}},
    };
    for (const Piece &piece : pieces) {
        auto crop = cropOf(*piece.source, piece.crop);
        if (!crop)
            throw BeachFailure("Invalid Beach artwork bounds.");
        drawCentred(cr, *crop, cellCentreX(piece.tile), cellCentreY(piece.tile), 238);
        if (piece.tile == 0 || piece.tile == 1) {
            // Blurred at the size it is drawn (sigma scaled alike): the same picture as blurring the full
            // crop and then scaling it, at a twentieth of the work.
            const int longer = std::max(piece.crop.width, piece.crop.height);
            const double scale = 238.0 / longer;
            auto small = scaledTo(*crop, int(std::ceil(crop->width() * scale)), int(std::ceil(crop->height() * scale)));
            auto shadow = small ? blurred(*small, 0.018 * longer * scale) : nullptr;
            if (!shadow)
                throw BeachFailure("Could not create the palm shadow.");
            drawCentred(cr, *shadow, cellCentreX(piece.tile + 9), cellCentreY(piece.tile + 9),
                        std::max(shadow->width(), shadow->height()));
        }
    }

    struct Sheet {
        Surface *image;
        int rows;
        int firstTile;
    };
    for (const Sheet &sheet : {Sheet{reefs.get(), 2, 12}, Sheet{variety.get(), 1, 16}}) {
        const int rowHeight = sheet.image->height() / sheet.rows, half = sheet.image->width() / 2;
        for (int i = 0; i < 2 * sheet.rows; ++i) {
            auto crop = cropOf(*sheet.image, {i % 2 == 1 ? half : 0, (i / 2) * rowHeight, half, rowHeight});
            if (!crop)
                throw BeachFailure("Invalid reef artwork bounds.");
            drawCentred(cr, *crop, cellCentreX(sheet.firstTile + i), cellCentreY(sheet.firstTile + i), 236);
        }
    }

    cairo_save(cr);
    cairo_translate(cr, cellCentreX(7), cellCentreY(7));
    drawWake(cr);
    cairo_restore(cr);
    cairo_save(cr);
    cairo_translate(cr, cellCentreX(18), cellCentreY(18));
    drawContactShadow(cr);
    cairo_restore(cr);

    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
        throw BeachFailure("Could not make the Beach artwork atlas.");
    cairo_surface_flush(atlas.surface);
    // Cairo keeps premultiplied ARGB in native 32-bit words (B, G, R, A bytes here); the atlas is R, G, B, A.
    const unsigned char *data = cairo_image_surface_get_data(atlas.surface);
    const int stride = cairo_image_surface_get_stride(atlas.surface);
    std::vector<std::uint8_t> rgba(std::size_t(atlasWidth) * atlasHeight * 4);
    for (int y = 0; y < atlasHeight; ++y)
        for (int x = 0; x < atlasWidth; ++x) {
            std::uint32_t pixel;
            std::memcpy(&pixel, data + y * stride + x * 4, 4);
            std::uint8_t *out = &rgba[(std::size_t(y) * atlasWidth + x) * 4];
            out[0] = std::uint8_t(pixel >> 16);
            out[1] = std::uint8_t(pixel >> 8);
            out[2] = std::uint8_t(pixel);
            out[3] = std::uint8_t(pixel >> 24);
        }
    return rgba;
}

BeachArtwork::BeachArtwork(gpu::Device &device, gpu::CommandQueue &queue, const Resources &resources) {
    gpu::TextureDescriptor descriptor;
    descriptor.format = gpu::PixelFormat::rgba8Unorm;
    descriptor.width = atlasWidth;
    descriptor.height = atlasHeight;
    descriptor.mipmapped = true;
    descriptor.storage = gpu::StorageMode::privateStorage;
    descriptor.usage = gpu::TextureUsage::shaderRead;
    // Drawn while the device sets up the texture.
    auto drawing = std::async(std::launch::async, [&resources] { return drawAtlas(resources); });
    texture_ = device.makeTexture(descriptor);
    if (!texture_)
        throw BeachFailure("Could not make the Beach artwork atlas."); // the drawing is waited for, unused
    const std::vector<std::uint8_t> bytes = drawing.get();
    if (!texture_->replaceRegion({0, 0, atlasWidth, atlasHeight}, 0, bytes.data(), std::size_t(atlasWidth) * 4))
        throw BeachFailure("Could not make the Beach artwork atlas.");
    const auto commandBuffer = queue.makeCommandBuffer();
    const auto blit = commandBuffer ? commandBuffer->makeBlitCommandEncoder() : nullptr;
    if (!blit)
        throw BeachFailure("Could not prepare the reef blur levels.");
    blit->generateMipmaps(*texture_);
    blit->endEncoding();
    commandBuffer->commit();
}

BeachArtwork &BeachArtwork::shared(gpu::Device &device, gpu::CommandQueue &queue, const Resources &resources) {
    // Deliberately never deleted: the atlas must not be torn down after the device at process exit.
    static BeachArtwork *artwork = nullptr;
    static std::mutex making;
    std::lock_guard lock(making);
    if (!artwork)
        artwork = new BeachArtwork(device, queue, resources);
    return *artwork;
}

} // namespace veltrane::beach
