#include "Veltrane/shell/SingleInstance.hpp"

#include "platform/log/Log.hpp"
#include "platform/bundle/AppFolders.hpp"

#include <QLocalSocket>

namespace veltrane {
namespace {
constexpr char reopenRequest[] = "reopen\n";
constexpr int connectMilliseconds = 2000;
// A listener in the private folder is a running copy; its main thread may be busy for a while (a frame
// drawn on the processor of a loaded machine), and taken for gone it would lose its socket to a second copy.
constexpr int answerMilliseconds = 15000;
} // namespace

std::filesystem::path SingleInstance::defaultSocket() { return privateTemporaryFolder() / "instance"; }

SingleInstance::SingleInstance(std::filesystem::path socket, QObject *parent)
    : QObject(parent), socket_(std::move(socket)) {
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *client = server_.nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                if (!client->canReadLine())
                    return;
                const bool reopen = client->readLine() == reopenRequest;
                client->write("ok\n");
                client->disconnectFromServer();
                if (reopen && onReopen)
                    onReopen();
            });
        }
    });
}

bool SingleInstance::askRunningToReopen() const {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socket_.string()));
    if (!socket.waitForConnected(connectMilliseconds))
        return false;
    socket.write(reopenRequest);
    socket.flush();
    // The answer only says that the request was read; a process that does not answer is not ours.
    return socket.waitForReadyRead(answerMilliseconds) && socket.readLine() == "ok\n";
}

bool SingleInstance::listen() {
    const QString name = QString::fromStdString(socket_.string());
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (server_.listen(name))
        return true;
    QLocalServer::removeServer(name);
    if (server_.listen(name))
        return true;
    log("shell", "single-instance socket: " + server_.errorString().toStdString());
    return false;
}

void SingleInstance::close() { server_.close(); }

} // namespace veltrane
