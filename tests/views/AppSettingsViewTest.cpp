/*
 * Renders the settings page through a view harness and checks what reaches the screen: texts that
 * fit the window, a scroll bar that stays visible, a disabled switch whose position can still be
 * told, and Escape leading back to the general page. Each test builds a SettingsFixture, which
 * owns the fakes and the model, and then calls show() for a harness around the QML. The harness
 * receives a raw pointer to the model, so the fixture has to be declared first and outlive the
 * view.
 */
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

// Ignores both kinds of link, so a test starts no web browser or mail program.
struct NoOpener : LinkOpener {
    void openWebPage(const QUrl &) override {}
    void openMail(const QUrl &) override {}
};

struct SettingsFixture {
    // Declared before model: members are destroyed in reverse order, so the model goes away while
    // the crash control and the opener it was given still exist.
    FakeCrash crash;
    NoOpener opener;
    std::unique_ptr<AppSettingsModel> model;
    SettingsFixture(AppLanguage language, bool address, SettingsPage page = SettingsPage::General) {
        SceneBrowserModel::registerTypes();
        // Set before the model is constructed, so the address is the same whether the model reads
        // it in its constructor or later.
        if (address)
            crash.address_ = "https://key@crash.example/1";
        // The process id keeps test processes that run side by side apart. Fixtures within one
        // process share the folder and d.json, so a test that depends on a setting sets it itself,
        // as the switch test does.
        const fs::path folder = fs::temp_directory_path() / ("veltrane-settings-view-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        model = std::make_unique<AppSettingsModel>(
            AppSettingsModel::Settings{"https://veltrane.app", "support@veltrane.app", "1.2", "45", "Linux 6.1.0"},
            UserDefaults(folder / "d.json"), crash, opener, language, page);
    }
    ViewHarness show() {
        // The text checks below use the same width and height as their limits; a new window size
        // has to be changed in both places.
        return ViewHarness(QStringLiteral("AppSettingsView.qml"), {{"model", QVariant::fromValue(model.get())}},
                           {486, 242});
    }
};

TEST(AppSettingsView, EveryTextFitsTheWindowInBothLanguages) {
    for (AppLanguage language : {AppLanguage::english, AppLanguage::chinese}) {
        for (bool address : {true, false}) {
            for (auto page : {SettingsPage::General, SettingsPage::CrashPrivacy}) {
                // Each of the eight combinations gets a picture of its own: the privacy page
                // without an address in Chinese becomes settings-privacy-no-address-zh.png.
                const std::string name = std::string("settings-") + (page == SettingsPage::General ? "general" : "privacy") +
                                         (address ? "" : "-no-address") + (language == AppLanguage::chinese ? "-zh" : "") + ".png";
                SCOPED_TRACE(name);
                SettingsFixture fixture(language, address, page);
                auto view = fixture.show();
                const QImage image = view.save(name);
                // The loop below checks nothing when no text is listed, so the picture itself must
                // show something in its top 120 rows.
                EXPECT_TRUE(test::hasDetail(image, QRect(0, 0, 486, 120)));
                for (const auto &text : view.shownTexts()) {
                    EXPECT_FALSE(text.truncated) << text.text.toStdString();
                    // The privacy page scrolls; nothing may stand beside the window.
                    EXPECT_TRUE(text.bounds.left() >= 0 && text.bounds.right() <= 486) << text.text.toStdString();
                    if (page == SettingsPage::General) {
                        EXPECT_LE(text.bounds.bottom(), 242) << text.text.toStdString();
                    }
                }
            }
        }
    }
}

// The privacy text runs below the fold of the settings window: its scroll bar shows, not only while it scrolls.
TEST(AppSettingsView, PrivacyPageShowsItsScrollBar) {
    SettingsFixture fixture(AppLanguage::english, true, SettingsPage::CrashPrivacy);
    auto view = fixture.show();
    view.settle();
    view.save("settings-privacy-scroll-bar.png");
    EXPECT_TRUE(view.scrollBarShown(QStringLiteral("privacyScrollBar")));
}

// A build without crash reporting shows the switch disabled, in whichever position the setting holds: it must
// still read as on or off. On: the knob at the right end of a track in the accent colour. Off: the knob at
// the left end of a colourless track.
TEST(AppSettingsView, TheDisabledCrashSwitchReadsAsOnOrOff) {
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        SettingsFixture fixture(AppLanguage::english, false);
        // Set before show(), so the switch is created in this position and not moved to it while
        // the picture is taken.
        fixture.model->setSendCrashReports(on);
        auto view = fixture.show();
        auto *control = qobject_cast<QQuickItem *>(view.find(QStringLiteral("crashSwitch")));
        ASSERT_FALSE(control->isEnabled());
        const auto *indicator = control->property("indicator").value<QQuickItem *>();
        // The scene rectangle is used directly as a pixel rectangle in copy() below, which holds
        // at a device pixel ratio of 1.
        const QRect box = indicator->mapRectToScene(QRectF(0, 0, indicator->width(), indicator->height())).toRect();
        view.save(std::string("settings-crash-switch-disabled-") + (on ? "on" : "off") + ".png");
        const QImage image = view.grab().copy(box).convertToFormat(QImage::Format_RGB32);
        // Each half's mean lightness and chroma, along the middle row band.
        struct Half {
            double lightness = 0, chroma = 0;
        };
        // Averages one half over the middle third of the rows, leaving out the outer columns and
        // the centre one. For a 40 by 21 picture these are rows 7 to 13, with columns 1 to 19 on
        // the left and 21 to 38 on the right.
        const auto half = [&](bool right) {
            Half sum;
            int count = 0;
            for (int y = image.height() / 3; y < image.height() * 2 / 3; ++y)
                for (int x = right ? image.width() / 2 + 1 : 1; x < (right ? image.width() - 1 : image.width() / 2); ++x) {
                    const QColor colour = image.pixelColor(x, y);
                    sum.lightness += colour.lightnessF();
                    // Chroma is the spread between the strongest and the weakest channel: any grey
                    // gives 0, and (51, 102, 204) gives 153 / 255 = 0.6.
                    sum.chroma += double(std::max({colour.red(), colour.green(), colour.blue()}) -
                                         std::min({colour.red(), colour.green(), colour.blue()})) / 255;
                    ++count;
                }
            return Half{sum.lightness / count, sum.chroma / count};
        };
        // half(on) is the side where the knob belongs, so one comparison serves both positions: a
        // knob at the wrong end makes the difference negative and fails it.
        const Half knob = half(on), track = half(!on);
        EXPECT_GT(knob.lightness, track.lightness + 0.08) << "the knob stands out at the " << (on ? "right" : "left");
        if (on) {
            EXPECT_GT(track.chroma, 0.15) << "the track shows the accent colour";
        } else {
            EXPECT_LT(track.chroma, 0.05) << "the track is colourless";
        }
    }
}

TEST(AppSettingsView, EscapeReturnsToTheGeneralPage) {
    SettingsFixture fixture(AppLanguage::english, true, SettingsPage::CrashPrivacy);
    auto view = fixture.show();
    view.window().requestActivate();
    view.pressKey(Qt::Key_Escape);
    // The model and the view are checked separately, since the page could change in the model
    // without the QML following it.
    EXPECT_EQ(fixture.model->page(), SettingsPage::General);
    EXPECT_TRUE(view.find("generalPage")->property("visible").toBool());
}

} // namespace
} // namespace veltrane
