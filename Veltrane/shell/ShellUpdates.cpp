/*
 * Joins the shell and the updater in both directions. install() fills the shell's service hooks
 * with closures over this object, and the NoticeShell overrides pass the notices' requests on to
 * the shell's tray item and popover. The overrides go through a QPointer, so before setShell() or
 * after the shell is destroyed they answer false or do nothing.
 */
#include "Veltrane/shell/ShellUpdates.hpp"

#include "Veltrane/shell/CrashReporting.hpp"
#include "Veltrane/shell/NoticePopover.hpp"
#include "Veltrane/shell/StatusItem.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/network/UrlSession.hpp"

namespace veltrane {

// driver_ is declared before notices_ and so exists when it is passed on. shell_ is constructed
// after both, so it must not be used through *this during this step.
ShellUpdates::ShellUpdates() : driver_(Bundle::main()), notices_(driver_, *this) {}

ShellUpdates::~ShellUpdates() = default;

// The closures capture this, so the object must outlive every use of the hooks.
void ShellUpdates::install(ShellServices &services) {
    services.configureCrashReporting = [] { configureCrashReporting(); };
    services.startUpdater = [this] {
        if (const auto host = Bundle::main())
            notices_.startUpdater(*host, UrlSession::shared());
    };
    services.notice = [this]() -> std::optional<UpdateNotice> {
        if (const auto &notice = driver_.notice())
            return UpdateNotice{notice->version, notice->notes};
        return std::nullopt;
    };
    services.hasUpdater = [this] { return notices_.updater() != nullptr; };
    services.checkForUpdates = [this] {
        // Without a started updater the request is dropped silently.
        if (auto *updater = notices_.updater())
            updater->checkForUpdates();
    };
    services.presentNotice = [this](bool automatic) { notices_.presentNotice(automatic); };
}

bool ShellUpdates::trayButtonVisible() const {
    return shell_ && shell_->statusItem() && shell_->statusItem()->hasButton() &&
           shell_->statusItem()->tray()->isVisible();
}

bool ShellUpdates::busyWithSomethingMoreImportant() const { return shell_ && shell_->busyForNotices(); }

bool ShellUpdates::popoverShown() const { return shell_ && shell_->noticePopover()->isShown(); }

void ShellUpdates::closePopover() {
    if (shell_)
        shell_->noticePopover()->close();
}

void ShellUpdates::showPopover(NoticeContent content) {
    // With no tray item there is no place to anchor the popover; the content is then discarded and
    // none of its callbacks run.
    if (!shell_ || !shell_->statusItem())
        return;
    shell_->noticePopover()->show(UpdateNotice{content.version, content.notes}, shell_->statusItem()->iconGeometry(),
                                  std::move(content.dismiss), std::move(content.accept), std::move(content.showMenu));
}

void ShellUpdates::refreshNoticeIndicator() {
    if (shell_ && shell_->statusItem())
        shell_->statusItem()->refreshNoticeIndicator();
}

void ShellUpdates::showStatusMenu() {
    if (shell_ && shell_->statusItem())
        shell_->statusItem()->showStatusMenu();
}

} // namespace veltrane
