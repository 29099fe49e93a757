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

#include <cstddef>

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

} // namespace veltrane
