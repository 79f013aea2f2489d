/*
 * Reduces two time steps in nanoseconds to one tolerance in seconds: 2000000000 and 100 give 2.0.
 */
#include "engine/time_precision.h"

#include <algorithm>

namespace harborline::TimePrecision {

double tolerance(std::int64_t sourceGranularity, std::int64_t driveGranularity) {
    const std::int64_t coarsest = std::max({sourceGranularity, driveGranularity, std::int64_t{1}});
    return std::max(static_cast<double>(coarsest) / 1e9, kRepresentationSlack);
}

}  // namespace harborline::TimePrecision
