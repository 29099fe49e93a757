// The status menu's title line, pause, the open-at-login item, and the failure flags with the wallpaper retry.

#include "Veltrane/app/Veltrane.hpp"

#include "Veltrane/model/Localized.hpp"

namespace veltrane {

QString Veltrane::statusTitle() const {
    if (wallpaperFailed())
        return localized("Wallpaper unavailable", preferences_.language);
    if (currentSceneAvailable())
        return localized("Selected Scene: %1", preferences_.language).arg(sceneDisplayName(preferences_.theme));
    return localized("No scenes installed", preferences_.language);
}

void Veltrane::togglePause() {
    preferences_.paused = !preferences_.paused;
    emit preferencesChanged();
    scheduleSave();
    pushSceneState();
    watch_.checkNow();
}

void Veltrane::setOpenAtLogin(bool enabled) {
    if (!services_.loginItem)
        return;
    LoginItem &item = *services_.loginItem;
    bool failed = false;
    try {
        enabled ? item.registerItem() : item.unregisterItem();
    } catch (const LoginItemError &) {
        // Neither logged nor shown: the status menu presents the flag and the status read next.
        failed = item.status() != LoginItemStatus::requiresApproval;
    }
    set(loginFailed_, failed, &Veltrane::loginFailedChanged);
    set(loginStatus_, item.status(), &Veltrane::loginStatusChanged);
}

bool Veltrane::hasFailed(const Theme &theme) const {
    if (brokenProScenes().count(theme))
        return true;
    return (applyFailed() || wallpaperFailed()) && failedTheme() == theme;
}

bool Veltrane::retryRedownloads() const { return downloads_->retryDownloads(failedTheme().value_or(preferences_.theme)); }

void Veltrane::retryWallpaper() {
    switcher_->allowRetry();
    const Theme theme = failedTheme().value_or(preferences_.theme);
    if (retryRedownloads()) {
        // The task is not kept: its outcome shows in the object's values.
        [](QPointer<Veltrane> self, Theme theme) -> QCoro::Task<> {
            if (!self)
                co_return;
            auto switching = self->switchScene(theme, true);
            co_await std::move(switching);
        }(QPointer(this), theme);
        return;
    }
    applyScene(theme);
}

} // namespace veltrane
