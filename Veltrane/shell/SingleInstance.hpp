#pragma once
// One Veltrane per user session: the first process listens on a local socket in the private temporary
// folder; a later launch finds it there, asks it to reopen (bring a window forward) and ends. Main thread.

#include <QLocalServer>
#include <QObject>

#include <filesystem>
#include <functional>

namespace veltrane {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // "instance" in the private temporary folder.
    static std::filesystem::path defaultSocket();

    explicit SingleInstance(std::filesystem::path socket = defaultSocket(), QObject *parent = nullptr);

    // Asks a running instance to reopen; true when one answered (this process should end then).
    bool askRunningToReopen() const;
    // Takes the socket over (a stale one left by a crashed process is removed). False when it cannot.
    bool listen();
    // Stops answering and removes the socket, so that another process can be the instance.
    void close();

    // Run for every later launch.
    std::function<void()> onReopen;

private:
    std::filesystem::path socket_;
    QLocalServer server_;
};

} // namespace veltrane
