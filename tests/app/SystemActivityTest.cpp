// What the system reports, as the application object follows it: sleep and wake, the user's session,
// reduce motion, the icon program coming to the front, and the desktop window's visibility.

#include "tests/app/AppFixture.hpp"

#include <gtest/gtest.h>


namespace veltrane {
namespace {
using testing::AppFixture;
using testing::FakeNotices;

class SystemActivity : public ::testing::Test {
protected:
    SystemActivity() { fixture.writeSettings(R"({"version":1,"adaptation":true,"desktopIconSetupComplete":true})"); }
    Veltrane &started() {
        Veltrane &app = fixture.make();
        app.start();
        fixture.lastRenderer()->frame();
        IconPlacement icon;
        icon.bounds = Rect{{60, 60}, {80, 90}};
        icon.center = Point{100, 90};
        icon.size = 64;
        fixture.reads = {FinderResult::positions({icon})};
        // Started with everything due: the first check reads the icons.
        EXPECT_TRUE(testing::runEventsUntil([&] { return !app.icons().empty(); }));
        return app;
    }
    // Reports a notice and lets its queued handler run.
    template <typename Signal> void report(Signal signal) {
        emit(fixture.notices.get()->*signal)();
        testing::runEventsFor(std::chrono::milliseconds(20));
    }
    MotionPolicy desktopMotion() { return fixture.renderers.front()->states.back().motion; }

    AppFixture fixture;
};

TEST_F(SystemActivity, NobodyCanSeeTheDesktopWhileAnythingSleeps) {
    Veltrane &app = started();
    ASSERT_EQ(app.adaptation(), Adaptation::live);
    struct Step {
        const char *name;
        void (SystemNotices::*signal)();
        bool inactive;
    } steps[] = {
        {"screens sleep", &SystemNotices::screensDidSleep, true},
        {"another user takes the console", &SystemNotices::sessionResignedActive, true},
        {"screens wake while switched away", &SystemNotices::screensDidWake, true},
        {"the session comes back", &SystemNotices::sessionBecameActive, false},
        {"the system sleeps", &SystemNotices::systemWillSleep, true},
        {"the system wakes", &SystemNotices::systemDidWake, false},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        const int reads = fixture.readCount;
        report(step.signal);
        EXPECT_EQ(app.inactive(), step.inactive);
        if (step.inactive) {
            // Icons forgotten, live adaptation unavailable, every renderer suspended, no check timer.
            EXPECT_TRUE(app.icons().empty());
            EXPECT_EQ(app.adaptation(), Adaptation::unavailable);
            EXPECT_EQ(desktopMotion(), MotionPolicy::suspended);
            // Nothing is read or sampled, though the forgotten layout made a read due at once.
            const int samples = fixture.coverageCount;
            testing::runEventsFor(std::chrono::milliseconds(50));
            EXPECT_EQ(fixture.readCount, reads);
            EXPECT_EQ(fixture.coverageCount, samples);
        } else {
            // A forced layout: drawing again, and the icons read at once.
            EXPECT_EQ(desktopMotion(), MotionPolicy::animate);
            EXPECT_TRUE(testing::runEventsUntil([&] { return fixture.readCount == reads + 1; }));
        }
    }
}

TEST_F(SystemActivity, ReduceMotionHoldsTheDesktopStill) {
    Veltrane &app = started();
    fixture.notices->reduce = true;
    report(&SystemNotices::accessibilityDisplayOptionsChanged);
    EXPECT_TRUE(app.reduceMotion());
    EXPECT_EQ(desktopMotion(), MotionPolicy::still);
}

TEST_F(SystemActivity, ActivationAsksForReadsWhenTheyMatter) {
    started();
    const int reads = fixture.readCount, samples = fixture.coverageCount;
    // Another application while adaptation is live and no preview shows: only a coverage sample.
    report(&SystemNotices::applicationActivated);
    EXPECT_TRUE(testing::runEventsUntil([&] { return fixture.coverageCount == samples + 1; }));
    EXPECT_EQ(fixture.readCount, reads);
    // The icon program comes to the front: a read at once too.
    fixture.notices->iconProgramFrontmost = true;
    report(&SystemNotices::applicationActivated);
    EXPECT_TRUE(testing::runEventsUntil([&] { return fixture.readCount == reads + 1; }));
}

TEST_F(SystemActivity, AnOccludedDesktopIsSuspendedAndReadAgainWhenItShows) {
    started();
    fixture.lastDesktop()->occluded = true;
    emit fixture.lastDesktop()->occlusionChanged();
    testing::runEventsFor(std::chrono::milliseconds(20));
    EXPECT_EQ(desktopMotion(), MotionPolicy::suspended);
    const int reads = fixture.readCount, samples = fixture.coverageCount;
    fixture.lastDesktop()->occluded = false;
    emit fixture.lastDesktop()->occlusionChanged();
    // Shown again: a coverage sample and a read at once.
    EXPECT_TRUE(testing::runEventsUntil(
        [&] { return fixture.readCount == reads + 1 && fixture.coverageCount == samples + 1; }));
    EXPECT_EQ(desktopMotion(), MotionPolicy::animate);
}

} // namespace
} // namespace veltrane
