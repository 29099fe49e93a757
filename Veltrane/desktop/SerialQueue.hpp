#pragma once
// A serial queue: one named worker thread that runs submitted work one item at a time, in submission
// order. `co_await onQueue(queue, work)` runs `work` there and resumes the awaiting coroutine on the main
// thread with its result, in a later turn of the main event loop.
//
// Work must own everything it touches (capture by value or shared_ptr). Destroying the queue lets the
// submitted work finish first; a queue destroyed by its own work (the last owner released there) lets its
// thread end on its own.

#include "platform/async/Resumer.hpp"

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>

namespace veltrane {

class SerialQueue {
public:
    // `label` names the thread (the first 15 bytes are what the system shows).
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    const std::string &label() const { return label_; }
    void async(std::function<void()> work);

private:
    struct Impl;
    std::string label_;
    std::shared_ptr<Impl> impl_;
    std::thread thread_;
};

template <typename Function>
auto onQueue(SerialQueue &queue, Function function) {
    using Result = std::invoke_result_t<Function &>;
    struct State {
        std::optional<Result> value;
        std::exception_ptr error;
    };
    struct Awaiter {
        SerialQueue &queue;
        Function function;
        std::shared_ptr<State> state = std::make_shared<State>();

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) {
            queue.async([state = state, function = std::move(function), handle]() mutable {
                try {
                    state->value.emplace(function());
                } catch (...) {
                    state->error = std::current_exception();
                }
                async::postToMainThread([handle] { handle.resume(); });
            });
        }
        Result await_resume() {
            if (state->error)
                std::rethrow_exception(state->error);
            return std::move(*state->value);
        }
    };
    return Awaiter{queue, std::move(function)};
}

} // namespace veltrane
