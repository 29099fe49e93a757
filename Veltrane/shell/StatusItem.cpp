/*
 * Keeps the tray icon, its tooltip and the status menu in step with the application's state. Model
 * and catalog signals lead to one deferred refresh, which reads the state afresh instead of
 * carrying values along. The menu is also refilled just before it opens, so it is current even
 * when no signal came. Clicks go either to the menu or to the notice popover, depending on the
 * mode that the last indicator refresh set.
 */
#include "Veltrane/shell/StatusItem.hpp"

#include "Veltrane/shell/AppShell.hpp"
#include "Veltrane/shell/NoticePopover.hpp"
#include "Veltrane/shell/ShellImage.hpp"
#include "Veltrane/app/Veltrane.hpp"
#include "platform/log/Log.hpp"
#include "Veltrane/model/Localized.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QTimer>

namespace veltrane {

// Each size is drawn separately, so the dot keeps its proportions and a crisp outline instead of
// being scaled with a finished picture.
QIcon StatusItem::makeIcon(bool dot) {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QImage image = shellIcon(QStringLiteral("app"), size);
        if (dot) {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            // At size 22 the dot is 6 wide and 2 from the edges, covering x 14 to 20 and y 2 to 8.
            // At 16 the outline would be 0.73 wide and is raised to 1.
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
        // Made even when no tray runs yet: at login the panel often starts after the application, and Qt
        // docks a shown icon in an XEmbed tray whenever one appears.
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            log("shell", "no system tray yet: the tray item shows once a panel with a tray starts");
        tray_ = std::make_unique<QSystemTrayIcon>();
        tray_->setIcon(makeIcon(false));
        // The tray icon does not take ownership of the menu, which stays a member of this object.
        tray_->setContextMenu(&menu_);
        // Only a plain click is handled here. The context menu set above answers the secondary
        // button, so handling that reason as well would open the menu twice.
        connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                pressed(false);
        });
        tray_->show();
    }
    // Runs however the menu is opened, by the tray or by showStatusMenu(), and before its rows
    // become visible.
    connect(&menu_, &QMenu::aboutToShow, this, [this] {
        shell_.noticePopover()->close();
        rebuildStatusMenu();
    });

    // Whatever the indicator or the menu shows: refreshed in a later turn, after the change is complete.
    Veltrane &model = shell_.model();
    // The signals share one signature, which lets a single loop connect them all.
    for (auto signal : {&Veltrane::preferencesChanged, &Veltrane::loginStatusChanged, &Veltrane::wallpaperFailedChanged})
        connect(&model, signal, this, &StatusItem::scheduleRefresh);
    ProCatalog &catalog = model.catalog();
    for (auto signal : {&ProCatalog::bundlesChanged, &ProCatalog::seenChanged, &ProCatalog::refreshingChanged})
        connect(&catalog, signal, this, &StatusItem::scheduleRefresh);

    // Signals report only later changes, so the first state is filled in directly.
    rebuildStatusMenu();
    refreshNoticeIndicator();
}

StatusItem::~StatusItem() {
    if (tray_)
        tray_->setContextMenu(nullptr);
}

// Merges bursts: three signals in one turn of the event loop cause a single refresh.
void StatusItem::scheduleRefresh() {
    if (refreshScheduled_)
        return;
    refreshScheduled_ = true;
    // Having this object as context cancels the call if the item is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the work, so a change raised during the refresh can schedule another one.
        refreshScheduled_ = false;
        refreshNoticeIndicator();
        // An open menu is left alone, since a rebuild could delete the row under the pointer; the
        // next opening catches up.
        if (!menu_.isVisible())
            rebuildStatusMenu();
    });
}

void StatusItem::refreshNoticeIndicator() {
    const auto &noticeOf = shell_.services().notice;
    // The hook may be unset, which counts as no notice.
    const bool notice = noticeOf && noticeOf().has_value();
    const auto &newScenes = shell_.services().newScenes;
    // The hook, when set, replaces the catalog's own answer.
    const bool fresh = newScenes ? newScenes() : shell_.model().catalog().hasNewScenes();
    // A pending update takes precedence over new scenes in the label, while either one shows the
    // dot.
    const char *key = notice  ? QT_TRANSLATE_NOOP("Veltrane", "Veltrane, app update available")
                      : fresh ? QT_TRANSLATE_NOOP("Veltrane", "Veltrane, new scenes available")
                              : "Veltrane";
    label_ = localized(key, shell_.model().preferences().language);
    menuAttached_ = !notice;
    // The icon is redrawn only when the dot appears or goes; the tooltip below is set every time
    // because the language may have changed.
    if (dotShown_ != (notice || fresh) || !tray_) {
        dotShown_ = notice || fresh;
        if (tray_)
            tray_->setIcon(makeIcon(dotShown_));
    }
    if (tray_)
        tray_->setToolTip(label_);
}

// Works in two passes: the first settles which rows exist and recreates the actions if that list
// changed, the second sets texts and check marks on whatever actions are there. A language change
// or a pause therefore touches only the texts.
void StatusItem::rebuildStatusMenu() {
    Veltrane &model = shell_.model();
    const AppLanguage language = model.preferences().language;
    auto text = [language](const char *key) { return localized(key, language); };

    // The rows shown now; the menu is laid out again only when they differ from the last build.
    QStringList rows{QStringLiteral("status"), QStringLiteral("-"), QStringLiteral("browse"), QStringLiteral("settings")};
    if (shell_.services().hasUpdater && shell_.services().hasUpdater())
        rows << QStringLiteral("updates");
    rows << QStringLiteral("pause") << QStringLiteral("login");
    if (model.wallpaperFailed())
        rows << QStringLiteral("retry");
    rows << QStringLiteral("-") << QStringLiteral("quit");
    // Without updates and retry there are 8 rows, with both 10. Separators count as actions too,
    // so the two sizes can be compared.
    if (rows != rows_ || menu_.actions().size() != rows.size()) {
        // The menu owns these actions, so clearing deletes them along with their connections.
        menu_.clear();
        for (const QString &row : rows) {
            if (row == QLatin1String("-")) {
                menu_.addSeparator();
                continue;
            }
            QAction *action = menu_.addAction(QString());
            if (row == QLatin1String("status"))
                action->setEnabled(false);
            else if (row == QLatin1String("browse"))
                connect(action, &QAction::triggered, &shell_, &AppShell::showBrowser);
            else if (row == QLatin1String("settings"))
                connect(action, &QAction::triggered, &shell_, &AppShell::showSettings);
            else if (row == QLatin1String("updates"))
                connect(action, &QAction::triggered, &shell_, &AppShell::checkForUpdates);
            else if (row == QLatin1String("pause"))
                connect(action, &QAction::triggered, &shell_, &AppShell::togglePause);
            else if (row == QLatin1String("login")) {
                action->setCheckable(true);
                // The check mark shows the state read at the last opening; the action decides from the state now.
                connect(action, &QAction::triggered, &shell_, [this] { shell_.toggleLogin(); });
            } else if (row == QLatin1String("retry"))
                connect(action, &QAction::triggered, &shell_, &AppShell::retryWallpaper);
            else if (row == QLatin1String("quit")) {
                action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
                connect(action, &QAction::triggered, &shell_, &AppShell::terminate);
            }
        }
        rows_ = rows;
    }

    // Each row, separators included, made exactly one action in the same order, so one index fits
    // both lists. A new kind of row must keep to this.
    const QList<QAction *> actions = menu_.actions();
    for (qsizetype at = 0; at < rows.size(); ++at) {
        const QString &row = rows[at];
        QAction *action = actions[at];
        if (row == QLatin1String("status"))
            // A scene title is shown as written: an "&" in it is no keyboard mnemonic.
            action->setText(model.statusTitle().replace(u'&', QStringLiteral("&&")));
        else if (row == QLatin1String("browse"))
            action->setText(text(QT_TRANSLATE_NOOP("Veltrane", "Browse Scenes…")));
        else if (row == QLatin1String("settings"))
            action->setText(text(QT_TRANSLATE_NOOP("Veltrane", "Settings…")));
        else if (row == QLatin1String("updates"))
            action->setText(text(QT_TRANSLATE_NOOP("Veltrane", "Check for Updates…")));
        else if (row == QLatin1String("pause"))
            action->setText(text(model.preferences().paused ? QT_TRANSLATE_NOOP("Veltrane", "Resume Animation")
                                                            : QT_TRANSLATE_NOOP("Veltrane", "Pause Animation")));
        else if (row == QLatin1String("login")) {
            action->setText(text(QT_TRANSLATE_NOOP("Veltrane", "Open at Login")));
            // A click flips the mark by itself; this puts back the real state. setChecked() does
            // not emit triggered, so it cannot toggle the login item.
            action->setChecked(model.loginStatus() == LoginItemStatus::enabled);
        } else if (row == QLatin1String("retry"))
            action->setText(text(QT_TRANSLATE_NOOP("Veltrane", "Retry Wallpaper")));
        else if (row == QLatin1String("quit"))
            action->setText(text(QT_TRANSLATE_NOOP("Veltrane", "Quit Veltrane")));
    }
}

QRect StatusItem::iconGeometry() const { return tray_ ? tray_->geometry() : QRect(); }

void StatusItem::showStatusMenu() {
    shell_.noticePopover()->close();
    const QRect icon = iconGeometry();
    // QRect::bottomLeft() lies on the last pixel row, hence the extra 1: an icon at y 0 with
    // height 24 has its bottom at 23, and the menu opens at 24.
    menu_.popup(icon.isValid() && !icon.isEmpty() ? icon.bottomLeft() + QPoint(0, 1) : QCursor::pos());
}

void StatusItem::pressed(bool right) {
    if (menuAttached_ || right) {
        showStatusMenu();
        return;
    }
    // A second click closes the popover instead of presenting the notice again.
    if (shell_.noticePopover()->isShown())
        shell_.noticePopover()->close();
    else
        shell_.presentNotice(false);
}

} // namespace veltrane
