/*
 * Runs downloadArchive against a local HTTP store and checks both how each attempt ends and what
 * it leaves on disk. SetUp publishes a ZIP and records its digest in the scene; download then
 * wraps the call in a closure, which support::complete runs to its end and support::begin leaves
 * under way for the cancellation test. Faults set on the server change its answer for the
 * archive's path. Endings are compared as text, and the private work folder must be empty once an
 * attempt has failed or its archive has been released.
 */
#include "Veltrane/catalog/ArchiveDownload.hpp"

#include "platform/bundle/AppFolders.hpp"
#include "platform/codesign/SigningKeys.hpp"
#include "platform/network/UrlSession.hpp"
#include "tests/catalog/CatalogTesting.hpp"
#include "tests/support/ZipWriter.hpp"
#include "tools/veltrane-dev-store/DevStoreServer.hpp"

#include <gtest/gtest.h>

using namespace veltrane;
using devstore::DevStoreServer;
using devstore::Fault;
namespace support = veltrane::testing;
namespace fs = std::filesystem;

namespace {

// These sentences are compared exactly, typographic apostrophes included. Endings without a
// sentence of their own appear as code names such as badServerResponse.
const std::string notReady = "This scene isn’t ready to download. Check for scene updates and try again.";
const std::string unconfigured = "Scene downloads aren’t available in this build of Veltrane.";
const std::string unavailable = "This scene isn’t available from the store.";
const std::string maintenance = "The scene store is down for maintenance. Try again later.";
const std::string tooLarge = "The scene ZIP is too large to install.";
const std::string digestDiffers = "The download doesn’t match the published scene. Check for scene updates and try again.";
// Bundle sea, scene dune and revision 4 must agree with the file SetUp writes, the scene it builds
// and the bundle id that download passes; faults are also set under this path.
const QString archivePath = "/v3/bundles/sea/scenes/dune/4";

// A store over HTTP serving one scene's archive (the download takes any origin; https is the store
// configuration's rule), on the real disk so that unpacked files keep their attributes.
class ArchiveDownloadTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse. TMPDIR is therefore changed before
    // the other members exist and restored after they are gone, and the server ends before the
    // home that holds its store.
    support::ScopedEnvironment temporaryRoot{"TMPDIR", VELTRANE_TEST_DISK_FOLDER};
    support::TemporaryHome home;
    fs::path store = home.path() / "store";
    DevStoreServer server{store};
    UrlSession session;
    SceneStoreConfiguration configuration;
    ProScene scene;

    void SetUp() override {
        // Eight files of 1 MiB, each filled with its own letter: r0 holds a and r7 holds h.
        std::vector<support::ZipEntry> entries{support::ZipEntry::folder("dune.ombrelscene/")};
        for (int i = 0; i < 8; ++i)
            entries.push_back(support::ZipEntry::file("dune.ombrelscene/Contents/Resources/r" + std::to_string(i),
                                                      std::string(1 << 20, char('a' + i))));
        // The same bytes are published and hashed, so the digest in the scene matches what the
        // server sends. The file is in place before the server listens, and the base URL is read
        // only after that.
        const std::string zip = support::zipArchive(entries);
        fs::create_directories(store / "v3/bundles/sea/scenes/dune");
        support::writeFile(store / "v3/bundles/sea/scenes/dune/4", zip);
        server.listen();
        configuration.downloadURL = server.baseUrl().toString().toStdString();
        scene = ProScene{"dune", "Dune", 1, 1, 4, toHex(sha256(zip))};
    }
    // The closure copies the configuration, scene and token, so temporaries such as std::nullopt
    // may be gone when it runs. The session is reached through this, which ties the closure to the
    // fixture's lifetime. Copies of a token must share their state, because a test cancels its own
    // copy.
    auto download(std::optional<SceneStoreConfiguration> config, const ProScene &wanted, async::CancellationToken token = {}) {
        return [=, this] { return downloadArchive(wanted, "sea", config, session, token); };
    }
    bool nothingLeft() { return fs::is_empty(privateWorkFolder()); }
};

TEST_F(ArchiveDownloadTest, DownloadsAndUnpacksIntoAPrivateFolder) {
    auto ending = support::complete<SceneArchive>(download(configuration, scene));
    ASSERT_EQ(ending.text, "done");
    const SceneArchive &archive = *ending.value;
    EXPECT_EQ(archive.bundle(), archive.directory() / "dune.ombrelscene");
    // r7 is the last entry of the ZIP, so its full size of 1,048,576 bytes shows that unpacking
    // reached the end.
    EXPECT_EQ(fs::file_size(archive.bundle() / "Contents/Resources/r7"), 1u << 20);
    EXPECT_EQ(server.requests(), QStringList{archivePath});
    // Only the unpacked folder is left; the downloaded file is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(privateWorkFolder()), fs::directory_iterator()), 1);
    // The archive object owns its unpacked folder, and destroying it removes the folder. The
    // reference taken above dangles from here on.
    ending.value.reset();
    EXPECT_TRUE(nothingLeft());
}

TEST_F(ArchiveDownloadTest, RefusesWhatTheProtocolDoesNotAllow) {
    // The redirect target holds the very same archive, so following a redirect would succeed with
    // a matching digest. Only refusing the redirect itself gives the expected ending.
    support::writeFile(store / "elsewhere", support::readFile(store / "v3/bundles/sea/scenes/dune/4"));
    const std::string target = server.baseUrl().resolved(QUrl("elsewhere")).toString().toStdString();
    auto refusal = [](int status, std::string code, std::size_t size) {
        return Fault{.status = status, .body = devstore::refusalBody(code, size), .contentType = "application/json"};
    };
    ProScene noDigest = scene;
    noDigest.archiveSHA256.reset();
    ProScene otherDigest = scene;
    otherDigest.archiveSHA256 = std::string(64, '0');

    // A row without a fault gets the store's normal answer. Its ending is then decided by the
    // scene: with no digest nothing is requested, while a differing digest shows only after the
    // download.
    struct Row {
        const char *name;
        std::optional<Fault> fault;
        std::string ending;
        ProScene wanted;
        bool requested = true;
    };
    // A refusal's sentence appears only if status, code, media type and size all fit:
    // scene-unavailable goes with 403 and maintenance with 503, in a JSON body of at most 2,048
    // bytes. One byte more gives badServerResponse. A 404 means a missing file whatever its body
    // says. The archive's media type is compared with case, and the size row adds 268,435,457
    // bytes, over the limit whatever the ZIP's own size.
    const std::vector<Row> rows = {
        {"no digest: no request", std::nullopt, notReady, noDigest, false},
        {"301", Fault{.status = 301, .location = target}, "badServerResponse", scene},
        {"302", Fault{.status = 302, .location = target}, "badServerResponse", scene},
        {"307", Fault{.status = 307, .location = target}, "badServerResponse", scene},
        {"404", Fault{.status = 404}, "fileDoesNotExist", scene},
        {"404 with a refusal body", refusal(404, "scene-unavailable", 100), "fileDoesNotExist", scene},
        {"generic binary type", Fault{.contentType = "application/octet-stream"}, "badServerResponse", scene},
        {"no media type", Fault{.contentType = ""}, "badServerResponse", scene},
        {"zip type in capitals", Fault{.contentType = "Application/Zip"}, "badServerResponse", scene},
        {"digest differs", std::nullopt, digestDiffers, otherDigest},
        {"refusal of 2,048 bytes", refusal(403, "scene-unavailable", 2'048), unavailable, scene},
        {"refusal of 2,049 bytes", refusal(403, "scene-unavailable", 2'049), "badServerResponse", scene},
        {"maintenance", refusal(503, "maintenance", 64), maintenance, scene},
        {"code listed for another status", refusal(503, "scene-unavailable", 64), "badServerResponse", scene},
        {"unlisted code", refusal(403, "closed", 64), "badServerResponse", scene},
        {"code as a number",
         Fault{.status = 403, .body = R"({"code":403})", .contentType = "application/json"}, "badServerResponse", scene},
        {"refusal as text", Fault{.status = 403, .body = R"({"code":"scene-unavailable"})", .contentType = "text/plain"},
         "badServerResponse", scene},
        {"500", Fault{.status = 500}, "badServerResponse", scene},
        {"declared over 268,435,456 bytes", Fault{.extraBytes = 268'435'457}, tooLarge, scene},
        {"body cut short", Fault{.truncateAfter = 1'000}, "networkConnectionLost", scene},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A fault would otherwise stay in force for later rows that set none, such as the
        // differing digest.
        server.clearFaults();
        if (row.fault)
            server.setFault(archivePath, *row.fault);
        // The server's request list grows over the whole table, so each row is judged by the
        // difference.
        const qsizetype before = server.requests().size();
        const auto ending = support::complete<SceneArchive>(download(configuration, row.wanted));
        EXPECT_EQ(ending.text, row.ending);
        EXPECT_EQ(server.requests().size(), before + (row.requested ? 1 : 0));
        EXPECT_TRUE(nothingLeft());
    }
    EXPECT_FALSE(server.requests().contains("/elsewhere"));

    // Without a store configuration nothing is asked.
    const qsizetype before = server.requests().size();
    EXPECT_EQ(support::complete<SceneArchive>(download(std::nullopt, scene)).text, unconfigured);
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(ArchiveDownloadTest, CancellingLeavesNothingBehind) {
    // While the request waits for its answer.
    server.setFault(archivePath, Fault{.hold = true});
    async::CancellationToken waiting;
    auto early = support::begin<SceneArchive>(download(configuration, scene, waiting));
    // Cancelling only after the request has arrived makes sure that the wait for an answer is what
    // gets interrupted.
    ASSERT_TRUE(support::runEventsUntil([&] { return server.requests().size() == 1; }));
    waiting.cancel();
    ASSERT_TRUE(support::runEventsUntil([&] { return early->finished(); }));
    EXPECT_EQ(early->text, "cancelled");
    EXPECT_TRUE(nothingLeft());

    // While the archive is unpacked: the call ends, and once the worker is done nothing remains. The
    // archive is large enough (32 MiB) for the unpacking to be seen under way.
    server.clearFaults();
    std::vector<support::ZipEntry> entries{support::ZipEntry::folder("dune.ombrelscene/")};
    for (int i = 0; i < 8; ++i)
        entries.push_back(support::ZipEntry::file("dune.ombrelscene/Contents/Resources/r" + std::to_string(i),
                                                  std::string(4 << 20, char('a' + i))));
    const std::string zip = support::zipArchive(entries);
    support::writeFile(store / "v3/bundles/sea/scenes/dune/4", zip);
    // Without the new digest the replaced archive would end in a mismatch, not in a cancellation.
    scene.archiveSHA256 = toHex(sha256(zip));
    async::CancellationToken unpacking;
    auto late = support::begin<SceneArchive>(download(configuration, scene, unpacking));
    // A folder with this prefix shows that unpacking has begun. Stopping on a finished call as
    // well avoids a pointless wait: if it ended too early, the comparison with "cancelled" reports
    // it.
    ASSERT_TRUE(support::runEventsUntil([&] {
        for (const auto &item : fs::directory_iterator(privateWorkFolder()))
            if (item.path().filename().string().starts_with("Veltrane-Scene-"))
                return true;
        return late->finished();
    }));
    unpacking.cancel();
    ASSERT_TRUE(support::runEventsUntil([&] { return late->finished(); }));
    EXPECT_EQ(late->text, "cancelled");
    // The call may end before the worker has cleaned up, so this waits for the empty folder, where
    // the first half could check at once.
    EXPECT_TRUE(support::runEventsUntil([&] { return nothingLeft(); }));
}

} // namespace
