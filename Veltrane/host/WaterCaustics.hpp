#pragma once
// The water-caustics pattern shared by every scene: a cellular pattern over a 10 by 10 grid of cells that
// wraps in both directions, warped by sine waves, computed once on the CPU in double precision. The
// arithmetic is written to repeat bit for bit on every machine (its file is built without contraction
// into fused multiply-adds), so one state always yields one picture.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace veltrane {

inline constexpr int causticsSize = 512; // pixels, both sides
inline constexpr int causticsCells = 10; // cells per side

// Each cell's point, in cell units inside the cell: jitter x and y in [0.22, 0.78).
struct CausticsJitter {
    std::array<double, causticsCells * causticsCells> x{}, y{};
};
CausticsJitter causticsJitter();

// One RGBA pixel of the pattern at pixel column `x`, row `y`. Any integer position is allowed; the pattern
// repeats every 512 pixels.
std::array<std::uint8_t, 4> causticsPixel(const CausticsJitter &jitter, int x, int y);

// The whole 512 by 512 RGBA texture, rows from the top, 2048 bytes per row, computed now (a tenth of a
// second): the build runs it once.
std::vector<std::uint8_t> causticsBytes();

// The same bytes as computed by the build and embedded in the program: what a launch uploads.
std::span<const std::uint8_t> causticsTexture();

} // namespace veltrane
