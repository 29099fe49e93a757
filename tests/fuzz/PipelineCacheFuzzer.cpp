// libFuzzer target for the pipeline cache file (read back from the cache folder at launch): anything is
// refused, or accepted as driver data that encodes back to the very same file; and the input taken as driver
// data is read back from its own file exactly when it carries a Vulkan header of the identity in it.
#include "platform/gpu/PipelineCache.hpp"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Take the identity from where a file made by that driver would hold it, so accepted files are reached.
    veltrane::gpu::PipelineCacheIdentity identity;
    if (size >= 52) {
        std::memcpy(&identity.vendorID, data + 28, 4);
        std::memcpy(&identity.deviceID, data + 32, 4);
        std::memcpy(identity.uuid.data(), data + 36, 16);
    }
    if (const auto driverData = veltrane::gpu::decodePipelineCacheFile(data, size, identity)) {
        const auto again = veltrane::gpu::encodePipelineCacheFile(*driverData);
        if (again.size() != size || std::memcmp(again.data(), data, size) != 0)
            std::abort();
    }
    const std::vector<std::uint8_t> input(data, data + size);
    const auto file = veltrane::gpu::encodePipelineCacheFile(input);
    std::string reason;
    const auto back = veltrane::gpu::decodePipelineCacheFile(file.data(), file.size(), identity, &reason);
    if (back ? *back != input : reason != "no Vulkan header" && reason != "unknown Vulkan header" &&
                                    reason != "made by another driver or device" && reason != "too large")
        std::abort();
    return 0;
}
