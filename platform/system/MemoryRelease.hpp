#pragma once
// How the process hands memory it no longer uses back to the system (glibc's allocator).
//
// Threads that allocate get allocator arenas of their own (up to eight per core), and an arena keeps what
// its thread freed: the artwork decoded on worker threads, the pipelines compiled on others and the
// graphics driver's own threads would each hold on to their peak. Two arenas serve every thread instead.
// Freed memory between live blocks stays in the process until it is released; the application releases
// it when something large went: a window's scene graph, an export, the loading of a scene.

namespace veltrane {

// Before any thread starts: at most two allocator arenas for the whole process.
void limitAllocatorArenas();

// Returns the freed pages of every arena to the system. Costs a walk of the free lists (about a
// millisecond); call it after large releases, never per frame.
void releaseFreedMemory();

} // namespace veltrane
