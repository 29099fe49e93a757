#pragma once
// A scene store for development and tests: serves a store folder (see DevStoreLayout) over HTTP or HTTPS
// on 127.0.0.1, logs every request, and answers chosen paths with faults a real store or network may
// show: redirects, other statuses, wrong media types, oversized or endless bodies, slow drips, silence,
// truncated bodies, answers held until released. Main thread; one answer per connection.

#include "tools/veltrane-dev-store/DevCertificates.hpp"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QTcpServer;
class QTcpSocket;

namespace veltrane::devstore {

// How one path is answered instead of (or on top of) its file.
struct Fault {
    int status = 0;                         // answer with this status (0: 200 with the file)
    std::optional<std::string> location;    // a Location header (redirects)
    std::optional<std::string> body;        // this body instead of the file
    std::optional<std::string> contentType; // this media type instead of the usual one; "" sends none
    std::optional<std::string> contentEncoding; // a Content-Encoding header
    std::uint64_t extraBytes = 0;           // padding appended to the body, Content-Length included
    bool endless = false;                   // a body without length and without end
    std::uint64_t dripBytes = 0;            // send the body this many bytes at a time...
    std::chrono::milliseconds dripInterval{0}; // ...one piece per interval
    bool silence = false;                   // read the request and never answer
    std::optional<std::uint64_t> truncateAfter; // declare the whole length, send this many bytes, close
    bool hold = false;                      // keep the answer until release()
};

// A store refusal body: a JSON object whose "code" is `code`, padded to exactly `size` bytes.
std::string refusalBody(const std::string &code, std::size_t size);

// One request as it arrived, its body read to its Content-Length.
struct ReceivedRequest {
    QByteArray method;
    QString path;
    QByteArray authorization; // the Authorization header's value, empty when absent
    QByteArray contentType;
    QByteArray body;
};

class DevStoreServer : public QObject {
    Q_OBJECT
public:
    // `tls`: serve HTTPS with this identity; absent: HTTP.
    explicit DevStoreServer(std::filesystem::path root, std::optional<ServerIdentity> tls = std::nullopt,
                            QObject *parent = nullptr);
    ~DevStoreServer() override;

    // Listens on 127.0.0.1 (0: any free port) and returns the port. Throws std::runtime_error.
    quint16 listen(quint16 port = 0);
    // "http://127.0.0.1:<port>/" or "https://…/".
    QUrl baseUrl() const;

    // `path` as requested, with its leading "/" ("/v2/catalog").
    void setFault(const QString &path, Fault fault);
    void clearFaults();
    // Sends the answers held for `path` (and lets later requests through).
    void release(const QString &path);

    // The paths requested so far, in order of arrival.
    QStringList requests() const { return requests_; }
    QList<ReceivedRequest> received() const { return received_; }

signals:
    void requestReceived(const QString &path);

private:
    struct Connection;
    void accept();
    void answer(const std::shared_ptr<Connection> &connection);
    static void pump(Connection &connection);

    std::filesystem::path root_;
    std::optional<ServerIdentity> tls_;
    std::unique_ptr<QTcpServer> server_;
    QHash<QString, Fault> faults_;
    QHash<QString, std::vector<std::shared_ptr<Connection>>> held_;
    QStringList requests_;
    QList<ReceivedRequest> received_;
};

} // namespace veltrane::devstore
