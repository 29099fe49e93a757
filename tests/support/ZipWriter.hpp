#pragma once
// A tiny ZIP writer for test fixtures: stored (uncompressed) entries only, and every header field under
// the test's control, so that it can write the lying archives a real writer never would: sizes and
// CRC-32 that disagree with the data, any names (bytes as given), any external attributes, the UTF-8
// name flag on or off.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::testing {

struct ZipEntry {
    std::string name; // stored as given: directories end in "/"
    std::string data; // the bytes written after the local header
    std::optional<std::uint32_t> declaredSize; // uncompressed size in both headers; default: data size
    std::optional<std::uint32_t> crc;          // default: the CRC-32 of `data`
    bool utf8Name = true;                      // general-purpose flag bit 11
    // Unix mode (type and permission bits) in the external attributes, written with "made by Unix";
    // absent: "made by MS-DOS", with the directory attribute when the name ends in "/".
    std::optional<std::uint32_t> unixMode;

    static ZipEntry file(std::string name, std::string data, std::uint32_t mode = 0100644);
    static ZipEntry folder(std::string name);
};

// The bytes of a whole archive holding `entries` in this order.
std::string zipArchive(const std::vector<ZipEntry> &entries);
void writeZip(const std::filesystem::path &path, const std::vector<ZipEntry> &entries);

} // namespace veltrane::testing
