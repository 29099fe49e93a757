#pragma once
// The Beach's sprites: the shared artwork atlas, the rules that place palms, beach objects and reefs around
// the icons, and the creatures that move over the water (a manta, up to four yachts, gulls). Everything is
// derived from the scene state, the distance field and the scene time, so one input gives one picture.
//
// Lengths are in the scene unit u = min(width, height) / 900 points. Tile k of the atlas is the 256 × 256
// cell in column k mod 4, row k div 4 of its upper part; the lower part holds 8 × 8 yacht headings.

#include "SceneSDK/BeachField.hpp"
#include "SceneSDK/KeptPicture.hpp"
#include "SceneSDK/SceneMetal.hpp"
#include "SceneSDK/SceneState.hpp"
#include "SceneSDK/WaterTraveler.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::gpu {
class CommandQueue;
class Device;
class Texture;
} // namespace veltrane::gpu

namespace veltrane::beach {

// The manifest's ranges for the counts read from the state: a value outside them is clamped before use.
inline constexpr int maxPalms = 30;
inline constexpr int maxYachts = 4;
inline constexpr int maxBirds = 12;

// min(width, height) / 900.
double sceneUnit(Size size);

// The atlas every Beach sprite samples: 1024 × 2560 RGBA (sRGB bytes, premultiplied) with a full mipmap
// chain, assembled once per process from the bundle's pictures and a few shapes drawn here.
class BeachArtwork {
public:
    // The bytes of a bundle resource by file name ("BeachGulls.png"), or nothing.
    using Resources = std::function<std::optional<std::string_view>(const std::string &)>;

    static constexpr int atlasWidth = 1024;
    static constexpr int atlasHeight = 2560;

    // Builds the atlas with its mipmaps (the reefs' blur levels), uploaded before it returns. Throws
    // BeachFailure with the step's message. With a `cacheFolder`, the atlas's levels are read from the copy
    // kept there for the same artwork and build when there is one, and drawn levels are kept there
    // afterwards (on a thread of its own).
    BeachArtwork(gpu::Device &device, const Resources &resources, const std::filesystem::path &cacheFolder = {});

    // The bitmap alone (premultiplied B, G, R, A bytes, 4096 bytes a row, row 0 at the top), without a device.
    static std::vector<std::uint8_t> drawAtlas(const Resources &resources);

    // What a kept bitmap must match: this build of the drawing code, Cairo's version and every picture's
    // bytes; nothing when a picture is missing (the drawing then reports it).
    static std::optional<PictureKey> atlasKey(const Resources &resources);
    // The kept bitmap's file in `cacheFolder`.
    static std::filesystem::path keptAtlas(const std::filesystem::path &cacheFolder);

    // The process's atlas, built on first use with the first device and queue. A failed build stores
    // nothing, so the next scene tries again. Never released: it must outlive every device user at exit.
    // Any thread; a second caller waits for the first one's build.
    static BeachArtwork &shared(gpu::Device &device, const Resources &resources,
                                const std::filesystem::path &cacheFolder = {});

    const std::shared_ptr<gpu::Texture> &texture() const { return texture_; }

    // The yacht at `centre`, `span` points square, facing `heading` radians: frame ⌊a⌋ of the 64 headings
    // with the next one blended in by frac(a), a = frac(heading / 2π) × 64.
    static BeachSprite yacht(Point centre, double span, double heading);

private:
    std::shared_ptr<gpu::Texture> texture_;
};

// Normalised atlas rectangle of tile k: (0.25 × (k mod 4), 0.1 × (k div 4), 0.25, 0.1).
std::array<float, 4> tile(int k);
// Material code of a tile and of its shadow.
int kind(int tile);
int shadowKind(int tile);

struct LandSprite {
    BeachSprite sprite;
    Point foot; // the ground point it stands on
};

// Shadows, beach objects and palms beside the icons, in drawing order (every shadow first).
std::vector<LandSprite> placeLand(const SceneState &state, const BeachField &field);
// Up to twelve reefs in open water.
std::vector<BeachSprite> placeReefs(const SceneState &state, const BeachField &field);

struct BeachTravelers {
    std::array<WaterTraveler, 4> yachts;
    WaterTraveler manta;
};
BeachTravelers makeTravelers(std::uint32_t seed);

// Runs during the first 9 seconds of every 18 and stands still for the other 9.
double movementClock(double x);

// The two fields a frame is drawn between, and how far the coast has morphed (1: done).
struct Coast {
    const BeachField &first;
    const BeachField &field;
    double blend = 1;
};

// Manta, yachts (reflection, wake, yacht) and gulls (shadow, bird) at scene time t, in drawing order;
// steps the travellers.
std::vector<BeachSprite> movingArtwork(BeachTravelers &travelers, const SceneState &state, const Coast &coast,
                                       double time);
// The gulls alone (they keep no state).
std::vector<BeachSprite> gulls(const SceneState &state, double time);

} // namespace veltrane::beach
