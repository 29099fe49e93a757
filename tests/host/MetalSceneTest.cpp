// The scene host on the default device (lavapipe in CI), headless, with real scene code: the colour scene
// (tests/fixtures/colour-scene) signed by the build, and a hand-made interface table where a test needs to
// count calls.

#include "Veltrane/host/MetalScene.hpp"

#include "base/BeachFailure.hpp"
#include "Veltrane/host/SceneGPU.hpp"
#include "Veltrane/host/SceneLoader.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Texture.hpp"
#include "tests/host/ColourSceneFixture.hpp"
#include "tests/support/TestSupport.hpp"

#include <QImage>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::testing;
namespace fs = std::filesystem;

namespace {

// Runs a host coroutine to its end on the event loop; "" when it succeeded, else what it threw.
std::string finish(QCoro::Task<> task) {
    auto outcome = std::make_shared<std::optional<std::string>>();
    auto runner = [](QCoro::Task<> task, std::shared_ptr<std::optional<std::string>> outcome) -> QCoro::Task<> {
        try {
            co_await std::move(task);
            *outcome = "";
        } catch (const async::Cancelled &) {
            *outcome = "cancelled";
        } catch (const std::exception &error) {
            *outcome = error.what();
        }
    };
    auto running = runner(std::move(task), outcome);
    EXPECT_TRUE(runEventsUntil([&] { return outcome->has_value(); }, std::chrono::seconds(30)));
    return outcome->value_or("did not finish");
}

class MetalSceneTest : public ColourSceneTest {
protected:
    static QImage readBack(const std::shared_ptr<gpu::Texture> &texture) { return makeFrameImage(*texture); }
};

} // namespace

TEST_F(MetalSceneTest, RefusesAThemeWithoutItsInstalledPlugIn) {
    ASSERT_TRUE(store->installed().count(Theme{"colour"}));
    SceneState missing = colourState();
    missing.theme = Theme{"missing"};
    EXPECT_EQ(failureText([&] { MetalScene(missing, std::nullopt, loader, gpu); }), "This scene is not installed.");
    // A plug-in of another scene is not this theme's either.
    EXPECT_EQ(failureText([&] { MetalScene(missing, store->installed().at(Theme{"colour"}), loader, gpu); }),
              "This scene is not installed.");
    EXPECT_TRUE(store->attempted().empty()) << "no scene code was asked for";
}

TEST_F(MetalSceneTest, PassesTheScenesPreparationMessageOnUnchanged) {
    SceneState state = colourState();
    state.parameters["failPrepare"] = 1;
    EXPECT_EQ(failureText([&] { MetalScene(state, std::nullopt, loader, gpu); }), "The colour scene cannot start.");
}

TEST_F(MetalSceneTest, DrawsTheAcceptedStateAtTheGivenTime) {
    MetalScene scene(colourState(), std::nullopt, loader, gpu);
    auto target = gpu->makeFrameTexture(16, 8);
    EXPECT_EQ(finish(scene.frame(0.7, target, {})), "");
    const QImage image = readBack(target);
    ASSERT_EQ(image.size(), QSize(16, 8));
    for (const QPoint point : {QPoint(0, 0), QPoint(15, 7), QPoint(8, 4)})
        EXPECT_EQ(image.pixel(point), qRgb(40, 90, 70)) << point.x() << "," << point.y();

    // A refused state keeps the accepted one on screen.
    SceneState refused = colourState(7);
    refused.parameters["failApply"] = 1;
    EXPECT_EQ(failureText([&] { scene.content().apply(refused, 0); }), "The colour scene refused this state.");
    EXPECT_EQ(scene.content().state(), colourState());
    scene.content().apply(colourState(12), 0);
    EXPECT_EQ(finish(scene.frame(0.01, target, {})), "");
    EXPECT_EQ(readBack(target).pixel(3, 3), qRgb(12, 0, 1));
}

TEST_F(MetalSceneTest, ASceneCannotEndTheHostsPass) {
    SceneState state = colourState();
    state.parameters["endPass"] = 1;
    MetalScene scene(state, std::nullopt, loader, gpu);
    EXPECT_EQ(finish(scene.frame(0, gpu->makeFrameTexture(8, 8), {})),
              "The render pass was ended by code it was lent to.");
}

TEST_F(MetalSceneTest, ReusesTheSceneTextureWhileTheSizeStays) {
    MetalScene scene(colourState(), std::nullopt, loader, gpu);
    auto target = gpu->makeFrameTexture(20, 10);
    EXPECT_EQ(finish(scene.frame(0, target, {})), "");
    const auto first = scene.sceneTexture();
    EXPECT_EQ(finish(scene.frame(0, gpu->makeFrameTexture(20, 10), {})), "");
    EXPECT_EQ(scene.sceneTexture(), first);
    EXPECT_EQ(finish(scene.frame(0, gpu->makeFrameTexture(21, 10), {})), "");
    EXPECT_NE(scene.sceneTexture(), first);
    EXPECT_EQ(scene.sceneTexture()->width(), 21u);
}

TEST_F(MetalSceneTest, MarksFollowTheIconsOverTheScene) {
    // Marks are drawn after the scene and before the resolve: around an icon the frame shows the sample
    // icon over the scene's colour; far from it, the scene's colour alone.
    SceneState state = colourState();
    state.marks = true;
    state.icons = {IconPlacement{{{20, 20}, {10, 10}}, {24, 24}, 10, false}};
    MetalScene scene(state, std::nullopt, loader, gpu);
    auto target = gpu->makeFrameTexture(64, 48);
    EXPECT_EQ(finish(scene.frame(0.7, target, {})), "");
    const QImage image = readBack(target);
    EXPECT_EQ(image.pixel(63, 47), qRgb(40, 90, 70));
    EXPECT_NE(image.pixel(24, 24), qRgb(40, 90, 70));

    SceneState noMarks = state;
    noMarks.marks = false;
    scene.content().apply(noMarks, 0);
    EXPECT_EQ(finish(scene.frame(0.7, target, {})), "");
    EXPECT_EQ(readBack(target).pixel(24, 24), qRgb(40, 90, 70));
}

TEST(IconMarks, BatchesOfAtMostSixtyFourWithAMinimumSide) {
    SceneState state = colourState();
    EXPECT_TRUE(iconMarkBatches(state).empty()) << "no icons, no draw";
    for (int i = 0; i < 130; ++i)
        state.icons.push_back(IconPlacement{{{double(i), 0}, {10, 10}}, {double(i), 5}, i == 0 ? 10.0 : 40.0, false});
    const auto batches = iconMarkBatches(state);
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].size(), 64u);
    EXPECT_EQ(batches[1].size(), 64u);
    EXPECT_EQ(batches[2].size(), 2u);
    // Worked by hand: max(10, 22) × 3.1 = 68.2; 40 × 3.1 = 124.
    EXPECT_FLOAT_EQ(batches[0][0].bounds[2], 68.2f);
    EXPECT_FLOAT_EQ(batches[0][1].bounds[3], 124.0f);
    EXPECT_EQ(batches[2][1].bounds[0], 129.0f) << "icons keep their order";
    EXPECT_EQ(batches[0][0].pose, (std::array<float, 4>{1, 0, 1, 0}));
    EXPECT_EQ(batches[0][0].texCoords, (std::array<float, 4>{0, 0, 1, 1}));
}

TEST_F(MetalSceneTest, WritesAPngOfTheFrameAndNothingWhenCancelled) {
    MetalScene scene(colourState(), std::nullopt, loader, gpu);
    const fs::path file = folder->path() / "still.png";
    EXPECT_EQ(finish(scene.writePNG(33, 21, file, 0.7, {})), "");
    QImage image(QString::fromStdString(file.string()));
    ASSERT_EQ(image.size(), QSize(33, 21));
    EXPECT_EQ(image.pixel(32, 20), qRgb(40, 90, 70));

    const fs::path cancelled = folder->path() / "cancelled.png";
    async::CancellationToken token;
    auto task = scene.writePNG(33, 21, cancelled, 0.7, token);
    token.cancel();
    EXPECT_EQ(finish(std::move(task)), "cancelled");
    EXPECT_FALSE(fs::exists(cancelled));

    // A picture already there is replaced whole, or left alone when the export is cancelled.
    writeFile(cancelled, "an earlier picture");
    async::CancellationToken again;
    auto replacing = scene.writePNG(33, 21, cancelled, 0.7, again);
    again.cancel();
    EXPECT_EQ(finish(std::move(replacing)), "cancelled");
    EXPECT_EQ(readFile(cancelled), "an earlier picture");
    EXPECT_EQ(finish(scene.writePNG(33, 21, cancelled, 0.7, {})), "");
    EXPECT_EQ(QImage(QString::fromStdString(cancelled.string())).size(), QSize(33, 21));

    EXPECT_EQ(finish(scene.writePNG(4, 4, folder->path() / "no-such-folder" / "x.png", 0.7, {})),
              "Could not create the scene image.");
}

namespace {

// A hand-made scene table that counts what the host sends.
struct Counts {
    int prepared = 0, applied = 0;
    bool refuse = false;
} counts;

const VeltraneSceneV1 countingTable = {
    VELTRANE_SCENE_ABI_VERSION,
    sizeof(VeltraneSceneV1),
    VELTRANE_GPU_INTERFACE_VERSION,
    [](const VeltraneSceneResources *) { return reinterpret_cast<VeltraneScene *>(&counts); },
    [](VeltraneScene *) {},
    [](VeltraneScene *, const uint8_t *, size_t, const VeltraneSceneGPU *) -> char * {
        ++counts.prepared;
        return nullptr;
    },
    [](VeltraneScene *, const uint8_t *, size_t, double) -> char * {
        ++counts.applied;
        return counts.refuse ? strdup("No.") : nullptr;
    },
    [](VeltraneScene *, double, VeltraneGpuRenderCommandEncoder *) {},
    [](char *message) { free(message); },
};

} // namespace

TEST_F(MetalSceneTest, SendsAStateOnlyWhenItChanged) {
    counts = {};
    PluginSceneContent content(colourState(), *gpu,
                               std::make_unique<SceneObject>(countingTable, countingTable.makeRenderer(nullptr), nullptr));
    EXPECT_EQ(counts.prepared, 1);
    content.apply(colourState(), 1);
    EXPECT_EQ(counts.applied, 0) << "the prepared state again";
    content.apply(colourState(9), 1);
    content.apply(colourState(9), 2);
    EXPECT_EQ(counts.applied, 1);
    counts.refuse = true;
    EXPECT_EQ(failureText([&] { content.apply(colourState(10), 3); }), "No.");
    EXPECT_EQ(content.state(), colourState(9));
}
