// The icon program's wallpaper over fake tools: the program's setting is a map the test holds, as is the
// setting kept in Veltrane's settings; a still is an empty file, written when the test opens the gate.

#include "Veltrane/desktop/IconProgramWallpaper.hpp"

#include "base/BeachFailure.hpp"
#include "platform/async/SharedCompletion.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace veltrane {
namespace {
namespace fs = std::filesystem;
using Setting = IconProgramWallpaper::Setting;
using Steps = std::vector<std::string>;

const Setting sea{{"picture-filename", "'/home/u/sea.jpg'"}, {"picture-options", "'zoom'"}};

// Caja's and Nemo's wallpaper settings and Veltrane's settings file, each tool able to fail. `steps` lists
// what was done to them, in order: "read caja", "keep caja", "show caja desktop-still-0.png", "restore caja",
// "forget".
struct Desktop {
    Desktop() {
        wallpaper = std::make_unique<IconProgramWallpaper>(IconProgramWallpaper::Services{
            .tools =
                {
                    .programOf = [](const std::string &windowClass) -> std::optional<std::string> {
                        if (windowClass == "Caja" || windowClass == "Nemo")
                            return QString::fromStdString(windowClass).toLower().toStdString();
                        return std::nullopt;
                    },
                    .read = [this](const std::string &program) -> std::optional<Setting> {
                        steps.push_back("read " + program);
                        if (readFails)
                            return std::nullopt;
                        Setting own = settings[program];
                        own["program"] = program;
                        return own;
                    },
                    .show = [this](const std::string &program, const fs::path &picture) {
                        steps.push_back("show " + program + " " + picture.filename().string());
                        if (showFails)
                            return false;
                        settings[program] = {{"picture-filename", "'" + picture.string() + "'"}};
                        return true;
                    },
                    .restore = [this](const Setting &setting) {
                        steps.push_back("restore " + setting.at("program"));
                        if (restoreFails)
                            return false;
                        Setting own = setting;
                        own.erase("program");
                        settings[setting.at("program")] = own;
                        return true;
                    },
                    .drawStill = [this](SceneState state, fs::path file) -> QCoro::Task<> {
                        drawn.push_back(state);
                        auto opened = gate.wait(async::CancellationToken());
                        co_await std::move(opened);
                        if (drawFails)
                            throw BeachFailure("The graphics device is lost.");
                        testing::writeFile(file, "");
                    },
                    .folder = folder.path() / "cache",
                },
            .kept = [this] { return kept; },
            .keep = [this](Setting setting) {
                steps.push_back(setting.empty() ? "forget" : "keep " + setting["program"]);
                if (settingsFileFull)
                    return false;
                kept = std::move(setting);
                return true;
            },
        });
    }

    // The desktop window above `windowClass`'s opaque icon window shows the scene with `seed`.
    void follow(const std::string &windowClass, std::uint32_t seed = 1) {
        wallpaper->follow(windowClass, 2, [this, seed] {
            ++statesMade;
            SceneState state;
            state.seed = seed;
            state.motion = MotionPolicy::suspended;
            return state;
        });
    }
    // Draws the pending still and lets the drawing finish.
    void drawAndShow() {
        ASSERT_TRUE(wallpaper->drawPending());
        wallpaper->draw();
        gate.complete();
        testing::runEventsFor(std::chrono::milliseconds(20));
        gate.reset();
    }

    testing::TemporaryFolder folder;
    std::map<std::string, Setting> settings{{"caja", sea}, {"nemo", sea}};
    Setting kept;
    bool readFails = false, settingsFileFull = false, showFails = false, restoreFails = false, drawFails = false;
    Steps steps;
    std::vector<SceneState> drawn;
    int statesMade = 0;
    async::SharedCompletion<> gate;
    std::unique_ptr<IconProgramWallpaper> wallpaper;
};

TEST(IconProgramWallpaper, KeepsTheUsersSettingBeforeChangingItAndPutsItBack) {
    const struct {
        const char *name;
        void (*fault)(Desktop &);
        Steps steps;     // from the first still to the restore
        Setting program; // Caja's setting after the restore (when nothing stays kept)
        bool keptAfter;  // a setting is still kept for the next start
    } rows[] = {
        {"every tool works", [](Desktop &) {},
         {"read caja", "keep caja", "show caja desktop-still-0.png", "restore caja", "forget"}, sea, false},
        // Nothing to put back: the holes show Caja's own wallpaper.
        {"the setting cannot be read", [](Desktop &d) { d.readFails = true; }, {"read caja"}, sea, false},
        // Changing it now could lose it for good if Veltrane crashed.
        {"the settings file cannot be written", [](Desktop &d) { d.settingsFileFull = true; },
         {"read caja", "keep caja"}, sea, false},
        {"the still cannot be shown", [](Desktop &d) { d.showFails = true; },
         {"read caja", "keep caja", "show caja desktop-still-0.png", "restore caja", "forget"}, sea, false},
        {"the still cannot be drawn", [](Desktop &d) { d.drawFails = true; }, {}, sea, false},
        {"the setting cannot be put back", [](Desktop &d) { d.restoreFails = true; },
         {"read caja", "keep caja", "show caja desktop-still-0.png", "restore caja"}, {}, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Desktop d;
        row.fault(d);
        d.follow("Caja");
        d.drawAndShow();
        d.wallpaper->restore();
        EXPECT_EQ(d.steps, row.steps);
        EXPECT_EQ(!d.kept.empty(), row.keptAfter);
        const bool still = fs::exists(d.folder.path() / "cache/desktop-still-0.png");
        if (row.keptAfter) {
            EXPECT_TRUE(still) << "the program still shows it";
        } else {
            EXPECT_EQ(d.settings["caja"], row.program);
        }
        if (!row.steps.empty() && row.steps.back() == "forget") {
            EXPECT_FALSE(still) << "the stills go with the setting put back";
        }
    }
}

TEST(IconProgramWallpaper, DrawsAStillOnlyForANewProgramOrSceneState) {
    Desktop d;
    // No opaque icon window, or one whose program's wallpaper is not known: the state is not even made.
    d.follow("");
    d.follow("Conky");
    EXPECT_FALSE(d.wallpaper->drawPending());
    EXPECT_EQ(d.statesMade, 0);

    d.follow("Caja");
    d.drawAndShow();
    ASSERT_EQ(d.drawn.size(), 1u);
    // Pixel for pixel on the display, and the same still while the desktop is paused or covered.
    EXPECT_EQ(d.drawn[0].scale, 2);
    EXPECT_EQ(d.drawn[0].motion, MotionPolicy::animate);
    d.follow("Caja");
    EXPECT_FALSE(d.wallpaper->drawPending());

    // A new state: a new still under the other name, the user's setting read only once.
    d.follow("Caja", 2);
    d.drawAndShow();
    EXPECT_EQ(d.steps, (Steps{"read caja", "keep caja", "show caja desktop-still-0.png", "show caja desktop-still-1.png"}));

    // Another program: Caja's setting comes back before Nemo's is kept.
    d.steps.clear();
    d.follow("Nemo", 2);
    d.drawAndShow();
    EXPECT_EQ(d.steps, (Steps{"restore caja", "forget", "read nemo", "keep nemo", "show nemo desktop-still-0.png"}));
    EXPECT_EQ(d.settings["caja"], sea);
}

TEST(IconProgramWallpaper, AStillFinishedAfterTheRestoreIsNotShown) {
    Desktop d;
    d.follow("Caja");
    d.drawAndShow();
    d.follow("Caja", 2);
    d.wallpaper->draw();
    d.wallpaper->restore();
    d.gate.complete();
    testing::runEventsFor(std::chrono::milliseconds(20));
    EXPECT_EQ(d.steps, (Steps{"read caja", "keep caja", "show caja desktop-still-0.png", "restore caja", "forget"}));
    EXPECT_EQ(d.settings["caja"], sea);
}

TEST(IconProgramWallpaper, ASettingTheLastRunLeftChangedIsPutBackAtStart) {
    Desktop d;
    d.wallpaper->restoreLeftOver();
    EXPECT_TRUE(d.steps.empty());

    d.kept = sea;
    d.kept["program"] = "caja";
    d.settings["caja"] = {{"picture-filename", "'/cache/desktop-still-1.png'"}};
    d.wallpaper->restoreLeftOver();
    EXPECT_EQ(d.steps, (Steps{"restore caja", "forget"}));
    EXPECT_EQ(d.settings["caja"], sea);
    EXPECT_TRUE(d.kept.empty());
}

} // namespace
} // namespace veltrane
