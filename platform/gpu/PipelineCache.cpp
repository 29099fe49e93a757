/*
 * Wraps a driver's pipeline cache data in a header with its length and hash, and unwraps it only
 * when every check passes. The order of the checks matters: the file's size is settled before the
 * fixed fields are read, the stated length before the payload is hashed, and the payload's minimum
 * length before its Vulkan header is read.
 */
#include "platform/gpu/PipelineCache.hpp"

#include <cstring>

namespace veltrane::gpu {

namespace {

constexpr char magic[8] = {'V', 'L', 'T', 'P', 'I', 'P', 'E', '1'};
constexpr std::size_t vulkanHeaderLength = 32; // VkPipelineCacheHeaderVersionOne

// Wrap-around at 64 bits is part of the hash. Any change to the result makes files already written
// count as damaged.
std::uint64_t fnv1a(const std::uint8_t *bytes, std::size_t size) {
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

// Goes from the highest byte down: 0x34, 0x12 with a count of 2 gives 0x1234. `count` is at most
// 8.
std::uint64_t readLittle(const std::uint8_t *bytes, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

void appendLittle(std::vector<std::uint8_t> &bytes, std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i)
        bytes.push_back(std::uint8_t(value >> (8 * i)));
}

} // namespace

std::vector<std::uint8_t> encodePipelineCacheFile(const std::vector<std::uint8_t> &driverData) {
    std::vector<std::uint8_t> file(magic, magic + sizeof magic);
    file.reserve(pipelineCacheFileHeader + driverData.size());
    appendLittle(file, driverData.size(), 4);
    appendLittle(file, fnv1a(driverData.data(), driverData.size()), 8);
    file.insert(file.end(), driverData.begin(), driverData.end());
    return file;
}

std::optional<std::vector<std::uint8_t>> decodePipelineCacheFile(const std::uint8_t *file, std::size_t size,
                                                                 const PipelineCacheIdentity &identity,
                                                                 std::string *reason) {
    auto refuse = [&](const char *why) -> std::optional<std::vector<std::uint8_t>> {
        if (reason)
            *reason = why;
        return std::nullopt;
    };
    // Comes first so that the hashing below never runs over more than 64 MiB.
    if (size > pipelineCacheFileLimit)
        return refuse("too large");
    if (size < pipelineCacheFileHeader || std::memcmp(file, magic, sizeof magic) != 0)
        return refuse("not a pipeline cache");
    const std::uint8_t *payload = file + pipelineCacheFileHeader;
    const std::size_t length = std::size_t(readLittle(file + 8, 4));
    // Must match exactly, so a file cut short and one with bytes added are both refused: 120 bytes
    // must state 100. The size check above keeps the subtraction from wrapping.
    if (length != size - pipelineCacheFileHeader)
        return refuse("truncated or extended");
    if (readLittle(file + 12, 8) != fnv1a(payload, length))
        return refuse("damaged");
    if (length < vulkanHeaderLength)
        return refuse("no Vulkan header");
    const std::uint64_t headerLength = readLittle(payload, 4);
    // The header may state more than 32 bytes, but not more than the payload holds.
    if (headerLength < vulkanHeaderLength || headerLength > length || readLittle(payload + 4, 4) != 1)
        return refuse("unknown Vulkan header");
    // The UUID fills payload bytes 16 to 31, the last of the 32 required above.
    if (readLittle(payload + 8, 4) != identity.vendorID || readLittle(payload + 12, 4) != identity.deviceID ||
        std::memcmp(payload + 16, identity.uuid.data(), identity.uuid.size()) != 0)
        return refuse("made by another driver or device");
    return std::vector<std::uint8_t>(payload, payload + length);
}

} // namespace veltrane::gpu
