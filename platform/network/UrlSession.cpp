/*
 * Runs one HTTP transfer as a coroutine: get() and post() both go through transfer(), which starts
 * the request, suspends until the reply finishes or the token is cancelled, and then decides
 * between a response and an exception. While it waits, Qt's signals drive receive(), which on its
 * first call has head() read the status and choose limit and destination, then counts and stores
 * the bytes. A shared Transfer record carries the state between the two sides. The handlers throw
 * nothing to Qt: they leave a failure in the record, and the coroutine rethrows it.
 */
#include "platform/network/UrlSession.hpp"

#include "platform/async/Resumer.hpp"
#include "platform/bundle/AppFolders.hpp"
#include "platform/bundle/AtomicFile.hpp"
#include "platform/bundle/FileDescriptor.hpp"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace veltrane {
namespace fs = std::filesystem;

// The old path moves into a local first, so its file is removed when that local goes, after the
// new path has been taken over. Assigning b to a with a holding /t/1 and b holding /t/2 deletes
// /t/1, leaves a with /t/2 and b empty.
TemporaryFile &TemporaryFile::operator=(TemporaryFile &&other) noexcept {
    if (this != &other) {
        TemporaryFile old(std::move(*this));
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

TemporaryFile::~TemporaryFile() {
    // An empty path means default-made, moved from or released: there is no file to remove.
    if (!path_.empty())
        removeItemQuietly(path_);
}

namespace {

using Code = UrlError::Code;

// The state of one transfer, shared by the reply's handlers and the awaiting coroutine.
struct Transfer {
    UrlRequest request;
    std::shared_ptr<async::detail::Resumer> resumer = std::make_shared<async::detail::Resumer>();
    bool headed = false;   // status and headers read
    bool toFile = false;   // a 200 body with Body::file
    bool toMemory = false; // a 200 body in memory, or an error body while it is small enough
    std::uint64_t limit = 0;
    std::uint64_t received = 0;
    UrlResponse response;
    FileDescriptor fd;
    std::exception_ptr failure; // set by our own abort: a limit, a write error
    // Set before each abort() here; once true, the readyRead handler takes no more bytes.
    bool abortedByUs = false;
    bool truncatedOnPurpose = false; // an oversized error body, cut off
};

// The declared body length, or nothing when it is absent, not a number, or given beside a
// Content-Encoding. In the last case it counts encoded bytes, while the received count is of
// decoded ones, so comparing the two would reject good answers.
std::optional<std::uint64_t> contentLength(QNetworkReply *reply) {
    if (!reply->hasRawHeader("Content-Length") || reply->hasRawHeader("Content-Encoding"))
        return std::nullopt;
    bool ok = false;
    const qulonglong length = reply->rawHeader("Content-Length").trimmed().toULongLong(&ok);
    return ok ? std::optional<std::uint64_t>(length) : std::nullopt;
}

// Failure and flag are stored before abort(), because aborting makes the reply emit finished() and
// the code that then runs must already find them.
void stop(Transfer &transfer, QNetworkReply *reply, std::exception_ptr failure) {
    transfer.failure = std::move(failure);
    transfer.abortedByUs = true;
    reply->abort();
}

void openBodyFile(Transfer &transfer) {
    const fs::path folder = privateWorkFolder();
    // mkostemp overwrites the six X in place, so after the call this string is the real path of
    // the new file.
    std::string name = (folder / "Veltrane-Download-XXXXXX").string();
    const int fd = mkostemp(name.data(), O_CLOEXEC); // mode 0600
    if (fd < 0)
        throw fs::filesystem_error("mkstemp", folder, std::error_code(errno, std::generic_category()));
    // Descriptor and path each get their owner at once: from here a transfer that fails closes the
    // file and removes it.
    transfer.fd = FileDescriptor(fd);
    transfer.response.file = TemporaryFile(name);
}

// Reads status and headers once, before the first byte of the body; decides where the body goes and
// refuses a declared length over the limit before it arrives.
void head(Transfer &transfer, QNetworkReply *reply) {
    if (transfer.headed)
        return;
    // Set before the steps that can throw or abort, so the head is handled once even when one of
    // them fails.
    transfer.headed = true;
    UrlResponse &response = transfer.response;
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.url = reply->url();
    const QByteArray type = reply->rawHeader("Content-Type");
    // Cuts the parameters off: "text/html; charset=utf-8" has its semicolon at 9 and gives
    // "text/html".
    const qsizetype semicolon = type.indexOf(';');
    response.mediaType = QString::fromLatin1(semicolon < 0 ? type : type.left(semicolon)).trimmed();

    const std::optional<std::uint64_t> length = contentLength(reply);
    if (response.status == 200) {
        // The default limit of 0 refuses every 200 body that is not empty, so a caller expecting
        // bytes must set maximumBody.
        transfer.limit = transfer.request.maximumBody;
        if (length && *length > transfer.limit)
            return stop(transfer, reply, std::make_exception_ptr(UrlError(Code::dataLengthExceedsMaximum)));
        transfer.toFile = transfer.request.body == UrlRequest::Body::file;
        transfer.toMemory = !transfer.toFile;
        if (transfer.toFile)
            openBodyFile(transfer);
    } else {
        // Any status but 200, redirects included, keeps its body in memory under the small limit,
        // whatever Body the request asked for.
        transfer.limit = UrlSession::maximumErrorBody;
        transfer.toMemory = true;
        // Unlike an oversized 200 body this is no failure: the transfer is cut off, but the caller
        // still gets status, address and media type, with the flag telling why the body is empty.
        if (length && *length > transfer.limit) {
            response.errorBodyTooLarge = true;
            transfer.truncatedOnPurpose = true;
            transfer.abortedByUs = true;
            reply->abort();
        }
    }
}

// Called for each readyRead and once more by transfer() after the end, for bytes no signal
// announced. Errors become the transfer's stored failure, since an exception must not pass through
// Qt's signal delivery.
void receive(Transfer &transfer, QNetworkReply *reply) {
    try {
        head(transfer, reply);
    } catch (...) {
        return stop(transfer, reply, std::current_exception());
    }
    // head() may have ended the transfer without throwing, on a declared length over the limit.
    if (transfer.abortedByUs)
        return;
    const QByteArray bytes = reply->readAll();
    // Counted before anything is stored, so bytes beyond the limit never reach the file or the
    // memory body. With an error limit of 2048, pieces of 2000 and 100 bytes make 2100: the second
    // is dropped and the first cleared.
    transfer.received += std::uint64_t(bytes.size());
    if (transfer.received > transfer.limit) {
        if (transfer.response.status == 200)
            return stop(transfer, reply, std::make_exception_ptr(UrlError(Code::dataLengthExceedsMaximum)));
        transfer.response.body.clear();
        transfer.response.errorBodyTooLarge = true;
        transfer.truncatedOnPurpose = true;
        transfer.abortedByUs = true;
        reply->abort();
        return;
    }
    if (transfer.toFile) {
        try {
            writeAll(transfer.fd.get(), std::string_view(bytes.constData(), std::size_t(bytes.size())),
                     transfer.response.file.path());
        } catch (const fs::filesystem_error &) {
            return stop(transfer, reply, std::current_exception());
        }
    } else {
        transfer.response.body += bytes;
    }
}

// Connection and proxy errors carry codes below 200; from 200 on, Qt reports an HTTP status, which is
// an answer, not a failure, except on a 200 answer, where it is the body that failed (Qt reports a
// body that does not decompress as UnknownContentError).
Code transportFailure(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::OperationCanceledError: // what Qt's transfer time-out looks like
    case QNetworkReply::TimeoutError:
        return Code::timedOut;
    case QNetworkReply::SslHandshakeFailedError:
        return Code::secureConnectionFailed;
    default:
        return Code::networkConnectionLost;
    }
}

// Awaits the end of the transfer. It does not suspend when the reply has finished or the token is
// cancelled already, and it returns nothing: the caller must check the token and the transfer to
// learn which of the two happened.
auto finished(std::shared_ptr<Transfer> transfer, async::CancellationToken token) {
    struct Awaiter {
        std::shared_ptr<Transfer> transfer;
        async::CancellationToken token;
        bool await_ready() const { return token.isCancelled() || transfer->resumer->finished(); }
        void await_suspend(std::coroutine_handle<> handle) { transfer->resumer->arm(handle, token); }
        void await_resume() const {}
    };
    return Awaiter{std::move(transfer), std::move(token)};
}

} // namespace

UrlSession &UrlSession::shared() {
    static UrlSession session;
    return session;
}

UrlSession::UrlSession(std::optional<QSslConfiguration> tls)
    : manager_(std::make_unique<QNetworkAccessManager>()), tls_(std::move(tls)) {
    manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager_->setCookieJar(nullptr);
}

UrlSession::~UrlSession() = default;

QCoro::Task<UrlResponse> UrlSession::get(UrlRequest request, async::CancellationToken token) {
    // Without an upload, transfer() sends a GET. The task is named, not awaited as a temporary, as
    // for the awaiter in transfer().
    auto running = transfer(std::move(request), std::nullopt, std::move(token));
    co_return co_await running;
}

QCoro::Task<UrlResponse> UrlSession::post(UrlRequest request, UrlUpload upload, async::CancellationToken token) {
    auto running = transfer(std::move(request), std::move(upload), std::move(token));
    co_return co_await running;
}

QCoro::Task<UrlResponse> UrlSession::transfer(UrlRequest request, std::optional<UrlUpload> upload,
                                              async::CancellationToken token) {
    // A token cancelled beforehand ends here, before any request reaches the network.
    token.throwIfCancelled();
    QNetworkRequest networkRequest(request.url);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // Qt restarts this timer whenever bytes move, so a slow but steady download can outlast it
    // many times over.
    networkRequest.setTransferTimeout(int(request.idleTimeout.count()));
    if (tls_)
        networkRequest.setSslConfiguration(*tls_);
    if (upload) {
        networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, upload->mediaType);
        if (!upload->bearerToken.isEmpty())
            networkRequest.setRawHeader("Authorization", "Bearer " + upload->bearerToken);
    }

    auto transfer = std::make_shared<Transfer>();
    // Moved only now, because the network request above still needed its address and time-out.
    transfer->request = std::move(request);
    // Ends the transfer on every way out of this coroutine; the reply may already be gone with its
    // manager.
    struct ReplyGuard {
        QPointer<QNetworkReply> reply;
        ~ReplyGuard() {
            if (!reply)
                return;
            // Disconnected before the abort, so that the finished() it causes does not reach the
            // handlers while the coroutine is going away.
            reply->disconnect();
            if (!reply->isFinished())
                reply->abort();
            // Deleted later, not now: the coroutine may have been resumed from within one of this
            // reply's own signals.
            reply->deleteLater();
        }
    } guard{upload ? manager_->post(networkRequest, upload->body) : manager_->get(networkRequest)};
    QNetworkReply *raw = guard.reply.data();
    raw->setReadBufferSize(UrlSession::readBufferSize);
    // The handlers hold the record weakly: it belongs to the coroutine, and a signal that arrives
    // after that has ended finds nothing and does nothing.
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, weak = std::weak_ptr(transfer)] {
        if (auto t = weak.lock(); t && !t->abortedByUs)
            receive(*t, raw);
    });
    QObject::connect(raw, &QNetworkReply::finished, raw, [weak = std::weak_ptr(transfer)] {
        if (auto t = weak.lock())
            t->resumer->finish();
    });

    auto done = finished(transfer, token); // named: see the co_await rule in DESIGN.md
    co_await done;
    // Checked first, so a cancelled caller gets Cancelled even when the transfer failed as well.
    token.throwIfCancelled();

    // Comes before Qt's own error: after an abort for an oversized body Qt reports a cancelled
    // operation, which would otherwise surface as timedOut.
    if (transfer->failure)
        std::rethrow_exception(transfer->failure);
    if (!guard.reply)
        throw UrlError(Code::networkConnectionLost);
    if (!transfer->truncatedOnPurpose) {
        const QNetworkReply::NetworkError error = raw->error();
        const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const bool answered = status.isValid();
        // A 404 gives Qt error 203 with a valid status, so it passes as a response. A connection
        // closed during that 404 gives error 2, below 200, and throws. A 200 whose body does not
        // decompress gives 299 and throws because of its status.
        if (error != QNetworkReply::NoError && (!answered || error < 200 || status.toInt() == 200))
            throw UrlError(transportFailure(error));
        if (!answered)
            throw UrlError(Code::networkConnectionLost);
        receive(*transfer, raw); // whatever arrived with the end, and the head of an empty body
        // Checked again, because that last receive() can itself exceed the limit or fail to write.
        if (transfer->failure)
            std::rethrow_exception(transfer->failure);
        if (!transfer->truncatedOnPurpose) {
            const std::optional<std::uint64_t> length = contentLength(raw);
            // A body shorter than declared counts as a lost connection: 1000 bytes announced and
            // 900 received must not pass as a complete file.
            if (length && *length != transfer->received)
                throw UrlError(Code::networkConnectionLost);
        }
    }
    // Closes the body file before the response is handed over; the file itself stays, owned by
    // response.file.
    transfer->fd = FileDescriptor();
    co_return std::move(transfer->response);
}

} // namespace veltrane
