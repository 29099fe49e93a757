/*
 * Runs queued functions on one thread, sharing the list, lock and stop flag through an Impl.
 * async() appends under the lock and wakes the thread. The destructor raises the flag and wakes it
 * too.
 */
#include "Veltrane/desktop/SerialQueue.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>

namespace veltrane {

struct SerialQueue::Impl {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> work;
    bool stopping = false;
};

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), impl_(std::make_shared<Impl>()) {
    // The thread holds its own reference to Impl, so the loop can go on after a detach. Linux
    // refuses names over 15 bytes.
    thread_ = std::thread([impl = impl_, name = label_.substr(0, 15)] {
        pthread_setname_np(pthread_self(), name.c_str());
        for (;;) {
            std::function<void()> next;
            {
                std::unique_lock lock(impl->mutex);
                impl->wake.wait(lock, [&] { return impl->stopping || !impl->work.empty(); });
                // Empty here means stopping, so work queued before the stop still runs.
                if (impl->work.empty())
                    return;
                next = std::move(impl->work.front());
                impl->work.pop_front();
            }
            // Called with the lock released, so work may call async() on this queue.
            next();
        }
    });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    if (std::this_thread::get_id() == thread_.get_id())
        thread_.detach();
    else
        thread_.join();
}

void SerialQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->work.push_back(std::move(work));
    }
    impl_->wake.notify_one();
}

} // namespace veltrane
