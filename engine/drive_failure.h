// Failures that concern the whole drive rather than one item: a drive mounted (or remounted)
// read-only, or full. Every later action of the run would fail the same way, so the run stops at
// the first of them, with that item's issue as the only one, instead of repeating it for every
// item.
//
// Pure functions; any thread.
#pragma once

#include "platform/error.h"

namespace harborline::DriveFailure {

// Whether `error`, the failure of one action, is a failure of the whole drive. Only errors that
// come from the system (a read-only file system, no space left, the quota used up) count: a lack
// of space reported for an online-only file's download (the source's volume) never does.
bool endsTheRun(const Error& error);

}  // namespace harborline::DriveFailure
