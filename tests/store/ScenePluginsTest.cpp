/*
 * Exercises the scene store on real files in a temporary folder, with an application and scene
 * bundles signed by a test authority. The store tests drive ScenePlugins through install, confirm
 * and restore, and open it again on the same folder to play the next launch. Each downloaded scene
 * has a folder under .downloads that holds one UUID-named folder per revision and a current.json
 * naming the current, previous and failed revisions. Expectations read that index and the folder
 * list back from disk and compare them with what the open store reports, so the two views must
 * agree.
 */
#include "Veltrane/store/ScenePlugins.hpp"

#include "base/BeachFailure.hpp"
#include "base/StrictJson.hpp"
#include "platform/log/Log.hpp"
#include "tests/store/SceneBundleFixture.hpp"
#include "tests/support/TestSupport.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace veltrane;
using namespace veltrane::testing;
namespace fs = std::filesystem;

namespace {

// Compared as whole sentences, so a change of wording in the store has to be made here too.
const std::string outOfDate = "This scene download is out of date.";
const std::string differentScene = "The downloaded file contains a different scene.";

// The id doubles as the folder name under .downloads and as the stem of the bundle name,
// meadow.ombrelscene.
const Theme meadow{"meadow"};

// The store's file work with switches to make single steps fail, and a count of verifications.
class TestFiles : public ScenePluginFiles {
public:
    using ScenePluginFiles::ScenePluginFiles;
    // Makes an atomic write throw before it touches the file, so an existing current.json keeps
    // its old content.
    bool failWrites = false;
    int opened = 0;

    // The default argument counts only for calls through a TestFiles; a call through the base
    // class uses the default declared there.
    ScenePlugin open(const fs::path &bundle,
                     ScenePlugin::ResourceBytes resources = ScenePlugin::ResourceBytes::dropped) override {
        ++opened;
        return ScenePluginFiles::open(bundle, resources);
    }
    void writeAtomically(const fs::path &file, std::string_view bytes) override {
        if (failWrites)
            throw fs::filesystem_error("write", file, std::make_error_code(std::errc::io_error));
        ScenePluginFiles::writeAtomically(file, bytes);
    }
};

// Returns the permission bits including setuid, setgid and sticky, and 0 when the path cannot be
// read, so a missing folder fails a comparison with 0700. A symbolic link is not followed.
unsigned modeOf(const fs::path &path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// An application signed by a team of its own, a store folder, and signed builds of scenes to install.
class StoreTest : public ::testing::Test {
protected:
    // Members are initialised in the order written: root comes first because trust and store take
    // their paths from it, and authority precedes the team it issues. Destruction runs backwards,
    // so root outlives the rest.
    TemporaryFolder root;
    SigningAuthority authority;
    SigningTeam team = authority.team("TEAM123456", SigningTier::development);
    SigningTrust trust = makeApplication(root.path() / "Veltrane.app", authority, &team);
    // Shared by every store a test opens, so a switch set before open() already applies while the
    // constructor scans the folder.
    std::shared_ptr<TestFiles> files = std::make_shared<TestFiles>(trust);
    fs::path store = root.path() / "ProScenes";
    int builds = 0;

    // Builds a new store that scans the folder again. In an assignment such as plugins = open(),
    // the new store is complete before the old one is destroyed.
    std::unique_ptr<ScenePlugins> open(std::optional<fs::path> builtIn = std::nullopt) {
        return std::make_unique<ScenePlugins>(store, builtIn, true, files);
    }
    // A freshly unpacked bundle of `id`, as an archive download leaves it.
    fs::path unpacked(const std::string &id) {
        // The counter gives every build a parent folder of its own, unpacked/1, then unpacked/2,
        // so several builds of one id do not collide.
        return makeScene(root.path() / "unpacked" / std::to_string(++builds), id, team);
    }
    // Reads the file rather than asking the open store, so it shows what the next launch will
    // find. It throws when the content does not decode.
    DownloadIndex index(const Theme &id) {
        return DownloadIndex::decode(readFile(store / ".downloads" / id.rawValue / "current.json"));
    }
    // Counts directories only, which leaves out current.json. The names are sorted because
    // directory iteration has no defined order and the lists are compared as a whole. The scene's
    // folder must exist, or the iterator throws.
    std::vector<std::string> revisionFolders(const Theme &id) {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(store / ".downloads" / id.rawValue))
            if (entry.is_directory())
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Puts a loose bundle directly in the store folder, outside .downloads and without an index.
    // Tests place it before open(), since the scan happens there.
    fs::path legacy(const std::string &id) { return makeScene(store, id, team); }
};

} // namespace

TEST(DownloadIndex, EncodesCompactlyAndDecodesStrictly) {
    const auto folder = *FolderId::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(folder.text(), "0F8FAD5B-D9CB-469F-A165-70867728950E") << "written in upper case";
    const DownloadIndex index{Download{6, folder}, std::nullopt, 5};
    // Keys come out in alphabetical order, and the absent previous revision is left out instead of
    // being written as null.
    EXPECT_EQ(index.encode(), R"({"current":{"folder":"0F8FAD5B-D9CB-469F-A165-70867728950E","revision":6},)"
                              R"("failedRevision":5})");
    EXPECT_EQ(DownloadIndex::decode(index.encode()), index);
    // All three fields are optional, so an empty object is a valid index that names no revision.
    EXPECT_EQ(DownloadIndex::decode("{}"), DownloadIndex{});

    // One bad value fails the whole decode. The braces and the X in place of the first hyphen are
    // spellings a lenient UUID parser could let through.
    for (const char *bad : {R"({"current":{"revision":1,"folder":"not-a-uuid"}})",
                            R"({"current":{"revision":1,"folder":"{0F8FAD5B-D9CB-469F-A165-70867728950E}"}})",
                            R"({"current":{"revision":1,"folder":"0F8FAD5BXD9CB-469F-A165-70867728950E"}})",
                            R"({"current":{"revision":1.5,"folder":"0F8FAD5B-D9CB-469F-A165-70867728950E"}})",
                            R"({"current":{"folder":"0F8FAD5B-D9CB-469F-A165-70867728950E"}})", "[]"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(DownloadIndex::decode(bad), veltrane::json::JsonError);
    }
}

TEST_F(StoreTest, InstallsRestoresAndConfirmsRevisions) {
    auto plugins = open();
    EXPECT_TRUE(plugins->installed().empty());
    EXPECT_FALSE(fs::exists(store)) << "nothing is created before the first install";

    // A confirmed 4, then 5 and 6 without confirmation: 4 stays the rollback target.
    plugins->install(unpacked("meadow"), meadow, 4);
    plugins->confirmRevision(meadow);
    // Keeps the folder together with the number, because one revision number can be installed
    // twice into different folders.
    const auto four = index(meadow).current;
    plugins->install(unpacked("meadow"), meadow, 5);
    plugins->install(unpacked("meadow"), meadow, 6);
    EXPECT_EQ(index(meadow).current->revision, 6);
    EXPECT_EQ(index(meadow).previous, four);
    // 4, 5 and 6 each still have a folder, although the index names only 4 and 6.
    EXPECT_EQ(revisionFolders(meadow).size(), 3u) << "replaced revisions stay until a confirmation";
    EXPECT_EQ(plugins->installedRevision(meadow), 6);
    ASSERT_TRUE(plugins->installed().count(meadow));

    // 6 fails: back to 4, marked failed, effective at the next launch.
    QSignalSpy pending(plugins.get(), &ScenePlugins::pendingUpdatesChanged);
    plugins->restore(meadow);
    // The previous revision moves into current, previous becomes empty and the dropped number is
    // recorded: 6 with 4 behind it turns into 4 with 6 failed.
    EXPECT_EQ(index(meadow), (DownloadIndex{four, std::nullopt, 6}));
    EXPECT_EQ(plugins->pendingUpdates(), std::set<Theme>{meadow});
    EXPECT_EQ(pending.count(), 1);

    // While pending, confirm and restore do nothing.
    const auto folders = revisionFolders(meadow);
    // Until the next launch 6 is still what runs while the index already names 4, so a
    // confirmation now would vouch for a revision that has not run.
    plugins->confirmRevision(meadow);
    plugins->restore(meadow);
    EXPECT_EQ(revisionFolders(meadow), folders);
    EXPECT_EQ(index(meadow), (DownloadIndex{four, std::nullopt, 6}));

    // Only revisions above the failed one are offered again, yet install is bounded by the current one.
    for (std::int64_t revision : {4, 5, 6})
        EXPECT_FALSE(plugins->needsUpdate(meadow, revision)) << revision;
    EXPECT_TRUE(plugins->needsUpdate(meadow, 7));
    // Without a download there is no current or failed revision to compare with, so even 1 counts
    // as an update.
    EXPECT_TRUE(plugins->needsUpdate(Theme{"unknown"}, 1));

    // The next launch reads the index alone: 4 runs. An install of 5 clears the failed revision, and its
    // confirmation keeps only its own folder and current.json.
    plugins = open();
    EXPECT_TRUE(plugins->pendingUpdates().empty());
    EXPECT_EQ(plugins->installed().at(meadow).bundle().path(),
              store / ".downloads/meadow" / four->folder.text() / "meadow.ombrelscene");
    plugins->install(unpacked("meadow"), meadow, 5);
    EXPECT_EQ(index(meadow).failedRevision, std::nullopt);
    EXPECT_EQ(index(meadow).previous, four);
    plugins->confirmRevision(meadow);
    // Current is taken from the index itself, so this checks that previous and failedRevision are
    // both empty.
    EXPECT_EQ(index(meadow), (DownloadIndex{index(meadow).current, std::nullopt, std::nullopt}));
    EXPECT_EQ(revisionFolders(meadow), std::vector<std::string>{index(meadow).current->folder.text()});
    EXPECT_TRUE(fs::exists(store / ".downloads/meadow/current.json"));

    // Reinstalling the current revision number goes into a new folder.
    const auto before = index(meadow).current;
    // Install accepts a number equal to the current one and refuses only lower ones, although
    // needsUpdate would not offer it.
    plugins->install(unpacked("meadow"), meadow, 5);
    EXPECT_EQ(index(meadow).current->revision, 5);
    EXPECT_NE(index(meadow).current->folder, before->folder);
}

TEST_F(StoreTest, RefusesInstallsThatAreOutOfDateOrUnsafe) {
    auto plugins = open();
    plugins->install(unpacked("meadow"), meadow, 4);
    struct Row {
        const char *name;
        std::string id;
        std::int64_t revision;
    } rows[] = {
        {"revision 0", "meadow", 0},
        {"revision 10,000,000", "meadow", 10'000'000},
        {"lower than the current revision", "meadow", 3},
        {"a built-in id in another case", "BEACH", 1},
        {"a built-in id", "forest", 1},
        {"an id that walks out of the store", "../meadow", 5},
        {"an id with a slash", "a/b", 5},
        {"an empty id", "", 5},
    };
    // Every row hands over the same valid meadow bundle, so the refusal has to come from the id or
    // the number. The rows with bad paths use 5, above the installed 4, so that the number is not
    // the reason.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(failureText([&] { plugins->install(unpacked("meadow"), Theme{row.id}, row.revision); }), outOfDate);
    }
    EXPECT_EQ(index(meadow).current->revision, 4);
    EXPECT_EQ(revisionFolders(meadow).size(), 1u);
    // Joined to .downloads, the id ../meadow would resolve to this path.
    EXPECT_FALSE(fs::exists(store / "meadow")) << "nothing outside .downloads";
}

TEST_F(StoreTest, FailedInstallLeavesNothingBehind) {
    auto plugins = open();
    plugins->install(unpacked("meadow"), meadow, 1);
    const auto before = index(meadow);

    // A bundle of another scene under this id.
    EXPECT_EQ(failureText([&] { plugins->install(unpacked("orchard"), meadow, 2); }), differentScene);
    // An altered bundle.
    const fs::path altered = unpacked("meadow");
    // The byte changes after signing, so the content no longer matches the signature. Only the
    // failure is checked, not its wording.
    changeOneByte(altered / "Contents/Resources/Scene.json");
    EXPECT_NE(failureText([&] { plugins->install(altered, meadow, 2); }), "no failure");
    // The index cannot be written.
    files->failWrites = true;
    // The bundle itself is good here. Whatever was put in place for revision 2 has to go again
    // when its index cannot be written.
    EXPECT_NE(failureText([&] { plugins->install(unpacked("meadow"), meadow, 2); }), "no failure");
    files->failWrites = false;

    EXPECT_EQ(index(meadow), before);
    // The open store must still hold the old index in memory too, not only on disk.
    EXPECT_EQ(plugins->downloads().at(meadow), before);
    EXPECT_EQ(revisionFolders(meadow), std::vector<std::string>{before.current->folder.text()});
}

TEST_F(StoreTest, RestoreFallsBackToTheLooseBundleThenToNothing) {
    // Single(2) with a loose bundle: the rollback candidate is the loose bundle.
    {
        auto plugins = open();
        plugins->install(unpacked("meadow"), meadow, 2);
        plugins->confirmRevision(meadow);
    }
    legacy("meadow");
    auto plugins = open();
    plugins->restore(meadow);
    // No earlier download exists, so current becomes empty and 2 is recorded as failed; the empty
    // current is what lets the loose bundle show.
    EXPECT_EQ(index(meadow), (DownloadIndex{std::nullopt, std::nullopt, 2}));
    EXPECT_TRUE(plugins->pendingUpdates().count(meadow));

    // The next launch shows the loose bundle; a confirmation then removes every revision folder but keeps
    // the loose bundle.
    plugins = open();
    EXPECT_EQ(plugins->installed().at(meadow).bundle().path(), store / "meadow.ombrelscene");
    plugins->confirmRevision(meadow);
    EXPECT_TRUE(revisionFolders(meadow).empty());
    EXPECT_TRUE(fs::exists(store / "meadow.ombrelscene"));

    // Without a previous revision or a loose bundle, a restore changes nothing.
    const Theme orchard{"orchard"};
    plugins->install(unpacked("orchard"), orchard, 1);
    const auto before = index(orchard);
    plugins->restore(orchard);
    EXPECT_EQ(index(orchard), before);
    EXPECT_FALSE(plugins->pendingUpdates().count(orchard));

    // A restore whose index cannot be written logs and changes nothing.
    plugins->install(unpacked("orchard"), orchard, 2);
    const auto unconfirmed = index(orchard);
    files->failWrites = true;
    LogCapture log;
    plugins->restore(orchard);
    files->failWrites = false;
    ASSERT_EQ(log.lines().size(), 1u);
    // Searching at position 0 only makes this a prefix test; the text of the write error that
    // follows is left open.
    EXPECT_EQ(log.lines()[0].rfind("Veltrane couldn’t restore scene orchard: ", 0), 0u) << log.lines()[0];
    EXPECT_EQ(index(orchard), unconfirmed);
    EXPECT_FALSE(plugins->pendingUpdates().count(orchard));
}

TEST_F(StoreTest, LaunchRollsBackAFailingCurrentRevision) {
    {
        auto plugins = open();
        plugins->install(unpacked("meadow"), meadow, 1);
        plugins->confirmRevision(meadow);
        plugins->install(unpacked("meadow"), meadow, 2);
    }
    const auto one = index(meadow).previous;
    const auto two = index(meadow).current;
    // Breaks the installed copy of revision 2, so its verification fails at the next open.
    changeOneByte(store / ".downloads/meadow" / two->folder.text() / "meadow.ombrelscene/Contents/MacOS/meadow.so");

    // Has to exist before open(), because the scan and its logging happen in the constructor.
    LogCapture log;
    auto plugins = open();
    EXPECT_TRUE(log.lines().empty()) << "a failed current revision is rolled back silently";
    EXPECT_EQ(index(meadow), (DownloadIndex{one, std::nullopt, 2}));
    EXPECT_EQ(plugins->installed().at(meadow).bundle().path(),
              store / ".downloads/meadow" / one->folder.text() / "meadow.ombrelscene");
    // A rollback at launch takes effect at once, so nothing is pending, unlike after restore() in
    // a running store.
    EXPECT_TRUE(plugins->pendingUpdates().empty());
}

TEST_F(StoreTest, ConfirmKeepsTheFallbackWhenTheCurrentRevisionIsNotWhatRuns) {
    // A launch whose current revision fails and whose rollback cannot be written keeps running the loose
    // bundle. Confirming must not then delete that loose bundle and keep the broken revision.
    {
        auto plugins = open();
        plugins->install(unpacked("meadow"), meadow, 1);
        plugins->confirmRevision(meadow);
    }
    legacy("meadow");
    const auto current = index(meadow).current;
    changeOneByte(store / ".downloads/meadow" / current->folder.text() / "meadow.ombrelscene/Contents/Resources/Scene.json");

    // Set before open() because the rollback is written during the scan, and cleared right after
    // it so that a wrong write by the confirmation below would succeed and be noticed.
    files->failWrites = true;
    LogCapture log;
    auto plugins = open();
    files->failWrites = false;
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("Veltrane Pro scene meadow: ", 0), 0u) << log.lines()[0];
    EXPECT_EQ(plugins->installed().at(meadow).bundle().path(), store / "meadow.ombrelscene");

    plugins->confirmRevision(meadow);
    EXPECT_TRUE(fs::exists(store / "meadow.ombrelscene"));
    // The index still names this revision, so its folder stays as well.
    EXPECT_EQ(revisionFolders(meadow), std::vector<std::string>{current->folder.text()});
}

TEST_F(StoreTest, ScanPrecedenceAndNames) {
    // A loose bundle, a downloaded revision and a built-in bundle of one id: the built-in one wins.
    const fs::path builtIn = root.path() / "PlugIns";
    makeScene(builtIn, "meadow", team);
    {
        auto plugins = open();
        plugins->install(unpacked("meadow"), meadow, 1);
    }
    legacy("meadow");
    // The temporary store lives until the end of the full expression, so the references into it
    // hold for the comparison.
    EXPECT_EQ(open(builtIn)->installed().at(meadow).bundle().path(), builtIn / "meadow.ombrelscene");
    // Two steps up from the bundle skip the revision folder, whose UUID differs with each install.
    EXPECT_EQ(open()->installed().at(meadow).bundle().path().parent_path().parent_path(),
              store / ".downloads/meadow") << "a download wins over a loose bundle";

    // Loose bundles: named by another id (also only in case) or hidden are not listed, silently; a
    // broken one logs its file name and the sentence.
    fs::rename(makeScene(root.path() / "x", "orchard", team), store / "Orchard.ombrelscene");
    fs::rename(makeScene(root.path() / "y", "grove", team), store / "elsewhere.ombrelscene");
    fs::rename(makeScene(root.path() / "z", "hidden", team), store / ".hidden.ombrelscene");
    fs::create_directories(store / "empty.ombrelscene");
    // A folder of .downloads named like a built-in scene is skipped.
    fs::create_directories(store / ".downloads/Forest");
    // Reading this index would add a log line, so the single line expected below shows that the
    // folder was skipped, even with its capital F.
    writeFile(store / ".downloads/Forest/current.json", "not even JSON");
    LogCapture log;
    auto plugins = open();
    EXPECT_EQ(plugins->installed().size(), 1u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "Veltrane scene empty.ombrelscene: The scene signature is invalid or does not match "
                               "this copy of Veltrane."});
}

TEST_F(StoreTest, UnreadableIndexLogsAndSkipsTheScene) {
    {
        auto plugins = open();
        plugins->install(unpacked("meadow"), meadow, 1);
    }
    writeFile(store / ".downloads/meadow/current.json",
              R"({"current":{"revision":1,"folder":"not a uuid"}})");
    LogCapture log;
    auto plugins = open();
    // The JSON is well formed and only the folder value is wrong. The scene is then left out
    // altogether, although its bundle is still on disk.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Veltrane Pro scene meadow: folder: expected a UUID"});
    EXPECT_FALSE(plugins->downloads().count(meadow));
    EXPECT_FALSE(plugins->installed().count(meadow));
}

TEST_F(StoreTest, LaunchRemovesRevisionFoldersOfAFirstInstallThatNeverWroteItsIndex) {
    const std::string orphan = "0E1D5C1A-6A52-4F43-9A3B-2C4D5E6F7A8B";
    const struct {
        const char *name;
        std::optional<std::string> index; // absent: no current.json
        bool orphanKept;
    } rows[] = {
        {"no index", std::nullopt, false},
        {"an index that cannot be read", R"({"current":)", true},
        {"an index naming no revision", R"({})", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from an empty store, so folders kept by one row cannot affect the next.
        fs::remove_all(store);
        const fs::path scene = store / ".downloads/meadow";
        makeScene(scene / orphan, "meadow", team); // a whole copy
        fs::create_directories(scene / "1A2B3C4D-0000-4000-8000-00000000000a/meadow.ombrelscene/Contents"); // half a copy
        fs::create_directories(scene / "notes");
        writeFile(scene / "readme", "kept");
        if (row.index)
            writeFile(scene / "current.json", *row.index);
        LogCapture log;
        auto plugins = open();
        EXPECT_FALSE(plugins->installed().count(meadow));
        // Only a missing index shows that no install ever finished. An index that is unreadable or
        // names nothing keeps the folders.
        EXPECT_EQ(fs::exists(scene / orphan), row.orphanKept);
        EXPECT_EQ(fs::exists(scene / "1A2B3C4D-0000-4000-8000-00000000000a"), row.orphanKept) << "read in either case";
        EXPECT_TRUE(fs::exists(scene / "notes")) << "only folders named by a UUID are revisions";
        EXPECT_TRUE(fs::exists(scene / "readme"));
    }
    // The scene installs afresh afterwards.
    auto plugins = open();
    // The last row left an empty index and both revision folders in place, so this install starts
    // from an index without a current revision.
    plugins->install(unpacked("meadow"), meadow, 1);
    EXPECT_TRUE(plugins->installed().count(meadow));
}

TEST_F(StoreTest, CreatesPrivateFoldersWhateverTheUmask) {
    // With a mask of 0, folders made with default permissions would end up 0777, so that row needs
    // the mode to be set explicitly.
    for (mode_t mask : {mode_t(0), mode_t(077)}) {
        SCOPED_TRACE(mask);
        fs::remove_all(store);
        const mode_t old = umask(mask);
        auto plugins = open();
        plugins->install(unpacked("meadow"), meadow, 1);
        // The mask belongs to the whole process, so the old one is put back before the checks.
        umask(old);
        const fs::path revision = store / ".downloads/meadow" / index(meadow).current->folder.text();
        for (const fs::path &folder : {store, store / ".downloads", store / ".downloads/meadow", revision})
            EXPECT_EQ(modeOf(folder), 0700u) << folder;
    }
}
