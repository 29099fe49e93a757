/*
 * Runs the crash client against a local HTTPS server and checks what it posts and which report
 * files it keeps. A test writes reports into a folder, starts a client on it, and runs the Qt
 * event loop until the client has nothing left to send. It then looks at the requests the server
 * recorded and the files still in the folder. SetUp() builds the session, the server and the
 * address together, and table tests call it again for each row to get an empty request list.
 */
#include "platform/crash/CrashClient.hpp"

#include "platform/network/UrlSession.hpp"
#include "tests/support/TestSupport.hpp"
#include "tools/veltrane-dev-store/DevStoreServer.hpp"

#include <QSslCertificate>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::crash;
using devstore::DevStoreServer;
namespace support = veltrane::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A report as the capture writes it, made by hand; `time` orders reports.
std::string reportText(int time, const std::string &program = "/home/someone/Veltrane.app/Contents/MacOS/Veltrane",
                       const std::string &threadName = "main", const std::string &version = "1.2") {
    // Signal 11 is the SIGSEGV the tests expect in the event. Both frames, 0x401010 and 0x401234,
    // lie inside the single mapping 0x400000 to 0x500000, which gives two stack frames and one
    // image.
    return "Veltrane crash report 1\napp_identifier app.veltrane.Veltrane\napp_version " + version +
           "\napp_build 45\ntime " + std::to_string(time) + "\nsignal 11\ncode 1\naddress 0x0\nthread 77\nthread_name " +
           threadName + "\nregister rip 0x401010\nframe 0x401010\nframe 0x401234\nmap 00400000-00500000 r-xp 00000000 08:02 1 " +
           program + "\nend\n";
}

class CrashClientTest : public ::testing::Test {
protected:
    // Declared first because `folder` is initialised from it, and so also destroyed last, after
    // the server whose store lies inside it.
    support::TemporaryHome home;
    fs::path folder = home.path() / "CrashReports";
    devstore::CertificateAuthority authority = devstore::makeCertificateAuthority("Crash test authority");
    std::unique_ptr<DevStoreServer> server;
    std::unique_ptr<UrlSession> session;
    std::string address;

    void SetUp() override {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Replaces the certificate authorities the session accepts with the one made for this
        // test, which also signs the server's identity. Without it the TLS handshake would fail.
        tls.setCaCertificates({QSslCertificate(QByteArray::fromStdString(authority.certificatePem))});
        session = std::make_unique<UrlSession>(tls);
        server = std::make_unique<DevStoreServer>(home.path() / "store", devstore::makeServerIdentity(authority));
        // The port is known only once the server listens, so the address has to be put together
        // after this.
        const quint16 port = server->listen();
        address = "https://s3cret@127.0.0.1:" + std::to_string(port) + "/api/7";
        fs::create_directories(folder);
    }
    void leaveReports(int count) {
        // Names run from 1001-1-1.report upwards, and the leading number equals the time inside
        // the report, so name and content agree on which is older.
        for (int i = 1; i <= count; ++i)
            support::writeFile(folder / (std::to_string(1000 + i) + "-1-1.report"), reportText(1000 + i));
    }
    std::size_t reportsLeft() const {
        std::size_t count = 0;
        for (const auto &entry : fs::directory_iterator(folder))
            count += entry.path().extension() == ".report";
        return count;
    }
    // Starts a client, waits until it has sent what it found and closes it.
    void runOnce(std::function<std::optional<CrashEvent>(CrashEvent)> filter = {}) {
        // A new client for every run, because it picks up the reports it finds when it starts.
        CrashClient client(*session);
        client.start([&](CrashOptions &options) {
            options.address = address;
            options.cacheFolder = folder;
            options.beforeSend = filter;
        });
        // The uploads need the event loop, so waiting has to run it and not just sleep.
        ASSERT_TRUE(support::runEventsUntil([&] { return !client.sending(); }, 20s));
        client.close();
    }
};

} // namespace

TEST_F(CrashClientTest, PostsEachReportWithTheKeyAsBearerToken) {
    leaveReports(2);
    runOnce();
    const auto received = server->received();
    ASSERT_EQ(received.size(), 2);
    for (const auto &request : received) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, "/api/7");
        EXPECT_EQ(request.authorization, "Bearer s3cret");
        EXPECT_EQ(request.contentType, "application/json");
        const json::Json event = json::parse(request.body.toStdString());
        EXPECT_EQ(event["level"], "fatal");
        EXPECT_EQ(event["exception"]["values"][0]["type"], "SIGSEGV");
        EXPECT_EQ(event["exception"]["values"][0]["mechanism"]["handled"], false);
        EXPECT_EQ(event["threads"]["values"][0]["crashed"], true);
        // The two frame lines and the one map line of reportText().
        EXPECT_EQ(event["exception"]["values"][0]["stacktrace"]["frames"].size(), 2u);
        EXPECT_EQ(event["debug_meta"]["images"].size(), 1u);
        EXPECT_EQ(event["contexts"]["app"]["app_version"], "1.2");
    }
    EXPECT_EQ(reportsLeft(), 0u);
}

TEST_F(CrashClientTest, KeepsReportsOnlyWhileTheServiceCannotTakeThem) {
    const struct {
        const char *name;
        int status; // 0: no server at that address
        bool drop;  // the filter drops the event
        // `left` and `posts` together tell the cases apart. A 400 costs three posts and keeps
        // nothing, as sending again would not help. A 503 costs one post and keeps all three: the
        // client stops at the first answer of that kind instead of trying the others.
        std::size_t left;
        int posts;
    } rows[] = {
        {"accepted", 200, false, 0, 3},
        {"refused for good", 400, false, 0, 3},
        {"service in trouble: stop at the first", 503, false, 3, 1},
        {"redirected", 302, false, 3, 1},
        {"no network", 0, false, 3, 0},
        {"dropped by the filter", 200, true, 0, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Some rows keep their reports, which would otherwise add to the count of the next row.
        fs::remove_all(folder);
        fs::create_directories(folder);
        leaveReports(3);
        SetUp(); // a fresh server, so its request list is this row's
        server->setFault("/api/7", {.status = row.status, .body = std::string("{}"), .contentType = std::string("application/json")});
        // Has to come after SetUp(), which sets the address to the running server. runOnce() reads
        // it when the client starts.
        if (row.status == 0)
            address = "https://s3cret@127.0.0.1:1/api/7";
        runOnce(row.drop ? [](CrashEvent) -> std::optional<CrashEvent> { return std::nullopt; }
                         : std::function<std::optional<CrashEvent>(CrashEvent)>{});
        EXPECT_EQ(reportsLeft(), row.left);
        EXPECT_EQ(server->received().size(), row.posts);
    }
}

TEST_F(CrashClientTest, TextThatIsNotUtf8NeitherBlocksNorStaysBehind) {
    // The UTF-8 form of U+FFFD, the replacement character expected wherever the report had bytes
    // that are not UTF-8.
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        const char *name;
        std::string report;
        std::function<std::optional<CrashEvent>(CrashEvent)> filter;
        int posts; // of this report and a newer, well-formed one
        const char *pointer;
        std::string sent; // at `pointer` in the report's event; empty: that event is not posted
    } rows[] = {
        {"a library with a Latin-1 file name", reportText(1001, "/opt/libg\xE9o.so"), {}, 2,
         "/debug_meta/images/0/code_file", "/opt/libg" + fffd + "o.so"},
        {"a thread name cut inside a character", reportText(1001, "/opt/lib.so", "na\xC3"), {}, 2,
         "/threads/values/0/name", "na" + fffd},
        {"a version that is not UTF-8", reportText(1001, "/opt/lib.so", "main", "1.\xFF"), {}, 2,
         "/contexts/app/app_version", "1." + fffd},
        {"a filter that puts bytes back no event can hold", reportText(1001),
         [](CrashEvent event) -> std::optional<CrashEvent> {
             // Spoils the older event only, so the newer one shows whether one bad event holds up
             // the rest. The byte 0xFF never occurs in UTF-8.
             if (event.timestamp == 1001)
                 (*event.context)["device"]["model"] = std::string("\xFF");
             return event;
         },
         1, "/timestamp", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        // The faulty report is the older of the two.
        support::writeFile(folder / "1001-1-1.report", row.report);
        support::writeFile(folder / "1002-1-1.report", reportText(1002));
        SetUp();
        runOnce(row.filter);
        EXPECT_EQ(reportsLeft(), 0u) << "sent or refused, none stays";
        const auto received = server->received();
        ASSERT_EQ(received.size(), row.posts);
        std::map<std::int64_t, json::Json> byTime;
        for (const auto &request : received) {
            const json::Json event = json::parse(request.body.toStdString());
            // Filed by time so that the checks do not depend on the order in which the two posts
            // arrived.
            byTime.emplace(event.at("timestamp").get<std::int64_t>(), event);
        }
        EXPECT_TRUE(byTime.contains(1002)) << "the newer report went out";
        if (row.sent.empty()) {
            EXPECT_FALSE(byTime.contains(1001));
        } else {
            ASSERT_TRUE(byTime.contains(1001));
            // The pointer leads to a single value: "/threads/values/0/name" is the name of the
            // first thread, where "na" and a cut byte must have become "na" and U+FFFD.
            EXPECT_EQ(byTime.at(1001).at(json::Json::json_pointer(row.pointer)), row.sent);
        }
    }
}

TEST_F(CrashClientTest, KeepsOnlyTheNewestTwentyAndRemovesHalfWrittenOnes) {
    leaveReports(25);
    // Carries the highest number in the folder, so it is not removed for its age but because it
    // was never finished.
    support::writeFile(folder / "2000-1-1.partial", "Veltrane crash report 1\nsignal 11\n");
    address = "https://s3cret@127.0.0.1:1/api/7"; // nothing listens: all stay
    runOnce();
    // Of 1001 to 1025 the newest twenty are 1006 to 1025, hence the checks on 1005 and 1006 below.
    EXPECT_EQ(reportsLeft(), 20u);
    EXPECT_FALSE(fs::exists(folder / "1005-1-1.report")) << "the oldest go first";
    EXPECT_TRUE(fs::exists(folder / "1006-1-1.report"));
    EXPECT_FALSE(fs::exists(folder / "2000-1-1.partial"));
}

TEST_F(CrashClientTest, CloseCancelsTheUploadInFlight) {
    leaveReports(1);
    // The server records the request but holds back its answer until release().
    server->setFault("/api/7", {.hold = true});
    // Does not use runOnce(), which waits until sending is over and would wait in vain for the
    // held answer.
    CrashClient client(*session);
    client.start([&](CrashOptions &options) {
        options.address = address;
        options.cacheFolder = folder;
    });
    // Closing before the request arrived would not test an upload in flight.
    ASSERT_TRUE(support::runEventsUntil([&] { return server->received().size() == 1; }, 20s));
    client.close();
    server->release("/api/7");
    // Gives the late answer time to arrive. If the client still acted on it, the report would be
    // deleted in this span.
    support::runEventsFor(100ms);
    EXPECT_EQ(reportsLeft(), 1u) << "an answer after close changes nothing";
}
