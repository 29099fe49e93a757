/*
 * Builds a ZIP archive in memory and can write it to disk. One pass over the entries grows two
 * strings side by side: the local headers with their data, and the central directory that points
 * back at them. The end record comes last because it needs the final size of both. Overrides in an
 * entry replace the computed values unchecked.
 */
#include "tests/support/ZipWriter.hpp"

#include "tests/support/TestSupport.hpp"

#include <zlib.h>

namespace veltrane::testing {
namespace {

// ZIP numbers have the lowest byte first, so 0x0800 becomes 00 08. Bits above the sixteenth are
// dropped.
void put16(std::string &out, std::uint32_t value) {
    out += char(value & 0xff);
    out += char((value >> 8) & 0xff);
}

void put32(std::string &out, std::uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

constexpr std::uint32_t utf8Flag = 1u << 11;
constexpr std::uint32_t dosDirectory = 0x10;
// The system goes in the high byte of "version made by" and tells a reader how to take the
// external attributes.
constexpr std::uint32_t madeByUnix = 3u << 8, madeByDos = 0;
constexpr std::uint32_t version = 20;
constexpr std::uint32_t dosTime = 0, dosDate = (1u << 5) | 1u; // 1980-01-01 00:00

} // namespace

ZipEntry ZipEntry::file(std::string name, std::string data, std::uint32_t mode) {
    return {std::move(name), std::move(data), std::nullopt, std::nullopt, true, mode};
}

ZipEntry ZipEntry::folder(std::string name) {
    // 040755 is the directory type with permissions 0755. The name is not altered, so the caller
    // supplies the closing "/".
    return {std::move(name), {}, std::nullopt, std::nullopt, true, 040755};
}

std::string zipArchive(const std::vector<ZipEntry> &entries) {
    std::string body, directory;
    for (const auto &entry : entries) {
        const std::uint32_t flags = entry.utf8Name ? utf8Flag : 0;
        const std::uint32_t crc = entry.crc.value_or(
            std::uint32_t(crc32(0, reinterpret_cast<const Bytef *>(entry.data.data()), uInt(entry.data.size()))));
        const std::uint32_t stored = std::uint32_t(entry.data.size());
        // Only the uncompressed size can be made to disagree; the compressed size stays true to
        // the bytes written.
        const std::uint32_t declared = entry.declaredSize.value_or(stored);
        // Taken before this entry is appended, so it is where its local header starts. A first
        // entry named "a" with 3 bytes of data takes 30 + 1 + 3 bytes, which puts the second at
        // 34.
        const std::uint32_t offset = std::uint32_t(body.size());
        // The fields that the local header and the central directory share, from "version needed" on.
        std::string common;
        put16(common, version);
        put16(common, flags);
        put16(common, 0); // stored
        put16(common, dosTime);
        put16(common, dosDate);
        put32(common, crc);
        put32(common, stored);
        put32(common, declared);
        put16(common, std::uint32_t(entry.name.size()));
        put16(common, 0); // extra field length

        put32(body, 0x04034b50);
        body += common + entry.name + entry.data;

        std::uint32_t external = 0;
        // The mode fills the upper 16 bits: 0100644 is 0x81A4 and gives 0x81A40000.
        if (entry.unixMode)
            external = *entry.unixMode << 16;
        else if (entry.name.ends_with('/'))
            external = dosDirectory;
        put32(directory, 0x02014b50);
        put16(directory, (entry.unixMode ? madeByUnix : madeByDos) | version);
        directory += common;
        put16(directory, 0); // comment length
        put16(directory, 0); // disk number
        put16(directory, 0); // internal attributes
        put32(directory, external);
        put32(directory, offset);
        directory += entry.name;
    }
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, std::uint32_t(entries.size()));
    put16(end, std::uint32_t(entries.size()));
    put32(end, std::uint32_t(directory.size()));
    // The directory follows the body directly, so the body's size is also the directory's offset.
    put32(end, std::uint32_t(body.size()));
    put16(end, 0); // comment length
    return body + directory + end;
}

void writeZip(const std::filesystem::path &path, const std::vector<ZipEntry> &entries) {
    writeFile(path, zipArchive(entries));
}

} // namespace veltrane::testing
