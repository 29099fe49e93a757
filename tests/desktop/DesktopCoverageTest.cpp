/*
 * Checks how much of the desktop windows hide, with plain data in place of a window system. The
 * tests climb from the bottom up: coveredFraction measures the area a set of rectangles covers,
 * coveringWindowBounds decides whether one window counts and turns its pixels into points, and
 * isDesktopCovered combines both into an answer. The helpers build a display and a window that
 * counts, so a row changes what it is about and leaves the rest alone.
 */
#include "Veltrane/desktop/DesktopCoverage.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace veltrane;
using x11::PixelRect;
using x11::WindowLayer;
using x11::WindowListEntry;

namespace {

Rect rect(double x, double y, double w, double h) { return Rect{{x, y}, {w, h}}; }

// A 1000 × 800 display with a 20-point panel at the top and a 30-point one at the bottom.
Display display(double scale = 1) {
    Display d;
    d.id = 1;
    d.frame = rect(0, 0, 1000, 800);
    d.global = rect(0, 0, 1000, 800);
    d.work = rect(0, 20, 1000, 750);
    d.scale = scale;
    return d;
}

// Must differ from the test's own process id, because windows of this process count without being
// regular.
constexpr std::int32_t otherProcess = 1;

// An opaque normal window of a regular application other than this one.
WindowListEntry window(PixelRect bounds) {
    // Every property that could rule the window out is set so that it counts; a test that wants it
    // left out changes what it needs.
    WindowListEntry w;
    w.layer = WindowLayer::normal;
    w.ownerPid = otherProcess;
    w.ownerRegular = true;
    w.alpha = 1.0;
    w.bounds = bounds;
    return w;
}

} // namespace

TEST(DesktopCoverage, CoveredFractionIsTheUnionInsideTheTarget) {
    const Rect target = rect(0, 0, 100, 100);
    struct Row {
        const char *name;
        // Overlaps are counted once: the crossing bars take 20 × 100 twice, less the shared 20 ×
        // 20, so 3600 of 10000 or 0.36. A negative size reaches back from its corner, so (100,
        // 100) with −50 × −100 is the right half of the target.
        std::vector<Rect> rectangles;
        double fraction; // areas worked out by hand
    } rows[] = {
        {"nothing", {}, 0},
        {"exactly the target", {target}, 1},
        {"larger than the target", {rect(-50, -50, 300, 300)}, 1},
        {"hanging off the left edge: only the part inside", {rect(-50, 0, 100, 100)}, 0.5},
        {"two overlapping halves count the overlap once", {rect(0, 0, 60, 100), rect(40, 0, 60, 100)}, 1},
        {"the same window twice", {rect(0, 0, 50, 50), rect(0, 0, 50, 50)}, 0.25},
        {"stacked strips with a gap", {rect(0, 0, 100, 30), rect(0, 60, 100, 40)}, 0.7},
        {"a window inside another", {rect(0, 0, 100, 100), rect(10, 10, 20, 20)}, 1},
        {"an L of two windows", {rect(0, 0, 100, 50), rect(0, 50, 50, 50)}, 0.75},
        {"crossing bars", {rect(40, 0, 20, 100), rect(0, 40, 100, 20)}, 0.36},
        {"negative size is standardised", {rect(100, 100, -50, -100)}, 0.5},
        {"touching the edge from outside", {rect(100, 0, 50, 100)}, 0},
        {"no height", {rect(0, 50, 100, 0)}, 0},
        {"outside entirely", {rect(200, 200, 10, 10)}, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_NEAR(coveredFraction(row.rectangles, target), row.fraction, 1e-12);
    }
    // Compared exactly: dividing by the zero area would give NaN, which equals nothing.
    EXPECT_EQ(coveredFraction({target}, rect(0, 0, 0, 100)), 0) << "a target without area covers nothing";
    // The shared square runs from 5 to 10 on both axes: 25 of the target's 100 square points.
    EXPECT_NEAR(coveredFraction({rect(0, 0, 10, 10)}, rect(5, 5, 10, 10)), 0.25, 1e-12) << "target off the origin";
}

TEST(DesktopCoverage, WhichWindowsCount) {
    struct Row {
        const char *name;
        WindowListEntry window;
        bool counts;
    };
    std::vector<Row> rows;
    const PixelRect full{0, 0, 1000, 800};
    rows.push_back({"regular application, normal layer, opaque", window(full), true});
    for (auto [name, layer] : {std::pair{"kept above", WindowLayer::above}, {"kept below", WindowLayer::below},
                               {"a dock", WindowLayer::dock}, {"a floating panel", WindowLayer::floating}}) {
        auto w = window(full);
        w.layer = layer;
        rows.push_back({name, w, false});
    }
    auto accessory = window(full);
    accessory.ownerRegular = false;
    rows.push_back({"an application without a task-bar window", accessory, false});
    auto unowned = window(full);
    unowned.ownerPid.reset();
    unowned.ownerRegular = true;
    rows.push_back({"no owning process", unowned, false});
    auto ours = window(full);
    ours.ownerPid = getpid();
    // Would rule out a window of another process, as the accessory row shows; for this process it
    // makes no difference.
    ours.ownerRegular = false;
    rows.push_back({"this process, whatever its own standing", ours, true});
    // The two nearest rows hold the limit between 0.96 and 0.97, so a window may be very slightly
    // translucent and still count.
    for (auto [name, alpha, counts] : {std::tuple{"alpha 0.97 counts", 0.97, true},
                                       {"alpha 0.96 does not", 0.96, false},
                                       {"alpha 0 does not", 0.0, false}}) {
        auto w = window(full);
        w.alpha = alpha;
        rows.push_back({name, w, counts});
    }
    auto badAlpha = window(full);
    badAlpha.alpha.reset();
    rows.push_back({"opacity of the wrong shape", badAlpha, false});
    auto nowhere = window(full);
    nowhere.bounds.reset();
    rows.push_back({"no bounds", nowhere, false});

    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const auto bounds = coveringWindowBounds(row.window, display());
        EXPECT_EQ(bounds.has_value(), row.counts);
        // EXPECT_EQ carries on after a mismatch, so an empty optional has to be kept from the
        // dereference.
        if (bounds) {
            EXPECT_EQ(*bounds, rect(0, 0, 1000, 800));
        }
    }
}

TEST(DesktopCoverage, PixelsBecomePointsAroundTheDisplaysCorner) {
    struct Row {
        const char *name;
        Rect global;
        double scale;
        PixelRect pixels;
        Rect points;
    } rows[] = {
        {"scale 1", rect(0, 0, 1000, 800), 1, {10, 20, 300, 200}, rect(10, 20, 300, 200)},
        {"scale 2", rect(0, 0, 1000, 800), 2, {10, 20, 300, 200}, rect(5, 10, 150, 100)},
        {"scale 2, display at (1000, 100)", rect(1000, 100, 500, 400), 2, {1200, 300, 400, 200},
         rect(1100, 200, 200, 100)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Display d = display(row.scale);
        // Replaces the global rectangle alone, and frame stays at the origin. The corner in the
        // third row therefore has to come from global: x is 1000 + (1200 − 1000) / 2 = 1100 and y
        // is 100 + (300 − 100) / 2 = 200.
        d.global = row.global;
        EXPECT_EQ(coveringWindowBounds(window(row.pixels), d), row.points);
    }
}

TEST(DesktopCoverage, ThresholdsOnTheWorkAreaAndTheWholeDisplay) {
    struct Row {
        const char *name;
        std::vector<WindowListEntry> windows;
        Rect work;
        // 98 % of either area is enough. A window 784 points high covers 764 of a work area's 780
        // points, 97.9 %, but 784 of the display's 800, exactly 98 %, and so the answer is yes. A
        // work area without height has fraction 0, which leaves the display to decide: full gives
        // yes, half gives no.
        bool covered;
    } rows[] = {
        {"no windows", {}, rect(0, 20, 1000, 750), false},
        {"one maximised window", {window({0, 0, 1000, 800})}, rect(0, 20, 1000, 750), true},
        {"two halves overlapping in the middle",
         {window({0, 20, 520, 750}), window({480, 20, 520, 750})}, rect(0, 20, 1000, 750), true},
        // 98 % of the work area: 980 of 1000 points wide.
        {"98 % of the work area", {window({0, 20, 980, 750})}, rect(0, 20, 1000, 750), true},
        {"97.9 % of both areas", {window({0, 0, 979, 800})}, rect(0, 20, 1000, 750), false},
        {"all of the work area, 93.75 % of the display: the work area decides",
         {window({0, 20, 1000, 750})}, rect(0, 20, 1000, 750), true},
        {"the whole display beside a work area the windows miss",
         {window({0, 0, 1000, 784})}, rect(0, 20, 1000, 780), true},
        {"a work area without height: only the whole display can answer", {window({0, 0, 1000, 800})},
         rect(0, 20, 1000, 0), true},
        {"a work area without height and half the display", {window({0, 0, 500, 800})}, rect(0, 20, 1000, 0),
         false},
        {"a translucent window does not hide the desktop",
         {[] { auto w = window({0, 0, 1000, 800}); w.alpha = 0.5; return w; }()}, rect(0, 20, 1000, 750), false},
        {"a window that does not count beside one that does",
         {[] { auto w = window({0, 0, 500, 800}); w.layer = WindowLayer::floating; return w; }(),
          window({500, 0, 500, 800})}, rect(0, 20, 1000, 750), false},
        {"this process's own window", {[] { auto w = window({0, 0, 1000, 800}); w.ownerPid = getpid();
                                            w.ownerRegular = false; return w; }()},
         rect(0, 20, 1000, 750), true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Display d = display();
        d.work = row.work;
        EXPECT_EQ(isDesktopCovered(d, row.windows), row.covered);
    }
    // Unknown is kept apart from uncovered, so a caller can tell an absent window list from a bare
    // desktop.
    EXPECT_EQ(isDesktopCovered(display(), std::nullopt), std::nullopt) << "no window list, no answer";
}
