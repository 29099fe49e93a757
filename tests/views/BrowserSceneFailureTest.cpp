// A catalog scene that is installed and verified but refuses to prepare, chosen in the browser over the real
// application object with real renderers (the colour scenes of tests/fixtures/colour-scene on lavapipe): the
// browser says that it could not be loaded and which scene stays on the desktop.

#include "Veltrane/host/MetalScene.hpp"
#include "Veltrane/views/SceneBrowserModel.hpp"
#include "tests/app/AppFixture.hpp"
#include "tests/host/ColourSceneFixture.hpp"
#include "tests/views/ViewHarness.hpp"

#include <gtest/gtest.h>

namespace veltrane {
namespace {

using testing::AppFixture;

class BrowserSceneFailure : public testing::ColourSceneTest {
protected:
    BrowserSceneFailure() {
        // The build's colour scenes are the installed scenes; the shipped catalog lists two of them.
        fixture.plugins = testing::makeBuildSignedStore(storeFolder.path(), VELTRANE_TEST_COLOUR_SCENES, VELTRANE_TEST_SIGNING_DIR);
        fixture.services.plugins = fixture.plugins.get();
        fixture.services.makeRenderer = [this] {
            SceneRenderer::Environment environment;
            environment.makeScene = [this](const SceneState &state, const std::optional<ScenePlugin> &plugin) {
                return std::make_unique<MetalScene>(state, plugin, sceneLoader.get(), gpu);
            };
            return new SceneRenderer(std::nullopt, environment);
        };
        fixture.shipFeed({"colour", "colour-broken"});
        sceneLoader = std::make_unique<SceneLoader>(*fixture.plugins);
    }

    testing::TemporaryFolder storeFolder;
    AppFixture fixture{{}};
    std::unique_ptr<SceneLoader> sceneLoader;
};

TEST_F(BrowserSceneFailure, AChosenSceneThatCannotPrepareSaysSoAndTheShownSceneStays) {
    const struct {
        const char *language;
        const char *warning;
    } rows[] = {
        {"english", "Couldn’t load Broken colour. Colour stays on your desktop."},
        {"chinese", "无法载入“Broken colour”。桌面上仍显示“Colour”。"}, // catalog titles stay as published
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.language);
        fixture.writeSettings(std::string(R"({"version":1,"theme":"colour","language":")") + row.language + "\"}");
        const std::size_t desktops = fixture.desktops.size();
        Veltrane &app = fixture.make();
        app.start();
        ASSERT_TRUE(testing::runEventsUntil(
            [&] { return fixture.desktops.size() > desktops && fixture.lastDesktop()->isVisible(); }, std::chrono::seconds(60)))
            << "the colour scene's first frame";
        std::unique_ptr<SceneBrowserModel> model(SceneBrowserModel::make(app, {}, {}, {}));
        test::ViewHarness view(QStringLiteral("SceneBrowserView.qml"), {{"model", QVariant::fromValue(model.get())}},
                               {1056, 800});

        model->selectScene("colour-broken", false);
        ASSERT_TRUE(testing::runEventsUntil([&] { return app.applyFailed(); }, std::chrono::seconds(60)));
        view.save(std::string("browser-scene-fails-to-load-") + row.language + ".png");
        EXPECT_EQ(app.preferences().theme, Theme{"colour"}) << "the choice stays with the scene that shows";
        EXPECT_TRUE(fixture.lastDesktop()->isVisible());
        EXPECT_TRUE(app.hasFailed(Theme{"colour-broken"}));
        const QString warning = QString::fromUtf8(row.warning);
        EXPECT_EQ(model->sceneWarningText(), warning);
        bool shown = false;
        for (const auto &text : view.shownTexts())
            shown = shown || (text.text.endsWith(warning) && !text.truncated);
        EXPECT_TRUE(shown) << "the warning is on screen in full";
        model.reset();
        fixture.app.reset();
    }
}

} // namespace
} // namespace veltrane
