// The desktop polling of the application object on a clock the test sets: when reads happen, when a new
// layout is adopted, how the cadence backs off, and when coverage changes.

#include "tests/app/AppFixture.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace veltrane {
namespace {
using testing::AppFixture;

std::vector<IconPlacement> layout(double x) {
    IconPlacement icon;
    icon.bounds = Rect{{x - 40, 100}, {80, 90}};
    icon.center = Point{x, 130};
    icon.size = 64;
    return {icon};
}

FinderResult positions(double x) { return FinderResult::positions(layout(x)); }
FinderResult of(FinderResult::Kind kind) { return FinderResult::of(kind); }

class FinderPolling : public ::testing::Test {
protected:
    FinderPolling() { fixture.writeSettings(R"({"version":1,"adaptation":true,"desktopIconSetupComplete":true})"); }

    Veltrane &started() {
        Veltrane &app = fixture.make();
        app.start();
        fixture.lastRenderer()->frame();
        return app;
    }
    // A tick at `time` seconds of uptime, then the reads it started come back.
    void tickAt(Veltrane &app, double time) {
        fixture.uptime = time;
        app.checkTick();
        testing::runEventsUntil([&] { return !app.isReading(); });
    }

    AppFixture fixture;
};

TEST_F(FinderPolling, TheFirstLayoutIsTakenAtOnceAChangeOnlyWhenTwoReadsAgree) {
    Veltrane &app = started();
    fixture.reads = {positions(100), positions(300), positions(500), positions(500)};
    tickAt(app, 100);
    EXPECT_EQ(app.adaptation(), Adaptation::live);
    EXPECT_EQ(app.icons(), layout(100));
    EXPECT_EQ(fixture.lastRenderer()->states.back().icons, layout(100));
    EXPECT_DOUBLE_EQ(app.nextPoll(), 104);

    // Layout 300, then a different 500: each waits for confirmation 0.16 s later.
    tickAt(app, 104);
    EXPECT_EQ(app.icons(), layout(100));
    EXPECT_DOUBLE_EQ(app.nextPoll(), 104.16);
    tickAt(app, 104.16);
    EXPECT_EQ(app.icons(), layout(100));
    EXPECT_DOUBLE_EQ(app.nextPoll(), 104.32);
    tickAt(app, 104.32);
    EXPECT_EQ(app.icons(), layout(500));
    EXPECT_EQ(fixture.readCount, 4);
}

TEST_F(FinderPolling, NoReadWhileTheButtonIsHeldThenFastReadsAfterInput) {
    fixture.notices->iconProgramFrontmost = true;
    Veltrane &app = started();
    fixture.reads = {positions(100)};
    tickAt(app, 100);
    ASSERT_EQ(app.icons(), layout(100));
    // Frontmost: the timer runs at least every 0.2 s to watch the counters; no input, nothing moves.
    EXPECT_NEAR(app.checkDeadline(), 100.2, 1e-9);
    tickAt(app, 100.2);
    EXPECT_DOUBLE_EQ(app.nextPoll(), 104);

    // The user drags an icon: the button is down, so reads are put off by 0.2 s each time.
    fixture.buttonHeld = true;
    fixture.input.clicks = 1;
    tickAt(app, 100.4);
    EXPECT_EQ(fixture.readCount, 1);
    EXPECT_DOUBLE_EQ(app.nextPoll(), 100.6);
    // Released at the new place: a read at once, confirmed 0.16 s later, then every 0.3 s while settling.
    fixture.buttonHeld = false;
    fixture.input.clicks = 2;
    fixture.reads = {positions(250), positions(250), positions(250)};
    tickAt(app, 100.6);
    EXPECT_DOUBLE_EQ(app.nextPoll(), 100.76);
    tickAt(app, 100.76);
    EXPECT_EQ(app.icons(), layout(250));
    EXPECT_DOUBLE_EQ(app.nextPoll(), 101.06);
    tickAt(app, 101.06);
    EXPECT_DOUBLE_EQ(app.nextPoll(), 101.36);
}

TEST_F(FinderPolling, FailuresBackOffFromEachReadsStart) {
    Veltrane &app = started();
    fixture.reads = {positions(100), of(FinderResult::Kind::unavailable), of(FinderResult::Kind::unavailable),
                     of(FinderResult::Kind::unavailable), of(FinderResult::Kind::unavailable)};
    tickAt(app, 100);
    double at = 104;
    for (const double delay : {6.8, 11.56, 15.0, 15.0}) {
        SCOPED_TRACE(delay);
        tickAt(app, at);
        EXPECT_NEAR(app.nextPoll(), at + delay, 1e-9);
        at += delay;
    }
    // The adopted layout stays through the failures.
    EXPECT_EQ(app.adaptation(), Adaptation::live);
    EXPECT_EQ(app.icons(), layout(100));
}

TEST_F(FinderPolling, ConsentAnswersStopReadsUntilAskedAgain) {
    struct Row {
        FinderResult::Kind kind;
        Adaptation adaptation;
        double next; // after the second read, at 104
    } rows[] = {
        {FinderResult::Kind::needsConsent, Adaptation::needsConsent, INFINITY},
        {FinderResult::Kind::denied, Adaptation::denied, INFINITY},
        {FinderResult::Kind::unsupported, Adaptation::unsupported, 108},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(int(row.kind));
        AppFixture fixture;
        fixture.writeSettings(R"({"version":1,"adaptation":true,"desktopIconSetupComplete":true})");
        Veltrane &app = fixture.make();
        app.start();
        fixture.lastRenderer()->frame();
        fixture.reads = {positions(100), FinderResult::of(row.kind)};
        fixture.uptime = 100;
        app.checkTick();
        testing::runEventsUntil([&] { return !app.isReading(); });
        fixture.uptime = 104;
        app.checkTick();
        testing::runEventsUntil([&] { return !app.isReading(); });
        EXPECT_EQ(app.adaptation(), row.adaptation);
        EXPECT_TRUE(app.icons().empty());
        EXPECT_EQ(app.nextPoll(), row.next == INFINITY ? INFINITY : row.next);
    }
}

TEST_F(FinderPolling, CoverageChangesOnlyOnTheSecondSample) {
    Veltrane &app = started();
    fixture.reads = {positions(100)};
    tickAt(app, 100);
    fixture.coverage = true;
    tickAt(app, 101);
    EXPECT_FALSE(app.covered());
    EXPECT_DOUBLE_EQ(app.nextCoverage(), 101.25);
    tickAt(app, 101.25);
    EXPECT_TRUE(app.covered());
    EXPECT_EQ(fixture.lastRenderer()->states.back().motion, MotionPolicy::suspended);
    EXPECT_DOUBLE_EQ(app.nextCoverage(), 105.25);
    // Covered: no reads (the icons cannot be seen).
    EXPECT_FALSE(app.shouldPollFinder());

    // One disagreeing sample that is not confirmed changes nothing.
    fixture.coverage = false;
    tickAt(app, 105.25);
    fixture.coverage = true;
    tickAt(app, 105.5);
    EXPECT_TRUE(app.covered());
    EXPECT_DOUBLE_EQ(app.nextCoverage(), 109.5);

    // Uncovered for two samples: a read follows at once.
    fixture.coverage = false;
    tickAt(app, 109.5);
    tickAt(app, 109.75);
    EXPECT_FALSE(app.covered());
    EXPECT_EQ(fixture.lastRenderer()->states.back().motion, MotionPolicy::animate);
    EXPECT_EQ(fixture.readCount, 2);
}

TEST_F(FinderPolling, NoTimerWhenNothingIsDue) {
    {
        SCOPED_TRACE("adaptation off, paused");
        AppFixture fixture;
        fixture.writeSettings(R"({"version":1,"paused":true})");
        Veltrane &app = fixture.make();
        app.start();
        fixture.lastRenderer()->frame();
        fixture.uptime = 100;
        app.checkTick();
        EXPECT_TRUE(std::isinf(app.checkDeadline()));
    }
    {
        SCOPED_TRACE("no display");
        AppFixture fixture;
        fixture.screens->list.clear();
        Veltrane &app = fixture.make();
        app.start();
        app.checkTick();
        EXPECT_TRUE(std::isinf(app.checkDeadline()));
        EXPECT_EQ(fixture.readCount, 0);
    }
}

TEST_F(FinderPolling, AReadThatOutlivesALayoutResetIsDropped) {
    Veltrane &app = started();
    fixture.reads = {positions(100)};
    fixture.uptime = 100;
    app.checkTick();
    ASSERT_TRUE(app.isReading());
    app.resetLayout();
    testing::runEventsUntil([&] { return !app.isReading(); });
    EXPECT_TRUE(app.icons().empty());
    EXPECT_NE(app.adaptation(), Adaptation::live);
}

} // namespace
} // namespace veltrane
