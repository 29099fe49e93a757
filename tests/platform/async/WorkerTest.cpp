/*
 * Checks that a function given to onWorker runs on another thread, while the coroutine awaiting it
 * resumes on the main thread with the value or the exception. The coroutines report through shared
 * or static state, which the tests poll while running the event loop. A semaphore that starts at
 * zero holds the worker back, so a test can destroy the owner or drop the task handle before a
 * result exists.
 */
#include "platform/async/Worker.hpp"

#include "tests/support/TestSupport.hpp"

#include <QCoro/QCoroTask>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <semaphore>
#include <set>
#include <stdexcept>

using namespace veltrane::async;
using veltrane::testing::runEventsUntil;
using namespace std::chrono_literals;

namespace {

// Takes its parameters by value, because they must live in the coroutine frame across the
// suspension. A run ends with either `result` or `error` set, so the caller can poll for both.
QCoro::Task<> compute(CancellationToken token, int input, std::shared_ptr<std::optional<int>> result,
                      std::shared_ptr<std::string> error) {
    try {
        // Read before the first suspension, so this is still the thread of the test that called
        // compute().
        Qt::HANDLE mainThread = QThread::currentThreadId();
        const auto [value, thread] = co_await onWorker(token, [input] {
            if (input < 0)
                throw std::runtime_error("negative");
            return std::pair(input * 2, QThread::currentThreadId());
        });
        if (thread == mainThread)
            *error = "ran on the main thread";
        else if (QThread::currentThreadId() != mainThread)
            *error = "resumed off the main thread";
        else
            *result = value;
    } catch (const std::runtime_error &failure) {
        *error = failure.what();
    }
}

// An object owning a task, as application objects do: it cancels its token when destroyed, and its
// coroutine touches `this` only after checking the token.
class Owner {
public:
    // Static, so the bookkeeping can still be read once an Owner is gone.
    static inline std::set<const Owner *> alive;
    static inline int touchesAfterDestruction = 0;
    static inline int finishedTasks = 0;

    Owner() { alive.insert(this); }
    ~Owner() {
        lifetime_.cancel();
        alive.erase(this);
    }

    QCoro::Task<> run(std::shared_ptr<std::binary_semaphore> gate, std::shared_ptr<std::atomic<bool>> sawCancel) {
        // A local of the coroutine body, so its destructor counts the task on both ways out: the
        // co_return after Cancelled and the normal end after touch().
        struct Finish {
            ~Finish() { ++finishedTasks; }
        } finish;
        // This copy lives in the coroutine frame and shares its state with lifetime_, so the
        // worker can still ask for cancellation after the Owner and its member are gone.
        const auto token = lifetime_;
        int value = 0;
        try {
            value = co_await onWorker(token, [gate, sawCancel, token] {
                gate->acquire();
                *sawCancel = token.isCancelled();
                return 5;
            });
        } catch (const Cancelled &) {
            co_return;
        }
        touch(value);
    }

private:
    void touch(int value) {
        // Looks up the address without reading through it, which works for a destroyed Owner too.
        if (!alive.count(this))
            ++touchesAfterDestruction;
        result_ = value;
    }
    CancellationToken lifetime_;
    int result_ = 0;
};

} // namespace

TEST(OnWorker, RunsOffTheMainThreadAndResumesOnIt) {
    auto result = std::make_shared<std::optional<int>>();
    auto error = std::make_shared<std::string>();
    auto task = compute(CancellationToken(), 21, result, error);
    ASSERT_TRUE(runEventsUntil([&] { return result->has_value() || !error->empty(); }));
    EXPECT_EQ(*error, "");
    EXPECT_EQ(result->value_or(0), 42);
}

TEST(OnWorker, RethrowsTheWorkersException) {
    auto result = std::make_shared<std::optional<int>>();
    auto error = std::make_shared<std::string>();
    auto task = compute(CancellationToken(), -1, result, error);
    ASSERT_TRUE(runEventsUntil([&] { return !error->empty(); }));
    EXPECT_EQ(*error, "negative");
}

TEST(OnWorker, OwnerDestroyedBeforeTheWorkerFinishesIsNeverTouched) {
    Owner::touchesAfterDestruction = 0;
    Owner::finishedTasks = 0;
    auto gate = std::make_shared<std::binary_semaphore>(0);
    auto sawCancel = std::make_shared<std::atomic<bool>>(false);
    {
        auto owner = std::make_unique<Owner>();
        auto task = owner->run(gate, sawCancel);
        veltrane::testing::runEventsFor(10ms);
        owner.reset();   // cancels; the task handle goes too
    }
    // The coroutine resumes with Cancelled at once, while the worker is still blocked.
    ASSERT_TRUE(runEventsUntil([] { return Owner::finishedTasks == 1; }));
    gate->release();
    EXPECT_TRUE(runEventsUntil([&] { return sawCancel->load(); })) << "the worker can see the cancellation";
    veltrane::testing::runEventsFor(50ms); // whatever the finished worker would deliver
    EXPECT_EQ(Owner::touchesAfterDestruction, 0);
    EXPECT_EQ(Owner::finishedTasks, 1);
}

TEST(OnWorker, TaskHandleDroppedStillDeliversToALiveOwner) {
    Owner::touchesAfterDestruction = 0;
    Owner::finishedTasks = 0;
    auto gate = std::make_shared<std::binary_semaphore>(0);
    auto sawCancel = std::make_shared<std::atomic<bool>>(false);
    // Outlives the task handle, which goes at the end of the inner block while the gate is still
    // closed. The coroutine must nevertheless finish, and sawCancel staying false shows that
    // dropping the handle cancelled nothing.
    Owner owner;
    { auto task = owner.run(gate, sawCancel); }
    gate->release();
    ASSERT_TRUE(runEventsUntil([] { return Owner::finishedTasks == 1; }));
    EXPECT_FALSE(sawCancel->load());
    EXPECT_EQ(Owner::touchesAfterDestruction, 0);
}
