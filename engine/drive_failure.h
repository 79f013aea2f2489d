// Failures that concern the whole drive rather than one item: a drive mounted (or remounted)
// read-only, or full. Every later action of the run would fail the same way, so the run stops at
// the first of them with one issue instead of repeating it for every item.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>

#include "platform/error.h"

namespace harborline::DriveFailure {

// The error that ends the run when `error` (the failure of one action) is a whole-drive failure
// of the drive holding `destinationRoot`, with a sentence that says so; nothing otherwise. Only
// errors that come from the system (a read-only file system, no space left, the quota used up)
// count: the failure of an item on the source side never does.
std::optional<Error> ofAction(const Error& error, const std::string& destinationRoot);

}  // namespace harborline::DriveFailure
