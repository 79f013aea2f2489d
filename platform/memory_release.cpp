#include "platform/memory_release.h"

#include <malloc.h>

namespace harborline::platform {

void releaseFreedMemory() {
    // Every pool, not only the main one's top: glibc returns the free pages inside each.
    (void)::malloc_trim(0);
}

void limitAllocatorPools(int pools) { (void)::mallopt(M_ARENA_MAX, pools); }

}  // namespace harborline::platform
