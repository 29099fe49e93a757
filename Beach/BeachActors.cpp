/*
 * Turns the scene state, a distance field and the scene time into lists of sprites, each with a
 * centre, an atlas rectangle and a pose. Still things are placed by trying candidate spots and
 * dropping those that fail: land spots need a negative field distance, reefs a positive one.
 * Moving things are posed from the time. The manta and yachts keep their state in the
 * BeachTravelers that makeTravelers fills and movingArtwork steps, while gulls are computed afresh
 * from time alone. Order within each list is drawing order, so later sprites cover earlier ones.
 */
#include "Beach/BeachActors.hpp"

#include <algorithm>
#include <cmath>

namespace veltrane::beach {
namespace {

constexpr double pi = M_PI;

// CGRect-style containment: the minimum edges belong to the rectangle, the maximum ones do not.
bool contains(const Rect &rect, Point p) {
    // Standardizing first makes a rectangle with a negative width or height behave like its
    // positive twin. A NaN coordinate fails every comparison and so counts as outside.
    const Rect r = rect.standardized();
    return p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY();
}

Rect grown(const Rect &rect, double dx, double dy) {
    const Rect r = rect.standardized();
    return {{r.origin.x - dx, r.origin.y - dy}, {r.size.width + 2 * dx, r.size.height + 2 * dy}};
}

double distanceBetween(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The pose holds the cosine and sine of the rotation, the opacity and the material code, in that
// order. The crossfade keeps its default unless the caller sets it.
BeachSprite sprite(std::array<float, 4> bounds, std::array<float, 4> texCoords, std::array<float, 4> pose) {
    BeachSprite s;
    s.bounds = bounds;
    s.texCoords = texCoords;
    s.pose = pose;
    return s;
}

std::array<float, 4> box(double x, double y, double width, double height) {
    return {float(x), float(y), float(width), float(height)};
}

// A place where a palm may grow, not yet checked against the icons, the coast or other palms. The
// span is the side of its square sprite.
struct PalmSpot {
    Point foot;
    double span;
    int tile;
    bool leansLeft;
};

struct ReefRow {
    int tile;
    double size; // units
    double shade;
};
constexpr ReefRow reefTable[] = {{12, 159, 0.17}, {13, 147, 0.47}, {14, 112, 0.53},
                                 {15, 100, 0.65}, {16, 80, 0.59},  {17, 73, 0.30}};

// The wing beat in playing order, as atlas tiles. The first one is also the gliding pose, and
// gulls() relies on there being six.
constexpr int flapFrames[] = {6, 11, 19, 20, 21, 22};
constexpr double gullSizes[] = {43, 39, 36};

double frac(double x) { return x - std::floor(x); }

} // namespace

// A 2560 × 1440 scene gives 1.6, so a length of 10 units becomes 16 points.
double sceneUnit(Size size) { return std::min(size.width, size.height) / 900; }

std::array<float, 4> tile(int k) { return {0.25f * float(k % 4), 0.1f * float(k / 4), 0.25f, 0.1f}; }

int kind(int tile) {
    if (tile >= 0 && tile <= 2)
        return 1;
    if ((tile >= 3 && tile <= 6) || tile == 11 || (tile >= 19 && tile <= 22))
        return 3;
    return 0;
}

// Tiles 9 and 10 are the shadows of palm tiles 0 and 1, and 18 is the contact shadow. Other tiles,
// the gull frames among them, get 4.
int shadowKind(int tile) { return (tile >= 0 && tile <= 2) || tile == 9 || tile == 10 || tile == 18 ? 2 : 4; }

std::vector<LandSprite> placeLand(const SceneState &state, const BeachField &field) {
    const double w = state.size.width, h = state.size.height;
    const double u = sceneUnit(state.size);
    const Rect display{{0, 0}, {w, h}};
    // Only the first 40 icons offer spots for palms, but clearOfIcons below still tests against
    // every icon.
    const std::size_t considered = std::min<std::size_t>(state.icons.size(), 40);

    std::vector<PalmSpot> candidates;
    for (std::size_t i = 0; i < considered; ++i) {
        const Rect bounds = state.icons[i].bounds.standardized();
        // The candidates lie on the edges of this enlarged rectangle, 28 units beside and 22 above
        // the icon. Both must stay larger than the 21-unit margin tested below, or an icon would
        // reject its own palms.
        const Rect r = grown(bounds, 28 * u, 22 * u);
        // An icon 60 points wide gives a span of 60u for the left palm and 49.2u for the other
        // two.
        const double s = std::clamp(bounds.size.width, 54.0, 78.0) * u;
        const double midX = r.origin.x + r.size.width / 2, midY = r.origin.y + r.size.height / 2;
        candidates.push_back({{r.minX(), midY}, s, 0, true});
        candidates.push_back({{r.maxX(), midY}, 0.82 * s, 1, false});
        candidates.push_back({{midX, r.minY()}, 0.82 * s, 1, true});
    }
    const auto clearOfIcons = [&](Point p, double margin) {
        return std::none_of(state.icons.begin(), state.icons.end(),
                            [&](const IconPlacement &icon) { return contains(grown(icon.bounds, margin, margin), p); });
    };

    std::vector<LandSprite> shadows, objects, palms;
    std::vector<Point> feet;
    const int limit = countParameter(state, "palms", 7, maxPalms);
    for (const PalmSpot &spot : candidates) {
        // Spots are taken first come, first served, so when the limit is reached the earlier icons
        // have their palms and the later ones go without.
        if (int(feet.size()) >= limit)
            break;
        const Point f = spot.foot;
        // The foot must be on the display and more than 9 units inland. The negated comparison
        // also turns down a NaN distance.
        if (!contains(display, f) || !clearOfIcons(f, 21 * u) || !(field.distance(f, state.size) < -9 * u))
            continue;
        if (std::any_of(feet.begin(), feet.end(), [&](Point other) { return !(distanceBetween(f, other) > 42 * u); }))
            continue;
        feet.push_back(f);

        const double span = spot.span;
        // A palm leaning left is mirrored by starting at its cell's right edge and reading
        // backwards: tile 1 starts at 0.5 with width −0.25. The sign sx moves the sprite's centre
        // to the matching side.
        const double sigma = spot.leansLeft ? 1 : 0, sx = spot.leansLeft ? -1 : 1;
        // The foot is not at the picture's centre, so the sprite is shifted by a share of its span
        // that puts the trunk's base on the foot. These shares belong to the artwork of each tile.
        const double dx = spot.tile == 0 ? 0.138 * span * sx : 0.106 * span * sx;
        const double dy = spot.tile == 0 ? -0.437 * span : -0.411 * span;
        const auto mirrored = [&](int k) -> std::array<float, 4> {
            return {float((k % 4 + sigma) * 0.25), float(0.1 * (k / 4)), spot.leansLeft ? -0.25f : 0.25f, 0.1f};
        };
        const LandSprite palm{sprite(box(f.x + dx, f.y + dy, span, span), mirrored(spot.tile),
                                     {1, 0, 1, float(kind(spot.tile))}),
                              f};
        // The palm reflected below its foot and turned by −0.74 radians about it.
        const double a = 0.93 * dx, b = -0.68 * 0.93 * dy, cs = std::cos(0.74), sn = std::sin(0.74);
        // With a span of 60 and tile 0 leaning left, dx is −8.28 and dy −26.22, so a is −7.70 and
        // b 16.58. Turned, the centre lies about 5.5 right of the foot and 17.4 below it. The pose
        // carries the same angle, and the negative height flips the picture.
        const LandSprite shadow{sprite(box(f.x + a * cs + b * sn, f.y - a * sn + b * cs, 0.93 * span,
                                           -0.68 * 0.93 * span),
                                       mirrored(spot.tile + 9),
                                       {float(cs), float(-sn), 0.25f, float(shadowKind(spot.tile + 9))}),
                                f};
        const LandSprite contact{sprite(box(f.x, f.y - 0.013 * span, 0.27 * span, 0.27 * span), tile(18),
                                        {1, 0, 0.43f, 2}),
                                 f};
        shadows.push_back(shadow);
        shadows.push_back(contact);
        palms.push_back(palm);
    }

    // Objects come after the palms so that they can give way to the feet already taken.
    for (std::size_t i = 0; i < std::min<std::size_t>(considered, 6); ++i) {
        const Rect bounds = state.icons[i].bounds.standardized();
        // The spot is 19 units below the icon, just beyond the 14-unit margin that clearOfIcons
        // applies to the same icon.
        const Point p{bounds.origin.x + bounds.size.width / 2, bounds.maxY() + 19 * u};
        if (!contains(display, p) || !clearOfIcons(p, 14 * u) || !(field.distance(p, state.size) < -18 * u))
            continue;
        if (std::any_of(feet.begin(), feet.end(), [&](Point foot) { return !(distanceBetween(p, foot) > 29 * u); }))
            continue;
        shadows.push_back({sprite(box(p.x + 2 * u, p.y + 3 * u, 36 * u, 36 * u), tile(2), {1, 0, 0.18f, 2}), p});
        objects.push_back({sprite(box(p.x, p.y, 36 * u, 36 * u), tile(2), {1, 0, 1, 1}), p});
    }

    // Shadows go first so that none darkens a neighbouring palm or object; palms go last and cover
    // the objects.
    std::vector<LandSprite> land = std::move(shadows);
    land.insert(land.end(), objects.begin(), objects.end());
    land.insert(land.end(), palms.begin(), palms.end());
    return land;
}

std::vector<BeachSprite> placeReefs(const SceneState &state, const BeachField &field) {
    const double w = state.size.width, h = state.size.height;
    const double u = sceneUnit(state.size);
    struct Placed {
        double x, y, size;
    };
    std::vector<Placed> placed;
    std::vector<BeachSprite> reefs;
    for (std::uint32_t i = 0; i < 12; ++i) {
        // The second six reefs reuse the table from its start: reef 7 takes row 1, which is tile
        // 13.
        const ReefRow &row = reefTable[i < 6 ? i : i - 6];
        // Each reef has a random sequence of its own, so the number of attempts one needs does not
        // change another's size, angle or shade. The order of the draws below is part of the
        // picture: swapping two changes every reef.
        SceneRandom random = SceneRandom::indexed(state.seed, i);
        // A draw of 0.5 gives 0.865 of the row's size, so the 159-unit reef becomes about 137.5
        // units.
        const double size = row.size * u * (0.73 + 0.27 * random.next());
        const double angle = random.next() * 0.86 - 0.43;
        const double shade = row.shade + random.next() * 0.2 - 0.1;
        const double inset = 0.76 * size;
        const double minX = inset, maxX = w - inset, minY = inset, maxY = h - inset;
        for (int attempt = 0; attempt < 28; ++attempt) {
            const double x = minX + (maxX - minX) * random.next();
            const double y = minY + (maxY - minY) * random.next();
            // Half the diagonal of a square is about 0.71 of its side, so 0.76 keeps the corners
            // in the water at any rotation, with 43 units to spare.
            if (!(field.distance({x, y}, state.size) > 0.76 * size + 43 * u))
                continue;
            // Reefs of 100u and 80u need their centres more than 32u + 77.4u = 109.4u apart.
            const bool apart = std::all_of(placed.begin(), placed.end(), [&](const Placed &other) {
                return std::hypot(x - other.x, y - other.y) > 32 * u + 0.43 * (size + other.size);
            });
            if (!apart)
                continue;
            placed.push_back({x, y, size});
            // The shade travels as the fraction of the material code. With draws between 0 and 1
            // it stays from 0.07 to 0.75, so the whole part remains 6.
            reefs.push_back(sprite(box(x, y, size, size), tile(row.tile),
                                   {float(std::cos(angle)), float(std::sin(angle)), 1, float(6 + shade)}));
            // One placement per reef. When all 28 attempts fail, the reef is left out and the list
            // is shorter.
            break;
        }
    }
    return reefs;
}

BeachTravelers makeTravelers(std::uint32_t seed) {
    // The last argument is the random offset; it differs for every traveller, so that they do not
    // share a sequence.
    const auto make = [seed](Point home, double speed, ClosedRange reach, std::uint32_t offset) {
        WaterTraveler traveler;
        traveler.home = home;
        traveler.speed = speed;
        traveler.reach = reach;
        traveler.rest = {0, 0};
        traveler.turnRate = 1.35;
        traveler.random = SceneRandom::offset(seed, offset);
        return traveler;
    };
    return {{make({0.286, 0.445}, 11, {100, 285}, 97), make({0.73, 0.36}, 11, {100, 285}, 194),
             make({0.47, 0.55}, 11, {100, 285}, 291), make({0.81, 0.75}, 11, {100, 285}, 388)},
            make({0.5, 0.59}, 14, {64, 148}, 421)};
}

double movementClock(double x) {
    // Whole periods count 9 seconds each: 25 gives 9 + 7 = 16, and 30 gives 9 + 9 = 18. Rounding
    // down keeps the clock continuous below zero too, where −0.6 gives 0.
    const double period = std::floor(x / 18);
    return 9 * period + std::min(x - 18 * period, 9.0);
}

BeachSprite BeachArtwork::yacht(Point centre, double span, double heading) {
    const double a = frac(heading / (2 * pi)) * 64;
    // A tiny negative heading can round up to exactly 64, which the remainder brings back to frame
    // 0. A heading that is not finite also shows frame 0, since converting it to int would be
    // undefined.
    const int f = std::isfinite(a) ? int(a) % 64 : 0;
    const int n = (f + 1) % 64;
    const auto frame = [](int k) -> std::array<float, 4> {
        return {0.125f * float(k % 8), float(0.6 + 0.05 * (k / 8)), 0.125f, 0.05f};
    };
    // The pose is unrotated because the frame itself already shows the heading. One radian gives a
    // = 10.19: frame 10, with frame 11 blended in at 0.19.
    BeachSprite s = sprite(box(centre.x, centre.y, span, span), frame(f), {1, 0, 1, 3});
    const auto next = frame(n);
    s.crossfade = {next[0], next[1], std::isfinite(a) ? float(frac(a)) : 0.0f, 0};
    return s;
}

std::vector<BeachSprite> gulls(const SceneState &state, double t) {
    const double w = state.size.width, h = state.size.height;
    const double u = sceneUnit(state.size);
    const int count = countParameter(state, "birds", 3, maxBirds);
    const double q = double(state.seed % 71) * 0.036;
    const double bigA = w / 2 + 64 * u, bigB = 0.41 * h;
    std::vector<BeachSprite> sprites;
    for (int i = 0; i < count; ++i) {
        const double omega = 0.087 + 0.004 * i;
        const double phi = q + 2.4 * i - pi / 2;
        // Time to fly half an orbit, which is one crossing of the scene. Each gull flies for this
        // long and then stays away for as long.
        const double half = pi / omega;
        const double x0 = phi / omega;
        // Chosen so that flown(start) equals x0, which makes theta a multiple of π whenever a gull
        // leaves or returns. There x is 64 units beyond a side edge, so it vanishes and reappears
        // out of sight.
        const double start = x0 + half * std::floor(x0 / half);
        // The extra half period makes odd gulls start away while even ones start in view.
        const double p = t + (i % 2 == 1 ? half : 0) + start;
        if (p - 2 * half * std::floor(p / (2 * half)) >= half)
            continue; // away during this half period
        // Seconds spent flying up to x; the count stands still while the gull is away, so it comes
        // back where it left.
        const auto flown = [half](double x) {
            const double periods = std::floor(x / (2 * half));
            return half * periods + std::min(half, x - 2 * half * periods);
        };
        const double theta = phi + omega * (flown(p) - flown(start));
        const double omega2 = 0.112 + 0.003 * i;
        // Flying time since the start, so the vertical swing pauses together with the horizontal
        // one.
        const double tau = (theta - phi) / omega;
        const double psi = 1.73 * i + 0.7 * q + omega2 * tau;
        const double x = w / 2 + bigA * std::cos(theta), y = h / 2 + bigB * std::cos(psi);
        // The direction of the velocity, from the time derivatives of y and x above. Changing
        // either path means changing this line as well.
        const double heading = std::atan2(-bigB * omega2 * std::sin(psi), -bigA * omega * std::sin(theta));

        const double l = std::fmod(t + 0.71 * i, 3.7);
        // Two beats of 0.48 seconds open every 3.7 seconds, then the gull glides on the first
        // frame. At l = 0.6, e is 1.5: tile 11 with tile 19 blended in by half.
        const double e = l < 0.96 ? frac(l / 0.48) * 6 : 0;
        const int j = std::clamp(int(e), 0, 5);
        const int frame = flapFrames[j], next = flapFrames[(j + 1) % 6];
        const double size = u * gullSizes[i % 3];
        const auto nextTile = tile(next);
        const std::array<float, 4> crossfade{nextTile[0], nextTile[1], float(e - j), 0};
        const float c = float(std::cos(heading)), s = float(std::sin(heading));
        BeachSprite shadow = sprite(box(x + 12 * u, y + 15 * u, size, size), tile(frame),
                                    {c, s, 0.15f, float(shadowKind(frame))});
        shadow.crossfade = crossfade;
        BeachSprite bird = sprite(box(x, y, size, size), tile(frame), {c, s, 1, float(kind(frame))});
        bird.crossfade = crossfade;
        sprites.push_back(shadow);
        sprites.push_back(bird);
    }
    return sprites;
}

std::vector<BeachSprite> movingArtwork(BeachTravelers &travelers, const SceneState &state, const Coast &coast,
                                       double t) {
    const Size size = state.size;
    const double u = sceneUnit(size);
    // Makes the test for where a traveller may be: inside the scene and in the water by the
    // margin. While the coast is still morphing, the spot must be clear in both fields. The margin
    // is captured by value because the test outlives this call.
    const auto clear = [&](double margin) {
        return [&coast, size, margin](Point p) {
            const Rect inner{{margin, margin}, {size.width - 2 * margin, size.height - 2 * margin}};
            return contains(inner, p) && coast.field.distance(p, size) >= margin &&
                   (coast.blend >= 1 || coast.first.distance(p, size) >= margin);
        };
    };
    std::vector<BeachSprite> sprites;

    // The clock is shifted by half its period, so the manta rests while the first yacht moves and
    // the other way round. Subtracting 9 makes it start from 0.
    if (const auto pose = travelers.manta.advance(t, size, u, {}, std::nullopt, movementClock(t + 9) - 9,
                                                   clear(60 * u))) {
        sprites.push_back(sprite(box(pose->position.x, pose->position.y, 96 * u, 96 * u), tile(5),
                                 {float(std::cos(pose->heading)), float(std::sin(pose->heading)), 0.88f, 5.16f}));
    }

    // The count may not exceed the size of the yachts array, so raising maxYachts means enlarging
    // that array too.
    const int yachts = countParameter(state, "kayaks", 1, maxYachts);
    for (int i = 0; i < yachts; ++i) {
        const double offset = 3.5 * i;
        // Offsets of 3.5 seconds stagger the yachts' rests; subtracting the clock at the offset
        // lets each start from 0. The second yacht moves until t = 5.5 and rests until 14.5.
        const auto pose = travelers.yachts[std::size_t(i)].advance(
            t, size, u, {}, std::nullopt, movementClock(t + offset) - movementClock(offset), clear(94 * u));
        if (!pose)
            continue;
        const double heading = pose->heading;
        const BeachSprite y = BeachArtwork::yacht(pose->position, 106 * u, heading);
        BeachSprite reflection = y;
        // The copy keeps the yacht's frame and crossfade, so the reflection turns with it. It is
        // set 3 units lower and flipped by its negative height.
        reflection.bounds[1] += float(3 * u);
        reflection.bounds[3] = -reflection.bounds[3];
        reflection.pose = {1, 0, 0.32f, 5.32f};
        sprites.push_back(reflection);
        // The share of the last 0.6 seconds spent moving, which fades the wake in and out. For the
        // first yacht at t = 9.3 it is (9 − 8.7) / 0.6 = 0.5, an opacity of 0.145.
        const double moving = (movementClock(t + offset) - movementClock(t - 0.6 + offset)) / 0.6;
        const double opacity = 0.29 * std::min(moving, 1.0);
        if (opacity > 0)
            sprites.push_back(sprite(box(pose->position.x - 34 * u * std::cos(heading),
                                         pose->position.y - 34 * u * std::sin(heading), 94 * u, 94 * u),
                                     tile(7),
                                     {float(std::cos(heading)), float(std::sin(heading)), float(opacity), 0}));
        sprites.push_back(y);
    }

    // Gulls come last so that they and their shadows pass over everything on the water.
    const auto birds = gulls(state, t);
    sprites.insert(sprites.end(), birds.begin(), birds.end());
    return sprites;
}

} // namespace veltrane::beach
