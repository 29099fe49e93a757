// The Forest's animals against real clearance fields: what they do at the edges the scene cares about, and
// that over a long run with icons that keep moving every visible walker stands inside a clearing and on
// screen.

#include "Forest/ForestLayout.hpp"
#include "Forest/ForestWildlife.hpp"
#include "SceneSDK/BeachField.hpp"
#include "SceneSDK/SceneRandom.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace veltrane;

namespace {

SceneState forestState(std::vector<IconPlacement> icons, Size size = {1440, 900}) {
    SceneState state;
    state.theme = Theme::forest();
    state.seed = 480372;
    state.size = size;
    state.insets = {0, 0, 0, 0};
    state.icons = std::move(icons);
    return state;
}

IconPlacement icon(double x, double y) {
    IconPlacement placement;
    placement.bounds = {{x, y}, {80, 96}};
    placement.center = {x + 40, y + 36};
    placement.size = 64;
    return placement;
}

// Icons scattered at random, kept on screen.
std::vector<IconPlacement> randomIcons(SceneRandom &random, Size size) {
    std::vector<IconPlacement> icons;
    const int n = 1 + int(random.next() * 9);
    for (int i = 0; i < n; ++i)
        icons.push_back(icon(random.next(0, size.width - 80), random.next(0, size.height - 96)));
    return icons;
}

struct Scene {
    SceneState state;
    BeachField field;
    ForestWildlife wildlife;
    explicit Scene(SceneState s) : state(std::move(s)), field(state), wildlife(state.seed) {
        wildlife.setClearings(state.icons, sceneUnit(state));
    }
    ForestWildlife::Distance distance() const {
        return [this](Point p) { return field.distance(p, state.size); };
    }
    std::vector<ForestWildlife::Pose> at(double time) { return wildlife.poses(time, state, distance()); }
};

std::vector<ForestWildlife::Pose> walkers(const std::vector<ForestWildlife::Pose> &poses) {
    std::vector<ForestWildlife::Pose> result;
    for (const auto &pose : poses)
        if (pose.animal != ForestAnimal::songbird)
            result.push_back(pose);
    return result;
}

} // namespace

TEST(ForestWildlife, EveryVisibleWalkerStandsInAClearingOnScreen) {
    SceneRandom random(2024);
    const Size size{1440, 900};
    Scene scene(forestState(randomIcons(random, size), size));
    int walkerFrames = 0;
    std::array<bool, 3> moved{};
    std::array<std::optional<Point>, 3> last;
    for (int frame = 0; frame < 24 * 90; ++frame) {
        const double time = 100 + frame / 24.0;
        if (frame % (24 * 7) == 0 && frame > 0) {
            // The icons move: a new field and new spawn points, the walkers keep their places where they fit.
            scene.state.icons = randomIcons(random, size);
            scene.field = BeachField(scene.state);
            scene.wildlife.setClearings(scene.state.icons, sceneUnit(scene.state));
        }
        const auto poses = scene.at(time);
        for (const auto &pose : walkers(poses)) {
            if (!(pose.opacity > 0))
                continue;
            ++walkerFrames;
            // Worked out here rather than through the scene's own fit test: the body (1.28 s wide, 1.12 s
            // above and 0.04 s below the foot; s the body size, u = 1 here) on screen, the foot well inside a
            // clearing.
            const double s = bodySize(pose.animal);
            SCOPED_TRACE("frame " + std::to_string(frame) + " animal " + std::to_string(int(pose.animal)));
            ASSERT_GE(pose.point.x - 0.64 * s, 0);
            ASSERT_LE(pose.point.x + 0.64 * s, size.width);
            ASSERT_GE(pose.point.y - 1.12 * s, 0);
            ASSERT_LE(pose.point.y + 0.04 * s, size.height);
            ASSERT_LT(scene.field.distance(pose.point, size), -8);
            ASSERT_LT(scene.field.distance({pose.point.x, pose.point.y - 0.54 * s}, size), -2 - 0.53 * s);
            auto &previous = last[std::size_t(pose.animal)];
            if (pose.opacity < 1) {
                previous.reset(); // newly placed, fading in
                continue;
            }
            if (previous && *previous != pose.point) {
                moved[std::size_t(pose.animal)] = true;
                // At most one frame of the fastest walk (58 units a second).
                const double step = std::hypot(pose.point.x - previous->x, pose.point.y - previous->y);
                EXPECT_LE(step, 58 * (1.0 / 24) + 1e-9);
            }
            previous = pose.point;
        }
        // Walkers come sorted by foot, birds last.
        for (std::size_t i = 1; i < poses.size(); ++i) {
            if (poses[i].animal != ForestAnimal::songbird) {
                EXPECT_LE(poses[i - 1].point.y, poses[i].point.y);
            }
        }
    }
    EXPECT_GT(walkerFrames, 24 * 90) << "the walkers were placed";
    EXPECT_TRUE(moved[0] && moved[1] && moved[2]) << "every walker walked";
}

TEST(ForestWildlife, CountsFromTheState) {
    struct Row {
        const char *name;
        std::optional<double> animals, birds;
        bool icons;
        std::size_t walkerCount, birdCount;
    } rows[] = {
        {"defaults", std::nullopt, std::nullopt, true, 3, 2},
        {"none at all", 0, 0, true, 0, 0},
        {"truncated", 2.9, 1.5, true, 2, 1},
        {"clamped", 5, 9, true, 3, 2},
        {"no icons: no spawn point, only birds", std::nullopt, std::nullopt, false, 0, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<IconPlacement> icons;
        if (row.icons)
            icons = {icon(200, 200), icon(900, 300), icon(600, 600)};
        SceneState state = forestState(icons);
        if (row.animals)
            state.parameters["animals"] = *row.animals;
        if (row.birds)
            state.parameters["birds"] = *row.birds;
        Scene scene(state);
        const auto poses = scene.at(10);
        EXPECT_EQ(walkers(poses).size(), row.walkerCount);
        EXPECT_EQ(poses.size() - walkers(poses).size(), row.birdCount);
    }
}

TEST(ForestWildlife, FirstFrameShowsAtOnceLaterPlacementsFadeIn) {
    Scene scene(forestState({icon(200, 200), icon(900, 300), icon(600, 600)}));
    for (const auto &pose : walkers(scene.at(10)))
        EXPECT_EQ(pose.opacity, 1);
    // Taking the squirrel away and back places it again with a fresh 0.32 s fade-in.
    scene.state.parameters["animals"] = 2;
    scene.at(10.1);
    scene.state.parameters["animals"] = 3;
    const auto again = walkers(scene.at(10.2));
    ASSERT_EQ(again.size(), 3u);
    for (const auto &pose : again)
        EXPECT_EQ(pose.opacity, pose.animal == ForestAnimal::squirrel ? 0 : 1);
    const auto later = walkers(scene.at(10.36));
    for (const auto &pose : later) {
        if (pose.animal == ForestAnimal::squirrel) {
            EXPECT_NEAR(pose.opacity, 0.5, 1e-9);
        }
    }
}

TEST(ForestWildlife, ALongPauseAdvancesAtMostAnEighthOfASecond) {
    Scene scene(forestState({icon(500, 300)}));
    scene.state.parameters["animals"] = 1; // the rabbit alone: it moves during the first 9 s of 18
    const auto before = walkers(scene.at(1));
    const auto after = walkers(scene.at(1 + 3600 * 18));
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(after.size(), 1u);
    const double step = std::hypot(after[0].point.x - before[0].point.x, after[0].point.y - before[0].point.y);
    EXPECT_GT(step, 0);
    EXPECT_LE(step, 45 * 0.12 + 1e-9);
}

TEST(ForestWildlife, SpawnPointsKeepApartFromOtherAnimals) {
    // One icon gives seven spawn points; u = 1.
    Scene scene(forestState({icon(660, 380)}));
    const auto &spawns = scene.wildlife.spawnPoints();
    ASSERT_EQ(spawns.size(), 7u);
    // (cx − hw, cy + 12) with cx = 700, cy = 428, hw = 27 + 40.
    EXPECT_EQ(spawns[0], (Point{633, 440}));
    EXPECT_EQ(spawns[3], (Point{700, 428 - 48 - 13}));
    const auto poses = walkers(scene.at(5));
    for (std::size_t i = 0; i < poses.size(); ++i)
        for (std::size_t j = i + 1; j < poses.size(); ++j)
            EXPECT_GT(std::hypot(poses[i].point.x - poses[j].point.x, poses[i].point.y - poses[j].point.y), 43);
}

TEST(ForestWildlife, SongbirdWaitsOutOfSightInTheSecondHalfOfItsCycle) {
    Scene scene(forestState({}));
    scene.state.parameters["birds"] = 1;
    const double u = 1, m = 68, S = 1440 + 2 * m;
    // Cycle c = flightOffset + 0.18 + now × 110 / S; c = 1.5 is the middle of the wait after an even crossing.
    const double now = (1.5 - scene.wildlife.flightOffset() - 0.18) * S / (110 * u);
    const auto poses = scene.at(now);
    ASSERT_EQ(poses.size(), 1u);
    EXPECT_EQ(poses[0].opacity, 0);
    EXPECT_NEAR(poses[0].point.x, 1440 + 68, 1e-6);
    EXPECT_FALSE(poses[0].mirrored);
    // c = 3.5: the wait after crossing back, at the left edge.
    const auto back = scene.at(now + 2 * S / 110);
    EXPECT_NEAR(back[0].point.x, -68, 1e-6);
    EXPECT_TRUE(back[0].mirrored);
}
