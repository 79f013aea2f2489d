// Errors as values. Every failing operation in Harborline yields an `Error`: a small kind to branch
// on, the errno it came from (0 when none), the path it concerns and one sentence for the user.
// Errors never cross a layer as exceptions.
#pragma once

#include <string>
#include <string_view>

namespace harborline {

enum class ErrorKind {
    notFound,          // the entry (or a folder on its way) does not exist
    alreadyExists,     // the target of a create, copy or move is taken
    permissionDenied,  // the file system refused access
    noSpace,           // the volume is full
    notDirectory,      // a folder was expected
    isDirectory,       // a file was expected
    crossDevice,       // a move or rename across volumes
    readOnly,          // the file system is mounted read-only
    invalidData,       // content that cannot be decoded
    cancelled,         // the task that ran the operation was cancelled
    unsupported,       // the file system cannot do what was asked
    io,                // any other failure of the device or file system
    sourceChanged,     // a file changed while it was being copied: the copy cannot be trusted
    busy,              // held by someone else right now (a lock taken by another run)
};

struct Error {
    ErrorKind kind = ErrorKind::io;
    int code = 0;              // errno, 0 when the error did not come from the system
    std::string path;          // the path concerned, empty when none
    std::string description;   // one sentence for the user

    bool operator==(const Error&) const = default;
};

// Maps an errno value to the kind callers branch on.
ErrorKind errorKindFromErrno(int code);

// Builds the error for a failed system call on `path`: the kind from `code` and a sentence that
// names the path and says what went wrong ("Could not open “/a/b”: Permission denied.").
Error errorFromErrno(int code, std::string_view action, std::string_view path);

// The error every cancelled operation reports; callers recognise it by its kind.
Error cancellationError();

}  // namespace harborline
