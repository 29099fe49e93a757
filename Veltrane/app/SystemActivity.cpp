// Following what the system reports: screens, windows, applications, the user's session, sleep and the
// clock, each turned into a new layout, an immediate desktop read or coverage sample, a new scene state or
// a new day/night timer; the activity rule that stops everything while nobody can see the desktop; and the
// facts the desktop watch follows, with what its polling changes.

#include "Veltrane/app/Veltrane.hpp"

#include "Veltrane/export/ExportSession.hpp"

namespace veltrane {

void Veltrane::startWatching() {
    SystemNotices *notices = services_.notices.get();
    if (!notices)
        return;
    // Queued: a handler runs in a later turn of the event loop, never inside the code that reported.
    const auto follow = [&](auto signal, auto handler) {
        watches_.push_back(connect(notices, signal, this, handler, Qt::QueuedConnection));
    };
    const auto pollAtOnce = [this] { watch_.checkNow(); };
    follow(&SystemNotices::screenParametersChanged, [this] { applyLayout(false); });
    follow(&SystemNotices::activeSpaceChanged, [this, pollAtOnce] {
        applyLayout(false);
        pollAtOnce();
    });
    follow(&SystemNotices::applicationActivated, [this] {
        if (services_.loginItem)
            set(loginStatus_, services_.loginItem->status(), &Veltrane::loginStatusChanged);
        watch_.sampleCoverageNow();
        if (services_.notices->iconProgramIsFrontmost() || preview_ || adaptation() != Adaptation::live)
            watch_.readIconsNow();
    });
    follow(&SystemNotices::applicationLaunched, pollAtOnce);
    follow(&SystemNotices::accessibilityDisplayOptionsChanged, [this, pollAtOnce] {
        set(reduceMotion_, services_.notices->reduceMotion(), &Veltrane::reduceMotionChanged);
        pushSceneState();
        pollAtOnce();
    });
    follow(&SystemNotices::sessionResignedActive, [this] {
        sessionActive_ = false;
        updateActivity();
    });
    follow(&SystemNotices::sessionBecameActive, [this] {
        sessionActive_ = true;
        updateActivity();
    });
    follow(&SystemNotices::screensDidSleep, [this] {
        screensAwake_ = false;
        updateActivity();
    });
    follow(&SystemNotices::screensDidWake, [this] {
        screensAwake_ = true;
        updateActivity();
    });
    follow(&SystemNotices::systemWillSleep, [this] {
        systemAwake_ = false;
        updateActivity();
    });
    follow(&SystemNotices::systemDidWake, [this] {
        systemAwake_ = true;
        updateActivity();
        scheduleDaylightTimer();
    });
    follow(&SystemNotices::systemClockChanged, [this] { scheduleDaylightTimer(); });
    follow(&SystemNotices::systemTimeZoneChanged, [this] { scheduleDaylightTimer(); });
}

void Veltrane::stopWatching() {
    for (const QMetaObject::Connection &watch : watches_)
        disconnect(watch);
    watches_.clear();
}

void Veltrane::updateActivity() {
    set(inactive_, !(sessionActive_ && screensAwake_ && systemAwake_), &Veltrane::inactiveChanged);
    if (!inactive_) {
        applyLayout(true);
        return;
    }
    exporter_->reset();
    watch_.resetLayout();
    pushSceneState();
}

void Veltrane::followDesktop() {
    watch_.setInputs({
        .display = display_,
        .inactive = inactive_,
        .still = preferences_.paused || reduceMotion_,
        .adaptationWanted = preferences_.adaptation,
        .desktopShown = switcher_->desktop() && !desktopHidden_,
        .previewVisible = previewVisible_,
    });
}

void Veltrane::desktopWatchChanged(DesktopWatch::Change change) {
    if (change.icons)
        emit iconsChanged();
    if (change.adaptation)
        emit adaptationChanged();
    if (change.covered)
        emit coveredChanged();
    pushSceneState();
}

} // namespace veltrane
