/*
 * Checks how the awaitables end: by their event, by cancellation, or by the sender going away, and
 * that resumption comes in a later turn of the event loop. Small coroutines wait on one awaitable
 * and note the result in a shared Outcome, which the test reads after turning the loop with
 * runEventsUntil(). The shut-down test turns no loop and relies on finishPostedWork() alone.
 */
#include "platform/async/MainThread.hpp"
#include "platform/async/SharedCompletion.hpp"
#include "platform/async/Sleep.hpp"

#include "tests/support/TestSupport.hpp"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace veltrane::async;
using veltrane::testing::runEventsUntil;
using namespace std::chrono_literals;

namespace {

// Held by shared_ptr from both the test and the coroutine, so it stays valid whichever ends first.
// The counter resumes shows a second resumption that a flag would hide.
struct Outcome {
    bool finished = false;
    bool cancelled = false;
    int resumes = 0;
    int value = 0;
    qint64 elapsedMs = -1;
};

// Token and outcome are taken by value, so the coroutine's frame holds its own copies across the
// suspension.
QCoro::Task<> sleepThenRecord(double seconds, CancellationToken token,
                              std::shared_ptr<Outcome> outcome) {
    QElapsedTimer timer;
    timer.start();
    try {
        co_await sleepFor(std::chrono::duration<double>(seconds), token);
    } catch (const Cancelled &) {
        outcome->cancelled = true;
    }
    // Reached after cancellation as well, so the elapsed time and finished are recorded on both
    // paths.
    outcome->elapsedMs = timer.elapsed();
    outcome->finished = true;
}

// The Q_OBJECT class is defined in a source file, so the moc output has to be included at the end
// of it.
class Emitter : public QObject {
    Q_OBJECT
signals:
    void fired(int value);
};

QCoro::Task<> waitForSignal(Emitter *emitter, CancellationToken token, std::shared_ptr<Outcome> outcome) {
    try {
        auto args = co_await signalOnce(emitter, &Emitter::fired, token);
        // An empty result means that the sender was destroyed; it becomes -1, which the tests
        // never emit.
        outcome->value = args ? std::get<0>(*args) : -1;
    } catch (const Cancelled &) {
        outcome->cancelled = true;
    }
    ++outcome->resumes;
    outcome->finished = true;
}

// The completion is held by reference, so it must outlive the waiting coroutine.
QCoro::Task<> waitForCompletion(const SharedCompletion<int> &completion, CancellationToken token,
                                std::shared_ptr<Outcome> outcome) {
    try {
        outcome->value = co_await completion.wait(token);
    } catch (const Cancelled &) {
        outcome->cancelled = true;
    }
    ++outcome->resumes;
    outcome->finished = true;
}

QCoro::Task<> hop(std::shared_ptr<Outcome> outcome) {
    co_await resumeOnMainThread();
    outcome->finished = true;
}

// Ends as the application's tasks do once cancelled: past the sleep, it still hops to the main thread.
QCoro::Task<> sleepHopAndRecord(CancellationToken token, std::shared_ptr<Outcome> outcome) {
    try {
        auto sleep = sleepFor(std::chrono::hours(1), token);
        co_await std::move(sleep);
    } catch (const Cancelled &) {
        outcome->cancelled = true;
    }
    // Two hops in a row: the second is posted only while the first is being run, so finishing just
    // the work queued at the start would leave the task suspended.
    co_await resumeOnMainThread();
    co_await resumeOnMainThread();
    outcome->finished = true;
}

} // namespace

TEST(Sleep, EndsAfterItsIntervalWhenNotCancelled) {
    auto outcome = std::make_shared<Outcome>();
    auto task = sleepThenRecord(0.02, CancellationToken(), outcome);
    ASSERT_TRUE(runEventsUntil([&] { return outcome->finished; }));
    EXPECT_FALSE(outcome->cancelled);
    EXPECT_GE(outcome->elapsedMs, 20);
}

TEST(Sleep, CancelledSleepReturnsPromptly) {
    auto outcome = std::make_shared<Outcome>();
    CancellationToken token;
    auto task = sleepThenRecord(3600.0, token, outcome);
    // The condition is never true, so this simply turns the loop for 10 ms and gives the sleep a
    // chance to end wrongly.
    runEventsUntil([] { return false; }, 10ms);
    EXPECT_FALSE(outcome->finished);
    // The task holds a copy of this token, so copies share one cancelled state.
    token.cancel();
    EXPECT_FALSE(outcome->finished) << "resumes in a later turn, not inside cancel()";
    ASSERT_TRUE(runEventsUntil([&] { return outcome->finished; }));
    EXPECT_TRUE(outcome->cancelled);

    // An already cancelled token does not sleep at all.
    auto early = std::make_shared<Outcome>();
    auto task2 = sleepThenRecord(3600.0, token, early);
    ASSERT_TRUE(runEventsUntil([&] { return early->finished; }));
    EXPECT_TRUE(early->cancelled);
}

TEST(Sleep, IntervalsRoundUpToWholeMilliseconds) {
    EXPECT_EQ(timerInterval(std::chrono::duration<double>(0.015)), 15ms);
    // 1/24 s is 41.67 ms and becomes 42. Rounding up keeps a timer from ending early and a short
    // positive interval such as 0.1 ms from becoming 0; zero and negative intervals give 0.
    EXPECT_EQ(timerInterval(std::chrono::duration<double>(1.0 / 24)), 42ms);
    EXPECT_EQ(timerInterval(std::chrono::duration<double>(0.0001)), 1ms);
    EXPECT_EQ(timerInterval(std::chrono::duration<double>(0)), 0ms);
    EXPECT_EQ(timerInterval(std::chrono::duration<double>(-1)), 0ms);
}

TEST(SignalOnce, ResumesInALaterTurnNotInsideTheEmitter) {
    Emitter emitter;
    auto outcome = std::make_shared<Outcome>();
    auto task = waitForSignal(&emitter, CancellationToken(), outcome);
    emit emitter.fired(42);
    EXPECT_FALSE(outcome->finished) << "must not resume inside the emission";
    // Comes before the waiter has resumed, so the value of the first emission has to be kept until
    // then.
    emit emitter.fired(43);
    ASSERT_TRUE(runEventsUntil([&] { return outcome->finished; }));
    EXPECT_EQ(outcome->value, 42) << "the first emission wins";
    EXPECT_EQ(outcome->resumes, 1);
}

TEST(SignalOnce, SenderDestroyedOrTokenCancelledEndsTheWait) {
    auto destroyed = std::make_shared<Outcome>();
    {
        // The task handle is destroyed before the emitter, as it was declared later; the coroutine
        // lives on without it and sees the sender go.
        Emitter emitter;
        auto task = waitForSignal(&emitter, CancellationToken(), destroyed);
    }
    ASSERT_TRUE(runEventsUntil([&] { return destroyed->finished; }));
    EXPECT_EQ(destroyed->value, -1);
    EXPECT_FALSE(destroyed->cancelled);

    Emitter emitter;
    CancellationToken token;
    auto cancelled = std::make_shared<Outcome>();
    auto task = waitForSignal(&emitter, token, cancelled);
    token.cancel();
    // Sent while the cancelled wait has not yet resumed: it must neither turn the result into a
    // value nor resume the coroutine twice.
    emit emitter.fired(1);
    ASSERT_TRUE(runEventsUntil([&] { return cancelled->finished; }));
    EXPECT_TRUE(cancelled->cancelled);
    EXPECT_EQ(cancelled->resumes, 1);
}

TEST(SharedCompletion, EveryWaiterResumesOnceWithTheValue) {
    SharedCompletion<int> completion;
    auto first = std::make_shared<Outcome>();
    auto second = std::make_shared<Outcome>();
    auto leaving = std::make_shared<Outcome>();
    CancellationToken leave;
    auto t1 = waitForCompletion(completion, CancellationToken(), first);
    auto t2 = waitForCompletion(completion, CancellationToken(), second);
    auto t3 = waitForCompletion(completion, leave, leaving);
    // Only the third waiter holds this token; the other two have tokens that are never cancelled.
    leave.cancel();
    ASSERT_TRUE(runEventsUntil([&] { return leaving->finished; }));
    EXPECT_TRUE(leaving->cancelled);
    EXPECT_FALSE(first->finished) << "one waiter leaving does not end the others";

    completion.complete(7);
    // Has no effect: the first value stays until reset(), as the 7 seen by the late waiter
    // confirms.
    completion.complete(8);
    EXPECT_FALSE(first->finished) << "waiters resume in a later turn";
    ASSERT_TRUE(runEventsUntil([&] { return first->finished && second->finished; }));
    // Gives an unwanted second resumption 20 ms to show up before the counters are read.
    runEventsUntil([] { return false; }, 20ms);
    EXPECT_EQ(first->value, 7);
    EXPECT_EQ(second->value, 7);
    EXPECT_EQ(first->resumes, 1);
    EXPECT_EQ(second->resumes, 1);
    EXPECT_EQ(leaving->resumes, 1);

    // A late waiter gets the stored value; after reset() it waits again.
    auto late = std::make_shared<Outcome>();
    auto t4 = waitForCompletion(completion, CancellationToken(), late);
    ASSERT_TRUE(runEventsUntil([&] { return late->finished; }));
    EXPECT_EQ(late->value, 7);
    // Forgets the 7, so the next waiter suspends until a new complete() brings 9.
    completion.reset();
    auto next = std::make_shared<Outcome>();
    auto t5 = waitForCompletion(completion, CancellationToken(), next);
    runEventsUntil([] { return false; }, 10ms);
    EXPECT_FALSE(next->finished);
    completion.complete(9);
    ASSERT_TRUE(runEventsUntil([&] { return next->finished; }));
    EXPECT_EQ(next->value, 9);
}

TEST(ResumeOnMainThread, ContinuesInALaterTurn) {
    auto outcome = std::make_shared<Outcome>();
    // The hop is made although the test already runs on the main thread, so it must suspend even
    // then.
    auto task = hop(outcome);
    EXPECT_FALSE(outcome->finished);
    ASSERT_TRUE(runEventsUntil([&] { return outcome->finished; }));
}

// The end of the program: tasks cancelled at shut-down, whose handles are gone, end although no event loop
// turns again (the leak check sees their frames otherwise).
TEST(FinishPostedWork, EndsTasksCancelledAtShutDown) {
    CancellationToken token;
    std::vector<std::shared_ptr<Outcome>> outcomes;
    for (int i = 0; i < 3; ++i) {
        outcomes.push_back(std::make_shared<Outcome>());
        // The handle goes at the end of each pass, leaving the coroutine suspended in its one-hour
        // sleep with only the shared token to end it.
        auto dropped = sleepHopAndRecord(token, outcomes.back());
    }
    token.cancel();
    // Must run the cancelled sleep's resumption and then both hops that follow from it, since no
    // event loop turns in this test.
    finishPostedWork();
    for (const auto &outcome : outcomes) {
        EXPECT_TRUE(outcome->cancelled);
        EXPECT_TRUE(outcome->finished) << "the work a resumption posts runs too";
    }
    finishPostedWork(); // nothing left: returns at once
}

#include "AwaitTest.moc"
