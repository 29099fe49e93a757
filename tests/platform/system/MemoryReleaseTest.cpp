#include "platform/system/MemoryRelease.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace veltrane {
namespace {

const long pageSize = sysconf(_SC_PAGESIZE);

// Whether this process has the page at `address` in its memory.
bool inMemory(const void *address) {
    const int pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    std::uint64_t entry = 0;
    const auto offset = off_t(reinterpret_cast<std::uintptr_t>(address) / pageSize * sizeof entry);
    const bool read = pread(pagemap, &entry, sizeof entry, offset) == sizeof entry;
    close(pagemap);
    return read && (entry >> 63) != 0;
}

// A file of `pages` pages, page i filled with the byte 'a' + i.
struct PagesFile {
    explicit PagesFile(int pages) {
        char name[] = "/tmp/veltrane-memory-release-XXXXXX";
        descriptor = mkstemp(name);
        path = name;
        for (int page = 0; page < pages; ++page) {
            const std::vector<char> bytes(pageSize, char('a' + page));
            EXPECT_EQ(write(descriptor, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        }
    }
    ~PagesFile() {
        close(descriptor);
        unlink(path.c_str());
    }
    char *map(int pages, int protection) const {
        void *mapped = mmap(nullptr, pages * pageSize, protection, MAP_PRIVATE, descriptor, 0);
        EXPECT_NE(mapped, MAP_FAILED);
        return static_cast<char *>(mapped);
    }
    int descriptor = -1;
    std::string path;
};

TEST(MappedFilePages, LetsGoOfFilePagesTouchedSinceTheBaselineOnly) {
    // Far apart: a fault maps the pages around it too (up to 64 KiB).
    constexpr int pageCount = 24, later = 20;
    PagesFile file(pageCount);
    char *pages = file.map(pageCount, PROT_READ);
    volatile char seen = pages[0]; // in memory before the baseline
    ASSERT_FALSE(inMemory(pages + later * pageSize));
    const MappedFilePages before = MappedFilePages::current();
    EXPECT_GE(before.bytes(), std::size_t(pageSize));
    seen = pages[later * pageSize];
    ASSERT_TRUE(inMemory(pages + later * pageSize));

    EXPECT_GE(MappedFilePages::releaseSince(before), std::size_t(pageSize));
    EXPECT_TRUE(inMemory(pages)) << "a page the baseline had stays";
    EXPECT_FALSE(inMemory(pages + later * pageSize)) << "a page touched since goes";
    // Read again from the file's cache, as it was.
    seen = pages[later * pageSize];
    EXPECT_EQ(seen, char('a' + later));
    munmap(pages, pageCount * pageSize);
}

TEST(MappedFilePages, KeepsWhatTheProcessWroteAndWhatItCanWrite) {
    PagesFile file(2);
    const MappedFilePages before = MappedFilePages::current();

    // A private copy made read-only afterwards, as the dynamic loader does with relocated data.
    char *relocated = file.map(2, PROT_READ | PROT_WRITE);
    relocated[0] = 'z';
    volatile char seen = relocated[pageSize];
    ASSERT_EQ(mprotect(relocated, 2 * pageSize, PROT_READ), 0);
    // A mapping the process may still write to: a write could land between the check and the release.
    char *writable = file.map(2, PROT_READ | PROT_WRITE);
    seen = writable[0];

    MappedFilePages::releaseSince(before);
    EXPECT_EQ(relocated[0], 'z') << "the private copy was dropped: its bytes went back to the file's";
    EXPECT_TRUE(inMemory(relocated));
    EXPECT_FALSE(inMemory(relocated + pageSize)) << "the untouched file page of the same mapping goes";
    EXPECT_TRUE(inMemory(writable));
    (void)seen;
    munmap(relocated, 2 * pageSize);
    munmap(writable, 2 * pageSize);
}

TEST(MappedFilePages, ReleasesOnlyMappingsOfFilesInTheFileCache) {
    struct Row {
        const char *permissions;
        const char *path;
        bool releasable;
    };
    const Row rows[] = {
        {"r-xp", "/usr/lib/x86_64-linux-gnu/libQt6Quick.so.6", true},
        {"r--p", "/usr/lib/x86_64-linux-gnu/libQt6Quick.so.6", true},
        {"r--s", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", true},
        {"rw-p", "/usr/lib/x86_64-linux-gnu/libQt6Quick.so.6", false},   // data the process may write
        {"rw-s", "/home/user/.cache/mesa_shader_cache/index", false},    // shared and writable
        {"---p", "/usr/lib/x86_64-linux-gnu/libQt6Quick.so.6", false},   // a gap, nothing in memory
        {"r-xp", "/memfd:beach (deleted)", false},                       // shared memory: nothing to free
        {"r--p", "/tmp/replaced.so (deleted)", false},
        {"r--s", "/dev/dri/renderD128", false},
        {"r--s", "/SYSV00000000 (deleted)", false},
        {"r-xp", "[vdso]", false},
        {"r--p", "", false},                                             // anonymous
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.permissions) + " " + row.path);
        EXPECT_EQ(releasableFileMapping(row.permissions, row.path), row.releasable);
    }
}

} // namespace
} // namespace veltrane
