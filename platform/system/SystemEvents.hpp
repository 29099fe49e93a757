#pragma once
// What the desktop session reports about the user's login, sleep, screens, the clock and the accessibility
// settings, turned into one signal per followed notice. Owned by the application object; main thread only.
//
// Sources (each optional: a service that is not running leaves its value at the default and says nothing):
//   session active   logind: the `Active` property of this process's session (system bus)
//   screens asleep   logind's `LockedHint` of that session; `ActiveChanged` of org.freedesktop.ScreenSaver and
//                    org.gnome.ScreenSaver (session bus); the X server's screen saver and DPMS level, reported
//                    by the X11 layer through `setX11ScreensAsleep`. Asleep while any source says so.
//   system sleep     logind's `PrepareForSleep`
//   reduce motion    the desktop portal's setting org.gnome.desktop.interface enable-animations (false = reduce)
//   clock            a CLOCK_REALTIME timer that the kernel cancels when the clock is set
//   time zone        timedate1's `Timezone`, and the folder holding /etc/localtime
//
// Signals from D-Bus are taken only from the current owner of the service's well-known name, and each
// signal here fires only when the watched value really changed: logind's property reports also carry
// values we do not follow (IdleHint…), and every report forces a new layout.

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <filesystem>
#include <memory>

class QDBusMessage;

namespace veltrane {

class SystemEvents : public QObject {
    Q_OBJECT
public:
    struct Buses {
        QDBusConnection system = QDBusConnection::systemBus();
        QDBusConnection session = QDBusConnection::sessionBus();
        // The file whose target names the time zone; its folder is watched.
        std::filesystem::path localtime = "/etc/localtime";
        // The process whose logind session is followed.
        qint64 processId = 0; // 0: this process
    };

    SystemEvents(QObject *parent = nullptr);
    SystemEvents(Buses buses, QObject *parent = nullptr);
    ~SystemEvents() override;

    // Connects every source and reads the values they hold now (a change from the defaults is reported as
    // a change). Call once.
    void start();

    // The desktop's reduce-motion setting, read now (blocking, at most a second): false when unknown.
    bool currentReduceMotion() const;

    bool sessionActive() const { return sessionActive_; }
    bool screensAwake() const;
    bool systemAwake() const { return systemAwake_; }

    // The X11 layer's screen saver and DPMS state.
    void setX11ScreensAsleep(bool asleep);

signals:
    void sessionResignedActive();
    void sessionBecameActive();
    void screensDidSleep();
    void screensDidWake();
    void systemWillSleep();
    void systemDidWake();
    void reduceMotionChanged(bool reduceMotion);
    void clockChanged();
    void timeZoneChanged();

private slots:
    void onManagerSignal(const QDBusMessage &message);
    void onSessionProperties(const QDBusMessage &message);
    void onPortalSetting(const QDBusMessage &message);
    void onFreedesktopScreenSaver(bool active);
    void onGnomeScreenSaver(bool active);
    void onTimedateProperties(const QDBusMessage &message);

private:
    enum AsleepSource { lockedHint, freedesktopSaver, gnomeSaver, x11Saver, sourceCount };
    void setAsleep(AsleepSource source, bool asleep);
    void setSessionActive(bool active);
    void setSystemAwake(bool awake);
    void readSessionProperties();
    void checkLocaltime();
    void watchClock();

    Buses buses_;
    QString sessionPath_;
    bool sessionActive_ = true;
    bool systemAwake_ = true;
    bool asleep_[sourceCount] = {};
    bool reduceMotion_ = false;
    QString timeZone_;
    std::string localtimeTarget_;
    struct Watches;
    std::unique_ptr<Watches> watches_;
};

} // namespace veltrane
