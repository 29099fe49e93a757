/*
 * Answers one HTTP request per connection from a folder, bending the answer where a fault is set
 * for the path. accept gathers a request until its body is complete, logs it, then answers, parks
 * the connection in held_ for release, or leaves it open in silence. answer chooses status and
 * body source and writes the head; pump or a drip timer then pulls the body in pieces and closes
 * the socket when the source runs dry. The slots share each Connection by shared pointer. listen
 * must come before baseUrl, which reads the server it creates.
 */
#include "tools/veltrane-dev-store/DevStoreServer.hpp"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <stdexcept>

namespace veltrane::devstore {
namespace fs = std::filesystem;

namespace {

constexpr qint64 chunkBytes = 64 * 1024;
// pump adds pieces only while less than this is queued, so with 64 KiB pieces its queue stays
// below 320 KiB even for an endless body.
constexpr qint64 bufferedBytes = 256 * 1024;

const char *reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

QString mediaTypeFor(const QString &path) {
    if (path == QLatin1String("/v2/catalog"))
        return QStringLiteral("application/json");
    if (path.endsWith(QLatin1String(".jpg")))
        return QStringLiteral("image/jpeg");
    if (path.startsWith(QLatin1String("/v3/bundles/")))
        return QStringLiteral("application/zip");
    return QStringLiteral("application/octet-stream");
}

// The file under `root` for a request path, or nothing for a path that leaves it or names no file.
std::optional<fs::path> fileFor(const fs::path &root, const QString &path) {
    if (!path.startsWith(u'/'))
        return std::nullopt;
    fs::path file = root;
    // Components are taken as sent, with percent escapes left undecoded. An empty one is refused
    // too, so "/" and "/v1//a.jpg" name no file.
    for (const QString &component : path.mid(1).split(u'/')) {
        if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String(".."))
            return std::nullopt;
        file /= component.toStdString();
    }
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        return std::nullopt;
    return file;
}

} // namespace

std::string refusalBody(const std::string &code, std::size_t size) {
    std::string body = "{\"code\":\"" + code + "\",\"pad\":\"";
    const std::string end = "\"}";
    // With code "gone" the fixed text takes 24 bytes, so a size of 30 adds 6 fillers. A size of 24
    // or less adds none and the whole object is returned.
    if (body.size() + end.size() < size)
        body += std::string(size - body.size() - end.size(), 'x');
    return body + end;
}

// One request and its answer, kept alive by the socket's slots and by held_ while it waits. The
// body may read through a plain pointer to file, so file must stay until body is no longer called.
struct DevStoreServer::Connection {
    QTcpSocket *socket = nullptr;
    QByteArray request;
    QString path;
    bool answered = false;
    // Next piece of the body, at most the given size; empty at the end.
    std::function<QByteArray(qint64)> body;
    std::optional<std::uint64_t> sendLimit; // truncation
    std::uint64_t sent = 0;
    std::unique_ptr<QTimer> drip;
    std::unique_ptr<QFile> file;
};

DevStoreServer::DevStoreServer(fs::path root, std::optional<ServerIdentity> tls, QObject *parent)
    : QObject(parent), root_(std::move(root)), tls_(std::move(tls)) {}

DevStoreServer::~DevStoreServer() {
    if (server_)
        server_->close();
}

quint16 DevStoreServer::listen(quint16 port) {
    if (tls_) {
        auto server = std::make_unique<QSslServer>();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(QSslCertificate(QByteArray::fromStdString(tls_->certificatePem)));
        configuration.setPrivateKey(QSslKey(QByteArray::fromStdString(tls_->keyPem), QSsl::Ec));
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        server->setSslConfiguration(configuration);
        server_ = std::move(server);
    } else {
        server_ = std::make_unique<QTcpServer>();
    }
    // QSslServer queues a socket only after its TLS handshake, and this signal follows the
    // queueing; newConnection could come before there is one to take.
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, &DevStoreServer::accept);
    if (!server_->listen(QHostAddress::LocalHost, port))
        throw std::runtime_error("dev store: cannot listen: " + server_->errorString().toStdString());
    return server_->serverPort();
}

QUrl DevStoreServer::baseUrl() const {
    return QUrl(QStringLiteral("%1://127.0.0.1:%2/").arg(tls_ ? "https" : "http").arg(server_->serverPort()));
}

void DevStoreServer::setFault(const QString &path, Fault fault) { faults_.insert(path, std::move(fault)); }

void DevStoreServer::clearFaults() { faults_.clear(); }

// Keeps the rest of the fault, which answer looks up afresh, so changes made during the wait
// count. take empties the queue first, so a held connection is answered once.
void DevStoreServer::release(const QString &path) {
    if (auto fault = faults_.find(path); fault != faults_.end())
        fault->hold = false;
    for (const auto &connection : held_.take(path))
        answer(connection);
}

void DevStoreServer::accept() {
    while (QTcpSocket *socket = server_->nextPendingConnection()) {
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        // The drip timer's slot holds the connection that owns the timer; dropping the timer here
        // breaks that circle. The socket is still emitting, hence deleteLater.
        connect(socket, &QAbstractSocket::disconnected, socket, [connection] {
            connection->drip.reset();
            connection->body = {};
            connection->socket->deleteLater();
        });
        connect(socket, &QIODevice::readyRead, this, [this, connection] {
            if (connection->answered)
                return;
            connection->request += connection->socket->readAll();
            const qsizetype end = connection->request.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            ReceivedRequest received;
            const QList<QByteArray> headers = connection->request.left(end).split('\n');
            qsizetype bodyLength = 0;
            for (const QByteArray &header : headers.mid(1)) {
                const qsizetype colon = header.indexOf(':');
                const QByteArray name = header.left(colon).trimmed().toLower();
                const QByteArray value = colon < 0 ? QByteArray() : header.mid(colon + 1).trimmed();
                if (name == "content-length")
                    bodyLength = value.toLongLong();
                else if (name == "authorization")
                    received.authorization = value;
                else if (name == "content-type")
                    received.contentType = value;
            }
            if (connection->request.size() < end + 4 + bodyLength)
                return; // the body is still on its way
            connection->answered = true;
            const QList<QByteArray> line = connection->request.left(connection->request.indexOf("\r\n")).split(' ');
            // The target stays as sent, query included, and must equal a fault's path to the
            // letter. A request line without one gives an empty path, which matches no file.
            connection->path = line.size() >= 2 ? QString::fromUtf8(line[1]) : QString();
            received.method = line.value(0);
            received.path = connection->path;
            received.body = connection->request.mid(end + 4, bodyLength);
            received_.append(received);
            requests_.append(connection->path);
            // Emitted after logging and before the fault is read, so a directly connected slot can
            // still set the fault for this request.
            emit requestReceived(connection->path);
            const Fault fault = faults_.value(connection->path);
            if (fault.silence)
                return;
            if (fault.hold) {
                held_[connection->path].push_back(connection);
                return;
            }
            answer(connection);
        });
        connect(socket, &QIODevice::bytesWritten, this, [connection] { pump(*connection); });
    }
}

void DevStoreServer::pump(Connection &connection) {
    if (!connection.body || connection.drip)
        return;
    while (connection.socket->bytesToWrite() < bufferedBytes) {
        qint64 size = chunkBytes;
        // With a limit of 100,000 and a longer file the pieces are 65,536 and 34,464 bytes; the
        // next size is 0, which ends the body early.
        if (connection.sendLimit)
            size = std::min<qint64>(size, qint64(*connection.sendLimit - connection.sent));
        const QByteArray piece = size > 0 ? connection.body(size) : QByteArray();
        if (piece.isEmpty()) {
            // Dropping the body stops a later bytesWritten from ending the connection again;
            // disconnectFromHost still sends what is queued.
            connection.body = {};
            connection.socket->disconnectFromHost();
            return;
        }
        connection.sent += std::uint64_t(piece.size());
        connection.socket->write(piece);
    }
}

void DevStoreServer::answer(const std::shared_ptr<Connection> &connection) {
    QTcpSocket *socket = connection->socket;
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    // Presence counts apart from content: a path with a fault but no file keeps its status and
    // gets an empty body, where a path without a fault gets 404.
    const bool faulted = faults_.contains(connection->path);
    const Fault fault = faults_.value(connection->path);
    int status = fault.status ? fault.status : 200;
    std::uint64_t length = 0;
    std::function<QByteArray(qint64)> content;
    if (fault.body) {
        // Copying a std::function copies its captures, so the remaining bytes are shared for each
        // copy to advance the same ones.
        auto data = std::make_shared<QByteArray>(QByteArray::fromStdString(*fault.body));
        length = std::uint64_t(data->size());
        content = [data](qint64 size) {
            const QByteArray piece = data->left(size);
            data->remove(0, piece.size());
            return piece;
        };
    } else if (const auto file = fileFor(root_, connection->path); file && (status == 200 || fault.status)) {
        connection->file = std::make_unique<QFile>(QString::fromStdString(file->string()));
        if (connection->file->open(QIODevice::ReadOnly)) {
            length = std::uint64_t(connection->file->size());
            content = [file = connection->file.get()](qint64 size) { return file->read(size); };
        }
    }
    if (!content && !faulted)
        status = 404;
    const bool bodyless = status == 204 || status == 304;
    if (!content || bodyless)
        content = [](qint64) { return QByteArray(); };
    if (bodyless)
        length = 0;

    auto padding = std::make_shared<std::uint64_t>(bodyless ? 0 : fault.extraBytes);
    length += *padding;
    // Real content first, then filler. For 10 bytes of content and 5 extra, length is 15 and the
    // calls yield 10, 5, then nothing, which tells the sender to finish. An endless body never
    // gets there.
    auto body = [content, padding, endless = fault.endless && !bodyless](qint64 size) {
        QByteArray piece = content(size);
        if (!piece.isEmpty())
            return piece;
        if (endless)
            return QByteArray(size, 'x');
        const qint64 pad = qint64(std::min<std::uint64_t>(*padding, std::uint64_t(size)));
        *padding -= std::uint64_t(pad);
        return QByteArray(pad, 'x');
    };

    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " " + reason(status) + "\r\n";
    const QString type = fault.contentType ? QString::fromStdString(*fault.contentType) : mediaTypeFor(connection->path);
    if (!type.isEmpty() && !bodyless)
        head += "Content-Type: " + type.toUtf8() + "\r\n";
    if (fault.contentEncoding)
        head += "Content-Encoding: " + QByteArray::fromStdString(*fault.contentEncoding) + "\r\n";
    if (fault.location)
        head += "Location: " + QByteArray::fromStdString(*fault.location) + "\r\n";
    // The full length is declared even when truncateAfter cuts the body short; that mismatch is
    // what the client sees. Without a length, only the close ends a body.
    if (!fault.endless && !bodyless)
        head += "Content-Length: " + QByteArray::number(qulonglong(length)) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);

    connection->body = body;
    connection->sendLimit = fault.truncateAfter;
    // The timer must exist before any pumping, as pump steps aside for it. A 1,000-byte file at
    // 300 per tick goes as 300, 300, 300 and 100; the fifth tick finds nothing and closes.
    if (fault.dripBytes > 0) {
        connection->drip = std::make_unique<QTimer>();
        connection->drip->setTimerType(Qt::PreciseTimer);
        connection->drip->setInterval(fault.dripInterval);
        QObject::connect(connection->drip.get(), &QTimer::timeout, socket, [connection, bytes = fault.dripBytes] {
            const QByteArray piece = connection->body ? connection->body(qint64(bytes)) : QByteArray();
            if (piece.isEmpty()) {
                connection->drip->stop();
                connection->socket->disconnectFromHost();
                return;
            }
            connection->socket->write(piece);
        });
        connection->drip->start();
        return;
    }
    // Fills the queue once; bytesWritten carries on from there.
    pump(*connection);
}

} // namespace veltrane::devstore
