// The set-up window's still, rendered through the real host on lavapipe from the signed application
// folder's beach bundle; saved under test-artifacts/ to be looked at.

#include "Veltrane/shell/OnboardingPreview.hpp"
#include "Veltrane/host/SceneGPU.hpp"
#include "Veltrane/host/SceneLoader.hpp"
#include "platform/log/Log.hpp"
#include "Veltrane/store/ScenePlugins.hpp"
#include "platform/codesign/BundleSeal.hpp"
#include "tests/app/AppFixture.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace veltrane::testing {
namespace {

namespace fs = std::filesystem;

class OnboardingPreviewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const fs::path application = VELTRANE_TEST_APPLICATION;
        SigningTrust trust;
        trust.anchor = builtInAnchor();
        trust.application = application;
        gpu = new SceneGPU(application / "Contents/Resources/default.shaderlib");
        plugins = new ScenePlugins(application / "Contents/NoProScenes", application / "Contents/PlugIns", false,
                                   std::make_shared<ScenePluginFiles>(trust));
        loader = new SceneLoader(*plugins);
    }
    // Kept for the process, as the application keeps its GPU objects and loaded scene code.
    static SceneGPU *gpu;
    static ScenePlugins *plugins;
    static SceneLoader *loader;

    std::optional<OnboardingPreview> render(double width, double height, ScenePlugins &store, SceneLoader &with) {
        std::optional<std::optional<OnboardingPreview>> result;
        // A named closure: the coroutine reads its captures after the first suspension, so the closure
        // must outlive the wait (a temporary one is gone by then).
        auto produce = [&]() -> QCoro::Task<> {
            result = co_await makeOnboardingPreview(width, height, store, gpu, &with);
        };
        auto task = produce();
        EXPECT_TRUE(runEventsUntil([&] { return result.has_value(); }, std::chrono::seconds(60)));
        return result.value_or(std::nullopt);
    }
};

SceneGPU *OnboardingPreviewTest::gpu = nullptr;
ScenePlugins *OnboardingPreviewTest::plugins = nullptr;
SceneLoader *OnboardingPreviewTest::loader = nullptr;

TEST_F(OnboardingPreviewTest, RendersTheBeachAtTheFixedWidth) {
    ASSERT_TRUE(plugins->installed().contains(Theme::beach()));
    LogCapture log;
    const auto preview = render(444, 430, *plugins, *loader);
    ASSERT_TRUE(preview);
    // 430 × 1080 / 444 = 1045.95…: a 1080 × 1045 frame standing for 1080 × 1045.95 points.
    EXPECT_EQ(preview->image.size(), QSize(1080, 1045));
    EXPECT_EQ(preview->points.width(), 1080);
    EXPECT_NEAR(preview->points.height(), 1045.946, 0.001);
    std::set<QRgb> colours;
    for (int y = 0; y < preview->image.height(); y += 37)
        for (int x = 0; x < preview->image.width(); x += 37)
            colours.insert(preview->image.pixel(x, y) & 0xffffff);
    EXPECT_GT(colours.size(), 20u) << "a scene, not a flat frame";
    EXPECT_TRUE(log.lines().empty());
    preview->image.save(QString::fromStdString(testArtifactPath("onboarding-preview-444x430.png").string()));
}

TEST_F(OnboardingPreviewTest, NothingWithoutAPaneOrABeach) {
    AppFixture empty({"forest"});
    SceneLoader emptyLoader(*empty.plugins);
    LogCapture log;
    EXPECT_FALSE(render(0, 430, *plugins, *loader)) << "no width";
    EXPECT_FALSE(render(444, -1, *plugins, *loader)) << "no height";
    EXPECT_FALSE(render(444, 430, *empty.plugins, emptyLoader)) << "no beach installed";
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(OnboardingPreviewTest, FailuresAreOneLine) {
    // The fixture's beach is signed but carries no scene code the host can run.
    AppFixture broken({"beach"});
    SceneLoader brokenLoader(*broken.plugins);
    {
        LogCapture log;
        EXPECT_FALSE(render(444, 430, *broken.plugins, brokenLoader));
        // The host logs its own refusal; the preview adds exactly one line of its own.
        const auto lines = log.lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string &line) { return line.starts_with("Veltrane onboarding preview: "); }),
                  1)
            << ::testing::PrintToString(lines);
    }
    {
        // 2 points wide: 430 × 540 = 232,200 pixels high, refused before the scene (which would fail
        // differently) is made.
        LogCapture log;
        EXPECT_FALSE(render(2, 430, *broken.plugins, brokenLoader));
        EXPECT_EQ(log.lines(), std::vector<std::string>{"Veltrane onboarding preview: Could not allocate a frame on the graphics device."});
    }
}

} // namespace
} // namespace veltrane::testing
