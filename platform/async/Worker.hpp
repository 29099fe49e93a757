#pragma once
// Runs a function on a worker thread and awaits it from a main-thread coroutine.
//
// The function must own everything it touches (capture by value or shared_ptr): when the token is
// cancelled the awaiting coroutine resumes at once with Cancelled while the worker runs to its end on its
// own, and its result is dropped. The function may poll the token (isCancelled() is thread-safe) to stop
// early. An exception thrown by the function is rethrown to the awaiting coroutine.

#include "platform/async/Resumer.hpp"

#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <type_traits>

namespace veltrane::async {

template <typename Function>
auto onWorker(CancellationToken token, Function function) {
    using Result = std::invoke_result_t<Function &>;
    using Stored = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
    struct State {
        std::shared_ptr<detail::Resumer> resumer = std::make_shared<detail::Resumer>();
        std::optional<Stored> value;
        std::exception_ptr error;
    };
    struct Awaiter {
        CancellationToken token;
        Function function;
        std::shared_ptr<State> state = std::make_shared<State>();

        bool await_ready() const { return token.isCancelled(); }
        void await_suspend(std::coroutine_handle<> handle) {
            state->resumer->arm(handle, token);
            if (state->resumer->finished())
                return;
            // The worker fills a state of its own; only the posted main-thread call hands it over.
            auto result = std::make_shared<State>();
            (void)QtConcurrent::run([result, function = std::move(function), weak = std::weak_ptr(state)]() mutable {
                try {
                    if constexpr (std::is_void_v<Result>) {
                        function();
                        result->value.emplace();
                    } else {
                        result->value.emplace(function());
                    }
                } catch (...) {
                    result->error = std::current_exception();
                }
                postToMainThread([result, weak] {
                    auto waiting = weak.lock();
                    if (!waiting || waiting->resumer->finished())
                        return;
                    waiting->value = std::move(result->value);
                    waiting->error = result->error;
                    waiting->resumer->finish();
                });
            });
        }
        Result await_resume() {
            token.throwIfCancelled();
            if (state->error)
                std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<Result>)
                return std::move(*state->value);
        }
    };
    return Awaiter{std::move(token), std::move(function)};
}

} // namespace veltrane::async
