// What a person reads when a copy fails. A copy is written under a temporary name on the drive
// and only then put in place, but nobody has met that name: the sentence names the file being
// copied (its path in the source folder) and says the cause in plain words, whichever side
// failed. The sentence is what a report's issue carries, so it is what the notification, the
// History, harborline-sync's summary and its JSON show. Pure; any thread.
#pragma once

#include <string>

#include "platform/error.h"

namespace harborline {

// The failure `error` of writing `source` to `temporary` on the drive (or of checking that copy),
// told about `source`: the description names `source` and the cause, and `path` becomes `source`;
// the kind and the errno stay, for callers that branch on them. A cancellation, and an error that
// concerns neither path (the engine's own sentences), are returned as they are.
Error describeCopyFailure(const Error& error, const std::string& source,
                          const std::string& temporary);

}  // namespace harborline
