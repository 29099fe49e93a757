// libFuzzer target for shader library files (downloaded bundles carry them): anything is refused or read
// into functions that write and read back to the same functions.
#include "platform/gpu/Library.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto functions = veltrane::gpu::parseShaderLibrary(std::vector<std::uint8_t>(data, data + size));
    if (!functions)
        return 0;
    const auto again = veltrane::gpu::parseShaderLibrary(veltrane::gpu::serializeShaderLibrary(*functions));
    if (!again || again->size() != functions->size())
        std::abort();
    for (std::size_t i = 0; i < functions->size(); ++i)
        if ((*again)[i].name != (*functions)[i].name || (*again)[i].stage != (*functions)[i].stage ||
            (*again)[i].spirv != (*functions)[i].spirv)
            std::abort();
    return 0;
}
