// A traveller's steps on hand-made coasts (predicates written in the test). The entry point of the first
// test was worked out with Python from the stream s = (s × 1664525 + 1013904223) mod 2^32 with state 97:
// the fifth pair (853.146…, 77.150…) is the first right of x = 500; the next value gives the heading.

#include "SceneSDK/WaterTraveler.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace veltrane;

namespace {

constexpr Size display{1000, 500};
constexpr double unit = 500.0 / 900;

// Home is a fraction of the display: (0.286 × 1000, 0.445 × 500) = (286, 222.5). Rest is zero, so
// a traveller may set off again without a pause, and the fixed stream makes every draw repeatable.
WaterTraveler yacht(std::uint32_t stream = 97) {
    WaterTraveler traveler;
    traveler.home = {0.286, 0.445};
    traveler.speed = 11;
    traveler.reach = {100, 285};
    traveler.rest = {0, 0};
    traveler.turnRate = 1.35;
    traveler.random = SceneRandom(stream);
    return traveler;
}

const WaterTraveler::Clear everywhere = [](Point) { return true; };
const WaterTraveler::Clear nowhere = [](Point) { return false; };
const WaterTraveler::Clear rightHalf = [](Point p) { return p.x > 500; };

double distanceBetween(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

} // namespace

TEST(WaterTraveler, HomeOnLandEntersAtTheFirstClearRandomPoint) {
    WaterTraveler traveler = yacht();
    // Home has x = 286, which this coast refuses, so the traveller falls back on random points
    // until one is clear.
    const auto pose = traveler.advance(0, display, unit, {}, std::nullopt, std::nullopt, rightHalf);
    ASSERT_TRUE(pose);
    EXPECT_NEAR(pose->position.x, 853.1460436061025, 1e-9);
    EXPECT_NEAR(pose->position.y, 77.15071027632803, 1e-9);
    EXPECT_NEAR(pose->heading, 1.9359334788971934, 1e-12);
}

TEST(WaterTraveler, HomeOnWaterIsTakenAtOnce) {
    WaterTraveler traveler = yacht();
    const auto pose = traveler.advance(0, display, unit, {}, std::nullopt, std::nullopt, everywhere);
    ASSERT_TRUE(pose);
    EXPECT_EQ(pose->position, (Point{286, 222.5}));
}

TEST(WaterTraveler, NoClearWaterRetriesEveryHalfSecond) {
    WaterTraveler traveler = yacht();
    EXPECT_FALSE(traveler.advance(1, display, unit, {}, std::nullopt, std::nullopt, nowhere));
    EXPECT_EQ(traveler.waitUntil, 1.5);
    // The generator's state shows whether an attempt was made: it changes with each draw and stays
    // put while the traveller waits.
    const std::uint32_t drawn = traveler.random.state;
    EXPECT_FALSE(traveler.advance(1.4, display, unit, {}, std::nullopt, std::nullopt, nowhere));
    EXPECT_EQ(traveler.random.state, drawn) << "no new attempt before the half second is up";
    // The wait ends at exactly 1.5, so the limit itself counts as ready.
    EXPECT_FALSE(traveler.advance(1.5, display, unit, {}, std::nullopt, std::nullopt, nowhere));
    EXPECT_NE(traveler.random.state, drawn);
    EXPECT_EQ(traveler.waitUntil, 2.0);
}

TEST(WaterTraveler, SpawnPointIsTakenUntested) {
    WaterTraveler traveler = yacht();
    // This coast refuses every point, home included, so a pose can come from the given spawn point
    // alone.
    const auto pose = traveler.advance(0, display, unit, [] { return std::optional<Point>(Point{10, 20}); },
                                       std::nullopt, std::nullopt, nowhere);
    ASSERT_TRUE(pose);
    EXPECT_EQ(pose->position, (Point{10, 20}));
}

TEST(WaterTraveler, CoastOverTheTravellerTakesItOffTheWater) {
    WaterTraveler traveler = yacht();
    ASSERT_TRUE(traveler.advance(0, display, unit, {}, std::nullopt, std::nullopt, everywhere));
    // The coast is tested again on later steps, not just on entry. Position and destination are
    // both cleared, and the next attempt waits a quarter of a second: 0.1 + 0.25 = 0.35.
    EXPECT_FALSE(traveler.advance(0.1, display, unit, {}, std::nullopt, std::nullopt, nowhere));
    EXPECT_FALSE(traveler.position);
    EXPECT_FALSE(traveler.destination);
    EXPECT_NEAR(traveler.waitUntil, 0.35, 1e-12);
}

TEST(WaterTraveler, StandingClockKeepsItVisibleAndStill) {
    WaterTraveler traveler = yacht();
    // The first argument times the waits, while the optional clock before the coast measures
    // movement. Held at 5.0, it gives steps of zero length however far the first one runs.
    const auto first = traveler.advance(0, display, unit, {}, std::nullopt, 5.0, everywhere);
    ASSERT_TRUE(first);
    for (double t : {1.0, 2.0, 3.0}) {
        const auto pose = traveler.advance(t, display, unit, {}, std::nullopt, 5.0, everywhere);
        ASSERT_TRUE(pose);
        EXPECT_EQ(pose->position, first->position);
        EXPECT_EQ(pose->heading, first->heading);
    }
}

TEST(WaterTraveler, StepsTurnAtTheTurnRateAndMoveAtMostTwelveHundredthsOfASecond) {
    struct Row {
        const char *name;
        double heading;
        double dt;
        double expectedTravel;  // points
        double expectedHeading; // radians
    };
    // Destination straight ahead along +x, far away; speed 11 units a second.
    const double perSecond = 11 * unit;
    const Row rows[] = {
        {"aligned, 0.1 s", 0, 0.1, 0.1 * perSecond, 0},
        {"aligned, a 1 s step moves only 0.12 s worth", 0, 1, 0.12 * perSecond, 0},
        {"facing up, 0.1 s: turns 0.135 rad and moves along the mean heading", -1, 0.1, 0.1 * perSecond,
         -1 + 0.135},
        {"a small turn finishes within the step, the rest is travel", 0.05, 0.1,
         (0.1 - 0.05 / 1.35) * perSecond, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        WaterTraveler traveler = yacht();
        traveler.position = Point{100, 250};
        traveler.destination = Point{900, 250};
        traveler.heading = row.heading;
        traveler.lastTime = 0;
        // The step's length comes from the movement clock minus lastTime, which is dt − 0; the 10
        // passed as the time plays no part in it. An unfinished turn still travels the full
        // distance, but a turn of 0.05 rad takes 0.037 s and leaves 0.063 s for travel.
        const auto pose = traveler.advance(10, display, unit, {}, std::nullopt, row.dt, everywhere);
        ASSERT_TRUE(pose);
        EXPECT_NEAR(distanceBetween(pose->position, {100, 250}), row.expectedTravel, 1e-9);
        EXPECT_NEAR(pose->heading, row.expectedHeading, 1e-12);
    }
}

TEST(WaterTraveler, NoRestStartsTheNextLegOnTheStepAfterArriving) {
    WaterTraveler traveler = yacht();
    traveler.position = Point{500, 250};
    // Half a point away, less than the 0.611 points a 0.1 s step can cover, so the step must stop
    // at the destination instead of passing it.
    traveler.destination = Point{500.5, 250};
    traveler.lastTime = 0;
    ASSERT_TRUE(traveler.advance(1, display, unit, {}, std::nullopt, 0.1, everywhere));
    EXPECT_EQ(traveler.position, (Point{500.5, 250}));
    EXPECT_FALSE(traveler.destination) << "arrived";
    // The arrival time plus a rest of zero: the next leg is due at once but starts with the
    // following step.
    EXPECT_EQ(traveler.waitUntil, 1.0);
    ASSERT_TRUE(traveler.advance(1.1, display, unit, {}, std::nullopt, 0.2, everywhere));
    ASSERT_TRUE(traveler.destination) << "a new leg at once";
    const double length = distanceBetween(*traveler.destination, {500.5, 250});
    EXPECT_GE(length, 100 * unit - 1e-9);
    EXPECT_LE(length, 285 * unit + 1e-9);
}

TEST(WaterTraveler, BlockedLegsWaitAndATargetLimitsTheLeg) {
    // Only a thin strip around the start is clear: every leg of 100 units or more fails.
    WaterTraveler traveler = yacht();
    traveler.position = Point{500, 250};
    traveler.lastTime = 0;
    // The clear square reaches less than 5 points from the start on each axis, far short of the
    // shortest leg of 55.6 points.
    const WaterTraveler::Clear strip = [](Point p) { return std::abs(p.x - 500) < 5 && std::abs(p.y - 250) < 5; };
    ASSERT_TRUE(traveler.advance(2, display, unit, {}, std::nullopt, 0.1, strip));
    EXPECT_FALSE(traveler.destination);
    // A failed search for a leg waits 0.3 s, and the traveller stays visible in the meantime.
    EXPECT_NEAR(traveler.waitUntil, 2.3, 1e-12);

    // A target 20 points away: the first leg heads straight at it and stops there.
    WaterTraveler hunter = yacht();
    hunter.position = Point{500, 250};
    hunter.lastTime = 0;
    // The tiny step leaves the traveller almost where it was, so the destination can be checked
    // before it arrives. At 20 points the leg is shorter than the usual minimum of 55.6, so a
    // target overrides the lower reach.
    ASSERT_TRUE(hunter.advance(2, display, unit, {}, Point{520, 250}, 0.0001, everywhere));
    ASSERT_TRUE(hunter.destination);
    EXPECT_NEAR(hunter.destination->x, 520, 1e-9);
    EXPECT_NEAR(hunter.destination->y, 250, 1e-9);
}
