/*
 * Keeps a drawn picture on disk and hands it back only when it is exactly the one asked for.
 * Writing puts a fixed header, holding the key and a hash of the pixels, in front of the raw
 * pixels and replaces the file atomically. Reading checks file type, length, header and pixel hash
 * in that order, so the cheap tests come before the allocation and the full read. The same hash
 * function must serve both directions, or kept files are refused as damaged. A separate helper
 * finds the build ID of the loaded module that contains this code.
 */
#include "SceneSDK/KeptPicture.hpp"

#include "platform/bundle/AtomicFile.hpp"
#include "platform/bundle/FileDescriptor.hpp"

#include <bit>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrane {
namespace {

static_assert(std::endian::native == std::endian::little, "kept pictures are written in the machine's own order");

// Eight bytes with no terminating zero, so compare them with memcmp and not as a string.
constexpr char magic[8] = {'V', 'L', 'T', 'P', 'I', 'C', 'T', '1'};

// The file's first bytes; the pixels follow.
struct Header {
    char magic[8];
    std::uint64_t drawnFrom;
    std::uint32_t width, height;
    std::uint64_t byteCount;
    std::uint64_t pixelsHash;
};
// The fields add up to 40 bytes with no padding, which lets the struct be written and read as raw
// bytes. A layout change alters the file format.
static_assert(sizeof(Header) == 40);

Header headerFor(const PictureKey &key, std::uint64_t pixelsHash) {
    Header header{};
    std::memcpy(header.magic, magic, sizeof magic);
    header.drawnFrom = key.drawnFrom;
    header.width = key.width;
    header.height = key.height;
    header.byteCount = key.byteCount;
    header.pixelsHash = pixelsHash;
    return header;
}

// Borrows the vector's memory; the view must not outlive it or survive a resize.
std::string_view viewOf(const std::vector<std::uint8_t> &bytes) {
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

// Reads exactly `length` bytes from `fd`, retrying after interruptions and short reads.
bool readAll(int fd, void *into, std::size_t length) {
    auto *at = static_cast<char *>(into);
    while (length > 0) {
        const ssize_t got = read(fd, at, length);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the file ended early, for instance because it shrank after its length was
        // checked.
        if (got <= 0)
            return false;
        at += got;
        length -= std::size_t(got);
    }
    return true;
}

// Uses its own address to recognise the module: the callback returns 0 to go on to the next loaded
// object and 1 to stop at the one whose load segment holds that address. The ID is raw bytes, not
// hex text, and stays empty if the module has no such note.
std::string buildIdOfThisModule() {
    struct Search {
        std::uintptr_t address;
        std::string id;
    } search{reinterpret_cast<std::uintptr_t>(&buildIdOfThisModule), {}};
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *data) {
            auto &search = *static_cast<Search *>(data);
            bool ours = false;
            for (int i = 0; i < info->dlpi_phnum && !ours; ++i) {
                const ElfW(Phdr) &segment = info->dlpi_phdr[i];
                const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
                ours = segment.p_type == PT_LOAD && search.address >= start && search.address < start + segment.p_memsz;
            }
            if (!ours)
                return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_NOTE)
                    continue;
                const char *note = reinterpret_cast<const char *>(info->dlpi_addr + segment.p_vaddr);
                const char *end = note + segment.p_memsz;
                const auto aligned = [](std::size_t n) { return (n + 3) & ~std::size_t(3); };
                // A note is a 12-byte header, a name and a description, the last two padded to
                // multiples of four. With a 4-byte name and a 20-byte ID the next note starts 36
                // bytes on. A description running past the segment ends the walk.
                while (note + sizeof(ElfW(Nhdr)) <= end) {
                    ElfW(Nhdr) header;
                    std::memcpy(&header, note, sizeof header);
                    const char *name = note + sizeof header;
                    const char *description = name + aligned(header.n_namesz);
                    if (description + header.n_descsz > end)
                        break;
                    if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
                        search.id.assign(description, header.n_descsz);
                        return 1;
                    }
                    note = description + aligned(header.n_descsz);
                }
            }
            return 1;
        },
        &search);
    return search.id;
}

} // namespace

// An FNV-1a style hash that takes eight bytes per step and the tail singly: 20 bytes make two
// words and four single steps. Passing an earlier result as `hash` continues it, but matches
// hashing the joined bytes for certain only if the earlier length was a multiple of eight.
std::uint64_t hashBytes(std::string_view bytes, std::uint64_t hash) {
    constexpr std::uint64_t prime = 0x100000001b3ull;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, sizeof word);
        hash = (hash ^ word) * prime;
    }
    for (; i < bytes.size(); ++i)
        hash = (hash ^ std::uint8_t(bytes[i])) * prime;
    return hash;
}

// Computed once, on the first call; the view stays valid because the string is static.
std::string_view moduleBuildId() {
    static const std::string id = buildIdOfThisModule();
    return id;
}

std::optional<std::vector<std::uint8_t>> readKeptPicture(const std::filesystem::path &file, const PictureKey &key,
                                                         std::string *whyNot) {
    // `whyNot` is written only here, so it stays untouched on success and when the file cannot be
    // opened.
    const auto refused = [whyNot](const char *reason) -> std::optional<std::vector<std::uint8_t>> {
        if (whyNot)
            *whyNot = reason;
        return std::nullopt;
    };
    // Non-blocking: a named pipe put in its place never holds the scene up.
    const FileDescriptor descriptor(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (descriptor.get() < 0)
        return std::nullopt; // none kept yet
    // Asks the open descriptor, not the path, so the file checked is the file read.
    struct stat status {};
    if (fstat(descriptor.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return refused("not a regular file");
    // For 40,000 pixel bytes the file must hold exactly 40,040, which also rules out trailing data
    // before memory is set aside.
    if (std::uint64_t(status.st_size) != sizeof(Header) + key.byteCount)
        return refused("not the length of the picture asked for");
    Header header;
    if (!readAll(descriptor.get(), &header, sizeof header))
        return refused("unreadable");
    if (std::memcmp(header.magic, magic, sizeof magic) != 0)
        return refused("not a kept picture");
    // Length alone cannot tell 200 × 100 from 100 × 200, so each key field is compared.
    if (header.drawnFrom != key.drawnFrom || header.width != key.width || header.height != key.height ||
        header.byteCount != key.byteCount)
        return refused("another picture");
    std::vector<std::uint8_t> pixels(key.byteCount);
    if (!readAll(descriptor.get(), pixels.data(), pixels.size()))
        return refused("unreadable");
    if (hashBytes(viewOf(pixels)) != header.pixelsHash)
        return refused("damaged");
    return pixels;
}

// Returns false before touching the disk if the pixels do not fit the key, and turns standard
// exceptions into false as well. Header and pixels are passed as views, so both must live until
// the write returns.
bool keepPicture(const std::filesystem::path &file, const PictureKey &key, const std::vector<std::uint8_t> &pixels) {
    if (pixels.size() != key.byteCount)
        return false;
    const Header header = headerFor(key, hashBytes(viewOf(pixels)));
    try {
        std::filesystem::create_directories(file.parent_path());
        writeFileAtomically(file, {{reinterpret_cast<const char *>(&header), sizeof header}, viewOf(pixels)});
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace veltrane
