#pragma once
// A sleep that races its token: cancelling the token ends the sleep at once with Cancelled.

#include "platform/async/Resumer.hpp"

#include <chrono>

#include <QSocketNotifier>
#include <QTimer>

namespace veltrane::async {

class SleepAwaiter {
public:
    SleepAwaiter(std::chrono::duration<double> duration, CancellationToken token);
    SleepAwaiter(SleepAwaiter &&) noexcept = default;
    ~SleepAwaiter();

    bool await_ready() const;
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume();

private:
    std::chrono::milliseconds duration_;
    CancellationToken token_;
    std::shared_ptr<detail::Resumer> resumer_;
    std::unique_ptr<QTimer> timer_;
};

// Interval rounded up to whole milliseconds, on a precise timer.
inline SleepAwaiter sleepFor(std::chrono::duration<double> duration, CancellationToken token) {
    return SleepAwaiter(duration, std::move(token));
}

// A sleep whose clock keeps counting while the system is suspended (CLOCK_BOOTTIME), for periods measured
// in the user's time rather than the process's: "every 15 minutes" stays true across a night asleep.
class AwakeSleepAwaiter {
public:
    AwakeSleepAwaiter(std::chrono::duration<double> duration, CancellationToken token);
    AwakeSleepAwaiter(AwakeSleepAwaiter &&) noexcept = default;
    ~AwakeSleepAwaiter();
    bool await_ready() const;
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume();

private:
    std::chrono::nanoseconds duration_;
    CancellationToken token_;
    std::shared_ptr<detail::Resumer> resumer_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

inline AwakeSleepAwaiter sleepCountingSuspend(std::chrono::duration<double> duration, CancellationToken token) {
    return AwakeSleepAwaiter(duration, std::move(token));
}

// Whole milliseconds, rounded up, at least 0: the timer interval for a duration in seconds.
std::chrono::milliseconds timerInterval(std::chrono::duration<double> duration);

} // namespace veltrane::async
