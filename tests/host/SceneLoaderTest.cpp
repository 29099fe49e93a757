/*
 * Checks how scene bundles are loaded into the process as renderers, using small bundles signed by
 * the build and copied into a temporary folder. Each test opens a copy through the fixture's
 * counting file layer, which gives a verified ScenePlugin, then hands that to a SceneLoader
 * working on a ScenePlugins store. The store shares the same file layer, so the tests can count
 * how often a bundle is verified again. They also follow which themes the store marks as
 * attempted, since that mark decides whether a later install takes effect at once or is left
 * pending.
 */
#include "Veltrane/host/SceneLoader.hpp"

#include "platform/log/Log.hpp"
#include "tests/store/SceneBundleFixture.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::testing;
namespace fs = std::filesystem;

namespace {

// These sentences are compared whole with the text of the failure, so any change of wording in the
// host must be made here too.
const std::string differentBuild = "Quit and reopen the app before loading a different build of this scene.";
const std::string changed = "The scene changed after it was verified.";
const std::string rendererFailed = "Could not load the scene’s renderer. Check the bundle and its signing identity.";

const fs::path tinyScenes = VELTRANE_TEST_TINY_SCENES;

// The store's file work with a count of verifications.
class CountingFiles : public ScenePluginFiles {
public:
    using ScenePluginFiles::ScenePluginFiles;
    int opened = 0;

    ScenePlugin open(const fs::path &bundle,
                     ScenePlugin::ResourceBytes resources = ScenePlugin::ResourceBytes::dropped) override {
        // Counted before the call, so a verification that throws is counted as well.
        ++opened;
        return ScenePluginFiles::open(bundle, resources);
    }
};

// An application signed with the build's own development certificate, so the bundles the build signed
// verify under the anchor compiled into this build.
class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path signing = VELTRANE_TEST_SIGNING_DIR;
        const SigningTeam development{TeamCertificate::decode(readFile(signing / "development.cert")),
                                      PrivateKey::readFile(signing / "team.key")};
        SigningAuthority unused;
        SigningTrust buildTrust = makeApplication(root.path() / "Built.app", unused, &development);
        // Replaces the anchor that came with the throwaway authority; with that one left in place,
        // the build's bundles would not verify.
        buildTrust.anchor = builtInAnchor();
        // A failed assertion here leaves `files` null, but GoogleTest then skips the test body.
        ASSERT_TRUE(buildTrust.anchor.has_value());
        files = std::make_shared<CountingFiles>(buildTrust);
    }
    std::unique_ptr<ScenePlugins> open() {
        return std::make_unique<ScenePlugins>(root.path() / "ProScenes", std::nullopt, true, files);
    }
    // A copy of one of the build's tiny scene bundles in a folder of its own.
    fs::path copyOf(const std::string &folder, const std::string &id) {
        // The counter keeps copies of one id apart: copies/1/tiny.ombrelscene, then
        // copies/2/tiny.ombrelscene.
        const fs::path target = root.path() / "copies" / std::to_string(++builds) / (id + ".ombrelscene");
        fs::create_directories(target.parent_path());
        fs::copy(tinyScenes / folder / (id + ".ombrelscene"), target, fs::copy_options::recursive);
        return target;
    }

    TemporaryFolder root;
    std::shared_ptr<CountingFiles> files;
    int builds = 0;
};

} // namespace

TEST_F(LoaderTest, LoadsOnceAndMakesNewObjectsFromTheLoadedCode) {
    auto plugins = open();
    SceneLoader loader(*plugins);
    const fs::path bundle = copyOf("tiny", "tiny");
    const ScenePlugin plugin = files->open(bundle);
    // The test's own open was counted too; from zero, the 1 expected below is the loader's alone.
    files->opened = 0;

    auto first = loader.makeRenderer(plugin);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(files->opened, 1) << "verified again right before loading";
    EXPECT_TRUE(plugins->attempted().count(Theme{"tiny"}));
    const VeltraneSceneGPU none{sizeof(VeltraneSceneGPU), nullptr, nullptr, nullptr, nullptr};
    // An empty optional means success; a refusal comes back as its text.
    EXPECT_EQ(first->prepare("{}", none), std::nullopt);
    EXPECT_EQ(first->prepare("", none), "The tiny scene needs a state.");

    // The second object comes from the loaded class: no verification, no file access at all.
    fs::remove_all(bundle);
    auto second = loader.makeRenderer(plugin);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second.get(), first.get());
    EXPECT_EQ(files->opened, 1);

    // Another build of the loaded scene is refused before any file is read.
    const ScenePlugin rebuild = files->open(copyOf("tiny-rebuild", "tiny"));
    // With equal signatures the two builds would count as the same one, and the refusals below
    // would prove nothing.
    ASSERT_NE(rebuild.signature(), plugin.signature());
    files->opened = 0;
    EXPECT_EQ(failureText([&] { loader.makeRenderer(rebuild); }), differentBuild);
    EXPECT_EQ(failureText([&] { plugins->checkLoaded(rebuild); }), differentBuild);
    EXPECT_EQ(files->opened, 0);
}

TEST_F(LoaderTest, BundleReplacedAfterVerificationIsNotLoaded) {
    auto plugins = open();
    SceneLoader loader(*plugins);
    const fs::path bundle = copyOf("tiny", "tiny");
    const ScenePlugin plugin = files->open(bundle);
    // Another validly signed build takes the bundle's place.
    fs::remove_all(bundle);
    // The old folder has to be gone first, because a plain recursive copy fails on files that
    // already exist.
    fs::copy(tinyScenes / "tiny-rebuild/tiny.ombrelscene", bundle, fs::copy_options::recursive);
    EXPECT_EQ(failureText([&] { loader.makeRenderer(plugin); }), changed);
    // The refusal came before any code was asked for, so the theme stays unmarked, unlike in the
    // test below.
    EXPECT_FALSE(plugins->attempted().count(Theme{"tiny"}));
}

TEST_F(LoaderTest, RefusedCodeGivesTheRendererSentenceAndMarksTheSceneAttempted) {
    struct Row {
        const char *name;
        const char *folder, *id, *logged;
    } rows[] = {
        {"unknown ABI version", "wrong-abi", "tinywrongabi", "Veltrane host: tinywrongabi refused: ABI version 99, host knows 1"},
        {"no such entry", "no-entry", "tinynoentry", "Veltrane host: tinynoentry refused: no principal class NoSuchEntry"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        auto plugins = open();
    SceneLoader loader(*plugins);
        const ScenePlugin plugin = files->open(copyOf(row.folder, row.id));
        // Capturing starts after the bundle is opened, because the lines are compared as a
        // complete list and an extra one would fail the row.
        LogCapture log;
        EXPECT_EQ(failureText([&] { loader.makeRenderer(plugin); }), rendererFailed);
        EXPECT_EQ(log.lines(), std::vector<std::string>{row.logged});
        EXPECT_TRUE(plugins->attempted().count(Theme{row.id}));

        // Its code was asked for: a new revision of it waits for the next launch.
        plugins->install(copyOf(row.folder, row.id), Theme{row.id}, 1);
        // A load that failed counts as much as one that worked: the attempted mark alone sends the
        // install to the pending updates.
        EXPECT_TRUE(plugins->pendingUpdates().count(Theme{row.id}));
        EXPECT_FALSE(plugins->installed().count(Theme{row.id}));
    }
}
