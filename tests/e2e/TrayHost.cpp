/*
 * Plays the panel's side of the tray protocol over D-Bus, so a test can read and drive a program's
 * tray item. The watcher answers registrations on a thread of its own and keeps the names behind a
 * mutex; the test's thread polls that list in waitForItem and hands a name to the other methods.
 * Those make blocking calls on the same connection, with a limit of 20 seconds. Menu calls find
 * the menu's path through the item's properties and turn the nested reply into rows. Opening or
 * reading a menu throws when the call fails, while property reads, activate and click report
 * failure in what they return.
 */
#include "tests/e2e/TrayHost.hpp"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QMutexLocker>

#include <stdexcept>
#include <thread>

namespace veltrane::testing {
namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// A call that must be answered; throws with the bus's error otherwise.
QDBusMessage call(QDBusConnection &connection, const QString &service, const QString &path, const QString &interface,
                  const QString &member, const QVariantList &arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, member);
    message.setArguments(arguments);
    const QDBusMessage reply = connection.call(message, QDBus::Block, 20'000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw std::runtime_error((member + QStringLiteral(" failed: ") + reply.errorMessage()).toStdString());
    return reply;
}

// Reads one menu node: its id, its properties, then its children, each wrapped in a variant. The
// fields must be taken in that order because a QDBusArgument is a cursor that only moves forward.
// With `children` null the nested nodes are still read but dropped, so a caller gets the direct
// children and no deeper rows.
TrayMenuRow rowOf(const QDBusArgument &layout, std::vector<TrayMenuRow> *children) {
    TrayMenuRow row;
    QVariantMap properties;
    layout.beginStructure();
    layout >> row.id >> properties;
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        const TrayMenuRow childRow = rowOf(child.variant().value<QDBusArgument>(), nullptr);
        if (children)
            children->push_back(childRow);
    }
    layout.endArray();
    layout.endStructure();

    row.label = properties.value(QStringLiteral("label")).toString();
    row.separator = properties.value(QStringLiteral("type")).toString() == QLatin1String("separator");
    // The menu protocol leaves out properties that hold their default, so a missing "enabled"
    // means true. A missing "toggle-state" becomes -1, which stands apart from off (0) and on (1).
    row.enabled = properties.value(QStringLiteral("enabled"), true).toBool();
    row.toggleType = properties.value(QStringLiteral("toggle-type")).toString();
    row.toggleState = properties.value(QStringLiteral("toggle-state"), -1).toInt();
    if (const QVariant shortcut = properties.value(QStringLiteral("shortcut")); shortcut.isValid()) {
        const QDBusArgument chords = shortcut.value<QDBusArgument>();
        chords.beginArray();
        if (!chords.atEnd())
            chords >> row.shortcut;
        // Only the first chord is kept; the others are read and dropped so that the cursor stands
        // at the array's end before it is closed.
        while (!chords.atEnd()) {
            QStringList more;
            chords >> more;
        }
        chords.endArray();
    }
    return row;
}

} // namespace

// Answers as a StatusNotifierWatcher with a host present. Lives on the host's own thread, so the program's
// calls are answered while the test waits.
class TrayHost::Watcher : public QDBusVirtualObject {
public:
    QStringList items() const {
        QMutexLocker lock(&mutex_);
        return items_;
    }

    QString introspect(const QString &) const override {
        return QStringLiteral(R"(<interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface>
)");
    }

    // Returning true tells Qt that the message has been answered, so each branch that does so
    // sends its reply first.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
        QDBusConnection bus(connection);
        const QVariantList arguments = message.arguments();
        if (message.interface() == watcherService && message.member() == QLatin1String("RegisterStatusNotifierItem") &&
            arguments.size() == 1) {
            // An item names its bus name, or (some toolkits) only its object path on the caller's connection.
            QString item = arguments.first().toString();
            // A path cannot be called without a bus name, so the caller's unique name is stored
            // instead: "/StatusNotifierItem" sent by ":1.7" is recorded as ":1.7".
            if (item.startsWith(u'/'))
                item = message.service();
            {
                // The lock covers the list alone and is released before anything is sent. An item
                // that registers twice is listed once, but still gets its reply and its signal.
                QMutexLocker lock(&mutex_);
                if (!items_.contains(item))
                    items_.append(item);
            }
            bus.send(message.createReply());
            bus.send(QDBusMessage::createSignal(QStringLiteral("/StatusNotifierWatcher"), watcherService,
                                                QStringLiteral("StatusNotifierItemRegistered"))
                     << item);
            return true;
        }
        if (message.interface() == watcherService && message.member() == QLatin1String("RegisterStatusNotifierHost")) {
            bus.send(message.createReply());
            return true;
        }
        if (message.interface() == propertiesInterface) {
            // Must run without mutex_ held: properties() goes through items(), which takes the
            // lock, and a QMutex is not recursive.
            const QVariantMap values = properties();
            if (message.member() == QLatin1String("GetAll")) {
                bus.send(message.createReply(QVariant(values)));
                return true;
            }
            // "Get" declares a variant as its result, so the value is wrapped in QDBusVariant;
            // unwrapped it would go out as a plain string list, bool or int. An unknown property
            // name falls through to false.
            if (message.member() == QLatin1String("Get") && arguments.size() == 2 &&
                values.contains(arguments.at(1).toString())) {
                bus.send(message.createReply(QVariant::fromValue(QDBusVariant(values.value(arguments.at(1).toString())))));
                return true;
            }
        }
        return false; // introspection is Qt's, from introspect(); anything else is an error
    }

private:
    QVariantMap properties() const {
        return {{QStringLiteral("RegisteredStatusNotifierItems"), items()},
                {QStringLiteral("IsStatusNotifierHostRegistered"), true},
                {QStringLiteral("ProtocolVersion"), 0}};
    }

    mutable QMutex mutex_;
    QStringList items_;
};

TrayHost::TrayHost() : watcher_(std::make_unique<Watcher>()) {
    thread_.start();
    watcher_->moveToThread(&thread_);
    // A named connection of its own, opened to the address now in the environment.
    // QDBusConnection::sessionBus() is opened once per process and kept, so it could still point
    // at an earlier bus.
    connection_.emplace(QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                                      QStringLiteral("veltrane-tray-host")));
    // The object goes up before the name is taken, so a program that sees the name appear already
    // finds the watcher answering there.
    if (!connection_->isConnected() ||
        !connection_->registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), watcher_.get()) ||
        !connection_->registerService(watcherService))
        throw std::runtime_error("the stand-in tray host could not take the watcher's name");
}

TrayHost::~TrayHost() {
    // The watcher is taken off the bus and the connection closed before its thread stops, so no
    // message arrives for a stopped thread. The handle is dropped first because Qt closes a named
    // connection only once nothing refers to it. The wait is needed because destroying a QThread
    // that still runs aborts the process.
    connection_->unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    connection_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("veltrane-tray-host"));
    thread_.quit();
    thread_.wait();
}

// Looks every 100 ms and blocks the calling thread meanwhile, which works because registrations
// are handled on the watcher's thread. A `limit` of zero returns nullopt without looking at the
// list.
std::optional<QString> TrayHost::waitForItem(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (const QStringList registered = items(); !registered.isEmpty())
            return registered.first();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

QStringList TrayHost::items() const { return watcher_->items(); }

QVariant TrayHost::itemProperty(const QString &item, const QString &name) {
    QDBusMessage message = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                                          propertiesInterface, QStringLiteral("Get"));
    message << itemInterface << name;
    const QDBusMessage reply = connection_->call(message, QDBus::Block, 20'000);
    // The reply carries a variant inside a variant, and the inner one is returned. Types Qt has no
    // ready conversion for, such as the icon's list of structures, stay a QDBusArgument for the
    // caller to read.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

QImage TrayHost::itemIcon(const QString &item) {
    const QVariant pixmaps = itemProperty(item, QStringLiteral("IconPixmap"));
    if (!pixmaps.canConvert<QDBusArgument>())
        return {};
    const QDBusArgument list = pixmaps.value<QDBusArgument>();
    QImage largest;
    list.beginArray();
    while (!list.atEnd()) {
        int width = 0, height = 0;
        QByteArray bytes;
        list.beginStructure();
        list >> width >> height >> bytes;
        list.endStructure();
        // Size is judged by width, and of two equal widths the earlier stays. The null image has
        // width 0, so a width of zero or less is skipped too. The byte count must fit exactly: 22
        // by 22 needs 1936. Widening to qsizetype keeps a large width times height from
        // overflowing an int.
        if (width <= largest.width() || bytes.size() != qsizetype(width) * height * 4)
            continue;
        // ARGB32 in network byte order.
        QImage image(width, height, QImage::Format_ARGB32);
        const auto *pixel = reinterpret_cast<const unsigned char *>(bytes.constData());
        // The bytes come as alpha, red, green, blue, while qRgba takes alpha last: FF 10 20 30
        // becomes an opaque pixel with red 10, green 20 and blue 30, whatever the machine's byte
        // order.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x, pixel += 4)
                image.setPixel(x, y, qRgba(pixel[1], pixel[2], pixel[3], pixel[0]));
        largest = image;
    }
    list.endArray();
    return largest;
}

bool TrayHost::activate(const QString &item, int x, int y) {
    QDBusMessage message = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"), itemInterface,
                                                          QStringLiteral("Activate"));
    message << x << y;
    return connection_->call(message, QDBus::Block, 20'000).type() == QDBusMessage::ReplyMessage;
}

QString TrayHost::menuPath(const QString &item) {
    // A property that cannot be read gives an invalid variant, which converts to an empty path;
    // openMenu tests for that.
    return itemProperty(item, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
}

std::vector<TrayMenuRow> TrayHost::openMenu(const QString &item) {
    const QString path = menuPath(item);
    if (path.isEmpty())
        throw std::runtime_error("the tray item names no menu");
    call(*connection_, item, path, menuInterface, QStringLiteral("AboutToShow"), {0});
    return layout(item);
}

std::vector<TrayMenuRow> TrayHost::layout(const QString &item) {
    const QString path = menuPath(item);
    // Asks from the root (0), to full depth (-1), with an empty name list, which means all
    // properties. The reply holds a revision number first and the layout second, hence at(1)
    // below. The root's own row is dropped, as it only holds the others.
    const QDBusMessage layout = call(*connection_, item, path, menuInterface, QStringLiteral("GetLayout"),
                                     {0, -1, QStringList()});
    std::vector<TrayMenuRow> rows;
    rowOf(layout.arguments().at(1).value<QDBusArgument>(), &rows);
    return rows;
}

bool TrayHost::click(const QString &item, int id) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(item, menuPath(item), menuInterface, QStringLiteral("Event"));
    // The argument types must match the event's signature of int, string, variant and unsigned
    // int, so the unused data is wrapped as a variant and the timestamp is written 0u rather than
    // 0.
    message << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    return connection_->call(message, QDBus::Block, 20'000).type() == QDBusMessage::ReplyMessage;
}

} // namespace veltrane::testing
