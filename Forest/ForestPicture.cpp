/*
 * Turns PNG bytes into tightly packed RGBA and cuts, shrinks or blurs such pictures, handing back
 * a new picture each time and leaving the source as it was. Decoding copies the pixels out of a
 * cairo surface, so nothing of cairo outlives the call. The resize and the blur both work on one
 * axis at a time, across and then down, and stay in floats between the two passes so that rounding
 * to bytes happens once, at the end. The blur alone shares its rows among threads.
 */
#include "Forest/ForestPicture.hpp"

#include "SceneSDK/ScenePNG.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace veltrane {
namespace {

// Runs `rows(first, last)` over the rows [0, count) in contiguous parts, one part per core (at most
// eight), the first on this thread and the others on threads of their own; returns when all are done.
template <typename Rows> void inParts(int count, const Rows &rows) {
    // hardware_concurrency may return 0 when the number is unknown; the clamp then leaves one
    // part, which runs on this thread.
    const int parts = std::clamp(int(std::thread::hardware_concurrency()), 1, 8);
    std::vector<std::future<void>> others;
    for (int part = 1; part < parts; ++part)
        others.push_back(std::async(std::launch::async, [&rows, count, parts, part] {
            // Each part ends exactly where the next begins, so no row is skipped or done twice: 10
            // rows in 4 parts give 0–2, 2–5, 5–7 and 7–10, ends excluded. The product is taken in
            // 64 bits so that it cannot overflow before the division.
            rows(int(std::int64_t(count) * part / parts), int(std::int64_t(count) * (part + 1) / parts));
        }));
    rows(0, int(std::int64_t(count) / parts));
    // The workers hold references to `rows`, so they must finish before this returns. get() also
    // passes on an exception thrown in a worker.
    for (std::future<void> &other : others)
        other.get();
}

// One dimension of an area-average resize: `count` lines of `length` pixels (4 floats each, `stride`
// floats between neighbours along the line, `step` floats between lines) into `newLength` pixels.
std::vector<float> resizeLines(const std::vector<float> &source, int length, int lines, int newLength, bool alongRows,
                               int rowWidth) {
    // Source pixels per new pixel, not necessarily whole. From 5 pixels to 2 it is 2.5: the first
    // new pixel weighs its sources 1, 1, 0.5 and the second 0.5, 1, 1, and each sum is divided by
    // 2.5.
    const double scale = double(length) / newLength;
    std::vector<float> out;
    const int outWidth = alongRows ? newLength : rowWidth;
    out.assign(std::size_t(outWidth) * (alongRows ? lines : newLength) * 4, 0.0f);
    for (int line = 0; line < lines; ++line)
        for (int i = 0; i < newLength; ++i) {
            const double begin = i * scale, end = begin + scale;
            float sum[4] = {0, 0, 0, 0};
            // The test against `length` matters at the far end, where rounding can carry `end`
            // just past the last source pixel.
            for (int s = int(std::floor(begin)); s < int(std::ceil(end)) && s < length; ++s) {
                const double weight = std::min(end, s + 1.0) - std::max(begin, double(s));
                // Along rows, `line` is a row and `s` a column; otherwise they swap roles and
                // `rowWidth` is the distance between rows.
                const std::size_t at = alongRows ? (std::size_t(line) * length + s) * 4
                                                 : (std::size_t(s) * rowWidth + line) * 4;
                for (int c = 0; c < 4; ++c)
                    sum[c] += float(weight) * source[at + c];
            }
            const std::size_t to = alongRows ? (std::size_t(line) * newLength + i) * 4 : (std::size_t(i) * rowWidth + line) * 4;
            for (int c = 0; c < 4; ++c)
                out[to + c] = float(sum[c] / scale);
        }
    return out;
}

std::uint8_t toByte(float value) { return std::uint8_t(std::clamp(std::lround(value), 0L, 255L)); }

} // namespace

// The surface belongs to this function, so every way out destroys it, the failed ones included.
// The call is qualified because the plain name would find this member instead of the free
// function.
std::optional<ForestPicture> ForestPicture::decodePNG(std::string_view bytes) {
    cairo_surface_t *surface = veltrane::decodePNG(bytes);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    // Cairo requires a flush before its pixel memory is read directly.
    cairo_surface_flush(surface);
    ForestPicture picture;
    picture.width = cairo_image_surface_get_width(surface);
    picture.height = cairo_image_surface_get_height(surface);
    const cairo_format_t format = cairo_image_surface_get_format(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char *data = cairo_image_surface_get_data(surface);
    if (!data || picture.width <= 0 || picture.height <= 0 ||
        (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24)) {
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    picture.rgba.resize(std::size_t(picture.width) * picture.height * 4);
    for (int y = 0; y < picture.height; ++y) {
        // Rows are found by the stride, since cairo may pad them; the copy has no padding.
        const auto *row = reinterpret_cast<const std::uint32_t *>(data + std::size_t(y) * stride);
        for (int x = 0; x < picture.width; ++x) {
            const std::uint32_t pixel = row[x];
            std::uint8_t *to = &picture.rgba[(std::size_t(y) * picture.width + x) * 4];
            // Cairo keeps a pixel as one native-endian 32-bit number with alpha on top, so shifts
            // work on either byte order: 0x80402010 becomes 64, 32, 16, 128.
            to[0] = std::uint8_t(pixel >> 16);
            to[1] = std::uint8_t(pixel >> 8);
            to[2] = std::uint8_t(pixel);
            // The top byte of an RGB24 pixel is undefined, so such a picture is made opaque.
            to[3] = format == CAIRO_FORMAT_ARGB32 ? std::uint8_t(pixel >> 24) : 255;
        }
    }
    cairo_surface_destroy(surface);
    return picture;
}

std::optional<ForestPicture> ForestPicture::cropped(int x, int y, int w, int h) const {
    // Comparing with `width - w` rather than adding x and w keeps large arguments from
    // overflowing.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x > width - w || y > height - h)
        return std::nullopt;
    ForestPicture part{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (int row = 0; row < h; ++row)
        std::memcpy(&part.rgba[std::size_t(row) * w * 4], &rgba[(std::size_t(y + row) * width + x) * 4],
                    std::size_t(w) * 4);
    return part;
}

std::optional<ForestPicture> ForestPicture::reduced(int divisor) const {
    if (divisor < 1)
        return std::nullopt;
    // The remainder is spread, not cut off: a width of 1205 halved gives 602 pixels, each covering
    // slightly more than 2 source columns.
    const int w = width / divisor, h = height / divisor;
    if (w <= 0 || h <= 0)
        return std::nullopt;
    if (divisor == 1)
        return *this;
    std::vector<float> pixels(rgba.begin(), rgba.end());
    // Going across first leaves the second pass only `w` columns to work through.
    const std::vector<float> across = resizeLines(pixels, width, height, w, true, 0);
    const std::vector<float> both = resizeLines(across, height, w, h, false, w);
    ForestPicture out{w, h, std::vector<std::uint8_t>(both.size())};
    std::transform(both.begin(), both.end(), out.rgba.begin(), toByte);
    return out;
}

ForestPicture gaussianBlur(const ForestPicture &picture, double sigma) {
    const int radius = int(std::ceil(3 * sigma));
    std::vector<float> kernel(std::size_t(2 * radius + 1));
    double total = 0;
    // The sum takes each weight as rounded to float, so the division below normalises the values
    // really used. Sigma 2 gives radius 6 and 13 weights.
    for (int i = -radius; i <= radius; ++i)
        total += kernel[std::size_t(i + radius)] = float(std::exp(-double(i) * i / (2 * sigma * sigma)));
    for (float &weight : kernel)
        weight = float(weight / total);

    // One pass across into floats, then each row down into a row of floats turned into bytes: the
    // picture is held as floats once (not three times), and the sums are the same, added in the same order.
    // Each pass splits its rows between the cores; every row is summed as one pass would sum it.
    const int w = picture.width, h = picture.height;
    std::vector<float> across(picture.rgba.size(), 0.0f);
    inParts(h, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const std::uint8_t *row = &picture.rgba[std::size_t(y) * w * 4];
            float *out = &across[std::size_t(y) * w * 4];
            for (int x = 0; x < w; ++x) {
                // Near an edge the reach is cut to the row, and the remaining weights are not
                // scaled up again, which is what makes the outside count as transparent.
                const int from = std::max(-radius, -x), to = std::min(radius, w - 1 - x);
                float sum[4] = {0, 0, 0, 0};
                for (int i = from; i <= to; ++i) {
                    const float weight = kernel[std::size_t(i + radius)];
                    const std::uint8_t *pixel = row + std::size_t(x + i) * 4;
                    for (int c = 0; c < 4; ++c)
                        sum[c] += weight * float(pixel[c]);
                }
                std::copy(sum, sum + 4, out + std::size_t(x) * 4);
            }
        }
    });
    ForestPicture blurred{w, h, std::vector<std::uint8_t>(picture.rgba.size())};
    inParts(h, [&](int first, int last) {
        // One row of sums per part, so threads share no scratch memory. They only read `across`,
        // which is complete because the first inParts has returned.
        std::vector<float> down(std::size_t(w) * 4);
        for (int y = first; y < last; ++y) {
            std::fill(down.begin(), down.end(), 0.0f);
            const int from = std::max(-radius, -y), to = std::min(radius, h - 1 - y);
            for (int i = from; i <= to; ++i) {
                const float weight = kernel[std::size_t(i + radius)];
                const float *row = &across[std::size_t(y + i) * w * 4];
                for (std::size_t k = 0; k < down.size(); ++k)
                    down[k] += weight * row[k];
            }
            std::transform(down.begin(), down.end(), blurred.rgba.begin() + std::ptrdiff_t(std::size_t(y) * w * 4),
                           toByte);
        }
    });
    return blurred;
}

} // namespace veltrane
