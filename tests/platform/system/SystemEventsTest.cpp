#include "platform/system/SystemEvents.hpp"

#include "tests/support/TestSupport.hpp"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>

namespace veltrane {
namespace {
namespace fs = std::filesystem;
using testing::runEventsUntil;

// A bus of the test's own: a dbus-daemon with the session configuration, ended with the test.
class PrivateBus {
public:
    PrivateBus() {
        // --nofork keeps the daemon as the direct child of this QProcess, so kill() in the
        // destructor reaches it. --print-address=1 makes it write its address to standard output.
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--nosyslog", "--print-address=1"});
        if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000))
            throw std::runtime_error("dbus-daemon did not start");
        // The wait above ends when output arrives, which is how the test learns the address. The
        // line ends in a newline that must not become part of it, hence trimmed().
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus() {
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }
    // Qt keeps connections by name for the whole process: a name already in use yields the
    // existing connection, while a new name opens one with its own identity on the bus. The tests
    // rely on both, sharing "layer" and keeping "services" apart from "impostor".
    QDBusConnection connect(const QString &name) const { return QDBusConnection::connectToBus(address_, name); }

private:
    QProcess daemon_;
    QString address_;
};

// One object of a fake service. Calls are answered on the service thread, so the code under test may
// block on them from the main thread.
class FakeObject : public QDBusVirtualObject {
public:
    using Handler = std::function<QVariantList(const QDBusMessage &)>;
    // A handler may be set after the object is already registered and being called from the
    // service thread, so the map is locked here and in handleMessage().
    void on(const QString &member, Handler handler) {
        std::lock_guard lock(mutex_);
        handlers_[member] = std::move(handler);
    }
    QString introspect(const QString &) const override { return {}; }
    // Looks up a handler by member name alone; neither interface nor path is compared. Returning
    // true tells Qt that the message has been answered here, for the error reply as well.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            const auto found = handlers_.find(message.member());
            if (found == handlers_.end()) {
                // An error reply ends the caller's wait at once; without one a blocking call would
                // last until its timeout.
                QDBusConnection(connection).send(message.createErrorReply(QDBusError::UnknownMethod, "unknown"));
                return true;
            }
            // The handler is copied so that it runs after the lock is released. One that called
            // on() for the same object would otherwise deadlock.
            handler = found->second;
        }
        QDBusConnection(connection).send(message.createReply(handler(message)));
        return true;
    }

private:
    std::mutex mutex_;
    std::map<QString, Handler> handlers_;
};

// Fake services on a connection of their own, served from their own thread.
class FakeServices {
public:
    FakeServices(const PrivateBus &bus, const QString &name) : connection_(bus.connect(name)) {
        thread_.start();
    }
    ~FakeServices() {
        // The order matters: unregistering stops new calls, quit() and wait() end the thread that
        // may still be running a handler, and only then are the objects deleted. They live on that
        // thread, so deleting them earlier could pull one away in the middle of a call.
        for (const QString &path : paths_)
            connection_.unregisterObject(path);
        thread_.quit();
        thread_.wait();
        for (FakeObject *object : objects_)
            delete object;
        QDBusConnection::disconnectFromBus(connection_.name());
    }
    FakeObject &object(const QString &service, const QString &path) {
        // All services of one FakeServices share a connection, so each signal it sends has the
        // same unique sender, whichever service name it is meant to come from.
        connection_.registerService(service);
        auto *object = new FakeObject;
        // The object moves before it is registered, so that calls are handled on the service
        // thread from the first one on. Left on the main thread, it could not answer while that
        // thread blocks in a call.
        object->moveToThread(&thread_);
        connection_.registerVirtualObject(path, object);
        objects_.push_back(object);
        paths_.push_back(path);
        return *object;
    }
    // The path need not belong to a registered object. That lets the impostor send signals for the
    // session and manager paths without registering anything.
    void emitSignal(const QString &path, const QString &interface, const QString &name, const QVariantList &arguments) {
        QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
        message.setArguments(arguments);
        connection_.send(message);
    }
    QDBusConnection connection() const { return connection_; }

private:
    QDBusConnection connection_;
    QThread thread_;
    std::vector<FakeObject *> objects_;
    std::vector<QString> paths_;
};

const QString sessionPath = "/org/freedesktop/login1/session/_31";
const QString login1Session = "org.freedesktop.login1.Session";

// Builds the three arguments of the standard PropertiesChanged signal; the last is the list of
// invalidated properties, left empty because each change here carries its value.
QVariantList propertiesChanged(const QString &interface, const QVariantMap &changed) {
    return {interface, changed, QStringList()};
}

// Counts of every signal the layer emitted.
struct Reports {
    std::map<std::string, int> count;
    // The connected lambdas hold this object's address, so a Reports must stay where it was built
    // and outlive any signal from the layer. A name enters the map at its first signal, or when a
    // test reads it through operator[].
    explicit Reports(SystemEvents &events) {
        auto track = [&](auto signal, const char *name) {
            QObject::connect(&events, signal, [this, name] { ++count[name]; });
        };
        track(&SystemEvents::sessionResignedActive, "resign");
        track(&SystemEvents::sessionBecameActive, "become");
        track(&SystemEvents::screensDidSleep, "screensSleep");
        track(&SystemEvents::screensDidWake, "screensWake");
        track(&SystemEvents::systemWillSleep, "willSleep");
        track(&SystemEvents::systemDidWake, "didWake");
        track(&SystemEvents::reduceMotionChanged, "reduceMotion");
        track(&SystemEvents::timeZoneChanged, "timeZone");
        track(&SystemEvents::clockChanged, "clock");
    }
    int total() const {
        int sum = 0;
        for (const auto &[name, n] : count)
            sum += n;
        return sum;
    }
};

class SystemEventsTest : public ::testing::Test {
protected:
    // The fakes are complete when the constructor returns, so a test can start the layer right
    // away. The impostor gets no objects or service names.
    SystemEventsTest() : services(bus, "services"), impostor(bus, "impostor") {
        FakeObject &manager = services.object("org.freedesktop.login1", "/org/freedesktop/login1");
        // The argument is ignored: whichever process is asked about, the answer is the same
        // session path.
        manager.on("GetSessionByPID", [](const QDBusMessage &) {
            return QVariantList{QVariant::fromValue(QDBusObjectPath(sessionPath))};
        });
        // Calls are routed to an object by its path once they reach the connection. A call to
        // org.freedesktop.login1 for sessionPath therefore lands here too, although this object
        // was added under another service name.
        FakeObject &session = services.object("org.freedesktop.login1.session", sessionPath);
        // Starts switched away, so that the first read shows the layer is following the session.
        session.on("GetAll", [](const QDBusMessage &) {
            return QVariantList{QVariantMap{{"Active", false}, {"LockedHint", false}, {"IdleHint", false}}};
        });
        FakeObject &portal = services.object("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop");
        portal.on("Read", [](const QDBusMessage &message) {
            // Only enable-animations in this namespace reads as false; any other key reads as
            // true. Animations off is what makes the layer report reduced motion.
            const bool known = message.arguments().value(0) == "org.gnome.desktop.interface" &&
                               message.arguments().value(1) == "enable-animations";
            // The portal answers with a variant inside a variant.
            return QVariantList{QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(!known))))};
        });
        for (const char *saver : {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"}) {
            // The object path is derived from the service name: org.gnome.ScreenSaver becomes
            // /org/gnome/ScreenSaver, the path the steps below send from.
            FakeObject &object = services.object(saver, QString("/") + QString(saver).replace('.', '/'));
            object.on("GetActive", [](const QDBusMessage &) { return QVariantList{false}; });
        }
        FakeObject &timedate = services.object("org.freedesktop.timedate1", "/org/freedesktop/timedate1");
        // This is the zone the layer starts from, so a later signal naming Europe/Berlin is a
        // repeat and Asia/Tokyo is a change.
        timedate.on("Get", [](const QDBusMessage &) {
            return QVariantList{QVariant::fromValue(QDBusVariant(QString("Europe/Berlin")))};
        });
        testing::writeFile(folder.path() / "zoneinfo-a", "A");
        testing::writeFile(folder.path() / "zoneinfo-b", "B");
        // The target is relative and resolves within the temporary folder. The two zone files
        // differ in content, so pointing the link at the other one is a real change.
        fs::create_symlink("zoneinfo-a", folder.path() / "localtime");
    }

    // Returns a running layer that has already reported one "resign". Reports is attached before
    // start() so that this first signal is counted. The caller's pointer goes away before the
    // fixture's reports member, which keeps the counting lambdas valid for the layer's whole life.
    std::unique_ptr<SystemEvents> started() {
        SystemEvents::Buses buses{bus.connect("layer"), bus.connect("layer"), folder.path() / "localtime", 31};
        auto events = std::make_unique<SystemEvents>(buses);
        reports = std::make_unique<Reports>(*events);
        events->start();
        // The first session read reports the switched-away session; after it, every match is in place.
        EXPECT_TRUE(runEventsUntil([&] { return reports->count["resign"] == 1; }));
        settle();
        return events;
    }

    // A round trip through the bus from both sides, then the layer's queued deliveries.
    void settle() {
        // The bus handles each connection's messages in order, so a reply to GetId means that
        // connection's earlier signals have been taken in. The layer's connection goes last: its
        // reply follows any signal already routed to it. Without this, a step expecting no report
        // could pass merely because its signal was still on the way.
        for (QDBusConnection connection : {services.connection(), impostor.connection(), bus.connect("layer")})
            connection.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                           "org.freedesktop.DBus", "GetId"));
        testing::runEventsFor(std::chrono::milliseconds(50));
    }

    // Members are destroyed in reverse, so the bus, declared first, is still running while both
    // FakeServices unregister and disconnect.
    PrivateBus bus;
    FakeServices services, impostor;
    testing::TemporaryFolder folder;
    std::unique_ptr<Reports> reports;
};

TEST_F(SystemEventsTest, ReportsOnlyRealChangesFromTheServiceItself) {
    auto events = started();
    EXPECT_FALSE(events->sessionActive());
    const int before = reports->total();

    // The steps build on one another and cannot be reordered. The screens, for example, have
    // several reasons to sleep: locking gives one "screensSleep", the X saver adds none, unlocking
    // gives no wake while that saver is on, and only switching it off gives "screensWake".
    struct Step {
        const char *name;
        std::function<void()> send;
        std::map<std::string, int> expected; // counts added by this step
    } steps[] = {
        {"the session comes back", [&] { services.emitSignal(sessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged", propertiesChanged(login1Session, {{"Active", true}})); }, {{"become", 1}}},
        {"a repeat of the same value", [&] { services.emitSignal(sessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged", propertiesChanged(login1Session, {{"Active", true}})); }, {}},
        {"a property we do not follow", [&] { services.emitSignal(sessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged", propertiesChanged(login1Session, {{"IdleHint", true}})); }, {}},
        {"another sender claims a switch", [&] { impostor.emitSignal(sessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged", propertiesChanged(login1Session, {{"Active", false}})); }, {}},
        {"system goes to sleep", [&] { services.emitSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", {true}); }, {{"willSleep", 1}}},
        {"another sender claims a wake", [&] { impostor.emitSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", {false}); }, {}},
        {"system wakes", [&] { services.emitSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", {false}); }, {{"didWake", 1}}},
        {"screen saver starts", [&] { services.emitSignal("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", {true}); }, {{"screensSleep", 1}}},
        {"a second saver agrees: still asleep", [&] { services.emitSignal("/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", {true}); }, {}},
        {"one saver stops, the other still runs", [&] { services.emitSignal("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", {false}); }, {}},
        {"the last saver stops", [&] { services.emitSignal("/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", {false}); }, {{"screensWake", 1}}},
        {"the session locks", [&] { services.emitSignal(sessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged", propertiesChanged(login1Session, {{"LockedHint", true}, {"IdleHint", false}})); }, {{"screensSleep", 1}}},
        {"the X server's saver while locked", [&] { events->setX11ScreensAsleep(true); }, {}},
        {"unlocked, X saver still on", [&] { services.emitSignal(sessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged", propertiesChanged(login1Session, {{"LockedHint", false}})); }, {}},
        {"X saver off", [&] { events->setX11ScreensAsleep(false); }, {{"screensWake", 1}}},
        {"animations switched back on", [&] { services.emitSignal("/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged", {"org.gnome.desktop.interface", "enable-animations", QVariant::fromValue(QDBusVariant(true))}); }, {{"reduceMotion", 1}}},
        {"another setting of the same namespace", [&] { services.emitSignal("/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged", {"org.gnome.desktop.interface", "clock-format", QVariant::fromValue(QDBusVariant(QString("24h")))}); }, {}},
        {"the same zone again", [&] { services.emitSignal("/org/freedesktop/timedate1", "org.freedesktop.DBus.Properties", "PropertiesChanged", propertiesChanged("org.freedesktop.timedate1", {{"Timezone", "Europe/Berlin"}})); }, {}},
        {"a new zone", [&] { services.emitSignal("/org/freedesktop/timedate1", "org.freedesktop.DBus.Properties", "PropertiesChanged", propertiesChanged("org.freedesktop.timedate1", {{"Timezone", "Asia/Tokyo"}})); }, {{"timeZone", 1}}},
    };
    // Holds running totals, starting from what started() already counted. The whole map is
    // compared after each step, so a signal of any other kind fails the step too, and an empty
    // expected list means that nothing at all was emitted.
    std::map<std::string, int> expected = reports->count;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.send();
        settle();
        for (const auto &[name, n] : step.expected)
            expected[name] += n;
        EXPECT_EQ(reports->count, expected);
    }
    EXPECT_GT(reports->total(), before);
}

TEST_F(SystemEventsTest, ReadsReduceMotionFromThePortal) {
    SystemEvents::Buses buses{bus.connect("layer"), bus.connect("layer"), folder.path() / "localtime", 31};
    // enable-animations is false in the fake portal: motion is reduced.
    EXPECT_TRUE(SystemEvents(buses).currentReduceMotion());
}

TEST_F(SystemEventsTest, FollowsTheLocaltimeLink) {
    auto events = started();
    const int before = reports->count["timeZone"];
    fs::create_symlink("zoneinfo-b", folder.path() / "localtime.new");
    // Renaming over the link replaces it in one step, so there is no moment without a localtime.
    // The layer has to notice a new directory entry, as neither zone file is written to.
    fs::rename(folder.path() / "localtime.new", folder.path() / "localtime");
    EXPECT_TRUE(runEventsUntil([&] { return reports->count["timeZone"] == before + 1; }));
    // Another file in the folder changing is not a new zone.
    testing::writeFile(folder.path() / "unrelated", "x");
    // An absence cannot be waited for, so the test allows 200 ms for a wrong report to show up.
    testing::runEventsFor(std::chrono::milliseconds(200));
    EXPECT_EQ(reports->count["timeZone"], before + 1);
}

// On this bus nobody owns the service names and the folder has no localtime, so each read fails.
// The layer must then stay silent and assume an active session, awake screens and system, and full
// motion.
TEST(SystemEvents, MissingServicesLeaveTheDefaults) {
    PrivateBus bus;
    testing::TemporaryFolder folder;
    SystemEvents events({bus.connect("lonely"), bus.connect("lonely"), folder.path() / "localtime", 31});
    Reports reports(events);
    events.start();
    testing::runEventsFor(std::chrono::milliseconds(300));
    EXPECT_EQ(reports.total(), 0);
    EXPECT_TRUE(events.sessionActive());
    EXPECT_TRUE(events.screensAwake());
    EXPECT_TRUE(events.systemAwake());
    EXPECT_FALSE(events.currentReduceMotion());
}

} // namespace
} // namespace veltrane
