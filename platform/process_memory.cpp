#include "platform/process_memory.h"

#include <unistd.h>

#include <fstream>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace harborline::platform {

void returnFreedMemory() {
#if defined(__GLIBC__)
    // glibc gives pages back on its own only from the top of a heap; freed chunks below an
    // allocation still in use stay resident until trimmed.
    (void)malloc_trim(0);
#endif
}

void limitAllocatorPools(int pools) {
#if defined(__GLIBC__)
    (void)mallopt(M_ARENA_MAX, pools);
#else
    (void)pools;
#endif
}

void handLargeBlocksBackWhenFreed() {
#if defined(__GLIBC__)
    // Setting the threshold at all also turns its raising off.
    (void)mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

std::optional<std::int64_t> residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t sizePages = 0;
    std::int64_t residentPages = 0;
    if (!(statm >> sizePages >> residentPages)) {
        return std::nullopt;
    }
    return residentPages * static_cast<std::int64_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace harborline::platform
