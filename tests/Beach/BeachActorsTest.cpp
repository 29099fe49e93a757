// The Beach's placement and motion rules on fields made in the test (all land or all water), on a 900 × 900
// display so that one unit is one point. Expected sprites were worked out by hand and with Python from the
// rules' formulas (a = 0.93 dx, b = −0.68 × 0.93 dy, turned by 0.74 radians for the palm shadow; the reef
// stream seed XOR 2654435761 for reef 0).

#include "Beach/BeachActors.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace veltrane;
using namespace veltrane::beach;

namespace {

constexpr Size display{900, 900};

// Gives every sample the same distance, so the place of a foot or a boat cannot affect the result
// and only the placement rules are tested.
BeachField uniformField(double distance) {
    return BeachField::fromSamples(std::vector<std::uint16_t>(BeachField::sampleCount, BeachField::encode(distance)));
}

// Negative distances are land and positive ones are water.
const BeachField land = uniformField(-200);
const BeachField water = uniformField(768);

// Takes the top-left corner and derives the centre: icon(400, 400, 60, 60) is centred on (430,
// 430). The size stays 48 whatever the rectangle is.
IconPlacement icon(double x, double y, double width, double height) {
    IconPlacement placed;
    placed.bounds = {{x, y}, {width, height}};
    placed.center = {x + width / 2, y + height / 2};
    placed.size = 48;
    return placed;
}

// The default seed is part of the expected numbers: the reef positions below hold for 139712 only.
// Parameters left out fall back to the defaults of the code under test.
SceneState stateWith(std::vector<IconPlacement> icons, std::map<std::string, double> parameters = {},
                     std::uint32_t seed = 139712) {
    SceneState state;
    state.theme = Theme::beach();
    state.seed = seed;
    state.size = display;
    state.icons = std::move(icons);
    state.parameters = std::move(parameters);
    return state;
}

// The feet of the palms, in order: material 1 sprites from the first atlas row other than the beach object
// (tile 2 unmirrored at u 0.5; a mirrored tile 1 palm also starts at u 0.5 but has a negative width).
std::vector<Point> palmFeet(const std::vector<LandSprite> &sprites) {
    std::vector<Point> feet;
    for (const LandSprite &sprite : sprites) {
        const auto &t = sprite.sprite.texCoords;
        const bool object = t[0] == 0.5f && t[2] > 0;
        if (sprite.sprite.pose[3] == 1 && t[1] == 0 && !object)
            feet.push_back(sprite.foot);
    }
    return feet;
}

// Compares float sprites with expected values in double, so the tolerance also takes in the
// rounding of the digits written in the tests.
void expectNear(const std::array<float, 4> &actual, const std::array<double, 4> &expected, const char *what) {
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-3) << what << "[" << i << "]";
}

// Spans 400 to 460 both ways. Its palm feet are 28 to the left (372), 28 to the right (488) and 22
// above the top edge (378).
const IconPlacement iconA = icon(400, 400, 60, 60);

} // namespace

TEST(BeachPlacement, PalmShadowAndContactShadowOfALeftLeaningPalm) {
    // A limit of one palm leaves only the left candidate, which keeps the list down to five
    // sprites at fixed places.
    const auto sprites = placeLand(stateWith({iconA}, {{"palms", 1}}), land);
    // Shadow list (palm shadow, contact shadow, object shadow), objects, palms.
    ASSERT_EQ(sprites.size(), 5u);
    // These indexes rely on the list order given above. The size assertion before them keeps the
    // accesses in range.
    const LandSprite &shadow = sprites[0], &contact = sprites[1], &palm = sprites[4];
    EXPECT_EQ(palm.foot, (Point{372, 430}));
    expectNear(palm.sprite.bounds, {363.72, 403.78, 60, 60}, "palm bounds");
    // The atlas has four columns of 0.25 and rows of 0.1. A mirrored tile starts at its right edge
    // and has a negative width, so 0.25 with −0.25 covers tile 0.
    expectNear(palm.sprite.texCoords, {0.25, 0, -0.25, 0.1}, "palm mirrored tile 0");
    expectNear(palm.sprite.pose, {1, 0, 1, 1}, "palm pose");
    // The palm's centre lies (−8.28, −26.22) from its foot, which gives a = −7.70 and b = 16.58.
    // Turned by the shadow's angle that is (5.49, 17.44), added to the foot at (372, 430). The
    // size is 0.93 × 60 = 55.8 by −0.68 × 55.8 = −37.944, where the minus sign flips the sprite.
    expectNear(shadow.sprite.bounds, {377.4942206, 447.4372237, 55.8, -37.944}, "shadow bounds");
    expectNear(shadow.sprite.texCoords, {0.5, 0.2, -0.25, 0.1}, "shadow tile 9, mirrored");
    // The pose holds the cosine and sine of the turn, then the opacity, then the material: cos
    // 0.74 = 0.738 and −sin 0.74 = −0.674.
    expectNear(shadow.sprite.pose, {0.7384686, -0.6742879, 0.25, 2}, "shadow pose");
    expectNear(contact.sprite.bounds, {372, 430 - 0.78, 16.2, 16.2}, "contact shadow bounds");
    expectNear(contact.sprite.texCoords, {0.5, 0.4, 0.25, 0.1}, "contact shadow tile 18");
    expectNear(contact.sprite.pose, {1, 0, 0.43, 2}, "contact shadow pose");
    // The object below the icon: (midX, maxY + 19u).
    EXPECT_EQ(sprites[3].foot, (Point{430, 479}));
    expectNear(sprites[3].sprite.bounds, {430, 479, 36, 36}, "object bounds");
    expectNear(sprites[2].sprite.bounds, {432, 482, 36, 36}, "object shadow bounds");
    expectNear(sprites[2].sprite.pose, {1, 0, 0.18, 2}, "object shadow pose");
}

TEST(BeachPlacement, PalmRules) {
    struct Row {
        const char *name;
        SceneState state;
        const BeachField *field;
        std::vector<Point> feet;
        std::size_t objects;
    };
    // In the fourth row the second icon's left foot would be (512, 430), 24 from the palm at (488,
    // 430). In the fifth, the first icon's left foot at x 372 is 12 from the other's right edge at
    // 360, and the second icon's right foot at x 388 is 12 from the first's left edge at 400, so
    // each icon loses one candidate.
    const Row rows[] = {
        {"three candidates of one icon: left, right, top", stateWith({iconA}), &land,
         {{372, 430}, {488, 430}, {430, 378}}, 1},
        {"\"palms\" 0: no palms, the object still stands", stateWith({iconA}, {{"palms", 0}}), &land, {}, 1},
        {"the limit stops the candidates", stateWith({iconA}, {{"palms", 2}}), &land, {{372, 430}, {488, 430}}, 1},
        {"a second icon's left foot 24u from a palm loses only that candidate",
         stateWith({iconA, icon(540, 400, 60, 60)}), &land,
         {{372, 430}, {488, 430}, {430, 378}, {628, 430}, {570, 378}}, 2},
        {"a foot within 21u of another icon's rectangle is not used", stateWith({iconA, icon(330, 420, 30, 30)}),
         &land, {{488, 430}, {430, 378}, {302, 435}, {345, 398}}, 2},
        {"water under every foot: nothing on land", stateWith({iconA}), &water, {}, 0},
        {"no icons: no palms, no objects", stateWith({}), &land, {}, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto sprites = placeLand(row.state, *row.field);
        const auto feet = palmFeet(sprites);
        // Has to stop the test on a mismatch, because the loop below indexes both lists by the
        // same count.
        ASSERT_EQ(feet.size(), row.feet.size());
        for (std::size_t i = 0; i < feet.size(); ++i) {
            EXPECT_NEAR(feet[i].x, row.feet[i].x, 1e-9) << i;
            EXPECT_NEAR(feet[i].y, row.feet[i].y, 1e-9) << i;
        }
        // Per palm a shadow and a contact shadow; per object a shadow and the object.
        EXPECT_EQ(sprites.size(), 3 * row.feet.size() + 2 * row.objects);
        // Every shadow comes before every object and palm.
        bool seenUpright = false;
        for (const LandSprite &sprite : sprites) {
            const bool shadow = sprite.sprite.pose[3] == 2;
            // Tested before the flag is updated: once an object or palm has been seen, any later
            // shadow fails.
            EXPECT_FALSE(shadow && seenUpright);
            seenUpright = seenUpright || !shadow;
        }
    }
}

TEST(BeachPlacement, ReefsInOpenWater) {
    const auto reefs = placeReefs(stateWith({}), water);
    // An assertion rather than an expectation, since reefs[0] is read next.
    ASSERT_EQ(reefs.size(), 12u) << "a whole display of water holds all twelve";
    expectNear(reefs[0].bounds, {228.3070336, 433.2566266, 123.0152489, 123.0152489}, "reef 0 bounds");
    expectNear(reefs[0].texCoords, {0, 0.3, 0.25, 0.1}, "reef 0 is tile 12");
    expectNear(reefs[0].pose, {0.9955894, -0.0938173, 1, 6.1602553}, "reef 0 pose");
    // With j below i each pair is compared once, 66 pairs for twelve reefs.
    for (std::size_t i = 0; i < reefs.size(); ++i)
        for (std::size_t j = 0; j < i; ++j) {
            const double apart = std::hypot(reefs[i].bounds[0] - reefs[j].bounds[0], reefs[i].bounds[1] - reefs[j].bounds[1]);
            // The gap grows with both widths: two reefs 100 wide must be more than 32 + 0.43 × 200
            // = 118 apart. The small slack allows for the float bounds.
            EXPECT_GT(apart, 32 + 0.43 * (reefs[i].bounds[2] + reefs[j].bounds[2]) - 1e-3) << i << " and " << j;
        }

    EXPECT_TRUE(placeReefs(stateWith({}), land).empty()) << "no open water, no reefs";
    // The same seed must give bit-equal bounds, so this comparison needs no tolerance.
    const auto again = placeReefs(stateWith({}), water);
    const auto other = placeReefs(stateWith({}, {}, 7), water);
    EXPECT_EQ(again[0].bounds, reefs[0].bounds) << "the same seed places the same reefs";
    EXPECT_NE(other[0].bounds, reefs[0].bounds) << "another seed moves them";
}

TEST(BeachMotion, YachtHeadingFramesAndCrossfade) {
    struct Row {
        const char *name;
        double heading;
        std::array<double, 4> texCoords;
        // The corner of the next frame in the atlas, then the weight with which it is blended in.
        std::array<double, 3> crossfade;
    };
    const double turn = 2 * M_PI;
    // A turn has 64 frames, eight to a row, starting at v 0.6. Frame n sits at u = (n mod 8) ×
    // 0.125 and v = 0.6 + (n / 8, cut to an integer) × 0.05, so frame 16 is at (0, 0.7) and frame
    // 63 at (0.875, 0.95).
    const Row rows[] = {
        {"heading 0: frame 0, no blend", 0, {0, 0.6, 0.125, 0.05}, {0.125, 0.6, 0}},
        {"63.5 / 64 of a turn: frame 63 half-way into frame 0", turn * 63.5 / 64, {0.875, 0.95, 0.125, 0.05},
         {0, 0.6, 0.5}},
        {"a quarter turn: frame 16", turn / 4, {0, 0.7, 0.125, 0.05}, {0.125, 0.7, 0}},
        {"negative headings wrap: −π/2 is frame 48", -M_PI / 2, {0, 0.9, 0.125, 0.05}, {0.125, 0.9, 0}},
        {"whole turns more wrap away: frame 8 starts the second row", turn * 3 + turn * 8.25 / 64,
         {0, 0.65, 0.125, 0.05}, {0.125, 0.65, 0.25}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const BeachSprite yacht = BeachArtwork::yacht({100, 200}, 106, row.heading);
        expectNear(yacht.texCoords, row.texCoords, "frame");
        EXPECT_NEAR(yacht.crossfade[0], row.crossfade[0], 1e-6);
        EXPECT_NEAR(yacht.crossfade[1], row.crossfade[1], 1e-6);
        EXPECT_NEAR(yacht.crossfade[2], row.crossfade[2], 1e-6);
        expectNear(yacht.bounds, {100, 200, 106, 106}, "bounds");
        // The pose is unturned for every heading, because the chosen frame alone shows the
        // direction.
        expectNear(yacht.pose, {1, 0, 1, 3}, "pose");
    }
}

TEST(BeachMotion, MovementClockRunsNineSecondsInEighteen) {
    // Each period of 18 seconds advances the clock by nine and then holds it. At 40, two periods
    // give 18 and the remaining 4 make 22. Negative times follow the same pattern: −10 is 8
    // seconds into the period that starts at −18, so −9 + 8 = −1.
    const std::pair<double, double> rows[] = {{0, 0},   {4.5, 4.5}, {9, 9},      {12, 9},     {18, 9},
                                              {20, 11}, {27, 18},   {40, 22},    {-1, 0},     {-10, -1}};
    for (const auto &[x, expected] : rows)
        EXPECT_DOUBLE_EQ(movementClock(x), expected) << x;
}

TEST(BeachMotion, WakeFollowsRecentMovement) {
    struct Row {
        const char *name;
        double time;
        std::optional<double> opacity;
    };
    // The values fit 0.29 times the share of the last 0.6 s spent moving. At 18.3 the boat has
    // moved for 0.3 s since the hold ended at 18, which gives half, 0.145.
    const Row rows[] = {
        {"moving for more than 0.6 s", 5, 0.29},
        {"standing still for 0.6 s or more", 12, std::nullopt},
        {"started moving 0.3 s ago", 18.3, 0.145},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Made anew for each row, so nothing a call leaves in the travellers can reach the next
        // row's time.
        BeachTravelers travelers = makeTravelers(139712);
        const SceneState state = stateWith({}, {{"kayaks", 1}, {"birds", 0}});
        const auto sprites = movingArtwork(travelers, state, {water, water, 1}, row.time);
        std::optional<double> wake;
        // The wake is known by its material 0 and its tile 7, at column 3 of row 1; its opacity is
        // the third number of the pose.
        for (const BeachSprite &sprite : sprites)
            if (sprite.pose[3] == 0 && sprite.texCoords[0] == 0.75f && sprite.texCoords[1] == 0.1f)
                wake = sprite.pose[2];
        ASSERT_EQ(wake.has_value(), row.opacity.has_value());
        if (wake) {
            EXPECT_NEAR(*wake, *row.opacity, 1e-6);
        }
    }
}

TEST(BeachMotion, CountsComeFromTheStateAndAreClamped) {
    struct Row {
        const char *name;
        std::map<std::string, double> parameters;
        // A gull count of −1 means that only the upper limit maxBirds is checked.
        int yachts, gulls;
    };
    // The 1e300 and NAN rows matter because converting such a double straight to an integer is
    // undefined in C++, so the counts must be limited before they are cut.
    const Row rows[] = {
        {"defaults: one yacht, three gulls of which bird 1 is away at time 0", {}, 1, 2},
        {"\"kayaks\" 0 and \"birds\" 0", {{"kayaks", 0}, {"birds", 0}}, 0, 0},
        {"fractions are cut to their integer part", {{"kayaks", 2.9}, {"birds", 1.5}}, 2, 1},
        {"too many yachts stop at the four travellers", {{"kayaks", 99}, {"birds", 0}}, 4, 0},
        {"a huge count of gulls stops at the control's maximum", {{"kayaks", 0}, {"birds", 1e300}}, 0, -1},
        {"negative and not-a-number counts give none", {{"kayaks", -3}, {"birds", NAN}}, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        BeachTravelers travelers = makeTravelers(0);
        const auto sprites = movingArtwork(travelers, stateWith({}, row.parameters, 0), {water, water, 1}, 0);
        int yachts = 0, gulls = 0;
        for (const BeachSprite &sprite : sprites) {
            // Yachts and gulls share material 3 and differ only by atlas row: yacht frames start
            // at v 0.6. Gull shadows have material 4 and are not counted.
            yachts += sprite.pose[3] == 3 && sprite.texCoords[1] >= 0.6f;
            gulls += sprite.pose[3] == 3 && sprite.texCoords[1] < 0.6f;
        }
        EXPECT_EQ(yachts, row.yachts);
        if (row.gulls >= 0)
            EXPECT_EQ(gulls, row.gulls);
        else
            EXPECT_LE(gulls, maxBirds);
    }
}

TEST(BeachMotion, FirstGullAtTimeZero) {
    // Seed 0, bird 0, t = 0: θ = φ = −π/2 and ψ = 0, so the bird is at (w/2, h/2 + 0.41 h) heading +x,
    // gliding on flap frame 0 (tile 6) with frame 1 (tile 11) next at weight 0.
    const auto sprites = gulls(stateWith({}, {{"birds", 1}}, 0), 0);
    ASSERT_EQ(sprites.size(), 2u);
    expectNear(sprites[1].bounds, {450, 450 + 0.41 * 900, 43, 43}, "bird bounds");
    expectNear(sprites[1].texCoords, {0.5, 0.1, 0.25, 0.1}, "tile 6");
    expectNear(sprites[1].pose, {1, 0, 1, 3}, "bird pose");
    expectNear(sprites[1].crossfade, {0.75, 0.2, 0, 0}, "tile 11 next");
    expectNear(sprites[0].bounds, {462, 450 + 0.41 * 900 + 15, 43, 43}, "shadow bounds");
    expectNear(sprites[0].pose, {1, 0, 0.15, 4}, "shadow pose");
}

TEST(BeachMotion, TravellersKeepOffTheCoastDuringAMorph) {
    // The manta and yachts find no clear water while either field is land under them.
    BeachTravelers travelers = makeTravelers(5);
    // Gulls are switched off because gulls() takes no field: they would fly over land too and
    // spoil the check for an empty result.
    const SceneState state = stateWith({}, {{"kayaks", 4}, {"birds", 0}});
    // At a morph of 0.5 both fields count, so the land one is enough to keep everything out.
    EXPECT_TRUE(movingArtwork(travelers, state, {land, water, 0.5}, 1).empty());
    // Goes on with the same travellers at a later time. At 1 only the second field, all water,
    // still counts.
    EXPECT_FALSE(movingArtwork(travelers, state, {land, water, 1}, 2).empty()) << "after the morph they enter";
}
