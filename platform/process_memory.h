// The memory of this process as the system sees it. A large tree is held as many small
// allocations; once they are freed the allocator keeps most of their pages for reuse, and they
// still count as the process's memory until they are handed back.
#pragma once

#include <cstdint>
#include <optional>

namespace harborline::platform {

// Hands the pages of freed allocations back to the system, keeping what is still in use: every
// pool of the allocator, not only the top of the main one. Costs a walk over the allocator's free
// lists: meant for the moment after a large structure is freed, or when work is over (a sync's
// threads build and drop large trees, which an idle application would otherwise keep). Any
// thread; it takes the allocator's locks one pool at a time, so a call while other threads
// allocate is safe, only slower.
void returnFreedMemory();

// Lets the allocator keep at most `pools` pools for all threads, instead of up to eight per core.
// Each pool keeps memory of its own that no other thread reuses: in a long-lived application whose
// threads work now and then, one pool keeps it small, while the per-thread caches in front of the
// pool keep threads from waiting on each other for small blocks.
// Requires: called at the start of `main`, before other threads are started.
void limitAllocatorPools(int pools);

// Makes every block of 128 KiB or more a mapping of its own, handed back to the system the moment
// it is freed. The allocator would otherwise raise that limit to the largest block freed so far,
// and serve later large blocks (a tree's node and value blocks, a folder's listing) from pools
// that keep their pages when they are freed: a no-op run over a million files held about a third
// more memory at its peak that way.
// Requires: called at the start of `main`, before other threads are started.
void handLargeBlocksBackWhenFreed();

// The bytes of this process resident in memory now; nothing when the system does not say.
std::optional<std::int64_t> residentBytes();

}  // namespace harborline::platform
