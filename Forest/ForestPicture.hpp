#pragma once
// A decoded picture of the Forest bundle: premultiplied RGBA, 8 bits a channel, rows top to bottom with no
// padding. Decoding, cropping, halving and the canopy-shadow blur happen on the processor, once per process.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace veltrane {

struct ForestPicture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba; // width × height × 4 bytes, alpha premultiplied

    // A PNG file's bytes decoded; nothing when they are not a PNG picture.
    static std::optional<ForestPicture> decodePNG(std::string_view bytes);

    // The rectangle (x, y, width, height) of this picture; nothing when it does not lie inside or is empty.
    std::optional<ForestPicture> cropped(int x, int y, int width, int height) const;

    // The picture scaled down to (width ÷ divisor) × (height ÷ divisor) (integer division), each pixel the
    // average of the source area it covers. Nothing when a side would be 0 or the divisor is below 1.
    std::optional<ForestPicture> reduced(int divisor) const;
};

// Gaussian blur of standard deviation `sigma` pixels, done as two one-dimensional passes over the
// premultiplied channels. Pixels outside the picture count as transparent, so colour fades out at its
// edges instead of smearing. The kernel reaches 3 sigma on each side.
ForestPicture gaussianBlur(const ForestPicture &picture, double sigma);

} // namespace veltrane
