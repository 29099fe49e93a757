#pragma once
// Hops and signal waits that always resume in a later turn of the main thread's event loop.

#include "platform/async/Resumer.hpp"

#include <QObject>
#include <QPointer>

#include <optional>
#include <tuple>
#include <type_traits>

namespace veltrane::async {

// `co_await resumeOnMainThread();` continues in a later turn of the main event loop.
inline auto resumeOnMainThread() {
    struct Awaiter {
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) const {
            postToMainThread([handle] { handle.resume(); });
        }
        void await_resume() const noexcept {}
    };
    return Awaiter{};
}

// Runs, on the main thread, the work already posted through postToMainThread and whatever that work posts
// in turn, until none is left. For the end of the program, after the objects that own tasks are gone and
// before the application object: a task cancelled at shut-down ends only when its resumption runs, and the
// event queue is dropped, unrun, with the application object, leaving the task's frame behind.
void finishPostedWork();

// Waits for the next emission of `signal` by `sender`. Yields the signal's arguments, or nothing when
// the sender is destroyed first; throws Cancelled when `token` is cancelled first.
template <typename Sender, typename Base, typename... Args>
    requires std::is_base_of_v<Base, Sender> && std::is_base_of_v<QObject, Base>
auto signalOnce(Sender *sender, void (Base::*signal)(Args...), CancellationToken token) {
    using Value = std::tuple<std::decay_t<Args>...>;
    struct State {
        std::shared_ptr<detail::Resumer> resumer = std::make_shared<detail::Resumer>();
        std::optional<Value> value;
        QMetaObject::Connection emitted, destroyed;
        void disconnect() {
            QObject::disconnect(emitted);
            QObject::disconnect(destroyed);
        }
    };
    struct Awaiter {
        QPointer<Sender> sender;
        void (Base::*signal)(Args...);
        CancellationToken token;
        std::shared_ptr<State> state = std::make_shared<State>();

        bool await_ready() const { return token.isCancelled() || sender.isNull(); }
        void await_suspend(std::coroutine_handle<> handle) {
            state->resumer->arm(handle, token);
            std::weak_ptr<State> weak = state;
            state->emitted = QObject::connect(sender.data(), signal, sender.data(), [weak](Args... args) {
                if (auto s = weak.lock(); s && !s->resumer->finished()) {
                    s->value.emplace(std::decay_t<Args>(args)...);
                    s->disconnect();
                    s->resumer->finish();
                }
            });
            state->destroyed = QObject::connect(sender.data(), &QObject::destroyed, [weak] {
                if (auto s = weak.lock()) {
                    s->disconnect();
                    s->resumer->finish();
                }
            });
        }
        std::optional<Value> await_resume() {
            state->disconnect();
            token.throwIfCancelled();
            return std::move(state->value);
        }
    };
    return Awaiter{QPointer<Sender>(sender), signal, std::move(token)};
}

} // namespace veltrane::async
