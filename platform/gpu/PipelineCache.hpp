#pragma once
// The file a device's pipeline cache is kept in between launches, so a later launch compiles no pipeline it
// compiled before. The file is outside input when read back (another driver, a crash mid-write, a damaged
// disk): it is taken only whole and only from the same driver and device.
//
// Layout, little-endian: "VLTPIPE1", the payload length (u32), the FNV-1a 64 hash of the payload (u64),
// then the payload: the driver's own cache data, which starts with Vulkan's pipeline cache header (header
// length ≥ 32, header version 1, vendor id, device id, the device's 16-byte pipelineCacheUUID).
// Threads: any (pure functions).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::gpu {

// Which driver and device made the cache data (from VkPhysicalDeviceProperties).
struct PipelineCacheIdentity {
    std::uint32_t vendorID = 0, deviceID = 0;
    std::array<std::uint8_t, 16> uuid{};
};

inline constexpr std::size_t pipelineCacheFileHeader = 20;
// Larger files are refused unread: a cache of a few pipelines is far smaller.
inline constexpr std::size_t pipelineCacheFileLimit = 64u << 20;

// The file holding `driverData`.
std::vector<std::uint8_t> encodePipelineCacheFile(const std::vector<std::uint8_t> &driverData);

// The driver data of `file` when the file is whole and its data was made by `identity`; otherwise nullopt,
// with the reason in `reason` when given.
std::optional<std::vector<std::uint8_t>> decodePipelineCacheFile(const std::uint8_t *file, std::size_t size,
                                                                 const PipelineCacheIdentity &identity,
                                                                 std::string *reason = nullptr);

} // namespace veltrane::gpu
