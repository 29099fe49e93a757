// The application object on fakes: creation, the observed values, the settings writes, the scene switch
// and its fallbacks, the scene state, day and night, the preview and the layout.

#include "tests/app/AppFixture.hpp"

#include "Veltrane/export/ExportSession.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace veltrane {
namespace {
namespace fs = std::filesystem;
using testing::AppFixture;
using testing::FakeRenderer;
using testing::FakeDesktop;

// Brings a fixture's object up and shows its first scene.
Veltrane &started(AppFixture &fixture) {
    // The order matters: start() prepares the selected scene in a new renderer, and frame() then
    // makes that renderer the live one. The fixture needs a usable scene, as without one start()
    // makes no renderer and lastRenderer() is null.
    Veltrane &app = fixture.make();
    app.start();
    fixture.lastRenderer()->frame();
    return app;
}

// The object is made but not started, so the values checked here come from construction alone. The
// second row shows the gap this allows: the selection in memory is the beach while the file still
// says meadow.
TEST(VeltraneCreation, StartsFromTheSettingsFileAndTheStore) {
    struct Row {
        const char *name;
        std::vector<std::string> downloaded;
        std::string settings; // empty: no file
        std::string theme;
        // Stored consent is not taken as live: with adaptation on and the set-up complete, the
        // object still begins at needsConsent.
        Adaptation adaptation;
    } rows[] = {
        {"no settings file", {}, "", "beach", Adaptation::off},
        // An installed scene that is neither built in nor listed is not known: the first usable one is taken.
        {"unknown installed selection", {"meadow"}, R"({"version":1,"theme":"meadow"})", "beach", Adaptation::off},
        {"adaptation on", {}, R"({"version":1,"theme":"forest","adaptation":true,"desktopIconSetupComplete":true})",
         "forest", Adaptation::needsConsent},
        {"undecodable file", {}, "not json", "beach", Adaptation::off},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        AppFixture fixture({"beach", "forest"}, row.downloaded);
        // Written before make(), because the checks read the preferences without calling start().
        if (!row.settings.empty())
            fixture.writeSettings(row.settings);
        Veltrane &app = fixture.make();
        EXPECT_EQ(app.preferences().theme.rawValue, row.theme);
        EXPECT_EQ(app.adaptation(), row.adaptation);
        EXPECT_TRUE(app.currentSceneAvailable());
        EXPECT_EQ(fixture.settingsWrites(), 0);
        // The file is left as it was until the next write.
        const fs::path file = fixture.services.appSupport / "settings.json";
        // A missing file counts as empty text, which matches the row without settings and also
        // shows that no file was created.
        EXPECT_EQ(fs::exists(file) ? testing::readFile(file) : "", row.settings);
    }
}

// The default fixture has no store configuration. The task is looked for after start(), so a loop
// begun there would be noticed as well.
TEST(VeltraneCreation, WithoutAStoreThereIsNoCatalogLoop) {
    AppFixture fixture;
    Veltrane &app = fixture.make();
    EXPECT_FALSE(app.storeConfiguration().has_value());
    app.start();
    EXPECT_FALSE(app.hasCatalogTask());
    app.shutDown();
}

// With at least one usable scene, an unknown selection is replaced by the first usable one. Here
// there is none to take, so the forest stays selected although it is not available, and the status
// title tells the user why nothing shows.
TEST(VeltraneCreation, NoUsableSceneKeepsTheSelection) {
    AppFixture fixture({}, {});
    fixture.writeSettings(R"({"version":1,"theme":"forest"})");
    Veltrane &app = fixture.make();
    EXPECT_EQ(app.preferences().theme, Theme::forest());
    EXPECT_FALSE(app.currentSceneAvailable());
    EXPECT_EQ(app.statusTitle(), "No scenes installed");
    app.start();
    EXPECT_EQ(fixture.lastRenderer(), nullptr); // nothing to show, no window
    EXPECT_EQ(fixture.lastDesktop(), nullptr);
}

TEST(VeltraneValues, NotifyOnlyOnARealChange) {
    AppFixture fixture;
    Veltrane &app = fixture.make();
    // The spies are attached before the first setter, so the counts below cover all the
    // assignments in this test.
    QSignalSpy error(&app, &Veltrane::downloadErrorChanged), bundle(&app, &Veltrane::browsedBundleChanged),
        preferences(&app, &Veltrane::preferencesChanged), share(&app, &Veltrane::shareFormatChanged);
    app.setDownloadError("Couldn’t download this scene.");
    app.setDownloadError("Couldn’t download this scene.");
    app.setBrowsedBundle(BundleSelection::catalogBundle("nature"));
    app.setBrowsedBundle(BundleSelection::catalogBundle("nature"));
    app.setBrowsedBundle(BundleSelection::builtIn());
    app.setShareFormat(std::nullopt);
    app.setShareFormat(ExportFormat::mp4);
    app.setShareFormat(ExportFormat::mp4);
    app.setShareFormat(ExportFormat::png);
    // The settings record notifies on every assignment, equal or not.
    app.setPreferences(app.preferences());
    app.setPreferences(app.preferences());
    // The second assignment carries the same text and is not counted.
    EXPECT_EQ(error.count(), 1);
    // The first nature and the return to built-in are changes; the repeated nature is not.
    EXPECT_EQ(bundle.count(), 2);
    // Clearing a format that was not set changes nothing, the first mp4 counts, its repeat does
    // not, and png counts: two in all.
    EXPECT_EQ(share.count(), 2);
    EXPECT_EQ(preferences.count(), 2);
}

// Four cases, each on its own fixture so that the write counts start from zero. They separate the
// write made at once, by the set-up, from the delayed one that an ordinary edit leaves pending and
// shut-down has to finish.
TEST(VeltraneSettings, WritesOnlyWhenAsked) {
    {
        SCOPED_TRACE("set-up already complete: nothing to write");
        AppFixture fixture;
        fixture.writeSettings(R"({"version":1,"adaptation":true,"desktopIconSetupComplete":true})");
        Veltrane &app = fixture.make();
        // Both flags are already set in the file, so the call has nothing to change and skips the
        // write.
        app.completeDesktopSetup();
        EXPECT_EQ(fixture.settingsWrites(), 0);
    }
    {
        SCOPED_TRACE("set-up completes: written at once");
        AppFixture fixture;
        Veltrane &app = fixture.make();
        app.completeDesktopSetup();
        // No events have run since the call, so this write did not wait for a timer.
        EXPECT_EQ(fixture.settingsWrites(), 1);
        EXPECT_TRUE(app.preferences().adaptation);
        // Completing the set-up turns the preference on but does not give consent, so adaptation
        // is not live yet.
        EXPECT_EQ(app.adaptation(), Adaptation::needsConsent);
        // The search text has no space after the colon, so it depends on the settings being
        // written as compact JSON.
        EXPECT_NE(testing::readFile(fixture.services.appSupport / "settings.json").find("\"adaptation\":true"),
                  std::string::npos);
    }
    {
        SCOPED_TRACE("shut-down without a pending write");
        AppFixture fixture;
        Veltrane &app = started(fixture);
        app.shutDown();
        EXPECT_EQ(fixture.settingsWrites(), 0);
    }
    {
        SCOPED_TRACE("shut-down with a pending write: once, at once");
        AppFixture fixture;
        Veltrane &app = started(fixture);
        // Pausing leaves a delayed write pending, which is what shut-down has to deal with.
        app.togglePause();
        app.shutDown();
        EXPECT_EQ(fixture.settingsWrites(), 1);
        // Gives a timer that outlived the shut-down the time to fire; it would show as a second
        // write.
        testing::runEventsFor(std::chrono::milliseconds(450));
        EXPECT_EQ(fixture.settingsWrites(), 1);
    }
}

// Edits postpone the write, and the last state is written once after the burst. The waits after
// the first write are there to catch an extra one, which a plain check of the count would miss.
TEST(VeltraneSettings, ABurstOfEditsEndsInOneWrite) {
    AppFixture fixture;
    Veltrane &app = started(fixture);
    const SceneControl wind = app.sceneControls(Theme::beach()).at(0);
    app.setValue(0.3, wind);
    app.setValue(0.7, wind);
    app.shuffleScene();
    // Three edits so far and no events run, so nothing may have reached the file.
    EXPECT_EQ(fixture.settingsWrites(), 0);
    EXPECT_TRUE(testing::runEventsUntil([&] { return fixture.settingsWrites() == 1; }));
    testing::runEventsFor(std::chrono::milliseconds(450));
    EXPECT_EQ(fixture.settingsWrites(), 1);
    // saveNow in between supersedes the pending write.
    app.setValue(0.2, wind);
    app.saveNow();
    testing::runEventsFor(std::chrono::milliseconds(450));
    // One write from the burst and one from saveNow(). Had the delayed write for 0.2 survived, the
    // count would be 3.
    EXPECT_EQ(fixture.settingsWrites(), 2);
}

// Two rules together: the flag follows the result of the latest write, and its signal fires when
// the flag flips, not on each failure.
TEST(VeltraneSettings, AFailedWriteIsShownUntilTheNextOneSucceeds) {
    AppFixture fixture;
    Veltrane &app = fixture.make();
    // The settings folder is a file: every write fails.
    fs::remove_all(fixture.services.appSupport);
    // With an ordinary file in the folder's place, settings.json cannot be created beneath it.
    testing::writeFile(fixture.services.appSupport, "");
    QSignalSpy failed(&app, &Veltrane::saveFailedChanged);
    app.saveNow();
    EXPECT_TRUE(app.saveFailed());
    app.saveNow();
    // The second failure leaves the flag as it was, so it adds no signal.
    EXPECT_EQ(failed.count(), 1);
    // The file has to go first, because a directory cannot be created where a file of the same
    // name exists.
    fs::remove(fixture.services.appSupport);
    fs::create_directories(fixture.services.appSupport);
    app.saveNow();
    EXPECT_FALSE(app.saveFailed());
    EXPECT_EQ(failed.count(), 2);
}

// Just the beach is installed, so the rows walk down the sources in turn: the stored options, the
// installed manifest, the built-in tables and at last the bare id.
TEST(VeltraneOptions, SeedsValuesAndNames) {
    AppFixture fixture({"beach"}, {});
    fixture.writeSettings(R"({"version":1,"scenes":{"forest":{"seed":5,"values":{}}}})");
    Veltrane &app = fixture.make();
    struct Row {
        const char *theme;
        std::uint32_t seed;
        const char *name;
    } rows[] = {
        {"beach", 42, "beach title"},      // the installed manifest's seed and title
        {"forest", 5, "Forest"},           // a stored seed wins; not installed: the built-in name
        {"kingdom", 863140, "Kingdom"},    // the built-in seed table
        {"zenGarden", 721319, "Zen Garden"},
        {"elsewhere", 0, "elsewhere"},     // in none: seed 0, the id itself
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.theme);
        EXPECT_EQ(app.sceneOptions(Theme{row.theme}).seed, row.seed);
        EXPECT_EQ(app.sceneDisplayName(Theme{row.theme}), row.name);
    }
    // Manifest controls are sliders, in manifest order.
    const auto controls = app.sceneControls(Theme::beach());
    // An assertion rather than an expectation, as the next line indexes the list and would read
    // past its end if it were empty.
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_FALSE(controls[0].isToggle);
    // The forest has stored options but is not installed, so there is no manifest to take controls
    // from.
    EXPECT_TRUE(app.sceneControls(Theme::forest()).empty());
}

// Follows one scene through edit, shuffle and reset, to show what each step keeps. Values are
// corrected on the way in, and the seed lives apart from them.
TEST(VeltraneOptions, EditsOfTheSelectedScene) {
    AppFixture fixture;
    Veltrane &app = started(fixture);
    const SceneControl wind = app.sceneControls(Theme::beach()).at(0);
    app.setValue(std::nan(""), wind);
    EXPECT_EQ(app.sceneOptions(Theme::beach()).values.at("wind"), 0.5); // not a number: the initial value
    app.setValue(0.34, wind);
    // The value is brought to a step of the control, so 0.34 is stored as 0.3.
    EXPECT_DOUBLE_EQ(app.sceneOptions(Theme::beach()).values.at("wind"), 0.3);
    // The renderer got the edit at once.
    EXPECT_DOUBLE_EQ(fixture.lastRenderer()->states.back().parameters.at("wind"), 0.3);

    // Shuffle never keeps the seed: the generator's first draw equals it and is skipped.
    fixture.nextRandom = 42;
    app.shuffleScene();
    // The beach starts with seed 42 from its manifest. A draw of 42 would leave the picture as it
    // was, so the next draw, 43, is taken.
    EXPECT_EQ(app.sceneOptions(Theme::beach()).seed, 43u);
    app.resetThemeSettings();
    // Reset clears the values but keeps the shuffled seed, so the user does not get the manifest's
    // 42 back.
    EXPECT_EQ(app.sceneOptions(Theme::beach()).seed, 43u);
    EXPECT_TRUE(app.sceneOptions(Theme::beach()).values.empty());
    // The scene's entry has to stay in the preferences although its values are empty, since it
    // still carries the seed.
    EXPECT_EQ(app.preferences().scenes.count("beach"), 1u);
}

// Checks the canvas that a renderer is told to draw, including the stand-by size for when no
// display is connected. The object is not started; one layout step is enough to take in the
// screen.
TEST(VeltraneSceneState, SizeScaleAndInsets) {
    struct Row {
        const char *name;
        std::optional<ScreenInfo> screen;
        bool preview;
        // Large screens are drawn at a lower scale to stay near 1,800,000 pixels. 1440 by 900 at 2
        // gives sqrt(1800000 / 1296000), about 1.18, and 2560 by 1440 gives about 0.70. The huge
        // canvas would come to 0.013 and is held at 0.05. At a screen scale of 1 the result is 1,
        // not 1.18. A preview without a display is fitted to 940 pixels across.
        double width, scale;
        // For the negative row the left inset works out at -10 and is held at 0, while the height
        // leaves 900 - 875 = 25.
        std::vector<double> insets;
    };
    ScreenInfo negative = testing::screen(1440, 900, 1);
    negative.visibleFrame = Rect{{-10, 0}, {1450, 875}}; // the work area reaches past the left edge
    const Row rows[] = {
        {"no display", std::nullopt, false, 1440, 1, {0, 25, 0, 0}},
        {"no display, preview", std::nullopt, true, 1440, 940.0 / 1440, {0, 25, 0, 0}},
        {"1440 by 900 at 2", testing::screen(1440, 900, 2), false, 1440, std::sqrt(1'800'000.0 / (1440 * 900)), {0, 25, 0, 0}},
        {"2560 by 1440 at 2", testing::screen(2560, 1440, 2), false, 2560, std::sqrt(1'800'000.0 / (2560.0 * 1440)), {0, 25, 0, 0}},
        {"a huge canvas", testing::screen(100000, 100000, 2), false, 100000, 0.05, {0, 25, 0, 0}},
        {"negative inset", negative, false, 1440, 1, {0, 25, 0, 0}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        AppFixture fixture;
        // The fixture comes with a screen of its own, which has to go before make() so that the
        // rows without a display really have none.
        fixture.screens->list.clear();
        if (row.screen)
            fixture.screens->list.push_back(*row.screen);
        Veltrane &app = fixture.make();
        // Without start(), this call is what makes the object read the screen list.
        app.applyLayout(false);
        const SceneState state = app.makeSceneState(Theme::beach(), row.preview, false);
        EXPECT_EQ(state.size.width, row.width);
        // The scale comes from a square root, so it is compared with a tolerance, while width and
        // insets must match exactly.
        EXPECT_NEAR(state.scale, row.scale, 1e-12);
        EXPECT_EQ(state.insets, row.insets);
    }
}

// The first half asks for states directly and changes nothing on screen; the second half reads the
// states that were pushed to the renderers as the motion changes.
TEST(VeltraneSceneState, IconsSourceMarksAndMotion) {
    AppFixture fixture;
    Veltrane &app = started(fixture);
    struct Row {
        const char *name;
        // preview decides: it brings the seven sample icons and the marks with or without sample.
        // sample alone has no effect, so the last row equals the desktop row.
        bool preview, sample;
        GeometrySource source;
        std::size_t icons;
    } rows[] = {
        {"desktop", false, false, GeometrySource::ambient, 0},
        {"browser preview", true, false, GeometrySource::sample, 7},
        {"export with the sample layout", true, true, GeometrySource::sample, 7},
        {"sample without preview", false, true, GeometrySource::ambient, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const SceneState state = app.makeSceneState(Theme::beach(), row.preview, row.sample);
        EXPECT_EQ(state.source, row.source);
        EXPECT_EQ(state.icons.size(), row.icons);
        EXPECT_EQ(state.marks, row.preview);
    }
    EXPECT_EQ(app.previewCaption(), "Example preview");
    // Motion: animating, then paused, then the desktop window hidden by other windows.
    EXPECT_EQ(fixture.lastRenderer()->states.back().motion, MotionPolicy::animate);
    // Paused is still, not suspended: the picture stays visible but does not move. The second
    // toggle below returns to animating, so the next check sees the effect of hiding alone.
    app.togglePause();
    EXPECT_EQ(fixture.lastRenderer()->states.back().motion, MotionPolicy::still);
    app.togglePause();
    fixture.lastDesktop()->hidden = true;
    // Setting the flag on the fake sends no signal, so the object has to be told to look at the
    // windows again.
    app.updateVisibility();
    EXPECT_EQ(fixture.lastRenderer()->states.back().motion, MotionPolicy::suspended);
    // A preview is still while its window shows, suspended otherwise; it never animates.
    app.startPreview();
    // startPreview() made a new renderer, so lastRenderer() now returns the preview's and no
    // longer the desktop's.
    auto *preview = fixture.lastRenderer();
    EXPECT_EQ(preview->states.back().motion, MotionPolicy::suspended);
    preview->visible = true;
    app.updateVisibility();
    EXPECT_EQ(preview->states.back().motion, MotionPolicy::still);
}

// The setting is on before the object exists, so it has to be read at start-up, with no change
// notice to announce it.
TEST(VeltraneSceneState, ReduceMotionHoldsTheDesktopStill) {
    AppFixture fixture;
    fixture.notices->reduce = true;
    Veltrane &app = started(fixture);
    EXPECT_TRUE(app.reduceMotion());
    EXPECT_EQ(fixture.lastRenderer()->states.back().motion, MotionPolicy::still);
}

// The forest's state and the deadline are checked at fixed times around 06:00 and 18:00. A
// boundary belongs to the period it opens: 18:00 exactly is already night, and its next boundary
// is the following morning.
TEST(VeltraneDaylight, DayAndNightAtTheBoundaries) {
    using namespace std::chrono;
    const Instant midnight = Instant(seconds(1'765'929'600)); // 2025-12-17 00:00 UTC
    struct Row {
        const char *name;
        duration<double> time;
        SceneDaylight expected;
        // Counted from the same midnight as time, so hours(30) is 06:00 on the next day. The rows
        // hold only where the hour of day is reckoned in UTC.
        duration<double> nextBoundary;
    } rows[] = {
        {"05:59", hours(5) + minutes(59), SceneDaylight::night, hours(6)},
        {"06:00", hours(6), SceneDaylight::day, hours(18)},
        {"17:59:59", hours(17) + minutes(59) + seconds(59), SceneDaylight::day, hours(18)},
        {"18:00", hours(18), SceneDaylight::night, hours(30)},
        // A timer that fires a little early finds the same boundary and waits for it again.
        {"17:59:59.990", hours(17) + minutes(59) + milliseconds(59990), SceneDaylight::day, hours(18)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        AppFixture fixture;
        // The clock is set before start(), since the first state sent to the renderer already
        // depends on it. The cast is needed because a duration in floating-point seconds does not
        // convert to whole clock ticks by itself.
        fixture.now = midnight + duration_cast<Instant::duration>(row.time);
        fixture.writeSettings(R"({"version":1,"theme":"forest"})");
        Veltrane &app = started(fixture);
        // The forest takes part in day and night; the beach does not.
        EXPECT_EQ(fixture.lastRenderer()->states.back().daylight, row.expected);
        // An empty value means the scene ignores the time of day, which is different from it being
        // day.
        EXPECT_FALSE(app.makeSceneState(Theme::beach(), false, false).daylight.has_value());
        // Stops the row here if there is no deadline, as the next line dereferences it.
        ASSERT_TRUE(app.daylightDeadline().has_value());
        EXPECT_EQ(*app.daylightDeadline(), midnight + duration_cast<Instant::duration>(row.nextBoundary));
    }
}

// The desktop's scene switch and its fallbacks.
class VeltraneSwitch : public ::testing::Test {
protected:
    AppFixture fixture{{"beach", "forest"}, {"meadow"}};
    // Runs before the test body and thus before make(). An installed scene that is not listed is
    // unknown, and a stored selection of meadow would be replaced by the beach during
    // construction.
    void SetUp() override { fixture.shipFeed({"meadow"}); }
};

// Follows one scene from pending to live. Until the first frame the window exists but stays off
// screen, so the user does not see an empty one.
TEST_F(VeltraneSwitch, TheWindowComesOnScreenWithTheFirstFrame) {
    Veltrane &app = fixture.make();
    app.start();
    FakeRenderer *first = fixture.lastRenderer();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(app.pendingTheme(), Theme::beach());
    EXPECT_FALSE(fixture.lastDesktop()->onScreen);
    // Asking again for the scene being prepared starts nothing new.
    app.applyScene(Theme::beach());
    // Still the renderer from start(): the repeated request neither adds one nor restarts the
    // first.
    EXPECT_EQ(fixture.renderers.size(), 1u);
    first->frame();
    EXPECT_TRUE(fixture.lastDesktop()->onScreen);
    EXPECT_EQ(app.switcher().renderer(), first);
    EXPECT_FALSE(app.pendingTheme().has_value());
    // The scene already showing, with nothing pending: nothing happens.
    app.applyScene(Theme::beach());
    EXPECT_EQ(fixture.renderers.size(), 1u);
}

// Two renderers exist while a switch is under way, and the old one is closed at the moment the new
// one draws. A candidate that is replaced earlier is closed at once, without having been shown.
TEST_F(VeltraneSwitch, ACandidateReplacesTheLiveSceneOnlyOnItsFirstFrame) {
    Veltrane &app = started(fixture);
    FakeRenderer *beach = fixture.lastRenderer();
    app.applyScene(Theme::forest());
    FakeRenderer *forest = fixture.lastRenderer();
    // Under the live renderer, which still shows.
    EXPECT_EQ(fixture.lastDesktop()->stack.front(), forest);
    EXPECT_FALSE(beach->closed);
    // Switching back while the forest prepares replaces the candidate with one of the showing scene.
    app.applyScene(Theme::beach());
    EXPECT_TRUE(forest->closed);
    FakeRenderer *again = fixture.lastRenderer();
    EXPECT_EQ(app.pendingTheme(), Theme::beach());
    again->frame();
    // The old beach renderer gives way even though the new one draws the same theme: what is
    // replaced is the renderer, not the theme.
    EXPECT_TRUE(beach->closed);
    EXPECT_EQ(app.switcher().renderer(), again);

    app.applyScene(Theme::forest());
    fixture.lastRenderer()->frame();
    EXPECT_EQ(app.preferences().theme, Theme::forest());
    // The new selection is left to the delayed write, so it is in memory before it is in the file.
    EXPECT_TRUE(app.hasPendingSave());
}

// Covers two endings for a candidate, being replaced and failing. In both, the beach that was
// showing stays on screen, and just the second is reported to the user.
TEST_F(VeltraneSwitch, AFailedCandidateLeavesTheLiveSceneShowing) {
    Veltrane &app = started(fixture);
    app.applyScene(Theme::forest());
    FakeRenderer *forest = fixture.lastRenderer();
    // Replaced before its first frame: a report that was already on its way does nothing.
    const auto lateFrame = forest->onFrame;
    // Both handlers are copied while the forest is still the candidate, so they can be called
    // after it has been replaced.
    const auto lateFailure = forest->onFailure;
    app.applyScene(Theme::beach());
    FakeRenderer *beachAgain = fixture.lastRenderer();
    lateFrame();
    lateFailure();
    // The late frame did not promote the forest, and the late failure did not drop the beach
    // candidate that took its place.
    EXPECT_EQ(app.pendingTheme(), Theme::beach());
    EXPECT_FALSE(app.applyFailed());
    beachAgain->fail();
    EXPECT_TRUE(app.applyFailed());
    EXPECT_TRUE(app.hasFailed(Theme::beach()));
    // The failure is recorded against the scene that was the candidate when it failed; the
    // forest's late report left no mark.
    EXPECT_FALSE(app.hasFailed(Theme::forest()));
    // The live renderer is still in place, so there is no need to fall back or to tear down the
    // window.
    EXPECT_NE(app.switcher().renderer(), nullptr);
    EXPECT_FALSE(app.switcher().renderer()->property("closed").toBool());
    EXPECT_TRUE(fixture.lastDesktop()->onScreen);
}

// There is no live scene to fall back on here, so the failure costs the window as well. One retry
// is allowed, and a second failure leaves the desktop without a window until something other than
// the layout step asks for a scene.
TEST_F(VeltraneSwitch, ABuiltInSceneIsTriedOnceMoreThenTheWallpaperFails) {
    Veltrane &app = fixture.make();
    app.start();
    FakeDesktop *window = fixture.lastDesktop();
    fixture.lastRenderer()->fail();
    // Torn down; the same scene once more, in a new window that is not on screen yet.
    EXPECT_TRUE(window->closed);
    // Records that the retry has been used, so the next failure ends in wallpaperFailed() instead
    // of a third renderer.
    EXPECT_TRUE(app.switcher().hasRetried());
    EXPECT_EQ(fixture.renderers.size(), 2u);
    EXPECT_EQ(fixture.lastRenderer()->theme(), Theme::beach());
    // lastRenderer() is now the retry's renderer, not the one that failed above.
    fixture.lastRenderer()->fail();
    EXPECT_TRUE(app.wallpaperFailed());
    EXPECT_EQ(app.switcher().desktop(), nullptr);
    EXPECT_EQ(app.statusTitle(), "Wallpaper unavailable");
    for (const auto &desktop : fixture.desktops) {
        // An entry may be null once its window has been deleted, so it is tested before use. No
        // renderer has drawn a frame, so no window may be on screen.
        if (desktop) {
            EXPECT_FALSE(desktop->onScreen);
        }
    }
    // The layout step does not bring a failed wallpaper back on its own.
    app.applyLayout(true);
    EXPECT_EQ(fixture.renderers.size(), 2u);
}

// Unlike a built-in scene, a download gets no second try: one failure marks it as broken and the
// beach is prepared in its place.
TEST_F(VeltraneSwitch, ABrokenDownloadFallsBackToTheBeach) {
    fixture.writeSettings(R"({"version":1,"theme":"meadow"})");
    Veltrane &app = fixture.make();
    // Makes sure the stored selection was accepted. Had it been replaced during construction, the
    // beach would turn up below without any fallback taking place.
    ASSERT_EQ(app.preferences().theme.rawValue, "meadow");
    app.start();
    fixture.lastRenderer()->fail();
    EXPECT_EQ(fixture.lastRenderer()->theme(), Theme::beach());
    EXPECT_TRUE(app.brokenProScenes().count(Theme{"meadow"}));
    EXPECT_TRUE(app.applyFailed());
    EXPECT_TRUE(app.hasFailed(Theme{"meadow"}));
    fixture.lastRenderer()->frame();
    // The beach now shows, but that does not clear meadow's mark, so the user can still see which
    // scene failed.
    EXPECT_TRUE(app.hasFailed(Theme{"meadow"}));
}

// The same steps as for a broken download, with one difference: the GPU is reported as failed.
// That moves the blame away from the scene, so it stays usable and gets the retry.
TEST_F(VeltraneSwitch, AFailedGpuCondemnsNoDownload) {
    fixture.gpuFailed = true;
    fixture.writeSettings(R"({"version":1,"theme":"meadow"})");
    Veltrane &app = fixture.make();
    app.start();
    fixture.lastRenderer()->fail();
    EXPECT_TRUE(app.brokenProScenes().empty());
    // Not broken: the same scene is retried, not the beach.
    EXPECT_EQ(fixture.lastRenderer()->theme(), Theme{"meadow"});
}

// Takes the preview through its life: prepared, ready with its first frame, then failed. It is
// separate from the desktop's scene, whose renderer is the first of the two counted.
TEST(VeltranePreview, OnePreviewOnlyForAnAvailableScene) {
    {
        AppFixture fixture;
        Veltrane &app = started(fixture);
        QSignalSpy changed(&app, &Veltrane::previewChanged);
        app.startPreview();
        app.startPreview();
        // One renderer for the desktop and one for the preview; the second startPreview() found a
        // preview in place and made none.
        EXPECT_EQ(fixture.renderers.size(), 2u);
        EXPECT_EQ(fixture.lastRenderer()->states.back().marks, true);
        fixture.lastRenderer()->frame();
        EXPECT_TRUE(app.previewReady());
        fixture.lastRenderer()->fail();
        EXPECT_EQ(app.preview(), nullptr);
        EXPECT_TRUE(app.previewFailed());
        // A failure takes back the ready state that the first frame had set, so ready and failed
        // do not hold together.
        EXPECT_FALSE(app.previewReady());
        // Stopping without a preview still notifies.
        const int before = changed.count();
        app.stopPreview();
        EXPECT_EQ(changed.count(), before + 1);
    }
    {
        AppFixture fixture({}, {});
        Veltrane &app = fixture.make();
        app.startPreview();
        // With no scene installed there is nothing to preview, and the request ends without an
        // object.
        EXPECT_EQ(app.preview(), nullptr);
    }
}

// A moved screen keeps the window and shifts it, while a missing one closes it. When a screen
// returns, the layout step brings the scene back unasked, which it does not do after the wallpaper
// has failed.
TEST(VeltraneLayout, FollowsTheFirstScreen) {
    AppFixture fixture;
    Veltrane &app = started(fixture);
    FakeDesktop *window = fixture.lastDesktop();
    // The screen moves its origin: the window follows.
    fixture.screens->list[0].frame.origin = {100, 0};
    app.applyLayout(false);
    EXPECT_EQ(window->frame.origin.x, 100);
    // Unplugged: torn down. Back: the selected scene again.
    fixture.screens->list.clear();
    app.applyLayout(false);
    EXPECT_TRUE(window->closed);
    EXPECT_EQ(app.display(), std::nullopt);
    fixture.screens->list = {testing::screen(1440, 900)};
    app.applyLayout(false);
    // The closed window is not used again; the returning screen gets a new one.
    ASSERT_NE(fixture.lastDesktop(), window);
    EXPECT_EQ(fixture.lastRenderer()->theme(), Theme::beach());
}

// Starts a preview as well, so that shut-down has two renderers and a window to close.
TEST(VeltraneShutDown, ClosesEverything) {
    AppFixture fixture;
    Veltrane &app = started(fixture);
    app.startPreview();
    // The desktop's renderer was made first and the preview's last, so front() and lastRenderer()
    // name the two.
    FakeRenderer *desktopRenderer = fixture.renderers.front();
    app.shutDown();
    EXPECT_TRUE(desktopRenderer->closed);
    EXPECT_TRUE(fixture.lastRenderer()->closed);
    EXPECT_TRUE(fixture.desktops.front()->closed);
    // No deadline is left, so nothing waits for the next change between day and night.
    EXPECT_FALSE(app.daylightDeadline().has_value());
}

} // namespace
} // namespace veltrane
