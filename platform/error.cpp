/*
 * Turns errno values into `Error` values: one switch picks the kind, and `errorFromErrno` adds a
 * sentence built from the action, the quoted path and the system's own message.
 */
#include "platform/error.h"

#include <cerrno>
#include <cstring>

namespace harborline {

ErrorKind errorKindFromErrno(int code) {
    switch (code) {
        case ENOENT: return ErrorKind::notFound;
        case EEXIST:
        // A rename onto a folder with content may report either code.
        case ENOTEMPTY: return ErrorKind::alreadyExists;
        case EACCES:
        case EPERM: return ErrorKind::permissionDenied;
        case ENOSPC:
        case EDQUOT: return ErrorKind::noSpace;
        case ENOTDIR:
        // Opening a link with O_NOFOLLOW gives ELOOP, so a link where a folder was expected lands
        // here too.
        case ELOOP: return ErrorKind::notDirectory;
        case EISDIR: return ErrorKind::isDirectory;
        case EXDEV: return ErrorKind::crossDevice;
        case EROFS: return ErrorKind::readOnly;
        case ECANCELED: return ErrorKind::cancelled;
        case ENOTSUP:
        case ENOSYS:
        case EINVAL: return ErrorKind::unsupported;
        default: return ErrorKind::io;
    }
}

Error errorFromErrno(int code, std::string_view action, std::string_view path) {
    std::string sentence;
    sentence.reserve(action.size() + path.size() + 64);
    sentence += action;
    if (!path.empty()) {
        sentence += " \xE2\x80\x9C";  // opening quotation mark
        sentence += path;
        sentence += "\xE2\x80\x9D";
    }
    sentence += ": ";
    sentence += std::strerror(code);
    sentence += ".";
    // The raw code is kept beside the kind, since several codes share one kind.
    return Error{errorKindFromErrno(code), code, std::string(path), std::move(sentence)};
}

Error cancellationError() {
    return Error{ErrorKind::cancelled, ECANCELED, {}, "The operation was cancelled."};
}

}  // namespace harborline
