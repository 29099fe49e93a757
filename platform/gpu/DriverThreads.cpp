/*
 * Turns a core count into the LP_NUM_THREADS setting, giving way to a value the environment
 * already holds, and counts the cores the affinity mask allows.
 */
#include "platform/gpu/DriverThreads.hpp"

#include <algorithm>
#include <sched.h>
#include <string>
#include <thread>

namespace veltrane::gpu {

// 1 core gives 1, 3 give 2, 8 give 4; 0 still gives 1.
int rasteriserThreads(int cores) { return std::max(1, std::min(cores, std::max(2, cores / 2))); }

int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of one.
    return std::max(1, int(std::thread::hardware_concurrency()));
}

std::vector<EnvironmentVariable> driverThreadVariables(const std::function<const char *(const char *)> &environment,
                                                       int cores) {
    constexpr const char *name = "LP_NUM_THREADS";
    if (environment(name))
        return {};
    return {{name, std::to_string(rasteriserThreads(cores))}};
}

} // namespace veltrane::gpu
