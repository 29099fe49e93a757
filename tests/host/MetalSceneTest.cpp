// The scene host on the default device (lavapipe in CI), headless, with real scene code: the colour scene
// (tests/fixtures/colour-scene) signed by the build, and a hand-made interface table where a test needs to
// count calls.

#include "Veltrane/host/MetalScene.hpp"

#include "base/BeachFailure.hpp"
#include "Veltrane/host/SceneGPU.hpp"
#include "Veltrane/host/SceneLoader.hpp"
#include "Veltrane/host/SceneRenderer.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/ImageLayer.hpp"
#include "platform/gpu/Texture.hpp"
#include "tests/host/ColourSceneFixture.hpp"
#include "tests/host/RegionSceneFixture.hpp"
#include "tests/support/TestSupport.hpp"

#include <QImage>

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::testing;
namespace fs = std::filesystem;

namespace {

// Runs a host coroutine to its end on the event loop; "" when it succeeded, else what it threw.
std::string finish(QCoro::Task<> task) {
    // The result lives on the heap and is shared with the coroutine, which may still write it
    // after the 30 second wait has given up and this function has returned. An empty optional
    // means still running, so "" is free to mean success.
    auto outcome = std::make_shared<std::optional<std::string>>();
    // The lambda captures nothing and takes both values as parameters, because a coroutine copies
    // its parameters into its own frame, while captures stay in the lambda object and can die
    // before the coroutine resumes.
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
    // A timeout is a non-fatal failure here, and the text returned below then also fails the
    // caller's comparison, so the log names the call that hung.
    EXPECT_TRUE(runEventsUntil([&] { return outcome->has_value(); }, std::chrono::seconds(30)));
    return outcome->value_or("did not finish");
}

// The store, loader and GPU come from the base class and are made once per suite, so tests here
// share them and must not leave them changed. readBack reads the texture as it is now, so the
// frame has to be finished first.
class MetalSceneTest : public ColourSceneTest {
protected:
    static QImage readBack(const std::shared_ptr<gpu::Texture> &texture) { return makeFrameImage(*texture); }
};

} // namespace

TEST_F(MetalSceneTest, RefusesAThemeWithoutItsInstalledPlugIn) {
    // This stops the test early, since the at() below would throw something unrelated if the
    // colour scene were not in the store.
    ASSERT_TRUE(store->installed().count(Theme{"colour"}));
    SceneState missing = colourState();
    missing.theme = Theme{"missing"};
    EXPECT_EQ(failureText([&] { MetalScene(missing, std::nullopt, loader, gpu); }), "This scene is not installed.");
    // A plug-in of another scene is not this theme's either.
    EXPECT_EQ(failureText([&] { MetalScene(missing, store->installed().at(Theme{"colour"}), loader, gpu); }),
              "This scene is not installed.");
    // The store is the suite's own, so this covers what earlier tests did with it as well as the
    // two refusals above.
    EXPECT_TRUE(store->attempted().empty()) << "no scene code was asked for";
}

TEST_F(MetalSceneTest, PassesTheScenesPreparationMessageOnUnchanged) {
    SceneState state = colourState();
    // The parameter makes the scene's own preparation fail. The constructor then throws with the
    // scene's text, so a scene that cannot start leaves no MetalScene behind.
    state.parameters["failPrepare"] = 1;
    EXPECT_EQ(failureText([&] { MetalScene(state, std::nullopt, loader, gpu); }), "The colour scene cannot start.");
}

TEST_F(MetalSceneTest, DrawsTheAcceptedStateAtTheGivenTime) {
    // No plug-in is given, so the scene has to be found by the state's theme among the installed
    // ones.
    MetalScene scene(colourState(), std::nullopt, loader, gpu);
    auto target = gpu->makeFrameTexture(16, 8);
    // The colour works out as red 40 and green 90 from the seed 23080 (90 × 256 + 40), and blue 70
    // from 0.7 × 100. The target is 16 by 8 although the state says 64 by 48: the texture passed
    // in sets the frame's pixel size.
    EXPECT_EQ(finish(scene.frame(0.7, target, {})), "");
    const QImage image = readBack(target);
    ASSERT_EQ(image.size(), QSize(16, 8));
    for (const QPoint point : {QPoint(0, 0), QPoint(15, 7), QPoint(8, 4)})
        EXPECT_EQ(image.pixel(point), qRgb(40, 90, 70)) << point.x() << "," << point.y();

    // A refused state keeps the accepted one on screen.
    SceneState refused = colourState(7);
    // The refused state also carries seed 7, so keeping any part of it would show in the
    // comparison of states below.
    refused.parameters["failApply"] = 1;
    EXPECT_EQ(failureText([&] { scene.content().apply(refused, 0); }), "The colour scene refused this state.");
    EXPECT_EQ(scene.content().state(), colourState());
    // A refusal does not block later states: seed 12 gives red 12 and green 0, and time 0.01 gives
    // blue 1.
    scene.content().apply(colourState(12), 0);
    EXPECT_EQ(finish(scene.frame(0.01, target, {})), "");
    EXPECT_EQ(readBack(target).pixel(3, 3), qRgb(12, 0, 1));
}

TEST_F(MetalSceneTest, ASceneCannotEndTheHostsPass) {
    SceneState state = colourState();
    // The host still needs the pass after the scene has drawn, for the icon marks among other
    // things, so a scene that ends it must make the frame fail with the host's own message.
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
    // This is another target of the same size, so what is kept belongs to the MetalScene and
    // depends on size alone. One pixel more in width, 21 against 20, is enough to replace it.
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
    // At scale 1 a 64 by 48 target has one pixel per point, so the pixel (24, 24) checked below
    // lies inside the icon's 10 by 10 rectangle that starts at (20, 20).
    state.icons = {IconPlacement{{{20, 20}, {10, 10}}, {24, 24}, 10, false}};
    MetalScene scene(state, std::nullopt, loader, gpu);
    auto target = gpu->makeFrameTexture(64, 48);
    EXPECT_EQ(finish(scene.frame(0.7, target, {})), "");
    const QImage image = readBack(target);
    EXPECT_EQ(image.pixel(63, 47), qRgb(40, 90, 70));
    EXPECT_NE(image.pixel(24, 24), qRgb(40, 90, 70));

    SceneState noMarks = state;
    noMarks.marks = false;
    // The same scene draws again at the same time, so the marks are the one thing that can differ:
    // they follow the applied state and are not fixed when the scene is made.
    scene.content().apply(noMarks, 0);
    EXPECT_EQ(finish(scene.frame(0.7, target, {})), "");
    EXPECT_EQ(readBack(target).pixel(24, 24), qRgb(40, 90, 70));
}

TEST(IconMarks, BatchesOfAtMostSixtyFourWithAMinimumSide) {
    SceneState state = colourState();
    EXPECT_TRUE(iconMarkBatches(state).empty()) << "no icons, no draw";
    // 130 icons split into 64 + 64 + 2. The first has size 10, below the minimum of 22, and the
    // others 40, so both outcomes of the maximum are met.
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
    // Index 1 of the third batch is icon 64 + 64 + 1 = 129, and its x was set to its index.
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
    // The last pixel of a 33 by 21 picture is (32, 20), so the rows and columns are checked to the
    // end at an odd width.
    EXPECT_EQ(image.pixel(32, 20), qRgb(40, 90, 70));

    const fs::path cancelled = folder->path() / "cancelled.png";
    async::CancellationToken token;
    // A QCoro task starts running when it is called, so the token is cancelled after the export
    // has begun, and the export has to notice it later on.
    auto task = scene.writePNG(33, 21, cancelled, 0.7, token);
    token.cancel();
    EXPECT_EQ(finish(std::move(task)), "cancelled");
    EXPECT_FALSE(fs::exists(cancelled));

    // A picture already there is replaced whole, or left alone when the export is cancelled.
    writeFile(cancelled, "an earlier picture");
    // The first token stays cancelled, so the second export gets its own.
    async::CancellationToken again;
    auto replacing = scene.writePNG(33, 21, cancelled, 0.7, again);
    again.cancel();
    EXPECT_EQ(finish(std::move(replacing)), "cancelled");
    EXPECT_EQ(readFile(cancelled), "an earlier picture");
    // The same path without a cancel now succeeds. Reading back a 33 by 21 image shows that the
    // earlier text is gone.
    EXPECT_EQ(finish(scene.writePNG(33, 21, cancelled, 0.7, {})), "");
    EXPECT_EQ(QImage(QString::fromStdString(cancelled.string())).size(), QSize(33, 21));

    // A missing parent folder is not created for the caller; the export fails with one fixed
    // message.
    EXPECT_EQ(finish(scene.writePNG(4, 4, folder->path() / "no-such-folder" / "x.png", 0.7, {})),
              "Could not create the scene image.");
}

namespace {

// A hand-made scene table that counts what the host sends.
struct Counts {
    // The table below holds plain function pointers, so its lambdas cannot capture anything and
    // the counts have to be global. A test resets them before use. A refused state is counted in
    // applied too, since the count goes up before the refusal.
    int prepared = 0, applied = 0;
    bool refuse = false;
} counts;

// The entries are matched to the struct by position. The scene handle is just the address of
// counts, which the functions here ignore. The error text comes from strdup, and the table's own
// free function releases it, so both ends of that allocation stay on the scene's side.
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
    nullptr,
};

} // namespace

TEST_F(MetalSceneTest, SendsAStateOnlyWhenItChanged) {
    counts = {};
    // Constructing the content prepares the scene with the first state, which is why prepared is
    // already 1 with no frame drawn.
    PluginSceneContent content(colourState(), *gpu,
                               std::make_unique<SceneObject>(countingTable, countingTable.makeRenderer(nullptr), nullptr));
    EXPECT_EQ(counts.prepared, 1);
    // The time differs from before but the state is equal, and a new time alone is no reason to
    // send a state. Seed 9 below is likewise sent once for its two calls.
    content.apply(colourState(), 1);
    EXPECT_EQ(counts.applied, 0) << "the prepared state again";
    content.apply(colourState(9), 1);
    content.apply(colourState(9), 2);
    EXPECT_EQ(counts.applied, 1);
    // Seed 10 is sent and refused, so the content must keep seed 9 as its state. Storing a state
    // before the scene accepted it would break this.
    counts.refuse = true;
    EXPECT_EQ(failureText([&] { content.apply(colourState(10), 3); }), "No.");
    EXPECT_EQ(content.state(), colourState(9));
}

namespace {

// The scene paints a different grey for each time from 0 to 3, so a pixel's grey tells at which
// time it was last drawn. The tests use this to see which parts of a frame were redrawn and which
// were carried over.
class ChangedRegionTest : public MetalSceneTest {
protected:
    static constexpr int width = 64, height = 48;
    // Close greys: the antialias pass copies them unchanged (their luma differs by less than its threshold).
    static QRgb grey(int time) { return qRgb(100, 100, 100 + 10 * time); }

    void SetUp() override {
        MetalSceneTest::SetUp();
        // The region scene is one global object, so the answers of an earlier test are wiped
        // before the four colours are set.
        regionScene = {};
        regionScene.gpu = gpu;
        for (int time = 0; time < 4; ++time)
            regionScene.addColour(time, grey(time));
    }
    // The scene's textures go with the test's device, not with the process.
    void TearDown() override {
        regionScene = {};
        MetalSceneTest::TearDown();
    }

    std::unique_ptr<MetalScene> makeScene(bool withRegion) {
        // The table is kept in the fixture, which outlives the scene a test holds. Another call
        // overwrites it, so the scene made before should be gone by then.
        table_ = regionTable(withRegion);
        return makeRegionScene(colourState(), table_, loader, gpu);
    }

    // Which of the greys each of `points` shows in `target` (-1 for none).
    static std::vector<int> times(const std::shared_ptr<gpu::Texture> &target, const std::vector<QPoint> &points) {
        const QImage image = readBack(target);
        std::vector<int> found;
        for (const QPoint &point : points) {
            // The match is exact, so a blended pixel or one never written counts as -1 and fails
            // the comparison.
            int time = -1;
            for (int t = 0; t < 4; ++t)
                if (image.pixel(point) == grey(t))
                    time = t;
            found.push_back(time);
        }
        return found;
    }

    VeltraneSceneV1 table_{};
};

} // namespace

TEST(ChangedPixels, GrowByTheAntialiasReachRoundOutwardAndStayInTheTarget) {
    // Rectangles are fractions of a 64 by 48 target. In the fourth case x runs from -32 to 32 and
    // y from 43.2 on: rounded out, grown by one and cut, that is x 0 to 32 and y 42 to 47, or 33
    // by 6 pixels. An empty rectangle changes nothing, while a value that is not finite counts as
    // a change everywhere.
    const struct {
        std::vector<VeltraneSceneRect> rects;
        QRegion expected;
    } cases[] = {
        {{}, QRegion()},
        // 0.25 × 64 = 16, 0.5 × 48 = 24: exact pixels, one more on every side.
        {{{0.25f, 0.5f, 0.25f, 0.25f}}, QRegion(15, 23, 18, 14)},
        // 10.24 … 10.88 rounds out to 10 … 11, then one more on every side.
        {{{0.16f, 0.0f, 0.01f, 0.01f}}, QRegion(9, 0, 3, 2)},
        // Beyond the target on two sides: cut to it.
        {{{-0.5f, 0.9f, 1.0f, 1.0f}}, QRegion(0, 42, 33, 6)},
        {{{2.0f, 2.0f, 1.0f, 1.0f}}, QRegion()},
        {{{0.5f, 0.5f, 0.0f, 0.2f}}, QRegion()},
        // Two rectangles make one region.
        {{{0, 0, 0.125f, 0.125f}, {0.875f, 0.875f, 0.125f, 0.125f}}, QRegion(0, 0, 9, 7) + QRegion(55, 41, 9, 7)},
        {{{std::nanf(""), 0, 0.1f, 0.1f}}, QRegion(0, 0, 64, 48)},
        {{{0, 0, std::numeric_limits<float>::infinity(), 0.1f}}, QRegion(0, 0, 64, 48)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(changedPixels(c.rects, 64, 48), c.expected) << c.expected.boundingRect().x();
}

TEST(CoveringRects, AtMostTheCountWithoutOverlapAndCoveringTheRegion) {
    // A merged box may take in pixels outside the region: in the third case two boxes 10 wide with
    // a gap of 2 become one of 22. Covering too much is allowed, leaving a pixel out is not.
    const struct {
        const char *name;
        QRegion region;
        std::size_t most;
        std::vector<QRect> expected; // in any order
    } cases[] = {
        {"nothing", QRegion(), 4, {}},
        {"few enough", QRegion(0, 0, 10, 10) + QRegion(50, 50, 10, 10), 4, {{0, 0, 10, 10}, {50, 50, 10, 10}}},
        {"the two nearest merge", QRegion(0, 0, 10, 10) + QRegion(12, 0, 10, 10) + QRegion(90, 90, 10, 10), 2,
         {{0, 0, 22, 10}, {90, 90, 10, 10}}},
        // An L with a dot in its corner: boxes merged from the L's bands reach over the dot and take it in.
        {"a merged box overlapping another takes it in",
         QRegion(0, 0, 10, 2) + QRegion(0, 2, 2, 8) + QRegion(5, 5, 1, 1) + QRegion(50, 50, 2, 2), 2,
         {{0, 0, 10, 10}, {50, 50, 2, 2}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QRect> rects = coveringRects(c.region, c.most);
        // The order of the result is not promised, so both lists are sorted by top edge and then
        // left edge before they are compared.
        const auto order = [](const QRect &a, const QRect &b) { return std::pair(a.y(), a.x()) < std::pair(b.y(), b.x()); };
        std::sort(rects.begin(), rects.end(), order);
        std::vector<QRect> expected = c.expected;
        std::sort(expected.begin(), expected.end(), order);
        EXPECT_EQ(rects, expected);
        QRegion covered;
        for (std::size_t i = 0; i < rects.size(); ++i) {
            for (std::size_t j = i + 1; j < rects.size(); ++j)
                EXPECT_FALSE(rects[i].intersects(rects[j]));
            covered += rects[i];
        }
        EXPECT_TRUE((c.region - covered).isEmpty());
    }
}

TEST_F(ChangedRegionTest, RedrawsOnlyTheChangeAndCatchesEachDrawableUpWithWhatItMissed) {
    auto scene = makeScene(true);
    // Two targets used in turn, as a layer's two drawables are.
    auto first = gpu->makeFrameTexture(width, height), second = gpu->makeFrameTexture(width, height);
    // B covers x 38 to 44 and y 28 to 33 before it grows by one pixel, so inB lies well inside it.
    // The point outside lies in neither A nor B and has to keep time 0 to the end.
    const QPoint inA(10, 10), edgeOfA(20, 20), outside(50, 40), inB(40, 30);
    const std::vector<QPoint> points{inA, edgeOfA, outside, inB};

    EXPECT_EQ(finish(scene->frame(0, first, {})), "");
    EXPECT_EQ(times(first, points), (std::vector<int>{0, 0, 0, 0})) << "the first frame is drawn whole";

    // A: pixels 0 … 19 (0.3 × 64 = 19.2 rounds out to 20, less one); its reach adds pixel 20.
    regionScene.region = {{0, 0, 0.3f, 0.4f}};
    EXPECT_EQ(finish(scene->frame(1, second, {})), "");
    EXPECT_EQ(times(second, points), (std::vector<int>{1, 1, 0, 0}))
        << "a target not drawn before is resolved whole, from a scene texture redrawn only in A";
    EXPECT_EQ(scene->lastChange(), QRegion(0, 0, 21, 21));

    regionScene.region = {{0.6f, 0.6f, 0.1f, 0.1f}};
    // Only B is drawn at time 2. The pixels of A come from the scene texture, which still holds
    // them from time 1, so this target goes from 0 to 1 there without the scene drawing A again.
    EXPECT_EQ(finish(scene->frame(2, first, {})), "");
    EXPECT_EQ(times(first, points), (std::vector<int>{1, 1, 0, 2}))
        << "the first target catches up with A, which it missed, and gets B";
    regionScene.region = {{0, 0, 0.3f, 0.4f}, {0.6f, 0.6f, 0.1f, 0.1f}};
    EXPECT_EQ(finish(scene->frame(3, second, {})), "");
    EXPECT_EQ(times(second, points), (std::vector<int>{3, 3, 0, 3}));
    // Brighter where redrawn later: the picture of a scene that changed only in A and B.
    QImage picture = readBack(second);
    // The blues 100, 110, 120 and 130 become 0, 80, 160 and 240, so the greys can be told apart by
    // eye and still fit in a byte.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb(0, 0, (qBlue(picture.pixel(x, y)) - 100) * 8));
    picture.scaled(width * 4, height * 4).save(QString::fromStdString(testArtifactPath("changed-region.png").string()));

    regionScene.region = {};
    // The frame is asked for at time 0 but the scene reports no change, so nothing is drawn at
    // that time: A and B show 3, which the other target received in the frame before.
    EXPECT_EQ(finish(scene->frame(0, first, {})), "");
    EXPECT_EQ(times(first, points), (std::vector<int>{3, 3, 0, 3})) << "nothing changed: the first target catches up only";
    EXPECT_TRUE(scene->lastChange().isEmpty());
}

TEST_F(ChangedRegionTest, RedrawsEverythingWhenTheSceneCannotSay) {
    // In each case the scene names just the top-left tenth as changed, yet the second frame must
    // be new in the far corner as well. Trusting the small region here would leave old pixels on
    // screen.
    const struct {
        const char *why;
        bool withRegion;
        std::uint32_t answer;
        bool applyBetween;
        bool resize;
    } cases[] = {
        {"a table without the callback", false, 0, false, false},
        {"the scene answers everything", true, VELTRANE_SCENE_REGION_EVERYTHING, false, false},
        {"more rectangles than asked for", true, maxChangedRects + 1, false, false},
        {"a new state since the last frame", true, 0, true, false},
        {"a new size", true, 0, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        // Running the setup again for each case keeps the answer of the one before from carrying
        // over.
        SetUp();
        auto scene = makeScene(c.withRegion);
        regionScene.region = {{0, 0, 0.1f, 0.1f}};
        regionScene.answer = c.answer;
        auto target = gpu->makeFrameTexture(width, height);
        // A first frame is drawn whole in any case, so the cases are judged by the frame at time
        // 1.
        EXPECT_EQ(finish(scene->frame(0, target, {})), "");
        if (c.applyBetween)
            scene->content().apply(colourState(7), 0);
        // The frame in between is 65 pixels wide, so the checked frame, back at 64, differs in
        // size from the one just before it.
        if (c.resize) {
            EXPECT_EQ(finish(scene->frame(0, gpu->makeFrameTexture(width + 1, height), {})), "");
        }
        EXPECT_EQ(finish(scene->frame(1, target, {})), "");
        EXPECT_EQ(times(target, {{0, 0}, {63, 47}, {32, 24}}), (std::vector<int>{1, 1, 1}));
        EXPECT_EQ(scene->lastChange(), QRegion(0, 0, width, height));
    }
}

// An export copies each frame into the buffer of its slot, and slots are used in turn: each buffer takes
// only what changed since it last received a frame, and then holds the whole frame drawn.
TEST_F(ChangedRegionTest, EachReadBufferHoldsTheWholeFrameDrawn) {
    auto scene = makeScene(true);
    auto target = gpu->makeFrameTexture(width, height);
    const std::size_t bytes = std::size_t(width) * height * 4;
    std::vector<std::shared_ptr<gpu::Buffer>> buffers;
    const auto makeBuffer = [&] {
        auto buffer = gpu->device()->makeBuffer(bytes);
        // The filler byte is 238, which is not a blue, green or red value of the four greys, so a
        // pixel that was never copied shows up as a difference.
        std::memset(buffer->contents(), 0xee, bytes);
        return buffer;
    };
    for (int i = 0; i < 3; ++i)
        buffers.push_back(makeBuffer());
    const VeltraneSceneRect a{0, 0, 0.3f, 0.4f}, b{0.6f, 0.6f, 0.1f, 0.1f};
    // With three buffers in turn, step 3 reports no change but goes to the buffer last filled at
    // step 0, which must still take A and B from steps 1 and 2. Step 7 uses a new buffer, which
    // holds nothing yet and needs the whole frame although only A changed.
    const struct {
        const char *name;
        std::vector<VeltraneSceneRect> region;
        std::uint32_t answer;
        bool replaced; // the slot's buffer made anew before the frame
    } steps[] = {
        {"the first frame", {a}, 0, false}, {"A", {a}, 0, false},       {"B", {b}, 0, false},
        {"nothing", {}, 0, false},          {"A and B", {a, b}, 0, false}, {"everything", {a}, VELTRANE_SCENE_REGION_EVERYTHING, false},
        {"B", {b}, 0, false},               {"A into a new buffer", {a}, 0, true}, {"B", {b}, 0, false},
        {"nothing", {}, 0, false},          {"A", {a}, 0, false},
    };
    int frame = 0;
    for (const auto &step : steps) {
        SCOPED_TRACE(std::to_string(frame) + ": " + step.name);
        regionScene.region = step.region;
        regionScene.answer = step.answer;
        auto &into = buffers[std::size_t(frame) % buffers.size()];
        if (step.replaced)
            into = makeBuffer();
        // The time wraps at 4 because the scene has colours for 0 to 3 alone.
        EXPECT_EQ(finish(scene->frame(frame % 4, target, {}, into)), "");
        // Format_RGB32 reads each pixel's colour whatever its fourth byte holds.
        const QImage drawn = readBack(target);
        // This image is a view of the buffer's memory, not a copy, so the buffer has to stay alive
        // while the pixels are compared.
        const QImage read(static_cast<const uchar *>(into->contents()), int(width), int(height), int(width) * 4,
                          QImage::Format_RGB32);
        // Differences are counted first, so that a bad frame gives one failure and not thousands.
        int differing = 0;
        for (int y = 0; y < int(height); ++y)
            for (int x = 0; x < int(width); ++x)
                differing += read.pixel(x, y) != drawn.pixel(x, y);
        EXPECT_EQ(differing, 0);
        ++frame;
    }
}

// A layer's host reads back only what changed and builds its picture from the frames it receives: after
// every frame, that picture is the frame the drawable holds, pixel for pixel.
TEST_F(ChangedRegionTest, TheHostsPictureBuiltFromChangedRegionsIsTheFrameDrawn) {
    auto scene = makeScene(true);
    std::mutex mutex;
    std::vector<gpu::PresentedFrame> received;
    gpu::ImageLayer layer(gpu->device(), [&](gpu::PresentedFrame frame) {
        // The layer may deliver a frame from another thread than the test's, so both sides take
        // the lock around the list.
        std::lock_guard lock(mutex);
        received.push_back(std::move(frame));
    });
    layer.setDrawableSize(width, height);
    const VeltraneSceneRect a{0, 0, 0.3f, 0.4f}, b{0.6f, 0.6f, 0.1f, 0.1f};
    // The whole flag tells what the host is sent, not how much of the drawable was filled. B goes
    // into a drawable that missed the earlier frames, yet the host is sent B alone, because its
    // picture already holds the rest.
    const struct {
        const char *name;
        std::vector<VeltraneSceneRect> region;
        std::uint32_t answer;
        bool otherDrawable; // drawn into the second drawable (which missed the frames of the first) while the
                            // first waits for the next step
        bool whole;
    } steps[] = {
        {"the first frame", {a}, 0, false, true},
        {"A", {a}, 0, false, false},
        {"B, into the other drawable", {b}, 0, true, false},
        {"A and B", {a, b}, 0, false, false},
        {"nothing", {}, 0, true, false},
        {"everything", {a}, VELTRANE_SCENE_REGION_EVERYTHING, false, true},
        {"A again", {a}, 0, true, false},
    };
    QImage picture;
    double time = 0;
    // A drawable dropped unpresented costs the next frame a whole read: the one taken aside is drawn next.
    std::shared_ptr<gpu::Drawable> aside;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        regionScene.region = step.region;
        regionScene.answer = step.answer;
        // Moving from the pointer leaves it empty, so the step after this one asks the layer again
        // unless it sets a drawable aside itself.
        auto drawable = aside ? std::move(aside) : layer.nextDrawable();
        if (step.otherDrawable) {
            aside = std::move(drawable);
            drawable = layer.nextDrawable();
        }
        ASSERT_TRUE(drawable);
        const auto target = drawable->texture();
        // The wait comes before the list is read, so the frame must have been delivered by the
        // time the commands count as completed. Exactly one is expected, also for the step where
        // nothing changed.
        scene->render(target, drawable, time, nullptr)->waitUntilCompleted();
        drawable.reset();
        gpu::PresentedFrame frame;
        {
            std::lock_guard lock(mutex);
            ASSERT_EQ(received.size(), 1u);
            frame = std::move(received.front());
            received.clear();
        }
        EXPECT_EQ(frame.whole, step.whole);
        // The picture starts out null and gets its size from the first frame, which is whole. When
        // nothing changed the result is an empty region, which is not the same as no value: that
        // means the frame was refused.
        const std::optional<QRegion> change = takePresentedFrame(picture, frame);
        ASSERT_TRUE(change);
        EXPECT_EQ(*change, step.whole ? QRegion(0, 0, width, height) : scene->lastChange());
        EXPECT_EQ(picture, readBack(target));
        time = std::fmod(time + 1, 4);
    }
    // A partial frame makes sense only on top of a picture of its own size. This one is 65 wide
    // against 64 and not whole, so it is refused.
    gpu::PresentedFrame other{width + 1, height, false, {}, nullptr};
    EXPECT_FALSE(takePresentedFrame(picture, other)) << "a change to a picture of another size";
}
