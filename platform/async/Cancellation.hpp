#pragma once
// Cooperative cancellation. Every long operation takes a CancellationToken and checks it after each
// co_await; an object that owns tasks cancels its token before it is destroyed.
//
// A token is a cheap handle to shared state: copies observe and cancel the same state. cancel() and
// onCancel() belong to the main thread; isCancelled() may be read from any thread (a worker polls it).

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

namespace veltrane::async {

// Thrown out of an awaited operation whose token was cancelled.
struct Cancelled : std::exception {
    const char *what() const noexcept override { return "cancelled"; }
};

class CancellationToken;

// Keeps an onCancel callback registered; unregisters it when destroyed or reset. Move-only.
class [[nodiscard]] CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(CancellationRegistration &&other) noexcept;
    CancellationRegistration &operator=(CancellationRegistration &&other) noexcept;
    ~CancellationRegistration();
    void reset();

private:
    friend class CancellationToken;
    struct State;
    CancellationRegistration(std::weak_ptr<void> state, std::uint64_t id);
    std::weak_ptr<void> state_;
    std::uint64_t id_ = 0;
};

class CancellationToken {
public:
    CancellationToken();

    // Cancels once: later calls do nothing. Runs the registered callbacks in registration order.
    void cancel() const;
    bool isCancelled() const noexcept;
    void throwIfCancelled() const;

    // Runs `callback` on cancel(), or at once when already cancelled (then the registration is empty).
    CancellationRegistration onCancel(std::function<void()> callback) const;

    // A new token that is cancelled together with this one, and can also be cancelled alone.
    CancellationToken child() const;

private:
    friend class CancellationRegistration;
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace veltrane::async
