#pragma once
// The tray item: the application's icon with a small dot in the highlight colour when something is new
// (an application update waiting, or catalog scenes not seen yet), its label as the tooltip, and the
// status menu, rebuilt from the application object every time it opens and whenever what it shows
// changes. Made once when launching finishes and kept for the process; owned by the shell. Main thread.
//
// Left click opens the menu, or, while an update notice is pending, opens and closes the notice popover;
// right click always opens the menu, which first closes the popover. Without a tray host (no
// StatusNotifierItem watcher and no XEmbed tray) at launch, one log line: the item's button appears when a
// tray starts, and until then the rest of the application works as before (a second launch brings the
// browser forward).

#include <QMenu>
#include <QObject>
#include <QRect>
#include <QStringList>
#include <QSystemTrayIcon>

#include <memory>

namespace veltrane {

class AppShell;

class StatusItem : public QObject {
    Q_OBJECT
public:
    // `button`: make the tray icon (false leaves the item without a button, as when there is no tray).
    StatusItem(AppShell &shell, bool button);
    ~StatusItem() override;

    // Updates the dot, the label and the item's mode from the notice and the catalog.
    void refreshNoticeIndicator();
    // Fills the menu from the application object's state now. Rows that stay keep their actions, so a tray host
    // that still shows the rows it read before the menu opened sends clicks the item still knows.
    void rebuildStatusMenu();
    // Pops the menu up under the item (at the pointer when the tray gives no place); closes the popover.
    void showStatusMenu();
    // A click on the item: `right` for the secondary button.
    void pressed(bool right);

    QMenu &menu() { return menu_; }
    bool hasButton() const { return tray_ != nullptr; }
    bool dotShown() const { return dotShown_; }
    QString label() const { return label_; }
    // The menu opens on any click (no notice pending).
    bool menuAttached() const { return menuAttached_; }
    // The icon's place on screen; empty when the tray does not say.
    QRect iconGeometry() const;
    QSystemTrayIcon *tray() const { return tray_.get(); }

    // The tray icon: the application's icon, with the dot when `dot`.
    static QIcon makeIcon(bool dot);

private:
    void scheduleRefresh();

    AppShell &shell_;
    QMenu menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    bool dotShown_ = false;
    bool menuAttached_ = true;
    bool refreshScheduled_ = false;
    QString label_;
    QStringList rows_; // the keys of the menu's rows, in order, as last built
};

} // namespace veltrane
