#include "engine/file_transfer.h"

#include <cerrno>
#include <future>

#include "engine/copy_failure.h"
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

// A source that changed while it was copied: its copy never takes the final name and is never
// recorded, so the next run finds it changed and copies it again.
Error changedWhileCopied(Error error) {
    error.description = "\xE2\x80\x9C" + error.path +
                        "\xE2\x80\x9D changed while it was being copied; it will be copied again.";
    return error;
}

// What `writeTemporary` made: a staged copy, or the file at the temporary name with its digest
// when it was verified.
struct Written {
    std::unique_ptr<platform::StagedCopy> staged;
    std::optional<std::string> digest;
};

// Writes `from` for `temp` and verifies it when asked. A copy that is not verified is staged
// (see `FileSystem::stageCopy`); a verified one is read back from the temporary name itself.
Result<Written> writeTemporary(const TransferSides& sides, const std::string& from,
                               const std::string& temp, const FileInfo& info, bool verify,
                               const std::stop_token& stop) {
    if (!verify || info.kind != FileKind::file) {
        auto staged = sides.destination.stageCopy(from, temp, stop, sides.progress);
        if (!staged) {
            return fail(staged.error());
        }
        return Written{std::move(*staged), std::nullopt};
    }
    if (auto copied = sides.destination.copyItemReporting(from, temp, stop, sides.progress);
        !copied) {
        return fail(copied.error());
    }
    // The source and the copy are read at the same time: each read is one pass over a different
    // file, and on separate devices they overlap completely.
    auto sourceDigest =
        std::async(std::launch::async, [&] { return sha256Hex(sides.source, from, stop); });
    auto copyDigest = sha256Hex(sides.destination, temp, stop);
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
    return Written{nullptr, std::move(*original)};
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

Result<PreparedCopy> prepareCopy(const TransferSides& sides, const RelativePath& sourcePath,
                                 const RelativePath& destinationPath, const SyncJob& job,
                                 CopyTarget /*targetRule*/, const std::stop_token& stop) {
    const std::string source = joined(job.sourceFolder, sourcePath.spelling());
    PreparedCopy prepared;
    prepared.destination = destinationPath;
    prepared.target = joined(job.destinationFolder(), destinationPath.spelling());

    // The source is examined again: it may have changed or vanished since the scan.
    const auto info = DirectoryScanner::info(sides.source, source);
    if (!info) {
        return fail(errorFromErrno(ENOENT, "Could not find", source));
    }
    prepared.size = info->size;
    const std::string folder = parentFolder(prepared.target);
    if (auto created = sides.destination.createDirectory(folder); !created) {
        return fail(created.error());
    }
    // A target whose name is taken is not looked for: a lookup of a name that is not there waits
    // for every other copy being created in that folder at the time, and the rename that puts
    // the copy in place refuses a taken name anyway (see `commitCopy`).
    prepared.temporary =
        joined(folder, std::string(ExclusionMatcher::tempFilePrefix) + Uuid::random().text());

    Result<Written> written = Written{};
    if (info->isDataless) {
        if (auto space = ensureDownloadSpace(sides.source, info->size, job.sourceFolder,
                                             job.downloadHeadroomBytes);
            !space) {
            return fail(space.error());
        }
        auto coordinated = sides.source.coordinateReading(source, [&] {
            written =
                writeTemporary(sides, source, prepared.temporary, *info, job.verifyCopies, stop);
        });
        if (!coordinated) {
            written = fail(coordinated.error());
        }
    } else {
        written = writeTemporary(sides, source, prepared.temporary, *info, job.verifyCopies, stop);
    }
    if (!written) {
        // Usually nothing is there; a failed removal changes nothing about the failure.
        discardCopy(sides, prepared);
        return fail(written.error().kind == ErrorKind::sourceChanged
                        ? changedWhileCopied(written.error())
                        : describeCopyFailure(written.error(), source, prepared.temporary));
    }
    prepared.staged = std::move(written->staged);
    prepared.digest = std::move(written->digest);
    return prepared;
}

namespace {

// The drive's status of the copy under its final name, when it could be examined.
Result<std::optional<platform::EntryStatus>> putCopyInPlace(const TransferSides& sides,
                                                            const PreparedCopy& prepared,
                                                            CopyTarget targetRule) {
    const bool free = targetRule == CopyTarget::free;
    const auto placement = free ? platform::Placement::keepExisting : platform::Placement::replace;
    auto placed = prepared.staged
                      ? prepared.staged->place(prepared.target, placement)
                      : sides.destination.putInPlace(prepared.temporary, prepared.target, placement);
    if (!placed) {
        discardCopy(sides, prepared);
        return fail(free && placed.error().kind == ErrorKind::alreadyExists
                        ? targetTaken(prepared.target)
                        : renameError(placed.error(), prepared.target));
    }
    return placed;
}

}  // namespace

Result<void> placeCopy(const TransferSides& sides, PreparedCopy& prepared, CopyTarget targetRule) {
    auto placed = putCopyInPlace(sides, prepared, targetRule);
    if (!placed) {
        return fail(placed.error());
    }
    prepared.placed = std::move(*placed);
    return success();
}

Result<std::int64_t> commitCopy(const TransferSides& sides, const PreparedCopy& prepared,
                                Manifest& manifest, CopyTarget targetRule) {
    std::optional<platform::EntryStatus> status;
    if (prepared.placed) {
        status = *prepared.placed;
    } else {
        auto placed = putCopyInPlace(sides, prepared, targetRule);
        if (!placed) {
            return fail(placed.error());
        }
        status = std::move(*placed);
    }
    // What is on the drive now is what the manifest records, should it differ from the source.
    if (status) {
        if (const auto after = DirectoryScanner::infoFromStatus(*status)) {
            manifest.entries.insert_or_assign(prepared.destination,
                                              ManifestEntry(*after, prepared.digest));
        }
    }
    return prepared.size;
}

void discardCopy(const TransferSides& sides, const PreparedCopy& prepared) {
    if (prepared.placed) {
        return;
    }
    if (prepared.staged) {
        prepared.staged->discard();
    } else {
        (void)sides.destination.removeItem(prepared.temporary);
    }
}

Result<std::int64_t> copyFile(const TransferSides& sides, const RelativePath& sourcePath,
                              const RelativePath& destinationPath, const SyncJob& job,
                              Manifest& manifest, CopyTarget targetRule) {
    auto prepared = prepareCopy(sides, sourcePath, destinationPath, job, targetRule);
    if (!prepared) {
        return fail(prepared.error());
    }
    return commitCopy(sides, *prepared, manifest, targetRule);
}

}  // namespace harborline
