#include "Veltrane/views/AppSettingsModel.hpp"
#include "Veltrane/views/SceneBrowserModel.hpp"
#include "tests/views/ViewHarness.hpp"

#include <gtest/gtest.h>

namespace veltrane {
namespace {

namespace fs = std::filesystem;
using test::ViewHarness;

struct FakeCrash : CrashReportingControl {
    std::optional<std::string> address_;
    std::optional<std::string> address() const override { return address_; }
    void configure() override {}
};

struct NoOpener : LinkOpener {
    void openWebPage(const QUrl &) override {}
    void openMail(const QUrl &) override {}
};

struct SettingsFixture {
    FakeCrash crash;
    NoOpener opener;
    std::unique_ptr<AppSettingsModel> model;
    SettingsFixture(AppLanguage language, bool address, AppSettingsView::Page page = AppSettingsView::Page::general) {
        SceneBrowserModel::registerTypes();
        if (address)
            crash.address_ = "https://key@crash.example/1";
        const fs::path folder = fs::temp_directory_path() / ("veltrane-settings-view-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        model = std::make_unique<AppSettingsModel>(
            AppSettingsModel::Settings{"https://veltrane.app", "support@veltrane.app", "1.2", "45", "Linux 6.1.0"},
            UserDefaults(folder / "d.json"), crash, opener, language, page);
    }
    ViewHarness show() {
        return ViewHarness(QStringLiteral("AppSettingsView.qml"), {{"model", QVariant::fromValue(model.get())}},
                           {486, 242});
    }
};

TEST(AppSettingsView, EveryTextFitsTheWindowInBothLanguages) {
    for (AppLanguage language : {AppLanguage::english, AppLanguage::chinese}) {
        for (bool address : {true, false}) {
            for (auto page : {AppSettingsView::Page::general, AppSettingsView::Page::crashPrivacy}) {
                const std::string name = std::string("settings-") + (page == AppSettingsView::Page::general ? "general" : "privacy") +
                                         (address ? "" : "-no-address") + (language == AppLanguage::chinese ? "-zh" : "") + ".png";
                SCOPED_TRACE(name);
                SettingsFixture fixture(language, address, page);
                auto view = fixture.show();
                const QImage image = view.save(name);
                EXPECT_TRUE(test::hasDetail(image, QRect(0, 0, 486, 120)));
                for (const auto &text : view.shownTexts()) {
                    EXPECT_FALSE(text.truncated) << text.text.toStdString();
                    // The privacy page scrolls; nothing may stand beside the window.
                    EXPECT_TRUE(text.bounds.left() >= 0 && text.bounds.right() <= 486) << text.text.toStdString();
                    if (page == AppSettingsView::Page::general)
                        EXPECT_LE(text.bounds.bottom(), 242) << text.text.toStdString();
                }
            }
        }
    }
}

// The privacy text runs below the fold of the settings window: its scroll bar shows, not only while it scrolls.
TEST(AppSettingsView, PrivacyPageShowsItsScrollBar) {
    SettingsFixture fixture(AppLanguage::english, true, AppSettingsView::Page::crashPrivacy);
    auto view = fixture.show();
    view.settle();
    view.save("settings-privacy-scroll-bar.png");
    EXPECT_TRUE(view.scrollBarShown(QStringLiteral("privacyScrollBar")));
}

TEST(AppSettingsView, EscapeReturnsToTheGeneralPage) {
    SettingsFixture fixture(AppLanguage::english, true, AppSettingsView::Page::crashPrivacy);
    auto view = fixture.show();
    view.window().requestActivate();
    view.pressKey(Qt::Key_Escape);
    EXPECT_EQ(fixture.model->page(), 0);
    EXPECT_TRUE(view.find("generalPage")->property("visible").toBool());
}

} // namespace
} // namespace veltrane
