/*
 * Checks how a value is brought onto a control's step grid and how a set of controls gets its
 * values from a map of stored numbers. Both tests are tables: a row names its case, the loop makes
 * one call to snapped() or controlValues(), and SCOPED_TRACE puts the row's name into a failure.
 * The rows share no state, so their order doesn't matter.
 */
#include "Veltrane/model/SceneControl.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace veltrane;

namespace {

// The initial value is stored as given, even when it lies off the grid; the second test depends on
// that.
SceneControl slider(double lower, double upper, double step, double initial, std::string id = "c") {
    SceneControl control;
    control.id = std::move(id);
    control.range = {lower, upper};
    control.step = step;
    control.initial = initial;
    return control;
}

constexpr double inf = std::numeric_limits<double>::infinity();

} // namespace

TEST(SceneControl, SnapsToTheStepGridInsideTheRange) {
    // Expected values worked by hand: s = lower + step * round((clamped - lower) / step), clamped again.
    struct Row {
        // In the row for 10 with step 4, 10/4 = 2.5 rounds to 3, giving 12, and the second clamp
        // brings it back to 10. The upper bound can thus be reached although it is not on the grid
        // 0, 4, 8.
        const char *name;
        SceneControl control;
        double value;
        double expected;
    } rows[] = {
        {"rounds down", slider(0, 10, 1, 5), 3.4, 3},
        {"half rounds up", slider(0, 10, 1, 5), 3.5, 4},
        {"below the range", slider(0, 10, 1, 5), -2, 0},
        {"above the range", slider(0, 10, 1, 5), 12, 10},
        {"upper bound itself", slider(0, 10, 1, 5), 10, 10},
        {"NaN gives the initial value", slider(0, 10, 1, 5), std::nan(""), 5},
        {"infinity gives the initial value", slider(0, 10, 1, 5), inf, 5},
        {"negative infinity gives the initial value", slider(0, 10, 1, 5), -inf, 5},
        {"range not a whole number of steps: 9/4 = 2.25", slider(0, 10, 4, 0), 9, 8},
        {"range not a whole number of steps: 10/4 = 2.5 would give 12", slider(0, 10, 4, 0), 10, 10},
        {"negative lower bound, half step up", slider(-1, 1, 0.5, 0), -0.75, -0.5},
        {"negative lower bound, 1.2/0.5 = 2.4", slider(-1, 1, 0.5, 0), 0.2, 0},
        {"grid counted from lower, not from zero", slider(0.3, 2.3, 1, 1), 1.0, 1.3},
        {"toggle-like 0...1", slider(0, 1, 1, 0), 0.7, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Compared with a few units of rounding tolerance, since steps counted from 0.3 are not
        // exact in binary.
        EXPECT_DOUBLE_EQ(row.control.snapped(row.value), row.expected);
    }
}

TEST(SceneControl, ControlValuesTakeStoredOrInitialValuesSnapped) {
    // The initial 3.3 is off the grid on purpose: 3 in a result shows that it was snapped, 3.3
    // that it was passed through.
    const std::vector<SceneControl> controls{slider(0, 10, 1, 3.3, "width"), slider(-1, 1, 0.5, 0, "tide")};
    struct Row {
        const char *name;
        std::vector<SceneControl> controls;
        std::map<std::string, double> stored;
        std::map<std::string, double> expected;
    } rows[] = {
        {"nothing stored: initial values, snapped", controls, {}, {{"width", 3}, {"tide", 0}}},
        {"stored value above the range", controls, {{"width", 99}}, {{"width", 10}, {"tide", 0}}},
        {"stored value snapped", controls, {{"tide", 0.7}}, {{"width", 3}, {"tide", 0.5}}},
        {"non-finite stored value gives the initial value as it is", controls, {{"width", std::nan("")}},
         {{"width", 3.3}, {"tide", 0}}},
        {"stored ids without a control are left out", controls, {{"gone", 4}, {"tide", -1}},
         {{"width", 3}, {"tide", -1}}},
        {"no controls", {}, {{"width", 4}}, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const auto values = controlValues(row.controls, row.stored);
        // Equal sizes together with the lookups below prove that no extra id, such as "gone", got
        // in.
        ASSERT_EQ(values.size(), row.expected.size());
        for (const auto &[id, expected] : row.expected) {
            ASSERT_TRUE(values.contains(id)) << id;
            EXPECT_DOUBLE_EQ(values.at(id), expected) << id;
        }
    }
}
