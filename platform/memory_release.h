// Gives memory back to the system that the process freed but the C library's allocator still
// holds. The allocator keeps one pool per thread that allocated at the same time as others, and
// a freed block inside a pool stays resident until the pool's top is free: after a sync, whose
// threads built and dropped large trees, that is several megabytes an idle application keeps for
// nothing. Called when work is over; it never moves a block still in use.
//
// Any thread; it takes the allocator's locks one pool at a time, so a call while other threads
// allocate is safe, only slower.
#pragma once

namespace harborline::platform {

void releaseFreedMemory();

// Lets the allocator keep at most `pools` pools for all threads, instead of up to eight per core.
// Each pool keeps memory of its own that no other thread reuses: in a long-lived application whose
// threads work now and then, one pool keeps it small, while the per-thread caches in front of the
// pool keep threads from waiting on each other for small blocks.
// Requires: called at the start of `main`, before other threads are started.
void limitAllocatorPools(int pools);

}  // namespace harborline::platform
