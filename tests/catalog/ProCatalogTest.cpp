/*
 * Runs ProCatalog against a small HTTP store that serves files from a temporary folder, and checks
 * which scenes, previews, notices and cache files result. A test publishes a feed by writing a
 * file, opens a catalog and drives its coroutines through helpers that turn an ending into text.
 * Catalogs opened in turn within a test share one cache folder, so a later one stands for the next
 * launch. Server faults alter or hold an answer, and the request log shows whether a transfer took
 * place. The preview tests extend the same fixture with a catalog that has already been refreshed.
 */
#include "Veltrane/catalog/ProCatalog.hpp"

#include "platform/log/Log.hpp"
#include "platform/network/UrlSession.hpp"
#include "tests/catalog/CatalogTesting.hpp"
#include "tools/veltrane-dev-store/DevStoreServer.hpp"

#include <QBuffer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

using namespace veltrane;
using devstore::DevStoreServer;
using devstore::Fault;
namespace support = veltrane::testing;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using Done = std::monostate;

namespace {

// Sixty-four hexadecimal characters, the length of a SHA-256 written as text. No scene archive is
// downloaded in these tests, so it has no bytes to match.
const std::string digest(64, 'c');

// A feed whose bundle "b" lists the given scenes (each with a digest and preview revision 1).
std::string feedWith(const std::vector<std::string> &scenes, const std::string &bundleTitle = "Bundle") {
    // The JSON object keeps its keys sorted, so equal arguments give equal bytes, which
    // TheSameFeedAgainChangesNothing relies on. The sceneCount is 32 whatever the list holds:
    // feedWith({"dune"}) lists one scene of 32 and is still accepted as a feed.
    Json list = Json::array();
    for (const std::string &id : scenes)
        list.push_back({{"id", id}, {"title", "Scene " + id}, {"apiVersion", 1}, {"previewRevision", 1},
                        {"bundleRevision", 1}, {"archiveSHA256", digest}});
    return Json{{"version", 2}, {"bundles", {{{"id", "b"}, {"title", bundleTitle}, {"sceneCount", 32}, {"scenes", list}}}}}.dump();
}

std::vector<std::string> idsOf(const ProCatalog &catalog) {
    // Keeps the order of allScenes() and any repeated id, so comparing the result with a vector
    // checks order and duplicates as well as membership.
    std::vector<std::string> ids;
    for (const ProScene &scene : catalog.allScenes())
        ids.push_back(scene.id);
    return ids;
}

QByteArray jpeg(int width, int height) {
    // Pictures are encoded at run time so that a test can pick the exact pixel size, such as 2048
    // against 2049. The buffer writes into the byte array itself, so nothing has to be copied out
    // after save().
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

QByteArray png(int width, int height) {
    // Built like jpeg() but in another format. The preview tests place these bytes under a .jpg
    // name, or in an answer where a JPEG is due, to show that the content decides and not the
    // label.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void writeBytes(const fs::path &path, const QByteArray &bytes) {
    fs::create_directories(path.parent_path());
    support::writeFile(path, bytes.toStdString());
}

std::optional<fs::file_time_type> modified(const fs::path &path) {
    // The error_code overload turns a missing file into nullopt instead of an exception, so a
    // comparison in a test can fail normally rather than end the test early.
    std::error_code error;
    const auto time = fs::last_write_time(path, error);
    return error ? std::nullopt : std::optional(time);
}

// A store served over HTTP on 127.0.0.1 (the catalog takes any origin; https is the configuration's
// rule), a cache folder, and catalogs made on demand.
class ProCatalogTest : public ::testing::Test {
protected:
    // The order of these members matters: both paths are derived from the home folder and the
    // server takes the store path, so each must be initialised after what it uses. Destruction
    // runs the other way, and the home folder goes last.
    support::TemporaryHome home;
    fs::path store = home.path() / "store";
    fs::path cache = home.path() / "cache";
    DevStoreServer server{store};
    UrlSession session;
    QUrl origin;

    // The origin can be read only once the server listens. The cache folder is not created here; a
    // test that needs it before a catalog has written to it makes it itself.
    void SetUp() override {
        fs::create_directories(store / "v2");
        server.listen();
        origin = server.baseUrl();
    }
    void publish(const std::string &feed) { support::writeFile(store / "v2/catalog", feed); }
    // Each call gives a new catalog on the same cache folder. Without arguments it has a store but
    // no shipped feed, so it starts empty unless an earlier catalog or the test left a cache.
    std::unique_ptr<ProCatalog> open(std::optional<QByteArray> shipped = std::nullopt, bool withStore = true,
                                     std::optional<fs::path> resources = std::nullopt) {
        return std::make_unique<ProCatalog>(withStore ? std::optional(origin) : std::nullopt, cache, session,
                                            std::move(shipped), std::move(resources));
    }
    // "done" says that the refresh returned, not that it succeeded: a failed one ends the same way
    // and shows in unavailable(). If it does not end within the 30 seconds that complete() waits,
    // the text is empty and the comparison fails.
    std::string refresh(ProCatalog &catalog) {
        return support::complete<Done>([&] { return catalog.refresh({}); }).text;
    }
    // Counts since the server was made, so a test with a second refresh waits for 2, not for
    // another 1.
    long feedRequests() const { return server.requests().count("/v2/catalog"); }
};

TEST_F(ProCatalogTest, StartsFromTheShippedFeedThenTheStore) {
    auto catalog = open(QByteArray::fromStdString(feedWith({"dune", "reef"})));
    EXPECT_EQ(idsOf(*catalog), (std::vector<std::string>{"dune", "reef"}));
    EXPECT_FALSE(catalog->hasNewScenes()) << "every shipped scene counts as seen";
    EXPECT_FALSE(catalog->unavailable());

    // No feed at the store yet: the refresh fails and the shipped scenes stay visible.
    EXPECT_EQ(refresh(*catalog), "done");
    // The shipped feed does not make up for a store that has never answered. A feed restored from
    // the cache does, as the end of the next test shows.
    EXPECT_TRUE(catalog->unavailable());
    EXPECT_EQ(idsOf(*catalog), (std::vector<std::string>{"dune", "reef"}));
    EXPECT_FALSE(catalog->refreshing());

    // The store's first feed reaches a catalog that is not empty: its other scenes are new.
    publish(feedWith({"dune", "reef", "tide"}));
    // The counter is attached after the failed refresh, so the single change expected below
    // belongs to the feed that was applied.
    int changes = 0;
    catalog->onChange = [&] { ++changes; };
    EXPECT_EQ(refresh(*catalog), "done");
    EXPECT_FALSE(catalog->unavailable());
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(catalog->hasNewScenes());
    EXPECT_TRUE(catalog->isNewScene("tide"));
    EXPECT_FALSE(catalog->isNewScene("dune"));
    EXPECT_TRUE(fs::exists(cache / "catalog.json"));
}

TEST_F(ProCatalogTest, TheFirstStoreFeedOfAnEmptyCatalogMarksNothingNew) {
    // With neither a shipped feed nor a cache there is nothing to compare with, so the first feed
    // becomes the baseline: "dune" is not new. The second feed adds "reef", which is.
    auto catalog = open();
    publish(feedWith({"dune"}));
    EXPECT_EQ(refresh(*catalog), "done");
    EXPECT_FALSE(catalog->hasNewScenes());
    publish(feedWith({"dune", "reef"}));
    EXPECT_EQ(refresh(*catalog), "done");
    EXPECT_TRUE(catalog->isNewScene("reef"));
    EXPECT_FALSE(catalog->isNewScene("dune"));

    // The next launch restores feed, bundles and seen marks from the cache; a failing refresh then
    // leaves the catalog available.
    catalog.reset();
    fs::remove(store / "v2/catalog");
    // The shipped feed has a scene of its own as a telltale: were it preferred to the cache, the
    // ids would read "shipped" instead of "dune" and "reef".
    auto next = open(QByteArray::fromStdString(feedWith({"shipped"})));
    EXPECT_EQ(idsOf(*next), (std::vector<std::string>{"dune", "reef"}));
    EXPECT_TRUE(next->isNewScene("reef"));
    EXPECT_EQ(refresh(*next), "done");
    EXPECT_FALSE(next->unavailable());
    EXPECT_EQ(idsOf(*next), (std::vector<std::string>{"dune", "reef"}));
}

TEST_F(ProCatalogTest, ReadsOnlyACacheOfAcceptableSize) {
    const std::string feed = feedWith({"dune"});
    auto cacheOfSize = [&](std::size_t size) {
        Json value = {{"feed", QByteArray::fromStdString(feed).toBase64().toStdString()}, {"seen", Json::array()},
                      {"padding", ""}};
        // The object is measured with empty padding and then filled up: if it takes 400 bytes, a
        // request for 524,288 adds 523,888 letters. The letter needs no JSON escape, so each adds
        // one byte. The size asked for must not be below the unpadded size, or the unsigned
        // subtraction wraps round.
        value["padding"] = std::string(size - value.dump().size(), 'p');
        return value.dump();
    };
    struct Row {
        const char *name;
        std::string bytes;
        bool restored;
    };
    // The limit of 524,288 bytes is inclusive, and an extra key such as the padding does no harm.
    // The last row holds well-formed JSON and Base64 around "{}", so a stored feed is validated
    // again when it is restored.
    const std::vector<Row> rows = {
        {"0 bytes", "", false},
        {"524,288 bytes", cacheOfSize(524'288), true},
        {"524,289 bytes", cacheOfSize(524'289), false},
        {"feed not Base64", R"({"feed":"%%%","seen":[]})", false},
        {"seen missing", Json{{"feed", QByteArray::fromStdString(feed).toBase64().toStdString()}}.dump(), false},
        {"feed no longer valid", Json{{"feed", QByteArray("{}").toBase64().toStdString()}, {"seen", Json::array()}}.dump(), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        support::writeFile(cache / "catalog.json", row.bytes);
        // No refresh follows, so the ids come from the constructor alone: "dune" can only be from
        // the cache and "shipped" only from the fallback.
        auto catalog = open(QByteArray::fromStdString(feedWith({"shipped"})));
        EXPECT_EQ(idsOf(*catalog), row.restored ? std::vector<std::string>{"dune"} : std::vector<std::string>{"shipped"});
    }
    // Without a store the cache is not even read.
    support::writeFile(cache / "catalog.json", cacheOfSize(1'000));
    // The file is well under the size limit and its feed is valid, so the empty list is due to the
    // absent store and not to a refused cache.
    EXPECT_TRUE(idsOf(*open(std::nullopt, false)).empty());
}

TEST_F(ProCatalogTest, RefusesAnswersOutsideTheProtocol) {
    const std::string good = feedWith({"dune"});
    // A redirect that was followed would find a valid feed here. The row would then show "dune",
    // and the check after the loop would find the request.
    support::writeFile(store / "elsewhere", good);
    struct Row {
        const char *name;
        Fault fault;
    };
    // Each row goes wrong in one respect. "Application/JSON" is refused although only the case
    // differs, so the media type is compared exactly. The oversized row adds 131,073 minus the
    // feed's own length, which makes 131,073 bytes in all. The endless answer has to be cut off by
    // the catalog, since the server does not finish it.
    const std::vector<Row> rows = {
        {"304", Fault{.status = 304}},
        {"204", Fault{.status = 204}},
        {"redirect", Fault{.status = 302, .location = origin.resolved(QUrl("elsewhere")).toString().toStdString()}},
        {"plain text", Fault{.contentType = "text/plain"}},
        {"JSON in capitals", Fault{.contentType = "Application/JSON"}},
        {"empty body", Fault{.body = ""}},
        {"131,073 bytes", Fault{.body = good, .extraBytes = 131'073 - good.size()}},
        {"endless", Fault{.endless = true}},
        {"not a feed", Fault{.body = "{\"version\":2}"}},
        {"404", Fault{.status = 404}},
    };
    publish(good);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        server.setFault("/v2/catalog", row.fault);
        auto catalog = open(QByteArray::fromStdString(feedWith({"shipped"})));
        // The spy is attached after construction, so showing the shipped feed is not counted and
        // the expected number is zero.
        QSignalSpy changes(catalog.get(), &ProCatalog::bundlesChanged);
        EXPECT_EQ(refresh(*catalog), "done");
        EXPECT_TRUE(catalog->unavailable());
        EXPECT_EQ(idsOf(*catalog), std::vector<std::string>{"shipped"});
        EXPECT_EQ(changes.count(), 0);
        EXPECT_FALSE(fs::exists(cache / "catalog.json"));
    }
    EXPECT_FALSE(server.requests().contains("/elsewhere"));
}

TEST_F(ProCatalogTest, OneRefreshAtATime) {
    publish(feedWith({"dune"}));
    server.setFault("/v2/catalog", Fault{.hold = true});
    auto catalog = open();
    QSignalSpy refreshing(catalog.get(), &ProCatalog::refreshingChanged);
    // QCoro tasks start running when they are called, so the first refresh is under way before the
    // second call is made and the second finds it there.
    auto first = support::begin<Done>([&] { return catalog->refresh({}); });
    auto second = support::begin<Done>([&] { return catalog->refresh({}); });
    ASSERT_TRUE(support::runEventsUntil([&] { return feedRequests() == 1; }));
    EXPECT_TRUE(catalog->refreshing());
    EXPECT_FALSE(first->finished());
    EXPECT_FALSE(second->finished());
    server.release("/v2/catalog");
    ASSERT_TRUE(support::runEventsUntil([&] { return first->finished() && second->finished(); }));
    // Counted again after both callers have ended: the earlier wait stops as soon as one request
    // has arrived and would not notice a later one.
    EXPECT_EQ(feedRequests(), 1);
    EXPECT_EQ(idsOf(*catalog), std::vector<std::string>{"dune"});
    EXPECT_EQ(refreshing.count(), 2) << "on, then off";

    // A joining caller that gives up does not end the refresh.
    server.setFault("/v2/catalog", Fault{.hold = true});
    publish(feedWith({"dune", "reef"}));
    async::CancellationToken joinerToken;
    auto starter = support::begin<Done>([&] { return catalog->refresh({}); });
    // The token belongs to the caller that joins; the one that started the refresh has an empty
    // token. Cancelling must therefore end this wait only, and "reef" must still arrive through
    // the transfer that goes on.
    auto joiner = support::begin<Done>([&] { return catalog->refresh(joinerToken); });
    ASSERT_TRUE(support::runEventsUntil([&] { return feedRequests() == 2; }));
    joinerToken.cancel();
    ASSERT_TRUE(support::runEventsUntil([&] { return joiner->finished(); }));
    EXPECT_TRUE(catalog->refreshing());
    server.release("/v2/catalog");
    ASSERT_TRUE(support::runEventsUntil([&] { return starter->finished(); }));
    EXPECT_EQ(idsOf(*catalog), (std::vector<std::string>{"dune", "reef"}));
}

TEST_F(ProCatalogTest, AnUnexpectedErrorIsAFailedRefreshThatLetsTheNextOneRun) {
    // The three throws cover an ordinary standard exception, one that carries an error code, and a
    // plain int, which only a catch-all handler can take.
    const struct {
        const char *name;
        std::function<void()> fault;
    } rows[] = {
        {"a logic error", [] { throw std::logic_error("unexpected"); }},
        {"a file-system error",
         [] { throw fs::filesystem_error("unexpected", std::make_error_code(std::errc::io_error)); }},
        {"no exception class", [] { throw 7; }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        publish(feedWith({"dune"}));
        auto catalog = open();
        // The callback runs inside the refresh, so its exception surfaces there. The test helper
        // catches none of these types: an escaping one would leave the ending empty and not
        // "done".
        catalog->onChange = row.fault;
        EXPECT_EQ(refresh(*catalog), "done") << "a refresh never throws";
        EXPECT_FALSE(catalog->refreshing());
        EXPECT_FALSE(log.lines().empty());

        catalog->onChange = nullptr;
        // A different feed is needed here, because a repeat of the same bytes changes nothing and
        // would not prove that the second refresh did its work.
        publish(feedWith({"dune", "reef"}));
        EXPECT_EQ(refresh(*catalog), "done");
        EXPECT_EQ(idsOf(*catalog), (std::vector<std::string>{"dune", "reef"})) << "the next refresh ran";
        EXPECT_FALSE(catalog->refreshing());
        // Otherwise the next row's catalog would start from the feed this row left in the cache,
        // with "reef" already listed.
        fs::remove_all(cache);
    }
}

TEST_F(ProCatalogTest, CancellingTheStarterEndsTheRefreshQuietly) {
    publish(feedWith({"dune"}));
    server.setFault("/v2/catalog", Fault{.hold = true});
    auto catalog = open();
    async::CancellationToken token;
    auto ending = support::begin<Done>([&] { return catalog->refresh(token); });
    ASSERT_TRUE(support::runEventsUntil([&] { return feedRequests() == 1; }));
    token.cancel();
    // In contrast to a joining caller, the starter's token stops the refresh itself. It does not
    // count as a failure, hence unavailable() stays false.
    ASSERT_TRUE(support::runEventsUntil([&] { return ending->finished(); }));
    EXPECT_FALSE(catalog->refreshing());
    EXPECT_FALSE(catalog->unavailable());
    EXPECT_TRUE(catalog->bundles().empty());

    // A catalog that goes away mid-refresh ends it too.
    auto orphan = support::begin<Done>([&] { return catalog->refresh({}); });
    ASSERT_TRUE(support::runEventsUntil([&] { return feedRequests() == 2; }));
    catalog.reset();
    EXPECT_TRUE(support::runEventsUntil([&] { return orphan->finished(); }));
}

TEST_F(ProCatalogTest, TheSameFeedAgainChangesNothing) {
    publish(feedWith({"dune"}));
    auto catalog = open();
    ASSERT_EQ(refresh(*catalog), "done");
    const auto written = modified(cache / "catalog.json");
    ASSERT_TRUE(written);
    // Setting the time back an hour makes a rewrite visible whatever the clock resolution of the
    // file system: a new write would bring the time back to the present.
    fs::last_write_time(cache / "catalog.json", *written - std::chrono::hours(1));
    int changes = 0;
    catalog->onChange = [&] { ++changes; };
    QSignalSpy bundles(catalog.get(), &ProCatalog::bundlesChanged);
    ASSERT_EQ(refresh(*catalog), "done");
    EXPECT_EQ(modified(cache / "catalog.json"), *written - std::chrono::hours(1));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(bundles.count(), 0);

    // Other bytes with an equal catalog are applied (and cached) but tell no bundle observer.
    publish(feedWith({"dune"}) + " ");
    // The trailing space is valid JSON whitespace, so the bytes differ while the parsed bundles
    // are equal. That separates the two notices: onChange follows an applied feed, bundlesChanged
    // a difference in the bundles.
    ASSERT_EQ(refresh(*catalog), "done");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(bundles.count(), 0);
}

TEST_F(ProCatalogTest, SeenMarksAndLookups) {
    auto shippedOnly = open(QByteArray::fromStdString(feedWith({"dune"})), false);
    publish(feedWith({"dune", "reef"}));
    shippedOnly->markSceneSeen("dune");
    EXPECT_FALSE(fs::exists(cache / "catalog.json")) << "no store feed yet: nothing to write";

    // The shipped feed makes "dune" a seen scene, and the store then adds "reef", the one scene
    // that can still be marked.
    auto catalog = open(QByteArray::fromStdString(feedWith({"dune"})));
    ASSERT_EQ(refresh(*catalog), "done");
    ASSERT_TRUE(catalog->isNewScene("reef"));
    fs::last_write_time(cache / "catalog.json", fs::file_time_type::clock::now() - std::chrono::hours(1));
    const auto before = modified(cache / "catalog.json");
    QSignalSpy seen(catalog.get(), &ProCatalog::seenChanged);
    // Three calls that must neither signal nor write: an id that differs in case, one already
    // seen, and one not in the feed.
    catalog->markSceneSeen("Reef");
    catalog->markSceneSeen("dune");
    catalog->markSceneSeen("gone");
    EXPECT_EQ(seen.count(), 0);
    EXPECT_EQ(modified(cache / "catalog.json"), before);
    catalog->markSceneSeen("reef");
    EXPECT_EQ(seen.count(), 1);
    EXPECT_FALSE(catalog->hasNewScenes());
    EXPECT_NE(modified(cache / "catalog.json"), before);

    // Lookups by id compare case exactly, for bundles and scenes alike.
    EXPECT_TRUE(catalog->bundle("b"));
    EXPECT_FALSE(catalog->bundle("B"));
    EXPECT_EQ(catalog->bundleContaining("reef")->id, "b");
    EXPECT_FALSE(catalog->bundleContaining("REEF"));
    EXPECT_TRUE(catalog->scene("dune"));
    EXPECT_FALSE(catalog->scene("Dune"));
    EXPECT_FALSE(catalog->isNewScene("nowhere"));
}

TEST_F(ProCatalogTest, ACacheNeverOutgrowsWhatTheNextLaunchReads) {
    // Ids seen in earlier feeds pile up; past the cache limit those no longer listed are left out.
    std::set<std::string> history;
    // An id takes 33 characters plus its number, and two quotes and a comma in the JSON. The
    // 12,000 ids come to about 481,000 bytes, which leaves room for the feed below the limit of
    // 524,288.
    for (int i = 0; i < 12'000; ++i)
        history.insert("old-scene-with-a-long-identifier-" + std::to_string(i));
    Json value = {{"feed", QByteArray::fromStdString(feedWith({"dune"})).toBase64().toStdString()}, {"seen", history}};
    // A larger file would be ignored at the start, and the catalog would then open without any
    // history.
    ASSERT_LT(value.dump().size(), 524'288u);
    support::writeFile(cache / "catalog.json", value.dump());
    auto catalog = open();
    ASSERT_EQ(idsOf(*catalog), std::vector<std::string>{"dune"});
    for (int i = 12'000; i < 14'000; ++i)
        history.insert("old-scene-with-a-long-identifier-" + std::to_string(i));
    value["seen"] = history;
    ASSERT_GT(value.dump().size(), 524'288u) << "the marks below would not fit";

    publish(feedWith({"dune", "reef"}));
    ASSERT_EQ(refresh(*catalog), "done");
    catalog->markSceneSeen("reef");
    const auto size = fs::file_size(cache / "catalog.json");
    // The bound is the largest file that a start still reads. One byte more would lose the feed
    // and the seen marks together.
    EXPECT_LE(size, 524'288u);
    auto next = open();
    EXPECT_FALSE(next->isNewScene("reef")) << "the seen marks of listed scenes survive";
    EXPECT_EQ(idsOf(*next), (std::vector<std::string>{"dune", "reef"}));
}

TEST_F(ProCatalogTest, CacheWriteFailuresAreLoggedAndIgnored) {
    fs::create_directories(cache);
    fs::create_directory(cache / "catalog.json"); // a folder where the file goes
    publish(feedWith({"dune"}));
    // Capturing starts before the catalog opens, so the single line expected covers the attempt to
    // read the folder as well as the failed write: only the write is reported.
    LogCapture logs;
    auto catalog = open();
    EXPECT_EQ(refresh(*catalog), "done");
    EXPECT_EQ(idsOf(*catalog), std::vector<std::string>{"dune"});
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_TRUE(logs.lines()[0].starts_with("Veltrane scene catalog cache: ")) << logs.lines()[0];
}

TEST_F(ProCatalogTest, WithoutAStoreNothingIsFetchedOrWritten) {
    const fs::path unconfigured = ProCatalog::cacheDirectory(std::nullopt);
    EXPECT_EQ(unconfigured.filename(), "unconfigured");
    // The folder is named after the host alone; the port does not appear in it.
    EXPECT_EQ(ProCatalog::cacheDirectory(QUrl("https://127.0.0.1:8443/")).filename(), "127.0.0.1");
    // Built directly, since open() would pass the fixture's cache folder and the check that
    // nothing was created needs the unconfigured one.
    ProCatalog catalog(std::nullopt, unconfigured, session, QByteArray::fromStdString(feedWith({"dune"})));
    EXPECT_EQ(refresh(catalog), "done");
    catalog.markSceneSeen("dune");
    EXPECT_EQ(support::complete<QImage>([&] { return catalog.previewImage(*catalog.scene("dune"), {}); }).text,
              "fileDoesNotExist");
    EXPECT_FALSE(fs::exists(unconfigured));
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_FALSE(catalog.unavailable());
}

// Previews: shipped, cached, then fetched.
class PreviewTest : public ProCatalogTest {
protected:
    // The same picture may lie in three places, each ending in the scene id and the preview
    // revision: "dune/1.jpg". The resources folder does not exist until a test writes to it, so by
    // default there is no shipped copy.
    fs::path resources = home.path() / "Resources";
    fs::path shipped = resources / "ScenePreviews/dune/1.jpg";
    fs::path cached = cache / "previews/dune/1.jpg";
    const char *storePath = "/v1/previews/dune/1.jpg";
    std::unique_ptr<ProCatalog> catalog;

    // Previews are served for scenes of the current feed, so the catalog is refreshed first. If
    // that assertion fails, the test body is not run.
    void SetUp() override {
        ProCatalogTest::SetUp();
        publish(feedWith({"dune"}));
        catalog = open(std::nullopt, true, resources);
        ASSERT_EQ(refresh(*catalog), "done");
    }
    // Without an argument it takes the catalog's own record for "dune"; a test passes an altered
    // copy to see it refused.
    support::Ending<QImage> preview(std::optional<ProScene> scene = std::nullopt) {
        const ProScene wanted = scene ? *scene : *catalog->scene("dune");
        return support::complete<QImage>([&] { return catalog->previewImage(wanted, {}); });
    }
    long previewRequests() const { return server.requests().count(storePath); }
};

TEST_F(PreviewTest, ServesOnlyTheCatalogsCurrentRecord) {
    // With a good picture in place, a refusal below can only come from the record. Each altered
    // copy differs in one field (revision, title or id), so the whole record has to match and not
    // just the id.
    writeBytes(shipped, jpeg(8, 8));
    ProScene older = *catalog->scene("dune");
    older.previewRevision = 2;
    ProScene retitled = *catalog->scene("dune");
    retitled.title = "Other";
    ProScene unknown = *catalog->scene("dune");
    unknown.id = "nowhere";
    for (const ProScene &scene : {older, retitled, unknown})
        EXPECT_EQ(preview(scene).text, "fileDoesNotExist");
    EXPECT_EQ(preview().text, "done");
    EXPECT_EQ(previewRequests(), 0);
}

TEST_F(PreviewTest, SkipsUnacceptableLocalCopies) {
    struct Row {
        const char *name;
        QByteArray bytes;
        bool accepted;
    };
    // The limits are inclusive: 2048 pixels a side is accepted and 2049 is not. The oversized file
    // is a valid JPEG followed by zeros up to 2,097,153 bytes, one more than 2 MiB, so its length
    // is all that is wrong.
    const std::vector<Row> rows = {
        {"empty", QByteArray(), false},
        {"2,097,153 bytes", jpeg(16, 16) + QByteArray(2'097'153 - jpeg(16, 16).size(), '\0'), false},
        {"a PNG named .jpg", png(16, 16), false},
        {"2049 pixels wide", jpeg(2049, 4), false},
        {"2049 pixels high", jpeg(4, 2049), false},
        {"2048 × 2048", jpeg(2048, 2048), true},
        {"1 × 2048", jpeg(1, 2048), true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Both places are emptied before each try, which leaves the copy under test as the only
        // local candidate. The store has no picture, so a refused copy shows as one more request
        // and an accepted one as none.
        for (const fs::path &copy : {shipped, cached}) {
            fs::remove_all(cache / "previews");
            fs::remove_all(resources);
            writeBytes(copy, row.bytes);
            const long before = previewRequests();
            const auto ending = preview();
            if (row.accepted) {
                EXPECT_EQ(ending.text, "done");
                EXPECT_EQ(previewRequests(), before);
            } else {
                EXPECT_EQ(ending.text, "badServerResponse") << "the store answers 404";
                EXPECT_EQ(previewRequests(), before + 1);
            }
        }
    }
}

TEST_F(PreviewTest, FetchesCachesAndThenServesFromTheCache) {
    const QByteArray picture = jpeg(64, 32);
    writeBytes(store / "v1/previews/dune/1.jpg", picture);
    struct Row {
        const char *name;
        Fault fault;
        std::string ending;
    };
    // The first row sends the good picture under another media type, the second sends PNG bytes
    // under the usual type, and the third appends 2,097,153 bytes to the picture. Each is refused
    // with a code of its own.
    const std::vector<Row> rows = {
        {"a PNG media type", Fault{.contentType = "image/png"}, "badServerResponse"},
        {"bytes that are no JPEG", Fault{.body = png(8, 8).toStdString()}, "cannotDecodeContentData"},
        {"more than 2,097,152 bytes", Fault{.extraBytes = 2'097'153}, "dataLengthExceedsMaximum"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        server.setFault(storePath, row.fault);
        EXPECT_EQ(preview().text, row.ending);
        EXPECT_FALSE(fs::exists(cache / "previews")) << "nothing cached";
    }
    server.clearFaults();
    // The rows above have already made requests, so the counts below are taken relative to this
    // one.
    const long before = previewRequests();
    const auto fetched = preview();
    ASSERT_EQ(fetched.text, "done");
    EXPECT_EQ(fetched.value->size(), QSize(64, 32));
    EXPECT_EQ(previewRequests(), before + 1);
    EXPECT_EQ(support::readFile(cached), picture.toStdString()) << "exactly the fetched bytes";
    EXPECT_EQ(preview().text, "done");
    EXPECT_EQ(previewRequests(), before + 1) << "the second call needs no transfer";

    // A damaged cached copy is fetched again and overwritten.
    support::writeFile(cached, "damaged");
    EXPECT_EQ(preview().text, "done");
    EXPECT_EQ(previewRequests(), before + 2);
    EXPECT_EQ(support::readFile(cached), picture.toStdString());
}

TEST_F(PreviewTest, CancellingTheCallerCachesNothing) {
    writeBytes(store / "v1/previews/dune/1.jpg", jpeg(16, 16));
    server.setFault(storePath, Fault{.hold = true});
    async::CancellationToken token;
    // The record is copied before the call, and the copy lives until the wait below is over.
    const ProScene dune = *catalog->scene("dune");
    auto ending = support::begin<QImage>([&] { return catalog->previewImage(dune, token); });
    // The token is cancelled only once the server has the request, so the cancellation meets a
    // transfer in progress.
    ASSERT_TRUE(support::runEventsUntil([&] { return previewRequests() == 1; }));
    token.cancel();
    ASSERT_TRUE(support::runEventsUntil([&] { return ending->finished(); }));
    EXPECT_EQ(ending->text, "cancelled");
    EXPECT_FALSE(fs::exists(cached));
}

} // namespace
