#pragma once
// A creature that wanders over the Beach's water: it enters at a home point or a random clear point, picks
// legs of random length, turns at a limited rate, moves at a fixed speed, keeps off the coast and vanishes
// when the coast overtakes it. The Beach's yachts and manta are travellers. A plain value; every random
// choice comes from its own stream, so one seed always gives one path.

#include "SceneSDK/SceneRandom.hpp"
#include "SceneSDK/SceneState.hpp"

#include <functional>
#include <optional>

namespace veltrane {

struct ClosedRange {
    double lower = 0, upper = 0;
    double at(double fraction) const { return lower + (upper - lower) * fraction; }
};

struct WaterTraveler {
    Point home;             // preferred entry point, as fractions of the display's width and height
    double speed = 0;       // units a second (a unit is min(width, height) / 900 points)
    ClosedRange reach;      // length of one leg, units
    ClosedRange rest;       // pause after a leg, seconds
    double turnRate = 0;    // radians a second
    SceneRandom random{0};
    std::optional<Point> position;    // absent while off the water
    std::optional<Point> destination; // end of the current leg
    double heading = 0;               // radians; 0 towards +x, growing towards +y (y down)
    std::optional<double> lastTime;   // the movement clock at the previous step
    double waitUntil = 0;             // scene time before which it neither enters nor starts a leg

    struct Pose {
        Point position;
        double heading = 0;
    };

    // Proposes an entry point; an empty function means none (the traveller finds its own).
    using Spawn = std::function<std::optional<Point>()>;
    // Whether a point is clear water for this traveller (the caller binds its margin).
    using Clear = std::function<bool(Point)>;

    // One step at scene time `t` on a display of `size` points with unit `unit` points. `movingTime` is
    // the movement clock (t when absent); a step covers at most 0.12 s of it. Returns where the traveller
    // is, or nothing while it is off the water.
    std::optional<Pose> advance(double t, Size size, double unit, const Spawn &spawn, std::optional<Point> target,
                                std::optional<double> movingTime, const Clear &isClear);

private:
    bool enter(double t, Size size, const Spawn &spawn, const Clear &isClear);
    void chooseLeg(double t, double unit, std::optional<Point> target, const Clear &isClear);
    void steer(double t, double dt, double unit, const Clear &isClear);
};

} // namespace veltrane
