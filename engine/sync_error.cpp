/*
 * Builds the engine's own errors and converts them into a user sentence and into the general
 * `Error` value. Each factory sets only the payload its kind uses, and `errorDescription` picks
 * the sentence by `kind` alone. `toError` sets just a kind and that sentence, so names and byte
 * figures pass on only as text.
 */
#include "engine/sync_error.h"

#include <utility>

#include "engine/byte_count.h"

namespace harborline {

SyncError SyncError::invalidPairFolderName(std::string name) {
    SyncError error;
    error.kind = Kind::invalidPairFolderName;
    error.name = std::move(name);
    return error;
}

SyncError SyncError::insufficientSpaceForDownload(std::int64_t needed, std::int64_t available) {
    SyncError error;
    error.kind = Kind::insufficientSpaceForDownload;
    error.needed = needed;
    error.available = available;
    return error;
}

// Relies on the member defaults: `kind` starts as `verificationFailed`, so another default there
// would change this error.
SyncError SyncError::verificationFailed() { return SyncError{}; }

std::string SyncError::errorDescription() const {
    switch (kind) {
        case Kind::invalidPairFolderName:
            return "\"" + name + "\" can't be used as a backup folder name.";
        case Kind::insufficientSpaceForDownload:
            return "Not enough free space to download this online-only file (needs " +
                   byteCountText(needed) + ", " + byteCountText(available) + " available).";
        case Kind::verificationFailed:
            return "The copy's checksum doesn't match the source.";
    }
    return {};
}

// Two kinds map to `invalidData`, so after conversion only the description tells them apart.
Error SyncError::toError() const {
    Error error;
    switch (kind) {
        case Kind::invalidPairFolderName: error.kind = ErrorKind::invalidData; break;
        case Kind::insufficientSpaceForDownload: error.kind = ErrorKind::noSpace; break;
        case Kind::verificationFailed: error.kind = ErrorKind::invalidData; break;
    }
    error.description = errorDescription();
    return error;
}

}  // namespace harborline
