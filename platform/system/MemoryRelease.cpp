#include "platform/system/MemoryRelease.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

namespace veltrane {

void configureAllocator() {
    mallopt(M_ARENA_MAX, 2);
    // Setting either fixes it: glibc no longer moves them after the blocks it frees.
    mallopt(M_MMAP_THRESHOLD, int(separatelyMappedBlock));
    mallopt(M_TRIM_THRESHOLD, int(keptFreeTop));
}

void releaseFreedMemory() { malloc_trim(0); }

bool releasableFileMapping(std::string_view permissions, std::string_view path) {
    if (permissions.size() < 4 || permissions[0] != 'r' || permissions[1] == 'w')
        return false;
    // Device memory, shared memory and files gone from their folder (memfd code, deleted files) are not
    // in the file cache: letting go of them frees nothing.
    if (!path.starts_with('/') || path.starts_with("/dev/") || path.starts_with("/memfd:") ||
        path.starts_with("/SYSV") || path.ends_with(" (deleted)"))
        return false;
    return true;
}

namespace {

using Run = std::pair<std::uintptr_t, std::uintptr_t>;

// Calls `found` with each run of pages of a releasable mapping that are in memory and hold the file's
// own bytes (not a private copy the process wrote to).
void forEachFilePageRun(const std::function<void(Run)> &found) {
    const long pageSize = sysconf(_SC_PAGESIZE);
    const int pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (pagemap < 0)
        return;
    // Read whole first: a mapping made or dropped while it is read would change the listing under us.
    std::ifstream maps("/proc/self/maps");
    std::vector<std::string> lines;
    for (std::string line; std::getline(maps, line);)
        lines.push_back(std::move(line));

    constexpr std::uint64_t present = 1ull << 63, filePage = 1ull << 61;
    std::vector<std::uint64_t> entries(4096);
    for (const std::string &line : lines) {
        std::istringstream fields(line);
        std::string range, permissions, offset, device, inode, path;
        fields >> range >> permissions >> offset >> device >> inode;
        std::getline(fields >> std::ws, path);
        if (!releasableFileMapping(permissions, path))
            continue;
        const std::size_t dash = range.find('-');
        const std::uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
        const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        std::optional<std::uintptr_t> runStart;
        std::uintptr_t page = start;
        while (page < end) {
            const std::size_t count = std::min<std::size_t>(entries.size(), (end - page) / pageSize);
            const ssize_t read = pread(pagemap, entries.data(), count * sizeof(std::uint64_t),
                                       off_t(page / pageSize * sizeof(std::uint64_t)));
            if (read <= 0)
                break;
            const std::size_t got = std::size_t(read) / sizeof(std::uint64_t);
            for (std::size_t i = 0; i < got; ++i, page += pageSize) {
                const bool in = (entries[i] & (present | filePage)) == (present | filePage);
                if (in && !runStart)
                    runStart = page;
                else if (!in && runStart)
                    found({*std::exchange(runStart, std::nullopt), page});
            }
            if (got < count)
                break;
        }
        if (runStart)
            found({*runStart, page});
    }
    close(pagemap);
}

} // namespace

MappedFilePages MappedFilePages::current() {
    MappedFilePages pages;
    forEachFilePageRun([&](Run run) { pages.runs_.push_back(run); });
    std::sort(pages.runs_.begin(), pages.runs_.end());
    return pages;
}

std::size_t MappedFilePages::bytes() const {
    std::size_t total = 0;
    for (const auto &[first, last] : runs_)
        total += last - first;
    return total;
}

std::size_t MappedFilePages::releaseSince(const MappedFilePages &before) {
    std::size_t released = 0;
    const auto let = [&](std::uintptr_t first, std::uintptr_t last) {
        if (first < last && madvise(reinterpret_cast<void *>(first), last - first, MADV_DONTNEED) == 0)
            released += last - first;
    };
    forEachFilePageRun([&](Run run) {
        // The parts of the run that no run of `before` covers.
        auto kept = std::upper_bound(before.runs_.begin(), before.runs_.end(), Run{run.first, UINTPTR_MAX});
        if (kept != before.runs_.begin())
            --kept;
        std::uintptr_t from = run.first;
        for (; kept != before.runs_.end() && kept->first < run.second && from < run.second; ++kept) {
            if (kept->second <= from)
                continue;
            let(from, std::min(kept->first, run.second));
            from = std::max(from, kept->second);
        }
        let(from, run.second);
    });
    return released;
}

} // namespace veltrane
