/*
 * Separates drive-wide failures from single-item ones by the errno alone, ignoring the kind.
 */
#include "engine/drive_failure.h"

#include <cerrno>

namespace harborline::DriveFailure {

bool endsTheRun(const Error& error) {
    return error.code == EROFS || error.code == ENOSPC || error.code == EDQUOT;
}

}  // namespace harborline::DriveFailure
