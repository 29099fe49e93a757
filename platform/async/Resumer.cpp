/*
 * Queues work on the application object's event loop and resumes suspended coroutines through that
 * queue. arm() ties a coroutine to its token, finish() records how the wait ended and posts the
 * resume, and finishPostedWork() delivers queued calls without a running loop.
 */
#include "platform/async/Resumer.hpp"
#include "platform/async/MainThread.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>

namespace veltrane::async {
namespace {
// Work posted and not yet run.
std::atomic<int> postedWork{0};
} // namespace

void postToMainThread(std::function<void()> work) {
    postedWork.fetch_add(1);
    const bool posted = QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [work = std::move(work)] {
            // Counted down before the call, so the count covers only work that has not started,
            // even when work() posts more.
            postedWork.fetch_sub(1);
            work();
        },
        Qt::QueuedConnection);
    if (!posted)
        postedWork.fetch_sub(1);
}

void finishPostedWork() {
    // Bounded: work that posts itself again for ever does not hold the program's end.
    for (int pass = 0; pass < 1000 && postedWork.load() > 0; ++pass)
        QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
}

namespace detail {

void Resumer::arm(std::coroutine_handle<> handle, const CancellationToken &token) {
    handle_ = handle;
    // A weak pointer, so a token that outlives the suspension does not keep it alive.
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
    // The captured shared pointer keeps this object alive until the queued resume has run.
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
