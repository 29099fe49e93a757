/*
 * Drives the updater against a local HTTPS server and a made-up application bundle at version 2.0,
 * and compares what the user would be told. The feed address goes from the server's port into the
 * bundle's Info.plist, from which the updater is opened. RecordingDriver turns the updater's calls
 * into strings and keeps the reply to an offer, so a test decides when and how it is answered.
 * Server faults shape each feed response: its body, type, status, size, or a delay until released.
 * The last test checks version parsing and comparison without a server.
 */
#include "platform/updates/Updater.hpp"

#include "platform/updates/UpdateFeed.hpp"

#include "platform/log/Log.hpp"
#include "platform/network/UrlSession.hpp"
#include "tests/support/TestSupport.hpp"
#include "tools/veltrane-dev-store/DevStoreServer.hpp"

#include <QSslCertificate>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::updates;
using devstore::DevStoreServer;
using devstore::Fault;
namespace support = veltrane::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Writes down what the updater told the user.
class RecordingDriver : public UserDriver {
public:
    std::vector<std::string> events;
    std::optional<UpdateItem> item;
    // Keeping the reply keeps the offer open. Overwriting or clearing it drops the old one, which
    // the updater takes as a dismissal.
    Reply reply;

    void showUpdateFound(const UpdateItem &found, CheckState state, Reply r) override {
        events.push_back(std::string(state.userInitiated ? "found by user " : "found ") +
                         found.displayVersion.toStdString() + (found.informationOnly ? " (information only)" : ""));
        item = found;
        reply = std::move(r);
    }
    void showUpdateInFocus() override { events.push_back("focus"); }
    void dismissUpdateInstallation() override { events.push_back("dismissed"); }
    void showUpdateNotFound(const QString &running) override { events.push_back("none above " + running.toStdString()); }
    void showUpdaterError(const QString &) override { events.push_back("error"); }
    // Progress and installing leave no entry, so the exact comparisons of events cover only
    // offers, focus, dismissals, results and errors.
    void showDownloadProgress(std::uint64_t, std::uint64_t) override {}
    void showInstalling() override {}
};

// Has the length of a real signature, 64 bytes, but signs nothing. That is enough here because no
// archive is downloaded or verified.
std::string signatureBase64() { return QByteArray(64, '\x01').toBase64().toStdString(); }

std::string archiveJson(const std::string &url) {
    return R"({"url":")" + url + R"(","length":10,"signature":")" + signatureBase64() + R"("})";
}

// Without an archive the key is left out altogether, which the updater offers as information only.
// The version doubles as the display version, so the recorded text shows which item was picked.
std::string itemJson(const std::string &version, const std::string &archive = {}) {
    std::string item = R"({"version":")" + version + R"(","displayVersion":")" + version + R"(")";
    if (!archive.empty())
        item += R"(,"archive":)" + archive;
    return item + "}";
}

std::string feedJson(std::initializer_list<std::string> items) {
    std::string feed = R"({"items":[)";
    bool first = true;
    for (const std::string &item : items) {
        feed += (first ? "" : ",") + item;
        first = false;
    }
    return feed + "]}";
}

class UpdaterTest : public ::testing::Test {
protected:
    support::TemporaryHome home;
    devstore::CertificateAuthority authority = devstore::makeCertificateAuthority("Update test authority");
    std::unique_ptr<DevStoreServer> server;
    std::unique_ptr<UrlSession> session;
    // Initialized from home, so home has to stay declared above it.
    fs::path app = home.path() / "Applications" / "Veltrane.app";
    std::string base;

    // The steps depend on each other: the server's certificate is issued by the test authority,
    // the session is told to trust that authority, and the server must be listening before the
    // plist is written, because its port is part of the feed URL.
    void SetUp() override {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Replaces the default authorities instead of adding to them, so this session accepts only
        // certificates that lead back to the test authority.
        tls.setCaCertificates({QSslCertificate(QByteArray::fromStdString(authority.certificatePem))});
        session = std::make_unique<UrlSession>(tls);
        server = std::make_unique<DevStoreServer>(home.path() / "store", devstore::makeServerIdentity(authority));
        base = "https://127.0.0.1:" + std::to_string(server->listen());
        fs::create_directories(app / "Contents");
        support::writeFile(app / "Contents/Info.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                           "<key>CFBundleShortVersionString</key><string>2.0</string>"
                           "<key>VeltraneUpdateFeedURL</key><string>" + base + "/feed</string>"
                           "<key>VeltraneUpdatePublicKey</key><string>" +
                               QByteArray(32, '\x07').toBase64().toStdString() + "</string></dict></plist>");
    }
    void serveFeed(const std::string &body, const std::string &type = "application/json") {
        server->setFault("/feed", Fault{.body = body, .contentType = type});
    }
    // Runs a single check with a fresh Updater, so no open offer carries over from one table row
    // to the next. The result is everything the driver recorded, so pass a new driver for each
    // check.
    std::vector<std::string> checkOnce(RecordingDriver &driver, bool userInitiated) {
        Updater updater(*Bundle::open(app), driver, *session);
        updater.start();
        updater.setInstall([](UpdateItem, async::CancellationToken) -> QCoro::Task<> { co_return; });
        bool done = false;
        // The coroutine takes references as parameters rather than captures. The lambda object is
        // gone at the end of this statement, while parameters live in the coroutine's frame until
        // the check is over.
        [](Updater &u, bool user, bool &finished) -> QCoro::Task<> {
            auto checking = u.check(user);
            co_await checking;
            finished = true;
        }(updater, userInitiated, done);
        EXPECT_TRUE(support::runEventsUntil([&] { return done; }, 20s));
        return driver.events;
    }
};

} // namespace

TEST_F(UpdaterTest, OffersTheNewestVersionAboveTheRunningOne) {
    // The archive address is never fetched; the install step in checkOnce() does nothing.
    const std::string archive = archiveJson("https://updates.example.com/Veltrane-2.10.zip");
    const struct {
        const char *name;
        std::string feed;
        std::string type;
        std::string expected;
    } rows[] = {
        {"the newest of several, compared as numbers",
         feedJson({itemJson("1.9", archive), itemJson("2.10", archive), itemJson("2.9", archive)}), "application/json",
         "found by user 2.10"},
        {"no archive: information only", feedJson({itemJson("2.1")}), "application/json",
         "found by user 2.1 (information only)"},
        {"older or equal versions only", feedJson({itemJson("1.9", archive), itemJson("2.0.0", archive)}),
         "application/json", "none above 2.0"},
        {"an empty feed", feedJson({}), "application/json", "none above 2.0"},
        {"bad JSON", "{\"items\":[", "application/json", "error"},
        {"a version that is a number", R"({"items":[{"version":3,"displayVersion":"3"}]})", "application/json",
         "error"},
        {"a version that is not dotted decimal", feedJson({itemJson("3.0-beta", archive)}), "application/json", "error"},
        {"a missing display version", R"({"items":[{"version":"3"}]})", "application/json", "error"},
        {"an http archive", feedJson({itemJson("3.0", archiveJson("http://updates.example.com/a.zip"))}),
         "application/json", "error"},
        {"an archive scheme in capitals",
         feedJson({itemJson("3.0", archiveJson("HTTPS://updates.example.com/a.zip"))}), "application/json", "error"},
        {"a short signature",
         feedJson({itemJson("3.0", R"({"url":"https://u.example.com/a.zip","length":10,"signature":"AAAA"})")}),
         "application/json", "error"},
        {"a length of 0",
         feedJson({itemJson("3.0", R"({"url":"https://u.example.com/a.zip","length":0,"signature":")" +
                                       signatureBase64() + "\"}")}),
         "application/json", "error"},
        {"another media type", feedJson({itemJson("3.0", archive)}), "text/html", "error"},
    };
    // Each row must produce exactly one event. The running version is 2.0, so 2.10 wins over 2.9
    // because 10 is greater than 9, and 2.0.0 counts as equal and is not offered. A single
    // malformed item turns the whole feed into an error, and a valid feed served as text/html is
    // refused as well.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        serveFeed(row.feed, row.type);
        RecordingDriver driver;
        EXPECT_EQ(checkOnce(driver, true), (std::vector<std::string>{row.expected}));
    }
}

// The oversized row uses an empty feed, which is accepted at its normal size, so its refusal comes
// down to the extra bytes.
TEST_F(UpdaterTest, RefusesRedirectsAndOversizedFeeds) {
    const struct {
        const char *name;
        Fault fault;
    } rows[] = {
        {"redirect", Fault{.status = 302, .location = base + "/elsewhere"}},
        {"oversized", Fault{.body = feedJson({}), .contentType = std::string("application/json"),
                            .extraBytes = Updater::maximumFeedSize}},
        {"not found", Fault{.status = 404}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        server->setFault("/feed", row.fault);
        RecordingDriver user;
        EXPECT_EQ(checkOnce(user, true), (std::vector<std::string>{"error"}));
        // The same failure is checked again as a scheduled one: the user sees nothing, but the log
        // must have a line about it.
        RecordingDriver scheduled;
        LogCapture logged;
        EXPECT_TRUE(checkOnce(scheduled, false).empty()) << "a scheduled check fails quietly";
        EXPECT_FALSE(logged.lines().empty());
    }
}

TEST_F(UpdaterTest, AnswersReachTheUpdaterOnlyForTheOfferStillStanding) {
    serveFeed(feedJson({itemJson("2.1", archiveJson("https://updates.example.com/a.zip"))}));
    RecordingDriver driver;
    Updater updater(*Bundle::open(app), driver, *session);
    updater.start();
    std::vector<std::string> installs;
    updater.setInstall([&](UpdateItem item, async::CancellationToken) -> QCoro::Task<> {
        installs.push_back(item.version.toStdString());
        co_return;
    });
    updater.checkForUpdates();
    ASSERT_TRUE(support::runEventsUntil([&] { return !driver.events.empty(); }, 20s));
    EXPECT_EQ(driver.events.back(), "found by user 2.1");

    updater.checkForUpdates(); // the offer still waits: focus, no second check
    // No event loop runs between the call and this line, so the focus request has to arrive
    // synchronously.
    EXPECT_EQ(driver.events.back(), "focus");
    // Moved out of the driver so that it can be called twice. The first call installs; the second
    // must do nothing, although the reply object still exists.
    Reply first = std::move(driver.reply);
    first(UserChoice::install);
    first(UserChoice::install);
    EXPECT_EQ(installs, (std::vector<std::string>{"2.1"})) << "one answer per reply";

    updater.checkForUpdates();
    // The count is now found, focus, found. Answering the first offer closed it, so this request
    // starts a new check instead of asking for focus.
    ASSERT_TRUE(support::runEventsUntil([&] { return driver.events.size() == 3; }, 20s));
    driver.reply = Reply(); // dropped: counts as dismiss
    updater.checkForUpdates();
    ASSERT_TRUE(support::runEventsUntil([&] { return driver.events.size() == 4; }, 20s));
    EXPECT_EQ(driver.events.back(), "found by user 2.1") << "after a dismiss the next check runs";
    EXPECT_EQ(installs.size(), 1u);
}

TEST_F(UpdaterTest, AUserAskingDuringAScheduledCheckGetsItsAnswer) {
    // With hold set the response waits for release(), which keeps the scheduled check unfinished
    // for as long as the test needs.
    server->setFault("/feed", Fault{.body = feedJson({itemJson("1.0")}),
                                    .contentType = std::string("application/json"), .hold = true});
    RecordingDriver driver;
    Updater updater(*Bundle::open(app), driver, *session);
    updater.start();
    bool done = false;
    [](Updater &u, bool &finished) -> QCoro::Task<> {
        auto checking = u.check(false);
        co_await checking;
        finished = true;
    }(updater, done);
    // The request must have reached the server before the user asks; otherwise the two checks
    // might not overlap. Releasing the feed only afterwards guarantees that they do.
    ASSERT_TRUE(support::runEventsUntil([&] { return server->requests().size() == 1; }, 20s));
    updater.checkForUpdates();
    server->release("/feed");
    ASSERT_TRUE(support::runEventsUntil([&] { return done; }, 20s));
    EXPECT_EQ(driver.events, (std::vector<std::string>{"none above 2.0"}));
    EXPECT_EQ(server->requests().size(), 1) << "one check served both";
}

TEST(UpdateFeed, ComparesDottedVersionsByNumber) {
    const struct {
        const char *a;
        const char *b;
        int order;
    } rows[] = {
        {"2.10", "2.9", 1}, {"2.0", "2", 0}, {"2.0.1", "2", 1}, {"1.99", "2.0", -1}, {"010", "10", 0},
    };
    // Missing parts count as zero, so 2.0 equals 2 while 2.0.1 is greater, and leading zeros do
    // not matter, so 010 equals 10. The parse results are dereferenced unchecked: a row added here
    // must hold two valid versions.
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
        EXPECT_EQ(compareVersions(*parseVersion(QString::fromLatin1(row.a)), *parseVersion(QString::fromLatin1(row.b))),
                  row.order);
    }
    for (const char *bad : {"", "1.", ".1", "1..2", "v1", "1.2a", "-1", "1 .2"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseVersion(QString::fromLatin1(bad)));
    }
}
