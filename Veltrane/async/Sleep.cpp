/*
 * Suspends a coroutine until a single-shot timer or its token's cancellation finishes the shared
 * Resumer, whichever comes first.
 */
#include "Veltrane/async/Sleep.hpp"

#include <QTimer>

#include <cmath>

namespace veltrane::async {

std::chrono::milliseconds timerInterval(std::chrono::duration<double> duration) {
    const double ms = std::ceil(duration.count() * 1000.0);
    // Written negated so that NaN lands here too, with zero and negatives; 0.0012 s becomes 1.2,
    // rounded up to 2 ms.
    if (!(ms > 0))
        return std::chrono::milliseconds(0);
    if (ms > double(std::numeric_limits<int>::max()))
        return std::chrono::milliseconds(std::numeric_limits<int>::max());
    return std::chrono::milliseconds(static_cast<long long>(ms));
}

SleepAwaiter::SleepAwaiter(std::chrono::duration<double> duration, CancellationToken token)
    : duration_(timerInterval(duration)), token_(std::move(token)), resumer_(std::make_shared<detail::Resumer>()) {}

SleepAwaiter::~SleepAwaiter() = default;

bool SleepAwaiter::await_ready() const { return token_.isCancelled(); }

void SleepAwaiter::await_suspend(std::coroutine_handle<> handle) {
    resumer_->arm(handle, token_);
    // A cancellation during arm() has already queued the resumption, so no timer is started.
    if (resumer_->finished())
        return;
    timer_ = std::make_unique<QTimer>();
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_.get(), &QTimer::timeout, [weak = std::weak_ptr(resumer_)] {
        if (auto resumer = weak.lock())
            resumer->finish();
    });
    timer_->start(duration_);
}

void SleepAwaiter::await_resume() {
    timer_.reset();
    // Throws even when the timer won, if the token was cancelled before the queued resumption ran.
    token_.throwIfCancelled();
}

} // namespace veltrane::async
