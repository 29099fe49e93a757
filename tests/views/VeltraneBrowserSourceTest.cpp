#include "Veltrane/views/AppSettingsModel.hpp"
#include "Veltrane/views/SceneBrowserModel.hpp"
#include "tests/app/AppFixture.hpp"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace veltrane {
namespace {

using testing::AppFixture;

const SidebarRow *rowFor(const SceneBrowserModel &model, const QString &sceneId) {
    for (const SidebarRow &row : model.sidebarRows().rows())
        if (row.sceneId == sceneId)
            return &row;
    return nullptr;
}

// Crash reporting is the program's to hand in; the settings model here is read for its page and language.
struct NoCrashReporting : CrashReportingControl {
    std::optional<std::string> address() const override { return std::nullopt; }
    void configure() override {}
};

void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// The browser over the real application object (its renderers and desktop are the app tests' fakes).
TEST(VeltraneBrowserSource, BrowserFollowsTheApplicationObject) {
    AppFixture fixture;
    fixture.shipFeed({"meadow"});
    Veltrane &app = fixture.make();
    app.start();
    fixture.lastRenderer()->frame();
    int quits = 0;
    std::unique_ptr<SceneBrowserModel> model(SceneBrowserModel::make(app, {}, [&] { ++quits; }, {}));

    ASSERT_NE(rowFor(*model, "meadow"), nullptr) << "the shipped catalog's scene is listed";
    EXPECT_EQ(rowFor(*model, "meadow")->badge, "download");
    EXPECT_EQ(rowFor(*model, "beach")->badge, "check");
    EXPECT_TRUE(rowFor(*model, "beach")->selected);

    // Choosing the other built-in scene: "Applying…" until its renderer's first frame, then the checkmark.
    model->selectScene("forest", false);
    settle();
    ASSERT_NE(app.pendingTheme(), std::nullopt);
    EXPECT_EQ(rowFor(*model, "forest")->badgeLabel, "Applying…");
    fixture.lastRenderer()->frame();
    settle();
    EXPECT_EQ(app.preferences().theme, Theme::forest());
    EXPECT_EQ(rowFor(*model, "forest")->badge, "check");
    EXPECT_EQ(model->headerTitle(), app.sceneDisplayName(Theme::forest()));

    // Browsing is the application object's state and survives the model.
    model->browseFreeBundle();
    EXPECT_TRUE(app.browsedBundle().has_value());

    // The live preview lives while it is shown, and not beyond the model.
    model->setLivePreviewShown(true);
    EXPECT_NE(app.preview(), nullptr);
    model.reset();
    EXPECT_EQ(app.preview(), nullptr);

    // The settings window opens on the page asked for and follows the language.
    std::unique_ptr<AppSettingsModel> settings(AppSettingsModel::make(app, std::make_unique<NoCrashReporting>(),
                                                                     SettingsPage::CrashPrivacy));
    EXPECT_EQ(settings->page(), SettingsPage::CrashPrivacy);
    Preferences preferences = app.preferences();
    preferences.language = AppLanguage::chinese;
    app.setPreferences(preferences);
    EXPECT_EQ(settings->text("Back to Settings"), QString::fromUtf8("返回设置"));
    app.shutDown();
}

} // namespace
} // namespace veltrane
