// Draws the Beach scene's pictures at build time (nothing drawn is ever committed):
//   BeachRounded.png      1200 × 1100: two palms and a parasol where the scene crops them
//   BeachTravelers.png    1240 × 640: the manta, seen from above, heading towards +x
//   BeachYacht.png        1024 × 1024: 8 × 8 frames of a yacht from above, frame f heading f × 2π / 64
//   BeachGulls.png        1536 × 1024: six flap frames of a gull from above, heading towards +x
//   BeachReefs.png        1024 × 1024: four reefs, 2 × 2
//   BeachReefVariety.png  1024 × 512: two more reefs, 2 × 1
//   Thumbnail.png         640 × 400: the scene in small, for the browser
// Usage: veltrane-beach-art <output folder>. Fixed seeds: every build draws the same pixels.

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr double pi = M_PI;

// Channels run from 0 to 1, the range Cairo takes, and are not premultiplied; alpha is passed
// separately.
struct Colour {
    double r, g, b;
};

// Splits 0xRRGGBB into three bytes and scales each by 255. For example 0x2f6b3a gives 47, 107 and
// 58, so about 0.18, 0.42 and 0.23. Bits above the low 24 are ignored.
Colour rgb(int hex) { return {((hex >> 16) & 255) / 255.0, ((hex >> 8) & 255) / 255.0, (hex & 255) / 255.0}; }

// Replaces the context's current source, pattern included, and leaves the current path alone, so
// it can be called between building a path and filling it.
void setColour(cairo_t *cr, Colour c, double alpha = 1) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

// Linear blend per channel: t = 0 gives a, t = 1 gives b. t is not clamped, so a value outside 0
// to 1 would extrapolate past the two colours.
Colour mixColour(Colour a, Colour b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// The generator's own small stream (fixed seeds).
struct Random {
    // The whole state of the stream. Each draw advances it, so adding, removing or reordering
    // draws in a painter changes whatever that painter draws afterwards, even with the same seed.
    std::uint32_t state;
    double next() {
        // A linear congruential step; the unsigned arithmetic wraps modulo 2^32 by definition, so
        // the sequence is the same on any platform. Dividing by 2^32 then gives a value from 0 up
        // to but not including 1. Seed 1 becomes 1015568748, which returns about 0.236.
        state = state * 1664525u + 1013904223u;
        return state / 4294967296.0;
    }
    // Uses exactly one draw. With a draw of 0.25, in(-0.18, 0.18) gives -0.09.
    double in(double lo, double hi) { return lo + (hi - lo) * next(); }
};

// The palette: warm sand, leaf greens, soft coral, slate and white.
const Colour leafDark = rgb(0x2f6b3a), leafMid = rgb(0x4f9a4a), leafLight = rgb(0x8cc56a);
const Colour trunkDark = rgb(0x7a5836), trunkLight = rgb(0xb58d5c);
const Colour coconut = rgb(0x6b4a2a);

bool save(cairo_surface_t *surface, const std::filesystem::path &file) {
    // Completes any pending drawing before the pixels are read for the PNG.
    cairo_surface_flush(surface);
    const bool ok = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
    if (!ok)
        std::fprintf(stderr, "veltrane-beach-art: cannot write %s\n", file.c_str());
    return ok;
}

using Painter = std::function<void(cairo_t *)>;

// Creates a surface, hands its context to `paint` and writes the result. A new ARGB32 image
// surface starts fully transparent, so whatever the painter leaves untouched stays see-through in
// the PNG.
bool drawPicture(const std::filesystem::path &file, int width, int height, const Painter &paint) {
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t *cr = cairo_create(surface);
    // Round caps and joins become the default for the strokes in all pictures; the painters set
    // line widths but never caps or joins.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    paint(cr);
    // Cairo keeps the first error in the context and turns later calls into no-ops, so one check
    // after painting is enough. It also covers a surface that could not be created. If drawing
    // failed, the && skips the save and no file is written.
    const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS && save(surface, file);
    // Both objects are released whether or not the save succeeded, since `ok` is only returned
    // afterwards.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return ok;
}

// ---- Palms ---------------------------------------------------------------------------------------------

// One frond from the crown towards `angle` (radians, screen coordinates), `length` long: it arches out and
// droops under its own weight (towards +y on screen), with leaflets along both sides of the rib.
void frond(cairo_t *cr, double angle, double length, double droop, Colour base, Colour tip, double width) {
    // Screen y grows downwards, so -pi/2 points straight up and pi/2 straight down. The frond
    // starts at the origin; the caller must already have translated to the crown.
    const double dx = std::cos(angle), dy = std::sin(angle);
    // Quadratic rib: out along the direction, lifted a little, the tip pulled down.
    const double cx = dx * length * 0.6, cy = dy * length * 0.6 - length * 0.12;
    // The tip ends below the straight line by droop × length. With angle 0, length 100 and droop
    // 0.3 the control point is (60, -12) and the tip (100, 30), so the rib rises first and then
    // falls.
    const double ex = dx * length, ey = dy * length + droop * length;
    const int samples = 24;
    // Rib points and unit normals at 25 evenly spaced parameters, indexed alike, so that the
    // leaflets can look at neighbouring samples.
    std::vector<double> xs, ys, nx, ny;
    for (int i = 0; i <= samples; ++i) {
        const double t = double(i) / samples, s = 1 - t;
        // Quadratic Bézier whose start is the origin, which is why the s × s term is missing.
        xs.push_back(2 * s * t * cx + t * t * ex);
        ys.push_back(2 * s * t * cy + t * t * ey);
        // The curve's derivative, that is the rib's direction at t. Turned by a quarter and
        // divided by its length it becomes the normal the leaflets grow along.
        const double tx = 2 * s * cx + 2 * t * (ex - cx), ty = 2 * s * cy + 2 * t * (ey - cy);
        // The floor keeps the division finite should the tangent ever vanish.
        const double n = std::max(std::hypot(tx, ty), 1e-9);
        nx.push_back(-ty / n);
        ny.push_back(tx / n);
    }
    // Leaflet reach at sample i: zero at the crown, widest a little before the middle, then
    // narrowing to practically nothing from sample 21 on, where t × 1.15 passes 1. The min is
    // essential: beyond pi the sine would turn negative, and pow of a negative base with exponent
    // 0.6 is NaN.
    const auto half = [&](int i) {
        const double t = double(i) / samples;
        return width * std::pow(std::sin(pi * std::min(t * 1.15, 1.0)), 0.6) * (1 - 0.35 * t);
    };
    // Leaflets: narrow blades fanning out from the rib on both sides.
    cairo_pattern_t *gradient = cairo_pattern_create_linear(0, 0, ex, ey);
    cairo_pattern_add_color_stop_rgb(gradient, 0, base.r, base.g, base.b);
    cairo_pattern_add_color_stop_rgb(gradient, 1, tip.r, tip.g, tip.b);
    // Starts at 2 and stops before the last sample because a blade reads samples k - 2 to k + 1;
    // wider bounds would index outside the vectors.
    for (int i = 2; i < samples; ++i) {
        const double t = double(i) / samples, w = half(i) * 1.25;
        const std::size_t k = std::size_t(i);
        for (int side : {-1, 1}) {
            // The blade's tip lies sideways along the normal, then forward by 0.9 of the last two
            // rib steps, so leaflets slant towards the frond's tip. The y line adds a sag that
            // grows from a quarter of w towards half of it along the rib.
            const double lx = xs[k] + side * nx[k] * w + (xs[k] - xs[k - 2]) * 0.9;
            const double ly = ys[k] + side * ny[k] * w + (ys[k] - ys[k - 2]) * 0.9 + w * 0.25 * (1 + t);
            cairo_move_to(cr, xs[k - 1], ys[k - 1]);
            // The second control point coincides with the end point, which gives the blade a sharp
            // tip. The next curve returns to the rib one sample further on, so a blade's foot
            // spans two steps and overlaps its neighbours.
            cairo_curve_to(cr, xs[k] + side * nx[k] * w * 0.5, ys[k] + side * ny[k] * w * 0.5, lx, ly, lx, ly);
            cairo_curve_to(cr, lx, ly, xs[k + 1] + side * nx[k + 1] * w * 0.3, ys[k + 1] + side * ny[k + 1] * w * 0.3,
                           xs[k + 1], ys[k + 1]);
            cairo_close_path(cr);
        }
    }
    // The blades were gathered into one path, so a single gradient runs from the crown to the
    // frond's tip instead of starting again in each leaflet.
    cairo_set_source(cr, gradient);
    // Keeps the path so that the same blades can be outlined; the stroke afterwards clears it.
    cairo_fill_preserve(cr);
    setColour(cr, leafDark, 0.25);
    cairo_set_line_width(cr, width * 0.05);
    cairo_stroke(cr);
    cairo_pattern_destroy(gradient);
    // The rib.
    setColour(cr, mixColour(tip, rgb(0xe8e6b0), 0.45), 0.85);
    cairo_set_line_width(cr, width * 0.12);
    cairo_move_to(cr, 0, 0);
    // The same quadratic rib written as a cubic, since Cairo only has cubic curves: each control
    // point lies two thirds of the way from an end to (cx, cy). The drawn rib therefore passes
    // exactly through the sampled points the leaflets start from.
    cairo_curve_to(cr, cx * 2 / 3, cy * 2 / 3, ex + (cx - ex) * 2 / 3, ey + (cy - ey) * 2 / 3, ex, ey);
    cairo_stroke(cr);
}

// A palm whose trunk starts at (x, y) and rises `height` pixels, leaning right by `lean` (a fraction of the
// height); its crown carries `fronds` leaves.
void palm(cairo_t *cr, double x, double y, double height, double lean, int fronds, std::uint32_t seed) {
    // A stream of its own per palm, so changing one palm does not alter another.
    Random random{seed};
    // Subtracting the height moves up the screen. The palm at (247, 588) with height 320 and lean
    // 0.26 has its crown at about (330, 268).
    const double topX = x + lean * height, topY = y - height;
    // These are half widths, as they are applied to both sides of the centre line. A height of 320
    // gives 24 and 14.4, so a trunk 48 pixels wide at the foot and about 29 at the top.
    const double baseWidth = height * 0.075, topWidth = height * 0.045;
    // Trunk: a tapered curve, light on the right, with growth rings.
    const double c1x = x + lean * height * 0.1, c1y = y - height * 0.45;
    // The first control point takes a tenth of the lean at 45% of the height, the second 55% at
    // 85%, so the trunk leaves the ground almost upright and bends mostly near the crown.
    const double c2x = x + lean * height * 0.55, c2y = y - height * 0.85;
    // Cubic Bézier from the foot (t = 0) to the crown (t = 1), returned through px and py.
    const auto pointAt = [&](double t, double &px, double &py) {
        const double s = 1 - t;
        px = s * s * s * x + 3 * s * s * t * c1x + 3 * s * t * t * c2x + t * t * t * topX;
        py = s * s * s * y + 3 * s * s * t * c1y + 3 * s * t * t * c2y + t * t * t * topY;
    };
    const int steps = 40;
    std::vector<double> xs(steps + 1), ys(steps + 1);
    for (int i = 0; i <= steps; ++i)
        pointAt(double(i) / steps, xs[std::size_t(i)], ys[std::size_t(i)]);
    // Drops any path left in the context, so the outline starts clean.
    cairo_new_path(cr);
    // Up the left edge, then down the right one in the next loop, to make one closed outline. The
    // half width is applied horizontally rather than across the curve, which suits a trunk that
    // stays steep.
    for (int i = 0; i <= steps; ++i) {
        const double t = double(i) / steps, w = baseWidth + (topWidth - baseWidth) * t;
        if (i == 0)
            cairo_move_to(cr, xs[0] - w, ys[0]);
        else
            cairo_line_to(cr, xs[std::size_t(i)] - w, ys[std::size_t(i)]);
    }
    for (int i = steps; i >= 0; --i) {
        const double t = double(i) / steps, w = baseWidth + (topWidth - baseWidth) * t;
        cairo_line_to(cr, xs[std::size_t(i)] + w, ys[std::size_t(i)]);
    }
    cairo_close_path(cr);
    // The gradient spans from the left of the foot to the right of the leaning top, in fixed
    // horizontal positions. The light band therefore sits at 65% of that whole range and not at
    // 65% of the trunk's width at a given height.
    cairo_pattern_t *bark = cairo_pattern_create_linear(x - baseWidth, 0, x + baseWidth + lean * height, 0);
    cairo_pattern_add_color_stop_rgb(bark, 0, trunkDark.r, trunkDark.g, trunkDark.b);
    cairo_pattern_add_color_stop_rgb(bark, 0.65, trunkLight.r, trunkLight.g, trunkLight.b);
    cairo_pattern_add_color_stop_rgb(bark, 1, trunkDark.r, trunkDark.g, trunkDark.b);
    cairo_set_source(cr, bark);
    cairo_fill(cr);
    cairo_pattern_destroy(bark);
    setColour(cr, trunkDark, 0.55);
    cairo_set_line_width(cr, height * 0.008);
    // Thirteen rings, at samples 3 to 39. Each begins with its own move, so one stroke after the
    // loop draws them without joining them. The ends sit lower than the middle, which makes the
    // trunk look round.
    for (int i = 3; i < steps; i += 3) {
        const double t = double(i) / steps, w = baseWidth + (topWidth - baseWidth) * t;
        cairo_move_to(cr, xs[std::size_t(i)] - w * 0.9, ys[std::size_t(i)] + w * 0.15);
        cairo_curve_to(cr, xs[std::size_t(i)] - w * 0.3, ys[std::size_t(i)] - w * 0.25, xs[std::size_t(i)] + w * 0.3,
                       ys[std::size_t(i)] - w * 0.25, xs[std::size_t(i)] + w * 0.9, ys[std::size_t(i)] + w * 0.15);
    }
    cairo_stroke(cr);

    // Crown: back fronds darker, front fronds lighter; coconuts between.
    cairo_save(cr);
    // Puts the origin at the crown, which frond() and the coconuts below rely on.
    cairo_translate(cr, topX, topY);
    const double length = height * 0.6;
    // Layer 0 is the dark back ring, layer 1 the lighter front ring. Each has `fronds` leaves, so
    // the palm draws twice that number.
    for (int layer = 0; layer < 2; ++layer) {
        for (int i = 0; i < fronds; ++i) {
            // Spreads the leaves evenly, starting straight up; the front ring is shifted by half a
            // step to fill the gaps. With 8 fronds a step is 45° and the shift 22.5°, while the
            // jitter of 0.18 radians is about 10° either way.
            const double angle = -pi / 2 + (i + 0.5 * layer) * 2 * pi / fronds + random.in(-0.18, 0.18);
            // Fronds pointing down look shorter (seen from above at a slant).
            const double down = std::sin(angle);
            // The sine is positive only below the horizontal, so upward leaves keep their full
            // length and one pointing straight down is cut to 72%.
            const double l = length * random.in(0.82, 1.05) * (1 - 0.28 * std::max(down, 0.0));
            const Colour base = layer == 0 ? leafDark : leafMid;
            const Colour tip = layer == 0 ? leafMid : leafLight;
            // Droop falls between 0.25 and 0.40. Each frond uses three draws in a fixed order:
            // angle, length, droop.
            frond(cr, angle, l, 0.25 + 0.15 * random.next(), base, tip, height * (layer == 0 ? 0.075 : 0.065));
        }
        // Drawn between the rings, so the front fronds can partly cover the nuts.
        if (layer == 0) {
            for (int k = 0; k < 3; ++k) {
                // Three nuts hanging below the crown: one straight down and one 0.9 radians to
                // either side.
                const double a = pi / 2 + (k - 1) * 0.9;
                cairo_arc(cr, std::cos(a) * height * 0.035, std::sin(a) * height * 0.03 + height * 0.02,
                          height * 0.03, 0, 2 * pi);
                setColour(cr, coconut);
                cairo_fill(cr);
            }
        }
    }
    // A hub over the place where the fronds meet, drawn last so that it hides their roots.
    cairo_arc(cr, 0, 0, height * 0.04, 0, 2 * pi);
    setColour(cr, leafDark);
    cairo_fill(cr);
    cairo_restore(cr);
}

// A striped parasol seen from above with a towel beneath it, centred on (x, y) in a 390 × 285 area.
void parasol(cairo_t *cr, double x, double y) {
    // Towel peeking out at the lower right.
    cairo_save(cr);
    // Moves to the towel's centre before turning, so that it rotates about its own middle.
    cairo_translate(cr, x + 70, y + 40);
    cairo_rotate(cr, -0.18);
    setColour(cr, rgb(0x5aa9c9));
    cairo_rectangle(cr, -55, -85, 110, 170);
    cairo_fill(cr);
    setColour(cr, rgb(0xf4efe2));
    // Stripes start at -65, -25, 15 and 55 and are 12 high, so they stay inside the towel's range
    // of -85 to 85.
    for (int k = 0; k < 4; ++k) {
        cairo_rectangle(cr, -55, -85 + 20 + k * 40, 110, 12);
        cairo_fill(cr);
    }
    cairo_restore(cr);
    // Canopy: eight panels in coral and cream, gently shaded towards the rim.
    const double radius = 118;
    const Colour coral = rgb(0xe9735f), cream = rgb(0xfbf2df);
    for (int k = 0; k < 8; ++k) {
        // Each panel covers 45°, and the -pi/8 centres the first one on +x. Since eight is even,
        // the alternating colours also differ where the last panel meets the first.
        const double a0 = k * pi / 4 - pi / 8, a1 = a0 + pi / 4;
        cairo_move_to(cr, x, y);
        cairo_line_to(cr, x + radius * std::cos(a0), y + radius * std::sin(a0));
        // The rim's control points lie 6% outside the radius, so each panel's edge bulges slightly
        // between its corners.
        cairo_curve_to(cr, x + radius * 1.06 * std::cos(a0 + 0.25), y + radius * 1.06 * std::sin(a0 + 0.25),
                       x + radius * 1.06 * std::cos(a1 - 0.25), y + radius * 1.06 * std::sin(a1 - 0.25),
                       x + radius * std::cos(a1), y + radius * std::sin(a1));
        cairo_close_path(cr);
        setColour(cr, k % 2 == 0 ? coral : cream);
        cairo_fill(cr);
    }
    // The bright centre is offset to the upper left, as if lit from there, while the outer circle
    // stays centred. White fades out by 60%, then a brown shade builds up to the edge. The radius
    // of 1.05 also covers the bulging rims.
    cairo_pattern_t *shade = cairo_pattern_create_radial(x - 25, y - 30, 10, x, y, radius * 1.05);
    cairo_pattern_add_color_stop_rgba(shade, 0, 1, 1, 1, 0.22);
    cairo_pattern_add_color_stop_rgba(shade, 0.6, 1, 1, 1, 0);
    cairo_pattern_add_color_stop_rgba(shade, 1, 0.25, 0.12, 0.08, 0.22);
    cairo_set_source(cr, shade);
    cairo_arc(cr, x, y, radius * 1.05, 0, 2 * pi);
    cairo_fill(cr);
    cairo_pattern_destroy(shade);
    setColour(cr, rgb(0x8a4b3a));
    cairo_arc(cr, x, y, 7, 0, 2 * pi);
    cairo_fill(cr);
}

// ---- Manta ---------------------------------------------------------------------------------------------

// A manta seen from above, centred on (x, y), heading towards +x; `span` is its wingspan.
void manta(cairo_t *cr, double x, double y, double span) {
    cairo_save(cr);
    cairo_translate(cr, x, y);
    // Proportions hang on `span` alone. For 500 pixels the wings reach 250 to each side, the nose
    // lies 150 ahead of the centre and the rear edge 110 behind it.
    const double half = span / 2, nose = span * 0.30, back = span * 0.22;
    // Tail first, trailing behind.
    setColour(cr, rgb(0x34495e));
    cairo_set_line_width(cr, span * 0.018);
    // The tail starts inside the body's outline, so the body painted afterwards hides where it
    // begins.
    cairo_move_to(cr, -back * 0.8, 0);
    cairo_curve_to(cr, -back * 1.6, span * 0.02, -back * 2.0, -span * 0.03, -back * 2.5, span * 0.01);
    cairo_stroke(cr);
    // Body and wings: a swept diamond with curved leading edges.
    cairo_move_to(cr, nose, 0);
    // The outline goes nose, one wing tip, rear, other wing tip, nose. The last two curves are the
    // first two mirrored in y and traversed backwards; change them together to keep the manta
    // symmetrical.
    cairo_curve_to(cr, nose * 0.75, -half * 0.35, span * 0.05, -half * 0.95, -span * 0.06, -half);
    cairo_curve_to(cr, -span * 0.06, -half * 0.65, -back * 0.9, -half * 0.25, -back, 0);
    cairo_curve_to(cr, -back * 0.9, half * 0.25, -span * 0.06, half * 0.65, -span * 0.06, half);
    cairo_curve_to(cr, span * 0.05, half * 0.95, nose * 0.75, half * 0.35, nose, 0);
    cairo_close_path(cr);
    cairo_pattern_t *body = cairo_pattern_create_radial(span * 0.05, 0, span * 0.05, 0, 0, half);
    cairo_pattern_add_color_stop_rgb(body, 0, 0.27, 0.35, 0.45);
    cairo_pattern_add_color_stop_rgb(body, 0.7, 0.20, 0.28, 0.37);
    cairo_pattern_add_color_stop_rgb(body, 1, 0.33, 0.43, 0.52);
    cairo_set_source(cr, body);
    // The path is kept for the outline stroke. The context holds its own reference to the pattern,
    // so destroying it right after is fine.
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(body);
    cairo_set_source_rgba(cr, 0.12, 0.18, 0.25, 0.5);
    cairo_set_line_width(cr, span * 0.006);
    cairo_stroke(cr);
    // Pale shoulder marks and the cephalic fins at the front.
    cairo_set_source_rgba(cr, 0.80, 0.86, 0.90, 0.35);
    for (int s : {-1, 1}) {
        cairo_save(cr);
        cairo_translate(cr, span * 0.04, s * half * 0.28);
        // A circle drawn under a squashed scale becomes an ellipse. Cairo's path is not part of
        // the saved state and points are transformed as they are added, so the shape survives the
        // restore before the fill.
        cairo_scale(cr, 1, 0.45);
        cairo_arc(cr, 0, 0, span * 0.09, 0, 2 * pi);
        cairo_restore(cr);
        cairo_fill(cr);
    }
    setColour(cr, rgb(0x2c3e50));
    for (int s : {-1, 1}) {
        cairo_move_to(cr, nose * 0.85, s * span * 0.05);
        cairo_curve_to(cr, nose * 1.05, s * span * 0.05, nose * 1.12, s * span * 0.085, nose * 1.02, s * span * 0.1);
        cairo_curve_to(cr, nose * 0.95, s * span * 0.1, nose * 0.8, s * span * 0.08, nose * 0.78, s * span * 0.06);
        cairo_close_path(cr);
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

// ---- Yacht ---------------------------------------------------------------------------------------------

// The hull's outline, bow towards +x.
void hullPath(cairo_t *cr, double l, double beam) {
    // Only adds the outline; the caller fills or strokes it. `l` is half the length, so the hull
    // runs from -l to l. `beam` sets control points rather than a width the curve touches: the
    // hull reaches roughly 0.89 × beam to each side, and the flat stern 0.7 × beam.
    cairo_move_to(cr, l, 0);
    cairo_curve_to(cr, l * 0.55, -beam * 1.05, -l * 0.6, -beam, -l, -beam * 0.7);
    cairo_line_to(cr, -l, beam * 0.7);
    cairo_curve_to(cr, -l * 0.6, beam, l * 0.55, beam * 1.05, l, 0);
    cairo_close_path(cr);
}

// The yacht's soft shadow on the water (drawn unturned by the caller's offset, so every heading casts it
// the same way).
void yachtShadow(cairo_t *cr, double length) {
    // The same half length and 0.17 beam as in yacht(); the two must stay equal for the shadow to
    // match the hull.
    hullPath(cr, length / 2, length * 0.17);
    cairo_set_source_rgba(cr, 0.02, 0.15, 0.22, 0.25);
    cairo_fill(cr);
}

// A sailing yacht from above, centred on the origin, bow towards +x, `length` long.
void yacht(cairo_t *cr, double length) {
    // For a length of 104, l is 52 and beam 17.68. The parts below are fractions of these two, so
    // the yacht scales as a whole; line widths follow `length`.
    const double l = length / 2, beam = length * 0.17;
    // Hull.
    hullPath(cr, l, beam);
    cairo_pattern_t *hull = cairo_pattern_create_linear(0, -beam, 0, beam);
    cairo_pattern_add_color_stop_rgb(hull, 0, 1, 1, 1);
    cairo_pattern_add_color_stop_rgb(hull, 1, 0.86, 0.89, 0.92);
    cairo_set_source(cr, hull);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(hull);
    cairo_set_source_rgba(cr, 0.16, 0.27, 0.40, 0.9);
    cairo_set_line_width(cr, length * 0.012);
    cairo_stroke(cr);
    // Teak cockpit at the stern and a narrow teak side deck.
    cairo_rectangle(cr, -l * 0.92, -beam * 0.45, l * 0.42, beam * 0.9);
    cairo_set_source_rgb(cr, 0.80, 0.66, 0.47);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 0.55, 0.42, 0.28, 0.6);
    cairo_set_line_width(cr, length * 0.006);
    // Four seams at -0.27, -0.09, 0.09 and 0.27 of the beam divide the cockpit's 0.9 into five
    // equal planks.
    for (int k = 1; k < 5; ++k) {
        cairo_move_to(cr, -l * 0.92, -beam * 0.45 + k * beam * 0.18);
        cairo_line_to(cr, -l * 0.5, -beam * 0.45 + k * beam * 0.18);
    }
    cairo_stroke(cr);
    // Cabin roof with windows.
    cairo_save(cr);
    cairo_translate(cr, -l * 0.12, 0);
    // Turns the unit circle below into an ellipse for the roof.
    cairo_scale(cr, l * 0.42, beam * 0.55);
    cairo_arc(cr, 0, 0, 1, 0, 2 * pi);
    cairo_restore(cr);
    cairo_set_source_rgb(cr, 0.97, 0.97, 0.96);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.24, 0.42, 0.56);
    for (int s : {-1, 1}) {
        cairo_rectangle(cr, -l * 0.35, s * beam * 0.42 - beam * 0.06, l * 0.45, beam * 0.12);
        cairo_fill(cr);
    }
    // Mast, boom and a furled sail along the boom, angled slightly to leeward.
    cairo_save(cr);
    cairo_translate(cr, l * 0.2, 0);
    // A turn of nearly half a circle points the boom aft from the mast. The missing 0.22 radians
    // swing its end towards +y, by about 0.2 × l, while it still ends over the deck.
    cairo_rotate(cr, pi - 0.22);
    cairo_move_to(cr, 0, -beam * 0.12);
    cairo_line_to(cr, l * 0.95, -beam * 0.05);
    cairo_line_to(cr, l * 0.95, beam * 0.05);
    cairo_line_to(cr, 0, beam * 0.12);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.93, 0.93, 0.90);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 0.3, 0.3, 0.3, 0.6);
    cairo_set_line_width(cr, length * 0.006);
    cairo_stroke(cr);
    cairo_restore(cr);
    // Same position as the boom's pivot, drawn later so that the mast covers the boom's foot.
    cairo_arc(cr, l * 0.2, 0, length * 0.022, 0, 2 * pi);
    cairo_set_source_rgb(cr, 0.25, 0.25, 0.28);
    cairo_fill(cr);
    // Navy stripe at the bow.
    cairo_move_to(cr, l, 0);
    cairo_curve_to(cr, l * 0.9, -beam * 0.3, l * 0.85, -beam * 0.38, l * 0.8, -beam * 0.45);
    // A second move to the bow starts the other side as a separate line; one stroke then draws
    // both.
    cairo_move_to(cr, l, 0);
    cairo_curve_to(cr, l * 0.9, beam * 0.3, l * 0.85, beam * 0.38, l * 0.8, beam * 0.45);
    cairo_set_source_rgb(cr, 0.16, 0.27, 0.40);
    cairo_set_line_width(cr, length * 0.016);
    cairo_stroke(cr);
}

// ---- Gull ----------------------------------------------------------------------------------------------

// A gull from above centred on the origin, heading towards +x. `lift` in [−1, 1]: 1 with the wings raised
// (they look short from above), −1 pressed down, 0 spread flat; `sweep` bends the tips backwards.
void gull(cairo_t *cr, double span, double lift, double sweep) {
    // Only the size of `lift` matters here: 0.55 and -0.55 both shorten the wing to about 77%, and
    // 1 or -1 to 58%. The sweep passed with it is what sets a raised wing apart from a pressed
    // one.
    const double half = span / 2 * (1 - 0.42 * std::abs(lift));
    const Colour wing = rgb(0xc9d1d9), wingDark = rgb(0x9aa6b2), tip = rgb(0x2b2f36), body = rgb(0xfbfbf8);
    for (int s : {-1, 1}) {
        const double root = span * 0.06;
        // Tips always lie behind the centre for a sweep of 0 or more: 0.06 of the span at 0, and
        // 0.132 at 0.6.
        const double tipX = -span * (0.06 + 0.12 * sweep), tipY = s * half;
        // Leading edge from root to tip, then the trailing edge back. Multiplying y by s mirrors
        // the wing, so both sides come from the same numbers.
        cairo_move_to(cr, span * 0.05, s * root);
        cairo_curve_to(cr, span * 0.09, s * half * 0.45, span * 0.02 - span * 0.06 * sweep, s * half * 0.9, tipX, tipY);
        cairo_curve_to(cr, tipX - span * 0.03, s * half * 0.7, -span * 0.08, s * half * 0.35, -span * 0.07, s * root);
        cairo_close_path(cr);
        // Runs from the centre line to the tip of the side being drawn. The last stop is at 0.75,
        // and Cairo continues its colour beyond it.
        cairo_pattern_t *shade = cairo_pattern_create_linear(0, 0, 0, s * half);
        cairo_pattern_add_color_stop_rgb(shade, 0, wing.r, wing.g, wing.b);
        cairo_pattern_add_color_stop_rgb(shade, 0.75, wingDark.r, wingDark.g, wingDark.b);
        cairo_set_source(cr, shade);
        cairo_fill(cr);
        cairo_pattern_destroy(shade);
        // Black wing tip.
        cairo_move_to(cr, tipX, tipY);
        // Starts and ends at the wing's own tip and reaches inwards to about 0.74 of the half
        // span, so it follows `lift` and `sweep` without extra parameters.
        cairo_curve_to(cr, tipX + span * 0.02, s * half * 0.88, tipX + span * 0.06, s * half * 0.8,
                       tipX + span * 0.07, s * half * 0.76);
        cairo_curve_to(cr, tipX + span * 0.01, s * half * 0.74, tipX - span * 0.02, s * half * 0.8, tipX, tipY);
        cairo_close_path(cr);
        setColour(cr, tip);
        cairo_fill(cr);
    }
    // Body, tail and head with a yellow beak.
    cairo_save(cr);
    // Ellipse by scaling the unit circle, restored before the fill.
    cairo_scale(cr, span * 0.16, span * 0.045);
    cairo_arc(cr, 0, 0, 1, 0, 2 * pi);
    cairo_restore(cr);
    setColour(cr, body);
    cairo_fill(cr);
    cairo_move_to(cr, -span * 0.13, -span * 0.035);
    cairo_line_to(cr, -span * 0.22, -span * 0.03);
    cairo_line_to(cr, -span * 0.22, span * 0.03);
    cairo_line_to(cr, -span * 0.13, span * 0.035);
    cairo_close_path(cr);
    setColour(cr, rgb(0xe8ecef));
    cairo_fill(cr);
    // The head overlaps the front of the body. Its front edge is at 0.20 of the span and the beak
    // starts at 0.195, so no gap shows between them.
    cairo_arc(cr, span * 0.16, 0, span * 0.04, 0, 2 * pi);
    setColour(cr, body);
    cairo_fill(cr);
    cairo_move_to(cr, span * 0.195, -span * 0.012);
    cairo_line_to(cr, span * 0.245, 0);
    cairo_line_to(cr, span * 0.195, span * 0.012);
    cairo_close_path(cr);
    setColour(cr, rgb(0xf0b93a));
    cairo_fill(cr);
}

// ---- Reefs ---------------------------------------------------------------------------------------------

// A coral reef seen from above, filling about `radius` around (x, y): a sandy patch, mounds of brain coral,
// branching coral and sea fans in soft colours.
void reef(cairo_t *cr, double x, double y, double radius, std::uint32_t seed, Colour main, Colour second) {
    // Patch, mounds and branches share this one stream in that order, so changing the number of
    // draws in one part moves everything after it.
    Random random{seed};
    // Pale sand patch under the corals, with an uneven edge.
    cairo_new_path(cr);
    const int points = 24;
    for (int i = 0; i <= points; ++i) {
        const double a = i * 2 * pi / points;
        // The radius stays between 0.64 and 0.98 of `radius`: a three-lobed wave of 0.14 whose
        // phase comes from the seed, plus up to 0.06 of noise. The edge is thus inside the
        // gradient, which is fully transparent at `radius`.
        const double r = radius * (0.78 + 0.14 * std::sin(a * 3 + seed % 7) + 0.06 * random.next());
        if (i == 0)
            cairo_move_to(cr, x + r * std::cos(a), y + r * std::sin(a));
        else
            cairo_line_to(cr, x + r * std::cos(a), y + r * std::sin(a));
    }
    cairo_close_path(cr);
    cairo_pattern_t *patch = cairo_pattern_create_radial(x, y, 0, x, y, radius);
    cairo_pattern_add_color_stop_rgba(patch, 0, 0.93, 0.88, 0.74, 0.85);
    cairo_pattern_add_color_stop_rgba(patch, 0.8, 0.90, 0.86, 0.72, 0.55);
    cairo_pattern_add_color_stop_rgba(patch, 1, 0.88, 0.85, 0.72, 0.0);
    cairo_set_source(cr, patch);
    cairo_fill(cr);
    cairo_pattern_destroy(patch);

    // Mounds: rounded blobs with a lit side, in the two colours and their blends.
    const int mounds = 26;
    for (int i = 0; i < mounds; ++i) {
        // The square root spreads the mounds evenly over the disc's area; without it they would
        // crowd at the centre.
        const double a = random.in(0, 2 * pi), r = radius * 0.68 * std::sqrt(random.next());
        const double cx = x + r * std::cos(a), cy = y + r * std::sin(a);
        // Mounds shrink outwards: the factor is 1.15 at the centre and 0.47 at the furthest
        // distance, 0.68 × radius. The outermost edge is then at most about 0.76 × radius, well
        // within the reef.
        const double size = radius * random.in(0.07, 0.17) * (1.15 - r / radius);
        const Colour c = mixColour(main, second, random.next());
        // The small inner circle sits to the upper left but wholly inside the outer one, which
        // gives a highlight on that side and a dark rim around the mound.
        cairo_pattern_t *mound = cairo_pattern_create_radial(cx - size * 0.3, cy - size * 0.35, size * 0.1, cx, cy, size);
        const Colour lit = mixColour(c, {1, 1, 1}, 0.35), dark = mixColour(c, {0.1, 0.1, 0.15}, 0.3);
        cairo_pattern_add_color_stop_rgb(mound, 0, lit.r, lit.g, lit.b);
        cairo_pattern_add_color_stop_rgb(mound, 0.75, c.r, c.g, c.b);
        cairo_pattern_add_color_stop_rgb(mound, 1, dark.r, dark.g, dark.b);
        cairo_set_source(cr, mound);
        cairo_arc(cr, cx, cy, size, 0, 2 * pi);
        cairo_fill(cr);
        cairo_pattern_destroy(mound);
        // Brain-coral grooves on the bigger mounds.
        if (size > radius * 0.11) {
            setColour(cr, dark, 0.35);
            cairo_set_line_width(cr, size * 0.06);
            // Five lines from -0.5 to 0.5 × size, each bending up and then down. Their ends, at
            // 0.7 × size sideways, still lie inside the mound's circle.
            for (int g = -2; g <= 2; ++g) {
                cairo_move_to(cr, cx - size * 0.7, cy + g * size * 0.25);
                cairo_curve_to(cr, cx - size * 0.2, cy + g * size * 0.25 - size * 0.15, cx + size * 0.2,
                               cy + g * size * 0.25 + size * 0.15, cx + size * 0.7, cy + g * size * 0.25);
            }
            cairo_stroke(cr);
        }
    }
    // Branching coral: short forked strokes.
    const int branches = 7;
    for (int i = 0; i < branches; ++i) {
        // Again even over the area, now within 0.6 × radius.
        const double a = random.in(0, 2 * pi), r = radius * 0.6 * std::sqrt(random.next());
        const double bx = x + r * std::cos(a), by = y + r * std::sin(a);
        const Colour c = mixColour(second, rgb(0xf6d7a7), 0.4);
        setColour(cr, c, 0.95);
        const double len = radius * random.in(0.09, 0.16);
        for (int k = 0; k < 5; ++k) {
            // Five stems per coral leave the same foot in independent directions, so some may
            // overlap.
            const double d = random.in(0, 2 * pi);
            cairo_set_line_width(cr, radius * 0.022);
            cairo_move_to(cr, bx, by);
            const double mx = bx + std::cos(d) * len * 0.6, my = by + std::sin(d) * len * 0.6;
            cairo_line_to(cr, mx, my);
            // The stem is 0.6 × len and each prong 0.5 × len, turned 0.5 radians to either side of
            // the stem.
            cairo_line_to(cr, mx + std::cos(d + 0.5) * len * 0.5, my + std::sin(d + 0.5) * len * 0.5);
            // Returns to the fork so the second prong starts there and not at the first one's end.
            cairo_move_to(cr, mx, my);
            cairo_line_to(cr, mx + std::cos(d - 0.5) * len * 0.5, my + std::sin(d - 0.5) * len * 0.5);
            cairo_stroke(cr);
        }
    }
}

// Lays reefs out in rows, left to right, one per square cell. `colours` must not be empty, as its
// size is used as a divisor.
void drawReefSheet(cairo_t *cr, int cellsAcross, int cellsDown, int cellSize, std::uint32_t seed,
                   const std::vector<std::pair<Colour, Colour>> &colours) {
    int index = 0;
    for (int row = 0; row < cellsDown; ++row)
        for (int column = 0; column < cellsAcross; ++column, ++index) {
            // Pairs are taken in cell order and start again from the first when there are more
            // cells than pairs.
            const auto &pair = colours[std::size_t(index) % colours.size()];
            // The radius of 0.44 leaves a margin: in a cell of 512 it is about 225, so some 30
            // pixels stay free on each side. The index times 7919 gives each cell its own seed;
            // cell 3 of a sheet seeded 2024 gets 25781.
            reef(cr, column * cellSize + cellSize / 2.0, row * cellSize + cellSize / 2.0, cellSize * 0.44,
                 seed + std::uint32_t(index) * 7919u, pair.first, pair.second);
        }
}

// ---- Thumbnail -----------------------------------------------------------------------------------------

void thumbnail(cairo_t *cr) {
    // Must agree with the size main() passes for this picture, or the sea gradient no longer runs
    // from corner to corner.
    const double w = 640, h = 400;
    cairo_pattern_t *sea = cairo_pattern_create_linear(0, 0, w, h);
    cairo_pattern_add_color_stop_rgb(sea, 0, 0.07, 0.45, 0.62);
    cairo_pattern_add_color_stop_rgb(sea, 1, 0.03, 0.31, 0.50);
    cairo_set_source(cr, sea);
    // Covers the whole surface, so unlike the other pictures this one has no transparent
    // background.
    cairo_paint(cr);
    cairo_pattern_destroy(sea);
    // A reef and the manta in the open water.
    cairo_save(cr);
    cairo_translate(cr, 90, 330);
    cairo_scale(cr, 0.22, 0.22);
    // Draws the reef into a temporary layer first. Fading the finished layer keeps its corals
    // opaque to one another; fading each shape would let the lower ones show through. The manta
    // below is treated the same way.
    cairo_push_group(cr);
    reef(cr, 0, 0, 220, 99, rgb(0xe98b7a), rgb(0xf2c27b));
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, 0.45); // seen through the water
    cairo_restore(cr);
    cairo_save(cr);
    cairo_translate(cr, 300, 350);
    cairo_rotate(cr, -0.4);
    cairo_push_group(cr);
    manta(cr, 0, 0, 70);
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, 0.75);
    cairo_restore(cr);
    // Centre and half axes in thumbnail pixels.
    struct Island {
        double x, y, rx, ry;
    };
    const Island islands[] = {{185, 175, 110, 85}, {465, 240, 100, 76}};
    // Shallows: a soft turquoise halo around each island, then the surf and the sand.
    for (const Island &island : islands) {
        cairo_save(cr);
        cairo_translate(cr, island.x, island.y);
        // Makes the island the unit circle, so the halo's radii are relative to it: it begins at
        // 0.9, just under the sand, and ends at 1.9.
        cairo_scale(cr, island.rx, island.ry);
        cairo_pattern_t *shallows = cairo_pattern_create_radial(0, 0, 0.9, 0, 0, 1.9);
        cairo_pattern_add_color_stop_rgba(shallows, 0, 0.45, 0.87, 0.83, 1);
        cairo_pattern_add_color_stop_rgba(shallows, 0.45, 0.16, 0.68, 0.75, 0.75);
        cairo_pattern_add_color_stop_rgba(shallows, 1, 0.07, 0.45, 0.62, 0);
        cairo_set_source(cr, shallows);
        cairo_arc(cr, 0, 0, 1.9, 0, 2 * pi);
        cairo_fill(cr);
        cairo_pattern_destroy(shallows);
        cairo_restore(cr);
    }
    // A second loop, so that both halos are down before any sand. The right island's halo reaches
    // left to x = 275 while the left island extends to 295, so in a single loop it would tint
    // finished sand.
    for (const Island &island : islands) {
        for (int layer = 0; layer < 2; ++layer) {
            cairo_save(cr);
            cairo_translate(cr, island.x, island.y);
            // The surf ellipse is 6 pixels larger on both half axes, so adding sand on top leaves
            // a white rim. The 6 is added to the scale itself and is therefore in pixels, not a
            // fraction of the island.
            cairo_scale(cr, island.rx + (layer == 0 ? 6 : 0), island.ry + (layer == 0 ? 6 : 0));
            cairo_arc(cr, 0, 0, 1, 0, 2 * pi);
            cairo_restore(cr);
            if (layer == 0)
                cairo_set_source_rgba(cr, 0.97, 0.99, 0.98, 0.85);
            else
                cairo_set_source_rgb(cr, 0.96, 0.89, 0.74);
            cairo_fill(cr);
        }
    }
    // Drawn after both islands so that trunks and crowns lie over the sand; the feet are inside
    // the island ellipses.
    palm(cr, 140, 205, 95, 0.26, 8, 11);
    palm(cr, 225, 165, 75, 0.22, 7, 12);
    palm(cr, 505, 260, 85, 0.25, 8, 13);
    cairo_save(cr);
    cairo_translate(cr, 430, 268);
    // Shrinks the canopy's fixed radius of 118 to about 15 pixels, as parasol() has no size
    // parameter.
    cairo_scale(cr, 0.13, 0.13);
    parasol(cr, 0, 0);
    cairo_restore(cr);
    cairo_save(cr);
    cairo_translate(cr, 215, 238);
    cairo_scale(cr, 0.13, 0.13);
    parasol(cr, 0, 0);
    cairo_restore(cr);
    cairo_save(cr);
    cairo_translate(cr, 565, 85);
    cairo_rotate(cr, 2.6);
    yachtShadow(cr, 70);
    yacht(cr, 70);
    cairo_restore(cr);
    // Position and heading for two gulls; a positive angle turns clockwise on screen because y
    // points down.
    for (const auto &[x, y, angle] : {std::tuple{330.0, 120.0, 0.3}, std::tuple{372.0, 150.0, 0.5}}) {
        cairo_save(cr);
        cairo_translate(cr, x, y);
        cairo_rotate(cr, angle);
        gull(cr, 34, 0.2, 0.2);
        cairo_restore(cr);
    }
}

} // namespace

int main(int argc, char **argv) {
    // Exactly one argument is required. A wrong call exits with 2, which tells it apart from 1 for
    // a picture that failed.
    if (argc != 2) {
        std::fprintf(stderr, "usage: veltrane-beach-art <output folder>\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::error_code error;
    // The error_code form does not throw, and an existing folder is no error. If the folder cannot
    // be made, the pictures fail to save and report it themselves.
    std::filesystem::create_directories(out, error);
    bool ok = true;

    // &= does not short-circuit, so the remaining pictures are still drawn after one fails, and
    // the failure is kept for the exit code.
    ok &= drawPicture(out / "BeachRounded.png", 1200, 1100, [](cairo_t *cr) {
        // Trunk bases where the scene expects the palms' feet: (247, 588) and (896, 529).
        palm(cr, 247, 588, 320, 0.26, 8, 1);
        palm(cr, 896, 529, 200, 0.22, 7, 2);
        // Corner plus half the area: (106, 800) is the upper left of the 390 × 285 box, and 195
        // and 142 lead to its middle.
        parasol(cr, 106 + 195, 800 + 142);
    });
    ok &= drawPicture(out / "BeachTravelers.png", 1240, 640,
                      [](cairo_t *cr) { manta(cr, 648 + 280, 50 + 275, 500); });
    ok &= drawPicture(out / "BeachYacht.png", 1024, 1024, [](cairo_t *cr) {
        // Eight cells of 128 across, filled row by row. Frame 10 is in column 2 of row 1, centred
        // on (320, 192), and turned by 56.25°, clockwise on screen.
        for (int f = 0; f < 64; ++f) {
            cairo_save(cr);
            // The offset of (2, 3.5) is applied before the rotation, so the shadow falls to the
            // lower right in every frame instead of turning with the hull. Even so shifted, a hull
            // of 104 stays within its 128 cell at any heading.
            cairo_translate(cr, 128 * (f % 8) + 64 + 2, 128 * (f / 8) + 64 + 3.5);
            cairo_rotate(cr, f * 2 * pi / 64);
            yachtShadow(cr, 104);
            cairo_restore(cr);
            cairo_save(cr);
            // Back to the exact cell centre for the yacht, drawn second so that it covers its
            // shadow.
            cairo_translate(cr, 128 * (f % 8) + 64, 128 * (f / 8) + 64);
            cairo_rotate(cr, f * 2 * pi / 64);
            yacht(cr, 104);
            cairo_restore(cr);
        }
    });
    ok &= drawPicture(out / "BeachGulls.png", 1536, 1024, [](cairo_t *cr) {
        // Flap frames in order: spread, rising, raised, coming down, pressed down, recovering.
        const double lifts[] = {0, 0.55, 0.95, 0.35, -0.55, -0.2};
        // These three arrays run in parallel with `lifts`; one entry per frame, so a frame added
        // to one must be added to all.
        const double sweeps[] = {0.1, 0.35, 0.6, 0.3, 0.0, 0.05};
        // Horizontal centres in sheet pixels. They are given one by one and differ from the
        // midpoints of three equal columns, which would be 256, 768 and 1280.
        const double centres[] = {275, 770, 1266, 276, 771, 1267};
        for (int frame = 0; frame < 6; ++frame) {
            cairo_save(cr);
            // Three frames per row, in rows 512 high. The widest, with flat wings, reaches 220
            // above and below its centre and so stays inside its row.
            cairo_translate(cr, centres[frame], frame < 3 ? 256 : 768);
            gull(cr, 440, lifts[frame], sweeps[frame]);
            cairo_restore(cr);
        }
    });
    // One pair per cell of the 2 × 2 sheet, in row order: main colour first, second colour after
    // it. The second one also tints the branching coral.
    const std::vector<std::pair<Colour, Colour>> reefColours = {
        {rgb(0xe98b7a), rgb(0xf2c27b)}, {rgb(0x9f8fc9), rgb(0x7cc4b8)},
        {rgb(0xe6a15c), rgb(0xd77a8f)}, {rgb(0x6fb3a8), rgb(0xe9cf8a)}};
    ok &= drawPicture(out / "BeachReefs.png", 1024, 1024,
                      [&](cairo_t *cr) { drawReefSheet(cr, 2, 2, 512, 2024, reefColours); });
    const std::vector<std::pair<Colour, Colour>> varietyColours = {{rgb(0xd98fb0), rgb(0x8fc7d6)},
                                                                   {rgb(0xf0a96e), rgb(0xb7a3d6)}};
    // One row of two cells, so both reefs are centred at y = 256. The different seed gives them
    // shapes of their own, not those of the first sheet.
    ok &= drawPicture(out / "BeachReefVariety.png", 1024, 512,
                      [&](cairo_t *cr) { drawReefSheet(cr, 2, 1, 512, 4711, varietyColours); });
    ok &= drawPicture(out / "Thumbnail.png", 640, 400, thumbnail);
    // Success only if all the pictures were drawn and written, so a build step can rely on the
    // exit code.
    return ok ? 0 : 1;
}
