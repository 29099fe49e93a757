/*
 * Runs UrlSession against a local DevStoreServer and checks how each GET ends: with a response, an
 * error code or a cancellation. The fixture writes the store's files, serve() starts a server over
 * them and request() builds a request against its base URL. start() launches the coroutine that
 * records the result in a shared Outcome, and fetch() also runs the event loop until that result
 * is there. Faults are set by path on the running server, so they come after serve() and before
 * the request they should affect.
 */
#include "platform/network/UrlSession.hpp"

#include "platform/bundle/AppFolders.hpp"
#include "tests/support/TestSupport.hpp"
#include "tools/veltrane-dev-store/DevStoreServer.hpp"

#include <QSslCertificate>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace veltrane;
using devstore::DevStoreServer;
using devstore::Fault;
namespace support = veltrane::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// What a GET ended with: "answered", a URL error's code name, "cancelled" or another failure's text.
struct Outcome {
    // Stays empty while the transfer runs; the tests wait for it to become non-empty.
    std::string ending;
    std::optional<UrlResponse> response;
};

// The request, token and outcome are taken by value because the coroutine outlives the caller's
// statement; the session is only referenced and has to outlive the transfer.
QCoro::Task<> fetchInto(UrlSession &session, UrlRequest request, async::CancellationToken token,
                        std::shared_ptr<Outcome> outcome) {
    try {
        auto get = session.get(std::move(request), token);
        outcome->response = co_await get;
        // Set after the response, so whoever sees a non-empty ending can already read the
        // response.
        outcome->ending = "answered";
    } catch (const UrlError &error) {
        outcome->ending = toString(error.code());
    } catch (const async::Cancelled &) {
        outcome->ending = "cancelled";
    } catch (const std::exception &error) {
        outcome->ending = error.what();
    }
}

std::shared_ptr<Outcome> start(UrlSession &session, UrlRequest request, async::CancellationToken token = {}) {
    auto outcome = std::make_shared<Outcome>();
    // The returned task is dropped: a QCoro coroutine starts at once and runs on without it,
    // keeping its own share of the outcome.
    fetchInto(session, std::move(request), std::move(token), outcome);
    return outcome;
}

Outcome fetch(UrlSession &session, UrlRequest request) {
    auto outcome = start(session, std::move(request));
    // The 20 s are well above the 5 s idle time-out of request(), so a stalled transfer can end as
    // "timedOut" before this wait gives up. If the wait does give up, the ending is still empty.
    EXPECT_TRUE(support::runEventsUntil([&] { return !outcome->ending.empty(); }, 20s));
    // Moves the response out together with any file it owns, so the file's lifetime is that of the
    // caller's Outcome.
    return std::move(*outcome);
}

// A store folder with one small file and one of 4,000 bytes, served by a server the test starts.
class UrlSessionTest : public ::testing::Test {
protected:
    // Declared first because store is built from its path, and so destroyed last, after the
    // session and the server that use the folder.
    support::TemporaryHome home;
    fs::path store = home.path() / "store";
    std::unique_ptr<DevStoreServer> server;
    UrlSession session;

    void SetUp() override {
        fs::create_directories(store / "v2");
        support::writeFile(store / "v2/catalog", "{\"version\":2}");
        support::writeFile(store / "big", std::string(4'000, 'b'));
        // A real file behind the redirect: a session that followed it would find content here.
        support::writeFile(store / "target", "moved here");
    }
    QUrl serve(std::optional<devstore::ServerIdentity> identity = std::nullopt) {
        // A second call replaces the server, so a base URL from an earlier call must not be used
        // afterwards.
        server = std::make_unique<DevStoreServer>(store, identity);
        server->listen();
        return server->baseUrl();
    }
    // The default limit of 1,000 bytes is what the "at-limit" and "oversize" faults are measured
    // against.
    UrlRequest request(const QUrl &base, const QString &path, std::uint64_t limit = 1'000,
                       UrlRequest::Body body = UrlRequest::Body::memory) {
        return UrlRequest{base.resolved(QUrl(path)), 5'000ms, limit, body};
    }
    // fs::is_empty throws for a folder that does not exist, so a missing folder does not pass as
    // an empty one.
    bool privateFolderEmpty() { return fs::is_empty(privateWorkFolder()); }
};

TEST_F(UrlSessionTest, AnswersAndFaultsOverHttp) {
    const QUrl base = serve();
    Fault redirect{.status = 302, .location = base.resolved(QUrl("target")).toString().toStdString()};
    Fault typed{.contentType = "Application/JSON ; charset=utf-8"};
    // Both refusal sizes exceed the request's limit of 1,000 bytes, yet 2,048 is kept: error
    // bodies have a limit of their own, and one byte more drops the body while the status still
    // arrives.
    Fault refusal{.status = 403, .body = devstore::refusalBody("scene-unavailable", 2'048),
                  .contentType = "application/json"};
    Fault bigRefusal = refusal;
    bigRefusal.body = devstore::refusalBody("scene-unavailable", 2'049);
    Fault endlessRefusal{.status = 503, .contentType = "application/json", .endless = true};
    server->setFault("/redirect", redirect);
    server->setFault("/typed", typed);
    server->setFault("/empty", Fault{.status = 204});
    server->setFault("/unmodified", Fault{.status = 304});
    server->setFault("/refused", refusal);
    server->setFault("/refused-big", bigRefusal);
    server->setFault("/refused-endless", endlessRefusal);
    // One byte of body and 1,000 extra make 1,001, one over the limit; the next fault adds 999 and
    // lands exactly on 1,000.
    server->setFault("/oversize", Fault{.body = "x", .extraBytes = 1'000});
    server->setFault("/at-limit", Fault{.body = "x", .extraBytes = 999});
    server->setFault("/endless", Fault{.endless = true});
    server->setFault("/truncated", Fault{.body = std::string(200, 't'), .truncateAfter = 100});
    server->setFault("/no-type", Fault{.contentType = ""});
    // A gzip header, then a deflate block of the reserved type: the body cannot be decompressed.
    server->setFault("/damaged-gzip", Fault{.body = std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03\xff\xff\xff\xff", 14),
                                            .contentEncoding = "gzip"});
    // The same kind of damage on a 404, where the status alone is a usable answer. The length is
    // given because the bytes contain zeros, at which a plain C string would end.
    server->setFault("/damaged-gzip-refusal", Fault{.status = 404,
                                                    .body = std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03\xff\xff", 12),
                                                    .contentEncoding = "gzip"});

    struct Row {
        const char *name;
        QString path;
        std::string ending;
        // Rows that expect a failure carry 0 and empty values here, which are never compared
        // because no response exists.
        int status;
        QString mediaType;
        // 0 leaves the size unchecked.
        qsizetype bodySize;
        bool errorBodyTooLarge = false;
    };
    const std::vector<Row> rows = {
        {"a file", "v2/catalog", "answered", 200, "application/json", 13},
        {"media type parameters dropped, case kept", "typed", "answered", 200, "Application/JSON", 0},
        {"no media type", "no-type", "answered", 200, "", 0},
        {"a redirect is the answer", "redirect", "answered", 302, "application/octet-stream", 0},
        {"204", "empty", "answered", 204, "", 0},
        {"304", "unmodified", "answered", 304, "", 0},
        {"404 without a body", "missing", "answered", 404, "application/octet-stream", 0},
        {"refusal of 2,048 bytes kept", "refused", "answered", 403, "application/json", 2'048},
        {"refusal of 2,049 bytes dropped", "refused-big", "answered", 403, "application/json", 0, true},
        {"endless refusal dropped", "refused-endless", "answered", 503, "application/json", 0, true},
        {"body at the limit", "at-limit", "answered", 200, "application/octet-stream", 1'000},
        {"declared length over the limit", "oversize", "dataLengthExceedsMaximum", 0, "", 0},
        {"endless body", "endless", "dataLengthExceedsMaximum", 0, "", 0},
        {"body shorter than declared", "truncated", "networkConnectionLost", 0, "", 0},
        {"a 200 body that does not decompress", "damaged-gzip", "networkConnectionLost", 0, "", 0},
        {"a refusal whose body does not decompress is still the answer", "damaged-gzip-refusal", "answered", 404,
         "application/octet-stream", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const UrlRequest sent = request(base, row.path);
        const Outcome outcome = fetch(session, sent);
        // Stops the whole test on a mismatch, since the checks below depend on which way the
        // transfer ended.
        ASSERT_EQ(outcome.ending, row.ending);
        if (!outcome.response)
            continue;
        const UrlResponse &response = *outcome.response;
        EXPECT_EQ(response.status, row.status);
        // Holds for the redirect as well: the response names the URL asked for, not the location
        // it points to.
        EXPECT_EQ(response.url, sent.url);
        EXPECT_EQ(response.mediaType, row.mediaType);
        if (row.bodySize > 0) {
            EXPECT_EQ(response.body.size(), row.bodySize);
        }
        EXPECT_EQ(response.errorBodyTooLarge, row.errorBodyTooLarge);
    }
    // The redirect's target was never asked for.
    EXPECT_FALSE(server->requests().contains("/target"));
    // Shows that the server's log records paths in this form, without which the absence of
    // "/target" would prove nothing.
    EXPECT_TRUE(server->requests().contains("/redirect"));
}

TEST_F(UrlSessionTest, StreamsBodiesToPrivateFiles) {
    const QUrl base = serve();
    server->setFault("/endless", Fault{.endless = true});
    server->setFault("/refused", Fault{.status = 404, .body = "gone"});
    {
        // The limit equals the file's 4,000 bytes, so this is the largest body that passes; the
        // rows below use 3,999 and the same file fails. The enclosing block ends the response's
        // life before the folder is checked.
        const Outcome outcome = fetch(session, request(base, "big", 4'000, UrlRequest::Body::file));
        ASSERT_EQ(outcome.ending, "answered");
        const fs::path file = outcome.response->file.path();
        EXPECT_EQ(file.parent_path(), home.path() / "cache/app.veltrane.Veltrane/tmp") << "on disk, not in the runtime folder";
        EXPECT_EQ(support::readFile(file), std::string(4'000, 'b'));
        EXPECT_TRUE(outcome.response->body.isEmpty());
        struct stat info {};
        ASSERT_EQ(stat(file.c_str(), &info), 0);
        // The mask drops the file type bits; what remains must be read and write for the owner
        // alone.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    EXPECT_TRUE(privateFolderEmpty()) << "the response removes its file";

    struct Row {
        const char *name;
        QString path;
        std::string ending;
    };
    const std::vector<Row> rows = {
        {"endless body cut at the limit", "endless", "dataLengthExceedsMaximum"},
        {"larger than the limit", "big", "dataLengthExceedsMaximum"},
        {"an error answer keeps its body in memory", "refused", "answered"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome outcome = fetch(session, request(base, row.path, 3'999, UrlRequest::Body::file));
        EXPECT_EQ(outcome.ending, row.ending);
        if (outcome.response) {
            EXPECT_TRUE(outcome.response->file.empty());
            EXPECT_EQ(outcome.response->body, "gone");
        }
        // The outcome is still alive here, so the folder is empty because no file was kept, not
        // because a response has just removed it.
        EXPECT_TRUE(privateFolderEmpty());
    }
}

TEST_F(UrlSessionTest, IdleTransfersTimeOutAndSlowOnesFinish) {
    const QUrl base = serve();
    server->setFault("/silent", Fault{.silence = true});
    server->setFault("/drip", Fault{.body = std::string(60, 'd'), .dripBytes = 10, .dripInterval = 50ms});
    UrlRequest silent = request(base, "silent");
    // Replaces the 5 s of request() so that the silent server is given up on quickly.
    silent.idleTimeout = 300ms;
    EXPECT_EQ(fetch(session, silent).ending, "timedOut");

    // Six pieces, 50 ms apart: the whole transfer takes longer than the idle time-out, no pause does.
    UrlRequest drip = request(base, "drip");
    drip.idleTimeout = 2'000ms;
    const Outcome dripped = fetch(session, drip);
    ASSERT_EQ(dripped.ending, "answered");
    EXPECT_EQ(dripped.response->body, QByteArray(60, 'd'));
}

TEST_F(UrlSessionTest, CancellingAbortsTheTransferAndLeavesNoFile) {
    const QUrl base = serve();
    server->setFault("/held", Fault{.hold = true});
    support::writeFile(store / "held", "never sent");
    async::CancellationToken token;
    auto outcome = start(session, request(base, "held", 1'000, UrlRequest::Body::file), token);
    // Waits until the server has the request, so that the cancellation meets a transfer under way
    // and not one still to be sent.
    ASSERT_TRUE(support::runEventsUntil([&] { return server->requests().contains("/held"); }));
    token.cancel();
    ASSERT_TRUE(support::runEventsUntil([&] { return !outcome->ending.empty(); }));
    EXPECT_EQ(outcome->ending, "cancelled");
    EXPECT_TRUE(privateFolderEmpty());

    // A token cancelled beforehand must end the GET before anything reaches the server, which the
    // request count below confirms.
    async::CancellationToken before;
    before.cancel();
    auto early = start(session, request(base, "v2/catalog"), before);
    ASSERT_TRUE(support::runEventsUntil([&] { return !early->ending.empty(); }));
    EXPECT_EQ(early->ending, "cancelled");
    EXPECT_EQ(server->requests().count("/v2/catalog"), 0);
}

TEST_F(UrlSessionTest, TrustsOnlyItsOwnAuthorities) {
    const auto authority = devstore::makeCertificateAuthority("Test store authority");
    const auto stranger = devstore::makeCertificateAuthority("Someone else");
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the default authorities instead of adding to them, so this session accepts the test
    // authority and no other.
    tls.setCaCertificates({QSslCertificate(QByteArray::fromStdString(authority.certificatePem))});
    UrlSession trusting(tls);

    struct Row {
        const char *name;
        devstore::CertificateAuthority signer;
        UrlSession *session;
        std::string ending;
    };
    const std::vector<Row> rows = {
        {"certificate of the trusted authority", authority, &trusting, "answered"},
        {"certificate of another authority", stranger, &trusting, "secureConnectionFailed"},
        {"system trust only", authority, &session, "secureConnectionFailed"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a new server with a certificate from its own signer, hence also a new base
        // URL.
        const QUrl base = serve(devstore::makeServerIdentity(row.signer));
        const Outcome outcome = fetch(*row.session, request(base, "v2/catalog"));
        EXPECT_EQ(outcome.ending, row.ending);
        if (outcome.response) {
            EXPECT_EQ(outcome.response->body, "{\"version\":2}");
        }
    }

    // Nobody listening.
    const QUrl base = serve();
    const QUrl closed = base;
    // Stopping a server that was just listening leaves an address where the connection finds
    // nobody.
    server.reset();
    EXPECT_EQ(fetch(session, request(closed, "v2/catalog")).ending, "networkConnectionLost");
}

} // namespace
