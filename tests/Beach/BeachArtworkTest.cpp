// The Beach atlas assembled from pictures made in the test (plain coloured PNGs of chosen sizes), so each
// failure of the build can be provoked and the drawn parts checked by their pixels.

#include "Beach/BeachActors.hpp"
#include "tests/support/TestSupport.hpp"

#include <cairo.h>

#include <gtest/gtest.h>

#include <map>

using namespace veltrane;
using namespace veltrane::beach;

namespace {

// Small PNGs are encoded in memory with cairo and gathered in a map from picture name to bytes,
// which from() turns into the lookup that BeachArtwork::drawAtlas reads. One test starts each row
// from the fitting set, replaces or removes pictures and compares the text of the failure
// drawAtlas raises. The other draws the fitting set once and reads the alpha of chosen atlas
// pixels, since the sources are opaque and coverage alone shows where a part landed.
cairo_status_t appendBytes(void *closure, const unsigned char *data, unsigned int length) {
    // The closure is the address of png()'s string; cairo may hand over the file in several
    // pieces, so each is appended.
    static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// An opaque grey PNG of `width` × `height`.
std::string png(int width, int height) {
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t *cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::string bytes;
    cairo_surface_write_to_png_stream(surface, appendBytes, &bytes);
    cairo_surface_destroy(surface);
    return bytes;
}

// The pictures at sizes that fit every crop (encoded once).
const std::map<std::string, std::string> &fittingPictures() {
    static const std::map<std::string, std::string> pictures = {
        {"BeachRounded.png", png(1200, 1100)}, {"BeachTravelers.png", png(1240, 640)},
        {"BeachYacht.png", png(1024, 1024)},   {"BeachGulls.png", png(1536, 1024)},
        {"BeachReefs.png", png(512, 512)},     {"BeachReefVariety.png", png(512, 256)}};
    return pictures;
}

BeachArtwork::Resources from(const std::map<std::string, std::string> &pictures) {
    // The map is captured by copy, so the lookup outlives the argument. The views it returns point
    // into that copy and last only as long as the lookup that holds it.
    return [pictures](const std::string &name) -> std::optional<std::string_view> {
        const auto found = pictures.find(name);
        if (found == pictures.end())
            return std::nullopt;
        return std::string_view(found->second);
    };
}

// Alpha of atlas pixel (x, y), rows from the top.
int alphaAt(const std::vector<std::uint8_t> &atlas, int x, int y) {
    // Four bytes a pixel with alpha in the last: at width 1024, pixel (2, 2) is pixel 2050, so its
    // alpha is byte 8203.
    return atlas[(std::size_t(y) * BeachArtwork::atlasWidth + std::size_t(x)) * 4 + 3];
}

} // namespace

TEST(BeachArtwork, FailuresNameTheirCause) {
    struct Row {
        const char *name;
        std::map<std::string, std::string> changes; // replaced pictures; "" removes one
        std::string expected;
    };
    // The yacht rows separate two rules: 1000 is 8 × 125 and passes, 1001 leaves a remainder of 1,
    // and 1024 × 1000 divides by 8 both ways but is not square.
    const Row rows[] = {
        {"a 1000 × 1000 yacht sheet is square with a side divisible by 8", {{"BeachYacht.png", png(1000, 1000)}},
         "no failure"},
        {"1001 × 1001: not divisible by 8", {{"BeachYacht.png", png(1001, 1001)}}, "Invalid yacht artwork bounds."},
        {"1024 × 1000: not square", {{"BeachYacht.png", png(1024, 1000)}}, "Invalid yacht artwork bounds."},
        {"a missing gull sheet", {{"BeachGulls.png", ""}}, "Could not load BeachGulls.png."},
        {"a gull sheet that is not a PNG", {{"BeachGulls.png", "GIF89a"}}, "Could not load BeachGulls.png."},
        {"the first picture missing is named first", {{"BeachRounded.png", ""}, {"BeachReefs.png", ""}},
         "Could not load BeachRounded.png."},
        {"a palm crop outside its picture", {{"BeachRounded.png", png(1000, 1100)}}, "Invalid Beach artwork bounds."},
        {"a gull crop outside its picture", {{"BeachGulls.png", png(1400, 1024)}}, "Invalid Beach artwork bounds."},
        {"a missing reef sheet", {{"BeachReefVariety.png", ""}}, "Could not load BeachReefVariety.png."},
        {"a reef sheet too small to cut", {{"BeachReefVariety.png", png(1, 1)}}, "Invalid reef artwork bounds."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A copy, so one row's changes reach neither the shared set nor the next row.
        auto pictures = fittingPictures();
        for (const auto &[name, bytes] : row.changes) {
            // Erasing makes the lookup return nullopt, whereas "GIF89a" is stored and found, so
            // that row fails on its contents instead.
            if (bytes.empty())
                pictures.erase(name);
            else
                pictures[name] = bytes;
        }
        EXPECT_EQ(veltrane::testing::failureText([&] { BeachArtwork::drawAtlas(from(pictures)); }), row.expected);
    }
}

TEST(BeachArtwork, TilesLandInTheirCells) {
    const auto atlas = BeachArtwork::drawAtlas(from(fittingPictures()));
    // Fatal on a mismatch, because alphaAt indexes the vector without a bounds check.
    ASSERT_EQ(atlas.size(), std::size_t(1024) * 2560 * 4);
    struct Probe {
        const char *name;
        int x, y;
        bool covered;
    };
    // Tiles are 256 pixels square, four to a row, so tile n has its centre at (n % 4 × 256 + 128,
    // n / 4 × 256 + 128): tile 18 gives (640, 1152). The yacht sheet follows six such rows, from y
    // = 1536 to 2560.
    const Probe probes[] = {
        {"palm tile 0, centre", 128, 128, true},
        {"palm tile 0, corner outside the 238-pixel picture", 2, 2, false},
        {"palm shadow tile 9, centre", 384, 640, true},
        {"empty tile 3", 896, 128, false},
        {"empty tile 4", 128, 384, false},
        {"empty tile 8", 128, 640, false},
        {"empty tile 23", 896, 1408, false},
        {"manta tile 5", 384, 384, true},
        {"gull tile 19", 896, 1152, true},
        {"reef tile 12", 128, 896, true},
        {"reef tile 17", 384, 1152, true},
        {"contact shadow tile 18: its centre", 640, 1152, true},
        {"contact shadow tile 18: squashed to 0.48 in height", 640, 1152 + 60, false},
        {"wake tile 7: an arc", 896 + 28 - 1, 384 - 5, true},
        {"wake tile 7: nothing ahead of the craft", 896 + 60, 384, false},
        {"yacht sheet, first frame", 64, 1536 + 64, true},
        {"yacht sheet, last frame", 1024 - 64, 2560 - 64, true},
    };
    for (const Probe &probe : probes) {
        SCOPED_TRACE(probe.name);
        // Any alpha above 0 counts as covered, since the shadows are only partly opaque.
        if (probe.covered)
            EXPECT_GT(alphaAt(atlas, probe.x, probe.y), 0);
        else
            EXPECT_EQ(alphaAt(atlas, probe.x, probe.y), 0);
    }
    // The contact shadow: black at alpha 0.82 in its centre (premultiplied, so colour stays 0).
    EXPECT_NEAR(alphaAt(atlas, 640, 1152), 209, 2);
}
