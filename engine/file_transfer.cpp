#include "engine/file_transfer.h"

#include <cerrno>
#include <future>

#include "engine/directory_scanner.h"
#include "engine/exclusion_matcher.h"
#include "engine/sha256.h"
#include "engine/sync_error.h"
#include "platform/uuid.h"

namespace harborline {
namespace {

std::string joined(const std::string& folder, const std::string& relative) {
    return folder + "/" + relative;
}

std::string parentFolder(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

// The rename's failure as the POSIX error of its errno; EIO when the code is not one.
Error renameError(const Error& error, const std::string& target) {
    const int code = error.code > 0 ? error.code : EIO;
    return errorFromErrno(code, "Could not put the copy in place at", target);
}

// The failure of a copy whose target name is taken although the scan saw it free.
Error targetTaken(const std::string& target) {
    Error error = errorFromErrno(EEXIST, "Could not put the copy in place at", target);
    error.description = "Could not put the copy in place at \xE2\x80\x9C" + target +
                        "\xE2\x80\x9D: the drive already holds an item of that name (it may not "
                        "tell upper from lower case).";
    return error;
}

// Writes `from` to `temp`, verifies it when asked, and renames it over `target` (or, when the
// target must be free, moves it there without replacing anything). Returns the digest of a
// verified copy.
Result<std::optional<std::string>> writeAndCommit(const TransferSides& sides,
                                                  const std::string& from, const std::string& temp,
                                                  const std::string& target, const FileInfo& info,
                                                  bool verify, CopyTarget targetRule) {
    if (auto copied = sides.destination.copyItem(from, temp); !copied) {
        return fail(copied.error());
    }
    std::optional<std::string> digest;
    if (verify && info.kind == FileKind::file) {
        // The source and the copy are read at the same time: each read is one pass over a
        // different file, and on separate devices they overlap completely.
        auto sourceDigest =
            std::async(std::launch::async, [&] { return sha256Hex(sides.source, from); });
        auto copyDigest = sha256Hex(sides.destination, temp);
        auto original = sourceDigest.get();
        if (!original) {
            return fail(original.error());
        }
        if (!copyDigest) {
            return fail(copyDigest.error());
        }
        if (*original != *copyDigest) {
            return fail(SyncError::verificationFailed().toError());
        }
        digest = std::move(*original);
    }
    if (targetRule == CopyTarget::free) {
        if (auto moved = sides.destination.moveItem(temp, target); !moved) {
            return fail(moved.error().kind == ErrorKind::alreadyExists
                            ? targetTaken(target)
                            : renameError(moved.error(), target));
        }
        return digest;
    }
    if (auto renamed = sides.destination.rename(temp, target); !renamed) {
        return fail(renameError(renamed.error(), target));
    }
    return digest;
}

}  // namespace

Result<void> ensureDownloadSpace(platform::FileSystem& fileSystem, std::int64_t size,
                                 const std::string& folder, std::int64_t headroom) {
    const auto available = fileSystem.availableCapacity(folder);
    if (!available) {
        return success();
    }
    const std::int64_t needed = size + headroom;
    if (*available < needed) {
        return fail(SyncError::insufficientSpaceForDownload(needed, *available).toError());
    }
    return success();
}

Result<std::int64_t> copyFile(const TransferSides& sides, const RelativePath& sourcePath,
                              const RelativePath& destinationPath, const SyncJob& job,
                              Manifest& manifest, CopyTarget targetRule) {
    const std::string source = joined(job.sourceFolder, sourcePath.spelling());
    const std::string target = joined(job.destinationFolder(), destinationPath.spelling());

    // The source is examined again: it may have changed or vanished since the scan.
    const auto info = DirectoryScanner::info(sides.source, source);
    if (!info) {
        return fail(errorFromErrno(ENOENT, "Could not find", source));
    }
    const std::string folder = parentFolder(target);
    if (auto created = sides.destination.createDirectory(folder); !created) {
        return fail(created.error());
    }
    // A taken name is found before anything is written; the move at the end still refuses it
    // should it be taken meanwhile.
    if (targetRule == CopyTarget::free && sides.destination.status(target)) {
        return fail(targetTaken(target));
    }
    const std::string temp =
        joined(folder, std::string(ExclusionMatcher::tempFilePrefix) + Uuid::random().text());

    Result<std::optional<std::string>> committed = std::optional<std::string>{};
    if (info->isDataless) {
        if (auto space = ensureDownloadSpace(sides.source, info->size, job.sourceFolder,
                                             job.downloadHeadroomBytes);
            !space) {
            committed = fail(space.error());
        } else {
            auto coordinated = sides.source.coordinateReading(source, [&] {
                committed = writeAndCommit(sides, source, temp, target, *info, job.verifyCopies,
                                           targetRule);
            });
            if (!coordinated) {
                committed = fail(coordinated.error());
            }
        }
    } else {
        committed =
            writeAndCommit(sides, source, temp, target, *info, job.verifyCopies, targetRule);
    }
    if (!committed) {
        // Usually nothing is there; a failed removal changes nothing about the failure.
        (void)sides.destination.removeItem(temp);
        return fail(committed.error());
    }

    if (const auto after = DirectoryScanner::info(sides.destination, target)) {
        manifest.entries.insert_or_assign(destinationPath,
                                          ManifestEntry(*after, std::move(*committed)));
    }
    return info->size;
}

}  // namespace harborline
