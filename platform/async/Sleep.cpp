/*
 * Suspends a coroutine until a Qt timer or a Linux timerfd fires, or until its token is cancelled.
 * In both awaiters await_suspend() arms the shared Resumer before it sets up the timer, then the
 * timer callback and the token compete to finish it. The queued resume leads to await_resume(),
 * which drops the timer or notifier and throws if the token is cancelled.
 */
#include "platform/async/Sleep.hpp"

#include <QTimer>

#include <cmath>
#include <sys/timerfd.h>
#include <unistd.h>

namespace veltrane::async {

std::chrono::milliseconds timerInterval(std::chrono::duration<double> duration) {
    const double ms = std::ceil(duration.count() * 1000.0);
    // Written as a negation so that NaN gives 0 too, like zero and negative durations. 0.0012 s is
    // 1.2 ms here and was rounded up to 2.
    if (!(ms > 0))
        return std::chrono::milliseconds(0);
    // Also keeps infinity away from the integer cast below, which would be undefined for it.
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
    token_.throwIfCancelled();
}

AwakeSleepAwaiter::AwakeSleepAwaiter(std::chrono::duration<double> duration, CancellationToken token)
    : duration_(std::chrono::duration_cast<std::chrono::nanoseconds>(
          duration.count() > 0 ? duration : std::chrono::duration<double>(0))),
      token_(std::move(token)), resumer_(std::make_shared<detail::Resumer>()) {}

AwakeSleepAwaiter::~AwakeSleepAwaiter() {
    // The notifier must go before the descriptor it watches is closed; left to member destruction
    // it would go after.
    notifier_.reset();
    if (fd_ >= 0)
        ::close(fd_);
}

bool AwakeSleepAwaiter::await_ready() const { return token_.isCancelled(); }

void AwakeSleepAwaiter::await_suspend(std::coroutine_handle<> handle) {
    resumer_->arm(handle, token_);
    if (resumer_->finished())
        return;
    fd_ = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    itimerspec when{};
    const auto ns = std::max<std::int64_t>(duration_.count(), 1); // zero would disarm the timer
    // tv_nsec must stay below one billion: 2.5 s becomes 2 and 500'000'000.
    when.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    when.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    if (fd_ < 0 || ::timerfd_settime(fd_, 0, &when, nullptr) != 0) {
        resumer_->finish(); // no timer to be had: end at once rather than never
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    // The descriptor is not read after it expires and stays readable, so this may fire again
    // before await_resume() drops the notifier; the repeated finish() does nothing.
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [weak = std::weak_ptr(resumer_)] {
        if (auto resumer = weak.lock())
            resumer->finish();
    });
}

void AwakeSleepAwaiter::await_resume() {
    notifier_.reset();
    token_.throwIfCancelled();
}

} // namespace veltrane::async
