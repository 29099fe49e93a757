// The Forest's pictures on the processor: the canopy-shadow blur, and the cropping and halving of animal
// sheets.

#include "Forest/ForestPicture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace veltrane;

namespace {

ForestPicture blank(int width, int height) {
    return {width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 0)};
}

void setPixel(ForestPicture &picture, int x, int y, std::array<std::uint8_t, 4> rgba) {
    std::copy(rgba.begin(), rgba.end(), picture.rgba.begin() + (std::size_t(y) * picture.width + x) * 4);
}

std::array<int, 4> pixel(const ForestPicture &picture, int x, int y) {
    const auto *p = &picture.rgba[(std::size_t(y) * picture.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

long alphaSum(const ForestPicture &picture) {
    long sum = 0;
    for (std::size_t i = 3; i < picture.rgba.size(); i += 4)
        sum += picture.rgba[i];
    return sum;
}

} // namespace

TEST(ForestBlur, GaussianOverPremultipliedPixelsTransparentOutside) {
    // One opaque white pixel: the blur spreads it as a Gaussian of sigma 8.5. The centre keeps
    // 255 × w0², w0 = 1 / Σ exp(−i² / 144.5) over i = −26 … 26 = 1 / 21.3070 (summed by hand in a
    // spreadsheet), so 255 / 453.99 = 0.5617 → 1 after rounding.
    ForestPicture dot = blank(81, 81);
    setPixel(dot, 40, 40, {255, 255, 255, 255});
    const ForestPicture blurred = gaussianBlur(dot, 8.5);
    ASSERT_EQ(blurred.width, 81);
    ASSERT_EQ(blurred.height, 81);
    EXPECT_EQ(pixel(blurred, 40, 40), (std::array<int, 4>{1, 1, 1, 1}));
    EXPECT_EQ(pixel(blurred, 0, 0), (std::array<int, 4>{0, 0, 0, 0}));

    // A large opaque square keeps its mass away from the edges and loses the part beyond them: in the
    // picture's corner a quarter of the light stays (transparent outside, no clamping).
    ForestPicture square = blank(200, 200);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            setPixel(square, x, y, {40, 120, 60, 255});
    const ForestPicture soft = gaussianBlur(square, 8.5);
    EXPECT_EQ(pixel(soft, 100, 100), (std::array<int, 4>{40, 120, 60, 255}));
    EXPECT_NEAR(pixel(soft, 0, 0)[3], 255 / 4.0 + 255 / 21.307 * 0.5, 3); // a quarter, plus half the centre row
    EXPECT_NEAR(pixel(soft, 100, 0)[3], 255 / 2.0 + 255 / 21.307 / 2, 3);
    // Premultiplied stays premultiplied: no channel above alpha.
    for (std::size_t i = 0; i < soft.rgba.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            ASSERT_LE(soft.rgba[i + c], soft.rgba[i + 3]);

    // Mass is kept inside: a block in the middle of a wide picture sums to the same alpha (within rounding).
    ForestPicture block = blank(120, 120);
    for (int y = 50; y < 70; ++y)
        for (int x = 50; x < 70; ++x)
            setPixel(block, x, y, {0, 0, 0, 200});
    EXPECT_NEAR(double(alphaSum(gaussianBlur(block, 8.5))), double(alphaSum(block)), alphaSum(block) * 0.01);
}

TEST(ForestPicture, CropsAndHalves) {
    struct Row {
        const char *name;
        int width, height, divisor;
        std::optional<std::array<int, 2>> expected;
    } rows[] = {
        {"a side sheet halves exactly", 1200, 600, 2, std::array<int, 2>{600, 300}},
        {"odd sides round down", 721, 481, 2, std::array<int, 2>{360, 240}},
        {"full size", 5, 3, 1, std::array<int, 2>{5, 3}},
        {"too small to halve", 1, 6, 2, std::nullopt},
        {"no divisor", 4, 4, 0, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto reduced = blank(row.width, row.height).reduced(row.divisor);
        ASSERT_EQ(reduced.has_value(), row.expected.has_value());
        if (reduced) {
            EXPECT_EQ(reduced->width, (*row.expected)[0]);
            EXPECT_EQ(reduced->height, (*row.expected)[1]);
        }
    }

    // Halving averages each 2 × 2 block.
    ForestPicture checker = blank(4, 2);
    setPixel(checker, 0, 0, {200, 100, 0, 255});
    setPixel(checker, 1, 1, {0, 100, 200, 255});
    EXPECT_EQ(pixel(*checker.reduced(2), 0, 0), (std::array<int, 4>{50, 50, 50, 128}));
    EXPECT_EQ(pixel(*checker.reduced(2), 1, 0), (std::array<int, 4>{0, 0, 0, 0}));

    // The lower half of an Angles picture of odd height: half = 4 rows starting at row 4; row 8 is left out.
    ForestPicture angles = blank(3, 9);
    for (int y = 0; y < 9; ++y)
        setPixel(angles, 0, y, {std::uint8_t(y), 0, 0, 255});
    const auto away = angles.cropped(0, 9 / 2, 3, 9 / 2);
    ASSERT_TRUE(away);
    EXPECT_EQ(away->height, 4);
    EXPECT_EQ(pixel(*away, 0, 0)[0], 4);
    EXPECT_EQ(pixel(*away, 0, 3)[0], 7);
    EXPECT_FALSE(angles.cropped(0, 5, 3, 5));
    EXPECT_FALSE(angles.cropped(0, 0, 3, 0));
}

TEST(ForestPicture, DecodesOnlyPNG) {
    EXPECT_FALSE(ForestPicture::decodePNG(""));
    EXPECT_FALSE(ForestPicture::decodePNG("not a picture at all"));
    EXPECT_FALSE(ForestPicture::decodePNG(std::string_view("\x89PNG\r\n\x1a\n", 8)));
}
