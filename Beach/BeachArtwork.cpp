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
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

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

namespace {

double cellCentreX(int k) { return cell * (k % 4) + cell / 2.0; }
double cellCentreY(int k) { return cell * (k / 4) + cell / 2.0; }

// A rectangle of the atlas as a surface of its own over the atlas's memory, so that threads draw their parts
// side by side. It keeps the atlas's coordinates (the same numbers give the same pixels as drawing on the
// whole atlas); every drawing stays inside its part.
std::unique_ptr<Surface> partOf(Surface &atlas, int x, int y, int width, int height) {
    unsigned char *data = cairo_image_surface_get_data(atlas.surface);
    const int stride = cairo_image_surface_get_stride(atlas.surface);
    auto part = std::make_unique<Surface>(cairo_image_surface_create_for_data(
        data + std::size_t(y) * stride + std::size_t(x) * 4, CAIRO_FORMAT_ARGB32, width, height, stride));
    cairo_surface_set_device_offset(part->surface, -x, -y);
    return part;
}

std::unique_ptr<Surface> cellOf(Surface &atlas, int tile) {
    return partOf(atlas, cell * (tile % 4), cell * (tile / 4), cell, cell);
}

// Runs `draw` on a context over `part`; a Cairo failure fails the atlas.
template <typename Draw> void drawInto(const std::unique_ptr<Surface> &part, Draw draw) {
    if (!part->ok())
        throw BeachFailure("Could not make the Beach artwork atlas.");
    Context context(part->surface);
    draw(context.cr);
    if (cairo_status(context.cr) != CAIRO_STATUS_SUCCESS)
        throw BeachFailure("Could not make the Beach artwork atlas.");
    cairo_surface_flush(part->surface);
}

// The 64 headings fill the atlas's bottom 1024 × 1024.
void drawYachts(Surface &atlas, Surface &sheet) {
    if (sheet.width() != sheet.height() || sheet.width() % 8 != 0)
        throw BeachFailure("Invalid yacht artwork bounds.");
    drawInto(partOf(atlas, 0, BeachArtwork::atlasHeight - 1024, 1024, 1024), [&](cairo_t *cr) {
        cairo_translate(cr, 0, BeachArtwork::atlasHeight - 1024);
        cairo_scale(cr, 1024.0 / sheet.width(), 1024.0 / sheet.height());
        cairo_set_source_surface(cr, sheet.surface, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
    });
}

// A piece of a picture centred in its tile, with the palms' blurred shadow nine tiles further on.
struct Piece {
    int tile;
    Crop crop;
};

void drawPieces(Surface &atlas, Surface &picture, std::initializer_list<Piece> pieces) {
    for (const Piece &piece : pieces) {
        auto crop = cropOf(picture, piece.crop);
        if (!crop)
            throw BeachFailure("Invalid Beach artwork bounds.");
        drawInto(cellOf(atlas, piece.tile), [&](cairo_t *cr) {
            drawCentred(cr, *crop, cellCentreX(piece.tile), cellCentreY(piece.tile), 238);
        });
        if (piece.tile == 0 || piece.tile == 1) {
            // Blurred at the size it is drawn (sigma scaled alike): the same picture as blurring the full
            // crop and then scaling it, at a twentieth of the work.
            const int longer = std::max(piece.crop.width, piece.crop.height);
            const double scale = 238.0 / longer;
            auto small = scaledTo(*crop, int(std::ceil(crop->width() * scale)), int(std::ceil(crop->height() * scale)));
            auto shadow = small ? blurred(*small, 0.018 * longer * scale) : nullptr;
            if (!shadow)
                throw BeachFailure("Could not create the palm shadow.");
            drawInto(cellOf(atlas, piece.tile + 9), [&](cairo_t *cr) {
                drawCentred(cr, *shadow, cellCentreX(piece.tile + 9), cellCentreY(piece.tile + 9),
                            std::max(shadow->width(), shadow->height()));
            });
        }
    }
}

// A sheet of `rows` rows of two pictures each, into the tiles from `firstTile` on.
void drawSheet(Surface &atlas, Surface &sheet, int rows, int firstTile) {
    const int rowHeight = sheet.height() / rows, half = sheet.width() / 2;
    for (int i = 0; i < 2 * rows; ++i) {
        auto crop = cropOf(sheet, {i % 2 == 1 ? half : 0, (i / 2) * rowHeight, half, rowHeight});
        if (!crop)
            throw BeachFailure("Invalid reef artwork bounds.");
        drawInto(cellOf(atlas, firstTile + i), [&](cairo_t *cr) {
            drawCentred(cr, *crop, cellCentreX(firstTile + i), cellCentreY(firstTile + i), 236);
        });
    }
}

} // namespace

std::vector<std::uint8_t> BeachArtwork::drawAtlas(const Resources &resources) {
    Surface atlas(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, atlasWidth, atlasHeight));
    if (!atlas.ok())
        throw BeachFailure("Could not make the Beach artwork atlas.");

    // Each picture is decoded and drawn into its own tiles on a thread of its own. Failures are reported as
    // decoding every picture and then drawing them one after another would: the first picture that could
    // not be loaded (in this order), else the first drawing that failed (yachts, palms and objects, manta,
    // gulls, reefs).
    struct Picture {
        const char *name;
        int drawingOrder;
        std::function<void(Surface &)> draw;
    };
    const Picture pictures[] = {
        {"BeachRounded", 1, [&](Surface &rounded) {
             drawPieces(atlas, rounded, {{0, {75, 45, 510, 560}}, {1, {760, 185, 355, 365}}, {2, {106, 800, 390, 285}}});
         }},
        {"BeachTravelers", 2, [&](Surface &travelers) { drawPieces(atlas, travelers, {{5, {648, 50, 560, 550}}}); }},
        {"BeachYacht", 0, [&](Surface &sheet) { drawYachts(atlas, sheet); }},
        {"BeachGulls", 3, [&](Surface &gulls) {
             drawPieces(atlas, gulls, {{6, {275 - 244, 0, 488, 512}}, {11, {770 - 244, 0, 488, 512}},
                                       {19, {1266 - 244, 0, 488, 512}}, {20, {276 - 244, 512, 488, 512}},
                                       {21, {771 - 244, 512, 488, 512}}, {22, {1267 - 244, 512, 488, 512}}});
         }},
        {"BeachReefs", 4, [&](Surface &reefs) { drawSheet(atlas, reefs, 2, 12); }},
        {"BeachReefVariety", 5, [&](Surface &variety) { drawSheet(atlas, variety, 1, 16); }},
    };
    struct Outcome {
        std::exception_ptr loading, drawing;
    };
    std::vector<std::future<Outcome>> working;
    for (const Picture &picture : pictures) {
        const std::string file = std::string(picture.name) + ".png";
        const auto bytes = resources ? resources(file) : std::nullopt;
        working.push_back(std::async(std::launch::async, [bytes, file, &picture] {
            Outcome outcome;
            auto image = bytes ? std::make_unique<Surface>(decodePNG(*bytes)) : nullptr;
            if (!image || !image->ok()) {
                outcome.loading = std::make_exception_ptr(BeachFailure("Could not load " + file + "."));
                return outcome;
            }
            try {
                picture.draw(*image);
            } catch (...) {
                outcome.drawing = std::current_exception();
            }
            return outcome;
        }));
    }
    // The wake and the contact shadow are drawn here meanwhile, around the centres of their tiles.
    drawInto(cellOf(atlas, 7), [](cairo_t *cr) {
        cairo_translate(cr, cellCentreX(7), cellCentreY(7));
        drawWake(cr);
    });
    drawInto(cellOf(atlas, 18), [](cairo_t *cr) {
        cairo_translate(cr, cellCentreX(18), cellCentreY(18));
        drawContactShadow(cr);
    });
    std::vector<Outcome> outcomes;
    for (auto &outcome : working)
        outcomes.push_back(outcome.get());
    for (const Outcome &outcome : outcomes)
        if (outcome.loading)
            std::rethrow_exception(outcome.loading);
    for (int order = 0; order < int(std::size(pictures)); ++order)
        for (std::size_t i = 0; i < std::size(pictures); ++i)
            if (pictures[i].drawingOrder == order && outcomes[i].drawing)
                std::rethrow_exception(outcomes[i].drawing);

    cairo_surface_flush(atlas.surface);
    // Cairo keeps premultiplied ARGB in native 32-bit words: B, G, R, A bytes here, the atlas texture's own
    // order, so its rows are taken as they are.
    static_assert(std::endian::native == std::endian::little, "the atlas is Cairo's words read as B, G, R, A bytes");
    const unsigned char *data = cairo_image_surface_get_data(atlas.surface);
    const std::size_t stride = std::size_t(cairo_image_surface_get_stride(atlas.surface)), rowBytes = atlasWidth * 4;
    std::vector<std::uint8_t> bgra(rowBytes * atlasHeight);
    for (std::size_t y = 0; y < std::size_t(atlasHeight); ++y)
        std::memcpy(&bgra[y * rowBytes], data + y * stride, rowBytes);
    return bgra;
}

namespace {

// The pictures the atlas is drawn from.
constexpr const char *pictureFiles[] = {"BeachRounded.png", "BeachTravelers.png", "BeachYacht.png",
                                        "BeachGulls.png",   "BeachReefs.png",     "BeachReefVariety.png"};

// The atlas's levels (gpu::mipmapChain), and the key to keep them under when they were drawn here rather
// than read back.
struct AtlasBitmap {
    std::vector<std::uint8_t> levels;
    std::optional<PictureKey> toKeep;
};

// The blur levels are made here with the atlas: a blit would first have the driver compile its shaders,
// which holds up the first frame behind it where the device draws on the processor.
std::vector<std::uint8_t> drawnLevels(const BeachArtwork::Resources &resources) {
    const std::vector<std::uint8_t> bitmap = BeachArtwork::drawAtlas(resources);
    return gpu::mipmapChain(bitmap.data(), std::size_t(BeachArtwork::atlasWidth) * 4, BeachArtwork::atlasWidth,
                            BeachArtwork::atlasHeight, gpu::PixelFormat::bgra8Unorm);
}

AtlasBitmap atlasBitmap(const BeachArtwork::Resources &resources, const std::filesystem::path &cacheFolder) {
    if (cacheFolder.empty())
        return {drawnLevels(resources), std::nullopt};
    const auto key = BeachArtwork::atlasKey(resources);
    if (key)
        if (auto kept = readKeptPicture(BeachArtwork::keptAtlas(cacheFolder), *key))
            return {std::move(*kept), std::nullopt};
    return {drawnLevels(resources), key};
}

} // namespace

std::optional<PictureKey> BeachArtwork::atlasKey(const Resources &resources) {
    // The build ID stands for the drawing code; Cairo's version for the drawing and decoding below it.
    std::uint64_t hash = hashBytes("Beach atlas, premultiplied B, G, R, A, every mipmap level");
    hash = hashBytes(moduleBuildId(), hash);
    hash = hashBytes(cairo_version_string(), hash);
    for (const char *file : pictureFiles) {
        const auto bytes = resources ? resources(file) : std::nullopt;
        if (!bytes)
            return std::nullopt;
        hash = hashBytes(file, hash);
        const std::uint64_t length = bytes->size();
        hash = hashBytes({reinterpret_cast<const char *>(&length), sizeof length}, hash);
        hash = hashBytes(*bytes, hash);
    }
    return PictureKey{hash, std::uint32_t(atlasWidth), std::uint32_t(atlasHeight),
                      gpu::mipmapChainLength(atlasWidth, atlasHeight, gpu::PixelFormat::bgra8Unorm)};
}

std::filesystem::path BeachArtwork::keptAtlas(const std::filesystem::path &cacheFolder) {
    return cacheFolder / "Atlas";
}

BeachArtwork::BeachArtwork(gpu::Device &device, const Resources &resources, const std::filesystem::path &cacheFolder) {
    gpu::TextureDescriptor descriptor;
    descriptor.format = gpu::PixelFormat::bgra8Unorm;
    descriptor.width = atlasWidth;
    descriptor.height = atlasHeight;
    descriptor.mipmapped = true;
    descriptor.storage = gpu::StorageMode::privateStorage;
    descriptor.usage = gpu::TextureUsage::shaderRead;
    // Read back or drawn while the device sets up the texture.
    auto drawing =
        std::async(std::launch::async, [&resources, &cacheFolder] { return atlasBitmap(resources, cacheFolder); });
    texture_ = device.makeTexture(descriptor);
    if (!texture_)
        throw BeachFailure("Could not make the Beach artwork atlas."); // the drawing is waited for, unused
    AtlasBitmap bitmap = drawing.get();
    if (!texture_->replaceAllLevels(bitmap.levels.data(), bitmap.levels.size()))
        throw BeachFailure("Could not make the Beach artwork atlas.");
    // Kept for the next launch off the first frame's way. A process that ends meanwhile leaves the kept
    // file as it was (the write is all or nothing).
    if (bitmap.toKeep) {
        try {
            std::thread([file = keptAtlas(cacheFolder), key = *bitmap.toKeep, drawn = std::move(bitmap.levels)] {
                (void)keepPicture(file, key, drawn);
            }).detach();
        } catch (const std::system_error &) {
            // Not kept this time: the next launch draws it again.
        }
    }
}

BeachArtwork &BeachArtwork::shared(gpu::Device &device, const Resources &resources,
                                   const std::filesystem::path &cacheFolder) {
    // Deliberately never deleted: the atlas must not be torn down after the device at process exit.
    static BeachArtwork *artwork = nullptr;
    static std::mutex making;
    std::lock_guard lock(making);
    if (!artwork)
        artwork = new BeachArtwork(device, resources, cacheFolder);
    return *artwork;
}

} // namespace veltrane::beach
