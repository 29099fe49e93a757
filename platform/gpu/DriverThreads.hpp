#pragma once
// How many threads a driver that draws on the processor (Mesa's llvmpipe, under lavapipe) rasterises with.
// Left to itself it starts one for each core and wakes every one of them at each render pass, however
// little the pass draws. A wallpaper frame is a few small passes (a band of a layer, the changed
// rectangles, their antialiasing): on eight cores each frame woke eight threads three times a pass, and the
// waking and handing over cost more than two threads drawing the same frame. Two threads still draw a
// frame well inside its interval, and a movie export on many cores stays within three times the encoder's
// own time. Drivers on a graphics card do not read the variable.
//
// Call once, before any thread starts (the driver reads the variable when it loads).

#include "platform/gpu/ShaderCacheSeed.hpp"

#include <functional>
#include <vector>

namespace veltrane::gpu {

inline constexpr int rasteriserThreads = 2;

// LP_NUM_THREADS = rasteriserThreads, or nothing when the user set LP_NUM_THREADS themselves (in
// `environment`, looked up like getenv).
std::vector<EnvironmentVariable> driverThreadVariables(const std::function<const char *(const char *)> &environment);

} // namespace veltrane::gpu
