/*
 * Moves up to three walking animals about the clearings and flies up to two songbirds, giving the
 * poses of all of them for one moment. Walkers remember place, heading and stride between calls,
 * so poses is meant to be called with a clock that runs forward; the birds follow from the time
 * and an offset drawn once from the seed. setClearings supplies the points where a walker can be
 * placed, and without them none appears. Placing and every step pass the same test, fits, against
 * a distance that is negative inside a clearing.
 */
#include "Forest/ForestWildlife.hpp"

#include "Forest/ForestLayout.hpp"
#include "SceneSDK/SceneRandom.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace veltrane {
namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int walkerCount = 3;
constexpr double fadeIn = 0.32;       // seconds a newly placed walker takes to appear
constexpr double longestStep = 0.12;  // seconds of clock time one call may advance
constexpr double cycle = 18, activeSpan = 9;

double unitOf(const SceneState &state) { return std::min(state.size.width, state.size.height) / 900; }

// x mod m in [0, m).
double modulo(double x, double m) { return x - m * std::floor(x / m); }

// The fox rests in frame 6, outside the walking frames 0 to 5; the others rest in their first
// walking frame.
int restingFrame(ForestAnimal animal) { return animal == ForestAnimal::fox ? 6 : 0; }

} // namespace

// Sizes are in scene units; fits multiplies them by u to get points.
double bodySize(ForestAnimal animal) {
    switch (animal) {
    case ForestAnimal::rabbit: return 30;
    case ForestAnimal::fox: return 40;
    case ForestAnimal::squirrel: return 27;
    case ForestAnimal::songbird: return 31;
    }
    return 30;
}

ForestWildlife::ForestWildlife(std::uint32_t seed) {
    // The order of draws is part of the result: the flight offset first, then one wander phase per
    // walker. Changing it changes what a given seed shows.
    SceneRandom random(seed ^ 0x4AD9D2B1u);
    flightOffset_ = random.next(-0.08, 0.08);
    const std::array<std::array<double, 2>, walkerCount> gait{{{19, 45}, {22, 34}, {17, 58}}};
    for (int i = 0; i < walkerCount; ++i) {
        Walker walker{ForestAnimal(i), gait[i][0], gait[i][1], 0, {}, {}};
        walker.wanderPhase = random.next(0, 2 * pi);
        walkers_.push_back(walker);
    }
}

// Offers seven points per icon, at its sides, below, above and on it. Their order counts, because
// a walker with no company takes the first that fits. Walkers already placed are left alone here;
// the next poses call tests them against the new distance. An icon 100 points square centred on
// (500, 400) with u = 1 gives (423, 412) first and (500, 496) third.
void ForestWildlife::setClearings(const std::vector<IconPlacement> &icons, double u) {
    spawnPoints_.clear();
    for (const IconPlacement &icon : icons) {
        const Rect bounds = icon.bounds.standardized();
        const double cx = bounds.origin.x + bounds.size.width / 2, cy = bounds.origin.y + bounds.size.height / 2;
        const double hw = 27 * u + bounds.size.width / 2, hh = bounds.size.height / 2;
        spawnPoints_.insert(spawnPoints_.end(), {
                                                    {cx - hw, cy + 12 * u},
                                                    {cx + hw, cy + 12 * u},
                                                    {cx, cy + hh + 46 * u},
                                                    {cx, cy - hh - 13 * u},
                                                    {cx - 0.62 * hw, cy + hh + 40 * u},
                                                    {cx + 0.62 * hw, cy + hh + 40 * u},
                                                    {cx, cy + 12 * u},
                                                });
    }
}

// Tests a foot point. For a rabbit at u = 1, s is 30 and the box runs from 33.6 points above the
// foot to 1.2 below, 19.2 to each side. Its centre must lie more than 17.9 points inside a
// clearing and its foot more than 8.
bool ForestWildlife::fits(ForestAnimal animal, Point p, Size size, double u, const Distance &distance) {
    const double s = bodySize(animal) * u;
    const double left = p.x - 0.64 * s, top = p.y - 1.12 * s;
    // Written as a negated whole so that a NaN coordinate is refused too.
    if (!(left >= 0 && top >= 0 && left + 1.28 * s <= size.width && top + 1.16 * s <= size.height))
        return false;
    const Point centre{p.x, top + 0.58 * s};
    return distance(centre) < -(2 * u + 0.53 * s) && distance(p) < -8 * u;
}

std::vector<ForestWildlife::Pose> ForestWildlife::poses(double now, const SceneState &state,
                                                        const Distance &distance) {
    // After a pause of 5 s the walkers advance by 0.12 s at most instead of leaping. On the first
    // call prev equals now, so nothing moves.
    const double prev = std::max(lastTime_.value_or(now), now - longestStep);
    // On the first call walkers count as placed long enough ago to be fully opaque; later arrivals
    // fade in.
    const double appearTime = lastTime_ ? now : now - fadeIn;
    lastTime_ = now;
    const double u = unitOf(state);
    const Size size = state.size;

    const int n = countParameter(state, "animals", walkerCount, walkerCount);
    // A walker beyond the count loses its place, so it is placed afresh and fades in if the count
    // rises again.
    for (int w = n; w < walkerCount; ++w)
        walkers_[w].point.reset();

    std::vector<Pose> result;
    for (int w = 0; w < n; ++w) {
        Walker &walker = walkers_[w];
        const auto fit = [&](Point p) { return fits(walker.animal, p, size, u, distance); };

        // Stay, or take the spawn point farthest from every other animal.
        if (!walker.point || !fit(*walker.point)) {
            walker.point.reset();
            std::vector<Point> occupied;
            // Walkers before this one are taken from this call's poses, those after it from their
            // last known places.
            for (const Pose &pose : result)
                occupied.push_back(pose.point);
            for (int other = w + 1; other < n; ++other)
                if (walkers_[other].point)
                    occupied.push_back(*walkers_[other].point);
            std::optional<Point> taken;
            if (occupied.empty()) {
                for (const Point &spawn : spawnPoints_)
                    if (fit(spawn)) {
                        taken = spawn;
                        break;
                    }
            } else {
                // A spawn point must be more than 43 u from its nearest neighbour to be taken at
                // all.
                double best = 43 * u;
                for (const Point &spawn : spawnPoints_) {
                    if (!fit(spawn))
                        continue;
                    double nearest = std::numeric_limits<double>::infinity();
                    for (const Point &point : occupied)
                        nearest = std::min(nearest, std::hypot(spawn.x - point.x, spawn.y - point.y));
                    if (nearest > best) {
                        best = nearest;
                        taken = spawn;
                    }
                }
            }
            // With no room the walker has no pose this time and tries again on the next call.
            if (!taken)
                continue;
            walker.point = *taken;
            walker.appearedAt = appearTime;
            walker.heading = 0.21 * now + walker.wanderPhase;
            walker.turnRate = 0;
            walker.phase = 0;
        }

        // Each walker moves for 9 s of every 18 s, the three of them 6 s apart.
        const double stagger = cycle * w / walkerCount;
        const auto active = [&](double t) {
            // Counts the moving seconds up to t, so a difference holds no resting time. Without
            // stagger, active(12) is 9 and active(20) is 11; a step from 8.95 to 9.05 moves for
            // only 0.05 s.
            return activeSpan * std::floor((t + stagger) / cycle) + std::min(modulo(t + stagger, cycle), activeSpan);
        };
        const double dt = active(now) - active(prev);
        int frame = restingFrame(walker.animal);
        if (dt > 0) {
            const double L = walker.speed * u * dt;
            // The turn rate the walker would like: part of its last one plus a slow swing. As no
            // rate exceeds 3.2, q stays within about 1.7 either way.
            const double q = 0.36 * walker.turnRate + 0.54 * std::sin(walker.wanderPhase + 0.62 * active(now));
            // The place reached after tau seconds at constant turn rate c. The path is a circular
            // arc, so the walker lands along the chord, at half the turned angle; h == 0 is the
            // straight line, where sin(h) / h would be 0 / 0.
            const auto arc = [&](double c, double tau) {
                const double h = c * tau / 2;
                const double chord = walker.speed * u * tau * (h == 0 ? 1 : std::sin(h) / h);
                return Point{walker.point->x + chord * std::cos(walker.heading + h),
                             walker.point->y + chord * std::sin(walker.heading + h)};
            };
            const std::array<double, 10> candidates{q, 0, -0.8, 0.8, -1.6, 1.6, -2.4, 2.4, -3.2, 3.2};
            std::optional<double> winner;
            Point winnerPoint;
            double bestScore = -std::numeric_limits<double>::infinity();
            for (double c : candidates) {
                const Point p = arc(c, dt);
                if (!fit(p))
                    continue;
                int clear = 0;
                // Looks up to six steps of 0.16 s, or 0.96 s, along the same arc and stops at the
                // first that does not fit.
                while (clear < 6 && fit(arc(c, 0.16 * (clear + 1))))
                    ++clear;
                // One more clear step outweighs any difference in turn, which stays below 5: with
                // q = 0, three clear steps score 24, while turning at 1.6 with six clear scores
                // 46.4.
                const double score = 8 * clear - std::abs(c - q);
                if (!winner || score > bestScore) {
                    winner = c;
                    winnerPoint = p;
                    bestScore = score;
                }
                // The wanted turn with a fully clear view scores 48, which nothing can beat.
                if (clear == 6 && c == q)
                    break;
            }
            bool moved = false;
            if (winner) {
                walker.heading += *winner * dt;
                walker.turnRate = *winner;
                walker.point = winnerPoint;
                moved = true;
            } else {
                // No arc fits, so try a straight step at headings 30° apart, nearest first, up to
                // a full reversal. Straight ahead is left out because candidate 0 has already
                // failed. If these fail too, the walker stands in its resting frame.
                for (int k : {1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6}) {
                    const double heading = walker.heading + k * pi / 6;
                    const Point p{walker.point->x + L * std::cos(heading), walker.point->y + L * std::sin(heading)};
                    if (fit(p)) {
                        walker.heading = heading;
                        walker.turnRate = 0;
                        walker.point = p;
                        moved = true;
                        break;
                    }
                }
            }
            if (moved) {
                // The phase is the fraction of a stride covered, driven by distance rather than
                // time, so the legs keep pace with the ground.
                const double advanced = walker.phase + L / (walker.stride * u);
                walker.phase = advanced - std::floor(advanced);
                // A step that ends in the resting half still moves the walker but shows the
                // resting frame.
                if (modulo(now + stagger, cycle) < activeSpan && L != 0)
                    frame = std::clamp(int(std::floor(6 * walker.phase)), 0, 5);
            }
        }

        // Facing, with a little hysteresis between side and head-on views.
        const double sv = std::sin(walker.heading), cv = std::cos(walker.heading);
        // A side view lasts until the heading is about 36° off horizontal and returns only below
        // about 28°, so a heading near the limit does not flicker.
        const double threshold = walker.view == View::side ? 0.59 : 0.47;
        walker.view = std::abs(sv) < threshold ? View::side : (sv > 0 ? View::toward : View::away);
        // Within about 13° of vertical the mirroring stays as it was, since left and right hardly
        // differ there.
        if (std::abs(cv) > 0.22)
            walker.mirrored = cv < 0;

        const double opacity = std::min((now - walker.appearedAt.value_or(now)) / fadeIn, 1.0);
        result.push_back({walker.animal, *walker.point, walker.view, walker.mirrored, frame, opacity});
    }
    // Sorted before the birds are added, so the birds stay at the end of the list.
    std::stable_sort(result.begin(), result.end(),
                     [](const Pose &a, const Pose &b) { return a.point.y < b.point.y; });

    // Songbirds: a pure function of time, size and the "birds" count.
    const int birds = countParameter(state, "birds", 2, 2);
    // The flight path reaches 68 u beyond both sides of the scene.
    const double m = 68 * u, S = size.width + 2 * m;
    for (int j = 0; j < birds; ++j) {
        // Counts in crossings, two to a round: one flown, one spent hidden. At c = 2.4, N is 1 and
        // f is 0.4; N is odd, so the bird flies right to left with progress 0.6. At c = 3.4, f
        // stays at 1 and the pose is returned with opacity 0.
        const double c = flightOffset_ + (j == 0 ? 0.18 : 1.36) + now * u * (110 - 17 * j) / S;
        const double N = std::floor(c / 2);
        const double r = c - 2 * N, f = std::min(r, 1.0);
        const bool even = modulo(N, 2) == 0;
        const double a = 2.4 * j + 2 * pi * f;
        const double progress = even ? f : 1 - f;
        const double base = j == 0 ? 0.28 : 0.68;
        const Point point{S * progress - m, size.height * (base + 0.22 * std::sin(a) + 0.035 * std::cos(2 * a))};
        // The direction of flight from the slope of the path: the derivative of the height above
        // by f, against S points across per crossing, negative when flying left.
        const double theta =
            std::atan2(2 * pi * size.height * (0.22 * std::cos(a) - 0.07 * std::sin(2 * a)), even ? S : -S);
        const double st = std::sin(theta);
        // One fixed threshold here, as a bird keeps no earlier view to compare with.
        const View view = std::abs(st) < 0.59 ? View::side : (st > 0 ? View::toward : View::away);
        const double flap = (j == 0 ? 3.2 : 2.85) * now + 0.36 * j;
        const int frame = std::clamp(int(std::floor(6 * (flap - std::floor(flap)))), 0, 5);
        result.push_back({ForestAnimal::songbird, point, view, !even, frame, r < 1 ? 1.0 : 0.0});
    }
    return result;
}

} // namespace veltrane
