#include "engine/drive_failure.h"

#include <cerrno>

namespace harborline::DriveFailure {

std::optional<Error> ofAction(const Error& error, const std::string& destinationRoot) {
    const std::string drive = "The drive holding \xE2\x80\x9C" + destinationRoot + "\xE2\x80\x9D";
    switch (error.code) {
        case EROFS:
            return Error{ErrorKind::readOnly, error.code, destinationRoot,
                         drive +
                             " can no longer be written (it is read-only), so the backup "
                             "stopped."};
        case ENOSPC:
        case EDQUOT:
            return Error{ErrorKind::noSpace, error.code, destinationRoot,
                         drive + " is full, so the backup stopped."};
        default:
            return std::nullopt;
    }
}

}  // namespace harborline::DriveFailure
