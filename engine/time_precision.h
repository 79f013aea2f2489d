// How closely two modification times must agree to count as the same. A copy's time is what the
// drive's file system could keep of the source's: FAT keeps even seconds, some file systems whole
// seconds, most nanoseconds. Comparing at the coarsest precision of the two file systems
// involved notices a change a moment after the last backup wherever both keep exact times, and
// never takes a copy's rounded time for a change where one of them does not.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>

namespace harborline::TimePrecision {

// Below this, two times are the same however a file system keeps them: a time as seconds in a
// double (as the manifest keeps it) is exact to about a quarter of a microsecond today.
inline constexpr double kRepresentationSlack = 1e-6;

// The tolerance, in seconds, for comparing times of the source (kept in steps of
// `sourceGranularity` nanoseconds) with times of the drive (in steps of `driveGranularity`), as
// `FileSystem::timeGranularity` reports them: the coarser step, and never below
// `kRepresentationSlack`. A granularity below 1 counts as 1.
double tolerance(std::int64_t sourceGranularity, std::int64_t driveGranularity);

}  // namespace harborline::TimePrecision
