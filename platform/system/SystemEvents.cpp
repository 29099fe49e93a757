/*
 * Listens to D-Bus services, a kernel timer and a folder, and passes what they say through
 * comparisons with stored values before emitting a signal. Where start() both subscribes to a
 * D-Bus notice and asks for the value held now, it subscribes first, so a change between the two
 * isn't lost. The answers arrive later through the event loop, except the portal's, which is
 * waited for. Until a source answers, the session counts as active, the screens and the system as
 * awake.
 */
#include "platform/system/SystemEvents.hpp"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFileSystemWatcher>
#include <QSocketNotifier>

#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>
#include <sys/timerfd.h>
#include <unistd.h>

namespace veltrane {
namespace {

const QString login1 = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString login1Manager = QStringLiteral("org.freedesktop.login1.Manager");
const QString login1Session = QStringLiteral("org.freedesktop.login1.Session");
const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString portal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString interfaceNamespace = QStringLiteral("org.gnome.desktop.interface");
const QString animationsKey = QStringLiteral("enable-animations");
// Service and interface share this name, so it also serves as the interface to read from and as
// the first argument that PropertiesChanged is matched against.
const QString timedate = QStringLiteral("org.freedesktop.timedate1");
const QString timedatePath = QStringLiteral("/org/freedesktop/timedate1");

// The portal wraps a setting's value in one or two variants, depending on its version.
QVariant unwrapped(QVariant value) {
    // Each turn peels one variant: a bool inside two takes two turns, a bare bool none. The exact
    // type test makes sure that the cast gets a real QDBusVariant.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

// The (interface, changed, invalidated) arguments of a PropertiesChanged signal.
struct PropertyChange {
    QVariantMap changed;
    QStringList invalidated;
};

// A missing argument leaves its part empty, so a short message reads as no change. The interface
// name in argument 0 isn't checked here, because the subscriptions already match on it. The casts
// are needed since containers arrive still packed as QDBusArgument.
PropertyChange propertyChange(const QDBusMessage &message) {
    const QList<QVariant> arguments = message.arguments();
    PropertyChange change;
    if (arguments.size() >= 2)
        change.changed = qdbus_cast<QVariantMap>(arguments[1]);
    if (arguments.size() >= 3)
        change.invalidated = qdbus_cast<QStringList>(arguments[2]);
    return change;
}

// What names the time zone: the link's target, or the file's bytes where it is a copy.
std::string localtimeIdentity(const std::filesystem::path &path) {
    // The prefixes keep a link's target from comparing equal to a copy's bytes. A link to
    // ../usr/share/zoneinfo/Europe/Paris gives "link:../usr/share/zoneinfo/Europe/Paris"; a file
    // that can't be read gives "file:" alone, so its disappearance and its return both count as
    // changes. The error code keeps a failed look at the link from throwing.
    std::error_code error;
    if (std::filesystem::is_symlink(path, error))
        return "link:" + std::filesystem::read_symlink(path, error).string();
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return "file:" + bytes.str();
}

} // namespace

// Owns the descriptor and the objects watching the system, all empty until start() fills them.
struct SystemEvents::Watches {
    std::unique_ptr<QFileSystemWatcher> localtime;
    int clockFd = -1;
    std::unique_ptr<QSocketNotifier> clock;
    ~Watches() {
        // The notifier must go before the descriptor is closed. Left to the member's own
        // destruction it would outlive this body and watch a closed number, which the system may
        // already have given to another file.
        clock.reset();
        if (clockFd >= 0)
            ::close(clockFd);
    }
};

SystemEvents::SystemEvents(QObject *parent) : SystemEvents(Buses{}, parent) {}

SystemEvents::SystemEvents(Buses buses, QObject *parent)
    : QObject(parent), buses_(std::move(buses)), watches_(std::make_unique<Watches>()) {
    if (buses_.processId == 0)
        buses_.processId = ::getpid();
}

// Defined here because deleting `watches_` needs the complete Watches type, which the header only
// declares.
SystemEvents::~SystemEvents() = default;

bool SystemEvents::screensAwake() const {
    for (const bool asleep : asleep_)
        if (asleep)
            return false;
    return true;
}

void SystemEvents::start() {
    QDBusConnection &system = buses_.system;
    QDBusConnection &session = buses_.session;
    if (system.isConnected()) {
        // The state at start isn't asked for: the system counts as awake until the first notice.
        system.connect(login1, login1Path, login1Manager, QStringLiteral("PrepareForSleep"), this,
                       SLOT(onManagerSignal(QDBusMessage)));
        // The session's properties sit on an object whose path only logind can tell, so
        // subscribing to them has to wait for this answer. As a child of this object the watcher
        // dies with it, and the answer can't reach a destroyed receiver.
        auto *watcher = new QDBusPendingCallWatcher(
            system.asyncCall(QDBusMessage::createMethodCall(login1, login1Path, login1Manager,
                                                            QStringLiteral("GetSessionByPID"))
                             << static_cast<uint>(buses_.processId)),
            this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
            // The watcher is still emitting the signal that led here, so it can't be deleted on
            // the spot. The same goes for the other watchers below.
            call->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> reply = *call;
            if (reply.isError())
                return; // not in a logind session: the session stays active
            sessionPath_ = reply.value().path();
            buses_.system.connect(login1, sessionPath_, properties, QStringLiteral("PropertiesChanged"),
                                  {login1Session}, QString(), this, SLOT(onSessionProperties(QDBusMessage)));
            readSessionProperties();
        });
        system.connect(timedate, timedatePath, properties, QStringLiteral("PropertiesChanged"), {timedate},
                       QString(), this, SLOT(onTimedateProperties(QDBusMessage)));
        auto *zone = new QDBusPendingCallWatcher(
            system.asyncCall(QDBusMessage::createMethodCall(timedate, timedatePath, properties, QStringLiteral("Get"))
                             << timedate << QStringLiteral("Timezone")),
            this);
        connect(zone, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
            call->deleteLater();
            const QDBusPendingReply<QDBusVariant> reply = *call;
            // The first zone is only what later notices are compared with, so it raises no signal.
            // A zone already stored by a notice stays.
            if (!reply.isError() && timeZone_.isEmpty())
                timeZone_ = reply.value().variant().toString();
        });
    }
    if (session.isConnected()) {
        session.connect(portal, portalPath, portalSettings, QStringLiteral("SettingChanged"), this,
                        SLOT(onPortalSetting(QDBusMessage)));
        // Blocks the caller until the portal answers or the time limit passes; later
        // SettingChanged notices are compared with this result.
        reduceMotion_ = currentReduceMotion();
        struct Saver {
            QString service, path;
            const char *slot;
        };
        // Both services offer the same members under their own names. ActiveChanged carries just a
        // bool, so each service gets its own slot to tell which source is meant.
        for (const Saver &saver : {Saver{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                         SLOT(onFreedesktopScreenSaver(bool))},
                                   Saver{"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver",
                                         SLOT(onGnomeScreenSaver(bool))}}) {
            session.connect(saver.service, saver.path, saver.service, QStringLiteral("ActiveChanged"), this,
                            saver.slot);
            auto *watcher = new QDBusPendingCallWatcher(
                session.asyncCall(
                    QDBusMessage::createMethodCall(saver.service, saver.path, saver.service, QStringLiteral("GetActive"))),
                this);
            // Worked out now and captured by value, because `saver` is gone when the answer
            // arrives.
            const bool gnome = saver.service.startsWith(QStringLiteral("org.gnome"));
            connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, gnome](QDBusPendingCallWatcher *call) {
                call->deleteLater();
                const QDBusPendingReply<bool> reply = *call;
                // An error, such as a service that isn't running, leaves the source as it was.
                if (!reply.isError())
                    setAsleep(gnome ? gnomeSaver : freedesktopSaver, reply.value());
            });
        }
    }
    localtimeTarget_ = localtimeIdentity(buses_.localtime);
    watches_->localtime = std::make_unique<QFileSystemWatcher>();
    // The folder is watched because the link is usually replaced rather than written to: a watch
    // on the file would stay with the old one, while the folder reports the new entry.
    watches_->localtime->addPath(QString::fromStdString(buses_.localtime.parent_path().string()));
    connect(watches_->localtime.get(), &QFileSystemWatcher::directoryChanged, this, [this] { checkLocaltime(); });
    watchClock();
}

bool SystemEvents::currentReduceMotion() const {
    QDBusConnection session = buses_.session;
    if (!session.isConnected())
        return false;
    const QDBusMessage reply = session.call(
        QDBusMessage::createMethodCall(portal, portalPath, portalSettings, QStringLiteral("Read"))
            << interfaceNamespace << animationsKey,
        QDBus::Block, 1000);
    // A timeout, a missing portal or an unknown setting ends here, as an error reply or an invalid
    // message.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const QVariant value = unwrapped(reply.arguments().constFirst());
    // Only a bool that is false asks for less motion. True gives false, and so does a value of any
    // other type.
    return value.userType() == QMetaType::Bool && !value.toBool();
}

void SystemEvents::setX11ScreensAsleep(bool asleep) { setAsleep(x11Saver, asleep); }

// Compares the merged state before and after the store, so a source that changes nothing overall
// stays silent. If the session is locked and GNOME's saver then starts, the second call stores its
// flag but emits nothing; screensDidWake comes once both flags are clear again.
void SystemEvents::setAsleep(AsleepSource source, bool asleep) {
    if (asleep_[source] == asleep)
        return;
    const bool wasAwake = screensAwake();
    asleep_[source] = asleep;
    if (wasAwake != screensAwake())
        emit(wasAwake ? screensDidSleep() : screensDidWake());
}

void SystemEvents::setSessionActive(bool active) {
    if (sessionActive_ == active)
        return;
    // Stored before the signal, so a listener that asks sessionActive() gets the new value.
    // setSystemAwake and setAsleep keep the same order.
    sessionActive_ = active;
    emit(active ? sessionBecameActive() : sessionResignedActive());
}

void SystemEvents::setSystemAwake(bool awake) {
    if (systemAwake_ == awake)
        return;
    systemAwake_ = awake;
    emit(awake ? systemDidWake() : systemWillSleep());
}

void SystemEvents::onManagerSignal(const QDBusMessage &message) {
    const QList<QVariant> arguments = message.arguments();
    // logind sends true ahead of sleep and false after waking, hence the negation. A message of
    // another shape is ignored.
    if (message.member() == QLatin1String("PrepareForSleep") && arguments.size() == 1 &&
        arguments[0].userType() == QMetaType::Bool)
        setSystemAwake(!arguments[0].toBool());
}

// Needs `sessionPath_`, so it runs only after logind has named the session: once at that point,
// and again when a followed property is reported as changed without its value.
void SystemEvents::readSessionProperties() {
    auto *watcher = new QDBusPendingCallWatcher(
        buses_.system.asyncCall(QDBusMessage::createMethodCall(login1, sessionPath_, properties, QStringLiteral("GetAll"))
                                << login1Session),
        this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QVariantMap> reply = *call;
        if (reply.isError())
            return;
        const QVariantMap values = reply.value();
        // A key that is absent would convert to false and make the session look inactive, so each
        // is tested before it is read.
        if (values.contains(QStringLiteral("Active")))
            setSessionActive(values.value(QStringLiteral("Active")).toBool());
        if (values.contains(QStringLiteral("LockedHint")))
            setAsleep(lockedHint, values.value(QStringLiteral("LockedHint")).toBool());
    });
}

void SystemEvents::onSessionProperties(const QDBusMessage &message) {
    const PropertyChange change = propertyChange(message);
    if (change.changed.contains(QStringLiteral("Active")))
        setSessionActive(change.changed.value(QStringLiteral("Active")).toBool());
    if (change.changed.contains(QStringLiteral("LockedHint")))
        setAsleep(lockedHint, change.changed.value(QStringLiteral("LockedHint")).toBool());
    // An invalidated property comes by name only, so the values are fetched again. The answer
    // passes through the same setters, which keep quiet about whatever stayed the same.
    if (change.invalidated.contains(QStringLiteral("Active")) || change.invalidated.contains(QStringLiteral("LockedHint")))
        readSessionProperties();
}

void SystemEvents::onPortalSetting(const QDBusMessage &message) {
    const QList<QVariant> arguments = message.arguments();
    // The portal sends this notice for settings of every namespace, as (namespace, key, value);
    // the others are dropped here.
    if (arguments.size() != 3 || arguments[0].toString() != interfaceNamespace || arguments[1].toString() != animationsKey)
        return;
    const QVariant value = unwrapped(arguments[2]);
    // The same rule as in currentReduceMotion(), which must stay in step: otherwise the value read
    // at start and the one in a notice could disagree about the same setting.
    const bool reduce = value.userType() == QMetaType::Bool && !value.toBool();
    if (reduce == reduceMotion_)
        return;
    reduceMotion_ = reduce;
    emit reduceMotionChanged(reduce);
}

void SystemEvents::onFreedesktopScreenSaver(bool active) { setAsleep(freedesktopSaver, active); }
void SystemEvents::onGnomeScreenSaver(bool active) { setAsleep(gnomeSaver, active); }

void SystemEvents::onTimedateProperties(const QDBusMessage &message) {
    const PropertyChange change = propertyChange(message);
    if (!change.changed.contains(QStringLiteral("Timezone")))
        return;
    const QString zone = change.changed.value(QStringLiteral("Timezone")).toString();
    // This value and `localtimeTarget_` are compared separately, so one change of zone can raise
    // the signal once from each source.
    if (zone == timeZone_)
        return;
    timeZone_ = zone;
    emit timeZoneChanged();
}

// Runs for every change in the folder, related or not. Adding some other file there leaves the
// identity equal and ends at the comparison.
void SystemEvents::checkLocaltime() {
    std::string target = localtimeIdentity(buses_.localtime);
    if (target == localtimeTarget_)
        return;
    localtimeTarget_ = std::move(target);
    emit timeZoneChanged();
}

void SystemEvents::watchClock() {
    // The cancelling works only for an absolute timer on the real-time clock. Non-blocking, so
    // that a wake-up with nothing to read can't stall the main thread.
    const int fd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0)
        return;
    // Handed to Watches at once, which closes it from here on. Without a timer the function has
    // already returned, and only clockChanged() is lost.
    watches_->clockFd = fd;
    // An absolute expiry far away: the kernel cancels it whenever the clock is set, which is all we need.
    auto arm = [fd] {
        itimerspec far{};
        far.it_value.tv_sec = static_cast<time_t>(INT_MAX);
        ::timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr);
    };
    arm();
    watches_->clock = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(watches_->clock.get(), &QSocketNotifier::activated, this, [this, fd, arm] {
        std::uint64_t expirations = 0;
        // The notifier says only that the descriptor is readable; the read tells why. After the
        // clock was set it fails with ECANCELED, while an ordinary expiry returns eight bytes and
        // is ignored.
        const ssize_t count = ::read(fd, &expirations, sizeof expirations);
        if (count < 0 && errno == ECANCELED) {
            // Armed again before the signal goes out, so that a clock set while the listeners run
            // is noticed too.
            arm();
            emit clockChanged();
        }
    });
}

} // namespace veltrane
