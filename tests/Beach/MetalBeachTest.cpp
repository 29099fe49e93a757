// The Beach content on the default device (lavapipe in CI), made directly with the application's shared GPU
// objects and the built bundle's resources: how it reacts to new states, and the coast's morph.

#include "Beach/MetalBeach.hpp"

#include "Veltrane/host/SceneGPU.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/RenderCommandEncoder.hpp"
#include "platform/gpu/Texture.hpp"
#include "tests/platform/gpu/GpuTesting.hpp"
#include "tests/support/FrameComparison.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

using namespace veltrane;
namespace fs = std::filesystem;

namespace {

// The bundle's Resources folder, read once, served as the host serves verified bytes.
struct BundleResources {
    std::map<std::string, std::string> files;
    VeltraneSceneResources table{sizeof(VeltraneSceneResources), this, &BundleResources::bytes, nullptr};

    BundleResources() {
        for (const auto &entry : fs::directory_iterator(fs::path(VELTRANE_TEST_BEACH_BUNDLE) / "Contents" / "Resources"))
            files[entry.path().filename().string()] = veltrane::testing::readFile(entry.path());
    }
    static const uint8_t *bytes(void *context, const char *name, size_t *length) {
        auto &self = *static_cast<BundleResources *>(context);
        const auto found = self.files.find(name);
        *length = found == self.files.end() ? 0 : found->second.size();
        return found == self.files.end() ? nullptr : reinterpret_cast<const uint8_t *>(found->second.data());
    }
};

SceneState beachState() {
    SceneState state;
    state.theme = Theme::beach();
    state.seed = 139712;
    state.size = {900, 900};
    state.insets = {0, 0, 0, 0};
    state.icons = IconPlacement::samples(state.size, false);
    state.motion = MotionPolicy::animate;
    return state;
}

int landSprites(const std::vector<BeachSprite> &sprites) {
    int count = 0;
    for (const BeachSprite &sprite : sprites)
        count += sprite.pose[3] == 1 || sprite.pose[3] == 2;
    return count;
}

class MetalBeachTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gpu = new SceneGPU(VELTRANE_TEST_SHADER_LIBRARY);
        resources = new BundleResources;
    }
    // Both live until the process ends, as the application's shared objects do.

    std::unique_ptr<MetalBeach> makeBeach(const SceneState &state = beachState()) {
        const SceneGPUObjects objects{*gpu->device(), *gpu->queue(), *gpu->sprites(), *gpu->caustics()};
        return std::make_unique<MetalBeach>(state, objects, SceneResources(&resources->table));
    }

    // The validation run (label gpu) turns any Vulkan validation message into a failure.
    void SetUp() override { gpu::clearValidationMessages(); }
    void TearDown() override {
        for (const auto &message : gpu::validationMessages())
            ADD_FAILURE() << "Vulkan validation: " << message;
    }

    static SceneGPU *gpu;
    static BundleResources *resources;
};

SceneGPU *MetalBeachTest::gpu = nullptr;
BundleResources *MetalBeachTest::resources = nullptr;

} // namespace

// First in this file: the atlas is built once per process, and only a failed build leaves it to be tried
// again. The atlas, the coast and the pipelines are made side by side; a failure still reads as the first
// one in that order.
TEST_F(MetalBeachTest, AFailedStartReportsTheFirstFailureInItsOrder) {
    struct Row {
        const char *name;
        std::vector<std::string> missing;
        std::string expected;
    };
    const Row rows[] = {
        {"the gulls and the shader library missing", {"BeachGulls.png", "default.shaderlib"},
         "Could not load BeachGulls.png."},
        {"the shader library missing", {"default.shaderlib"}, "The Beach scene’s shader library is missing."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        BundleResources broken = *resources;
        broken.table.context = &broken;
        for (const std::string &name : row.missing)
            broken.files.erase(name);
        const SceneGPUObjects objects{*gpu->device(), *gpu->queue(), *gpu->sprites(), *gpu->caustics()};
        EXPECT_EQ(veltrane::testing::failureText(
                      [&] { MetalBeach(beachState(), objects, SceneResources(&broken.table)); }),
                  row.expected);
    }
}

// The atlas kept in the cache folder is the drawn one, byte for byte; a kept file that is damaged, cut short
// or not an atlas at all is ignored: the atlas is drawn as without it, and kept again in its place.
TEST_F(MetalBeachTest, TheKeptAtlasIsTheDrawnOneAndABadOneIsDrawnAgain) {
    const beach::BeachArtwork::Resources reader = [](const std::string &name) {
        return SceneResources(&resources->table).bytes(name);
    };
    const std::vector<std::uint8_t> bitmap = beach::BeachArtwork::drawAtlas(reader);
    const std::vector<std::uint8_t> drawn =
        gpu::mipmapChain(bitmap.data(), std::size_t(beach::BeachArtwork::atlasWidth) * 4,
                         beach::BeachArtwork::atlasWidth, beach::BeachArtwork::atlasHeight, gpu::PixelFormat::bgra8Unorm);
    const auto key = beach::BeachArtwork::atlasKey(reader);
    ASSERT_TRUE(key);
    veltrane::testing::TemporaryFolder folder;
    const fs::path kept = beach::BeachArtwork::keptAtlas(folder.path());
    // The kept file is written on a thread of its own after the atlas is made.
    const auto keptAtlas = [&]() -> std::optional<std::vector<std::uint8_t>> {
        for (int tries = 0; tries < 1000; ++tries) {
            if (auto pixels = readKeptPicture(kept, *key))
                return pixels;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    };

    ASSERT_NO_THROW(beach::BeachArtwork(*gpu->device(), reader, folder.path()));
    const auto first = keptAtlas();
    ASSERT_TRUE(first);
    EXPECT_TRUE(*first == drawn);
    const std::string good = veltrane::testing::readFile(kept);

    const struct {
        const char *name;
        std::string bytes;
    } rows[] = {
        {"a damaged pixel", good.substr(0, good.size() / 2) + char(good[good.size() / 2] ^ 1) +
                                good.substr(good.size() / 2 + 1)},
        {"cut short", good.substr(0, good.size() / 3)},
        {"a picture of the bundle", resources->files.at("BeachGulls.png")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        veltrane::testing::writeFile(kept, row.bytes);
        ASSERT_FALSE(readKeptPicture(kept, *key));
        EXPECT_NO_THROW(beach::BeachArtwork(*gpu->device(), reader, folder.path()));
        const auto again = keptAtlas();
        ASSERT_TRUE(again);
        EXPECT_TRUE(*again == drawn);
    }
    // Read back, it makes the atlas as drawing does.
    EXPECT_NO_THROW(beach::BeachArtwork(*gpu->device(), reader, folder.path()));
}

TEST_F(MetalBeachTest, ApplyRebuildsOnlyWhatAChangeNeeds) {
    enum class Coast { kept, jumps, morphs };
    struct Row {
        const char *name;
        std::function<void(SceneState &)> change;
        Coast coast;
        bool newTravellers;
        std::optional<bool> replaced; // whether the land sprites change in number (unchecked when absent)
    };
    const Row rows[] = {
        {"the same state changes nothing", [](SceneState &) {}, Coast::kept, false, false},
        {"terrain controls only", [](SceneState &s) { s.parameters = {{"variation", 80}, {"width", 100}, {"clear", 5}}; },
         Coast::kept, false, false},
        {"day, marks and scale do not touch the picture",
         [](SceneState &s) { s.daylight = SceneDaylight::night; s.marks = true; s.scale = 2; }, Coast::kept, false,
         false},
        {"\"palms\" only re-places the land", [](SceneState &s) { s.parameters["palms"] = 1; }, Coast::kept, false,
         true},
        {"\"distance\" only jumps even while animating", [](SceneState &s) { s.parameters["distance"] = 150; },
         Coast::jumps, false, false},
        {"an icon moved while animating morphs",
         [](SceneState &s) { s.icons = IconPlacement::samples(s.size, true); }, Coast::morphs, false, std::nullopt},
        {"an icon moved while still jumps",
         [](SceneState &s) { s.icons = IconPlacement::samples(s.size, true); s.motion = MotionPolicy::still; },
         Coast::jumps, false, std::nullopt},
        {"an icon moved while suspended jumps",
         [](SceneState &s) { s.icons = IconPlacement::samples(s.size, true); s.motion = MotionPolicy::suspended; },
         Coast::jumps, false, std::nullopt},
        {"a new seed jumps and restarts the creatures", [](SceneState &s) { s.seed = 7; }, Coast::jumps, true, std::nullopt},
        {"a new size jumps and restarts the creatures", [](SceneState &s) { s.size = {1000, 900}; }, Coast::jumps,
         true, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto beach = makeBeach();
        beach->frameSprites(0.5); // the creatures have stepped once
        const auto oldTexture = beach->fieldTexture();
        const auto oldField = beach->field();
        const auto travellerClock = beach->travelers().manta.lastTime;
        const auto landBefore = beach->landSprites().size();
        SceneState next = beachState();
        row.change(next);
        beach->apply(next, 1.0);

        EXPECT_EQ(beach->state(), next);
        EXPECT_EQ(beach->fieldTexture() == oldTexture, row.coast == Coast::kept);
        EXPECT_EQ(beach->morphing(), row.coast == Coast::morphs);
        if (row.coast == Coast::morphs) {
            EXPECT_EQ(beach->firstTexture(), oldTexture) << "the morph starts from the old coast";
            EXPECT_EQ(beach->firstField(), oldField);
            EXPECT_NE(beach->field(), oldField);
        } else {
            EXPECT_EQ(beach->firstTexture(), beach->fieldTexture());
            EXPECT_EQ(beach->firstField(), beach->field());
        }
        EXPECT_EQ(!beach->travelers().manta.lastTime.has_value(), row.newTravellers);
        if (!row.newTravellers) {
            EXPECT_EQ(beach->travelers().manta.lastTime, travellerClock);
        }
        if (row.replaced) {
            EXPECT_EQ(beach->landSprites().size() != landBefore, *row.replaced);
        }
    }
}

TEST_F(MetalBeachTest, MorphRunsForFortyFiveHundredthsAndEndsAtTheFrame) {
    auto beach = makeBeach();
    SceneState moved = beachState();
    moved.icons = IconPlacement::samples(moved.size, true);
    beach->apply(moved, 2.0);
    EXPECT_DOUBLE_EQ(beach->morphProgress(2.0), 0);
    EXPECT_DOUBLE_EQ(beach->morphProgress(2.225), 0.5) << "smoothstep of one half";
    EXPECT_DOUBLE_EQ(beach->morphProgress(2.45), 1);
    beach->frameSprites(2.3);
    EXPECT_TRUE(beach->morphing());
    beach->frameSprites(2.45);
    EXPECT_FALSE(beach->morphing()) << "the first frame at progress 1 ends the morph";
    EXPECT_EQ(beach->firstTexture(), beach->fieldTexture());
    EXPECT_EQ(beach->firstField(), beach->field());
}

TEST_F(MetalBeachTest, ASecondMoveMorphsOnFromTheHalfFinishedCoast) {
    auto beach = makeBeach();
    SceneState moved = beachState();
    moved.icons = IconPlacement::samples(moved.size, true);
    beach->apply(moved, 1.0);
    const double progress = beach->morphProgress(1.2);
    const BeachField frozen = beach->firstField().mixed(beach->field(), progress);
    beach->apply(beachState(), 1.2);
    ASSERT_TRUE(beach->morphing());
    EXPECT_EQ(beach->firstField(), frozen);
    EXPECT_NE(beach->firstTexture(), beach->fieldTexture());
    EXPECT_DOUBLE_EQ(beach->morphProgress(1.2), 0) << "restarted at the second move";
    EXPECT_EQ(beach->field(), BeachField(beachState()));
}

TEST_F(MetalBeachTest, LandSpritesFadeInWithTheCoast) {
    // The only icon jumps across the display: the new palms stand where the old field is water, so they are
    // left out as the morph starts and all shown once it ends.
    SceneState first = beachState();
    first.icons = {first.icons.front()};
    auto beach = makeBeach(first);
    SceneState second = first;
    second.icons.front().bounds.origin = {100, 600};
    second.icons.front().center = {130, 630};
    beach->apply(second, 1.0);
    const int all = int(beach->landSprites().size());
    ASSERT_GT(all, 0);
    EXPECT_EQ(landSprites(beach->frameSprites(1.01)), 0);
    EXPECT_EQ(landSprites(beach->frameSprites(1.5)), all);
}

TEST_F(MetalBeachTest, UnusableCountsAreClampedNotObeyed) {
    SceneState state = beachState();
    state.parameters = {{"kayaks", 1e12}, {"birds", -5}, {"palms", NAN}};
    auto beach = makeBeach(state);
    EXPECT_TRUE(beach->landSprites().size() > 0) << "objects are still placed";
    const auto sprites = beach->frameSprites(4);
    int yachts = 0;
    for (const BeachSprite &sprite : sprites)
        yachts += sprite.pose[3] == 3 && sprite.texCoords[1] >= 0.6f;
    EXPECT_LE(yachts, 4);
}

TEST_F(MetalBeachTest, SpritesBeyondTheFirstBatchOfSixtyFourAreDrawn) {
    // Many palms put the last gulls (drawn last of all) past the first 64 records: a frame with gulls must
    // differ from one without them where such a gull flies.
    SceneState busy = beachState();
    busy.parameters = {{"palms", 30}, {"birds", 12}};
    SceneState quiet = busy;
    quiet.parameters["birds"] = 0;
    const double time = 20;
    auto withGulls = makeBeach(busy), withoutGulls = makeBeach(quiet);
    const auto sprites = withGulls->frameSprites(time);
    const auto birds = beach::gulls(busy, time);
    ASSERT_GT(sprites.size(), maxSpritesPerDraw);
    const std::size_t firstBird = sprites.size() - birds.size();

    const auto draw = [&](MetalBeach &scene) {
        auto frame = gpu->makeFrameTexture(900, 900);
        auto commandBuffer = gpu->queue()->makeCommandBuffer();
        auto encoder = commandBuffer->makeRenderCommandEncoder(veltrane::testing::clearingPass(frame, {}));
        scene.encode(time, *encoder);
        encoder->endEncoding();
        return veltrane::testing::commitAndRead(*commandBuffer, *frame);
    };
    // Both scenes have stepped their creatures once already (frameSprites above for one of them).
    withoutGulls->frameSprites(time);
    const auto with = draw(*withGulls), without = draw(*withoutGulls);
    int seen = 0, inside = 0;
    for (std::size_t j = 0; j < birds.size(); ++j) {
        const BeachSprite &bird = birds[j];
        if (bird.pose[3] != 3 || firstBird + j < maxSpritesPerDraw)
            continue; // the shadows, and gulls of the first batch
        const double x = bird.bounds[0], y = bird.bounds[1];
        if (x < 1 || y < 1 || x >= 899 || y >= 899)
            continue;
        ++inside;
        const auto at = [&](const std::vector<std::uint8_t> &pixels) {
            return veltrane::testing::pixelAt(pixels, 900, std::uint32_t(x), std::uint32_t(y));
        };
        seen += at(with) != at(without);
    }
    ASSERT_GT(inside, 0) << "some gull of the second batch flies over the display at this time";
    EXPECT_EQ(seen, inside);
}


namespace {

// A desktop-sized Beach with yachts and gulls about.
SceneState busyBeach() {
    SceneState state = beachState();
    state.size = {1440, 900};
    state.icons = IconPlacement::samples(state.size, false);
    state.parameters = {{"kayaks", 4}, {"birds", 12}, {"palms", 12}};
    return state;
}

// One frame of `scene` at `time` into a new target of the state's size, as the host draws it.
std::vector<std::uint8_t> drawFrame(SceneGPU &gpu, MetalBeach &scene, double time) {
    const Size size = scene.state().size;
    auto frame = gpu.makeFrameTexture(std::uint32_t(size.width), std::uint32_t(size.height));
    auto commandBuffer = gpu.queue()->makeCommandBuffer();
    auto encoder = commandBuffer->makeRenderCommandEncoder(veltrane::testing::clearingPass(frame, {1, 0, 1, 1}));
    encoder->setLent(true);
    scene.encode(time, *encoder);
    encoder->setLent(false);
    encoder->endEncoding();
    return veltrane::testing::commitAndRead(*commandBuffer, *frame);
}

} // namespace

TEST_F(MetalBeachTest, LayeredFramesShowTheWholeRedrawsPicture) {
    // Two seconds at 24 frames a second, with the yachts under way, drawn from the kept layers and drawn
    // whole. The slow layer lags its frame by under a third of a second, so the surf and caustics may sit a
    // little apart; the islands, palms, reefs and creatures must not.
    const SceneState state = busyBeach();
    auto layered = makeBeach(state), whole = makeBeach(state);
    whole->setLayered(false);
    const auto width = std::uint32_t(state.size.width), height = std::uint32_t(state.size.height);
    for (int frame = 0; frame < 48; ++frame) {
        const double time = 3 + frame / 24.0;
        SCOPED_TRACE(time);
        const auto fromLayers = drawFrame(*gpu, *layered, time), reference = drawFrame(*gpu, *whole, time);
        const auto difference = veltrane::testing::frameDifference(fromLayers, reference, 24);
        EXPECT_LT(difference.meanLevels, 0.5);
        EXPECT_LT(difference.farFraction, 0.002);
        EXPECT_LT(difference.largest, 96) << "a creature, palm or reef missing or out of place";
        if (frame % 16 == 0) {
            const std::string name = "beach-layers-" + std::to_string(frame);
            veltrane::testing::saveFramePNG(fromLayers, width, height, name + "-layered.png");
            veltrane::testing::saveFramePNG(reference, width, height, name + "-whole.png");
        }
    }
}

TEST_F(MetalBeachTest, ChangedRegionHoldsEveryChangedPixel) {
    const struct {
        const char *name;
        double from, to;
        std::size_t capacity;
        bool everything;
    } rows[] = {
        {"the next frame, a few rectangles", 4, 4 + 1 / 24.0, 8, false},
        {"the next frame, one rectangle", 4, 4 + 1 / 24.0, 1, false},
        {"half a second on: every band refreshed", 4, 4.5, 16, false},
        {"creatures resting, gulls only", 12, 12 + 1 / 24.0, 16, false},
        {"no room for a rectangle", 4, 4 + 1 / 24.0, 0, true},
    };
    const SceneState state = busyBeach();
    const auto width = std::uint32_t(state.size.width), height = std::uint32_t(state.size.height);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        auto beach = makeBeach(state);
        EXPECT_FALSE(beach->changedRegion(row.from, row.to, row.capacity)) << "nothing drawn yet";
        drawFrame(*gpu, *beach, row.from - 1 / 24.0);
        const auto before = drawFrame(*gpu, *beach, row.from);
        const auto region = beach->changedRegion(row.from, row.to, row.capacity);
        const auto after = drawFrame(*gpu, *beach, row.to);
        ASSERT_EQ(!region, row.everything);
        if (!region)
            continue;
        EXPECT_LE(region->size(), row.capacity);
        EXPECT_EQ(veltrane::testing::differencesOutside(before, after, width, height, *region, 1), 0u);
        double area = 0;
        for (const VeltraneSceneRect &rect : *region)
            area += double(rect.width) * rect.height;
        if (row.capacity > 1 && row.to - row.from < 0.1) {
            EXPECT_LT(area, 0.5) << "a frame's change is a band and the creatures, not the screen";
        }
        // Asked again after the frame was drawn, the answer stays the same.
        EXPECT_EQ(beach->changedRegion(row.from, row.to, row.capacity)->size(), region->size());
    }
}

TEST_F(MetalBeachTest, ChangedRegionIsEverythingDuringAMorphAndForAWholeRedraw) {
    SceneState state = busyBeach();
    auto beach = makeBeach(state);
    drawFrame(*gpu, *beach, 4);
    SceneState moved = state;
    moved.icons = IconPlacement::samples(state.size, true);
    beach->apply(moved, 4.02);
    drawFrame(*gpu, *beach, 4.1);
    EXPECT_FALSE(beach->changedRegion(4.1, 4.2, 16)) << "the coast morphs";
    drawFrame(*gpu, *beach, 5);
    EXPECT_TRUE(beach->changedRegion(5, 5 + 1 / 24.0, 16)) << "the morph has ended";
    beach->setLayered(false);
    drawFrame(*gpu, *beach, 6);
    EXPECT_FALSE(beach->changedRegion(6, 6 + 1 / 24.0, 16));
}
