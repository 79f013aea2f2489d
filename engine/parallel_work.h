// Work inside one engine call split over a few short-lived threads, for the steps that a large
// tree makes long (planning, refreshing and writing a manifest, freeing a run's snapshots). The
// calling thread does part 0 itself and waits for the others; what comes out never depends on how
// the work was split. The pool is the scanner's: one thread per core, at most 8.
//
// A part must not throw. A thread that cannot be started leaves its part to the calling thread.
// Any thread may call; calls share nothing.
#pragma once

#include <cstddef>
#include <functional>

namespace harborline::ParallelWork {

// Threads worth using: one per core, at most 8, at least 1.
unsigned threadCount();

// How many parts `items` items make when each part should hold at least `minimumPerPart`: 1 for
// small inputs (starting a thread costs more than they take), at most `threadCount()`.
std::size_t partsFor(std::size_t items, std::size_t minimumPerPart);

// Runs `work(part)` for every part in [0, parts) and returns when all are done.
void run(std::size_t parts, const std::function<void(std::size_t)>& work);

// The half-open range of `items` that part `part` of `parts` covers; the parts are contiguous,
// in order, and differ in size by at most one.
struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
};
Range rangeOf(std::size_t items, std::size_t part, std::size_t parts);

}  // namespace harborline::ParallelWork
