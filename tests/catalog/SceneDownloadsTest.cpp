// The downloads over a fake fetch: a store holding the built-in beach and an earlier build of meadow, and a
// catalog shipped with the application that lists meadow and dawn in the bundle "nature". Nothing goes out
// over the network; the real store is driven through the application object in tests/app.

#include "Veltrane/catalog/SceneDownloads.hpp"

#include "Veltrane/store/ScenePlugins.hpp"
#include "base/BeachFailure.hpp"
#include "platform/async/MainThread.hpp"
#include "platform/async/SharedCompletion.hpp"
#include "platform/network/UrlError.hpp"
#include "platform/network/UrlSession.hpp"
#include "tests/catalog/CatalogTesting.hpp"
#include "tests/store/SceneBundleFixture.hpp"

#include <gtest/gtest.h>

namespace veltrane {
namespace {
namespace fs = std::filesystem;

const Theme meadow{"meadow"}, dawn{"dawn"};

std::string feed() {
    std::string scenes;
    for (const char *id : {"meadow", "dawn"})
        scenes += std::string(scenes.empty() ? "" : ",") + R"({"id":")" + id + R"(","title":")" + id +
                  R"(","apiVersion":1,"previewRevision":1,"bundleRevision":2,"archiveSHA256":")" +
                  std::string(64, 'a') + R"("})";
    return R"({"version":2,"bundles":[{"id":"nature","title":"Nature","sceneCount":2,"scenes":[)" + scenes + "]}]}";
}

struct Downloads {
    Downloads() : team(authority.team("TEAMID0001", SigningTier::developerID)) {
        const SigningTrust trust = testing::makeApplication(home.path() / "Veltrane.app", authority, &team);
        const fs::path plugIns = home.path() / "PlugIns", store = home.path() / "ProScenes";
        testing::makeScene(plugIns, "beach", team);
        testing::makeScene(store, "meadow", team);
        plugins = std::make_unique<ScenePlugins>(store, plugIns, false, std::make_shared<ScenePluginFiles>(trust));
        catalog = std::make_unique<ProCatalog>(std::nullopt, home.path() / "BundleCatalog", session,
                                               QByteArray::fromStdString(feed()), std::nullopt);
        downloads = std::make_unique<SceneDownloads>(SceneDownloads::Services{
            .catalog = catalog.get(),
            .plugins = plugins.get(),
            .fetch = [this](ProScene scene, std::string, async::CancellationToken token) -> QCoro::Task<SceneArchive> {
                fetched.push_back(scene.id);
                auto opened = gate.wait(token);
                co_await std::move(opened);
                failure();
                throw std::logic_error("the fake fetch has no archive");
            },
            .listed = [this](const Theme &theme) { return theme == Theme::beach() || catalog->scene(theme.rawValue); },
            .broken = [](const Theme &) { return false; },
            .apply = [this](const Theme &theme) { shown.push_back(theme.rawValue); },
            .sentence = [](std::string_view key) { return std::string(key); },
            .lifetime = lifetime,
        });
    }
    ~Downloads() {
        lifetime.cancel();
        downloads.reset();
        async::finishPostedWork();
    }

    testing::TemporaryHome home;
    testing::SigningAuthority authority;
    testing::SigningTeam team;
    UrlSession session;
    std::unique_ptr<ScenePlugins> plugins;
    std::unique_ptr<ProCatalog> catalog;
    async::CancellationToken lifetime;
    // The fetch waits for the gate, then ends as `failure` says.
    async::SharedCompletion<> gate;
    std::function<void()> failure = [] {};
    std::vector<std::string> fetched;
    std::vector<std::string> shown;
    std::unique_ptr<SceneDownloads> downloads;
};

TEST(SceneDownloads, AFailedSwitchSaysWhatWentWrongAndKeepsTheEarlierBuild) {
    const struct {
        const char *name;
        std::function<void()> failure;
        std::optional<std::string> error; // the sentence the browser shows
    } rows[] = {
        {"the archive is refused", [] { throw BeachFailure("The scene’s archive is damaged."); },
         "The scene’s archive is damaged."},
        // The feed has moved on: the catalog is refreshed and the user asked to choose again.
        {"the store no longer has the build", [] { throw UrlError(UrlError::Code::fileDoesNotExist); },
         "This scene download changed. Select it again to try the latest version."},
        {"no connection", [] { throw UrlError(UrlError::Code::timedOut); },
         "Couldn’t download this scene. Check your connection and try again."},
        {"a file error", [] { throw fs::filesystem_error("unpack", std::make_error_code(std::errc::no_space_on_device)); },
         "Couldn’t download this scene. Check your connection and try again."},
        // Cancelled work says nothing and shows nothing.
        {"cancelled", [] { throw async::Cancelled(); }, std::nullopt},
    };
    for (const auto &row : rows) {
        for (const Theme &theme : {meadow, dawn}) {
            SCOPED_TRACE(std::string(row.name) + ", " + theme.rawValue);
            Downloads d;
            d.failure = row.failure;
            d.gate.complete();
            const auto ending = testing::complete<std::monostate>([&] { return d.downloads->switchScene(theme, false); });
            EXPECT_EQ(ending.text, "done") << "a switch never throws";
            EXPECT_EQ(d.fetched, std::vector<std::string>{theme.rawValue});
            EXPECT_EQ(d.downloads->downloadError(), row.error);
            EXPECT_FALSE(d.downloads->downloadingTheme().has_value());
            // Meadow's earlier build is still installed and shows; dawn has none.
            const bool earlierShows = row.error && theme == meadow;
            EXPECT_EQ(d.shown, earlierShows ? std::vector<std::string>{"meadow"} : std::vector<std::string>{});
        }
    }
}

TEST(SceneDownloads, WhileOneSceneDownloadsNoneCanBeChosenAndInABundleRunOnlyInstalledOnes) {
    Downloads d;
    auto switching = testing::begin<std::monostate>([&] { return d.downloads->switchScene(dawn, false); });
    ASSERT_TRUE(testing::runEventsUntil([&] { return !d.fetched.empty(); }));
    EXPECT_EQ(d.downloads->downloadingTheme(), dawn);
    for (const Theme &theme : {Theme::beach(), meadow, dawn})
        EXPECT_FALSE(d.downloads->canSelect(theme)) << theme.rawValue;
    // A bundle run waits for the download to end.
    testing::complete<std::monostate>([&] { return d.downloads->downloadAllScenes("nature"); });
    EXPECT_FALSE(d.downloads->downloadingAllScenes());
    d.failure = [] { throw UrlError(UrlError::Code::timedOut); };
    d.gate.complete();
    ASSERT_TRUE(testing::runEventsUntil([&] { return switching->finished(); }));
    EXPECT_EQ(d.fetched.size(), 1u);

    d.gate.reset();
    d.fetched.clear();
    auto run = testing::begin<std::monostate>([&] { return d.downloads->downloadAllScenes("nature"); });
    ASSERT_TRUE(testing::runEventsUntil([&] { return !d.fetched.empty(); }));
    EXPECT_TRUE(d.downloads->downloadingAllScenes());
    EXPECT_TRUE(d.downloads->canSelect(Theme::beach()));
    EXPECT_TRUE(d.downloads->canSelect(meadow));
    EXPECT_FALSE(d.downloads->canSelect(dawn));
    // Every scene is tried, the earlier build of meadow included; one sentence at the end.
    d.gate.complete();
    ASSERT_TRUE(testing::runEventsUntil([&] { return run->finished(); }));
    EXPECT_EQ(d.fetched, (std::vector<std::string>{"meadow", "dawn"}));
    EXPECT_EQ(d.downloads->downloadError(), "Some scenes couldn’t be downloaded. Select a scene to try again.");
    EXPECT_FALSE(d.downloads->downloadingAllScenes());
    EXPECT_TRUE(d.shown.empty()) << "a bundle run never changes what shows";
}

} // namespace
} // namespace veltrane
