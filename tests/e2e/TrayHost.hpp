#pragma once
// The host side of a system tray, for end-to-end tests of the real program's tray item: a session bus of the
// test's own, a StatusNotifierWatcher on it that says a host is present and records the items that register,
// and the calls a tray host makes to an item and to its exported menu (com.canonical.dbusmenu).
//
// It reads what a panel reads, exactly (labels, enabled states, check marks, shortcuts), which a panel's
// drawing cannot show a test; the real panel's own run is `TrayInAPanel`. Everything on the program's side
// (Qt's tray item, its menu export) is the real thing.

#include "tests/tools/finder-peer/SessionBus.hpp"

#include <QDBusConnection>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace veltrane::testing {

// One row of a tray item's menu as a host reads it.
struct TrayMenuRow {
    int id = 0;
    QString label;            // mnemonic marks as the menu protocol writes them ("_" before the letter)
    bool separator = false;
    bool enabled = true;
    QString toggleType;       // "checkmark", "radio" or empty
    int toggleState = -1;     // 0 off, 1 on, -1 none
    QStringList shortcut;     // the first chord's keys, e.g. {"Control", "q"}
};

class TrayHost {
public:
    // Starts the bus (DBUS_SESSION_BUS_ADDRESS while this lives) and the watcher on it.
    TrayHost();
    ~TrayHost();
    TrayHost(const TrayHost &) = delete;
    TrayHost &operator=(const TrayHost &) = delete;

    // The bus name of the first item that registered, once one has; nullopt after `limit`.
    std::optional<QString> waitForItem(std::chrono::seconds limit);
    // Items registered so far.
    QStringList items() const;

    // A property of the item's org.kde.StatusNotifierItem interface (invalid when it cannot be read).
    QVariant itemProperty(const QString &item, const QString &name);
    // The largest image of the item's "IconPixmap".
    QImage itemIcon(const QString &item);
    // What a host does when the user clicks the item: "Activate" at (x, y).
    bool activate(const QString &item, int x, int y);

    // Opens the item's menu as a host does (AboutToShow on the root, then GetLayout) and returns its rows.
    std::vector<TrayMenuRow> openMenu(const QString &item);
    // The rows as the item last laid them out, without opening the menu (a host's cached copy).
    std::vector<TrayMenuRow> layout(const QString &item);
    // Sends the "clicked" event for the row `id`; true when the item accepted the call.
    bool click(const QString &item, int id);

private:
    QString menuPath(const QString &item);

    SessionBus bus_;
    class Watcher;
    QThread thread_;
    std::unique_ptr<Watcher> watcher_;
    std::optional<QDBusConnection> connection_;
};

} // namespace veltrane::testing
