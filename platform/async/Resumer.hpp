#pragma once
// The resumption rule shared by every awaitable of this library: a suspended coroutine is resumed once,
// on the main thread, through a queued call, never inside the stack of whatever woke it (a signal
// emission, a timer slot, cancel()).

#include "platform/async/Cancellation.hpp"

#include <coroutine>
#include <memory>

namespace veltrane::async {

// Posts `work` to the main thread's event loop. Callable from any thread.
void postToMainThread(std::function<void()> work);

namespace detail {

// One suspension: armed with the coroutine and its token, finished by whichever comes first (the
// operation, or cancellation). Main thread only.
class Resumer : public std::enable_shared_from_this<Resumer> {
public:
    void arm(std::coroutine_handle<> handle, const CancellationToken &token);
    // First call wins; later calls do nothing. Returns whether this call finished the suspension.
    bool finish(bool cancelled = false);
    bool finished() const { return finished_; }
    bool cancelled() const { return cancelled_; }
    // Throws Cancelled when the suspension ended by cancellation.
    void check() const;

private:
    std::coroutine_handle<> handle_;
    bool finished_ = false;
    bool cancelled_ = false;
    CancellationRegistration registration_;
};

} // namespace detail
} // namespace veltrane::async
