/*
 * Carries update notices from the updater's driver to the tray popover and the user's choice back
 * again. startUpdater() checks the host's feed and key, hooks the driver's handlers and starts the
 * updater, adding an installer only when the host has a signing identity. After that a change in
 * the driver reaches noticeChanged(), then presentNotice(), and a popover button ends in
 * replyToNotice(). setInstanceHandover() has to come before startUpdater(), which copies both
 * functions into the installer.
 */
#include "Veltrane/shell/UpdateNotices.hpp"

#include "platform/log/Log.hpp"

namespace veltrane {

UpdateNotices::UpdateNotices(MenuBarUpdateDriver &driver, NoticeShell &shell, QObject *parent)
    : QObject(parent), driver_(driver), shell_(shell) {}

void UpdateNotices::startUpdater(const Bundle &host, UrlSession &session, const SigningTrust &trust) {
    const auto feed = host.infoString(updates::feedAddressKey);
    // The scheme as written: QUrl would lower its case.
    if (!feed || !feed->starts_with("https:"))
        return;
    const QUrl url(QString::fromStdString(*feed), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return;
    if (!host.info() || !host.info()->contains(updates::publicKeyKey))
        return;

    driver_.onNoticeChange = [self = QPointer(this)] {
        if (self)
            self->noticeChanged();
    };
    driver_.onFocusNotice = [self = QPointer(this)] {
        if (self)
            self->focusRequested();
    };
    // Held locally until start() succeeds, so updater() stays null after a failed start.
    auto updater = std::make_unique<updates::Updater>(host, driver_, session);
    try {
        updater->start();
    } catch (const updates::UpdaterError &error) {
        log("updater", error.what());
        return;
    }
    updater_ = std::move(updater);

    const auto identity = applicationIdentity(trust);
    if (!trust.anchor || !identity)
        return; // a build that cannot tell its own team offers updates for information only
    installer_ = std::make_unique<UpdateInstaller>(
        host.path(),
        UpdateTrust{updater_->publicKey(), *trust.anchor, *identity, host.infoString("CFBundleShortVersionString").value_or("")},
        session, driver_);
    installer_->setInstanceHandover(releaseInstance_, reclaimInstance_);
    // The callback holds a plain pointer, so installer_ must stay in place for as long as the
    // updater can call it.
    updater_->setInstall([installer = installer_.get()](updates::UpdateItem item, async::CancellationToken token) {
        return installer->install(std::move(item), std::move(token));
    });
}

void UpdateNotices::noticeChanged() {
    shell_.refreshNoticeIndicator();
    if (driver_.notice())
        presentNotice(true);
    else
        shell_.closePopover();
}

void UpdateNotices::presentNotice(bool automatic) {
    if (!shell_.trayButtonVisible())
        return;
    const auto &notice = driver_.notice();
    if (!notice)
        return;
    const QString id = QStringLiteral("update:") + notice->version;
    // Leaving here does not record the version, so one held back by a modal window can still
    // appear by itself at a later change. A request by the user skips this test but is recorded
    // below: after "update:2.1" was opened by hand, 2.1 no longer opens on its own.
    if (automatic && (shell_.busyWithSomethingMoreImportant() || autoPresented_.contains(id)))
        return;
    autoPresented_.insert(id);
    if (shell_.popoverShown())
        shell_.closePopover();
    const QPointer self(this);
    shell_.showPopover(NoticeContent{
        notice->version,
        notice->notes,
        [self] {
            if (self)
                self->replyToNotice(updates::UserChoice::dismiss);
        },
        [self] {
            if (self)
                self->replyToNotice(updates::UserChoice::install);
        },
        [self] {
            if (self)
                self->shell_.showStatusMenu();
        },
    });
}

void UpdateNotices::replyToNotice(updates::UserChoice choice) {
    // A button pressed once the reply is used up does nothing.
    if (!driver_.hasReply())
        return;
    // The reply is taken out before the notice is dismissed and called last, so whatever the
    // choice sets off finds the old notice already dismissed.
    updates::Reply reply = driver_.takeReply();
    driver_.dismissNotice();
    reply(choice);
}

} // namespace veltrane
