// Downloading catalog scenes through the application object, against a store served over HTTPS on
// 127.0.0.1 with a certificate authority made by the test and trusted only by its session.

#include "tests/app/AppFixture.hpp"
#include "Veltrane/views/SceneBrowserModel.hpp"

#include "tests/catalog/CatalogTesting.hpp"
#include "tools/veltrane-dev-store/DevStoreLayout.hpp"
#include "tools/veltrane-dev-store/DevStoreServer.hpp"

#include "platform/network/UrlSession.hpp"

#include <QSslCertificate>
#include <QSignalSpy>

#include <nlohmann/json.hpp>
#include <QSslConfiguration>

#include <gtest/gtest.h>

namespace veltrane {
namespace {
namespace fs = std::filesystem;
using testing::AppFixture;

// Puts a real HTTPS store behind the fixture's application object. The constructor finishes the
// wiring before any test calls make(). A test publishes scenes first, then starts the application,
// and may then set faults or change the served feed while it runs.
class SceneDownloads : public ::testing::Test {
protected:
    SceneDownloads() : authority(devstore::makeCertificateAuthority("Veltrane test store")) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // setCaCertificates replaces the list of authorities instead of adding to it, so this
        // session accepts a server certificate only when the test authority stands behind it.
        tls.setCaCertificates({QSslCertificate(QByteArray::fromStdString(authority.certificatePem))});
        session = std::make_unique<UrlSession>(tls);
        server = std::make_unique<devstore::DevStoreServer>(store.path() / "store", devstore::makeServerIdentity(authority));
        server->listen();
        // The services hold a plain pointer and the session stays owned by this class, so it must
        // not be reset while the application object exists.
        fixture.services.urlSession = session.get();
        // The store address reaches the application through this resource file. It is written
        // after listen(), because it contains the running server's own base URL, and before a test
        // makes the application object.
        testing::writeFile(fixture.resources / "SceneStore.plist",
                           R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>downloadURL</key><string>)" +
                               server->baseUrl().toString().toStdString() + "</string></dict></plist>");
    }

    // Publishes `scenes` (id → revision) in the bundle "nature", each a freshly signed bundle.
    void publish(const std::vector<std::pair<std::string, std::int64_t>> &scenes) {
        devstore::StoreBundle bundle{"nature", "Nature", {}};
        for (const auto &[id, revision] : scenes) {
            // The revision is part of the folder name, so two revisions of one scene never share a
            // source folder: "meadow" at revision 1 is built in bundles/meadow-1.
            const fs::path folder = store.path() / "bundles" / (id + "-" + std::to_string(revision));
            fs::create_directories(folder);
            // The id serves as the title too. The scene is signed by the fixture's own team, the
            // same one the application object's plug-in store is set up around.
            bundle.scenes.push_back({id, id, testing::makeScene(folder, id, fixture.team), revision, 1, std::nullopt});
        }
        devstore::layOutStore(store.path() / "store", bundle);
    }

    // Publishes a new revision of one scene and leaves every other archive byte for byte as it was (a
    // re-zipped bundle would carry new times, so a new digest).
    void republish(const std::string &id, std::int64_t revision) {
        // The one-scene store is laid out in a folder of its own, because laying it out in the
        // served folder would replace the feed that lists the other scenes.
        testing::TemporaryFolder staging;
        const fs::path folder = store.path() / "bundles" / (id + "-" + std::to_string(revision));
        fs::create_directories(folder);
        const std::string feed = devstore::layOutStore(
            staging.path(), {"nature", "Nature", {{id, id, testing::makeScene(folder, id, fixture.team), revision, 1, std::nullopt}}});
        // For republish("dusk", 2) this is v3/bundles/nature/scenes/dusk/2. The archive of
        // revision 1 keeps its own path and is not removed, so a request already waiting for it
        // can still be answered.
        const std::string zip = "v3/bundles/nature/scenes/" + id + "/" + std::to_string(revision);
        fs::create_directories((store.path() / "store" / zip).parent_path());
        fs::copy_file(staging.path() / zip, store.path() / "store" / zip, fs::copy_options::overwrite_existing);
        // The staged feed holds one bundle with one scene, so index 0 in both lists is the new
        // revision's entry.
        const nlohmann::json updated = nlohmann::json::parse(feed)["bundles"][0]["scenes"][0];
        nlohmann::json served = nlohmann::json::parse(testing::readFile(store.path() / "store/v2/catalog"));
        // The entry with this id is replaced in place, which keeps the order of the scenes. An id
        // the feed does not list changes nothing here, so publish() must have listed it before. A
        // running application learns of the change at its next catalog refresh.
        for (auto &scene : served["bundles"][0]["scenes"])
            if (scene["id"] == id)
                scene = updated;
        testing::writeFile(store.path() / "store/v2/catalog", served.dump());
    }

    // Call publish() first, since this waits until the catalog has scenes. The frame puts the
    // starting scene on screen, so a later switch has a renderer to replace; a test that needs an
    // empty desktop has to start the application itself.
    Veltrane &startWithFeed() {
        Veltrane &app = fixture.make();
        app.start();
        fixture.lastRenderer()->frame();
        EXPECT_TRUE(testing::runEventsUntil([&] { return !app.catalog().allScenes().empty(); }));
        return app;
    }

    // Compares whole request paths, with the leading slash that archive() adds and the file paths
    // in republish() lack.
    bool requested(const std::string &path) const { return server->requests().contains(QString::fromStdString(path)); }
    static std::string archive(const std::string &id, int revision) {
        return "/v3/bundles/nature/scenes/" + id + "/" + std::to_string(revision);
    }

    // The store and its session outlive the application object that downloads through them.
    testing::TemporaryFolder store;
    devstore::CertificateAuthority authority;
    std::unique_ptr<UrlSession> session;
    std::unique_ptr<devstore::DevStoreServer> server;
    AppFixture fixture;
};

// Makes the server answer a path with this HTTP status in place of the file.
devstore::Fault status(int code) {
    devstore::Fault fault;
    fault.status = code;
    return fault;
}

// Makes the server keep a request waiting until release() is called for the same path, which gives
// a test time to change the store in the middle of a download.
devstore::Fault held() {
    devstore::Fault fault;
    fault.hold = true;
    return fault;
}

// Runs the event loop until the task ends or 30 seconds have passed. A timeout is not reported
// here; it shows in the expectations that follow the call.
void run(QCoro::Task<> task) {
    auto done = std::make_shared<bool>(false);
    // The task and the flag are parameters, not captures, because parameters live in the
    // coroutine's frame while the lambda object is gone after this statement. The flag is shared
    // so that a task ending after the timeout still writes to live memory.
    [](QCoro::Task<> task, std::shared_ptr<bool> done) -> QCoro::Task<> {
        co_await std::move(task);
        *done = true;
    }(std::move(task), done);
    testing::runEventsUntil([&] { return *done; }, std::chrono::milliseconds(30'000));
}

TEST_F(SceneDownloads, ASwitchDownloadsInstallsAndShowsTheScene) {
    publish({{"meadow", 1}});
    Veltrane &app = startWithFeed();
    // The catalog lists the meadow but nothing is installed for it yet, while the beach is built
    // in.
    EXPECT_TRUE(app.needsDownload(Theme{"meadow"}));
    EXPECT_FALSE(app.needsDownload(Theme::beach()));
    run(app.switchScene(Theme{"meadow"}, false));
    EXPECT_FALSE(app.downloadError().has_value()) << *app.downloadError();
    EXPECT_FALSE(app.downloadingTheme().has_value());
    EXPECT_TRUE(app.installedPlugin(Theme{"meadow"}).has_value());
    // Installing makes the scene a candidate only. The stored selection follows when the
    // candidate's renderer reports its first frame, which the test triggers next.
    EXPECT_EQ(app.pendingTheme(), Theme{"meadow"});
    fixture.lastRenderer()->frame();
    EXPECT_EQ(app.preferences().theme, Theme{"meadow"});
    // Nothing of the archive is left in the private temporary folder.
    const fs::path temporary = fixture.home.path() / "runtime/app.veltrane.Veltrane";
    if (fs::exists(temporary))
        for (const auto &entry : fs::directory_iterator(temporary))
            ADD_FAILURE() << "left behind: " << entry.path();
}

TEST_F(SceneDownloads, AnArchiveThatIsGoneRefreshesTheCatalogFirst) {
    publish({{"meadow", 1}});
    Veltrane &app = startWithFeed();
    server->setFault(QString::fromStdString(archive("meadow", 1)), status(404));
    // The start has already fetched the feed, so the count is taken here and the test looks for
    // exactly one more request.
    const int feedRequests = server->requests().count("/v2/catalog");
    run(app.switchScene(Theme{"meadow"}, false));
    EXPECT_EQ(app.downloadError(), "This scene download changed. Select it again to try the latest version.");
    EXPECT_EQ(server->requests().count("/v2/catalog"), feedRequests + 1);
    // The feed is the last thing asked for, which shows that the archive is not tried again by
    // itself; the user has to select the scene once more.
    EXPECT_EQ(server->requests().last(), "/v2/catalog");
    EXPECT_FALSE(app.installedPlugin(Theme{"meadow"}).has_value());
    EXPECT_FALSE(app.pendingTheme().has_value());
}

TEST_F(SceneDownloads, ACatalogChangeDuringTheDownloadInstallsNothing) {
    publish({{"meadow", 1}});
    Veltrane &app = startWithFeed();
    server->setFault(QString::fromStdString(archive("meadow", 1)), held());
    // begin() starts the switch without waiting for its end, unlike run(), which would sit at the
    // held archive until its timeout.
    auto ending = testing::begin<std::monostate>([&] { return app.switchScene(Theme{"meadow"}, false); });
    // The request must have reached the server before the feed changes. Otherwise the download
    // could start from revision 2 and the test would miss the case.
    ASSERT_TRUE(testing::runEventsUntil([&] { return requested(archive("meadow", 1)); }));
    EXPECT_EQ(app.downloadingTheme(), Theme{"meadow"});
    // The store publishes revision 2 while revision 1 is on its way.
    republish("meadow", 2);
    // The refresh is completed before the release, so the catalog already lists revision 2 when
    // the archive of revision 1 arrives. The archive itself is intact; it is turned down because
    // the catalog has moved on.
    testing::complete<std::monostate>([&] { return app.catalog().refresh({}); });
    server->release(QString::fromStdString(archive("meadow", 1)));
    ASSERT_TRUE(testing::runEventsUntil([&] { return ending->finished(); }));
    EXPECT_EQ(app.downloadError(), "A different version of this scene is available. Select it again to download it.");
    EXPECT_FALSE(app.installedPlugin(Theme{"meadow"}).has_value());
    EXPECT_FALSE(app.downloadingTheme().has_value());
}

TEST_F(SceneDownloads, ABundleRunGoesOnPastAFailureAndSaysSoOnce) {
    publish({{"dawn", 1}, {"dusk", 1}, {"noon", 1}});
    Veltrane &app = startWithFeed();
    // The failing scene stands between two good ones, so the noon scene shows that the run
    // continues after an error and the dawn scene that earlier work is kept.
    server->setFault(QString::fromStdString(archive("dusk", 1)), status(500));
    // The spy is made after the start, so it counts the signals of the bundle run alone.
    QSignalSpy errors(&app, &Veltrane::downloadErrorChanged);
    run(app.downloadAllScenes("nature"));
    EXPECT_TRUE(app.installedPlugin(Theme{"dawn"}).has_value());
    EXPECT_FALSE(app.installedPlugin(Theme{"dusk"}).has_value());
    EXPECT_TRUE(app.installedPlugin(Theme{"noon"}).has_value());
    EXPECT_EQ(app.downloadError(), "Some scenes couldn’t be downloaded. Select a scene to try again.");
    EXPECT_EQ(errors.count(), 1);
    EXPECT_FALSE(app.downloadingAllScenes());
    // Installing never changes the selection.
    EXPECT_EQ(app.preferences().theme, Theme::beach());
}

TEST_F(SceneDownloads, ABundleRunFetchesTheRevisionTheCatalogListsNow) {
    publish({{"dawn", 1}, {"dusk", 1}});
    Veltrane &app = startWithFeed();
    // Holding the first archive stops the run between its two scenes, at a point where the dusk
    // scene is still to come.
    server->setFault(QString::fromStdString(archive("dawn", 1)), held());
    auto ending = testing::begin<std::monostate>([&] { return app.downloadAllScenes("nature"); });
    ASSERT_TRUE(testing::runEventsUntil([&] { return requested(archive("dawn", 1)); }));
    // While the first scene downloads, the second moves on to revision 2.
    republish("dusk", 2);
    testing::complete<std::monostate>([&] { return app.catalog().refresh({}); });
    server->release(QString::fromStdString(archive("dawn", 1)));
    ASSERT_TRUE(testing::runEventsUntil([&] { return ending->finished(); }));
    // The revision is looked up when the run reaches a scene, not when it starts: dusk was at 1 at
    // the start, and the path asked for ends in dusk/2.
    EXPECT_TRUE(requested(archive("dusk", 2)));
    EXPECT_FALSE(app.downloadError().has_value()) << *app.downloadError();
    EXPECT_EQ(fixture.plugins->installedRevision(Theme{"dusk"}), 2);
}

TEST_F(SceneDownloads, TheWallpaperRetryFetchesAnInstalledDownloadAgain) {
    publish({{"meadow", 1}});
    Veltrane &app = startWithFeed();
    run(app.switchScene(Theme{"meadow"}, false));
    fixture.lastRenderer()->frame();
    const int archiveRequests = server->requests().count(QString::fromStdString(archive("meadow", 1)));
    EXPECT_TRUE(app.retryRedownloads());
    app.retryWallpaper();
    // retryWallpaper() hands back no task to wait for. The new request is awaited first, because
    // no scene may be downloading yet right after the call and the second wait would then pass at
    // once.
    ASSERT_TRUE(testing::runEventsUntil(
        [&] { return server->requests().count(QString::fromStdString(archive("meadow", 1))) == archiveRequests + 1; }));
    ASSERT_TRUE(testing::runEventsUntil([&] { return !app.downloadingTheme().has_value(); }));
    // A built-in scene is only applied again.
    fixture.make(); // a fresh object whose selection is the beach
    // Asked through fixture.app, since the reference above belongs to the object made earlier.
    EXPECT_FALSE(fixture.app->retryRedownloads());
}

// A downloaded scene that installs but whose renderer fails, the first time and after a fresh download: the
// browser says so, and says which scene the desktop keeps; the beach stays on the desktop.
TEST_F(SceneDownloads, ASceneThatInstallsButCannotLoadSaysSoInTheBrowser) {
    publish({{"meadow", 1}});
    Veltrane &app = startWithFeed();
    std::unique_ptr<SceneBrowserModel> model(SceneBrowserModel::make(app, {}, {}, {}));
    // The second pass builds on the first: the meadow is installed and its failure is on show,
    // which is what turns the browser's action into a new download.
    for (const bool redownload : {false, true}) {
        SCOPED_TRACE(redownload ? "downloaded again" : "first download");
        if (redownload)
            model->runAction(); // "Redownload Scene"
        else
            model->selectScene("meadow", false);
        // The scene becomes pending once its download and installation are over, so from here the
        // last renderer is the meadow's and fail() strikes the right one.
        ASSERT_TRUE(testing::runEventsUntil([&] { return app.pendingTheme() == Theme{"meadow"}; }));
        fixture.lastRenderer()->fail();
        testing::runEventsFor(std::chrono::milliseconds(50));
        EXPECT_EQ(app.preferences().theme, Theme::beach());
        EXPECT_EQ(model->previewedProScene(), "meadow");
        EXPECT_TRUE(model->actionShowsFailure());
        EXPECT_EQ(model->actionButton(), "Redownload Scene");
        EXPECT_EQ(model->actionFallback(), app.sceneDisplayName(Theme::beach()) + " stays on your desktop.");
    }
}

} // namespace
} // namespace veltrane

namespace veltrane {
namespace {

// The catalog's feed changes while scenes are pending or selected.
class CatalogChanges : public SceneDownloads {
protected:
    // The store stops listing `id`; the catalog applies that at its next refresh.
    void withdraw(const std::string &id) {
        // Only the feed is edited. The archives stay in the store, and a copy the user has
        // installed is not touched.
        nlohmann::json served = nlohmann::json::parse(testing::readFile(store.path() / "store/v2/catalog"));
        auto &scenes = served["bundles"][0]["scenes"];
        // erase() returns the element after the removed one, so the loop moves on by itself in
        // that case and skips nothing.
        for (auto scene = scenes.begin(); scene != scenes.end();)
            scene = (*scene)["id"] == id ? scenes.erase(scene) : scene + 1;
        // The count follows the list but is never below 1: taking the meadow out of two scenes
        // gives 1, and taking out the last scene leaves 1 as well.
        served["bundles"][0]["sceneCount"] = std::max<std::size_t>(scenes.size(), 1);
        testing::writeFile(store.path() / "store/v2/catalog", served.dump());
    }
    void refreshCatalog(Veltrane &app) {
        testing::complete<std::monostate>([&] { return app.catalog().refresh({}); });
        testing::runEventsFor(std::chrono::milliseconds(50)); // the change hook's work
    }
};

TEST_F(CatalogChanges, ADroppedCandidateCloses) {
    publish({{"meadow", 1}, {"dawn", 1}});
    Veltrane &app = startWithFeed();
    run(app.switchScene(Theme{"meadow"}, false));
    // A QPointer turns null when its object is deleted, so the check below works whether the
    // candidate is merely closed or already gone.
    QPointer<testing::FakeRenderer> candidate = fixture.lastRenderer();
    ASSERT_EQ(app.pendingTheme(), Theme{"meadow"});
    withdraw("meadow");
    refreshCatalog(app);
    // Renderers are dropped with close() and deleteLater(): the candidate may already be gone.
    EXPECT_TRUE(candidate.isNull() || candidate->closed);
    EXPECT_FALSE(app.pendingTheme().has_value());
    EXPECT_FALSE(app.switcher().renderer()->property("closed").toBool());
    EXPECT_EQ(app.preferences().theme, Theme::beach());
}

TEST_F(CatalogChanges, ADroppedFirstSceneStillLeavesAPictureComing) {
    publish({{"meadow", 1}, {"dawn", 1}});
    // startWithFeed() is not used here because it delivers the first frame, and this case needs a
    // desktop that has shown nothing yet.
    Veltrane &app = fixture.make();
    app.start();
    // The beach is still preparing (no first frame) when the user picks a download.
    ASSERT_TRUE(testing::runEventsUntil([&] { return !app.catalog().allScenes().empty(); }));
    run(app.switchScene(Theme{"meadow"}, false));
    ASSERT_EQ(app.pendingTheme(), Theme{"meadow"});
    ASSERT_EQ(app.switcher().renderer(), nullptr);
    withdraw("meadow");
    refreshCatalog(app);
    // Without a new start the desktop would stay empty for good: the selection is prepared again.
    EXPECT_EQ(app.pendingTheme(), Theme::beach());
    // This is a new renderer made for the beach, as the last one before the refresh was the
    // meadow's.
    EXPECT_EQ(fixture.lastRenderer()->theme(), Theme::beach());
    EXPECT_FALSE(fixture.lastRenderer()->closed);
}

TEST_F(CatalogChanges, ADroppedSelectionMovesToTheFirstUsableScene) {
    publish({{"meadow", 1}, {"dawn", 1}});
    Veltrane &app = startWithFeed();
    run(app.switchScene(Theme{"meadow"}, false));
    fixture.lastRenderer()->frame();
    ASSERT_EQ(app.preferences().theme, Theme{"meadow"});
    // Writes the switch to the meadow now, so that its own delayed write cannot be counted as the
    // one expected at the end.
    app.saveNow();
    const int writes = fixture.settingsWrites();
    app.startPreview();
    // Taken directly after startPreview(), while the preview's renderer is still the newest; the
    // refresh makes further ones.
    QPointer<testing::FakeRenderer> preview = fixture.lastRenderer();
    app.setShareFormat(ExportFormat::png);
    withdraw("meadow");
    refreshCatalog(app);
    EXPECT_EQ(app.preferences().theme, Theme::beach());
    EXPECT_FALSE(app.shareFormat().has_value());
    EXPECT_TRUE(preview.isNull() || preview->closed) << "closed, and perhaps already deleted";
    // The preview is not just closed but opened again for the new selection, whereas the share
    // format is cleared.
    ASSERT_NE(app.preview(), nullptr);
    EXPECT_EQ(static_cast<testing::FakeRenderer *>(app.preview())->theme(), Theme::beach());
    EXPECT_EQ(app.pendingTheme(), Theme::beach());
    // Written after the debounce.
    EXPECT_EQ(fixture.settingsWrites(), writes);
    // The move to the beach leads to one write. The count was still unchanged just before,
    // although refreshCatalog() had already run events for 50 ms.
    EXPECT_TRUE(testing::runEventsUntil([&] { return fixture.settingsWrites() == writes + 1; }));
}

} // namespace
} // namespace veltrane
