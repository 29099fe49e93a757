/*
 * Passes a file to the desktop portal over D-Bus and falls back to an opener program. share()
 * takes the fallback at once when there is no session bus or the file does not open, and later
 * when the portal's asynchronous reply is an error. Both routes end by emitting handedOver.
 */
#include "platform/sharing/SharingService.hpp"

#include "platform/bundle/FileDescriptor.hpp"
#include "platform/system/ProcessEnvironment.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QGuiApplication>
#include <QProcess>
#include <QVariantMap>
#include <QWindow>

#include <fcntl.h>

namespace veltrane {

// Window 0x2a00007 gives "x11:2a00007". Any platform but xcb gives an empty string, since winId()
// is an X window id only there.
QString portalParentWindow(QWindow *window) {
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    return QStringLiteral("x11:") + QString::number(window->winId(), 16);
}

SharingService::SharingService(QString opener, QObject *parent) : QObject(parent), opener_(std::move(opener)) {}

void SharingService::share(const std::filesystem::path &file, QWindow *anchor) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Opened here because the portal is given a descriptor, not a path. O_NOCTTY keeps a terminal
    // device from becoming the process's controlling terminal.
    const FileDescriptor opened(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!bus.isConnected() || opened.get() < 0) {
        openWithProgram(file);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                       QStringLiteral("/org/freedesktop/portal/desktop"),
                                                       QStringLiteral("org.freedesktop.portal.OpenURI"),
                                                       QStringLiteral("OpenFile"));
    // The message keeps a duplicate of the descriptor; ours closes at the end of this scope.
    call << portalParentWindow(anchor) << QVariant::fromValue(QDBusUnixFileDescriptor(opened.get()))
         << QVariantMap{{QStringLiteral("ask"), true}};
    // The watcher is a child of this service, so a reply that comes after the service is gone
    // reaches nobody. The handler copies the path, as the caller's reference may have ended by
    // then.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, file](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        if (done->isError())
            openWithProgram(file); // no portal on this bus, or it refused the call
        else
            emit handedOver(true);
    });
}

void SharingService::openWithProgram(const std::filesystem::path &file) {
    (void)startDetachedProgram(opener_, {QString::fromStdString(file.string())});
    emit handedOver(false);
}

} // namespace veltrane
