// Draws the Forest's pictures at build time into the folder given on the command line:
//   ForestTrees.png        the tree atlas: nine plants, each inside its crop rectangle with a transparent
//                          margin so the blurred copy (canopy shadows) is never cut at a crop edge
//   ForestFoxRest.png      the resting fox: side, toward, away (3 × 1 frames)
//   Forest<Animal>.png     six side-view frames (3 × 2) for Rabbit, Fox, Squirrel, Songbird
//   Forest<Animal>Angles.png  3 × 4: upper two rows approaching, lower two rows going away
//   Forest<Animal>Front.png   3 × 2 approaching frames (Rabbit, Fox, Squirrel)
//   Thumbnail.png          the scene's thumbnail
// Every choice comes from fixed seeds, so each build draws the same pixels. Light falls from the upper
// left; each animal stands with its feet where the scene expects them (foot fractions of the frame).

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr double pi = 3.14159265358979323846;

struct Colour {
    double r, g, b, a = 1;
};

// Splits 0xRRGGBB into channels from 0 to 1: 0x4e3427 gives 78/255, 52/255 and 39/255, about 0.31,
// 0.20 and 0.15. Bits above the lowest 24 are masked off, so alpha has to come through `a`.
Colour hex(std::uint32_t rgb, double a = 1) {
    return {((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0, (rgb & 255) / 255.0, a};
}
// Blends straight (not premultiplied) channels, alpha included. `t` is not clamped: 0 gives `x`, 1
// gives `y`, and a value outside that range would overshoot, so callers keep it within 0 … 1.
Colour mix(Colour x, Colour y, double t) {
    return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
}
// Replaces the alpha rather than multiplying it, so the colour's earlier opacity is lost.
Colour withAlpha(Colour c, double a) { return {c.r, c.g, c.b, a}; }

void setColour(cairo_t *cr, Colour c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// The generator's own fixed-seed random numbers (independent of any library's distributions).
struct ArtRandom {
    // The whole state is one 32-bit word that wraps on overflow, which unsigned arithmetic
    // defines, so a seed gives the same sequence on every platform.
    std::uint32_t state;
    double next() {
        state = state * 1664525u + 1013904223u;
        // Keeps the upper 24 bits, because the low bits of such a generator repeat after short
        // periods. Dividing by 2^24 gives 0 ≤ result < 1, so a caller may scale it straight to an
        // array index.
        return double(state >> 8) / 16777216.0;
    }
    // Takes exactly one number per call. Since the pictures depend on the sequence, adding,
    // removing or reordering calls changes everything drawn later from the same generator.
    double in(double lo, double hi) { return lo + (hi - lo) * next(); }
};

// A soft-shaded round blob: lit toward the upper left, darker toward its rim.
void blob(cairo_t *cr, double x, double y, double r, Colour base, Colour light) {
    // The small inner circle sits up and to the left, about 0.53 r from the centre, and so lies
    // inside the outer circle, which lets the gradient cover the whole disc. The outer circle is
    // 5% larger than the disc, so the edge stops just short of the full rim colour.
    cairo_pattern_t *gradient = cairo_pattern_create_radial(x - 0.35 * r, y - 0.4 * r, 0.05 * r, x, y, r * 1.05);
    cairo_pattern_add_color_stop_rgba(gradient, 0, light.r, light.g, light.b, light.a);
    cairo_pattern_add_color_stop_rgba(gradient, 0.55, base.r, base.g, base.b, base.a);
    // The rim goes a quarter of the way to a dark green but is given the base's alpha below. The
    // mixed alpha would make a translucent blob denser at its edge: with base alpha 0.45 it would
    // be 0.45 + 0.25 × 0.55 = 0.59.
    Colour rim = mix(base, hex(0x0b1f16), 0.25);
    cairo_pattern_add_color_stop_rgba(gradient, 1, rim.r, rim.g, rim.b, base.a);
    cairo_set_source(cr, gradient);
    cairo_arc(cr, x, y, r, 0, 2 * pi);
    cairo_fill(cr);
    // The context holds its own reference from cairo_set_source, so this drops just the one made
    // here.
    cairo_pattern_destroy(gradient);
}

// Adds a path and paints nothing. The points are transformed as they are added and the path is not
// part of what cairo_restore brings back, so the ellipse survives while later strokes keep an
// undistorted pen. Both radii must be nonzero, as a zero scale puts the context into an error
// state. An unfinished path would be joined to the ellipse by a line.
void ellipse(cairo_t *cr, double x, double y, double rx, double ry, double angle = 0) {
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, angle);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, 0, 2 * pi);
    cairo_restore(cr);
}

// Leaves an empty path, since cairo_fill consumes it, but also leaves `c` as the current source:
// code that strokes or fills afterwards has to set its own colour.
void fillEllipse(cairo_t *cr, double x, double y, double rx, double ry, double angle, Colour c) {
    ellipse(cr, x, y, rx, ry, angle);
    setColour(cr, c);
    cairo_fill(cr);
}

// --- Plants -------------------------------------------------------------------------------------------

struct Box {
    double x, y, w, h; // the drawable area; the plant's foot is at the bottom centre
};

// Four tones from dark to bright. The plants' palettes fill them by position, so the order of the
// fields matters.
struct Foliage {
    Colour shadow, base, light, highlight;
};

// The foot is 1.5 × `width` across and the sides curve in to a rounded tip at (footX, top). Y
// grows downward, so `top` must be less than `footY`. The gradient runs from the lit colour at the
// left to the bark at the right, matching the light used for the leaves.
void trunk(cairo_t *cr, double footX, double footY, double top, double width, Colour bark, Colour lit) {
    cairo_move_to(cr, footX - width * 0.75, footY);
    cairo_curve_to(cr, footX - width * 0.5, footY - (footY - top) * 0.3, footX - width * 0.35, top, footX, top);
    cairo_curve_to(cr, footX + width * 0.35, top, footX + width * 0.5, footY - (footY - top) * 0.3,
                   footX + width * 0.75, footY);
    cairo_close_path(cr);
    cairo_pattern_t *gradient = cairo_pattern_create_linear(footX - width, 0, footX + width, 0);
    cairo_pattern_add_color_stop_rgba(gradient, 0, lit.r, lit.g, lit.b, 1);
    cairo_pattern_add_color_stop_rgba(gradient, 1, bark.r, bark.g, bark.b, 1);
    cairo_set_source(cr, gradient);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);
}

// A broadleaf crown: clusters of leaves inside an ellipse, drawn as a shadowed mass, a lit layer and
// highlights, with speckles of single leaves at the rim.
void crown(cairo_t *cr, ArtRandom &random, double cx, double cy, double rx, double ry, const Foliage &leaves,
           int clusters) {
    // A leaf cluster's centre and radius in pixels, kept so that several passes can go over the
    // same clusters.
    struct Cluster {
        double x, y, r;
    };
    // A crown takes 13 random numbers per cluster, three here and ten for the speckles. Changing
    // `clusters` therefore also changes every plant drawn later in the atlas.
    std::vector<Cluster> all;
    for (int i = 0; i < clusters; ++i) {
        // The square root spreads the centres evenly over the ellipse's area; a plain random
        // radius would crowd them in the middle. A draw of 0.25 gives 0.5 × 0.78 = 0.39 of the
        // half-axes.
        const double angle = random.in(0, 2 * pi), reach = std::sqrt(random.next()) * 0.78;
        const double r = std::min(rx, ry) * random.in(0.3, 0.46);
        all.push_back({cx + std::cos(angle) * rx * reach, cy + std::sin(angle) * ry * reach, r});
    }
    // Lower right first, so the lit upper-left clusters lie on top.
    std::sort(all.begin(), all.end(), [&](const Cluster &a, const Cluster &b) {
        // Sorts by distance along the direction (0.5, 0.8), largest first: a cluster 10 right of
        // and 10 below the centre scores 13 and is painted before one 10 left and 10 above, which
        // scores −13. The strict comparison is what std::sort requires when two scores are equal.
        return (a.y - cy) * 0.8 + (a.x - cx) * 0.5 > (b.y - cy) * 0.8 + (b.x - cx) * 0.5;
    });
    // A solid core behind the clusters, so gaps between their random positions show dark foliage
    // and not transparency.
    fillEllipse(cr, cx + rx * 0.04, cy + ry * 0.06, rx * 0.8, ry * 0.8, 0, leaves.shadow);
    // The shadows are painted for all clusters before any lit cluster; in one shared loop a later
    // cluster's shadow would darken its lit neighbour.
    for (const Cluster &c : all)
        blob(cr, c.x + c.r * 0.12, c.y + c.r * 0.16, c.r * 1.08, leaves.shadow, leaves.shadow);
    for (const Cluster &c : all) {
        // 0.5 at the crown's centre and brighter toward the upper left. A cluster at −0.5 of both
        // half-axes gets 0.5 + 0.2 + 0.3 = 1, and one at +0.5 of both gets 0.
        const double lit = std::clamp(0.5 - ((c.x - cx) / rx * 0.4 + (c.y - cy) / ry * 0.6), 0.0, 1.0);
        blob(cr, c.x, c.y, c.r, mix(leaves.shadow, leaves.base, 0.45 + 0.55 * lit),
             mix(leaves.base, leaves.light, lit));
    }
    for (const Cluster &c : all) {
        // Leaves the lower right without highlights. The sum is in half-axes, so the limit follows
        // the crown's shape and not its size.
        if ((c.x - cx) / rx + (c.y - cy) / ry > 0.1)
            continue;
        // A small translucent blob, moved toward the light within its cluster, so the tone below
        // still shows through.
        blob(cr, c.x - c.r * 0.28, c.y - c.r * 0.32, c.r * 0.42, withAlpha(leaves.light, 0.45),
             withAlpha(leaves.highlight, 0.6));
    }
    // Five single leaves per cluster, in a ring from 0.7 to 0.95 of the half-axes, break up the
    // round outlines. Their light uses the same weights as the clusters, with the angle alone
    // deciding the side.
    for (int i = 0; i < clusters * 5; ++i) {
        const double angle = random.in(0, 2 * pi), reach = random.in(0.7, 0.95);
        const double x = cx + std::cos(angle) * rx * reach, y = cy + std::sin(angle) * ry * reach;
        const double lit = std::clamp(0.5 - (std::cos(angle) * 0.4 + std::sin(angle) * 0.6), 0.0, 1.0);
        fillEllipse(cr, x, y, rx * 0.035, ry * 0.022, angle, withAlpha(mix(leaves.shadow, leaves.light, lit), 0.95));
    }
}

// A conifer: stacked tiers with ragged lower edges, lit on the left.
void conifer(cairo_t *cr, ArtRandom &random, const Box &box, int tiers, double spread, const Foliage &needles,
             Colour bark) {
    // The foot is the bottom centre of the box, the point the other plants are also built from.
    const double footX = box.x + box.w / 2, footY = box.y + box.h;
    trunk(cr, footX, footY, footY - box.h * 0.3, box.w * 0.07, bark, mix(bark, hex(0xc9a27a), 0.35));
    // The needles stop 10% of the box height above the foot, which leaves a piece of trunk in
    // view.
    const double top = box.y, bottom = footY - box.h * 0.1;
    // Tiers go from the bottom up, so each upper tier overlaps the one below it. `f` ends short of
    // 1: with eight tiers the last has f = 0.875.
    for (int i = 0; i < tiers; ++i) {
        const double f = double(i) / tiers; // 0 at the bottom tier
        // Spreads the lower edges over 86% of the needles' height. With eight tiers they are
        // 0.1075 of it apart, much less than a tier's own height, so no trunk shows between tiers.
        const double base = bottom - (bottom - top) * f * 0.86;
        const double apex = top + (bottom - top) * (1 - f) * 0.08 + (i == tiers - 1 ? 0 : (bottom - top) * 0.02);
        // Tiers get shorter going up, and the clamp keeps the last one inside the box. With eight
        // tiers the top one starts 0.2475 of the height below `top` but would be 0.2525 tall, so
        // it ends exactly at `top`.
        const double tierTop = std::max(top, base - (bottom - top) * (0.34 - 0.1 * f));
        // Half the tier's width, narrowing to about a third at the top of an eight-tier tree. The
        // random factor makes the outline slightly uneven.
        const double half = box.w * 0.5 * spread * (1 - 0.78 * f) * random.in(0.92, 1.04);
        (void)apex;
        // Builds the tier's outline without painting it: down the right flank, along the toothed
        // lower edge from right to left and up the left flank. The offset lets the same shape
        // serve as shadow and as tier.
        auto path = [&](double dx, double dy) {
            cairo_move_to(cr, footX + dx, tierTop + dy);
            cairo_curve_to(cr, footX + half * 0.35 + dx, tierTop + (base - tierTop) * 0.4 + dy, footX + half * 0.8 + dx,
                           base - (base - tierTop) * 0.15 + dy, footX + half + dx, base + dy);
            const int teeth = 7;
            // Fifteen points, with t = 7 and t = −7 at the two corners. The descending order
            // continues from where the right flank ended; ascending would make the outline cross
            // itself.
            for (int t = teeth; t >= -teeth; --t) {
                const double x = footX + half * t / teeth + dx;
                // A parabola: nothing at the corners and 12% of the tier's height in the middle,
                // so the edge hangs like a loaded branch.
                const double sag = (1 - std::pow(double(t) / teeth, 2)) * (base - tierTop) * 0.12;
                // Odd points are raised by 8% of the tier's height, which makes the teeth. The bit
                // test also holds for negative odd `t`.
                const double y = base + sag + ((t & 1) ? -(base - tierTop) * 0.08 : 0) + dy;
                cairo_line_to(cr, x, y);
            }
            cairo_curve_to(cr, footX - half * 0.8 + dx, base - (base - tierTop) * 0.15 + dy, footX - half * 0.35 + dx,
                           tierTop + (base - tierTop) * 0.4 + dy, footX + dx, tierTop + dy);
            cairo_close_path(cr);
        };
        // The same outline, moved slightly right and down and painted first, leaves a dark edge
        // beneath the tier.
        path(half * 0.04, (base - tierTop) * 0.08);
        setColour(cr, needles.shadow);
        cairo_fill(cr);
        path(0, 0);
        cairo_pattern_t *gradient = cairo_pattern_create_linear(footX - half, tierTop, footX + half, base);
        // Higher tiers catch more light: the share of the light tone is 0.35 at the bottom and
        // about 0.79 at the top of eight tiers.
        const Colour lit = mix(needles.base, needles.light, 0.35 + 0.5 * f);
        cairo_pattern_add_color_stop_rgba(gradient, 0, lit.r, lit.g, lit.b, 1);
        cairo_pattern_add_color_stop_rgba(gradient, 0.5, needles.base.r, needles.base.g, needles.base.b, 1);
        cairo_pattern_add_color_stop_rgba(gradient, 1, needles.shadow.r, needles.shadow.g, needles.shadow.b, 1);
        cairo_set_source(cr, gradient);
        cairo_fill(cr);
        cairo_pattern_destroy(gradient);
        // Needle strokes catching the light on the left flank.
        cairo_set_line_width(cr, std::max(1.5, box.w * 0.008));
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        for (int n = 0; n < 9; ++n) {
            const double s = random.in(0.1, 0.9);
            // The same `s` moves a stroke outward and downward, so the strokes follow the flank's
            // slope. The second factor sets them in from the edge by differing amounts.
            const double x = footX - half * s * random.in(0.55, 0.95), y = tierTop + (base - tierTop) * (0.35 + 0.55 * s);
            cairo_move_to(cr, x, y);
            cairo_line_to(cr, x - half * 0.12, y + (base - tierTop) * 0.16);
            setColour(cr, withAlpha(needles.highlight, 0.7));
            cairo_stroke(cr);
        }
    }
}

// `crownTop` and `crownBottom` are shares of the box height measured from its top, and
// `widthShare` is the crown's share of the box width. The parts are painted from back to front:
// trunk, branches, bark marks, then the crown.
void broadleaf(cairo_t *cr, ArtRandom &random, const Box &box, double crownTop, double crownBottom, double widthShare,
               const Foliage &leaves, Colour bark, Colour barkLit, int clusters, bool birch = false) {
    const double footX = box.x + box.w / 2, footY = box.y + box.h;
    // Turns the two shares into a centre and a half-height. For the oak, 0.03 and 0.7 of a box 324
    // high put the centre 118 below the box's top, with a half-height of about 109.
    const double cy = box.y + box.h * (crownTop + crownBottom) / 2, ry = box.h * (crownBottom - crownTop) / 2;
    // The trunk reaches up to the crown's centre, where the leaves painted later cover its tip.
    trunk(cr, footX, footY, cy, box.w * 0.075, bark, barkLit);
    // Two branches reaching into the crown.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, box.w * 0.03);
    setColour(cr, bark);
    cairo_move_to(cr, footX, cy + ry * 0.55);
    cairo_curve_to(cr, footX - box.w * 0.05, cy + ry * 0.3, footX - box.w * 0.16, cy + ry * 0.2, footX - box.w * 0.22,
                   cy);
    // A second move starts a new subpath, so one stroke paints both branches.
    cairo_move_to(cr, footX, cy + ry * 0.45);
    cairo_curve_to(cr, footX + box.w * 0.06, cy + ry * 0.2, footX + box.w * 0.14, cy + ry * 0.1, footX + box.w * 0.2,
                   cy - ry * 0.1);
    cairo_stroke(cr);
    // Dark bars across the pale bark. They take random numbers before the crown does, so switching
    // the flag also changes the crown's leaves.
    if (birch) {
        for (int i = 0; i < 7; ++i) {
            // Heights run from 5% to 80% of the way from the foot to the crown's centre.
            const double y = footY - (footY - cy) * random.in(0.05, 0.8);
            setColour(cr, hex(0x2c2a26, 0.85));
            fillEllipse(cr, footX + random.in(-1, 1) * box.w * 0.02, y, box.w * 0.03, box.h * 0.005, 0, hex(0x2c2a26));
        }
    }
    // Comes last so the leaves hide the trunk's tip and the ends of the branches.
    crown(cr, random, footX, cy, box.w * 0.5 * widthShare, ry, leaves, clusters);
}

// Undergrowth: a fern clump with a few round-leaved shoots, or a low flowering shrub.
void fern(cairo_t *cr, ArtRandom &random, const Box &box, const Foliage &leaves) {
    const double footX = box.x + box.w / 2, footY = box.y + box.h;
    // A dark patch beneath the fronds, so that their common root does not show as bare stems.
    fillEllipse(cr, footX, footY - box.h * 0.08, box.w * 0.36, box.h * 0.1, 0, withAlpha(leaves.shadow, 0.9));
    const int fronds = 13;
    for (int i = 0; i < fronds; ++i) {
        // Taking the middle of each of the 13 slots keeps the fan symmetric: the first frond gets
        // −0.92, the seventh 0 and the last 0.92.
        const double spread = (i + 0.5) / fronds * 2 - 1; // −1 … 1
        // −pi / 2 points straight up because y grows downward. The outermost fronds lean about
        // 1.15 radians to either side, before the small random turn.
        const double angle = -pi / 2 + spread * 1.25 + random.in(-0.08, 0.08);
        // Fronds at the sides are shorter, and the droop below lowers their tips, which gives the
        // clump a domed outline.
        const double length = box.h * random.in(0.72, 0.95) * (1 - 0.25 * std::abs(spread));
        const double droop = box.h * 0.2 * std::abs(spread);
        const double ex = footX + std::cos(angle) * length, ey = footY - box.h * 0.06 + std::sin(angle) * length + droop;
        // The control point of the frond's curve. It stays closer to the foot than the tip and
        // carries no droop, so the frond rises first and then bends over.
        const double mx = footX + std::cos(angle) * length * 0.55, my = footY + std::sin(angle) * length * 0.62;
        const double lit = std::clamp(0.55 - spread * 0.45, 0.0, 1.0);
        const Colour colour = mix(leaves.base, leaves.light, lit);
        // Places leaflets along the quadratic curve from the foot through the control point to the
        // tip. `s` runs from 1/13 to 12/13, leaving both ends free.
        for (int k = 1; k <= 12; ++k) {
            const double s = k / 13.0;
            const double x = (1 - s) * (1 - s) * footX + 2 * (1 - s) * s * mx + s * s * ex;
            const double y = (1 - s) * (1 - s) * (footY - box.h * 0.05) + 2 * (1 - s) * s * my + s * s * ey;
            // Leaflets shrink toward the tip, down to about 35% of the full size at the last pair.
            const double leaf = box.w * 0.05 * (1 - s * 0.7);
            // The direction from foot to tip, used for every leaflet of the frond in place of the
            // curve's local direction.
            const double tangent = std::atan2(ey - footY, ex - footX);
            // One leaflet on each side of the stem, offset at a right angle to it. The second gets
            // a darker mix, which separates the two rows.
            fillEllipse(cr, x + std::cos(tangent + pi / 2) * leaf * 0.6, y + std::sin(tangent + pi / 2) * leaf * 0.6,
                        leaf, leaf * 0.35, tangent + pi / 2 - 0.5, colour);
            fillEllipse(cr, x - std::cos(tangent + pi / 2) * leaf * 0.6, y - std::sin(tangent + pi / 2) * leaf * 0.6,
                        leaf, leaf * 0.35, tangent - pi / 2 + 0.5, mix(colour, leaves.shadow, 0.3));
        }
        cairo_set_line_width(cr, box.w * 0.008);
        cairo_move_to(cr, footX, footY - box.h * 0.05);
        // Cairo's curves are cubic, so the one control point is given twice; the stem roughly
        // follows the leaflets' quadratic curve. It is stroked after them and so lies on top.
        cairo_curve_to(cr, mx, my, mx, my, ex, ey);
        setColour(cr, mix(leaves.shadow, leaves.base, 0.5));
        cairo_stroke(cr);
    }
}

void shrub(cairo_t *cr, ArtRandom &random, const Box &box, const Foliage &leaves) {
    const double footX = box.x + box.w / 2, footY = box.y + box.h;
    // The crown's centre is 0.42 of the height above the foot and its half-height is 0.4, so the
    // leaves come down almost to the ground and no trunk is needed.
    crown(cr, random, footX, footY - box.h * 0.42, box.w * 0.46, box.h * 0.4, leaves, 16);
    // Small pale flowers, lit sides only.
    for (int i = 0; i < 22; ++i) {
        // The sine is negative over this range and y grows downward, so the flowers land above the
        // crown's centre.
        const double angle = random.in(pi * 1.05, pi * 1.95), reach = random.in(0.35, 0.9);
        const double x = footX + std::cos(angle) * box.w * 0.44 * reach, y = footY - box.h * 0.42 + std::sin(angle) * box.h * 0.38 * reach;
        // Five petals 72° apart; the yellow centre is painted after them to cover where they meet.
        for (int p = 0; p < 5; ++p)
            fillEllipse(cr, x + std::cos(p * 2 * pi / 5) * box.w * 0.012, y + std::sin(p * 2 * pi / 5) * box.w * 0.012,
                        box.w * 0.011, box.w * 0.011, 0, hex(0xf6eef2));
        fillEllipse(cr, x, y, box.w * 0.007, box.w * 0.007, 0, hex(0xf0c24a));
    }
}

// The crop rectangles the scene cuts out of the atlas, by plant kind (pixels).
constexpr std::array<std::array<int, 4>, 9> crops{{
    {91, 46, 259, 360}, {513, 64, 228, 342}, {957, 39, 170, 369}, {48, 451, 346, 358}, {463, 468, 326, 335},
    {868, 462, 337, 342}, {127, 862, 182, 358}, {442, 925, 363, 259}, {881, 945, 308, 220},
}};
// Wide enough for every crop (1205 × 1220) and divisible by 16.
constexpr int atlasWidth = 1216, atlasHeight = 1232;
// Transparent margin inside each crop: three blur radii (sigma 8.5) at the sides and top, less at the
// foot so the trunk still meets the ground near the sprite's foot point.
constexpr double sideMargin = 26, footMargin = 8;

Box inner(int kind) {
    // `kind` indexes the table unchecked and must be 0 to 8. Kind 0 turns {91, 46, 259, 360} into
    // {117, 72, 207, 326}: its foot is at y = 398, 8 pixels above the crop's lower edge at 406.
    const auto &c = crops[kind];
    return {c[0] + sideMargin, c[1] + sideMargin, c[2] - 2 * sideMargin, c[3] - sideMargin - footMargin};
}

// Each palette gives shadow, base, light and highlight in that order. In every one the tones
// brighten from left to right, which the shading relies on.
const Foliage spruce{hex(0x123528), hex(0x1f5a41), hex(0x3f8a5c), hex(0x86c08a)};
const Foliage pine{hex(0x18392b), hex(0x2b6648), hex(0x55945e), hex(0x9fcf8e)};
const Foliage poplar{hex(0x21482a), hex(0x3d7636), hex(0x73a94a), hex(0xb9dc7c)};
const Foliage oak{hex(0x1b4128), hex(0x2f6a37), hex(0x5e9a45), hex(0xa5d071)};
const Foliage beech{hex(0x2a5527), hex(0x4a8a3a), hex(0x86bb55), hex(0xcbe58c)};
const Foliage golden{hex(0x4a5620), hex(0x849538), hex(0xb8c45c), hex(0xe2e69a)};
const Foliage youngFir{hex(0x173f30), hex(0x2a6d4c), hex(0x4f9c68), hex(0x9bd49a)};
const Foliage fernLeaves{hex(0x1d4a2a), hex(0x3f8a3e), hex(0x79bb5a), hex(0xbfe38a)};
const Foliage shrubLeaves{hex(0x20452c), hex(0x3d7a48), hex(0x6aa86a), hex(0xaad7a0)};
const Colour bark = hex(0x4e3427), barkLit = hex(0x8a6248);

void drawTrees(cairo_t *cr) {
    // One generator serves all nine plants in turn. A change that alters how many numbers one
    // plant takes gives every plant after it a new shape, and the thumbnail made from this atlas
    // changes too.
    ArtRandom random{480372};
    conifer(cr, random, inner(0), 8, 1.0, spruce, bark);
    conifer(cr, random, inner(1), 6, 0.9, pine, bark);
    {
        const Box b = inner(2);
        broadleaf(cr, random, b, 0.02, 0.86, 0.92, poplar, bark, barkLit, 26);
    }
    broadleaf(cr, random, inner(3), 0.03, 0.7, 1.0, oak, bark, barkLit, 30);
    broadleaf(cr, random, inner(4), 0.05, 0.68, 0.98, beech, hex(0x5e5048), hex(0x9c8f84), 28);
    // Pale bark in place of the shared brown, so the dark bars switched on by the last argument
    // stand out.
    broadleaf(cr, random, inner(5), 0.04, 0.66, 0.96, golden, hex(0xd9d2c2), hex(0xf7f3ea), 26, true);
    conifer(cr, random, inner(6), 7, 1.0, youngFir, bark);
    fern(cr, random, inner(7), fernLeaves);
    shrub(cr, random, inner(8), shrubLeaves);
}

// --- Animals ------------------------------------------------------------------------------------------

enum class Facing { side, toward, away };

// The animals' palettes fill these by position. `belly` also colours muzzles and `accent` tail
// tips, so changing one affects several parts of an animal.
struct Fur {
    Colour coat, dark, belly, accent;
};

const Fur rabbitFur{hex(0x9d8068), hex(0x5f4938), hex(0xe9dccb), hex(0xf4efe6)};
const Fur foxFur{hex(0xd46e2a), hex(0x3a2418), hex(0xf6ead8), hex(0xfffaf0)};
const Fur squirrelFur{hex(0xa4532a), hex(0x5a2a16), hex(0xf0dcc0), hex(0xc9743f)};
const Fur birdFur{hex(0x7a5b45), hex(0x3b2c22), hex(0xe87b3a), hex(0xf2e6d6)};

// Angles are measured from straight down and positive ones swing toward +x. The leg has two equal
// halves, the lower turned by −`bend`. With no angle and no bend, a hip at y = −0.38 and a length
// of 0.38 put the foot on y = 0.
void leg(cairo_t *cr, double x, double y, double angle, double length, double width, Colour upper, Colour lower,
         double bend = 0) {
    const double kx = x + std::sin(angle) * length * 0.5, ky = y + std::cos(angle) * length * 0.5;
    // For the rabbit's far hind leg at rest, angle −1.2 and bend −1.0 give a lower half at −0.2:
    // the thigh points back and the shin nearly straight down.
    const double fx = kx + std::sin(angle - bend) * length * 0.5, fy = ky + std::cos(angle - bend) * length * 0.5;
    // Round caps let the two separately coloured strokes meet at the knee without a notch. Widths
    // are in the animal's own units, so they scale with it.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, width);
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, kx, ky);
    setColour(cr, upper);
    cairo_stroke(cr);
    cairo_set_line_width(cr, width * 0.8);
    cairo_move_to(cr, kx, ky);
    cairo_line_to(cr, fx, fy);
    setColour(cr, lower);
    cairo_stroke(cr);
}

void eye(cairo_t *cr, double x, double y, double r) {
    fillEllipse(cr, x, y, r, r, 0, hex(0x16110d));
    // The glint sits up and to the left, on the side the light comes from.
    fillEllipse(cr, x - r * 0.3, y - r * 0.35, r * 0.35, r * 0.35, 0, hex(0xffffff, 0.9));
}

// Each animal is drawn in its own units: feet on y = 0, the top of the animal near y = −1, facing +x in
// the side view. p is the stride phase 0 … 1.

void rabbitSide(cairo_t *cr, double p) {
    const Fur &f = rabbitFur;
    // `hop` rises once and returns to the ground over a stride, while `stretch` is positive in the
    // first half and negative in the second. At p = 0.25 they are 0.71 and 1.
    const double hop = std::sin(pi * p), stretch = std::sin(2 * pi * p);
    cairo_save(cr);
    cairo_translate(cr, 0, -0.16 * hop);
    // A negative turn lifts the nose, because the animal faces +x and y grows downward. The body
    // tips up in the first half of the hop and down in the second.
    cairo_rotate(cr, -0.18 * stretch);
    // Hind legs swing back as the forelegs swing forward, so the body opens out and then gathers.
    // The far legs are painted before the body and the near ones after it, which gives the depth.
    leg(cr, -0.2, -0.2, -1.2 - 0.7 * stretch, 0.3, 0.09, f.coat, f.dark, -1.0); // far hind foot
    leg(cr, 0.16, -0.25, 0.1 + 0.5 * stretch, 0.26, 0.06, mix(f.coat, f.dark, 0.3), f.dark, 0.3);
    fillEllipse(cr, -0.06, -0.33, 0.34, 0.24, -0.1, f.coat);
    fillEllipse(cr, 0.02, -0.24, 0.22, 0.12, 0, f.belly);
    fillEllipse(cr, -0.2, -0.25, 0.17, 0.15, 0, mix(f.coat, f.dark, 0.15)); // haunch
    leg(cr, -0.16, -0.14, -1.35 - 0.6 * stretch, 0.32, 0.1, f.coat, mix(f.coat, f.dark, 0.4), -1.1);
    leg(cr, 0.2, -0.24, 0.15 + 0.6 * stretch, 0.26, 0.065, f.coat, f.belly, 0.3);
    fillEllipse(cr, -0.42, -0.4, 0.09, 0.09, 0, f.accent); // tail
    fillEllipse(cr, 0.14, -0.82, 0.06, 0.22, -0.35, mix(f.coat, f.dark, 0.35)); // far ear
    fillEllipse(cr, 0.26, -0.54, 0.17, 0.14, 0.2, f.coat);                     // head
    fillEllipse(cr, 0.39, -0.49, 0.06, 0.05, 0, f.belly);                      // muzzle
    fillEllipse(cr, 0.2, -0.84, 0.065, 0.24, -0.22, f.coat);                   // near ear
    fillEllipse(cr, 0.21, -0.84, 0.03, 0.17, -0.22, hex(0xd9a79a));
    eye(cr, 0.3, -0.58, 0.035);
    cairo_restore(cr);
}

void rabbitFront(cairo_t *cr, double p, bool away) {
    const Fur &f = rabbitFur;
    const double hop = std::sin(pi * p), stretch = std::sin(2 * pi * p);
    cairo_save(cr);
    cairo_translate(cr, 0, -0.1 * hop);
    // Moves the two feet in opposite directions, so one rises while the other lowers.
    const double lift = 0.05 * stretch;
    fillEllipse(cr, -0.15, -0.06 - lift, 0.1, 0.07, 0, mix(f.coat, f.dark, 0.3));
    fillEllipse(cr, 0.15, -0.06 + lift, 0.1, 0.07, 0, mix(f.coat, f.dark, 0.3));
    fillEllipse(cr, 0, -0.33, 0.26, 0.27, 0, f.coat);
    // Seen from behind, the tail lies over the body and the ears are painted after the head. In
    // the approaching view the ears come first, so the head covers their roots, and the face
    // follows.
    if (away) {
        fillEllipse(cr, 0, -0.3, 0.1, 0.1, 0, f.accent);
        fillEllipse(cr, 0, -0.62, 0.16, 0.14, 0, mix(f.coat, f.dark, 0.15));
        fillEllipse(cr, -0.09, -0.86, 0.06, 0.2, -0.15, mix(f.coat, f.dark, 0.1));
        fillEllipse(cr, 0.09, -0.86, 0.06, 0.2, 0.15, mix(f.coat, f.dark, 0.1));
    } else {
        fillEllipse(cr, 0, -0.26, 0.16, 0.17, 0, f.belly);
        fillEllipse(cr, -0.1, -0.86, 0.06, 0.2, -0.15, f.coat);
        fillEllipse(cr, 0.1, -0.86, 0.06, 0.2, 0.15, f.coat);
        fillEllipse(cr, -0.1, -0.86, 0.03, 0.14, -0.15, hex(0xd9a79a));
        fillEllipse(cr, 0.1, -0.86, 0.03, 0.14, 0.15, hex(0xd9a79a));
        fillEllipse(cr, 0, -0.6, 0.17, 0.15, 0, f.coat);
        fillEllipse(cr, 0, -0.53, 0.08, 0.06, 0, f.belly);
        eye(cr, -0.075, -0.63, 0.03);
        eye(cr, 0.075, -0.63, 0.03);
        fillEllipse(cr, 0, -0.55, 0.02, 0.015, 0, hex(0xc58c86));
    }
    cairo_restore(cr);
}

// `sway` moves the tip and the outer control points but not the two points at the body, so the
// tail swings without coming loose.
void foxTail(cairo_t *cr, double sway, const Fur &f) {
    cairo_move_to(cr, -0.38, -0.5);
    cairo_curve_to(cr, -0.6, -0.58 + sway, -0.85, -0.5 + sway, -1.0, -0.36 + sway);
    cairo_curve_to(cr, -0.86, -0.3 + sway, -0.6, -0.32, -0.36, -0.4);
    cairo_close_path(cr);
    setColour(cr, f.coat);
    cairo_fill(cr);
    fillEllipse(cr, -0.94, -0.37 + sway, 0.08, 0.055, 0.3, f.accent);
}

void foxSide(cairo_t *cr, double p) {
    const Fur &f = foxFur;
    // `a` swings the legs once per stride, by up to 0.42 radians; the body bobs twice, once for
    // each pair of legs.
    const double a = 0.42 * std::sin(2 * pi * p), bob = 0.02 * std::sin(4 * pi * p);
    cairo_save(cr);
    cairo_translate(cr, 0, bob);
    const Colour far = mix(f.dark, f.coat, 0.2);
    // The far hind leg takes −`a` and the far foreleg `a`, while the near legs do the opposite, so
    // diagonal legs move together as in a trot. A leg bends just while it points backward, hind
    // and forelegs in opposite directions.
    leg(cr, -0.28, -0.42, -a, 0.42, 0.07, mix(f.coat, f.dark, 0.4), far, a > 0 ? 0.5 : 0);
    leg(cr, 0.24, -0.42, a, 0.42, 0.065, mix(f.coat, f.dark, 0.4), far, a < 0 ? -0.4 : 0);
    // The added phase keeps the tail from turning at the same moment as the legs.
    foxTail(cr, 0.03 * std::sin(2 * pi * p + 1), f);
    fillEllipse(cr, -0.03, -0.5, 0.4, 0.16, -0.03, f.coat);
    fillEllipse(cr, 0.1, -0.42, 0.22, 0.07, 0, f.belly);
    leg(cr, -0.28, -0.45, a, 0.45, 0.085, f.coat, f.dark, a < 0 ? 0.5 : 0);
    leg(cr, 0.26, -0.45, -a, 0.45, 0.075, f.coat, f.dark, -a < 0 ? -0.4 : 0);
    // Neck and head.
    cairo_move_to(cr, 0.2, -0.56);
    cairo_line_to(cr, 0.36, -0.76);
    cairo_line_to(cr, 0.46, -0.6);
    cairo_line_to(cr, 0.32, -0.4);
    cairo_close_path(cr);
    setColour(cr, f.coat);
    cairo_fill(cr);
    fillEllipse(cr, 0.4, -0.72, 0.11, 0.09, 0, f.coat);
    cairo_move_to(cr, 0.44, -0.78);
    cairo_line_to(cr, 0.66, -0.66);
    cairo_line_to(cr, 0.44, -0.63);
    cairo_close_path(cr);
    setColour(cr, f.coat);
    cairo_fill(cr);
    cairo_move_to(cr, 0.44, -0.68);
    cairo_line_to(cr, 0.65, -0.66);
    cairo_line_to(cr, 0.42, -0.6);
    cairo_close_path(cr);
    setColour(cr, f.belly);
    cairo_fill(cr);
    fillEllipse(cr, 0.655, -0.665, 0.022, 0.02, 0, f.dark);
    // The first pass is the far ear, darker and painted first so that the near one overlaps it.
    // Comparing with 0 is exact here because `dx` comes straight from the literals.
    for (double dx : {0.0, 0.07}) {
        cairo_move_to(cr, 0.31 + dx, -0.76);
        cairo_line_to(cr, 0.34 + dx, -0.93);
        cairo_line_to(cr, 0.41 + dx, -0.77);
        cairo_close_path(cr);
        setColour(cr, dx == 0 ? mix(f.coat, f.dark, 0.35) : f.coat);
        cairo_fill(cr);
    }
    cairo_move_to(cr, 0.385, -0.78);
    cairo_line_to(cr, 0.41, -0.9);
    cairo_line_to(cr, 0.455, -0.78);
    // The path was left open; cairo_fill closes it implicitly.
    setColour(cr, f.dark);
    cairo_fill(cr);
    eye(cr, 0.47, -0.73, 0.022);
    cairo_restore(cr);
}

void foxFront(cairo_t *cr, double p, bool away) {
    const Fur &f = foxFur;
    const double step = std::sin(2 * pi * p), bob = 0.02 * std::sin(4 * pi * p);
    cairo_save(cr);
    cairo_translate(cr, 0, bob);
    for (int side : {-1, 1}) {
        // Lifts one foot at a time: a positive `step` raises the right one and a negative the
        // left. The hip stays put and the leg shortens, so at full lift the foot is at −0.38 +
        // 0.32 = −0.06.
        const double lift = 0.06 * std::max(0.0, side * step);
        leg(cr, side * 0.1, -0.38, 0, 0.38 - lift, 0.07, f.coat, f.dark);
    }
    fillEllipse(cr, 0, -0.5, 0.2, 0.22, 0, f.coat);
    // The tail hangs over the back and its tip moves with the step. The dark backs of the ears go
    // on after the head here, while in the approaching view the head covers their roots.
    if (away) {
        cairo_move_to(cr, -0.05, -0.42);
        cairo_curve_to(cr, -0.16, -0.3, -0.12, -0.12, 0, -0.1 + 0.02 * step);
        cairo_curve_to(cr, 0.12, -0.12, 0.16, -0.3, 0.05, -0.42);
        cairo_close_path(cr);
        setColour(cr, mix(f.coat, f.dark, 0.1));
        cairo_fill(cr);
        fillEllipse(cr, 0, -0.12 + 0.02 * step, 0.05, 0.04, 0, f.accent);
        fillEllipse(cr, 0, -0.76, 0.14, 0.12, 0, f.coat);
        for (int side : {-1, 1}) {
            cairo_move_to(cr, side * 0.05, -0.82);
            cairo_line_to(cr, side * 0.12, -0.98);
            cairo_line_to(cr, side * 0.16, -0.78);
            cairo_close_path(cr);
            setColour(cr, f.dark);
            cairo_fill(cr);
        }
    } else {
        fillEllipse(cr, 0, -0.52, 0.11, 0.16, 0, f.belly);
        for (int side : {-1, 1}) {
            cairo_move_to(cr, side * 0.04, -0.84);
            cairo_line_to(cr, side * 0.13, -1.0);
            cairo_line_to(cr, side * 0.17, -0.8);
            cairo_close_path(cr);
            setColour(cr, f.coat);
            cairo_fill(cr);
            cairo_move_to(cr, side * 0.08, -0.84);
            cairo_line_to(cr, side * 0.13, -0.95);
            cairo_line_to(cr, side * 0.15, -0.82);
            cairo_close_path(cr);
            setColour(cr, f.dark);
            cairo_fill(cr);
        }
        fillEllipse(cr, 0, -0.76, 0.15, 0.12, 0, f.coat);
        cairo_move_to(cr, -0.13, -0.74);
        cairo_line_to(cr, 0, -0.58);
        cairo_line_to(cr, 0.13, -0.74);
        cairo_close_path(cr);
        setColour(cr, f.belly);
        cairo_fill(cr);
        fillEllipse(cr, 0, -0.6, 0.028, 0.022, 0, f.dark);
        eye(cr, -0.06, -0.78, 0.022);
        eye(cr, 0.06, -0.78, 0.022);
    }
    cairo_restore(cr);
}

// The resting fox: sitting, tail curled around its feet.
void foxRest(cairo_t *cr, Facing facing) {
    const Fur &f = foxFur;
    // The side view is complete in itself and returns early. The two other views share the body,
    // tail, ears and head below.
    if (facing == Facing::side) {
        cairo_move_to(cr, -0.3, -0.05);
        cairo_curve_to(cr, -0.1, 0.02, 0.25, 0.0, 0.38, -0.06);
        cairo_curve_to(cr, 0.3, -0.1, 0.0, -0.1, -0.2, -0.12);
        cairo_close_path(cr);
        setColour(cr, f.coat);
        cairo_fill(cr);
        fillEllipse(cr, 0.34, -0.07, 0.06, 0.04, 0, f.accent);
        // Painted after the tail, so the body covers the tail's upper edge.
        fillEllipse(cr, -0.05, -0.3, 0.24, 0.28, 0.25, f.coat);
        fillEllipse(cr, 0.1, -0.36, 0.08, 0.2, 0.2, f.belly);
        leg(cr, 0.12, -0.3, 0, 0.3, 0.06, f.coat, f.dark);
        fillEllipse(cr, 0.12, -0.7, 0.12, 0.1, 0, f.coat);
        cairo_move_to(cr, 0.16, -0.75);
        cairo_line_to(cr, 0.36, -0.64);
        cairo_line_to(cr, 0.16, -0.6);
        cairo_close_path(cr);
        setColour(cr, f.coat);
        cairo_fill(cr);
        fillEllipse(cr, 0.35, -0.645, 0.022, 0.02, 0, f.dark);
        for (double dx : {0.0, 0.07}) {
            cairo_move_to(cr, 0.03 + dx, -0.74);
            cairo_line_to(cr, 0.06 + dx, -0.92);
            cairo_line_to(cr, 0.12 + dx, -0.75);
            cairo_close_path(cr);
            setColour(cr, dx == 0 ? mix(f.coat, f.dark, 0.35) : f.coat);
            cairo_fill(cr);
        }
        eye(cr, 0.19, -0.71, 0.022);
        return;
    }
    const bool away = facing == Facing::away;
    fillEllipse(cr, 0, -0.3, 0.24, 0.3, 0, f.coat);
    cairo_move_to(cr, -0.26, -0.04);
    cairo_curve_to(cr, -0.1, 0.02, 0.2, 0.02, 0.3, -0.08);
    cairo_curve_to(cr, 0.2, -0.12, -0.1, -0.12, -0.26, -0.04);
    // From behind, the tail is a little darker, or it would vanish against a body of the same
    // coat.
    setColour(cr, mix(f.coat, f.dark, away ? 0.1 : 0));
    cairo_fill(cr);
    fillEllipse(cr, 0.28, -0.08, 0.06, 0.04, 0, f.accent);
    // The chest and forelegs come after the tail, so the legs stand in front of it.
    if (!away) {
        fillEllipse(cr, 0, -0.35, 0.12, 0.22, 0, f.belly);
        leg(cr, -0.07, -0.3, 0, 0.3, 0.05, f.coat, f.dark);
        leg(cr, 0.07, -0.3, 0, 0.3, 0.05, f.coat, f.dark);
    }
    for (int side : {-1, 1}) {
        cairo_move_to(cr, side * 0.04, -0.78);
        cairo_line_to(cr, side * 0.13, -0.96);
        cairo_line_to(cr, side * 0.17, -0.74);
        cairo_close_path(cr);
        setColour(cr, away ? f.dark : f.coat);
        cairo_fill(cr);
    }
    fillEllipse(cr, 0, -0.7, 0.15, 0.12, 0, f.coat);
    if (!away) {
        cairo_move_to(cr, -0.13, -0.68);
        cairo_line_to(cr, 0, -0.52);
        cairo_line_to(cr, 0.13, -0.68);
        cairo_close_path(cr);
        setColour(cr, f.belly);
        cairo_fill(cr);
        fillEllipse(cr, 0, -0.54, 0.028, 0.022, 0, f.dark);
        eye(cr, -0.06, -0.72, 0.022);
        eye(cr, 0.06, -0.72, 0.022);
    }
}

void squirrelTail(cairo_t *cr, double sway, const Fur &f) {
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // Strokes the same curve twice, a wide one in the coat colour and a narrower one in the
    // accent, which leaves a darker border around the tail. `sway` does not move the root.
    for (int layer = 0; layer < 2; ++layer) {
        cairo_set_line_width(cr, layer == 0 ? 0.26 : 0.16);
        cairo_move_to(cr, -0.22, -0.2);
        cairo_curve_to(cr, -0.62, -0.3, -0.55 + sway, -0.85, -0.3 + sway, -0.95);
        cairo_curve_to(cr, -0.18 + sway, -1.0, -0.12 + sway, -0.88, -0.2 + sway, -0.82);
        setColour(cr, layer == 0 ? f.coat : f.accent);
        cairo_stroke(cr);
    }
}

void squirrelSide(cairo_t *cr, double p) {
    const Fur &f = squirrelFur;
    const double hop = std::sin(pi * p), stretch = std::sin(2 * pi * p);
    cairo_save(cr);
    cairo_translate(cr, 0, -0.14 * hop);
    // Drawn after the hop's lift but before the turn, so the tail rises with the body without
    // tipping with it.
    squirrelTail(cr, 0.06 * stretch, f);
    cairo_rotate(cr, -0.15 * stretch);
    leg(cr, -0.1, -0.16, -1.1 - 0.6 * stretch, 0.24, 0.08, f.coat, f.dark, -1.0);
    fillEllipse(cr, 0, -0.3, 0.24, 0.18, -0.35, f.coat);
    fillEllipse(cr, 0.08, -0.26, 0.12, 0.1, -0.4, f.belly);
    leg(cr, 0.15, -0.25, 0.2 + 0.6 * stretch, 0.22, 0.05, f.coat, f.dark, 0.4);
    fillEllipse(cr, 0.22, -0.52, 0.13, 0.11, 0.1, f.coat);
    fillEllipse(cr, 0.3, -0.48, 0.06, 0.05, 0, f.belly);
    fillEllipse(cr, 0.16, -0.66, 0.035, 0.07, -0.2, f.coat);
    eye(cr, 0.26, -0.55, 0.028);
    cairo_restore(cr);
}

void squirrelFront(cairo_t *cr, double p, bool away) {
    const Fur &f = squirrelFur;
    const double hop = std::sin(pi * p), stretch = std::sin(2 * pi * p);
    cairo_save(cr);
    cairo_translate(cr, 0, -0.1 * hop);
    if (!away) {
        // The shift and the narrowing apply to the tail alone. The pen is scaled as well, so the
        // strokes get slimmer sideways, as fits a tail seen from the front.
        cairo_save(cr);
        cairo_translate(cr, 0.1, 0);
        cairo_scale(cr, 0.7, 1);
        squirrelTail(cr, 0.04 * stretch, f);
        cairo_restore(cr);
    }
    fillEllipse(cr, -0.12, -0.05 - 0.04 * stretch, 0.08, 0.05, 0, f.dark);
    fillEllipse(cr, 0.12, -0.05 + 0.04 * stretch, 0.08, 0.05, 0, f.dark);
    fillEllipse(cr, 0, -0.3, 0.2, 0.24, 0, f.coat);
    if (away) {
        // The bushy tail seen from behind, curling up and over to one side.
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        for (int layer = 0; layer < 2; ++layer) {
            cairo_set_line_width(cr, layer == 0 ? 0.24 : 0.13);
            cairo_move_to(cr, 0, -0.22);
            cairo_curve_to(cr, 0.3 + 0.04 * stretch, -0.45, 0.32, -0.85, 0.08, -0.96);
            cairo_curve_to(cr, -0.05, -1.0, -0.1, -0.9, -0.04, -0.84);
            setColour(cr, layer == 0 ? f.coat : f.accent);
            cairo_stroke(cr);
        }
        fillEllipse(cr, -0.08, -0.64, 0.035, 0.06, 0, f.coat);
        fillEllipse(cr, 0.08, -0.64, 0.035, 0.06, 0, f.coat);
    } else {
        // The approaching view paints the ears before the head, which hides their roots, and the
        // face after it.
        fillEllipse(cr, 0, -0.28, 0.12, 0.17, 0, f.belly);
        fillEllipse(cr, -0.08, -0.7, 0.035, 0.07, -0.2, f.coat);
        fillEllipse(cr, 0.08, -0.7, 0.035, 0.07, 0.2, f.coat);
        fillEllipse(cr, 0, -0.56, 0.13, 0.11, 0, f.coat);
        fillEllipse(cr, 0, -0.5, 0.06, 0.045, 0, f.belly);
        eye(cr, -0.055, -0.58, 0.025);
        eye(cr, 0.055, -0.58, 0.025);
    }
    cairo_restore(cr);
}

// Songbird in flight: the wing angle follows the flap phase.
void wing(cairo_t *cr, double rootX, double rootY, double span, double angle, Colour colour, Colour tip) {
    cairo_save(cr);
    // Moving the root to the origin first makes the wing turn about its root. The outline then
    // runs along +x for `span`, and a negative angle raises it.
    cairo_translate(cr, rootX, rootY);
    cairo_rotate(cr, angle);
    cairo_move_to(cr, 0, 0);
    cairo_curve_to(cr, span * 0.3, -0.12, span * 0.75, -0.1, span, 0.02);
    cairo_curve_to(cr, span * 0.7, 0.06, span * 0.3, 0.12, 0, 0.08);
    cairo_close_path(cr);
    cairo_pattern_t *gradient = cairo_pattern_create_linear(0, 0, span, 0);
    cairo_pattern_add_color_stop_rgba(gradient, 0, colour.r, colour.g, colour.b, 1);
    cairo_pattern_add_color_stop_rgba(gradient, 1, tip.r, tip.g, tip.b, 1);
    // A pattern is fixed to the transformation in force when it is set, so setting it here makes
    // the gradient turn with the wing.
    cairo_set_source(cr, gradient);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);
    cairo_restore(cr);
}

void birdSide(cairo_t *cr, double p) {
    const Fur &f = birdFur;
    // Unlike the walking animals, the bird has its body's centre at the origin, so its placement
    // gives the centre and not the feet. `flap` is 1 at p = 0 and −1 at p = 0.5.
    const double flap = std::cos(2 * pi * p);
    cairo_save(cr);
    // Far wing, then tail and body, then the near wing over the body.
    wing(cr, -0.02, -0.06, 0.55, -pi / 2 - 0.25 - 0.9 * flap, mix(f.coat, f.dark, 0.4), f.dark);
    cairo_move_to(cr, -0.3, 0.0);
    cairo_line_to(cr, -0.62, -0.08);
    cairo_line_to(cr, -0.6, 0.08);
    cairo_close_path(cr);
    setColour(cr, f.dark);
    cairo_fill(cr);
    fillEllipse(cr, 0, 0, 0.34, 0.17, -0.05, f.coat);
    fillEllipse(cr, 0.1, 0.06, 0.2, 0.1, 0, f.belly);
    fillEllipse(cr, 0.3, -0.08, 0.13, 0.12, 0, f.coat);
    fillEllipse(cr, 0.34, -0.02, 0.07, 0.06, 0, f.belly);
    cairo_move_to(cr, 0.42, -0.1);
    cairo_line_to(cr, 0.52, -0.07);
    cairo_line_to(cr, 0.42, -0.04);
    setColour(cr, hex(0x3a2e22));
    cairo_fill(cr);
    eye(cr, 0.35, -0.1, 0.025);
    // Over a beat the near wing swings from about −2.42 radians, up and back, to −0.42, forward
    // and slightly up.
    wing(cr, 0.0, -0.04, 0.6, -pi / 2 + 0.15 - 1.0 * flap, f.coat, mix(f.coat, f.dark, 0.6));
    cairo_restore(cr);
}

void birdFront(cairo_t *cr, double p, bool away) {
    const Fur &f = birdFur;
    const double flap = std::cos(2 * pi * p);
    cairo_save(cr);
    for (int side : {-1, 1}) {
        cairo_save(cr);
        // A scale of −1 mirrors the drawing, so one wing shape and angle serve both sides. Here
        // −0.1 − 0.75 × flap goes from −0.85, raised, to 0.65, lowered.
        cairo_scale(cr, side, 1);
        wing(cr, 0.1, -0.05, 0.46, -0.1 - 0.75 * flap, away ? f.coat : mix(f.coat, f.dark, 0.25),
             mix(f.coat, f.dark, 0.6));
        cairo_restore(cr);
    }
    if (away) {
        cairo_move_to(cr, -0.08, 0.12);
        cairo_line_to(cr, 0, 0.4);
        cairo_line_to(cr, 0.08, 0.12);
        cairo_close_path(cr);
        setColour(cr, f.dark);
        cairo_fill(cr);
        fillEllipse(cr, 0, 0, 0.15, 0.2, 0, f.coat);
        fillEllipse(cr, 0, -0.2, 0.11, 0.1, 0, mix(f.coat, f.dark, 0.2));
    } else {
        fillEllipse(cr, 0, 0, 0.15, 0.2, 0, f.coat);
        fillEllipse(cr, 0, 0.02, 0.11, 0.15, 0, f.belly);
        fillEllipse(cr, 0, -0.2, 0.11, 0.1, 0, f.coat);
        cairo_move_to(cr, -0.025, -0.18);
        cairo_line_to(cr, 0, -0.12);
        cairo_line_to(cr, 0.025, -0.18);
        setColour(cr, hex(0x3a2e22));
        cairo_fill(cr);
        eye(cr, -0.05, -0.22, 0.02);
        eye(cr, 0.05, -0.22, 0.02);
    }
    cairo_restore(cr);
}

// Where an animal stands in its frame: drawn height share t (its units times t × frame height), feet at m
// down and l across the frame.
struct Placement {
    // `t` and `m` are shares of the frame's height, `l` a share of its width.
    double t, m, l;
};

using Drawer = std::function<void(cairo_t *, double)>;

// Frames are numbered row by row: with three columns, frame 4 is row 1, column 1. The caller owns
// the returned surface. A failed creation gives a surface in an error state rather than null,
// which shows up when it is written.
cairo_surface_t *sheet(int columns, int rows, int frameWidth, int frameHeight,
                       const std::function<void(cairo_t *, int frame)> &drawFrame) {
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, columns * frameWidth, rows * frameHeight);
    cairo_t *cr = cairo_create(surface);
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            // Clips only ever shrink, so without this save and the matching restore the second
            // frame would be clipped to its overlap with the first. The clip also keeps a drawing
            // from spilling into its neighbour.
            cairo_save(cr);
            cairo_rectangle(cr, column * frameWidth, row * frameHeight, frameWidth, frameHeight);
            cairo_clip(cr);
            cairo_translate(cr, column * frameWidth, row * frameHeight);
            drawFrame(cr, row * columns + column);
            cairo_restore(cr);
        }
    cairo_destroy(cr);
    return surface;
}

void place(cairo_t *cr, int frameWidth, int frameHeight, Placement at) {
    // The shift comes before the scale, so it is in pixels. Both axes scale by the height, which
    // keeps shapes undistorted in wide frames. For the fox's side view the origin is at (180,
    // 200.4) with 170.4 pixels per unit, so its top at −1 lies near y = 30.
    cairo_translate(cr, at.l * frameWidth, at.m * frameHeight);
    cairo_scale(cr, at.t * frameHeight, at.t * frameHeight);
}

// Side sheets: frames 3 : 2 wide; toward and away sheets: square frames. Halved by the scene, so every
// side is a multiple of 12.
constexpr int sideW = 360, sideH = 240, frontW = 240, frontH = 240;

// Takes over the surface and destroys it whether or not the write succeeds, so the caller must not
// use it afterwards.
bool save(cairo_surface_t *surface, const std::string &path) {
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (!ok)
        std::fprintf(stderr, "ForestArt: cannot write %s\n", path.c_str());
    return ok;
}

// Filled by position in main. `towardPlace` serves both the upper half of the Angles sheet and the
// Front sheet, so the two approaching sets stay aligned.
struct Animal {
    std::string name;
    Drawer side;
    std::function<void(cairo_t *, double, bool away)> front;
    Placement sidePlace, towardPlace, awayPlace;
    bool front_sheet; // rabbit, fox, squirrel have a Front picture; the songbird's approach is in Angles
};

bool drawAnimal(const Animal &animal, const std::string &folder) {
    bool ok = save(sheet(3, 2, sideW, sideH,
                         [&](cairo_t *cr, int frame) {
                             place(cr, sideW, sideH, animal.sidePlace);
                             // Six frames cover phases 0 to 5/6; phase 1 would repeat frame 0 and
                             // make the loop pause. The divisor must be a floating-point number,
                             // or every phase would be 0.
                             animal.side(cr, frame / 6.0);
                         }),
                   folder + "/" + animal.name + ".png");
    // Calling save on the left of && writes this sheet even after an earlier failure; the other
    // way round, a failure would skip the remaining sheets.
    ok = save(sheet(3, 4, frontW, frontH,
                    [&](cairo_t *cr, int frame) {
                        // Frames 0 to 5 are the two approaching rows and 6 to 11 the two going
                        // away; the remainder restarts the stride for the second half.
                        const bool away = frame >= 6;
                        place(cr, frontW, frontH, away ? animal.awayPlace : animal.towardPlace);
                        animal.front(cr, (frame % 6) / 6.0, away);
                    }),
              folder + "/" + animal.name + "Angles.png") && ok;
    if (animal.front_sheet)
        ok = save(sheet(3, 2, frontW, frontH,
                        [&](cairo_t *cr, int frame) {
                            place(cr, frontW, frontH, animal.towardPlace);
                            animal.front(cr, frame / 6.0, false);
                        }),
                  folder + "/" + animal.name + "Front.png") && ok;
    return ok;
}

// The thumbnail: a clearing in the forest with a fox, drawn from the same plants.
bool drawThumbnail(cairo_surface_t *trees, const std::string &path) {
    const int width = 480, height = 300;
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t *cr = cairo_create(surface);
    cairo_pattern_t *ground = cairo_pattern_create_radial(width * 0.5, height * 0.6, 10, width * 0.5, height * 0.6, width * 0.6);
    cairo_pattern_add_color_stop_rgb(ground, 0, 0.55, 0.66, 0.34);
    cairo_pattern_add_color_stop_rgb(ground, 0.35, 0.36, 0.5, 0.26);
    cairo_pattern_add_color_stop_rgb(ground, 0.6, 0.17, 0.28, 0.17);
    cairo_pattern_add_color_stop_rgb(ground, 1, 0.1, 0.18, 0.12);
    cairo_set_source(cr, ground);
    cairo_paint(cr);
    cairo_pattern_destroy(ground);
    ArtRandom random{7};
    struct Tree {
        int kind;
        double x, y, h;
    };
    std::vector<Tree> placed;
    for (int row = -1; row < 6; ++row)
        for (int column = -1; column < 9; ++column) {
            // Odd rows are shifted by half a column so the trees do not line up. The mask also
            // treats row −1 as odd. Columns run past both sides, so the picture's edges are
            // filled.
            const double x = column * 60 + (row & 1) * 30 + random.in(-12, 12), y = row * 55 + random.in(-10, 10);
            // An ellipse around (240, 186) with half-axes 170 and 100 stays free of trees. The
            // position's two random numbers are taken before the test, so skipped places use them
            // up too.
            const double dx = (x - width * 0.5) / 170, dy = (y - height * 0.62) / 100;
            if (dx * dx + dy * dy < 1)
                continue;
            // Repeated entries are weights: kinds 0, 3 and 4 are twice as likely as 1, 2, 5 and 6.
            // The fern and the shrub, 7 and 8, are left out. A draw stays below 1, so the index is
            // at most 9.
            const int kinds[] = {0, 0, 1, 2, 3, 3, 4, 4, 5, 6};
            // A braced list is evaluated from left to right, so the kind is drawn before the
            // height. In plain function arguments that order would be up to the compiler, and the
            // picture could differ between builds.
            placed.push_back({kinds[int(random.next() * 10)], x, y, random.in(80, 105)});
        }
    // A larger y is nearer the viewer, so trees are painted from the back to the front.
    std::sort(placed.begin(), placed.end(), [](const Tree &a, const Tree &b) { return a.y < b.y; });
    // The fox stands in the clearing, in front of the trees behind it and behind those in front.
    const double foxX = width * 0.5, foxY = height * 0.7;
    bool foxDrawn = false;
    const auto drawFox = [&] {
        fillEllipse(cr, foxX + 4, foxY, 26, 6, 0, hex(0x0a140d, 0.3));
        cairo_save(cr);
        cairo_translate(cr, foxX, foxY);
        cairo_scale(cr, 48, 48);
        foxSide(cr, 0.2);
        cairo_restore(cr);
        foxDrawn = true;
    };
    for (const Tree &tree : placed) {
        // The fox goes in just before the first tree that stands below y = 210, so that tree and
        // those after it can overlap him.
        if (!foxDrawn && tree.y > foxY)
            drawFox();
        const auto &c = crops[tree.kind];
        // Scales the crop to the tree's height: a spruce 90 high gets 90 / 360 = 0.25 and is about
        // 65 wide.
        const double scale = tree.h / c[3];
        fillEllipse(cr, tree.x + 8, tree.y, c[2] * scale * 0.42, 6, 0, hex(0x0a140d, 0.35));
        cairo_save(cr);
        // Puts the bottom centre of the crop on the tree's position, where its shadow also lies.
        cairo_translate(cr, tree.x - c[2] * scale / 2, tree.y - tree.h);
        cairo_scale(cr, scale, scale);
        // Shifts the atlas so the crop's corner falls on the origin; the rectangle then lets
        // through just this plant. The source follows the current transformation, so it has to be
        // set after the scale.
        cairo_set_source_surface(cr, trees, -c[0], -c[1]);
        cairo_rectangle(cr, 0, 0, c[2], c[3]);
        cairo_fill(cr);
        cairo_restore(cr);
    }
    // Covers the case where no tree stands below the fox and the loop never painted him.
    if (!foxDrawn)
        drawFox();
    cairo_destroy(cr);
    return save(surface, path);
}

} // namespace

// Exits with 2 for a wrong argument count, 1 when any picture could not be written and 0
// otherwise. The folder must already exist, as Cairo does not create it.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ForestArt <output folder>\n");
        return 2;
    }
    const std::string folder = argv[1];

    cairo_surface_t *trees = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, atlasWidth, atlasHeight);
    cairo_t *cr = cairo_create(trees);
    drawTrees(cr);
    cairo_destroy(cr);
    // Written directly and not through save, which would destroy the surface the thumbnail still
    // draws from.
    bool ok = cairo_surface_write_to_png(trees, (folder + "/ForestTrees.png").c_str()) == CAIRO_STATUS_SUCCESS;
    ok = drawThumbnail(trees, folder + "/Thumbnail.png") && ok;
    cairo_surface_destroy(trees);

    ok = save(sheet(3, 1, 180, 120,
                    [](cairo_t *cr, int frame) {
                        place(cr, 180, 120, {0.74, 0.87, 0.5});
                        // The frame number is cast to the direction, so the order of Facing's
                        // values decides the order of the sheet's columns.
                        foxRest(cr, Facing(frame));
                    }),
              folder + "/ForestFoxRest.png") && ok;

    const std::vector<Animal> animals{
        {"ForestRabbit", rabbitSide, rabbitFront, {0.64, 0.824, 0.5}, {0.76, 0.86, 0.54}, {0.77, 0.87, 0.5}, true},
        {"ForestFox", foxSide, foxFront, {0.71, 0.835, 0.5}, {0.9, 0.945, 0.55}, {0.77, 0.87, 0.5}, true},
        {"ForestSquirrel", squirrelSide, squirrelFront, {0.67, 0.873, 0.5}, {0.79, 0.87, 0.54}, {0.77, 0.87, 0.5},
         true},
        {"ForestSongbird", birdSide, birdFront, {0.65, 0.53, 0.56}, {0.76, 0.64, 0.58}, {0.76, 0.64, 0.58}, false},
    };
    // Carries on after a failure, so a single run reports every file that cannot be written.
    for (const Animal &animal : animals)
        ok = drawAnimal(animal, folder) && ok;
    return ok ? 0 : 1;
}
