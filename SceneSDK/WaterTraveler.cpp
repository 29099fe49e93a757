/*
 * Moves one point about a canvas, keeping to places that isClear accepts. Each advance turns the
 * clock into a short time step, enters the point if it has no position, chooses a straight leg
 * when it has no destination and its wait is over, and steers along that leg. Position, heading,
 * destination, wait and random stream carry over between calls, so the path depends on the
 * sequence of calls and not on the time alone.
 */
#include "SceneSDK/WaterTraveler.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace veltrane {
namespace {

constexpr double pi = M_PI;

// An angle wrapped into (−π, π].
double wrapped(double angle) {
    // fmod leaves a value strictly between -2π and 2π, so one correction is enough: 3.5π becomes
    // 1.5π, then -0.5π.
    double a = std::fmod(angle, 2 * pi);
    if (a > pi)
        a -= 2 * pi;
    else if (a <= -pi)
        a += 2 * pi;
    return a;
}

Point along(Point from, double direction, double length) {
    return {from.x + std::cos(direction) * length, from.y + std::sin(direction) * length};
}

double distanceBetween(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

} // namespace

std::optional<WaterTraveler::Pose> WaterTraveler::advance(double t, Size size, double unit, const Spawn &spawn,
                                                          std::optional<Point> target,
                                                          std::optional<double> movingTime, const Clear &isClear) {
    // Waits are measured in t and motion in movingTime when it is given, so a halted moving clock
    // stops the point while its waits still run out.
    const double clock = movingTime.value_or(t);
    double dt = lastTime ? clock - *lastTime : 0;
    // NaN is caught first because clamp would pass it through. A clock running backwards gives no
    // motion, and a long gap counts as 0.12 at most, so the point does not leap.
    dt = std::isnan(dt) ? 0 : std::clamp(dt, 0.0, 0.12);
    lastTime = clock;

    if (!position) {
        if (t < waitUntil || !enter(t, size, spawn, isClear))
            return std::nullopt;
    } else if (!isClear(*position)) {
        // The coast has moved over it.
        position.reset();
        destination.reset();
        waitUntil = t + 0.25;
        return std::nullopt;
    }
    // Without elapsed time no leg is chosen and no random number drawn, so a placed point holds
    // its course.
    if (dt == 0)
        return Pose{*position, heading};

    // A distant target ends any wait, including the pause after a failed search, and drops a leg
    // that would end too far from it.
    if (target && distanceBetween(*position, *target) > 38 * unit) {
        waitUntil = std::min(t, waitUntil);
        if (destination && distanceBetween(*destination, *target) > 42 * unit)
            destination.reset();
    }
    if (t >= waitUntil && !destination)
        chooseLeg(t, unit, target, isClear);
    if (destination)
        steer(t, dt, unit, isClear);
    return Pose{*position, heading};
}

bool WaterTraveler::enter(double t, Size size, const Spawn &spawn, const Clear &isClear) {
    if (spawn) {
        position = spawn();
    } else {
        const Point homePoint{size.width * home.x, size.height * home.y};
        if (isClear(homePoint))
            position = homePoint;
        // Skipped without drawing any number when the home point was clear.
        for (int attempt = 0; !position && attempt < 36; ++attempt) {
            const double x = size.width * random.next();
            const Point candidate{x, size.height * random.next()};
            if (isClear(candidate))
                position = candidate;
        }
    }
    if (!position) {
        waitUntil = t + 0.5;
        return false;
    }
    heading = -pi + 2 * pi * random.next();
    return true;
}

void WaterTraveler::chooseLeg(double t, double unit, std::optional<Point> target, const Clear &isClear) {
    const double limit = target ? distanceBetween(*position, *target) : std::numeric_limits<double>::infinity();
    // Close enough to the target: the point stays, with no destination and no new wait.
    if (target && limit <= 8 * unit)
        return;
    const double toTarget = target ? std::atan2(target->y - position->y, target->x - position->x) : 0;
    // With a target, the first try heads straight for it and later ones stray up to 1.5 radians to
    // either side; without one, any direction may come up.
    for (int attempt = 0; attempt < 24; ++attempt) {
        double direction;
        if (!target)
            direction = heading - pi + 2 * pi * random.next();
        else if (attempt == 0)
            direction = toTarget;
        else
            direction = toTarget - 1.5 + 3 * random.next();
        const double length = std::min(unit * reach.at(random.next()), limit);
        // Clamped before the conversion: a non-finite or absurd unit must not become undefined behaviour
        // or an endless test.
        const double steps = std::ceil(length / std::max(6 * unit, 1.0));
        const int tests = steps >= 1 ? int(std::min(steps, 10000.0)) : 1;
        bool clear = true;
        for (int k = 1; k <= tests && clear; ++k)
            clear = isClear(along(*position, direction, length * k / tests));
        if (clear) {
            destination = along(*position, direction, length);
            return;
        }
    }
    waitUntil = t + 0.3;
}

void WaterTraveler::steer(double t, double dt, double unit, const Clear &isClear) {
    const double desired = std::atan2(destination->y - position->y, destination->x - position->x);
    const double diff = wrapped(desired - heading);
    const double turnTime = std::abs(diff) / turnRate;
    // The step is too short to finish the turn, so the point moves along the mean of old and new
    // heading, approximating an arc. With turnRate 2 and diff 1 the turn takes 0.5; a dt of 0.1
    // turns 0.2.
    if (dt < turnTime) {
        const double turn = std::copysign(turnRate * dt, diff);
        const Point candidate = along(*position, heading + turn / 2, dt * unit * speed);
        if (isClear(candidate))
            position = candidate;
        // The heading turns even when the move was blocked, so a later step can find a clear way.
        heading += turn;
        return;
    }
    heading = desired;
    const double remaining = distanceBetween(*position, *destination);
    // Only the time left after the turn moves the point, and never past the destination.
    const double travel = std::min((dt - turnTime) * unit * speed, remaining);
    const bool arrives = travel >= remaining;
    const Point candidate = arrives ? *destination : along(*position, desired, travel);
    if (!isClear(candidate)) {
        // No wait is set, so the next advance with elapsed time can choose another leg.
        destination.reset();
        return;
    }
    position = candidate;
    if (arrives) {
        destination.reset();
        waitUntil = t + rest.at(random.next());
    }
}

} // namespace veltrane
