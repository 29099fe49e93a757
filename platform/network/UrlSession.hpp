#pragma once
// HTTP GET for the scene store over one main-thread QNetworkAccessManager, with the store's rules built
// in: redirects are never followed (a redirect answer is the response), every request goes to the
// network (no cache, no cookies, no headers of our own), an idle transfer ends after its time-out, and
// body limits hold while the bytes arrive, so an endless body never fills memory or the disk.
//
// Main thread only. One session per trust set: shared() trusts the system's certificate authorities;
// tests and development builds make their own session with their own TLS configuration. TLS errors are
// never ignored.

#include "platform/async/Cancellation.hpp"
#include "platform/network/UrlError.hpp"

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace veltrane {

struct UrlRequest {
    enum class Body { memory, file };

    QUrl url;
    // No byte moved for this long ends the transfer with timedOut; not a limit on the whole transfer.
    std::chrono::milliseconds idleTimeout{15'000};
    // Largest body of a 200 answer, in bytes: a Content-Length above it, or more bytes arriving, ends the
    // transfer with dataLengthExceedsMaximum.
    std::uint64_t maximumBody = 0;
    // Where a 200 body goes: memory, or a new file of mode 0600 in privateWorkFolder().
    Body body = Body::memory;
};

// What post() sends. The bearer token is a secret: it goes in the Authorization header only.
struct UrlUpload {
    QByteArray body;
    QByteArray mediaType;
    QByteArray bearerToken; // empty: no Authorization header
};

// A file that is removed when its owner goes, unless released. Move-only.
class TemporaryFile {
public:
    TemporaryFile() = default;
    explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
    TemporaryFile(TemporaryFile &&other) noexcept : path_(std::exchange(other.path_, {})) {}
    TemporaryFile &operator=(TemporaryFile &&other) noexcept;
    ~TemporaryFile();

    const std::filesystem::path &path() const { return path_; }
    bool empty() const { return path_.empty(); }
    std::filesystem::path release() { return std::exchange(path_, {}); }

private:
    std::filesystem::path path_;
};

struct UrlResponse {
    int status = 0;
    QUrl url;          // the address that answered: for a redirect, the requested one
    QString mediaType; // Content-Type before any ";", trimmed, case kept; empty when there is none
    // The body of a 200 answer kept in memory, or the body of any other answer when it holds at most
    // maximumErrorBody bytes.
    QByteArray body;
    bool errorBodyTooLarge = false; // a non-200 body over maximumErrorBody: not kept
    TemporaryFile file;             // the body of a 200 answer with Body::file
};

class UrlSession {
public:
    static constexpr std::uint64_t maximumErrorBody = 2'048;
    // How far ahead of the reader a body is taken off the connection: a body is pulled at the pace it is
    // written, so an endless one costs this much memory, not what the network can deliver.
    static constexpr qint64 readBufferSize = 1 << 20;

    // The application's session, made on first use on the main thread.
    static UrlSession &shared();

    // `tls`: the configuration every request uses (its CA certificates are the only ones trusted);
    // absent: the system's default.
    explicit UrlSession(std::optional<QSslConfiguration> tls = std::nullopt);
    ~UrlSession();
    UrlSession(const UrlSession &) = delete;
    UrlSession &operator=(const UrlSession &) = delete;

    // Throws UrlError for a transport failure or a body over its limit, async::Cancelled when `token` is
    // cancelled first (the transfer is aborted), std::filesystem::filesystem_error when the body file
    // cannot be written, BeachFailure when there is no private temporary folder. An HTTP error status is
    // no failure here: it is the response; but any error on a 200 answer (a body that does not
    // decompress, say) is a transfer failure.
    QCoro::Task<UrlResponse> get(UrlRequest request, async::CancellationToken token);
    // The same rules for a POST of `upload`; `request.maximumBody` limits the answer.
    QCoro::Task<UrlResponse> post(UrlRequest request, UrlUpload upload, async::CancellationToken token);

private:
    QCoro::Task<UrlResponse> transfer(UrlRequest request, std::optional<UrlUpload> upload,
                                      async::CancellationToken token);

    std::unique_ptr<QNetworkAccessManager> manager_;
    std::optional<QSslConfiguration> tls_;
};

} // namespace veltrane
