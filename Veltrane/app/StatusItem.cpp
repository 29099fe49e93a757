/*
 * Puts a model's state into a system tray icon, its tooltip and its menu. Model and catalog
 * signals lead to scheduleRefresh(), which gathers a burst of changes into one later pass over the
 * indicator and, while it is closed, the menu. The indicator pass also sets menuAttached_, and
 * pressed() reads that to choose between the menu and the notice popover. Without a tray the label
 * and the menu are still kept up to date, so code here tests tray_ before using it.
 */
#include "Veltrane/app/StatusItem.hpp"

#include "Veltrane/app/AppShell.hpp"
#include "Veltrane/app/NoticePopover.hpp"
#include "Veltrane/app/ShellImage.hpp"
#include "Veltrane/app/Veltrane.hpp"
#include "Veltrane/log/Log.hpp"
#include "Veltrane/model/Localized.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QTimer>

namespace veltrane {

// The dot is placed in proportion to a 22 pixel icon. At 22, edge is 6 and inset is 2, so the dot
// covers x 14 to 20 and y 2 to 8, in the top right corner. At 16 the outline would be 0.73 wide
// and is raised to 1.
QIcon StatusItem::makeIcon(bool dot) {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QImage image = shellIcon(QStringLiteral("app"), size);
        if (dot) {
            // The painter lives only in this block: it must have finished with the image before
            // the image is turned into a pixmap.
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            const double edge = std::max(4.0, size * 6.0 / 22.0), inset = size * 2.0 / 22.0;
            painter.setPen(QPen(Qt::white, std::max(1.0, size / 22.0)));
            painter.setBrush(QGuiApplication::palette().color(QPalette::Highlight));
            painter.drawEllipse(QRectF(size - inset - edge, inset, edge, edge));
        }
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

StatusItem::StatusItem(AppShell &shell, bool button) : shell_(shell) {
    if (button) {
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            tray_ = std::make_unique<QSystemTrayIcon>();
            tray_->setIcon(makeIcon(false));
            tray_->setContextMenu(&menu_);
            connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
                // Other activation reasons, such as a request for the context menu, are left to
                // the tray, which has menu_ attached.
                if (reason == QSystemTrayIcon::Trigger)
                    pressed(false);
            });
            tray_->show();
        } else {
            log("shell", "no system tray: the tray item has no button");
        }
    }
    // Rebuilding here covers changes that came while the menu was open, since scheduleRefresh()
    // leaves a visible menu alone.
    connect(&menu_, &QMenu::aboutToShow, this, [this] {
        shell_.noticePopover()->close();
        rebuildStatusMenu();
    });

    // Whatever the indicator or the menu shows: refreshed in a later turn, after the change is complete.
    Veltrane &model = shell_.model();
    for (auto signal : {&Veltrane::preferencesChanged, &Veltrane::loginStatusChanged, &Veltrane::wallpaperFailedChanged})
        connect(&model, signal, this, &StatusItem::scheduleRefresh);
    ProCatalog &catalog = model.catalog();
    for (auto signal : {&ProCatalog::bundlesChanged, &ProCatalog::seenChanged, &ProCatalog::refreshingChanged})
        connect(&catalog, signal, this, &StatusItem::scheduleRefresh);

    rebuildStatusMenu();
    refreshNoticeIndicator();
}

StatusItem::~StatusItem() {
    // The tray icon does not own its context menu, so it must let go of menu_ before the members
    // are destroyed.
    if (tray_)
        tray_->setContextMenu(nullptr);
}

void StatusItem::scheduleRefresh() {
    if (refreshScheduled_)
        return;
    // Set until the timer fires, so three signals in one turn cause one refresh. It is cleared
    // before the work starts, so a change reported during the refresh schedules another.
    refreshScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        refreshScheduled_ = false;
        refreshNoticeIndicator();
        if (!menu_.isVisible())
            rebuildStatusMenu();
    });
}

void StatusItem::refreshNoticeIndicator() {
    const auto &noticeOf = shell_.services().notice;
    // An empty service function counts as no notice.
    const bool notice = noticeOf && noticeOf().has_value();
    const auto &newScenes = shell_.services().newScenes;
    const bool fresh = newScenes ? newScenes() : shell_.model().catalog().hasNewScenes();
    // An app update outranks new scenes: with both, the label names the update, while the single
    // dot stands for either.
    const char *key = notice  ? QT_TRANSLATE_NOOP("Veltrane", "Veltrane, app update available")
                      : fresh ? QT_TRANSLATE_NOOP("Veltrane", "Veltrane, new scenes available")
                              : "Veltrane";
    label_ = localized(key, shell_.model().preferences().language);
    // With a notice waiting, a plain press toggles the popover instead of opening the menu.
    menuAttached_ = !notice;
    // The icon is drawn again only when the dot appears or disappears; the tooltip is set each
    // time, as the language may have changed.
    if (dotShown_ != (notice || fresh) || !tray_) {
        dotShown_ = notice || fresh;
        if (tray_)
            tray_->setIcon(makeIcon(dotShown_));
    }
    if (tray_)
        tray_->setToolTip(label_);
}

void StatusItem::rebuildStatusMenu() {
    Veltrane &model = shell_.model();
    const AppLanguage language = model.preferences().language;
    auto text = [language](const char *key) { return localized(key, language); };
    // Clearing deletes the actions this menu owns, and their connections with them, so repeated
    // rebuilding does not stack up handlers.
    menu_.clear();

    // A scene title is shown as written: an "&" in it is no keyboard mnemonic.
    QAction *status = menu_.addAction(model.statusTitle().replace(u'&', QStringLiteral("&&")));
    // Disabled because it is a heading, not a command.
    status->setEnabled(false);
    menu_.addSeparator();
    connect(menu_.addAction(text(QT_TRANSLATE_NOOP("Veltrane", "Browse Scenes…"))), &QAction::triggered, &shell_,
            &AppShell::showBrowser);
    connect(menu_.addAction(text(QT_TRANSLATE_NOOP("Veltrane", "Settings…"))), &QAction::triggered, &shell_,
            &AppShell::showSettings);
    if (shell_.services().hasUpdater && shell_.services().hasUpdater())
        connect(menu_.addAction(text(QT_TRANSLATE_NOOP("Veltrane", "Check for Updates…"))), &QAction::triggered,
                &shell_, &AppShell::checkForUpdates);
    const char *pause = model.preferences().paused ? QT_TRANSLATE_NOOP("Veltrane", "Resume Animation")
                                                   : QT_TRANSLATE_NOOP("Veltrane", "Pause Animation");
    connect(menu_.addAction(text(pause)), &QAction::triggered, &shell_, &AppShell::togglePause);
    QAction *login = menu_.addAction(text(QT_TRANSLATE_NOOP("Veltrane", "Open at Login")));
    login->setCheckable(true);
    // Setting the check mark does not emit triggered, so a rebuild never toggles the login item.
    login->setChecked(model.loginStatus() == LoginItemStatus::enabled);
    // The check mark shows the state read at the last opening; the action decides from the state now.
    connect(login, &QAction::triggered, &shell_, [this] { shell_.toggleLogin(); });
    if (model.wallpaperFailed())
        connect(menu_.addAction(text(QT_TRANSLATE_NOOP("Veltrane", "Retry Wallpaper"))), &QAction::triggered, &shell_,
                &AppShell::retryWallpaper);
    menu_.addSeparator();
    QAction *quit = menu_.addAction(text(QT_TRANSLATE_NOOP("Veltrane", "Quit Veltrane")));
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    connect(quit, &QAction::triggered, &shell_, &AppShell::terminate);
}

QRect StatusItem::iconGeometry() const { return tray_ ? tray_->geometry() : QRect(); }

void StatusItem::showStatusMenu() {
    shell_.noticePopover()->close();
    const QRect icon = iconGeometry();
    // An icon at (100, 0) sized 22 by 22 has its bottom left at (100, 21), so the menu opens at
    // (100, 22). Without a usable geometry it opens at the pointer.
    menu_.popup(icon.isValid() && !icon.isEmpty() ? icon.bottomLeft() + QPoint(0, 1) : QCursor::pos());
}

void StatusItem::pressed(bool right) {
    if (menuAttached_ || right) {
        showStatusMenu();
        return;
    }
    if (shell_.noticePopover()->isShown())
        shell_.noticePopover()->close();
    else
        shell_.presentNotice(false);
}

} // namespace veltrane
