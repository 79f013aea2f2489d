/*
 * Splits work into numbered parts and runs them on helper threads and the calling thread.
 * `partsFor` picks how many parts to make, `run` calls the work for each, and `rangeOf` tells a
 * part its share of the items.
 */
#include "engine/parallel_work.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace harborline::ParallelWork {
namespace {

constexpr unsigned kMaximumThreads = 8;

}  // namespace

unsigned threadCount() {
    // `hardware_concurrency` may return 0 when the number is not known.
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMaximumThreads);
}

std::size_t partsFor(std::size_t items, std::size_t minimumPerPart) {
    // 2500 items at 1000 per part give 2 parts; 900 give 0, raised to 1 below.
    const std::size_t worthIt = items / std::max<std::size_t>(minimumPerPart, 1);
    return std::clamp<std::size_t>(worthIt, 1, threadCount());
}

void run(std::size_t parts, const std::function<void(std::size_t)>& work) {
    std::vector<std::thread> helpers;
    helpers.reserve(parts > 0 ? parts - 1 : 0);
    std::size_t started = 1;
    for (; started < parts; ++started) {
        try {
            helpers.emplace_back(work, started);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the calling thread does the rest
        }
    }
    if (parts > 0) {
        work(0);
    }
    // When part 3 of 4 got no thread, `started` is 3 and part 3 runs here.
    for (std::size_t part = started; part < parts; ++part) {
        work(part);
    }
    for (std::thread& helper : helpers) {
        helper.join();
    }
}

Range rangeOf(std::size_t items, std::size_t part, std::size_t parts) {
    const std::size_t base = items / parts;
    const std::size_t extra = items % parts;
    // 10 items in 3 parts give [0, 4), [4, 7) and [7, 10).
    const std::size_t begin = part * base + std::min(part, extra);
    return Range{begin, begin + base + (part < extra ? 1 : 0)};
}

}  // namespace harborline::ParallelWork
