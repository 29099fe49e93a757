/*
 * Checks the state that SceneBrowserModel and CatalogPreviewImage derive from their source,
 * without loading any QML. The table tests give each row a fresh FakeBrowserSource, let the row's
 * setUp write its fields, and compare the model's properties with the expected ones. Other tests
 * change the source while a model lives, to see that it follows the signals. In each test the
 * source is declared before the model and so outlives it. The image test also needs turns of the
 * event loop, since its loads finish in coroutines.
 */
#include "Veltrane/views/SceneBrowserModel.hpp"
#include "Veltrane/views/SceneImages.hpp"
#include "tests/views/FakeBrowserSource.hpp"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace veltrane {
namespace {

using test::FakeBrowserSource;
using test::proScene;

// A catalog of one bundle "tide" with the scenes "reef" and "kelp".
void addTideBundle(FakeBrowserSource &source) {
    SceneBundle bundle;
    bundle.id = "tide";
    bundle.title = "Tide Bundle";
    bundle.scenes = {proScene("reef", "Reef"), proScene("kelp", "Kelp")};
    bundle.sceneCount = 2;
    // Written without a signal, so a model built afterwards sees the bundle from the start, while
    // an existing one is not told of it.
    source.bundles_ = {bundle};
}

// The result refers into the model's own rows, so it is read before the next change to the model
// or the source. A missing row throws, which fails the test with the scene's name in the message.
const SidebarRow &rowFor(const SceneBrowserModel &model, const QString &sceneId) {
    for (const SidebarRow &row : model.sidebarRows().rows())
        if (row.sceneId == sceneId)
            return row;
    throw std::runtime_error("no row for " + sceneId.toStdString());
}

TEST(SceneBrowserModel, SelectingASceneFollowsItsState) {
    struct Row {
        const char *name;
        std::function<void(FakeBrowserSource &)> setUp;
        QString scene;
        bool redownload;
        bool switchStarts;
        // Empty when nothing is to be previewed, which is also how the model reports it.
        QString previewedAfter;
        bool browsedCleared;
    };
    // reef and kelp are catalog scenes, beach and forest built in. A chosen scene is previewed if
    // the catalog lists it and it needs a download, waits for a restart or is being downloaded
    // again; otherwise it is shown live. needsDownload_ and installed_ are independent in the
    // fake, so a row sets whichever of them its case needs.
    const Row rows[] = {
        {"another scene downloading: canSelect is false, nothing changes",
         [](FakeBrowserSource &s) { s.downloading_ = "kelp"; }, "reef", false, false, "", false},
        {"bundle download, known scene not installed: nothing changes",
         [](FakeBrowserSource &s) { s.downloadingAll_ = true; }, "reef", false, false, "", false},
        {"bundle download, installed scene: chosen",
         [](FakeBrowserSource &s) { s.downloadingAll_ = true; }, "forest", false, true, "", true},
        {"installed built-in scene: shown live", [](FakeBrowserSource &) {}, "forest", false, true, "", true},
        {"catalog scene needing a download: previewed",
         [](FakeBrowserSource &s) { s.needsDownload_ = {"reef"}; }, "reef", false, true, "reef", true},
        {"installed current catalog scene: shown live",
         [](FakeBrowserSource &s) { s.installed_.insert("reef"); }, "reef", false, true, "", true},
        {"scene waiting for a restart: previewed",
         [](FakeBrowserSource &s) { s.installed_.insert("reef"); s.pendingUpdates_ = {"reef"}; }, "reef", false, true,
         "reef", true},
        {"redownload of an installed scene: previewed",
         [](FakeBrowserSource &s) { s.installed_.insert("reef"); }, "reef", true, true, "reef", true},
        {"redownload of a scene the catalog does not list: not previewed",
         [](FakeBrowserSource &) {}, "beach", true, true, "", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FakeBrowserSource source;
        addTideBundle(source);
        // A bundle is browsed from the start, so that a cleared selection can be told from one
        // that was never there.
        source.browsed_ = BundleSelection::catalogBundle("tide");
        row.setUp(source);
        SceneBrowserModel model(source, {});
        model.selectScene(row.scene, row.redownload);
        EXPECT_EQ(source.switches, row.switchStarts ? 1 : 0);
        // back() needs a recorded switch, so rows that expect none skip these checks.
        if (row.switchStarts) {
            EXPECT_EQ(source.switched.back().first, row.scene.toStdString());
            EXPECT_EQ(source.switched.back().second, row.redownload);
        }
        EXPECT_EQ(model.previewedProScene(), row.previewedAfter);
        EXPECT_EQ(!source.browsed_.has_value(), row.browsedCleared);
        // The seen mark moves only with a real choice.
        const bool catalogScene = row.scene == "reef";
        // The fake ignores marks for built-in scenes, so of the scenes chosen here only reef can
        // appear in seen_, and only if the switch really started.
        EXPECT_EQ(source.seen_.contains(row.scene.toStdString()), row.switchStarts && catalogScene);
    }
}

TEST(SceneBrowserModel, ChangeHandlersClearThePreviewAndTheBrowsedBundle) {
    FakeBrowserSource source;
    addTideBundle(source);
    source.needsDownload_ = {"reef"};
    // Built after the set-up, so from here on the model learns of changes through the source's
    // signals.
    SceneBrowserModel model(source, {});

    model.selectScene("reef", false);
    ASSERT_EQ(model.previewedProScene(), "reef");
    // Browsing changing to none leaves the preview.
    source.setBrowsedBundle(std::nullopt);
    EXPECT_EQ(model.previewedProScene(), "reef");
    // The selected theme becoming the previewed scene clears it.
    source.setTheme("reef");
    EXPECT_EQ(model.previewedProScene(), "");

    // The catalog dropping the previewed scene clears it.
    source.setTheme("beach");
    // With the theme back at beach and reef still in needsDownload_, the same choice leads to a
    // preview again.
    model.selectScene("reef", false);
    ASSERT_EQ(model.previewedProScene(), "reef");
    SceneBundle other;
    other.id = "dune";
    other.title = "Dune";
    other.scenes = {proScene("sand", "Sand")};
    // The new catalog holds only dune, so the previewed reef is no longer listed.
    source.setBundles({other});
    EXPECT_EQ(model.previewedProScene(), "");

    // A browsed catalog bundle that the catalog drops is no longer browsed; the free bundle stays.
    model.browseCatalogBundle("dune");
    EXPECT_TRUE(model.hasBrowsedBundle());
    // Emptying the catalog and filling it again below are both real changes, so each one signals.
    // Setting an equal list would signal nothing and leave the model's handler untested.
    source.setBundles({});
    EXPECT_FALSE(source.browsed_.has_value());
    model.browseFreeBundle();
    source.setBundles({other});
    EXPECT_TRUE(source.browsed_.has_value() && source.browsed_->free());

    // Choosing a bundle row clears the preview.
    source.setBrowsedBundle(std::nullopt);
    // sand can be previewed because the catalog lists dune again since the step above.
    source.needsDownload_ = {"sand"};
    model.selectScene("sand", false);
    ASSERT_EQ(model.previewedProScene(), "sand");
    model.browseCatalogBundle("dune");
    EXPECT_EQ(model.previewedProScene(), "");
}

TEST(SceneBrowserModel, SceneRowBadgesFollowTheirPrecedence) {
    struct Row {
        const char *name;
        std::function<void(FakeBrowserSource &)> setUp;
        QString scene;
        QString badge;
        QString label;
    };
    // The first row sets theme_, pendingUpdates_, downloading_ and pending_ for reef all at once:
    // the download has to win over applying, the restart and the checkmark. Below that, a restart
    // wins over a needed download, and a needed download wins over the checkmark of the scene in
    // use. The checkmark carries no label.
    const Row rows[] = {
        {"downloading, also in use and waiting for a restart: busy",
         [](FakeBrowserSource &s) { s.theme_ = "reef"; s.pendingUpdates_ = {"reef"}; s.downloading_ = "reef"; s.pending_ = "reef"; },
         "reef", "busy", "Downloading Scene…"},
        {"being switched to: busy, applying", [](FakeBrowserSource &s) { s.pending_ = "forest"; }, "forest", "busy", "Applying…"},
        {"waiting for a restart and needing a download: restart",
         [](FakeBrowserSource &s) { s.pendingUpdates_ = {"reef"}; s.needsDownload_ = {"reef"}; }, "reef", "restart",
         "Scene ready after restart"},
        {"needing a download while in use: download",
         [](FakeBrowserSource &s) { s.theme_ = "reef"; s.needsDownload_ = {"reef"}; }, "reef", "download", "Download scene"},
        {"built-in scene in use: checkmark", [](FakeBrowserSource &) {}, "beach", "check", ""},
        {"built-in scene not in use: nothing", [](FakeBrowserSource &) {}, "forest", "", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FakeBrowserSource source;
        addTideBundle(source);
        row.setUp(source);
        SceneBrowserModel model(source, {});
        const SidebarRow &sidebar = rowFor(model, row.scene);
        EXPECT_EQ(sidebar.badge, row.badge);
        EXPECT_EQ(sidebar.badgeLabel, row.label);
    }
}

TEST(SceneBrowserModel, SceneRowsShowSelectionNewMarksAndTheRedownloadItem) {
    FakeBrowserSource source;
    addTideBundle(source);
    // Both catalog scenes end up installed and only kelp also waits for a restart, so that is what
    // sets their redownload items apart.
    source.installed_.insert("reef");
    source.pendingUpdates_ = {"kelp"};
    source.installed_.insert("kelp");
    SceneBrowserModel model(source, {});
    EXPECT_TRUE(rowFor(model, "beach").selected);
    EXPECT_FALSE(rowFor(model, "beach").isNew) << "built-in scenes are never new";
    // Nothing has been chosen yet, so seen_ is empty and a listed scene counts as new.
    EXPECT_TRUE(rowFor(model, "reef").isNew);
    EXPECT_TRUE(rowFor(model, "reef").redownload);
    EXPECT_FALSE(rowFor(model, "kelp").redownload) << "a scene waiting for a restart offers no redownload";
    EXPECT_FALSE(rowFor(model, "beach").redownload) << "the catalog does not list built-in scenes";

    model.browseFreeBundle();
    for (const SidebarRow &row : model.sidebarRows().rows())
        EXPECT_FALSE(row.kind == "scene" && row.selected) << "no scene is highlighted while a bundle is browsed";

    // While a single scene downloads every entry is disabled and the redownload item too.
    source.setDownloading(std::optional<SceneId>("reef"));
    // The rows are fetched again after the signal. Rows of other kinds stand in the same list, so
    // the checks pick out the scenes by kind.
    for (const SidebarRow &row : model.sidebarRows().rows())
        if (row.kind == "scene") {
            EXPECT_FALSE(row.enabled);
            EXPECT_FALSE(row.redownloadEnabled);
        }
}

TEST(SceneBrowserModel, ActionRowFollowsItsPrecedence) {
    struct Row {
        const char *name;
        std::function<void(FakeBrowserSource &)> setUp;
        QString actionRow;
        QString button;
        bool failureText;
        bool enabled;
    };
    // All rows look at the previewed reef. Its own states come first, in the order restart,
    // downloading, applying; without one of them the row offers the scene. The offer is enabled
    // only if canSelect allows it: a download of kelp blocks it, and so does a bundle download
    // while reef is not installed.
    const Row rows[] = {
        {"restart wins over a reported download",
         [](FakeBrowserSource &s) { s.pendingUpdates_ = {"reef"}; s.downloading_ = "reef"; }, "restart", "Quit Veltrane", false, true},
        {"downloading wins over applying", [](FakeBrowserSource &s) { s.downloading_ = "reef"; s.pending_ = "reef"; },
         "downloading", "", false, false},
        {"applying", [](FakeBrowserSource &s) { s.pending_ = "reef"; }, "applying", "", false, false},
        {"failed: redownload with the failure text", [](FakeBrowserSource &s) { s.failed_ = {"reef"}; }, "offer",
         "Redownload Scene", true, true},
        {"another scene downloading: offer disabled", [](FakeBrowserSource &s) { s.downloading_ = "kelp"; }, "offer",
         "Use as Wallpaper", false, false},
        {"bundle download, not installed: offer disabled", [](FakeBrowserSource &s) { s.downloadingAll_ = true; },
         "offer", "Use as Wallpaper", false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FakeBrowserSource source;
        addTideBundle(source);
        // Makes the choice of reef lead to a preview, which is what brings up the action block.
        source.needsDownload_ = {"reef"};
        SceneBrowserModel model(source, {});
        model.selectScene("reef", false);
        ASSERT_EQ(model.sceneBlock(), "actions");
        // Applied only after the choice. With downloading_ or downloadingAll_ set earlier,
        // canSelect would refuse reef and there would be no action row to check.
        row.setUp(source);
        source.notifyAll();
        EXPECT_EQ(model.actionRow(), row.actionRow);
        EXPECT_EQ(model.actionButton(), row.button);
        EXPECT_EQ(model.actionShowsFailure(), row.failureText);
        EXPECT_EQ(model.actionEnabled(), row.enabled);
        // From here to the end of the loop the expected values are the same for each row: they
        // depend on the previewed scene and not on the state of its download.
        EXPECT_EQ(model.actionBundleTitle(), "Tide Bundle");
        EXPECT_FALSE(model.showOptionsButton());
        EXPECT_EQ(model.headerSubtitle(), "Example preview");
        // A previewed catalog scene is shown at 16:9, even though aspect_ is empty and the desktop
        // preview would then use 1.6.
        EXPECT_DOUBLE_EQ(model.previewAspect(), 16.0 / 9.0);
    }
}

TEST(SceneBrowserModel, WarningsFollowTheirPrecedence) {
    struct Row {
        const char *name;
        std::function<void(FakeBrowserSource &)> setUp;
        QString warning;
        QString button;
        bool settings;
    };
    // A restart warning appears if either the scene in use, beach by default, or the failed scene
    // waits for one, and it hides a failed apply. For the load warning, retryRedownloads_ alone
    // decides between the two button texts. The settings warning is separate and can stand beside
    // a scene warning.
    const Row rows[] = {
        {"restart before a failed apply",
         [](FakeBrowserSource &s) { s.pendingUpdates_ = {"beach"}; s.applyFailed_ = true; }, "restart", "Quit Veltrane", false},
        {"the failed scene waits for a restart",
         [](FakeBrowserSource &s) { s.failedTheme_ = "forest"; s.pendingUpdates_ = {"forest"}; }, "restart", "Quit Veltrane", false},
        {"wallpaper failed, retry redownloads",
         [](FakeBrowserSource &s) { s.wallpaperFailed_ = true; s.retryRedownloads_ = true; }, "load", "Redownload Scene", false},
        {"apply failed", [](FakeBrowserSource &s) { s.applyFailed_ = true; }, "load", "Retry Wallpaper", false},
        {"settings write failed beside a scene warning",
         [](FakeBrowserSource &s) { s.applyFailed_ = true; s.saveFailed_ = true; }, "load", "Retry Wallpaper", true},
        {"nothing failed", [](FakeBrowserSource &) {}, "", "", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FakeBrowserSource source;
        row.setUp(source);
        // Built after setUp and checked without any signal, so the warnings have to be right from
        // construction on.
        SceneBrowserModel model(source, {});
        EXPECT_EQ(model.sceneWarning(), row.warning);
        EXPECT_EQ(model.sceneWarningButton(), row.button);
        EXPECT_EQ(model.settingsWarning(), row.settings);
    }
}

TEST(SceneBrowserModel, DetailColumnChoosesPlaceholderBundleOrPreview) {
    FakeBrowserSource source;
    addTideBundle(source);
    // Neither installed nor listed by the catalog, so currentSceneAvailable() is false and no
    // preview can take the column.
    source.theme_ = "gone";
    // Stays set for the whole test, so the desktop hint changes with the subject alone: hidden for
    // a browsed bundle, shown beside the preview.
    source.unsupported_ = true;
    SceneBrowserModel model(source, {});
    EXPECT_TRUE(model.showPlaceholder()) << "selected scene unavailable, nothing browsed or previewed";

    model.browseFreeBundle();
    EXPECT_FALSE(model.showPlaceholder());
    EXPECT_EQ(model.subject(), "free");
    EXPECT_EQ(model.bundleCountText(), "2 scenes");
    EXPECT_EQ(model.gridTiles().rows().size(), 2u);
    EXPECT_FALSE(model.showDesktopHint());

    model.browseCatalogBundle("tide");
    EXPECT_EQ(model.subject(), "bundle");
    EXPECT_EQ(model.gridTiles().rows()[0].image, "catalog") << "the grid prefers the catalog's picture";
    EXPECT_EQ(rowFor(model, "reef").thumbnail, "catalog") << "not installed: the sidebar shows the catalog's picture";

    struct CountRow {
        std::size_t scenes;
        QString text;
    };
    // The bundle starts with two scenes and each size differs from the one before, so each round
    // changes the catalog. sceneCount stays 2 throughout, which means that the text has to come
    // from the list of scenes itself.
    for (const CountRow &row : {CountRow{1, "1 scene"}, CountRow{0, "0 scenes"}, CountRow{2, "2 scenes"}}) {
        SCOPED_TRACE(row.scenes);
        SceneBundle bundle = source.bundles_[0];
        bundle.scenes.resize(row.scenes, proScene("x", "X"));
        source.setBundles({bundle});
        EXPECT_EQ(model.bundleCountText(), row.text);
    }

    // The theme becomes an available scene before the bundle is closed; with gone still selected,
    // the placeholder would come back.
    source.setTheme("beach");
    source.setBrowsedBundle(std::nullopt);
    EXPECT_EQ(model.subject(), "preview");
    EXPECT_TRUE(model.showDesktopHint());
    EXPECT_DOUBLE_EQ(model.previewAspect(), 1.6) << "no display";
}

TEST(SceneBrowserModel, ValueTextsFollowStepUnitAndLanguage) {
    struct Row {
        const char *name;
        double step;
        double upper;
        const char *unit;
        double stored;
        AppLanguage language;
        QString text;
        double value;
    };
    // The step sets both the snapping and the number of decimals: at step 0.25 a stored 0.3 is 1.2
    // steps, rounds to one step and shows as 0.25, while a step of 1 turns 2.4 into 2. Trailing
    // zeros are dropped, so 2 at step 0.5 is not shown as 2.0. The unit x follows the number
    // directly, whereas pt is translated and set off by a space.
    const Row rows[] = {
        {"two decimals", 0.05, 1, "x", 0.35, AppLanguage::english, "0.35x", 0.35},
        {"pt translated after a space", 1, 40, "pt", 12, AppLanguage::english, "12 pt", 12},
        {"empty unit, trailing zeros dropped", 0.5, 4, "", 2, AppLanguage::english, "2", 2},
        {"grouping", 1, 2000, "", 1500, AppLanguage::english, "1,500", 1500},
        {"snapped to the step", 0.25, 1, "", 0.3, AppLanguage::english, "0.25", 0.25},
        {"whole steps show no decimals", 1, 10, "", 2.4, AppLanguage::english, "2", 2},
        {"Chinese pt", 1, 40, "pt", 12, AppLanguage::chinese, QString::fromUtf8("12 点"), 12},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FakeBrowserSource source;
        source.language_ = row.language;
        SceneControl control;
        control.id = "c";
        control.title = "Speed";
        control.range = {0, row.upper};
        control.step = row.step;
        control.unit = row.unit;
        // The rows belong to the scene in use, which is beach by default; controls stored under
        // another id would not show.
        source.controls_["beach"] = {control};
        source.stored_ = {{"c", row.stored}};
        SceneBrowserModel model(source, {});
        // Stops the test before the checks below index the first row of an empty list.
        ASSERT_EQ(model.customizeRows().rows().size(), 1u);
        EXPECT_EQ(model.customizeRows().rows()[0].valueText, row.text);
        // The row's number is snapped like its text, so a slider and its label agree.
        EXPECT_DOUBLE_EQ(model.customizeRows().rows()[0].value, row.value);
    }
}

TEST(SceneBrowserModel, CustomizeRowsStepAndDivide) {
    FakeBrowserSource source;
    SceneControl control;
    control.range = {0, 10};
    control.step = 1;
    // stored_ has no entry for these controls, so they take this value and start at their upper
    // bound.
    control.initial = 10;
    std::vector<SceneControl> controls;
    for (const char *id : {"a", "b", "c"}) {
        control.id = id;
        controls.push_back(control);
    }
    source.controls_["beach"] = controls;
    SceneBrowserModel model(source, {});
    // Used only until the first step; the later checks fetch the rows again, since a changed value
    // may rebuild them.
    const auto &rows = model.customizeRows().rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_FALSE(rows[0].last);
    EXPECT_FALSE(rows[1].last);
    EXPECT_TRUE(rows[2].last) << "no divider after the last control";

    // 10 + 1 is held at 10, and the model still has to write it: without a stored entry,
    // operator[] would yield 0 and fail the check. The two steps down then give 9 and 8.
    model.stepControl("a", 1);
    EXPECT_DOUBLE_EQ(source.stored_["a"], 10) << "the right arrow at the upper bound keeps the value";
    model.stepControl("a", -1);
    model.stepControl("a", -1);
    EXPECT_DOUBLE_EQ(source.stored_["a"], 8);
    EXPECT_EQ(model.customizeRows().rows()[0].valueText, "8");

    // A previewed catalog scene hides Customize.
    addTideBundle(source);
    source.needsDownload_ = {"reef"};
    source.setBundles(source.bundles_);
    // beach is still in use and still has its three controls, so it is the preview alone that
    // empties the list.
    model.selectScene("reef", false);
    EXPECT_TRUE(model.customizeRows().rows().empty());
}

TEST(SceneBrowserModel, SidebarStatusAndLoginHints) {
    struct Row {
        const char *name;
        bool bundles, refreshing, unavailable;
        int loginStatus;
        bool loginFailed;
        QString store, login;
    };
    // A running refresh is reported only while no bundle is listed, and then it hides the error as
    // well. Once bundles are listed the refresh goes unmentioned, but an unavailable catalog is
    // reported even during one. In the login rows, status 2 gives the approval hint although
    // loginFailed_ is set too.
    const Row rows[] = {
        {"first refresh, also unavailable: checking", false, true, true, 0, false, "checking", ""},
        {"bundles listed, refresh running: nothing", true, true, false, 0, false, "", ""},
        {"bundles listed, unavailable while refreshing: error", true, true, true, 0, false, "error", ""},
        {"approval wins over a failed change", true, false, false, 2, true, "", "approval"},
        {"failed change", true, false, false, 0, true, "", "failed"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FakeBrowserSource source;
        if (row.bundles)
            addTideBundle(source);
        source.refreshing_ = row.refreshing;
        source.unavailable_ = row.unavailable;
        source.loginStatus_ = row.loginStatus;
        source.loginFailed_ = row.loginFailed;
        SceneBrowserModel model(source, {});
        EXPECT_EQ(model.storeStatus(), row.store);
        EXPECT_EQ(model.loginHint(), row.login);
    }
}

TEST(SceneBrowserModel, LivePreviewStartsOnceAndStopsWhenLeavingOrDestroyed) {
    // Declared outside the inner block, so the counters can still be read after the model is
    // destroyed.
    FakeBrowserSource source;
    {
        SceneBrowserModel model(source, {});
        model.setLivePreviewShown(true);
        model.setLivePreviewShown(true);
        EXPECT_EQ(source.starts, 1);
        model.setLivePreviewShown(false);
        EXPECT_EQ(source.stops, 1);
        // Left shown on purpose: the second stop has to come from the model's destructor at the
        // end of the block.
        model.setLivePreviewShown(true);
    }
    EXPECT_EQ(source.starts, 2);
    EXPECT_EQ(source.stops, 2) << "the content going away stops the preview";
}

TEST(SceneBrowserModel, SheetsClearTheirValues) {
    FakeBrowserSource source;
    SceneBrowserModel model(source, {});
    source.setDownloadError(std::string("Couldn’t download this scene."));
    EXPECT_TRUE(model.alertShown());
    // Dismissing has to clear the error in the source and not merely hide the alert, since the
    // model takes its state from there.
    model.dismissAlert();
    EXPECT_FALSE(source.downloadError_.has_value());

    model.share("mp4");
    EXPECT_EQ(model.shareFormat(), "mp4");
    model.share("gif");
    EXPECT_EQ(model.shareFormat(), "mp4") << "an unknown format changes nothing";
    // Closing the sheet clears the format and also resets the exporter, once.
    model.dismissShareSheet();
    EXPECT_FALSE(source.shareFormat_.has_value());
    EXPECT_EQ(source.resets, 1);
}

// Lets queued work and coroutine resumptions run.
void settle() {
    // One pass may not be enough, as a resumed coroutine can queue further events. Five passes
    // leave room for such chains without waiting for time to pass.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

TEST(CatalogPreviewImage, LoadsOnceRetriesAndDropsLateResults) {
    FakeBrowserSource source;
    addTideBundle(source);
    SceneBrowserModel model(source, {});
    // The answers below return this picture, while a null QImage makes the fake's request throw.
    QImage picture(16, 9, QImage::Format_RGB32);
    picture.fill(Qt::red);

    {
        SCOPED_TRACE("a failure, then Try Again loads");
        CatalogPreviewImage item;
        bool fail = true;
        // Refers to fail, so flipping the flag changes the next answer. That variable ends with
        // this block, and the next block replaces the function before it makes a request.
        source.previewAnswer = [&](const ProScene &) { return fail ? QImage() : picture; };
        source.previewRequests = 0;
        // The item needs both the model and the scene id before it can ask for an image; the
        // requests of this block are counted from here.
        item.setModel(&model);
        item.setSceneId("reef");
        settle();
        EXPECT_EQ(item.status(), "failed");
        // Created after the failed load, so it counts the signal of the successful retry alone.
        QSignalSpy loaded(&item, &CatalogPreviewImage::loaded);
        fail = false;
        item.retry();
        settle();
        EXPECT_EQ(item.status(), "loaded");
        EXPECT_EQ(loaded.count(), 1);
        item.retry();
        settle();
        // The first load and the first retry make two requests; the retry after success adds none.
        EXPECT_EQ(source.previewRequests, 2) << "a loaded image is fetched no more";
    }
    {
        SCOPED_TRACE("a retry cancels the running load; its late result is dropped");
        // Without an answer each request stays suspended, which keeps the item loading for as long
        // as the test needs.
        source.previewAnswer = nullptr;
        source.previewRequests = 0;
        CatalogPreviewImage item;
        item.setModel(&model);
        item.setSceneId("kelp");
        // Starts a second request while the first still waits. Both are counted before any event
        // is processed, so a request runs up to its wait as soon as it is made.
        item.retry();
        EXPECT_EQ(item.status(), "loading");
        EXPECT_EQ(source.previewRequests, 2);
        // Set before the release, because the resumed request calls it. The signal wakes both
        // requests: the cancelled one throws at its token check and the newer one delivers the
        // picture.
        source.previewAnswer = [&](const ProScene &) { return picture; };
        emit source.previewsReleased();
        settle();
        EXPECT_EQ(item.status(), "loaded") << "the newer load shows its image";
    }
    {
        SCOPED_TRACE("destroyed while loading: the result is dropped");
        source.previewAnswer = nullptr;
        // Held by pointer so that the item can be destroyed while its request is still suspended.
        auto item = std::make_unique<CatalogPreviewImage>();
        item->setModel(&model);
        item->setSceneId("reef");
        item.reset();
        source.previewAnswer = [&](const ProScene &) { return picture; };
        emit source.previewsReleased();
        // There is no expectation here: a result delivered to the destroyed item would touch freed
        // memory, so the block passes by running to its end.
        settle();
    }
    {
        SCOPED_TRACE("a changed record loads afresh");
        source.previewAnswer = [&](const ProScene &) { return picture; };
        source.previewRequests = 0;
        CatalogPreviewImage item;
        item.setModel(&model);
        item.setSceneId("reef");
        settle();
        ASSERT_EQ(item.status(), "loaded");
        // A copy, because setBundles compares with the stored list: changing bundles_ in place
        // would leave both equal and signal nothing.
        auto bundles = source.bundles_;
        // The id stays reef, so only the changed record can make the item load again and take the
        // count from 1 to 2.
        bundles[0].scenes[0].previewRevision = 2;
        source.setBundles(bundles);
        settle();
        EXPECT_EQ(source.previewRequests, 2);
        EXPECT_EQ(item.status(), "loaded");
    }
}

} // namespace
} // namespace veltrane
