#pragma once
// How much of the display ordinary application windows hide. When they hide practically all of it the
// scene is not worth animating; the polling loop samples this at intervals and changes its own state only
// after two agreeing answers. Stateless; main thread only.

#include "Veltrane/model/Display.hpp"
#include "platform/x11/WindowList.hpp"

#include <optional>
#include <vector>

namespace veltrane {

// Both thresholds: the part of the work area, else of the whole display, that must be hidden.
inline constexpr double coveredThreshold = 0.98;
// Windows more transparent than this do not hide the desktop.
inline constexpr double coveringAlpha = 0.97;

// True when the windows hide at least `coveredThreshold` of the display's work area, or else of the whole
// display; absent when there is no window list. Rectangles are the display's points (global coordinates).
std::optional<bool> isDesktopCovered(const Display &display,
                                     const std::optional<std::vector<x11::WindowListEntry>> &windows);
// The same over a fresh snapshot of `windows`.
std::optional<bool> isDesktopCovered(const Display &display, x11::WindowList &windows);

// The window's bounds in the display's points when it counts as covering: on the normal layer, owned by
// this process or by a regular application, at least `coveringAlpha` opaque, with known bounds. The
// server's pixels become points around the display's top-left corner, divided by its scale.
std::optional<Rect> coveringWindowBounds(const x11::WindowListEntry &window, const Display &display);

// The part of `target`'s area that the union of `rectangles` covers, from 0 to 1; overlaps count once, parts
// outside the target not at all. 0 for a target without area.
double coveredFraction(const std::vector<Rect> &rectangles, const Rect &target);

} // namespace veltrane
