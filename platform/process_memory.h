// The memory of this process as the system sees it. A large tree is held as many small
// allocations; once they are freed the allocator keeps most of their pages for reuse, and they
// still count as the process's memory until they are handed back.
#pragma once

#include <cstdint>
#include <optional>

namespace harborline::platform {

// Hands the pages of freed allocations back to the system, keeping what is still in use. Costs
// a walk over the allocator's free lists: meant for the moment after a large structure is freed.
void returnFreedMemory();

// The bytes of this process resident in memory now; nothing when the system does not say.
std::optional<std::int64_t> residentBytes();

}  // namespace harborline::platform
