/*
 * Turns stored or initial control values into legal ones by clamping, rounding to a step and
 * clamping again.
 */
#include "Veltrane/model/SceneControl.hpp"

#include <cmath>

namespace veltrane {

double SceneControl::snapped(double value) const {
    if (!std::isfinite(value))
        return initial;
    double v = value;
    if (v < range.lower)
        v = range.lower;
    if (v > range.upper)
        v = range.upper;
    // std::round takes halves away from zero; the quotient is never negative here.
    double s = range.lower + step * std::round((v - range.lower) / step);
    if (!(s >= range.lower))  // also catches NaN
        s = range.lower;
    // Rounding can pass the top: for 0 to 10 in steps of 4, the value 10 is 2.5 steps, rounds to 3
    // and gives 12, which becomes 10 here.
    if (!(s < range.upper))
        s = range.upper;
    return s;
}

std::map<std::string, double> controlValues(const std::vector<SceneControl> &controls,
                                            const std::map<std::string, double> &stored) {
    std::map<std::string, double> values;
    for (const SceneControl &control : controls) {
        const auto found = stored.find(control.id);
        values[control.id] = control.snapped(found != stored.end() ? found->second : control.initial);
    }
    return values;
}

} // namespace veltrane
