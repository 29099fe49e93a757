#pragma once
// The sprite instance record of the application's sprite pipeline, shared by the host (icon marks) and the
// Beach scene. Its memory layout is the GPU layout of one instance in vertex buffer 0; the GLSL struct in
// SceneSDK/SceneMetal.glsl must match it field for field.

#include <array>
#include <cstddef>

namespace veltrane {

struct alignas(16) BeachSprite {
    // Centre x, centre y, width, height in points (origin top-left, y down). A negative height flips the
    // sprite top to bottom.
    std::array<float, 4> bounds{};
    // u, v of the texture rectangle's top-left corner, its width and height, in normalised texture units.
    // A negative width mirrors it left to right.
    std::array<float, 4> texCoords{};
    // cos and sin of the rotation, opacity (0 … 1), material code (0 = plain textured sprite).
    std::array<float, 4> pose{};
    // u, v of a second rectangle of the same size, its blend weight (0 … 1), and 0.
    std::array<float, 4> crossfade{};
};

static_assert(sizeof(BeachSprite) == 64, "BeachSprite is 64 bytes on the GPU");
static_assert(alignof(BeachSprite) == 16, "BeachSprite is 16-byte aligned");
static_assert(offsetof(BeachSprite, bounds) == 0);
static_assert(offsetof(BeachSprite, texCoords) == 16);
static_assert(offsetof(BeachSprite, pose) == 32);
static_assert(offsetof(BeachSprite, crossfade) == 48);

// At most this many records go into one draw call (64 records = the 4096-byte inline limit).
inline constexpr std::size_t maxSpritesPerDraw = 64;

// The 32-byte fragment uniform block of the sprite convention (fragment buffer 0).
struct SpriteUniforms {
    std::array<float, 2> viewport{}; // points
    float time = 0;                  // seconds
    float blend = 0;
    std::array<float, 4> extra{};    // zero for the icon marks
};

static_assert(sizeof(SpriteUniforms) == 32);
static_assert(offsetof(SpriteUniforms, time) == 8);
static_assert(offsetof(SpriteUniforms, extra) == 16);

} // namespace veltrane
