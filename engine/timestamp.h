// Points in time, as the engine and its files use them: seconds since 1970-01-01 00:00:00 UTC as a
// double (whole seconds plus nanoseconds / 1e9). The history file and reports count from
// 2001-01-01 instead; `kSecondsFrom1970To2001` converts.
#pragma once

#include <chrono>

namespace harborline {

using Timestamp = double;

inline constexpr double kSecondsFrom1970To2001 = 978307200.0;

inline Timestamp timestampFrom(std::chrono::system_clock::time_point point) {
    return std::chrono::duration<double>(point.time_since_epoch()).count();
}

inline Timestamp currentTimestamp() { return timestampFrom(std::chrono::system_clock::now()); }

}  // namespace harborline
