#pragma once
// A result that several coroutines can await: the first caller starts the work, later callers join it
// (a running refresh joined by a second caller). Each waiter resumes once, in a later turn of the main
// event loop. Main thread only.

#include "platform/async/Resumer.hpp"

#include <optional>
#include <variant>
#include <vector>

namespace veltrane::async {

template <typename T = std::monostate>
class SharedCompletion {
    struct Waiter {
        std::shared_ptr<detail::Resumer> resumer = std::make_shared<detail::Resumer>();
        std::optional<T> value;
    };
    struct State {
        std::optional<T> value;
        std::vector<std::weak_ptr<Waiter>> waiters;
    };

public:
    bool isCompleted() const { return state_->value.has_value(); }

    // Stores the value and resumes every waiter. A second complete() before reset() does nothing.
    void complete(T value = T{}) {
        if (state_->value)
            return;
        state_->value = std::move(value);
        auto waiters = std::move(state_->waiters);
        for (auto &weak : waiters) {
            if (auto waiter = weak.lock(); waiter && !waiter->resumer->finished()) {
                waiter->value = *state_->value;
                waiter->resumer->finish();
            }
        }
    }

    // Makes the completion awaitable again. Waiters of the previous round keep their own state.
    void reset() { state_ = std::make_shared<State>(); }

    // Yields a copy of the value; throws Cancelled when this waiter's token is cancelled first (the
    // other waiters are not affected).
    auto wait(CancellationToken token) const {
        struct Awaiter {
            std::shared_ptr<State> state;
            CancellationToken token;
            std::shared_ptr<Waiter> waiter = std::make_shared<Waiter>();

            bool await_ready() const { return state->value.has_value() || token.isCancelled(); }
            void await_suspend(std::coroutine_handle<> handle) {
                waiter->resumer->arm(handle, token);
                state->waiters.push_back(waiter);
            }
            T await_resume() {
                token.throwIfCancelled();
                if (waiter->value)
                    return std::move(*waiter->value);
                return *state->value;
            }
        };
        return Awaiter{state_, std::move(token)};
    }

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace veltrane::async
