/*
 * Resumes a suspended coroutine at most once, through the main thread's event queue; the first
 * finish() call decides whether it counts as cancelled.
 */
#include "Veltrane/async/Resumer.hpp"

#include <QCoreApplication>
#include <QMetaObject>

namespace veltrane::async {

void postToMainThread(std::function<void()> work) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

namespace detail {

void Resumer::arm(std::coroutine_handle<> handle, const CancellationToken &token) {
    handle_ = handle;
    registration_ = token.onCancel([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->finish(true);
    });
}

bool Resumer::finish(bool cancelled) {
    if (finished_)
        return false;
    finished_ = true;
    cancelled_ = cancelled;
    registration_.reset();
    // Queued, so the coroutine never runs inside the caller of finish(); the captured pointer
    // keeps this object alive until then.
    if (handle_)
        postToMainThread([self = shared_from_this()] { self->handle_.resume(); });
    return true;
}

void Resumer::check() const {
    if (cancelled_)
        throw Cancelled{};
}

} // namespace detail
} // namespace veltrane::async
