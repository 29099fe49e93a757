#include "platform/gpu/DriverThreads.hpp"

#include <string>

namespace veltrane::gpu {

std::vector<EnvironmentVariable> driverThreadVariables(const std::function<const char *(const char *)> &environment) {
    constexpr const char *name = "LP_NUM_THREADS";
    if (environment(name))
        return {};
    return {{name, std::to_string(rasteriserThreads)}};
}

} // namespace veltrane::gpu
