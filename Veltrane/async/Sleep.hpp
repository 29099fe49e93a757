#pragma once
// A sleep that races its token: cancelling the token ends the sleep at once with Cancelled.

#include "Veltrane/async/Resumer.hpp"

#include <chrono>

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

// Whole milliseconds, rounded up, at least 0: the timer interval for a duration in seconds.
std::chrono::milliseconds timerInterval(std::chrono::duration<double> duration);

} // namespace veltrane::async
