#include "platform/system/MemoryRelease.hpp"

#include <malloc.h>

namespace veltrane {

void limitAllocatorArenas() { mallopt(M_ARENA_MAX, 2); }

void releaseFreedMemory() { malloc_trim(0); }

} // namespace veltrane
