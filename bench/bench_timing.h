// Wall-clock timing shared by the benchmark programs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace harborline::bench {

using Clock = std::chrono::steady_clock;

// The clock is steady, so setting the system time during a run does not distort the result.
inline double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, leaving the caller's order alone. Requires at least one value; 4, 1, 3, 2
// gives 2.5.
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace harborline::bench
