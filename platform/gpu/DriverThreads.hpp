#pragma once
// How many threads a driver that draws on the processor (Mesa's llvmpipe, under lavapipe) rasterises with.
// Left to itself it starts one for each core and wakes every one of them at each render pass, however
// little the pass draws. A wallpaper frame is a few small passes (a band of a layer, the changed
// rectangles, their antialiasing): on eight cores each frame woke eight threads three times a pass, and the
// waking and handing over cost more than fewer threads drawing the same frame. A movie export, though, is
// drawn while the encoder works on the other cores, and with two threads on eight cores it took over three
// times the encoder's own time. Half the cores the process may use, at least two, serve both. Drivers on a
// graphics card do not read the variable.
//
// Call once, before any thread starts (the driver reads the variable when it loads).

#include "platform/gpu/ShaderCacheSeed.hpp"

#include <functional>
#include <vector>

namespace veltrane::gpu {

// Half of `cores`, at least two, at most `cores`.
int rasteriserThreads(int cores);

// The cores this process may run on (its CPU affinity).
int usableCores();

// LP_NUM_THREADS = rasteriserThreads(cores), or nothing when the user set LP_NUM_THREADS themselves (in
// `environment`, looked up like getenv).
std::vector<EnvironmentVariable> driverThreadVariables(const std::function<const char *(const char *)> &environment,
                                                       int cores);

} // namespace veltrane::gpu
