#pragma once
// Connects the shell to the updater: the update driver and its notices live here, the shell lends them
// its tray item, its popover and its windows (NoticeShell), and the shell's hooks (start the updater, the
// pending notice, "Check for Updates…", presenting the notice) are filled from here. One instance, made by
// main() before the shell launches and kept for the process; main thread.

#include "Veltrane/shell/AppShell.hpp"
#include "Veltrane/shell/MenuBarUpdateDriver.hpp"
#include "Veltrane/shell/UpdateNotices.hpp"

#include <QPointer>

namespace veltrane {

class ShellUpdates : public NoticeShell {
public:
    ShellUpdates();
    ~ShellUpdates() override;

    // Fills the update and crash-report hooks of `services`; `shell()` must be set before they run.
    void install(ShellServices &services);
    void setShell(AppShell *shell) { shell_ = shell; }
    // What an update's relaunch lets go of for the new program, and takes back when it cannot start.
    void setInstanceHandover(std::function<void()> release, std::function<void()> reclaim) {
        notices_.setInstanceHandover(std::move(release), std::move(reclaim));
    }

    bool trayButtonVisible() const override;
    bool busyWithSomethingMoreImportant() const override;
    bool popoverShown() const override;
    void closePopover() override;
    void showPopover(NoticeContent content) override;
    void refreshNoticeIndicator() override;
    void showStatusMenu() override;

private:
    MenuBarUpdateDriver driver_;
    UpdateNotices notices_;
    QPointer<AppShell> shell_;
};

} // namespace veltrane
