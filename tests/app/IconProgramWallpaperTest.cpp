// The icon program's own wallpaper as the application object changes it, on fakes: the program's setting is
// a map the test holds, and stills are named, not drawn.

#include "tests/app/AppFixture.hpp"

#include <gtest/gtest.h>

namespace veltrane {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppFixture;
using Setting = std::map<std::string, std::string>;

constexpr const char *consent = R"({"version":1,"adaptation":true,"desktopIconSetupComplete":true})";

// Caja, as far as its wallpaper goes: the setting it holds now and what it was asked to do.
struct FakeCaja {
    Setting setting{{"picture-filename", "'/home/u/sea.jpg'"}, {"picture-options", "'zoom'"}};
    std::vector<fs::path> shown;
    int reads = 0, restores = 0;

    void install(AppFixture &fixture) {
        fixture.services.iconProgramWallpaper = {
            .programOf = [](const std::string &windowClass) {
                return windowClass == "Caja" ? std::optional<std::string>("caja") : std::nullopt;
            },
            .read = [this](const std::string &program) -> std::optional<Setting> {
                ++reads;
                Setting own = setting;
                own["program"] = program;
                return own;
            },
            .show = [this](const std::string &, const fs::path &picture) {
                shown.push_back(picture);
                setting = {{"picture-filename", "'" + picture.string() + "'"}, {"picture-options", "'stretched'"}};
                return true;
            },
            .restore = [this](const Setting &kept) {
                ++restores;
                setting = kept;
                setting.erase("program");
                return true;
            },
            .drawStill = [](SceneState, fs::path) -> QCoro::Task<> { co_return; },
            .folder = fixture.home.path() / "cache",
        };
    }
};

// The application object started with its first scene on screen, standing above an opaque icon window of
// `windowClass` (empty: none).
Veltrane &startedAbove(AppFixture &fixture, const std::string &windowClass) {
    Veltrane &app = fixture.make();
    app.start();
    fixture.lastRenderer()->frame();
    fixture.lastDesktop()->opaqueIconClass = windowClass;
    emit fixture.lastDesktop()->layeringChanged();
    return app;
}

std::string settingsFile(AppFixture &fixture) { return testing::readFile(fixture.services.appSupport / "settings.json"); }

TEST(IconProgramWallpaper, KeepsTheUsersOwnSettingOnceAndPutsItBackOnlyAtQuit) {
    AppFixture fixture;
    fixture.writeSettings(consent);
    FakeCaja caja;
    const Setting own = caja.setting;
    caja.install(fixture);
    Veltrane &app = startedAbove(fixture, "Caja");
    ASSERT_TRUE(testing::runEventsUntil([&] { return caja.shown.size() == 1; }));
    EXPECT_NE(settingsFile(fixture).find("/home/u/sea.jpg"), std::string::npos)
        << "the user's setting must be in the settings file before it changes";

    // A new value of a control draws a new still, under a new name (the program reloads only a new name);
    // the setting kept is still the user's, not the first still.
    app.setValue(0.3, app.sceneControls(Theme::beach()).at(0));
    ASSERT_TRUE(testing::runEventsUntil([&] { return caja.shown.size() == 2; }));
    EXPECT_NE(caja.shown[0], caja.shown[1]);
    EXPECT_EQ(caja.reads, 1);

    // Pausing changes only the motion: the still stays, nothing is put back.
    app.togglePause();
    testing::runEventsFor(1500ms);
    EXPECT_EQ(caja.shown.size(), 2u);
    EXPECT_EQ(caja.restores, 0);

    app.shutDown();
    EXPECT_EQ(caja.setting, own);
    EXPECT_EQ(settingsFile(fixture).find("iconProgramWallpaper"), std::string::npos);
}

TEST(IconProgramWallpaper, NothingIsTouchedWithoutConsentOrAnOpaqueIconWindow) {
    struct Row {
        const char *name;
        const char *settings;
        std::string windowClass;
    } rows[] = {
        {"set-up not completed", R"({"version":1,"adaptation":true})", "Caja"},
        // Alone on the desktop, or below a see-through icon window: the program's wallpaper is not seen.
        {"no opaque icon window", consent, ""},
        {"a program whose wallpaper is not known", consent, "Conky"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        AppFixture fixture;
        fixture.writeSettings(row.settings);
        FakeCaja caja;
        caja.install(fixture);
        Veltrane &app = startedAbove(fixture, row.windowClass);
        testing::runEventsFor(1500ms);
        app.shutDown();
        EXPECT_EQ(caja.reads + caja.restores, 0);
        EXPECT_TRUE(caja.shown.empty());
    }
}

TEST(IconProgramWallpaper, ASettingACrashLeftChangedIsPutBackAtTheNextStart) {
    AppFixture fixture;
    fixture.writeSettings(R"({"version":1,"iconProgramWallpaper":{"program":"caja","picture-filename":"'/home/u/sea.jpg'"}})");
    FakeCaja caja;
    caja.setting = {{"picture-filename", "'/cache/desktop-still-1.png'"}};
    caja.install(fixture);
    fixture.make().start();
    EXPECT_EQ(caja.setting, (Setting{{"picture-filename", "'/home/u/sea.jpg'"}}));
    EXPECT_EQ(settingsFile(fixture).find("iconProgramWallpaper"), std::string::npos);
}

TEST(IconProgramWallpaper, ASettingThatCannotBeKeptIsNotChanged) {
    AppFixture fixture;
    fixture.writeSettings(consent);
    fixture.services.writeSettings = [](const PreferenceStore &, const Preferences &) {
        throw std::runtime_error("No space left on device");
    };
    FakeCaja caja;
    const Setting own = caja.setting;
    caja.install(fixture);
    Veltrane &app = startedAbove(fixture, "Caja");
    testing::runEventsFor(1500ms);
    EXPECT_TRUE(caja.shown.empty());
    app.shutDown();
    EXPECT_EQ(caja.setting, own);
}

} // namespace
} // namespace veltrane
