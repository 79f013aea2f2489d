// The errors the sync engine raises itself (as opposed to the file system's): a pair folder name
// that cannot be used, too little space to download an online-only file, and a copy whose checksum
// differs from its source. Each has one sentence for the user, which is what a report's issue
// carries when the error ends an action or a run. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"

namespace harborline {

struct SyncError {
    enum class Kind {
        invalidPairFolderName,         // payload: `name`
        insufficientSpaceForDownload,  // payload: `needed`, `available` (bytes)
        verificationFailed,            // no payload
    };

    Kind kind = Kind::verificationFailed;
    std::string name;
    std::int64_t needed = 0;
    std::int64_t available = 0;

    static SyncError invalidPairFolderName(std::string name);
    static SyncError insufficientSpaceForDownload(std::int64_t needed, std::int64_t available);
    static SyncError verificationFailed();

    // The sentence shown to the user.
    std::string errorDescription() const;
    // The same error as the value every fallible operation returns, with `errorDescription()`
    // as its description.
    Error toError() const;

    bool operator==(const SyncError&) const = default;
};

}  // namespace harborline
