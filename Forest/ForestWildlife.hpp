#pragma once
// The Forest's animals: three walkers (rabbit, fox, squirrel) that appear at spawn points around the
// icons, wander inside the clearings, rest and move in turns, and two songbirds that cross the screen on
// wavy paths. Each frame the scene asks for the poses at the frame's time and draws them. No GPU objects,
// no failures; held by value by MetalForest, main thread only.

#include "SceneSDK/SceneState.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace veltrane {

enum class ForestAnimal { rabbit = 0, fox = 1, squirrel = 2, songbird = 3 };

// Body size in scene units: rabbit 30, fox 40, squirrel 27, songbird 31.
double bodySize(ForestAnimal animal);

class ForestWildlife {
public:
    enum class View { side = 0, toward = 1, away = 2 };

    struct Pose {
        ForestAnimal animal = ForestAnimal::rabbit;
        Point point;              // foot position, points
        View view = View::side;
        bool mirrored = false;    // drawn flipped left to right
        int frame = 0;            // 0 … 5 walking or flying, 6 the fox at rest
        double opacity = 0;       // 0 … 1
    };

    // A signed clearance distance in points (negative inside a clearing) at a point.
    using Distance = std::function<double(Point)>;

    explicit ForestWildlife(std::uint32_t seed);

    // Replaces the spawn points: seven around each icon, in icon order. `unit` is the scene unit in points.
    void setClearings(const std::vector<IconPlacement> &icons, double unit);

    // The poses at `now` (seconds): the placed walkers sorted by foot y, then the songbirds. Moves the
    // walkers by at most 0.12 s of clock time since the previous call.
    std::vector<Pose> poses(double now, const SceneState &state, const Distance &distance);

    // Whether a foot point keeps the whole body of `animal` on screen and well inside a clearing.
    static bool fits(ForestAnimal animal, Point foot, Size size, double unit, const Distance &distance);

    const std::vector<Point> &spawnPoints() const { return spawnPoints_; }
    double flightOffset() const { return flightOffset_; }
    // The time of the previous poses call; absent on a new wildlife.
    std::optional<double> lastTime() const { return lastTime_; }

private:
    struct Walker {
        ForestAnimal animal;
        double stride;      // units; one stride plays the six walking frames once
        double speed;       // units per second
        double wanderPhase; // radians
        std::optional<Point> point;
        std::optional<double> appearedAt;
        double heading = 0;  // radians; 0 toward +x, π/2 down the screen
        double turnRate = 0; // radians per second of the last step
        double phase = 0;    // position in the current stride, 0 … 1
        bool mirrored = false;
        View view = View::side;
    };

    std::vector<Walker> walkers_;
    std::vector<Point> spawnPoints_;
    double flightOffset_ = 0;
    std::optional<double> lastTime_;
};

} // namespace veltrane
