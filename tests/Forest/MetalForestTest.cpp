// The Forest scene on the default device (lavapipe in CI), with the pictures and shader library the build
// put into the Forest bundle, read as the host serves them. Renders go to build/test-artifacts/ so a person
// can look at them.

#include "Forest/MetalForest.hpp"

#include "base/BeachFailure.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/RenderCommandEncoder.hpp"
#include "tests/Forest/BundleFolderResources.hpp"
#include "tests/platform/gpu/GpuTesting.hpp"
#include "tests/support/FrameComparison.hpp"
#include "tests/support/TestSupport.hpp"

#include <cairo.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

using namespace veltrane;
using namespace veltrane::testing;
namespace fs = std::filesystem;

namespace {

// A tiny PNG of `width` × `height` transparent pixels.
std::string pngBytes(int width, int height) {
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    std::string bytes;
    cairo_surface_write_to_png_stream(
        surface,
        [](void *closure, const unsigned char *data, unsigned int length) {
            static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes);
    cairo_surface_destroy(surface);
    return bytes;
}

SceneState forestState(MotionPolicy motion = MotionPolicy::animate) {
    SceneState state;
    state.theme = Theme::forest();
    state.seed = 480372;
    state.size = {1440, 900};
    state.insets = {0, 0, 0, 0};
    state.icons = IconPlacement::samples(state.size, false);
    state.motion = motion;
    state.daylight = SceneDaylight::day;
    return state;
}

std::vector<std::array<float, 4>> boundsOf(const std::vector<ForestSprite> &layout) {
    std::vector<std::array<float, 4>> bounds;
    for (const auto &sprite : layout)
        bounds.push_back(sprite.bounds);
    return bounds;
}

// One device and one set of resources for the whole program, as in the application: the Forest keeps its
// artwork for the process.
class MetalForestTest : public GpuTest {
protected:
    static void SetUpTestSuite() {
        std::string error;
        device = gpu::Device::makeDefault(&error);
        ASSERT_TRUE(device) << error;
        queue = device->makeCommandQueue();
        bundle = new BundleFolderResources(VELTRANE_TEST_FOREST_BUNDLE);
    }
    static void TearDownTestSuite() {
        delete bundle;
        bundle = nullptr;
    }

    static std::unique_ptr<MetalForest> makeForest(const SceneState &state, MetalForest::BufferMaker makeBuffer = {}) {
        return std::make_unique<MetalForest>(state, *device, *queue, bundle->resources(), std::move(makeBuffer));
    }

    // A BGRA target of `width` × `height` pixels that can be read back.
    static std::shared_ptr<gpu::Texture> makeTarget(std::uint32_t width, std::uint32_t height) {
        gpu::TextureDescriptor descriptor;
        descriptor.width = width;
        descriptor.height = height;
        descriptor.usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead;
        return device->makeTexture(descriptor);
    }

    // One frame at `time` into a new target of the state's size times `scale` (pixels a point); its bytes.
    static std::vector<std::uint8_t> render(MetalForest &forest, double time, double scale = 1) {
        auto target = makeTarget(std::uint32_t(forest.state().size.width * scale),
                                 std::uint32_t(forest.state().size.height * scale));
        auto commandBuffer = queue->makeCommandBuffer();
        auto encoder = commandBuffer->makeRenderCommandEncoder(clearingPass(target, {1, 0, 1, 1}));
        forest.encode(time, *encoder);
        encoder->endEncoding();
        return commitAndRead(*commandBuffer, *target);
    }

    static void savePNG(const std::vector<std::uint8_t> &bgra, int width, int height, const std::string &name) {
        cairo_surface_t *surface = cairo_image_surface_create_for_data(
            const_cast<unsigned char *>(bgra.data()), CAIRO_FORMAT_ARGB32, width, height, width * 4);
        EXPECT_EQ(cairo_surface_write_to_png(surface, testArtifactPath(name).c_str()), CAIRO_STATUS_SUCCESS);
        cairo_surface_destroy(surface);
    }

    static inline std::shared_ptr<gpu::Device> device;
    static inline std::shared_ptr<gpu::CommandQueue> queue;
    static inline BundleFolderResources *bundle = nullptr;
};

// Mean of R, G, B over a square of `radius` around (x, y).
std::array<double, 3> meanColour(const std::vector<std::uint8_t> &bgra, int width, int x, int y, int radius) {
    std::array<double, 3> sum{};
    int n = 0;
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const auto p = pixelAt(bgra, std::uint32_t(width), std::uint32_t(x + dx), std::uint32_t(y + dy));
            sum[0] += p[2];
            sum[1] += p[1];
            sum[2] += p[0];
            ++n;
        }
    for (double &v : sum)
        v /= n;
    return sum;
}

double meanLight(const std::vector<std::uint8_t> &bgra) {
    double sum = 0;
    for (std::size_t i = 0; i < bgra.size(); i += 4)
        sum += bgra[i] + bgra[i + 1] + bgra[i + 2];
    return sum / (bgra.size() / 4 * 3);
}

} // namespace

TEST_F(MetalForestTest, ApplyFadesOnlyIconMovesWhileAnimating) {
    const auto moved = IconPlacement::samples({1440, 900}, true);
    // Wildlife: rebuilt (a fresh start), given new clearings, or left alone.
    enum class Animals { kept, newClearings, rebuilt };
    struct Row {
        const char *name;
        std::function<void(SceneState &)> change;
        bool fade, layoutRebuilt, fieldChanged;
        Animals animals;
    } rows[] = {
        {"icons move while animating", [&](SceneState &s) { s.icons = moved; }, true, false, true,
         Animals::newClearings},
        {"icons move while still", [&](SceneState &s) { s.icons = moved, s.motion = MotionPolicy::still; }, false, false,
         true, Animals::rebuilt},
        {"icons move while suspended", [&](SceneState &s) { s.icons = moved, s.motion = MotionPolicy::suspended; },
         false, false, true, Animals::newClearings},
        {"icons and distance move together", [&](SceneState &s) { s.icons = moved, s.parameters["distance"] = 90; },
         true, false, true, Animals::newClearings},
        {"distance alone switches at once", [](SceneState &s) { s.parameters["distance"] = 90; }, false, false, true,
         Animals::kept},
        {"size rebuilds everything", [](SceneState &s) { s.size = {1280, 800}; }, false, true, true, Animals::rebuilt},
        {"seed rebuilds the layout and the animals", [](SceneState &s) { s.seed = 7; }, false, true, false,
         Animals::rebuilt},
        {"canopy rebuilds the layout", [](SceneState &s) { s.parameters["canopy"] = 120; }, false, true, false,
         Animals::kept},
        {"undergrowth appearing counts as a change", [](SceneState &s) { s.parameters["undergrowth"] = 40; }, false,
         true, false, Animals::kept},
        {"icons with canopy switch at once", [&](SceneState &s) { s.icons = moved, s.parameters["canopy"] = 80; }, false,
         true, true, Animals::newClearings},
        {"night alone only stores the state", [](SceneState &s) { s.daylight = SceneDaylight::night; }, false, false,
         false, Animals::kept},
        {"still alone only stores the state", [](SceneState &s) { s.motion = MotionPolicy::still; }, false, false, false,
         Animals::kept},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto forest = makeForest(forestState());
        forest->plan(9); // the animals have run
        const auto layoutBefore = boundsOf(forest->layout());
        const auto fieldBefore = forest->field();
        const auto spawnsBefore = forest->wildlife().spawnPoints();
        SceneState next = forestState();
        row.change(next);
        forest->apply(next, 10);
        EXPECT_EQ(!forest->wildlife().lastTime(), row.animals == Animals::rebuilt);
        if (row.animals != Animals::rebuilt) {
            EXPECT_EQ(forest->wildlife().spawnPoints() != spawnsBefore, row.animals == Animals::newClearings);
        }
        EXPECT_EQ(forest->state(), next);
        EXPECT_EQ(forest->morphStart().has_value(), row.fade);
        EXPECT_EQ(boundsOf(forest->layout()) != layoutBefore, row.layoutRebuilt);
        EXPECT_EQ(!(forest->field() == fieldBefore), row.fieldChanged);
        EXPECT_EQ(forest->plantCount(), forest->layout().size());
        if (row.fade) {
            EXPECT_EQ(forest->previousField(), fieldBefore);
            EXPECT_EQ(forest->blend(10), 0);
            EXPECT_NEAR(forest->blend(10 + 0.225), 0.5, 1e-9);
            EXPECT_EQ(forest->blend(10 + 0.45), 1);
        } else {
            EXPECT_EQ(forest->previousField(), forest->field());
            for (const auto &sprite : forest->layout())
                ASSERT_EQ(sprite.visibility[0], sprite.visibility[1]);
        }
    }
}

TEST_F(MetalForestTest, AMoveDuringAFadeStartsFromWhatIsShown) {
    auto forest = makeForest(forestState());
    const BeachField start = forest->field();
    SceneState first = forestState();
    first.icons = IconPlacement::samples(first.size, true);
    forest->apply(first, 0);
    const BeachField middle = forest->field();
    const auto shownAtHalf = forest->layout();

    SceneState second = first;
    second.icons[0].bounds.origin.x -= 300;
    forest->apply(second, 0.225); // p = 0.5 exactly, blend = 0.5
    EXPECT_EQ(forest->morphStart(), 0.225);
    EXPECT_EQ(forest->previousField(), start.mixed(middle, 0.5));
    ASSERT_EQ(forest->layout().size(), shownAtHalf.size());
    for (std::size_t i = 0; i < shownAtHalf.size(); ++i) {
        const auto &before = shownAtHalf[i].visibility;
        ASSERT_EQ(forest->layout()[i].visibility[0], before[0] + 0.5f * (before[1] - before[0])) << "plant " << i;
    }

    // The first frame at full blend ends the fade; a still state ends one at once.
    forest->plan(0.225 + 0.45);
    EXPECT_FALSE(forest->morphStart());
    EXPECT_EQ(forest->previousField(), forest->field());
    SceneState third = second;
    third.icons[1].bounds.origin.y += 120;
    forest->apply(third, 20);
    ASSERT_TRUE(forest->morphStart());
    SceneState still = third;
    still.motion = MotionPolicy::still;
    forest->apply(still, 20.1);
    EXPECT_FALSE(forest->morphStart());
}

TEST_F(MetalForestTest, AFailedPlantBufferLeavesTheLastPictureWhole) {
    EXPECT_EQ(failureText([&] { makeForest(forestState(), [](std::size_t, const void *) { return nullptr; }); }),
              "Could not allocate the Forest sprites.");

    bool refuse = false;
    auto forest = makeForest(forestState(), [&](std::size_t length, const void *bytes) {
        return refuse ? nullptr : device->makeBuffer(length, bytes);
    });
    const SceneState before = forest->state();
    const auto layout = boundsOf(forest->layout());
    const auto field = forest->field();
    const gpu::Buffer *buffer = forest->plantBuffer();
    refuse = true;
    struct Row {
        const char *name;
        std::function<void(SceneState &)> change;
    } rows[] = {
        {"a new seed", [](SceneState &s) { s.seed = 99; }},
        {"a larger canopy", [](SceneState &s) { s.parameters["canopy"] = 130; }},
        {"moved icons", [](SceneState &s) { s.icons = IconPlacement::samples(s.size, true); }},
        {"a smaller desktop", [](SceneState &s) { s.size = {800, 600}; }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SceneState next = before;
        row.change(next);
        EXPECT_EQ(failureText([&] { forest->apply(next, 5); }), "Could not allocate the Forest sprites.");
        EXPECT_EQ(forest->state(), before);
        EXPECT_EQ(boundsOf(forest->layout()), layout);
        EXPECT_EQ(forest->field(), field);
        EXPECT_FALSE(forest->morphStart());
        EXPECT_EQ(forest->plantBuffer(), buffer);
        for (const ForestDraw &draw : forest->plan(6))
            EXPECT_LE(draw.first + draw.count, forest->plantCount());
    }
    // The same state is tried again once memory is back.
    refuse = false;
    SceneState next = before;
    next.seed = 99;
    forest->apply(next, 7);
    EXPECT_EQ(forest->state().seed, 99u);
    EXPECT_EQ(forest->plantBuffer()->length(), forest->layout().size() * sizeof(ForestSprite));
}

TEST_F(MetalForestTest, ArtworkFailuresNameTheirPicture) {
    struct Row {
        const char *name;
        std::map<std::string, std::optional<std::string>> replaced;
        std::string message;
    } rows[] = {
        {"no songbird angles", {{"ForestSongbirdAngles.png", std::nullopt}}, "Could not load ForestSongbirdAngles.png."},
        {"no tree atlas", {{"ForestTrees.png", std::nullopt}}, "Could not load ForestTrees.png."},
        {"a tree atlas too small for its crops", {{"ForestTrees.png", pngBytes(1205, 1219)}},
         "Could not load ForestTrees.png."},
        {"a fox front that is no picture", {{"ForestFoxFront.png", "GIF89a"}}, "Could not load ForestFoxFront.png."},
        {"a sheet too small to halve", {{"ForestRabbit.png", pngBytes(1, 1)}}, "Could not allocate the Forest artwork."},
        {"angles too short to split", {{"ForestFoxAngles.png", pngBytes(3, 1)}},
         "Could not crop the rear Forest wildlife frames."},
        {"no shader library", {{"default.shaderlib", std::nullopt}}, "The Forest bundle has no shader library."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const BundleFolderResources broken(VELTRANE_TEST_FOREST_BUNDLE, row.replaced);
        EXPECT_EQ(failureText([&] { ForestArtwork(*device, broken.resources()); }), row.message);
    }
}

TEST_F(MetalForestTest, EveryForestSharesOneArtwork) {
    auto first = makeForest(forestState());
    SceneState other = forestState();
    other.size = {800, 600};
    auto second = makeForest(other);
    EXPECT_EQ(&ForestArtwork::shared(*device, bundle->resources()), &ForestArtwork::shared(*device, bundle->resources()));
    const ForestArtwork &artwork = ForestArtwork::shared(*device, bundle->resources());
    EXPECT_EQ(artwork.trees->width(), 1216u);
    EXPECT_EQ(artwork.trees->height(), 1232u);
    EXPECT_GE(artwork.trees->width(), std::uint32_t(forestAtlasMinimumWidth));
    EXPECT_GE(artwork.trees->height(), std::uint32_t(forestAtlasMinimumHeight));
    // Sheets are uploaded at half size, three frames wide.
    EXPECT_EQ(artwork.animals[1].side->width(), 540u);
    EXPECT_EQ(artwork.animals[1].side->height(), 240u);
    EXPECT_EQ(artwork.animals[3].toward->height(), 240u);
    EXPECT_EQ(artwork.foxRest->width(), 540u);
}

TEST_F(MetalForestTest, WithoutIconsEveryPlantShowsAndNoWalkerAppears) {
    // No clearing: the field is 55 u everywhere, so every plant stands far enough outside (55 − 9 ≥ 8).
    SceneState state = forestState();
    state.icons.clear();
    auto forest = makeForest(state);
    ASSERT_FALSE(forest->layout().empty());
    for (const auto &sprite : forest->layout())
        ASSERT_EQ(sprite.visibility, (std::array<float, 2>{1, 1}));
    for (const ForestDraw &draw : forest->plan(3)) {
        if (!draw.sprites.empty() && draw.pass == 0) {
            EXPECT_EQ(draw.texture.animal, ForestAnimal::songbird);
        }
    }
}

TEST_F(MetalForestTest, RendersDayAndNight) {
    SceneState state = forestState();
    auto forest = makeForest(state);
    const auto day = render(*forest, 30);
    savePNG(day, 1440, 900, "forest-day.png");
    state.daylight = SceneDaylight::night;
    forest->apply(state, 30);
    const auto night = render(*forest, 30);
    savePNG(night, 1440, 900, "forest-night.png");

    // The clearings: meadow green at the icons.
    for (const auto &icon : state.icons) {
        const auto colour = meanColour(day, 1440, int(icon.bounds.origin.x + icon.bounds.size.width / 2),
                                       int(icon.bounds.origin.y + icon.bounds.size.height / 2), 3);
        EXPECT_GT(colour[1], colour[0]);
        EXPECT_GT(colour[1], colour[2]);
        EXPECT_GT(colour[1], 100);
    }
    EXPECT_LT(meanLight(night), 0.6 * meanLight(day));

    // Mid-fade, with moved icons.
    state.daylight = SceneDaylight::day;
    forest->apply(state, 40);
    state.icons = IconPlacement::samples(state.size, true);
    forest->apply(state, 41);
    savePNG(render(*forest, 41.2), 1440, 900, "forest-fading.png");
}

TEST_F(MetalForestTest, LayeredFramesShowTheWholeRedrawsPicture) {
    // Two seconds at 24 frames a second with animals about, drawn from the kept layers and drawn whole, by
    // day and by night (fireflies wandering and blinking over the moonlit ground, under the plants). The
    // plants' layer lags its frame by up to half a second and the ground's by up to two seconds, so sun flecks,
    // shadows and swaying tops may sit a little apart; the clearings, plants, animals and fireflies must not.
    for (const SceneDaylight daylight : {SceneDaylight::day, SceneDaylight::night}) {
        SceneState state = forestState();
        state.daylight = daylight;
        const std::string when = daylight == SceneDaylight::night ? "night" : "day";
        SCOPED_TRACE(when);
        auto layered = makeForest(state), whole = makeForest(state);
        whole->setLayered(false);
        for (int frame = 0; frame < 48; ++frame) {
            const double time = 30 + frame / 24.0;
            SCOPED_TRACE(time);
            const auto fromLayers = render(*layered, time), reference = render(*whole, time);
            const auto difference = frameDifference(fromLayers, reference, 24);
            EXPECT_LT(difference.meanLevels, 0.5);
            EXPECT_LT(difference.farFraction, 0.002);
            EXPECT_LT(difference.largest, 96) << "an animal, plant or firefly missing or out of place";
            if (frame % 16 == 0) {
                const std::string name = "forest-layers-" + when + "-" + std::to_string(frame);
                saveFramePNG(fromLayers, 1440, 900, name + "-layered.png");
                saveFramePNG(reference, 1440, 900, name + "-whole.png");
            }
        }
    }
}

TEST_F(MetalForestTest, TrimmedPlantsDrawWhatWholeQuadsDraw) {
    // Plants and their shadows drawn only where their crops hold anything, against whole quads: on a large
    // screen (trees trimmed) and a small one (the smallest undergrowth is drawn whole), swaying at two times.
    for (const Size size : {Size{1440, 900}, Size{800, 600}}) {
        SceneState state = forestState();
        state.size = size;
        state.icons = IconPlacement::samples(size, false);
        auto trimmed = makeForest(state), whole = makeForest(state);
        trimmed->setLayered(false);
        whole->setLayered(false);
        whole->setTrimmed(false);
        for (const double time : {30.0, 33.3}) {
            SCOPED_TRACE(std::to_string(size.width) + " at " + std::to_string(time));
            const auto difference = frameDifference(render(*trimmed, time), render(*whole, time), 2);
            EXPECT_LE(difference.largest, 2) << "a trimmed plant lost part of its picture";
        }
    }
}

TEST_F(MetalForestTest, ChangedRegionHoldsEveryChangedPixel) {
    const struct {
        const char *name;
        SceneDaylight daylight;
        double from, to;
        std::size_t capacity;
        bool everything;
    } rows[] = {
        {"the next frame, a few rectangles", SceneDaylight::day, 30, 30 + 1 / 24.0, 8, false},
        {"the next frame, one rectangle", SceneDaylight::day, 30, 30 + 1 / 24.0, 1, false},
        {"half a second on: every band refreshed", SceneDaylight::day, 30, 30.5, 16, false},
        {"no room for a rectangle", SceneDaylight::day, 30, 30 + 1 / 24.0, 0, true},
        {"night: the next frame, the lit fireflies", SceneDaylight::night, 30, 30 + 1 / 24.0, 16, false},
        {"night: a third of a second on, fireflies lit and gone dark", SceneDaylight::night, 30, 30 + 1 / 3.0, 16,
         false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SceneState state = forestState();
        state.daylight = row.daylight;
        auto forest = makeForest(state);
        EXPECT_FALSE(forest->changedRegion(row.from, row.to, row.capacity)) << "nothing drawn yet";
        render(*forest, row.from - 1 / 24.0);
        const auto before = render(*forest, row.from);
        const auto region = forest->changedRegion(row.from, row.to, row.capacity);
        const auto after = render(*forest, row.to);
        ASSERT_EQ(!region, row.everything);
        if (!region)
            continue;
        EXPECT_LE(region->size(), row.capacity);
        EXPECT_EQ(differencesOutside(before, after, 1440, 900, *region, 1), 0u);
        double area = 0;
        for (const VeltraneSceneRect &rect : *region)
            area += double(rect.width) * rect.height;
        if (row.capacity > 1 && row.to - row.from < 0.1) {
            EXPECT_LT(area, 0.5) << "a frame's change is a band, the animals and the fireflies, not the screen";
        }
    }
}

TEST_F(MetalForestTest, NightShownOnlyWhereItChangesMatchesEveryFrame) {
    // A second of night frames shown as the host shows them: each frame's pixels copied only where the region
    // the scene reported since the frame before touches them, the rest kept from earlier frames. A firefly's
    // glow left out of the region, even by a few pixels at its rim, leaves a trail that grows frame by frame.
    // At 1696 × 1060 a scene unit is 1.18 points (rectangles worked out in units and not turned into points
    // fall short) and the bands do not end on whole pixels.
    for (const Size size : {Size{1440, 900}, Size{1696, 1060}}) {
        SCOPED_TRACE(std::to_string(int(size.width)) + " × " + std::to_string(int(size.height)));
        SceneState state = forestState();
        state.size = size;
        state.icons = IconPlacement::samples(size, false);
        state.daylight = SceneDaylight::night;
        auto forest = makeForest(state);
        const std::uint32_t width = std::uint32_t(size.width), height = std::uint32_t(size.height);
        double time = 30;
        std::vector<std::uint8_t> shown = render(*forest, time), frame;
        double largestArea = 0;
        for (int step = 1; step <= 24; ++step) {
            const double next = 30 + step / 24.0;
            SCOPED_TRACE(next);
            const auto region = forest->changedRegion(time, next, 16);
            ASSERT_TRUE(region) << "a night frame changes only near the clearings";
            frame = render(*forest, next);
            time = next;
            double area = 0;
            for (const VeltraneSceneRect &rect : *region) {
                area += double(rect.width) * rect.height;
                // Every pixel the rectangle touches, as the host takes it.
                const auto pixel = [](double fraction, std::uint32_t side, double (*round)(double)) {
                    return std::uint32_t(std::clamp(round(fraction * side), 0.0, double(side)));
                };
                const std::uint32_t left = pixel(rect.x, width, std::floor);
                const std::uint32_t right = pixel(double(rect.x) + rect.width, width, std::ceil);
                const std::uint32_t top = pixel(rect.y, height, std::floor);
                const std::uint32_t bottom = pixel(double(rect.y) + rect.height, height, std::ceil);
                for (std::uint32_t y = top; y < bottom; ++y)
                    std::copy_n(frame.begin() + (std::ptrdiff_t(y) * width + left) * 4, (right - left) * 4,
                                shown.begin() + (std::ptrdiff_t(y) * width + left) * 4);
            }
            largestArea = std::max(largestArea, area);
            ASSERT_LE(frameDifference(shown, frame, 2).largest, 2) << "a changed pixel left out of the region";
        }
        saveFramePNG(shown, width, height, "forest-night-shown-" + std::to_string(width) + ".png");
        EXPECT_LT(largestArea, 0.5) << "the fireflies glow only near the clearings, not all over the wood";
    }
}

TEST_F(MetalForestTest, NightDrawnInTheHostsClipRectanglesMatchesTheWholeFrame) {
    // The host redraws only what changed: its target keeps the earlier frames, and the scene draws under a
    // scissor rectangle around the change, cut into rectangles that do not overlap. The scene draws its layer
    // and the fireflies one rectangle at a time, each with only the fireflies that can reach its rows, so a
    // firefly left out at a rectangle's edge shows as a glow cut off there. The rectangles here are the cells
    // of a grid that the change touches: far smaller and more of them than the host makes, on targets of one
    // and one and a half pixels a point.
    for (const double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        SceneState state = forestState();
        state.daylight = SceneDaylight::night;
        // The reference draws whole frames at the same times (the animals walk on from where they were).
        auto clipped = makeForest(state), reference = makeForest(state);
        render(*reference, 30, scale);
        const std::uint32_t width = std::uint32_t(state.size.width * scale);
        const std::uint32_t height = std::uint32_t(state.size.height * scale);
        auto target = makeTarget(width, height);
        double time = 30;
        {
            auto commandBuffer = queue->makeCommandBuffer();
            auto encoder = commandBuffer->makeRenderCommandEncoder(clearingPass(target, {1, 0, 1, 1}));
            clipped->encode(time, *encoder);
            encoder->endEncoding();
            commitAndWait(*commandBuffer);
        }
        std::vector<std::uint8_t> shown;
        for (int step = 1; step <= 12; ++step) {
            const double next = 30 + step / 24.0;
            SCOPED_TRACE(next);
            const auto region = clipped->changedRegion(time, next, 16);
            ASSERT_TRUE(region);
            constexpr std::uint32_t cell = 48;
            const std::uint32_t columns = (width + cell - 1) / cell, rows = (height + cell - 1) / cell;
            std::vector<bool> touched(std::size_t(columns) * rows);
            for (const VeltraneSceneRect &rect : *region) {
                const auto pixel = [](double at, std::uint32_t side) {
                    return std::uint32_t(std::clamp(at * side, 0.0, double(side)));
                };
                const std::uint32_t left = pixel(rect.x, width), right = pixel(double(rect.x) + rect.width, width);
                const std::uint32_t top = pixel(rect.y, height), bottom = pixel(double(rect.y) + rect.height, height);
                for (std::uint32_t row = top / cell; row < rows && row * cell <= bottom; ++row)
                    for (std::uint32_t column = left / cell; column < columns && column * cell <= right; ++column)
                        touched[std::size_t(row) * columns + column] = true;
            }
            std::vector<gpu::Region> cells;
            std::uint32_t left = width, top = height, right = 0, bottom = 0;
            for (std::uint32_t row = 0; row < rows; ++row)
                for (std::uint32_t column = 0; column < columns; ++column)
                    if (touched[std::size_t(row) * columns + column]) {
                        const gpu::Region part{column * cell, row * cell, std::min(cell, width - column * cell),
                                               std::min(cell, height - row * cell)};
                        cells.push_back(part);
                        left = std::min(left, part.x);
                        top = std::min(top, part.y);
                        right = std::max(right, part.x + part.width);
                        bottom = std::max(bottom, part.y + part.height);
                    }
            ASSERT_GT(cells.size(), 1u);
            auto commandBuffer = queue->makeCommandBuffer();
            auto encoder = commandBuffer->makeRenderCommandEncoder(
                {target, gpu::LoadAction::load, gpu::StoreAction::store, {}});
            encoder->setScissorRect({left, top, right - left, bottom - top});
            encoder->setClipRects(cells);
            encoder->setLent(true);
            clipped->encode(next, *encoder);
            encoder->setLent(false);
            encoder->endEncoding();
            shown = commitAndRead(*commandBuffer, *target);
            time = next;
            const auto whole = render(*reference, next, scale);
            ASSERT_LE(frameDifference(shown, whole, 2).largest, 2) << "a pixel drawn otherwise than in the whole frame";
        }
        saveFramePNG(shown, width, height,
                     "forest-night-clipped-" + std::to_string(int(scale * 10)) + ".png");
    }
}

TEST_F(MetalForestTest, FadesAreDrawnWholeAndChangeEverything) {
    SceneState state = forestState();
    auto forest = makeForest(state);
    render(*forest, 30);
    EXPECT_TRUE(forest->changedRegion(30, 30 + 1 / 24.0, 16));
    state.icons = IconPlacement::samples(state.size, true);
    forest->apply(state, 31);
    render(*forest, 31.1);
    EXPECT_FALSE(forest->changedRegion(31.1, 31.2, 16)) << "the clearings fade";
}
