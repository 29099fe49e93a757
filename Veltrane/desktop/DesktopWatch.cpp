/*
 * Runs two polls, icon reads and coverage samples, from one single-shot timer that is re-armed for
 * whichever is due first. A check samples coverage, may start an asynchronous read, re-arms the
 * timer and then reports; finishRead does the same re-arming and reporting when the read ends.
 * Each poll has its own due time, and requests work by setting that time to zero. Setters only
 * flag what changed, and report sends the flags as one signal after the state is settled.
 */
#include "Veltrane/desktop/DesktopWatch.hpp"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace veltrane {

DesktopWatch::DesktopWatch(Services services, QObject *parent) : QObject(parent), services_(std::move(services)) {
    checkTimer_.setSingleShot(true);
    checkTimer_.setTimerType(Qt::PreciseTimer);
    connect(&checkTimer_, &QTimer::timeout, this, [this] { check(); });
}

DesktopWatch::~DesktopWatch() = default;

bool DesktopWatch::shouldSampleCoverage() const {
    if (!inputs_.desktopShown)
        return false;
    // A still scene gains nothing from coverage, except that covered_ also blocks icon reads.
    // Sampling therefore goes on while covered, or the reads would not resume when the desktop
    // reappears.
    return !inputs_.still || adaptation_ == Adaptation::live || (inputs_.adaptationWanted && covered_);
}

// A visible preview needs the icons even when the desktop itself is hidden or covered.
bool DesktopWatch::shouldPollFinder() const {
    return inputs_.adaptationWanted && ((inputs_.desktopShown && !covered_) || inputs_.previewVisible);
}

bool DesktopWatch::finderFrontmost() const {
    return shouldPollFinder() && services_.iconProgramFrontmost && services_.iconProgramFrontmost();
}

void DesktopWatch::setInputs(const Inputs &inputs) {
    if (inputs == inputs_)
        return;
    inputs_ = inputs;
    schedule();
}

void DesktopWatch::readIconsNow() {
    nextPoll_ = 0;
    schedule();
}

void DesktopWatch::sampleCoverageNow() {
    nextCoverage_ = 0;
    schedule();
}

void DesktopWatch::checkNow() {
    nextPoll_ = 0;
    nextCoverage_ = 0;
    schedule();
}

void DesktopWatch::stop() {
    checkTimer_.stop();
    checkDeadline_ = never;
}

void DesktopWatch::schedule() {
    stop();
    if (!inputs_.display || inputs_.inactive)
        return;
    const double now = services_.uptime();
    const double coverageDue = shouldSampleCoverage() ? nextCoverage_ : never;
    // A running read keeps polls from arming the timer; finishRead schedules again when it ends.
    const double pollDue = shouldPollFinder() && !reading_ ? nextPoll_ : never;
    double fire = std::min(coverageDue, pollDue);
    // While the desktop's icon program is frontmost the input counters must be watched.
    if (finderFrontmost() && now + 0.2 < fire)
        fire = now + 0.2;
    if (!std::isfinite(fire))
        return;
    checkDeadline_ = fire;
    // Overdue work still waits 15 ms, which keeps the timer from spinning. Rounding up avoids
    // firing before the deadline: 0.0151 s becomes 16 ms.
    const double interval = std::max(fire - now, 0.015);
    checkTimer_.start(static_cast<int>(std::ceil(interval * 1000.0)));
}

void DesktopWatch::check() {
    if (!inputs_.display || inputs_.inactive)
        return;
    const Display display = *inputs_.display;
    const double now = services_.uptime();

    // Input while the icon program is frontmost: poll at once and keep polling fast while the user settles.
    if (finderFrontmost() && services_.finderInput) {
        const std::optional<FinderInputActivity> counts = services_.finderInput(true);
        // The first counts after watching starts are only a baseline, because there is nothing to
        // compare them with.
        if (counts && finderInput_ && *counts != *finderInput_) {
            settleFinderUntil_ = now + 2;
            nextPoll_ = std::min(now, nextPoll_);
        }
        finderInput_ = counts;
    } else {
        if (finderInput_ && services_.finderInput)
            services_.finderInput(false);
        finderInput_.reset();
    }

    if (shouldSampleCoverage() && now >= nextCoverage_) {
        const std::optional<bool> sample = services_.sampleCoverage ? services_.sampleCoverage(display) : std::nullopt;
        // No answer breaks the streak just as an agreeing one does, so the two differing samples
        // must be consecutive.
        if (!sample || *sample == covered_) {
            coverageSamples_ = 0;
        } else if (++coverageSamples_ >= 2) {
            setCovered(*sample);
            coverageSamples_ = 0;
            if (!covered_)
                nextPoll_ = 0;
        }
        const double interval = covered_ || inputs_.still ? 4.0 : 1.0;
        // A first differing sample is checked again soon: seen at 10 s, it is repeated at 10.25 s,
        // and if it then confirms that the desktop is covered, the next sample is due at 14.25 s.
        nextCoverage_ = now + (coverageSamples_ > 0 ? 0.25 : interval);
    }

    // Comes after the sampling, so a desktop just found uncovered is read in this same check.
    if (shouldPollFinder() && !reading_ && now >= nextPoll_)
        startRead();
    schedule();
    report();
}

void DesktopWatch::startRead() {
    if (!inputs_.adaptationWanted || !inputs_.display || inputs_.inactive || reading_ || !services_.readDesktop)
        return;
    const double now = services_.uptime();
    // A layout seen before the button went down may be part of a drag, so it must not serve as the
    // first of two agreeing reads.
    if (services_.leftButtonHeld && services_.leftButtonHeld()) {
        pendingLayout_.reset();
        nextPoll_ = now + 0.2;
        return;
    }
    // Set before the coroutine is called, since it runs at once up to its first suspension and may
    // even finish inside this call.
    reading_ = true;
    nextPoll_ = never;
    if (adaptation_ == Adaptation::needsConsent)
        setAdaptationValue(Adaptation::checking);
    const int generation = layoutGeneration_;
    const bool refresh = refreshMetrics_;
    // The refresh request now belongs to this read; finishRead raises it again if a held button
    // makes it discard the result.
    refreshMetrics_ = false;
    // The read holds its own copy of the reader; it finishes into the watch only while the watch lives.
    [](QPointer<DesktopWatch> self, DesktopReader read, Display display, bool refresh, int generation,
       double start) -> QCoro::Task<> {
        auto reading = read(display, refresh);
        const FinderResult result = co_await std::move(reading);
        if (self)
            self->finishRead(result, generation, refresh, start);
    }(QPointer(this), services_.readDesktop, *inputs_.display, refresh, generation, now);
}

void DesktopWatch::finishRead(const FinderResult &result, int generation, bool refresh, double start) {
    reading_ = false;
    // The reset that raised the generation also made a new poll due, so it is enough to drop this
    // result and re-arm.
    if (generation != layoutGeneration_) {
        schedule();
        return;
    }
    const double now = services_.uptime();
    if (services_.leftButtonHeld && services_.leftButtonHeld()) {
        pendingLayout_.reset();
        refreshMetrics_ = refreshMetrics_ || refresh;
        nextPoll_ = now + 0.2;
        schedule();
        return;
    }
    const bool settling = now < settleFinderUntil_;
    // Repeated failures wait 6.8, 11.56 and then 15 s. A previous delay under 4 s, as after
    // settling, starts again at 6.8.
    const double backOff = finderDelay_ >= 4 ? std::min(finderDelay_ * 1.7, 15.0) : 6.8;
    double delay = 4;
    const auto forget = [this] {
        hasSnapshot_ = false;
        pendingLayout_.reset();
        setIcons({});
    };
    switch (result.kind) {
    case FinderResult::Kind::needsConsent:
        forget();
        setAdaptationValue(Adaptation::needsConsent);
        delay = never;
        break;
    case FinderResult::Kind::denied:
        forget();
        setAdaptationValue(Adaptation::denied);
        delay = never;
        break;
    case FinderResult::Kind::unsupported:
        forget();
        setAdaptationValue(Adaptation::unsupported);
        delay = 4;
        break;
    case FinderResult::Kind::unavailable:
        pendingLayout_.reset();
        // After a layout has been adopted, a failed read leaves the icons and the live state in
        // place.
        if (!hasSnapshot_)
            setAdaptationValue(Adaptation::unavailable);
        delay = settling ? 0.3 : backOff;
        break;
    case FinderResult::Kind::positions:
        // A changed layout waits for a second identical read.
        if (hasSnapshot_ && result.icons != icons_ && (!pendingLayout_ || *pendingLayout_ != result.icons)) {
            // The first layout after a reset is adopted directly. Later, reads of A, B, B adopt B
            // on the third, while A, B, C leave C waiting for its own confirmation.
            pendingLayout_ = result.icons;
            nextPoll_ = now + 0.16;
            schedule();
            return;
        }
        hasSnapshot_ = true;
        pendingLayout_.reset();
        setAdaptationValue(Adaptation::live);
        setIcons(result.icons);
        delay = settling ? 0.3 : 4;
        break;
    }
    finderDelay_ = delay;
    // The delay counts from the start of the read, but a request made during it wins. For a read
    // from 100 to 101 s with delay 4 the next is due at 104, or at 101.05 if readIconsNow was
    // called meanwhile.
    if (std::isfinite(delay))
        nextPoll_ = std::max(now + 0.05, std::min(start + delay, nextPoll_));
    schedule();
    report();
}

void DesktopWatch::resetLayout() {
    ++layoutGeneration_;
    setIcons({});
    hasSnapshot_ = false;
    pendingLayout_.reset();
    settleFinderUntil_ = 0;
    nextPoll_ = 0;
    finderDelay_ = 4;
    refreshMetrics_ = true;
    // Live would promise icons that were just cleared; the other states, such as a refusal, do not
    // depend on the layout and stay.
    if (adaptation_ == Adaptation::live)
        setAdaptationValue(Adaptation::unavailable);
    report();
}

void DesktopWatch::setAdaptation(Adaptation adaptation) {
    setAdaptationValue(adaptation);
    report();
}

void DesktopWatch::setIcons(std::vector<IconPlacement> icons) {
    if (icons == icons_)
        return;
    icons_ = std::move(icons);
    change_.icons = true;
}

void DesktopWatch::setAdaptationValue(Adaptation adaptation) {
    if (adaptation == adaptation_)
        return;
    adaptation_ = adaptation;
    change_.adaptation = true;
}

void DesktopWatch::setCovered(bool covered) {
    if (covered == covered_)
        return;
    covered_ = covered;
    change_.covered = true;
}

void DesktopWatch::report() {
    // The flags are cleared before the signal goes out, so a slot that calls back into this object
    // does not report the same change twice.
    const Change change = std::exchange(change_, Change{});
    if (change.icons || change.adaptation || change.covered)
        emit changed(change);
}

} // namespace veltrane
