// Keeping the scene in step with the real desktop by polling: one check timer reads the desktop icons and
// samples how much of the display other windows cover. A changed layout is adopted only after two reads
// agree, and never while the left button is held, so an icon being dragged is never taken for its place.

#include "Veltrane/app/Veltrane.hpp"

#include <cmath>
#include <limits>

namespace veltrane {
namespace {
// A deadline that does not come: std::min passes over it, no clock reading reaches it, and
// std::isfinite tells it apart.
constexpr double never = std::numeric_limits<double>::infinity();
} // namespace

// The last condition keeps a covered display sampled even when the scene is paused and adaptation
// is not live. Without it nothing here would notice the display being uncovered, and polling would
// stay off.
bool Veltrane::shouldSampleCoverage() const {
    if (!switcher_->desktop() || desktopOccluded_)
        return false;
    const bool animates = !preferences_.paused && !reduceMotion_;
    return animates || adaptation_ == Adaptation::live || (preferences_.adaptation && covered_);
}

// A visible preview keeps the reads going even when the desktop window is covered or absent.
bool Veltrane::shouldPollFinder() const {
    return preferences_.adaptation && ((switcher_->desktop() && !desktopOccluded_ && !covered_) || previewVisible_);
}

bool Veltrane::finderFrontmost() const {
    return shouldPollFinder() && services_.notices && services_.notices->iconProgramIsFrontmost();
}

double Veltrane::uptime() const { return services_.uptime(); }

// Arms the one timer for the earlier of the two deadlines. At 100 s, with coverage due at 101 and
// a poll at 104, it fires at 101, or at 100.2 while the icon program is frontmost. A poll is left
// out while a read is running.
void Veltrane::scheduleCheck() {
    checkTimer_.stop();
    checkDeadline_ = never;
    if (!display_ || inactive_)
        return;
    const double now = uptime();
    const double coverageDue = shouldSampleCoverage() ? nextCoverage_ : never;
    const double pollDue = shouldPollFinder() && !reading_ ? nextPoll_ : never;
    double fire = std::min(coverageDue, pollDue);
    // While the desktop's icon program is frontmost the input counters must be watched.
    if (finderFrontmost() && now + 0.2 < fire)
        fire = now + 0.2;
    if (!std::isfinite(fire))
        return;
    checkDeadline_ = fire;
    // An overdue deadline still waits 15 ms, so the timer cannot spin. Rounding up keeps it from
    // firing just before the deadline: 0.1604 s becomes 161 ms.
    const double interval = std::max(fire - now, 0.015);
    checkTimer_.start(static_cast<int>(std::ceil(interval * 1000.0)));
}

void Veltrane::checkTick() {
    if (!display_ || inactive_)
        return;
    const Display display = *display_;
    const double now = uptime();

    // Input while the icon program is frontmost: poll at once and keep polling fast while the user settles.
    if (finderFrontmost() && services_.finderInput) {
        // The first counts only set the baseline; a difference from the previous tick is what
        // counts as input.
        const std::optional<FinderInputActivity> counts = services_.finderInput(true);
        if (counts && finderInput_ && *counts != *finderInput_) {
            settleFinderUntil_ = now + 2;
            // During a read nextPoll_ is infinite, so this leaves a request that finishFinderRead
            // honours soon after the read ends.
            nextPoll_ = std::min(now, nextPoll_);
        }
        finderInput_ = counts;
    } else {
        if (finderInput_ && services_.finderInput)
            services_.finderInput(false);
        // Dropping the baseline keeps input made in other programs from looking like a change when
        // the icon program comes back.
        finderInput_.reset();
    }

    if (shouldSampleCoverage() && now >= nextCoverage_) {
        const std::optional<bool> sample = services_.sampleCoverage ? services_.sampleCoverage(display) : std::nullopt;
        // The state flips only after two differing samples in a row. If one at 10 s differs, the
        // next is due at 10.25 s and decides; an agreeing or absent sample starts the count again.
        if (!sample || *sample == covered_) {
            coverageSamples_ = 0;
        } else if (++coverageSamples_ >= 2) {
            set(covered_, *sample, &Veltrane::coveredChanged);
            coverageSamples_ = 0;
            // Icons may have moved unseen while covered, so the read is made due in this same
            // tick.
            if (!covered_)
                nextPoll_ = 0;
            pushSceneState();
        }
        const double interval = covered_ || preferences_.paused || reduceMotion_ ? 4.0 : 1.0;
        nextCoverage_ = now + (coverageSamples_ > 0 ? 0.25 : interval);
    }

    if (shouldPollFinder() && !reading_ && now >= nextPoll_)
        startFinderRead();
    // startFinderRead only moves the deadline, so the timer is armed here on each path.
    scheduleCheck();
}

void Veltrane::startFinderRead() {
    if (!preferences_.adaptation || !display_ || inactive_ || reading_ || !services_.readDesktop)
        return;
    const double now = uptime();
    if (services_.leftButtonHeld && services_.leftButtonHeld()) {
        // A layout seen before the button went down is no longer evidence; two new reads must
        // agree after the release.
        pendingLayout_.reset();
        nextPoll_ = now + 0.2;
        return;
    }
    reading_ = true;
    // Infinite means that nobody has asked for an earlier poll during this read.
    nextPoll_ = never;
    if (adaptation_ == Adaptation::needsConsent) {
        setAdaptation(Adaptation::checking);
        pushSceneState();
    }
    // resetLayout raises this number, which lets finishFinderRead recognise a result that belongs
    // to an older layout.
    const int generation = layoutGeneration_;
    const bool refresh = refreshMetrics_;
    // The request is used up here; finishFinderRead puts it back if it has to drop the result
    // because the button is held.
    refreshMetrics_ = false;
    // The read holds the object's reader alive; it finishes into the object only while the object lives.
    [](QPointer<Veltrane> self, AppServices::DesktopReader read, Display display, bool refresh, int generation,
       double start) -> QCoro::Task<> {
        // All that the coroutine uses comes in as parameters, since captures would go with the
        // temporary lambda at the first suspension.
        auto reading = read(display, refresh);
        const FinderResult result = co_await std::move(reading);
        if (self)
            self->finishFinderRead(result, generation, refresh, start);
    }(QPointer(this), services_.readDesktop, *display_, refresh, generation, now);
}

void Veltrane::finishFinderRead(const FinderResult &result, int generation, bool refresh, double start) {
    // Cleared before any return, because scheduleCheck plans no poll while it is set.
    reading_ = false;
    if (generation != layoutGeneration_) {
        scheduleCheck();
        return;
    }
    const double now = uptime();
    if (services_.leftButtonHeld && services_.leftButtonHeld()) {
        pendingLayout_.reset();
        refreshMetrics_ = refreshMetrics_ || refresh;
        nextPoll_ = now + 0.2;
        scheduleCheck();
        return;
    }
    const Adaptation adaptationBefore = adaptation_;
    const std::vector<IconPlacement> iconsBefore = icons_;
    const bool settling = now < settleFinderUntil_;
    // Repeated failures wait longer: after a delay of 4 s come 6.8, 11.56 and then 15 s, the
    // limit. After a short settling delay it starts at 6.8.
    const double backOff = finderDelay_ >= 4 ? std::min(finderDelay_ * 1.7, 15.0) : 6.8;
    double delay = 4;
    const auto forget = [this] {
        hasSnapshot_ = false;
        pendingLayout_.reset();
        set(icons_, std::vector<IconPlacement>(), &Veltrane::iconsChanged);
    };
    switch (result.kind) {
    case FinderResult::Kind::needsConsent:
        forget();
        setAdaptation(Adaptation::needsConsent);
        // With no finite delay nextPoll_ is left alone, so polling rests until input or
        // resetLayout sets a new deadline.
        delay = never;
        break;
    case FinderResult::Kind::denied:
        forget();
        setAdaptation(Adaptation::denied);
        delay = never;
        break;
    case FinderResult::Kind::unsupported:
        forget();
        setAdaptation(Adaptation::unsupported);
        delay = 4;
        break;
    case FinderResult::Kind::unavailable:
        pendingLayout_.reset();
        // A passing failure keeps the last icons and the live state once a snapshot exists.
        if (!hasSnapshot_)
            setAdaptation(Adaptation::unavailable);
        delay = settling ? 0.3 : backOff;
        break;
    case FinderResult::Kind::positions:
        // A changed layout waits for a second identical read.
        if (hasSnapshot_ && result.icons != icons_ && (!pendingLayout_ || *pendingLayout_ != result.icons)) {
            // With A shown, a read of B waits here; B again 0.16 s later is adopted, C takes its
            // place as the candidate, and A drops it. The very first layout is adopted without
            // waiting.
            pendingLayout_ = result.icons;
            nextPoll_ = now + 0.16;
            scheduleCheck();
            return;
        }
        hasSnapshot_ = true;
        pendingLayout_.reset();
        setAdaptation(Adaptation::live);
        set(icons_, result.icons, &Veltrane::iconsChanged);
        delay = settling ? 0.3 : 4;
        break;
    }
    finderDelay_ = delay;
    // The delay counts from the start of the read, an earlier request wins, and at least 50 ms
    // pass. A read from 100 to 101 s polls next at 104, or at 101.05 if input came at 100.5.
    if (std::isfinite(delay))
        nextPoll_ = std::max(now + 0.05, std::min(start + delay, nextPoll_));
    if (adaptation_ != adaptationBefore || icons_ != iconsBefore)
        pushSceneState();
    scheduleCheck();
}

// Forgets the layout and makes a fresh read due at once. It does not arm the timer, so the
// deadline takes effect at the next scheduleCheck.
void Veltrane::resetLayout() {
    ++layoutGeneration_;
    set(icons_, std::vector<IconPlacement>(), &Veltrane::iconsChanged);
    hasSnapshot_ = false;
    pendingLayout_.reset();
    settleFinderUntil_ = 0;
    nextPoll_ = 0;
    finderDelay_ = 4;
    refreshMetrics_ = true;
    if (adaptation_ == Adaptation::live)
        setAdaptation(Adaptation::unavailable);
}

} // namespace veltrane
