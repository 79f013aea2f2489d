/*
 * Turns a low-level error from copying one file into a sentence for the user that names the source
 * file. The error's path decides which side failed, and each side has its own table from errno to
 * cause, because the same code means different things on each: ENOENT is a vanished drive or
 * folder on one, a removed or renamed file on the other. Codes outside the tables fall back to the
 * system's own text. Cancellations and errors about other paths pass through unchanged.
 */
#include "engine/copy_failure.h"

#include <cerrno>
#include <cstring>

namespace harborline {
namespace {

constexpr const char* kOpen = "\xE2\x80\x9C";   // opening quotation mark
constexpr const char* kClose = "\xE2\x80\x9D";  // closing quotation mark

// The system's own wording, as the middle of a sentence ("Input/output error" reads
// "input/output error").
std::string systemWording(int code) {
    std::string text = std::strerror(code);
    // Only an ASCII capital is lowered, and not when a second capital follows, so a leading
    // acronym keeps its case. Text starting with a non-ASCII byte is left alone.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
        !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return text;
}

// Why the drive refused the copy.
std::string driveCause(const Error& error) {
    switch (error.code) {
        case EROFS:
            return "the drive is mounted read-only";
        case ENOSPC:
            return "the drive is full";
        case EDQUOT:
            return "your disk quota on the drive is used up";
        case EACCES:
        case EPERM:
            return "you do not have permission to write in its folder on the drive";
        case EFBIG:
            return "the file is too large for the drive's file system";
        case EIO:
            return "the drive reported a read or write error";
        case ENOENT:
        case ESTALE:
        case ENODEV:
        case ENXIO:
        case ENOTCONN:
            return "the drive or its folder on it is no longer there";
        case ELOOP:
        case ENOTDIR:
            return "a folder on the way on the drive is a symbolic link or not a folder";
        case ETIMEDOUT:
        case EHOSTDOWN:
        case EHOSTUNREACH:
            return "the network share did not answer";
        // No errno came with the error, so its kind picks the wording.
        case 0:
            return error.kind == ErrorKind::permissionDenied
                       ? "Harborline does not write to that place on the drive"
                       : "the copy on the drive could not be read back to be checked";
        default:
            return "writing to the drive failed (" + systemWording(error.code) + ")";
    }
}

// Why the file could not be read.
std::string sourceCause(const Error& error) {
    switch (error.code) {
        case EACCES:
        case EPERM:
            return "you do not have permission to read it";
        case ENOENT:
            return "it was removed or renamed while it was being copied";
        case EIO:
            return "its disk reported a read error";
        case EINVAL:
        case EISDIR:
            return "it is no longer a file";
        case ETXTBSY:
        case EBUSY:
            return "it is in use";
        case 0:
            return "it could not be read to check the copy";
        default:
            return "reading it failed (" + systemWording(error.code) + ")";
    }
}

}  // namespace

Error describeCopyFailure(const Error& error, const std::string& source,
                          const std::string& temporary) {
    if (error.kind == ErrorKind::cancelled) {
        return error;
    }
    // Both comparisons are exact, so the caller must pass the paths spelled as they are in the
    // error.
    const bool onDrive = error.path == temporary;
    if (!onDrive && error.path != source) {
        return error;
    }
    // Kind and code survive for callers that branch on them; only path and description change.
    // ENOSPC on the temporary file for /a/b ends as "Could not copy “/a/b” to the backup drive:
    // the drive is full."
    Error told = error;
    told.path = source;
    told.description =
        std::string("Could not copy ") + kOpen + source + kClose +
        (onDrive ? " to the backup drive: " + driveCause(error) : ": " + sourceCause(error)) + ".";
    return told;
}

}  // namespace harborline
