#pragma once
// How the process hands memory it no longer uses back to the system (glibc's allocator).
//
// Threads that allocate get allocator arenas of their own (up to eight per core), and an arena keeps what
// its thread freed: the artwork decoded on worker threads, the pipelines compiled on others and the
// graphics driver's own threads would each hold on to their peak. Two arenas serve every thread instead.
// Left to itself, glibc also raises the size from which a block gets pages of its own to the largest block
// freed so far (up to 32 MiB): after the first picture is freed, every later picture, texture and decoded
// image lands between small long-lived blocks in an arena, and the freed space around them stays resident.
// The process fixes that size, so large blocks go back to the system the moment they are freed.
// Freed memory between live blocks stays in the process until it is released; the application releases
// it when something large went: a window's scene graph, an export, the loading of a scene.
//
// Pages of mapped files (the code of libraries, fonts) stay mapped into the process once touched, long
// after the window whose drawing touched them is gone: the graphics driver and Qt Quick's code, a fallback
// font. They are clean copies of the files, which the kernel keeps in its cache; the process can let go of
// its mappings of them (`MappedFilePages`) and fault them in again from that cache when it needs them.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrane {

// Blocks of at least this many bytes get pages of their own, returned when freed. Larger than the
// driver's per-frame allocations (its bins take 64 KiB blocks), so drawing a frame maps nothing.
inline constexpr std::size_t separatelyMappedBlock = 256 * 1024;
// Free memory at the top of an arena beyond this is returned; below it, it is kept for the next frame's
// allocations instead of being returned and faulted in again a few times a second.
inline constexpr std::size_t keptFreeTop = 2 * 1024 * 1024;

// Before any thread starts: at most two allocator arenas for the whole process, large blocks mapped on
// their own, and the free top of an arena kept only up to `keptFreeTop`.
void configureAllocator();

// Returns the freed pages of every arena to the system. Costs a walk of the free lists (about a
// millisecond); call it after large releases, never per frame.
void releaseFreedMemory();

// Which pages of this process's read-only mappings of files are in its memory: taken when a window opens,
// so that once the windows are gone the process can let go of the file pages their code and fonts brought
// in while the desktop's own stay. Reads /proc/self/maps and /proc/self/pagemap (a few milliseconds for
// a few hundred megabytes of mappings).
class MappedFilePages {
public:
    // The file pages in memory now.
    static MappedFilePages current();
    // Lets go of the file pages in memory now that were not at `before`; they are read again from the
    // kernel's file cache when touched. Only pages that still hold the file's own bytes, of mappings the
    // process cannot write and of files in a file system (not shared memory), are let go of. Returns the
    // number of bytes let go of.
    static std::size_t releaseSince(const MappedFilePages &before);

    std::size_t bytes() const;

private:
    // Runs of pages in memory, [first, last) addresses in ascending order.
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> runs_;
};

// Whether a mapping (permissions and path as /proc/<pid>/maps shows them) is one whose pages
// `MappedFilePages` may let go of: a file in a file system the process cannot write to.
bool releasableFileMapping(std::string_view permissions, std::string_view path);

} // namespace veltrane
