/*
 * Pins down the contract of the cancellation token: callbacks run in registration order and once,
 * and a copy shares the state of its original. What onCancel returns is a handle whose reset
 * withdraws the callback, even from inside another callback. Cancellation passes from parent to
 * child, while a cancelled child leaves parent and sibling alone.
 */
#include "platform/async/Cancellation.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace veltrane::async;

TEST(CancellationToken, RunsCallbacksOnceInOrderAndAtOnceWhenAlreadyCancelled) {
    CancellationToken token;
    std::string calls;
    auto first = token.onCancel([&] { calls += "1"; });
    auto second = token.onCancel([&] { calls += "2"; });
    auto dropped = token.onCancel([&] { calls += "x"; });
    dropped.reset();
    EXPECT_FALSE(token.isCancelled());

    const CancellationToken copy = token;
    copy.cancel();
    token.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(calls, "12");
    EXPECT_THROW(token.throwIfCancelled(), Cancelled);

    auto late = token.onCancel([&] { calls += "3"; });
    EXPECT_EQ(calls, "123");
}

TEST(CancellationToken, CallbackMayUnregisterALaterOne) {
    CancellationToken token;
    int later = 0;
    // Declared ahead of `first` so that the first callback can capture it by reference and reset
    // it while cancel() is still working through the callbacks.
    CancellationRegistration second;
    auto first = token.onCancel([&] { second.reset(); });
    second = token.onCancel([&] { ++later; });
    token.cancel();
    EXPECT_EQ(later, 0);
}

TEST(CancellationToken, ChildFollowsItsParentButNotTheOtherWay) {
    CancellationToken parent;
    CancellationToken child = parent.child();
    CancellationToken sibling = parent.child();
    sibling.cancel();
    EXPECT_FALSE(parent.isCancelled());
    EXPECT_FALSE(child.isCancelled());
    parent.cancel();
    EXPECT_TRUE(child.isCancelled());
}

TEST(CancellationToken, RegistrationOutlivingItsTokenIsHarmless) {
    CancellationRegistration registration;
    {
        CancellationToken token;
        registration = token.onCancel([] {});
    }
    registration.reset();
}
