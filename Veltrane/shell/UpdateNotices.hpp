#pragma once
// The shell's side of update notices: starting the updater, presenting the notice popover on its own
// (once per version and launch, and only when nothing more important is on screen) or on the user's
// request, and carrying the popover's "Later" and "Update" back to the updater.
//
// The tray item, the popover and the windows belong to the shell; it lends them through NoticeShell.
// Main thread. The handlers installed in the driver hold this object weakly.

#include "Veltrane/shell/MenuBarUpdateDriver.hpp"
#include "Veltrane/shell/UpdateInstaller.hpp"
#include "platform/updates/Updater.hpp"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>

namespace veltrane {

class UrlSession;

// What the notice popover shows and does; each action is run by one of its buttons.
struct NoticeContent {
    QString version;
    QString notes;
    std::function<void()> dismiss;  // "Later"
    std::function<void()> accept;   // "Update"
    std::function<void()> showMenu; // the menu button
};

class NoticeShell {
public:
    virtual ~NoticeShell() = default;
    // The tray item exists and its button is on screen (a hidden tray shows no notice).
    virtual bool trayButtonVisible() const = 0;
    // An application-modal window, the set-up window, a sheet on the browser or the settings window, or
    // the export's open save panel.
    virtual bool busyWithSomethingMoreImportant() const = 0;
    virtual bool popoverShown() const = 0;
    virtual void closePopover() = 0;
    // Shows the popover under the tray item with a fresh view of `content`.
    virtual void showPopover(NoticeContent content) = 0;
    virtual void refreshNoticeIndicator() = 0;
    virtual void showStatusMenu() = 0;
};

class UpdateNotices : public QObject {
    Q_OBJECT
public:
    UpdateNotices(MenuBarUpdateDriver &driver, NoticeShell &shell, QObject *parent = nullptr);

    // Starts the updater when the host's Info.plist names an https feed with a host and carries a
    // signing key (any value: the updater checks it). A failed start is logged as
    // "Veltrane updater: <description>"; then there is no updater. Updates install only when the host's
    // own signature gives it a team (`trust`: the anchor and the host, absent for none).
    void startUpdater(const Bundle &host, UrlSession &session, const SigningTrust &trust = SigningTrust::ofThisApplication());
    updates::Updater *updater() const { return updater_.get(); }
    // Handed to the installer made by startUpdater(): see UpdateInstaller::setInstanceHandover.
    void setInstanceHandover(std::function<void()> release, std::function<void()> reclaim) {
        releaseInstance_ = std::move(release);
        reclaimInstance_ = std::move(reclaim);
    }

    void presentNotice(bool automatic);
    void replyToNotice(updates::UserChoice choice);

    // The two handlers installed in the driver by startUpdater().
    void noticeChanged();
    void focusRequested() { presentNotice(false); }

    const QSet<QString> &autoPresentedNotices() const { return autoPresented_; }

private:
    MenuBarUpdateDriver &driver_;
    NoticeShell &shell_;
    std::unique_ptr<updates::Updater> updater_;
    std::unique_ptr<UpdateInstaller> installer_;
    std::function<void()> releaseInstance_, reclaimInstance_;
    QSet<QString> autoPresented_;
};

} // namespace veltrane
